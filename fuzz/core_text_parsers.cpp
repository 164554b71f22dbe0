// Feeds hostile texts to the core's text parsers: node ids, GUIDs, date-times,
// hexadecimal byte texts, browse names, relative paths (resolving reference
// names through a small node cache) and index ranges. Whatever parses must
// print and parse back to an equal value. Node id texts longer than 256
// characters are cut when printed, so only shorter ones must come back whole.
// The text is also cast from a String to every built-in type, and applied as
// an index range (getSubset, setSubset) to values built from the bytes after
// the text's terminating zero. The same parsers are driven once more through
// the flat functions, whose texts come from the installed allocator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "capi/QxValueTypesApi.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/clientsessionnodecache.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/relativepathstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/valuecasthelper.h"
#include "core/types/valuestruct.h"
#include "opcua_proxystub.h"
#include "qx_memory.h"

namespace {

bool StartStack() {
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good) return false;
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    if (OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good) return false;
    return static_cast<unsigned int>(QxLocalizedTextManager::create()) == OpcUa_Good;
}

bool Good(tagEnumStatusCode status) { return static_cast<unsigned int>(status) == OpcUa_Good; }

void CheckNodeId(const char* text) {
    NodeIdStruct id;
    const tagEnumStatusCode status = NodeIdStruct::parse(text, id);
    const std::string printed = id.toString();  // must not fail whatever parse left behind
    (void)id.isNull_API();
    if (!Good(status)) {
        // Only these statuses may come out of the parser.
        const unsigned int code = static_cast<unsigned int>(status);
        if (code != OpcUa_BadNodeIdInvalid && code != OpcUa_BadInvalidArgument) abort();
        return;
    }
    if (id.getIdentifierType() > 3) abort();
    if (printed.size() > 256) abort();
    if (printed.size() == 256) return;  // possibly cut
    NodeIdStruct back;
    if (!Good(NodeIdStruct::parse(printed.c_str(), back)) || !(back == id) || back.compare(&id) != 0 ||
        back.toString() != printed)
        abort();
    NodeIdStruct copy(id);
    if (!(copy == id)) abort();
}

void CheckGuid(const char* text) {
    GuidStruct guid;
    if (!Good(GuidStruct::parse(text, guid))) return;
    GuidStruct back;
    const std::string printed = guid.toString();
    if (printed.size() != 38 || !Good(GuidStruct::parse(printed.c_str(), back)) || back != guid) abort();
}

void CheckDateTime(const char* text) {
    DateTimeStruct time(7);
    const tagEnumStatusCode status = time.fromString(text);
    if (!Good(status)) {
        if (time.getValue() != 7) abort();  // a refused text leaves the time unchanged
        return;
    }
    const std::string printed = time.toString();
    DateTimeStruct back(9);
    if (printed == "Invalid date-time" || !Good(back.fromString(printed)) || back != time) abort();
}

void CheckHex(const char* text) {
    OpcUa_ByteString bytes;
    OpcUa_ByteString_Initialize(&bytes);
    const tagEnumStatusCode status = StructHelpers::MakeBufFromHexString(bytes, text);
    const size_t expected = strlen(text) / 2;
    if (bytes.Length > 0 && static_cast<size_t>(bytes.Length) != expected) abort();
    if (Good(status)) {
        char* printed = nullptr;
        const unsigned int length = bytes.Length > 0 ? static_cast<unsigned int>(bytes.Length) : 0;
        if (!Good(StructHelpers::MakeHexString(printed, bytes.Data, length))) abort();
        // Only upper-case digits parse, so the print is the text itself, up to an odd last character.
        if (std::strncmp(printed, text, 2 * length) != 0 || strlen(printed) != 2 * length) abort();
        OpcUa_ByteString back;
        OpcUa_ByteString_Initialize(&back);
        if (!Good(StructHelpers::MakeBufFromHexString(back, printed)) || back.Length != bytes.Length ||
            (length > 0 && std::memcmp(back.Data, bytes.Data, length) != 0))
            abort();
        OpcUa_ByteString_Clear(&back);
        QxFreeMemory(printed);
    }
    OpcUa_ByteString_Clear(&bytes);
}

// A browse name in the text syntax: the prefix when the index is not 0 or the
// name is empty (an empty name at the end of a path must not read as absent)
// and every reserved character escaped; nothing for an absent name.
std::string PrintBrowseName(const QualifiedNameStruct& name) {
    std::string text;
    if (name.getName() == nullptr) return text;
    if (name.getNamespaceIndex() != 0 || name.getName()[0] == '\0')
        text = std::to_string(name.getNamespaceIndex()) + ":";
    for (const char* c = name.getName(); c != nullptr && *c != '\0'; ++c) {
        if (std::strchr("!.:/<>&", *c) != nullptr) text += '&';
        text += *c;
    }
    return text;
}

