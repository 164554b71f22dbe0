// The binary decoder against hostile bytes: every length checked before
// anything is allocated, nesting bounded, failed reads leave their target
// owning nothing; extension objects of known types, enumerations, messages.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <utility>
#include <vector>

#include "codec_test_support.h"
#include "opcua_binarydecoder_spares.h"
#include "stack/securechannel/secure_pair.h"
#include "opcua_memory.h"
#include "opcua_types.h"

namespace binary_decoder_test {

using namespace CodecTest;

namespace {

enum class Kind
{
    String,
    ByteString,
    UInt32,
    Guid,
    NodeId,
    ExpandedNodeId,
    LocalizedText,
    DiagnosticInfo,
    DataValue,
    Variant,
    ExtensionObject,
    Int32Array,
    Int64Array,
    PairArray
};

struct Row
{
    const char* name;
    Kind kind;
    std::string hex;
    OpcUa_StatusCode status;
    /* what writing the value read gives; for a failure the written form of
     * an empty record is expected instead */
    const char* again;
    /* limits other than the defaults */
    std::function<void(OpcUa_MessageContext*)> limits;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

std::string Repeat(const std::string& hex, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i)
    {
        all += hex;
    }
    return all;
}

/* A String of n distinct bytes (its length first): a text copied with a
 * part of it twice or a byte short reads back different. */
std::string DistinctText(int n)
{
    char head[16];
    snprintf(head, sizeof(head), "%02x%02x%02x%02x", n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF, (n >> 24) & 0xFF);
    std::string hex = head;
    for (int i = 0; i < n; ++i)
    {
        char byte[4];
        snprintf(byte, sizeof(byte), "%02x", 0x21 + i % 90);
        hex += byte;
    }
    return hex;
}
void Packed(OpcUa_MessageContext* c)
{
    c->PackTexts = OpcUa_True;
}

const std::string kSixInt32 = "06000000 01000000 02000000 03000000 04000000 05000000 06000000";
void NoLimits(OpcUa_MessageContext* c)
{
    c->MaxArrayLength = 0;
    c->MaxStringLength = 0;
    c->MaxByteStringLength = 0;
    c->MaxMessageLength = 0;
}

const Row kRows[] = {
    /* strings */
    {"String.over-limit", Kind::String, "01000001", OpcUa_BadEncodingLimitsExceeded, nullptr, nullptr},
    {"String.minus-two", Kind::String, "feffffff", OpcUa_BadEncodingLimitsExceeded, nullptr, nullptr},
    {"String.minus-two-no-limit", Kind::String, "feffffff", OpcUa_BadDecodingError, nullptr, NoLimits},
    {"String.short-length", Kind::String, "0100", OpcUa_BadNotSupported, nullptr, nullptr},
    /* a length beyond what the maximum message size leaves is a limit, even
     * when the stream holds the bytes; one beyond the bytes the stream holds,
     * within that size, finds them missing */
    {"String.beyond-message-size", Kind::String, "05000000 6162636465", OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxMessageLength = 8; }},
    {"ByteString.beyond-message-size", Kind::ByteString, "05000000 0102030405", OpcUa_BadEncodingLimitsExceeded,
     nullptr, [](OpcUa_MessageContext* c) { c->MaxMessageLength = 8; }},
    {"String.short-within-message-size", Kind::String, "05000000 616263", OpcUa_BadExpectedStreamToBlock, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxMessageLength = 9; }},
    /* what one decode may allocate in all: a text takes its length and a
     * terminator, an Int32 array its block */
    {"String.at-decoded-memory-bound", Kind::String, "03000000 616263", OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxDecodedMemory = 4; }},
    {"String.over-decoded-memory-bound", Kind::String, "03000000 616263", OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxDecodedMemory = 3; }},
    {"Variant.array-at-decoded-memory-bound", Kind::Variant, "86 02000000 01000000 02000000", OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxDecodedMemory = 8; }},
    {"Variant.array-over-decoded-memory-bound", Kind::Variant, "86 02000000 01000000 02000000",
     OpcUa_BadEncodingLimitsExceeded, nullptr, [](OpcUa_MessageContext* c) { c->MaxDecodedMemory = 7; }},
    /* the second text no longer fits what the first one left */
    {"Variant.strings-over-decoded-memory-bound", Kind::Variant, "8c 02000000 01000000 61 01000000 62",
     OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxDecodedMemory = 2 * sizeof(OpcUa_String) + 3; }},
    /* a packed text takes its place in a block: a pointer back to the block,
     * its length and a terminator, rounded up to 8 bytes (16 for "abc") */
    {"String.packed", Kind::String, "03000000 616263", OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    {"String.packed-at-decoded-memory-bound", Kind::String, "03000000 616263", OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) {
         c->PackTexts = OpcUa_True;
         c->MaxDecodedMemory = 16;
     }},
    {"String.packed-over-decoded-memory-bound", Kind::String, "03000000 616263", OpcUa_BadEncodingLimitsExceeded,
     nullptr,
     [](OpcUa_MessageContext* c) {
         c->PackTexts = OpcUa_True;
         c->MaxDecodedMemory = 15;
     }},
    {"Variant.packed-empty-and-null", Kind::Variant, "8c 02000000 00000000 ffffffff", OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    {"String.packed-too-long-for-a-block", Kind::String, "01010000" + Repeat("61", 257), OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    /* packed texts of every length class the copy into the block tells apart */
    {"String.packed-1", Kind::String, DistinctText(1), OpcUa_Good, nullptr, Packed},
    {"String.packed-2", Kind::String, DistinctText(2), OpcUa_Good, nullptr, Packed},
    {"String.packed-4", Kind::String, DistinctText(4), OpcUa_Good, nullptr, Packed},
    {"String.packed-7", Kind::String, DistinctText(7), OpcUa_Good, nullptr, Packed},
    {"String.packed-8", Kind::String, DistinctText(8), OpcUa_Good, nullptr, Packed},
    {"String.packed-11", Kind::String, DistinctText(11), OpcUa_Good, nullptr, Packed},
    {"String.packed-15", Kind::String, DistinctText(15), OpcUa_Good, nullptr, Packed},
    {"String.packed-16", Kind::String, DistinctText(16), OpcUa_Good, nullptr, Packed},
    {"String.packed-23", Kind::String, DistinctText(23), OpcUa_Good, nullptr, Packed},
    {"String.packed-32", Kind::String, DistinctText(32), OpcUa_Good, nullptr, Packed},
    {"String.packed-33", Kind::String, DistinctText(33), OpcUa_Good, nullptr, Packed},
    {"String.packed-200", Kind::String, DistinctText(200), OpcUa_Good, nullptr, Packed},
    {"String.packed-short-of-its-length", Kind::String, DistinctText(12).substr(0, 8 + 2 * 11),
     OpcUa_BadExpectedStreamToBlock, nullptr, Packed},
    {"NodeId.packed-string-13", Kind::NodeId, "03 0200" + DistinctText(13), OpcUa_Good, nullptr, Packed},
    {"NodeId.packed-string", Kind::NodeId, "03 0200 03000000 616263", OpcUa_Good, nullptr,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    /* the second text fails after the first was carved: nothing stays owned */
    {"Variant.packed-strings-over-decoded-memory-bound", Kind::Variant, "8c 02000000 01000000 61 01000000 62",
     OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) {
         c->PackTexts = OpcUa_True;
         c->MaxDecodedMemory = 2 * sizeof(OpcUa_String) + 16 + 15;
     }},
    {"ByteString.no-length", Kind::ByteString, "", OpcUa_BadEndOfStream, nullptr, nullptr},
    {"String.short", Kind::String, "05000000 616263", OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"String.huge-no-limit", Kind::String, "ffffff7f 61", OpcUa_BadExpectedStreamToBlock, nullptr, NoLimits},
    {"String.zero-byte-inside", Kind::String, "03000000 610062", OpcUa_Good, "01000000 61", nullptr},
    {"String.null", Kind::String, "ffffffff", OpcUa_Good, "ffffffff", nullptr},
    {"String.empty", Kind::String, "00000000", OpcUa_Good, "00000000", nullptr},
    {"ByteString.over-limit", Kind::ByteString, "01000001", OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxByteStringLength = 16777216; }},
    {"ByteString.short", Kind::ByteString, "04000000 0102", OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"ByteString.minus-three-no-limit", Kind::ByteString, "fdffffff", OpcUa_BadDecodingError, nullptr, NoLimits},
    /* fixed-size values */
    {"UInt32.two-of-four-bytes", Kind::UInt32, "0102", OpcUa_BadNotSupported, nullptr, nullptr},
    {"UInt32.no-byte", Kind::UInt32, "", OpcUa_BadEndOfStream, nullptr, nullptr},
    {"Guid.twelve-bytes", Kind::Guid, "912b967275fae64a8d28b404", OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    /* NodeIds */
    {"NodeId.four-byte", Kind::NodeId, "01 02 0500", OpcUa_Good, "01 02 0500", nullptr},
    {"NodeId.unknown-form", Kind::NodeId, "07", OpcUa_Good, "0000", nullptr},
    {"NodeId.short-string", Kind::NodeId, "03 0100 05000000 41", OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"NodeId.short-guid", Kind::NodeId, "04 0000 0102", OpcUa_BadNotSupported, nullptr, nullptr},
    {"NodeId.short-opaque", Kind::NodeId, "05 0000 02000000 01", OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"ExpandedNodeId.server-index", Kind::ExpandedNodeId, "40 05 03000000", OpcUa_Good, "40 05 03000000", nullptr},
    {"ExpandedNodeId.short-uri", Kind::ExpandedNodeId, "80 05 09000000 75", OpcUa_BadExpectedStreamToBlock,
     nullptr, nullptr},
    /* masked types */
    {"LocalizedText.short-text", Kind::LocalizedText, "03 02000000 656e 05000000 48",
     OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"LocalizedText.unknown-bits", Kind::LocalizedText, "fc", OpcUa_Good, "00", nullptr},
    {"DiagnosticInfo.locale-first", Kind::DiagnosticInfo, "0c 02000000 03000000", OpcUa_Good,
     "0c 02000000 03000000", nullptr},
    {"DiagnosticInfo.short-inner", Kind::DiagnosticInfo, "70 04000000 6d6f7265 00000a80 01 0102", OpcUa_BadNotSupported,
     nullptr, nullptr},
    {"DataValue.short-value", Kind::DataValue, "01 0c 05000000 41", OpcUa_BadExpectedStreamToBlock, nullptr,
     nullptr},
    {"DataValue.high-bits-ignored", Kind::DataValue, "c2 0000ab80", OpcUa_Good, "02 0000ab80", nullptr},
    /* Variants */
    {"Variant.array-of-null", Kind::Variant, "80 00000000", OpcUa_BadEncodingError, nullptr, nullptr},
    {"Variant.scalar-variant", Kind::Variant, "18", OpcUa_BadEncodingError, nullptr, nullptr},
    {"Variant.scalar-diagnosticinfo", Kind::Variant, "19", OpcUa_BadEncodingError, nullptr, nullptr},
    {"Variant.array-of-diagnosticinfo", Kind::Variant, "99 00000000", OpcUa_BadEncodingError, nullptr, nullptr},
    {"Variant.dimensions-bit-on-scalar", Kind::Variant, "46 05000000", OpcUa_Good, "06 05000000", nullptr},
    {"Variant.matrix-3x2", Kind::Variant, "c6" + kSixInt32 + "02000000 03000000 02000000", OpcUa_Good, nullptr,
     nullptr},
    {"Variant.matrix-4x2", Kind::Variant, "c6" + kSixInt32 + "02000000 04000000 02000000", OpcUa_BadDecodingError,
     nullptr, nullptr},
    {"Variant.matrix-6x0", Kind::Variant, "c6" + kSixInt32 + "02000000 06000000 00000000", OpcUa_BadDecodingError,
     nullptr, nullptr},
    {"Variant.matrix-no-dimensions", Kind::Variant, "c6" + kSixInt32 + "00000000", OpcUa_BadDecodingError, nullptr,
     nullptr},
    {"Variant.matrix-null-dimensions", Kind::Variant, "c6" + kSixInt32 + "ffffffff", OpcUa_BadDecodingError,
     nullptr, nullptr},
    {"Variant.matrix-negative-dimensions", Kind::Variant, "c6" + kSixInt32 + "02000000 feffffff fdffffff",
     OpcUa_BadDecodingError, nullptr, nullptr},
    {"Variant.array-over-limit", Kind::Variant, "86 01000100", OpcUa_BadEncodingLimitsExceeded, nullptr, nullptr},
    /* a length claiming more elements than bytes follow: refused before the
     * block is allocated */
    {"Variant.array-longer-than-message", Kind::Variant, "86 00010000 01000000", OpcUa_BadDecodingError, nullptr,
     nullptr},
    {"Variant.array-longer-than-message-no-limit", Kind::Variant, "83 ffffff7f 00", OpcUa_BadDecodingError, nullptr,
     NoLimits},
    /* with no limit at all a block still has to be one that can be allocated */
    {"Variant.block-beyond-memory-no-limit", Kind::Variant, "98 ffffff7f 00", OpcUa_BadEncodingLimitsExceeded,
     nullptr, NoLimits},
    /* the first element's bytes may not eat the ones its sibling needs */
    {"Variant.nested-length-over-sibling", Kind::Variant, "98 02000000 83 06000000 010203040506",
     OpcUa_BadDecodingError, nullptr, nullptr},
    {"Variant.string-element-short", Kind::Variant, "8c 02000000 01000000 61 05000000 6162",
     OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    /* extension objects */
    {"ExtensionObject.encoding-3", Kind::ExtensionObject, "0000 03", OpcUa_BadDataEncodingUnsupported, nullptr,
     nullptr},
    {"ExtensionObject.body-shorter-than-structure", Kind::ExtensionObject,
     "01 00 2a01 01 0a000000 07000000 04000000 78797a77", OpcUa_BadDecodingError, nullptr, nullptr},
    {"ExtensionObject.body-longer-than-structure", Kind::ExtensionObject,
     "01 00 2a01 01 0c000000 07000000 01000000 78 0000", OpcUa_BadDecodingError, nullptr, nullptr},
    {"ExtensionObject.negative-body-length", Kind::ExtensionObject, "01 00 2a01 01 ffffffff", OpcUa_BadDecodingError,
     nullptr, nullptr},
    {"ExtensionObject.body-length-beyond-message", Kind::ExtensionObject, "01 00 2a01 01 00010000 07000000",
     OpcUa_BadDecodingError, nullptr, nullptr},
    {"ExtensionObject.structure-field-fails", Kind::ExtensionObject, "01 00 2a01 01 09000000 07000000 05000000 61",
     OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"ExtensionObject.string-type-id-stays-bytes", Kind::ExtensionObject, "03 0000 01000000 41 01 01000000 09",
     OpcUa_Good, "03 0000 01000000 41 01 01000000 09", nullptr},
    /* the data type id of a known structure reads as its binary encoding id */
    {"ExtensionObject.data-type-id-made-canonical", Kind::ExtensionObject,
     "01 00 2801 01 09000000 07000000 01000000 78", OpcUa_Good, "01 00 2a01 01 09000000 07000000 01000000 78",
     nullptr},
    {"ExtensionObject.foreign-namespace", Kind::ExtensionObject, "01 01 2801 01 09000000 07000000 01000000 78",
     OpcUa_Good, "01 01 2a01 01 09000000 07000000 01000000 78", nullptr},
    /* arrays */
    {"Int32Array.null", Kind::Int32Array, "ffffffff", OpcUa_Good, "ffffffff", nullptr},
    {"Int32Array.over-limit", Kind::Int32Array, "01000100", OpcUa_BadEncodingLimitsExceeded, nullptr, nullptr},
    {"Int32Array.minus-two", Kind::Int32Array, "feffffff", OpcUa_BadEncodingLimitsExceeded, nullptr, nullptr},
    {"Int32Array.minus-two-no-limit", Kind::Int32Array, "feffffff", OpcUa_BadDecodingError, nullptr, NoLimits},
    {"Int32Array.short", Kind::Int32Array, "02000000 01000000 0200", OpcUa_BadDecodingError, nullptr, nullptr},
    /* one Int64 more than the maximum message size holds, with no array limit */
    {"Int64Array.block-over-message-size", Kind::Int64Array, "01002000", OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxArrayLength = 0; }},
    /* structure arrays get the same block check */
    {"PairArray.block-over-message-size", Kind::PairArray, "01002000", OpcUa_BadEncodingLimitsExceeded, nullptr,
     [](OpcUa_MessageContext* c) { c->MaxArrayLength = 0; }},
    {"PairArray.over-limit", Kind::PairArray, "01000100", OpcUa_BadEncodingLimitsExceeded, nullptr, nullptr},
    {"PairArray.minus-two-no-limit", Kind::PairArray, "feffffff", OpcUa_BadDecodingError, nullptr, NoLimits},
    {"PairArray.longer-than-message-no-limit", Kind::PairArray, "00000100 00", OpcUa_BadDecodingError, nullptr,
     NoLimits},
    {"PairArray.second-fails", Kind::PairArray, "02000000 01000000 01000000 61 02000000 05000000",
     OpcUa_BadExpectedStreamToBlock, nullptr, nullptr},
    {"PairArray.two", Kind::PairArray, "02000000 01000000 01000000 61 02000000 ffffffff", OpcUa_Good,
     "02000000 01000000 01000000 61 02000000 ffffffff", nullptr},
};

/* Fills a target with what an earlier, never initialised record could hold:
 * a 16-byte pattern that reads as an owning string (marker 0, free-on-clear
 * set, content pointer) or an owning byte string (length, data pointer), its
 * pointer aimed at memory that was never allocated. A decoder that cleared its
 * target before initialising it would free that pointer, which the address
 * sanitizer reports at once. */
void FillWithOwnedLookingGarbage(void* target, size_t size)
{
    static unsigned char notAllocated[64];
    unsigned char pattern[16] = {0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    const unsigned char* pointer = notAllocated;
    std::memcpy(pattern + 8, &pointer, sizeof(pointer));
    unsigned char* bytes = static_cast<unsigned char*>(target);
    for (size_t i = 0; i < size; ++i)
    {
        bytes[i] = pattern[i % sizeof(pattern)];
    }
}

/* A row's name as a test name: its letters and digits, the rest '_'. */
template <typename R>
std::string RowName(const ::testing::TestParamInfo<R>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p)
    {
        name += isalnum((unsigned char)*p) ? *p : '_';
    }
    return name;
}

class HostileBytes : public Fixture, public ::testing::WithParamInterface<Row>
{
protected:
    /* Reads a T with the decoder slot, writes what was read with the encoder
     * slot. A failed read must leave a record that owns nothing (it is not
     * cleared here, so a leak shows) and writes like an empty one. */
    template <typename T, typename ReadSlot, typename WriteSlot>
    void Check(const Row& row, ReadSlot* OpcUa_Decoder::*read, WriteSlot* OpcUa_Encoder::*write,
               void (*initialize)(T*), void (*clear)(T*))
    {
        T value;
        FillWithOwnedLookingGarbage(&value, sizeof(value));
        OpcUa_StatusCode status =
            Decode(FromHex(row.hex), [&](OpcUa_Decoder* d) { return (d->*read)(d, "Field", &value); });
        EXPECT_EQ(status, row.status);
        Bytes again = Encode([&](OpcUa_Encoder* e) { return (e->*write)(e, "Field", &value, nullptr); });
        if (OpcUa_IsBad(status))
        {
            T empty;
            initialize(&empty);
            Bytes emptyBytes = Encode([&](OpcUa_Encoder* e) { return (e->*write)(e, "Field", &empty, nullptr); });
            EXPECT_EQ(ToHex(again), ToHex(emptyBytes));
            return;
        }
        if (row.again != nullptr)
        {
            EXPECT_EQ(ToHex(again), ToHex(FromHex(row.again)));
        }
        else
        {
            EXPECT_EQ(ToHex(again), ToHex(FromHex(row.hex)));
        }
        clear(&value);
    }

    template <typename T, typename ReadSlot, typename WriteSlot>
    void CheckArray(const Row& row, ReadSlot* OpcUa_Decoder::*read, WriteSlot* OpcUa_Encoder::*write,
                    void (*clear)(T*))
    {
        T* array = (T*)&row;
        OpcUa_Int32 count = -5;
        OpcUa_StatusCode status =
            Decode(FromHex(row.hex), [&](OpcUa_Decoder* d) { return (d->*read)(d, "Field", &array, &count); });
        EXPECT_EQ(status, row.status);
        if (OpcUa_IsBad(status))
        {
            EXPECT_EQ(array, nullptr);
            EXPECT_EQ(count, 0);
            return;
        }
        Bytes again = Encode([&](OpcUa_Encoder* e) { return (e->*write)(e, "Field", array, count, nullptr); });
        EXPECT_EQ(ToHex(again), ToHex(FromHex(row.again)));
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            clear(&array[i]);
        }
        OpcUa_Memory_Free(array);
    }
};

