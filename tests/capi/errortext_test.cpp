#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxErrorTextApi.h"
#include "capi/include/ostrikua/errortext.h"
#include "qx_enumerations.h"  // before its tables, which it includes
#include "qx_enumeration_tables.h"
#include "qx_memory.h"

namespace errortext_test {

namespace {

const char* const kUnknown = "Unknown statuscode";

struct CsvCode {
    std::string name;
    std::string text;
};

// name,0xVALUE,"text" rows of the project's status code lists, by value.
std::map<unsigned int, CsvCode> readStatusCodes() {
    std::map<unsigned int, CsvCode> codes;
    for (const char* file : {"data/opcua-1.03/StatusCode.csv", "data/extra_statuscodes.csv"}) {
        std::ifstream in(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../" + file);
        EXPECT_TRUE(in.good()) << file;
        std::string line;
        while (std::getline(in, line)) {
            const size_t first = line.find(',');
            const size_t second = line.find(',', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            std::string text = line.substr(second + 1);
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
            codes[static_cast<unsigned int>(std::stoul(line.substr(first + 1, second - first - 1), nullptr, 16))] = {
                line.substr(0, first), text};
        }
    }
    return codes;
}

std::atomic<int> g_allocations{0};
void* countingAllocate(size_t size) {
    ++g_allocations;
    return malloc(size);
}
void* countingReallocate(void* block, size_t size) {
    ++g_allocations;
    return realloc(block, size);
}

}  // namespace

TEST(ErrorText, TextsOfChosenCodes) {
    struct Case {
        unsigned int code;
        const char* text;
    };
    const char* const replaced = "The data or event field was successfully replaced in the historical database.";
    const char* const noData = "No data exists for the requested time range or event filter.";
    const Case cases[] = {
        {0x00000000u, "Everything is as expected."},
        {0x40000000u, "Something unexpected occurred but the results still maybe useable."},
        {0x80000000u, "An error occurred."},
        {0x80AB0000u, "One or more arguments are invalid."},
        {0x80020000u, "An internal error occurred as a result of a programming or configuration error."},
        {0x00A30000u, replaced},  // GoodEntryReplaced
        {0x00A60000u, replaced},  // GoodMoreData, with the standard list's own text
        {0x00A50000u, noData},    // GoodNoData
        {0x809B0000u, noData},    // BadNoData
        {0x80520000u, "The semaphore file specified by the client is not valid."},  // BadSempahoreFileMissing
        {0x81000000u, "BadStartOfStackStatusCodes"},
        {0x810C0000u, "BadFileExists"},
        {0x810D0000u, "The certificate chain is incomplete."},  // listed by the standard above the stack's range
        // The library's own name beside the standard's: both carry the standard's text.
        {0x00DF0000u, "A dependent value has been changed but the change has not been applied to the device."},
        {0x00E00000u, "A dependent value has been changed but the change has not been applied to the device."},
        // The info bits take part: Good with an info bit is no code of the table.
        {0x00000400u, kUnknown},
        {0x80AB0400u, kUnknown},
        {0x80290000u, kUnknown},  // between BadSubscriptionIdInvalid and BadRequestHeaderInvalid
        {0x81110000u, kUnknown},  // above the last code
        {0xFFFFFFFFu, kUnknown},
        {0x00010000u, kUnknown},
    };
    for (const Case& c : cases) EXPECT_STREQ(QxGetErrorText(c.code), c.text) << std::hex << c.code;
}

TEST(ErrorText, EveryCodeOfTheNameTableHasItsListedText) {
    const std::map<unsigned int, CsvCode> csv = readStatusCodes();
    ASSERT_EQ(csv.size(), 244u) << "the standard's codes and the stack's eleven";
    // The name table: the listed codes and the library's own GoodDependendValueChanged; its
    // last entry is the fallback. 241 codes and the four dependent-value codes of the list.
    const size_t codes = sizeof(EnumStatusCodeValues) / sizeof(EnumStatusCodeValues[0]) - 1;
    ASSERT_EQ(codes, 241u + 4u);
    size_t own = 0, stack = 0;
    for (size_t i = 0; i < codes; ++i) {
        const unsigned int code = EnumStatusCodeValues[i];
        const std::string name = EnumStatusCodeStrings[i];
        SCOPED_TRACE(name);
        const char* text = QxGetErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, kUnknown);
        EXPECT_EQ(QxGetErrorText(code), text) << "constant data, the same pointer each time";
        if (name == "Good" || name == "Uncertain" || name == "Bad") {
            ++own;
            EXPECT_NE(text, csv.at(code).text);
        } else if (code >= 0x81000000u && code <= 0x810C0000u) {
            ++stack;
            EXPECT_EQ(text, name);
        } else if (name == "GoodDependendValueChanged") {
            EXPECT_EQ(csv.count(code), 0u);
            EXPECT_EQ(text, csv.at(0x00E00000u).text);
        } else {
            ASSERT_EQ(csv.count(code), 1u);
            EXPECT_EQ(csv.at(code).name, name);
            EXPECT_EQ(text, csv.at(code).text);
        }
    }
    EXPECT_EQ(own, 3u);
    EXPECT_EQ(stack, 11u);
}

TEST(ErrorText, NeedsNoLibraryStartAndAllocatesNothing) {
    // Only the counting allocator is installed: the library itself is not started.
    ASSERT_EQ(QxInitializeMemorySystem(countingAllocate, countingReallocate, free), 0u);
    g_allocations = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([] {
            for (unsigned int code = 0x80000000u; code < 0x81200000u; code += 0x8000u) QxGetErrorText(code);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_STREQ(QxGetErrorText(0x80AB0000u), "One or more arguments are invalid.");
    EXPECT_EQ(g_allocations.load(), 0);
    QxUninitializeMemorySystem();
}

}  // namespace errortext_test
