/* A value as one typed field of a structure body: the exact bytes of the
 * scalar and array forms, round trips of every type the value holds, and
 * hostile counts, lengths and truncated bodies from a peer. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/types/identitytokenstructs.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/uahelper.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memorystream.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/core/types/valuestruct_access.h"
#include "tests/core/types/variant_samples.h"
#include "tests/stack/types/codec_test_support.h"

namespace variant_codec_test {

namespace {

using CodecTest::Bytes;
using CodecTest::FromHex;
using CodecTest::ToHex;

const unsigned int kCounted = 0xFFFFFFFFu;

class VariantCodec : public CountingAllocator::Fixture {
protected:
    void SetUp() override {
        CountingAllocator::Fixture::SetUp();
        ASSERT_EQ(OpcUa_BinaryEncoder_Create(&m_encoder), OpcUa_Good);
        ASSERT_EQ(OpcUa_BinaryDecoder_Create(&m_decoder), OpcUa_Good);
        OpcUa_MessageContext_Initialize(&m_context);
    }
    void TearDown() override {
        OpcUa_Encoder_Delete(&m_encoder);
        OpcUa_Decoder_Delete(&m_decoder);
        CountingAllocator::Fixture::TearDown();
    }

    // The bytes value.encode writes with the length; its status in *status.
    Bytes Encode(const ValueStruct& value, unsigned int length, unsigned int* status,
                 const std::vector<std::string>& locales = {}) {
        return EncodeWith([&](OpcUa_Encoder* encoder) { *status = code(value.encode(encoder, locales, length)); });
    }

    // The bytes `write` puts through an open binary encoder.
    Bytes EncodeWith(const std::function<void(OpcUa_Encoder*)>& write) {
        OpcUa_OutputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateWriteable(64, 0, &stream), OpcUa_Good);
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(m_encoder->Open(m_encoder, stream, &m_context, &instance), OpcUa_Good);
        write(static_cast<OpcUa_Encoder*>(instance));
        EXPECT_EQ(m_encoder->Close(m_encoder, &instance), OpcUa_Good);
        EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_Good);
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 size = 0;
        EXPECT_EQ(OpcUa_MemoryStream_GetBuffer(stream, &data, &size), OpcUa_Good);
        OpcUa_UInt32 position = 0;
        EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
        Bytes bytes(data, data + position);
        OpcUa_Stream_Delete(&stream);
        return bytes;
    }

    Bytes EncodeGood(const ValueStruct& value, unsigned int length) {
        unsigned int status = 0;
        Bytes bytes = Encode(value, length, &status);
        EXPECT_EQ(status, OpcUa_Good);
        return bytes;
    }

    // value.decode over the bytes; the bytes left unread in *left.
    unsigned int Decode(ValueStruct& value, const Bytes& bytes, unsigned short type, unsigned char kind,
                        unsigned int length, unsigned int* left = nullptr) {
        Bytes copy = bytes;
        copy.push_back(0);  // never an empty block; not part of the input
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(bytes.size()), &stream),
                  OpcUa_Good);
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(m_decoder->Open(m_decoder, stream, &m_context, &instance), OpcUa_Good);
        const unsigned int status = code(
            value.decode(static_cast<OpcUa_Decoder*>(instance), static_cast<tagEnumDataTypeId>(type), kind, length));
        EXPECT_EQ(m_decoder->Close(m_decoder, &instance), OpcUa_Good);
        OpcUa_UInt32 position = 0;
        EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
        if (left != nullptr) *left = static_cast<unsigned int>(bytes.size()) - position;
        OpcUa_Stream_Delete(&stream);
        return status;
    }

    OpcUa_Encoder* m_encoder = nullptr;
    OpcUa_Decoder* m_decoder = nullptr;
    OpcUa_MessageContext m_context;
};

TEST_F(VariantCodec, ExactBytesOfScalarsAndArrays) {
    const int three[] = {1, 2, 3};
    ValueStruct scalar, array, empty, text, emptyText, duration, booleans;
    scalar.setInt32(7);
    ASSERT_EQ(code(array.setInt32Array(three, 3)), OpcUa_Good);
    ASSERT_EQ(code(empty.setInt32Array(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(text.setString("ab")), OpcUa_Good);
    ASSERT_EQ(code(emptyText.setString("")), OpcUa_Good);
    const double d[] = {1.0};
    ASSERT_EQ(code(duration.setDoubleArray(d, 1)), OpcUa_Good);
    ASSERT_EQ(code(duration.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    const bool b[] = {true, false};
    ASSERT_EQ(code(booleans.setBooleanArray(b, 2)), OpcUa_Good);
    const char* noTexts[] = {nullptr};
    ValueStruct emptyTexts;
    ASSERT_EQ(code(emptyTexts.setStringArray(noTexts, 0)), OpcUa_Good);

    struct Case {
        const char* name;
        const ValueStruct* value;
        unsigned int length;
        const char* hex;
    } cases[] = {
        {"scalar ignores the length", &scalar, kCounted, "07000000"},
        {"scalar with a length", &scalar, 5, "07000000"},
        {"counted array", &array, kCounted, "03000000 01000000 02000000 03000000"},
        {"array of length 1: bare elements", &array, 1, "01000000 02000000 03000000"},
        {"array of length 5 holding 3", &array, 5, "01000000 02000000 03000000"},
        {"empty numbers without storage: count 0", &empty, kCounted, "00000000"},
        {"empty texts: count 0", &emptyTexts, kCounted, "00000000"},
        {"empty element by element", &empty, 0, ""},
        {"string", &text, kCounted, "02000000 6162"},
        {"empty string: length 0", &emptyText, kCounted, "00000000"},
        {"duration array as doubles", &duration, kCounted, "01000000 000000000000f03f"},
        {"booleans", &booleans, kCounted, "02000000 0100"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(EncodeGood(*c.value, c.length)), ToHex(FromHex(c.hex))) << c.name;

    // Decoding a fixed length reads exactly that many.
    ValueStruct back;
    unsigned int left = 0;
    ASSERT_EQ(Decode(back, FromHex("01000000 02000000 03000000 04000000 05000000 09"), 6, 1, 5, &left), OpcUa_Good);
    EXPECT_EQ(back.getArrayLength(), 5);
    EXPECT_EQ(left, 1u);
    ASSERT_EQ(Decode(back, FromHex("ffffffff"), 6, 1, kCounted), OpcUa_Good);
    EXPECT_EQ(back.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(back.getArrayLength(), 0);
    ASSERT_EQ(Decode(back, FromHex("00000000"), 12, 1, kCounted), OpcUa_Good);
    EXPECT_EQ(back.getDataType(), ValueStruct::DataTypeString);
    EXPECT_EQ(back.getArrayLength(), 0);
}

/* Null, empty and non-empty values of every string-like and array type keep
 * their state on every road: the core value to the stack's variant, the
 * variant to the wire and back, and the typed field to the wire and back.
 * A peer that writes "" or an empty array must read back what it wrote. */
