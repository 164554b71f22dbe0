/*
 * Exercises the OPC UA built-in types of the C stack: what their initialise, clear, delete,
 * null-test and GUID functions leave behind, and which memory each clear has to release. Helpers
 * build strings, byte strings, records and arrays from the stack's own allocator, so that the
 * clear under test can take ownership of them; the tests then inspect the emptied record. Where a
 * clear has nothing visible to inspect, the call stands without an expectation, and a block left
 * unfreed would show only to a memory check around the test. Constants and table rows that merely
 * borrow memory are never passed to a clear.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "opcua_builtintypes.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "stack_test_support.h"

namespace builtintypes_test {

namespace {

using BuiltInTypes = StackTest::Fixture;

// Hands out a zeroed record in a block of its own, for members that a parent owns through a
// pointer; the parent's clear must free it. No constructor runs, so T has to be a plain C struct.
// Zero is not the empty form of every type: an OpcUa_DiagnosticInfo still needs its Initialize
// afterwards.
template <class T>
T* NewRecord()
{
    T* p = static_cast<T*>(OpcUa_Memory_Alloc(sizeof(T)));
    std::memset(p, 0, sizeof(T));
    return p;
}

// The result is returned by plain struct copy and carries ownership of the copied text with it, so
// exactly one record may receive and later clear it.
OpcUa_String OwnedString(const char* text)
{
    OpcUa_String s;
    // AttachCopy works on an existing string, so the indeterminate bytes of the local have to be
    // put in order first.
    OpcUa_String_Initialize(&s);
    EXPECT_EQ(OpcUa_String_AttachCopy(&s, text), OpcUa_Good);
    return s;
}

// The length must be positive: it is cast to unsigned for the allocation, and a negative value
// would turn into a huge request. As with OwnedString, the caller's record becomes the owner of
// the block.
OpcUa_ByteString OwnedBytes(OpcUa_Int32 length)
{
    OpcUa_ByteString b;
    b.Length = length;
    b.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    std::memset(b.Data, 0x5A, static_cast<size_t>(length));
    return b;
}

/* A Variant array of zeroed elements of the given size. */
OpcUa_Variant ArrayOf(OpcUa_Byte type, OpcUa_Int32 length, size_t elementSize, size_t elements)
{
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    v.Datatype = type;
    v.ArrayType = OpcUa_VariantArrayType_Array;
    // Length is what the Variant claims, while elements is what the block really holds. Keeping
    // them apart lets a caller build a mismatch: length -1 with 4 elements of 4 bytes gives a
    // 16-byte block under a negative Length.
    v.Value.Array.Length = length;
    v.Value.Array.Value.Array = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(elementSize * elements));
    std::memset(v.Value.Array.Value.Array, 0, elementSize * elements);
    return v;
}

// Compares raw bytes, padding and unused union members included, which is stricter than looking at
// the members one by one. A size of 0 gives true.
bool AllZero(const void* p, size_t n)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
    {
        if (bytes[i] != 0)
        {
            return false;
        }
    }
    return true;
}

