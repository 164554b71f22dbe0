// The NodeSet2 import transaction over hand-made node records: namespace
// maps, each node class, warnings, duplicates, references, commit and
// rollback, with the address space compared before and after.
#include <functional>

#include "importer_fixture.h"

namespace importer_test {

using namespace importer_fixture;
using Nodeset2Snapshot::Describe;
using Nodeset2Snapshot::Differences;
using Nodeset2Snapshot::Take;

// Standard node identifiers of namespace 0: the first four are reference types, 85 is the Objects
// folder, the rest are type definitions. They are bare numbers, so a reference type goes to
// Record::reference as it is, while a target node must be wrapped in Numeric(0, ...).
const unsigned int cOrganizes = 35;
const unsigned int cHasComponent = 47;
const unsigned int cHasProperty = 46;
const unsigned int cHasTypeDefinition = 40;
const unsigned int cObjectsFolder = 85;
const unsigned int cBaseObjectType = 58;
const unsigned int cFolderType = 61;
const unsigned int cBaseDataVariableType = 63;
const unsigned int cPropertyType = 68;

// Drives the importer one record at a time, by creationSteps and then referenceSteps, so a test
// can look at the address space between the two passes, which a whole file import would not allow.
class Importer : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        // The index is the one the server hands out, not a fixed number, so ids and expected texts
        // must be built from m_ns.
        m_ns = addNamespace("urn:test:import:model");
    }
    // The tests take separate ranges of numbers. Keep 999 and 4242 unassigned:
    // ReferencePassOutcomes needs them to name no node.
    NodeIdStruct id(unsigned int number) { return Numeric(m_ns, number); }
    // An object below the Objects folder, of the folder type.
    std::unique_ptr<Record> object(unsigned int number, const std::string& name) {
        std::unique_ptr<Record> record(new Record(XmlElementKindUAObject, id(number), name));
        // The false makes the reference inverse: it is stated at the new node, but Objects is its
        // source. With the type definition given as well, an object made here draws no warning for
        // a missing one.
        record->reference(cOrganizes, Numeric(0, cObjectsFolder), false)
            .reference(cHasTypeDefinition, Numeric(0, cFolderType));
        return record;
    }
    // Both passes over the records in one transaction, then commit.
    void importAndCommit(const std::vector<Record*>& records) {
        // A fatal assertion in this helper leaves only the helper, not the test that called it, so
        // a failed set-up can show up again as later failures in the test.
        XmlParser parser;
        UaNodeSet2Importer importer(parser);
        importer.setApiObjectCreateOption(ApiObjectCreation_None);
        ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
        // All nodes are created before the first reference is handled, so the records may refer to
        // each other in any order. With both steps in one loop, a reference to a later record
        // would meet a target that does not exist yet.
        for (Record* record : records) ASSERT_EQ(importer.creationSteps(root(), &record->r), 0u) << reports();
        for (Record* record : records) ASSERT_EQ(importer.referenceSteps(root(), &record->r), 0u) << reports();
        ASSERT_EQ(importer.commitTransaction(), ModelDesignerStatus_Good);
    }
    void expectUnchanged(const Nodeset2Snapshot::Snapshot& before) {
        // Call this after the rollback: the second snapshot is taken here, at the moment of the
        // call, and the collected reports are printed with the differences.
        const std::vector<std::string> differences = Differences(before, Take());
        EXPECT_TRUE(differences.empty()) << Describe(differences) << reports();
    }

    unsigned short m_ns = 0;
    // No file is set on this parser in these tests; it only serves to construct importers whose
    // steps are called directly with records.
    XmlParser m_parser;
};

// ------------------------------------------------------------------ namespaces

