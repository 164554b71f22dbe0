// The NodeSet2 import transaction over small files: both passes, commit,
// and a failure in either pass rolled back to the address space as it was.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "capi/QxCallbackTables.h"
#include "capi/QxValueTypesApi.h"
#include "importer_fixture.h"

namespace importer_files_test {

using namespace importer_fixture;
using Nodeset2Snapshot::Describe;
using Nodeset2Snapshot::Differences;
using Nodeset2Snapshot::Take;

const std::string DataDir = OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/";

// The file written under the test's temporary directory; removed when the object goes.
class TempFile {
public:
    // The process id keeps test processes that run at the same time from sharing a file, and the
    // name separates the files within one process.
    TempFile(const std::string& name, const std::string& content)
        : m_path(testing::TempDir() + "import_" + std::to_string(getpid()) + "_" + name + ".xml") {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a parser can open the path.
        std::ofstream(m_path) << content;
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The model with one more node element before the end of the document.
std::string ModelWith(const std::string& node) {
    // The node goes in directly before the last end tag, followed by a line break. It takes over
    // the line where the tag stood and pushes the tag down by one, which the check of the reported
    // line relies on.
    std::string model = ReadText(DataDir + "import_model.xml");
    model.insert(model.rfind("</UANodeSet>"), node + "\n");
    return model;
}

struct Result {
    unsigned int status;
    int failedPass;  // 0 none, 1 creation, 2 references
    NamespaceMap map;
    std::string version;
    unsigned int modelCount;
};

// Both passes as the import driver runs them, then commit or rollback.
// limits: the importer's node and reference bounds (0: its defaults).
struct Limits {
    unsigned int nodes;
    unsigned int references;
};
Result Import(const std::string& file, tagEnumApiObjectCreation option = ApiObjectCreation_None,
              Limits limits = {0, 0}) {
    Result result = {0, 0, {}, "", 0};
    // The parser is declared before the importer that is built on it, so it is destroyed after it.
    XmlParser parser;
    EXPECT_EQ(parser.setFile(file), ModelDesignerStatus_Good);
    UaNodeSet2Importer importer(parser);
    importer.setApiObjectCreateOption(option);
    // 0 means "leave the default", so this helper cannot be used to try a bound of 0.
    if (limits.nodes != 0) importer.setMaxNodes(limits.nodes);
    if (limits.references != 0) importer.setMaxReferences(limits.references);
    // One transaction spans both passes, so a failure in the second can also undo the nodes the
    // first one made.
    EXPECT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    // The first pass reads the header as well as the nodes and creates without connecting. It also
    // fills the namespace map that the second pass needs.
    result.status = importer.import(XmlElementKindAll, result.map, true, false);
    if (result.status != ModelDesignerStatus_Good) {
        result.failedPass = 1;
    } else {
        result.version = importer.getNodeSetVersion();
        ByteStringStruct* models = nullptr;
        EXPECT_EQ(importer.getModels(&models, &result.modelCount), ModelDesignerStatus_Good);
        // Only the number of models is of interest, but the call hands over the array and its
        // strings, so both levels have to be freed.
        for (unsigned int i = 0; i < result.modelCount; ++i) QxByteStringClear(&models[i]);
        QxFreeMemory(models);
        // The second pass reads just the node elements again, with the same map, and adds the
        // references. By then every node of the file exists, so a reference may point to one that
        // comes later in the file.
        result.status = importer.import(XmlElementKindNodes, result.map, false, true);
        if (result.status != ModelDesignerStatus_Good) result.failedPass = 2;
    }
    // Either branch ends the transaction, whichever pass failed, so the next import can begin a
    // new one.
    if (result.status == ModelDesignerStatus_Good)
        EXPECT_EQ(importer.commitTransaction(), ModelDesignerStatus_Good);
    else
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    return result;
}

class ImportFiles : public ImportFixture {
protected:
    // Reports a failure when the URI is missing, because the 0 it then returns would otherwise let
    // a test go on with ids in namespace 0.
    unsigned short indexOf(const std::string& uri) {
        const std::vector<std::string> namespaces = Take().namespaces;
        for (size_t i = 0; i < namespaces.size(); ++i)
            if (namespaces[i] == uri) return static_cast<unsigned short>(i);
        ADD_FAILURE() << uri;
        return 0;
    }
    // A missing node gives 0, which is no node class. The pointer from node() is a counted
    // reference and is released once the class has been read.
    unsigned int nodeClass(const NodeIdStruct& id) {
        void* found = node(id);
        unsigned int value = 0;
        if (found != nullptr) QxSBaseNodeGetNodeClass(found, &value);
        if (found != nullptr) QxBRelease(found);
        return value;
    }
};

TEST_F(ImportFiles, TheModelIsImportedAndCommitted) {
    // The number of namespaces now is the index the first new one will get; the file's two URIs
    // are expected to follow each other from there.
    const unsigned short before = static_cast<unsigned short>(Take().namespaces.size());
    const Result result = Import(DataDir + "import_model.xml");
    ASSERT_EQ(result.status, ModelDesignerStatus_Good) << reports();
    EXPECT_TRUE(s_reports.empty()) << reports();
    const unsigned short a = indexOf("urn:test:file:a");
    const unsigned short b = indexOf("urn:test:file:b");
    EXPECT_EQ(a, before);
    EXPECT_EQ(b, before + 1);
    // The map leads from the file's indexes to the server's. If the server had 4 namespaces
    // before, a would be 4 and b 5, and the map {0:0, 1:4, 2:5}. Index 0 stays 0.
    EXPECT_EQ(result.map, (NamespaceMap{{0, 0}, {1, a}, {2, b}}));
    EXPECT_EQ(result.version, "2.1");
    EXPECT_EQ(result.modelCount, 1u);
    EXPECT_EQ(Take().serverUris.back(), "urn:test:file:server");
    // The second number is the node class as its OPC UA bit value. The eight rows cover the eight
    // classes, so each kind of element has to produce its own kind of node.
    const std::vector<std::pair<NodeIdStruct, unsigned int>> expected = {
        {Numeric(a, 10), 8}, {Numeric(a, 1), 1},  {Numeric(b, 2), 2},  {Numeric(a, 3), 4},
        {Numeric(a, 4), 128}, {Numeric(a, 6), 16}, {Numeric(b, 7), 64}, {Numeric(a, 8), 32},
    };
    for (const auto& entry : expected) EXPECT_EQ(nodeClass(entry.first), entry.second) << entry.first.toString();
    const Nodeset2Snapshot::Snapshot after = Take();
    // at() throws when the node is missing, which fails the test here and not in the checks that
    // follow.
    const Nodeset2Snapshot::NodeRecord& pump = after.nodes.at(Numeric(a, 1).toString());
    // A snapshot writes a reference as arrow, type and target, with "<-" for the inverse
    // direction. This one says that the Objects folder organizes the pump.
    EXPECT_EQ(pump.references.count("<- i=35 " + Expanded(Numeric(0, 85)).toString()), 1u);
    EXPECT_EQ(pump.references.count("-> i=40 " + Expanded(Numeric(a, 10)).toString()), 1u);
    EXPECT_EQ(pump.references.count("-> i=47 " + Expanded(Numeric(b, 2)).toString()), 1u);
    const Nodeset2Snapshot::NodeRecord& speed = after.nodes.at(Numeric(b, 2).toString());
    // Attribute 13 is Value in OPC UA. A search is enough, because only the 42 from the file
    // matters and not how the snapshot writes a variant.
    EXPECT_NE(speed.attributes.at(13).find("42"), std::string::npos) << speed.attributes.at(13);
}

TEST_F(ImportFiles, AFailureInEitherPassLeavesTheAddressSpaceAsItWas) {
    struct Case {
        const char* name;
        std::string node;
        unsigned int status;
        int pass;
    };
    // The first two fail while nodes are created: the model maps no index 3, and i=85 exists while
    // no duplicate callback is set. The others name valid new nodes whose references or data type
    // are wrong, so they get through the first pass and fail in the second.
    const std::vector<Case> cases = {
        {"unmapped namespace", "<UAObject NodeId=\"ns=3;i=99\" BrowseName=\"1:X\"/>",
         ModelDesignerStatus_BadNamespaceUnknown, 1},
        {"existing node without a callback", "<UAObject NodeId=\"i=85\" BrowseName=\"Objects\"/>",
         ModelDesignerStatus_BadInvalidState, 1},
        {"remote target",
         "<UAObject NodeId=\"ns=1;i=99\" BrowseName=\"1:X\"><DisplayName>X</DisplayName><References>"
         "<Reference ReferenceType=\"i=35\" IsForward=\"false\">svr=1;i=85</Reference></References></UAObject>",
         ModelDesignerStatus_BadNotSupported, 2},
        {"data type of another class",
         "<UAVariable NodeId=\"ns=1;i=99\" BrowseName=\"1:X\" DataType=\"i=58\"><DisplayName>X</DisplayName>"
         "<References><Reference ReferenceType=\"i=40\">i=63</Reference></References></UAVariable>",
         ModelDesignerStatus_BadDataTypeInvalid, 2},
        {"reference type that is no reference type",
         "<UAObject NodeId=\"ns=1;i=99\" BrowseName=\"1:X\"><DisplayName>X</DisplayName><References>"
         "<Reference ReferenceType=\"i=85\" IsForward=\"false\">i=85</Reference></References></UAObject>",
         ModelDesignerStatus_Bad, 2},
    };
    for (const Case& c : cases) {
        s_reports.clear();
        // The offset of c within the vector is its index, which gives every case a file name of
        // its own.
        const TempFile file(std::to_string(&c - cases.data()), ModelWith(c.node));
        // The cases share one running server, so each is compared with the state just before it
        // and not with the state at the start of the test.
        const Nodeset2Snapshot::Snapshot before = Take();
        const Result result = Import(file.path());
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << reports();
        EXPECT_EQ(result.failedPass, c.pass) << c.name;
        const std::vector<std::string> differences = Differences(before, Take());
        EXPECT_TRUE(differences.empty()) << c.name << "\n" << Describe(differences) << reports();
        // One error, at the added element: the line before the document's end tag.
        const std::string text = ReadText(file.path());
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + text.rfind("</UANodeSet>"), '\n'));
        int errors = 0;
        // Adds 1 only for a report of level 8 whose status, file and line all match, so other
        // messages neither help nor hurt the count.
        for (const Reported& report : s_reports)
            errors += report.level == 8 && report.status == c.status && report.file == file.path() &&
                      report.line == line;
        EXPECT_EQ(errors, 1) << c.name << " at line " << line << "\n" << reports();
    }
}

// Hostile files found by fuzzing: whatever the file does to nodes it does not name, the rollback undoes.
TEST_F(ImportFiles, RollbackRestoresTheReferencesOfNodesTheFileOnlyPointsAt) {
    struct Case {
        const char* file;
        unsigned int status;
        int pass;
    };
    /* Both files' types claim the one supertype of an existing node, which
     * the reference pass refuses (before the later node it would fail at). */
    const std::vector<Case> cases = {
        // The file's type would take BaseDataVariableType's one supertype.
        {"supertype_replaced_then_failed.xml", ModelDesignerStatus_BadReferenceNotAllowed, 2},
        // The same for Int32, whose supertype is its only reference: removing the file's type must not take it along.
        {"only_reference_replaced_then_failed.xml", ModelDesignerStatus_BadReferenceNotAllowed, 2},
    };
    for (const Case& c : cases) {
        // A fresh server for every case, so a reference lost in one cannot hide or cause a
        // difference in the next.
        stop();
        start(true);
        const Nodeset2Snapshot::Snapshot before = Take();
        const Result result = Import(DataDir + c.file);
        EXPECT_EQ(result.status, c.status) << c.file << "\n" << reports();
        EXPECT_EQ(result.failedPass, c.pass) << c.file;
        const std::vector<std::string> differences = Differences(before, Take());
        EXPECT_TRUE(differences.empty()) << c.file << "\n" << Describe(differences) << reports();
    }
}

/* A file may add references to nodes that were there before, but never
 * take the place of one they hold only once: the Server object's type
 * definition, FolderType's supertype, an instance declaration's modelling
 * rule, also through a reference type of the file's below HasSubtype. Each
 * is refused at its element with the three ids, and nothing of the file
 * stays. */
TEST_F(ImportFiles, AFileCannotRetypeOrReparentAnExistingNode) {
    const std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
                               "<NamespaceUris><Uri>urn:ostrik:core_server:demo</Uri></NamespaceUris>\n";
    // Deliberately left open after the first reference: every case that uses it has to add its own
    // references and then close both References and UAObjectType.
    const std::string type = "<UAObjectType NodeId=\"ns=1;s=RvType\" BrowseName=\"1:RvType\"><DisplayName>RvType"
                             "</DisplayName><References><Reference ReferenceType=\"i=45\" IsForward=\"false\">i=58"
                             "</Reference>";
    struct Case {
        const char* name;
        std::string nodes;  // on the file's fourth line
        // Pieces that must each occur in the report. The message is split around the namespace
        // index, which is known only once the file has been loaded.
        std::vector<std::string> message;
    };
    // In OPC UA, i=40 is HasTypeDefinition, i=45 HasSubtype and i=37 HasModellingRule. An inverse
    // i=40 to i=2253 on the new type makes that type the Server object's type definition. The
    // first case also claims i=61, but the pass stops at the first conflict, so only the i=40
    // message is expected.
    const std::vector<Case> cases = {
        {"type definition and supertype, as found",
         type + "<Reference ReferenceType=\"i=40\" IsForward=\"false\">i=2253</Reference>"
                "<Reference ReferenceType=\"i=45\">i=61</Reference></References></UAObjectType>",
         {"UAObjectType ns=", ";s=RvType: ", "The reference i=40 from i=2253 to ns=", ";s=RvType would take the place of "
          "the reference i=40 to i=2004 of the existing node i=2253"}},
        {"supertype",
         type + "<Reference ReferenceType=\"i=45\">i=61</Reference></References></UAObjectType>",
         {"The reference i=45 from ns=", ";s=RvType to i=61 would take the place of the reference i=45 from i=58 of "
          "the existing node i=61"}},
        {"modelling rule",
         "<UAObject NodeId=\"ns=1;s=Rule\" BrowseName=\"1:Rule\"><DisplayName>Rule</DisplayName><References>"
         "<Reference ReferenceType=\"i=40\">i=77</Reference>"
         "<Reference ReferenceType=\"i=37\" IsForward=\"false\">i=2005</Reference></References></UAObject>",
         {"The reference i=37 from i=2005 to ns=", ";s=Rule would take the place of the reference i=37 to i=78 of "
          "the existing node i=2005"}},
        {"supertype through the file's own subtype of HasSubtype",
         "<UAReferenceType NodeId=\"ns=1;s=Derives\" BrowseName=\"1:Derives\"><DisplayName>Derives</DisplayName>"
         "<References><Reference ReferenceType=\"i=45\" IsForward=\"false\">i=45</Reference></References>"
         "</UAReferenceType>" +
             type + "<Reference ReferenceType=\"ns=1;s=Derives\">i=61</Reference></References></UAObjectType>",
         {";s=Derives from ns=", ";s=RvType to i=61 replaced a reference that the existing node i=61 holds only "
          "once"}},
        // A root of a type tree has no supertype to replace; it must not get one either.
        {"supertype of BaseObjectType",
         "<UAObjectType NodeId=\"ns=1;s=Above\" BrowseName=\"1:Above\"><DisplayName>Above</DisplayName><References>"
         "<Reference ReferenceType=\"i=45\">i=58</Reference></References></UAObjectType>",
         {"UAObjectType ns=", ";s=Above: ", "The reference i=45 from ns=", ";s=Above to i=58 would give the existing node "
          "i=58, which has no supertype, the supertype ns=", "did not create"}},
        {"supertype of References",
         "<UAReferenceType NodeId=\"ns=1;s=AboveRefs\" BrowseName=\"1:AboveRefs\"><DisplayName>AboveRefs"
         "</DisplayName><References><Reference ReferenceType=\"i=45\">i=31</Reference></References>"
         "</UAReferenceType>",
         {"The reference i=45 from ns=", ";s=AboveRefs to i=31 would give the existing node i=31, which has no "
          "supertype"}},
        {"supertype of BaseObjectType through the file's own subtype of HasSubtype",
         "<UAReferenceType NodeId=\"ns=1;s=Derives\" BrowseName=\"1:Derives\"><DisplayName>Derives</DisplayName>"
         "<References><Reference ReferenceType=\"i=45\" IsForward=\"false\">i=45</Reference></References>"
         "</UAReferenceType>"
         "<UAObjectType NodeId=\"ns=1;s=Above\" BrowseName=\"1:Above\"><DisplayName>Above</DisplayName><References>"
         "<Reference ReferenceType=\"ns=1;s=Derives\">i=58</Reference></References></UAObjectType>",
         {";s=Derives from ns=", ";s=Above to i=58 would give the existing node i=58, which has no supertype"}},
        {"supertype of BaseDataType",
         "<UADataType NodeId=\"ns=1;s=AboveData\" BrowseName=\"1:AboveData\"><DisplayName>AboveData"
         "</DisplayName><References><Reference ReferenceType=\"i=45\">i=24</Reference></References></UADataType>",
         {"The reference i=45 from ns=", ";s=AboveData to i=24 would give the existing node i=24, which has no "
          "supertype"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted for each case, so an existing node changed by one case cannot affect the
        // checks of the next.
        stop();
        start(true);
        const TempFile file("unique" + std::to_string(&c - cases.data()), header + c.nodes + "\n</UANodeSet>\n");
        const Nodeset2Snapshot::Snapshot before = Take();
        const Result result = Import(file.path());
        EXPECT_EQ(result.status, ModelDesignerStatus_BadReferenceNotAllowed) << reports();
        // The first pass creates the new nodes without their references, so a clash with an
        // existing node can come up only in the second.
        EXPECT_EQ(result.failedPass, 2);
        int errors = 0;
        for (const Reported& report : s_reports) {
            // Reports of other levels are skipped; the single report of level 8 has to carry the
            // status, the file, the line and every piece of the message.
            if (report.level != 8) continue;
            ++errors;
            EXPECT_EQ(report.status, ModelDesignerStatus_BadReferenceNotAllowed);
            EXPECT_EQ(report.file, file.path());
            EXPECT_EQ(report.line, 4);
            for (const std::string& part : c.message) EXPECT_NE(report.message.find(part), std::string::npos) << report.message;
        }
        EXPECT_EQ(errors, 1) << reports();
        const Nodeset2Snapshot::Snapshot after = Take();
        const std::vector<std::string> differences = Differences(before, after);
        EXPECT_TRUE(differences.empty()) << Describe(differences) << reports();
        // Said outright, the facts a retyping would break.
        EXPECT_EQ(after.nodes.at("i=2253").references.count("-> i=40 " + Expanded(Numeric(0, 2004)).toString()), 1u);
        // Read from the lower end: FolderType, i=61, still has BaseObjectType, i=58, as its
        // supertype.
        EXPECT_EQ(after.nodes.at("i=61").references.count("<- i=45 " + Expanded(Numeric(0, 58)).toString()), 1u);
        EXPECT_EQ(after.nodes.at("i=2005").references.count("-> i=37 " + Expanded(Numeric(0, 78)).toString()), 1u);
        // These are the roots of the object, reference and data type trees. An entry starting with
        // "<- i=45 " would be a supertype; the space after the number keeps longer ids such as
        // i=450 from matching.
        for (const char* root : {"i=58", "i=31", "i=24"}) {
            const auto& references = after.nodes.at(root).references;
            EXPECT_TRUE(std::none_of(references.begin(), references.end(),
                                     [](const std::string& r) { return r.rfind("<- i=45 ", 0) == 0; }))
                << root << " has a supertype";
        }
        // The file's URI must not stay behind in the namespace table after the rollback either.
        EXPECT_EQ(after.namespaces, before.namespaces);
    }
}

/* What companion models do to existing nodes stays allowed: an Organizes
 * from the Objects folder and a HasComponent from the Server object to the
 * file's objects, the file's type below an existing type (inverse and
 * forward HasSubtype) with an instance of it, and a new instance of an
 * existing type. */
TEST_F(ImportFiles, ReferencesToExistingNodesStillImport) {
    // BoxType names no supertype itself and gets it from the forward i=45 in the element for i=61;
    // in the same way Pump gets its place from the element for i=85. This covers references that
    // an existing node's element adds to new nodes.
    const TempFile file(
        "ordinary",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
        "<NamespaceUris><Uri>urn:test:file:ordinary</Uri></NamespaceUris>\n"
        "<UAObjectType NodeId=\"ns=1;i=1\" BrowseName=\"1:PumpType\"><DisplayName>PumpType</DisplayName><References>"
        "<Reference ReferenceType=\"i=45\" IsForward=\"false\">i=58</Reference></References></UAObjectType>\n"
        "<UAObjectType NodeId=\"ns=1;i=2\" BrowseName=\"1:BoxType\"><DisplayName>BoxType</DisplayName>"
        "</UAObjectType>\n"
        "<UAObject NodeId=\"ns=1;i=3\" BrowseName=\"1:Pump\"><DisplayName>Pump</DisplayName><References>"
        "<Reference ReferenceType=\"i=40\">ns=1;i=1</Reference></References></UAObject>\n"
        "<UAObject NodeId=\"ns=1;i=4\" BrowseName=\"1:Part\"><DisplayName>Part</DisplayName><References>"
        "<Reference ReferenceType=\"i=40\">i=61</Reference>"
        "<Reference ReferenceType=\"i=47\" IsForward=\"false\">i=2253</Reference></References></UAObject>\n"
        "<UAObject NodeId=\"i=85\" BrowseName=\"Objects\"><DisplayName>Objects</DisplayName><References>"
        "<Reference ReferenceType=\"i=35\">ns=1;i=3</Reference></References></UAObject>\n"
        "<UAObjectType NodeId=\"i=61\" BrowseName=\"FolderType\"><DisplayName>FolderType</DisplayName><References>"
        "<Reference ReferenceType=\"i=45\">ns=1;i=2</Reference></References></UAObjectType>\n"
        "</UANodeSet>\n");
    // The file has elements for i=85 and i=61, which already exist. Without a callback to decide
    // about them, the first pass would fail with BadInvalidState.
    answerDuplicates();
    const Result result = Import(file.path());
    ASSERT_EQ(result.status, ModelDesignerStatus_Good) << reports();
    // One question for i=85 and one for i=61. Existing nodes that are only the target of a
    // reference, such as i=2253, are not asked about.
    EXPECT_EQ(s_duplicateCalls, 2);
    const unsigned short ns = indexOf("urn:test:file:ordinary");
    const Nodeset2Snapshot::Snapshot after = Take();
    // Uses find and not at, so a node that was never created gives false and a readable failure
    // where at would throw.
    const auto has = [&after](const NodeIdStruct& id, const std::string& reference) {
        const auto found = after.nodes.find(id.toString());
        return found != after.nodes.end() && found->second.references.count(reference) == 1;
    };
    const std::string objects = Expanded(Numeric(0, 85)).toString();
    EXPECT_TRUE(has(Numeric(ns, 1), "<- i=45 " + Expanded(Numeric(0, 58)).toString()));
    // The file states this one as a forward reference on FolderType, but it is checked from
    // BoxType, which shows that the reference is visible at both ends.
    EXPECT_TRUE(has(Numeric(ns, 2), "<- i=45 " + Expanded(Numeric(0, 61)).toString()));
    EXPECT_TRUE(has(Numeric(ns, 3), "-> i=40 " + Expanded(Numeric(ns, 1)).toString()));
    EXPECT_TRUE(has(Numeric(ns, 3), "<- i=35 " + objects));
    EXPECT_TRUE(has(Numeric(ns, 4), "-> i=40 " + Expanded(Numeric(0, 61)).toString()));
    EXPECT_TRUE(has(Numeric(ns, 4), "<- i=47 " + Expanded(Numeric(0, 2253)).toString()));
    // The existing nodes keep what they had.
    EXPECT_TRUE(has(Numeric(0, 2253), "-> i=40 " + Expanded(Numeric(0, 2004)).toString()));
    // FolderType has gained a subtype and kept its supertype. A type may have many subtypes, so
    // the forward i=45 replaces nothing.
    EXPECT_TRUE(has(Numeric(0, 61), "<- i=45 " + Expanded(Numeric(0, 58)).toString()));
}

// One pass that creates and connects at once meets an existing node as a target before the file names it:
// both records of it agree that the reference the file added goes.
TEST_F(ImportFiles, RollbackOfOnePassRestoresANodeMetAsTargetBeforeItIsNamed) {
    // The file names nodes that already exist, so the pass needs an answer for them to get as far
    // as the failure it is meant to reach.
    answerDuplicates();
    const Nodeset2Snapshot::Snapshot before = Take();
    // The Import helper always splits the work into two passes, so the importer is driven by hand
    // here.
    XmlParser parser;
    ASSERT_EQ(parser.setFile(DataDir + "pointed_at_then_named.xml"), ModelDesignerStatus_Good);
    UaNodeSet2Importer importer(parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    NamespaceMap map;
    // Both flags are set: each node is created and connected before the next element is read, so a
    // reference can touch an existing node before that node's own element comes up.
    EXPECT_EQ(importer.import(XmlElementKindAll, map, true, true), ModelDesignerStatus_BadNotSupported) << reports();
    // Two questions prove that the pass got beyond the named nodes before it failed, so the
    // rollback really has both records to bring together.
    EXPECT_EQ(s_duplicateCalls, 2);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    const std::vector<std::string> differences = Differences(before, Take());
    EXPECT_TRUE(differences.empty()) << Describe(differences) << reports();
}

// A file from a client cannot make one import hold more nodes or references than the importer's bounds.
TEST_F(ImportFiles, TheNodeAndReferenceBoundsFailThePassAndRollBack) {
    struct Case {
        const char* name;
        Limits limits;
        unsigned int status;
        int pass;
        const char* message;
    };
    // The model creates 8 nodes and adds 10 references.
    const std::vector<Case> cases = {
        {"node bound", {7, 0}, ModelDesignerStatus_BadImportError, 1, "node limit of 7 nodes"},
        {"reference bound", {0, 9}, ModelDesignerStatus_BadImportError, 2, "reference limit of 9 references"},
        {"both bounds just met", {8, 10}, ModelDesignerStatus_Good, 0, nullptr},
    };
    // The bounds are inclusive. With 7 allowed, the eighth node fails the creation pass; with 9
    // allowed, the tenth reference fails the second pass; 8 and 10 fit exactly and the import goes
    // through.
    for (const Case& c : cases) {
        stop();
        start(true);
        const Nodeset2Snapshot::Snapshot before = Take();
        const Result result = Import(DataDir + "import_model.xml", ApiObjectCreation_None, c.limits);
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << reports();
        EXPECT_EQ(result.failedPass, c.pass) << c.name;
        // A null message marks the case that succeeds. It has changed the address space and
        // reported no error, so the checks for an undone import do not apply.
        if (c.message == nullptr) continue;
        EXPECT_TRUE(Differences(before, Take()).empty()) << c.name << "\n" << Describe(Differences(before, Take()));
        int errors = 0;
        // The limit has to be named in the message together with the file. The line only needs to
        // be known, since the test does not fix which element goes over the bound.
        for (const Reported& report : s_reports)
            errors += report.level == 8 && report.status == c.status &&
                      report.message.find(c.message) != std::string::npos &&
                      report.file == DataDir + "import_model.xml" && report.line > 0;
        EXPECT_EQ(errors, 1) << c.name << "\n" << reports();
    }
    // A new importer on which no setter was called and no file was set: both bounds must already
    // hold the class's defaults.
    XmlParser parser;
    const UaNodeSet2Importer importer(parser);
    EXPECT_EQ(importer.getMaxNodes(), UaNodeSet2Importer::DefaultMaxNodes);
    EXPECT_EQ(importer.getMaxReferences(), UaNodeSet2Importer::DefaultMaxReferences);
}

TEST_F(ImportFiles, ASecondImportOfTheSameFileIsDecidedPerNode) {
    ASSERT_EQ(Import(DataDir + "import_model.xml").status, ModelDesignerStatus_Good) << reports();
    // The state after the first import serves both later comparisons, because neither the refused
    // nor the kept import may change it.
    const Nodeset2Snapshot::Snapshot first = Take();
    // Without a duplicate-node callback the first node fails and nothing changes.
    s_reports.clear();
    EXPECT_EQ(Import(DataDir + "import_model.xml").status, ModelDesignerStatus_BadInvalidState);
    EXPECT_TRUE(Differences(first, Take()).empty()) << Describe(Differences(first, Take()));
    // Keeping every node: nothing is created, every reference is there once.
    answerDuplicates();
    s_reports.clear();
    EXPECT_EQ(Import(DataDir + "import_model.xml").status, ModelDesignerStatus_Good) << reports();
    EXPECT_TRUE(Differences(first, Take()).empty()) << Describe(Differences(first, Take()));
    // The model has eight nodes and each is asked about once, so the reference pass does not ask
    // again.
    EXPECT_EQ(s_duplicateCalls, 8);
}

// The public objects the reference pass asks the object interface for, by option.
std::vector<std::string> s_askedFor;
// A plain function for the callback table, so it leaves what it saw in s_askedFor. A null or empty
// extension is marked in the recorded text. It returns no object, and the import is still expected
// to succeed.
void* RecordCreate(void*, const NodeIdStruct* nodeId, const NodeIdStruct*, const ByteStringStruct* extension) {
    const bool withXml = extension != nullptr && extension->m_length > 0;
    s_askedFor.push_back(nodeId->toString() + (withXml ? "" : " without its XML"));
    return nullptr;
}

TEST_F(ImportFiles, PublicObjectsFollowTheCreationOption) {
    struct Case {
        tagEnumApiObjectCreation option;
        size_t asked;
        bool namespaceZero;
    };
    // The model's eight nodes and the added i=40000 make nine. Leaving out the default nodes drops
    // the one in namespace 0 and gives eight; with None the callback is not asked at all.
    const std::vector<Case> cases = {
        {ApiObjectCreation_All, 9, true},
        {ApiObjectCreation_AllExceptDefaultNodes, 8, false},
        {ApiObjectCreation_None, 0, false},
    };
    // i=40000 lies in namespace 0 but is a new node, so it is created without a duplicate
    // decision. It is what makes the first two options differ.
    const TempFile file("zero", ModelWith("<UAObject NodeId=\"i=40000\" BrowseName=\"Zero\"><DisplayName>Zero</DisplayName>"
                                          "<References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
                                          "<Reference ReferenceType=\"i=40\">i=58</Reference></References></UAObject>"));
    // All entries start as null, so creating objects is the only callback this table offers.
    QxCommonCallbackFunctions table = {};
    table.m_QxCreateApiObject = &RecordCreate;
    for (const Case& c : cases) {
        stop();
        start(true);
        // Cleared after the restart and before the table is installed, so only requests made by
        // the import below are counted.
        s_askedFor.clear();
        QxCommonAdvise(&table);
        const Result result = Import(file.path(), c.option);
        QxCommonCallbackFunctions empty = {};
        // The empty table takes the callback out again before the results are checked, so the next
        // restart and later tests do not call RecordCreate.
        QxCommonAdvise(&empty);
        EXPECT_EQ(result.status, ModelDesignerStatus_Good) << c.option << reports();
        std::string asked;
        for (const std::string& id : s_askedFor) asked += id + "\n";
        EXPECT_EQ(s_askedFor.size(), c.asked) << c.option << "\n" << asked;
        // The comparison is with the whole entry, so a request for i=40000 that came without its
        // XML would not be counted here.
        EXPECT_EQ(std::count(s_askedFor.begin(), s_askedFor.end(), "i=40000"), c.namespaceZero ? 1 : 0) << asked;
        EXPECT_EQ(asked.find("without its XML"), std::string::npos) << asked;
    }
}

}  // namespace importer_files_test