template <typename T>
void Zero(T* value)
{
    std::memset((void*)value, 0, sizeof(T));
}
void PairArrayClear(Pair* pair)
{
    Pair_Clear(pair);
}

TEST_P(HostileBytes, AreRefusedWithTheRightStatusAndLeaveNothingOwned)
{
    const Row& row = GetParam();
    if (row.limits)
    {
        row.limits(&m_context);
    }
    switch (row.kind)
    {
    case Kind::String:
        Check<OpcUa_String>(row, &OpcUa_Decoder::ReadString, &OpcUa_Encoder::WriteString, OpcUa_String_Initialize,
                            OpcUa_String_Clear);
        break;
    case Kind::ByteString:
        Check<OpcUa_ByteString>(row, &OpcUa_Decoder::ReadByteString, &OpcUa_Encoder::WriteByteString,
                                OpcUa_ByteString_Initialize, OpcUa_ByteString_Clear);
        break;
    case Kind::UInt32:
        Check<OpcUa_UInt32>(row, &OpcUa_Decoder::ReadUInt32, &OpcUa_Encoder::WriteUInt32, Zero<OpcUa_UInt32>,
                            Zero<OpcUa_UInt32>);
        break;
    case Kind::Guid:
        Check<OpcUa_Guid>(row, &OpcUa_Decoder::ReadGuid, &OpcUa_Encoder::WriteGuid, Zero<OpcUa_Guid>,
                          Zero<OpcUa_Guid>);
        break;
    case Kind::NodeId:
        Check<OpcUa_NodeId>(row, &OpcUa_Decoder::ReadNodeId, &OpcUa_Encoder::WriteNodeId, OpcUa_NodeId_Initialize,
                            OpcUa_NodeId_Clear);
        break;
    case Kind::ExpandedNodeId:
        Check<OpcUa_ExpandedNodeId>(row, &OpcUa_Decoder::ReadExpandedNodeId, &OpcUa_Encoder::WriteExpandedNodeId,
                                    OpcUa_ExpandedNodeId_Initialize, OpcUa_ExpandedNodeId_Clear);
        break;
    case Kind::LocalizedText:
        Check<OpcUa_LocalizedText>(row, &OpcUa_Decoder::ReadLocalizedText, &OpcUa_Encoder::WriteLocalizedText,
                                   OpcUa_LocalizedText_Initialize, OpcUa_LocalizedText_Clear);
        break;
    case Kind::DiagnosticInfo:
        Check<OpcUa_DiagnosticInfo>(row, &OpcUa_Decoder::ReadDiagnosticInfo, &OpcUa_Encoder::WriteDiagnosticInfo,
                                    OpcUa_DiagnosticInfo_Initialize, OpcUa_DiagnosticInfo_Clear);
        break;
    case Kind::DataValue:
        Check<OpcUa_DataValue>(row, &OpcUa_Decoder::ReadDataValue, &OpcUa_Encoder::WriteDataValue,
                               OpcUa_DataValue_Initialize, OpcUa_DataValue_Clear);
        break;
    case Kind::Variant:
        Check<OpcUa_Variant>(row, &OpcUa_Decoder::ReadVariant, &OpcUa_Encoder::WriteVariant, OpcUa_Variant_Initialize,
                             OpcUa_Variant_Clear);
        break;
    case Kind::ExtensionObject:
        Check<OpcUa_ExtensionObject>(row, &OpcUa_Decoder::ReadExtensionObject, &OpcUa_Encoder::WriteExtensionObject,
                                     OpcUa_ExtensionObject_Initialize, OpcUa_ExtensionObject_Clear);
        break;
    case Kind::Int32Array:
        CheckArray<OpcUa_Int32>(row, &OpcUa_Decoder::ReadInt32Array, &OpcUa_Encoder::WriteInt32Array,
                                Zero<OpcUa_Int32>);
        break;
    case Kind::Int64Array:
        CheckArray<OpcUa_Int64>(row, &OpcUa_Decoder::ReadInt64Array, &OpcUa_Encoder::WriteInt64Array,
                                Zero<OpcUa_Int64>);
        break;
    case Kind::PairArray:
    {
        OpcUa_EncodeableType* type = &m_pairType;
        void* array = &m_pairType;
        OpcUa_Int32 count = -5;
        OpcUa_StatusCode status = Decode(FromHex(row.hex), [&](OpcUa_Decoder* d) {
            return d->ReadEncodeableArray(d, "Field", type, &array, &count);
        });
        EXPECT_EQ(status, row.status);
        if (OpcUa_IsBad(status))
        {
            EXPECT_EQ(array, nullptr);
            EXPECT_EQ(count, 0);
            break;
        }
        Bytes again = Encode([&](OpcUa_Encoder* e) { return e->WriteEncodeableArray(e, "Field", array, count, type, nullptr); });
        EXPECT_EQ(ToHex(again), ToHex(FromHex(row.again)));
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            PairArrayClear((Pair*)array + i);
        }
        OpcUa_Memory_Free(array);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Decoder, HostileBytes, ::testing::ValuesIn(kRows),
                         RowName<Row>);

using BinaryDecoder = Fixture;

/* A Variant array of one element per level, the innermost a scalar Int32. */
Bytes NestedVariants(int levels)
{
    return FromHex(Repeat("98 01000000", levels - 1) + "06 01000000");
}

TEST_F(BinaryDecoder, VariantsNestOneLevelMoreThanTheMaximumDepth)
{
    m_context.MaxRecursionDepth = 2;
    OpcUa_Variant value;
    EXPECT_EQ(Decode(NestedVariants(3), [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &value); }),
              OpcUa_Good);
    OpcUa_Variant_Clear(&value);
    EXPECT_EQ(Decode(NestedVariants(4), [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &value); }),
              OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(value.Datatype, OpcUaType_Null);
}

