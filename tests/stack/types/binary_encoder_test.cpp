// The encoder and decoder records' life cycle, and what the encoder does
// beyond plain values: limits, messages, sizes of the masked types and the
// bodies of extension objects.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_support.h"
#include "opcua_memory.h"

namespace binary_encoder_test {

using namespace CodecTest;

namespace {

using BinaryCodec = Fixture;

/* the encoder never looks at an enumeration's members */
OpcUa_EnumeratedValue s_NoValues[] = {{nullptr, 0}};
// It serves the enumeration array test, where the elements are plain Int32 numbers of four bytes
// each, so a table with one nameless entry is enough. The cast is there because the name field
// takes a non-const pointer.
OpcUa_EnumeratedType s_AnyEnumeration = {(char*)"Any", s_NoValues};

// Views a codec record as an array of pointers, so that functions can be checked by position and
// not by field name. This holds only while the fields lie at pointer-sized steps from the record's
// start. The index is not checked; callers keep it below OPCUA_ENCODER_SLOTS.
void* Slot(void* record, int index)
{
    return ((void**)record)[index];
}

// Pins the layout of both records: which function sits at which index, and that no function slot
// is left null. Moving a field shows up here even if the code still compiles.
TEST_F(BinaryCodec, CreateFillsTheSixtyTwoSlots)
{
    // Slot 0 holds the codec's private state. These two checks are assertions because with a wrong
    // state pointer the comparisons after them would mean nothing.
    ASSERT_EQ(((OpcUa_BinaryEncoder*)Slot(m_encoder, 0))->SanityCheck, 0x323278DAu);
    ASSERT_EQ(((OpcUa_BinaryDecoder*)Slot(m_decoder, 0))->SanityCheck, 0x032150D3u);
    EXPECT_EQ(m_encoder->EncoderType, 0u);
    EXPECT_EQ(m_decoder->DecoderType, 0u);
    // The rows sample the table at points where a shift would show. An array function sits 27
    // slots after the one for its single value: Boolean is 7 and 34, Variant 31 and 58, Encodeable
    // 32 and 59, Enumerated 33 and 60. The message function closes the table at 61.
    struct
    {
        int slot;
        void* encoder;
        void* decoder;
    } slots[] = {
        {2, (void*)OpcUa_BinaryEncoder_Open, (void*)OpcUa_BinaryDecoder_Open},
        {3, (void*)OpcUa_BinaryEncoder_Close, (void*)OpcUa_BinaryDecoder_Close},
        {4, (void*)OpcUa_BinaryEncoder_Delete, (void*)OpcUa_BinaryDecoder_Delete},
        {6, (void*)OpcUa_BinaryEncoder_PopNamespace, (void*)OpcUa_BinaryDecoder_PopNamespace},
        {7, (void*)OpcUa_BinaryEncoder_WriteBoolean, (void*)OpcUa_BinaryDecoder_ReadBoolean},
        {18, (void*)OpcUa_BinaryEncoder_WriteString, (void*)OpcUa_BinaryDecoder_ReadString},
        {23, (void*)OpcUa_BinaryEncoder_WriteNodeId, (void*)OpcUa_BinaryDecoder_ReadNodeId},
        {31, (void*)OpcUa_BinaryEncoder_WriteVariant, (void*)OpcUa_BinaryDecoder_ReadVariant},
        {32, (void*)OpcUa_BinaryEncoder_WriteEncodeable, (void*)OpcUa_BinaryDecoder_ReadEncodeable},
        {33, (void*)OpcUa_BinaryEncoder_WriteEnumerated, (void*)OpcUa_BinaryDecoder_ReadEnumerated},
        {34, (void*)OpcUa_BinaryEncoder_WriteBooleanArray, (void*)OpcUa_BinaryDecoder_ReadBooleanArray},
        {58, (void*)OpcUa_BinaryEncoder_WriteVariantArray, (void*)OpcUa_BinaryDecoder_ReadVariantArray},
        {59, (void*)OpcUa_BinaryEncoder_WriteEncodeableArray, (void*)OpcUa_BinaryDecoder_ReadEncodeableArray},
        {60, (void*)OpcUa_BinaryEncoder_WriteEnumeratedArray, (void*)OpcUa_BinaryDecoder_ReadEnumeratedArray},
        {61, (void*)OpcUa_BinaryEncoder_WriteMessage, (void*)OpcUa_BinaryDecoder_ReadMessage},
    };
    for (const auto& s : slots)
    {
        EXPECT_EQ(Slot(m_encoder, s.slot), s.encoder) << s.slot;
        EXPECT_EQ(Slot(m_decoder, s.slot), s.decoder) << s.slot;
    }
    // Starts at 2, the slot of Open, because slot 0 is the state and not a function. This pass
    // covers the slots that have no row above, such as 5, though only for being filled.
    for (int i = 2; i < OPCUA_ENCODER_SLOTS; ++i)
    {
        EXPECT_NE(Slot(m_encoder, i), nullptr) << i;
        EXPECT_NE(Slot(m_decoder, i), nullptr) << i;
    }
}

// Checks Create when memory runs out: the status reports it, the caller's pointer becomes null and
// nothing is left allocated. It then checks the number of allocations a successful Create needs,
// and its answer to a null argument.
TEST_F(BinaryCodec, CreateThatCannotAllocateKeepsNothing)
{
    {
        // The locals start as copies of the fixture's pointers so that a null afterwards proves
        // that Create wrote it. The fixture's own records are not at risk, since only the
        // addresses of the locals are passed.
        OpcUa_Encoder* encoder = m_encoder;
        OpcUa_Decoder* decoder = m_decoder;
        // The argument is how many allocations may still succeed, here none. The limit ends with
        // the enclosing block, which is why the block exists.
        StackTest::FailingAllocations failing(0);
        EXPECT_EQ(OpcUa_BinaryEncoder_Create(&encoder), OpcUa_BadOutOfMemory);
        EXPECT_EQ(encoder, nullptr);
        EXPECT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_BadOutOfMemory);
        EXPECT_EQ(decoder, nullptr);
    }
    // A record and its state are one allocation (an instance is opened for every message).
    for (int i = 0; i < 2; ++i)
    {
        OpcUa_Encoder* encoder = nullptr;
        OpcUa_Decoder* decoder = nullptr;
        {
            // One allocation is let through, so a Create that needed a second one would fail here.
            // The encoder has its turn in round 0 and the decoder in round 1, each with a limit of
            // its own.
            StackTest::FailingAllocations failing(1);
            EXPECT_EQ(i == 0 ? OpcUa_BinaryEncoder_Create(&encoder) : OpcUa_BinaryDecoder_Create(&decoder),
                      OpcUa_Good);
        }
        // In each round one of the two pointers is still null, so these calls also rely on Delete
        // accepting a null record.
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Decoder_Delete(&decoder);
    }
    EXPECT_EQ(OpcUa_BinaryEncoder_Create(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_BinaryDecoder_Create(nullptr), OpcUa_BadInvalidArgument);
}

// Walks through the two roles of a record. A template can only open and close instances, and an
// instance can only write or read. The rest of the test goes through the misuse that has to be
// refused with a status, then closes in the right order: instances first, streams last.
TEST_F(BinaryCodec, TemplatesOpenInstancesAndOnlyInstancesWork)
{
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(16, 0, &out), OpcUa_Good);
    // One byte is enough for the input stream, because no read in this test gets as far as taking
    // a value from it.
    OpcUa_Byte none = 0;
    OpcUa_InputStream* in = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(&none, 1, &in), OpcUa_Good);
    OpcUa_Int32 value = 5;

