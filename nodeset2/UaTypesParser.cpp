// The content readers of the structured built-ins and the text helpers of the value readers.
#include "nodeset2/UaTypesParser.h"

#include <cstring>

#include "capi/QxFields.h"
#include "capi/QxValueTypesApi.h"
#include "nodeset2/UaTypesParserShared.h"
#include "nodeset2/XmlFragmentRoot.h"

namespace ModelDesigner {
namespace NodeSet2Import {

namespace UaTypesParserShared {

// The result is stored in out only after the reader has passed the text node, so a failure in
// decoding or moving on leaves null there and frees the buffer here.
Status readString(xmlTextReaderPtr reader, char** out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    *out = nullptr;
    // No text node still yields a string: one zeroed byte, the empty text, which callers can tell
    // from null. Whitespace is passed so that the caller's end test finds the end element.
    if (!UaParserSupport::isXmlTextNode(reader)) {
        *out = static_cast<char*>(QxAllocateMemoryInitialized(1));
        if (*out == nullptr) return BadOutOfMemory;
        return isWhitespace(reader) ? UaParserSupport::consumeXmlNode(reader) : Good;
    }
    unsigned int size = 0;
    Status status = UaTypesDecoder::getDecodedStringBufferSize(textOf(reader), &size);
    if (status != Good) return status;
    // The size is charged to the value's bound before the allocation, so an oversized text is
    // refused without taking memory for it.
    if (!UaParserSupport::chargeValueBytes(size)) return BadParserError;
    char* buffer = static_cast<char*>(QxAllocateMemory(size));
    if (buffer == nullptr) return BadOutOfMemory;
    // textOf points into the reader's own storage, which lasts only until the reader moves.
    // Decoding must therefore come before consumeXmlNode.
    status = UaTypesDecoder::decodeString(textOf(reader), buffer, size);
    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    if (status != Good) {
        QxFreeMemory(buffer);
        return status;
    }
    *out = buffer;
    return Good;
}

Status readByteString(xmlTextReaderPtr reader, ByteStringStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // Without text out is left as it was, and only a whitespace node is passed.
    if (!UaParserSupport::isXmlTextNode(reader)) {
        return isWhitespace(reader) ? UaParserSupport::consumeXmlNode(reader) : Good;
    }
    // Base64 holds three bytes in four characters.
    if (!UaParserSupport::chargeValueBytes(std::strlen(textOf(reader)) / 4 * 3)) return BadParserError;
    // The charge above goes by the length of the undecoded text, with padding counted as data:
    // "QQ==" has 4 characters and is charged 4 / 4 * 3 = 3 bytes, though it decodes to one.
    Status status = UaTypesDecoder::decodeByteString(textOf(reader), out);
    return status == Good ? UaParserSupport::consumeXmlNode(reader) : status;
}

bool isNilElement(xmlTextReaderPtr reader) {
    // The lookup goes by namespace, so the prefix used in the document does not matter. libxml2
    // returns a copy the caller must free, or null when the attribute is absent, and the reader
    // stays on the element.
    xmlChar* nil = xmlTextReaderGetAttributeNs(reader, BAD_CAST "nil",
                                               BAD_CAST "http://www.w3.org/2001/XMLSchema-instance");
    const bool set = nil != nullptr && (xmlStrEqual(nil, BAD_CAST "true") || xmlStrEqual(nil, BAD_CAST "1"));
    xmlFree(nil);
    return set;
}

Status readStringElement(xmlTextReaderPtr reader, const char* name, char** out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    *out = nullptr;
    if (!isStart(reader, name)) return BadParserError;
    // An empty tag has no end element to test, so the reader stays on it and the caller moves on.
    // <String/> gives the empty text, a nil one keeps the null set above. <String></String> is not
    // empty to libxml2 and gets its empty text from readString.
    if (isEmptyElement(reader)) return fillEmptyItem(out, isNilElement(reader));
    Status status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good) status = readString(reader, out);
    // Content left after the text, such as a child element, shows up here, when *out may already
    // own a string; the block below frees it.
    if (status == Good && !isEnd(reader, name)) status = BadParserError;
    if (status != Good) {
        QxFreeMemory(*out);
        *out = nullptr;
    }
    return status;
}

// A missing field, or one without text, leaves *member alone, because the lambda runs only for a
// text node.
Status readStringField(xmlTextReaderPtr reader, const char* name, char** member) {
    return readTextField(reader, name, [&](const char* text) -> Status {
        unsigned int size = 0;
        Status status = UaTypesDecoder::getDecodedStringBufferSize(text, &size);
        if (status != Good) return status;
        if (!UaParserSupport::chargeValueBytes(size)) return BadParserError;
        // The old string is released only once the new size has been accepted, so a text over the
        // bound leaves *member unchanged. From the next line on *member owns the new buffer, even
        // if decoding then fails.
        QxFreeMemory(*member);
        *member = static_cast<char*>(QxAllocateMemory(size));
        if (*member == nullptr) return BadOutOfMemory;
        return UaTypesDecoder::decodeString(text, *member, size);
    });
}

}  // namespace UaTypesParserShared

namespace UaTypesParser {

using namespace UaTypesParserShared;

namespace {

/* The text of a field the value keeps (a NodeId's identifier, a name, a
 * locale, a text), charged to the value's bound as a String is. */
Status chargeText(const char* text) {
    return UaParserSupport::chargeValueBytes(std::strlen(text)) ? Good : BadParserError;
}

// A text field copied as it stands.
Status copyText(const char* text, std::string* out) {
    if (chargeText(text) != Good) return BadParserError;
    out->assign(text);
    return Good;
}

}  // namespace

Status parseLocalizedTextType(xmlTextReaderPtr reader, const NamespaceMap& /*namespaceMap*/, LocalizedTextStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // A record that already carries a text id is refused before anything is read, and is returned
    // untouched.
    if (out->getTextId() != 0) return BadInvalidArgument;
    // Both fields are collected in locals first, because the translation is defined by a single
    // call that takes text and locale together.
    std::string locale;
    std::string text;
    // Without either field nothing is defined and the text stays empty.
    bool given = isStart(reader, "Locale");
    Status status = readTextField(reader, "Locale", [&](const char* value) { return copyText(value, &locale); });
    if (status == Good) {
        // The test must come before readTextField, which moves the reader past the field. An empty
        // <Text/> counts as given too, so a translation with empty text is then defined.
        given = given || isStart(reader, "Text");
        status = readTextField(reader, "Text", [&](const char* value) { return copyText(value, &text); });
    }
    // Either of the top two bits counts as failure: a result of 0x40000000 is refused just as
    // 0x80000000 is.
    if (status == Good && given &&
        (QxLocalizedTextDefineTranslation(out, text.c_str(), locale.c_str()) & 0xC0000000u) != 0) {
        status = BadParserError;
    }
    if (status != Good) QxLocalizedTextClear(out);
    return status;
}

Status parseGuidType(xmlTextReaderPtr reader, const NamespaceMap& /*namespaceMap*/, GuidStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    Status status = readTextField(reader, "String", [&](const char* value) {
        return UaTypesDecoder::decodeGuid(value, out);
    });
    // decodeGuid writes straight into out, and the field's end test can still fail after it has
    // succeeded, so the record is cleared for both cases.
    if (status != Good) QxGuidClear(out);
    return status;
}

Status parseNodeIdType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, NodeIdStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    Status status = readTextField(reader, "Identifier", [&](const char* value) {
        // Clearing inside the lambda means that only an Identifier with text replaces the id; a
        // missing or empty field leaves out as it was.
        QxNodeIdClear(out);
        Status decoded = chargeText(value);
        if (decoded == Good) decoded = UaTypesDecoder::decodeNodeId(value, out);
        // The decoded id holds the file's namespace index, which is replaced in place by the
        // mapped one. If mapping fails, the clear below keeps the file's index from reaching the
        // caller.
        return decoded == Good ? UaParserSupport::mapNamespaceIndex(&out->m_namespaceIndex, namespaceMap) : decoded;
    });
    if (status != Good) QxNodeIdClear(out);
    return status;
}

Status parseExpandedNodeIdType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ExpandedNodeIdStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // A record with a server index already set is refused before reading and is not cleared.
    if (out->m_serverIndex != 0) return BadInvalidArgument;
    Status status = readTextField(reader, "Identifier", [&](const char* value) {
        QxExpandedNodeIdClear(out);
        Status decoded = chargeText(value);
        if (decoded == Good) decoded = UaTypesDecoder::decodeExpandedNodeId(value, out);
        // Only the namespace index of the inner NodeId is mapped; the server index stays as
        // decoded.
        return decoded == Good ? UaParserSupport::mapNamespaceIndex(&out->m_nodeId.m_namespaceIndex, namespaceMap)
                               : decoded;
    });
    if (status != Good) QxExpandedNodeIdClear(out);
    return status;
}