TEST_F(BinaryDecoder, NestingStopsAtTheBuiltInCeilingWhateverTheContextAllows)
{
    m_context.MaxRecursionDepth = 0xFFFFFFFFu;
    m_context.MaxArrayLength = 0;
    const int allowed = (int)OPCUA_BINARYDECODER_MAX_NESTING + 1;
    OpcUa_Variant value;
    EXPECT_EQ(Decode(NestedVariants(allowed), [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &value); }),
              OpcUa_Good);
    OpcUa_Variant_Clear(&value);
    EXPECT_EQ(Decode(NestedVariants(allowed + 1),
                     [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &value); }),
              OpcUa_BadEncodingLimitsExceeded);
}

TEST_F(BinaryDecoder, EveryInnerDiagnosticInfoIsANestingLevel)
{
    m_context.MaxRecursionDepth = 2;
    OpcUa_DiagnosticInfo info;
    EXPECT_EQ(Decode(FromHex("40 40 40 01 05000000"),
                     [&](OpcUa_Decoder* d) { return d->ReadDiagnosticInfo(d, nullptr, &info); }),
              OpcUa_Good);
    ASSERT_NE(info.InnerDiagnosticInfo, nullptr);
    ASSERT_NE(info.InnerDiagnosticInfo->InnerDiagnosticInfo, nullptr);
    ASSERT_NE(info.InnerDiagnosticInfo->InnerDiagnosticInfo->InnerDiagnosticInfo, nullptr);
    EXPECT_EQ(info.InnerDiagnosticInfo->InnerDiagnosticInfo->InnerDiagnosticInfo->SymbolicId, 5);
    EXPECT_EQ(info.InnerDiagnosticInfo->SymbolicId, -1);
    OpcUa_DiagnosticInfo_Clear(&info);
    EXPECT_EQ(Decode(FromHex("40 40 40 40 00"),
                     [&](OpcUa_Decoder* d) { return d->ReadDiagnosticInfo(d, nullptr, &info); }),
              OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(info.InnerDiagnosticInfo, nullptr);
}

TEST_F(BinaryDecoder, WithDepthZeroATopLevelStructureReadsButNoStructureInsideIt)
{
    m_context.MaxRecursionDepth = 0;
    Pair pair;
    EXPECT_EQ(Decode(FromHex("07000000 ffffffff"),
                     [&](OpcUa_Decoder* d) { return d->ReadEncodeable(d, nullptr, &m_pairType, &pair); }),
              OpcUa_Good);
    EXPECT_EQ(pair.A, 7);
    Pair_Clear(&pair);
    /* the Variant is the level allowed; the structure in it is one more */
    OpcUa_Variant value;
    EXPECT_EQ(Decode(FromHex("16 01 00 2a01 01 08000000 07000000 ffffffff"),
                     [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &value); }),
              OpcUa_BadEncodingLimitsExceeded);
}

TEST_F(BinaryDecoder, AnAllocationFailureAnywhereLeavesNothingBehind)
{
    /* a value that allocates at every level: arrays, strings, a GUID, a
     * structure body, a DataValue, a matrix */
    const Bytes bytes = FromHex(
        "98 05000000"
        "8c 02000000 01000000 61 00000000"
        "11 04 0100 912b967275fae64a8d28b404dc7daf63"
        "16 01 00 2a01 01 09000000 07000000 01000000 78"
        "17 03 15 03 02000000 656e 01000000 41 0000ab80"
        "c3 04000000 01020304 02000000 02000000 02000000");
    OpcUa_Variant value;
    ASSERT_EQ(Decode(bytes, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &value); }), OpcUa_Good);
    Bytes expected = Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &value, nullptr); });
    EXPECT_EQ(ToHex(expected), ToHex(bytes));
    OpcUa_Variant_Clear(&value);

    int failures = 0;
    for (int successes = 0;; ++successes)
    {
        OpcUa_StatusCode status = Decode(bytes, [&](OpcUa_Decoder* d) {
            StackTest::FailingAllocations failing(successes);
            return d->ReadVariant(d, nullptr, &value);
        });
        if (status == OpcUa_Good)
        {
            OpcUa_Variant_Clear(&value);
            break;
        }
        ++failures;
        ASSERT_EQ(status, OpcUa_BadOutOfMemory) << successes;
        /* not cleared: a leak would show */
        EXPECT_EQ(value.Datatype, OpcUaType_Null);
        EXPECT_EQ(value.ArrayType, OpcUa_VariantArrayType_Scalar);
    }
    EXPECT_GT(failures, 10);
}