    /* the template itself cannot write or read */
    EXPECT_EQ(m_encoder->WriteInt32(m_encoder, nullptr, &value, nullptr), OpcUa_BadInvalidState);
    // The status differs from the one for bad arguments: the record is valid, but it was never
    // opened on a stream.
    EXPECT_EQ(m_decoder->ReadInt32(m_decoder, nullptr, &value), OpcUa_BadInvalidState);

    // Open hands the instance back as a plain handle. It is itself a full record with the same
    // function slots, hence the casts below, and it has to be given back through Close of the
    // template that opened it.
    OpcUa_Handle encoding = nullptr;
    OpcUa_Handle decoding = nullptr;
    ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &encoding), OpcUa_Good);
    ASSERT_EQ(m_decoder->Open(m_decoder, in, &m_context, &decoding), OpcUa_Good);
    OpcUa_Encoder* encoder = (OpcUa_Encoder*)encoding;
    OpcUa_Decoder* decoder = (OpcUa_Decoder*)decoding;
    EXPECT_EQ(encoder->WriteInt32(encoder, nullptr, &value, nullptr), OpcUa_Good);
    EXPECT_EQ(encoder->PushNamespace(encoder, nullptr), OpcUa_Good);
    EXPECT_EQ(encoder->PopNamespace(encoder), OpcUa_Good);
    EXPECT_EQ(decoder->PushNamespace(decoder, nullptr), OpcUa_Good);
    EXPECT_EQ(decoder->PopNamespace(decoder), OpcUa_Good);

    /* an instance is no template */
    OpcUa_Handle another = &value;
    // The handle holds the address of a local before the call, so the null checked next shows that
    // a failed Open clears its output.
    EXPECT_EQ(encoder->Open(encoder, out, &m_context, &another), OpcUa_BadInvalidState);
    EXPECT_EQ(another, nullptr);
    EXPECT_EQ(decoder->Open(decoder, in, &m_context, &another), OpcUa_BadInvalidState);

    /* null arguments, a value pointer missing, a slot that is not ours */
    EXPECT_EQ(m_encoder->Open(m_encoder, nullptr, &m_context, &another), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_decoder->Open(m_decoder, in, nullptr, &another), OpcUa_BadInvalidArgument);
    EXPECT_EQ(encoder->WriteInt32(nullptr, nullptr, &value, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(encoder->WriteInt32(encoder, nullptr, nullptr, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(decoder->ReadInt32Array(decoder, nullptr, nullptr, nullptr), OpcUa_BadInvalidArgument);
    // The functions are now called directly, with the record's own slot for them emptied. A
    // function accepts a record only if the slot is filled as expected, so the call must be
    // refused although the state is intact.
    encoder->WriteInt32 = nullptr;
    EXPECT_EQ(OpcUa_BinaryEncoder_WriteInt32(encoder, nullptr, &value, nullptr), OpcUa_BadInvalidArgument);
    // The slot has to be restored before the record is copied below. Otherwise the foreign copy
    // would be refused for its empty slot, with the same status, and the check value would go
    // untested.
    encoder->WriteInt32 = OpcUa_BinaryEncoder_WriteInt32;
    decoder->ReadInt32 = nullptr;
    EXPECT_EQ(OpcUa_BinaryDecoder_ReadInt32(decoder, nullptr, &value), OpcUa_BadInvalidArgument);
    decoder->ReadInt32 = OpcUa_BinaryDecoder_ReadInt32;

    /* a record that is not a binary encoder's */
    OpcUa_Encoder foreign = *encoder;
    // The copy differs from a working encoder only in its state pointer. That points to a single
    // 32-bit number, so the function must compare the check value first and stop there; reading
    // further into the state would run past the local.
    OpcUa_UInt32 wrongCheck = 0x12345678u;
    foreign.Handle = &wrongCheck;
    EXPECT_EQ(OpcUa_BinaryEncoder_WriteInt32(&foreign, nullptr, &value, nullptr), OpcUa_BadInvalidArgument);

    /* closing the template through itself would free it under its owner */
    OpcUa_Handle self = m_encoder;
    EXPECT_EQ(m_encoder->Close(m_encoder, &self), OpcUa_BadInvalidArgument);
    self = m_decoder;
    EXPECT_EQ(m_decoder->Close(m_decoder, &self), OpcUa_BadInvalidArgument);

    // Close nulls the caller's handle. That makes a second Close with the same variable a plain
    // argument error, as the last call of this group shows, and not a second release of the same
    // block.
    EXPECT_EQ(m_encoder->Close(m_encoder, &encoding), OpcUa_Good);
    EXPECT_EQ(encoding, nullptr);
    EXPECT_EQ(m_decoder->Close(m_decoder, &decoding), OpcUa_Good);
    EXPECT_EQ(decoding, nullptr);
    EXPECT_EQ(m_encoder->Close(m_encoder, &encoding), OpcUa_BadInvalidArgument);

    OpcUa_Encoder* gone = nullptr;
    // Neither a pointer to null nor a null pointer may do harm here. There is no status to look
    // at, so getting past these calls is the check.
    OpcUa_BinaryEncoder_Delete(&gone);
    OpcUa_BinaryEncoder_Delete(nullptr);
    OpcUa_BinaryDecoder_Delete(nullptr);
    // The streams go last because an open instance keeps a pointer to its stream.
    OpcUa_Stream_Delete(&out);
    OpcUa_Stream_Delete(&in);
}

/* A closed instance's block stays with its template for the next Open (an
 * encoder and a decoder are opened for every message): the next instance
 * needs no allocation and starts from a fresh state. Only one block is
 * kept: a second instance open at the same time is made and freed as
 * before. */
TEST_F(BinaryCodec, AClosedInstanceIsTheNextOpensWithoutAnAllocation)
{
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(64, 0, &out), OpcUa_Good);
    // Two little-endian Int32 values, 5 and 6. The first decoder instance takes the 5 and the
    // second must get the 6, because the read position belongs to the stream and not to the
    // instance.
    OpcUa_Byte bytes[8] = {5, 0, 0, 0, 6, 0, 0, 0};
    OpcUa_InputStream* in = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(bytes, sizeof(bytes), &in), OpcUa_Good);
    OpcUa_Int32 value = 0;

    OpcUa_Handle decoding = nullptr;
    ASSERT_EQ(m_decoder->Open(m_decoder, in, &m_context, &decoding), OpcUa_Good);
    OpcUa_Decoder* decoder = (OpcUa_Decoder*)decoding;
    ASSERT_EQ(decoder->ReadInt32(decoder, nullptr, &value), OpcUa_Good);
    // Makes sure the state is used before it is given back. Without this, the zero found after the
    // next Open could be left over from a state that had never counted.
    ASSERT_GT(((OpcUa_BinaryDecoder*)decoder->Handle)->BytesRead, 0u);
    ASSERT_EQ(m_decoder->Close(m_decoder, &decoding), OpcUa_Good);
    EXPECT_EQ(decoding, nullptr);

    OpcUa_Handle encoding = nullptr;
    // Opening and closing once leaves a block with the encoder template as well, which the
    // allocation-free Open below depends on.
    ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &encoding), OpcUa_Good);
    ASSERT_EQ(m_encoder->Close(m_encoder, &encoding), OpcUa_Good);
    {
        // With no allocation allowed, both Opens can succeed only by taking the block their
        // template kept. The second encoder then finds that block in use and has to fail.
        StackTest::FailingAllocations failing(0);
        ASSERT_EQ(m_decoder->Open(m_decoder, in, &m_context, &decoding), OpcUa_Good);
        ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &encoding), OpcUa_Good);
        // One block is kept per template: the second instance open at once needs its own.
        OpcUa_Handle second = nullptr;
        EXPECT_EQ(m_encoder->Open(m_encoder, out, &m_context, &second), OpcUa_BadOutOfMemory);
        EXPECT_EQ(second, nullptr);
    }
    decoder = (OpcUa_Decoder*)decoding;
    const OpcUa_BinaryDecoder* state = (const OpcUa_BinaryDecoder*)decoder->Handle;
    // The block was used and closed before, so the byte count, the nesting depth and the closed
    // mark would carry over if Open did not reset them. A leftover count would charge this message
    // for the bytes of the last one.
    EXPECT_EQ(state->BytesRead, 0u);
    EXPECT_EQ(state->RecursionDepth, 0u);
    EXPECT_EQ(state->Istrm, in);
    EXPECT_FALSE(state->Closed);
    ASSERT_EQ(decoder->ReadInt32(decoder, nullptr, &value), OpcUa_Good);
    // Shows that the reused instance really reads from the stream and carries on where the first
    // one stopped.
    EXPECT_EQ(value, 6);
    OpcUa_Encoder* encoder = (OpcUa_Encoder*)encoding;
    value = 7;
    EXPECT_EQ(encoder->WriteInt32(encoder, nullptr, &value, nullptr), OpcUa_Good);

    // Two open at once: one block is kept on close, the other freed (the leak check sees both go).
    OpcUa_Handle second = nullptr;
    // The first encoder instance is still open, so this one cannot have the kept block and needs
    // an allocation, which is permitted again here.
    ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &second), OpcUa_Good);
    EXPECT_EQ(m_encoder->Close(m_encoder, &second), OpcUa_Good);
    EXPECT_EQ(m_encoder->Close(m_encoder, &encoding), OpcUa_Good);
    EXPECT_EQ(m_decoder->Close(m_decoder, &decoding), OpcUa_Good);
    OpcUa_Stream_Delete(&out);
    OpcUa_Stream_Delete(&in);
}

