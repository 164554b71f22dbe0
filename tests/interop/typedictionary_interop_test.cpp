// node-opcua reads our binary type dictionary documents (the Sample document
// and the units dictionary it imports, golden files of the core type tests)
// with its own type dictionary reader and encodes Sample values: the bytes
// follow the layout the document means, the array's length field in front
// of its elements and the imported structure's fields in place.
#include <gtest/gtest.h>

#include <cstdlib>

#include "interop/peer_samples.h"

namespace typedictionary_interop_test {

namespace {

TEST(NodeOpcuaTypeDictionary, ReadsTheSampleDocumentAndEncodesItsLayout)
{
    std::string why;
    const std::vector<PeerSamples::Sample>& samples = PeerSamples::Load("read_type_dictionary.js", &why);
    if (!why.empty())
    {
        const char* ci = std::getenv("CI");
        // Only a missing peer may skip; a document the peer refuses fails.
        if (why.find("failed") != std::string::npos || (ci != nullptr && std::string(ci) == "true"))
        {
            FAIL() << why;
        }
        GTEST_SKIP() << why;
    }
    std::map<std::string, CodecTest::Bytes> byName;
    for (const PeerSamples::Sample& sample : samples)
    {
        byName[sample.name] = sample.bytes;
    }
    ASSERT_EQ(byName.size(), 2u);
    // Id 7; ReadingsLength 2; 1.5 and -2.0; Unit.Symbol "m".
    EXPECT_EQ(byName["Sample.full"],
              CodecTest::FromHex("07000000 02000000 000000000000f83f 00000000000000c0 01000000 6d"));
    // Id -1; no readings; an empty symbol.
    EXPECT_EQ(byName["Sample.noReadings"], CodecTest::FromHex("ffffffff 00000000 00000000"));
}

}  // namespace

}  // namespace typedictionary_interop_test