/* A stream of another kind than the memory stream: it hands out one byte
 * per read, or collects what is written. */
struct Trickle
{
    Bytes bytes;
    size_t position = 0;
};

OpcUa_StatusCode TrickleRead(OpcUa_Stream* stream, OpcUa_Byte* destination, OpcUa_UInt32* count)
{
    Trickle* t = (Trickle*)stream->Handle;
    if (t->position >= t->bytes.size())
    {
        *count = 0;
        return OpcUa_BadEndOfStream;
    }
    if (*count > 0)
    {
        *destination = t->bytes[t->position++];
        *count = 1;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode CollectWrite(OpcUa_Stream* stream, OpcUa_Byte* source, OpcUa_UInt32 count)
{
    Trickle* t = (Trickle*)stream->Handle;
    t->bytes.insert(t->bytes.end(), source, source + count);
    return OpcUa_Good;
}

TEST_F(BinaryDecoder, StreamsOfAnyKindReadAndWriteTheSameBytes)
{
    const Bytes bytes = FromHex(
        "98 04000000"
        "8c 02000000 01000000 61 00000000"
        "16 01 00 2a01 01 09000000 07000000 01000000 78"
        "8e 01000000 912b967275fae64a8d28b404dc7daf63"
        "c3 04000000 01020304 02000000 02000000 02000000");
    Trickle in;
    in.bytes = bytes;
    OpcUa_Stream input;
    std::memset(&input, 0, sizeof(input));
    input.Type = OpcUa_StreamType_Input;
    input.Handle = &in;
    input.Read = TrickleRead;
    OpcUa_Handle decoding = nullptr;
    ASSERT_EQ(m_decoder->Open(m_decoder, &input, &m_context, &decoding), OpcUa_Good);
    OpcUa_Decoder* decoder = (OpcUa_Decoder*)decoding;
    OpcUa_Variant value;
    EXPECT_EQ(decoder->ReadVariant(decoder, nullptr, &value), OpcUa_Good);
    EXPECT_EQ(in.position, bytes.size());

    Trickle out;
    OpcUa_Stream output;
    std::memset(&output, 0, sizeof(output));
    output.Type = OpcUa_StreamType_Output;
    output.Handle = &out;
    output.Write = CollectWrite;
    OpcUa_Handle encoding = nullptr;
    ASSERT_EQ(m_encoder->Open(m_encoder, &output, &m_context, &encoding), OpcUa_Good);
    OpcUa_Encoder* encoder = (OpcUa_Encoder*)encoding;
    EXPECT_EQ(encoder->WriteVariant(encoder, nullptr, &value, nullptr), OpcUa_Good);
    EXPECT_EQ(ToHex(out.bytes), ToHex(bytes));
    OpcUa_Variant_Clear(&value);
    m_encoder->Close(m_encoder, &encoding);

    /* a stream that cannot tell what it holds is bounded by the maximum
     * message size less what was read */
    m_decoder->Close(m_decoder, &decoding);
    m_context.MaxMessageLength = 16;
    in.bytes = FromHex("86 04000000 01000000 02000000 03000000 04000000");
    in.position = 0;
    ASSERT_EQ(m_decoder->Open(m_decoder, &input, &m_context, &decoding), OpcUa_Good);
    decoder = (OpcUa_Decoder*)decoding;
    EXPECT_EQ(decoder->ReadVariant(decoder, nullptr, &value), OpcUa_BadDecodingError);
    EXPECT_EQ(in.position, 5u);
    m_decoder->Close(m_decoder, &decoding);
}

TEST_F(BinaryDecoder, BinaryBodiesOfKnownTypesBecomeStructures)
{
    OpcUa_ExtensionObject object;
    ASSERT_EQ(Decode(FromHex("01 00 2801 01 09000000 07000000 01000000 78"),
                     [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &object); }),
              OpcUa_Good);
    ASSERT_EQ(object.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_STREQ(object.Body.EncodeableObject.Type->TypeName, "Pair");
    const Pair* pair = (const Pair*)object.Body.EncodeableObject.Object;
    EXPECT_EQ(pair->A, 7);
    EXPECT_STREQ(OpcUa_String_GetRawString(&pair->B), "x");
    EXPECT_EQ(object.TypeId.NodeId.IdentifierType, OpcUa_IdentifierType_Numeric);
    EXPECT_EQ(object.TypeId.NodeId.NamespaceIndex, 0);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 298u);
    OpcUa_ExtensionObject_Clear(&object);

    /* no known types at all: the body stays bytes */
    m_context.KnownTypes = nullptr;
    ASSERT_EQ(Decode(FromHex("01 00 2801 01 09000000 07000000 01000000 78"),
                     [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &object); }),
              OpcUa_Good);
    EXPECT_EQ(object.Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(object.Body.Binary.Length, 9);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 296u);
    OpcUa_ExtensionObject_Clear(&object);
}

OpcUa_EnumeratedValue s_NodeClassValues[] = {{(char*)"Unspecified", 0}, {(char*)"Object", 1},
                                             {(char*)"Variable", 2},    {(char*)"Method", 4},
                                             {nullptr, 0}};
OpcUa_EnumeratedType s_NodeClass = {(char*)"NodeClass", s_NodeClassValues};
OpcUa_EnumeratedValue s_TimestampsValues[] = {{(char*)"Source", 0}, {(char*)"Server", 1}, {(char*)"Both", 2},
                                              {(char*)"Neither", 3}, {(char*)"Invalid", 4}, {nullptr, 0}};
OpcUa_EnumeratedType s_Timestamps = {(char*)"TimestampsToReturn", s_TimestampsValues};

TEST_F(BinaryDecoder, EnumeratedValuesMustBeMembersOrBecomeInvalid)
{
    struct
    {
        OpcUa_EnumeratedType* type;
        const char* hex;
        OpcUa_StatusCode status;
        OpcUa_Int32 value;
    } cases[] = {
        {&s_NodeClass, "04000000", OpcUa_Good, 4},
        {&s_NodeClass, "03000000", OpcUa_BadInvalidArgument, 0},
        {&s_Timestamps, "09000000", OpcUa_Good, 4},
        {&s_Timestamps, "0200", OpcUa_BadNotSupported, 0},
    };
    for (const auto& c : cases)
    {
        OpcUa_Int32 value = -1;
        EXPECT_EQ(Decode(FromHex(c.hex), [&](OpcUa_Decoder* d) { return d->ReadEnumerated(d, nullptr, c.type, &value); }),
                  c.status)
            << c.hex;
        EXPECT_EQ(value, c.value) << c.hex;
    }

    OpcUa_Int32* values = nullptr;
    OpcUa_Int32 count = 0;
    EXPECT_EQ(Decode(FromHex("02000000 01000000 07000000"),
                     [&](OpcUa_Decoder* d) { return d->ReadEnumeratedArray(d, nullptr, &s_Timestamps, &values, &count); }),
              OpcUa_Good);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 4);
    OpcUa_Memory_Free(values);
    EXPECT_EQ(Decode(FromHex("02000000 01000000 07000000"),
                     [&](OpcUa_Decoder* d) { return d->ReadEnumeratedArray(d, nullptr, &s_NodeClass, &values, &count); }),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(BinaryDecoder, MessagesAreFoundByTheirBinaryEncodingId)
{
    struct
    {
        const char* name;
        const char* hex;
        bool expectPair;
        OpcUa_StatusCode status;
    } cases[] = {
        {"expected type", "01 00 2a01 07000000 ffffffff", true, OpcUa_Good},
        {"known type", "01 00 2a01 07000000 ffffffff", false, OpcUa_Good},
        {"string type id", "03 0000 01000000 41 07000000 ffffffff", false, OpcUa_BadNotSupported},
        {"other namespace", "01 01 2a01 07000000 ffffffff", false, OpcUa_BadNotSupported},
        {"unknown number", "01 00 8813 07000000 ffffffff", false, OpcUa_BadNotFound},
        {"body fails", "01 00 2a01 07000000 05000000", false, OpcUa_BadExpectedStreamToBlock},
    };
    for (const auto& c : cases)
    {
        OpcUa_EncodeableType* type = c.expectPair ? &m_pairType : nullptr;
        OpcUa_Void* message = &type;
        OpcUa_StatusCode status =
            Decode(FromHex(c.hex), [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &message); });
        EXPECT_EQ(status, c.status) << c.name;
        if (OpcUa_IsBad(status))
        {
            EXPECT_EQ(type, nullptr) << c.name;
            EXPECT_EQ(message, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->BinaryEncodingTypeId, 298u) << c.name;
        EXPECT_EQ(((Pair*)message)->A, 7) << c.name;
        OpcUa_EncodeableObject_Delete(type, &message);
    }
}

/* A message read into a block the caller offers: the block becomes the
 * record when the type has room in it (the caller no longer owns it, also
 * when the body then fails: the decoder frees it with the record), and stays
 * the caller's when it is too small, absent or no record was made. ASan
 * reports a leak or a double free where the ownership goes wrong. */
TEST_F(BinaryDecoder, AMessageIsReadIntoTheCallersBlockWhenItHasRoom)
{
    const OpcUa_UInt32 room = m_pairType.AllocationSize;
    struct
    {
        const char* name;
        const char* hex;
        bool block;
        OpcUa_UInt32 size;
        OpcUa_StatusCode status;
        bool taken;
    } cases[] = {
        {"exact room", "01 00 2a01 07000000 02000000 7879", true, room, OpcUa_Good, true},
        {"more room", "01 00 2a01 07000000 02000000 7879", true, room + 64, OpcUa_Good, true},
        {"too small", "01 00 2a01 07000000 02000000 7879", true, room - 1, OpcUa_Good, false},
        {"no block", "01 00 2a01 07000000 02000000 7879", false, room, OpcUa_Good, false},
        {"body fails", "01 00 2a01 07000000 05000000", true, room, OpcUa_BadExpectedStreamToBlock, true},
        {"unknown type", "01 00 8813 07000000 02000000 7879", true, room, OpcUa_BadNotFound, false},
    };
    for (const auto& c : cases)
    {
        OpcUa_Void* block = nullptr;
        if (c.block)
        {
            block = OpcUa_Memory_Alloc(c.size);
            ASSERT_NE(block, nullptr);
            std::memset(block, 0xAB, c.size);  // what an earlier record left
        }
        OpcUa_Void* const offered = block;
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        OpcUa_StatusCode status = Decode(FromHex(c.hex), [&](OpcUa_Decoder* d) {
            return OpcUa_BinaryDecoder_ReadMessageInto(d, &type, &message, &block, c.size);
        });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(block, c.taken ? nullptr : offered) << c.name;
        if (OpcUa_IsGood(status))
        {
            ASSERT_NE(type, nullptr) << c.name;
            EXPECT_EQ(type->BinaryEncodingTypeId, 298u) << c.name;
            ASSERT_NE(message, nullptr) << c.name;
            EXPECT_EQ(message == offered, c.taken) << c.name;
            EXPECT_EQ(((Pair*)message)->A, 7) << c.name;
            EXPECT_STREQ(OpcUa_String_GetRawString(&((Pair*)message)->B), "xy") << c.name;
            OpcUa_EncodeableObject_Delete(type, &message);
        }
        else
        {
            EXPECT_EQ(type, nullptr) << c.name;
            EXPECT_EQ(message, nullptr) << c.name;
        }
        OpcUa_Memory_Free(block);
    }
    /* the record made in a block is the record made anew, byte for byte
     * (its padding too): zeroed, initialised, read */
    const Bytes hex = FromHex("01 00 2a01 07000000 ffffffff");
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* made = nullptr;
    ASSERT_EQ(Decode(hex, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &made); }), OpcUa_Good);
    ASSERT_NE(made, nullptr);
    OpcUa_Void* block = OpcUa_Memory_Alloc(room);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, room);
    OpcUa_Void* message = nullptr;
    ASSERT_EQ(Decode(hex,
                     [&](OpcUa_Decoder* d) {
                         return OpcUa_BinaryDecoder_ReadMessageInto(d, &type, &message, &block, room);
                     }),
              OpcUa_Good);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::memcmp(message, made, room), 0);
    OpcUa_EncodeableObject_Delete(type, &message);
    OpcUa_EncodeableObject_Delete(type, &made);
}