// Shows where the array limit applies and what is left on the stream when it is exceeded. Arrays
// of plain values obey it, while arrays of structures and enumerations go out in full.
TEST_F(BinaryCodec, ArraysOverTheMaximumLengthStopAfterTheirLength)
{
    // The limit is set in the context that the instances are opened with. All arrays below have 11
    // elements, one more than allowed.
    m_context.MaxArrayLength = 10;
    OpcUa_Int32 numbers[11] = {0};
    Pair pairs[11];
    for (Pair& p : pairs)
    {
        Pair_Initialize(&p);
    }
    OpcUa_StatusCode status = OpcUa_Good;
    Bytes bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteInt32Array(e, nullptr, numbers, 11, nullptr); },
                         &status);
    EXPECT_EQ(status, OpcUa_BadEncodingError);
    // The bytes are the length 11 as a little-endian Int32 and nothing more. The length goes out
    // before the limit stops the call, so a caller that sees this error has a partly written
    // stream.
    EXPECT_EQ(ToHex(bytes), "0b000000");
    OpcUa_Int32 size = 0;
    // A size pointer turns the same call into a measurement that writes nothing. On failure it
    // sets the size to -1, which a caller adding up sizes must not take for a length.
    Encode([&](OpcUa_Encoder* e) { return e->WriteInt32Array(e, nullptr, numbers, 11, &size); }, &status);
    EXPECT_EQ(status, OpcUa_BadEncodingError);
    EXPECT_EQ(size, -1);

    /* structure and enumeration arrays have no such limit */
    bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteEncodeableArray(e, nullptr, pairs, 11, &m_pairType, nullptr); });
    // Four bytes of length, then 8 for each Pair: the Int32 field A and the length field of the
    // null string B. That makes 92 in total.
    EXPECT_EQ(bytes.size(), 4u + 11 * 8);
    bytes = Encode([&](OpcUa_Encoder* e) {
        return e->WriteEnumeratedArray(e, nullptr, numbers, 11, &s_AnyEnumeration, nullptr);
    });
    EXPECT_EQ(bytes.size(), 4u + 11 * 4);

    /* no elements is the null array whatever the count; a negative count
     * with elements cannot be written */
    EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteInt32Array(e, nullptr, nullptr, 3, nullptr); })),
              "ffffffff");
    // Unlike the limit, a negative count is refused before the length is written, so the stream
    // stays empty.
    bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteInt32Array(e, nullptr, numbers, -2, nullptr); }, &status);
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
    EXPECT_TRUE(bytes.empty());
    Encode([&](OpcUa_Encoder* e) { return e->WriteEncodeableArray(e, nullptr, pairs, -2, &m_pairType, nullptr); },
           &status);
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
}

