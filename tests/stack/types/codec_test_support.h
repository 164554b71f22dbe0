/* Helpers of the binary codec tests: the stack up with an encoder and a
 * decoder template, a message context of their own (tables and limits the
 * test may change), bytes as hex, and a small structure type written by the
 * rule that the generated types follow. */
#ifndef OSTRIK_TESTS_CODEC_TEST_SUPPORT_H_
#define OSTRIK_TESTS_CODEC_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memorystream.h"
#include "opcua_stringtable.h"
#include "stack/core/stack_test_support.h"

namespace CodecTest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    std::string digits;
    for (char c : hex)
    {
        if (c != ' ')
        {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
    {
        bytes.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

inline std::string ToHex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes)
    {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

/* A structure of an Int32 "A" and a String "B", with the five functions the
 * codec reaches it through. */
struct Pair
{
    OpcUa_Int32 A;
    OpcUa_String B;
};

inline void Pair_Initialize(OpcUa_Void* p)
{
    Pair* v = (Pair*)p;
    v->A = 0;
    OpcUa_String_Initialize(&v->B);
}

inline void Pair_Clear(OpcUa_Void* p)
{
    Pair* v = (Pair*)p;
    v->A = 0;
    OpcUa_String_Clear(&v->B);
}

inline OpcUa_StatusCode Pair_GetSize(OpcUa_Void* p, OpcUa_Encoder* e, OpcUa_Int32* pSize)
{
    Pair* v = (Pair*)p;
    OpcUa_Int32 a = 0;
    OpcUa_Int32 b = 0;
    *pSize = -1;
    OpcUa_StatusCode status = e->WriteInt32(e, "A", &v->A, &a);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    status = e->WriteString(e, "B", &v->B, &b);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    *pSize = a + b;
    return status;
}

inline OpcUa_StatusCode Pair_Encode(OpcUa_Void* p, OpcUa_Encoder* e)
{
    Pair* v = (Pair*)p;
    OpcUa_StatusCode status = e->WriteInt32(e, "A", &v->A, nullptr);
    return OpcUa_IsBad(status) ? status : e->WriteString(e, "B", &v->B, nullptr);
}

inline OpcUa_StatusCode Pair_Decode(OpcUa_Void* p, OpcUa_Decoder* d)
{
    Pair* v = (Pair*)p;
    Pair_Initialize(v);
    OpcUa_StatusCode status = d->ReadInt32(d, "A", &v->A);
    if (OpcUa_IsNotBad(status))
    {
        status = d->ReadString(d, "B", &v->B);
    }
    if (OpcUa_IsBad(status))
    {
        Pair_Clear(v);
    }
    return status;
}

/* Data type 296, XML encoding 297, binary encoding 298 in namespace 0, or
 * the same ids under a namespace URI. */
inline OpcUa_EncodeableType PairType(const char* uri = nullptr)
{
    OpcUa_EncodeableType type;
    std::memset(&type, 0, sizeof(type));
    type.TypeName = const_cast<char*>("Pair");
    type.TypeId = 296;
    type.XmlEncodingTypeId = 297;
    type.BinaryEncodingTypeId = 298;
    type.NamespaceUri = const_cast<char*>(uri);
    type.AllocationSize = sizeof(Pair);
    type.Initialize = Pair_Initialize;
    type.Clear = Pair_Clear;
    type.GetSize = Pair_GetSize;
    type.Encode = Pair_Encode;
    type.Decode = Pair_Decode;
    return type;
}

/* The stack, an encoder and a decoder template, and a context whose known
 * types are the Pair types (namespace 0 and "urn:test", index 1). */
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_BinaryEncoder_Create(&m_encoder), OpcUa_Good);
        ASSERT_EQ(OpcUa_BinaryDecoder_Create(&m_decoder), OpcUa_Good);
        OpcUa_StringTable_Initialize(&m_namespaces);
        const OpcUa_CharA* uris[] = {"http://opcfoundation.org/UA/", "urn:test", nullptr};
        ASSERT_EQ(OpcUa_StringTable_AddStringList(&m_namespaces, uris), OpcUa_Good);
        ASSERT_EQ(OpcUa_EncodeableTypeTable_Create(&m_types), OpcUa_Good);
        m_pairType = PairType();
        m_foreignPairType = PairType("urn:test");
        OpcUa_EncodeableType* list[] = {&m_pairType, &m_foreignPairType, nullptr};
        ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&m_types, list), OpcUa_Good);
        OpcUa_MessageContext_Initialize(&m_context);
        m_context.NamespaceUris = &m_namespaces;
        m_context.KnownTypes = &m_types;
    }

    void TearDown() override
    {
        OpcUa_Encoder_Delete(&m_encoder);
        OpcUa_Decoder_Delete(&m_decoder);
        OpcUa_EncodeableTypeTable_Delete(&m_types);
        OpcUa_StringTable_Clear(&m_namespaces);
    }

    /* The bytes that the writes of fill put onto a fresh stream; fill's
     * status is kept in *pStatus (or expected to be good). */
    Bytes Encode(const std::function<OpcUa_StatusCode(OpcUa_Encoder*)>& fill, OpcUa_StatusCode* pStatus = nullptr)
    {
        OpcUa_OutputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateWriteable(64, 0, &stream), OpcUa_Good);
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(m_encoder->Open(m_encoder, stream, &m_context, &instance), OpcUa_Good);
        OpcUa_StatusCode status = fill((OpcUa_Encoder*)instance);
        if (pStatus != nullptr)
        {
            *pStatus = status;
        }
        else
        {
            EXPECT_EQ(status, OpcUa_Good);
        }
        EXPECT_EQ(m_encoder->Close(m_encoder, &instance), OpcUa_Good);
        EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_Good);
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0;
        EXPECT_EQ(OpcUa_MemoryStream_GetBuffer(stream, &data, &length), OpcUa_Good);
        OpcUa_UInt32 position = 0;
        EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
        Bytes bytes(data, data + position);
        OpcUa_Stream_Delete(&stream);
        return bytes;
    }

    /* Runs read over a decoder instance on the bytes; answers its status and
     * the number of bytes it left unread. */
    OpcUa_StatusCode Decode(const Bytes& bytes, const std::function<OpcUa_StatusCode(OpcUa_Decoder*)>& read,
                            OpcUa_UInt32* pLeft = nullptr)
    {
        Bytes copy = bytes;
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(copy.data(), (OpcUa_UInt32)copy.size(), &stream), OpcUa_Good);
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(m_decoder->Open(m_decoder, stream, &m_context, &instance), OpcUa_Good);
        OpcUa_StatusCode status = read((OpcUa_Decoder*)instance);
        /* whatever happened, the nesting depth is back at the top */
        EXPECT_EQ(((OpcUa_BinaryDecoder*)((OpcUa_Decoder*)instance)->Handle)->RecursionDepth, 0u);
        EXPECT_EQ(((OpcUa_BinaryDecoder*)((OpcUa_Decoder*)instance)->Handle)->BytesPromised, 0u);
        EXPECT_EQ(m_decoder->Close(m_decoder, &instance), OpcUa_Good);
        OpcUa_UInt32 position = 0;
        EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
        if (pLeft != nullptr)
        {
            *pLeft = (OpcUa_UInt32)copy.size() - position;
        }
        OpcUa_Stream_Delete(&stream);
        return status;
    }

    StackTest::StackUp m_stack;
    OpcUa_Encoder* m_encoder = nullptr;
    OpcUa_Decoder* m_decoder = nullptr;
    OpcUa_StringTable m_namespaces;
    OpcUa_EncodeableTypeTable m_types;
    OpcUa_EncodeableType m_pairType;
    OpcUa_EncodeableType m_foreignPairType;
    OpcUa_MessageContext m_context;
};

} // namespace CodecTest

#endif
