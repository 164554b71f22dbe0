/*
 * Copies, converts, compares and prints a name with its namespace index, and reads such a pair
 * from relative path text. The set functions clear the record before they copy, so a failed copy
 * loses the old value and leaves index 0. Assignment and the shared form fall back on the plain
 * set, while the stack forms convert the name through UaHelper. The parser works on a local string
 * and fills its output record at the very end, handing the caller a position from which to go on.
 */
#include "qualifiednamestruct.h"

#include <string.h>

#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "qx_sharedtext.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

QualifiedNameStruct::QualifiedNameStruct(const char* name, unsigned short namespaceIndex) : QualifiedNameStruct() {
    if (!QxStatusIsBad(StructHelpers::CopyString(m_name, name))) m_namespaceIndex = namespaceIndex;
}

QualifiedNameStruct::QualifiedNameStruct(const QualifiedNameStruct& other) : QualifiedNameStruct() {
    StructHelpers::CopyString(m_name, other.m_name);
    m_namespaceIndex = other.m_namespaceIndex;
}

// The status of set is dropped here; a caller that must notice a failed copy calls set itself.
QualifiedNameStruct& QualifiedNameStruct::operator=(const QualifiedNameStruct& other) {
    set(other);
    return *this;
}

void QualifiedNameStruct::clear() {
    // Most names cleared (a read item's encoding) are absent: no call for them.
    if (m_name != nullptr) StructHelpers::ReleaseString(m_name);
    m_namespaceIndex = 0;
}

tagEnumStatusCode QualifiedNameStruct::set(const QualifiedNameStruct& other) {
    // Without this test clear would release the very name that is about to be copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    const tagEnumStatusCode status = StructHelpers::CopyString(m_name, other.m_name);
    if (QxStatusIsBad(status)) return status;
    m_namespaceIndex = other.m_namespaceIndex;
    return status;
}