// Runs one malformed Variant per row through both modes, since a value that passes measuring but
// fails in writing would leave the caller with a size for something that cannot be sent.
TEST_F(BinaryCodec, VariantsThatCannotBeWrittenAreRefused)
{
    // The last two rows are about the product of the dimensions. -1 times -2 gives 2, which looks
    // like a valid count unless the sign of each dimension is checked. 65536 times 65536 is
    // 4294967296, which does not fit an Int32 and would wrap to 0 in 32 bits.
    struct
    {
        const char* name;
        OpcUa_Byte type;
        OpcUa_Byte arrayType;
        OpcUa_Int32 dimensions[2];
        OpcUa_Int32 dimensionCount;
    } cases[] = {
        {"scalar Variant", OpcUaType_Variant, OpcUa_VariantArrayType_Scalar, {0, 0}, 0},
        {"scalar DiagnosticInfo", OpcUaType_DiagnosticInfo, OpcUa_VariantArrayType_Scalar, {0, 0}, 0},
        {"array of null", OpcUaType_Null, OpcUa_VariantArrayType_Array, {0, 0}, 0},
        {"unknown array type", OpcUaType_Int32, 3, {0, 0}, 0},
        {"matrix without dimensions", OpcUaType_Int32, OpcUa_VariantArrayType_Matrix, {0, 0}, 0},
        {"matrix with a negative dimension", OpcUaType_Int32, OpcUa_VariantArrayType_Matrix, {-1, -2}, 2},
        {"matrix beyond a length field", OpcUaType_Int32, OpcUa_VariantArrayType_Matrix, {65536, 65536}, 2},
    };
    // Four elements serve all rows. The big matrix claims far more, so it has to be refused before
    // its elements are touched.
    OpcUa_Int32 elements[4] = {0};
    for (const auto& c : cases)
    {
        // This Variant must not be passed to Clear: its dimensions and elements are local arrays,
        // not memory from the stack's allocator.
        OpcUa_Variant value;
        OpcUa_Variant_Initialize(&value);
        value.Datatype = c.type;
        value.ArrayType = c.arrayType;
        OpcUa_Int32 dimensions[2] = {c.dimensions[0], c.dimensions[1]};
        // The array and matrix forms are filled separately. The row with array type 3 takes the
        // array branch and gets a valid length and elements, which leaves its array type as the
        // only reason to refuse it.
        if (c.arrayType == OpcUa_VariantArrayType_Matrix)
        {
            value.Value.Matrix.NoOfDimensions = c.dimensionCount;
            value.Value.Matrix.Dimensions = dimensions;
            value.Value.Matrix.Value.Array = elements;
        }
        else if (c.arrayType != OpcUa_VariantArrayType_Scalar)
        {
            value.Value.Array.Length = 1;
            value.Value.Array.Value.Array = elements;
        }
        OpcUa_StatusCode status = OpcUa_Good;
        OpcUa_Int32 size = 0;
        Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &value, nullptr); }, &status);
        EXPECT_EQ(status, OpcUa_BadEncodingError) << c.name;
        Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &value, &size); }, &status);
        EXPECT_EQ(status, OpcUa_BadEncodingError) << c.name;
        // The -1 replaces the 0 set above, so the failed measurement is visible in the size as
        // well as in the status.
        EXPECT_EQ(size, -1) << c.name;
    }
}