// The void functions pass simply by returning. Create alone has a status to check, since it would
// have nowhere to store the new object.
TEST_F(BuiltInTypes, InitializeAndClearAcceptNull)
{
    OpcUa_ByteString_Initialize(nullptr);
    OpcUa_ByteString_Clear(nullptr);
    OpcUa_NodeId_Initialize(nullptr);
    OpcUa_NodeId_Clear(nullptr);
    OpcUa_ExpandedNodeId_Initialize(nullptr);
    OpcUa_ExpandedNodeId_Clear(nullptr);
    OpcUa_QualifiedName_Initialize(nullptr);
    OpcUa_QualifiedName_Clear(nullptr);
    OpcUa_LocalizedText_Initialize(nullptr);
    OpcUa_LocalizedText_Clear(nullptr);
    OpcUa_DiagnosticInfo_Initialize(nullptr);
    OpcUa_DiagnosticInfo_Clear(nullptr);
    OpcUa_DataValue_Initialize(nullptr);
    OpcUa_DataValue_Clear(nullptr);
    OpcUa_ExtensionObject_Initialize(nullptr);
    OpcUa_ExtensionObject_Clear(nullptr);
    OpcUa_ExtensionObject_Delete(nullptr);
    OpcUa_Variant_Initialize(nullptr);
    OpcUa_Variant_Clear(nullptr);
    EXPECT_EQ(OpcUa_ExtensionObject_Create(nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(BuiltInTypes, ClearFreesOwnedPartsAndLeavesTheEmptyForm)
{
    OpcUa_ByteString bytes = OwnedBytes(4);
    OpcUa_ByteString_Clear(&bytes);
    // The empty byte string is marked by length -1, not 0, so a null value stays distinct from one
    // that is present with no bytes.
    EXPECT_EQ(bytes.Length, -1);
    EXPECT_EQ(bytes.Data, nullptr);
    OpcUa_ByteString_Clear(&bytes); /* a second clear is harmless */

    // One id for each identifier type, because the type decides what the clear has to release:
    // nothing for a number, the inner buffer for a string or byte string, a whole block for a
    // GUID.
    OpcUa_NodeId ids[4];
    for (OpcUa_NodeId& id : ids)
    {
        OpcUa_NodeId_Initialize(&id);
        // A non-zero namespace makes the later all-zero check fail if the clear releases the
        // identifier but forgets the rest of the record.
        id.NamespaceIndex = 3;
    }
    // The type is not set here: Initialize has already made the id numeric.
    ids[0].Identifier.Numeric = 7;
    ids[1].IdentifierType = OpcUa_IdentifierType_String;
    ids[1].Identifier.String = OwnedString("name");
    ids[2].IdentifierType = OpcUa_IdentifierType_Guid;
    // A GUID identifier is held by pointer, unlike the string and byte string, which lie inside
    // the union itself.
    ids[2].Identifier.Guid = NewRecord<OpcUa_Guid>();
    ids[3].IdentifierType = OpcUa_IdentifierType_Opaque;
    ids[3].Identifier.ByteString = OwnedBytes(3);
    for (OpcUa_NodeId& id : ids)
    {
        OpcUa_NodeId_Clear(&id);
        // For the opaque id this also means that the -1 which a byte string clear leaves as its
        // length must not remain in the union: the whole id returns to the numeric zero form.
        EXPECT_TRUE(AllZero(&id, sizeof(id)));
    }

    OpcUa_ExpandedNodeId expanded;
    OpcUa_ExpandedNodeId_Initialize(&expanded);
    expanded.NodeId.IdentifierType = OpcUa_IdentifierType_String;
    expanded.NodeId.Identifier.String = OwnedString("n");
    expanded.NamespaceUri = OwnedString("urn:x");
    expanded.ServerIndex = 2;
    OpcUa_ExpandedNodeId_Clear(&expanded);
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(&expanded));
    // Needs its own check because the null test above ignores the server index and would pass with
    // the 2 still in place.
    EXPECT_EQ(expanded.ServerIndex, 0u);

    OpcUa_QualifiedName name;
    name.NamespaceIndex = 2;
    name.Name = OwnedString("q");
    OpcUa_QualifiedName_Clear(&name);
    EXPECT_EQ(name.NamespaceIndex, 0);
    EXPECT_TRUE(OpcUa_String_IsNull(&name.Name));

    OpcUa_LocalizedText text;
    text.Locale = OwnedString("en");
    text.Text = OwnedString("hello");
    OpcUa_LocalizedText_Clear(&text);
    EXPECT_TRUE(OpcUa_String_IsNull(&text.Locale));
    EXPECT_TRUE(OpcUa_String_IsNull(&text.Text));
}

TEST_F(BuiltInTypes, DiagnosticInfoClearFreesTheChainAndResetsTheIndexesToAbsent)
{
    OpcUa_DiagnosticInfo info;
    OpcUa_DiagnosticInfo_Initialize(&info);
    // Absent is -1 because 0 is a valid index; a zeroed record would claim to have all four
    // entries.
    EXPECT_EQ(info.SymbolicId, -1);
    EXPECT_EQ(info.NamespaceUri, -1);
    EXPECT_EQ(info.Locale, -1);
    EXPECT_EQ(info.LocalizedText, -1);

    // Each index gets a value other than -1, so that a member the clear skips is noticed below.
    info.SymbolicId = 0;
    info.NamespaceUri = 1;
    info.Locale = 2;
    info.LocalizedText = 3;
    info.InnerStatusCode = OpcUa_BadInternalError;
    info.AdditionalInfo = OwnedString("outer");
    /* a long inner chain is released without recursion */
    OpcUa_DiagnosticInfo* last = &info;
    // Each round hangs a new record on the tail and moves the tail to it, giving 10000 heap
    // records behind the one on the stack. A clear that called itself for each link would need as
    // many nested calls.
    for (int i = 0; i < 10000; ++i)
    {
        last->InnerDiagnosticInfo = NewRecord<OpcUa_DiagnosticInfo>();
        last = last->InnerDiagnosticInfo;
        // Replaces the zero indexes from NewRecord with -1 and leaves the inner pointer null,
        // which ends the chain until the next round extends it.
        OpcUa_DiagnosticInfo_Initialize(last);
        // True for i = 0, 100, up to 9900, so 100 of the links own a string. The clear must
        // release those on its way and not just the links.
        if (i % 100 == 0)
        {
            last->AdditionalInfo = OwnedString("inner");
        }
    }
    OpcUa_DiagnosticInfo_Clear(&info);
    /* as after Initialize: a cleared record must not re-encode indexes 0 */
    EXPECT_EQ(info.SymbolicId, -1);
    EXPECT_EQ(info.NamespaceUri, -1);
    EXPECT_EQ(info.Locale, -1);
    EXPECT_EQ(info.LocalizedText, -1);
    EXPECT_EQ(info.InnerStatusCode, 0u);
    EXPECT_EQ(info.InnerDiagnosticInfo, nullptr);
    EXPECT_TRUE(OpcUa_String_IsNull(&info.AdditionalInfo));
}

// Each row describes one id, and only the column that fits its type is used. An id is null when
// its namespace is 0 and its identifier is empty: number 0 in namespace 1 is not null, nor is the
// empty string there.
TEST_F(BuiltInTypes, NodeIdIsNull)
{
    // Only the very last byte differs from the null GUID, so a comparison that stops early would
    // take it for null.
    OpcUa_Guid nonNull = OpcUa_Guid_Null;
    nonNull.Data4[7] = 1;
    OpcUa_Guid nullGuid = OpcUa_Guid_Null;
    OpcUa_Byte bytes[2] = {1, 2};
    const struct
    {
        OpcUa_UInt16 type;
        OpcUa_UInt16 ns;
        OpcUa_UInt32 number;
        const char* text;
        // A missing GUID and a pointer to an all-zero one must both count as null, hence a pointer
        // column rather than a value.
        OpcUa_Guid* guid;
        OpcUa_Int32 opaqueLength;
        bool isNull;
    } cases[] = {
        {OpcUa_IdentifierType_Numeric, 0, 0, nullptr, nullptr, 0, true},
        {OpcUa_IdentifierType_Numeric, 0, 5, nullptr, nullptr, 0, false},
        {OpcUa_IdentifierType_Numeric, 1, 0, nullptr, nullptr, 0, false},
        {OpcUa_IdentifierType_String, 0, 0, "", nullptr, 0, true},
        {OpcUa_IdentifierType_String, 0, 0, nullptr, nullptr, 0, true},
        {OpcUa_IdentifierType_String, 1, 0, "", nullptr, 0, false},
        {OpcUa_IdentifierType_String, 0, 0, "a", nullptr, 0, false},
        {OpcUa_IdentifierType_Guid, 0, 0, nullptr, nullptr, 0, true},
        {OpcUa_IdentifierType_Guid, 0, 0, nullptr, &nullGuid, 0, true},
        {OpcUa_IdentifierType_Guid, 0, 0, nullptr, &nonNull, 0, false},
        {OpcUa_IdentifierType_Opaque, 0, 0, nullptr, nullptr, 0, true},
        {OpcUa_IdentifierType_Opaque, 0, 0, nullptr, nullptr, -1, true},
        {OpcUa_IdentifierType_Opaque, 0, 0, nullptr, nullptr, 2, false},
        {9, 0, 0, nullptr, nullptr, 0, true},
    };
    // Counts from 0 and is printed on failure, since the rows have no names; row 13, for example,
    // is the one with the unknown identifier type 9, which is expected to be null.
    int row = 0;
    for (const auto& c : cases)
    {
        OpcUa_NodeId id;
        OpcUa_NodeId_Initialize(&id);
        id.IdentifierType = c.type;
        id.NamespaceIndex = c.ns;
        if (c.type == OpcUa_IdentifierType_Numeric)
        {
            id.Identifier.Numeric = c.number;
        }
        else if (c.type == OpcUa_IdentifierType_String)
        {
            // Without text the string stays as initialised, and with "" it is attached but empty.
            // Both must give the same answer.
            OpcUa_String_Initialize(&id.Identifier.String);
            if (c.text != nullptr)
            {
                OpcUa_String_AttachReadOnly(&id.Identifier.String, c.text);
            }
        }
        else if (c.type == OpcUa_IdentifierType_Guid)
        {
            // The identifiers borrow locals and literals in this test, so the ids are dropped
            // without a clear; clearing this one would hand a stack address to the allocator.
            id.Identifier.Guid = c.guid;
        }
        else if (c.type == OpcUa_IdentifierType_Opaque)
        {
            // Only a positive length gets data, so the rows with 0 and -1 both carry a null
            // pointer and differ in the length alone.
            id.Identifier.ByteString.Length = c.opaqueLength;
            id.Identifier.ByteString.Data = c.opaqueLength > 0 ? bytes : nullptr;
        }
        // Comparing with OpcUa_False first reduces the stack's boolean to a C++ bool, so any
        // non-zero answer counts as true.
        EXPECT_EQ(OpcUa_NodeId_IsNull(&id) != OpcUa_False, c.isNull) << "row " << row;
        ++row;
    }
    EXPECT_TRUE(OpcUa_NodeId_IsNull(nullptr));
}

TEST_F(BuiltInTypes, ExpandedNodeIdIsNullLooksAtTheUriThenTheNodeId)
{
    OpcUa_ExpandedNodeId id;
    OpcUa_ExpandedNodeId_Initialize(&id);
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(&id));
    id.ServerIndex = 4; /* plays no part */
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(&id));
    // An attached but empty URI is no better than none: the id is still null.
    OpcUa_String_AttachReadOnly(&id.NamespaceUri, "");
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(&id));
    // Now the URI alone makes the id non-null, although the node id inside is still the null one.
    OpcUa_String_AttachReadOnly(&id.NamespaceUri, "u");
    EXPECT_FALSE(OpcUa_ExpandedNodeId_IsNull(&id));
    // Takes the URI away again so that the next check depends on the node id alone. The attached
    // text is a literal the string does not own, so plain initialisation loses nothing.
    OpcUa_String_Initialize(&id.NamespaceUri);
    id.NodeId.Identifier.Numeric = 85;
    EXPECT_FALSE(OpcUa_ExpandedNodeId_IsNull(&id));
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(nullptr));
}

