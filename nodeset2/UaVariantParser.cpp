// The Variant reader of the value readers: the value element's name chooses the type.
#include <new>

#include "capi/QxRecords.h"
#include "capi/QxValueApi.h"
#include "capi/QxValueTypesApi.h"
#include "nodeset2/UaTypesParser.h"
#include "nodeset2/UaTypesParserShared.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaTypesParser {

using namespace UaTypesParserShared;

namespace {

// Declared ahead because the recursion runs both ways: readKnown calls it for the members of a
// ListOfVariant, and it calls readKnown for the element it stands on.
Status parseVariantAt(xmlTextReaderPtr reader, const NamespaceMap& map, ValueStruct* value);

/* How deep values nest on this thread right now: a value inside a list of
 * variants, or inside a structure field of an ExtensionObject inside a
 * variant, counts one more. Every reader call balances it. */
thread_local unsigned int t_nestingDepth = 0;

// Counts one level for as long as one parseVariantAt call runs. The destructor lowers the count on
// each return path, so an early error return cannot leave the thread's depth raised for the next
// value.
class NestingLevel {
public:
    NestingLevel() { ++t_nestingDepth; }
    ~NestingLevel() { --t_nestingDepth; }
    // A copy would be destroyed without ever having counted, and the unsigned depth would end one
    // too low.
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    // The outermost value is level 1.
    bool tooDeep() const { return t_nestingDepth > UaParserSupport::getMaxNestingDepth(); }
};

// Folds a status of the value setters into the reader's two outcomes. Either of the top two bits
// set counts as failure: 0x80030000 & 0xC0000000 is 0x80000000, so BadOutOfMemory; a status with
// both bits clear is Good.
Status fromCore(tagEnumStatusCode status) {
    return (static_cast<unsigned int>(status) & 0xC0000000u) != 0 ? BadOutOfMemory : Good;
}


/* A scalar read with parse into a local record, then copied into value by
 * set (which captures the value); the local is released either way. */
template <typename T, typename Set>
Status scalar(xmlTextReaderPtr reader, const NamespaceMap& map,
              Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, T*), Set set) {
    // Value-initialised, so releaseValue below meets a defined record even when parse fails before
    // it has written anything.
    T local{};
    Status status = parse(reader, map, &local);
    // The result of set becomes the result of the whole read, so a value that was parsed but could
    // not be stored is still a failure.
    if (status == Good) status = set(local);
    releaseValue(local);
    return status;
}

// A list read into a local array, then copied into value (an empty list: an array of no elements).
template <typename T, typename Set>
Status list(xmlTextReaderPtr reader, const NamespaceMap& map, ValueStruct* value, unsigned short dataType,
            Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, T**, unsigned int*), Set set) {
    // Null and zero to begin with: when parse fails before it has allocated anything, the release
    // loop below runs no round.
    T* items = nullptr;
    unsigned int count = 0;
    Status status = parse(reader, map, &items, &count);
    // set is called with at least one element. For none, init has to be told the data type,
    // because an empty array has no element that could carry it: an empty ListOfInt32 still
    // becomes an array of Int32.
    if (status == Good) {
        status = count == 0 ? fromCore(value->init(dataType, ValueStruct::ArrayTypeArray))
                            : set(items, static_cast<int>(count));
    }
    // Each element gives up what it owns before the block holding it is freed. This runs after a
    // failed parse or set as well, for as many elements as parse reported in count.
    for (unsigned int i = 0; i < count; ++i) releaseValue(items[i]);
    QxFreeMemory(items);
    return status;
}