// A message is the type's binary encoding id as a NodeId followed directly by the fields, with no
// length between them. The test also covers a type that cannot be sent as a message, a null
// message and the use of a template.
TEST_F(BinaryCodec, MessagesStartWithTheirBinaryEncodingId)
{
    OpcUa_EncodeableType request = PairType();
    // The id is changed in a local copy so that the fixture's type keeps its own. 631 is 0x0277,
    // too big for the one-byte form, so it goes out as 01, namespace 00, then 77 02.
    request.BinaryEncodingTypeId = 631;
    Pair message;
    Pair_Initialize(&message);
    message.A = 1;
    Bytes bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, &message, &request); });
    // After the four id bytes come A as 1 and the null string B, whose length field is -1.
    EXPECT_EQ(ToHex(bytes), "01007702" "01000000" "ffffffff");

    OpcUa_StatusCode status = OpcUa_Good;
    bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, &message, &m_foreignPairType); }, &status);
    EXPECT_EQ(status, OpcUa_BadNotSupported);
    EXPECT_TRUE(bytes.empty());
    Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, nullptr, &request); }, &status);
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_encoder->WriteMessage(m_encoder, &message, &request), OpcUa_BadInvalidState);
}

// The helper measures a NodeId in the form the caller names and does not pick the smallest. The
// same numeric id of 0 therefore takes 2, 4 or 7 bytes depending on the form.
TEST_F(BinaryCodec, NodeIdSizesFollowTheFormAsked)
{
    OpcUa_NodeId numeric;
    OpcUa_NodeId_Initialize(&numeric);
    OpcUa_NodeId text;
    OpcUa_NodeId_Initialize(&text);
    text.IdentifierType = OpcUa_IdentifierType_String;
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&text.Identifier.String, "Hello"), OpcUa_Good);
    // Numeric sizes are 1 + 1 for form 0, 1 + 1 + 2 for form 1 and 1 + 2 + 4 for form 2. The 0x40
    // bit in 0x42 adds nothing, as it does not belong to the form. 0x3F carries no identifier,
    // which leaves just the encoding byte.
    struct
    {
        OpcUa_NodeId* id;
        OpcUa_Byte form;
        OpcUa_StatusCode status;
        OpcUa_Int32 size;
    } cases[] = {
        {&numeric, 0x00, OpcUa_Good, 2},
        {&numeric, 0x01, OpcUa_Good, 4},
        {&numeric, 0x02, OpcUa_Good, 7},
        {&numeric, 0x42, OpcUa_Good, 7},
        {&text, 0x03, OpcUa_Good, 3 + 4 + 5},
        {&numeric, 0x3F, OpcUa_Good, 1},
        /* a form whose identifier the NodeId does not hold */
        {&numeric, 0x03, OpcUa_BadInvalidArgument, 99},
        {&text, 0x05, OpcUa_BadInvalidArgument, 99},
        {&numeric, 0x04, OpcUa_BadInvalidArgument, 99},
    };
    OpcUa_Handle instance = nullptr;
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(16, 0, &out), OpcUa_Good);
    ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &instance), OpcUa_Good);
    for (const auto& c : cases)
    {
        // Set to 99 for each row, which is also the size expected in the failing rows: a refused
        // call leaves the size alone, unlike a Write call in measuring mode, which sets it to -1.
        OpcUa_Int32 size = 99;
        EXPECT_EQ(OpcUa_BinaryEncoder_NodeIdGetSize(instance, c.id, c.form, &size), c.status) << (int)c.form;
        EXPECT_EQ(size, c.size) << (int)c.form;
    }
    OpcUa_Int32 size = 0;
    EXPECT_EQ(OpcUa_BinaryEncoder_NodeIdGetSize(instance, nullptr, 0, &size), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_BinaryEncoder_NodeIdGetSize(nullptr, &numeric, 0, &size), OpcUa_BadInvalidArgument);
    m_encoder->Close(m_encoder, &instance);
    OpcUa_Stream_Delete(&out);
}

