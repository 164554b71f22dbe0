/* Every status code the stack and its platform layer define, against the
 * standard's table: a standard code passes as it is; each code of the
 * stack's own stands for a standard one, which is what leaves the stack for
 * the wire or the application. The codes are read from the generated header
 * and the standard's list (data/opcua-1.03/StatusCode.csv), and every status
 * name that a source of the stack or the platform layer uses must be one of
 * the header's. */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcua_standardstatus.h"
#include "opcua_statuscodes.h"

namespace standardstatus_test {

namespace {

const std::string kRoot = std::string(OSTRIK_TEST_SOURCE_DIR) + "/..";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// name -> code of every OpcUa_<Name> the generated header defines.
std::map<std::string, uint32_t> DefinedCodes() {
    std::map<std::string, uint32_t> codes;
    const std::string header = ReadAll(kRoot + "/stack/core/opcua_statuscodes.h");
    const std::regex define("#define OpcUa_(\\w+)\\s+0x([0-9A-Fa-f]{8})U");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        codes[(*it)[1]] = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
    return codes;
}

// code -> name of the standard's list.
std::map<uint32_t, std::string> StandardCodes() {
    std::map<uint32_t, std::string> codes;
    std::ifstream in(kRoot + "/data/opcua-1.03/StatusCode.csv");
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(','), second = line.find(',', comma + 1);
        if (comma == std::string::npos || second == std::string::npos) continue;
        codes[static_cast<uint32_t>(std::stoul(line.substr(comma + 1, second - comma - 1), nullptr, 16))] =
            line.substr(0, comma);
    }
    codes[0] = "Good";  // the list starts with the first Bad code
    return codes;
}

void SourcesIn(const std::string& dir, std::vector<std::string>& files) {
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (entry->d_type == DT_DIR) {
            SourcesIn(path, files);
        } else if (name.size() > 2 && (name.compare(name.size() - 2, 2, ".h") == 0 ||
                                       (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0))) {
            files.push_back(path);
        }
    }
    closedir(folder);
}

TEST(StandardStatus, EveryDefinedCodeLeavesTheStackAsAStandardOne) {
    const std::map<std::string, uint32_t> defined = DefinedCodes();
    const std::map<uint32_t, std::string> standard = StandardCodes();
    ASSERT_EQ(defined.size(), static_cast<size_t>(OPCUA_STATUSCODE_COUNT));
    ASSERT_GT(standard.size(), 200u);
    std::vector<std::string> own;
    for (const auto& entry : defined) {
        SCOPED_TRACE(entry.first);
        const uint32_t code = entry.second;
        const uint32_t out = OpcUa_StatusCode_ToStandard(code);
        EXPECT_EQ(standard.count(out), 1u) << std::hex << code << " leaves as " << out;
        if (standard.count(code) != 0) {
            EXPECT_EQ(out, code);
            EXPECT_FALSE(OpcUa_StatusCode_IsStackOwn(code));
        } else {
            own.push_back(entry.first);
            EXPECT_TRUE(OpcUa_StatusCode_IsStackOwn(code));
            // A failure stays a failure.
            EXPECT_EQ(out & 0xC0000000u, code & 0xC0000000u);
            // The bits below the code (info type, limits, overflow) go along.
            EXPECT_EQ(OpcUa_StatusCode_ToStandard(code | 0x0480u), out | 0x0480u);
        }
    }
    // The stack's own codes: none is left unmapped.
    EXPECT_EQ(own.size(), 11u) << testing::PrintToString(own);
}

TEST(StandardStatus, TheCodesThatReachPeersAndApplicationsStandForTheirMeaning) {
    const struct {
        uint32_t own, standard;
    } cases[] = {
        {OpcUa_BadSignatureInvalid, OpcUa_BadSecurityChecksFailed},
        {OpcUa_BadSecurityConfig, OpcUa_BadConfigurationError},
        {OpcUa_BadHostUnknown, OpcUa_BadCommunicationError},
        {OpcUa_BadExtensibleParameterInvalid, OpcUa_BadDecodingError},
        {OpcUa_BadHttpMethodNotAllowed, OpcUa_BadRequestNotAllowed},
        {OpcUa_BadContinue, OpcUa_BadUnexpectedError},
        {0x810D0000u, 0x810D0000u},  // the standard's BadCertificateChainIncomplete, in the same range
    };
    for (const auto& c : cases) EXPECT_EQ(OpcUa_StatusCode_ToStandard(c.own), c.standard) << std::hex << c.own;
}

// No source of the stack or the platform layer names a status the header does not define.
TEST(StandardStatus, TheStackAndPlatformUseOnlyTheDefinedCodes) {
    const std::map<std::string, uint32_t> defined = DefinedCodes();
    std::vector<std::string> files;
    SourcesIn(kRoot + "/stack", files);
    SourcesIn(kRoot + "/platforms", files);
    ASSERT_GT(files.size(), 40u);
    const std::regex name("\\bOpcUa_((?:Good|Bad|Uncertain)[A-Z]\\w*)\\b");
    std::set<std::string> unknown;
    size_t uses = 0;
    for (const std::string& file : files) {
        const std::string text = ReadAll(file);
        for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
            ++uses;
            if (defined.count((*it)[1]) == 0) unknown.insert((*it)[1].str() + " in " + file);
        }
    }
    EXPECT_GT(uses, 500u);
    EXPECT_TRUE(unknown.empty()) << testing::PrintToString(unknown);
}

}  // namespace

}  // namespace standardstatus_test
