/* The structured types of the OPC UA standard that the stack knows. */
#ifndef OPCUA_TYPES_H_
#define OPCUA_TYPES_H_

#include "opcua_platformdefs.h"
#include "opcua_encodeableobject.h"

OPCUA_BEGIN_EXTERN_C

/* Null-terminated list of the known types' records; the stack's
 * initialisation adds them to its type table. */
OPCUA_EXPORT extern OpcUa_EncodeableType** OpcUa_KnownEncodeableTypes;

OPCUA_END_EXTERN_C

#endif