Status parseStatusCodeType(xmlTextReaderPtr reader, const NamespaceMap& /*namespaceMap*/, tagEnumStatusCode* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // The code is a plain value that owns no memory, so there is nothing to release on failure and
    // no text to charge to the bound.
    return readTextField(reader, "Code", [&](const char* value) { return UaTypesDecoder::decodeStatusCode(value, out); });
}

Status parseQualifiedNameType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, QualifiedNameStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // The fields are read in a fixed order. With Name written first, this call passes nothing, the
    // next reads Name, and the reader is left on NamespaceIndex, where the caller's end test
    // fails.
    Status status = readTextField(reader, "NamespaceIndex", [&](const char* value) {
        // The index is decoded and mapped in a local, so out receives it only when both steps
        // succeed. Without the field, its index stays as it was and is not mapped.
        unsigned short index = 0;
        Status decoded = UaTypesDecoder::decodeUInt16(value, &index);
        if (decoded == Good) decoded = UaParserSupport::mapNamespaceIndex(&index, namespaceMap);
        if (decoded == Good) out->m_namespaceIndex = index;
        return decoded;
    });
    if (status == Good) {
        status = readTextField(reader, "Name", [&](const char* value) {
            if (chargeText(value) != Good) return BadParserError;
            return QxStatusIsBad(out->setName(value)) ? BadOutOfMemory : Good;
        });
    }
    if (status != Good) QxQualifiedNameClear(out);
    return status;
}

