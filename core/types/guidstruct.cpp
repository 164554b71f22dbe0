/*
 * Copies, compares, prints, creates and parses 16-byte GUIDs. The conversions to and from
 * OpcUa_Guid go field by field, while equality, order and the null test look at the raw bytes.
 * Creating and parsing let the stack fill a separate OpcUa_Guid and take it over through set after
 * success, so a failure leaves the target as it was.
 */
#include "guidstruct.h"

#include <stdio.h>
#include <string.h>

#include "opcua_builtintypes.h"
#include "opcua_memory.h"

static_assert(sizeof(GuidStruct) == 16 && sizeof(OpcUa_Guid) == 16, "a GUID is 16 bytes");

void GuidStruct::clear() {
    Data1 = 0;
    Data2 = 0;
    Data3 = 0;
    memset(Data4, 0, sizeof(Data4));
}

tagEnumStatusCode GuidStruct::set(const GuidStruct& other) {
    if (&other != this) {
        Data1 = other.Data1;
        Data2 = other.Data2;
        Data3 = other.Data3;
        memcpy(Data4, other.Data4, sizeof(Data4));
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode GuidStruct::set(const OpcUa_Guid& other) {
    Data1 = other.Data1;
    Data2 = other.Data2;
    Data3 = other.Data3;
    memcpy(Data4, other.Data4, sizeof(Data4));
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode GuidStruct::get(OpcUa_Guid& other) const {
    other.Data1 = Data1;
    other.Data2 = Data2;
    other.Data3 = Data3;
    memcpy(other.Data4, Data4, sizeof(Data4));
    return QxStatus(OpcUa_Good);
}

int GuidStruct::compare(const GuidStruct& other) const {
    // Whole objects are compared, which relies on there being no padding (4 + 2 + 2 + 8 = 16). On
    // a little-endian machine the order is not numeric: Data1 = 256 is stored as 00 01 00 00 and
    // sorts before Data1 = 1, stored as 01 00 00 00.
    const int result = memcmp(this, &other, sizeof(GuidStruct));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int GuidStruct::compare(const GuidStruct* other) const { return other == nullptr ? -1 : compare(*other); }

bool GuidStruct::operator==(const GuidStruct& other) const { return memcmp(this, &other, sizeof(GuidStruct)) == 0; }

bool GuidStruct::isNull() const {
    static const GuidStruct null;
    return *this == null;
}

std::string GuidStruct::toString() const {
    // The stack's lexical form, written here so that it needs no running stack.
    char buffer[OPCUA_GUID_LEXICAL_LENGTH + 1];
    const int written = snprintf(buffer, sizeof(buffer), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                                 Data1, static_cast<unsigned int>(Data2), static_cast<unsigned int>(Data3), Data4[0],
                                 Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
    // snprintf answers the length it wanted to write, so this catches truncation as well as an
    // error.
    if (written != OPCUA_GUID_LEXICAL_LENGTH) return "null string";
    return std::string(buffer);
}

tagEnumStatusCode GuidStruct::generateGuid() {
    OpcUa_Guid* buffer = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
    if (buffer == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    tagEnumStatusCode status = QxStatus(OpcUa_BadInternalError);
    if (OpcUa_Guid_Create(buffer) != nullptr) status = set(*buffer);
    OpcUa_Memory_Free(buffer);
    return status;
}

tagEnumStatusCode GuidStruct::parse(const char* text, GuidStruct& out) {
    if (text == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::string braced;
    if (text[0] != '\0' && text[0] != '{') {
        braced.reserve(strlen(text) + 2);
        braced += '{';
        braced += text;
        braced += '}';
        // text now points into braced, which is declared outside the block so that it outlives the
        // call below.
        text = braced.c_str();
    }
    OpcUa_Guid guid;
    const OpcUa_StatusCode status = OpcUa_Guid_FromString(text, &guid);
    if (OpcUa_IsBad(status)) return QxStatus(OpcUa_BadInvalidArgument);
    out.set(guid);
    return QxStatus(OpcUa_Good);
}