// A global, because the Clear slot of a type is a plain function pointer and cannot carry a
// counter. It must be reset before each use.
int g_objectClears = 0;

// Releases what the body owns but not the body's own block. That block belongs to the extension
// object, whose clear frees it afterwards; freeing it here as well would be a double free.
void CountingClear(OpcUa_Void* object)
{
    ++g_objectClears;
    OpcUa_String_Clear(static_cast<OpcUa_String*>(object));
}

TEST_F(BuiltInTypes, ExtensionObjectsFreeTheirBodyByEncoding)
{
    OpcUa_ExtensionObject* object = nullptr;
    ASSERT_EQ(OpcUa_ExtensionObject_Create(&object), OpcUa_Good);
    EXPECT_TRUE(AllZero(object, sizeof(*object)));
    object->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    object->Body.Binary = OwnedBytes(8);
    object->TypeId.NamespaceUri = OwnedString("urn:t");
    // Takes the address of the pointer, so that besides freeing the binary body, the type's URI
    // and the object it can set the caller's pointer to null.
    OpcUa_ExtensionObject_Delete(&object);
    EXPECT_EQ(object, nullptr);

    OpcUa_ExtensionObject xml;
    OpcUa_ExtensionObject_Initialize(&xml);
    xml.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    xml.Body.Xml = OwnedBytes(5);
    OpcUa_ExtensionObject_Clear(&xml);
    EXPECT_TRUE(AllZero(&xml, sizeof(xml)));

    /* a decoded body goes through its type's Clear, then is freed */
    OpcUa_EncodeableType type;
    // Leaves every slot not set below null. AllocationSize must match what CountingClear casts to,
    // since the body is allocated by that size.
    std::memset(&type, 0, sizeof(type));
    type.AllocationSize = sizeof(OpcUa_String);
    type.Clear = CountingClear;
    OpcUa_ExtensionObject decoded;
    OpcUa_Void* body = nullptr;
    // Neither the object nor the body is prepared beforehand: this call fills the one and
    // allocates the other. The body pointer stays a borrowed view, because the extension object
    // owns the block.
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&type, &decoded, &body), OpcUa_Good);
    *static_cast<OpcUa_String*>(body) = OwnedString("body");
    g_objectClears = 0;
    OpcUa_ExtensionObject_Clear(&decoded);
    // Exactly one call is right: none would leak the string in the body, and a second would run on
    // a body already cleared.
    EXPECT_EQ(g_objectClears, 1);
    EXPECT_EQ(decoded.Encoding, OpcUa_ExtensionObjectEncoding_None);
}

