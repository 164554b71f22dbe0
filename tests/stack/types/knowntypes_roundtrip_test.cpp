/* Every known type through the binary codec: filled and empty records
 * measure exactly what they write, read back into records that write the
 * same bytes again, travel as messages found by their binary encoding id,
 * and refuse truncated bodies without leaving anything behind. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "stack/types/codec_test_support.h"
#include "stack/types/types_test_support.h"

namespace knowntypes_roundtrip_test {

namespace {

using CodecTest::Bytes;
using CodecTest::FromHex;
using CodecTest::ToHex;
using TypesTest::FillingDecoder;
using TypesTest::KnownTypes;
using TypesTest::Value;

/* The codec over the stack's own namespace and type tables, as channels and
 * endpoints use it. */
class KnownTypesCodec : public CodecTest::Fixture
{
protected:
    void SetUp() override
    {
        CodecTest::Fixture::SetUp();
        m_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        m_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    }

    /* The body bytes of a record, checked against the size that GetSize and
     * the encoder's size mode give for it. */
    Bytes Body(OpcUa_EncodeableType* type, OpcUa_Void* value)
    {
        OpcUa_Int32 measured = -1;
        OpcUa_Int32 viaEncoder = -1;
        Encode([&](OpcUa_Encoder* e) {
            OpcUa_StatusCode status = type->GetSize(value, e, &measured);
            return OpcUa_IsBad(status) ? status : e->WriteEncodeable(e, nullptr, value, type, &viaEncoder);
        });
        Bytes bytes = Encode([&](OpcUa_Encoder* e) { return type->Encode(value, e); });
        EXPECT_EQ(measured, static_cast<OpcUa_Int32>(bytes.size()));
        EXPECT_EQ(viaEncoder, measured);
        return bytes;
    }

    OpcUa_StatusCode ReadBody(const Bytes& bytes, OpcUa_EncodeableType* type, OpcUa_Void* value,
                              OpcUa_UInt32* pLeft = nullptr)
    {
        return Decode(bytes, [&](OpcUa_Decoder* d) { return d->ReadEncodeable(d, nullptr, type, value); }, pLeft);
    }

    /* Body bytes of a filled record, and the record read back from them
     * writes the same bytes. */
    void ExpectRoundTrip(OpcUa_EncodeableType* type, OpcUa_Void* value)
    {
        Bytes bytes = Body(type, value);
        Value back(type);
        OpcUa_UInt32 left = 1;
        ASSERT_EQ(ReadBody(bytes, type, back.get(), &left), OpcUa_Good);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(ToHex(Body(type, back.get())), ToHex(bytes));
    }
};

TEST_F(KnownTypesCodec, EveryTypeFilledOrEmptyWritesWhatItMeasuresAndReadsBackTheSame)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value empty(type);
        empty.initialize();
        ExpectRoundTrip(type, empty.get());

        Value filled(type);

        ASSERT_EQ(filled.fill(), OpcUa_Good);
        ExpectRoundTrip(type, filled.get());
    }
}

TEST_F(KnownTypesCodec, EveryTypeTravelsAsAMessageFoundByItsBinaryEncodingId)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value filled(type);
        ASSERT_EQ(filled.fill(), OpcUa_Good);
        Bytes message = Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, filled.get(), type); });

        OpcUa_EncodeableType* found = nullptr;
        OpcUa_Void* read = nullptr;
        OpcUa_UInt32 left = 1;
        ASSERT_EQ(Decode(message, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &found, &read); }, &left),
                  OpcUa_Good);
        EXPECT_EQ(left, 0u);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->TypeName, type->TypeName);
        EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, read, found); })), ToHex(message));
        OpcUa_EncodeableObject_Delete(found, &read);
    }
}

/* Every cut of a filled body fails with the decoder's status and leaves the
 * record as after Initialize, owning nothing (the leak checker watches). */
