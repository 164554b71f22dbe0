/* The NodeSet2 export: the node element writer's attributes and elements
 * (a table per node class and reference case), and the whole export over a
 * loaded server: collection, the application's own nodes, the temporary
 * document and the copy into the target file with the final tables, and
 * the files left behind on each failure. */
#include <gtest/gtest.h>

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/exportcustomnodes.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/variable.h"
#include "api/statics.h"
#include "api/values/datavalue.h"
#include "api/values/expandednodeid.h"
#include "api/values/stringtable.h"
#include "capi/QxValueTypesApi.h"
#include "nodeset2/UANodeSet2Encoder.h"
#include "nodeset2/UaNodeSet2Exporter.h"
#include "nodeset2/UaNodeSet2Parser.h"
#include "nodeset2/XmlParser.h"
#include "nalto_escapedtext.h"
#include "tests/api/loaded_server.h"
#include "tests/api/nodeset2_document.h"
#include "utils/qx_memory.h"

namespace nodeset2_export_test {

using Nodeset2Document::Bytes;
using Nodeset2Document::Context;
using Nodeset2Document::Document;
using Nodeset2Document::TraceRecords;
using Velquin::ByteString;
using Velquin::ExpandedNodeId;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::ReferenceDescription;
using Velquin::Value;
using Velquin::Server::AddressSpaceRoot;
using Velquin::Server::NodeSet2Export::ExportCustomNodesTransaction;
using Velquin::Server::NodeSet2Export::UANodeSet2Encoder;
using Velquin::Server::NodeSet2Export::UaNodeSet2Exporter;

typedef std::vector<ReferenceDescription> References;
typedef std::vector<ByteString> Extensions;

const char* const kUri = "urn:ostrik:test:export";
const char* const kOther = "urn:ostrik:test:export:other";

ReferenceDescription Ref(unsigned int type, bool forward, const ExpandedNodeId& target) {
    ReferenceDescription reference;
    reference.setReferenceTypeId(NodeId(0, type));
    reference.setIsForward(forward);
    reference.setNodeId(target);
    return reference;
}

LocalizedText Texts(const std::vector<std::pair<std::string, std::string>>& localeAndText) {
    LocalizedText text;
    for (const auto& pair : localeAndText) text.defineTranslation(pair.second, pair.first);
    return text;
}

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// ---------------------------------------------------------------- the node element writer

class NodeWriter : public LoadedServer::Fixture {
protected:
    NodeWriter() : LoadedServer::Fixture("urn:ostrik:test:nodewriter") {}
};

struct NodeCase {
    const char* name;
    std::function<tagEnumModelDesignerStatus(Context)> write;
    std::string expected;  // what the writer puts inside the element "V"
};

TEST_F(NodeWriter, AttributesAndElementsLeaveOutTheSchemaDefaults) {
    const NodeId id(0, 5000);
    const QualifiedName name("N", 0);
    const NodeId none;
    const NodeId any(0, 24);
    const Value empty;
    std::vector<Value> noItems;
    Value emptyArray;
    emptyArray.setDoubleArray(std::vector<double>());
    const Value five(static_cast<int>(5));
    const std::vector<NodeCase> cases = {
        {"variable with every default",
         [&](Context c) {
             return UANodeSet2Encoder::encodeUaVariableAttributes(id, name, 0, none, 1, -1, any, {}, 0.0, false, c);
         },
         "<V NodeId=\"i=5000\" BrowseName=\"N\"/>"},
        {"variable with none",
         [&](Context c) {
             return UANodeSet2Encoder::encodeUaVariableAttributes(id, name, 7, NodeId(0, 85), 3, 1, NodeId(0, 11),
                                                                  {3, 0}, 250.5, true, c);
         },
         "<V NodeId=\"i=5000\" BrowseName=\"N\" WriteMask=\"7\" ParentNodeId=\"i=85\" DataType=\"i=11\" "
         "ValueRank=\"1\" ArrayDimensions=\"3,0\" AccessLevel=\"3\" MinimumSamplingInterval=\"250.5\" "
         "Historizing=\"true\"/>"},
        {"a NaN interval is written",
         [&](Context c) {
             return UANodeSet2Encoder::encodeUaVariableAttributes(
                 id, name, 0, none, 1, -1, any, {}, std::numeric_limits<double>::quiet_NaN(), false, c);
         },
         "<V NodeId=\"i=5000\" BrowseName=\"N\" MinimumSamplingInterval=\"NaN\"/>"},
        {"method not executable",
         [&](Context c) { return UANodeSet2Encoder::encodeUaMethodAttributes(id, name, 0, none, false, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"N\" Executable=\"false\"/>"},
        {"method executable",
         [&](Context c) { return UANodeSet2Encoder::encodeUaMethodAttributes(id, name, 0, none, true, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"N\"/>"},
        {"a namespace-0 name that reads as a prefix keeps its 0",
         [&](Context c) { return UANodeSet2Encoder::encodeUaObjectAttributes(id, QualifiedName("1:x", 0), 0, none, 0, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"0:1:x\"/>"},
        {"a namespace-0 name with a colon after no number goes as it is",
         [&](Context c) { return UANodeSet2Encoder::encodeUaObjectAttributes(id, QualifiedName("a:x", 0), 0, none, 0, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"a:x\"/>"},
        {"object with event notifier",
         [&](Context c) { return UANodeSet2Encoder::encodeUaObjectAttributes(id, name, 0, none, 5, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"N\" EventNotifier=\"5\"/>"},
        {"view",
         [&](Context c) { return UANodeSet2Encoder::encodeUaViewAttributes(id, name, 0, none, true, 1, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"N\" ContainsNoLoops=\"true\" EventNotifier=\"1\"/>"},
        {"reference type",
         [&](Context c) { return UANodeSet2Encoder::encodeUaReferenceTypeAttributes(id, name, 0, true, true, c); },
         "<V NodeId=\"i=5000\" BrowseName=\"N\" IsAbstract=\"true\" Symmetric=\"true\"/>"},
        {"variable type with defaults",
         [&](Context c) {
             return UANodeSet2Encoder::encodeUaVariableTypeAttributes(id, name, 0, false, -1, any, {}, c);
         },
         "<V NodeId=\"i=5000\" BrowseName=\"N\"/>"},
        {"inverse HasComponent marked, forward not",
         [&](Context c) {
             return UANodeSet2Encoder::encodeListOfReferences(
                 {Ref(47, false, ExpandedNodeId(0, 85)), Ref(47, true, ExpandedNodeId(0, 2253))}, c);
         },
         "<V><References><Reference ReferenceType=\"i=47\" IsForward=\"false\">i=85</Reference>"
         "<Reference ReferenceType=\"i=47\">i=2253</Reference></References></V>"},
        {"only implied inverse references: no References",
         [&](Context c) {
             return UANodeSet2Encoder::encodeListOfReferences(
                 {Ref(40, false, ExpandedNodeId(0, 85)), Ref(37, false, ExpandedNodeId(0, 86)),
                  Ref(51, false, ExpandedNodeId(0, 87)), Ref(52, false, ExpandedNodeId(0, 88))},
                 c);
         },
         "<V/>"},
        {"display names, the one without locale first",
         [&](Context c) {
             return UANodeSet2Encoder::encodeLocalizedTextSequence("DisplayName", Texts({{"de", "Hallo"}, {"", "Hi"}}),
                                                                   c);
         },
         "<V><DisplayName>Hi</DisplayName><DisplayName Locale=\"de\">Hallo</DisplayName></V>"},
        {"no translations: no InverseName",
         [&](Context c) {
             return UANodeSet2Encoder::encodeUaReferenceTypeElements(LocalizedText(), LocalizedText(), {}, {},
                                                                     LocalizedText(), c);
         },
         "<V/>"},
        {"null value: no Value",
         [&](Context c) { return UANodeSet2Encoder::encodeUaVariableElements({}, {}, {}, {}, &empty, c); }, "<V/>"},
        {"no value pointer: no Value",
         [&](Context c) { return UANodeSet2Encoder::encodeUaVariableElements({}, {}, {}, {}, nullptr, c); }, "<V/>"},
        {"empty array: a Value",
         [&](Context c) { return UANodeSet2Encoder::encodeValue(&emptyArray, c); },
         "<V><Value><ListOfDouble xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"/></Value></V>"},
        {"scalar value",
         [&](Context c) { return UANodeSet2Encoder::encodeValue(&five, c); },
         "<V><Value><Int32 xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">5</Int32></Value></V>"},
        {"extensions copied, a root without a default namespace given xmlns=\"\", an empty one empty",
         [&](Context c) {
             return UANodeSet2Encoder::encodeListOfExtensions({Bytes("<a:x xmlns:a=\"urn:a\">&amp;</a:x>"), Bytes("")},
                                                              c);
         },
         "<V><Extensions><Extension><a:x xmlns=\"\" xmlns:a=\"urn:a\">&amp;</a:x></Extension><Extension/></Extensions></V>"},
    };
    for (const NodeCase& c : cases) {
        Document document;
        EXPECT_EQ(c.write(document.context()), ModelDesignerStatus_Good) << c.name;
        EXPECT_EQ(document.closed(), c.expected) << c.name;
        EXPECT_EQ(c.write(Context()), ModelDesignerStatus_BadInvalidArgument) << c.name << " without context";
    }
}

/* A reference target named by namespace URI is written with the file index
 * of that namespace, not as a NodeId of namespace 0; a target on another
 * server, or named by a URI the server lacks, is left out with a warning. */
TEST_F(NodeWriter, ReferenceTargetsKeepTheirNamespaceAndSkipOtherServers) {
    unsigned short index = 0;
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ASSERT_EQ(static_cast<unsigned int>(root->addNamespace(kOther, &index)), 0u);
    ExpandedNodeId byUri(0, 7);
    byUri.setNamespaceUri(kOther);
    ExpandedNodeId remote(0, 8);
    remote.setServerIndex(2);
    ExpandedNodeId unknownUri(0, 9);
    unknownUri.setNamespaceUri("urn:nobody");
    TraceRecords trace;
    Document document;
    ASSERT_EQ(UANodeSet2Encoder::encodeListOfReferences(
                  {Ref(35, true, byUri), Ref(35, true, remote), Ref(35, true, unknownUri)}, document.context()),
              ModelDesignerStatus_Good);
    EXPECT_EQ(document.closed(), "<V><References><Reference ReferenceType=\"i=35\">ns=1;i=7</Reference></References></V>");
    EXPECT_EQ(document.context()->getNamespaceTranslationHandle().at(index), 1u) << "the URI's namespace is listed";
    size_t warnings = 0;
    for (const std::string& record : trace.records())
        if (record.find("UANodeSet2Encoder") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 2u);
}


// ---------------------------------------------------------------- the whole export

/* A root whose handleExportCustomNodes runs the test's hook on the
 * transaction (none: the default, which completes with Good). */
class HookRoot : public AddressSpaceRoot {
public:
    explicit HookRoot(void* handle) : AddressSpaceRoot(handle) {}
    void handleExportCustomNodes(ObjectPointer<ExportCustomNodesTransaction> transaction) override {
        if (s_hook) {
            s_hook(transaction);
            return;
        }
        AddressSpaceRoot::handleExportCustomNodes(transaction);
    }
    static inline std::function<void(ObjectPointer<ExportCustomNodesTransaction>)> s_hook;
};

class HookCreator : public Velquin::Creator {
public:
    AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override { return new HookRoot(handle); }
};

/* A loaded server with the namespace kUri holding a small model under the
 * Objects folder: a folder organised there, with a variable, a method and a
 * sub-object as components; a file name in a folder of the test's own. */
class Export : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        HookRoot::s_hook = nullptr;
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:export:app");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        m_root = AddressSpaceRoot::instance();
        ASSERT_NE(dynamic_cast<HookRoot*>(m_root.get()), nullptr);
        ASSERT_EQ(static_cast<unsigned int>(m_root->addNamespace(kUri, &m_ns)), 0u);
        char folder[] = "/tmp/nodeset2_export_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_target = m_folder + "/model.xml";
        buildModel();
    }
    void TearDown() override {
        HookRoot::s_hook = nullptr;
        m_root = nullptr;
        m_nodes.clear();
        if (m_app.get() != nullptr) m_app->uninitialize();
        m_app = nullptr;
        unload();
        std::remove(m_target.c_str());
        std::remove((m_target + ".temp").c_str());
        chmod(m_folder.c_str(), 0700);
        rmdir(m_folder.c_str());
    }
    template <class T>
    ObjectPointer<T> node(ObjectPointer<T> made, unsigned int number, const std::string& name,
                          const Velquin::INodeId* type) {
        EXPECT_EQ(static_cast<unsigned int>(made->setNodeId(NodeId(m_ns, number))), 0u);
        EXPECT_EQ(static_cast<unsigned int>(made->setBrowseName(QualifiedName(name, m_ns))), 0u);
        EXPECT_EQ(static_cast<unsigned int>(made->setDisplayName(LocalizedText(name, ""))), 0u);
        EXPECT_EQ(static_cast<unsigned int>(made->init(type)), 0u) << name;
        m_nodes.push_back(ObjectPointer<Velquin::Server::BaseNode>(made.get()));
        return made;
    }
    void buildModel() {
        using namespace Velquin::Server;
        ObjectPointer<Object> folder = node(Object::create(), 1, "Folder", Velquin::Statics::ObjectTypeId_FolderType);
        ASSERT_EQ(static_cast<unsigned int>(
                      m_root->getObjectsFolder()->addReference(Velquin::Statics::ReferenceTypeId_Organizes, folder.get())),
                  0u);
        ObjectPointer<Variable> variable =
            node(Variable::create(), 2, "Var", Velquin::Statics::VariableTypeId_BaseDataVariableType);
        variable->setDataType(NodeId(0, 24));
        Velquin::DataValue value;
        value.getValue()->setInt32(42);
        variable->setDataValue(value);
        folder->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, variable.get());
        ObjectPointer<Method> method = node(Method::create(), 3, "Run", nullptr);
        method->setExecutable(false);
        folder->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, method.get());
    }
    unsigned int exportTo(const std::vector<std::string>& uris, const Extensions& extensions = {}) {
        return m_root->exportNodes(uris, m_target, extensions);
    }
    /* An export whose application writes one object, "Mine", carrying the
     * extensions, which go into the file's global list as well. */
    unsigned int exportMineWith(const Extensions& extensions) {
        HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
            EXPECT_EQ(t->exportCustomObject(NodeId(m_ns, 1), NodeId(), QualifiedName("Mine", m_ns), LocalizedText(),
                                            LocalizedText(), 0, 0, {}, extensions),
                      ModelDesignerStatus_Good);
            EXPECT_EQ(t->complete(ModelDesignerStatus_Good), ModelDesignerStatus_Good);
        };
        return exportTo({kUri}, extensions);
    }

    HookCreator m_creator;
    ObjectPointer<Velquin::Application> m_app;
    ObjectPointer<AddressSpaceRoot> m_root;
    std::vector<ObjectPointer<Velquin::Server::BaseNode>> m_nodes;
    unsigned short m_ns = 0;
    std::string m_folder;
    std::string m_target;
};

TEST_F(Export, TheDefaultExportWritesTheCollectedNodesWithTheFinalTables) {
    ASSERT_EQ(exportTo({kUri}), 0u);
    EXPECT_FALSE(Exists(m_target + ".temp"));
    const std::string file = ReadFile(m_target);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<UANodeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xsi:schemaLocation=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
        "    <NamespaceUris>\n"
        "        <Uri>urn:ostrik:test:export</Uri>\n"
        "    </NamespaceUris>\n"
        "    <Aliases>\n"
        "        <Alias Alias=\"BaseDataType\">i=24</Alias>\n"
        "        <Alias Alias=\"Organizes\">i=35</Alias>\n"
        "        <Alias Alias=\"HasTypeDefinition\">i=40</Alias>\n"
        "        <Alias Alias=\"HasComponent\">i=47</Alias>\n"
        "    </Aliases>\n"
        "    <UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:Folder\">\n"
        "        <DisplayName>Folder</DisplayName>\n"
        "        <References>\n"
        "            <Reference ReferenceType=\"HasTypeDefinition\">i=61</Reference>\n"
        "            <Reference ReferenceType=\"HasComponent\">ns=1;i=2</Reference>\n"
        "            <Reference ReferenceType=\"HasComponent\">ns=1;i=3</Reference>\n"
        "            <Reference ReferenceType=\"Organizes\" IsForward=\"false\">i=85</Reference>\n"
        "        </References>\n"
        "    </UAObject>\n"
        "    <UAVariable NodeId=\"ns=1;i=2\" BrowseName=\"1:Var\" ParentNodeId=\"ns=1;i=1\" "
        "MinimumSamplingInterval=\"-1\">\n"
        "        <DisplayName>Var</DisplayName>\n"
        "        <References>\n"
        "            <Reference ReferenceType=\"HasTypeDefinition\">i=63</Reference>\n"
        "            <Reference ReferenceType=\"HasComponent\" IsForward=\"false\">ns=1;i=1</Reference>\n"
        "        </References>\n"
        "        <Value>\n"
        "            <Int32 xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">42</Int32>\n"
        "        </Value>\n"
        "    </UAVariable>\n"
        "    <UAMethod NodeId=\"ns=1;i=3\" BrowseName=\"1:Run\" ParentNodeId=\"ns=1;i=1\" Executable=\"false\">\n"
        "        <DisplayName>Run</DisplayName>\n"
        "        <References>\n"
        "            <Reference ReferenceType=\"HasComponent\" IsForward=\"false\">ns=1;i=1</Reference>\n"
        "        </References>\n"
        "    </UAMethod>\n"
        "</UANodeSet>\n";
    EXPECT_EQ(file, expected);
}

// Results of the begin step: no files are made.
TEST_F(Export, BadNamespaceListsEndTheExportBeforeAnyFile) {
    const struct {
        std::vector<std::string> uris;
        unsigned int expected;
    } cases[] = {{{}, 3u}, {{"urn:nobody"}, 16u}, {{kUri, kUri}, 6u}};
    for (const auto& c : cases) {
        EXPECT_EQ(exportTo(c.uris), c.expected) << c.expected;
        EXPECT_FALSE(Exists(m_target)) << c.expected;
        EXPECT_FALSE(Exists(m_target + ".temp")) << c.expected;
    }
}

TEST_F(Export, AFolderThatRefusesTheTemporaryFileIsBadFileOpenError) {
    if (geteuid() == 0) {
        // root writes into read-only folders: name a folder that does not exist instead.
        m_target = m_folder + "/missing/model.xml";
    } else {
        ASSERT_EQ(chmod(m_folder.c_str(), 0500), 0);
    }
    EXPECT_EQ(exportTo({kUri}), 11u);
    EXPECT_FALSE(Exists(m_target));
}

// The application completes with a bad status: that is the result, and an older file stays.
TEST_F(Export, ABadCompletionKeepsAnOlderTargetFile) {
    { std::ofstream(m_target) << "old"; }
    HookRoot::s_hook = [](ObjectPointer<ExportCustomNodesTransaction> t) {
        EXPECT_EQ(t->complete(ModelDesignerStatus_BadInvalidState), ModelDesignerStatus_BadInvalidState);
        EXPECT_EQ(t->complete(ModelDesignerStatus_Good), ModelDesignerStatus_BadInvalidState) << "once only";
    };
    EXPECT_EQ(exportTo({kUri}), 5u);
    EXPECT_EQ(ReadFile(m_target), "old");
    EXPECT_FALSE(Exists(m_target + ".temp"));
}

/* A transaction dropped without being completed ends the export with
 * BadInvalidState instead of leaving the caller waiting for ever. */
TEST_F(Export, ATransactionDroppedUncompletedEndsTheExport) {
    HookRoot::s_hook = [](ObjectPointer<ExportCustomNodesTransaction>) {};
    EXPECT_EQ(exportTo({kUri}), 5u);
    EXPECT_FALSE(Exists(m_target));
}

// Completion on another thread, later: the caller waits for it.
TEST_F(Export, TheCallerWaitsForACompletionOnAnotherThread) {
    std::thread completer;
    HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
        completer = std::thread([t]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            t->complete(ModelDesignerStatus_Good);
        });
    };
    EXPECT_EQ(exportTo({kUri}), 0u);
    completer.join();
    EXPECT_NE(ReadFile(m_target).find("1:Folder"), std::string::npos);
}

/* The application's nodes come first; one with a collected NodeId is
 * written once, with its values; outside the namespaces: 40; twice: 39. */
TEST_F(Export, ApplicationNodesComeFirstAndReplaceCollectedOnes) {
    HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
        EXPECT_EQ(t->getNamespacesToExport(), std::vector<std::string>{kUri});
        const Extensions extensions = {Bytes("<!-- kept --><p:x xmlns:p=\"urn:p\"/>")};
        EXPECT_EQ(t->exportCustomObject(NodeId(m_ns, 1), NodeId(), QualifiedName("Mine", m_ns),
                                        LocalizedText("Mine", ""), LocalizedText(), 0, 1, {}, extensions),
                  ModelDesignerStatus_Good);
        EXPECT_EQ(t->exportCustomObject(NodeId(m_ns, 1), NodeId(), QualifiedName("Again", m_ns),
                                        LocalizedText(), LocalizedText(), 0, 0, {}, {}),
                  EnumModelDesignerStatus_BadAlreadyExported);
        EXPECT_EQ(t->exportCustomObject(NodeId(0, 99999), NodeId(), QualifiedName("Outside", 0), LocalizedText(),
                                        LocalizedText(), 0, 0, {}, {}),
                  EnumModelDesignerStatus_BadUriMismatch);
        EXPECT_EQ(t->complete(ModelDesignerStatus_Good), ModelDesignerStatus_Good);
        EXPECT_EQ(t->exportCustomObject(NodeId(m_ns, 50), NodeId(), QualifiedName("Late", m_ns), LocalizedText(),
                                        LocalizedText(), 0, 0, {}, {}),
                  ModelDesignerStatus_BadInvalidState);
    };
    ASSERT_EQ(exportTo({kUri}), 0u);
    const std::string file = ReadFile(m_target);
    EXPECT_EQ(Count(file, "<UAObject NodeId=\"ns=1;i=1\""), 1u);
    EXPECT_NE(file.find("<UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:Mine\" EventNotifier=\"1\">"),
              std::string::npos);
    EXPECT_LT(file.find("1:Mine"), file.find("1:Var"));
    EXPECT_EQ(file.find("1:Folder"), std::string::npos);
    EXPECT_EQ(file.find("Outside"), std::string::npos);
    EXPECT_NE(file.find("<!-- kept -->"), std::string::npos) << "comments survive the copy";
    EXPECT_NE(file.find("<p:x xmlns=\"\" xmlns:p=\"urn:p\"/>"), std::string::npos) << "the prefix stays declared";
}

/* Each element of an exported file as the importer's reader parses it, in
 * order, the file's namespace 1 read as ns; the parse must end Good. */
void ForEachParsed(const std::string& file, unsigned short ns,
                   const std::function<void(const ModelDesigner::NodeSet2Import::XmlParserContext&)>& each) {
    using namespace ModelDesigner::NodeSet2Import;
    XmlParser parser;
    ASSERT_EQ(parser.setFile(file), ModelDesignerStatus_Good);
    XmlParserContext record;
    record.namespaceIndexMap[1] = ns;
    bool done = false;
    tagEnumModelDesignerStatus status = parser.beginParse(&record, XmlElementKindAll, &done);
    while (status == ModelDesignerStatus_Good && !done) {
        each(record);
        status = parser.parseNext(&record, &done);
    }
    EXPECT_EQ(status, ModelDesignerStatus_Good) << record.message;
}

/* XML 1.0 cannot carry NUL, the control characters other than tab, line
 * feed and carriage return, or bytes that are not UTF-8. Written as U+FFFD
 * they made the node import under another NodeId, with another BrowseName or
 * value, while the export said Good: now such a node refuses the export
 * (BadInvalidArgument, no file, an Error record naming the node). Display
 * texts are not what a node is known by: written with U+FFFD and a Warning
 * naming the node. What XML carries reads back as it was. */
TEST_F(Export, ATextXmlCannotCarryRefusesTheExportAndTheRestRoundTrips) {
    using namespace ModelDesigner::NodeSet2Import;
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string id, browseName, displayName, description, value;
        unsigned int status;
        std::string readDisplayName, readDescription;  // as the file gives them back, when written
    } cases[] = {
        {"tab, line feed, carriage return", "T\tL\nC\r", "B\tx", "D\ny", "d\rz", "v\t\n\r", 0, "D\ny", "d\rz"},
        {"beyond ASCII", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", "\xC3\xA9", "\xE2\x82\xAC", "", "\xF0\x9F\x98\x80", 0,
         "\xE2\x82\xAC", ""},
        {"control character in the NodeId", "Pump\x01", "B", "D", "", "v", 3, "", ""},
        {"byte that is no UTF-8 in the NodeId", "Pump\xFF", "B", "D", "", "v", 3, "", ""},
        {"control character in the BrowseName", "Named", "B\x02x", "D", "", "v", 3, "", ""},
        {"escape in a String value", "Valued", "B", "D", "", "v\x1B[0m", 3, "", ""},
        {"control character in the DisplayName", "Shown", "B", "D\x07", "", "v", 0, "D" + replacement, ""},
        {"control character in the Description", "Told", "B", "D", "d\x02", "v", 0, "D", "d" + replacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_target.c_str());
        using namespace Velquin::Server;
        ObjectPointer<Variable> variable = Variable::create();
        ASSERT_EQ(static_cast<unsigned int>(variable->setNodeId(NodeId(m_ns, c.id))), 0u);
        ASSERT_EQ(static_cast<unsigned int>(variable->setBrowseName(QualifiedName(c.browseName, m_ns))), 0u);
        ASSERT_EQ(static_cast<unsigned int>(variable->setDisplayName(LocalizedText(c.displayName, ""))), 0u);
        if (!c.description.empty()) {
            ASSERT_EQ(static_cast<unsigned int>(variable->setDescription(LocalizedText(c.description, ""))), 0u);
        }
        ASSERT_EQ(static_cast<unsigned int>(variable->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), 0u);
        variable->setDataType(NodeId(0, 12));
        Velquin::DataValue value;
        value.getValue()->setString(c.value);
        variable->setDataValue(value);
        const std::string node = "UAVariable " + NaltoUtil::boundedEscapedText(NodeId(m_ns, c.id).toString(), 200);
        TraceRecords trace;
        const unsigned int exported = exportTo({kUri});
        const std::vector<std::string> records = trace.records();
        std::vector<std::string> named;
        for (const std::string& record : records)
            if (record.find("|Export of " + node) != std::string::npos) named.push_back(record);
        EXPECT_EQ(exported, c.status);
        EXPECT_FALSE(Exists(m_target + ".temp"));
        if (c.status != 0) {
            EXPECT_FALSE(Exists(m_target)) << "no file that says otherwise";
            ASSERT_EQ(named.size(), 1u) << ::testing::PrintToString(records);
            EXPECT_EQ(named[0].rfind("Error|", 0), 0u) << named[0];
            EXPECT_NE(named[0].find(" refused: the text \""), std::string::npos) << named[0];
            EXPECT_NE(named[0].find("which XML 1.0 cannot carry"), std::string::npos) << named[0];
        } else {
            const bool replaced = c.readDisplayName != c.displayName || c.readDescription != c.description;
            ASSERT_EQ(named.size(), replaced ? 1u : 0u) << ::testing::PrintToString(records);
            if (replaced) {
                EXPECT_EQ(named[0].rfind("Warn", 0), 0u) << named[0];
                EXPECT_NE(named[0].find("held characters XML 1.0 cannot carry, written as U+FFFD"),
                          std::string::npos)
                    << named[0];
            }
            // Read back by the import's reader: the same NodeId, BrowseName and value.
            bool found = false;
            ForEachParsed(m_target, m_ns, [&](const XmlParserContext& record) {
                const char* id = record.nodeId.getString();
                if (record.elementKind == XmlElementKindUAVariable && id != nullptr && std::string(id) == c.id) {
                    found = true;
                    EXPECT_EQ(record.nodeId.getNamespaceIndex(), m_ns);
                    EXPECT_EQ(std::string(record.browseName.getName()), c.browseName);
                    std::string text, locale;
                    record.displayName.getTranslation(text, locale);
                    EXPECT_EQ(text, c.readDisplayName);
                    text.clear();
                    record.description.getTranslation(text, locale);
                    EXPECT_EQ(text, c.readDescription);
                    ASSERT_NE(record.value.getString(), nullptr);
                    EXPECT_EQ(std::string(record.value.getString()), c.value);
                }
            });
            EXPECT_TRUE(found);
        }
        ASSERT_EQ(static_cast<unsigned int>(variable->remove()), 0u);
    }
    // The application's own node: refused at its call, and the export fails even when it completes with Good.
    std::remove(m_target.c_str());
    HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
        EXPECT_EQ(t->exportCustomObject(NodeId(m_ns, "Mine\x01"), NodeId(), QualifiedName("Mine", m_ns),
                                        LocalizedText("Mine", ""), LocalizedText(), 0, 0, {}, {}),
                  ModelDesignerStatus_BadInvalidArgument);
        EXPECT_EQ(t->complete(ModelDesignerStatus_Good), ModelDesignerStatus_BadInvalidArgument);
    };
    EXPECT_EQ(exportTo({kUri}), 3u);
    EXPECT_FALSE(Exists(m_target));
}

// Markup of that many elements, each in the one before, as XML reads it back (the innermost empty).
std::string Nested(int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += "<d>";
    text += "<d/>";
    for (int i = 1; i < levels; ++i) text += "</d>";
    return text;
}

/* An XmlElement value is markup the file carries as it stands, and the
 * importer reads the one element inside <XmlElement> back. Written as
 * base64 it never came back; written raw without a check, a value that is
 * no element, holds what XML cannot carry or closes the enclosing elements
 * would break the file or add nodes to it. Now a value is written only when
 * it reads back byte for byte (a root without a namespace of its own stays
 * without one); any other refuses the node and the export
 * (BadInvalidArgument, no file, an Error record naming the node). */
TEST_F(Export, AnXmlElementValueRoundTripsExactlyOrRefusesTheExport) {
    using namespace ModelDesigner::NodeSet2Import;
    const struct {
        const char* name;
        std::vector<std::string> values;  // one: a scalar value; more: an array
        bool written;
        const char* because;  // in the Error record of a refused node
    } cases[] = {
        {"an element with an attribute and text", {"<a x=\"1\">t &amp; &lt;u&gt;</a>"}, true, ""},
        {"nested, mixed and prefixed", {"<p:a xmlns:p=\"urn:p\"><b>t <c/> u</b><!--n--><p:d/></p:a>"}, true, ""},
        {"a namespace of its own", {"<B xmlns=\"urn:y\"><c k=\"v\"/></B>"}, true, ""},
        {"an array", {"<a/>", "<b><c/></b>"}, true, ""},
        {"a control character", {"<a>\x01</a>"}, false, "which XML 1.0 cannot carry"},
        {"a byte that is no UTF-8", {"<a>\xFF</a>"}, false, "which XML 1.0 cannot carry"},
        {"closes the Value early", {"</XmlElement></Value><Injected/>"}, false, "one XML element"},
        {"closes it after an element",
         {"<a/></XmlElement></Value></UAVariable><UAObject NodeId=\"ns=1;i=77\" BrowseName=\"1:Injected\">"
          "<Value><XmlElement><b/>"},
         false, "one XML element"},
        {"not well-formed", {"<a><b></a>"}, false, "one XML element"},
        {"two elements", {"<a/><b/>"}, false, "one XML element"},
        {"text alone", {"text"}, false, "one XML element"},
        {"an undeclared prefix", {"<q:a/>"}, false, "one XML element"},
        {"quoted with apostrophes", {"<a x='1'/>"}, false, "reads back as"},
        {"a blank between elements, which the importer drops", {"<a><b/> <c/></a>"}, false, "reads back as"},
        {"a CDATA section", {"<a><![CDATA[x]]></a>"}, false, "CDATA"},
        {"one of an array", {"<a/>", "<b>\x02</b>"}, false, "which XML 1.0 cannot carry"},
        {"nested deeper than markup may nest", {Nested(249)}, false, "nests 249 levels deep, more than the 248"},
        {"nested as deep as markup may nest", {Nested(248)}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_target.c_str());
        using namespace Velquin::Server;
        ObjectPointer<Variable> variable = Variable::create();
        ASSERT_EQ(static_cast<unsigned int>(variable->setNodeId(NodeId(m_ns, "Xml"))), 0u);
        ASSERT_EQ(static_cast<unsigned int>(variable->setBrowseName(QualifiedName("Xml", m_ns))), 0u);
        ASSERT_EQ(static_cast<unsigned int>(variable->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), 0u);
        variable->setDataType(NodeId(0, 16));
        Velquin::DataValue value;
        std::vector<ByteString> elements;
        for (const std::string& text : c.values) elements.push_back(Bytes(text));
        if (elements.size() == 1) {
            value.getValue()->setXmlElement(elements[0]);
        } else {
            value.getValue()->setXmlElementArray(elements);
        }
        variable->setDataValue(value);
        const std::string node = "UAVariable " + NodeId(m_ns, "Xml").toString();
        TraceRecords trace;
        const unsigned int exported = exportTo({kUri});
        std::vector<std::string> named;
        for (const std::string& record : trace.records())
            if (record.find("|Export of " + node) != std::string::npos) named.push_back(record);
        EXPECT_FALSE(Exists(m_target + ".temp"));
        if (!c.written) {
            EXPECT_EQ(exported, 3u);
            EXPECT_FALSE(Exists(m_target)) << ReadFile(m_target);
            EXPECT_EQ(named.size(), 1u) << ::testing::PrintToString(trace.records());
            if (!named.empty()) {
                EXPECT_EQ(named[0].rfind("Error|", 0), 0u) << named[0];
                EXPECT_NE(named[0].find(c.because), std::string::npos) << named[0];
            }
        } else {
            EXPECT_EQ(exported, 0u) << ::testing::PrintToString(trace.records());
            EXPECT_TRUE(named.empty()) << ::testing::PrintToString(named);
            std::vector<std::string> read;
            size_t variables = 0;
            ForEachParsed(m_target, m_ns, [&](const XmlParserContext& record) {
                if (record.elementKind == XmlElementKindUAVariable) ++variables;
                const char* id = record.nodeId.getString();
                if (record.elementKind == XmlElementKindUAVariable && id != nullptr && std::string(id) == "Xml") {
                    EXPECT_EQ(record.value.getDataType(), 16u);
                    const ByteStringStruct* items =
                        elements.size() == 1 ? static_cast<const ByteStringStruct*>(record.value.getScalarRecord())
                                             : static_cast<const ByteStringStruct*>(record.value.getElements());
                    const size_t count = elements.size() == 1 ? 1 : static_cast<size_t>(record.value.getArrayLength());
                    for (size_t i = 0; items != nullptr && i < count; ++i)
                        read.emplace_back(reinterpret_cast<const char*>(items[i].getData()), items[i].getLength());
                }
            });
            EXPECT_EQ(read, c.values);
            EXPECT_EQ(variables, 2u) << "the fixture's variable and this one, no other";
        }
        ASSERT_EQ(static_cast<unsigned int>(variable->remove()), 0u);
    }
}

/* An alias is the BrowseName of a namespace-0 data type or reference type,
 * and an application may rename those nodes. A name XML cannot carry was
 * written into the alias table as it stood (the export said Good, the file
 * did not read back); only the nodes that spell the alias out refused it.
 * Now the alias refuses the node that needs it and the export: the fixture's
 * variable of BaseDataType (whose DataType attribute is left out, the
 * default) and an application's object whose reference is left out (its
 * target lies on another server) bring the alias without writing it. */
TEST_F(Export, AnAliasNameXmlCannotCarryRefusesTheExport) {
    const struct {
        const char* name;
        unsigned int type;  // the namespace-0 type renamed
        std::string browseName;
        bool custom;  // the application's object with the reference left out; else the fixture's variable
        unsigned int status;
    } cases[] = {
        {"data type, control character", 24, "Base\x01" "DataType", false, 3},
        {"data type, byte that is no UTF-8", 24, "Base\xFE", false, 3},
        {"reference type, control character", 36, "Has\x1F" "EventSource", true, 3},
        {"reference type that XML carries", 36, "Has Event \xC3\xA9", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_target.c_str());
        const NodeId typeId(0, c.type);
        ObjectPointer<Velquin::Server::BaseNode> type = m_root->getNode(&typeId);
        ASSERT_NE(type.get(), nullptr);
        const QualifiedName original(type->getBrowseName());
        ASSERT_EQ(static_cast<unsigned int>(type->setBrowseName(QualifiedName(c.browseName, 0))), 0u);
        ExpandedNodeId remote(m_ns, 8);
        remote.setServerIndex(2);
        HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
            if (c.custom)
                t->exportCustomObject(NodeId(m_ns, 70), NodeId(), QualifiedName("Linked", m_ns), LocalizedText(),
                                      LocalizedText(), 0, 0, {Ref(c.type, true, remote)}, {});
            t->complete(ModelDesignerStatus_Good);
        };
        const std::string node = c.custom ? "UAObject " + NodeId(m_ns, 70).toString()
                                          : "UAVariable " + NodeId(m_ns, 2).toString();
        TraceRecords trace;
        EXPECT_EQ(exportTo({kUri}), c.status);
        std::vector<std::string> named;
        for (const std::string& record : trace.records())
            if (record.find("|Export of " + node) != std::string::npos) named.push_back(record);
        EXPECT_FALSE(Exists(m_target + ".temp"));
        if (c.status != 0) {
            EXPECT_FALSE(Exists(m_target)) << ReadFile(m_target);
            EXPECT_EQ(named.size(), 1u) << ::testing::PrintToString(trace.records());
            if (!named.empty()) {
                EXPECT_EQ(named[0].rfind("Error|", 0), 0u) << named[0];
                EXPECT_NE(named[0].find("the alias of " + typeId.toString()), std::string::npos) << named[0];
                EXPECT_NE(named[0].find("which XML 1.0 cannot carry"), std::string::npos) << named[0];
            }
        } else {
            EXPECT_TRUE(named.empty()) << ::testing::PrintToString(named);
            // The alias table reads back with the name as it was.
            xmlTextReaderPtr reader = xmlReaderForFile(m_target.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
            ASSERT_NE(reader, nullptr);
            std::set<std::string> aliases;
            while (xmlTextReaderRead(reader) == 1) {
                if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT ||
                    !xmlStrEqual(xmlTextReaderConstLocalName(reader), BAD_CAST "Aliases"))
                    continue;
                ModelDesigner::NodeSet2Import::AliasMap map;
                std::string error;
                ASSERT_EQ(ModelDesigner::NodeSet2Import::UaNodeSet2Parser::parseAliasTable(reader, "Aliases", {},
                                                                                          &map, &error),
                          ModelDesignerStatus_Good)
                    << error;
                for (const auto& entry : map) aliases.insert(entry.first);
            }
            xmlFreeTextReader(reader);
            EXPECT_EQ(aliases.count(c.browseName), 1u) << ::testing::PrintToString(aliases);
        }
        HookRoot::s_hook = nullptr;
        ASSERT_EQ(static_cast<unsigned int>(type->setBrowseName(original)), 0u);
    }
}

/* Global extensions: comments survive; CDATA, processing instructions, a
 * fragment that is not well-formed and one nested deeper than the file holds
 * are refused before anything is written (BadInvalidArgument) and leave no
 * file under the name. */
TEST_F(Export, GlobalExtensionsAreCopiedOrFailTheCopy) {
    ASSERT_EQ(exportTo({kUri}, {Bytes("<e><!--note--><f a=\"1\">t&lt;</f></e>")}), 0u);
    const std::string file = ReadFile(m_target);
    EXPECT_NE(file.find("<!--note-->"), std::string::npos);
    EXPECT_NE(file.find("<f a=\"1\">t&lt;</f>"), std::string::npos);
    EXPECT_LT(file.find("<Extensions>"), file.find("<UAObject"));
    // Nested deeper than the file holds: the copy into it follows cMaxCopyDepth levels, 8 of them kept for the
    // elements around the markup (3 around a global extension).
    const std::string deep = Nested(UaNodeSet2Exporter::cMaxCopyDepth - 7);
    const std::pair<std::string, unsigned int> refused[] = {
        {"<e><![CDATA[x]]></e>", 3u}, {"<e><?pi x?></e>", 3u}, {"<e>", 3u}, {deep, 3u}, {Nested(300), 3u}};
    for (const auto& [bad, status] : refused) {
        std::remove(m_target.c_str());
        EXPECT_EQ(exportTo({kUri}, {Bytes(bad)}), status) << bad.substr(0, 40);
        EXPECT_FALSE(Exists(m_target)) << bad.substr(0, 40);
        EXPECT_FALSE(Exists(m_target + ".temp")) << bad.substr(0, 40);
    }
    EXPECT_EQ(exportTo({kUri}, {Bytes(Nested(UaNodeSet2Exporter::cMaxCopyDepth - 8))}), 0u)
        << "the deepest content the file holds";
}

/* An extension is markup the file carries as it stands. Written without a
 * check, one that closed its Extension early put nodes of its own into the
 * file, and one the importer reads otherwise did not come back. Now an
 * extension must read back byte for byte inside its Extension, with nothing
 * after it; any other refuses the node (or, for the file's own extensions,
 * the export) with BadInvalidArgument, no file and an Error record naming
 * it. */
TEST_F(Export, AnExtensionThatWouldNotReadBackRefusesTheExport) {
    const struct {
        const char* name;
        std::string extension;
        const char* because;  // in the Error record; "" when the extension is written
        const char* found;    // in the file, when written
    } cases[] = {
        {"an element with a comment before it", "<!-- n --><p:x xmlns:p=\"urn:p\">t &amp; u</p:x>", "",
         "<p:x xmlns=\"\" xmlns:p=\"urn:p\">t &amp; u</p:x>"},
        // What XML holds the same as the importer reads it is taken as it stands.
        {"quoted with apostrophes, an empty element with an end tag", "<a x='1'><b></b></a>", "", "<a xmlns=\"\" x="},
        {"closes its Extension and adds a node",
         "</Extension></Extensions></UAObject><UAObject NodeId=\"ns=1;i=77\" BrowseName=\"1:Injected\">"
         "<Extensions><Extension><a/>",
         "not well-formed", ""},
        {"closes its Extension and opens another", "<a/></Extension><Extension><b/>", "not well-formed", ""},
        {"not well-formed", "<a><b></a>", "not well-formed", ""},
        {"an undeclared prefix", "<q:a/>", "not well-formed", ""},
        {"a control character", "<a>\x01</a>", "which XML 1.0 cannot carry", ""},
        {"a processing instruction", "<a><?pi x?></a>", "processing instruction", ""},
    };
    for (const bool global : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (global ? ", the file's own" : ", a node's"));
            std::remove(m_target.c_str());
            const Extensions extensions = {Bytes(c.extension)};
            HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
                if (!global)
                    t->exportCustomObject(NodeId(m_ns, 71), NodeId(), QualifiedName("Extended", m_ns),
                                          LocalizedText(), LocalizedText(), 0, 0, {}, extensions);
                t->complete(ModelDesignerStatus_Good);
            };
            TraceRecords trace;
            const unsigned int exported = exportTo({kUri}, global ? extensions : Extensions());
            const std::string named = global ? "Export refused: the file's own extensions"
                                             : "|Export of UAObject " + NodeId(m_ns, 71).toString() + " refused";
            std::vector<std::string> records;
            for (const std::string& record : trace.records())
                if (record.find(named) != std::string::npos) records.push_back(record);
            EXPECT_FALSE(Exists(m_target + ".temp"));
            if (*c.because == '\0') {
                EXPECT_EQ(exported, 0u) << ::testing::PrintToString(trace.records());
                EXPECT_NE(ReadFile(m_target).find(c.found), std::string::npos) << ReadFile(m_target);
                EXPECT_TRUE(records.empty()) << ::testing::PrintToString(records);
                continue;
            }
            EXPECT_EQ(exported, 3u);
            EXPECT_FALSE(Exists(m_target)) << ReadFile(m_target);
            EXPECT_EQ(records.size(), 1u) << ::testing::PrintToString(trace.records());
            if (records.empty()) continue;
            EXPECT_NE(records[0].find("Error|"), std::string::npos) << records[0];
            EXPECT_NE(records[0].find(c.because), std::string::npos) << records[0];
        }
    }
}

/* Every Extensions list of the file at path as the importer reads it (with
 * its reader's options), in file order; a list it refuses is a failure. */
std::vector<std::vector<std::string>> ImportedExtensionLists(const std::string& path) {
    std::vector<std::vector<std::string>> lists;
    xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    EXPECT_NE(reader, nullptr);
    while (reader != nullptr && xmlTextReaderRead(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT ||
            !xmlStrEqual(xmlTextReaderConstLocalName(reader), BAD_CAST "Extensions"))
            continue;
        ByteStringStruct* read = nullptr;
        unsigned int count = 0;
        std::string error;
        EXPECT_EQ(ModelDesigner::NodeSet2Import::UaNodeSet2Parser::parseExtensions(reader, "Extensions", &read,
                                                                                  &count, &error),
                  ModelDesignerStatus_Good)
            << error;
        std::vector<std::string> got;
        for (unsigned int i = 0; i < count; ++i) {
            got.emplace_back(reinterpret_cast<const char*>(read[i].getData()), read[i].getLength());
            QxByteStringClear(&read[i]);
        }
        QxFreeMemory(read);
        lists.push_back(got);
    }
    if (reader != nullptr) xmlFreeTextReader(reader);
    return lists;
}

/* Extensions come back from an exported file byte for byte as given: a root
 * without a default namespace of its own, prefixed or not, keeps none (the
 * file declares xmlns="" on it, the reader takes that off), a namespaced root
 * and nested children pass unchanged; a node's list and the global list
 * alike. */
TEST_F(Export, ExtensionsRoundTripWithTheirOwnNamespaces) {
    const std::vector<std::string> given = {
        "<Vendor>wire</Vendor>", "<v:A xmlns:v=\"urn:x\">1</v:A>", "<B xmlns=\"urn:y\"/>",
        "<R k=\"1\"><c>t</c><d><e/></d></R>", "<Empty/>"};
    Extensions extensions;
    for (const std::string& text : given) extensions.push_back(Bytes(text));
    ASSERT_EQ(exportMineWith(extensions), 0u);
    const std::string file = ReadFile(m_target);
    EXPECT_NE(file.find("<Vendor xmlns=\"\">wire</Vendor>"), std::string::npos) << file;
    EXPECT_NE(file.find("<v:A xmlns=\"\" xmlns:v=\"urn:x\">1</v:A>"), std::string::npos) << file;

    EXPECT_EQ(ImportedExtensionLists(m_target), (std::vector<std::vector<std::string>>(2, given)))
        << "the global list and the node's";
}

/* Each element of an XML fragment read from reader at its current start
 * tag to its end: local name and namespace, as a namespace-aware reader of
 * the document around it sees them. */
std::vector<std::string> ElementNamespaces(xmlTextReaderPtr reader) {
    std::vector<std::string> seen;
    const int depth = xmlTextReaderDepth(reader);
    int status = 1;
    do {
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
            const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader);
            seen.push_back(std::string(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader))) + " in {" +
                           (uri != nullptr ? reinterpret_cast<const char*>(uri) : "") + "}");
        }
        status = xmlTextReaderRead(reader);
    } while (status == 1 && xmlTextReaderDepth(reader) > depth);
    return seen;
}

