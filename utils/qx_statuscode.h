/* The core's status code type. Operations of the core answer a
 * tagEnumStatusCode: a 32-bit OPC UA status code, bad when either of its two
 * top bits is set. The named values come with the enumeration name tables;
 * until then the type is declared opaque and built from the OpcUa_* constants
 * through QxStatus. */
#ifndef QX_STATUSCODE_H_
#define QX_STATUSCODE_H_

#include "opcua_statuscodes.h"

enum tagEnumStatusCode : unsigned int;

inline tagEnumStatusCode QxStatus(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

inline bool QxStatusIsBad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }

#endif