TEST_F(KnownTypesCodec, TruncatedBodiesFailCleanlyAndLeaveTheRecordCleared)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value filled(type);
        ASSERT_EQ(filled.fill(), OpcUa_Good);
        const Bytes bytes = Body(type, filled.get());
        Value empty(type);
        empty.initialize();
        const Bytes emptyBytes = Body(type, empty.get());
        /* all cuts of small bodies, a spread of cuts through big ones */
        const size_t step = std::max<size_t>(1, bytes.size() / 48);
        for (size_t length = 0; length < bytes.size(); length += step)
        {
            Value back(type);
            Bytes cut(bytes.begin(), bytes.begin() + length);
            EXPECT_TRUE(OpcUa_IsBad(ReadBody(cut, type, back.get()))) << length;
            EXPECT_EQ(ToHex(Body(type, back.get())), ToHex(emptyBytes)) << length;
        }
    }
}

/* Wire forms and sizes of a few small types. */
TEST_F(KnownTypesCodec, SmallTypesHaveTheirExactWireForm)
{
    OpcUa_TimeZoneDataType zone;
    OpcUa_TimeZoneDataType_Initialize(&zone);
    zone.Offset = -60;
    zone.DaylightSavingInOffset = OpcUa_True;
    EXPECT_EQ(ToHex(Body(&OpcUa_TimeZoneDataType_EncodeableType, &zone)), "c4ff01");

    OpcUa_ServiceCounterDataType counter;
    OpcUa_ServiceCounterDataType_Initialize(&counter);
    counter.TotalCount = 5;
    counter.ErrorCount = 1;
    EXPECT_EQ(ToHex(Body(&OpcUa_ServiceCounterDataType_EncodeableType, &counter)), "0500000001000000");

    const struct
    {
        OpcUa_EncodeableType* type;
        size_t size;
    } sizes[] = {{&OpcUa_ServiceCounterDataType_EncodeableType, 8}, {&OpcUa_TimeZoneDataType_EncodeableType, 3},
                 {&OpcUa_AggregateConfiguration_EncodeableType, 5}, {&OpcUa_ElementOperand_EncodeableType, 4},
                 {&OpcUa_ComplexNumberType_EncodeableType, 8},     {&OpcUa_DoubleComplexNumberType_EncodeableType, 16},
                 {&OpcUa_Range_EncodeableType, 16},                {&OpcUa_XVType_EncodeableType, 12}};
    for (const auto& c : sizes)
    {
        Value value(c.type);
        value.initialize();
        EXPECT_EQ(Body(c.type, value.get()).size(), c.size) << c.type->TypeName;
    }

    /* nested records are inline, without id or length: 29 counters of 8
     * bytes in the session diagnostics */
    Value session(&OpcUa_SessionDiagnosticsDataType_EncodeableType);
    session.initialize();
    Value description(&OpcUa_ApplicationDescription_EncodeableType);
    description.initialize();
    const size_t fixed = 2 /* SessionId */ + 4 * 4 /* SessionName, ServerUri, EndpointUrl, LocaleIds */ +
                         8 /* ActualSessionTimeout */ + 4 /* MaxResponseMessageSize */ + 2 * 8 /* the two times */ +
                         3 * 4 /* the current counts */ + 4 /* UnauthorizedRequestCount */ + 29 * 8;
    EXPECT_EQ(Body(&OpcUa_SessionDiagnosticsDataType_EncodeableType, session.get()).size(),
              fixed + Body(&OpcUa_ApplicationDescription_EncodeableType, description.get()).size());
}

TEST_F(KnownTypesCodec, AFaultIsItsResponseHeaderAloneAndAnAnonymousTokenItsPolicyId)
{
    Value fault(&OpcUa_ServiceFault_EncodeableType);
    FillingDecoder filler;
    ASSERT_EQ(OpcUa_ServiceFault_Decode(static_cast<OpcUa_ServiceFault*>(fault.get()), filler.get()), OpcUa_Good);
    EXPECT_EQ(ToHex(Body(&OpcUa_ServiceFault_EncodeableType, fault.get())),
              ToHex(Body(&OpcUa_ResponseHeader_EncodeableType,
                         &static_cast<OpcUa_ServiceFault*>(fault.get())->ResponseHeader)));

    OpcUa_AnonymousIdentityToken token;
    OpcUa_AnonymousIdentityToken_Initialize(&token);
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&token.PolicyId, "anon"), OpcUa_Good);
    EXPECT_EQ(ToHex(Body(&OpcUa_AnonymousIdentityToken_EncodeableType, &token)), "04000000616e6f6e");
}

