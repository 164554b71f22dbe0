/* The one rule that every known type follows, checked over the whole type
 * table with a recording encoder and a filling decoder in place of a codec. */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "opcua_types.h"
#include "stack/types/types_test_support.h"

namespace fieldrules_test {

namespace {

using TypesTest::EncoderCall;
using TypesTest::FillingDecoder;
using TypesTest::KnownTypes;
using TypesTest::RecordingEncoder;
using TypesTest::Value;

using FieldRules = StackTest::Fixture;

// One codec call in the form the recorders report it, so that a call derived from the schema can
// be compared field by field with a recorded one.
struct ExpectedCall
{
    // Direction and kind joined, for example "ReadInt32" or "WriteEncodeableArray".
    std::string op;
    std::string field;
    // Filled in for enumerations and known structures only. For built-in types and extension
    // objects it stays empty, and the recorded call has to show an empty name as well.
    std::string typeName;
};

/* The codec operations that the schema's fields of a type call for, in
 * order: "Write" or "Read", then the built-in type, Enumerated or
 * Encodeable, then Array for an array; a structure type without a record of
 * its own travels as an extension object. */
std::vector<ExpectedCall> ExpectedCalls(const std::string& type, const std::string& direction)
{
    // Expectations come from the schema and not from the type table, so a type whose functions and
    // record agree with each other but not with the schema still fails.
    const TypesTest::Schema& schema = TypesTest::LoadSchema();
    std::set<std::string> known;
    for (OpcUa_EncodeableType* t : KnownTypes())
    {
        known.insert(t->TypeName);
    }
    std::vector<ExpectedCall> calls;
    // A type that the schema lacks makes at() throw std::out_of_range, so it ends the test with a
    // failure instead of being passed over.
    for (const TypesTest::SchemaField& field : schema.structures.at(type))
    {
        // "tns:ReadValueId" splits into "tns" and "ReadValueId". Without a colon find gives npos,
        // and npos + 1 wraps to 0, so both parts become the whole name and the field is handled as
        // a built-in type.
        const std::string prefix = field.typeName.substr(0, field.typeName.find(':'));
        const std::string local = field.typeName.substr(field.typeName.find(':') + 1);
        ExpectedCall call{direction, field.name, ""};
        if (prefix != "tns")
        {
            call.op += local;
        }
        else if (schema.enumerations.count(local))
        {
            call.op += "Enumerated";
            call.typeName = local;
        }
        else if (known.count(local))
        {
            // Only types with a record in the table can be passed as Encodeable, because the codec
            // call needs that record to reach the structure's functions.
            call.op += "Encodeable";
            call.typeName = local;
        }
        else
        {
            call.op += "ExtensionObject";
        }
        if (field.isArray)
        {
            call.op += "Array";
        }
        calls.push_back(call);
    }
    return calls;
}

// Compares the calls a type makes for its own fields with the expected ones. The recorders also
// log the calls made inside embedded structures, at a depth above 0; those are dropped here, since
// the schema entry of the outer type does not list them.
void ExpectCalls(const std::vector<EncoderCall>& actual, const std::vector<ExpectedCall>& expected)
{
    std::vector<EncoderCall> top;
    for (const EncoderCall& c : actual)
    {
        if (c.depth == 0)
        {
            top.push_back(c);
        }
    }
    // Equal sizes keep expected[i] in range below. On a mismatch ASSERT_EQ leaves this helper
    // only; the calling test is marked as failed but carries on.
    ASSERT_EQ(top.size(), expected.size());
    for (size_t i = 0; i < top.size(); ++i)
    {
        EXPECT_EQ(top[i].op, expected[i].op) << i;
        EXPECT_EQ(top[i].field, expected[i].field) << i;
        EXPECT_EQ(top[i].typeName, expected[i].typeName) << i;
    }
}

// First in the order of the schema, which need not be the smallest number. This is the value an
// initialized or cleared record has to hold.
OpcUa_Int32 FirstValue(const std::string& enumeration)
{
    return TypesTest::LoadSchema().enumerations.at(enumeration).front().second;
}

// The counterpart to FirstValue: a filled record is expected to hold this value, so for an
// enumeration with several members the filled and the empty state can be told apart.
OpcUa_Int32 LastValue(const std::string& enumeration)
{
    return TypesTest::LoadSchema().enumerations.at(enumeration).back().second;
}

/* Every value handed to the encoder is in its empty form and every
 * enumeration holds the first value of its table. */
void ExpectAllEmpty(OpcUa_EncodeableType* type, Value& value)
{
    // The record is inspected through its own Encode function, which lets one check serve all
    // types without naming their fields. Nested calls are included, so embedded structures are
    // checked down to their leaves.
    RecordingEncoder encoder;
    ASSERT_EQ(type->Encode(value.get(), encoder.get()), OpcUa_Good);
    for (const EncoderCall& c : encoder.calls)
    {
        if (c.op == "WriteEnumerated")
        {
            EXPECT_EQ(c.enumValue, FirstValue(c.typeName)) << c.field;
        }
        else if (c.op != "WriteEncodeable")
        {
            // WriteEncodeable itself is left out because the fields inside it are recorded as
            // calls of their own. Arrays, those of enumerations and structures included, do land
            // here and must be empty.
            EXPECT_TRUE(c.empty) << c.op << " " << c.field;
        }
    }
}

TEST_F(FieldRules, EveryFunctionHandsTheSchemaFieldsToTheCodecInOrderByName)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value value(type);
        FillingDecoder decoder;
        // Decoding comes first because it also fills the record that Encode and GetSize walk
        // afterwards.
        ASSERT_EQ(type->Decode(value.get(), decoder.get()), OpcUa_Good);
        ExpectCalls(decoder.calls, ExpectedCalls(type->TypeName, "Read"));

