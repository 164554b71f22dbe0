#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/upcalls.h"

namespace {

std::vector<std::string> g_calls;

void applicationTrace(const std::string& time, const std::string& level, unsigned int threadId,
                      const std::string& group, const std::string& source, const std::string& message) {
    g_calls.push_back(time + "|" + level + "|" + std::to_string(threadId) + "|" + group + "|" + source + "|" +
                      message);
}

}  // namespace

TEST(TraceUpcall, CallsTheApplicationWithTheTextsInOrder) {
    g_calls.clear();
    _QxTraceLogMessage(applicationTrace, "2024.01.02 03:04:05.006", "Info   ", 4294967295u, "User2", "src(3)",
                       "hello");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "2024.01.02 03:04:05.006|Info   |4294967295|User2|src(3)|hello");
}

TEST(TraceUpcall, NullCallbackDoesNothingAndNullTextsAreEmpty) {
    g_calls.clear();
    _QxTraceLogMessage(nullptr, "t", "l", 1, "g", "s", "m");
    EXPECT_TRUE(g_calls.empty());
    _QxTraceLogMessage(applicationTrace, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "||0|||");
}