// Covers the types that start with a mask byte naming the fields that follow. One function derives
// the mask from the value and another measures the value under a given mask, so the two have to
// agree for a length to be right.
TEST_F(BinaryCodec, MaskedTypesChooseTheirMasksAndSizes)
{
    EXPECT_EQ(OpcUa_LocalizedText_GetEncodingByte(nullptr), 0);
    EXPECT_EQ(OpcUa_DiagnosticInfo_GetEncodingByte(nullptr), 0);
    EXPECT_EQ(OpcUa_DataValue_GetEncodingByte(nullptr), 0);

    OpcUa_DiagnosticInfo inner;
    OpcUa_DiagnosticInfo_Initialize(&inner);
    inner.SymbolicId = 7;
    OpcUa_DiagnosticInfo info;
    OpcUa_DiagnosticInfo_Initialize(&info);
    info.Locale = 2;
    info.LocalizedText = 3;
    // Each field present adds one bit: LocalizedText 0x04 and Locale 0x08 give 0x0C. The inner
    // status code and the inner diagnostic info set further down add 0x20 and 0x40, which gives
    // 0x6C.
    EXPECT_EQ(OpcUa_DiagnosticInfo_GetEncodingByte(&info), 0x0C);
    /* Locale goes out before LocalizedText */
    EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteDiagnosticInfo(e, nullptr, &info, nullptr); })),
              "0c0200000003000000");
    info.InnerStatusCode = 0x800A0000u;
    info.InnerDiagnosticInfo = &inner;
    EXPECT_EQ(OpcUa_DiagnosticInfo_GetEncodingByte(&info), 0x6C);
    // The inner info is written last and has a mask of its own: 01 for its symbolic id alone, then
    // the 7.
    EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteDiagnosticInfo(e, nullptr, &info, nullptr); })),
              "6c0200000003000000" "00000a80" "0107000000");

    OpcUa_Handle instance = nullptr;
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(16, 0, &out), OpcUa_Good);
    ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &instance), OpcUa_Good);
    OpcUa_Int32 size = 0;
    EXPECT_EQ(OpcUa_BinaryEncoder_DiagnosticInfoGetSize(instance, &info, 0x6C, &size), OpcUa_Good);
    // One mask byte, two Int32 indexes, the status code, and the inner info with 1 + 4 bytes: 18
    // in all.
    EXPECT_EQ(size, 1 + 8 + 4 + 5);
    // A null info counts as absent and measures 0 with a good status. A null DataValue, further
    // down, is an error instead.
    EXPECT_EQ(OpcUa_BinaryEncoder_DiagnosticInfoGetSize(instance, nullptr, 0x6C, &size), OpcUa_Good);
    EXPECT_EQ(size, 0);

    OpcUa_LocalizedText text;
    OpcUa_LocalizedText_Initialize(&text);
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&text.Text, "Hi"), OpcUa_Good);
    EXPECT_EQ(OpcUa_LocalizedText_GetEncodingByte(&text), 0x02);
    EXPECT_EQ(OpcUa_BinaryEncoder_LocalizedTextGetSize(instance, &text, 0x02, &size), OpcUa_Good);
    EXPECT_EQ(size, 1 + 4 + 2);
    // Asking for the locale bit although the locale is null adds its length field of four bytes.
    // The mask given decides the size, not the contents.
    EXPECT_EQ(OpcUa_BinaryEncoder_LocalizedTextGetSize(instance, &text, 0x03, &size), OpcUa_Good);
    EXPECT_EQ(size, 1 + 4 + 4 + 2);

    OpcUa_DataValue value;
    OpcUa_DataValue_Initialize(&value);
    value.ServerPicoseconds = 1;
    // Only the high half of the timestamp is set, so both halves have to be looked at to see that
    // it is present. With the server picoseconds the mask is 0x04 + 0x20, and the size 1 + 8 + 2
    // is 11.
    value.SourceTimestamp.dwHighDateTime = 1;
    EXPECT_EQ(OpcUa_DataValue_GetEncodingByte(&value), 0x24);
    EXPECT_EQ(OpcUa_BinaryEncoder_DataValueGetSize(instance, &value, 0x24, &size), OpcUa_Good);
    EXPECT_EQ(size, 1 + 8 + 2);
    EXPECT_EQ(OpcUa_BinaryEncoder_DataValueGetSize(instance, nullptr, 0x24, &size), OpcUa_BadInvalidArgument);
    m_encoder->Close(m_encoder, &instance);
    OpcUa_Stream_Delete(&out);
}

