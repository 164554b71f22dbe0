/* A published companion model imported for real: the Device Integration
 * model (DI) as node-opcua's nodesets package ships it, read from the
 * interop peer's node_modules at test time (nothing of it is kept in the
 * project). It brings what hand-made fixtures may miss: a BOM, aliases,
 * DataTypes with Definition elements (the reader steps over them: the
 * address space has no attribute to keep them in), method arguments as
 * ExtensionObject lists, dictionaries as ByteStrings, references of its own
 * reference types, angle brackets in BrowseNames, and a reference to a
 * namespace-0 node the compiled-in model lacks.
 * Without the peer package the tests skip; under CI=true they fail. */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/server/addressspaceroot.h"
#include "api/values/applicationdescription.h"
#include "core/types/argumentstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/valuestruct.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "tests/api/pellux_fixture.h"
#include "tests/nodeset2/importer_fixture.h"

namespace import_di_test {

using namespace importer_fixture;
using Nodeset2Snapshot::Describe;
using Nodeset2Snapshot::Differences;
using Nodeset2Snapshot::NodeRecord;
using Nodeset2Snapshot::Options;
using Nodeset2Snapshot::Snapshot;
using Nodeset2Snapshot::Take;

const std::string DiFile =
    OSTRIK_TEST_SOURCE_DIR "/interop/node_modules/node-opcua-nodesets/nodesets/1.02/Opc.Ua.Di.NodeSet2.xml";
const std::string DiUri = "http://opcfoundation.org/UA/DI/";
// The current DI model (1.05), with the elements of the newer schema (Documentation, Category).
const std::string Di105File =
    OSTRIK_TEST_SOURCE_DIR "/interop/node_modules/node-opcua-nodesets/nodesets/Opc.Ua.Di.NodeSet2.xml";

/* Skips when the peer package is not installed (npm ci in tests/interop),
 * except under CI=true, where the package is part of the set-up and its
 * absence fails. */
#define REQUIRE_DI_FILE()                                                                                        \
    do {                                                                                                         \
        struct stat info;                                                                                        \
        if (stat(DiFile.c_str(), &info) != 0) {                                                                  \
            const std::string why = "node-opcua-nodesets is not installed (npm ci in tests/interop): " + DiFile; \
            const char* ci = std::getenv("CI");                                                                  \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << why;                                       \
            GTEST_SKIP() << why;                                                                                 \
        }                                                                                                        \
    } while (0)

/* The node elements of a NodeSet2 file, counted on libxml2's tree of it:
 * the children of the root whose names begin with "UA". */
size_t NodeElements(const std::string& file) {
    xmlDocPtr document = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) return 0;
    size_t count = 0;
    for (xmlNodePtr child = xmlDocGetRootElement(document)->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(child->name)).rfind("UA", 0) == 0)
            ++count;
    xmlFreeDoc(document);
    return count;
}

Options Compared() { return Nodeset2Snapshot::WithoutServerClocks(); }

tagEnumModelDesignerStatus Load(const std::string& file) {
    return MCNodeSet2ImportLoadNodeSetXmlFile(file.c_str(), ApiObjectCreation_None, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
}

unsigned short IndexOf(const Snapshot& snapshot, const std::string& uri) {
    for (size_t i = 0; i < snapshot.namespaces.size(); ++i)
        if (snapshot.namespaces[i] == uri) return static_cast<unsigned short>(i);
    return 0;
}

size_t NodesIn(const Snapshot& snapshot, unsigned short ns) {
    const std::string prefix = "ns=" + std::to_string(ns) + ";";
    size_t n = 0;
    for (const auto& entry : snapshot.nodes) n += entry.first.rfind(prefix, 0) == 0;
    return n;
}

// A reference in the snapshot's form: direction ("->" or "<-"), type and target NodeId texts.
std::string Reference(const std::string& direction, const std::string& type, const std::string& target) {
    return direction + " " + type + " ExpandedNodeId:NamespaceUri: is null;NodeId: " + target + ";ServerIndex: 000000;";
}

// An attribute in the snapshot's form: the value's type name and text.
std::string Attribute(const std::string& type, const std::string& text) {
    return " Value(" + type + ") = " + text + ";";
}

// A temporary directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/ostrik_import_di_XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class ImportDi : public ImportFixture {
protected:
    void SetUp() override {
        REQUIRE_DI_FILE();
        ImportFixture::SetUp();
        MCNodeSet2ImportInitialize();
    }
    void TearDown() override {
        if (m_started) MCNodeSet2ImportUninitialize();
        ImportFixture::TearDown();
    }
};