TEST_F(Importer, NamespaceUrisAreMappedAndOnlyNewOnesListed) {
    while (namespaceCount() < 4) addNamespace("urn:test:filler:" + std::to_string(namespaceCount()));
    // The fillers bring the table to four entries, 0 to 3, so this URI gets index 4. The expected
    // maps below have that 4 written into them.
    ASSERT_EQ(addNamespace("urn:A"), 4);
    // The index the first new URI will get. It stays right for each case because the rollback at
    // the end of the loop body shrinks the table again.
    const unsigned short next = static_cast<unsigned short>(namespaceCount());
    struct Case {
        std::vector<std::string> uris;
        NamespaceMap expected;
        std::vector<unsigned short> added;
    };
    // A map leads from the file's index to the server's. The first URI of a file has index 1, and
    // 0 stands for the standard namespace. In the second case that namespace is listed explicitly
    // and takes no number, so urn:A is still 1 although it is second in the list. An empty list
    // leaves the map empty, without even the entry for 0.
    const std::vector<Case> cases = {
        {{"urn:A", "urn:B"}, {{0, 0}, {1, 4}, {2, next}}, {next}},
        {{"http://opcfoundation.org/UA/", "urn:A"}, {{0, 0}, {1, 4}}, {}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        const Nodeset2Snapshot::Snapshot before = Take();
        UaNodeSet2Importer importer(m_parser);
        ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
        NamespaceMap map;
        std::string message;
        EXPECT_EQ(importer.addNamespaceUris(c.uris, map, &message), ModelDesignerStatus_Good);
        EXPECT_EQ(map, c.expected) << c.uris.size();
        EXPECT_EQ(importer.addedNamespaceIndexes(), c.added);
        // The repeated call passes no message pointer and, in the first two cases, a map that is
        // already filled. In the third case the map is still empty and the call is refused all the
        // same, so a filled map is not the only ground for this status.
        EXPECT_EQ(importer.addNamespaceUris(c.uris, map, nullptr), ModelDesignerStatus_BadInvalidArgument);
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
        expectUnchanged(before);
    }
}

/* The URIs a file adds that the server does not know: at the bound they
 * all go in and NamespaceArray is written once (writing it per URI copied
 * the whole table each time: 10,000 URIs took two minutes); one past it
 * the file is refused naming the bound and nothing is added. URIs the
 * server knows and a URI the file lists twice do not count. */
TEST_F(Importer, NewNamespaceUrisAreBoundedAndWrittenIntoTheArrayOnce) {
    // Set on the importer below, so that the test reaches the limit with 300 URIs instead of the
    // default number.
    const unsigned int bound = 300;
    struct Case {
        unsigned int fresh;
        unsigned int status;
    };
    for (const Case c : {Case{bound, ModelDesignerStatus_Good}, Case{bound + 1, ModelDesignerStatus_BadImportError}}) {
        const Nodeset2Snapshot::Snapshot before = Take();
        // One known URI in front and one repeat at the end surround the new ones. At the bound the
        // list therefore has 302 entries of which 300 count, and it must still be accepted.
        std::vector<std::string> uris = {"urn:test:import:model"};
        for (unsigned int i = 0; i < c.fresh; ++i) uris.push_back("urn:test:fresh:" + std::to_string(i));
        uris.push_back("urn:test:fresh:0");
        UaNodeSet2Importer importer(m_parser);
        importer.setMaxNewNamespaceUris(bound);
        ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
        NamespaceMap map;
        std::string message;
        // The counter keeps running over the life of the server root, so only the difference to
        // this reading says what the one call wrote.
        const unsigned long long writes = m_root->getNamespaceArrayWriteCount();
        EXPECT_EQ(importer.addNamespaceUris(uris, map, &message), c.status) << c.fresh << ": " << message;
        if (c.status == ModelDesignerStatus_Good) {
            EXPECT_EQ(m_root->getNamespaceArrayWriteCount() - writes, 1u);
            EXPECT_EQ(importer.addedNamespaceIndexes().size(), bound);
            EXPECT_EQ(Take().namespaces.size(), before.namespaces.size() + bound);
            // File index 1 is the known URI, 2 to 301 are the fresh ones numbered 0 to 299, and
            // 302, which is bound + 2, is the repeat of fresh number 0. Hence 302 and 2 must lead
            // to the same server index.
            EXPECT_EQ(map.at(1), m_ns);
            EXPECT_EQ(map.at(static_cast<unsigned short>(bound + 2)), map.at(2)) << "a URI listed twice maps once";
            EXPECT_EQ(Take().namespaces.at(map.at(2)), "urn:test:fresh:0");
        } else {
            EXPECT_EQ(message, "The file adds " + std::to_string(bound + 1) +
                                   " namespace URIs the server does not know, more than the import's bound of " +
                                   std::to_string(bound) + " (setMaxNewNamespaceUris).");
            // The refusal hands out no partial result: even the URI the server knows is missing
            // from the map.
            EXPECT_TRUE(map.empty());
            EXPECT_TRUE(importer.addedNamespaceIndexes().empty());
            EXPECT_EQ(Take().namespaces, before.namespaces);
        }
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
        expectUnchanged(before);
    }
    // A new importer still has the default, so the bound set above belongs to one importer and is
    // not shared.
    EXPECT_EQ(UaNodeSet2Importer(m_parser).getMaxNewNamespaceUris(), UaNodeSet2Importer::DefaultMaxNewNamespaceUris);
}

TEST_F(Importer, ServerUrisAreAddedOnceAndRolledBack) {
    const Nodeset2Snapshot::Snapshot before = Take();
    UaNodeSet2Importer importer(m_parser);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    std::string message;
    EXPECT_EQ(importer.addServerUris({"urn:server:one", "urn:server:one", "urn:server:two"}, &message),
              ModelDesignerStatus_Good);
    // Three URIs are given and two of them are equal, which leaves two new entries.
    EXPECT_EQ(importer.addedServerUriIndexes().size(), 2u);
    // Makes sure that something was changed at all; otherwise the comparison after the rollback
    // would pass without proving anything.
    EXPECT_NE(Take().serverUris, before.serverUris);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    expectUnchanged(before);
}

TEST_F(Importer, PassesAreRefusedOutsideATransactionAndWithAMapForTheNamespaceTable) {
    UaNodeSet2Importer importer(m_parser);
    NamespaceMap empty;
    // Without an open transaction a pass, a commit and a rollback are each refused with the same
    // status.
    EXPECT_EQ(importer.import(XmlElementKindAll, empty, true, false), ModelDesignerStatus_BadInvalidState);
    EXPECT_EQ(importer.commitTransaction(), ModelDesignerStatus_BadInvalidState);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_BadInvalidState);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    // The refused second begin leaves the first transaction open: the passes below are judged on
    // their arguments, and the rollback at the end still succeeds.
    EXPECT_EQ(importer.beginTransaction(), ModelDesignerStatus_BadInvalidState);
    NamespaceMap filled = {{1, 4}};
    // A pass that reads the namespace URIs wants to fill the map itself, so it takes only an empty
    // one. The caller's entries must come back untouched.
    EXPECT_EQ(importer.import(XmlElementKindNamespaceUris | XmlElementKindNodes, filled, true, false),
              ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(filled, (NamespaceMap{{1, 4}}));
    EXPECT_TRUE(s_reports.empty()) << "refused before reading: " << reports();
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    // A rollback closes the transaction, so a second one finds nothing open.
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_BadInvalidState);
}