        RecordingEncoder writer;
        ASSERT_EQ(type->Encode(value.get(), writer.get()), OpcUa_Good);
        ExpectCalls(writer.calls, ExpectedCalls(type->TypeName, "Write"));

        RecordingEncoder measurer;
        OpcUa_Int32 size = 0;
        ASSERT_EQ(type->GetSize(value.get(), measurer.get(), &size), OpcUa_Good);
        // GetSize is expected to make "Write" calls too: a size is obtained from the same encoder
        // operations, which then report a length.
        ExpectCalls(measurer.calls, ExpectedCalls(type->TypeName, "Write"));
    }
}

/* One type's named functions against its record's. A function of its own
 * per type: the checks of all types written out in one function took the
 * compiler minutes under AddressSanitizer. */
template <typename T, typename Init, typename Decode, typename Encode, typename GetSize, typename Clear>
void CheckNamedFunctions(const char* name, OpcUa_EncodeableType* type, Init init, Decode decode, Encode encode,
                         GetSize getSize, Clear clear)
{
    SCOPED_TRACE(name);
    // Two records of the same type, one initialized through the named function and one through the
    // type record, must match byte for byte.
    Value byName(type);
    Value byRecord(type);
    T* record = static_cast<T*>(byName.get());
    init(record);
    type->Initialize(byRecord.get());
    EXPECT_TRUE(byName.sameBytes(byRecord));
    FillingDecoder decoder;
    EXPECT_EQ(decode(record, decoder.get()), OpcUa_Good);
    RecordingEncoder named, recorded;
    // The sizes start out different, so two functions that both left their output untouched would
    // not compare as equal.
    OpcUa_Int32 namedSize = 0, recordSize = 1;
    EXPECT_EQ(encode(record, named.get()), OpcUa_Good);
    EXPECT_EQ(type->Encode(byName.get(), recorded.get()), OpcUa_Good);
    // The call counts are compared before the same two recorders are used again for the sizes.
    EXPECT_EQ(named.calls.size(), recorded.calls.size());
    EXPECT_EQ(getSize(record, named.get(), &namedSize), OpcUa_Good);
    EXPECT_EQ(type->GetSize(byName.get(), recorded.get(), &recordSize), OpcUa_Good);
    EXPECT_EQ(namedSize, recordSize);
    // The named Clear runs on the record filled by the named Decode; the check then goes through
    // the type record, which ties both sets of functions to the same fields.
    clear(record);
    ExpectAllEmpty(type, byName);
}