bool IsOneOf(tagEnumStatusCode status, std::initializer_list<unsigned int> codes) {
    for (unsigned int c : codes)
        if (static_cast<unsigned int>(status) == c) return true;
    return false;
}

void CheckBrowseName(const char* text) {
    for (bool referenceName : {false, true}) {
        QualifiedNameStruct name;
        unsigned int position = 0;
        const tagEnumStatusCode status = QualifiedNameStruct::parse(text, referenceName, name, position);
        if (QxStatusIsBad(status)) {
            if (!IsOneOf(status, {OpcUa_BadNoDataAvailable, OpcUa_BadNodeIdInvalid, OpcUa_BadBrowseNameInvalid}))
                abort();
            if (position != 0 || name.getName() != nullptr) abort();
            continue;
        }
        if (position > strlen(text) || name.getName() == nullptr) abort();
        // The name printed in the syntax reads back the same.
        const std::string printed = PrintBrowseName(name) + (referenceName ? ">" : "");
        QualifiedNameStruct back;
        unsigned int again = 0;
        const tagEnumStatusCode backStatus = QualifiedNameStruct::parse(printed.c_str(), referenceName, back, again);
        if (!Good(backStatus) || !(back == name) || again != printed.size()) abort();
    }
}

ClientSessionNodeCache& Cache() {
    static ClientSessionNodeCache* cache = [] {
        ClientSessionNodeCache* c = new ClientSessionNodeCache();
        const struct {
            const char* name;
            unsigned int id;
        } known[] = {{"HasChild", 34}, {"Organizes", 35}, {"HasComponent", 47}, {"a", 99}};
        for (const auto& k : known) {
            NodeIdStruct id;
            id.setNumeric_API(0, k.id);
            c->addReferenceType(QualifiedNameStruct(k.name, 0), id);
        }
        return c;
    }();
    return *cache;
}

std::string PrintRelativePath(const RelativePathStruct& path) {
    static const char* names[] = {"HasChild", "Organizes", "HasComponent", "a"};
    std::string text;
    for (unsigned int i = 0; i < path.m_noOfElements; ++i) {
        const RelativePathElementStruct& e = path.m_elements[i];
        const unsigned int reference = e.m_referenceTypeId.getNumeric();
        if (e.m_includeSubtypes && !e.m_isInverse && (reference == 33 || reference == 44)) {
            text += reference == 33 ? "/" : ".";
        } else {
            text += "<";
            if (!e.m_includeSubtypes) text += "#";
            if (e.m_isInverse) text += "!";
            bool found = false;
            for (const char* name : names) {
                NodeIdStruct id;
                if (Good(Cache().findNode(QualifiedNameStruct(name, 0), id)) && id == e.m_referenceTypeId) {
                    text += name;
                    found = true;
                    break;
                }
            }
            if (!found) abort();  // a reference type that came from nowhere
            text += ">";
        }
        text += PrintBrowseName(e.m_targetName);
    }
    return text;
}

void CheckRelativePath(const char* text) {
    for (bool withCache : {false, true}) {
        RelativePathStruct path;
        const tagEnumStatusCode status = RelativePathStruct::parse(text, path, withCache ? &Cache() : nullptr);
        if (QxStatusIsBad(status)) {
            if (path.m_noOfElements != 0 || path.m_elements != nullptr) abort();
            continue;
        }
        if (!Good(status) || path.m_noOfElements == 0 || path.m_noOfElements > strlen(text)) abort();
        for (unsigned int i = 0; i < path.m_noOfElements; ++i) {
            const RelativePathElementStruct& e = path.m_elements[i];
            // Only the last element may lack a target name.
            if (e.m_targetName.getName() == nullptr && i + 1 != path.m_noOfElements) abort();
            if (e.m_includeSubtypes == 0 && e.m_isInverse != 0) abort();
        }
        if (!withCache) continue;
        const std::string printed = PrintRelativePath(path);
        RelativePathStruct back;
        if (!Good(RelativePathStruct::parse(printed.c_str(), back, &Cache())) || !(back == path)) abort();
        RelativePathStruct copy(path);
        if (!(copy == path)) abort();
    }
}

