// node-opcua as an independent oracle of the binary encoding: it encodes a
// table of values (encode_samples.js); the decoder must read every sample
// whole, a few decoded values are checked field by field, and the encoder
// must write each one back byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "interop/peer_samples.h"
#include "stack/types/codec_test_support.h"

namespace codec_interop_test {

using namespace CodecTest;

namespace {

using PeerSamples::Sample;
using PeerSamples::Text;

/* Where writing the value read back differs from the peer's bytes: with a
 * namespace URI the peer takes the full numeric form, the encoder the
 * smallest. */
const std::map<std::string, std::string> kOwnForm = {
    {"ExpandedNodeId.nsu=urn:x;i=5", "80 05 05000000 75726e3a78"},
};

/* Field checks of some decoded samples; answers whether it knew the name. */
template <typename T>
bool CheckValue(const std::string&, const T&)
{
    // Chosen for a type without an overload of its own below, such as OpcUa_Boolean: a
    // non-template overload wins when both match exactly. Such samples still get the whole round
    // trip, but do not count in m_checked.
    return false;
}

// True means the name was recognised, not that the value was right: EXPECT_EQ records a failure
// and goes on, so a wrong value still counts as a check that found its sample.
bool CheckValue(const std::string& name, const OpcUa_Int32& v)
{
    if (name != "Int32.-123456789")
    {
        return false;
    }
    EXPECT_EQ(v, -123456789);
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_Double& v)
{
    if (name != "Double.-0.25")
    {
        return false;
    }
    // Exact comparison is sound here: 0.25 is a power of two, so the double holds it without
    // rounding.
    EXPECT_EQ(v, -0.25);
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_String& v)
{
    // \xC3\xA9 is the UTF-8 form of one accented letter. The escape ends at 'l' because that is no
    // hex digit; a letter from a to f there would be taken into it.
    if (name != "String.h\xC3\xA9llo")
    {
        return false;
    }
    EXPECT_EQ(Text(v), "h\xC3\xA9llo");
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_DateTime& v)
{
    if (name != "DateTime.2020-01-01T00:00:00Z")
    {
        return false;
    }
    /* (1577836800 s since 1970 + 11644473600 s from 1601) in 100 ns ticks */
    EXPECT_EQ(((OpcUa_UInt64)v.dwHighDateTime << 32) | v.dwLowDateTime, 132223104000000000ull);
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_Guid& v)
{
    if (name != "Guid.72962B91-FA75-4AE6-8D28-B404DC7DAF63")
    {
        return false;
    }
    // One char more than the lexical length, for the terminating zero. The text compared below has
    // braces and lower-case digits, while the sample's name has upper-case ones and no braces.
    char text[OPCUA_GUID_LEXICAL_LENGTH + 1];
    EXPECT_STREQ(OpcUa_Guid_ToStringA(&v, text), "{72962b91-fa75-4ae6-8d28-b404dc7daf63}");
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_NodeId& v)
{
    if (name == "NodeId.ns=2;s=Hello")
    {
        EXPECT_EQ(v.IdentifierType, OpcUa_IdentifierType_String);
        EXPECT_EQ(v.NamespaceIndex, 2);
        EXPECT_EQ(Text(v.Identifier.String), "Hello");
        return true;
    }
    if (name == "NodeId.ns=1;i=70000")
    {
        // 70000 is above 65535, so the identifier does not fit 16 bits and the sample exercises
        // the full numeric form.
        EXPECT_EQ(v.IdentifierType, OpcUa_IdentifierType_Numeric);
        EXPECT_EQ(v.NamespaceIndex, 1);
        EXPECT_EQ(v.Identifier.Numeric, 70000u);
        return true;
    }
    return false;
}

bool CheckValue(const std::string& name, const OpcUa_ExpandedNodeId& v)
{
    if (name == "ExpandedNodeId.svr=3;ns=1;s=A")
    {
        EXPECT_EQ(v.ServerIndex, 3u);
        EXPECT_EQ(v.NodeId.NamespaceIndex, 1);
        EXPECT_EQ(Text(v.NodeId.Identifier.String), "A");
        return true;
    }
    if (name == "ExpandedNodeId.nsu=urn:x;i=5")
    {
        // This is the sample whose written form is looked up in kOwnForm, so the decoded fields
        // are checked here apart from the byte comparison in RoundTrip.
        EXPECT_EQ(Text(v.NamespaceUri), "urn:x");
        EXPECT_EQ(v.NodeId.Identifier.Numeric, 5u);
        return true;
    }
    return false;
}

bool CheckValue(const std::string& name, const OpcUa_LocalizedText& v)
{
    if (name != "LocalizedText.en:Hello")
    {
        return false;
    }
    EXPECT_EQ(Text(v.Locale), "en");
    EXPECT_EQ(Text(v.Text), "Hello");
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_Variant& v)
{
    if (name != "Variant.Int32Matrix2x3")
    {
        return false;
    }
    EXPECT_EQ(v.Datatype, OpcUaType_Int32);
    EXPECT_EQ(v.ArrayType, OpcUa_VariantArrayType_Matrix);
    EXPECT_EQ(v.Value.Matrix.NoOfDimensions, 2);
    // The expectation above does not stop the function, so this test keeps the two dimensions from
    // being read when the count is wrong.
    if (v.Value.Matrix.NoOfDimensions == 2)
    {
        EXPECT_EQ(v.Value.Matrix.Dimensions[0], 2);
        EXPECT_EQ(v.Value.Matrix.Dimensions[1], 3);
        // A 2x3 matrix has 6 elements in one flat array, so index 5 is the last one, reached only
        // if the whole matrix was decoded.
        EXPECT_EQ(v.Value.Matrix.Value.Int32Array[5], 6);
    }
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_DataValue& v)
{
    if (name != "DataValue.all")
    {
        return false;
    }
    EXPECT_EQ(v.StatusCode, 0x40920000u);
    EXPECT_EQ(v.Value.Datatype, OpcUaType_UInt16);
    EXPECT_EQ(v.Value.Value.UInt16, 7);
    return true;
}

bool CheckValue(const std::string& name, const OpcUa_DiagnosticInfo& v)
{
    if (name != "DiagnosticInfo.nested")
    {
        return false;
    }
    EXPECT_EQ(v.SymbolicId, 1);
    EXPECT_EQ(v.NamespaceUri, 2);
    EXPECT_EQ(v.Locale, 3);
    EXPECT_EQ(v.LocalizedText, 4);
    EXPECT_EQ(Text(v.AdditionalInfo), "more");
    EXPECT_EQ(v.InnerStatusCode, 0x800A0000u);
    // The pointer is tested before it is followed, so a missing inner record is a failed
    // expectation and not a crash.
    EXPECT_TRUE(v.InnerDiagnosticInfo != nullptr && v.InnerDiagnosticInfo->SymbolicId == 7);
    return true;
}

// Has the signature RoundTrip expects of its clear argument, for the fixed-size kinds that own no
// memory. A type with strings or arrays inside needs its own Clear function, or what the decoder
// allocated would leak.
template <typename T>
void ZeroRecord(T* value)
{
    std::memset((void*)value, 0, sizeof(T));
}

class NodeOpcuaSamples : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        /* the tables every channel and endpoint uses */
        m_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        // The message test searches this same table, which lets it compare the decoded type with
        // its own by pointer.
        m_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    }