/* DI over the compiled-in namespace 0: first a copy whose last node points
 * at a remote server, which rolls the whole file back, then the file
 * itself, which makes one node for each node element of the file, adds its
 * namespace once and gives its nodes the classes, names, supertypes, type
 * definitions, aliased data types and values the file states. */
TEST_F(ImportDi, OverTheCompiledInNamespaceZero) {
    const size_t elements = NodeElements(DiFile);
    ASSERT_GT(elements, 100u) << "the file's node elements, counted independently";
    const Snapshot before = Take(Compared());

    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string text = ReadText(DiFile);
    const size_t last = text.rfind("</References>");
    ASSERT_NE(last, std::string::npos);
    text.insert(last, "<Reference ReferenceType=\"Organizes\" IsForward=\"false\">svr=1;i=85</Reference>\n");
    const std::string faulty = dir.path() + "/di_last_node_fault.xml";
    std::ofstream(faulty) << text;
    EXPECT_EQ(Load(faulty), ModelDesignerStatus_BadNotSupported) << "a remote target";
    const std::vector<std::string> rolledBack = Differences(before, Take(Compared()));
    EXPECT_TRUE(rolledBack.empty()) << Describe(rolledBack);

    s_reports.clear();
    ASSERT_EQ(Load(DiFile), ModelDesignerStatus_Good) << reports();
    const Snapshot after = Take(Compared());
    /* The one thing reported: references to namespace-0 nodes the server
     * lacks (the compiled-in model has no "XML Schema" type system, i=92, for
     * the file's XML dictionary to hang below), each a warning naming its
     * target, and the import goes on without that reference. */
    for (const Reported& report : s_reports) {
        SCOPED_TRACE(report.message);
        const std::string prefix = "The target NodeId ", suffix = " is unknown.";
        ASSERT_EQ(report.level, 4u) << "a warning";
        ASSERT_EQ(report.message.rfind(prefix, 0), 0u);
        ASSERT_GT(report.message.size(), prefix.size() + suffix.size());
        const std::string target =
            report.message.substr(prefix.size(), report.message.size() - prefix.size() - suffix.size());
        EXPECT_EQ(report.message.substr(report.message.size() - suffix.size()), suffix);
        EXPECT_EQ(target.find("ns="), std::string::npos) << "a namespace-0 node";
        EXPECT_EQ(before.nodes.count(target), 0u) << "absent before the import";
    }
    if (before.nodes.count("i=92") != 0) {
        EXPECT_EQ(after.nodes.at("ns=" + std::to_string(IndexOf(after, DiUri)) + ";i=12516")
                      .references.count(Reference("<-", "i=47", "i=92")),
                  1u);
    }
    EXPECT_EQ(after.nodes.size() - before.nodes.size(), elements) << "nodes made by the import";
    ASSERT_EQ(after.namespaces.size(), before.namespaces.size() + 1);
    EXPECT_EQ(after.namespaces.back(), DiUri);
    const unsigned short di = IndexOf(after, DiUri);
    EXPECT_EQ(NodesIn(after, di), elements) << "every node in the file's namespace";

    const auto id = [di](unsigned int number) { return "ns=" + std::to_string(di) + ";i=" + std::to_string(number); };
    const auto name = [](unsigned short ns, const std::string& text) {
        return "QualifiedNameStruct: namespace index=" + std::to_string(ns) + " name=" + text;
    };
    struct Expected {
        unsigned int number;
        unsigned int nodeClass;
        std::string browseName;
        unsigned short nameIndex;
        std::string reference;  // one reference the file states, in the snapshot's form
    };
    const std::vector<Expected> expected = {
        {12253, 8, "TopologyElementType", di, Reference("<-", "i=45", "i=58")},
        {12254, 8, "DeviceType", di, Reference("<-", "i=45", id(12253))},
        {12254, 8, "DeviceType", di, Reference("->", "i=46", id(12268))},
        {12284, 32, "ConnectsTo", di, Reference("<-", "i=45", "i=33")},
        {12285, 32, "ConnectsToParent", di, Reference("<-", "i=45", id(12284))},
        {12291, 4, "<MethodIdentifier>", di, Reference("<-", "i=47", id(12262))},
        {12300, 4, "InitLock", di, Reference("->", "i=46", id(12301))},
        {12301, 2, "InputArguments", 0, Reference("->", "i=40", "i=68")},
        {12386, 64, "DeviceHealthEnumeration", di, Reference("<-", "i=45", "i=29")},
        {12387, 2, "EnumStrings", 0, Reference("->", "i=37", "i=78")},
        {12388, 16, "UIElementType", di, Reference("<-", "i=45", "i=62")},
        {12479, 64, "ParameterResultDataType", di, Reference("<-", "i=45", "i=22")},
        {12290, 2, "<ParameterIdentifier>", di, Reference("->", "i=37", "i=11510")},
        {12428, 8, "ConnectionPointType", di, Reference("->", id(12284), id(12454))},
        {12391, 1, "<CPIdentifier>", di, Reference("<-", id(12284), id(12389))},
        {12391, 1, "<CPIdentifier>", di, Reference("->", "i=40", id(12428))},
    };
    for (const Expected& node : expected) {
        SCOPED_TRACE(id(node.number));
        ASSERT_EQ(after.nodes.count(id(node.number)), 1u);
        const NodeRecord& record = after.nodes.at(id(node.number));
        EXPECT_EQ(record.nodeClass, node.nodeClass);
        EXPECT_EQ(record.browseName, name(node.nameIndex, node.browseName));
        EXPECT_EQ(record.references.count(node.reference), 1u) << node.reference;
    }
    EXPECT_EQ(after.nodes.at(id(12268)).attributes.at(14), Attribute("NodeId", "i=12"))
        << "DataType=\"String\" through its alias";
    EXPECT_EQ(after.nodes.at(id(12301)).attributes.at(14), Attribute("NodeId", "i=296"));
    EXPECT_EQ(after.nodes.at(id(12301)).attributes.at(15), Attribute("Int32", "1"));
    EXPECT_EQ(after.nodes.at(id(12254)).attributes.at(8), Attribute("Boolean", "True")) << "IsAbstract";
    EXPECT_EQ(after.nodes.at(id(12284)).attributes.at(9), Attribute("Boolean", "True")) << "Symmetric";
    EXPECT_EQ(after.nodes.at(id(12386)).attributes.at(8), Attribute("Boolean", "False")) << "IsAbstract by default";
    EXPECT_EQ(after.nodes.at("i=58").references.count(Reference("->", "i=45", id(12253))), 1u)
        << "the inverse of the supertype reference on the namespace-0 node";

    // FetchTransferResultData's InputArguments: four Argument ExtensionObjects decoded from their XML bodies.
    DataValueStruct value;
    unsigned int status = 0;
    void* arguments = node(Numeric(di, 12486));
    ASSERT_NE(arguments, nullptr);
    QxSBaseNodeGetAttribute(arguments, 13, &value, &status);
    QxBRelease(arguments);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(value.m_value.getDataType(), ValueStruct::DataTypeArgument);
    ASSERT_EQ(value.m_value.getArrayLength(), 4);
    const ArgumentStruct* decoded = static_cast<const ArgumentStruct*>(value.m_value.getElements());
    const char* names[] = {"TransferID", "SequenceNumber", "MaxParameterResultsToReturn", "OmitGoodResults"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(decoded[i].m_name, names[i]);
        EXPECT_EQ(decoded[i].m_dataType, Numeric(0, i < 3 ? 6 : 1));
        EXPECT_EQ(decoded[i].m_valueRank, -1);
        EXPECT_EQ(decoded[i].m_noOfArrayDimensions, 0u);
    }
    // EnumStrings: the five LocalizedTexts in the file's order.
    DataValueStruct texts;
    void* enumStrings = node(Numeric(di, 12387));
    ASSERT_NE(enumStrings, nullptr);
    QxSBaseNodeGetAttribute(enumStrings, 13, &texts, &status);
    QxBRelease(enumStrings);
    EXPECT_EQ(texts.m_value.getArrayLength(), 5);
    EXPECT_NE(after.nodes.at(id(12387)).attributes.at(13).find("MAINTENANCE_REQUIRED"), std::string::npos)
        << after.nodes.at(id(12387)).attributes.at(13);
}