// What has to be freed depends on two things together, the data type and the array type, so the
// blocks below go through their combinations. Several have no expectation, as their point is the
// release itself.
TEST_F(BuiltInTypes, VariantClearFreesByTypeAndArrayType)
{
    /* an array of three strings: the contents and the array */
    OpcUa_Variant strings = ArrayOf(OpcUaType_String, 3, sizeof(OpcUa_String), 3);
    for (int i = 0; i < 3; ++i)
    {
        strings.Value.Array.Value.StringArray[i] = OwnedString("element");
    }
    OpcUa_Variant_Clear(&strings);
    EXPECT_EQ(strings.Datatype, OpcUaType_Null);
    EXPECT_EQ(strings.ArrayType, OpcUa_VariantArrayType_Scalar);

    /* an array of Int32 and one with a negative length: only the array */
    for (OpcUa_Int32 length : {4, -1, 0})
    {
        // The block always holds four Int32 values, whatever length is claimed. With -1 or 0 there
        // is no element to visit, yet the array must still be released, so freeing may not depend
        // on a positive length.
        OpcUa_Variant numbers = ArrayOf(OpcUaType_Int32, length, sizeof(OpcUa_Int32), 4);
        OpcUa_Variant_Clear(&numbers);
    }

    /* a 2x2 matrix of byte strings: elements, element array and dimensions */
    OpcUa_Variant matrix;
    OpcUa_Variant_Initialize(&matrix);
    matrix.Datatype = OpcUaType_ByteString;
    matrix.ArrayType = OpcUa_VariantArrayType_Matrix;
    matrix.Value.Matrix.NoOfDimensions = 2;
    // The dimensions lie in a block of their own next to the elements. Their product, 2 * 2 = 4,
    // has to agree with the number of elements allocated below.
    matrix.Value.Matrix.Dimensions = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Int32)));
    matrix.Value.Matrix.Dimensions[0] = 2;
    matrix.Value.Matrix.Dimensions[1] = 2;
    matrix.Value.Matrix.Value.ByteStringArray =
        static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_ByteString)));
    for (int i = 0; i < 4; ++i)
    {
        // The element block was not zeroed, so all four entries must be set before the clear reads
        // them.
        matrix.Value.Matrix.Value.ByteStringArray[i] = OwnedBytes(2);
    }
    OpcUa_Variant_Clear(&matrix);

    /* an array of Variants that hold pointer scalars: every level is freed */
    OpcUa_Variant nested = ArrayOf(OpcUaType_Variant, 7, sizeof(OpcUa_Variant), 7);
    // The elements were zeroed by ArrayOf and are therefore scalars already; each needs only its
    // data type and its value.
    OpcUa_Variant* inner = nested.Value.Array.Value.VariantArray;
    inner[0].Datatype = OpcUaType_NodeId;
    // Three layers hang together here: the text, the node id block that owns it, and the Variant
    // array that points to the block. They must be released from the inside out, or the pointers
    // to the inner ones are lost.
    inner[0].Value.NodeId = NewRecord<OpcUa_NodeId>();
    inner[0].Value.NodeId->IdentifierType = OpcUa_IdentifierType_String;
    inner[0].Value.NodeId->Identifier.String = OwnedString("id");
    inner[1].Datatype = OpcUaType_Guid;
    inner[1].Value.Guid = NewRecord<OpcUa_Guid>();
    inner[2].Datatype = OpcUaType_LocalizedText;
    inner[2].Value.LocalizedText = NewRecord<OpcUa_LocalizedText>();
    inner[2].Value.LocalizedText->Text = OwnedString("text");
    inner[3].Datatype = OpcUaType_DataValue;
    inner[3].Value.DataValue = NewRecord<OpcUa_DataValue>();
    // A DataValue contains a Variant again, so clearing this element leads back into the Variant
    // clear one level deeper.
    inner[3].Value.DataValue->Value.Datatype = OpcUaType_String;
    inner[3].Value.DataValue->Value.Value.String = OwnedString("value");
    inner[4].Datatype = OpcUaType_ExtensionObject;
    ASSERT_EQ(OpcUa_ExtensionObject_Create(&inner[4].Value.ExtensionObject), OpcUa_Good);
    inner[5].Datatype = OpcUaType_QualifiedName;
    inner[5].Value.QualifiedName = NewRecord<OpcUa_QualifiedName>();
    inner[5].Value.QualifiedName->Name = OwnedString("q");
    inner[6].Datatype = OpcUaType_ExpandedNodeId;
    inner[6].Value.ExpandedNodeId = NewRecord<OpcUa_ExpandedNodeId>();
    inner[6].Value.ExpandedNodeId->NamespaceUri = OwnedString("urn:e");
    OpcUa_Variant_Clear(&nested);

    /* a scalar Double owns nothing */
    OpcUa_Variant number;
    OpcUa_Variant_Initialize(&number);
    number.Datatype = OpcUaType_Double;
    number.Value.Double = 2.5;
    OpcUa_Variant_Clear(&number);
    EXPECT_EQ(number.Datatype, OpcUaType_Null);
}

