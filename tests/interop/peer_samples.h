/* Helpers of the tests against node-opcua: running one of the peer's
 * scripts, which writes [{ "name": ..., "hex": ... }, ...] to the file named
 * by its argument, and reading the samples back. */
#ifndef OSTRIK_TESTS_INTEROP_PEER_SAMPLES_H_
#define OSTRIK_TESTS_INTEROP_PEER_SAMPLES_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "opcua_string.h"
#include "stack/types/codec_test_support.h"

namespace PeerSamples {

struct Sample
{
    std::string name;
    CodecTest::Bytes bytes;
};

/* The text of the JSON string starting at the quote at *pos. */
inline std::string JsonString(const std::string& text, size_t* pos)
{
    std::string value;
    // Scanning starts one past the opening quote and stops at the closing one or at the end of the
    // text; *pos then moves past it, so the caller's next search cannot match inside the value
    // just read.
    size_t i = *pos + 1;
    for (; i < text.size() && text[i] != '"'; ++i)
    {
        // An escape is reduced to the character after its backslash: a\"b is read as a"b, and the
        // escaped quote does not end the string.
        if (text[i] == '\\' && i + 1 < text.size())
        {
            ++i;
        }
        value += text[i];
    }
    *pos = i + 1;
    return value;
}

// A search for the two keys, not a JSON parser: each object must have "name" before "hex", because
// the hex is looked for after the end of the name.
inline std::vector<Sample> Parse(const std::string& text)
{
    std::vector<Sample> samples;
    size_t pos = 0;
    while ((pos = text.find("\"name\"", pos)) != std::string::npos)
    {
        pos = text.find('"', text.find(':', pos));
        Sample sample;
        sample.name = JsonString(text, &pos);
        pos = text.find('"', text.find(':', text.find("\"hex\"", pos)));
        sample.bytes = CodecTest::FromHex(JsonString(text, &pos));
        samples.push_back(sample);
    }
    return samples;
}

/* Runs the script once per test program; empty with a reason when it cannot
 * run. */
inline const std::vector<Sample>& Load(const std::string& script, std::string* why)
{
    struct Result
    {
        std::vector<Sample> samples;
        std::string why;
    };
    static std::map<std::string, Result> s_results;
    auto found = s_results.find(script);
    if (found == s_results.end())
    {
        // The entry is made before the attempt, so a failure is remembered with its reason and not
        // tried again. Map entries do not move, so returned references stay valid as other scripts
        // are added.
        Result& result = s_results[script];
        const std::string dir = OSTRIK_INTEROP_DIR;
        struct stat info;
        if (std::system("command -v node >/dev/null 2>&1") != 0)
        {
            result.why = "Node.js is not installed";
        }
        else if (stat((dir + "/node_modules/node-opcua").c_str(), &info) != 0)
        {
            result.why = "node-opcua is not installed (npm ci in tests/interop)";
        }
        else
        {
            char path[] = "/tmp/ostrik_samples_XXXXXX";
            // mkstemp creates the file and fills in the X's; only the name is needed, since the
            // script opens it by itself.
            int fd = mkstemp(path);
            if (fd >= 0)
            {
                close(fd);
            }
            const std::string command = "cd '" + dir + "' && node " + script + " '" + path + "' >/dev/null 2>&1";
            if (fd < 0 || std::system(command.c_str()) != 0)
            {
                result.why = script + " failed";
            }
            else
            {
                std::ifstream file(path);
                std::stringstream text;
                text << file.rdbuf();
                result.samples = Parse(text.str());
            }
            unlink(path);
        }
        found = s_results.find(script);
    }
    *why = found->second.why;
    return found->second.samples;
}

// A null raw pointer becomes "<null>", since a std::string must not be built from a null pointer.
inline std::string Text(const OpcUa_String& s)
{
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "<null>";
}

}  // namespace PeerSamples

#endif