    // The codec structs hold function pointers, so read and write are pointers to those members:
    // d->*read fetches the function, which then gets the codec itself as first argument. T stands
    // first so that a caller names it alone and the slot types are deduced.
    template <typename T, typename ReadSlot, typename WriteSlot>
    void RoundTrip(const Sample& sample, ReadSlot* OpcUa_Decoder::*read, WriteSlot* OpcUa_Encoder::*write,
                   void (*clear)(T*))
    {
        T value;
        OpcUa_UInt32 left = 0;
        // A failed decode leaves RoundTrip before the uninitialised value is used. It returns from
        // this function alone, so the caller's loop goes on with the next sample.
        ASSERT_EQ(Decode(sample.bytes, [&](OpcUa_Decoder* d) { return (d->*read)(d, nullptr, &value); }, &left),
                  OpcUa_Good);
        // A reader can return Good and still stop short; bytes left over show that.
        EXPECT_EQ(left, 0u);
        if (CheckValue(sample.name, value))
        {
            ++m_checked;
        }
        // Starts at -1, which no byte count equals, so a writer that never sets the size fails the
        // comparison below.
        OpcUa_Int32 size = -1;
        // With a size pointer the writer is asked for the length, and the bytes returned are
        // ignored; the second call passes null and does the writing. Both must agree.
        Encode([&](OpcUa_Encoder* e) { return (e->*write)(e, nullptr, &value, &size); });
        Bytes again = Encode([&](OpcUa_Encoder* e) { return (e->*write)(e, nullptr, &value, nullptr); });
        EXPECT_EQ(size, (OpcUa_Int32)again.size());
        auto own = kOwnForm.find(sample.name);
        // The table's text goes through FromHex and ToHex so that its spacing does not matter in
        // the comparison.
        EXPECT_EQ(ToHex(again), own != kOwnForm.end() ? ToHex(FromHex(own->second)) : ToHex(sample.bytes));
        // Comes last, since both writes and the field checks read the value.
        clear(&value);
    }