TEST_F(BuiltInTypes, AVariantOfUnknownArrayTypeIsZeroedWithoutFreeing)
{
    OpcUa_Variant odd;
    OpcUa_Variant_Initialize(&odd);
    odd.Datatype = OpcUaType_String;
    // None of the scalar, array or matrix values. The rest of the record looks like a string array
    // of length 1, so a clear that ignored the array type would go on to release the block.
    odd.ArrayType = 7;
    void* block = OpcUa_Memory_Alloc(8);
    odd.Value.Array.Length = 1;
    odd.Value.Array.Value.Array = block;
    OpcUa_Variant_Clear(&odd);
    EXPECT_TRUE(AllZero(&odd, sizeof(odd)));
    OpcUa_Memory_Free(block); /* still ours: the clear must not have freed it */
}

TEST_F(BuiltInTypes, MatrixElementCount)
{
    // The matrix below only borrows this local array, so changing an entry changes the next count.
    OpcUa_Int32 dims[3] = {2, 0, 5};
    OpcUa_VariantMatrixValue matrix;
    std::memset(&matrix, 0, sizeof(matrix));
    matrix.Dimensions = dims;
    matrix.NoOfDimensions = 3;
    // One zero dimension empties the matrix: 2 * 0 * 5 = 0.
    EXPECT_EQ(OpcUa_VariantMatrix_GetElementCount(&matrix), 0);
    dims[1] = 3;
    // 2 * 3 * 5 = 30, with the middle dimension now 3.
    EXPECT_EQ(OpcUa_VariantMatrix_GetElementCount(&matrix), 30);
    // A negative number of dimensions gives 1, unlike 0 dimensions, which gives 0. Both are pinned
    // here although the dimensions array is still attached.
    matrix.NoOfDimensions = -1;
    EXPECT_EQ(OpcUa_VariantMatrix_GetElementCount(&matrix), 1);
    matrix.NoOfDimensions = 0;
    EXPECT_EQ(OpcUa_VariantMatrix_GetElementCount(&matrix), 0);
    matrix.NoOfDimensions = 2;
    matrix.Dimensions = nullptr;
    EXPECT_EQ(OpcUa_VariantMatrix_GetElementCount(&matrix), 0);
    EXPECT_EQ(OpcUa_VariantMatrix_GetElementCount(nullptr), 0);
}

