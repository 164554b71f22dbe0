// Every built-in type, as a Variant scalar and in arrays, written with exact
// expected bytes, measured in size mode, read back and written again.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_support.h"
#include "opcua_memory.h"

namespace binary_roundtrip_test {

using namespace CodecTest;

namespace {

// Gives zero-filled memory from the stack's own allocator, because the Variant that takes it over
// is released with OpcUa_Variant_Clear. Memory from new or malloc would not fit that. The builders
// rely on the zeros: a zeroed record counts as one with no fields set.
template <typename T>
T* NewRecords(size_t count = 1)
{
    T* records = (T*)OpcUa_Memory_Alloc((OpcUa_UInt32)(sizeof(T) * count));
    std::memset((void*)records, 0, sizeof(T) * count);
    return records;
}

// Null leaves the null string, which is written as length -1, while "" makes a present string of
// length 0. The target is overwritten without being cleared, so it must not own text yet. A failed
// assertion only leaves this helper, not the test that called it.
void SetText(OpcUa_String* s, const char* text)
{
    OpcUa_String_Initialize(s);
    if (text != nullptr)
    {
        ASSERT_EQ(OpcUa_String_AttachCopy(s, text), OpcUa_Good);
    }
}

// Allocates one byte more than needed so that Data is not null for an empty list. That pointer is
// what separates an empty byte string, written as 00000000, from a null one, written as ffffffff.
void SetBytes(OpcUa_ByteString* b, const Bytes& bytes)
{
    b->Length = (OpcUa_Int32)bytes.size();
    b->Data = NewRecords<OpcUa_Byte>(bytes.size() + 1);
    if (!bytes.empty())
    {
        std::memcpy(b->Data, bytes.data(), bytes.size());
    }
}

// On the wire the first three fields are little-endian and the last eight bytes keep their order,
// so 0x72962B91 becomes 91 2b 96 72 while 8D 28 stays 8d 28.
const OpcUa_Guid kGuid = {0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
const char* const kGuidHex = "912b967275fae64a8d28b404dc7daf63";

// Sets no identifier type and relies on Initialize leaving the numeric one. It resets the whole
// NodeId, so any other field has to be set after this call.
void SetNumeric(OpcUa_NodeId* id, OpcUa_UInt16 ns, OpcUa_UInt32 number)
{
    OpcUa_NodeId_Initialize(id);
    id->NamespaceIndex = ns;
    id->Identifier.Numeric = number;
}

// For types stored inside the Variant itself, such as numbers, a DateTime or a ByteString record.
// The bytes go to the start of the value union, where its members all begin. The array type is not
// touched, so the Variant has to be initialized or zeroed beforehand.
template <typename T>
void Scalar(OpcUa_Variant* v, OpcUa_Byte type, const T& value)
{
    v->Datatype = type;
    std::memcpy((void*)&v->Value, &value, sizeof(T));
}

// For types the Variant holds through a pointer, such as Guid, NodeId or DataValue. The Variant
// owns the new record, and the caller uses the returned pointer only to fill it in.
template <typename T>
T* ScalarRecord(OpcUa_Variant* v, OpcUa_Byte type)
{
    v->Datatype = type;
    T* record = NewRecords<T>();
    *reinterpret_cast<T**>(&v->Value) = record;
    return record;
}

// Turns the Variant into a one-dimensional array and returns its zeroed elements for filling. The
// Variant owns them, and with them whatever strings or records the builder attaches.
template <typename T>
T* ArrayOf(OpcUa_Variant* v, OpcUa_Byte type, OpcUa_Int32 count)
{
    v->Datatype = type;
    v->ArrayType = OpcUa_VariantArrayType_Array;
    v->Value.Array.Length = count;
    // Even a count of 0 gets one element, because the element pointer decides between an empty
    // array, written with length 0, and a null one, written with length -1.
    T* elements = NewRecords<T>(count > 0 ? count : 1);
    v->Value.Array.Value.Array = elements;
    return elements;
}

// One value with its exact encoding. The first byte of the hex text is the type number, with 0x80
// added for an array and 0x40 more for a matrix: a single Int32 is 06, an Int32 array 86 and an
// Int32 matrix c6.
struct Case
{
    const char* name;
    // Receives an initialized Variant and sets only what the case needs. What it attaches must
    // come from the stack's allocator, since the test clears the Variant.
    std::function<void(OpcUa_Variant*)> build;
    // The spaces only separate the fields for the reader; the test converts the text to bytes and
    // back before comparing.
    const char* hex;
    /* what writing the value read back gives, where that differs */
    const char* again;
};

// To add a case, give it a name that stays different from the others once each character other
// than a letter or digit has become an underscore, as the test names are made from these.
const Case kCases[] = {
    {"Null", [](OpcUa_Variant*) {}, "00", nullptr},
    /* a Boolean goes out as stored, not mapped to 0 or 1 */
    {"Boolean.2", [](OpcUa_Variant* v) { Scalar<OpcUa_Boolean>(v, OpcUaType_Boolean, 2); }, "01 02", nullptr},
    {"SByte.-128", [](OpcUa_Variant* v) { Scalar<OpcUa_SByte>(v, OpcUaType_SByte, -128); }, "02 80", nullptr},
    {"Byte.255", [](OpcUa_Variant* v) { Scalar<OpcUa_Byte>(v, OpcUaType_Byte, 255); }, "03 ff", nullptr},
    {"Int16.-2", [](OpcUa_Variant* v) { Scalar<OpcUa_Int16>(v, OpcUaType_Int16, -2); }, "04 feff", nullptr},
    {"UInt16.65535", [](OpcUa_Variant* v) { Scalar<OpcUa_UInt16>(v, OpcUaType_UInt16, 65535); }, "05 ffff", nullptr},
    {"Int32.-123456789", [](OpcUa_Variant* v) { Scalar<OpcUa_Int32>(v, OpcUaType_Int32, -123456789); },
     "06 eb32a4f8", nullptr},
    {"UInt32.4000000000", [](OpcUa_Variant* v) { Scalar<OpcUa_UInt32>(v, OpcUaType_UInt32, 4000000000u); },
     "07 00286bee", nullptr},
    {"Int64.-1", [](OpcUa_Variant* v) { Scalar<OpcUa_Int64>(v, OpcUaType_Int64, -1); }, "08 ffffffffffffffff",
     nullptr},
    {"UInt64.2^40+7", [](OpcUa_Variant* v) { Scalar<OpcUa_UInt64>(v, OpcUaType_UInt64, (1ull << 40) + 7); },
     "09 0700000000010000", nullptr},
    {"Float.1.5", [](OpcUa_Variant* v) { Scalar<OpcUa_Float>(v, OpcUaType_Float, 1.5f); }, "0a 0000c03f", nullptr},
    {"Double.-0.25", [](OpcUa_Variant* v) { Scalar<OpcUa_Double>(v, OpcUaType_Double, -0.25); },
     "0b 000000000000d0bf", nullptr},
    {"String.null", [](OpcUa_Variant* v) { v->Datatype = OpcUaType_String; }, "0c ffffffff", nullptr},
    {"String.empty", [](OpcUa_Variant* v) { v->Datatype = OpcUaType_String, SetText(&v->Value.String, ""); },
     "0c 00000000", nullptr},
    {"String.utf8", [](OpcUa_Variant* v) { v->Datatype = OpcUaType_String, SetText(&v->Value.String, "h\xC3\xA9llo"); },
     "0c 06000000 68c3a96c6c6f", nullptr},
    {"DateTime.2020", [](OpcUa_Variant* v) { Scalar(v, OpcUaType_DateTime, OpcUa_DateTime{0x69050000u, 0x01d5c036u}); },
     "0d 0000056936c0d501", nullptr},
    {"Guid", [](OpcUa_Variant* v) { *ScalarRecord<OpcUa_Guid>(v, OpcUaType_Guid) = kGuid; },
     "0e 912b967275fae64a8d28b404dc7daf63", nullptr},
    {"ByteString.null", [](OpcUa_Variant* v) { Scalar(v, OpcUaType_ByteString, OpcUa_ByteString{-1, nullptr}); },
     "0f ffffffff", nullptr},
    /* no data is the null byte string whatever the length says */
    {"ByteString.length-without-data",
     [](OpcUa_Variant* v) { Scalar(v, OpcUaType_ByteString, OpcUa_ByteString{5, nullptr}); }, "0f ffffffff",
     nullptr},
    {"ByteString.empty",
     [](OpcUa_Variant* v) { v->Datatype = OpcUaType_ByteString, SetBytes(&v->Value.ByteString, {}); },
     "0f 00000000", nullptr},
    {"ByteString.010203",
     [](OpcUa_Variant* v) { v->Datatype = OpcUaType_ByteString, SetBytes(&v->Value.ByteString, {1, 2, 3}); },
     "0f 03000000 010203", nullptr},
    {"XmlElement",
     [](OpcUa_Variant* v) { v->Datatype = OpcUaType_XmlElement, SetBytes(&v->Value.XmlElement, {'<', 'a', '/', '>'}); },
     "10 04000000 3c612f3e", nullptr},
    /* NodeIds: the smallest form that holds the value */
    {"NodeId.i=255", [](OpcUa_Variant* v) { SetNumeric(ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId), 0, 255); },
     "11 00ff", nullptr},
    {"NodeId.i=256", [](OpcUa_Variant* v) { SetNumeric(ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId), 0, 256); },
     "11 01 00 0001", nullptr},
    {"NodeId.ns=1;i=5", [](OpcUa_Variant* v) { SetNumeric(ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId), 1, 5); },
     "11 01 01 0500", nullptr},
    {"NodeId.ns=256;i=5",
     [](OpcUa_Variant* v) { SetNumeric(ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId), 256, 5); },
     "11 02 0001 05000000", nullptr},
    {"NodeId.i=65536",
     [](OpcUa_Variant* v) { SetNumeric(ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId), 0, 65536); },
     "11 02 0000 00000100", nullptr},
    {"NodeId.ns=2;s=Hello",
     [](OpcUa_Variant* v) {
         // The text, Guid and opaque forms have no short variant: the namespace index takes two
         // bytes even for 2, whereas the numeric ns=1;i=5 above fits it into one.
         OpcUa_NodeId* id = ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId);
         id->IdentifierType = OpcUa_IdentifierType_String;
         id->NamespaceIndex = 2;
         SetText(&id->Identifier.String, "Hello");
     },
     "11 03 0200 05000000 48656c6c6f", nullptr},
    {"NodeId.ns=3;g",
     [](OpcUa_Variant* v) {
         OpcUa_NodeId* id = ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId);
         id->IdentifierType = OpcUa_IdentifierType_Guid;
         id->NamespaceIndex = 3;
         // A NodeId holds its Guid through a pointer, so the Guid needs a record of its own, which
         // is released along with the NodeId.
         id->Identifier.Guid = NewRecords<OpcUa_Guid>();
         *id->Identifier.Guid = kGuid;
     },
     "11 04 0300 912b967275fae64a8d28b404dc7daf63", nullptr},
    {"NodeId.ns=4;b",
     [](OpcUa_Variant* v) {
         OpcUa_NodeId* id = ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId);
         id->IdentifierType = OpcUa_IdentifierType_Opaque;
         id->NamespaceIndex = 4;
         SetBytes(&id->Identifier.ByteString, {1, 2, 3});
     },
     "11 05 0400 03000000 010203", nullptr},
    /* an identifier type the encoding does not know goes out as a number */
    {"NodeId.unknown-identifier-type",
     [](OpcUa_Variant* v) {
         OpcUa_NodeId* id = ScalarRecord<OpcUa_NodeId>(v, OpcUaType_NodeId);
         SetNumeric(id, 0, 5);
         // Has to follow SetNumeric, which resets the NodeId and would put the numeric type back.
         id->IdentifierType = 7;
     },
     "11 0005", nullptr},
    /* with a URI the namespace index goes out as 0 and comes back as 0, so
     * the value read back takes the two-byte form */
    {"ExpandedNodeId.uri",
     [](OpcUa_Variant* v) {
         // Namespace 7 rules out the two-byte form, so the id takes form 01, and the URI flag 0x80
         // makes that 0x81. The index itself is written as 00. After reading it is 0, the two-byte
         // form fits, and the second write starts with 80 05.
         OpcUa_ExpandedNodeId* id = ScalarRecord<OpcUa_ExpandedNodeId>(v, OpcUaType_ExpandedNodeId);
         SetNumeric(&id->NodeId, 7, 5);
         SetText(&id->NamespaceUri, "urn:x");
     },
     "12 81 00 0500 05000000 75726e3a78", "12 80 05 05000000 75726e3a78"},
    {"ExpandedNodeId.empty-uri",
     [](OpcUa_Variant* v) {
         // An empty URI counts as none: the 0x80 flag is missing and the namespace index 1 is
         // kept, in contrast to the case before.
         OpcUa_ExpandedNodeId* id = ScalarRecord<OpcUa_ExpandedNodeId>(v, OpcUaType_ExpandedNodeId);
         SetNumeric(&id->NodeId, 1, 5);
         SetText(&id->NamespaceUri, "");
     },
     "12 01 01 0500", nullptr},
    {"ExpandedNodeId.server",
     [](OpcUa_Variant* v) {
         // The 0x40 flag for the server index joins form 03 and gives 0x43. The index itself
         // follows the identifier, here after the one-letter string.
         OpcUa_ExpandedNodeId* id = ScalarRecord<OpcUa_ExpandedNodeId>(v, OpcUaType_ExpandedNodeId);
         id->NodeId.IdentifierType = OpcUa_IdentifierType_String;
         id->NodeId.NamespaceIndex = 1;
         SetText(&id->NodeId.Identifier.String, "A");
         id->ServerIndex = 3;
     },
     "12 43 0100 01000000 41 03000000", nullptr},
    {"StatusCode", [](OpcUa_Variant* v) { Scalar<OpcUa_StatusCode>(v, OpcUaType_StatusCode, 0x80AB0000u); },
     "13 0000ab80", nullptr},
    {"QualifiedName",
     [](OpcUa_Variant* v) {
         OpcUa_QualifiedName* name = ScalarRecord<OpcUa_QualifiedName>(v, OpcUaType_QualifiedName);
         name->NamespaceIndex = 2;
         SetText(&name->Name, "Name");
     },
     "14 0200 04000000 4e616d65", nullptr},
    {"LocalizedText.both",
     [](OpcUa_Variant* v) {
         OpcUa_LocalizedText* text = ScalarRecord<OpcUa_LocalizedText>(v, OpcUaType_LocalizedText);
         SetText(&text->Locale, "en");
         SetText(&text->Text, "Hello");
     },
     "15 03 02000000 656e 05000000 48656c6c6f", nullptr},
    /* an empty text is present, a null locale is not */
    {"LocalizedText.empty-text",
     [](OpcUa_Variant* v) {
         OpcUa_LocalizedText* text = ScalarRecord<OpcUa_LocalizedText>(v, OpcUaType_LocalizedText);
         SetText(&text->Text, "");
     },
     "15 02 00000000", nullptr},
    {"LocalizedText.none", [](OpcUa_Variant* v) { ScalarRecord<OpcUa_LocalizedText>(v, OpcUaType_LocalizedText); },
     "15 00", nullptr},
    {"ExtensionObject.none",
     [](OpcUa_Variant* v) { ScalarRecord<OpcUa_ExtensionObject>(v, OpcUaType_ExtensionObject); }, "16 0000 00",
     nullptr},
    /* a binary body whose type is not known stays bytes */
    {"ExtensionObject.unknown-binary",
     [](OpcUa_Variant* v) {
         // 5000 is 0x1388, hence 88 13. The decoder finds no type under this id and keeps the
         // three body bytes as they are, so the second write can repeat them exactly.
         OpcUa_ExtensionObject* object = ScalarRecord<OpcUa_ExtensionObject>(v, OpcUaType_ExtensionObject);
         SetNumeric(&object->TypeId.NodeId, 0, 5000);
         object->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
         SetBytes(&object->Body.Binary, {1, 2, 3});
     },
     "16 01 00 8813 01 03000000 010203", nullptr},
    /* a namespace beyond the table's end: bytes as well */
    {"ExtensionObject.unknown-namespace",
     [](OpcUa_Variant* v) {
         OpcUa_ExtensionObject* object = ScalarRecord<OpcUa_ExtensionObject>(v, OpcUaType_ExtensionObject);
         SetNumeric(&object->TypeId.NodeId, 9, 298);
         object->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
         SetBytes(&object->Body.Binary, {1});
     },
     "16 01 09 2a01 01 01000000 01", nullptr},
    {"ExtensionObject.xml",
     [](OpcUa_Variant* v) {
         // The encoding byte is 02 for XML, and the body is carried as bytes with a length, just
         // like a binary one.
         OpcUa_ExtensionObject* object = ScalarRecord<OpcUa_ExtensionObject>(v, OpcUaType_ExtensionObject);
         SetNumeric(&object->TypeId.NodeId, 0, 297);
         object->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
         SetBytes(&object->Body.Xml, {'<', 'a', '/', '>'});
     },
     "16 01 00 2901 02 04000000 3c612f3e", nullptr},
    /* a known structure: its own length, then its fields */
    {"ExtensionObject.structure",
     [](OpcUa_Variant* v) {
         // The extension object keeps a pointer to its type, which is still needed when the test
         // writes and clears the Variant, long after this builder has returned. A plain local
         // would be gone by then, so the type is static.
         static OpcUa_EncodeableType type = PairType();
         OpcUa_ExtensionObject* object = ScalarRecord<OpcUa_ExtensionObject>(v, OpcUaType_ExtensionObject);
         Pair* pair = nullptr;
         ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&type, object, (OpcUa_Void**)&pair), OpcUa_Good);
         pair->A = 7;
         // The body length is worked out from the fields: 4 for A, 4 for the string's length and 2
         // for its characters give 10, or 0a.
         SetText(&pair->B, "xy");
     },
     "16 01 00 2a01 01 0a000000 07000000 02000000 7879", nullptr},
    {"DataValue.value", [](OpcUa_Variant* v) { Scalar<OpcUa_Int32>(&ScalarRecord<OpcUa_DataValue>(v, OpcUaType_DataValue)->Value, OpcUaType_Int32, 5); },
     "17 01 06 05000000", nullptr},
    /* picoseconds go out on their own bit, even without their timestamp */
    {"DataValue.picoseconds-only",
     [](OpcUa_Variant* v) { ScalarRecord<OpcUa_DataValue>(v, OpcUaType_DataValue)->SourcePicoseconds = 10; },
     "17 10 0a00", nullptr},
    {"DataValue.all",
     [](OpcUa_Variant* v) {
         // With all six fields set the mask is 0x3f. The bytes fix the order: value, status code,
         // source timestamp with its picoseconds, then server timestamp with its picoseconds.
         OpcUa_DataValue* value = ScalarRecord<OpcUa_DataValue>(v, OpcUaType_DataValue);
         Scalar<OpcUa_UInt16>(&value->Value, OpcUaType_UInt16, 7);
         value->StatusCode = 0x40920000u;
         value->SourceTimestamp = OpcUa_DateTime{0x69050000u, 0x01d5c036u};
         value->SourcePicoseconds = 1;
         value->ServerTimestamp = OpcUa_DateTime{1, 2};
         value->ServerPicoseconds = 2;
     },
     "17 3f 05 0700 00009240 0000056936c0d501 0100 0100000002000000 0200", nullptr},
    /* arrays and matrices */
    {"Int32Array[1,2]",
     [](OpcUa_Variant* v) {
         OpcUa_Int32* e = ArrayOf<OpcUa_Int32>(v, OpcUaType_Int32, 2);
         e[0] = 1;
         e[1] = 2;
     },
     "86 02000000 01000000 02000000", nullptr},
    {"Int32Array.null",
     [](OpcUa_Variant* v) {
         // No elements are attached on purpose. The length 3 is then ignored and the null array
         // goes out, which sets this case apart from the empty array after it.
         v->Datatype = OpcUaType_Int32;
         v->ArrayType = OpcUa_VariantArrayType_Array;
         v->Value.Array.Length = 3;
     },
     "86 ffffffff", nullptr},
    {"Int32Array.empty", [](OpcUa_Variant* v) { ArrayOf<OpcUa_Int32>(v, OpcUaType_Int32, 0); }, "86 00000000",
     nullptr},
    {"Int32Matrix2x3",
     [](OpcUa_Variant* v) {
         OpcUa_Int32* e = ArrayOf<OpcUa_Int32>(v, OpcUaType_Int32, 6);
         for (int i = 0; i < 6; ++i)
         {
             e[i] = i + 1;
         }
         // The matrix shares its storage with the array, so the element pointer is saved before
         // the matrix fields are set; writing those first could overwrite it.
         OpcUa_VariantArrayUnion elements = v->Value.Array.Value;
         v->ArrayType = OpcUa_VariantArrayType_Matrix;
         v->Value.Matrix.NoOfDimensions = 2;
         v->Value.Matrix.Dimensions = NewRecords<OpcUa_Int32>(2);
         // A matrix stores no element count. The 6 on the wire is the product 2 times 3, and the
         // dimensions follow the elements as an array of their own with length 2.
         v->Value.Matrix.Dimensions[0] = 2;
         v->Value.Matrix.Dimensions[1] = 3;
         v->Value.Matrix.Value = elements;
     },
     "c6 06000000 01000000 02000000 03000000 04000000 05000000 06000000 02000000 02000000 03000000", nullptr},
    {"BooleanArray", [](OpcUa_Variant* v) { ArrayOf<OpcUa_Boolean>(v, OpcUaType_Boolean, 2)[1] = 1; },
     "81 02000000 0001", nullptr},
    {"UInt64Array", [](OpcUa_Variant* v) { ArrayOf<OpcUa_UInt64>(v, OpcUaType_UInt64, 1)[0] = 0x0102030405060708ull; },
     "89 01000000 0807060504030201", nullptr},
    {"DateTimeArray",
     [](OpcUa_Variant* v) { ArrayOf<OpcUa_DateTime>(v, OpcUaType_DateTime, 1)[0] = OpcUa_DateTime{1, 2}; },
     "8d 01000000 0100000002000000", nullptr},
    {"GuidArray", [](OpcUa_Variant* v) { ArrayOf<OpcUa_Guid>(v, OpcUaType_Guid, 1)[0] = kGuid; },
     "8e 01000000 912b967275fae64a8d28b404dc7daf63", nullptr},
    {"StringArray[a,null,c]",
     [](OpcUa_Variant* v) {
         OpcUa_String* e = ArrayOf<OpcUa_String>(v, OpcUaType_String, 3);
         SetText(&e[0], "a");
         SetText(&e[1], nullptr);
         SetText(&e[2], "c");
     },
     "8c 03000000 01000000 61 ffffffff 01000000 63", nullptr},
    {"ByteStringArray",
     [](OpcUa_Variant* v) {
         OpcUa_ByteString* e = ArrayOf<OpcUa_ByteString>(v, OpcUaType_ByteString, 2);
         e[0] = OpcUa_ByteString{-1, nullptr};
         SetBytes(&e[1], {9});
     },
     "8f 02000000 ffffffff 01000000 09", nullptr},
    {"NodeIdArray",
     [](OpcUa_Variant* v) {
         // Each element picks its own form: i=1 takes two bytes and ns=2;i=70000 takes seven, so
         // the size of such an array cannot be had by multiplying.
         OpcUa_NodeId* e = ArrayOf<OpcUa_NodeId>(v, OpcUaType_NodeId, 2);
         SetNumeric(&e[0], 0, 1);
         SetNumeric(&e[1], 2, 70000);
     },
     "91 02000000 0001 02 0200 70110100", nullptr},
    {"ExpandedNodeIdArray",
     [](OpcUa_Variant* v) { SetNumeric(&ArrayOf<OpcUa_ExpandedNodeId>(v, OpcUaType_ExpandedNodeId, 1)[0].NodeId, 0, 2); },
     "92 01000000 0002", nullptr},
    {"StatusCodeArray", [](OpcUa_Variant* v) { ArrayOf<OpcUa_StatusCode>(v, OpcUaType_StatusCode, 1)[0] = 0x800A0000u; },
     "93 01000000 00000a80", nullptr},
    {"QualifiedNameArray",
     [](OpcUa_Variant* v) {
         OpcUa_QualifiedName* e = ArrayOf<OpcUa_QualifiedName>(v, OpcUaType_QualifiedName, 2);
         SetText(&e[0].Name, "a");
         e[1].NamespaceIndex = 1;
         SetText(&e[1].Name, nullptr);
     },
     "94 02000000 0000 01000000 61 0100 ffffffff", nullptr},
    {"LocalizedTextArray",
     [](OpcUa_Variant* v) {
         OpcUa_LocalizedText* e = ArrayOf<OpcUa_LocalizedText>(v, OpcUaType_LocalizedText, 2);
         SetText(&e[0].Locale, nullptr);
         SetText(&e[0].Text, nullptr);
         SetText(&e[1].Locale, "de");
         SetText(&e[1].Text, nullptr);
     },
     "95 02000000 00 01 02000000 6465", nullptr},
    {"ExtensionObjectArray",
     [](OpcUa_Variant* v) {
         // The first element stays zeroed and goes out as a null type id with no body. The second
         // has a body of length 0, and that length field must be written, as an empty body is not
         // a missing one.
         OpcUa_ExtensionObject* e = ArrayOf<OpcUa_ExtensionObject>(v, OpcUaType_ExtensionObject, 2);
         e[1].Encoding = OpcUa_ExtensionObjectEncoding_Binary;
         SetNumeric(&e[1].TypeId.NodeId, 0, 1);
         SetBytes(&e[1].Body.Binary, {});
     },
     "96 02000000 0000 00 0001 01 00000000", nullptr},
    {"DataValueArray",
     [](OpcUa_Variant* v) {
         // The zeroed first element is just a mask of 00. A good status code is not written, so
         // only the second element carries one.
         OpcUa_DataValue* e = ArrayOf<OpcUa_DataValue>(v, OpcUaType_DataValue, 2);
         e[1].StatusCode = 0x80AB0000u;
     },
     "97 02000000 00 02 0000ab80", nullptr},
    {"VariantArray",
     [](OpcUa_Variant* v) {
         OpcUa_Variant* e = ArrayOf<OpcUa_Variant>(v, OpcUaType_Variant, 3);
         Scalar<OpcUa_Int32>(&e[0], OpcUaType_Int32, 7);
         e[1].Datatype = OpcUaType_String;
         SetText(&e[1].Value.String, "x");
         // The third element is itself an array, and ArrayOf works on it as on an outer Variant.
         // It starts with its own encoding byte 83, so the elements may differ in both type and
         // shape.
         ArrayOf<OpcUa_Byte>(&e[2], OpcUaType_Byte, 1)[0] = 4;
     },
     "98 03000000 06 07000000 0c 01000000 78 83 01000000 04", nullptr},
};