class EmptyValues : public VariantCodec {
protected:
    // The stack's own structures are known to the decoder, as in a session's message context.
    void SetUp() override {
        VariantCodec::SetUp();
        ASSERT_EQ(OpcUa_EncodeableTypeTable_Create(&m_types), OpcUa_Good);
        ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&m_types, OpcUa_KnownEncodeableTypes), OpcUa_Good);
        m_context.KnownTypes = &m_types;
    }
    void TearDown() override {
        m_context.KnownTypes = nullptr;
        OpcUa_EncodeableTypeTable_Delete(&m_types);
        VariantCodec::TearDown();
    }
    OpcUa_EncodeableTypeTable m_types;

    // The bytes of a stack variant as the binary encoder writes it.
    Bytes WriteVariant(OpcUa_Variant& variant) {
        return EncodeWith([&](OpcUa_Encoder* encoder) {
            EXPECT_EQ(encoder->WriteVariant(encoder, nullptr, &variant, nullptr), OpcUa_Good);
        });
    }
    OpcUa_StatusCode ReadVariant(const Bytes& bytes, OpcUa_Variant& variant) {
        Bytes copy = bytes;
        copy.push_back(0);
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(bytes.size()), &stream),
                  OpcUa_Good);
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(m_decoder->Open(m_decoder, stream, &m_context, &instance), OpcUa_Good);
        OpcUa_Decoder* decoder = static_cast<OpcUa_Decoder*>(instance);
        const OpcUa_StatusCode status = decoder->ReadVariant(decoder, nullptr, &variant);
        EXPECT_EQ(m_decoder->Close(m_decoder, &instance), OpcUa_Good);
        OpcUa_Stream_Delete(&stream);
        return status;
    }
};