/* The exported functions under the type's own name work on the type's own
 * fields, exactly as the functions of its type record. */
TEST_F(FieldRules, NamedFunctionsAreThoseOfTheTypeRecord)
{
// Token pasting builds the names: ReadValueId gives OpcUa_ReadValueId_EncodeableType,
// OpcUa_ReadValueId_Initialize and so on. Only the structure type is given as a template argument;
// the function types are deduced. The semicolon belongs to the macro because the list below puts
// none between its entries.
#define CHECK_NAMED_FUNCTIONS(xType)                                                                         \
    CheckNamedFunctions<OpcUa_##xType>(#xType, &OpcUa_##xType##_EncodeableType, &OpcUa_##xType##_Initialize, \
                                       &OpcUa_##xType##_Decode, &OpcUa_##xType##_Encode,                     \
                                       &OpcUa_##xType##_GetSize, &OpcUa_##xType##_Clear);
    OPCUA_KNOWN_ENCODEABLE_TYPES(CHECK_NAMED_FUNCTIONS)
#undef CHECK_NAMED_FUNCTIONS
}

TEST_F(FieldRules, InitializeLeavesEveryFieldEmptyAndEnumerationsAtTheirFirstValue)
{
    // Collects "Type.Field" for enumerations that do not start at 0, to be compared with the full
    // list at the end.
    std::set<std::string> startAtInsert;
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value value(type);
        type->Initialize(value.get());
        ExpectAllEmpty(type, value);
        RecordingEncoder encoder;
        ASSERT_EQ(type->Encode(value.get(), encoder.get()), OpcUa_Good);
        // Top-level calls only, otherwise a field of an embedded structure would be listed under
        // the name of the type around it.
        for (const EncoderCall& c : encoder.topLevel())
        {
            if (c.op == "WriteEnumerated" && c.enumValue != 0)
            {
                startAtInsert.insert(std::string(type->TypeName) + "." + c.field);
                EXPECT_EQ(c.enumValue, 1);
            }
        }
    }
    /* the two enumerations whose first member is Insert (1) */
    const std::set<std::string> expected = {"ModificationInfo.UpdateType", "UpdateDataDetails.PerformInsertReplace",
                                            "UpdateStructureDataDetails.PerformInsertReplace",
                                            "UpdateEventDetails.PerformInsertReplace"};
    // Comparing whole sets catches both a listed field that starts at 0 and a further field that
    // starts elsewhere.
    EXPECT_EQ(startAtInsert, expected);
}

TEST_F(FieldRules, ClearReleasesEverythingAFilledRecordOwnsAndCanBeRepeated)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value value(type);
        ASSERT_EQ(value.fill(), OpcUa_Good);

        /* the fill reached every field; enumerations hold the value read */
        RecordingEncoder filled;
        ASSERT_EQ(type->Encode(value.get(), filled.get()), OpcUa_Good);
        for (const EncoderCall& c : filled.calls)
        {
            if (c.op == "WriteEnumerated")
            {
                // Had the fill missed an enumeration, it would still hold its first value, and the
                // check after Clear would prove nothing.
                EXPECT_EQ(c.enumValue, LastValue(c.typeName)) << c.field;
            }
            else if (c.op != "WriteEncodeable")
            {
                EXPECT_FALSE(c.empty) << c.op << " " << c.field;
            }
        }

        type->Clear(value.get());
        ExpectAllEmpty(type, value);
        // The second Clear works on what the first one left. A pointer that was released but not
        // reset would be released twice here.
        type->Clear(value.get());
        ExpectAllEmpty(type, value);
    }
}

