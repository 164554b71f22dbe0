/* Matrices of texts and records, the text ranges of String and ByteString
 * values and the index range subsets, reached through index range texts as
 * client reads and writes bring them; wrapping ranges included. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/valuestruct.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace variant_ranges_test {

namespace {

// Feeds index range texts to the subset reads and writes of ValueStruct and checks the status, the
// resulting content and, in the later tests, the log record. Texts and Bytes build array values
// from plain lists, and TextsOf and BytesOf turn them back into lists that can be compared. A
// table row usually becomes a NumericRangeStruct and then goes through getSubset or setSubset. The
// recurring rule is that a refused call leaves its target as it was, so targets carry known
// content beforehand. Tests that check records keep one LogCapture, which OnlyRecord empties, so
// each log check must directly follow the calls it judges.
class VariantRanges : public CountingAllocator::Fixture {};

// A String array of texts; "~" stands for a null text.
void Texts(ValueStruct& v, const std::vector<const char*>& texts) {
    std::vector<const char*> list;
    // A real null pointer is passed on as null too, so "~" and nullptr give the same element.
    for (const char* t : texts) list.push_back(t != nullptr && strcmp(t, "~") == 0 ? nullptr : t);
    // A fatal assertion in a helper returns from the helper only. The calling test runs on after
    // it, with a value that was not filled.
    ASSERT_EQ(code(v.setStringArray(list.data(), static_cast<int>(list.size()))), OpcUa_Good);
}

// The texts of a String array, a null text as "~".
std::vector<std::string> TextsOf(const ValueStruct& v) {
    // The elements are read as C string pointers with no look at the data type, so the caller must
    // pass a String array. A text that really is "~" could not be told from a null one in the
    // result.
    std::vector<std::string> out;
    const char* const* e = static_cast<const char* const*>(v.getElements());
    for (int i = 0; i < v.getArrayLength(); ++i) out.push_back(e[i] != nullptr ? e[i] : "~");
    return out;
}

// Fills a ByteString array. An entry "~" skips init and leaves a default ByteStringStruct, which
// BytesOf shows as "~" again if its data pointer is null.
void Bytes(ValueStruct& v, const std::vector<std::string>& texts) {
    std::vector<ByteStringStruct> list(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] != "~")
            list[i].init(static_cast<unsigned int>(texts[i].size()), reinterpret_cast<const unsigned char*>(texts[i].data()));
    ASSERT_EQ(code(v.setByteStringArray(list.data(), static_cast<int>(list.size()))), OpcUa_Good);
}

// Turns a ByteString array back into strings by pointer and explicit length, so bytes of value
// zero would survive. The null data pointer decides on "~", not the length, which keeps an empty
// ByteString with data apart from a null one.
std::vector<std::string> BytesOf(const ValueStruct& v) {
    std::vector<std::string> out;
    const ByteStringStruct* e = static_cast<const ByteStringStruct*>(v.getElements());
    for (int i = 0; i < v.getArrayLength(); ++i)
        out.push_back(e[i].getData() != nullptr ? std::string(reinterpret_cast<const char*>(e[i].getData()), e[i].getLength())
                                                : "~");
    return out;
}

// One read of a text array. The result is compared only when the status is OpcUa_Good; other rows
// leave it empty.
struct CopyCase {
    const char* range;
    unsigned int status;
    std::vector<std::string> result;
};

// Reads with two pairs: the first picks elements, the second cuts characters out of each. Both are
// clipped at the high end, but the read fails when no selected element has a character in the
// second range.
TEST_F(VariantRanges, CopyTextRangesOfArraysThroughGetSubset) {
    // In the first row 0:5 is clipped to the three elements, then 1:3 takes "ell" from "hello" and
    // only "b" from "ab", which ends at position 1. With 4:4294967295 "hello" alone still has a
    // character, "o", so the other two elements become empty texts instead of failing the read.
    const std::vector<CopyCase> cases = {
        {"0:5,1:3", OpcUa_Good, {"ell", "b", ""}},  // high clipped; the null text gives an empty text
        {"0:1,0", OpcUa_Good, {"h", "a"}},
        {"2,0:9", OpcUa_BadIndexRangeNoData, {}},  // a null text alone has nothing at position 0
        {"0:5,5:9", OpcUa_BadIndexRangeNoData, {}},  // no element has a character at 5
        {"3:4,0", OpcUa_BadIndexRangeNoData, {}},
        {"1:2,2", OpcUa_BadIndexRangeNoData, {}},  // "ab" has no position 2, the null text none
        {"0,4294967295", OpcUa_BadIndexRangeNoData, {}},
        {"4294967294:4294967295,0", OpcUa_BadIndexRangeNoData, {}},
        {"0:4294967295,4:4294967295", OpcUa_Good, {"o", "", ""}},
        {"0,1,2", OpcUa_BadIndexRangeNoData, {}},  // an array has one or two dimensions
    };
    ValueStruct source;
    Texts(source, {"hello", "ab", "~"});
    for (const CopyCase& c : cases) {
        NumericRangeStruct range(c.range);
        ASSERT_EQ(code(range.getParseStatus()), OpcUa_Good) << c.range;
        ValueStruct target;
        // The 7 is a marker: if a failing read cleared or half filled the target, the check below
        // would no longer find it.
        target.setInt32(7);
        EXPECT_EQ(code(source.getSubset(target, &range)), c.status) << c.range;
        if (c.status != OpcUa_Good) {
            EXPECT_EQ(target.getInt32(), 7) << c.range << ": a failure leaves the target";
            continue;
        }
        EXPECT_EQ(TextsOf(target), c.result) << c.range;
    }
    ValueStruct target;

    // Called directly: exactly two pairs.
    EXPECT_EQ(code(target.copyStringArrayRange(source, {{0, 1}, {0, 0}, {0, 0}})), OpcUa_BadInvalidArgument);
    // A pair whose high lies below its low does not get through the parser, as "3:1" shows in a
    // later test. Only a direct call can bring one here, and it is answered as a range without
    // data.
    EXPECT_EQ(code(target.copyStringArrayRange(source, {{2, 1}, {0, 0}})), OpcUa_BadIndexRangeNoData);
    ValueStruct notTexts;
    notTexts.setInt32(1);
    EXPECT_EQ(code(target.copyStringArrayRange(notTexts, {{0, 0}, {0, 0}})), OpcUa_BadTypeMismatch);
}

// The same cut on ByteStrings differs in one point: the null element stays null, while a null text
// in a String array comes out as an empty text.
TEST_F(VariantRanges, CopyByteRangesOfArrays) {
    ValueStruct source;
    Bytes(source, {"hello", "ab", "~"});
    NumericRangeStruct range("0:5,1:3");
    ValueStruct target;
    ASSERT_EQ(code(source.getSubset(target, &range)), OpcUa_Good);
    EXPECT_EQ(BytesOf(target), (std::vector<std::string>{"ell", "b", "~"}));
    // The longest element has bytes 0 to 4, so a range starting at 5 finds nothing in any of them.
    // The target still holds the result of the first read, which the last check relies on.
    NumericRangeStruct none("0:2,5:9");
    EXPECT_EQ(code(source.getSubset(target, &none)), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(BytesOf(target), (std::vector<std::string>{"ell", "b", "~"}));
}

// One write into a text array. The source has one text for each element the first pair selects,
// and each text must fill the second pair exactly.
struct ReplaceCase {
    const char* range;
    std::vector<const char*> source;
    unsigned int status;
    std::vector<std::string> result;
};

// A two-pair write replaces characters in place and is all or nothing. Unlike a read, it does not
// clip: a bound past the end of the array or of an element refuses the write.
TEST_F(VariantRanges, ReplaceTextRangesOfArraysThroughSetSubset) {
    // With "XY" and "Q" the first text would fit positions 2:3, but "Q" has one character for two
    // positions, so the first element must stay unchanged as well. In "1,5:6" the element "uvwxyz"
    // ends at position 5, so position 6 does not exist. A null source text has no characters to
    // give and is refused too.
    const std::vector<ReplaceCase> cases = {
        {"0:1,2:3", {"XY", "QR"}, OpcUa_Good, {"abcdef", "uvwxyz"}},
        {"0:1,2:3", {"XY", "Q"}, OpcUa_BadIndexRangeNoData, {}},
        {"1,4:5", {"12"}, OpcUa_Good, {"abcdef", "uvwx12"}},
        {"1,5:6", {"12"}, OpcUa_BadIndexRangeNoData, {}},  // past the end of the element
        {"1:2,0", {"1", "2"}, OpcUa_BadIndexRangeNoData, {}},  // past the end of the array
        {"0,0:1", {"12", "34"}, OpcUa_BadIndexRangeNoData, {}},  // counts differ
        {"0,0:1", {"~"}, OpcUa_BadIndexRangeNoData, {}},
        // Bounds that wrap in 32 bits: 4294967294 + 2 and high + 1 are 0 there.
        {"0,4294967294:4294967295", {"zz"}, OpcUa_BadIndexRangeNoData, {}},
        {"0:4294967295,0", {"z"}, OpcUa_BadIndexRangeNoData, {}},
        {"4294967295,0", {"z"}, OpcUa_BadIndexRangeNoData, {}},
    };
    for (const ReplaceCase& c : cases) {
        // Target and source are built anew for each row, so a row that changes the target cannot
        // influence the next one.
        ValueStruct target, source;
        Texts(target, {"abcdef", "uvwxyz"});
        Texts(source, c.source);
        NumericRangeStruct range(c.range);
        ASSERT_EQ(code(range.getParseStatus()), OpcUa_Good) << c.range;
        EXPECT_EQ(code(ValueStruct::setSubset(target, source, &range)), c.status) << c.range;
        const std::vector<std::string> expected =
            c.status == OpcUa_Good ? c.result : std::vector<std::string>{"abcdef", "uvwxyz"};
        if (c.status == OpcUa_Good && strcmp(c.range, "0:1,2:3") == 0) {
            // Positions 2 and 3 are replaced in both elements: "cd" in "abcdef" by "XY" and "wx"
            // in "uvwxyz" by "QR".
            EXPECT_EQ(TextsOf(target), (std::vector<std::string>{"abXYef", "uvQRyz"}));
        } else {
            EXPECT_EQ(TextsOf(target), expected) << c.range << ": nothing changed on failure";
        }
    }
    // A null target text refuses the whole write.
    ValueStruct target, source;
    Texts(target, {"abcdef", "~"});
    Texts(source, {"XY", "QR"});
    NumericRangeStruct range("0:1,0:1");
    // Element 0 could take "XY" at 0:1, but the null element 1 has no positions to overwrite.
    // Element 0 must therefore not be written before element 1 has been checked.
    EXPECT_EQ(code(ValueStruct::setSubset(target, source, &range)), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(TextsOf(target), (std::vector<std::string>{"abcdef", "~"}));
}

// The in-place rules for ByteString arrays: the good write comes first, and the refused one after
// it must leave that result standing.
TEST_F(VariantRanges, ReplaceByteRangesOfArrays) {
    ValueStruct target, source;
    Bytes(target, {"abcdef", "uvwxyz"});
    Bytes(source, {"XY", "QR"});
    NumericRangeStruct range("0:1,2:3");
    ASSERT_EQ(code(ValueStruct::setSubset(target, source, &range)), OpcUa_Good);
    EXPECT_EQ(BytesOf(target), (std::vector<std::string>{"abXYef", "uvQRyz"}));
    Bytes(source, {"XY", "Q"});
    EXPECT_EQ(code(ValueStruct::setSubset(target, source, &range)), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(BytesOf(target), (std::vector<std::string>{"abXYef", "uvQRyz"}));
    // The range selects two bytes and "zz" has two, so the counts agree and only the bound check
    // can refuse it. In 32 bits 4294967294 + 2 is 0, which would pass a plain comparison with the
    // element length.
    NumericRangeStruct wrapping("0,4294967294:4294967295");
    Bytes(source, {"zz"});
    EXPECT_EQ(code(ValueStruct::setSubset(target, source, &wrapping)), OpcUa_BadIndexRangeNoData);
}

// One write into the scalar "abcdef". The result is the whole text afterwards, so refused rows
// spell out the unchanged content.
struct ScalarCase {
    const char* range;
    const char* source;
    unsigned int status;
    const char* result;
};

// Runs every row twice, on a String and on a ByteString, and expects the same status and the same
// content from both.
TEST_F(VariantRanges, ReplaceInsideScalarsNeverChangesTheLength) {
    // Two checks are told apart here. For "0:1" the source "Z" has one character for two
    // positions, which is BadIndexRangeInvalid. For "5:6" the length of "12" agrees with the
    // range, but 5 + 2 = 7 lies past the six characters, which is BadIndexRangeNoData.
    const std::vector<ScalarCase> cases = {
        {"4:5", "12", OpcUa_Good, "abcd12"},
        {"5:6", "12", OpcUa_BadIndexRangeNoData, "abcdef"},
        {"0", "Z", OpcUa_Good, "Zbcdef"},
        {"0:1", "Z", OpcUa_BadIndexRangeInvalid, "abcdef"},  // the written length is not the range's
        {"4294967294:4294967295", "12", OpcUa_BadIndexRangeNoData, "abcdef"},  // start + count wraps to 0
        {"0:4294967295", "12", OpcUa_BadIndexRangeInvalid, "abcdef"},          // count wraps to 0
        {"4294967295", "1", OpcUa_BadIndexRangeNoData, "abcdef"},
    };
    for (const ScalarCase& c : cases) {
        NumericRangeStruct range(c.range);
        ASSERT_EQ(code(range.getParseStatus()), OpcUa_Good) << c.range;
        ValueStruct target, source;
        target.setString("abcdef");
        source.setString(c.source);
        EXPECT_EQ(code(ValueStruct::setSubset(target, source, &range)), c.status) << c.range;
        EXPECT_STREQ(target.getString(), c.result) << c.range;

        ValueStruct bytes, sourceBytes;
        bytes.setByteString(6, reinterpret_cast<const unsigned char*>("abcdef"));
        sourceBytes.setByteString(static_cast<unsigned int>(strlen(c.source)),
                                  reinterpret_cast<const unsigned char*>(c.source));
        EXPECT_EQ(code(ValueStruct::setSubset(bytes, sourceBytes, &range)), c.status) << c.range;
        const ByteStringStruct* b = static_cast<const ByteStringStruct*>(bytes.getScalarRecord());
        // The length is asserted first because the next check reads exactly six bytes from the
        // data pointer.
        ASSERT_EQ(b->getLength(), 6u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getData()), 6), c.result) << c.range;
    }
    // Called directly with the wrapping start.
    ValueStruct target, source;
    target.setString("abcdef");
    source.setString("12");
    // The direct call takes a start and a count instead of a range, so no parser stands before the
    // bound check: 4294967294 + 2 gives 0 in 32 bits and must still count as past the end.
    EXPECT_EQ(code(target.replaceStringRange(source, 4294967294u, 2)), OpcUa_BadIndexRangeNoData);
    source.setString(nullptr);
    // A null source text is refused even for a count of 0, where there would be nothing to copy.
    EXPECT_EQ(code(target.replaceStringRange(source, 0, 0)), OpcUa_BadIndexRangeNoData);
    EXPECT_STREQ(target.getString(), "abcdef");
}

// One pair selects elements of an array, characters of a String or bytes of a ByteString. Reads
// clip the high bound, but the low bound must exist.
TEST_F(VariantRanges, ElementSubsetsOfArraysAndScalars) {
    const int numbers[] = {10, 11, 12, 13, 14};
    ValueStruct array;
    ASSERT_EQ(code(array.setInt32Array(numbers, 5)), OpcUa_Good);
    // For "3:10" only indexes 3 and 4 exist, so 13 and 14 come back. "5" is one past the last
    // index and has no data. "1,1" is refused because the second pair needs elements that have
    // positions of their own, which Int32 does not.
    struct Case {
        const char* range;
        unsigned int status;
        std::vector<int> result;
    } cases[] = {
        {"1:3", OpcUa_Good, {11, 12, 13}},
        {"3:10", OpcUa_Good, {13, 14}},
        {"4", OpcUa_Good, {14}},
        {"5", OpcUa_BadIndexRangeNoData, {}},
        {"4294967295", OpcUa_BadIndexRangeNoData, {}},
        {"0:4294967295", OpcUa_Good, {10, 11, 12, 13, 14}},
        {"1,1", OpcUa_BadIndexRangeNoData, {}},
    };
    for (const Case& c : cases) {
        NumericRangeStruct range(c.range);
        ValueStruct target;
        EXPECT_EQ(code(array.getSubset(target, &range)), c.status) << c.range;
        if (c.status != OpcUa_Good) continue;
        // This must be an assertion: the memcmp below reads as many ints as the expected list has,
        // and a shorter target would be read past its end.
        ASSERT_EQ(target.getArrayLength(), static_cast<int>(c.result.size())) << c.range;
        EXPECT_EQ(std::memcmp(target.getElements(), c.result.data(), c.result.size() * sizeof(int)), 0) << c.range;
    }
    // Record elements are deep copies; a Duration run travels as Double.
    NodeIdStruct ids[3];
    for (unsigned int i = 0; i < 3; ++i) ids[i].setNumeric_API(1, 100 + i);
    ValueStruct nodes, part;
    ASSERT_EQ(code(nodes.setNodeIdArray(ids, 3)), OpcUa_Good);
    NumericRangeStruct two("1:2");
    ASSERT_EQ(code(nodes.getSubset(part, &two)), OpcUa_Good);
    ASSERT_EQ(part.getArrayLength(), 2);
    // Range 1:2 maps source index 2 to part index 1, so the identifier 102 is expected there.
    EXPECT_TRUE(static_cast<const NodeIdStruct*>(part.getElements())[1] == ids[2]);
    const double durations[] = {1.5, 2.5, 3.5};
    ValueStruct duration;
    ASSERT_EQ(code(duration.setDoubleArray(durations, 3)), OpcUa_Good);
    // The array is filled as Double and then only relabelled, since both types share their
    // storage. The subset does not keep the label.
    ASSERT_EQ(code(duration.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    ASSERT_EQ(code(duration.getSubset(part, &two)), OpcUa_Good);
    EXPECT_EQ(part.getDataType(), ValueStruct::DataTypeDouble);

    // Characters of a String scalar, bytes of a ByteString scalar.
    ValueStruct text, piece;
    text.setString("abcdef");
    NumericRangeStruct chars("2:3");
    ASSERT_EQ(code(text.getSubset(piece, &chars)), OpcUa_Good);
    EXPECT_STREQ(piece.getString(), "cd");
    // "abcdef" ends at position 5, so a range starting at 6 has nothing to clip to and fails.
    NumericRangeStruct far("6:9");
    EXPECT_EQ(code(text.getSubset(piece, &far)), OpcUa_BadIndexRangeNoData);
    ValueStruct number;
    number.setInt32(5);
    // An Int32 scalar has neither elements nor characters, so even a well-formed range finds no
    // data in it.
    EXPECT_EQ(code(number.getSubset(piece, &chars)), OpcUa_BadIndexRangeNoData);
}

// The constructor of NumericRangeStruct only keeps the parse status; the subset calls are what log
// the failure and return that status.
TEST_F(VariantRanges, ARangeThatDidNotParseIsLoggedAndAnswered) {
    LogCapture log;
    NumericRangeStruct bad("3:1");
    ASSERT_EQ(code(bad.getParseStatus()), OpcUa_BadIndexRangeInvalid);
    ValueStruct text, target;
    text.setString("abcdef");
    EXPECT_EQ(code(text.getSubset(target, &bad)), OpcUa_BadIndexRangeInvalid);
    // Here the source is still an empty value, because the read above was refused. The parse
    // status is answered all the same.
    EXPECT_EQ(code(ValueStruct::setSubset(text, target, &bad)), OpcUa_BadIndexRangeInvalid);
    size_t errors = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message == "Failed to parse index range stringBadIndexRangeInvalid") ++errors;
    // One record for the read and one for the write. They are counted before the null range below,
    // so that call has no influence on the number.
    EXPECT_EQ(errors, 2u);
    EXPECT_EQ(code(text.getSubset(target, nullptr)), OpcUa_BadInvalidArgument);
}

// replaceArraySubset takes a start and a count directly. Every refusal must leave the array as the
// first call made it.
TEST_F(VariantRanges, ReplaceArraySubset) {
    const int held[] = {1, 2, 3, 4, 5};
    const int part[] = {8, 9};
    ValueStruct array, source;
    ASSERT_EQ(code(array.setInt32Array(held, 5)), OpcUa_Good);
    ASSERT_EQ(code(source.setInt32Array(part, 2)), OpcUa_Good);
    // Start 3 and count 2 end exactly at the array's length of 5, the last position that fits. The
    // array becomes 1, 2, 3, 8, 9.
    ASSERT_EQ(code(array.replaceArraySubset(source, 3, 2)), OpcUa_Good);
    EXPECT_EQ(static_cast<const int*>(array.getElements())[3], 8);
    EXPECT_EQ(static_cast<const int*>(array.getElements())[4], 9);
    EXPECT_EQ(code(array.replaceArraySubset(source, 4, 2)), OpcUa_BadIndexRangeNoData);
    // 0xFFFFFFFF + 2 is 1 in 32 bits, which would look like a range inside the five elements.
    EXPECT_EQ(code(array.replaceArraySubset(source, 0xFFFFFFFFu, 2)), OpcUa_BadIndexRangeNoData) << "start + count wraps";
    // The array has room for three elements, but the source holds two. Called directly this is
    // BadIndexRangeNoData, while setSubset answers a length that differs from the range with
    // BadIndexRangeInvalid.
    EXPECT_EQ(code(array.replaceArraySubset(source, 0, 3)), OpcUa_BadIndexRangeNoData);
    ValueStruct doubles;
    const double d[] = {1.0, 2.0};
    doubles.setDoubleArray(d, 2);
    EXPECT_EQ(code(array.replaceArraySubset(doubles, 0, 2)), OpcUa_BadTypeMismatch);
    EXPECT_EQ(static_cast<const int*>(array.getElements())[0], 1);

    // Through setSubset with one pair; strings and a wrapped count.
    ValueStruct texts, newTexts;
    Texts(texts, {"a", "b", "c"});
    Texts(newTexts, {"X", "~"});
    NumericRangeStruct range("1:2");
    ASSERT_EQ(code(ValueStruct::setSubset(texts, newTexts, &range)), OpcUa_Good);
    // A null element of the source replaces the old text and stays null. This differs from the
    // two-pair write, where a null source text is refused.
    EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{"a", "X", "~"}));
    NumericRangeStruct wrapping("0:4294967295");
    // The range selects 2^32 positions, a count that is 0 in 32 bits. It must be compared
    // unwrapped with the two source elements.
    EXPECT_EQ(code(ValueStruct::setSubset(texts, newTexts, &wrapping)), OpcUa_BadIndexRangeInvalid);
}

// Matrices are set from a flat element list and a list of dimension lengths. The product of the
// lengths must be positive and fit the signed 32-bit range.
TEST_F(VariantRanges, MatricesOfRecordsKeepTheirOwnDimensions) {
    NodeIdStruct ids[6];
    for (unsigned int i = 0; i < 6; ++i) ids[i].setNumeric_API(2, i);
    // The lengths live on the heap so that they can be freed right after the call. The checks
    // below would read freed memory if the matrix kept the caller's pointer.
    unsigned int* dims = new unsigned int[2]{2, 3};
    ValueStruct matrix;
    ASSERT_EQ(code(matrix.setNodeIdMatrix(ids, 2, dims)), OpcUa_Good);
    delete[] dims;  // the caller's block may go
    EXPECT_EQ(matrix.getArrayType(), ValueStruct::ArrayTypeMatrix);
    EXPECT_EQ(matrix.getDataType(), ValueStruct::DataTypeNodeId);
    ASSERT_NE(matrix.getMatrix(), nullptr);
    EXPECT_EQ(matrix.getMatrix()->dimensionCount, 2u);
    EXPECT_EQ(matrix.getMatrix()->dimensionLengths[0], 2u);
    EXPECT_EQ(matrix.getMatrix()->dimensionLengths[1], 3u);
    EXPECT_EQ(ValueStruct_GetFlatLength(&matrix), 6u);
    // Index 5 is the last of the 2 * 3 = 6 elements, so this shows that the whole list was taken
    // over and not just one row.
    EXPECT_TRUE(static_cast<const NodeIdStruct*>(matrix.getElements())[5] == ids[5]);

    // Refusals keep the old content.
    const unsigned int zero[] = {2, 0};
    const unsigned int huge[] = {65536, 65536};  // 2^32: 0 in 32-bit arithmetic
    const unsigned int big[] = {65536, 32768};   // 2^31: beyond the signed 32-bit range
    ValueStruct kept;
    kept.setString("old");
    EXPECT_EQ(code(kept.setNodeIdMatrix(ids, 2, zero)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(kept.setNodeIdMatrix(ids, 0, zero)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(kept.setNodeIdMatrix(ids, 2, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(kept.setNodeIdMatrix(nullptr, 2, zero + 0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(kept.setNodeIdMatrix(ids, 2, huge)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(kept.setNodeIdMatrix(ids, 2, big)), OpcUa_BadInvalidArgument);
    // A single check covers all refusals above, since the value would have lost its text if any of
    // them had cleared it before testing the arguments.
    EXPECT_STREQ(kept.getString(), "old");

    const char* texts[] = {"a", nullptr, "c", "d"};
    const unsigned int two[] = {2, 2};
    ASSERT_EQ(code(kept.setStringMatrix(texts, 2, two)), OpcUa_Good);
    EXPECT_EQ(kept.getDataType(), ValueStruct::DataTypeString);
    // A null text inside a matrix stays a null pointer and does not become an empty text. The copy
    // below has to carry it over as well.
    EXPECT_EQ(static_cast<const char* const*>(kept.getElements())[1], nullptr);
    ValueStruct copy(kept);
    EXPECT_TRUE(copy == kept);
}

// Source and target are the same object. A call that released or overwrote the target before it
// had finished reading the source would lose the content here.
TEST_F(VariantRanges, AValueWrittenIntoItself) {
    ValueStruct text;
    text.setString("abcdef");
    NumericRangeStruct whole("0:5");
    ASSERT_EQ(code(ValueStruct::setSubset(text, text, &whole)), OpcUa_Good);
    EXPECT_STREQ(text.getString(), "abcdef");
    ValueStruct texts;
    Texts(texts, {"ab", "cd"});
    NumericRangeStruct both("0:1,0:1");
    ASSERT_EQ(code(ValueStruct::setSubset(texts, texts, &both)), OpcUa_Good);
    EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{"ab", "cd"}));
    NumericRangeStruct elements("0:1");
    ASSERT_EQ(code(ValueStruct::setSubset(texts, texts, &elements)), OpcUa_Good);
    EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{"ab", "cd"}));
    const int numbers[] = {1, 2, 3};
    ValueStruct array;
    array.setInt32Array(numbers, 3);
    NumericRangeStruct all("0:2");
    ASSERT_EQ(code(ValueStruct::setSubset(array, array, &all)), OpcUa_Good);
    // The read direction has the same hazard: the result replaces the very array it is taken from.
    ASSERT_EQ(code(array.getSubset(array, &all)), OpcUa_Good);
    EXPECT_EQ(static_cast<const int*>(array.getElements())[2], 3);
    NumericRangeStruct part("1:2");
    // This result is shorter than its source: positions 1 and 2 of "abcdef" replace the whole text
    // by "bc".
    ASSERT_EQ(code(text.getSubset(text, &part)), OpcUa_Good);
    EXPECT_STREQ(text.getString(), "bc");
}

}  // namespace

namespace {

// Reads and writes through range texts with the record each leaves ("" for none).
struct RangeCase {
    const char* range;
    unsigned int status;
    const char* record;
};

// Returns the message of the single record since the last call and empties the log, so the next
// check starts from nothing. Several records give a fixed phrase that matches no expected message,
// which makes an extra record fail the comparison.
std::string OnlyRecord(LogCapture& log) {
    // The records are copied before clear, because the message returned below is taken from them.
    const std::vector<CapturedRecord> records = log.records();
    log.clear();
    if (records.empty()) return "";
    if (records.size() > 1) return "more than one record";
    return records[0].message;
}

// The messages are compared word for word. The first is for a String or ByteString scalar given
// two pairs or a start past its end.
const char* const kStringRecord = "Index range is invalid for string type.";
// Three pairs on an array give this record whether the elements are texts or numbers.
const char* const kArrayRecord = "Index range is invalid for array type.";
// Two pairs on an array whose elements have no positions of their own, such as Int32.
const char* const kElementRecord =
    "Index range is invalid for array with element type different than string or bytestring.";
// Logged by writes with a single pair when the source length differs from the number of selected
// positions.
const char* const kLengthRecord = "Index range selects another number of elements than the value written.";

// Not every refusal is logged. An index past the end is logged for a String but not for an array,
// and a matrix is refused without a record.
TEST_F(VariantRanges, ReadsAnswerWithTheirStatusesAndRecords) {
    LogCapture log;
    ValueStruct hello, numbers, texts, matrix, scalar, bytes;
    hello.setString("Hello");
    const int five[] = {0, 1, 2, 3, 4};
    ASSERT_EQ(code(numbers.setInt32Array(five, 5)), OpcUa_Good);
    Texts(texts, {"abcd", "efgh", "i"});
    const unsigned int dims[] = {1, 5};
    ASSERT_EQ(code(matrix.setInt32Matrix(five, 2, dims)), OpcUa_Good);
    scalar.setInt32(3);
    const unsigned char raw[] = {1, 2, 3};
    ASSERT_EQ(code(bytes.setByteString(3, raw)), OpcUa_Good);

    // A row joins the value to read with its range, status and record. The values are shared by
    // pointer and only read, so the order of rows does not matter to them.
    struct Case {
        const ValueStruct* value;
        RangeCase c;
    } cases[] = {
        {&hello, {"1:3", OpcUa_Good, ""}},
        {&hello, {"3:10", OpcUa_Good, ""}},
        {&hello, {"5", OpcUa_BadIndexRangeNoData, kStringRecord}},
        {&hello, {"1:2,0:1", OpcUa_BadIndexRangeNoData, kStringRecord}},
        {&bytes, {"3", OpcUa_BadIndexRangeNoData, kStringRecord}},
        {&numbers, {"3:9", OpcUa_Good, ""}},
        {&numbers, {"5", OpcUa_BadIndexRangeNoData, ""}},
        {&numbers, {"1:2,0:1", OpcUa_BadIndexRangeNoData, kElementRecord}},
        {&numbers, {"0,0,0", OpcUa_BadIndexRangeNoData, kArrayRecord}},
        {&texts, {"0:1,1:2", OpcUa_Good, ""}},
        {&texts, {"0,0,0", OpcUa_BadIndexRangeNoData, kArrayRecord}},
        {&matrix, {"0", OpcUa_BadNotSupported, ""}},
        {&scalar, {"0", OpcUa_BadIndexRangeNoData, "Invalid data source for index range."}},
    };
    for (const Case& c : cases) {
        NumericRangeStruct range(c.c.range);
        ValueStruct target;
        target.setInt32(7);
        EXPECT_EQ(code(c.value->getSubset(&target, &range)), c.c.status) << c.c.range;
        // Also called for good reads, where it proves that nothing was logged and leaves the log
        // empty for the next row.
        EXPECT_EQ(OnlyRecord(log), c.c.record) << c.c.range;
        if (c.c.status != OpcUa_Good) {
            EXPECT_EQ(target.getInt32(), 7) << c.c.range << ": target kept";
        }
    }
    ValueStruct target;
    // The table judges statuses only, so the good rows are read again here for their content. The
    // same target is reused and changes from a text to an Int32 array on the way.
    NumericRangeStruct range("1:3");
    ASSERT_EQ(code(hello.getSubset(&target, &range)), OpcUa_Good);
    EXPECT_STREQ(target.getString(), "ell");
    NumericRangeStruct tail("3:10");
    ASSERT_EQ(code(hello.getSubset(&target, &tail)), OpcUa_Good);
    EXPECT_STREQ(target.getString(), "lo");
    NumericRangeStruct run("3:9");
    ASSERT_EQ(code(numbers.getSubset(&target, &run)), OpcUa_Good);
    ASSERT_EQ(target.getArrayLength(), 2);
    EXPECT_EQ(static_cast<const int*>(target.getElements())[0], 3);
    EXPECT_EQ(static_cast<const int*>(target.getElements())[1], 4);
    NumericRangeStruct cut("0:1,1:2");
    ASSERT_EQ(code(texts.getSubset(&target, &cut)), OpcUa_Good);
    // The third text "i" lies outside 0:1 and does not appear, although it has no character at
    // position 1 either.
    EXPECT_EQ(TextsOf(target), (std::vector<std::string>{"bc", "fg"}));

    // UtcTime stays UtcTime; a text that did not parse: one record directly followed by the status name.
    ValueStruct utc;
    DateTimeStruct times[2];
    ASSERT_EQ(code(utc.setDateTimeArray(times, 2)), OpcUa_Good);
    ASSERT_EQ(code(utc.setDataTypeOfSameStorage(ValueStruct::DataTypeUtcTime)), OpcUa_Good);
    NumericRangeStruct first("0:1");
    ASSERT_EQ(code(utc.getSubset(&target, &first)), OpcUa_Good);
    // The label survives the read here, unlike Duration, which comes back as Double.
    EXPECT_EQ(target.getDataType(), ValueStruct::DataTypeUtcTime);
    NumericRangeStruct bad("x");
    EXPECT_EQ(code(numbers.getSubset(&target, &bad)), OpcUa_BadIndexRangeInvalid);
    // The log was last emptied in the loop, so a single record here also proves that the good
    // reads in between logged nothing.
    EXPECT_EQ(OnlyRecord(log), "Failed to parse index range stringBadIndexRangeInvalid");
}

// Writes with one pair into arrays, scalars and structures. A refused write changes no element,
// and only some refusals leave a record.
TEST_F(VariantRanges, WritesChangeExactlyTheRangeOrNothing) {
    LogCapture log;
    const int five[] = {0, 1, 2, 3, 4};
    const int two[] = {8, 9};
    const int three[] = {7, 8, 9};
    ValueStruct numbers, pair, triple, doubles, text, matrix;
    ASSERT_EQ(code(numbers.setInt32Array(five, 5)), OpcUa_Good);
    ASSERT_EQ(code(pair.setInt32Array(two, 2)), OpcUa_Good);
    ASSERT_EQ(code(triple.setInt32Array(three, 3)), OpcUa_Good);
    const double d[] = {1.0, 2.0};
    ASSERT_EQ(code(doubles.setDoubleArray(d, 2)), OpcUa_Good);
    text.setString("EL");
    const unsigned int dims[] = {1, 5};
    ASSERT_EQ(code(matrix.setInt32Matrix(five, 2, dims)), OpcUa_Good);

    // The after list is the full content of the five elements, so a write that reached beyond its
    // range would show. "4:5" has one existing index and one past the end and is refused whole,
    // not clipped as a read would be. The text "EL" has the selected length of two and so gets as
    // far as the type check. The matrix holds five elements, yet it is refused as a type mismatch
    // and not for its length.
    struct Case {
        const char* range;
        const ValueStruct* source;
        unsigned int status;
        std::vector<int> after;
    } cases[] = {
        {"1:2", &pair, OpcUa_Good, {0, 8, 9, 3, 4}},
        {"4:5", &pair, OpcUa_BadIndexRangeNoData, {0, 1, 2, 3, 4}},
        {"1:2", &triple, OpcUa_BadIndexRangeInvalid, {0, 1, 2, 3, 4}},
        {"5:6", &pair, OpcUa_BadIndexRangeNoData, {0, 1, 2, 3, 4}},
        {"1:2", &doubles, OpcUa_BadTypeMismatch, {0, 1, 2, 3, 4}},
        {"1:2", &text, OpcUa_BadTypeMismatch, {0, 1, 2, 3, 4}},
        {"1:2", &matrix, OpcUa_BadTypeMismatch, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        ValueStruct target;
        ASSERT_EQ(code(target.setInt32Array(five, 5)), OpcUa_Good);
        NumericRangeStruct range(c.range);
        EXPECT_EQ(code(target.setSubset(c.source, &range)), c.status) << c.range;
        // The length is asserted before the vector is built from a fixed run of five elements.
        ASSERT_EQ(target.getArrayLength(), 5) << c.range;
        EXPECT_EQ(std::vector<int>(static_cast<const int*>(target.getElements()),
                                   static_cast<const int*>(target.getElements()) + 5),
                  c.after)
            << c.range;
    }
    // The log was not emptied inside the loop, so this covers all rows at once. A record from any
    // other row would turn the answer into "more than one record".
    EXPECT_EQ(OnlyRecord(log), kLengthRecord);  // the triple's, the only one that logs

    ValueStruct hello, e;
    hello.setString("Hello");
    e.setString("E");
    NumericRangeStruct oneTwo("1:2");
    // Positions 1 and 2 of "Hello", "el", are replaced by "EL".
    ASSERT_EQ(code(hello.setSubset(&text, &oneTwo)), OpcUa_Good);
    EXPECT_STREQ(hello.getString(), "HELlo");
    EXPECT_EQ(code(hello.setSubset(&e, &oneTwo)), OpcUa_BadIndexRangeInvalid);
    EXPECT_EQ(OnlyRecord(log), kLengthRecord);
    EXPECT_STREQ(hello.getString(), "HELlo");
    // The pair has two elements, as the range asks, so only the type is wrong. The log check after
    // the next call expects one record and so proves that this refusal logs nothing.
    EXPECT_EQ(code(hello.setSubset(&pair, &oneTwo)), OpcUa_BadTypeMismatch);
    NumericRangeStruct twoPairs("1:2,0:1");
    EXPECT_EQ(code(hello.setSubset(&text, &twoPairs)), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(OnlyRecord(log), kStringRecord);
    EXPECT_EQ(code(numbers.setSubset(&pair, &twoPairs)), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(OnlyRecord(log), kElementRecord);
    NumericRangeStruct three0("0,0,0");
    EXPECT_EQ(code(numbers.setSubset(&pair, &three0)), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(OnlyRecord(log), kArrayRecord);
    EXPECT_EQ(code(matrix.setSubset(&pair, &oneTwo)), OpcUa_BadNotSupported);
    EXPECT_EQ(OnlyRecord(log), "");
    NumericRangeStruct bad("2:1");
    EXPECT_EQ(code(numbers.setSubset(&pair, &bad)), OpcUa_BadIndexRangeInvalid);
    EXPECT_EQ(OnlyRecord(log), "Failed to parse index range stringBadIndexRangeInvalid");

    // Structures: exactly the elements of the range.
    QxExtensionObject objects[4];
    ValueStruct structures;
    ASSERT_EQ(code(structures.setExtensionObjectArray(objects, 4, false)), OpcUa_Good);
    NodeIdStruct id;
    id.setNumeric_API(0, 298);
    ByteStringStruct body;
    const unsigned char raw[] = {1, 2};
    body.init(2, raw);
    ValueStruct one;
    ASSERT_EQ(code(one.setComplexRaw(&id, &body)), OpcUa_Good);
    // The pointer leads into the value one, which has to stay alive and unchanged until the last
    // comparison.
    const QxExtensionObject* made = static_cast<const QxExtensionObject*>(one.getScalarRecord());
    const QxExtensionObject empty;
    ValueStruct source;
    const QxExtensionObject both[2] = {*made, *made};
    ASSERT_EQ(code(source.setExtensionObjectArray(both, 2, false)), OpcUa_Good);
    NumericRangeStruct last("2:3");
    ASSERT_EQ(code(structures.setSubset(&source, &last)), OpcUa_Good);
    const QxExtensionObject* held = static_cast<const QxExtensionObject*>(structures.getElements());
    // Elements 0 and 1 lie before the range 2:3 and must still equal a default object.
    EXPECT_TRUE(held[0] == empty);
    EXPECT_TRUE(held[1] == empty);
    EXPECT_TRUE(held[2] == *made);
    EXPECT_TRUE(held[3] == *made);
}

/* A written part whose length is not the range's is a range and a value
 * that disagree: BadIndexRangeInvalid, judged before the shapes and types,
 * nothing changed and one record; a part of the range's length that falls
 * past the end stays BadIndexRangeNoData. Two-pair text ranges keep their
 * own rules. */