TEST_F(EmptyValues, NullEmptyAndNonEmptyKeepTheirStateOnEveryRoad) {
    const unsigned char two[] = {0xAB, 0xCD};
    const unsigned char none[] = {0};
    ByteStringStruct nullBytes, emptyBytes(0, none), someBytes(2, two);
    QualifiedNameStruct nullName, emptyName, someName;
    ASSERT_EQ(code(emptyName.setNameAndIndex_API("", 1)), OpcUa_Good);
    ASSERT_EQ(code(someName.setName("n")), OpcUa_Good);
    const char* texts[] = {nullptr, "", "a"};
    const ByteStringStruct byteStrings[] = {nullBytes, emptyBytes, someBytes};
    const QualifiedNameStruct names[] = {nullName, emptyName, someName};

    ValueStruct nullText, emptyText, someText, nullByteString, emptyByteString, someByteString, emptyXml,
        nullQualified, emptyQualified, someQualified, noTexts, mixedTexts, mixedByteStrings, mixedNames, noInt32,
        noDouble, noBoolean, noByteStrings, noGuids, noNames, noDateTimes, nullXml, someXml, mixedXml, noXml;
    ASSERT_EQ(code(nullText.setString(nullptr)), OpcUa_Good);
    ASSERT_EQ(code(emptyText.setString("")), OpcUa_Good);
    ASSERT_EQ(code(someText.setString("ab")), OpcUa_Good);
    ASSERT_EQ(code(nullByteString.setByteString(nullBytes)), OpcUa_Good);
    ASSERT_EQ(code(emptyByteString.setByteString(emptyBytes)), OpcUa_Good);
    ASSERT_EQ(code(someByteString.setByteString(someBytes)), OpcUa_Good);
    ASSERT_EQ(code(emptyXml.setXmlElement(emptyBytes)), OpcUa_Good);
    ASSERT_EQ(code(nullXml.setXmlElement(nullBytes)), OpcUa_Good);
    ASSERT_EQ(code(someXml.setXmlElement(someBytes)), OpcUa_Good);
    ASSERT_EQ(code(mixedXml.setXmlElementArray(byteStrings, 3)), OpcUa_Good);
    ASSERT_EQ(code(noXml.setXmlElementArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(nullQualified.setQualifiedName(nullName)), OpcUa_Good);
    ASSERT_EQ(code(emptyQualified.setQualifiedName(emptyName)), OpcUa_Good);
    ASSERT_EQ(code(someQualified.setQualifiedName(someName)), OpcUa_Good);
    ASSERT_EQ(code(noTexts.setStringArray(texts, 0)), OpcUa_Good);
    ASSERT_EQ(code(mixedTexts.setStringArray(texts, 3)), OpcUa_Good);
    ASSERT_EQ(code(mixedByteStrings.setByteStringArray(byteStrings, 3)), OpcUa_Good);
    ASSERT_EQ(code(mixedNames.setQualifiedNameArray(names, 3)), OpcUa_Good);
    ASSERT_EQ(code(noInt32.setInt32Array(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(noDouble.setDoubleArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(noBoolean.setBooleanArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(noByteStrings.setByteStringArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(noGuids.setGuidArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(noNames.setQualifiedNameArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(noDateTimes.setDateTimeArray(nullptr, 0)), OpcUa_Good);

    struct Case {
        const char* name;
        const ValueStruct* value;
        const char* variantHex;  // the variant's encoding byte, then the counted field
        const char* fieldHex;
    } cases[] = {
        {"null String", &nullText, "0c", "ffffffff"},
        {"empty String", &emptyText, "0c", "00000000"},
        {"String", &someText, "0c", "02000000 6162"},
        {"null ByteString", &nullByteString, "0f", "ffffffff"},
        {"empty ByteString", &emptyByteString, "0f", "00000000"},
        {"ByteString", &someByteString, "0f", "02000000 abcd"},
        {"null XmlElement", &nullXml, "10", "ffffffff"},
        {"empty XmlElement", &emptyXml, "10", "00000000"},
        {"XmlElement", &someXml, "10", "02000000 abcd"},
        {"XmlElement[] null, empty, bytes", &mixedXml, "90", "03000000 ffffffff 00000000 02000000 abcd"},
        {"empty XmlElement[]", &noXml, "90", "00000000"},
        {"QualifiedName, null name", &nullQualified, "14", "0000 ffffffff"},
        {"QualifiedName, empty name", &emptyQualified, "14", "0100 00000000"},
        {"QualifiedName", &someQualified, "14", "0000 01000000 6e"},
        {"empty String[]", &noTexts, "8c", "00000000"},
        {"String[] null, empty, text", &mixedTexts, "8c", "03000000 ffffffff 00000000 01000000 61"},
        {"ByteString[] null, empty, bytes", &mixedByteStrings, "8f", "03000000 ffffffff 00000000 02000000 abcd"},
        {"QualifiedName[] null, empty, name", &mixedNames, "94",
         "03000000 0000ffffffff 010000000000 000001000000 6e"},
        {"empty Int32[]", &noInt32, "86", "00000000"},
        {"empty Double[]", &noDouble, "8b", "00000000"},
        {"empty Boolean[]", &noBoolean, "81", "00000000"},
        {"empty ByteString[]", &noByteStrings, "8f", "00000000"},
        {"empty Guid[]", &noGuids, "8e", "00000000"},
        {"empty QualifiedName[]", &noNames, "94", "00000000"},
        {"empty DateTime[]", &noDateTimes, "8d", "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes field = FromHex(c.fieldHex);
        // Core value -> typed field -> core value.
        EXPECT_EQ(ToHex(EncodeGood(*c.value, kCounted)), ToHex(field));
        ValueStruct fromField;
        const unsigned short type = c.value->getDataType();
        ASSERT_EQ(Decode(fromField, field, type, c.value->getArrayType(), kCounted), OpcUa_Good);
        EXPECT_EQ(ToHex(EncodeGood(fromField, kCounted)), ToHex(field)) << "a decoded field goes back as it came";
        if (type != ValueStruct::DataTypeXmlElement) {
            EXPECT_EQ(fromField.compare(c.value), 0);
        }

        // Core value -> stack variant -> wire -> stack variant -> core value.
        OpcUa_Variant variant;
        OpcUa_Variant_Initialize(&variant);
        ASSERT_EQ(code(c.value->get(variant, {})), OpcUa_Good);
        Bytes expected = FromHex(c.variantHex);
        expected.insert(expected.end(), field.begin(), field.end());
        EXPECT_EQ(ToHex(WriteVariant(variant)), ToHex(expected));
        OpcUa_Variant_Clear(&variant);
        ASSERT_EQ(ReadVariant(expected, variant), OpcUa_Good);
        ValueStruct back;
        EXPECT_EQ(code(back.set(variant, 0)), OpcUa_Good);
        OpcUa_Variant_Clear(&variant);
        EXPECT_EQ(back.compare(c.value), 0);
        EXPECT_EQ(ToHex(EncodeGood(back, kCounted)), ToHex(field));
    }
}

// The stack-to-stack helpers keep a present empty text or byte string apart from the null one.
TEST_F(EmptyValues, StackHelpersKeepEmptyApartFromNull) {
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    ASSERT_EQ(code(UaHelper::SetUtf8OpcUa_String(&text, "")), OpcUa_Good);
    EXPECT_FALSE(OpcUa_String_IsNull(&text));
    EXPECT_EQ(OpcUa_String_StrSize(&text), 0u);
    ASSERT_EQ(code(UaHelper::SetUtf8OpcUa_String(&text, static_cast<const char*>(nullptr))), OpcUa_Good);
    EXPECT_TRUE(OpcUa_String_IsNull(&text));
    const char* list[] = {"", nullptr};
    OpcUa_String* strings = nullptr;
    ASSERT_EQ(code(UaHelper::OpcUa_Array_String_Copy(strings, list, 2)), OpcUa_Good);
    EXPECT_FALSE(OpcUa_String_IsNull(&strings[0]));
    EXPECT_TRUE(OpcUa_String_IsNull(&strings[1]));
    for (int i = 0; i < 2; ++i) OpcUa_String_Clear(&strings[i]);
    OpcUa_Memory_Free(strings);

    const OpcUa_Byte byte = 1;
    OpcUa_ByteString empty, copy;
    OpcUa_ByteString_Initialize(&empty);
    OpcUa_ByteString_Initialize(&copy);
    empty.Data = const_cast<OpcUa_Byte*>(&byte);
    empty.Length = 0;
    ASSERT_EQ(code(UaHelper::OpcUa_ByteString_Copy(&copy, &empty)), OpcUa_Good);
    EXPECT_NE(copy.Data, nullptr);
    EXPECT_EQ(copy.Length, 0);
    OpcUa_ByteString_Clear(&copy);
    empty.Data = nullptr;
    empty.Length = -1;
    ASSERT_EQ(code(UaHelper::OpcUa_ByteString_Copy(&copy, &empty)), OpcUa_Good);
    EXPECT_EQ(copy.Data, nullptr);
}

/* A localized text's locale and text are each null, empty or non-empty: all
 * nine forms, and arrays holding them, come back from the core as the peer
 * sent them, through the stack's variant, the core's value, its copies and
 * the typed field, and no two of them compare equal. Merging an empty text
 * into a record that keeps several translations makes it that empty text,
 * not null. */
TEST_F(EmptyValues, LocalizedTextLocaleAndTextKeepNullApartFromEmpty) {
    const struct {
        const char* name;
        const char* wireHex;  // the variant's encoding byte, the mask, then locale and text
    } cases[] = {
        {"null locale, null text", "15 00"},
        {"null locale, empty text", "15 02 00000000"},
        {"null locale, text", "15 02 01000000 78"},
        {"empty locale, null text", "15 01 00000000"},
        {"empty locale, empty text", "15 03 00000000 00000000"},
        {"empty locale, text", "15 03 00000000 01000000 78"},
        {"locale, null text", "15 01 02000000 656e"},
        {"locale, empty text", "15 03 02000000 656e 00000000"},
        {"locale, text", "15 03 02000000 656e 01000000 78"},
        {"array: null, empty text, locale with empty text", "95 03000000 00 02 00000000 03 02000000 656e 00000000"},
        {"empty array", "95 00000000"},
        {"null array", "95 ffffffff"},
    };
    std::vector<ValueStruct> values;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wire = FromHex(c.wireHex);
        OpcUa_Variant variant;
        OpcUa_Variant_Initialize(&variant);
        ASSERT_EQ(ReadVariant(wire, variant), OpcUa_Good);
        ValueStruct value;
        ASSERT_EQ(code(value.set(variant, 0)), OpcUa_Good);
        OpcUa_Variant_Clear(&variant);
        ASSERT_EQ(value.getDataType(), ValueStruct::DataTypeLocalizedText);
        const unsigned char kind = value.getArrayType();

        // The value and its copies go back to the wire as they came.
        ValueStruct copy(value), assigned;
        assigned = value;
        for (const ValueStruct* v : {&value, &copy, &assigned}) {
            ASSERT_EQ(code(v->get(variant, {"de"})), OpcUa_Good);
            EXPECT_EQ(ToHex(WriteVariant(variant)), ToHex(wire));
            OpcUa_Variant_Clear(&variant);
            EXPECT_EQ(v->compare(&value), 0);
        }

        // As a typed field of a structure body: the bytes after the variant's encoding byte.
        const Bytes field(wire.begin() + 1, wire.end());
        EXPECT_EQ(ToHex(EncodeGood(value, kCounted)), ToHex(field));
        ValueStruct fromField;
        ASSERT_EQ(Decode(fromField, field, ValueStruct::DataTypeLocalizedText, kind, kCounted), OpcUa_Good);
        EXPECT_EQ(fromField.compare(&value), 0);
        EXPECT_EQ(ToHex(EncodeGood(fromField, kCounted)), ToHex(field));
        values.push_back(value);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); ++j) {
            if (i == j) continue;
            EXPECT_NE(values[i].compare(&values[j]), 0) << cases[i].name << " / " << cases[j].name;
        }
    }

    // Merged into a record of several translations, an empty text is the empty text.
    OpcUa_LocalizedText emptyText;
    OpcUa_LocalizedText_Initialize(&emptyText);
    ASSERT_EQ(code(UaHelper::SetUtf8OpcUa_String(&emptyText.Text, "")), OpcUa_Good);
    LocalizedTextStruct source, target("Engine", "en");
    ASSERT_EQ(code(source.set(emptyText, 0)), OpcUa_Good);
    ASSERT_EQ(code(target.defineTranslation_API("Motor", "de", 0)), OpcUa_Good);
    ASSERT_EQ(code(target.set(source, true)), OpcUa_Good);
    EXPECT_EQ(target.compare(&source), 0);
    OpcUa_LocalizedText out;
    OpcUa_LocalizedText_Initialize(&out);
    ASSERT_EQ(code(target.get(out, {})), OpcUa_Good);
    EXPECT_TRUE(OpcUa_String_IsNull(&out.Locale));
    EXPECT_FALSE(OpcUa_String_IsNull(&out.Text));
    OpcUa_LocalizedText_Clear(&out);
    // A translation the application defines afterwards is its own again: empty goes out null.
    ASSERT_EQ(code(target.defineTranslation_API("", "", 0)), OpcUa_Good);
    ASSERT_EQ(code(target.get(out, {})), OpcUa_Good);
    EXPECT_TRUE(OpcUa_String_IsNull(&out.Text));
    OpcUa_LocalizedText_Clear(&out);
    OpcUa_LocalizedText_Clear(&emptyText);
}

/* A null array (count -1) and an empty one (count 0) are two values: each
 * keeps its state through copies, comparisons, the typed field codec and the
 * stack's variant both ways, for numbers, texts, records, variants and
 * structures alike. */
TEST_F(EmptyValues, NullArraysStayApartFromEmptyOnes) {
    const struct {
        unsigned short type;
        unsigned char encodingByte;  // the variant's encoding byte of an array of the type
    } types[] = {{1, 0x81},   {6, 0x86},   {11, 0x8b},  {12, 0x8c},  {13, 0x8d},  {14, 0x8e},
                 {15, 0x8f},  {20, 0x94},  {21, 0x95},  {24, 0x98},  {296, 0x96}, {859, 0x96}};
    enum State { Null, Empty, Two };
    const char* const countHex[] = {"ffffffff", "00000000", "02000000"};
    // count elements of the type; the samples have no QualifiedName array of their own.
    const auto make = [](ValueStruct& v, unsigned short type, int count) {
        if (type != ValueStruct::DataTypeQualifiedName) return VariantSamples::MakeArray(v, type, 1, count);
        QualifiedNameStruct names[2];
        names[0].setNameAndIndex_API("", 1);
        names[1].setName("n");
        return v.setQualifiedNameArray(names, count);
    };
    for (const auto& t : types) {
        const bool structure = t.encodingByte == 0x96;
        for (State state : {Null, Empty, Two}) {
            SCOPED_TRACE("type " + std::to_string(t.type) + " " + countHex[state]);
            ValueStruct value;
            if (state == Null) {
                ASSERT_EQ(code(value.setNullArray(t.type)), OpcUa_Good);
            } else {
                ASSERT_EQ(code(make(value, t.type, state == Empty ? 0 : 2)), OpcUa_Good);
            }
            EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
            EXPECT_EQ(value.getDataType(), t.type);
            EXPECT_EQ(value.isNullArray(), state == Null);

            ValueStruct copy(value), assigned;
            assigned = value;
            EXPECT_EQ(copy.isNullArray(), state == Null);
            EXPECT_EQ(assigned.isNullArray(), state == Null);
            EXPECT_EQ(copy.compare(&value), 0);
            EXPECT_EQ(assigned.compare(&value), 0);

            // As a counted field of a structure body, and back.
            const Bytes field = EncodeGood(value, kCounted);
            ASSERT_GE(field.size(), 4u);
            EXPECT_EQ(ToHex(Bytes(field.begin(), field.begin() + 4)), ToHex(FromHex(countHex[state])));
            ValueStruct fromField;
            ASSERT_EQ(Decode(fromField, field, t.type, ValueStruct::ArrayTypeArray, kCounted), OpcUa_Good);
            EXPECT_EQ(fromField.isNullArray(), state == Null);
            EXPECT_EQ(fromField.compare(&value), 0);
            EXPECT_EQ(ToHex(EncodeGood(fromField, kCounted)), ToHex(field));

            // Through the stack's variant to the wire, and back.
            OpcUa_Variant variant;
            OpcUa_Variant_Initialize(&variant);
            ASSERT_EQ(code(value.get(variant, {})), OpcUa_Good);
            EXPECT_EQ(variant.Value.Array.Value.Array == nullptr, state == Null);
            const Bytes wire = WriteVariant(variant);
            OpcUa_Variant_Clear(&variant);
            ASSERT_GE(wire.size(), 5u);
            Bytes head(1, t.encodingByte);
            const Bytes count = FromHex(countHex[state]);
            head.insert(head.end(), count.begin(), count.end());
            EXPECT_EQ(ToHex(Bytes(wire.begin(), wire.begin() + 5)), ToHex(head));
            ASSERT_EQ(ReadVariant(wire, variant), OpcUa_Good);
            ValueStruct back;
            EXPECT_EQ(code(back.set(variant, 0)), OpcUa_Good);
            OpcUa_Variant_Clear(&variant);
            EXPECT_EQ(back.isNullArray(), state == Null);
            EXPECT_EQ(back.getArrayType(), ValueStruct::ArrayTypeArray);
            if (structure && state != Two) {
                // Without elements nothing names the structure: an array of extension objects, sent back unchanged.
                EXPECT_EQ(back.getDataType(), ValueStruct::DataTypeStructure);
                EXPECT_EQ(back.getArrayLength(), 0);
                ASSERT_EQ(code(back.get(variant, {})), OpcUa_Good);
                EXPECT_EQ(ToHex(WriteVariant(variant)), ToHex(wire));
                OpcUa_Variant_Clear(&variant);
                ValueStruct copy(back);
                EXPECT_EQ(copy.compare(&back), 0);
                EXPECT_EQ(copy.isNullArray(), state == Null);
                continue;
            }
            EXPECT_EQ(back.compare(&value), 0);
        }

        // The null array orders before the empty one; they never compare equal.
        ValueStruct null, empty;
        ASSERT_EQ(code(null.setNullArray(t.type)), OpcUa_Good);
        ASSERT_EQ(code(make(empty, t.type, 0)), OpcUa_Good);
        EXPECT_LT(null.compare(&empty), 0) << "type " << t.type;
        EXPECT_GT(empty.compare(&null), 0) << "type " << t.type;
        EXPECT_FALSE(null == empty) << "type " << t.type;
    }

    // Elements put in make an ordinary array again; a refused type leaves the value as it was.
    ValueStruct value;
    ASSERT_EQ(code(value.setNullArray(ValueStruct::DataTypeInt32)), OpcUa_Good);
    const int one = 1;
    ASSERT_EQ(code(value.setInt32Array(&one, 1)), OpcUa_Good);
    EXPECT_FALSE(value.isNullArray());
    ASSERT_EQ(code(value.setNullArray(ValueStruct::DataTypeInt32)), OpcUa_Good);
    ASSERT_EQ(code(value.setInt32Array(nullptr, 0)), OpcUa_Good);
    EXPECT_FALSE(value.isNullArray());
    EXPECT_EQ(code(value.setNullArray(ValueStruct::DataTypeNull)), OpcUa_BadInvalidArgument);
    EXPECT_FALSE(value.isNullArray());
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeInt32);
    value.setInt32(5);
    EXPECT_FALSE(value.isNullArray()) << "a scalar is never the null array";
    ValueStruct null, empty;
    ASSERT_EQ(code(null.setNullArray(ValueStruct::DataTypeString)), OpcUa_Good);
    ASSERT_EQ(code(empty.setStringArray(nullptr, 0)), OpcUa_Good);
    null.swap(empty);
    EXPECT_FALSE(null.isNullArray());
    EXPECT_TRUE(empty.isNullArray());
}

/* The diagnostics, status and application structures are values of their
 * own: arrays of them cross to the stack as extension objects with their
 * binary encoding ids, over the wire and back equal, and print their type. */
TEST_F(EmptyValues, DiagnosticsAndStatusStructuresAreValuesOfTheirOwn) {
    const struct {
        unsigned short type;
        unsigned int encodingId;
        const char* label;
    } structures[] = {{308, 310, "ApplicationDescription"},
                      {338, 340, "BuildInfo"},
                      {344, 346, "SignedSoftwareCertificate"},
                      {859, 861, "ServerDiagnosticsSummaryDataType"},
                      {862, 864, "ServerStatusDataType"},
                      {865, 867, "SessionDiagnosticsDataType"},
                      {868, 870, "SessionSecurityDiagnosticsDataType"},
                      {871, 873, "ServiceCounterDataType"},
                      {874, 876, "SubscriptionDiagnosticsDataType"}};
    for (const auto& s : structures) {
        SCOPED_TRACE(s.label);
        EXPECT_TRUE(ValueStruct::supportsDataType(s.type));
        ValueStruct array;
        ASSERT_EQ(code(VariantSamples::MakeArray(array, s.type, 2, 2)), OpcUa_Good);
        EXPECT_NE(array.toString().find(s.label), std::string::npos) << array.toString();
        OpcUa_Variant variant;
        OpcUa_Variant_Initialize(&variant);
        ASSERT_EQ(code(array.get(variant, {"en"})), OpcUa_Good);
        ASSERT_EQ(variant.Datatype, OpcUaType_ExtensionObject);
        ASSERT_EQ(variant.Value.Array.Length, 2);
        const OpcUa_ExtensionObject& first = variant.Value.Array.Value.ExtensionObjectArray[0];
        EXPECT_EQ(first.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
        EXPECT_EQ(first.TypeId.NodeId.Identifier.Numeric, s.encodingId);
        const Bytes wire = WriteVariant(variant);
        OpcUa_Variant_Clear(&variant);
        ASSERT_EQ(ReadVariant(wire, variant), OpcUa_Good);
        ValueStruct back;
        ASSERT_EQ(code(back.set(variant, 0)), OpcUa_Good);
        OpcUa_Variant_Clear(&variant);
        EXPECT_EQ(back.getDataType(), s.type);
        EXPECT_EQ(back.compare(&array), 0);
        ValueStruct other;
        ASSERT_EQ(code(VariantSamples::MakeArray(other, s.type, 3, 2)), OpcUa_Good);
        EXPECT_NE(other.compare(&array), 0) << "other contents compare unequal";
        ValueStruct copy(array);
        EXPECT_EQ(copy.compare(&array), 0);
        // As one typed field: the bare bodies, counted.
        ValueStruct decoded;
        ASSERT_EQ(Decode(decoded, EncodeGood(array, kCounted), s.type, ValueStruct::ArrayTypeArray, kCounted),
                  OpcUa_Good);
        EXPECT_EQ(decoded.compare(&array), 0);
    }
}

// The type a decoded value has: UtcTime and XmlElement travel as DateTime and ByteString, Duration arrays as Double.
unsigned short DecodedType(unsigned short type, unsigned char kind) {
    if (type == ValueStruct::DataTypeUtcTime) return ValueStruct::DataTypeDateTime;
    if (type == ValueStruct::DataTypeXmlElement) return ValueStruct::DataTypeByteString;
    if (type == ValueStruct::DataTypeDuration && kind == ValueStruct::ArrayTypeArray) return ValueStruct::DataTypeDouble;
    return type;
}

/* An empty string or byte string identifier is a node id of its own
 * (length 0 on the wire, -1 is the null one) and must survive a pass. */
TEST_F(VariantCodec, EmptyIdentifiersKeepTheirNodeId) {
    NodeIdStruct emptyText, emptyBytes;
    ASSERT_EQ(code(emptyText.setString_API(2, "")), OpcUa_Good);
    const ByteStringStruct none(0, reinterpret_cast<const unsigned char*>(""));
    ASSERT_EQ(code(emptyBytes.setOpaque_API(0x0102, &none)), OpcUa_Good);
    ExpandedNodeIdStruct onServer;
    ASSERT_EQ(code(onServer.set(emptyText)), OpcUa_Good);
    onServer.m_serverIndex = 3;
    // With a namespace URI the index goes out as 0 (the URI stands for it).
    NodeIdStruct emptyTextNs0;
    ASSERT_EQ(code(emptyTextNs0.setString_API(0, "")), OpcUa_Good);
    ExpandedNodeIdStruct withUri;
    ASSERT_EQ(code(withUri.set(emptyTextNs0)), OpcUa_Good);
    ASSERT_EQ(code(withUri.setNamespaceUri("urn:x")), OpcUa_Good);
    ExpandedNodeIdStruct expandedBytes;
    ASSERT_EQ(code(expandedBytes.set(emptyBytes)), OpcUa_Good);

    ValueStruct text, bytes, server, uri, plain;
    ASSERT_EQ(code(text.setNodeId(emptyText)), OpcUa_Good);
    ASSERT_EQ(code(bytes.setNodeId(emptyBytes)), OpcUa_Good);
    ASSERT_EQ(code(server.setExpandedNodeId(onServer)), OpcUa_Good);
    ASSERT_EQ(code(uri.setExpandedNodeId(withUri)), OpcUa_Good);
    ASSERT_EQ(code(plain.setExpandedNodeId(expandedBytes)), OpcUa_Good);
    struct Case {
        const char* name;
        const ValueStruct* value;
        unsigned short type;
        const char* hex;
    } cases[] = {
        {"ns=2;s=", &text, ValueStruct::DataTypeNodeId, "03 0200 00000000"},
        {"ns=258;b=", &bytes, ValueStruct::DataTypeNodeId, "05 0201 00000000"},
        {"svr=3;ns=2;s=", &server, ValueStruct::DataTypeExpandedNodeId, "43 0200 00000000 03000000"},
        {"nsu=urn:x;s=", &uri, ValueStruct::DataTypeExpandedNodeId, "83 0000 00000000 05000000 75726e3a78"},
        {"ns=258;b= expanded", &plain, ValueStruct::DataTypeExpandedNodeId, "05 0201 00000000"},
    };
    for (const Case& c : cases) {
        const Bytes encoded = EncodeGood(*c.value, kCounted);
        EXPECT_EQ(ToHex(encoded), ToHex(FromHex(c.hex))) << c.name;
        ValueStruct back;
        ASSERT_EQ(Decode(back, encoded, c.type, ValueStruct::ArrayTypeScalar, kCounted), OpcUa_Good) << c.name;
        EXPECT_TRUE(back == *c.value) << c.name;
        // A second pass gives the same bytes.
        EXPECT_EQ(ToHex(EncodeGood(back, kCounted)), ToHex(encoded)) << c.name;
    }
    // The null string and null byte string stay the null node id's wire forms.
    ValueStruct nullText, nullBytes;
    ASSERT_EQ(Decode(nullText, FromHex("03 0200 ffffffff"), ValueStruct::DataTypeNodeId, ValueStruct::ArrayTypeScalar,
                     kCounted),
              OpcUa_Good);
    ASSERT_EQ(Decode(nullBytes, FromHex("05 0200 ffffffff"), ValueStruct::DataTypeNodeId,
                     ValueStruct::ArrayTypeScalar, kCounted),
              OpcUa_Good);
    ValueStruct nullId;
    ASSERT_EQ(code(nullId.setNodeId(NodeIdStruct())), OpcUa_Good);
    EXPECT_TRUE(nullText == nullId);
    EXPECT_TRUE(nullBytes == nullId);
}

TEST_F(VariantCodec, EveryTypeRoundTripsAndEveryTruncationFails) {
    for (unsigned short type : VariantSamples::kTypes) {
        for (unsigned char kind : {ValueStruct::ArrayTypeScalar, ValueStruct::ArrayTypeArray}) {
            if (type == ValueStruct::DataTypeBaseDataType && kind == ValueStruct::ArrayTypeScalar) continue;
            for (unsigned int length : {kCounted, 3u}) {
                ValueStruct value;
                VariantSamples::Make(value, type, kind, 2);
                const Bytes bytes = EncodeGood(value, length);
                ValueStruct back;
                unsigned int left = 99;
                ASSERT_EQ(Decode(back, bytes, type, kind, length, &left), OpcUa_Good)
                    << "type " << type << " kind " << int(kind) << " " << ToHex(bytes);
                EXPECT_EQ(left, 0u) << "type " << type;
                if (type == ValueStruct::DataTypeXmlElement) {
                    EXPECT_EQ(back.getDataType(), ValueStruct::DataTypeByteString);
                    continue;
                }
                ValueStruct expected(value);
                if (DecodedType(type, kind) != type) {
                    ASSERT_EQ(code(expected.setDataTypeOfSameStorage(DecodedType(type, kind))), OpcUa_Good);
                }
                // The stack's encoder drops the namespace index of an ExpandedNodeId that names its URI.
                if (type != ValueStruct::DataTypeExpandedNodeId) {
                    EXPECT_TRUE(back == expected) << "type " << type << " kind " << int(kind) << back.toString()
                                              << expected.toString();
                }
                // A body cut anywhere is refused and leaves nothing behind.
                for (size_t cut = 0; cut < bytes.size(); ++cut) {
                    ValueStruct part;
                    part.setInt32(1);
                    const Bytes head(bytes.begin(), bytes.begin() + static_cast<long>(cut));
                    EXPECT_TRUE(QxStatusIsBad(QxStatus(Decode(part, head, type, kind, length))))
                        << "type " << type << " kind " << int(kind) << " cut at " << cut;
                    EXPECT_TRUE(part.isNull());
                }
            }
        }
    }
}

TEST_F(VariantCodec, RefusedShapesAndTypes) {
    ValueStruct scalar, matrix, variants, out;
    scalar.setInt32(1);
    const int m[] = {1, 2};
    const unsigned int dims[] = {1, 2};
    ASSERT_EQ(code(matrix.setInt32Matrix(m, 2, dims)), OpcUa_Good);
    unsigned int status = 0;
    EXPECT_TRUE(Encode(matrix, kCounted, &status).empty());
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
    EXPECT_TRUE(Encode(scalar, 0xFFFFFFFEu, &status).empty());
    EXPECT_EQ(status, OpcUa_BadInvalidArgument) << "length -2";
    EXPECT_EQ(code(scalar.encode(nullptr, {}, kCounted)), OpcUa_BadInvalidArgument);
    ValueStruct diagnostic;
    diagnostic.init();
    EXPECT_TRUE(Encode(diagnostic, kCounted, &status).empty());
    EXPECT_EQ(status, OpcUa_BadInvalidArgument) << "Null is outside the codec";

    const Bytes some = FromHex("01000000");
    unsigned int left = 0;
    out.setInt32(5);
    EXPECT_EQ(Decode(out, some, 6, ValueStruct::ArrayTypeMatrix, kCounted), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(Decode(out, some, 24, ValueStruct::ArrayTypeScalar, kCounted), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Decode(out, some, 6, ValueStruct::ArrayTypeArray, 0xFFFFFFFEu), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(out.decode(nullptr, static_cast<tagEnumDataTypeId>(6), 0, kCounted)), OpcUa_BadInvalidArgument);
    // DiagnosticInfo reads nothing and is Good: an empty value of the type asked for.
    ASSERT_EQ(Decode(out, some, 25, ValueStruct::ArrayTypeScalar, kCounted, &left), OpcUa_Good);
    EXPECT_EQ(left, 4u);
    EXPECT_EQ(out.getDataType(), ValueStruct::DataTypeDiagnosticInfo);

    // A Duration scalar keeps its type, a UtcTime scalar becomes DateTime.
    ASSERT_EQ(Decode(out, FromHex("000000000000f03f"), 290, 0, kCounted), OpcUa_Good);
    EXPECT_EQ(out.getDataType(), ValueStruct::DataTypeDuration);
    EXPECT_EQ(out.getDouble(), 1.0);
    ASSERT_EQ(Decode(out, FromHex("0100000000000000"), 294, 0, kCounted), OpcUa_Good);
    EXPECT_EQ(out.getDataType(), ValueStruct::DataTypeDateTime);
}

TEST_F(VariantCodec, HostileCountsAreRefusedBeforeAllocating) {
    m_context.MaxArrayLength = 1000;
    struct Case {
        const char* name;
        unsigned short type;
        unsigned int length;
        const char* hex;
        unsigned int status;
    } cases[] = {
        // The decoder's own array operations read a negative count as a huge one.
        {"count -2", 6, kCounted, "feffffff", OpcUa_BadEncodingLimitsExceeded},
        {"count above the maximum", 6, kCounted, "e9030000", OpcUa_BadEncodingLimitsExceeded},
        {"count above the bytes", 6, kCounted, "64000000 01000000", OpcUa_BadDecodingError},
        {"fixed length above the maximum", 6, 1001, "01000000", OpcUa_BadEncodingLimitsExceeded},
        {"fixed length above the bytes", 6, 900, "01000000", OpcUa_BadDecodingError},
        {"fixed length of 2^31 - 1", 12, 0x7FFFFFFF, "01000000", OpcUa_BadEncodingLimitsExceeded},
        {"structures: count -2", 296, kCounted, "feffffff", OpcUa_BadEncodingLimitsExceeded},
        {"structures: count above the bytes", 884, kCounted, "64000000 00", OpcUa_BadDecodingError},
        {"structures: fixed length above the maximum", 884, 5000, "00", OpcUa_BadEncodingLimitsExceeded},
        {"structures: fixed length above the bytes", 884, 900, "00", OpcUa_BadDecodingError},
    };
    // What opening a stream and a decoder costs: a scalar Int32 allocates nothing more.
    unsigned long baseline = CountingAllocator::ledger.stackAllocations;
    ValueStruct scalar;
    ASSERT_EQ(Decode(scalar, FromHex("01000000"), 6, ValueStruct::ArrayTypeScalar, kCounted), OpcUa_Good);
    baseline = CountingAllocator::ledger.stackAllocations - baseline;
    for (const Case& c : cases) {
        const unsigned long before = CountingAllocator::ledger.stackAllocations;
        ValueStruct out;
        EXPECT_EQ(Decode(out, FromHex(c.hex), c.type, ValueStruct::ArrayTypeArray, c.length), c.status) << c.name;
        EXPECT_TRUE(out.isNull()) << c.name;
        // Nothing was allocated for the elements.
        EXPECT_LE(CountingAllocator::ledger.stackAllocations - before, baseline) << c.name;
    }
    m_context.MaxArrayLength = 0;
    ValueStruct out;
    EXPECT_EQ(Decode(out, FromHex("01000000"), 17, ValueStruct::ArrayTypeArray, 0x7FFFFFFF), OpcUa_BadDecodingError);
}

TEST_F(VariantCodec, IdentityTokensAndStructureArrays) {
    UserNameIdentityTokenStruct user;
    ASSERT_EQ(code(user.setUserName("operator")), OpcUa_Good);
    const unsigned char secret[] = {1, 2, 3};
    ASSERT_EQ(code(user.setPassword(3, secret)), OpcUa_Good);
    ASSERT_EQ(code(user.setEncryptionAlgorithm("rsa")), OpcUa_Good);
    ASSERT_EQ(code(user.setPolicyId("p")), OpcUa_Good);
    UserIdentityTokenStruct token;
    ASSERT_EQ(code(token.setUserNameIdentityToken(user)), OpcUa_Good);
    ValueStruct value, back;
    ASSERT_EQ(code(value.setUserIdentityToken(token)), OpcUa_Good);
    const Bytes bytes = EncodeGood(value, kCounted);
    // The bare body: policy id, user name, password, algorithm; no extension object header.
    EXPECT_EQ(ToHex(bytes), ToHex(FromHex("01000000 70 08000000 6f70657261746f72 03000000 010203 03000000 727361")));
    ASSERT_EQ(Decode(back, bytes, 322, ValueStruct::ArrayTypeScalar, kCounted), OpcUa_Good);
    ASSERT_EQ(back.getDataType(), 322);
    UserNameIdentityTokenStruct read;
    ASSERT_EQ(code(static_cast<const UserIdentityTokenStruct*>(back.getScalarRecord())->getUserNameIdentityToken(read)),
              OpcUa_Good);
    EXPECT_TRUE(read == user);

    AnonymousIdentityTokenStruct anonymous;
    ASSERT_EQ(code(anonymous.setPolicyId("anon")), OpcUa_Good);
    UserIdentityTokenStruct anonymousToken;
    ASSERT_EQ(code(anonymousToken.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
    ValueStruct anonymousValue;
    ASSERT_EQ(code(anonymousValue.setUserIdentityToken(anonymousToken)), OpcUa_Good);
    EXPECT_EQ(ToHex(EncodeGood(anonymousValue, kCounted)), "04000000616e6f6e");

    // Structure arrays: counted and element by element; an empty one is a count of 0.
    ValueStruct ranges, emptyRanges;
    ASSERT_EQ(code(VariantSamples::MakeArray(ranges, 884, 1, 3)), OpcUa_Good);
    ASSERT_EQ(code(emptyRanges.setRangeArray(nullptr, 0)), OpcUa_Good);
    const Bytes counted = EncodeGood(ranges, kCounted);
    ASSERT_EQ(counted.size(), 4u + 3 * 16);
    EXPECT_EQ(ToHex(Bytes(counted.begin(), counted.begin() + 4)), "03000000");
    EXPECT_EQ(ToHex(EncodeGood(ranges, 3)), ToHex(Bytes(counted.begin() + 4, counted.end())));
    EXPECT_EQ(ToHex(EncodeGood(emptyRanges, kCounted)), "00000000");
    ASSERT_EQ(Decode(back, counted, 884, ValueStruct::ArrayTypeArray, kCounted), OpcUa_Good);
    EXPECT_TRUE(back == ranges);
    ASSERT_EQ(Decode(back, FromHex("00000000"), 884, ValueStruct::ArrayTypeArray, kCounted), OpcUa_Good);
    EXPECT_EQ(back.getDataType(), ValueStruct::DataTypeRange);
    EXPECT_EQ(back.getArrayLength(), 0);
}

TEST_F(VariantCodec, AFailingElementConversionWritesNothing) {
    // A value array whose second element is a scalar DiagnosticInfo cannot be converted.
    ValueStruct elements[3];
    elements[0].setInt32(1);
    elements[2].setInt32(3);
    ValueStruct values;
    ASSERT_EQ(code(values.setValueArray(elements, 3)), OpcUa_Good);
    ValueStruct* held = const_cast<ValueStruct*>(static_cast<const ValueStruct*>(values.getElements()));
    ValueStructAccess::setDataType(held[1], ValueStruct::DataTypeDiagnosticInfo);
    unsigned int status = 0;
    EXPECT_TRUE(Encode(values, kCounted, &status).empty());
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
    ValueStructAccess::setDataType(held[1], ValueStruct::DataTypeNull);
}

}  // namespace

}  // namespace variant_codec_test