/* A Read request whose header carries a four-byte opaque token, with two
 * items (Objects, Value); cut short within its second item when truncated. */
Bytes ReadRequestWithToken(bool truncated)
{
    const std::string header = "0100 7702" /* type: ReadRequest's binary encoding */
                               "05 0000 04000000 a1a2a3a4" /* token */
                               "0000000000000000 07000000 00000000 ffffffff 00000000 000000";
    const std::string item = "0055 0d000000 ffffffff 0000ffffffff";
    const std::string body = "0000000000000000 00000000 02000000" + item + item;
    return FromHex(header + (truncated ? body.substr(0, body.size() - 8) : body));
}

/* A message's own blocks (its header's token bytes, its array) are the
 * smallest of the caller's spare blocks that hold them; a spare too small
 * serves nothing and stays the caller's, a spare taken is the record's
 * (freed with it when the read fails, or when the bound on decoded memory
 * stops it), and clearing the record gives its own blocks back into the
 * empty entries. ASan reports a leak or a double free where a block has
 * two owners or none. */
TEST_F(BinaryDecoder, AMessagesOwnBlocksAreTheCallersSparesWhenTheyHoldThem)
{
    const OpcUa_UInt32 items = 2 * sizeof(OpcUa_ReadValueId);
    const struct
    {
        const char* name;
        OpcUa_UInt32 sizes[OPCUA_BINARYDECODER_SPARES]; /* 0: no block */
        bool truncated;
        OpcUa_UInt64 maxMemory;                         /* 0: the default */
        OpcUa_StatusCode status;
        int token;                                      /* the spare that serves it, -1 none */
        int array;
    } cases[] = {
        {"both served", {4, items, 0}, false, 0, OpcUa_Good, 0, 1},
        {"the smallest that holds", {items + 64, 8, items}, false, 0, OpcUa_Good, 1, 2},
        {"too small for the array", {3, items - 1, 0}, false, 0, OpcUa_Good, 1, -1},
        {"too small for either", {3, 2, 0}, false, 0, OpcUa_Good, -1, -1},
        {"no spares", {0, 0, 0}, false, 0, OpcUa_Good, -1, -1},
        {"truncated", {4, items, 0}, true, 0, OpcUa_Bad, 0, 1}, /* any bad status */
        {"over the bound", {4, items, 0}, false, sizeof(OpcUa_ReadRequest) + 4, OpcUa_BadEncodingLimitsExceeded, 0,
         -1},
    };
    for (const auto& c : cases)
    {
        OpcUa_BinaryDecoderSpares spares;
        std::memset(&spares, 0, sizeof(spares));
        for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
        {
            if (c.sizes[i] != 0)
            {
                spares.Blocks[i] = OpcUa_Memory_Alloc(c.sizes[i]);
                spares.Sizes[i] = c.sizes[i];
            }
        }
        const OpcUa_BinaryDecoderSpares offered = spares;
        const OpcUa_UInt64 defaultMemory = m_context.MaxDecodedMemory;
        if (c.maxMemory != 0)
        {
            m_context.MaxDecodedMemory = c.maxMemory;
        }
        OpcUa_EncodeableType* type = &OpcUa_ReadRequest_EncodeableType;
        OpcUa_Void* message = nullptr;
        const OpcUa_StatusCode status = Decode(ReadRequestWithToken(c.truncated), [&](OpcUa_Decoder* d) {
            return OpcUa_BinaryDecoder_ReadMessageWithSpares(d, &type, &message, nullptr, 0, &spares);
        });
        m_context.MaxDecodedMemory = defaultMemory;
        if (c.status == OpcUa_Bad)
        {
            ASSERT_TRUE(OpcUa_IsBad(status)) << c.name;
        }
        else
        {
            ASSERT_EQ(status, c.status) << c.name;
        }
        /* a spare that served is the record's: its entry is empty */
        for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
        {
            const bool served = (int)i == c.token || (int)i == c.array;
            EXPECT_EQ(spares.Blocks[i], served ? nullptr : offered.Blocks[i]) << c.name << " " << i;
        }
        if (OpcUa_IsBad(status))
        {
            EXPECT_EQ(message, nullptr) << c.name;
            OpcUa_BinaryDecoder_FreeSpares(&spares);
            continue;
        }
        auto* read = static_cast<OpcUa_ReadRequest*>(message);
        const OpcUa_NodeId& token = read->RequestHeader.AuthenticationToken;
        ASSERT_EQ(token.IdentifierType, OpcUa_IdentifierType_Opaque) << c.name;
        ASSERT_EQ(token.Identifier.ByteString.Length, 4) << c.name;
        EXPECT_EQ(std::memcmp(token.Identifier.ByteString.Data, "\xa1\xa2\xa3\xa4", 4), 0) << c.name;
        ASSERT_EQ(read->NoOfNodesToRead, 2) << c.name;
        EXPECT_EQ(read->NodesToRead[1].NodeId.Identifier.Numeric, 85u) << c.name;
        EXPECT_EQ(read->NodesToRead[1].AttributeId, 13u) << c.name;
        if (c.token >= 0)
        {
            EXPECT_EQ(token.Identifier.ByteString.Data, offered.Blocks[c.token]) << c.name;
        }
        if (c.array >= 0)
        {
            EXPECT_EQ(read->NodesToRead, offered.Blocks[c.array]) << c.name;
        }

        /* cleared keeping: the token's bytes and the array go into the empty
         * entries in the record's order, the rest stays */
        OpcUa_Void* const tokenBlock = token.Identifier.ByteString.Data;
        OpcUa_Void* const arrayBlock = read->NodesToRead;
        OpcUa_BinaryDecoderSpares before = spares;
        OpcUa_BinaryDecoder_ClearMessageKeeping(type, message, &spares);
        EXPECT_EQ(read->RequestHeader.AuthenticationToken.IdentifierType, OpcUa_IdentifierType_Numeric) << c.name;
        EXPECT_EQ(read->NodesToRead, nullptr) << c.name;
        EXPECT_EQ(read->NoOfNodesToRead, 0) << c.name;
        std::vector<std::pair<OpcUa_Void*, OpcUa_UInt32>> given = {{tokenBlock, 4u}, {arrayBlock, items}};
        size_t next = 0;
        for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
        {
            if (before.Blocks[i] != nullptr)
            {
                EXPECT_EQ(spares.Blocks[i], before.Blocks[i]) << c.name << " " << i;
            }
            else if (next < given.size())
            {
                EXPECT_EQ(spares.Blocks[i], given[next].first) << c.name << " " << i;
                EXPECT_EQ(spares.Sizes[i], given[next].second) << c.name << " " << i;
                ++next;
            }
        }
        OpcUa_BinaryDecoder_FreeSpares(&spares);
        for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
        {
            EXPECT_EQ(spares.Blocks[i], nullptr);
        }
        OpcUa_EncodeableObject_Delete(type, &message);
    }
}

/* Blocks the spares cannot take (every entry full, or larger than a spare
 * may be) are freed with the record; a type without a field list is only
 * cleared. ASan reports what is lost or freed twice. */
