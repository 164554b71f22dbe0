// The standard node set of OPC UA 1.03 read completely by the document
// reader, once per pass flag, against an independent count of its elements
// made with libxml2's tree parser.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <string>

#include "ModelCompiler/MCErrorReport.h"
#include "nodeset2/XmlParser.h"
#include "tests/api/nodeset2_reader.h"

namespace standardfile_test {

using namespace ModelDesigner::NodeSet2Import;

const std::string StandardFile = OSTRIK_TEST_SOURCE_DIR "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";

// Element name -> count of the UANodeSet's children, and the count of Alias elements.
struct Census {
    // Keyed by the name as libxml2 gives it, without namespace prefix. An element that does not
    // occur has no key, hence the find calls in the test.
    std::map<std::string, unsigned int> children;
    unsigned int aliases = 0;
};

// An unreadable file gives an empty census, which the test's first check turns into a failure,
// because at() throws for a missing key.
Census countWithTheTreeParser(const std::string& file) {
    Census census;
    xmlDocPtr document = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
    if (document == nullptr) return census;
    for (xmlNodePtr child = xmlDocGetRootElement(document)->children; child != nullptr; child = child->next) {
        // Whitespace between elements appears in the tree as text nodes and must not be counted.
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(child->name);
        ++census.children[name];
        if (name != "Aliases") continue;
        for (xmlNodePtr alias = child->children; alias != nullptr; alias = alias->next) {
            if (alias->type == XML_ELEMENT_NODE) ++census.aliases;
        }
    }
    xmlFreeDoc(document);
    return census;
}

// Global so that the callback, a plain function, can reach it; each report counts, whatever its
// trace level.
unsigned int g_problems = 0;
void countProblem(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*, const MCErrorContext*) {
    ++g_problems;
}

class StandardFileTest : public Nodeset2Reader::LoadedSuite {};

TEST_F(StandardFileTest, EveryPassFlagReadsTheIndependentlyCountedRecords) {
    const Census census = countWithTheTreeParser(StandardFile);
    // The file as shipped, so that a broken count cannot pass unnoticed.
    EXPECT_EQ(census.children.at("UAVariable"), 1277u);
    EXPECT_EQ(census.aliases, 46u);
    const std::map<unsigned int, std::string> nodeKinds = {
        {XmlElementKindUAObject, "UAObject"},           {XmlElementKindUAVariable, "UAVariable"},
        {XmlElementKindUAMethod, "UAMethod"},           {XmlElementKindUAView, "UAView"},
        {XmlElementKindUAObjectType, "UAObjectType"},   {XmlElementKindUAVariableType, "UAVariableType"},
        {XmlElementKindUADataType, "UADataType"},       {XmlElementKindUAReferenceType, "UAReferenceType"},
        {XmlElementKindNamespaceUris, "NamespaceUris"}, {XmlElementKindServerUris, "ServerUris"},
        {XmlElementKindModels, "Models"},               {XmlElementKindExtensions, "Extensions"}};
    unsigned int nodes = 0;
    for (const auto& kind : nodeKinds) {
        // Kinds outside the node mask are needed for the comparison per pass below but do not
        // belong in this sum.
        if ((kind.first & XmlElementKindNodes) == 0) continue;
        std::map<std::string, unsigned int>::const_iterator found = census.children.find(kind.second);
        nodes += found == census.children.end() ? 0 : found->second;
    }
    EXPECT_EQ(nodes, 2001u);

    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(countProblem), ModelDesignerStatus_Good);
    g_problems = 0;
    std::vector<unsigned int> flags;
    // Doubling visits each single bit between the two bounds; bounds of 1 and 8 would give 1, 2, 4
    // and 8. A bit without an entry in nodeKinds still has its status, record kinds and alias
    // count checked.
    for (unsigned int bit = XmlElementKindVersion; bit <= XmlElementKindModels; bit <<= 1) flags.push_back(bit);
    flags.push_back(XmlElementKindAll);
    for (unsigned int passFlags : flags) {
        SCOPED_TRACE(passFlags);
        // A new parser and context for each flag, so that nothing read in one pass can count in
        // the next.
        XmlParser parser;
        XmlParserContext context;
        ASSERT_EQ(parser.setFile(StandardFile), ModelDesignerStatus_Good);
        std::map<unsigned int, unsigned int> read;
        bool done = false;
        tagEnumModelDesignerStatus status = parser.beginParse(&context, passFlags, &done);
        // beginParse already fills context with the first record, so that one is counted before
        // parseNext asks for another; if done is set at once, nothing is counted.
        while (status == ModelDesignerStatus_Good && !done) {
            ++read[context.elementKind];
            EXPECT_NE(context.elementKind & passFlags, 0u);
            status = parser.parseNext(&context, &done);
        }
        EXPECT_EQ(status, ModelDesignerStatus_Good) << context.message << " at line " << context.line;
        // The alias map has to be complete whichever elements the pass selects.
        EXPECT_EQ(parser.getAliasMap().size(), census.aliases);
        for (const auto& kind : nodeKinds) {
            if ((passFlags & kind.first) == 0) continue;
            std::map<std::string, unsigned int>::const_iterator found = census.children.find(kind.second);
            // read[] gives 0 for a kind that was not delivered, which matches an element absent
            // from the file.
            EXPECT_EQ(read[kind.first], found == census.children.end() ? 0u : found->second) << kind.second;
        }
    }
    // Shut down before the count is checked, so that reports made during the shutdown are
    // included.
    EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
    EXPECT_EQ(g_problems, 0u) << "no warning either";
}

}  // namespace standardfile_test
