// The standard model's NodeSet2 file imported into a server whose address
// space creation is suppressed, compared with the compiled-in namespace 0;
// and its rollback after a failure at its last node.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "importer_fixture.h"

namespace importer_standard_test {

using namespace importer_fixture;
using Nodeset2Snapshot::Describe;
using Nodeset2Snapshot::Differences;
using Nodeset2Snapshot::Take;

const std::string StandardFile = OSTRIK_TEST_SOURCE_DIR "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";

// NodeId text -> the whole node element, for the node elements of the file.
std::map<std::string, std::string> NodeElements(const std::string& text) {
    std::map<std::string, std::string> elements;
    size_t at = 0;
    while ((at = text.find("<UA", at)) != std::string::npos) {
        const size_t nameEnd = text.find_first_of(" >", at);
        const std::string name = text.substr(at + 1, nameEnd - at - 1);
        const size_t idAt = text.find("NodeId=\"", at);
        if (name == "UANodeSet" || idAt == std::string::npos) {
            at = nameEnd;
            continue;
        }
        const std::string id = text.substr(idAt + 8, text.find('"', idAt + 8) - idAt - 8);
        const size_t selfClosed = text.find("/>", at);
        const size_t closing = text.find("</" + name + ">", at);
        const size_t tagEnd = text.find('>', at);
        const size_t end = selfClosed != std::string::npos && selfClosed + 1 == tagEnd ? tagEnd : closing;
        elements[id] = text.substr(at, end - at);
        at = end;
    }
    return elements;
}

unsigned int ImportFile(const std::string& file) {
    XmlParser parser;
    EXPECT_EQ(parser.setFile(file), ModelDesignerStatus_Good);
    UaNodeSet2Importer importer(parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    EXPECT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    NamespaceMap map;
    unsigned int status = importer.import(XmlElementKindAll, map, true, false);
    if (status == ModelDesignerStatus_Good) status = importer.import(XmlElementKindNodes, map, false, true);
    if (status == ModelDesignerStatus_Good)
        EXPECT_EQ(importer.commitTransaction(), ModelDesignerStatus_Good);
    else
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    return status;
}

class StandardModel : public ImportFixture {
protected:
    void SetUp() override {}
    Nodeset2Snapshot::Options namesOnly() {
        Nodeset2Snapshot::Options options;
        options.namesOnly = true;
        return options;
    }
};

TEST_F(StandardModel, TheStandardFileGivesTheCompiledInNamespaceZero) {
    start(true);
    const Nodeset2Snapshot::Snapshot compiled = Take(namesOnly());
    stop();
    start(false);
    ASSERT_EQ(ImportFile(StandardFile), ModelDesignerStatus_Good);
    const Nodeset2Snapshot::Snapshot imported = Take(namesOnly());
    std::vector<std::string> missing, classes, names, references;
    size_t compiledNodes = 0, compiledReferences = 0;
    for (const auto& entry : compiled.nodes) {
        if (entry.first.compare(0, 3, "ns=") == 0) continue;  // namespace 0 only
        ++compiledNodes;
        compiledReferences += entry.second.references.size();
        const auto found = imported.nodes.find(entry.first);
        if (found == imported.nodes.end()) {
            missing.push_back(entry.first + " " + entry.second.browseName);
            continue;
        }
        if (found->second.nodeClass != entry.second.nodeClass)
            classes.push_back(entry.first + ": " + std::to_string(entry.second.nodeClass) + " imported as " +
                              std::to_string(found->second.nodeClass));
        if (found->second.browseName != entry.second.browseName)
            names.push_back(entry.first + ": " + entry.second.browseName + " imported as " + found->second.browseName);
        for (const std::string& reference : entry.second.references)
            if (found->second.references.count(reference) == 0 && reference.find("ns=") == std::string::npos)
                references.push_back(entry.first + " " + reference);
    }
    // Listed, not hidden: what the compiled-in model has that the file does not give.
    std::printf("compiled-in namespace 0: %zu nodes, %zu references; imported: %zu nodes\n", compiledNodes,
                compiledReferences, imported.nodes.size());
    std::printf("missing nodes %zu, other class %zu, other BrowseName %zu, missing references %zu\n", missing.size(),
                classes.size(), names.size(), references.size());
    for (const auto* list : {&missing, &classes, &names, &references})
        for (const std::string& line : *list) std::printf("  %s\n", line.c_str());
    EXPECT_TRUE(classes.empty());
    EXPECT_GT(compiledNodes, 0u);
    // Every other difference must lie in the file itself, not in the import.
    const std::map<std::string, std::string> elements = NodeElements(ReadText(StandardFile));
    for (const std::string& line : missing)
        EXPECT_EQ(elements.count(line.substr(0, line.find(' '))), 0u) << "the file has " << line;
    for (const std::string& line : names) {
        const std::string id = line.substr(0, line.find(':'));
        const std::string name = line.substr(line.rfind("name=") + 5);
        EXPECT_NE(elements.at(id).find("BrowseName=\"" + name + "\""), std::string::npos) << line;
    }
    for (const std::string& line : references) {
        // "<source> <direction> <type> ...NodeId: <target>;..."
        const std::string source = line.substr(0, line.find(' '));
        const size_t at = line.find("NodeId: ") + 8;
        const std::string target = line.substr(at, line.find(';', at) - at);
        const auto sourceElement = elements.find(source);
        const auto targetElement = elements.find(target);
        EXPECT_FALSE(sourceElement != elements.end() && sourceElement->second.find(">" + target + "<") != std::string::npos)
            << "the file states " << line;
        EXPECT_FALSE(targetElement != elements.end() && targetElement->second.find(">" + source + "<") != std::string::npos)
            << "the file states " << line;
    }
}

TEST_F(StandardModel, AFailureAtTheLastNodeRollsTheStandardFileBack) {
    start(false);
    std::string content = ReadText(StandardFile);
    // The last node element gets a reference to a node on another server.
    const size_t last = content.rfind("<References>");
    ASSERT_NE(last, std::string::npos);
    content.insert(last + std::string("<References>").size(),
                   "<Reference ReferenceType=\"i=35\" IsForward=\"false\">svr=1;i=85</Reference>");
    const std::string path = testing::TempDir() + "import_standard_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path) << content;
    const Nodeset2Snapshot::Snapshot before = Take();
    s_reports.clear();
    EXPECT_EQ(ImportFile(path), ModelDesignerStatus_BadNotSupported);
    std::remove(path.c_str());
    const std::vector<std::string> differences = Differences(before, Take());
    EXPECT_TRUE(differences.empty()) << Describe(differences);
    int errors = 0;
    for (const Reported& report : s_reports) errors += report.level == 8;
    EXPECT_EQ(errors, 1) << reports();
}

}  // namespace importer_standard_test