TEST_F(BinaryDecoder, ClearingKeepingFreesWhatTheSparesCannotTake)
{
    OpcUa_ReadRequest read;
    OpcUa_ReadRequest_Initialize(&read);
    const OpcUa_UInt32 many = OPCUA_BINARYDECODER_SPARE_MAX / sizeof(OpcUa_ReadValueId) + 1;
    read.NodesToRead = (OpcUa_ReadValueId*)OpcUa_Memory_Alloc(many * sizeof(OpcUa_ReadValueId));
    ASSERT_NE(read.NodesToRead, nullptr);
    read.NoOfNodesToRead = (OpcUa_Int32)many;
    for (OpcUa_UInt32 i = 0; i < many; ++i)
    {
        OpcUa_ReadValueId_Initialize(&read.NodesToRead[i]);
        ASSERT_EQ(OpcUa_String_AttachCopy(&read.NodesToRead[i].IndexRange, "1:2"), OpcUa_Good);
    }
    OpcUa_NodeId& token = read.RequestHeader.AuthenticationToken;
    token.IdentifierType = OpcUa_IdentifierType_Opaque;
    token.Identifier.ByteString.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc(16);
    token.Identifier.ByteString.Length = 16;
    std::memset(token.Identifier.ByteString.Data, 0x5a, 16);

    OpcUa_BinaryDecoderSpares spares;
    std::memset(&spares, 0, sizeof(spares));
    OpcUa_BinaryDecoder_ClearMessageKeeping(&OpcUa_ReadRequest_EncodeableType, &read, &spares);
    EXPECT_EQ(spares.Sizes[0], 16u);   /* the token's bytes */
    EXPECT_EQ(spares.Blocks[1], nullptr); /* the array was too large: freed */
    EXPECT_EQ(read.NodesToRead, nullptr);

    /* every entry full: the token's bytes go with the record */
    for (OpcUa_UInt32 i = 1; i < OPCUA_BINARYDECODER_SPARES; ++i)
    {
        spares.Blocks[i] = OpcUa_Memory_Alloc(8);
        spares.Sizes[i] = 8;
    }
    token.IdentifierType = OpcUa_IdentifierType_Opaque;
    token.Identifier.ByteString.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc(4);
    token.Identifier.ByteString.Length = 4;
    OpcUa_BinaryDecoder_ClearMessageKeeping(&OpcUa_ReadRequest_EncodeableType, &read, &spares);
    EXPECT_EQ(spares.Sizes[0], 16u);
    EXPECT_EQ(read.RequestHeader.AuthenticationToken.Identifier.ByteString.Data, nullptr);
    OpcUa_BinaryDecoder_FreeSpares(&spares);

    /* a type of the application's own: its Clear only */
    OpcUa_Void* pair = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&m_pairType, &pair), OpcUa_Good);
    ASSERT_EQ(OpcUa_String_AttachCopy(&((Pair*)pair)->B, "xy"), OpcUa_Good);
    OpcUa_BinaryDecoder_ClearMessageKeeping(&m_pairType, pair, &spares);
    EXPECT_EQ(spares.Blocks[0], nullptr);
    EXPECT_TRUE(OpcUa_String_IsNull(&((Pair*)pair)->B));
    OpcUa_EncodeableObject_Delete(&m_pairType, &pair);
    OpcUa_BinaryDecoder_ClearMessageKeeping(nullptr, pair, &spares);
    OpcUa_BinaryDecoder_FreeSpares(nullptr);
}

TEST_F(BinaryDecoder, ParseExtensionReadsABinaryBodyAndHandsOutNothingOnFailure)
{
    OpcUa_ExtensionObject extension;
    OpcUa_ExtensionObject_Initialize(&extension);
    extension.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    Bytes body = FromHex("07000000 02000000 7879");
    extension.Body.Binary.Data = body.data();
    extension.Body.Binary.Length = (OpcUa_Int32)body.size();

    OpcUa_Void* object = &extension;
    ASSERT_EQ(OpcUa_EncodeableObject_ParseExtension(&extension, &m_context, &m_pairType, &object), OpcUa_Good);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(((Pair*)object)->A, 7);
    EXPECT_STREQ(OpcUa_String_GetRawString(&((Pair*)object)->B), "xy");
    OpcUa_EncodeableObject_Delete(&m_pairType, &object);

    extension.Body.Binary.Length = 9;
    object = &extension;
    EXPECT_EQ(OpcUa_EncodeableObject_ParseExtension(&extension, &m_context, &m_pairType, &object),
              OpcUa_BadExpectedStreamToBlock);
    EXPECT_EQ(object, nullptr);

    extension.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    object = &extension;
    EXPECT_EQ(OpcUa_EncodeableObject_ParseExtension(&extension, &m_context, &m_pairType, &object),
              OpcUa_BadNotSupported);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(OpcUa_EncodeableObject_ParseExtension(nullptr, &m_context, &m_pairType, &object),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_EncodeableObject_ParseExtension(&extension, nullptr, &m_pairType, &object),
              OpcUa_BadInvalidArgument);
}

/* A Variant array of nVariants Variants, each an array of nValues
 * DataValues of the given encoded form. */
Bytes NestedDataValues(int nVariants, int nValues, const Bytes& value)
{
    Bytes bytes = {0x98};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back((uint8_t)(v >> (8 * i)));
        }
    };
    put32((uint32_t)nVariants);
    for (int i = 0; i < nVariants; ++i)
    {
        bytes.push_back(0x97);
        put32((uint32_t)nValues);
        for (int j = 0; j < nValues; ++j)
        {
            bytes.insert(bytes.end(), value.begin(), value.end());
        }
    }
    return bytes;
}

/* With the context packing texts, the short texts of a message share blocks
 * (a few allocations instead of one each) that outlive the decoder: each
 * text goes back to its block when its string is cleared, in any order, and
 * the block with the last of them. A text too long for a block and
 * ByteStrings are allocated as before. */
TEST_F(BinaryDecoder, PackedTextsShareBlocksThatGoWithTheirLastText)
{
    m_context.PackTexts = OpcUa_True;
    std::string hex = "8c e8030000";
    for (int i = 0; i < 1000; ++i)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%04d", i);
        hex += "04000000";
        for (const char* c = text; *c != 0; ++c)
        {
            char byte[3];
            std::snprintf(byte, sizeof(byte), "%02x", (unsigned char)*c);
            hex += byte;
        }
    }
    OpcUa_Variant many;
    OpcUa_Variant_Initialize(&many);
    {
        /* The stream, the decoder instance, the array and a few dozen blocks
         * of texts: a thousand allocations of one text each would fail here. */
        StackTest::FailingAllocations few(40);
        ASSERT_EQ(Decode(FromHex(hex), [&](OpcUa_Decoder* d) { return d->ReadVariant(d, "Value", &many); }),
                  OpcUa_Good);
    }
    ASSERT_EQ(many.Value.Array.Length, 1000);
    OpcUa_String* texts = many.Value.Array.Value.StringArray;
    for (int i = 0; i < 1000; ++i)
    {
        char expected[16];
        std::snprintf(expected, sizeof(expected), "%04d", i);
        ASSERT_STREQ(OpcUa_String_GetRawString(&texts[i]), expected) << i;
        EXPECT_EQ(texts[i].flags, OPCUA_STRING_FLAG_SHARED_BLOCK) << i;
    }
    // Every other text first, then the rest backwards: the blocks stay until their last text goes.
    for (int i = 0; i < 1000; i += 2)
    {
        OpcUa_String_Clear(&texts[i]);
    }
    for (int i = 999; i > 0; i -= 2)
    {
        ASSERT_EQ(OpcUa_String_StrSize(&texts[i]), 4u);
        OpcUa_String_Clear(&texts[i]);
    }
    OpcUa_Variant_Clear(&many);

    OpcUa_String longText;
    OpcUa_String_Initialize(&longText);
    ASSERT_EQ(Decode(FromHex("01010000" + Repeat("62", 257)),
                     [&](OpcUa_Decoder* d) { return d->ReadString(d, "Text", &longText); }),
              OpcUa_Good);
    EXPECT_EQ(longText.flags, OPCUA_STRING_FLAG_FREE_ON_CLEAR);
    OpcUa_String_Clear(&longText);
}

/* 250 Variants of 65,536 empty DataValues each: a legal message of less than
 * 16 MB whose records would take some 900 MB. The default bound stops it
 * before it takes more than the bound. */
TEST_F(BinaryDecoder, AMessageBuiltToSwellInMemoryIsRefusedAtTheDefaultBound)
{
    const Bytes bytes = NestedDataValues(250, 65536, {0x00});
    ASSERT_LE(bytes.size(), m_context.MaxMessageLength);
    ASSERT_EQ(m_context.MaxDecodedMemory,
              (OpcUa_UInt64)m_context.MaxMessageLength * OPCUA_MESSAGECONTEXT_DECODED_MEMORY_FACTOR);
    OpcUa_UInt64 allocated = 0;
    OpcUa_Variant value;
    OpcUa_StatusCode status = Decode(bytes, [&](OpcUa_Decoder* d) {
        OpcUa_StatusCode s = d->ReadVariant(d, "Value", &value);
        allocated = ((OpcUa_BinaryDecoder*)d->Handle)->BytesAllocated;
        return s;
    });
    EXPECT_EQ(status, OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(value.Datatype, OpcUaType_Null);
    EXPECT_LE(allocated, m_context.MaxDecodedMemory);
}

/* The densest real content: DataValues that carry only a status code, five
 * bytes each. A message of nearly the maximum size decodes within the
 * default bound for that size. */
TEST_F(BinaryDecoder, ARealMessageOfTheMaximumSizeStaysWithinTheDefaultBound)
{
    m_context.MaxMessageLength = 1 << 20;
    m_context.MaxDecodedMemory = (OpcUa_UInt64)m_context.MaxMessageLength * OPCUA_MESSAGECONTEXT_DECODED_MEMORY_FACTOR;
    /* each block within the maximum message size, as the array rule wants */
    const Bytes bytes = NestedDataValues(50, 4000, {0x02, 0x00, 0x00, 0x35, 0x80});
    ASSERT_GT(bytes.size(), m_context.MaxMessageLength * 9 / 10);
    ASSERT_LE(bytes.size(), m_context.MaxMessageLength);
    OpcUa_Variant value;
    ASSERT_EQ(Decode(bytes, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, "Value", &value); }), OpcUa_Good);
    ASSERT_EQ(value.Value.Array.Length, 50);
    EXPECT_EQ(value.Value.Array.Value.VariantArray[49].Value.Array.Value.DataValueArray[3999].StatusCode,
              0x80350000u);
    OpcUa_Variant_Clear(&value);
}

TEST_F(BinaryDecoder, StandAloneReadersTakeOneValueFromAStream)
{
    Bytes bytes = FromHex("07000000 03000000 616263 0100 ff");
    OpcUa_InputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(bytes.data(), (OpcUa_UInt32)bytes.size(), &stream), OpcUa_Good);
    OpcUa_UInt32 number = 0;
    EXPECT_EQ(OpcUa_UInt32_BinaryDecode(&number, stream), OpcUa_Good);
    EXPECT_EQ(number, 7u);
    OpcUa_String text;
    EXPECT_EQ(OpcUa_String_BinaryDecode(&text, 2, stream), OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(OpcUa_String_GetRawString(&text), nullptr);
    /* the length was taken: the rest is read as what follows */
    OpcUa_ByteString blob;
    EXPECT_EQ(OpcUa_ByteString_BinaryDecode(&blob, 0, stream), OpcUa_BadExpectedStreamToBlock);
    EXPECT_EQ(blob.Length, -1);
    EXPECT_EQ(OpcUa_UInt32_BinaryDecode(nullptr, stream), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_UInt32_BinaryDecode(&number, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&stream);
}

} // namespace

/* The same value read three ways: from a memory stream that lends its
 * buffer (the reader takes the bytes in place), from a stream that hands out
 * one byte per read (every value through the stream's Read), and from a
 * received message whose chunk ends at every byte inside the value (the
 * place runs out in the first chunk and goes on in the next). Each way must
 * answer the same status, take the same bytes and give a value that writes
 * the same. */
