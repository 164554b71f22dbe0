/* Value copies, Variant arrays and matrices, wrapping scalars into arrays,
 * gathering lists, and identity token values: main paths, refusals that
 * must leave the documented state, and failure paths checked for leaks and
 * double frees by the counting allocators. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/types/useridentitytokenstruct.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/core/types/variant_samples.h"
#include "utils/log_capture.h"

namespace valuecopy_test {

namespace {

using namespace VariantSamples;

// The tests build a source, run one operation and compare the target with an independently built
// or earlier copy. Much of the checking concerns what a refusal leaves behind, since some
// operations keep the old content and others empty the value. The fixture's ledger is checked at
// tear-down, so a lost or doubly released block fails a test even when its comparisons pass.
class ValueCopy : public CountingAllocator::Fixture {};

using CountingAllocator::FailingAllocations;

/* A value no setter makes (a scalar Variant, a DiagnosticInfo, an array of
 * Null), as raw memory from elsewhere could hold it: empty content. */
void Forge(ValueStruct& value, unsigned char kind, unsigned short type) {
    // Existing content has to go first: once the type bytes are overwritten, the value no longer
    // knows what it owned.
    value.clear();
    unsigned char* raw = reinterpret_cast<unsigned char*>(&value);
    // The kind lies in byte 0 and the data type in bytes 2 and 3. This depends on the layout of
    // ValueStruct.
    raw[0] = kind;
    memcpy(raw + 2, &type, sizeof(type));
    // The getters confirm that layout. A failed assertion returns from this helper only, which is
    // why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(value.getArrayType(), kind);
    ASSERT_EQ(value.getDataType(), type);
}

// Does not check type or range: the value must be a Variant array and i must be below its length.
// The reference is valid only until the array is cleared or its elements are replaced.
const ValueStruct& At(const ValueStruct& array, int i) { return static_cast<const ValueStruct*>(array.getElements())[i]; }

// A Variant array of Int32 values.
void Int32Values(ValueStruct& value, std::initializer_list<int> numbers) {
    std::vector<ValueStruct> parts(numbers.size());
    size_t i = 0;
    for (int n : numbers) parts[i++].setInt32(n);
    // The parts are destroyed when this helper returns, so the array must hold copies of them.
    ASSERT_EQ(code(value.setValueArray(parts.data(), static_cast<int>(parts.size()))), OpcUa_Good);
}

// Builds a token of the given kind; a kind without its own case becomes an anonymous token. The
// name is used for user name tokens only, so two tokens of another kind are equal whatever names
// are passed.
UserIdentityTokenStruct Token(int kind, const char* name = "operator") {
    UserIdentityTokenStruct token;
    switch (kind) {
    case UserIdentityTokenStruct::UserName: {
        UserNameIdentityTokenStruct user;
        user.setUserName(name);
        const unsigned char password[] = {1, 2, 3};
        user.setPassword(3, password);
        token.setUserNameIdentityToken(user);
        break;
    }
    case UserIdentityTokenStruct::Certificate:
        token.setX509IdentityToken(X509IdentityTokenStruct());
        break;
    case UserIdentityTokenStruct::IssuedToken:
        token.setIssuedIdentityToken(IssuedIdentityTokenStruct());
        break;
    default:
        token.setAnonymousIdentityToken(AnonymousIdentityTokenStruct());
        break;
    }
    return token;
}

// Duration (290) and UtcTime (294) share the storage of Double (11) and DateTime (13). Scalars
// keep the special type when copied. Arrays and matrices of 290 become 11, while 294 stays in an
// array and becomes 13 in a matrix. The other rows keep their type.
TEST_F(ValueCopy, DataTypeOfTheCopyByKind) {
    struct Case {
        unsigned short type;
        unsigned char kind;
        unsigned short copied;
    } cases[] = {{290, 0, 290}, {290, 1, 11}, {290, 2, 11}, {294, 0, 294}, {294, 1, 294},
                 {294, 2, 13},  {11, 1, 11},  {13, 2, 13},  {21, 1, 21},   {24, 2, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " kind " << int(c.kind));
        ValueStruct source, copy;
        ASSERT_NO_FATAL_FAILURE(Make(source, c.type, c.kind, 1));
        // The target starts with a text, so the copy also has to release old content of a
        // different type.
        copy.setString("old");
        ASSERT_EQ(code(copy.set(source, false)), OpcUa_Good);
        EXPECT_EQ(copy.getDataType(), c.copied);
        EXPECT_EQ(copy.getArrayType(), c.kind);
        EXPECT_EQ(ValueStruct_GetFlatLength(&copy), ValueStruct_GetFlatLength(&source));
        if (c.copied != c.type) {
            // Where the copy fell back to the storage type, the special type is put back, so that
            // the comparison below judges the elements and not the type.
            ASSERT_EQ(code(copy.setDataTypeOfSameStorage(c.type)), OpcUa_Good);
        }
        EXPECT_TRUE(copy == source) << "same elements";
        // Onto itself, by set and by assignment: Good and unchanged.
        ValueStruct& alias = source;
        ASSERT_EQ(code(source.set(alias, true)), OpcUa_Good);
        source = alias;
        EXPECT_TRUE(copy == source);
    }
}