/* DI 1.05 as published: every element its schema allows is read or read
 * past, so it imports, or fails only for what it truly lacks: a
 * namespace-0 node of a later OPC UA version than the server's, named in
 * the one error, with the address space left as before. */
TEST_F(ImportDi, CurrentModelImportsOrNamesWhatNamespaceZeroLacks) {
    struct stat info;
    if (stat(Di105File.c_str(), &info) != 0) GTEST_SKIP() << "this node-opcua-nodesets has no " << Di105File;
    const Snapshot before = Take(Compared());
    const tagEnumModelDesignerStatus status = Load(Di105File);
    if (status == ModelDesignerStatus_Good) {
        EXPECT_EQ(Take(Compared()).nodes.size() - before.nodes.size(), NodeElements(Di105File));
        return;
    }
    std::vector<Reported> errors;
    for (const Reported& report : s_reports)
        if (report.level == 8) errors.push_back(report);
    ASSERT_EQ(errors.size(), 1u) << reports();
    const std::string& message = errors[0].message;
    EXPECT_EQ(errors[0].file, Di105File);
    EXPECT_GT(errors[0].line, 0);
    // The namespace-0 node it names, "i=N" after the last ": ", which the server does not have.
    const size_t at = message.rfind(": i=");
    ASSERT_NE(at, std::string::npos) << message;
    const std::string missing = message.substr(at + 2, message.find_first_not_of("i=0123456789", at + 2) - at - 2);
    EXPECT_EQ(before.nodes.count(missing), 0u) << missing << " is a node the server has\n" << message;
    EXPECT_NE(message.find(" ns="), std::string::npos) << "the file's element: " << message;
    const std::vector<std::string> differences = Differences(before, Take(Compared()));
    EXPECT_TRUE(differences.empty()) << Describe(differences);
}