enum class InPlaceKind
{
    NodeId,
    String,
    UInt32,
    Double,
    DateTime,
    Guid,
    ReadValueId
};

struct InPlaceRow
{
    const char* name;
    InPlaceKind kind;
    std::string hex;
    OpcUa_StatusCode status;
    /* the bytes end before the value does: a message's stream answers a
     * short read at its end with a status of its own, so such a row is read
     * from the two other streams only */
    bool truncated;
    std::function<void(OpcUa_MessageContext*)> limits;
};

void PrintTo(const InPlaceRow& row, std::ostream* os)
{
    *os << row.name;
}

void MaxStringFive(OpcUa_MessageContext* c)
{
    c->MaxStringLength = 5;
}

const InPlaceRow kInPlaceRows[] = {
    /* NodeIds of text form: the head taken in place, the text after it */
    {"NodeId.text", InPlaceKind::NodeId, "03 0200 0a000000 44656d6f2e496e743332", OpcUa_Good, false, nullptr},
    {"NodeId.text-packed", InPlaceKind::NodeId, "03 0200 0a000000 44656d6f2e496e743332", OpcUa_Good, false,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    {"NodeId.text-empty", InPlaceKind::NodeId, "03 0200 00000000", OpcUa_Good, false, nullptr},
    {"NodeId.text-empty-packed", InPlaceKind::NodeId, "03 0200 00000000", OpcUa_Good, false,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    {"NodeId.text-null", InPlaceKind::NodeId, "03 0200 ffffffff", OpcUa_Good, false, nullptr},
    {"NodeId.text-high-bits-ignored", InPlaceKind::NodeId, "c3 0100 01000000 41", OpcUa_Good, false, nullptr},
    {"NodeId.text-at-max-length", InPlaceKind::NodeId, "03 0100 05000000 4142434445", OpcUa_Good, false,
     MaxStringFive},
    {"NodeId.text-past-max-length", InPlaceKind::NodeId, "03 0100 06000000 414243444546",
     OpcUa_BadEncodingLimitsExceeded, false, MaxStringFive},
    {"NodeId.text-minus-two", InPlaceKind::NodeId, "03 0100 feffffff", OpcUa_BadEncodingLimitsExceeded, false,
     nullptr},
    {"NodeId.text-minus-two-no-limit", InPlaceKind::NodeId, "03 0100 feffffff", OpcUa_BadDecodingError, false,
     NoLimits},
    /* 7 bytes of head leave 4 of the maximum message size to a text of 5 */
    {"NodeId.text-past-message-size", InPlaceKind::NodeId, "03 0100 05000000 4142434445",
     OpcUa_BadEncodingLimitsExceeded, false, [](OpcUa_MessageContext* c) { c->MaxMessageLength = 11; }},
    {"NodeId.text-at-message-size", InPlaceKind::NodeId, "03 0100 05000000 4142434445", OpcUa_Good, false,
     [](OpcUa_MessageContext* c) { c->MaxMessageLength = 12; }},
    {"NodeId.text-over-decoded-memory-bound", InPlaceKind::NodeId, "03 0100 05000000 4142434445",
     OpcUa_BadEncodingLimitsExceeded, false, [](OpcUa_MessageContext* c) { c->MaxDecodedMemory = 5; }},
    {"NodeId.text-short", InPlaceKind::NodeId, "03 0100 05000000 4142", OpcUa_BadExpectedStreamToBlock, true, nullptr},
    {"NodeId.text-head-short", InPlaceKind::NodeId, "03 0100 0500", OpcUa_BadNotSupported, true, nullptr},
    {"NodeId.text-no-length", InPlaceKind::NodeId, "03 0100", OpcUa_BadEndOfStream, true, nullptr},
    /* numeric forms and the others */
    {"NodeId.two-byte", InPlaceKind::NodeId, "00 2a", OpcUa_Good, false, nullptr},
    {"NodeId.four-byte", InPlaceKind::NodeId, "01 02 0500", OpcUa_Good, false, nullptr},
    {"NodeId.numeric", InPlaceKind::NodeId, "02 0300 01020304", OpcUa_Good, false, nullptr},
    {"NodeId.numeric-short", InPlaceKind::NodeId, "02 0300 0102", OpcUa_BadNotSupported, true, nullptr},
    {"NodeId.guid", InPlaceKind::NodeId, "04 0100 912b967275fae64a8d28b404dc7daf63", OpcUa_Good, false, nullptr},
    {"NodeId.opaque", InPlaceKind::NodeId, "05 0100 03000000 010203", OpcUa_Good, false, nullptr},
    /* strings: one bound check for each length */
    {"String.text", InPlaceKind::String, "03000000 616263", OpcUa_Good, false, nullptr},
    {"String.at-max-length", InPlaceKind::String, "05000000 6162636465", OpcUa_Good, false, MaxStringFive},
    {"String.past-max-length", InPlaceKind::String, "06000000 616263646566", OpcUa_BadEncodingLimitsExceeded, false,
     MaxStringFive},
    {"String.past-message-size", InPlaceKind::String, "05000000 6162636465", OpcUa_BadEncodingLimitsExceeded, false,
     [](OpcUa_MessageContext* c) { c->MaxMessageLength = 8; }},
    {"String.at-message-size", InPlaceKind::String, "05000000 6162636465", OpcUa_Good, false,
     [](OpcUa_MessageContext* c) { c->MaxMessageLength = 9; }},
    /* fixed-size values */
    {"UInt32.value", InPlaceKind::UInt32, "78563412", OpcUa_Good, false, nullptr},
    {"UInt32.three-bytes", InPlaceKind::UInt32, "785634", OpcUa_BadNotSupported, true, nullptr},
    {"Double.value", InPlaceKind::Double, "182d4454fb210940", OpcUa_Good, false, nullptr},
    {"DateTime.value", InPlaceKind::DateTime, "00c0e2b8b7c8d901", OpcUa_Good, false, nullptr},
    {"Guid.value", InPlaceKind::Guid, "912b967275fae64a8d28b404dc7daf63", OpcUa_Good, false, nullptr},
    /* a structure read by its compiled walk: a text NodeId, a number, a
     * null range and an empty name */
    {"ReadValueId.text-node", InPlaceKind::ReadValueId,
     "03 0200 0a000000 44656d6f2e496e743332 0d000000 ffffffff 0000 ffffffff", OpcUa_Good, false, nullptr},
    {"ReadValueId.text-node-packed", InPlaceKind::ReadValueId,
     "03 0200 0a000000 44656d6f2e496e743332 0d000000 01000000 31 0000 ffffffff", OpcUa_Good, false,
     [](OpcUa_MessageContext* c) { c->PackTexts = OpcUa_True; }},
    {"ReadValueId.text-past-max-length", InPlaceKind::ReadValueId,
     "03 0200 06000000 414243444546 0d000000 ffffffff 0000 ffffffff", OpcUa_BadEncodingLimitsExceeded, false,
     MaxStringFive},
};

struct InPlaceOutcome
{
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_UInt32 taken = 0;
    std::string written;
};

class ReadInPlace : public Fixture, public ::testing::WithParamInterface<InPlaceRow>
{
protected:
    template <typename T, typename Read, typename Write>
    std::string ReadAndWrite(OpcUa_StatusCode* status, Read&& read, Write&& write, void (*clear)(T*))
    {
        T value;
        std::memset((void*)&value, 0, sizeof(value));
        *status = read(&value);
        OpcUa_StatusCode written = OpcUa_Good;
        std::string bytes = ToHex(Encode([&](OpcUa_Encoder* e) { return write(e, &value); }, &written));
        if (clear != nullptr)
        {
            clear(&value);
        }
        return OpcUa_IsGood(written) ? bytes : "unwritable";
    }

    /* A built-in value through the decoder's and the encoder's slots. */
    template <typename T, typename ReadSlot, typename WriteSlot>
    std::string ReadAndWriteBuiltIn(OpcUa_Decoder* d, OpcUa_StatusCode* status, ReadSlot* OpcUa_Decoder::*read,
                                    WriteSlot* OpcUa_Encoder::*write, void (*clear)(T*) = nullptr)
    {
        return ReadAndWrite<T>(
            status, [&](T* v) { return (d->*read)(d, "Field", v); },
            [&](OpcUa_Encoder* e, T* v) { return (e->*write)(e, "Field", v, nullptr); }, clear);
    }

    /* Opens the decoder on stream, reads one value of the row's kind, and
     * writes what was read. */
    std::string ReadOne(OpcUa_InputStream* stream, InPlaceKind kind, OpcUa_StatusCode* status)
    {
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(m_decoder->Open(m_decoder, stream, &m_context, &instance), OpcUa_Good);
        OpcUa_Decoder* d = (OpcUa_Decoder*)instance;
        OpcUa_EncodeableType* type = &OpcUa_ReadValueId_EncodeableType;
        std::string written;
        switch (kind)
        {
        case InPlaceKind::NodeId:
            written = ReadAndWriteBuiltIn<OpcUa_NodeId>(d, status, &OpcUa_Decoder::ReadNodeId,
                                                        &OpcUa_Encoder::WriteNodeId, OpcUa_NodeId_Clear);
            break;
        case InPlaceKind::String:
            written = ReadAndWriteBuiltIn<OpcUa_String>(d, status, &OpcUa_Decoder::ReadString,
                                                        &OpcUa_Encoder::WriteString, OpcUa_String_Clear);
            break;
        case InPlaceKind::UInt32:
            written = ReadAndWriteBuiltIn<OpcUa_UInt32>(d, status, &OpcUa_Decoder::ReadUInt32,
                                                        &OpcUa_Encoder::WriteUInt32);
            break;
        case InPlaceKind::Double:
            written = ReadAndWriteBuiltIn<OpcUa_Double>(d, status, &OpcUa_Decoder::ReadDouble,
                                                        &OpcUa_Encoder::WriteDouble);
            break;
        case InPlaceKind::DateTime:
            written = ReadAndWriteBuiltIn<OpcUa_DateTime>(d, status, &OpcUa_Decoder::ReadDateTime,
                                                          &OpcUa_Encoder::WriteDateTime);
            break;
        case InPlaceKind::Guid:
            written = ReadAndWriteBuiltIn<OpcUa_Guid>(d, status, &OpcUa_Decoder::ReadGuid, &OpcUa_Encoder::WriteGuid);
            break;
        case InPlaceKind::ReadValueId:
            written = ReadAndWrite<OpcUa_ReadValueId>(
                status, [&](OpcUa_ReadValueId* v) { return d->ReadEncodeable(d, "Field", type, v); },
                [&](OpcUa_Encoder* e, OpcUa_ReadValueId* v) { return e->WriteEncodeable(e, "Field", v, type, nullptr); },
                OpcUa_ReadValueId_Clear);
            break;
        }
        EXPECT_EQ(m_decoder->Close(m_decoder, &instance), OpcUa_Good);
        return written;
    }

    InPlaceOutcome FromMemory(const Bytes& bytes, InPlaceKind kind)
    {
        InPlaceOutcome outcome;
        Bytes copy = bytes;
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(copy.data(), (OpcUa_UInt32)copy.size(), &stream), OpcUa_Good);
        outcome.written = ReadOne(stream, kind, &outcome.status);
        EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &outcome.taken), OpcUa_Good);
        OpcUa_Stream_Delete(&stream);
        return outcome;
    }

    InPlaceOutcome ByteByByte(const Bytes& bytes, InPlaceKind kind)
    {
        InPlaceOutcome outcome;
        Trickle in;
        in.bytes = bytes;
        OpcUa_Stream input;
        std::memset(&input, 0, sizeof(input));
        input.Type = OpcUa_StreamType_Input;
        input.Handle = &in;
        input.Read = TrickleRead;
        outcome.written = ReadOne(&input, kind, &outcome.status);
        outcome.taken = (OpcUa_UInt32)in.position;
        return outcome;
    }
};