// The rows cover a scalar Variant (24), DiagnosticInfo (25) in three shapes, an array of Null and
// a number without a known type (300). The target holds a string array, so damage to owned content
// would show.
TEST_F(ValueCopy, UnknownDataTypesKeepTheTargetAndLog) {
    struct Case {
        unsigned char kind;
        unsigned short type;
    } cases[] = {{0, 24}, {0, 25}, {1, 0}, {1, 25}, {0, 300}, {2, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " kind " << int(c.kind));
        ValueStruct source, target, before;
        ASSERT_NO_FATAL_FAILURE(Forge(source, c.kind, c.type));
        ASSERT_NO_FATAL_FAILURE(Make(target, 12, 1, 3));
        before = target;
        // Capturing starts after the preparation, so the single expected record can come only from
        // the set below.
        LogCapture log;
        EXPECT_EQ(code(target.set(source, false)), OpcUa_BadInvalidArgument);
        EXPECT_TRUE(target == before) << "the old content stays";
        // The records are taken before the copy constructor runs, so whatever it logs does not
        // enter the count.
        const std::vector<CapturedRecord> records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, static_cast<unsigned int>(NaltoUtil::TraceLevel::Debug));
        EXPECT_EQ(records[0].source.rfind("ValueStruct(", 0), 0u) << records[0].source;
        EXPECT_EQ(records[0].message, "Unknown data type: " + std::to_string(c.type));
        // The copy constructor of such a value gives the empty value.
        ValueStruct constructed(source);
        EXPECT_TRUE(constructed.isNull());
        // Turns the forged value back into a regular empty one before its destructor runs.
        source.clear();
    }
}

TEST_F(ValueCopy, NestedVariantArraysCopyDeeply) {
    // Running the same builder twice gives an expected value that shares nothing with the source
    // and remains usable after the source is cleared.
    auto build = [](ValueStruct& outer) {
        // The three parts are an Int32 array, a 2 x 2 matrix of values and an array of four
        // values, so the copy has to descend through both array and matrix nesting.
        ValueStruct parts[3];
        const int numbers[] = {1, 2, 3};
        EXPECT_EQ(code(parts[0].setInt32Array(numbers, 3)), OpcUa_Good);
        ValueStruct texts[4];
        for (int i = 0; i < 4; ++i) texts[i].setString(std::to_string(i).c_str());
        const unsigned int lengths[] = {2, 2};
        EXPECT_EQ(code(parts[1].setValueMatrix(texts, 2, lengths)), OpcUa_Good);
        EXPECT_EQ(code(parts[2].setValueArray(texts, 4)), OpcUa_Good);
        EXPECT_EQ(code(outer.setValueArray(parts, 3)), OpcUa_Good);
    };
    ValueStruct source, expected;
    build(source);
    build(expected);
    ValueStruct copy;
    ASSERT_EQ(code(copy.set(source, false)), OpcUa_Good);
    // Clearing the source before comparing exposes a shallow copy, which would now point to
    // released memory.
    source.clear();
    EXPECT_TRUE(copy == expected);
    EXPECT_STREQ(At(At(copy, 2), 3).getString(), "3");

    // A value can take a copy of its own element, also one that holds arrays.
    ASSERT_EQ(code(copy.set(At(copy, 2), false)), OpcUa_Good);
    EXPECT_TRUE(copy == At(expected, 2));
}