std::vector<std::string> FragmentNamespaces(const std::string& text) {
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    std::vector<std::string> seen;
    if (reader != nullptr && xmlTextReaderRead(reader) == 1) seen = ElementNamespaces(reader);
    xmlFreeTextReader(reader);
    return seen;
}

/* An extension's elements keep their namespaces in the file, where the
 * document's default namespace is in force around them: a root without a
 * default namespace of its own, prefixed or not, is written with xmlns=""
 * (its unprefixed descendants fell into the NodeSet's namespace under a
 * prefixed root), and the import takes that declaration off again, so the
 * extension comes back byte for byte. */
TEST_F(Export, AnExtensionsElementsKeepTheirNamespacesInTheFile) {
    const struct {
        const char* name;
        std::string extension;
        const char* written;  // the root's start tag as the file holds it
    } cases[] = {
        {"a prefixed root, an unprefixed child", "<v:A xmlns:v=\"urn:x\"><c>t</c><v:d/></v:A>",
         "<v:A xmlns=\"\" xmlns:v=\"urn:x\">"},
        {"an unprefixed root in no namespace", "<R k=\"1\"><c/></R>", "<R xmlns=\"\" k=\"1\">"},
        {"a default-namespace root", "<B xmlns=\"urn:y\"><c/></B>", "<B xmlns=\"urn:y\">"},
        {"a prefixed root with a default namespace of its own", "<v:A xmlns:v=\"urn:x\" xmlns=\"urn:z\"><c/></v:A>",
         "<v:A xmlns:v=\"urn:x\" xmlns=\"urn:z\">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_target.c_str());
        const Extensions extensions = {Bytes(c.extension)};
        ASSERT_EQ(exportMineWith(extensions), 0u);
        const std::string file = ReadFile(m_target);
        EXPECT_NE(file.find(c.written), std::string::npos) << file;
        const std::vector<std::string> given = FragmentNamespaces(c.extension);
        ASSERT_FALSE(given.empty());

        // The options the importer reads with.
        xmlTextReaderPtr reader = xmlReaderForFile(m_target.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        ASSERT_NE(reader, nullptr);
        std::vector<std::vector<std::string>> inFile;
        while (xmlTextReaderRead(reader) == 1) {
            if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT &&
                xmlStrEqual(xmlTextReaderConstLocalName(reader), BAD_CAST "Extension") &&
                xmlTextReaderRead(reader) == 1)
                inFile.push_back(ElementNamespaces(reader));
        }
        xmlFreeTextReader(reader);
        EXPECT_EQ(inFile, (std::vector<std::vector<std::string>>(2, given))) << "the global list and the node's";

        EXPECT_EQ(ImportedExtensionLists(m_target),
                  (std::vector<std::vector<std::string>>(2, std::vector<std::string>{c.extension})))
            << "the import gives back what was exported";
    }
}

/* A namespace first met in the last node written is listed with the
 * index its NodeIds carry; a reference type outside namespace 0 gets no alias. */
TEST_F(Export, ANamespaceMetLateIsListedWithItsIndex) {
    unsigned short late = 0;
    ASSERT_EQ(static_cast<unsigned int>(m_root->addNamespace(kOther, &late)), 0u);
    HookRoot::s_hook = [&](ObjectPointer<ExportCustomNodesTransaction> t) {
        t->exportCustomVariable(NodeId(m_ns, 60), NodeId(), QualifiedName("Typed", late), LocalizedText(),
                                LocalizedText(), 0, NodeId(late, 3000), -1, {}, nullptr, 1, 0.0, false, {}, {});
        t->complete(ModelDesignerStatus_Good);
    };
    ASSERT_EQ(exportTo({kUri}), 0u);
    const std::string file = ReadFile(m_target);
    EXPECT_NE(file.find("<Uri>urn:ostrik:test:export</Uri>\n        <Uri>urn:ostrik:test:export:other</Uri>"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("BrowseName=\"2:Typed\" DataType=\"ns=2;i=3000\""), std::string::npos) << file;
}

// Namespace 0 alone: only numeric NodeIds, "NamespaceUris" without children. The count is printed.
TEST_F(Export, NamespaceZeroWritesItsNumericNodes) {
    ObjectPointer<Velquin::StringTable> table = m_root->getNamespaces();
    std::string zero;
    ASSERT_EQ(static_cast<unsigned int>(table->getEntry(0, zero)), 0u);
    // Nothing of namespace 0 names the model of the fixture any more.
    ASSERT_EQ(static_cast<unsigned int>(m_root->getObjectsFolder()->removeReferenceTo(
                  m_nodes[0], Velquin::Statics::ReferenceTypeId_Organizes)),
              0u);
    ASSERT_EQ(exportTo({zero}), 0u);
    const std::string file = ReadFile(m_target);
    EXPECT_NE(file.find("<NamespaceUris/>"), std::string::npos) << file.substr(0, 1200);
    EXPECT_EQ(file.find("NodeId=\"s="), std::string::npos);
    EXPECT_EQ(file.find("NodeId=\"ns="), std::string::npos);
    EXPECT_NE(file.find("<UAObject NodeId=\"i=85\" BrowseName=\"Objects\""), std::string::npos);
    EXPECT_EQ(file.find("<UAObject NodeId=\"i=85\" BrowseName=\"Objects\" ParentNodeId"), std::string::npos)
        << "organised only: no parent";
    size_t elements = 0;
    for (const char* element : {"<UAObject ", "<UAVariable ", "<UAMethod ", "<UAObjectType ", "<UAVariableType ",
                                "<UAReferenceType ", "<UADataType ", "<UAView "})
        elements += Count(file, element);
    std::printf("namespace 0 export: %zu node elements (the standard file holds 2001)\n", elements);
    EXPECT_GT(elements, 100u);
}

/* libxml2's generic error handler belongs to the whole process: the export
 * puts back the one it found, on success and on failure. */
TEST_F(Export, TheExportPutsBackLibxml2sErrorHandler) {
    static int mine = 0;
    struct Handler {
        static void Quiet(void*, const char*, ...) {}
    };
    for (const std::vector<std::string>& uris : {std::vector<std::string>{kUri}, std::vector<std::string>{}}) {
        xmlSetGenericErrorFunc(&mine, &Handler::Quiet);
        exportTo(uris, {Bytes("<e><![CDATA[x]]></e>")});
        EXPECT_EQ(xmlGenericError, &Handler::Quiet);
        EXPECT_EQ(xmlGenericErrorContext, static_cast<void*>(&mine));
        exportTo(uris);
        EXPECT_EQ(xmlGenericError, &Handler::Quiet);
        EXPECT_EQ(xmlGenericErrorContext, static_cast<void*>(&mine));
    }
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

/* libxml2's allocator failing from each allocation on, in the temporary
 * document, the node pass and the copy: every export ends with a status,
 * a failed one leaves no file under the target name, and none leaves the
 * temporary file. */
TEST_F(Export, EveryRefusedAllocationEndsTheExportWithoutFiles) {
    long step = 0;
    bool succeeded = false;
    std::set<unsigned int> results;
    for (long allowed = 0; !succeeded && allowed < 20000; allowed += 1 + step / 32, ++step) {
        unsigned int result = 0;
        long failures = 0;
        {
            Nodeset2Document::FailingXmlAllocator failing(allowed);
            result = exportTo({kUri}, {Bytes("<e><!--c--></e>")});
            failures = failing.failures();
        }
        results.insert(result);
        if (result != 0) {
            EXPECT_FALSE(Exists(m_target)) << allowed << ": " << result;
        }
        EXPECT_FALSE(Exists(m_target + ".temp")) << allowed;
        succeeded = result == 0 && failures == 0;
        std::remove(m_target.c_str());
    }
    EXPECT_TRUE(succeeded) << "an export with enough memory succeeds";
    EXPECT_GT(step, 20) << "the sweep reached into the export";
    std::printf("%ld exports, results:", step);
    for (unsigned int result : results) std::printf(" %u", result);
    std::printf("\n");
    for (unsigned int result : results)
        EXPECT_TRUE(result == 0 || result == 4 || result == 6 || result == 8 || result == 11) << result;
}

}  // namespace nodeset2_export_test