/* A stream that lends its memory tells what it holds, so a text longer
 * than that is refused before its bytes are taken; one that does not tell
 * takes them until it runs short. Where the bytes end early only the status
 * and the value are compared. */
void ExpectSameOutcome(const InPlaceOutcome& seen, const InPlaceOutcome& expected, const std::string& way,
                       bool truncated = false)
{
    EXPECT_EQ(seen.status, expected.status) << way;
    if (!truncated)
    {
        EXPECT_EQ(seen.taken, expected.taken) << way;
    }
    EXPECT_EQ(seen.written, expected.written) << way;
}

TEST_P(ReadInPlace, GivesWhatTheStreamsReadGivesWhereverTheBuffersEnd)
{
    const InPlaceRow& row = GetParam();
    if (row.limits)
    {
        row.limits(&m_context);
    }
    const Bytes bytes = FromHex(row.hex);
    const InPlaceOutcome inPlace = FromMemory(bytes, row.kind);
    EXPECT_EQ(inPlace.status, row.status);
    if (OpcUa_IsGood(row.status))
    {
        /* a good read takes the whole value and writes it back as it came */
        EXPECT_EQ(inPlace.taken, bytes.size());
        if (row.kind == InPlaceKind::NodeId && (bytes[0] & 0xC0) != 0)
        {
            std::string plain = row.hex;
            plain[0] = '0';
            EXPECT_EQ(inPlace.written, ToHex(FromHex(plain)));
        }
        else
        {
            EXPECT_EQ(inPlace.written, ToHex(bytes));
        }
    }
    ExpectSameOutcome(ByteByByte(bytes, row.kind), inPlace, "one byte per read", row.truncated);
    if (row.truncated)
    {
        return;
    }

    /* the value at the end of a message over two chunks, the first chunk
     * ending after each of its bytes in turn */
    SecureTest::ChannelPair pair(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    OpcUa_UInt32 chunkBody = 0;
    OpcUa_UInt32 requestId = 1;
    auto receive = [&](const Bytes& body, OpcUa_Stream** message) {
        SecureTest::CaptureTransport transport(1024);
        ASSERT_EQ(SecureTest::sendMessage(pair.client, transport, body, requestId++), OpcUa_Good);
        for (const Bytes& chunk : transport.chunks)
        {
            ASSERT_EQ(SecureTest::receiveChunk(pair.server, chunk, message), OpcUa_Good);
        }
    };
    {
        OpcUa_Stream* message = nullptr;
        receive(Bytes(2000, 0x5a), &message);
        ASSERT_NE(message, nullptr);
        const OpcUa_Buffer& first = static_cast<OpcUa_SecureStream*>(message->Handle)->Buffers[0];
        chunkBody = first.EndOfData - first.Position;
        OpcUa_Stream_Delete(&message);
    }
    ASSERT_GT(chunkBody, bytes.size());
    for (OpcUa_UInt32 inFirst = 1; inFirst < bytes.size(); ++inFirst)
    {
        const OpcUa_UInt32 before = chunkBody - inFirst;
        Bytes body(before, 0x5a);
        body.insert(body.end(), bytes.begin(), bytes.end());
        OpcUa_Stream* message = nullptr;
        receive(body, &message);
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(OpcUa_Stream_SetPosition(message, before), OpcUa_Good);
        const OpcUa_SecureStream* secure = static_cast<OpcUa_SecureStream*>(message->Handle);
        ASSERT_EQ(secure->CurrentBuffer, 0u);
        ASSERT_EQ(secure->Buffers[0].EndOfData - secure->Buffers[0].Position, inFirst);
        InPlaceOutcome split;
        split.written = ReadOne(message, row.kind, &split.status);
        OpcUa_UInt32 position = 0;
        EXPECT_EQ(OpcUa_Stream_GetPosition(message, &position), OpcUa_Good);
        split.taken = position - before;
        ExpectSameOutcome(split, inPlace, "first chunk holding " + std::to_string(inFirst) + " bytes");
        OpcUa_Stream_Delete(&message);
    }
}

INSTANTIATE_TEST_SUITE_P(Decoder, ReadInPlace, ::testing::ValuesIn(kInPlaceRows),
                         RowName<InPlaceRow>);

/* Decodes a structure of a known type from its bytes. */
class DecodedStructures : public Fixture
{
protected:
    OpcUa_StatusCode DecodeAs(const Bytes& bytes, OpcUa_EncodeableType* type, void* record)
    {
        return Decode(bytes, [&](OpcUa_Decoder* d) { return d->ReadEncodeable(d, "Structure", type, record); });
    }

    /* a ReadRequest up to its nodes: a header without token, a maximum
     * age and the timestamps to return */
    const std::string m_readRequestHead = "0000 0000000000000000 07000000 00000000 ffffffff 00000000 000000"
                                          "0000000000000000 00000000";
};

/* What the elements of a decoded array own is released with the array:
 * the text of a NodeId in the decoder's shared block, an owned opaque
 * NodeId, a GUID, range and name strings (a structure's elements), and the
 * Variants of DataValues of every kind. ASan reports a leak where an
 * element keeps a block, a double free where one is released twice. */
TEST_F(DecodedStructures, ClearingAnArrayReleasesWhatEachElementOwns)
{
    m_context.PackTexts = OpcUa_True;
    const Bytes request = FromHex(m_readRequestHead + "04000000"
                                  "01 00 d208 0d000000 ffffffff 0000 ffffffff"
                                  "03 0200 0a000000 44656d6f2e496e743332 0d000000 ffffffff 0000 ffffffff"
                                  "05 0100 03000000 010203 0d000000 03000000 312c32 0000 ffffffff"
                                  "04 0100 912b967275fae64a8d28b404dc7daf63 0d000000 ffffffff 0100 03000000 616263");
    OpcUa_ReadRequest read;
    ASSERT_EQ(DecodeAs(request, &OpcUa_ReadRequest_EncodeableType, &read), OpcUa_Good);
    ASSERT_EQ(read.NoOfNodesToRead, 4);
    EXPECT_NE(read.NodesToRead[1].NodeId.Identifier.String.flags & OPCUA_STRING_FLAG_SHARED_BLOCK, 0u);
    EXPECT_EQ(std::string(OpcUa_String_GetRawString(&read.NodesToRead[1].NodeId.Identifier.String)), "Demo.Int32");
    OpcUa_ReadRequest_Clear(&read);
    EXPECT_EQ(read.NoOfNodesToRead, 0);
    EXPECT_EQ(read.NodesToRead, nullptr);

    const Bytes response = FromHex("0000000000000000 01000000 00000000 00 ffffffff 0000 00"
                                   "05000000"
                                   "01 0c 03000000 616263"
                                   "01 86 02000000 01000000 02000000"
                                   "07 06 05000000 00000080 0000000000000000"
                                   "01 0f 02000000 0102"
                                   "00"
                                   "ffffffff");
    OpcUa_ReadResponse results;
    ASSERT_EQ(DecodeAs(response, &OpcUa_ReadResponse_EncodeableType, &results), OpcUa_Good);
    ASSERT_EQ(results.NoOfResults, 5);
    EXPECT_EQ(results.Results[0].Value.Datatype, OpcUaType_String);
    EXPECT_EQ(results.Results[2].StatusCode, 0x80000000u);
    OpcUa_ReadResponse_Clear(&results);
    EXPECT_EQ(results.NoOfResults, 0);
    EXPECT_EQ(results.Results, nullptr);
}

/* An element type whose record no longer holds its own Clear is cleared by
 * that function, once per element, not by the walk compiled from its
 * fields, also in an array long enough for that walk. */
int g_replacedClears = 0;
OpcUa_EncodeableObject_PfnClear* g_ownClear = nullptr;
OpcUa_Void CountedClear(OpcUa_Void* value)
{
    ++g_replacedClears;
    g_ownClear(value);
}

TEST_F(DecodedStructures, AnElementTypesReplacedClearIsCalledForEachElement)
{
    const std::string items = "03 0200 01000000 41 0d000000 ffffffff 0000 ffffffff"
                              "05 0100 03000000 010203 0d000000 ffffffff 0000 ffffffff";
    const Bytes request = FromHex(m_readRequestHead + "04000000" + items + items);
    OpcUa_ReadRequest read;
    ASSERT_EQ(DecodeAs(request, &OpcUa_ReadRequest_EncodeableType, &read), OpcUa_Good);
    g_replacedClears = 0;
    g_ownClear = OpcUa_ReadValueId_EncodeableType.Clear;
    OpcUa_ReadValueId_EncodeableType.Clear = CountedClear;
    OpcUa_ReadRequest_Clear(&read);
    OpcUa_ReadValueId_EncodeableType.Clear = g_ownClear;
    EXPECT_EQ(g_replacedClears, 4);
    EXPECT_EQ(read.NodesToRead, nullptr);
}

}  // namespace binary_decoder_test