TEST_F(FieldRules, DecodeFailingAtAnyReadReturnsItsStatusAndLeavesTheRecordEmpty)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        int reads = 0;
        {
            // This first, undisturbed decode only counts the reads. The inner block ends the life
            // of its record and decoder before the failing runs begin.
            Value value(type);
            FillingDecoder decoder;
            ASSERT_EQ(type->Decode(value.get(), decoder.get()), OpcUa_Good);
            reads = decoder.callCount;
        }
        // With 5 reads this makes 5 runs, failing at read 0 up to read 4, each on a fresh record.
        for (int failAt = 0; failAt < reads; ++failAt)
        {
            Value value(type);
            FillingDecoder decoder;
            decoder.failAt = failAt;
            // The low bits show that a bad status is passed on unchanged, in contrast to good and
            // uncertain results, which lose their low 16 bits.
            decoder.failStatus = OpcUa_BadDecodingError | 0x1234;
            ASSERT_EQ(type->Decode(value.get(), decoder.get()), OpcUa_BadDecodingError | 0x1234) << failAt;
            SCOPED_TRACE(failAt);
            // With failAt 2 the reads 0 and 1 have already stored values, so Decode has to release
            // them again before it returns.
            ExpectAllEmpty(type, value);
        }
    }
}

TEST_F(FieldRules, EncodeAndGetSizeStopAtTheFirstFailingField)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value value(type);
        ASSERT_EQ(value.fill(), OpcUa_Good);
        RecordingEncoder all;
        ASSERT_EQ(type->Encode(value.get(), all.get()), OpcUa_Good);
        const int writes = static_cast<int>(all.calls.size());
        /* a sample of positions keeps the big nested types fast */
        const int step = writes > 64 ? writes / 32 : 1;
        // Up to 64 writes each position is tried. With 100 writes the step is 100 / 32 = 3, which
        // gives positions 0, 3, 6 up to 99, 34 runs in all.
        for (int failAt = 0; failAt < writes; failAt += step)
        {
            RecordingEncoder writer;
            writer.failAt = failAt;
            EXPECT_EQ(type->Encode(value.get(), writer.get()), OpcUa_BadEncodingError) << failAt;
            // The failing call is recorded as well, hence failAt + 1; one more would mean that the
            // function went on after the error.
            EXPECT_EQ(writer.calls.size(), static_cast<size_t>(failAt + 1));

            RecordingEncoder measurer;
            measurer.failAt = failAt;
            OpcUa_Int32 size = 0;
            EXPECT_EQ(type->GetSize(value.get(), measurer.get(), &size), OpcUa_BadEncodingError) << failAt;
            // A failed measurement reports -1 and not the sum reached so far, so a partial length
            // cannot be mistaken for a real one.
            EXPECT_EQ(size, -1);
            EXPECT_EQ(measurer.calls.size(), static_cast<size_t>(failAt + 1));
        }
    }
}

TEST_F(FieldRules, GetSizeIsTheSumOfTheFieldSizes)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value value(type);
        ASSERT_EQ(value.fill(), OpcUa_Good);
        RecordingEncoder measurer;
        // Neither 0 nor the error value -1, so an output that was never written is noticed.
        OpcUa_Int32 size = -5;
        ASSERT_EQ(type->GetSize(value.get(), measurer.get(), &size), OpcUa_Good);
        int leaves = 0;
        for (const EncoderCall& c : measurer.calls)
        {
            // An embedded structure adds nothing of its own, as its size is the sum of the fields
            // recorded inside it. Six other calls at 4 bytes each would give 24.
            leaves += c.op == "WriteEncodeable" ? 0 : 1;
        }
        EXPECT_EQ(size, leaves * measurer.sizePerField);
    }
}

/* A size beyond 32 bits is refused rather than wrapped into a small or
 * negative length that a caller would write ahead of the body. */
