/* The one-line text form of a value, for traces and applications:
 * ' Value(<label>) = <text>;', ' Value(<label>Array) = <e>/<e>/;' and
 * ' Value(<label>Matrix) = [2][3]: <e>/.../;'. Not meant to be parsed back. */
#include <string.h>

#include <string>

#include "applicationdescriptionstruct.h"
#include "typeidindex.h"
#include "argumentstruct.h"
#include "bytestringstruct.h"
#include "datavaluestruct.h"
#include "datetimestruct.h"
#include "diagnosticsdatatypestructs.h"
#include "enumvaluetypestruct.h"
#include "euinformationstruct.h"
#include "filterstructs.h"
#include "guidstruct.h"
#include "localizedtextstruct.h"
#include "nodeidstruct.h"
#include "qualifiednamestruct.h"
#include "qxextensionobject.h"
#include "rangestruct.h"
#include "recordtexts.h"
#include "servicestructs.h"
#include "signaturedatastruct.h"
#include "timezonestruct.h"
#include "useridentitytokenstruct.h"
#include "valuestruct.h"

// The node class names of the enumeration name tables.
OSTRIK_EXPORT const char* QxGetEnumNodeClassString(unsigned int value);

namespace {

// Follows " Value(" directly in toString, so a type or shape with no text reads " Value(toString()
// not implemented or Unknown Type;", without the ") = " that the labelled forms have.
const char kUnknown[] = "toString() not implemented or Unknown Type";

// One row of the dispatch table: how a data type is named, how far apart its array elements lie
// and which function writes one of them. The functions receive an untyped address, so size and
// append must describe the same C++ type.
struct TextOps {
    unsigned short dataType;
    const char* label;
    size_t size;  // bytes per element of an array
    // Null in the event filter row, so toString tests for that type before it calls through this
    // pointer. Any other row added without a function would need the same treatment.
    void (*append)(std::string& out, const void* element);
};

// The cast is unchecked: nothing here verifies that the address holds a T. The match comes from
// the table row that pairs the function with its type.
template <typename T>
const T& As(const void* element) {
    return *static_cast<const T*>(element);
}

// T is the type as stored, Printed the wider type that the format specifier expects. A signed char
// holding the byte 0xFF is read as -1, widened to int and printed by %d as "-1"; widened as
// unsigned it would print 255.
template <typename T, typename Printed>
void Number(std::string& out, const void* element, const char* format) {
    T value;
    // Copying the bytes reads the number without needing the address to be aligned for T.
    memcpy(&value, element, sizeof(T));
    RecordText::append(out, format, static_cast<Printed>(value));
}

// Any nonzero byte counts as true, so 2 prints "True" just as 1 does.
void Boolean(std::string& out, const void* e) { out += As<unsigned char>(e) != 0 ? "True" : "False"; }
void SByte(std::string& out, const void* e) { Number<signed char, int>(out, e, "%d"); }
void Byte(std::string& out, const void* e) { Number<unsigned char, unsigned int>(out, e, "%u"); }
void Int16(std::string& out, const void* e) { Number<short, int>(out, e, "%d"); }
void UInt16(std::string& out, const void* e) { Number<unsigned short, unsigned int>(out, e, "%u"); }
void Int32(std::string& out, const void* e) { Number<int, int>(out, e, "%d"); }
void UInt32(std::string& out, const void* e) { Number<unsigned int, unsigned int>(out, e, "%u"); }
void Int64(std::string& out, const void* e) { Number<long long, long long>(out, e, "%lld"); }
void UInt64(std::string& out, const void* e) { Number<unsigned long long, unsigned long long>(out, e, "%llu"); }
// %g keeps six significant digits, here and for Double: 1234567 prints as 1.23457e+06. The text is
// for reading, not for recovering the exact number.
void Float(std::string& out, const void* e) { Number<float, double>(out, e, "%g"); }
void Double(std::string& out, const void* e) { Number<double, double>(out, e, "%g"); }
// Hexadecimal without prefix or padding: 0x80000000 prints as "80000000" and 0 as "0".
void StatusCode(std::string& out, const void* e) { Number<unsigned int, unsigned int>(out, e, "%x"); }
// The element is the slot that holds the pointer, not the characters, which is why the String row
// takes its size from char*. A null slot adds nothing, but the separator still follows in an
// array: "a" and null give "a//".
void Text(std::string& out, const void* e) {
    const char* text = As<const char*>(e);
    if (text != nullptr) out += text;
}
// Serves the types whose own toString is already the wanted text. A type that needs a shorter or
// different text gets a function of its own below.
template <typename R>
void Record(std::string& out, const void* e) {
    out += As<R>(e).toString();
}
// Shares its storage type with ByteString, but decodes the bytes as UTF-8 text instead of using
// the toString of ByteStringStruct. The two rows must therefore keep different functions.
void Xml(std::string& out, const void* e) {
    std::string text;
    As<ByteStringStruct>(e).getStringFromUtf8(text);
    out += text;
}
// Only the contained value reaches the text, through its own toString; nothing else that the data
// value carries is shown.
void Data(std::string& out, const void* e) { out += As<DataValueStruct>(e).m_value.toString(); }
void Argument(std::string& out, const void* e) { out += As<ArgumentStruct>(e).m_dataType.toString(); }
void Certificate(std::string& out, const void* e) {
    const SignedSoftwareCertificateStruct& c = As<SignedSoftwareCertificateStruct>(e);
    // The precision cuts each part to at most 128 bytes, so long certificate data can't flood a
    // trace line. The temporary string from toString lives until the end of the full statement,
    // which keeps c_str valid for the call.
    RecordText::append(out, "Certificate data: %.128s, ", c.m_certificateData.toString().c_str());
    RecordText::append(out, "Signature: %.128s", c.m_signature.toString().c_str());
}
void Reference(std::string& out, const void* e) {
    const ReferenceDescriptionStruct& r = As<ReferenceDescriptionStruct>(e);
    // May be null for a number without a name; "Unknown" is put in below, since a null pointer
    // must not reach %s.
    const char* nodeClass = QxGetEnumNodeClassString(r.m_nodeClass);
    RecordText::append(out, "ReferenceTypeId: %.128s, ", r.m_referenceTypeId.toString().c_str());
    RecordText::append(out, "IsForward: %.5s, ", r.m_isForward != 0 ? "True" : "False");
    RecordText::append(out, "NodeId: %.128s, ", r.m_nodeId.toString().c_str());
    RecordText::append(out, "BrowseName: %.128s, ", r.m_browseName.toString().c_str());
    RecordText::append(out, "DisplayName: %.128s, ", r.m_displayName.toString().c_str());
    RecordText::append(out, "NodeClass: %.128s, ", nodeClass != nullptr ? nodeClass : "Unknown");
    RecordText::append(out, "TypeDefinition: %.128s", r.m_typeDefinition.toString().c_str());
}
// Low bound first, then high, with no blank: 0 and 100 give "0,100".
void Range(std::string& out, const void* e) {
    RecordText::append(out, "%g,%g", As<RangeStruct>(e).m_low, As<RangeStruct>(e).m_high);
}
void EUInformation(std::string& out, const void* e) { out += As<EUInformationStruct>(e).m_displayName.toString(); }
void TimeZone(std::string& out, const void* e) {
    const TimeZoneStruct& zone = As<TimeZoneStruct>(e);
    // An offset of 60 with the flag set gives "60 (DST)", with the flag clear "60 (NO DST)".
    RecordText::append(out, "%d (%s)", static_cast<int>(zone.m_offset), zone.m_daylightSavingInOffset != 0 ? "DST" : "NO DST");
}
// Recurses into ValueStruct::toString, so each element brings its own header and semicolon: an
// array holding the Int32 values 1 and 2 gives " Value(BaseDataArray) =  Value(Int32) = 1;/
// Value(Int32) = 2;/;". The depth of the recursion follows the nesting of the data.
void Nested(std::string& out, const void* e) { out += As<ValueStruct>(e).toString(); }

// Derives the stride from Type, so it follows changes to the struct. The compiler doesn't check
// that append reads that same type, because the functions take const void*.
#define TEXT_ROW(id, label, Type, append) {id, label, sizeof(Type), append}
// Rows needn't be in order of their ids: 290 stands beside 11 because both print as Double.
// Several ids may share one label and function, as the four UserIdentityToken rows do. A new type
// needs its row here and, unless Record fits, a function above.
constexpr TextOps kTexts[] = {
    TEXT_ROW(1, "Boolean", unsigned char, Boolean),
    TEXT_ROW(2, "Int8", signed char, SByte),
    TEXT_ROW(3, "UInt8", unsigned char, Byte),
    TEXT_ROW(4, "Int16", short, Int16),
    TEXT_ROW(5, "UInt16", unsigned short, UInt16),
    TEXT_ROW(6, "Int32", int, Int32),
    TEXT_ROW(7, "UInt32", unsigned int, UInt32),
    TEXT_ROW(8, "Int64", long long, Int64),
    TEXT_ROW(9, "UInt64", unsigned long long, UInt64),
    TEXT_ROW(10, "Float", float, Float),
    TEXT_ROW(11, "Double", double, Double),
    TEXT_ROW(290, "Double", double, Double),
    TEXT_ROW(12, "String", char*, Text),
    TEXT_ROW(13, "DateTime", DateTimeStruct, Record<DateTimeStruct>),
    TEXT_ROW(294, "UtcDateTime", DateTimeStruct, Record<DateTimeStruct>),
    TEXT_ROW(14, "Guid", GuidStruct, Record<GuidStruct>),
    TEXT_ROW(15, "ByteString", ByteStringStruct, Record<ByteStringStruct>),
    TEXT_ROW(16, "XmlElement", ByteStringStruct, Xml),
    TEXT_ROW(17, "NodeId", NodeIdStruct, Record<NodeIdStruct>),
    TEXT_ROW(18, "ExpandedNodeId", ExpandedNodeIdStruct, Record<ExpandedNodeIdStruct>),
    TEXT_ROW(19, "StatusCode", unsigned int, StatusCode),
    TEXT_ROW(20, "QualifiedName", QualifiedNameStruct, Record<QualifiedNameStruct>),
    TEXT_ROW(21, "LocalizedText", LocalizedTextStruct, Record<LocalizedTextStruct>),
    TEXT_ROW(22, "Structure", QxExtensionObject, Record<QxExtensionObject>),
    TEXT_ROW(23, "DataValue", DataValueStruct, Data),
    TEXT_ROW(24, "BaseData", ValueStruct, Nested),
    TEXT_ROW(296, "Argument", ArgumentStruct, Argument),
    TEXT_ROW(308, "ApplicationDescription", ApplicationDescriptionStruct, Record<ApplicationDescriptionStruct>),
    TEXT_ROW(319, "UserIdentityToken", UserIdentityTokenStruct, Record<UserIdentityTokenStruct>),
    TEXT_ROW(322, "UserIdentityToken", UserIdentityTokenStruct, Record<UserIdentityTokenStruct>),
    TEXT_ROW(325, "UserIdentityToken", UserIdentityTokenStruct, Record<UserIdentityTokenStruct>),
    TEXT_ROW(938, "UserIdentityToken", UserIdentityTokenStruct, Record<UserIdentityTokenStruct>),
    TEXT_ROW(338, "BuildInfoType", BuildInfoStruct, Record<BuildInfoStruct>),
    TEXT_ROW(344, "SignedSoftwareCertificate", SignedSoftwareCertificateStruct, Certificate),
    TEXT_ROW(518, "ReferenceDescription", ReferenceDescriptionStruct, Reference),
    TEXT_ROW(725, "EventFilterType", EventFilterStruct, nullptr),
    TEXT_ROW(859, "ServerDiagnosticsSummaryDataType", ServerDiagnosticsSummaryDataTypeStruct,
             Record<ServerDiagnosticsSummaryDataTypeStruct>),
    TEXT_ROW(862, "ServerStatusDataType", ServerStatusDataTypeStruct, Record<ServerStatusDataTypeStruct>),
    TEXT_ROW(865, "SessionDiagnosticsDataType", SessionDiagnosticsDataTypeStruct,
             Record<SessionDiagnosticsDataTypeStruct>),
    TEXT_ROW(868, "SessionSecurityDiagnosticsDataType", SessionSecurityDiagnosticsDataTypeStruct,
             Record<SessionSecurityDiagnosticsDataTypeStruct>),
    TEXT_ROW(871, "ServiceCounterDataType", ServiceCounterDataTypeStruct, Record<ServiceCounterDataTypeStruct>),
    TEXT_ROW(874, "SubscriptionDiagnosticsDataType", SubscriptionDiagnosticsDataTypeStruct,
             Record<SubscriptionDiagnosticsDataTypeStruct>),
    TEXT_ROW(877, "ModelChangeStructureDataType", ModelChangeStructureDataTypeStruct,
             Record<ModelChangeStructureDataTypeStruct>),
    TEXT_ROW(884, "Range", RangeStruct, Range),
    TEXT_ROW(887, "EUInformation", EUInformationStruct, EUInformation),
    TEXT_ROW(897, "SemanticChangeStructureDataType", SemanticChangeStructureDataTypeStruct,
             Record<SemanticChangeStructureDataTypeStruct>),
    TEXT_ROW(7594, "EnumValueType", EnumValueTypeStruct, Record<EnumValueTypeStruct>),
    TEXT_ROW(8912, "TimeZone", TimeZoneStruct, TimeZone),
};
#undef TEXT_ROW

// Built at compile time from the dataType member of the rows. It belongs to this table alone, so
// both must be passed to Find together.
constexpr TypeIdIndex::Index kTextIndex = TypeIdIndex::Make(kTexts, &TextOps::dataType);

// Null when the type has no row; each branch of toString checks for that before it uses the label
// or the function.
const TextOps* FindText(unsigned short dataType) { return TypeIdIndex::Find(kTexts, kTextIndex, dataType); }

}  // namespace