/* A value outside an enumeration's table becomes its Invalid member where
 * there is one and otherwise fails the whole record, which is cleared. The
 * encoder writes any value, so each case starts from an encoded record. */
TEST_F(KnownTypesCodec, EnumerationValuesOutsideTheirTables)
{
    struct Case
    {
        OpcUa_EncodeableType* type;
        size_t offset;
        OpcUa_Int32 written;
        OpcUa_StatusCode status;
        OpcUa_Int32 read;
    };
    const Case cases[] = {
        {&OpcUa_ReadRequest_EncodeableType, offsetof(OpcUa_ReadRequest, TimestampsToReturn), 7, OpcUa_Good, 4},
        {&OpcUa_EndpointDescription_EncodeableType, offsetof(OpcUa_EndpointDescription, SecurityMode), 9, OpcUa_Good, 0},
        {&OpcUa_BrowseDescription_EncodeableType, offsetof(OpcUa_BrowseDescription, BrowseDirection), 9, OpcUa_Good, 3},
        {&OpcUa_UserTokenPolicy_EncodeableType, offsetof(OpcUa_UserTokenPolicy, TokenType), 9,
         OpcUa_BadInvalidArgument, 0},
        {&OpcUa_MonitoredItemCreateRequest_EncodeableType, offsetof(OpcUa_MonitoredItemCreateRequest, MonitoringMode),
         7, OpcUa_BadInvalidArgument, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type->TypeName);
        Value value(c.type);
        FillingDecoder filler;
        ASSERT_EQ(c.type->Decode(value.get(), filler.get()), OpcUa_Good);
        std::memcpy(static_cast<OpcUa_Byte*>(value.get()) + c.offset, &c.written, sizeof(c.written));
        Bytes bytes = Body(c.type, value.get());

        Value back(c.type);
        EXPECT_EQ(ReadBody(bytes, c.type, back.get()), c.status);
        OpcUa_Int32 read = -1;
        std::memcpy(&read, static_cast<OpcUa_Byte*>(back.get()) + c.offset, sizeof(read));
        EXPECT_EQ(read, c.read);
        if (OpcUa_IsBad(c.status))
        {
            Value empty(c.type);
            empty.initialize();
            EXPECT_EQ(ToHex(Body(c.type, back.get())), ToHex(Body(c.type, empty.get())));
        }
    }
}

/* Bodies of abstract fields come back as the concrete type their binary
 * encoding id names. */
TEST_F(KnownTypesCodec, ExtensionObjectFieldsDecodeIntoTheTypeOfTheirBody)
{
    OpcUa_AddNodesItem item;
    OpcUa_AddNodesItem_Initialize(&item);
    OpcUa_Void* attributes = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_VariableAttributes_EncodeableType, &item.NodeAttributes,
                                                     &attributes),
              OpcUa_Good);
    static_cast<OpcUa_VariableAttributes*>(attributes)->ValueRank = -1;
    Bytes bytes = Body(&OpcUa_AddNodesItem_EncodeableType, &item);
    OpcUa_AddNodesItem_Clear(&item);

    OpcUa_AddNodesItem back;
    ASSERT_EQ(ReadBody(bytes, &OpcUa_AddNodesItem_EncodeableType, &back), OpcUa_Good);
    ASSERT_EQ(back.NodeAttributes.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(back.NodeAttributes.Body.EncodeableObject.Type->BinaryEncodingTypeId, 357u);
    EXPECT_STREQ(back.NodeAttributes.Body.EncodeableObject.Type->TypeName, "VariableAttributes");
    EXPECT_EQ(static_cast<OpcUa_VariableAttributes*>(back.NodeAttributes.Body.EncodeableObject.Object)->ValueRank, -1);
    OpcUa_AddNodesItem_Clear(&back);

    OpcUa_EncodeableType* operands[] = {&OpcUa_ElementOperand_EncodeableType, &OpcUa_LiteralOperand_EncodeableType,
                                        &OpcUa_AttributeOperand_EncodeableType,
                                        &OpcUa_SimpleAttributeOperand_EncodeableType};
    OpcUa_ContentFilterElement element;
    OpcUa_ContentFilterElement_Initialize(&element);
    element.NoOfFilterOperands = 4;
    element.FilterOperands = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_ExtensionObject)));
    ASSERT_NE(element.FilterOperands, nullptr);
    for (int i = 0; i < 4; ++i)
    {
        OpcUa_Void* operand = nullptr;
        ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(operands[i], &element.FilterOperands[i], &operand), OpcUa_Good);
    }
    bytes = Body(&OpcUa_ContentFilterElement_EncodeableType, &element);
    OpcUa_ContentFilterElement_Clear(&element);
    ASSERT_EQ(ReadBody(bytes, &OpcUa_ContentFilterElement_EncodeableType, &element), OpcUa_Good);
    ASSERT_EQ(element.NoOfFilterOperands, 4);
    const OpcUa_UInt32 ids[] = {594, 597, 600, 603};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(element.FilterOperands[i].Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
        EXPECT_EQ(element.FilterOperands[i].Body.EncodeableObject.Type->BinaryEncodingTypeId, ids[i]);
    }
    OpcUa_ContentFilterElement_Clear(&element);
}

}  // namespace

