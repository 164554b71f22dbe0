/* The rules every member of the value readers follows, written once: the
 * text content rule, the string and byte string content, the enumeration
 * content, the scalar and structured element rules, the field rule and the
 * list rules. The generated members (UaTypesParserGenerated.cpp) and the
 * hand-written content readers (UaTypesParser.cpp) are thin calls of these.
 * Internal to the import. */
#ifndef NODESET2_UATYPESPARSERSHARED_H_
#define NODESET2_UATYPESPARSERSHARED_H_

#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "capi/QxValueApi.h"
#include "capi/QxValueTypesApi.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesDecoder.h"
#include "nodeset2/UaTypesParser.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaTypesParserShared {

typedef tagEnumModelDesignerStatus Status;
const Status Good = ModelDesignerStatus_Good;
const Status BadInvalidArgument = ModelDesignerStatus_BadInvalidArgument;
const Status BadOutOfMemory = ModelDesignerStatus_BadOutOfMemory;
const Status BadParserError = ModelDesignerStatus_BadParserError;

inline bool isStart(xmlTextReaderPtr reader, const char* name) {
    return UaParserSupport::isXmlStartElement(reader, name, UATypesNamespace);
}
inline bool isEnd(xmlTextReaderPtr reader, const char* name) {
    return UaParserSupport::isXmlEndElement(reader, name, UATypesNamespace);
}
inline bool isEmptyElement(xmlTextReaderPtr reader) { return xmlTextReaderIsEmptyElement(reader) == 1; }
inline const char* textOf(xmlTextReaderPtr reader) {
    const xmlChar* value = xmlTextReaderConstValue(reader);
    return value == nullptr ? "" : reinterpret_cast<const char*>(value);
}
inline bool isWhitespace(xmlTextReaderPtr reader) {
    int type = xmlTextReaderNodeType(reader);
    return type == UaParserSupport::XmlWhitespace || type == UaParserSupport::XmlSignificantWhitespace;
}

// Releases what a reader put into one value of its type (nothing for numbers and plain records).
template <typename T>
void releaseValue(T&) {}
inline void releaseValue(char*& v) {
    QxFreeMemory(v);
    v = nullptr;
}
inline void releaseValue(ByteStringStruct& v) { QxByteStringClear(&v); }
inline void releaseValue(NodeIdStruct& v) { QxNodeIdClear(&v); }
inline void releaseValue(ExpandedNodeIdStruct& v) { QxExpandedNodeIdClear(&v); }
inline void releaseValue(QualifiedNameStruct& v) { QxQualifiedNameClear(&v); }
inline void releaseValue(LocalizedTextStruct& v) { QxLocalizedTextClear(&v); }
inline void releaseValue(NumericRangeStruct& v) { QxNumericRangeClear(&v); }
inline void releaseValue(ValueStruct& v) { QxValueClear(&v); }

/* The text content rule: no text node leaves out unchanged (whitespace is
 * passed); text is decoded and passed. */
template <typename T>
Status readText(xmlTextReaderPtr reader, T* out, Status (*decode)(const char*, T*)) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    if (!UaParserSupport::isXmlTextNode(reader)) {
        return isWhitespace(reader) ? UaParserSupport::consumeXmlNode(reader) : Good;
    }
    Status status = decode(textOf(reader), out);
    return status == Good ? UaParserSupport::consumeXmlNode(reader) : status;
}

/* A copy of the text from the allocator (QxFreeMemory); without a text
 * node the empty text. *out is null on failure. */
Status readString(xmlTextReaderPtr reader, char** out);
// Base64 text into out (which must be empty); without text it stays empty.
Status readByteString(xmlTextReaderPtr reader, ByteStringStruct* out);

struct EnumerationText {
    const char* text;
    long long value;
};
// The text must be one of texts exactly; no text leaves out unchanged.
template <typename T>
Status readEnumeration(xmlTextReaderPtr reader, T* out, const EnumerationText* texts, size_t count) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    if (!UaParserSupport::isXmlTextNode(reader)) {
        return isWhitespace(reader) ? UaParserSupport::consumeXmlNode(reader) : Good;
    }
    const char* text = textOf(reader);
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(text, texts[i].text) == 0) {
            *out = static_cast<T>(texts[i].value);
            return UaParserSupport::consumeXmlNode(reader);
        }
    }
    return BadParserError;
}

