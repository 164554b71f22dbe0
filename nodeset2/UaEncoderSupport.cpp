/*
 * Turns single values into text and writes it through the libxml2 text writer held by the context.
 * Numbers, dates, GUIDs and strings are formatted first and pass through writeText, which refuses
 * characters XML cannot carry; display strings are repaired by xmlSafe and go straight to
 * writeCarried. Both paths end in a libxml2 copy made by convertInput. NodeIds and qualified names
 * are written in consecutive pieces, so each piece goes out only when the one before it succeeded,
 * and their namespace indexes are translated through the shared context. markupUnreadable stands
 * apart: it writes nothing and parses a trial document to judge markup.
 */
#include "nodeset2/UaEncoderSupport.h"

#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "nalto_escapedtext.h"
#include "nodeset2/UaTypesDecoder.h"
#include "nodeset2/XmlParser.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

namespace {

// The pointer is tested before it is followed. Encoders that use the context or examine the value
// before writing call this themselves, because the same test in writeText would come too late for
// them.
bool hasWriter(const UaEncoderSupport::Context& context) {
    return context.get() != nullptr && context->getWriter() != nullptr;
}

// The length of the UTF-8 sequence at text[i] that XML 1.0 can carry, 0 when none.
size_t xmlCharLength(const std::string& text, size_t i) {
    // Plain char may be signed, and a lead byte such as 0xC3 would then be negative and pass for
    // ASCII in the comparison below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
    size_t length;
    unsigned int code;
    unsigned int least;
    // The lead byte gives the length, the first payload bits and the smallest code that needs this
    // length. C3 A9 starts with code 3 and becomes (3 << 6) | 0x29 = U+00E9, which is at least
    // 0x80, so 2 is returned. C0 80 gives code 0, below 0x80, and is refused as overlong.
    if ((c & 0xE0) == 0xC0) {
        length = 2, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, code = c & 0x07, least = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        return 0;
    }
    // Catches a sequence cut off by the end of the text before the loop reads past it. Callers
    // keep i below text.size(), so the subtraction cannot wrap.
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF and the two non-characters XML excludes.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

// The text itself when XML can carry all of it, else a copy with U+FFFD for each bad byte.
const std::string& xmlSafe(const std::string& text, std::string& repaired) {
    // The usual case copies nothing: the reference returned is the argument itself, and
    // encodeDisplayString tells the two cases apart by address. In the other case the result
    // refers to repaired, which therefore has to outlive it.
    size_t i = 0;
    size_t length;
    while (i < text.size() && (length = xmlCharLength(text, i)) != 0) i += length;
    if (i == text.size()) return text;
    repaired.assign(text, 0, i);
    while (i < text.size()) {
        length = xmlCharLength(text, i);
        if (length == 0) {
            // These three bytes are U+FFFD in UTF-8. Only one input byte is skipped, so a broken
            // sequence yields a mark for each of its bytes: E2 82 followed by "A" becomes two
            // marks and then "A", and the intact "A" is not swallowed.
            repaired += "\xEF\xBF\xBD";
            ++i;
        } else {
            repaired.append(text, i, length);
            i += length;
        }
    }
    return repaired;
}

// The text as it stands; XML must be able to carry it (see writeText and UaEncoderSupport::encodeDisplayString).
tagEnumModelDesignerStatus writeCarried(const std::string& text, const UaEncoderSupport::Context& context) {
    // convertInput refuses a target that is not null, so the pointer has to start out null.
    unsigned char* copy = nullptr;
    tagEnumModelDesignerStatus result = UaEncoderSupport::convertInput(&copy, text);
    if (result != ModelDesignerStatus_Good) return result;
    const int written = xmlTextWriterWriteString(context->getWriter(), copy);
    // Freed before the result is judged, so a failed write does not leak the copy. xmlFree is the
    // counterpart of the xmlMalloc in convertInput.
    xmlFree(copy);
    return written < 0 ? ModelDesignerStatus_BadWriterError : ModelDesignerStatus_Good;
}

// Checks the whole text before the first byte is written, so a refused text leaves no part of
// itself in the output. An empty text counts as success without a call to the writer.
tagEnumModelDesignerStatus writeText(const std::string& text, const UaEncoderSupport::Context& context) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    if (text.empty()) return ModelDesignerStatus_Good;
    const std::string why = UaEncoderSupport::unwritableReason(text);
    if (!why.empty()) {
        context->noteUnwritable(why);
        return ModelDesignerStatus_BadInvalidArgument;
    }
    return writeCarried(text, context);
}

template <class T>
tagEnumModelDesignerStatus writeNumber(T value, const UaEncoderSupport::Context& context) {
    // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters.
    // to_chars adds no terminator, so the string is built up to end.ptr.
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
    return writeText(std::string(text, end.ptr), context);
}

// Shortest round-trip form: to_chars of the value's own type, never "%g".
template <class T>
tagEnumModelDesignerStatus writeFloating(T value, const UaEncoderSupport::Context& context) {
    // Handled before to_chars, which would spell these values "nan" and "inf". The sign of a NaN
    // is dropped.
    if (std::isnan(value)) return writeText("NaN", context);
    if (std::isinf(value)) return writeText(value < 0 ? "-INF" : "INF", context);
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so to_chars does not run out of room.
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
    return writeText(std::string(text, end.ptr), context);
}

// Filled by noteReaderError while a reader runs and examined once reading is over. The reader
// keeps a pointer to it, so it must live at least as long as the reader.
struct ReaderComplaints {
    bool any = false;       // an undeclared prefix, say, is only a namespace error to libxml2
    bool noMemory = false;  // the check, not the value, failed
    std::string first;      // libxml2's own words for the first complaint, for the reason
};

// Called back by libxml2 with the ReaderComplaints registered in readerInItsElement. Every report
// sets any, whatever its level and even without a message, and that alone makes markupUnreadable
// reject the markup.
void noteReaderError(void* complaints, xmlErrorPtr error) {
    ReaderComplaints* noted = static_cast<ReaderComplaints*>(complaints);
    // Tested before any is set below, so a later report cannot replace the first message;
    // follow-up errors tend to say less about the cause.
    if (!noted->any && error != nullptr && error->message != nullptr) {
        noted->first = NaltoUtil::boundedEscapedText(error->message, 120);
        while (!noted->first.empty() && (noted->first.back() == '\n' || noted->first.back() == ' '))
            noted->first.pop_back();
    }
    noted->any = true;
    if (error != nullptr && error->code == XML_ERR_NO_MEMORY) noted->noMemory = true;
}

// A reader over the markup in the element the file puts it in, with the importer's options; null when none.
xmlTextReaderPtr readerInItsElement(const std::string& document, ReaderComplaints* complaints) {
    // The cast to int holds because markupUnreadable has already limited open, written and close
    // together to INT_MAX.
    xmlTextReaderPtr reader =
        xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                           ModelDesigner::NodeSet2Import::XmlParser::ReaderOptions);
    // Registered before the first read, so that complaints raised while parsing reach the struct.
    if (reader != nullptr) xmlTextReaderSetStructuredErrorHandler(reader, &noteReaderError, complaints);
    return reader;
}