// The value of one known element, the reader on its start; it ends on the element's end.
Status readKnown(xmlTextReaderPtr reader, const NamespaceMap& map, ValueStruct* value, const std::string& name) {
    // The name is compared with one type after another and the first match returns its result, so
    // what follows a test sees just the names it did not match. A name that matches nothing
    // reaches the BadParserError at the end.
    ValueStruct* v = value;
// Expands to two tests per type. The plain one reads through scalar and returns Good after the
// setter; the ListOf one goes through list and fromCore, because storing an array reports a status
// of its own.
#define OSTRIK_INLINE(Element, Setter, Type)                                                     \
    if (name == #Element) {                                                                      \
        return scalar<Type>(reader, map, &parse##Element, [v](const Type& x) {                \
            v->set##Setter(x);                                                                   \
            return Good;                                                                         \
        });                                                                                      \
    }                                                                                            \
    if (name == "ListOf" #Element) {                                                             \
        return list<Type>(reader, map, v, ValueStruct::DataType##Element, &parseListOf##Element, \
                          [v](const Type* a, int n) { return fromCore(v->set##Setter##Array(a, n)); }); \
    }
    // Element gives the XML name, the parse function and the data type, Setter the method of
    // ValueStruct. The two can differ: the SByte row reads with parseSByte, stores with setInt8
    // and marks an empty list as DataTypeSByte.
    OSTRIK_INLINE(Boolean, Boolean, bool)
    OSTRIK_INLINE(SByte, Int8, signed char)
    OSTRIK_INLINE(Byte, UInt8, unsigned char)
    OSTRIK_INLINE(Int16, Int16, short)
    OSTRIK_INLINE(UInt16, UInt16, unsigned short)
    OSTRIK_INLINE(Int32, Int32, int)
    OSTRIK_INLINE(UInt32, UInt32, unsigned int)
    OSTRIK_INLINE(Int64, Int64, long long)
    OSTRIK_INLINE(UInt64, UInt64, unsigned long long)
    OSTRIK_INLINE(Float, Float, float)
    OSTRIK_INLINE(Double, Double, double)
    OSTRIK_INLINE(StatusCode, StatusCode, tagEnumStatusCode)
#undef OSTRIK_INLINE
#define OSTRIK_RECORD(Element, Type, ...)                                                                   \
    if (name == #Element) {                                                                                 \
        return scalar<Type>(reader, map, &parse##Element,                                                \
                            [v](const Type& x) { return fromCore(v->set##Element(x __VA_ARGS__)); });       \
    }                                                                                                       \
    if (name == "ListOf" #Element) {                                                                        \
        return list<Type>(reader, map, v, ValueStruct::DataType##Element, &parseListOf##Element,            \
                          [v](const Type* a, int n) { return fromCore(v->set##Element##Array(a, n __VA_ARGS__)); }); \
    }
    OSTRIK_RECORD(DateTime, DateTimeStruct)
    OSTRIK_RECORD(Guid, GuidStruct)
    OSTRIK_RECORD(ByteString, ByteStringStruct)
    OSTRIK_RECORD(XmlElement, ByteStringStruct)
    OSTRIK_RECORD(NodeId, NodeIdStruct)
    OSTRIK_RECORD(ExpandedNodeId, ExpandedNodeIdStruct)
    OSTRIK_RECORD(QualifiedName, QualifiedNameStruct)
    OSTRIK_RECORD(LocalizedText, LocalizedTextStruct, , false)
#undef OSTRIK_RECORD
    if (name == "String") {
        // Here the local record is a bare char pointer rather than a struct. scalar still releases
        // it through releaseValue once setString has run.
        return scalar<char*>(reader, map, &parseString, [v](char* const& x) { return fromCore(v->setString(x)); });
    }
    if (name == "ListOfString") {
        return list<char*>(reader, map, v, ValueStruct::DataTypeString, &parseListOfString,
                           [v](char* const* a, int n) { return fromCore(v->setStringArray(a, n)); });
    }
    // Read by hand instead of through list, because each member goes back into parseVariantAt and
    // so counts one nesting level more. The members gather in a local array that is handed to
    // setValueArray at the end.
    if (name == "ListOfVariant") {
        ValueStruct* items = nullptr;
        unsigned int count = 0;
        Status status = Good;
        // An empty list element skips the loop and reaches setValueArray below with null items and
        // a count of 0.
        if (!isEmptyElement(reader)) {
            status = UaParserSupport::consumeXmlNode(reader);
            void* elements = nullptr;
            unsigned int capacity = 0;
            // Each round leaves the reader past one Variant, on whatever follows it. The loop
            // stops at the first node that is no Variant start, and the check after it demands
            // that this is the end of the list.
            while (status == Good && isStart(reader, "Variant")) {
                // Asked before the reader moves: after consumeXmlNode the answer would be about
                // the next node.
                const bool empty = isEmptyElement(reader);
                // The append can replace the block as it grows, so items is taken from elements
                // again each time. That happens before the status check, so the cleanup below
                // works on the current block after a failure too.
                status = UaParserSupport::appendZeroedElement(&elements, &count, &capacity, sizeof(ValueStruct));
                items = static_cast<ValueStruct*>(elements);
                if (status != Good) break;
                // Runs the constructor on the zeroed bytes, so the slot is a proper ValueStruct
                // before anything fills or clears it.
                new (&items[count - 1]) ValueStruct();
                status = UaParserSupport::consumeXmlNode(reader);
                // An empty Variant keeps its slot with an empty value, so positions hold: a
                // filled, an empty and a filled member give three elements. After a failure the
                // continue leads to the loop condition, which ends the loop.
                if (status != Good || empty) continue;
                // parseVariantAt leaves the reader past the value element, so the Variant's end
                // tag has to come next. A second value in the same Variant fails here.
                status = parseVariantAt(reader, map, &items[count - 1]);
                if (status == Good && !isEnd(reader, "Variant")) status = BadParserError;
                if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
            }
            if (status == Good && !isEnd(reader, "ListOfVariant")) status = BadParserError;
        }
        if (status == Good) {
            status = fromCore(v->setValueArray(items, static_cast<int>(count)));
        }
        // The elements were built with placement new in a raw block, so nothing destroys them by
        // itself. Each is cleared and then the block is freed, after success and failure alike.
        for (unsigned int i = 0; i < count; ++i) QxValueClear(&items[i]);
        QxFreeMemory(items);
        return status;
    }
    // The header gives the encoding id, the id picks the structure reader, and that reader fills
    // the value from inside Body.
    if (name == "ExtensionObject") {
        if (isEmptyElement(reader)) return Good;  // the empty value
        unsigned int encodingId = 0;
        Status status = readExtensionHeader(reader, map, &encodingId, false);
        if (status != Good) return status;
        const StructureBody* body = findStructureBody(encodingId);
        // An encoding without a structure reader is reported as an unsupported data type, which
        // sets it apart from malformed XML.
        if (body == nullptr) return ModelDesignerStatus_BadDataTypeUnsupported;
        // readScalar has to leave the reader on the end tag of the structure, because
        // closeExtensionObject first steps off that node and then expects the end of Body.
        status = body->readScalar(reader, map, v);
        return status == Good ? closeExtensionObject(reader) : status;
    }
    if (name == "ListOfExtensionObject") {
        if (isEmptyElement(reader)) return Good;
        Status status = UaParserSupport::consumeXmlNode(reader);
        // With no member inside, the list's end tag has to follow directly. That is Good and
        // stores nothing, the same outcome as for the empty element above.
        if (status != Good || !isStart(reader, "ExtensionObject")) {
            return status == Good && !isEnd(reader, "ListOfExtensionObject") ? BadParserError : status;
        }
        unsigned int encodingId = 0;
        // Only the first member's header is read here. Its encoding id chooses the reader for the
        // whole list, and readList carries on from inside that first Body up to the list's end
        // tag.
        status = readExtensionHeader(reader, map, &encodingId, true);
        if (status != Good) return status;
        const StructureBody* body = findStructureBody(encodingId);
        if (body == nullptr) return ModelDesignerStatus_BadDataTypeUnsupported;
        status = body->readList(reader, map, v);
        if (status == Good && !isEnd(reader, "ListOfExtensionObject")) status = BadParserError;
        return status;
    }
    return BadParserError;
}

}  // namespace

}  // namespace UaTypesParser
namespace UaTypesParserShared {

namespace {
void clearNodeId(NodeIdStruct* v) { QxNodeIdClear(v); }
}  // namespace

// Reads the object's start, its TypeId and the start of Body, and leaves the reader on the first
// node inside Body. encodingId is written only when all of this succeeded. An empty
// ExtensionObject is an error here, so a caller that allows one must test for it first.
Status readExtensionHeader(xmlTextReaderPtr reader, const NamespaceMap& map, unsigned int* encodingId, bool inList) {
    if (!isStart(reader, "ExtensionObject") || isEmptyElement(reader)) return BadParserError;
    Status status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good && !isStart(reader, "TypeId")) status = BadParserError;
    NodeIdStruct typeId;
    if (status == Good) status = readElement<NodeIdStruct>(reader, "TypeId", map, &typeId, &UaTypesParser::parseNodeIdType,
                                                           &clearNodeId);
    if (status != Good) return status;
    // The structure lookup goes by the number alone, so an id from another namespace must not get
    // through: ns=2;i=300 would otherwise pass for i=300. The status differs by place: unsupported
    // for a single object, a parser error inside a list.
    if (typeId.getIdentifierType() != NodeIdStruct::IdentifierNumeric || typeId.getNamespaceIndex() != 0) {
        return inList ? BadParserError : ModelDesignerStatus_BadDataTypeUnsupported;
    }
    status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good && (!isStart(reader, "Body") || isEmptyElement(reader))) status = BadParserError;
    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good) *encodingId = typeId.getNumeric();
    return status;
}

// The counterpart of readExtensionHeader. It steps from the structure's end to the end of Body and
// on to the end of ExtensionObject, and stays there, since readKnown promises to end on the
// element's end. A second structure in Body fails the first check.
Status closeExtensionObject(xmlTextReaderPtr reader) {
    Status status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good && !isEnd(reader, "Body")) status = BadParserError;
    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    if (status == Good && !isEnd(reader, "ExtensionObject")) status = BadParserError;
    return status;
}

}  // namespace UaTypesParserShared
namespace UaTypesParser {

namespace {

// Reads the value element under the reader, not the Variant around it, and leaves the reader on
// the node after it. After a failed read the value is empty, never half filled.
Status parseVariantAt(xmlTextReaderPtr reader, const NamespaceMap& map, ValueStruct* value) {
    if (reader == nullptr || value == nullptr) return BadInvalidArgument;
    // Releases what the value held before. It also matters for the empty elements that readKnown
    // accepts without storing anything: their result is the value as cleared here.
    QxValueClear(value);
    NestingLevel level;
    // The level has already counted this call. With a maximum of 3, the third nested value
    // compares 3 > 3 and is read, the fourth compares 4 > 3 and is refused. This bounds the
    // recursion that the file's own nesting drives.
    if (level.tooDeep()) return BadParserError;
    if (xmlTextReaderNodeType(reader) != UaParserSupport::XmlElementStart) return BadParserError;
    // Compared by namespace URI and local name, so it makes no difference which prefix the file
    // uses for the Types namespace.
    const xmlChar* ns = xmlTextReaderConstNamespaceUri(reader);
    const xmlChar* local = xmlTextReaderConstLocalName(reader);
    if (ns == nullptr || local == nullptr || xmlStrcmp(ns, reinterpret_cast<const xmlChar*>(UATypesNamespace)) != 0) {
        return BadParserError;
    }
    const std::string name(reinterpret_cast<const char*>(local));
    Status status = readKnown(reader, map, value, name);
    // readKnown stops on the element's end; this step moves past it, which is where the callers
    // expect the reader.
    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    if (status != Good) QxValueClear(value);
    return status;
}

}  // namespace

Status parseVariantType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value) {
    return parseVariantAt(reader, namespaceMap, value);
}

// Goes to readKnown directly, so the reader ends on the object's end tag and not past it as after
// parseVariantType. The name is checked here because readKnown is told it rather than reading it.
Status parseExtensionObject(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value) {
    if (reader == nullptr || value == nullptr) return BadInvalidArgument;
    Status status = isStart(reader, "ExtensionObject") ? readKnown(reader, namespaceMap, value, "ExtensionObject")
                                                        : BadParserError;
    if (status != Good) QxValueClear(value);
    return status;
}

// The value must be empty on entry. One that already holds something is refused before the
// clearing at the end, so its contents stay as they were.
Status parseListOfExtensionObject(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value) {
    if (reader == nullptr || value == nullptr || value->getDataType() != ValueStruct::DataTypeNull) {
        return BadInvalidArgument;
    }
    Status status = isStart(reader, "ListOfExtensionObject")
                        ? readKnown(reader, namespaceMap, value, "ListOfExtensionObject")
                        : BadParserError;
    if (status != Good) QxValueClear(value);
    return status;
}

namespace {
void clearDataValue(DataValueStruct* value) { QxDataValueClear(value); }
}  // namespace

// The fields are read one after another in this order, each only if the ones before it succeeded.
// A failure in a late field clears the whole record, including the value already read.
Status parseDataValueType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    Status status = readField(reader, "Value", [&](xmlTextReaderPtr r) {
        return parseVariantType(r, namespaceMap, &out->m_value);
    });
    if (status == Good) {
        status = readField(reader, "StatusCode", [&](xmlTextReaderPtr r) {
            return parseStatusCodeType(r, namespaceMap, &out->m_statusCode);
        });
    }
    if (status == Good) {
        status = readTextField(reader, "SourceTimestamp", [&](const char* text) {
            return UaTypesDecoder::decodeDateTime(text, &out->m_sourceTimestamp);
        });
    }
    if (status == Good) {
        status = readTextField(reader, "SourcePicoseconds", [&](const char* text) {
            return UaTypesDecoder::decodeUInt16(text, &out->m_sourcePicoseconds);
        });
    }
    if (status == Good) {
        status = readTextField(reader, "ServerTimestamp", [&](const char* text) {
            return UaTypesDecoder::decodeDateTime(text, &out->m_serverTimestamp);
        });
    }
    if (status == Good) {
        status = readTextField(reader, "ServerPicoseconds", [&](const char* text) {
            return UaTypesDecoder::decodeUInt16(text, &out->m_serverPicoseconds);
        });
    }
    if (status != Good) QxDataValueClear(out);
    return status;
}

Status parseDataValue(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct* out) {
    return readElement<DataValueStruct>(reader, "DataValue", namespaceMap, out, &parseDataValueType, &clearDataValue);
}

Status parseListOfDataValueType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct** array,
                                unsigned int* count) {
    return readListBody<DataValueStruct>(reader, "DataValue", namespaceMap, array, count, &parseDataValueType,
                                         &clearDataValue);
}