// ------------------------------------------------------------------ node classes and warnings

TEST_F(Importer, EachNodeClassIsCreatedInsertedAndRolledBack) {
    struct Case {
        unsigned int kind;
        unsigned int nodeClass;
    };
    // The class numbers are those of the OPC UA NodeClass enumeration, where each class is a
    // separate bit. The rows do not follow their numeric order: View, 128, comes before
    // ObjectType, 8.
    const std::vector<Case> cases = {
        {XmlElementKindUAObject, 1},       {XmlElementKindUAVariable, 2},   {XmlElementKindUAMethod, 4},
        {XmlElementKindUAView, 128},       {XmlElementKindUAObjectType, 8}, {XmlElementKindUAVariableType, 16},
        {XmlElementKindUADataType, 64},    {XmlElementKindUAReferenceType, 32},
    };
    const Nodeset2Snapshot::Snapshot before = Take();
    UaNodeSet2Importer importer(m_parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    std::vector<std::unique_ptr<Record>> records;
    for (size_t i = 0; i < cases.size(); ++i) {
        records.emplace_back(new Record(cases[i].kind, id(100 + static_cast<unsigned int>(i)), "N" + std::to_string(i)));
        Record& record = *records.back();
        record.reference(cOrganizes, Numeric(0, cObjectsFolder), false);
        // Objects and variables get a type definition because they would be warned about without
        // one, and the test demands an empty report list at the end.
        if (cases[i].kind == XmlElementKindUAObject) record.reference(cHasTypeDefinition, Numeric(0, cBaseObjectType));
        if (cases[i].kind == XmlElementKindUAVariable)
            record.reference(cHasTypeDefinition, Numeric(0, cBaseDataVariableType));
        ASSERT_EQ(importer.creationSteps(root(), &record.r), ModelDesignerStatus_Good) << i << record.r.message << reports();
        // The node can be looked up right after the creation step, before its references are
        // handled. The lookup hands the test a reference of its own, which it gives back with
        // QxBRelease.
        void* made = node(id(100 + static_cast<unsigned int>(i)));
        ASSERT_NE(made, nullptr) << i;
        unsigned int nodeClass = 0;
        EXPECT_EQ(QxSBaseNodeGetNodeClass(made, &nodeClass), 0u);
        EXPECT_EQ(nodeClass, cases[i].nodeClass) << i;
        EXPECT_EQ(QxSBaseNodeGetBrowseNameHandle(made)->toString(), QualifiedNameStruct(("N" + std::to_string(i)).c_str(), m_ns).toString());
        QxBRelease(made);
    }
    // Counted before the rollback, which empties the list. Each of the eight records adds exactly
    // one entry.
    EXPECT_EQ(importer.insertedNodes().size(), cases.size());
    // Runs as a second loop, after all nodes exist, in the same order of passes as an import of a
    // file.
    for (auto& record : records) EXPECT_EQ(importer.referenceSteps(root(), &record->r), ModelDesignerStatus_Good);
    EXPECT_TRUE(s_reports.empty()) << reports();
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    expectUnchanged(before);
}

// The count of a row is compared twice: with the warnings of that text and with all reports of the
// step. A row must therefore not cause a second, unrelated report, which is why the access level
// rows carry a type definition.
TEST_F(Importer, UnsupportedAttributesAndMissingTypeDefinitionsWarnOnce) {
    struct Case {
        const char* name;
        unsigned int kind;
        std::function<void(Record&)> shape;
        const char* warning;
        int count;
    };
    const std::vector<Case> cases = {
        {"object without type", XmlElementKindUAObject, [](Record&) {}, "The object does not have a type definition", 1},
        {"object with type", XmlElementKindUAObject,
         [](Record& r) { r.reference(cHasTypeDefinition, Numeric(0, cBaseObjectType)); },
         "The object does not have a type definition", 0},
        {"variable without type", XmlElementKindUAVariable, [](Record&) {},
         "The variable does not have a type definition", 1},
        {"user access 0, access 3", XmlElementKindUAVariable,
         [](Record& r) {
             r.reference(cHasTypeDefinition, Numeric(0, cBaseDataVariableType));
             // Level 0 beside access level 3 warns. The two rows below, with user levels 3 and 1,
             // do not, so a mere difference between the levels is not enough for the warning.
             r.r.accessLevel = 3;
             r.r.userAccessLevel = 0;
         },
         "Import of UserAccessLevel is not supported.", 1},
        {"user access equal", XmlElementKindUAVariable,
         [](Record& r) {
             r.reference(cHasTypeDefinition, Numeric(0, cBaseDataVariableType));
             r.r.accessLevel = 3;
             r.r.userAccessLevel = 3;
         },
         "Import of UserAccessLevel is not supported.", 0},
        {"user access 1", XmlElementKindUAVariable,
         [](Record& r) {
             r.reference(cHasTypeDefinition, Numeric(0, cBaseDataVariableType));
             r.r.accessLevel = 3;
             r.r.userAccessLevel = 1;
         },
         "Import of UserAccessLevel is not supported.", 0},
        {"user write mask", XmlElementKindUAObjectType, [](Record& r) { r.r.userWriteMask = 4; },
         "Import of UserWriteMask is not supported.", 1},
        {"user executable", XmlElementKindUAMethod, [](Record& r) { r.r.userExecutable = false; },
         "Import of UserExecutable is not supported.", 1},
    };
    unsigned int number = 200;
    for (const Case& c : cases) {
        // Reports are collected across importers, so each row has to start from an empty list.
        s_reports.clear();
        UaNodeSet2Importer importer(m_parser);
        ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
        Record record(c.kind, id(number++), c.name);
        // The shape has to run before the creation step, because that step already reads the type
        // definition and the user attributes and reports on them.
        c.shape(record);
        EXPECT_EQ(importer.creationSteps(root(), &record.r), ModelDesignerStatus_Good) << c.name;
        EXPECT_EQ(warnings(c.warning), c.count) << c.name << "\n" << reports();
        EXPECT_EQ(static_cast<int>(s_reports.size()), c.count) << c.name << "\n" << reports();
        // A warning goes to the reports only; the message of the record is where a failing step
        // leaves its reason, as ReferencePassOutcomes reads it.
        EXPECT_TRUE(record.r.message.empty());
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    }
}

TEST_F(Importer, VariableAttributesAreWritten) {
    UaNodeSet2Importer importer(m_parser);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    Record record(XmlElementKindUAVariable, id(300), "V");
    record.reference(cHasTypeDefinition, Numeric(0, cPropertyType));
    // Numeric(0, 6) is the standard Int32 type, matching the value set further down.
    record.r.dataType.set(Numeric(0, 6));
    record.r.valueRank = 1;
    record.r.accessLevel = 3;
    record.r.userAccessLevel = 3;
    record.r.minimumSamplingInterval = 250.0;
    record.r.historizing = true;
    record.r.value.setInt32(-7);
    ASSERT_EQ(importer.creationSteps(root(), &record.r), ModelDesignerStatus_Good) << reports();
    void* made = node(id(300));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*QxSVariableGetDataTypeHandle(made), Numeric(0, 6));
    // The start values 0, 0, 0 and false all differ from the 1, 3, 250 and true of the record, so
    // a getter that reports success but writes nothing would be noticed.
    int valueRank = 0;
    unsigned char accessLevel = 0;
    double interval = 0;
    bool historizing = false;
    EXPECT_EQ(QxSVariableGetValueRank(made, &valueRank), 0u);
    EXPECT_EQ(QxSVariableGetAccessLevel(made, &accessLevel), 0u);
    EXPECT_EQ(QxSVariableGetMinimumSamplingInterval(made, &interval), 0u);
    EXPECT_EQ(QxSVariableGetIsHistorizing(made, &historizing), 0u);
    EXPECT_EQ(valueRank, 1);
    EXPECT_EQ(accessLevel, 3);
    EXPECT_EQ(interval, 250.0);
    EXPECT_TRUE(historizing);
    // Compared as text, and before the release below, since the handle belongs to the node and is
    // not released separately.
    EXPECT_EQ(QxSVariableGetDataValueHandle(made)->m_value.toString(), record.r.value.toString());
    QxBRelease(made);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    EXPECT_FALSE(exists(id(300)));
}