// The body size stored in an extension object is an output of the encoder, not an input. Were it
// trusted, a structure changed after its first write would go out with an old length and the
// reader would lose its place.
TEST_F(BinaryCodec, StructureBodiesAreMeasuredOnEveryWrite)
{
    OpcUa_ExtensionObject object;
    Pair* pair = nullptr;
    // The Pair is created inside the extension object and belongs to it. The pointer returned here
    // is only for setting fields and is dead once the object is cleared.
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&m_pairType, &object, (OpcUa_Void**)&pair), OpcUa_Good);
    pair->A = 7;
    // The parts are the type id 298 (0x012A) in its four-byte form, the encoding byte 01 for
    // binary, the body length 8 and the body itself.
    EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, nullptr); })),
              "01002a01" "01" "08000000" "07000000ffffffff");
    EXPECT_EQ(object.BodySize, 8);
    /* a changed structure goes out with its new length, not the one stored */
    ASSERT_EQ(OpcUa_String_AttachCopy(&pair->B, "xyz"), OpcUa_Good);
    // The body is now 4 bytes for A, 4 for the string length and 3 for the characters: 11, or
    // 0x0b.
    EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, nullptr); })),
              "01002a01" "01" "0b000000" "070000000300000078797a");
    EXPECT_EQ(object.BodySize, 11);
    // Plants a wrong size to show that measuring alone, without writing, also works it out again
    // and stores it: 4 + 1 + 4 + 11 makes 20 for the whole object, and 11 for the body.
    object.BodySize = 3;
    OpcUa_Int32 size = 0;
    Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, &size); });
    EXPECT_EQ(size, 4 + 1 + 4 + 11);
    EXPECT_EQ(object.BodySize, 11);
    OpcUa_ExtensionObject_Clear(&object);

    /* a type outside namespace 0 goes out under its namespace's index */
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&m_foreignPairType, &object, (OpcUa_Void**)&pair), OpcUa_Good);
    EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, nullptr); })),
              "01012a01" "01" "08000000" "00000000ffffffff");
    // The type names a namespace URI that the context does not list, so there is no index to
    // write. This is found out before the first byte, which keeps the stream empty.
    OpcUa_EncodeableType unknown = PairType("urn:nowhere");
    object.Body.EncodeableObject.Type = &unknown;
    OpcUa_StatusCode status = OpcUa_Good;
    Bytes bytes =
        Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, nullptr); }, &status);
    EXPECT_EQ(status, OpcUa_BadNotFound);
    EXPECT_TRUE(bytes.empty());

    /* no type for a structure body, and encodings no peer would read */
    object.Body.EncodeableObject.Type = nullptr;
    Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, nullptr); }, &status);
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
    // Clear must see the type the Pair was made with to release it properly, so the pointer is put
    // back first. The type with the unknown namespace was just a local swapped in for the check.
    object.Body.EncodeableObject.Type = &m_foreignPairType;
    OpcUa_ExtensionObject_Clear(&object);
    object.Encoding = 7;
    bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &object, nullptr); }, &status);
    EXPECT_EQ(status, OpcUa_BadEncodingError);
    EXPECT_TRUE(bytes.empty());
    OpcUa_ExtensionObject_Initialize(&object);

    /* the size helper with a type id of the caller's choice */
    OpcUa_Handle instance = nullptr;
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(16, 0, &out), OpcUa_Good);
    ASSERT_EQ(m_encoder->Open(m_encoder, out, &m_context, &instance), OpcUa_Good);
    OpcUa_NodeId typeId;
    OpcUa_NodeId_Initialize(&typeId);
    // 70000 is above 65535, so the id needs the seven-byte form. The whole object then takes 7 + 1
    // + 4 + 3, which is 15 bytes.
    typeId.Identifier.Numeric = 70000;
    object.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    OpcUa_Byte body[3] = {1, 2, 3};
    // The body is a local array, so from here on the object must not be cleared, and the test ends
    // without doing so.
    object.Body.Binary.Data = body;
    object.Body.Binary.Length = 3;
    EXPECT_EQ(OpcUa_BinaryEncoder_ExtensionObjectGetSize(instance, &object, &typeId, &size), OpcUa_Good);
    EXPECT_EQ(size, 7 + 1 + 4 + 3);
    EXPECT_EQ(object.BodySize, 3);
    // The data is still attached, but without a body encoding neither it nor a length field
    // counts, and the stored body size drops to 0.
    object.Encoding = OpcUa_ExtensionObjectEncoding_None;
    EXPECT_EQ(OpcUa_BinaryEncoder_ExtensionObjectGetSize(instance, &object, &typeId, &size), OpcUa_Good);
    EXPECT_EQ(size, 7 + 1);
    EXPECT_EQ(object.BodySize, 0);
    EXPECT_EQ(OpcUa_BinaryEncoder_ExtensionObjectGetSize(instance, &object, nullptr, &size), OpcUa_BadInvalidArgument);
    m_encoder->Close(m_encoder, &instance);
    OpcUa_Stream_Delete(&out);
}