    // Counts recognised samples. Nine types check one name, NodeId and ExpandedNodeId two each: 9
    // + 4 = 13, the number the test expects, so a new check must raise it.
    int m_checked = 0;
};

TEST_F(NodeOpcuaSamples, DecodeAndEncodeBackByteForByte)
{
    std::string why;
    const std::vector<Sample>& samples = PeerSamples::Load("encode_samples.js", &why);
    if (!why.empty())
    {
        GTEST_SKIP() << why;
    }
    ASSERT_GE(samples.size(), 60u);
    int handled = 0;
    for (const Sample& sample : samples)
    {
        SCOPED_TRACE(sample.name);
        // Cuts at the first dot: "Double.-0.25" gives "Double", whatever dots follow.
        const std::string kind = sample.name.substr(0, sample.name.find('.'));
        // Counted in advance because a matching kind leaves the loop body by continue; a sample
        // that matches none is taken off again at the end.
        ++handled;
// One name gives both the string compared and the Read and Write members. The continue must bind
// to the sample loop, so the body cannot be wrapped in a do-while.
#define OSTRIK_SAMPLE_KIND(xName, xType, xClear)                                                  \
    if (kind == #xName)                                                                           \
    {                                                                                             \
        RoundTrip<xType>(sample, &OpcUa_Decoder::Read##xName, &OpcUa_Encoder::Write##xName, xClear); \
        continue;                                                                                 \
    }
        OSTRIK_SAMPLE_KIND(Boolean, OpcUa_Boolean, ZeroRecord<OpcUa_Boolean>)
        OSTRIK_SAMPLE_KIND(SByte, OpcUa_SByte, ZeroRecord<OpcUa_SByte>)
        OSTRIK_SAMPLE_KIND(Byte, OpcUa_Byte, ZeroRecord<OpcUa_Byte>)
        OSTRIK_SAMPLE_KIND(Int16, OpcUa_Int16, ZeroRecord<OpcUa_Int16>)
        OSTRIK_SAMPLE_KIND(UInt16, OpcUa_UInt16, ZeroRecord<OpcUa_UInt16>)
        OSTRIK_SAMPLE_KIND(Int32, OpcUa_Int32, ZeroRecord<OpcUa_Int32>)
        OSTRIK_SAMPLE_KIND(UInt32, OpcUa_UInt32, ZeroRecord<OpcUa_UInt32>)
        OSTRIK_SAMPLE_KIND(Int64, OpcUa_Int64, ZeroRecord<OpcUa_Int64>)
        OSTRIK_SAMPLE_KIND(UInt64, OpcUa_UInt64, ZeroRecord<OpcUa_UInt64>)
        OSTRIK_SAMPLE_KIND(Float, OpcUa_Float, ZeroRecord<OpcUa_Float>)
        OSTRIK_SAMPLE_KIND(Double, OpcUa_Double, ZeroRecord<OpcUa_Double>)
        OSTRIK_SAMPLE_KIND(String, OpcUa_String, OpcUa_String_Clear)
        OSTRIK_SAMPLE_KIND(DateTime, OpcUa_DateTime, ZeroRecord<OpcUa_DateTime>)
        OSTRIK_SAMPLE_KIND(Guid, OpcUa_Guid, ZeroRecord<OpcUa_Guid>)
        OSTRIK_SAMPLE_KIND(ByteString, OpcUa_ByteString, OpcUa_ByteString_Clear)
        OSTRIK_SAMPLE_KIND(StatusCode, OpcUa_StatusCode, ZeroRecord<OpcUa_StatusCode>)
        OSTRIK_SAMPLE_KIND(NodeId, OpcUa_NodeId, OpcUa_NodeId_Clear)
        OSTRIK_SAMPLE_KIND(ExpandedNodeId, OpcUa_ExpandedNodeId, OpcUa_ExpandedNodeId_Clear)
        OSTRIK_SAMPLE_KIND(QualifiedName, OpcUa_QualifiedName, OpcUa_QualifiedName_Clear)
        OSTRIK_SAMPLE_KIND(LocalizedText, OpcUa_LocalizedText, OpcUa_LocalizedText_Clear)
        OSTRIK_SAMPLE_KIND(Variant, OpcUa_Variant, OpcUa_Variant_Clear)
        OSTRIK_SAMPLE_KIND(DataValue, OpcUa_DataValue, OpcUa_DataValue_Clear)
        OSTRIK_SAMPLE_KIND(DiagnosticInfo, OpcUa_DiagnosticInfo, OpcUa_DiagnosticInfo_Clear)
#undef OSTRIK_SAMPLE_KIND
        --handled;
        /* messages have a test of their own */
        EXPECT_EQ(kind, "Message") << "no reader for this sample";
    }
    // Exactly one sample may fall through, the message: with 61 samples, handled must be 60.
    EXPECT_EQ(handled + 1, (int)samples.size());
    /* every field check found its sample */
    EXPECT_EQ(m_checked, 13);
}

TEST_F(NodeOpcuaSamples, ServiceMessageDecodesAndEncodesBack)
{
    std::string why;
    const std::vector<Sample>& samples = PeerSamples::Load("encode_samples.js", &why);
    if (!why.empty())
    {
        GTEST_SKIP() << why;
    }
    OpcUa_EncodeableType* readRequest = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 631, nullptr, &readRequest),
              OpcUa_Good);
    ASSERT_NE(readRequest, nullptr);
    const Sample* message = nullptr;
    for (const Sample& sample : samples)
    {
        if (sample.name == "Message.ReadRequest")
        {
            message = &sample;
        }
    }
    ASSERT_NE(message, nullptr);
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* body = nullptr;
    OpcUa_UInt32 left = 0;
    ASSERT_EQ(Decode(message->bytes, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &body); }, &left),
              OpcUa_Good);
    EXPECT_EQ(left, 0u);
    // Must hold before the cast below, as body is an untyped pointer and type alone tells what it
    // points to.
    ASSERT_EQ(type, readRequest);
    const OpcUa_ReadRequest* read = static_cast<const OpcUa_ReadRequest*>(body);
    EXPECT_EQ(read->RequestHeader.RequestHandle, 42u);
    EXPECT_EQ(read->RequestHeader.TimeoutHint, 5000u);
    EXPECT_EQ(read->TimestampsToReturn, OpcUa_TimestampsToReturn_Both);
    // Fatal, because element 0 is read next.
    ASSERT_EQ(read->NoOfNodesToRead, 1);
    EXPECT_EQ(read->NodesToRead[0].NodeId.NamespaceIndex, 2);
    EXPECT_EQ(Text(read->NodesToRead[0].NodeId.Identifier.String), "Hello");
    EXPECT_EQ(read->NodesToRead[0].AttributeId, 13u);
    Bytes again = Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, body, type); });
    EXPECT_EQ(ToHex(again), ToHex(message->bytes));
    // Frees the body by its type description, so it follows the last use of read and body.
    OpcUa_EncodeableObject_Delete(type, &body);
}

} // namespace

}  // namespace codec_interop_test