// ------------------------------------------------------------------ duplicates

TEST_F(Importer, AnExistingNodeIsDecidedByTheApplication) {
    std::unique_ptr<Record> existing = object(400, "Existing");
    // The node must be committed by an earlier transaction: the callback is asked about nodes the
    // server already has when the record arrives.
    importAndCommit({existing.get()});
    struct Case {
        const char* name;
        bool registered;
        unsigned int answer;
        int action;
        unsigned int status;
        size_t replaced;
    };
    // The answer is what the callback returns; a value other than 0 ends the step and comes back
    // as its status, shown with an arbitrary 13. With the answer 0 the action decides: 0 keeps the
    // node, 1 replaces it. The row without a callback has to stay first, because the registration
    // is not taken back between rows.
    const std::vector<Case> cases = {
        {"no callback", false, 0, 0, ModelDesignerStatus_BadInvalidState, 0},
        {"answer 13", true, 13, 0, 13, 0},
        {"keep", true, 0, 0, ModelDesignerStatus_Good, 0},
        {"replace", true, 0, 1, ModelDesignerStatus_Good, 1},
    };
    for (const Case& c : cases) {
        if (c.registered) answerDuplicates();
        s_duplicateAnswer = c.answer;
        s_duplicateAction = c.action;
        s_duplicateCalls = 0;
        const Nodeset2Snapshot::Snapshot before = Take();
        // Holding this reference keeps the old object alive while a replacement is made. Its
        // address cannot be reused in the meantime, so the pointer comparison below really tells
        // old from new.
        void* previous = node(id(400));
        UaNodeSet2Importer importer(m_parser);
        ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
        std::unique_ptr<Record> again = object(400, "Again");
        EXPECT_EQ(importer.creationSteps(root(), &again->r), c.status) << c.name;
        EXPECT_EQ(s_duplicateCalls, c.registered ? 1 : 0) << c.name;
        // Replacing does not count as inserting: a replaced node appears in replacedNodes only,
        // and a kept one in neither list.
        EXPECT_TRUE(importer.insertedNodes().empty()) << c.name;
        EXPECT_EQ(importer.replacedNodes().size(), c.replaced) << c.name;
        // The recorded references stay only for a node the application let pass.
        EXPECT_EQ(importer.referenceMap().size(), c.status == ModelDesignerStatus_Good ? 1u : 0u) << c.name;
        void* now = node(id(400));
        ASSERT_NE(now, nullptr) << c.name;
        EXPECT_EQ(now == previous, c.replaced == 0) << c.name;
        EXPECT_EQ(QxSBaseNodeGetBrowseNameHandle(now)->toString(),
                  QualifiedNameStruct(c.replaced == 0 ? "Existing" : "Again", m_ns).toString())
            << c.name;
        QxBRelease(now);
        QxBRelease(previous);
        // The transaction is still open after a refused record, so the rollback has to succeed in
        // these rows too.
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
        expectUnchanged(before);
    }
}