// Googletest finds this overload through the namespace of Case and uses it in failure messages.
// Without it the raw bytes of the struct would be printed.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter is added through WithParamInterface because Fixture already is a test class;
// TestWithParam would bring in a second Test base.
class BinaryRoundTrip : public Fixture, public ::testing::WithParamInterface<Case>
{
};

// Each case goes through four steps: write and compare the bytes, measure without writing, read
// back, and write the result again. Comparing the second write with the table checks the decoded
// value without a comparison function for each type.
TEST_P(BinaryRoundTrip, WritesExactBytesMeasuresThemAndReadsThemBack)
{
    const Case& c = GetParam();
    OpcUa_Variant value;
    OpcUa_Variant_Initialize(&value);
    c.build(&value);

    Bytes written = Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, "Value", &value, nullptr); });
    EXPECT_EQ(ToHex(written), ToHex(FromHex(c.hex)));

    // Starts at -2, which is neither a possible size nor the -1 of a failed measurement, so a size
    // left untouched would be noticed.
    OpcUa_Int32 size = -2;
    Bytes none = Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, "Value", &value, &size); });
    // With a size pointer the call must leave the stream alone and report the same number of bytes
    // that the real write produced.
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(size, (OpcUa_Int32)written.size());

    OpcUa_Variant back;
    OpcUa_UInt32 left = 99;
    EXPECT_EQ(Decode(written, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, "Value", &back); }, &left),
              OpcUa_Good);
    // Nothing may be left over: a decoder that stopped early could still return a good status.
    EXPECT_EQ(left, 0u);
    Bytes again = Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, "Value", &back, nullptr); });
    // The separate expectation applies only where reading loses something, as with the namespace
    // index beside a URI. The other cases have to give the same bytes twice.
    EXPECT_EQ(ToHex(again), ToHex(FromHex(c.again != nullptr ? c.again : c.hex)));

    // The two values share no memory: one was built by the case and the other by the decoder. Both
    // are cleared so that nothing from the stack's allocator stays behind.
    OpcUa_Variant_Clear(&value);
    OpcUa_Variant_Clear(&back);
}

// Builds the test names. Googletest accepts only letters, digits and underscores there, so
// "NodeId.i=255" becomes NodeId_i_255.
INSTANTIATE_TEST_SUITE_P(EveryBuiltInType, BinaryRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                             {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             }
                             return name;
                         });

} // namespace

}  // namespace binary_roundtrip_test