// All sixteen bytes differ, so a swapped or misplaced one changes the text. The first three
// members are printed as numbers, and the last eight bytes are split: 01 23 form the fourth group
// and the other six the fifth.
const OpcUa_Guid kSample = {0x12345678u, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
const char kSampleText[] = "{12345678-9abc-def0-0123-456789abcdef}";

TEST_F(BuiltInTypes, GuidTextRoundTrip)
{
    // 32 digits, 4 hyphens and 2 braces make 38 characters, plus the terminating zero.
    char buffer[39];
    ASSERT_EQ(OpcUa_Guid_ToStringA(&kSample, buffer), buffer);
    EXPECT_STREQ(buffer, kSampleText);
    EXPECT_EQ(OpcUa_Guid_ToStringA(nullptr, buffer), nullptr);
    EXPECT_EQ(OpcUa_Guid_ToStringA(&kSample, nullptr), nullptr);

    // Starts with a pointer that must not be followed, which shows that the function treats the
    // parameter as pure output.
    OpcUa_String* text = reinterpret_cast<OpcUa_String*>(1);
    ASSERT_EQ(OpcUa_Guid_ToString(&kSample, &text), OpcUa_Good);
    // Built from pointer and length, so the comparison does not rely on a terminating zero.
    EXPECT_EQ(std::string(text->strContent, text->uLength), kSampleText);
    OpcUa_String_Delete(&text);
    EXPECT_EQ(OpcUa_Guid_ToString(nullptr, &text), OpcUa_BadInvalidArgument);
    EXPECT_EQ(text, nullptr);

    const char* accepted[] = {
        kSampleText,
        "{12345678-9ABC-DEF0-0123-456789ABCDEF}",
        "{12345678-9abc-def0-0123-456789abcdef} trailing text", /* not examined */
    };
    for (const char* t : accepted)
    {
        // Starts from null in every round, so that a parse which stores nothing cannot pass on the
        // previous result.
        OpcUa_Guid guid = OpcUa_Guid_Null;
        EXPECT_EQ(OpcUa_Guid_FromString(t, &guid), OpcUa_Good) << t;
        EXPECT_TRUE(OpcUa_Guid_IsEqual(&guid, &kSample)) << t;
    }
}

TEST_F(BuiltInTypes, MalformedGuidTextsAreRefusedWithoutTouchingTheGuid)
{
    const char* refused[] = {
        "",
        "12345678-9abc-def0-0123-456789abcdef",   /* no braces */
        "{12345678-9abc-def0-0123-456789abcdef",  /* no closing brace */
        "{1234567-9abc-def0-0123-456789abcdef}",  /* a digit short */
        "{123456789-abc-def0-0123-456789abcdef}", /* a digit too many */
        "{12345678-9abc-def0-0123-456789abcde}",  /* last group short */
        "{12345678_9abc-def0-0123-456789abcdef}", /* wrong separator */
        "{12345678-9abc-def0-01-23456789abcdef}", /* hyphen moved */
        "{1234567g-9abc-def0-0123-456789abcdef}", /* not hexadecimal */
        "{+1234567-9abc-def0-0123-456789abcdef}", /* signs are no digits */
        "{ 1234567-9abc-def0-0123-456789abcdef}", /* nor is white space */
        "{12345678-9abc-def0-0123-456789abcdef)", /* wrong closing */
        "{12345678-9abc",                         /* cut short */
    };
    for (const char* t : refused)
    {
        /* guard bytes around the GUID catch writes beyond it */
        struct
        {
            unsigned char before[8];
            OpcUa_Guid guid;
            unsigned char after[8];
        } guarded;
        // The GUID itself is filled as well as its guards. A parser that stored the first groups
        // before finding an error in a later one would leave bytes other than 0xEE, so nothing may
        // be written until the whole text is accepted.
        std::memset(&guarded, 0xEE, sizeof(guarded));
        EXPECT_EQ(OpcUa_Guid_FromString(t, &guarded.guid), OpcUa_BadInvalidArgument) << t;
        for (size_t i = 0; i < sizeof(guarded); ++i)
        {
            ASSERT_EQ(reinterpret_cast<unsigned char*>(&guarded)[i], 0xEE) << t << " byte " << i;
        }
    }
    OpcUa_Guid guid;
    EXPECT_EQ(OpcUa_Guid_FromString(nullptr, &guid), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Guid_FromString(kSampleText, nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(BuiltInTypes, GuidCompareCopyAndCreate)
{
    OpcUa_Guid copy = OpcUa_Guid_Null;
    EXPECT_TRUE(OpcUa_Guid_IsNull(&copy));
    EXPECT_TRUE(OpcUa_Guid_IsNull(nullptr));
    ASSERT_EQ(OpcUa_Guid_Copy(&copy, &kSample), OpcUa_Good);
    EXPECT_TRUE(OpcUa_Guid_IsEqual(&copy, &kSample));
    EXPECT_FALSE(OpcUa_Guid_IsNull(&copy));
    // Source and destination may be the same record.
    EXPECT_EQ(OpcUa_Guid_Copy(&copy, &copy), OpcUa_Good);
    EXPECT_EQ(OpcUa_Guid_Copy(nullptr, &kSample), OpcUa_BadInvalidArgument);
    // Flips the lowest bit of the last byte, 0xef to 0xee, so the comparison has to reach the end
    // to see the difference.
    copy.Data4[7] ^= 1;
    EXPECT_FALSE(OpcUa_Guid_IsEqual(&copy, &kSample));
    EXPECT_TRUE(OpcUa_Guid_IsEqual(&copy, &copy));
    EXPECT_FALSE(OpcUa_Guid_IsEqual(&copy, nullptr));

    OpcUa_Guid first, second;
    ASSERT_EQ(OpcUa_Guid_Create(&first), &first);
    ASSERT_EQ(OpcUa_Guid_Create(&second), &second);
    EXPECT_FALSE(OpcUa_Guid_IsEqual(&first, &second));
    // The top four bits of Data3 hold the version: 0x4abc >> 12 is 4.
    EXPECT_EQ(first.Data3 >> 12, 4); /* version 4 */
    // The mask keeps the top two bits, which must be 10 in binary, so the byte lies between 0x80
    // and 0xBF.
    EXPECT_EQ(first.Data4[0] & 0xC0, 0x80);
    EXPECT_EQ(OpcUa_Guid_Create(nullptr), nullptr);
}

} // namespace

}  // namespace builtintypes_test