/* A check that failed for want of memory says nothing about the markup: the
 * parser's own record of it, or an allocation refused right after. */
bool outOfMemory(const ReaderComplaints& complaints) {
    if (complaints.noMemory) return true;
    // The probe matters when the parser failed without reporting XML_ERR_NO_MEMORY. If even 64
    // bytes are refused, the failure is put down to memory and not to the markup.
    void* probe = xmlMalloc(64);
    if (probe == nullptr) return true;
    xmlFree(probe);
    return false;
}

}  // namespace

tagEnumModelDesignerStatus UaEncoderSupport::encodeBoolean(bool value, Context context) {
    return writeText(value ? "true" : "false", context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeSByte(signed char value, Context context) {
    return writeNumber(static_cast<int>(value), context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeInt8(signed char value, Context context) {
    return encodeSByte(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeByte(unsigned char value, Context context) {
    return writeNumber(static_cast<unsigned int>(value), context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeUInt8(unsigned char value, Context context) {
    return encodeByte(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeInt16(short value, Context context) {
    return writeNumber(static_cast<int>(value), context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeUInt16(unsigned short value, Context context) {
    return writeNumber(static_cast<unsigned int>(value), context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeInt32(int value, Context context) {
    return writeNumber(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeUInt32(unsigned int value, Context context) {
    return writeNumber(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeInt64(long long value, Context context) {
    return writeNumber(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeUInt64(unsigned long long value, Context context) {
    return writeNumber(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeFloat(float value, Context context) {
    // The value stays a float, so to_chars searches for the shortest text among floats. Widened to
    // double first, 0.1f would come out as 0.10000000149011612.
    return writeFloating(value, context);
}
tagEnumModelDesignerStatus UaEncoderSupport::encodeDouble(double value, Context context) {
    return writeFloating(value, context);
}

tagEnumModelDesignerStatus UaEncoderSupport::encodeString(const std::string& value, Context context) {
    return writeText(value, context);
}

// Unlike encodeString this does not fail over bad characters: the text is repaired and the
// replacement noted under the element's name.
tagEnumModelDesignerStatus UaEncoderSupport::encodeDisplayString(const std::string& value, const std::string& element,
                                                                 Context context) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    if (value.empty()) return ModelDesignerStatus_Good;
    std::string repaired;
    const std::string& safe = xmlSafe(value, repaired);
    // Different addresses mean that xmlSafe had to build a repaired copy.
    if (&safe != &value) context->noteReplaced(element);
    // Bypasses writeText, whose check would only repeat the scan xmlSafe has just made.
    return writeCarried(safe, context);
}

// Uses the same scan as xmlSafe, so both agree on which texts need attention. Only the first
// offending position is described.
std::string UaEncoderSupport::unwritableReason(const std::string& text) {
    size_t i = 0;
    size_t length;
    while (i < text.size() && (length = xmlCharLength(text, i)) != 0) i += length;
    if (i == text.size()) return std::string();
    static const char Hex[] = "0123456789ABCDEF";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string character;
    // Only control characters that XML excludes get here, since tab, line feed and carriage return
    // passed the scan. The byte 0x01 gives Hex[0] and Hex[1], hence "U+0001".
    if (c < 0x20) {
        // EF BF BE and EF BF BF are well-formed UTF-8 for the two excluded non-characters, so they
        // are named as characters. The mask 0xFE ignores the last bit and matches both.
        character = std::string("U+00") + Hex[c >> 4] + Hex[c & 15];
    } else if (c == 0xEF && text.size() - i >= 3 && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
        character = static_cast<unsigned char>(text[i + 2]) == 0xBE ? "U+FFFE" : "U+FFFF";
    } else {
        // The rest is reported by its first byte, including overlong forms and surrogates: ED A0
        // 80 is named as the byte 0xED.
        character = std::string("the byte 0x") + Hex[c >> 4] + Hex[c & 15] + ", which is no UTF-8 of a character";
    }
    // The position is a byte offset counted from 0, not a count of characters.
    return "the text \"" + NaltoUtil::boundedEscapedText(text, 64) + "\" holds " + character + " at byte " +
           std::to_string(i) + ", which XML 1.0 cannot carry";
}

tagEnumModelDesignerStatus UaEncoderSupport::encodeDateTime(const Velquin::DateTime& value, Context context) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    if (value.isNull()) return ModelDesignerStatus_Good;
    char text[64];
    // Fields are padded with zeros, so 7 milliseconds appear as ".007". Nothing finer than a
    // millisecond is written.
    std::snprintf(text, sizeof(text), "%d-%02d-%02dT%02d:%02d:%02d.%03dZ", value.yearGMT(), value.monthGMT(),
                  value.dayGMT(), value.hourGMT(), value.minuteGMT(), value.secondGMT(), value.milliSecondGMT());
    return writeText(text, context);
}

tagEnumModelDesignerStatus UaEncoderSupport::encodeGuid(const Velquin::Guid& value, Context context) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    unsigned int data1 = 0;
    unsigned short data2 = 0;
    unsigned short data3 = 0;
    unsigned char data4[8] = {};
    value.getData(&data1, &data2, &data3, data4);
    // The text takes 36 characters and a terminator. The first two bytes of data4 form the fourth
    // group and the other six the last one.
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return writeText(text, context);
}

// Packs three bytes into 24 bits and emits them as four groups of six. "Man" gives "TWFu"; the
// tails "Ma" and "M" give "TWE=" and "TQ==", with the absent bits taken as zero.
std::string UaEncoderSupport::base64_encode(const unsigned char* bytes, unsigned int length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    if (bytes == nullptr || length == 0) return text;
    // Widened to size_t before adding 2, so a length close to the unsigned maximum does not wrap.
    // Four bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    unsigned int i = 0;
    // i never exceeds length, so the subtraction is sound, whereas i + 3 <= length could overflow
    // for very long input.
    for (; length - i >= 3; i += 3) {
        const unsigned int group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    if (length - i == 1) {
        const unsigned int group = bytes[i] << 16;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += "==";
    } else if (length - i == 2) {
        const unsigned int group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += '=';
    }
    return text;
}

tagEnumModelDesignerStatus UaEncoderSupport::encodeByteString(const Velquin::ByteString& value, Context context) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    if (value.getSize() == 0) return ModelDesignerStatus_Good;
    const std::string plain = base64_encode(value.getDataPointer(), value.getSize());
    std::string lines;
    lines.reserve(plain.size() + plain.size() / 76);
    for (size_t i = 0; i < plain.size(); i += 76) {
        lines.append(plain, i, 76);
        // A full last line gets its line feed too: 57 bytes make exactly 76 characters and one
        // line feed, while 100 characters make one line feed and an open line of 24.
        if (i + 76 <= plain.size()) lines += '\n';
    }
    return writeText(lines, context);
}

tagEnumModelDesignerStatus UaEncoderSupport::encodeNodeId(const Velquin::NodeId& value, Context context,
                                                          bool allowAlias) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    if (value.isNull()) return ModelDesignerStatus_Good;
    // Done before the alias lookup, because aliases are keyed by file index and not by the index
    // the value carries. A namespace is therefore translated even when an alias is written in the
    // end.
    const unsigned short fileIndex = context->translateNamespace(value.getNamespaceIndex());
    if (allowAlias) {
        // Works on a copy, since only the lookup needs the changed index.
        Velquin::NodeId inFile(value);
        inFile.setNamespaceIndex(fileIndex);
        const EncoderContext::AliasMap& aliases = context->getAliasMapHandle();
        const EncoderContext::AliasMap::const_iterator alias = aliases.find(inFile);
        if (alias != aliases.end()) return writeText(alias->second, context);
    }
    tagEnumModelDesignerStatus result = ModelDesignerStatus_Good;
    // Numeric identifier 85 is written as "ns=2;i=85" for file index 2 and as "i=85" for file
    // index 0.
    if (fileIndex != 0) {
        result = writeText("ns=" + std::to_string(fileIndex) + ";", context);
        if (result != ModelDesignerStatus_Good) return result;
    }
    static const char* const prefixes[] = {"i=", "s=", "g=", "b="};
    const unsigned int type = static_cast<unsigned int>(value.getIdentifierType());
    // The identifier type serves as the index into prefixes, so the order of the table and the
    // comparisons with 0, 1 and 2 below must stay in step. Other values are refused before the
    // table is read.
    if (type >= sizeof(prefixes) / sizeof(prefixes[0])) return ModelDesignerStatus_BadInvalidArgument;
    result = writeText(prefixes[type], context);
    if (result != ModelDesignerStatus_Good) return result;
    if (type == 0) {
        unsigned int number = 0;
        value.getNumericIdentifier(&number);
        return encodeUInt32(number, context);
    }
    if (type == 1) {
        std::string text;
        value.getStringIdentifier(&text);
        return encodeString(text, context);
    }
    if (type == 2) {
        Velquin::Guid guid;
        value.getGuidIdentifier(&guid);
        return encodeGuid(guid, context);
    }
    // Only type 3 is left here, the opaque identifier, written as base64.
    Velquin::ByteString bytes;
    value.getOpaqueIdentifier(&bytes);
    return encodeByteString(bytes, context);
}

tagEnumModelDesignerStatus UaEncoderSupport::encodeQualifiedName(const Velquin::QualifiedName& value,
                                                                 Context context) {
    if (!hasWriter(context)) return ModelDesignerStatus_BadInvalidArgument;
    const unsigned short fileIndex = context->translateNamespace(value.getNamespaceIndex());
    const std::string name = value.getName();
    /* Namespace 0 goes without its prefix, unless the name itself reads as
     * one ("1:x" would come back as x in namespace 1): then "0:" is written. */
    bool prefixed = fileIndex != 0;
    if (!prefixed) {
        // The importer's own decoder decides whether the part before the first colon reads as a
        // namespace index, so both directions follow one rule. The decoded number itself is not
        // needed.
        const size_t colon = name.find(':');
        unsigned short ignored = 0;
        prefixed = colon != std::string::npos &&
                   ModelDesigner::NodeSet2Import::UaTypesDecoder::decodeUInt16(name.substr(0, colon).c_str(), &ignored) ==
                       ModelDesignerStatus_Good;
    }
    // File index 3 and the name "Pump" give "3:Pump", while "1:x" in namespace 0 gives "0:1:x".
    if (prefixed) {
        tagEnumModelDesignerStatus result = encodeUInt16(fileIndex, context);
        if (result == ModelDesignerStatus_Good) result = writeText(":", context);
        if (result != ModelDesignerStatus_Good) return result;
    }
    return writeText(name, context);
}

tagEnumModelDesignerStatus UaEncoderSupport::convertInput(unsigned char** out, const std::string& text) {
    // A target that already holds a pointer is refused, since overwriting it would lose the
    // earlier buffer.
    if (out == nullptr || *out != nullptr) return ModelDesignerStatus_BadInvalidArgument;
    if (text.size() >= static_cast<size_t>(INT_MAX)) return ModelDesignerStatus_BadInvalidArgument;
    unsigned char* copy = static_cast<unsigned char*>(xmlMalloc(text.size() + 1));
    if (copy == nullptr) return ModelDesignerStatus_BadOutOfMemory;
    // The extra byte copies the terminator, which libxml2 needs because the write call takes no
    // length.
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return ModelDesignerStatus_Good;
}

// Parses the trial document twice: first through read, to compare what an import would return,
// then node by node, to find constructs and depths the copy cannot take. An empty result means
// acceptance only if *noMemory is false. The flag is set but never reset here, so the caller must
// initialise it.
std::string UaEncoderSupport::markupUnreadable(const std::string& shown, const std::string& malformed,
                                               const std::string& text, const std::string& written,
                                               const std::string& open, const std::string& close,
                                               const ReadEnclosing& read, bool exact, bool* noMemory) {
    if (written.size() > static_cast<size_t>(INT_MAX) - open.size() - close.size())
        return shown + " is longer than the XML writer takes";
    const std::string document = open + written + close;

    ReaderComplaints complaints;
    xmlTextReaderPtr reader = readerInItsElement(document, &complaints);
    if (reader == nullptr) {
        *noMemory = true;
        return std::string();
    }
    ByteStringStruct taken;
    // The first read lands on the start tag of the enclosing element, from which read takes over.
    // The next read must then return 0, the end of the document; 1 would be a further node and a
    // negative value an error.
    bool alone = xmlTextReaderRead(reader) == 1 && read(reader, &taken) == ModelDesignerStatus_Good;
    // Nothing after the enclosing element: the markup did not close it early.
    alone = alone && xmlTextReaderRead(reader) == 0 && !complaints.any;
    xmlFreeTextReader(reader);
    // Copied out before taken is cleared, because back is still needed for the comparison and the
    // message.
    const std::string back = taken.getData() != nullptr
                                 ? std::string(reinterpret_cast<const char*>(taken.getData()), taken.getLength())
                                 : std::string();
    taken.clear();
    const bool changed = exact && back != text;
    // Memory is considered only once the check has failed; a passing check needs no probe.
    if ((!alone || changed) && outOfMemory(complaints)) {
        *noMemory = true;
        return std::string();
    }
    // Comes before the comparison result, since text taken from markup that did not parse cleanly
    // says nothing about a change.
    if (!alone) return shown + " " + malformed + (complaints.first.empty() ? "" : " (" + complaints.first + ")");
    if (changed) return shown + " reads back as \"" + NaltoUtil::boundedEscapedText(back, 64) + "\"";

    // complaints can be used again as it is: the first pass got this far only with any still
    // false.
    reader = readerInItsElement(document, &complaints);
    if (reader == nullptr) {
        *noMemory = true;
        return std::string();
    }
    std::string why;
    int result, deepest = 0;
    while ((result = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        const int depth = xmlTextReaderDepth(reader);
        // Depth is counted from 0 at the outermost element of the trial document, so the enclosing
        // elements in open count as well.
        if (depth > deepest) deepest = depth;
        if (type == XML_READER_TYPE_CDATA) why = " holds a CDATA section";
        else if (type == XML_READER_TYPE_PROCESSING_INSTRUCTION) why = " holds a processing instruction";
        else if (type == XML_READER_TYPE_ENTITY_REFERENCE) why = " holds an entity reference";
        if (!why.empty()) break;
    }
    xmlFreeTextReader(reader);
    // Has to precede the test of result: leaving the loop by break keeps result at 1, which would
    // be taken below for a failure of the machine.
    if (!why.empty()) return shown + why + ", which the copy into the target file does not carry";
    // A deepest level of 248 still passes, and 249 is refused.
    if (deepest > cMaxMarkupDepth)
        return shown + " nests " + std::to_string(deepest) + " levels deep, more than the " +
               std::to_string(cMaxMarkupDepth) + " levels markup may take in a file";
    // The same document read once already: a failure now is the machine's.
    if (result != 0 || complaints.any) *noMemory = true;
    return std::string();
}

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