tagEnumStatusCode QualifiedNameStruct::setShared(const QualifiedNameStruct& other) {
    // A record given to itself stays as it is, even when its name is an own copy and not a kept
    // one.
    if (&other == this) return QxStatus(OpcUa_Good);
    const char* kept = QxSharedText(other.m_name);
    if (kept == nullptr) return set(other);
    clear();
    m_name = const_cast<char*>(kept);  // never written in place, never freed (QxFreeMemory passes over it)
    m_namespaceIndex = other.m_namespaceIndex;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QualifiedNameStruct::set(const OpcUa_QualifiedName& source) {
    clear();
    // Whatever the conversion answers on failure, the caller sees plain Bad, and the index stays 0
    // from the clear above.
    if (QxStatusIsBad(UaHelper::OpcUa_StringToQxString(m_name, &source.Name))) return QxStatus(OpcUa_Bad);
    m_namespaceIndex = source.NamespaceIndex;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QualifiedNameStruct::get(OpcUa_QualifiedName& target) const {
    // The target must be an initialised stack structure, since its old name is released here. With
    // an absent name the target's name then stays null rather than becoming an empty string.
    OpcUa_QualifiedName_Clear(&target);
    if (m_name != nullptr) {
        const tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.Name, m_name);
        if (QxStatusIsBad(status)) {
            // Clears a second time so that a failed conversion leaves no half-written target.
            OpcUa_QualifiedName_Clear(&target);
            return status;
        }
    }
    target.NamespaceIndex = m_namespaceIndex;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QualifiedNameStruct::setName(const char* name) {
    // Compares addresses, not texts: it catches a record given its own getName() result, and null
    // for an absent name. An equal text at another address is still copied.
    if (name == m_name) return QxStatus(OpcUa_Good);
    return StructHelpers::CopyString(m_name, name);
}

tagEnumStatusCode QualifiedNameStruct::setNameAndIndex_API(const char* name, unsigned short namespaceIndex) {
    const tagEnumStatusCode status = setName(name);
    m_namespaceIndex = namespaceIndex;
    return status;
}

int QualifiedNameStruct::compare(const QualifiedNameStruct* other) const {
    // Any record orders after a null pointer.
    if (other == nullptr) return 1;
    // The index decides only between equal names: 'Motor' in namespace 1 and 'Motor' in namespace
    // 2 get past this test and differ in the next.
    const int result = NaltoUtil::StringUtils::compare(m_name, other->m_name);
    if (result != 0) return result;
    return StructCompare::Value(m_namespaceIndex, other->m_namespaceIndex);
}

std::string QualifiedNameStruct::toString() const {
    std::string text = "QualifiedNameStruct: namespace index=" + std::to_string(m_namespaceIndex) + " name=";
    text += m_name != nullptr ? m_name : "empty";
    if (text.size() > 256) text.resize(256);
    return text;
}

namespace {

// Ends a failed parse. Only position needs resetting, because out was cleared on entry and its
// index is not written before the name's copy has succeeded.
tagEnumStatusCode Refuse(unsigned int& position, tagEnumStatusCode status) {
    position = 0;
    return status;
}

// The escape character '&' is absent from this list because parse handles it after this test.
bool IsReserved(char c) { return c == '!' || c == '.' || c == '/' || c == ':' || c == '<' || c == '>'; }

}  // namespace

tagEnumStatusCode QualifiedNameStruct::parse(const char* text, bool referenceName, QualifiedNameStruct& out,
                                             unsigned int& position) {
    // The text must not be out's own name, which is released here before the text is read.
    out.clear();
    if (text == nullptr || text[0] == '\0') return QxStatus(OpcUa_BadNoDataAvailable);
    const size_t length = strlen(text);
    // A position behind the end is cut to the length, so the loop does not run: a browse name then
    // comes out empty, a reference name is refused as unterminated.
    size_t at = position < length ? position : length;
    unsigned short namespaceIndex = 0;
    std::string name;
    unsigned char last = 0;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    bool ended = false;
    while (at < length && !ended) {
        const char c = text[at];
        // For '2:Motor' the name holds '2' at this point; it becomes the index and collecting
        // starts afresh with 'M'. '65536:A' and '2x:A' are refused. After a non-zero prefix a
        // further ':' falls through to the reserved check, so '2:a:b' fails there.
        if (c == ':' && namespaceIndex == 0) {
            /* The collected name is the namespace prefix. It must be a number
             * that fits 16 bits and nothing else: a wrapped or cut prefix
             * would name a node in another namespace. */
            unsigned int number = 0;
            const char* begin = name.c_str();
            const char* end = begin + name.size();
            const char* after = begin;
            const StructHelpers::ScanResult scan = StructHelpers::ScanUnsigned(begin, end, 0xFFFFu, number, after);
            if (scan != StructHelpers::Fits || after != end) {
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid browse name: " << text);
                return Refuse(position, QxStatus(OpcUa_BadNodeIdInvalid));
            }
            namespaceIndex = static_cast<unsigned short>(number);
            name.clear();
            last = static_cast<unsigned char>(c);
            ++at;
            continue;
        }
        // The delimiter is not consumed: '2:Motor/Speed' read from 0 ends with position 7, on the
        // '/'. The caller must step over it, or the next call yields an empty name.
        if (!referenceName && (c == '.' || c == '/' || c == '<')) {
            status = QxStatus(OpcUa_GoodMoreData);
            ended = true;
            break;
        }
        // Unlike the delimiters above, the '>' is consumed: 'HasChild>' read from 0 leaves
        // position 9.
        if (referenceName && c == '>') {
            last = static_cast<unsigned char>(c);
            ++at;
            ended = true;
            break;
        }
        // Must follow the delimiter tests, which take the characters that are legal ends. What is
        // left is, for example, a '>' in a browse name or a '/' in a reference name.
        if (IsReserved(c)) {
            NALTO_LOG(
                NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                "Invalid character ':" << static_cast<int>(static_cast<unsigned char>(c)) << "' found in string.");
            return Refuse(position, QxStatus(OpcUa_BadBrowseNameInvalid));
        }
        // Taking both characters in one step keeps the escaped one from the tests above, so 'a&/b'
        // gives the name 'a/b' and 'a&:b' gives 'a:b'.
        if (c == '&' && at + 1 < length) {
            name += text[at + 1];
            last = static_cast<unsigned char>(text[at + 1]);
            at += 2;
            continue;
        }
        // A lone "&" at the end of the text escapes nothing and stays in the name.
        name += c;
        last = static_cast<unsigned char>(c);
        ++at;
    }
    // The text ran out before the closing '>'. The logged character is 0 when nothing was read.
    if (!ended && referenceName) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid termination character :" << static_cast<int>(last) << " found in reference name.");
        return Refuse(position, QxStatus(OpcUa_BadBrowseNameInvalid));
    }
    // Catches '>' straight away as well as a prefix with nothing behind it, such as '2:>'. A
    // browse name may be empty.
    if (referenceName && name.empty()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Reference name cannot be NULL");
        return Refuse(position, QxStatus(OpcUa_BadBrowseNameInvalid));
    }
    // A separate status variable keeps the GoodMoreData found in the loop from being overwritten
    // by the copy's result.
    const tagEnumStatusCode copied = StructHelpers::CopyString(out.m_name, name);
    if (QxStatusIsBad(copied)) return Refuse(position, copied);
    out.m_namespaceIndex = namespaceIndex;
    position = static_cast<unsigned int>(at);
    return status;
}
