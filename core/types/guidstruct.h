/* An OPC UA Guid in the stack's 16-byte layout; every multi-byte field in
 * the machine's byte order. All zero is the null GUID. */
#ifndef GUIDSTRUCT_H_
#define GUIDSTRUCT_H_

#include <string>

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT GuidStruct {
public:
    GuidStruct() { clear(); }
    GuidStruct(const GuidStruct& other) { set(other); }
    GuidStruct& operator=(const GuidStruct& other) {
        set(other);
        return *this;
    }

    void clear();
    tagEnumStatusCode set(const GuidStruct& other);
    tagEnumStatusCode get(GuidStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_Guid& other);
    tagEnumStatusCode get(OpcUa_Guid& other) const;

    /* The 16 bytes as stored, compared byte by byte: -1, 0 or 1. The pointer
     * form answers -1 for a null other. */
    int compare(const GuidStruct& other) const;
    int compare(const GuidStruct* other) const;
    bool operator==(const GuidStruct& other) const;
    bool operator!=(const GuidStruct& other) const { return !(*this == other); }
    bool isNull() const;

    // '{01234567-89ab-cdef-0123-456789abcdef}'; "null string" when it cannot be written.
    std::string toString() const;
    /* A new random version-4 GUID. BadOutOfMemory without stack memory,
     * BadInternalError when the random source fails; the GUID then stays. */
    tagEnumStatusCode generateGuid();
    /* Reads the 8-4-4-4-12 form with or without braces; what follows the
     * closing brace is not examined. BadInvalidArgument for a malformed or
     * null text, leaving out unchanged. */
    static tagEnumStatusCode parse(const char* text, GuidStruct& out);

    unsigned int Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};

#endif
