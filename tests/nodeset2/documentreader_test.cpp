// The NodeSet2 document reader over small files of tests/nodeset2/data.
#include <gtest/gtest.h>

#include <string>

#include "nodeset2/XmlParser.h"

namespace documentreader_test {

using namespace ModelDesigner::NodeSet2Import;

const std::string DataDir = OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/";

TEST(DocumentReader, ClosedParserIsFinished) {
    XmlParser parser;
    EXPECT_EQ(parser.getFile(), "");
}

}  // namespace documentreader_test