/* Into a server whose namespace table holds other URIs first: the file's
 * index 1 becomes the next free index, in NodeIds, BrowseNames, reference
 * types and targets alike. Then the same file again: refused as a whole
 * (13) with existing nodes refused, and Good with them kept or replaced,
 * each time with the address space as after the first import. */
TEST_F(ImportDi, RemappedThenAgainWithEachDuplicateHandling) {
    for (const char* uri : {"urn:ostrik:test:filler:a", "urn:ostrik:test:filler:b", "urn:ostrik:test:filler:c"})
        addNamespace(uri);
    const size_t elements = NodeElements(DiFile);
    ASSERT_EQ(Load(DiFile), ModelDesignerStatus_Good) << reports();
    const Snapshot imported = Take(Compared());
    const unsigned short di = IndexOf(imported, DiUri);
    ASSERT_GT(di, 3u) << "past the three fillers";
    EXPECT_EQ(NodesIn(imported, di), elements);
    const std::string own = "ns=" + std::to_string(di) + ";";
    const std::string ownName = "namespace index=" + std::to_string(di) + " ";
    for (unsigned short filler = di - 3; filler < di; ++filler) EXPECT_EQ(NodesIn(imported, filler), 0u);
    for (const auto& entry : imported.nodes) {
        if (entry.first.rfind(own, 0) != 0) continue;
        SCOPED_TRACE(entry.first);
        const std::string& browseName = entry.second.browseName;
        EXPECT_TRUE(browseName.find(ownName) != std::string::npos ||
                    browseName.find("namespace index=0 ") != std::string::npos)
            << browseName;
        for (const std::string& reference : entry.second.references) {
            size_t at = 0;
            while ((at = reference.find("ns=", at)) != std::string::npos) {
                EXPECT_EQ(reference.compare(at, own.size(), own), 0) << reference;
                at += 3;
            }
        }
    }
    EXPECT_EQ(imported.nodes.at(own + "i=12389").references.count(Reference("->", own + "i=12284", own + "i=12391")),
              1u)
        << "a reference of the file's own reference type";

    answerDuplicates();
    s_duplicateAnswer = 13;
    EXPECT_EQ(Load(DiFile), ModelDesignerStatus_BadNodeIdExists);
    std::vector<std::string> differences = Differences(imported, Take(Compared()));
    EXPECT_TRUE(differences.empty()) << Describe(differences);
    for (int action : {0, 1}) {
        SCOPED_TRACE(action == 0 ? "kept" : "replaced");
        s_duplicateAnswer = 0;
        s_duplicateAction = action;
        s_duplicateCalls = 0;
        EXPECT_EQ(Load(DiFile), ModelDesignerStatus_Good) << reports();
        EXPECT_EQ(static_cast<size_t>(s_duplicateCalls), elements) << "each node of the file met as existing";
        differences = Differences(imported, Take(Compared()));
        EXPECT_TRUE(differences.empty()) << Describe(differences);
    }
}