TEST_F(VariantRanges, AWrittenPartOfAnotherLengthThanTheRangeIsInvalid) {
    LogCapture log;
    const int five[] = {0, 1, 2, 3, 4};
    const int two[] = {8, 9};
    const int three[] = {7, 8, 9};
    ValueStruct numbers, pair, triple, empty, text, longText, bytes, number;
    ASSERT_EQ(code(numbers.setInt32Array(five, 5)), OpcUa_Good);
    ASSERT_EQ(code(pair.setInt32Array(two, 2)), OpcUa_Good);
    ASSERT_EQ(code(triple.setInt32Array(three, 3)), OpcUa_Good);
    // A null pointer with length 0 is accepted and gives an empty array, needed for the row that
    // writes nothing into one selected position.
    ASSERT_EQ(code(empty.setInt32Array(nullptr, 0)), OpcUa_Good);
    text.setString("EL");
    longText.setString("ELL");
    bytes.setByteString(2, reinterpret_cast<const unsigned char*>("EL"));
    number.setInt32(5);
    ValueStruct hello, helloBytes, texts, scalar;
    hello.setString("Hello");
    helloBytes.setByteString(5, reinterpret_cast<const unsigned char*>("Hello"));
    Texts(texts, {"ab", "cd"});
    scalar.setInt32(1);
    ValueStruct textPair;
    Texts(textPair, {"XY"});
    // The Int32 array and range 1:3 meet the text "EL": two characters for three positions, so the
    // length is refused before the type. With 1:2 the same text has the right length and becomes a
    // type mismatch. A plain Int32 scalar has no length to compare and goes straight to the type
    // check. The wrapping start selects two positions, equal to the pair, so only the bound check
    // refuses it.
    struct Case {
        const char* what;
        const ValueStruct* target;
        const char* range;
        const ValueStruct* source;
        unsigned int status;
        const char* record;
    } cases[] = {
        {"array, same length", &numbers, "1:2", &pair, OpcUa_Good, ""},
        {"array, shorter part", &numbers, "1:3", &pair, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"array, longer part", &numbers, "1:2", &triple, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"array, one index", &numbers, "1", &pair, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"array, empty part", &numbers, "0", &empty, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"array, 2^32 positions", &numbers, "0:4294967295", &pair, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"array, past the end", &numbers, "4:5", &pair, OpcUa_BadIndexRangeNoData, ""},
        {"array, wrapping start", &numbers, "4294967294:4294967295", &pair, OpcUa_BadIndexRangeNoData, ""},
        {"array, other type of the length", &numbers, "1:2", &text, OpcUa_BadTypeMismatch, ""},
        {"array, length before type", &numbers, "1:3", &text, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"array, a scalar without length", &numbers, "1:2", &number, OpcUa_BadTypeMismatch, ""},
        {"String, same length", &hello, "1:2", &text, OpcUa_Good, ""},
        {"String, longer part", &hello, "1:2", &longText, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"String, shorter part", &hello, "1", &text, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"String, past the end", &hello, "4:5", &text, OpcUa_BadIndexRangeNoData, ""},
        {"ByteString, same length", &helloBytes, "1:2", &bytes, OpcUa_Good, ""},
        {"ByteString, shorter part", &helloBytes, "1:3", &bytes, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"Int32 scalar, length before shape", &scalar, "0:2", &pair, OpcUa_BadIndexRangeInvalid, kLengthRecord},
        {"text ranges keep their rules", &texts, "0:1,0:1", &textPair, OpcUa_BadIndexRangeNoData, ""},
    };
    for (const Case& c : cases) {
        // The shared values of the table serve several rows, so each row writes into its own
        // target and keeps a second value to compare with.
        ValueStruct target, before;
        ASSERT_EQ(code(target.set(*c.target, false)), OpcUa_Good) << c.what;
        ASSERT_EQ(code(before.set(*c.target, false)), OpcUa_Good) << c.what;
        NumericRangeStruct range(c.range);
        ASSERT_EQ(code(range.getParseStatus()), OpcUa_Good) << c.what;
        // Drops whatever the preparation of the row may have logged, so that only the write is
        // judged.
        log.clear();
        EXPECT_EQ(code(target.setSubset(c.source, &range)), c.status) << c.what;
        EXPECT_EQ(OnlyRecord(log), c.record) << c.what;
        if (c.status != OpcUa_Good) {
            EXPECT_EQ(target.compare(&before), 0) << c.what << ": nothing changes";
        }
    }
}