template <typename T>
using ContentReader = Status (*)(xmlTextReaderPtr, const NamespaceMap&, T*);

/* The scalar element rule: element name holding content; an empty element
 * leaves out unchanged; the reader ends on the element's end (or its empty
 * tag). */
template <typename T>
Status readScalarElement(xmlTextReaderPtr reader, const char* name, const NamespaceMap& map, T* out,
                         ContentReader<T> content) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    if (!isStart(reader, name)) return BadParserError;
    if (isEmptyElement(reader)) return Good;
    Status status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good) status = content(reader, map, out);
    if (status == Good && !isEnd(reader, name)) status = BadParserError;
    return status;
}
/* The same for a string: null first, freed and null again on failure. An
 * empty element is the empty text; one marked xsi:nil the null string. */
Status readStringElement(xmlTextReaderPtr reader, const char* name, char** out);
// Whether the element the reader stands on carries xsi:nil="true".
bool isNilElement(xmlTextReaderPtr reader);

/* What an empty list item holds: its zeroed element, but for a String the
 * empty text (an item written <String/>), as a scalar String reads it, or
 * null when the item is marked xsi:nil. */
template <typename T>
Status fillEmptyItem(T*, bool) {
    return Good;
}
inline Status fillEmptyItem(char** item, bool nil) {
    if (nil) return Good;
    *item = static_cast<char*>(QxAllocateMemoryInitialized(1));
    return *item == nullptr ? BadOutOfMemory : Good;
}

/* The element rule of structured values: clear (may be null) empties the
 * output on every failure. */
template <typename T>
Status readElement(xmlTextReaderPtr reader, const char* name, const NamespaceMap& map, T* out,
                   ContentReader<T> content, void (*clear)(T*)) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    Status status = Good;
    if (!isStart(reader, name)) {
        status = BadParserError;
    } else if (isEmptyElement(reader)) {
        return Good;
    } else {
        status = UaParserSupport::consumeXmlNode(reader);
        if (status == Good) status = content(reader, map, out);
        if (status == Good && !isEnd(reader, name)) status = BadParserError;
    }
    if (status != Good && clear != nullptr) clear(out);
    return status;
}

/* The field rule for one optional field: when the reader stands on its
 * start, content reads what lies inside a non-empty field (it starts on
 * the first node inside and must end on the field's end), then the reader
 * passes the field. Another node: Good, the field keeps its value. */
template <typename F>
Status readField(xmlTextReaderPtr reader, const char* name, F content) {
    if (!isStart(reader, name)) return Good;
    if (isEmptyElement(reader)) return UaParserSupport::consumeXmlNode(reader);
    Status status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good) status = content(reader);
    if (status == Good && !isEnd(reader, name)) status = BadParserError;
    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    return status;
}

// A field holding text: decode(text) for a text node; whitespace leaves the field unchanged.
template <typename F>
Status readTextField(xmlTextReaderPtr reader, const char* name, F decode) {
    return readField(reader, name, [&](xmlTextReaderPtr r) -> Status {
        if (UaParserSupport::isXmlTextNode(r)) {
            Status status = decode(textOf(r));
            return status == Good ? UaParserSupport::consumeXmlNode(r) : status;
        }
        return isWhitespace(r) ? UaParserSupport::consumeXmlNode(r) : Good;
    });
}

/* read fills a local of type T (zero first); on Good it is stored in *member,
 * converted to the member's type (a Boolean into a byte, an enumeration into
 * an int). */
template <typename T, typename M, typename F>
Status storeAs(M* member, F read) {
    T local{};
    Status status = read(&local);
    if (status == Good) *member = static_cast<M>(local);
    return status;
}

/* A String field of a structure: the text copied into allocator memory
 * stored in *member (null on entry); no text leaves it null. */
Status readStringField(xmlTextReaderPtr reader, const char* name, char** member);

/* The head of one ExtensionObject: its start (not empty), "TypeId" (its
 * namespace mapped) and the start of a non-empty "Body"; the reader ends
 * on the first node inside Body. A TypeId that is no numeric NodeId of
 * namespace 0: BadParserError inList, else BadDataTypeUnsupported. */