// With length checking switched on in the context, the structure's GetSize runs once before its
// fields are written. Without it GetSize is not called at all, and the bytes are the same either
// way.
TEST_F(BinaryCodec, SizeCheckingAsksTheStructureForItsSizeBeforeWriting)
{
    // The counter is static because the lambda below is stored as a plain function pointer and so
    // cannot capture anything. It is set to 0 again before use, which matters when the test is
    // repeated in one process.
    static int s_sizes = 0;
    OpcUa_EncodeableType counted = PairType();
    counted.GetSize = [](OpcUa_Void* p, OpcUa_Encoder* e, OpcUa_Int32* size) {
        ++s_sizes;
        return Pair_GetSize(p, e, size);
    };
    Pair pair;
    Pair_Initialize(&pair);
    s_sizes = 0;
    Encode([&](OpcUa_Encoder* e) { return e->WriteEncodeable(e, nullptr, &pair, &counted, nullptr); });
    EXPECT_EQ(s_sizes, 0);
    m_context.AlwaysCheckLengths = OpcUa_True;
    Bytes bytes = Encode([&](OpcUa_Encoder* e) { return e->WriteEncodeable(e, nullptr, &pair, &counted, nullptr); });
    EXPECT_EQ(s_sizes, 1);
    EXPECT_EQ(ToHex(bytes), "00000000ffffffff");
}

// These functions write straight to a stream without an encoder record or a context. They run one
// after another on one stream, so the final comparison also proves the order and that nothing
// extra was written.
TEST_F(BinaryCodec, StandAloneWritersPutOneValueOnAStream)
{
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(8, 0, &out), OpcUa_Good);
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    OpcUa_DateTime time = {1, 2};
    EXPECT_EQ(OpcUa_UInt32_BinaryEncode(0x01020304u, out), OpcUa_Good);
    EXPECT_EQ(OpcUa_Boolean_BinaryEncode(2, out), OpcUa_Good);
    EXPECT_EQ(OpcUa_Double_BinaryEncode(-0.25, out), OpcUa_Good);
    EXPECT_EQ(OpcUa_String_BinaryEncode(&text, out), OpcUa_Good);
    // A plain C string passed by cast is accepted as well, and gives the same bytes a string
    // record with that text would: length 2, then the two characters.
    EXPECT_EQ(OpcUa_String_BinaryEncode((const OpcUa_String*)"ab", out), OpcUa_Good);
    EXPECT_EQ(OpcUa_DateTime_BinaryEncode(&time, out), OpcUa_Good);
    // The refused calls stand between the good ones and the check, so the expected bytes would not
    // match if this one had written a length before failing.
    EXPECT_EQ(OpcUa_ByteString_BinaryEncode(nullptr, out), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Int16_BinaryEncode(1, nullptr), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_Stream_Close(out), OpcUa_Good);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 position = 0;
    // The buffer belongs to the stream, so it is compared before the stream is deleted. Its end is
    // taken from the stream position: 4 + 1 + 8 + 4 + 6 + 8, or 31 bytes.
    ASSERT_EQ(OpcUa_MemoryStream_GetBuffer(out, &data, &length), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_GetPosition(out, &position), OpcUa_Good);
    EXPECT_EQ(ToHex(Bytes(data, data + position)),
              "04030201" "02" "000000000000d0bf" "ffffffff" "020000006162" "0100000002000000");
    OpcUa_Stream_Delete(&out);
}

} // namespace

}  // namespace binary_encoder_test
