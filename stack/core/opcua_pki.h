/* The PKI provider record through which the stack reaches certificate
 * handling and validation. */
#ifndef OPCUA_PKI_H_
#define OPCUA_PKI_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_PKIProvider OpcUa_PKIProvider;

OPCUA_END_EXTERN_C

#endif