Status parseNumericRangeType(xmlTextReaderPtr reader, const NamespaceMap& /*namespaceMap*/, NumericRangeStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    if (!UaParserSupport::isXmlTextNode(reader)) {
        return isWhitespace(reader) ? UaParserSupport::consumeXmlNode(reader) : Good;
    }
    Status status = Good;
    // Two results are checked: the status of the call itself, reported as an internal error, and
    // the parse status kept in the record, which tells that the text is no valid range.
    if ((QxNumericRangeParse(out, textOf(reader)) & 0xC0000000u) != 0) {
        status = ModelDesignerStatus_BadInternalError;
    } else if ((static_cast<unsigned int>(out->getParseStatus()) & 0xC0000000u) != 0) {
        status = BadParserError;
    }
    // The reader moves only after parsing, since textOf's pointer ends with the move.
    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    if (status != Good) QxNumericRangeClear(out);
    return status;
}

Status parseXmlElementType(xmlTextReaderPtr reader, const NamespaceMap& /*namespaceMap*/, ByteStringStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // Nothing between the tags: the empty value. Text is no element: the end test fails after.
    if (xmlTextReaderNodeType(reader) != UaParserSupport::XmlElementStart) return Good;
    // libxml2 returns a new string with the element's own tags included and leaves the reader on
    // the start tag. The string must be released with xmlFree, on the early return below as well.
    xmlChar* xml = xmlTextReaderReadOuterXml(reader);
    if (xml == nullptr) return BadParserError;
    /* The export declares xmlns="" on a root without a default namespace of
     * its own, lest the root or its unprefixed descendants fall into the
     * Types namespace around it; without the document around it the
     * declaration says nothing, and the value comes back as given. */
    const int length = static_cast<int>(Velquin::NodeSet2Fragment::dropWrittenEmptyDefault(
        reinterpret_cast<char*>(xml), static_cast<size_t>(xmlStrlen(xml)), true));
    // The charge uses the length after the declaration was dropped, counted in bytes rather than
    // characters. Nothing has been put into out yet, so this failure needs no clear.
    Status status = UaParserSupport::chargeValueBytes(static_cast<size_t>(length)) ? Good : BadParserError;
    if (status != Good) {
        xmlFree(xml);
        return status;
    }
    // Earlier content is released before the new bytes go in; a length of 0 skips the init and
    // leaves the value empty.
    QxByteStringClear(out);
    if (length > 0 &&
        (QxByteStringInit(out, static_cast<uint32_t>(length), reinterpret_cast<const uint8_t*>(xml)) & 0xC0000000u) != 0) {
        status = BadOutOfMemory;
    }
    xmlFree(xml);
    // The reader still stands on the start tag, so the whole subtree is passed here; otherwise the
    // caller's end test would meet the element again.
    if (status == Good) status = UaParserSupport::consumeXmlTree(reader);
    if (status != Good) QxByteStringClear(out);
    return status;
}

Status parseTimeZoneDataTypeType(xmlTextReaderPtr reader, const NamespaceMap& /*namespaceMap*/, TimeZoneStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    // Offset must precede DaylightSavingInOffset, as each call passes over a field only when the
    // reader stands on it. A missing field keeps its value in out.
    Status status = readTextField(reader, "Offset", [&](const char* value) {
        return UaTypesDecoder::decodeInt16(value, &out->m_offset);
    });
    if (status == Good) {
        status = readTextField(reader, "DaylightSavingInOffset", [&](const char* value) {
            // The flag goes through a local because the record takes it as 1 or 0 through a
            // setter, and only after the text has decoded.
            bool flag = false;
            Status decoded = UaTypesDecoder::decodeBoolean(value, &flag);
            if (decoded == Good) out->setDaylightSavingInOffset(flag ? 1 : 0);
            return decoded;
        });
    }
    // Offset may already be stored when the second field fails, so the whole record is cleared.
    if (status != Good) QxTimeZoneClear(out);
    return status;
}

}  // namespace UaTypesParser
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