Status readExtensionHeader(xmlTextReaderPtr reader, const NamespaceMap& map, unsigned int* encodingId, bool inList);
// After the body's structure (the reader on its end): "Body" and "ExtensionObject" end; ends on the latter.
Status closeExtensionObject(xmlTextReaderPtr reader);

/* Releases every element (release may be null), frees the array, empties the list. */
template <typename T>
void releaseList(T** array, unsigned int* count, void (*release)(T*)) {
    if (release != nullptr && *array != nullptr) {
        for (unsigned int i = 0; i < *count; ++i) release(&(*array)[i]);
    }
    QxFreeMemory(*array);
    *array = nullptr;
    *count = 0;
}

/* The list rule: items named itemName into a new allocator array, grown
 * geometrically and bounded by the serializer's maximum array length; an
 * empty item keeps its zeroed element; each item must end with its end
 * element. release (may be null) empties one element; on failure every
 * element is released and the array freed. */
template <typename T>
Status readListBody(xmlTextReaderPtr reader, const char* itemName, const NamespaceMap& map, T** array,
                    unsigned int* count, ContentReader<T> content, void (*release)(T*)) {
    if (reader == nullptr || array == nullptr || count == nullptr) return BadInvalidArgument;
    *array = nullptr;
    *count = 0;
    void* elements = nullptr;
    unsigned int capacity = 0;
    Status status = Good;
    while (status == Good && isStart(reader, itemName)) {
        const bool empty = isEmptyElement(reader);
        const bool nil = empty && isNilElement(reader);
        status = UaParserSupport::consumeXmlNode(reader);
        if (status == Good) status = UaParserSupport::appendZeroedElement(&elements, count, &capacity, sizeof(T));
        *array = static_cast<T*>(elements);
        if (status == Good && empty) status = fillEmptyItem(&(*array)[*count - 1], nil);
        if (status != Good || empty) continue;
        status = content(reader, map, &(*array)[*count - 1]);
        if (status == Good && !isEnd(reader, itemName)) status = BadParserError;
        if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    }
    if (status != Good) releaseList(array, count, release);
    return status;
}

// The list element rule: listName holding itemName items; the reader ends on its end.
template <typename T>
Status readListElement(xmlTextReaderPtr reader, const char* listName, const char* itemName, const NamespaceMap& map,
                       T** array, unsigned int* count, ContentReader<T> content, void (*release)(T*)) {
    if (reader == nullptr || array == nullptr || count == nullptr) return BadInvalidArgument;
    *array = nullptr;
    *count = 0;
    if (!isStart(reader, listName)) return BadParserError;
    if (isEmptyElement(reader)) return Good;
    Status status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good) status = readListBody(reader, itemName, map, array, count, content, release);
    if (status == Good && !isEnd(reader, listName)) {
        releaseList(array, count, release);
        status = BadParserError;
    }
    return status;
}


/* The items of a ListOfExtensionObject, the reader inside the first item's
 * Body: every item must carry the encoding id; each body read by parse into
 * a new record of the array (geometric growth, bounded like every list). On
 * success the reader stands on the first node after the last item. */
template <typename R>
Status readExtensionItems(xmlTextReaderPtr reader, const NamespaceMap& map, unsigned int encodingId,
                          Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, R*), void (*clear)(R*), R** items,
                          unsigned int* count) {
    *items = nullptr;
    *count = 0;
    void* elements = nullptr;
    unsigned int capacity = 0;
    Status status = Good;
    for (;;) {
        status = UaParserSupport::appendZeroedElement(&elements, count, &capacity, sizeof(R));
        *items = static_cast<R*>(elements);
        if (status != Good) break;
        R* item = new (&(*items)[*count - 1]) R();
        status = parse(reader, map, item);
        if (status == Good) status = closeExtensionObject(reader);
        if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
        if (status != Good || !isStart(reader, "ExtensionObject")) break;
        unsigned int next = 0;
        status = readExtensionHeader(reader, map, &next, true);
        if (status == Good && next != encodingId) status = BadParserError;
        if (status != Good) break;
    }
    if (status != Good) releaseList(items, count, clear);
    return status;
}

}  // namespace UaTypesParserShared
}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