// ------------------------------------------------------------------ references

TEST_F(Importer, ReferencePassOutcomes) {
    const unsigned short fileNs = addNamespace("urn:test:import:file");
    struct Case {
        const char* name;
        unsigned int kind;
        std::function<void(Record&)> shape;
        unsigned int status;
        // In a row with a good status an empty text means that no report at all may come. In a
        // failing row it matches any message, so for the object type used as data type only the
        // status is checked.
        const char* text;  // the warning, or the failure's message
    };
    const std::vector<Case> cases = {
        {"missing target", XmlElementKindUAObject, [&](Record& r) { r.reference(cOrganizes, id(999)); },
         ModelDesignerStatus_Good, "is unknown."},
        {"remote target", XmlElementKindUAObject,
         [&](Record& r) { r.reference(cOrganizes, Expanded(Numeric(0, cObjectsFolder), 1), false); },
         ModelDesignerStatus_BadNotSupported, "is located at a remote server. This is not supported."},
        {"same reference twice", XmlElementKindUAObject,
         [&](Record& r) { r.reference(cHasComponent, Numeric(0, cObjectsFolder), false); },
         ModelDesignerStatus_Good, "The reference replaced an already existing reference."},
        {"second type definition", XmlElementKindUAObject,
         [&](Record& r) { r.reference(cHasTypeDefinition, Numeric(0, cBaseObjectType)); }, ModelDesignerStatus_Good,
         "The reference replaced an already existing reference."},
        {"target by namespace URI", XmlElementKindUAObject,
         [&](Record& r) {
             // In the file's own numbering this URI has index 1, and the target is written with
             // that index. The importer has to find the node under fileNs, the server's index for
             // the same URI, where the record Target was committed before.
             r.r.namespaceUris = {"urn:test:import:file"};
             r.reference(cHasComponent, Expanded(Numeric(1, 77), 0, "urn:test:import:file"));
         },
         ModelDesignerStatus_Good, ""},
        {"URI not in the file's list", XmlElementKindUAObject,
         [&](Record& r) {
             // The target's URI is registered in the server, but it is missing from the file's
             // list, and that alone makes the step fail.
             r.r.namespaceUris = {"urn:test:import:other"};
             r.reference(cHasComponent, Expanded(Numeric(1, 77), 0, "urn:test:import:file"));
         },
         ModelDesignerStatus_BadNoMatch, "Could not resolve the NamespaceUri for NodeId "},
        {"data type is an object type", XmlElementKindUAVariable,
         [&](Record& r) { r.r.dataType.set(Numeric(0, cBaseObjectType)); }, ModelDesignerStatus_BadDataTypeInvalid,
         ""},
        {"data type names no node", XmlElementKindUAVariable, [&](Record& r) { r.r.dataType.set(id(4242)); },
         ModelDesignerStatus_Good, " does not exist"},
    };
    // The target of the URI case, in the server's index of that URI.
    std::unique_ptr<Record> target(new Record(XmlElementKindUAObject, Numeric(fileNs, 77), "Target"));
    target->reference(cOrganizes, Numeric(0, cObjectsFolder), false).reference(cHasTypeDefinition, Numeric(0, cFolderType));
    importAndCommit({target.get()});
    unsigned int number = 500;
    for (const Case& c : cases) {
        const Nodeset2Snapshot::Snapshot before = Take();
        UaNodeSet2Importer importer(m_parser);
        importer.setApiObjectCreateOption(ApiObjectCreation_None);
        ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
        Record record(c.kind, id(number++), c.name);
        // Every row starts with this parent and one type definition. "same reference twice"
        // repeats exactly this parent. "second type definition" names another type, BaseObjectType
        // beside FolderType, and still counts as replacing, although the two targets differ.
        record.reference(cHasComponent, Numeric(0, cObjectsFolder), false);
        record.reference(cHasTypeDefinition,
                         Numeric(0, c.kind == XmlElementKindUAObject ? cFolderType : cBaseDataVariableType));
        c.shape(record);
        ASSERT_EQ(importer.creationSteps(root(), &record.r), ModelDesignerStatus_Good) << c.name;
        // Dropped here so that the counts below cover the reference pass alone and not what the
        // creation step may have reported.
        s_reports.clear();
        EXPECT_EQ(importer.referenceSteps(root(), &record.r), c.status) << c.name << "\n" << reports();
        if (c.status == ModelDesignerStatus_Good) {
            EXPECT_EQ(reportsContaining(c.text), *c.text == '\0' ? static_cast<int>(s_reports.size()) : 1)
                << c.name << "\n" << reports();
            EXPECT_EQ(s_reports.size(), *c.text == '\0' ? 0u : 1u) << c.name << "\n" << reports();
        } else {
            EXPECT_NE(record.r.message.find(c.text), std::string::npos) << c.name << ": " << record.r.message;
        }
        // The general check looks for the end of the sentence only; this one also fixes the id
        // that the warning names.
        if (std::string(c.name) == "missing target") {
            EXPECT_EQ(warnings("The target NodeId " + id(999).toString() + " is unknown."), 1) << reports();
        }
        if (std::string(c.name) == "target by namespace URI") {
            void* made = node(record.r.nodeId);
            bool found = false;
            // Node 31 is References, the base of the reference types, so the HasComponent
            // reference looked for is covered as a subtype.
            NodeIdStruct anyType = Numeric(0, 31);
            void* iterator = nullptr;
            ASSERT_EQ(QxSBaseNodeGetReferenceIterator(made, 0, &anyType, true, 0, 3, &iterator), 0u);
            bool end = true;
            while (QxSReferenceIteratorIsEnd(iterator, &end) == 0 && !end) {
                // Compared with fileNs and not with the 1 written in the record, so an index
                // copied from the file unchanged would not be found.
                found |= QxSReferenceIteratorGetReferenceDescriptionHandle(iterator)->m_nodeId.m_nodeId ==
                         Numeric(fileNs, 77);
                QxSReferenceIteratorMoveNext(iterator);
            }
            QxBRelease(iterator);
            QxBRelease(made);
            EXPECT_TRUE(found) << "the reference uses the server's index of the URI";
        }
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
        expectUnchanged(before);
    }
}