// Also names the ListOfDataValue element around the members. The member reader and the clearing
// function are those of parseListOfDataValueType, so a member reads alike through either.
Status parseListOfDataValue(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct** array,
                            unsigned int* count) {
    return readListElement<DataValueStruct>(reader, "ListOfDataValue", "DataValue", namespaceMap, array, count,
                                            &parseDataValueType, &clearDataValue);
}

// Takes the Variant element around the value: steps in, lets parseVariantType read the value and
// step past it, and then requires the Variant's end tag, on which the reader stays.
Status parseVariant(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value) {
    if (reader == nullptr || value == nullptr) return BadInvalidArgument;
    Status status = Good;
    if (!isStart(reader, "Variant")) {
        status = BadParserError;
    } else if (isEmptyElement(reader)) {
        // An empty Variant returns without touching the value, so the caller should pass one that
        // is already empty.
        return Good;
    } else {
        status = UaParserSupport::consumeXmlNode(reader);
        if (status == Good) status = parseVariantType(reader, namespaceMap, value);
        if (status == Good && !isEnd(reader, "Variant")) status = BadParserError;
    }
    if (status != Good) QxValueClear(value);
    return status;
}

Status parseListOfVariantType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct** array,
                              unsigned int* count) {
    return readListBody<ValueStruct>(reader, "Variant", namespaceMap, array, count, &parseVariantType, &QxValueClear);
}

Status parseListOfVariant(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct** array,
                          unsigned int* count) {
    return readListElement<ValueStruct>(reader, "ListOfVariant", "Variant", namespaceMap, array, count,
                                        &parseVariantType, &QxValueClear);
}

}  // namespace UaTypesParser
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