std::string Shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "failed: " + command;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return status == 0 ? output : "failed: " + command + "\n" + output;
}

class DiRoundTrip : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        REQUIRE_DI_FILE();
        start();
    }
    void TearDown() override {
        stop();
        PelluxFixture::Loaded::TearDown();
    }
    void start() {
        load();
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:import:di");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        m_root = Velquin::Server::AddressSpaceRoot::instance();
        ASSERT_NE(m_root.get(), nullptr);
    }
    void stop() {
        m_root = Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot>();
        m_app = Velquin::ObjectPointer<Velquin::Application>();
    }
    // A fresh server: the library unloaded and loaded again.
    void restart() {
        stop();
        unload();
        start();
    }

    Velquin::ObjectPointer<Velquin::Application> m_app;
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> m_root;
};

/* DI imported through the object interface's root, exported, imported into
 * a fresh server and exported again: the same address space both times and
 * the same document (canonical XML), valid against the UANodeSet schema. */
TEST_F(DiRoundTrip, ExportImportExport) {
    if (Shell("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is not installed";
    const std::string schema = OSTRIK_TEST_SOURCE_DIR "/../data/opcua-1.03/UANodeSet.xsd";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<std::string> uris = {DiUri};
    ASSERT_EQ(m_root->importNodes(DiFile), 0u);
    const Snapshot original = Take(Compared());
    ASSERT_EQ(m_root->exportNodes(uris, dir.path() + "/first.xml"), 0u);
    EXPECT_EQ(NodeElements(dir.path() + "/first.xml"), NodeElements(DiFile)) << "a node element for each of the file's";
    restart();
    ASSERT_EQ(m_root->importNodes(dir.path() + "/first.xml"), 0u);
    const std::vector<std::string> differences = Differences(original, Take(Compared()));
    EXPECT_TRUE(differences.empty()) << Describe(differences);
    ASSERT_EQ(m_root->exportNodes(uris, dir.path() + "/second.xml"), 0u);
    const std::string first = Shell("xmllint --c14n '" + dir.path() + "/first.xml'");
    const std::string second = Shell("xmllint --c14n '" + dir.path() + "/second.xml'");
    EXPECT_NE(first.find("<Name>CurrentContext</Name>"), std::string::npos) << "an InputArguments ExtensionObject";
    EXPECT_NE(first.find("DeviceHealthEnumeration"), std::string::npos);
    EXPECT_EQ(first, second);
    for (const char* name : {"/first.xml", "/second.xml"})
        EXPECT_EQ(Shell("xmllint --noout --schema '" + schema + "' '" + dir.path() + name + "' 2>&1").find("failed"),
                  std::string::npos)
            << name;
}

}  // namespace import_di_test