void CheckIndexRange(const char* text) {
    NumericRangeStruct range(text);
    const tagEnumStatusCode status = range.getParseStatus();
    if (!Good(status) && static_cast<unsigned int>(status) != OpcUa_BadIndexRangeInvalid) abort();
    if (range.capacity() < 8u * range.getCount()) abort();
    for (const auto& r : range.getRanges())
        if (r.second < r.first) abort();
    if (!Good(status)) return;
    // Good texts print back the same but for leading zeros.
    const std::string printed = range.toString();
    NumericRangeStruct back(printed.c_str());
    if (!Good(back.getParseStatus()) || !(back == range) || back.toString() != printed) abort();
    if (printed.size() > strlen(text)) abort();
}


/* A String cast to every built-in type: only the cast statuses come out, a
 * good cast has the target type, and integers print and read back the same. */
void CheckCasts(const char* text) {
    ValueStruct source;
    if (!Good(source.setString(text))) abort();
    for (unsigned short target = 1; target <= 21; ++target) {
        ValueStruct value;
        value.setInt32(-7);
        const tagEnumStatusCode status = ValueCastHelper::cast_API(target, value, source);
        const bool defined = ValueCastHelper::canCast_API(target, ValueStruct::DataTypeString) != EnumValueCastType_NotDefined;
        if (!defined && static_cast<unsigned int>(status) != OpcUa_Bad) abort();
        if (QxStatusIsBad(status)) {
            // A refused cast leaves the target alone (parsers may answer their own statuses).
            if (value.getDataType() != ValueStruct::DataTypeInt32 || value.getInt32() != -7) abort();
            continue;
        }
        if (value.getDataType() != target || value.getArrayType() != ValueStruct::ArrayTypeScalar) abort();
        (void)value.toString();
        if (target < ValueStruct::DataTypeSByte || target > ValueStruct::DataTypeUInt64) continue;
        ValueStruct printed, back;
        if (!Good(ValueCastHelper::cast_API(ValueStruct::DataTypeString, printed, value)) ||
            !Good(ValueCastHelper::cast_API(target, back, printed)) || !(back == value))
            abort();
    }
}