/* A node element listing thousands of references: its repeat is still
 * found (one warning), and finding it compares about one earlier reference
 * per reference, not every earlier one (that cost the square of the count:
 * 16,000 references on one node took 25 s). */
TEST_F(Importer, ARepeatedReferenceAmongThousandsIsFoundWithoutComparingEveryEarlierOne) {
    // Large enough to tell the two costs apart: comparing each reference with all earlier ones
    // would take about n * n / 2, two million comparisons, while the limit checked below is 4 * n,
    // that is 8000.
    const unsigned int n = 2000;
    std::vector<std::unique_ptr<Record>> targets;
    for (unsigned int i = 0; i < n; ++i) targets.push_back(object(1000 + i, "T" + std::to_string(i)));
    std::unique_ptr<Record> hub = object(1, "Hub");
    for (unsigned int i = 0; i < n; ++i) hub->reference(cOrganizes, id(1000 + i));
    // With n = 2000 this is node 2000, the target in the middle of the list, so the repeat is
    // neither the first nor the latest reference.
    hub->reference(cOrganizes, id(1000 + n / 2));
    hub->reference(cOrganizes, id(1000 + n / 2), false);  // the other direction is no repeat
    XmlParser parser;
    UaNodeSet2Importer importer(parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    ASSERT_EQ(importer.creationSteps(root(), &hub->r), 0u) << reports();
    // The targets have to exist before the hub's reference pass, or each one would give a warning
    // about an unknown target and spoil the count of one report.
    for (auto& target : targets) ASSERT_EQ(importer.creationSteps(root(), &target->r), 0u) << reports();
    for (auto& target : targets) ASSERT_EQ(importer.referenceSteps(root(), &target->r), 0u) << reports();
    s_reports.clear();
    // The counter also holds the comparisons made for the targets, so it is read just before the
    // step being measured.
    const unsigned long long before = importer.referenceComparisons();
    ASSERT_EQ(importer.referenceSteps(root(), &hub->r), 0u) << reports();
    EXPECT_EQ(warnings("The reference replaced an already existing reference."), 1) << reports();
    EXPECT_EQ(s_reports.size(), 1u) << reports();
    EXPECT_LT(importer.referenceComparisons() - before, 4ull * n);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
}

// ------------------------------------------------------------------ rollback

TEST_F(Importer, RollbackAfterAFailingSecondPassRestoresTheAddressSpace) {
    const Nodeset2Snapshot::Snapshot before = Take();
    UaNodeSet2Importer importer(m_parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    NamespaceMap map;
    std::string message;
    ASSERT_EQ(importer.addNamespaceUris({"urn:test:import:new1", "urn:test:import:new2"}, map, &message), 0u);
    ASSERT_EQ(importer.addServerUris({"urn:test:import:server"}, &message), 0u);
    // The first new URI has file index 1; the nodes below live in a namespace that exists only
    // inside this transaction, and the rollback has to remove both.
    const unsigned short ns = map[1];
    Record folder(XmlElementKindUAObject, Numeric(ns, 1), "Folder");
    folder.reference(cOrganizes, Numeric(0, cObjectsFolder), false).reference(cHasTypeDefinition, Numeric(0, cFolderType));
    Record property(XmlElementKindUAVariable, Numeric(ns, 2), "Property");
    // The property hangs below the folder of the same import, so the rollback also meets a
    // reference between two nodes that both have to go.
    property.reference(cHasProperty, Numeric(ns, 1), false).reference(cHasTypeDefinition, Numeric(0, cPropertyType));
    Record failing(XmlElementKindUAObject, Numeric(ns, 3), "Failing");
    // The type definition comes first and can be set; the parent on server index 1 then stops the
    // step with BadNotSupported, in the middle of the record.
    failing.reference(cHasTypeDefinition, Numeric(0, cFolderType))
        .reference(cOrganizes, Expanded(Numeric(0, cObjectsFolder), 1), false);
    for (Record* record : {&folder, &property, &failing})
        ASSERT_EQ(importer.creationSteps(root(), &record->r), ModelDesignerStatus_Good);
    EXPECT_EQ(importer.referenceSteps(root(), &folder.r), ModelDesignerStatus_Good);
    EXPECT_EQ(importer.referenceSteps(root(), &property.r), ModelDesignerStatus_Good);
    EXPECT_EQ(importer.referenceSteps(root(), &failing.r), ModelDesignerStatus_BadNotSupported);
    // Shows that the failed pass by itself undoes nothing: the changes stay until the rollback is
    // called.
    EXPECT_FALSE(Differences(before, Take()).empty());
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    expectUnchanged(before);
    EXPECT_TRUE(importer.insertedNodes().empty());
}

TEST_F(Importer, RollbackPutsBackANodeTheApplicationReplaced) {
    std::unique_ptr<Record> existing = object(600, "Existing");
    // Values other than the defaults, so that the comparison would notice if the old node came
    // back with its attributes reset.
    existing->r.description = LocalizedTextStruct("the first one", "en");
    existing->r.writeMask = 8;
    Record child(XmlElementKindUAVariable, id(601), "Child");
    child.reference(cHasProperty, id(600), false).reference(cHasTypeDefinition, Numeric(0, cPropertyType));
    // The child also hangs below Objects, so it keeps a parent while node 600 is exchanged. The
    // replacement does not mention the child, so their HasProperty reference can only come back
    // through the rollback.
    child.reference(cOrganizes, Numeric(0, cObjectsFolder), false);
    importAndCommit({existing.get(), &child});
    const Nodeset2Snapshot::Snapshot before = Take();
    answerDuplicates();
    s_duplicateAction = 1;
    UaNodeSet2Importer importer(m_parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    std::unique_ptr<Record> replacement(new Record(XmlElementKindUAObject, id(600), "Replacement"));
    // Type and parent reference both differ from the old node's FolderType and Organizes, so the
    // rollback has to take these away as well as restore the old ones.
    replacement->reference(cHasTypeDefinition, Numeric(0, cBaseObjectType))
        .reference(cHasComponent, Numeric(0, cObjectsFolder), false);
    Record failing(XmlElementKindUAObject, id(602), "Failing");
    // The id is that of a node which exists here, but server index 1 makes it a remote target, and
    // the step fails.
    failing.reference(cOrganizes, Expanded(id(600), 1), false);
    ASSERT_EQ(importer.creationSteps(root(), &replacement->r), ModelDesignerStatus_Good) << reports();
    ASSERT_EQ(importer.creationSteps(root(), &failing.r), ModelDesignerStatus_Good) << reports();
    ASSERT_EQ(importer.referenceSteps(root(), &replacement->r), ModelDesignerStatus_Good) << reports();
    ASSERT_EQ(importer.referenceSteps(root(), &failing.r), ModelDesignerStatus_BadNotSupported);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    expectUnchanged(before);
}

TEST_F(Importer, RollbackRemovesExactlyTheReferencesAddedToKeptNodes) {
    std::unique_ptr<Record> connected = object(650, "Connected");
    // Node 2253 is the standard Server object. This reference is committed, so it belongs to the
    // state that the rollback must leave alone, even though the import states it again.
    connected->reference(cHasComponent, Numeric(0, 2253));
    importAndCommit({connected.get()});
    const Nodeset2Snapshot::Snapshot before = Take();
    answerDuplicates();
    UaNodeSet2Importer importer(m_parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    // The kept node is given again: one reference it has, two it has not.
    Record again(XmlElementKindUAObject, id(650), "Connected");
    again.reference(cHasComponent, Numeric(0, 2253))
        .reference(cHasComponent, Numeric(0, 2256))
        .reference(cOrganizes, Numeric(0, 86), false);
    Record failing(XmlElementKindUAObject, id(652), "Failing");
    failing.reference(cOrganizes, Expanded(id(650), 1), false);
    for (Record* record : {&again, &failing})
        ASSERT_EQ(importer.creationSteps(root(), &record->r), ModelDesignerStatus_Good) << reports();
    // Only the node given again is recorded. The new node 652 is not, because the rollback removes
    // it as a whole.
    EXPECT_EQ(importer.referenceMap().size(), 1u);
    EXPECT_EQ(importer.referenceSteps(root(), &again.r), ModelDesignerStatus_Good) << reports();
    // Two references are new, to 2256 and from 86, and each shows at both of its ends, which makes
    // four differences. The new node 652 is the fifth. The repeated reference to 2253 adds none.
    EXPECT_EQ(Differences(before, Take()).size(), 5u) << Describe(Differences(before, Take()));
    EXPECT_EQ(importer.referenceSteps(root(), &failing.r), ModelDesignerStatus_BadNotSupported);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    expectUnchanged(before);
}

TEST_F(Importer, RollbackRemovesTheNodesOneByOneWhenTheListCannotBeAllocated) {
    const Nodeset2Snapshot::Snapshot before = Take();
    UaNodeSet2Importer importer(m_parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    std::vector<std::unique_ptr<Record>> records;
    // An unusual count, so that only the list of the nodes to remove has that size.
    const unsigned int count = 37;
    for (unsigned int i = 0; i < count; ++i) {
        records.push_back(object(700 + i, "Object" + std::to_string(i)));
        ASSERT_EQ(importer.creationSteps(root(), &records.back()->r), ModelDesignerStatus_Good);
        ASSERT_EQ(importer.referenceSteps(root(), &records.back()->r), ModelDesignerStatus_Good);
    }
    s_reports.clear();
    t_failures = 0;
    // Makes allocations of exactly this size fail: 37 pointers, 296 bytes where a pointer has 8.
    // It is set as the last thing before the rollback and cleared right after it, so that the
    // checks and the snapshot can allocate normally.
    t_failingSize = count * sizeof(void*);
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    t_failingSize = 0;
    // Confirms that the list was really asked for and refused; without this the test could pass on
    // the ordinary path.
    EXPECT_EQ(t_failures, 1);
    EXPECT_EQ(reportsContaining("removing them one by one"), 1) << reports();
    for (unsigned int i = 0; i < count; ++i) EXPECT_FALSE(exists(id(700 + i))) << i;
    expectUnchanged(before);
}

TEST_F(Importer, RollbackLeavesANamespaceWhoseEntryNoLongerHoldsItsUri) {
    UaNodeSet2Importer importer(m_parser);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    NamespaceMap map;
    std::string message;
    ASSERT_EQ(importer.addNamespaceUris({"urn:test:import:mine"}, map, &message), 0u);
    const unsigned short index = map[1];
    // Someone else renames the entry while the import runs.
    unsigned int status = 0;
    ASSERT_EQ(QxSAddressSpaceRootModifyNamespace(root(), index, "urn:test:import:theirs", &status), 0u);
    // The call's own result and the status it writes are separate, so both have to be good before
    // the rename counts as done.
    ASSERT_EQ(status, 0u);
    // Taken after the rename, not at the start: the renamed entry is expected to stay, so the
    // state to compare with already contains it.
    const Nodeset2Snapshot::Snapshot before = Take();
    EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    expectUnchanged(before);
    EXPECT_EQ(reportsContaining("\"urn:test:import:mine\" at index " + std::to_string(index)), 1) << reports();
}

// ------------------------------------------------------------------ commit

TEST_F(Importer, CommitGivesAReplacementThePredecessorsReferences) {
    std::unique_ptr<Record> existing = object(800, "Existing");
    std::unique_ptr<Record> kept = object(801, "Kept");
    // Both children state the reference from their side, so node 800 gets two HasComponent
    // references that its own record does not contain.
    kept->reference(cHasComponent, id(800), false);
    std::unique_ptr<Record> vanishing = object(802, "Vanishing");
    vanishing->reference(cHasComponent, id(800), false);
    importAndCommit({existing.get(), kept.get(), vanishing.get()});
    answerDuplicates();
    s_duplicateAction = 1;
    UaNodeSet2Importer importer(m_parser);
    importer.setApiObjectCreateOption(ApiObjectCreation_None);
    ASSERT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    Record replacement(XmlElementKindUAObject, id(800), "Replacement");
    // Only the type definition is given. The parent and the child checked at the end can therefore
    // come only from the node that was replaced.
    replacement.reference(cHasTypeDefinition, Numeric(0, cBaseObjectType));
    ASSERT_EQ(importer.creationSteps(root(), &replacement.r), ModelDesignerStatus_Good) << reports();
    ASSERT_EQ(importer.referenceSteps(root(), &replacement.r), ModelDesignerStatus_Good) << reports();
    // Node 802 disappears after both passes and before the commit, so one of the predecessor's
    // references has lost its other end when the commit tries to restore it. That costs a warning;
    // the commit still succeeds.
    void* gone = node(id(802));
    unsigned int status = 0;
    QxSBaseNodeRemove(gone, false, &status);
    QxBRelease(gone);
    s_reports.clear();
    EXPECT_EQ(importer.commitTransaction(), ModelDesignerStatus_Good);
    EXPECT_EQ(warnings("The previously existing node \"" + id(802).toString() +
                       "\" does no longer exist. Unable to reestablish a reference."),
              1)
        << reports();
    const Nodeset2Snapshot::Snapshot after = Take();
    const Nodeset2Snapshot::NodeRecord& now = after.nodes.at(id(800).toString());
    // The references are taken over from the predecessor, but the attributes are not: the name
    // stays that of the replacement.
    EXPECT_EQ(now.browseName, QualifiedNameStruct("Replacement", m_ns).toString());
    // The arrow gives the direction as seen from node 800: this one comes in from Objects, the one
    // below leads out to the child that still exists.
    EXPECT_EQ(now.references.count("<- " + Numeric(0, cOrganizes).toString() + " " +
                                   ExpandedNodeIdStruct(Expanded(Numeric(0, cObjectsFolder))).toString()),
              1u);
    EXPECT_EQ(now.references.count("-> " + Numeric(0, cHasComponent).toString() + " " + Expanded(id(801)).toString()),
              1u);
}

}  // namespace importer_test