// Writes the opening, looks up the row once and lets the shape of the value choose the branch. The
// early breaks leave only the switch, so each path still reaches the closing semicolon.
std::string ValueStruct::toString() const {
    std::string out = " Value(";
    const TextOps* ops = FindText(m_dataType);
    // Event filters print a fixed word in all three shapes, because their row has no function to
    // call.
    const bool eventFilter = m_dataType == DataTypeEventFilter;
    switch (m_arrayType) {
    case ArrayTypeScalar:
        // Tested before the row, so an empty value reads " Value(Null) = <empty>;" whatever the
        // lookup returned.
        if (m_dataType == DataTypeNull) {
            out += "Null) = <empty>";
        } else if (ops == nullptr || m_dataType == DataTypeBaseDataType) {
            // A scalar of the base data type ends here even if it has a row. The array and matrix
            // branches make no such exception, since there the elements are values with types of
            // their own.
            out += kUnknown;
        } else {
            out += ops->label;
            out += ") = ";
            // A record type without its record prints nothing after the header.
            const void* element = getElements();
            if (element != nullptr) {
                if (eventFilter) out += "EventFilter";
                else ops->append(out, element);
            }
        }
        break;
    case ArrayTypeArray: {
        if (ops == nullptr) {
            out += kUnknown;
            break;
        }
        out += ops->label;
        out += "Array) = ";
        // A byte pointer, because the element type is known only through the row; the row's size
        // supplies the stride.
        const unsigned char* elements = static_cast<const unsigned char*>(m_pElements);
        // A null pointer or a length of zero or less runs no pass and leaves just the header, as
        // in " Value(Int32Array) = ;".
        for (int i = 0; elements != nullptr && i < m_content.arrayLength; ++i) {
            if (eventFilter) {
                out += "EventFilter / ";
                continue;
            }
            // With a size of 4, element 3 of an Int32 array is read at byte 12.
            ops->append(out, elements + static_cast<size_t>(i) * ops->size);
            out += "/";
        }
        break;
    }
    case ArrayTypeMatrix: {
        if (ops == nullptr) {
            out += kUnknown;
            break;
        }
        out += ops->label;
        out += "Matrix) = ";
        const ValueStructMatrix* matrix = m_content.matrix;
        // A matrix lacking its elements or dimensions ends after the header, like an empty array.
        // These checks must precede the loops below, which dereference both pointers.
        if (matrix == nullptr || matrix->flatElements == nullptr || matrix->dimensionCount == 0 ||
            matrix->dimensionLengths == nullptr)
            break;
        // Written once for the whole matrix and without dimensions, whereas the array branch
        // writes it per element.
        if (eventFilter) {
            out += "EventFilter / ";
            break;
        }
        for (unsigned int d = 0; d < matrix->dimensionCount; ++d)
            RecordText::append(out, "[%d]", static_cast<int>(matrix->dimensionLengths[d]));
        out += ": ";
        // The elements lie in one flat block, so a single loop covers any number of dimensions. A
        // flat length of 0 prints the dimensions and no element, such as "[0]: ;".
        const unsigned int flat = ValueStruct_GetFlatLength(this);
        const unsigned char* elements = static_cast<const unsigned char*>(matrix->flatElements);
        for (unsigned int i = 0; i < flat; ++i) {
            ops->append(out, elements + static_cast<size_t>(i) * ops->size);
            out += "/";
        }
        break;
    }
    default:
        out += kUnknown;
        break;
    }
    out += ";";
    return out;
}