TEST_F(FieldRules, GetSizeRefusesASumBeyondThirtyTwoBits)
{
    Value value(&OpcUa_ReadValueId_EncodeableType);
    OpcUa_ReadValueId_Initialize(static_cast<OpcUa_ReadValueId*>(value.get()));
    RecordingEncoder measurer;
    // 2147483647 / 2 + 1 is 1073741824. One field fits into an Int32, but two add up to
    // 2147483648, one more than the maximum.
    measurer.sizePerField = INT32_MAX / 2 + 1;
    OpcUa_Int32 size = 0;
    EXPECT_EQ(OpcUa_ReadValueId_GetSize(static_cast<OpcUa_ReadValueId*>(value.get()), measurer.get(), &size),
              OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(size, -1);
    // The limit is noticed at the second field, where the sum first overflows, and the remaining
    // fields are not measured.
    EXPECT_EQ(measurer.calls.size(), 2u);
}

/* A field's good or uncertain status lets the function go on; the result is
 * the last field's status without its low 16 bits. */
TEST_F(FieldRules, ResultsAreTheLastFieldStatusWithoutInformationBits)
{
    // Both carry information bits in the low half. The first must come back as plain OpcUa_Good,
    // the second with its upper 16 bits only.
    const OpcUa_StatusCode statuses[] = {OpcUa_Good | 0x0400, OpcUa_UncertainInitialValue | 0x0401};
    for (OpcUa_StatusCode status : statuses)
    {
        for (OpcUa_EncodeableType* type : {&OpcUa_ReadRequest_EncodeableType, &OpcUa_ServerStatusDataType_EncodeableType})
        {
            SCOPED_TRACE(type->TypeName);
            const OpcUa_StatusCode expected = status & 0xFFFF0000u;
            Value value(type);
            FillingDecoder decoder;
            decoder.goodStatus = status;
            EXPECT_EQ(type->Decode(value.get(), decoder.get()), expected);
            RecordingEncoder encoder;
            encoder.goodStatus = status;
            EXPECT_EQ(type->Encode(value.get(), encoder.get()), expected);
            OpcUa_Int32 size = 0;
            EXPECT_EQ(type->GetSize(value.get(), encoder.get(), &size), expected);
            // An uncertain status does not count as a failure, so the size must be a real sum and
            // not -1.
            EXPECT_GT(size, 0);
        }
    }
}

TEST_F(FieldRules, NullArgumentsChangeNothing)
{
    RecordingEncoder encoder;
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        type->Initialize(nullptr);
        type->Clear(nullptr);
        Value value(type);
        ASSERT_EQ(value.fill(), OpcUa_Good);
        // A marker that must survive: a null argument is refused before the output is touched,
        // whereas a failing field sets it to -1.
        OpcUa_Int32 size = 77;
        EXPECT_EQ(type->GetSize(nullptr, encoder.get(), &size), OpcUa_BadInvalidArgument);
        EXPECT_EQ(type->GetSize(value.get(), nullptr, &size), OpcUa_BadInvalidArgument);
        EXPECT_EQ(type->GetSize(value.get(), encoder.get(), nullptr), OpcUa_BadInvalidArgument);
        EXPECT_EQ(size, 77);
        EXPECT_EQ(type->Encode(nullptr, encoder.get()), OpcUa_BadInvalidArgument);
        EXPECT_EQ(type->Encode(value.get(), nullptr), OpcUa_BadInvalidArgument);
        FillingDecoder filler;
        EXPECT_EQ(type->Decode(nullptr, filler.get()), OpcUa_BadInvalidArgument);
        /* the filled record keeps what it owns */
        std::vector<OpcUa_Byte> before(static_cast<OpcUa_Byte*>(value.get()),
                                       static_cast<OpcUa_Byte*>(value.get()) + type->AllocationSize);
        // Decode has to refuse the null decoder before it initializes the record; otherwise the
        // pointers of the filled record would be overwritten and their memory lost.
        EXPECT_EQ(type->Decode(value.get(), nullptr), OpcUa_BadInvalidArgument);
        EXPECT_EQ(std::memcmp(before.data(), value.get(), type->AllocationSize), 0);
    }
    // One encoder serves all types, so a single check at the end shows that no refused call
    // reached a field.
    EXPECT_TRUE(encoder.calls.empty());
}

/* A foreign encoder or decoder record without the operation a field needs
 * is refused, not called through an empty slot. */
