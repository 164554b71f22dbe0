/*
 * Translates the stack's private status codes into standard ones and renders a status as text for
 * records. The text function translates first, so a private code never appears under its own
 * number.
 */
#include "opcua_standardstatus.h"

#include <stdio.h>

#include "opcua_statuscodes.h"
#include "qx_enumerations.h"

OPCUA_BEGIN_EXTERN_C

OpcUa_Boolean OpcUa_StatusCode_IsStackOwn(OpcUa_StatusCode uStatus)
{
    /* the standard's list has codes in this range too (0x810D0000 and up) */
    switch (static_cast<OpcUa_UInt32>(uStatus) & 0xFFFF0000u)
    {
    // Codes are listed one by one because a range test would also catch standard codes. A new
    // private code must be added here as well as to the mapping below; otherwise
    // OpcUa_StatusCode_ToStandard returns it unchanged.
    case OpcUa_BadStartOfStackStatusCodes:
    case OpcUa_BadSignatureInvalid:
    case OpcUa_BadExtensibleParameterInvalid:
    case OpcUa_BadExtensibleParameterUnsupported:
    case OpcUa_BadHostUnknown:
    case OpcUa_BadTooManyPosts:
    case OpcUa_BadSecurityConfig:
    case OpcUa_BadFileNotFound:
    case OpcUa_BadContinue:
    case OpcUa_BadHttpMethodNotAllowed:
    case OpcUa_BadFileExists: return OpcUa_True;
    default: return OpcUa_False;
    }
}

OpcUa_StatusCode OpcUa_StatusCode_ToStandard(OpcUa_StatusCode uStatus)
{
    if (!OpcUa_StatusCode_IsStackOwn(uStatus))
    {
        return uStatus;
    }
    const OpcUa_UInt32 uLow = static_cast<OpcUa_UInt32>(uStatus) & 0x0000FFFFu;
    // Private codes without a case of their own, such as BadContinue, keep this value.
    OpcUa_UInt32 uStandard = OpcUa_BadUnexpectedError;
    switch (static_cast<OpcUa_UInt32>(uStatus) & 0xFFFF0000u)
    {
    case OpcUa_BadSignatureInvalid: uStandard = OpcUa_BadSecurityChecksFailed; break;
    case OpcUa_BadSecurityConfig: uStandard = OpcUa_BadConfigurationError; break;
    case OpcUa_BadHostUnknown: uStandard = OpcUa_BadCommunicationError; break;
    case OpcUa_BadExtensibleParameterInvalid: uStandard = OpcUa_BadDecodingError; break;
    case OpcUa_BadExtensibleParameterUnsupported: uStandard = OpcUa_BadNotSupported; break;
    case OpcUa_BadTooManyPosts: uStandard = OpcUa_BadResourceUnavailable; break;
    case OpcUa_BadFileNotFound: uStandard = OpcUa_BadNotFound; break;
    case OpcUa_BadFileExists: uStandard = OpcUa_BadInvalidState; break;
    case OpcUa_BadHttpMethodNotAllowed: uStandard = OpcUa_BadRequestNotAllowed; break;
    default: break;
    }
    return static_cast<OpcUa_StatusCode>(uStandard | uLow);
}

OPCUA_END_EXTERN_C

std::string OpcUa_StatusCode_Text(OpcUa_StatusCode uStatus)
{
    // Name and number both come from the translated code: BadSignatureInvalid with low bits 0x0005
    // reads "BadSecurityChecksFailed (0x80130005)".
    const OpcUa_UInt32 uStandard = static_cast<OpcUa_UInt32>(OpcUa_StatusCode_ToStandard(uStatus));
    char achHex[16];
    snprintf(achHex, sizeof achHex, "0x%08X", static_cast<unsigned int>(uStandard));
    const OpcUa_UInt32 uCode = uStandard & 0xFFFF0000u;
    const size_t count = sizeof(EnumStatusCodeValues) / sizeof(EnumStatusCodeValues[0]);
    for (size_t i = 0; i < count; ++i)
    {
        // The two tables are parallel, so one index serves both. The low bits are masked off for
        // the comparison but remain in the hex text, and an entry with a null name is passed over.
        if (EnumStatusCodeValues[i] == uCode && EnumStatusCodeStrings[i] != OpcUa_Null)
        {
            return std::string(EnumStatusCodeStrings[i]) + " (" + achHex + ")";
        }
    }
    return std::string("status ") + achHex;
}