// Values of every shape the range operations serve, built from the bytes.
std::vector<ValueStruct> ValuesFrom(const std::string& bytes) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : bytes) {
        if (c == '\n' || c == '\0') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    if (pieces.size() > 16) pieces.resize(16);
    std::vector<ValueStruct> values(6);
    values[0].setStringArray(pieces);
    std::vector<ByteStringStruct> strings(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        strings[i].init(static_cast<unsigned int>(pieces[i].size()), reinterpret_cast<const unsigned char*>(pieces[i].data()));
    values[1].setByteStringArray(strings.data(), static_cast<int>(strings.size()));
    values[2].setString(pieces[0].c_str());
    values[3].setByteString(static_cast<unsigned int>(pieces[0].size()), reinterpret_cast<const unsigned char*>(pieces[0].data()));
    std::vector<int> numbers;
    for (unsigned char c : bytes) numbers.push_back(c);
    values[4].setInt32Array(numbers.data(), static_cast<int>(numbers.size()));
    values[5].setDouble(1.0);
    return values;
}

// The text lengths of a String or ByteString value, scalar or array.
std::vector<unsigned int> Lengths(const ValueStruct& value) {
    std::vector<unsigned int> lengths;
    const int count = value.getArrayType() == ValueStruct::ArrayTypeArray ? value.getArrayLength() : 1;
    const void* elements = value.getElements();
    for (int i = 0; i < count && elements != nullptr; ++i) {
        if (value.getDataType() == ValueStruct::DataTypeString) {
            const char* t = static_cast<const char* const*>(elements)[i];
            lengths.push_back(t != nullptr ? static_cast<unsigned int>(strlen(t)) : 0xFFFFFFFFu);
        } else if (value.getDataType() == ValueStruct::DataTypeByteString) {
            lengths.push_back(static_cast<const ByteStringStruct*>(elements)[i].getLength());
        }
    }
    return lengths;
}

void CheckRanges(const char* text, const std::string& bytes) {
    NumericRangeStruct range(text);
    std::vector<ValueStruct> values = ValuesFrom(bytes);
    for (const ValueStruct& value : values) {
        ValueStruct part;
        part.setInt16(3);
        const tagEnumStatusCode status = value.getSubset(part, &range);
        if (QxStatusIsBad(status)) {
            if (part.getDataType() != ValueStruct::DataTypeInt16) abort();  // untouched
            continue;
        }
        if (part.getDataType() != value.getDataType()) abort();
        if (value.getArrayType() == ValueStruct::ArrayTypeArray && part.getArrayLength() > value.getArrayLength()) abort();
    }
    // Writes: the pieces read out written back, and the values into one another; lengths never change.
    for (ValueStruct& target : values) {
        for (const ValueStruct& source : values) {
            ValueStruct part;
            const ValueStruct* from = &source;
            if (Good(source.getSubset(part, &range))) from = &part;
            const std::vector<unsigned int> before = Lengths(target);
            const int count = target.getArrayLength();
            const unsigned short type = target.getDataType();
            (void)ValueStruct::setSubset(target, *from, &range);
            if (target.getArrayLength() != count || target.getDataType() != type) abort();
            // Text ranges write inside elements; one pair over an array replaces whole elements.
            const bool inside = range.getCount() == 2 || target.getArrayType() == ValueStruct::ArrayTypeScalar;
            if (inside && Lengths(target) != before) abort();
        }
    }
}

// A text handed out by a flat function: never null while memory lasts.
std::string Take(char* text) {
    if (text == nullptr) abort();
    std::string copy(text);
    QxFreeMemory(text);
    return copy;
}

/* The flat parsers and printers: a text that parses prints and parses back
 * to an equal record, and a refused text leaves what the function promises. */
void CheckFlatParsers(const char* text) {
    NodeIdStruct id;
    const unsigned int idStatus = QxNodeIdParse(text, &id);
    const std::string idText = Take(QxNodeIdToString(&id));
    if (idStatus == OpcUa_Good && idText.size() < 256) {
        NodeIdStruct back;
        if (QxNodeIdParse(idText.c_str(), &back) != OpcUa_Good || !QxNodeIdAreEqual(&back, &id) ||
            QxNodeIdCompare(&back, &id) != 0)
            abort();
    }
    // A copy hands out a record whatever it answers; a node id a refused text marked
    // Invalid does not copy and leaves the null node id there.
    NodeIdStruct* copy = nullptr;
    const unsigned int copied = QxNodeIdCopy(&id, &copy);
    if (copy == nullptr) abort();
    if (id.getIdentifierType() <= NodeIdStruct::IdentifierOpaque) {
        if (copied != OpcUa_Good || QxNodeIdCompare(copy, &id) != 0) abort();
    } else if (copied != OpcUa_BadInvalidArgument || !QxNodeIdIsNull(copy)) {
        abort();
    }
    QxNodeIdClear(copy);
    QxFreeMemory(copy);

    GuidStruct guid;
    if (QxGuidFromString(text, &guid) == OpcUa_Good) {
        GuidStruct back;
        if (QxGuidFromString(Take(QxGuidToString(&guid)).c_str(), &back) != OpcUa_Good || QxGuidCompare(&back, &guid) != 0)
            abort();
    } else if (!guid.isNull()) {
        abort();  // unchanged on a refusal
    }

    DateTimeStruct time(7);
    if (QxDateFromString(&time, text) == OpcUa_Good) {
        const std::string printed = Take(QxDateToString(&time));
        DateTimeStruct back(9);
        if (printed != "Invalid date-time" && (QxDateFromString(&back, printed.c_str()) != OpcUa_Good ||
                                               QxDateTimeCompare(&back, &time) != 0))
            abort();
    } else if (time.getValue() != 7) {
        abort();
    }

    NumericRangeStruct range;
    if (QxNumericRangeParse(&range, text) != OpcUa_Good) abort();
    if (static_cast<unsigned int>(range.getParseStatus()) == OpcUa_Good) {
        NumericRangeStruct back;
        if (QxNumericRangeParse(&back, Take(QxNumericRangeToString(&range)).c_str()) != OpcUa_Good ||
            QxNumericRangeCompare(&back, &range) != 0)
            abort();
    }

    ByteStringStruct bytes;
    if (QxByteStringSetUtf8FromString(&bytes, text) != OpcUa_Good) abort();
    if (Take(QxByteStringGetStringFromUtf8(&bytes)) != text) abort();
    (void)Take(QxByteStringToString(&bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = StartStack();
    if (!started) abort();
    // The parsers take zero-terminated texts: the input up to its first zero.
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = strnlen(text.c_str(), text.size());
    const std::string rest = end < text.size() ? text.substr(end + 1) : std::string();
    text.resize(end);
    CheckNodeId(text.c_str());
    CheckGuid(text.c_str());
    CheckDateTime(text.c_str());
    CheckHex(text.c_str());
    CheckBrowseName(text.c_str());
    CheckRelativePath(text.c_str());
    CheckIndexRange(text.c_str());
    CheckCasts(text.c_str());
    CheckRanges(text.c_str(), rest);
    CheckFlatParsers(text.c_str());
    ExpandedNodeIdStruct expanded;
    if (static_cast<unsigned int>(ExpandedNodeIdStruct::parse(text.c_str(), expanded)) != OpcUa_BadNotImplemented)
        abort();
    return 0;
}
