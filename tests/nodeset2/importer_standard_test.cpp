// The standard model's NodeSet2 file imported into a server whose address
// space creation is suppressed, compared with the compiled-in namespace 0;
// and its rollback after a failure at its last node.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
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
};

// The server's own clock values change by themselves: left out of the comparison.
Nodeset2Snapshot::Options WithoutClocks() {
    Nodeset2Snapshot::Options options;
    for (const char* id : {"i=2256", "i=2257", "i=2258"}) options.ignoredValues.insert(id);
    return options;
}

// XML text with its five predefined entities replaced.
std::string Unescaped(std::string text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& entity : entities)
        for (size_t at = text.find(entity.first); at != std::string::npos; at = text.find(entity.first, at + 1))
            text.replace(at, std::string(entity.first).size(), entity.second);
    return text;
}

// The value of an XML attribute in the opening tag of a node element; empty when absent.
std::string XmlAttribute(const std::string& element, const std::string& name) {
    const std::string tag = element.substr(0, element.find('>'));
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    return Unescaped(tag.substr(from, tag.find('"', from) - from));
}

// The text of a child element (<Name>text</Name>) of a node element; empty when absent.
std::string ChildText(const std::string& element, const std::string& name) {
    const size_t at = element.find("<" + name + ">");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 2;
    return Unescaped(element.substr(from, element.find('<', from) - from));
}

// Alias -> NodeId text, from the file's Aliases.
std::map<std::string, std::string> Aliases(const std::string& text) {
    std::map<std::string, std::string> aliases;
    size_t at = 0;
    while ((at = text.find("<Alias Alias=\"", at)) != std::string::npos) {
        const size_t nameFrom = at + 14;
        const std::string name = text.substr(nameFrom, text.find('"', nameFrom) - nameFrom);
        const size_t idFrom = text.find('>', nameFrom) + 1;
        aliases[name] = text.substr(idFrom, text.find('<', idFrom) - idFrom);
        at = idFrom;
    }
    return aliases;
}

/* What the snapshot shows for an attribute as the file states it, with the
 * schema's default where the file says nothing; empty for an attribute the
 * check does not know. Read from the text of the file, not through the import. */
std::string FileValue(unsigned int attribute, const std::string& element,
                      const std::map<std::string, std::string>& aliases) {
    const auto text = [](const std::string& value) {
        return value.empty() ? std::string(" Value(LocalizedText) = ;") : " Value(LocalizedText) = : " + value + ";;";
    };
    const auto boolean = [&](const char* name) {
        return std::string(" Value(Boolean) = ") + (XmlAttribute(element, name) == "true" ? "True;" : "False;");
    };
    const auto orDefault = [&](const char* name, const char* fallback) {
        const std::string value = XmlAttribute(element, name);
        return value.empty() ? std::string(fallback) : value;
    };
    switch (attribute) {
    case 3: {
        // "0:Name" names the namespace index; every name of this file is in namespace 0.
        std::string name = XmlAttribute(element, "BrowseName");
        if (name.compare(0, 2, "0:") == 0) name.erase(0, 2);
        return " Value(QualifiedName) = QualifiedNameStruct: namespace index=0 name=" + name + ";";
    }
    case 4: return text(ChildText(element, "DisplayName"));
    // The node's own Description, not one inside its Value (an argument's).
    case 5: return element.substr(0, element.find("<Value>")).find("<Description") == std::string::npos ? text("")
                                                                                                        : std::string();
    case 8: return boolean("IsAbstract");
    case 9: return boolean("Symmetric");
    case 10: return text(ChildText(element, "InverseName"));
    case 14: {
        std::string type = orDefault("DataType", "i=24");
        const auto alias = aliases.find(type);
        if (alias != aliases.end()) type = alias->second;
        return " Value(NodeId) = " + type + ";";
    }
    case 15: return " Value(Int32) = " + orDefault("ValueRank", "-1") + ";";
    case 16: {
        const std::string dimensions = XmlAttribute(element, "ArrayDimensions");
        if (dimensions.empty()) return " Value(Null) = <empty>;";
        return dimensions.find(',') == std::string::npos ? " Value(UInt32Array) = " + dimensions + "/;" : std::string();
    }
    case 17:
    case 18: {
        /* The core answers the user's level from the AccessLevel (the import
         * keeps no other); the server's standard values add SemanticChange
         * (16) to the standard properties whose changes are semantic. */
        int level = std::stoi(orDefault("AccessLevel", "1"));
        const std::string id = XmlAttribute(element, "NodeId");
        for (const char* semantic : {"i=2369", "i=2371", "i=2374", "i=2375", "i=2377"})
            if (id == semantic) level |= 16;
        return " Value(UInt8) = " + std::to_string(level) + ";";
    }
    case 19: return " Value(Double) = " + orDefault("MinimumSamplingInterval", "0") + ";";
    default: return std::string();
    }
}

