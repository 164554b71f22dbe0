/*
 * Stores an OPC UA node id as a tagged union, with m_identifierType telling which member is live,
 * and converts it to and from the stack's own records and a text form. The setters and the copy
 * from another node id build the new identifier first, call clear to free the old one and then
 * store, so a failed allocation ends in the null node id. Copying, parsing and changing the type
 * all go through these setters. The expanded form wraps such a node id with a namespace URI and a
 * server index, and its copying operations clear everything when one part fails. Ordering rests on
 * compare, with a separate functor for containers.
 */
#include "nodeidstruct.h"

#include "opcua_string.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "nalto_stringstream.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {

const size_t kMaxTextForm = 256;
const size_t kMaxIdentifierPart = 255;

// Accepts both letter cases and answers -1 for any other character, so the caller has to test the
// result before building a byte from it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Cut(std::string text) {
    if (text.size() > kMaxTextForm) text.resize(kMaxTextForm);
    return text;
}

tagEnumStatusCode Invalid() { return QxStatus(OpcUa_BadNodeIdInvalid); }

}  // namespace

// The delegated constructor has already set namespace 0 and the numeric type, so only the number
// is left to store.
NodeIdStruct::NodeIdStruct(tagEnumNumericNodeId id) : NodeIdStruct() {
    m_identifier.numeric = static_cast<unsigned int>(id);
}

// Delegating first matters: set calls clear, which frees by the type byte and therefore needs an
// initialized record. The status is dropped here, so a copy that ran out of memory shows only as
// the null node id.
NodeIdStruct::NodeIdStruct(const NodeIdStruct& other) : NodeIdStruct() { set(other); }

NodeIdStruct& NodeIdStruct::operator=(const NodeIdStruct& other) {
    set(other);
    return *this;
}

// The type byte and m_sharedText decide how the identifier is given back, so both are read before
// they are reset. After the reset the record is numeric and owns nothing, which makes a second
// call harmless.
void NodeIdStruct::clear() {
    switch (m_identifierType) {
    case IdentifierString:
        if (m_sharedText != 0)
            OpcUa_String_ReleaseSharedText(m_identifier.string);
        else
            QxFreeMemory(m_identifier.string);
        break;
    case IdentifierGuid:
        // The record was allocated as raw memory and no destructor will run for it, so its own
        // clear comes before the free.
        if (m_identifier.guid != nullptr) m_identifier.guid->clear();
        QxFreeMemory(m_identifier.guid);
        break;
    case IdentifierOpaque:
        StructHelpers::ReleaseByteString(m_identifier.opaque);
        break;
    default:
        break;
    }
    m_namespaceIndex = 0;
    m_identifierType = IdentifierNumeric;
    m_sharedText = 0;
    m_identifier.numeric = 0;
}

void NodeIdStruct::takeSharedText(unsigned short namespaceIndex, char* text) {
    // The old identifier is released before the new text is stored, so text must not be the one
    // this node id already holds.
    clear();
    m_namespaceIndex = namespaceIndex;
    m_identifierType = IdentifierString;
    m_identifier.string = text;
    // An absent text came from no block, so it stays unflagged and clear does not try to release
    // it to one.
    m_sharedText = text != nullptr ? 1 : 0;
}

tagEnumStatusCode NodeIdStruct::setNumeric_API(unsigned short namespaceIndex, unsigned int number) {
    clear();
    m_namespaceIndex = namespaceIndex;
    // The type needs no assignment because clear has just made it numeric.
    m_identifier.numeric = number;
    return QxStatus(OpcUa_Good);
}

// The setters copy before they clear: the argument may be this node id's own identifier.
tagEnumStatusCode NodeIdStruct::setString_API(unsigned short namespaceIndex, const char* text) {
    char* copy = nullptr;
    const tagEnumStatusCode status = StructHelpers::CopyString(copy, text);
    clear();
    // By now the old identifier is gone, so the caller is left with the null node id and not with
    // the former value.
    if (QxStatusIsBad(status)) return status;
    m_namespaceIndex = namespaceIndex;
    m_identifierType = IdentifierString;
    m_identifier.string = copy;
    return status;
}

