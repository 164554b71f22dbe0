/* Random GUIDs from OpenSSL's generator. */
#ifndef OPCUA_P_GUID_H_
#define OPCUA_P_GUID_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Fills the GUID with a random version-4 GUID of the RFC 4122 variant and
 * answers it; null for a null argument or a failing random generator. */
OPCUA_EXPORT OpcUa_Guid* OpcUa_P_Guid_Create(OpcUa_Guid* pGuid);

OPCUA_END_EXTERN_C

#endif