// "<- i=40 ExpandedNodeId:...NodeId: i=68;..." -> "i=68"
std::string OtherEnd(const std::string& reference) {
    const size_t at = reference.find("NodeId: ") + 8;
    return reference.substr(at, reference.find(';', at) - at);
}

/* The standard file imported into a server without address space equals the
 * compiled-in namespace 0, node for node over the nodes the compiled-in
 * model builds (all attributes, references in both directions), except for
 * what each side states differently; every such difference is listed and
 * checked against the text of the file, never against the import:
 * - nodes: the compiled-in model builds a part of namespace 0 (its tables),
 *   so the import has more nodes; the compiled-in nodes the file lacks are
 *   1.03 nodes the file dropped;
 * - references whose other end one side lacks follow from the nodes; the
 *   others are those the file states and the compiled-in tables do not
 *   build, or those the tables build and the file does not state;
 * - attributes: the imported value is what the file states (or the schema's
 *   default); the compiled-in value is its tables' own, a Description
 *   always the node's DisplayName and MinimumSamplingInterval the
 *   indeterminate -1. */
TEST_F(StandardModel, TheStandardFileGivesTheCompiledInNamespaceZero) {
    start(true);
    const Nodeset2Snapshot::Snapshot compiled = Take(WithoutClocks());
    stop();
    start(false);
    ASSERT_EQ(ImportFile(StandardFile), ModelDesignerStatus_Good);
    const Nodeset2Snapshot::Snapshot imported = Take(WithoutClocks());
    const std::string fileText = ReadText(StandardFile);
    const std::map<std::string, std::string> elements = NodeElements(fileText);
    const std::map<std::string, std::string> aliases = Aliases(fileText);
    ASSERT_EQ(elements.size(), 2001u);

    std::set<std::string> compiledNodes, onlyCompiled, onlyImported;
    for (const auto& entry : compiled.nodes)
        if (entry.first.compare(0, 3, "ns=") != 0) compiledNodes.insert(entry.first);
    for (const std::string& id : compiledNodes)
        if (imported.nodes.count(id) == 0) onlyCompiled.insert(id);
    for (const auto& entry : imported.nodes)
        if (entry.first.compare(0, 3, "ns=") != 0 && compiledNodes.count(entry.first) == 0)
            onlyImported.insert(entry.first);
    // Nodes: the compiled-in ones the file lacks are not in the file; every imported one is.
    for (const std::string& id : onlyCompiled) EXPECT_EQ(elements.count(id), 0u) << "the file has " << id;
    for (const std::string& id : onlyImported) EXPECT_EQ(elements.count(id), 1u) << id;
    EXPECT_EQ(compiledNodes.size() - onlyCompiled.size() + onlyImported.size(), elements.size());

    // Every imported node carries the attributes as the file states them, whatever the compiled-in model says.
    std::vector<std::string> misread;
    size_t checked = 0;
    for (const auto& entry : elements) {
        const auto node = imported.nodes.find(entry.first);
        if (node == imported.nodes.end()) continue;
        for (const auto& attribute : node->second.attributes) {
            const std::string stated = FileValue(attribute.first, entry.second, aliases);
            if (stated.empty()) continue;
            ++checked;
            if (attribute.second != stated)
                misread.push_back(entry.first + ": attribute " + std::to_string(attribute.first) + " \"" +
                                  attribute.second + "\", the file \"" + stated + "\"");
        }
    }
    EXPECT_TRUE(misread.empty()) << Describe(misread);
    EXPECT_GT(checked, 10000u);

    std::map<std::string, size_t> classes;  // kind of difference -> count, printed
    std::vector<std::string> unexplained;
    for (const std::string& id : compiledNodes) {
        if (onlyCompiled.count(id) != 0) continue;
        const Nodeset2Snapshot::NodeRecord& mine = compiled.nodes.at(id);
        const Nodeset2Snapshot::NodeRecord& theirs = imported.nodes.at(id);
        const std::string& element = elements.at(id);
        if (mine.nodeClass != theirs.nodeClass) unexplained.push_back(id + ": class");
        std::set<unsigned int> attributes;
        for (const auto& a : mine.attributes) attributes.insert(a.first);
        for (const auto& a : theirs.attributes) attributes.insert(a.first);
        for (unsigned int attribute : attributes) {
            const auto own = mine.attributes.find(attribute);
            const auto read = theirs.attributes.find(attribute);
            if (own != mine.attributes.end() && read != theirs.attributes.end() && own->second == read->second)
                continue;
            const std::string line = id + ": attribute " + std::to_string(attribute) + " \"" +
                                     (own != mine.attributes.end() ? own->second : "<none>") + "\" imported as \"" +
                                     (read != theirs.attributes.end() ? read->second : "<none>") + "\"";
            const std::string stated = FileValue(attribute, element, aliases);
            bool explained = own != mine.attributes.end() && read != theirs.attributes.end() && !stated.empty() &&
                             read->second == stated;
            // The compiled-in Description is the DisplayName; MinimumSamplingInterval indeterminate.
            if (explained && attribute == 5) explained = own->second == mine.attributes.at(4);
            if (explained && attribute == 19) explained = own->second == " Value(Double) = -1;";
            if (explained)
                ++classes["attribute " + std::to_string(attribute) + " as the file states it"];
            else
                unexplained.push_back(line);
        }
        // Whether the file states a reference between this node and other, at either end.
        const auto fileStates = [&](const std::string& other) {
            return element.find(">" + other + "<") != std::string::npos ||
                   (elements.count(other) != 0 && elements.at(other).find(">" + id + "<") != std::string::npos);
        };
        for (const std::string& reference : mine.references) {
            if (theirs.references.count(reference) != 0) continue;
            const std::string other = OtherEnd(reference);
            if (onlyCompiled.count(other) != 0) {
                ++classes["reference to a compiled-in node the file lacks"];
                continue;
            }
            const bool stated = fileStates(other);
            if (stated)
                unexplained.push_back(id + ": reference " + reference + " the file states is not imported");
            else
                ++classes["reference the file does not state"];
        }
        for (const std::string& reference : theirs.references) {
            if (mine.references.count(reference) != 0) continue;
            const std::string other = OtherEnd(reference);
            if (onlyImported.count(other) != 0) {
                ++classes["reference to a node the compiled-in model does not build"];
                continue;
            }
            const bool stated = fileStates(other);
            if (stated)
                ++classes["reference the file states, the compiled-in tables do not build"];
            else
                unexplained.push_back(id + ": reference " + reference + " imported, not in the file");
        }
    }
    std::printf("compiled-in namespace 0: %zu nodes (%zu not in the file); imported: %zu nodes (%zu not compiled in)\n",
                compiledNodes.size(), onlyCompiled.size(), elements.size(), onlyImported.size());
    for (const auto& entry : classes) std::printf("  %5zu %s\n", entry.second, entry.first.c_str());
    EXPECT_TRUE(unexplained.empty()) << Describe(unexplained);
    // The classes the file explains, counted once from both sides.
    EXPECT_EQ(onlyCompiled.size(), 16u);
    EXPECT_EQ(classes["attribute 3 as the file states it"], 1u) << "the BrowseName of i=8902";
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