// Every kind of value with positions meets every range, read and write alike. The bounds sit where
// 32-bit or signed arithmetic would turn a huge position into a small or negative one.
TEST_F(VariantRanges, HostileRangesNearTwoToThe32) {
    ValueStruct numbers, text, bytes, texts, byteArrays;
    const int five[] = {0, 1, 2, 3, 4};
    ASSERT_EQ(code(numbers.setInt32Array(five, 5)), OpcUa_Good);
    text.setString("Hello");
    const unsigned char raw[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(code(bytes.setByteString(5, raw)), OpcUa_Good);
    Texts(texts, {"Hello", "World"});
    Bytes(byteArrays, {"Hello", "World"});
    const ValueStruct* values[] = {&numbers, &text, &bytes, &texts, &byteArrays};
    // The read status holds for one pair on any of the values and for two pairs on the text
    // arrays. 2147483649 is 2^31 + 1, negative as a signed 32-bit number, and
    // 2147483649:4294967295 selects 2147483647 positions, the largest signed count.
    struct Case {
        const char* range;
        unsigned int read;
    } cases[] = {
        {"4294967280:4294967295", OpcUa_BadIndexRangeNoData},
        {"0:4294967295", OpcUa_Good},  // everything, cut at the end
        {"2147483649:4294967295", OpcUa_BadIndexRangeNoData},
        {"4294967295", OpcUa_BadIndexRangeNoData},
        {"0:4294967295,0:4294967295", OpcUa_Good},
        {"2147483649:4294967295,0:1", OpcUa_BadIndexRangeNoData},
        {"0:1,4294967280:4294967295", OpcUa_BadIndexRangeNoData},
    };
    for (const ValueStruct* value : values) {
        for (const Case& c : cases) {
            NumericRangeStruct range(c.range);
            ASSERT_EQ(code(range.getParseStatus()), OpcUa_Good) << c.range;
            const bool twoPairs = std::string(c.range).find(',') != std::string::npos;
            const bool textArray = value == &texts || value == &byteArrays;
            ValueStruct target;
            const unsigned int status = code(value->getSubset(&target, &range));
            // Numbers and scalars have no second dimension, so two pairs are refused there
            // whatever the bounds are.
            if (twoPairs && !textArray) {
                EXPECT_EQ(status, OpcUa_BadIndexRangeNoData) << c.range;
            } else {
                EXPECT_EQ(status, c.read) << c.range << " on " << value->toString();
            }
            // The good rows start at 0 in each pair and reach to the largest index, so clipping
            // must give back the value unchanged.
            if (status == OpcUa_Good) {
                EXPECT_TRUE(target == *value) << c.range << ": the whole value";
            }
            // Writing never reaches past the value: a source of the selected size cannot exist here.
            ValueStruct written(*value);
            // Only a bad status is asked for, because the reason differs: one pair disagrees with
            // the length of the source, while two pairs follow the text range rules or are refused
            // for the shape.
            EXPECT_TRUE(QxStatusIsBad(written.setSubset(value, &range))) << c.range;
            EXPECT_TRUE(written == *value) << c.range;
        }
    }
}

}  // namespace

}  // namespace variant_ranges_test
