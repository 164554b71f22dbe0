/* The stack keeps a few status codes of its own (the range from
 * BadStartOfStackStatusCodes, 0x81000000) for its inner workings: a failed
 * signature check, an unresolvable host, a security configuration that does
 * not fit. No peer and no application knows them (a peer that reads one in
 * an ERR message or a response refuses it as unknown), so every place where
 * a status leaves the stack, for the wire or for the application, passes it
 * through OpcUa_StatusCode_ToStandard. */
#ifndef OPCUA_STANDARDSTATUS_H_
#define OPCUA_STANDARDSTATUS_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Whether the code is one of the stack's own (the low 16 bits are not
 * looked at); the standard's codes of the same range are not. */
OpcUa_Boolean OpcUa_StatusCode_IsStackOwn(OpcUa_StatusCode uStatus);

/* The standard code a code of the stack's own range stands for (the low 16
 * bits kept); every other code, the standard's, as it is:
 *   BadSignatureInvalid               BadSecurityChecksFailed
 *   BadSecurityConfig                 BadConfigurationError
 *   BadHostUnknown                    BadCommunicationError
 *   BadExtensibleParameterInvalid     BadDecodingError
 *   BadExtensibleParameterUnsupported BadNotSupported
 *   BadTooManyPosts                   BadResourceUnavailable
 *   BadFileNotFound                   BadNotFound
 *   BadFileExists                     BadInvalidState
 *   BadHttpMethodNotAllowed           BadRequestNotAllowed
 *   BadStartOfStackStatusCodes,
 *   BadContinue                       BadUnexpectedError */
OpcUa_StatusCode OpcUa_StatusCode_ToStandard(OpcUa_StatusCode uStatus);

OPCUA_END_EXTERN_C

#ifdef __cplusplus
#include <string>

/* A status as records show it: the name and the code of the standard code
 * it stands for, "BadSecurityChecksFailed (0x80130000)"; "Good (0x00000000)";
 * "status 0x80FF0000" for a code without a name. */
std::string OpcUa_StatusCode_Text(OpcUa_StatusCode uStatus);
#endif

#endif