TEST_F(ValueCopy, WrapScalarsIntoOneElementArrays) {
    ValueStruct target;
    ValueStruct scalar;
    scalar.setInt32(5);
    target.setString("old");
    ASSERT_EQ(code(scalar.toArray(target, false)), OpcUa_Good);
    EXPECT_EQ(target.getDataType(), ValueStruct::DataTypeInt32);
    EXPECT_EQ(target.getArrayLength(), 1);
    EXPECT_EQ(*static_cast<const int*>(target.getElements()), 5);
    // Wrapping follows the same type rule as array copies: a Duration scalar (290) gives an array
    // of Double (11), while UtcTime (294) keeps its type.
    struct Case {
        unsigned short type;
        unsigned short wrapped;
    } cases[] = {{1, 1}, {11, 11}, {290, 11}, {294, 294}, {12, 12}, {13, 13}, {17, 17}, {21, 21}, {22, 22},
                 {23, 23}, {296, 296}, {887, 887}, {7594, 7594}, {8912, 8912}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ValueStruct value, array;
        ASSERT_NO_FATAL_FAILURE(Make(value, c.type, 0, 2));
        ASSERT_EQ(code(value.toArray(array, true)), OpcUa_Good);
        EXPECT_EQ(array.getDataType(), c.wrapped);
        ASSERT_EQ(array.getArrayLength(), 1);
        // The element is a copy of the scalar.
        EXPECT_NE(array.getElements(), value.getElements());
        // String elements are stored as pointers, so the element is read as a char pointer and its
        // text is compared. Different block addresses alone would not show that the text arrived.
        if (c.type == 12) {
            EXPECT_STREQ(*static_cast<char* const*>(array.getElements()), value.getString());
        }
    }
    // An array, a matrix and the Null scalar leave the target empty; others are refused.
    for (unsigned char kind : {1, 2}) {
        ValueStruct array;
        ASSERT_NO_FATAL_FAILURE(Make(array, 6, kind, 1));
        // A non-empty target makes the isNull check meaningful. The result is Good although
        // nothing was wrapped, so a caller has to look at the target to tell the cases apart.
        target.setInt32(1);
        EXPECT_EQ(code(array.toArray(target, false)), OpcUa_Good);
        EXPECT_TRUE(target.isNull());
    }
    ValueStruct null;
    target.setInt32(1);
    EXPECT_EQ(code(null.toArray(target, false)), OpcUa_Good);
    EXPECT_TRUE(target.isNull());
    // The scalar cannot be its own target. The refusal leaves it unchanged, as the next check
    // shows.
    EXPECT_EQ(code(scalar.toArray(scalar, false)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(scalar.getInt32(), 5);
    for (unsigned short type : {24, 25}) {
        ValueStruct forged;
        ASSERT_NO_FATAL_FAILURE(Forge(forged, 0, type));
        LogCapture log;
        EXPECT_EQ(code(forged.toArray(target, false)), OpcUa_BadInvalidArgument);
        // Unlike set, which writes a Debug record for an unknown type, toArray refuses these types
        // without logging.
        EXPECT_TRUE(log.records().empty());
        forged.clear();
    }
    // The scalar may live inside the target.
    ValueStruct holder;
    Int32Values(holder, {7, 8});
    // The scalar has to be copied before the holder gives up its elements. Element 1 of {7, 8} is
    // 8, so the holder changes from two Variant elements to an Int32 array holding just 8.
    ASSERT_EQ(code(At(holder, 1).toArray(holder, false)), OpcUa_Good);
    EXPECT_EQ(holder.getDataType(), ValueStruct::DataTypeInt32);
    EXPECT_EQ(*static_cast<const int*>(holder.getElements()), 8);
}

TEST_F(ValueCopy, GatherListsIntoVariantArrays) {
    ValueStruct value;
    value.setString("old");
    // An empty list gives an empty Variant array, not the Null value: the type and shape are set
    // while the element pointer is null. The old text is replaced.
    ASSERT_EQ(code(value.toArray(std::vector<ValueStruct*>(), false)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeBaseDataType);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(value.getArrayLength(), 0);
    EXPECT_EQ(value.getElements(), nullptr);

    // Allocates a zeroed value without running a constructor, so zeroed memory has to be a valid
    // empty value. The memory comes from the library's allocator because toArray releases it when
    // it takes ownership.
    auto owned = [](int n) {
        ValueStruct* v = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(sizeof(ValueStruct)));
        v->setString(std::to_string(n).c_str());
        return v;
    };
    // Taking ownership: each value is released exactly once (the ledger proves it at tear-down).
    ASSERT_EQ(code(value.toArray({owned(1), owned(2), owned(3)}, true)), OpcUa_Good);
    ASSERT_EQ(value.getArrayLength(), 3);
    EXPECT_STREQ(At(value, 2).getString(), "3");

    // Without ownership the list is only read; an entry may be an element of this value.
    ValueStruct a, b;
    a.setInt32(1);
    b.setDouble(2.5);
    // The second entry belongs to the array being replaced, so the entries must be read before the
    // old elements are released. The text "1" ends up at index 1, between the two locals.
    ASSERT_EQ(code(value.toArray({&a, const_cast<ValueStruct*>(&At(value, 0)), &b}, false)), OpcUa_Good);
    EXPECT_STREQ(At(value, 1).getString(), "1");
    EXPECT_EQ(a.getInt32(), 1);

    // A failing copy in the middle: every owned value is still released once, this value is empty.
    ValueStruct* bad = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(sizeof(ValueStruct)));
    ASSERT_NO_FATAL_FAILURE(Forge(*bad, 0, 24));
    // The failure comes at the second entry, when the first has been processed and the third has
    // not been reached. Ownership covers the whole list, including that third entry.
    EXPECT_EQ(code(value.toArray({owned(1), bad, owned(3)}, true)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(code(value.toArray({&a, nullptr}, false)), OpcUa_BadInvalidArgument);
    // The list is built before allocations start to fail, so the failure hits toArray and not the
    // helper. Ownership passes even when the call fails, so these pointers must not be used or
    // released afterwards.
    std::vector<ValueStruct*> list = {owned(1), owned(2)};
    {
        FailingAllocations failing(1);  // the element block
        EXPECT_EQ(code(value.toArray(list, true)), OpcUa_BadOutOfMemory);
    }
}

TEST_F(ValueCopy, VariantArraysBuiltAndWrittenAtAnOffset) {
    ValueStruct value;
    value.setInt32(1);
    // A null source with a positive count is refused and the old Int32 is dropped. With a count of
    // 0, a null source is accepted below and gives an empty Variant array.
    EXPECT_EQ(code(value.setValueArray(nullptr, 2)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    ValueStruct one[1];
    EXPECT_EQ(code(value.setValueArray(one, -1)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(value.setValueArray(nullptr, 0)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeBaseDataType);
    EXPECT_EQ(value.getElements(), nullptr);

    Int32Values(value, {0, 1, 2, 3});
    ValueStruct parts[2];
    parts[0].setString("a");
    parts[1].setString("b");
    // The third argument selects writing into the existing array: two values from index 2 replace
    // elements 2 and 3, while 0 and 1 stay.
    ASSERT_EQ(code(value.setValueArray(parts, 2, 2)), OpcUa_Good);
    EXPECT_EQ(At(value, 1).getInt32(), 1);
    EXPECT_STREQ(At(value, 3).getString(), "b");
    // Elements of the array itself may be the source.
    ASSERT_EQ(code(value.setValueArray(&At(value, 2), 2, 0)), OpcUa_Good);
    EXPECT_STREQ(At(value, 0).getString(), "a");
    // Offset 4 equals the length and is accepted because nothing is written: 4 + 0 still fits. Two
    // values at offset 3 would need a length of 5 and are refused below.
    EXPECT_EQ(code(value.setValueArray(parts, 0, 4)), OpcUa_Good);

    struct Refusal {
        const char* name;
        int count;
        int offset;
    } refusals[] = {{"beyond the end", 2, 3}, {"negative offset", 1, -1}, {"negative count", -1, 0}};
    for (const Refusal& r : refusals) {
        // A fresh array for each row is needed, because a refused write at an offset empties the
        // value instead of keeping its content.
        ValueStruct array;
        Int32Values(array, {0, 1, 2, 3});
        EXPECT_EQ(code(array.setValueArray(parts, r.count, r.offset)), OpcUa_BadInvalidArgument) << r.name;
        EXPECT_TRUE(array.isNull()) << r.name;
    }
    ValueStruct strings;
    ASSERT_NO_FATAL_FAILURE(Make(strings, 12, 1, 1));
    // Variant elements cannot be written into a string array, and this refusal empties the target
    // as well.
    EXPECT_EQ(code(strings.setValueArray(parts, 1, 0)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(strings.isNull());
    // A failing element copy clears the whole value.
    ValueStruct forged[2];
    // The first entry is valid, so the failure occurs after copying has begun. The partly written
    // array must not remain.
    forged[0].setInt32(9);
    ASSERT_NO_FATAL_FAILURE(Forge(forged[1], 0, 25));
    Int32Values(value, {0, 1, 2});
    EXPECT_EQ(code(value.setValueArray(forged, 2, 0)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    // Without an offset a new array is built, and the same failing entry leaves the value empty
    // there too.
    EXPECT_EQ(code(value.setValueArray(forged, 2)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    forged[1].clear();
}

TEST_F(ValueCopy, AttachToVariantArrays) {
    ValueStruct value, more, before;
    Int32Values(value, {1, 2, 3});
    Int32Values(more, {4, 5});
    // Appending keeps the existing elements in front: 3 + 2 gives 5, and element i holds i + 1.
    ASSERT_EQ(code(value.attachToValueArray(&At(more, 0), 2)), OpcUa_Good);
    ASSERT_EQ(value.getArrayLength(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(At(value, i).getInt32(), i + 1);
    // Its own elements appended to itself.
    ASSERT_EQ(code(value.attachToValueArray(&At(value, 0), 2)), OpcUa_Good);
    ASSERT_EQ(value.getArrayLength(), 7);
    EXPECT_EQ(At(value, 6).getInt32(), 2);
    before = value;
    // Appending nothing succeeds without a change, while a null source with a positive count is
    // refused. Both leave the array as it was.
    EXPECT_EQ(code(value.attachToValueArray(&At(more, 0), 0)), OpcUa_Good);
    EXPECT_EQ(code(value.attachToValueArray(nullptr, 1)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value == before);

    ValueStruct strings;
    ASSERT_NO_FATAL_FAILURE(Make(strings, 12, 1, 1));
    ValueStruct stringsBefore(strings);
    // In contrast to writing at an offset, attaching to an array of another type keeps the
    // target's content.
    EXPECT_EQ(code(strings.attachToValueArray(&At(more, 0), 2)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(strings == stringsBefore);

    // A failing copy or allocation leaves the array as it was.
    ValueStruct forged[2];
    forged[0].setString("x");
    ASSERT_NO_FATAL_FAILURE(Forge(forged[1], 0, 24));
    // One valid entry comes before the forged one, so a partial append would show as a longer
    // array in the comparison.
    EXPECT_EQ(code(value.attachToValueArray(forged, 2)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value == before);
    forged[1].clear();
    {
        // Refuses the first allocation inside the scope. Leaving the scope ends the failures
        // before the value is compared.
        FailingAllocations failing(1);
        EXPECT_EQ(code(value.attachToValueArray(&At(more, 0), 2)), OpcUa_BadOutOfMemory);
    }
    EXPECT_TRUE(value == before);
    // An empty Variant array takes values too.
    ValueStruct empty;
    ASSERT_EQ(code(empty.setValueArray(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(empty.attachToValueArray(&At(more, 0), 2)), OpcUa_Good);
    EXPECT_EQ(empty.getArrayLength(), 2);
}

TEST_F(ValueCopy, VariantMatricesAreBoundedBeforeReading) {
    ValueStruct parts[6];
    for (int i = 0; i < 6; ++i) parts[i].setInt32(i);
    // The product 2 * 3 = 6 matches the number of parts exactly; setValueMatrix receives the
    // lengths but no separate element count.
    const unsigned int twoByThree[] = {2, 3};
    ValueStruct value;
    ASSERT_EQ(code(value.setValueMatrix(parts, 2, twoByThree)), OpcUa_Good);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeBaseDataType);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), 6u);
    // Index 5 is the last of the six flat elements and shows that the whole product was copied in
    // order.
    EXPECT_EQ(static_cast<const ValueStruct*>(value.getMatrix()->flatElements)[5].getInt32(), 5);
    ValueStruct before(value);

    // Refusals leave the value as it was; the six values are never read beyond their end.
    struct Refusal {
        const char* name;
        // The product must be checked before an element is read, and in a width that does not
        // wrap. 65536 * 65536 is 2^32, which is 0 in 32 bits. 46341 * 46341 is 2147488281, which
        // fits unsigned 32 bits but exceeds the signed maximum of 2147483647.
        std::vector<unsigned int> lengths;
    } refusals[] = {{"no dimensions", {}},
                    {"a length of 0", {2, 0}},
                    {"2^32 wraps to 0 in 32 bits", {65536, 65536}},
                    {"2^33", {2048, 2048, 2048}},
                    {"just above the largest count", {0x80000000u, 1}},
                    {"product above 2^31 - 1", {46341, 46341}}};
    for (const Refusal& r : refusals) {
        // Far fewer elements exist than most of these lengths ask for, so a check made after
        // copying started would read beyond parts.
        EXPECT_EQ(code(value.setValueMatrix(parts, static_cast<unsigned int>(r.lengths.size()), r.lengths.data())),
                  OpcUa_BadInvalidArgument)
            << r.name;
        EXPECT_TRUE(value == before) << r.name;
    }
    ValueStruct forged[2];
    // The lengths are valid here, so the refusal comes from copying an element. The earlier matrix
    // must survive this as well.
    ASSERT_NO_FATAL_FAILURE(Forge(forged[0], 0, 24));
    const unsigned int two[] = {2};
    EXPECT_EQ(code(value.setValueMatrix(forged, 1, two)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value == before);
    forged[0].clear();

    // Out of memory at the element block, the matrix record and the dimension lengths: nothing leaks.
    for (int n = 1; n <= 3; ++n) {
        ValueStruct target;
        {
            FailingAllocations failing(n);
            EXPECT_EQ(code(target.setValueMatrix(parts, 2, twoByThree)), OpcUa_BadOutOfMemory) << n;
        }
        EXPECT_TRUE(target.isNull()) << n;
    }
    // A matrix copies as a matrix of copies.
    ValueStruct copy(value);
    EXPECT_TRUE(copy == value);
    // Equal content at a different address shows that the copied matrix has its own element block.
    EXPECT_NE(copy.getMatrix()->flatElements, value.getMatrix()->flatElements);
}

TEST_F(ValueCopy, IdentityTokenValuesFollowTheKind) {
    // Indexed by kind: anonymous, user name, X509 certificate and issued token. The data type of
    // the value comes from the token it holds.
    const unsigned short types[] = {319, 322, 325, 938};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        ValueStruct value;
        ASSERT_EQ(code(value.setUserIdentityToken(Token(kind))), OpcUa_Good);
        EXPECT_EQ(value.getDataType(), types[kind]);
        // The two names differ only for user name tokens; for the other kinds this is an array of
        // two equal tokens.
        UserIdentityTokenStruct tokens[2] = {Token(kind, "a"), Token(kind, "b")};
        ASSERT_EQ(code(value.setUserIdentityTokenArray(tokens, 2)), OpcUa_Good);
        EXPECT_EQ(value.getDataType(), types[kind]);
        EXPECT_EQ(value.getArrayLength(), 2);
        ValueStruct copy(value);
        EXPECT_TRUE(copy == value);
        // To the stack's variant and back.
        OpcUa_Variant stack;
        OpcUa_Variant_Initialize(&stack);
        ASSERT_EQ(code(value.get(stack, {})), OpcUa_Good);
        ValueStruct back;
        ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
        // The stack's variant is cleared before the comparison, so the value read back must not
        // depend on its memory.
        OpcUa_Variant_Clear(&stack);
        EXPECT_TRUE(back == value);
    }
    ValueStruct value;
    // With no element to give a kind, the array takes the anonymous token's type, 319.
    ASSERT_EQ(code(value.setUserIdentityTokenArray(nullptr, 0)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), 319);
    EXPECT_EQ(value.getArrayLength(), 0);
    // A positive count without a source is refused and also drops the empty array set just before.
    EXPECT_EQ(code(value.setUserIdentityTokenArray(nullptr, 1)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());

    // Mixed kinds: refused with one Error record; the array form leaves the value empty.
    UserIdentityTokenStruct mixed[2] = {Token(1), Token(0)};
    value.setInt32(4);
    {
        LogCapture log;
        EXPECT_EQ(code(value.setUserIdentityTokenArray(mixed, 2)), OpcUa_BadInvalidArgument);
        const std::vector<CapturedRecord> records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, static_cast<unsigned int>(NaltoUtil::TraceLevel::Error));
        EXPECT_EQ(records[0].source.rfind("ValueStruct(", 0), 0u) << records[0].source;
        EXPECT_EQ(records[0].message, "All user identity tokens in the array must have the same type.");
    }
    EXPECT_TRUE(value.isNull());
    UserIdentityTokenStruct strange = Token(0);
    // 7 is not one of the token kinds, so no data type can be chosen. That gives BadInternalError
    // in both the array and the scalar form, unlike the BadInvalidArgument for mixed kinds.
    strange.m_type = 7;
    EXPECT_EQ(code(value.setUserIdentityTokenArray(&strange, 1)), OpcUa_BadInternalError);
    EXPECT_EQ(code(value.setUserIdentityToken(strange)), OpcUa_BadInternalError);
    EXPECT_TRUE(value.isNull());
    // Restores the kind the token was built with, so its destructor does not meet an unknown one.
    strange.m_type = 0;

    // The matrix: the array's rules, and every refusal leaves the value as it was.
    UserIdentityTokenStruct four[4] = {Token(1, "a"), Token(1, "b"), Token(1, "c"), Token(1, "d")};
    const unsigned int twoByTwo[] = {2, 2};
    ASSERT_EQ(code(value.setUserIdentityTokenMatrix(four, 2, twoByTwo)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), 322);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), 4u);
    const ValueStruct before(value);
    // Replacing the last user name token makes the kinds differ only at the fourth element, so
    // checking just the first few would miss it.
    four[3] = Token(2);
    EXPECT_EQ(code(value.setUserIdentityTokenMatrix(four, 2, twoByTwo)), OpcUa_BadInvalidArgument);
    // These lengths claim 2^32 tokens while four exist, and their product is 0 in 32 bits.
    const unsigned int huge[] = {65536, 65536};
    EXPECT_EQ(code(value.setUserIdentityTokenMatrix(four, 2, huge)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(value.setUserIdentityTokenMatrix(four, 0, twoByTwo)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value == before);

    // Writing at an offset takes tokens of the array's own kind only.
    UserIdentityTokenStruct users[3] = {Token(1, "a"), Token(1, "b"), Token(1, "c")};
    ASSERT_EQ(code(value.setUserIdentityTokenArray(users, 3)), OpcUa_Good);
    const UserIdentityTokenStruct replacement = Token(1, "z");
    // Writes one token at index 2, the last of the three, and leaves the others in place.
    ASSERT_EQ(code(value.setUserIdentityTokenArray(&replacement, 1, 2)), OpcUa_Good);
    EXPECT_TRUE(static_cast<const UserIdentityTokenStruct*>(value.getElements())[2] == replacement);
    const ValueStruct written(value);
    const UserIdentityTokenStruct anonymous = Token(0);
    EXPECT_EQ(code(value.setUserIdentityTokenArray(&anonymous, 1, 0)), OpcUa_BadInvalidArgument);
    // Offset 3 is one past the last element, so writing one token there does not fit.
    EXPECT_EQ(code(value.setUserIdentityTokenArray(&replacement, 1, 3)), OpcUa_BadInvalidArgument);
    // Both refused writes keep the token array, whereas setValueArray empties its value in that
    // case. Callers cannot assume one rule for both methods.
    EXPECT_TRUE(value == written);
}

TEST_F(ValueCopy, LocalizedTextCopyWithoutTheFlagSharesTheText) {
    LocalizedTextStruct text("Hello", "en");
    ValueStruct source, copy;
    // The false flag asks for the text to be shared instead of duplicated, and the copy below is
    // made without the flag too.
    ASSERT_EQ(code(source.setLocalizedText(text, false)), OpcUa_Good);
    ASSERT_EQ(code(copy.set(source, false)), OpcUa_Good);
    const LocalizedTextStruct* a = static_cast<const LocalizedTextStruct*>(source.getScalarRecord());
    const LocalizedTextStruct* b = static_cast<const LocalizedTextStruct*>(copy.getScalarRecord());
    EXPECT_EQ(a->toString(), b->toString());
    // The source and the original text both give up their hold, so the copy alone has to keep the
    // shared text alive. The pointer a must not be used after this, while b still belongs to the
    // copy.
    source.clear();
    text.clear();
    std::string out, locale;
    // Reading the translation uses the shared content itself, so a text released too early would
    // show here.
    ASSERT_EQ(code(b->getTranslation({"en"}, out, locale)), OpcUa_Good);
    EXPECT_EQ(out, "Hello");
}

}  // namespace

}  // namespace valuecopy_test