// Gives the node id its own copy of the GUID. Each failure, a null argument included, leaves the
// null node id.
tagEnumStatusCode NodeIdStruct::setGuid_API(unsigned short namespaceIndex, const GuidStruct* guid) {
    if (guid == nullptr) {
        clear();
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // No constructor runs on this memory; the copy relies on the allocator handing out an
    // initialized record.
    GuidStruct* copy = static_cast<GuidStruct*>(QxAllocateMemoryInitialized(sizeof(GuidStruct)));
    if (copy != nullptr) copy->set(*guid);
    // The copy has been made or has failed by this point, so guid may point into the record that
    // is freed here.
    clear();
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_namespaceIndex = namespaceIndex;
    m_identifierType = IdentifierGuid;
    m_identifier.guid = copy;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode NodeIdStruct::setOpaque_API(unsigned short namespaceIndex, const ByteStringStruct* opaque) {
    ByteStringStruct* copy = nullptr;
    const tagEnumStatusCode status = StructHelpers::ReplaceByteStringStruct(copy, opaque);
    clear();
    if (QxStatusIsBad(status)) {
        // The helper can fail after it has allocated the record, so whatever it left in copy is
        // released before returning.
        StructHelpers::ReleaseByteString(copy);
        return status;
    }
    m_namespaceIndex = namespaceIndex;
    m_identifierType = IdentifierOpaque;
    m_identifier.opaque = copy;
    return status;
}

// Only namespace 0 can hold a null node id, and there the empty identifier of each type counts as
// null. So s= with an empty text in namespace 0 is null, while ns=1;i=0 is not. Type 255 is not
// null either.
bool NodeIdStruct::isNull_API() const {
    if (m_namespaceIndex != 0) return false;
    switch (m_identifierType) {
    case IdentifierNumeric:
        return m_identifier.numeric == 0;
    case IdentifierString:
        return m_identifier.string == nullptr || m_identifier.string[0] == '\0';
    case IdentifierGuid:
        return m_identifier.guid == nullptr || m_identifier.guid->isNull();
    case IdentifierOpaque:
        return m_identifier.opaque == nullptr || m_identifier.opaque->getLength() == 0;
    default:
        return false;
    }
}

tagEnumStatusCode NodeIdStruct::setIdentifierType_API(unsigned int type) {
    if (type > IdentifierOpaque) return QxStatus(OpcUa_BadInvalidArgument);
    if (type == m_identifierType) return QxStatus(OpcUa_Good);
    const unsigned short namespaceIndex = m_namespaceIndex;
    switch (type) {
    case IdentifierNumeric:
        return setNumeric_API(namespaceIndex, 0);
    case IdentifierString:
        return setString_API(namespaceIndex, "");
    case IdentifierGuid: {
        const GuidStruct nullGuid;
        return setGuid_API(namespaceIndex, &nullGuid);
    }
    // Types above 3 were refused at the top, so only the opaque type arrives here.
    default: {
        const ByteStringStruct noBytes;
        return setOpaque_API(namespaceIndex, &noBytes);
    }
    }
}

tagEnumStatusCode NodeIdStruct::set(const NodeIdStruct& other) {
    // Self-assignment has to stop here: the branches for an absent GUID and for an unknown type
    // clear this record, which would then also be the source.
    if (&other == this) return QxStatus(OpcUa_Good);
    switch (other.m_identifierType) {
    case IdentifierNumeric:
        return setNumeric_API(other.m_namespaceIndex, other.m_identifier.numeric);
    case IdentifierString:
        return setString_API(other.m_namespaceIndex, other.m_identifier.string);
    case IdentifierGuid:
        // setGuid_API refuses a null pointer, so this state has to be copied by hand.
        if (other.m_identifier.guid == nullptr) {
            // Only raw memory holds an absent GUID; copy it as such.
            clear();
            m_namespaceIndex = other.m_namespaceIndex;
            m_identifierType = IdentifierGuid;
            m_identifier.guid = nullptr;
            return QxStatus(OpcUa_Good);
        }
        return setGuid_API(other.m_namespaceIndex, other.m_identifier.guid);
    case IdentifierOpaque:
        return setOpaque_API(other.m_namespaceIndex, other.m_identifier.opaque);
    default:
        clear();
        return QxStatus(OpcUa_BadInvalidArgument);
    }
}

// Copies a stack node id into memory of the core's allocator. Clearing first means every early
// return leaves the null node id. A null string, GUID or byte string is no error: the answer is
// Good and the source's namespace index is dropped, so a null string in namespace 2 becomes i=0 in
// namespace 0.
tagEnumStatusCode NodeIdStruct::set(const OpcUa_NodeId& source) {
    clear();
    switch (source.IdentifierType) {
    case OpcUa_IdentifierType_Numeric:
        return setNumeric_API(source.NamespaceIndex, source.Identifier.Numeric);
    case OpcUa_IdentifierType_String: {
        if (OpcUa_String_IsNull(&source.Identifier.String)) return QxStatus(OpcUa_Good);
        char* text = nullptr;
        const tagEnumStatusCode status = UaHelper::OpcUa_StringToQxString(text, &source.Identifier.String);
        if (QxStatusIsBad(status)) return status;
        // The converted text is handed over as it is. Going through setString_API would copy it a
        // second time and leave this one to be freed.
        m_namespaceIndex = source.NamespaceIndex;
        m_identifierType = IdentifierString;
        m_identifier.string = text;
        return status;
    }
    case OpcUa_IdentifierType_Guid: {
        if (source.Identifier.Guid == nullptr) return QxStatus(OpcUa_Good);
        GuidStruct* guid = static_cast<GuidStruct*>(QxAllocateMemoryInitialized(sizeof(GuidStruct)));
        if (guid == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        guid->set(*source.Identifier.Guid);
        m_namespaceIndex = source.NamespaceIndex;
        m_identifierType = IdentifierGuid;
        m_identifier.guid = guid;
        return QxStatus(OpcUa_Good);
    }
    case OpcUa_IdentifierType_Opaque: {
        const OpcUa_ByteString& bytes = source.Identifier.ByteString;
        // Only the null byte string is no identifier; an empty one is a value of its own.
        if (bytes.Data == nullptr || bytes.Length < 0) return QxStatus(OpcUa_Good);
        ByteStringStruct* opaque =
            static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(sizeof(ByteStringStruct)));
        if (opaque == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        const tagEnumStatusCode status = UaHelper::UaByteStringToByteStringStruct(*opaque, bytes);
        if (QxStatusIsBad(status)) {
            StructHelpers::ReleaseByteString(opaque);
            return status;
        }
        m_namespaceIndex = source.NamespaceIndex;
        m_identifierType = IdentifierOpaque;
        m_identifier.opaque = opaque;
        return status;
    }
    default:
        return QxStatus(OpcUa_BadInvalidArgument);
    }
}

// Fills a stack node id from this one. The type and namespace are written only after the
// identifier has been copied, so a failure never leaves a type byte that claims an identifier
// which is not there. An absent string, GUID or opaque identifier is refused with
// BadInvalidArgument.
tagEnumStatusCode NodeIdStruct::get(OpcUa_NodeId& target) const {
    OpcUa_NodeId_Clear(&target);
    switch (m_identifierType) {
    case IdentifierNumeric:
        target.IdentifierType = OpcUa_IdentifierType_Numeric;
        target.NamespaceIndex = m_namespaceIndex;
        target.Identifier.Numeric = m_identifier.numeric;
        return QxStatus(OpcUa_Good);
    case IdentifierString: {
        if (m_identifier.string == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        // The cleared target is in its numeric form, so the string member of the union must be
        // initialized before the stack writes to it.
        OpcUa_String_Initialize(&target.Identifier.String);
        /* A copy even of an empty text: the common string helper makes the
         * null string of it, which encodes as length -1 and comes back as
         * the null node id instead of ns=n;s= with length 0. */
        const tagEnumStatusCode status =
            QxStatus(OpcUa_String_AttachCopy(&target.Identifier.String, m_identifier.string));
        if (QxStatusIsBad(status)) {
            OpcUa_NodeId_Clear(&target);
            return status;
        }
        target.IdentifierType = OpcUa_IdentifierType_String;
        target.NamespaceIndex = m_namespaceIndex;
        return status;
    }
    case IdentifierGuid: {
        if (m_identifier.guid == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        // The target belongs to the stack, which frees the GUID when it clears the node id, so the
        // memory has to come from the stack's allocator.
        OpcUa_Guid* guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
        if (guid == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_identifier.guid->get(*guid);
        target.IdentifierType = OpcUa_IdentifierType_Guid;
        target.NamespaceIndex = m_namespaceIndex;
        target.Identifier.Guid = guid;
        return QxStatus(OpcUa_Good);
    }
    case IdentifierOpaque: {
        if (m_identifier.opaque == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        OpcUa_ByteString_Initialize(&target.Identifier.ByteString);
        const tagEnumStatusCode status =
            UaHelper::ByteStringStructToUaByteString(target.Identifier.ByteString, *m_identifier.opaque);
        if (QxStatusIsBad(status)) {
            OpcUa_NodeId_Clear(&target);
            return status;
        }
        target.IdentifierType = OpcUa_IdentifierType_Opaque;
        target.NamespaceIndex = m_namespaceIndex;
        return status;
    }
    default:
        return QxStatus(OpcUa_BadInvalidArgument);
    }
}

bool NodeIdStruct::operator==(const NodeIdStruct& other) const {
    if (m_identifierType > IdentifierOpaque || other.m_identifierType > IdentifierOpaque) return false;
    // Equality is defined through compare, so for types 0 to 3 the two cannot disagree.
    return compare(&other) == 0;
}

// Each key is looked at only when the earlier ones tie. Namespace comes before type, so ns=1;s=z
// sorts ahead of ns=2;i=1, and within one namespace all numeric ids precede all string ids.
int NodeIdStruct::compare(const NodeIdStruct* other) const {
    if (other == nullptr) return 1;
    if (m_namespaceIndex != other->m_namespaceIndex) return m_namespaceIndex < other->m_namespaceIndex ? -1 : 1;
    if (m_identifierType != other->m_identifierType) return m_identifierType < other->m_identifierType ? -1 : 1;
    switch (m_identifierType) {
    case IdentifierNumeric:
        if (m_identifier.numeric == other->m_identifier.numeric) return 0;
        // The numbers are unsigned 32-bit values; a difference returned as int would give the
        // wrong sign for distant ones such as 0 and 4294967295.
        return m_identifier.numeric < other->m_identifier.numeric ? -1 : 1;
    case IdentifierString:
        // An absent text sorts first; two absent texts are equal.
        return NaltoUtil::StringUtils::compare(m_identifier.string, other->m_identifier.string);
    case IdentifierGuid: {
        const GuidStruct* a = m_identifier.guid;
        const GuidStruct* b = other->m_identifier.guid;
        if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
        // The whole record is compared byte by byte, so this holds only while GuidStruct is plain
        // data without pointers.
        return memcmp(a, b, sizeof(GuidStruct));
    }
    case IdentifierOpaque: {
        const ByteStringStruct* a = m_identifier.opaque;
        const ByteStringStruct* b = other->m_identifier.opaque;
        if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
        // Length decides before content, so the single byte ff sorts ahead of the two bytes 00 00.
        if (a->getLength() != b->getLength()) return a->getLength() < b->getLength() ? -1 : 1;
        if (a->getLength() == 0) return 0;
        // Covers a record with a length but no data, because memcmp must not be given a null
        // pointer.
        if (a->getData() == nullptr || b->getData() == nullptr)
            return a->getData() == b->getData() ? 0 : (a->getData() == nullptr ? -1 : 1);
        return memcmp(a->getData(), b->getData(), a->getLength());
    }
    default:
        return -1;
    }
}

// Writes the namespace prefix only for a namespace other than 0, as parse assumes 0 when the
// prefix is missing. An unknown identifier type yields the prefix alone, or an empty text in
// namespace 0.
std::string NodeIdStruct::toString() const {
    std::string text;
    if (m_namespaceIndex != 0) text = "ns=" + std::to_string(m_namespaceIndex) + ";";
    switch (m_identifierType) {
    case IdentifierNumeric:
        text += "i=" + std::to_string(m_identifier.numeric);
        break;
    case IdentifierString:
        text += "s=";
        text += m_identifier.string != nullptr ? m_identifier.string : "null string";
        break;
    case IdentifierGuid:
        text += "g=";
        text += m_identifier.guid != nullptr ? m_identifier.guid->toString() : std::string("null string");
        break;
    case IdentifierOpaque: {
        text += "b=";
        const ByteStringStruct* opaque = m_identifier.opaque;
        if (opaque == nullptr) {
            text += "is null";
            break;
        }
        static const char digits[] = "0123456789abcdef";
        const unsigned char* data = opaque->getData();
        // The size test ends the work on a long byte string early. Without a prefix, 127 bytes
        // give 2 + 254 = 256 characters, one more byte gives 258, the loop stops and Cut trims the
        // last pair.
        for (unsigned int i = 0; data != nullptr && i < opaque->getLength() && text.size() <= kMaxTextForm; ++i) {
            // The high half comes first, so byte 10 is written as 0a, the order parse reads.
            text += digits[data[i] >> 4];
            text += digits[data[i] & 0x0F];
        }
        break;
    }
    default:
        break;
    }
    return Cut(text);
}

// Works in three steps: an optional namespace prefix, one identifier chosen by its letter, and a
// check that the whole text was used. For ns=2;s=Motor the prefix ends at position 5, the
// identifier part has 7 characters, and position reaches the length of 12.
tagEnumStatusCode NodeIdStruct::parse(const char* text, NodeIdStruct& out) {
    if (text == nullptr || text[0] == '\0') return Invalid();
    const size_t length = strlen(text);
    const char* const end = text + length;

    // Namespace prefix "ns=<number>;".
    unsigned short namespaceIndex = 0;
    size_t position = 0;
    if (strncmp(text, "ns=", 3) == 0) {
        unsigned int number = 0;
        const char* after = nullptr;
        const StructHelpers::ScanResult scan = StructHelpers::ScanUnsigned(text + 3, end, 0xFFFFu, number, after);
        // A prefix without a number, or one that runs to the end of the text such as ns=5, is not
        // consumed. It then reaches the case for the letter n, where the second character is not
        // '=' and the text is refused.
        if (scan != StructHelpers::NothingRead && after < end) {
            if (*after != ';') return Invalid();
            // The later cast to 16 bits would turn 65536 into namespace 0.
            if (scan == StructHelpers::DoesNotFit) return Invalid();  // would name a node of another namespace
            namespaceIndex = static_cast<unsigned short>(number);
            position = static_cast<size_t>(after - text) + 1;
        }
    }

    // Only the first 255 characters of the identifier part are examined.
    const char* part = text + position;
    const size_t partLength = length - position;
    const size_t examined = partLength > kMaxIdentifierPart ? kMaxIdentifierPart : partLength;
    // Demands the letter, the '=' and at least one more character, so s= alone is refused and the
    // reads of part[1] below stay inside the text.
    if (examined <= 2) return Invalid();
    const char* const examinedEnd = part + examined;

    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    switch (part[0]) {
    case 's': {
        if (part[1] != '=') return Invalid();
        const std::string identifier(part + 2, examined - 2);
        status = out.setString_API(namespaceIndex, identifier.c_str());
        // Only the examined characters count as used. An identifier of 253 characters still fits
        // beside its two leading ones; with 254 the position ends one short of the length and the
        // final check refuses the text.
        position += examined;
        break;
    }
    case 'i':
    // The letter n is read just like i, so n=85 and i=85 give the same node id, though toString
    // writes only i.
    case 'n': {
        if (part[1] != '=') return Invalid();
        unsigned int number = 0;
        const char* after = nullptr;
        if (StructHelpers::ScanUnsigned(part + 2, examinedEnd, 0xFFFFFFFFu, number, after) != StructHelpers::Fits)
            return Invalid();
        status = out.setNumeric_API(namespaceIndex, number);
        // Stops behind the last digit, so for i=85x the position is 4 against a length of 5 and
        // the final check refuses it.
        position = static_cast<size_t>(after - text);
        break;
    }
    case 'g': {
        if (part[1] != '=') return Invalid();
        const std::string guidText(part + 2, examined - 2);
        // Parsing into a local keeps out unchanged when the GUID is malformed. In that case the
        // GUID parser's own status is returned.
        GuidStruct guid;
        status = GuidStruct::parse(guidText.c_str(), guid);
        if (QxStatusIsBad(status)) return status;
        status = out.setGuid_API(namespaceIndex, &guid);
        position += examined;
        break;
    }
    case 'b': {
        // The letter and '=' take two characters, so an even count means whole pairs of digits. A
        // part of 255 or more characters is examined as 255, which is odd, and is refused here.
        if (part[1] != '=' || examined % 2 != 0) return Invalid();
        const size_t count = (examined - 2) / 2;
        // The largest even count is 254, which gives 126 bytes, so the 127 places suffice.
        unsigned char bytes[kMaxIdentifierPart / 2];
        for (size_t i = 0; i < count; ++i) {
            const int high = HexDigit(part[2 + 2 * i]);
            const int low = HexDigit(part[3 + 2 * i]);
            if (high < 0 || low < 0) return Invalid();
            // For b=0aff the pairs 0a and ff become 10 and 255.
            bytes[i] = static_cast<unsigned char>(high * 16 + low);
        }
        ByteStringStruct opaque;
        status = opaque.init(static_cast<unsigned int>(count), bytes);
        if (QxStatusIsBad(status)) return status;
        status = out.setOpaque_API(namespaceIndex, &opaque);
        position += 2 + 2 * count;
        break;
    }
    default:
        // An unknown letter changes the output although nothing was set: the old value is dropped
        // and type 255 remains, in namespace 0 even if the text had a prefix.
        out.clear();
        out.m_identifierType = IdentifierInvalid;
        return Invalid();
    }
    if (QxStatusIsBad(status)) return status;
    // Characters are left over. The identifier has already been stored in out, so it must be
    // cleared again.
    if (position != length) {
        out.clear();
        return Invalid();
    }
    return status;
}

// Null pointers sort first and two of them are equivalent. Outside types 0 to 3 compare cannot be
// used, so namespace and type byte decide; two ids of type 255 in one namespace are then
// equivalent, and a map keeps just one of them.
bool NodeIdStruct_less::operator()(const NodeIdStruct* a, const NodeIdStruct* b) const {
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    if (a->m_identifierType > NodeIdStruct::IdentifierOpaque || b->m_identifierType > NodeIdStruct::IdentifierOpaque) {
        if (a->m_namespaceIndex != b->m_namespaceIndex) return a->m_namespaceIndex < b->m_namespaceIndex;
        return a->m_identifierType < b->m_identifierType;
    }
    return a->compare(b) < 0;
}

ExpandedNodeIdStruct::ExpandedNodeIdStruct(const ExpandedNodeIdStruct& other) : ExpandedNodeIdStruct() { set(other); }

ExpandedNodeIdStruct& ExpandedNodeIdStruct::operator=(const ExpandedNodeIdStruct& other) {
    set(other);
    return *this;
}

// Brings all three parts back to the empty state; the copying methods use it both to start afresh
// and to undo a half-finished copy.
void ExpandedNodeIdStruct::clear() {
    m_nodeId.clear();
    m_serverIndex = 0;
    StructHelpers::ReleaseString(m_namespaceUri);
}

tagEnumStatusCode ExpandedNodeIdStruct::set(const ExpandedNodeIdStruct& other) {
    // Without this test clear would wipe the source before it is read.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_namespaceUri, other.m_namespaceUri);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // Written last, after both allocating copies have succeeded.
    m_serverIndex = other.m_serverIndex;
    return status;
}

tagEnumStatusCode ExpandedNodeIdStruct::set(const NodeIdStruct& nodeId) {
    // The argument may be this object's own node id. Clearing would destroy it before the copy, so
    // only the other two parts are dropped.
    if (&nodeId == &m_nodeId) {
        m_serverIndex = 0;
        StructHelpers::ReleaseString(m_namespaceUri);
        return QxStatus(OpcUa_Good);
    }
    clear();
    const tagEnumStatusCode status = m_nodeId.set(nodeId);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ExpandedNodeIdStruct::setNamespaceUri(const char* uri) {
    // Handing back the stored pointer changes nothing, which avoids replacing a text with itself.
    if (uri == m_namespaceUri) return QxStatus(OpcUa_Good);
    return StructHelpers::CopyString(m_namespaceUri, uri);
}

tagEnumStatusCode ExpandedNodeIdStruct::set(const OpcUa_ExpandedNodeId& source) {
    clear();
    tagEnumStatusCode status = m_nodeId.set(source.NodeId);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    if (!OpcUa_String_IsNull(&source.NamespaceUri)) {
        // A failed URI conversion is reported as plain OpcUa_Bad, while a failure of the node id
        // above passes on its own status.
        if (QxStatusIsBad(UaHelper::OpcUa_StringToQxString(m_namespaceUri, &source.NamespaceUri))) {
            clear();
            return QxStatus(OpcUa_Bad);
        }
    }
    m_serverIndex = source.ServerIndex;
    return QxStatus(OpcUa_Good);
}

// Either fills the whole target or leaves it cleared. An absent URI leaves the target's null
// string in place, and a node id that get refuses makes the whole call fail.
tagEnumStatusCode ExpandedNodeIdStruct::get(OpcUa_ExpandedNodeId& target) const {
    OpcUa_ExpandedNodeId_Clear(&target);
    tagEnumStatusCode status = m_nodeId.get(target.NodeId);
    if (!QxStatusIsBad(status) && m_namespaceUri != nullptr)
        status = UaHelper::SetUtf8OpcUa_String(&target.NamespaceUri, m_namespaceUri);
    if (QxStatusIsBad(status)) {
        OpcUa_ExpandedNodeId_Clear(&target);
        return status;
    }
    target.ServerIndex = m_serverIndex;
    return status;
}

bool ExpandedNodeIdStruct::operator==(const ExpandedNodeIdStruct& other) const {
    return m_nodeId == other.m_nodeId && m_serverIndex == other.m_serverIndex &&
           StructHelpers::CompareString(m_namespaceUri, other.m_namespaceUri);
}

int ExpandedNodeIdStruct::compare(const ExpandedNodeIdStruct* other) const {
    if (other == nullptr) return 1;
    if (m_serverIndex != other->m_serverIndex) return m_serverIndex < other->m_serverIndex ? -1 : 1;
    const int uri = NaltoUtil::StringUtils::compare(m_namespaceUri, other->m_namespaceUri);
    if (uri != 0) return uri;
    // The node id's result is passed on unchanged, so the exception for type 255 holds here as
    // well.
    return m_nodeId.compare(&other->m_nodeId);
}

std::string ExpandedNodeIdStruct::toString() const {
    char serverIndex[16];
    // Pads to six digits, so index 3 appears as 000003. The buffer has room for the longest 32-bit
    // int, 11 characters and the terminator.
    snprintf(serverIndex, sizeof(serverIndex), "%06d", static_cast<int>(m_serverIndex));
    std::string text = "ExpandedNodeId:NamespaceUri: ";
    text += m_namespaceUri != nullptr ? m_namespaceUri : "is null";
    text += ";NodeId: " + m_nodeId.toString() + ";ServerIndex: " + serverIndex + ";";
    // The URI comes first, so a long one can push the node id and server index out of the 256
    // characters; different ids may then share one text.
    return Cut(text);
}

tagEnumStatusCode ExpandedNodeIdStruct::parse(const char*, ExpandedNodeIdStruct&) {
    return QxStatus(OpcUa_BadNotImplemented);
}