namespace {

int g_stringWrites = 0;
int g_uint32Reads = 0;

/* Slots of the caller's own that count their calls and write and read
 * straight on the instance's stream. */
OpcUa_StatusCode CountingWriteString(OpcUa_Handle e, const OpcUa_CharA*, OpcUa_String* value, OpcUa_Int32* size)
{
    ++g_stringWrites;
    if (size != nullptr)
    {
        *size = 4 + (OpcUa_Int32)OpcUa_String_StrSize(value);
        return OpcUa_Good;
    }
    return OpcUa_String_BinaryEncode(value, ((OpcUa_BinaryEncoder*)((OpcUa_Encoder*)e)->Handle)->Ostrm);
}

OpcUa_StatusCode CountingReadUInt32(OpcUa_Handle d, const OpcUa_CharA*, OpcUa_UInt32* value)
{
    ++g_uint32Reads;
    return OpcUa_UInt32_BinaryDecode(value, ((OpcUa_BinaryDecoder*)((OpcUa_Decoder*)d)->Handle)->Istrm);
}

/* The codec reads and writes known types with its own readers and writers
 * only while the instance's slots hold them: a slot replaced in an instance
 * is called for every field of its kind, nested ones and QualifiedName parts
 * included. */
TEST_F(KnownTypesCodec, ReplacedSlotsAreCalledForEveryFieldOfTheirKind)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    OpcUa_ReadValueId items[2];
    for (OpcUa_ReadValueId& item : items)
    {
        OpcUa_ReadValueId_Initialize(&item);
        item.AttributeId = 13;
    }
    request.NoOfNodesToRead = 2;
    request.NodesToRead = items;

    g_stringWrites = 0;
    Bytes bytes = Encode([&](OpcUa_Encoder* e) {
        e->WriteString = CountingWriteString;
        return e->WriteEncodeable(e, "Request", &request, &OpcUa_ReadRequest_EncodeableType, nullptr);
    });
    /* the header's AuditEntryId, then IndexRange and DataEncoding's Name of each item */
    EXPECT_EQ(g_stringWrites, 5);
    Bytes plain = Encode([&](OpcUa_Encoder* e) {
        return e->WriteEncodeable(e, "Request", &request, &OpcUa_ReadRequest_EncodeableType, nullptr);
    });
    EXPECT_EQ(ToHex(bytes), ToHex(plain));

    g_uint32Reads = 0;
    OpcUa_ReadRequest back;
    ASSERT_EQ(Decode(bytes,
                     [&](OpcUa_Decoder* d) {
                         d->ReadUInt32 = CountingReadUInt32;
                         return d->ReadEncodeable(d, "Request", &OpcUa_ReadRequest_EncodeableType, &back);
                     }),
              OpcUa_Good);
    /* RequestHandle, ReturnDiagnostics, TimeoutHint, and each item's AttributeId */
    EXPECT_EQ(g_uint32Reads, 5);
    ASSERT_EQ(back.NoOfNodesToRead, 2);
    EXPECT_EQ(back.NodesToRead[1].AttributeId, 13u);
    OpcUa_ReadRequest_Clear(&back);
}

} // namespace

}  // namespace knowntypes_roundtrip_test