TEST_F(FieldRules, ARecordWithoutTheFieldsOperationIsRefused)
{
    // Zeroing the whole record makes each operation a null function pointer.
    OpcUa_Encoder encoder;
    std::memset(&encoder, 0, sizeof(encoder));
    OpcUa_Decoder decoder;
    std::memset(&decoder, 0, sizeof(decoder));
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        SCOPED_TRACE(type->TypeName);
        Value value(type);
        ASSERT_EQ(value.fill(), OpcUa_Good);
        OpcUa_Int32 size = 0;
        EXPECT_EQ(type->GetSize(value.get(), &encoder, &size), OpcUa_BadInvalidArgument);
        // Here the arguments themselves are valid, so GetSize has already set its error value when
        // it finds the operation absent.
        EXPECT_EQ(size, -1);
        EXPECT_EQ(type->Encode(value.get(), &encoder), OpcUa_BadInvalidArgument);
        // Decoding goes into a second record, because the first one still owns the values it was
        // filled with.
        Value read(type);
        EXPECT_EQ(type->Decode(read.get(), &decoder), OpcUa_BadInvalidArgument);
    }
}

TEST_F(FieldRules, ClearOfAnArrayFollowsItsCountAndPointerWhateverTheyHold)
{
    /* a count without a block: nothing to visit, the count is reset */
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    // NodesToRead is still null from Initialize, so a loop that trusted the count alone would read
    // through a null pointer.
    request.NoOfNodesToRead = 3;
    OpcUa_ReadRequest_Clear(&request);
    EXPECT_EQ(request.NoOfNodesToRead, 0);
    EXPECT_EQ(request.NodesToRead, nullptr);

    /* a block with count 0 or a negative count: no element is visited, the
     * block is released (the leak checker would see it otherwise) */
    for (OpcUa_Int32 count : {0, -1})
    {
        OpcUa_ResponseHeader header;
        OpcUa_ResponseHeader_Initialize(&header);
        // The block comes from the stack's own allocator because Clear is what releases it.
        header.StringTable = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
        ASSERT_NE(header.StringTable, nullptr);
        /* garbage elements: visiting one would crash or free a wild pointer */
        std::memset(static_cast<void*>(header.StringTable), 0xA5, 2 * sizeof(OpcUa_String));
        // A loop that took -1 as unsigned would run far past the two elements.
        header.NoOfStringTable = count;
        OpcUa_ResponseHeader_Clear(&header);
        EXPECT_EQ(header.StringTable, nullptr);
        EXPECT_EQ(header.NoOfStringTable, 0);
    }
}

TEST_F(FieldRules, ReadRequestStartsEmpty)
{
    OpcUa_ReadRequest request;
    // A non-zero pattern beforehand, so that a field Initialize forgets does not pass as empty by
    // chance.
    std::memset(&request, 0xA5, sizeof(request));
    OpcUa_ReadRequest_Initialize(&request);
    EXPECT_TRUE(OpcUa_NodeId_IsNull(&request.RequestHeader.AuthenticationToken));
    // The OR is 0 only if both halves of the timestamp are 0.
    EXPECT_EQ(request.RequestHeader.Timestamp.dwLowDateTime | request.RequestHeader.Timestamp.dwHighDateTime, 0u);
    EXPECT_EQ(request.RequestHeader.RequestHandle, 0u);
    EXPECT_EQ(request.RequestHeader.ReturnDiagnostics, 0u);
    EXPECT_EQ(request.RequestHeader.TimeoutHint, 0u);
    EXPECT_TRUE(OpcUa_String_IsNull(&request.RequestHeader.AuditEntryId));
    EXPECT_EQ(request.RequestHeader.AdditionalHeader.Encoding, OpcUa_ExtensionObjectEncoding_None);
    EXPECT_EQ(request.MaxAge, 0.0);
    // Enumerations start at the first value of their table, checked here by name and without help
    // from the schema.
    EXPECT_EQ(request.TimestampsToReturn, OpcUa_TimestampsToReturn_Source);
    EXPECT_EQ(request.NoOfNodesToRead, 0);
    EXPECT_EQ(request.NodesToRead, nullptr);
}

}  // namespace

}  // namespace fieldrules_test
