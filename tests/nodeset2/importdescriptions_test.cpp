/* The flat accessors of a parsed node record and the node descriptions the
 * duplicate-node decision sees, over records made by hand. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "api/values/expandednodeid.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxValueTypesApi.h"
#include "nodeset2/MCXmlParserContextAccessors.h"
#include "nodeset2/XmlParser.h"
#include "nodeset2/importuadescriptions.h"
#include "qx_memory.h"
#include "tests/api/nodeset2_reader.h"
#include "tests/nodeset2/documentreader_support.h"

namespace importdescriptions_test {

using namespace ModelDesigner::NodeSet2Import;
using namespace Velquin::Server::NodeSet2Import;

// A record standing on a node element; it owns (and its destructor frees) what the test puts into it.
struct Record : XmlParserContext {
    // Only the element kind is set here. The other fields keep what the XmlParserContext
    // constructor gives them, so a test writes each field whose value it wants to tell from a
    // default.
    explicit Record(unsigned int kind) { elementKind = kind; }
    // Builds one reference and appends it, so the order of the calls is the order the views are
    // later expected to show. The type is a plain number in namespace 0: addReference(3, 10, 47,
    // true) stands for a forward i=47 to ns=3;i=10.
    void addReference(unsigned short ns, unsigned int target, unsigned int type, bool forward) {
        ReferenceStruct* r = static_cast<ReferenceStruct*>(QxAllocateMemory(sizeof(ReferenceStruct)));
        // A failed ASSERT returns from this helper only, not from the calling test. The test would
        // go on with one reference fewer and stop at its own check of the list's size.
        ASSERT_NE(r, nullptr);
        // QxAllocateMemory gives raw bytes, so the constructor has to run in place before
        // ReferenceStruct_Init and the setters may treat them as a ReferenceStruct.
        new (r) ReferenceStruct();
        ReferenceStruct_Init(r);
        const Velquin::NodeId targetId(ns, target), typeId(0, type);
        QxExpandedNodeIdSetNodeId(&r->target, static_cast<const NodeIdStruct*>(targetId.getInternHandle()));
        QxExpandedNodeIdSetNodeId(&r->referenceType, static_cast<const NodeIdStruct*>(typeId.getInternHandle()));
        r->isForward = forward;
        // From here the record owns the reference; the helper and its callers never free it.
        references.push_back(r);
    }
};

// The text and value functions the reader and the views use need a running library.
class ImportDescriptions : public Nodeset2Reader::LoadedSuite {};

// A plain TEST without the ImportDescriptions fixture: the null checks have to answer before the
// accessors do anything that needs the running library.
TEST(ImportAccessors, NullRecordsAndOutPointers) {
    using Handle = void* (*)(const void*);
    const Handle handles[] = {
        reinterpret_cast<Handle>(MCXmlParserContextGetNodeIdHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetBrowseNameHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetDisplayNameHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetDescriptionHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetParentNodeIdHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetValueHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetDataTypeHandle),
        reinterpret_cast<Handle>(MCXmlParserContextGetInverseNameHandle),
        reinterpret_cast<Handle>(MCReferenceStructGetNodeIdHandle),
        reinterpret_cast<Handle>(MCReferenceStructGetReferenceTypeHandle),
    };
    // These accessors return a bare pointer and no status, so null is their only way to say that
    // there is no record.
    for (Handle h : handles) EXPECT_EQ(h(nullptr), nullptr);
    Record record(XmlElementKindUAVariable);
    // The 7s are markers. The calls with a null record get these variables as outputs, and u32 and
    // u8 are compared with 7 after the table, so a default such as 0 written before the null check
    // would show.
    unsigned int u32 = 7;
    unsigned char u8 = 7;
    double d = 7;
    // The accessors run while the array is being initialised; the loop below only compares the two
    // collected statuses and uses the name to say which accessor failed.
    struct Case {
        const char* name;
        tagEnumModelDesignerStatus nullRecord, nullOut;
    } cases[] = {
        {"WriteMask", MCXmlParserContextGetWriteMask(nullptr, &u32), MCXmlParserContextGetWriteMask(&record, nullptr)},
        {"UserWriteMask", MCXmlParserContextGetUserWriteMask(nullptr, &u32),
         MCXmlParserContextGetUserWriteMask(&record, nullptr)},
        {"EventNotifier", MCXmlParserContextGetEventNotifier(nullptr, &u8),
         MCXmlParserContextGetEventNotifier(&record, nullptr)},
        {"ContainsNoLoops", MCXmlParserContextContainsNoLoops(nullptr, &u8),
         MCXmlParserContextContainsNoLoops(&record, nullptr)},
        {"IsAbstract", MCXmlParserContextIsAbstract(nullptr, &u8), MCXmlParserContextIsAbstract(&record, nullptr)},
        {"ValueRank", MCXmlParserContextGetValueRank(nullptr, &u32), MCXmlParserContextGetValueRank(&record, nullptr)},
        {"AccessLevel", MCXmlParserContextGetAccessLevel(nullptr, &u8),
         MCXmlParserContextGetAccessLevel(&record, nullptr)},
        {"UserAccessLevel", MCXmlParserContextGetUserAccessLevel(nullptr, &u8),
         MCXmlParserContextGetUserAccessLevel(&record, nullptr)},
        {"MinimumSamplingInterval", MCXmlParserContextGetMinimumSamplingInterval(nullptr, &d),
         MCXmlParserContextGetMinimumSamplingInterval(&record, nullptr)},
        {"Historizing", MCXmlParserContextIsHistorizing(nullptr, &u8), MCXmlParserContextIsHistorizing(&record, nullptr)},
        {"Symmetric", MCXmlParserContextIsSymmetric(nullptr, &u8), MCXmlParserContextIsSymmetric(&record, nullptr)},
        {"Executable", MCXmlParserContextIsExecutable(nullptr, &u8), MCXmlParserContextIsExecutable(&record, nullptr)},
        {"UserExecutable", MCXmlParserContextIsUserExecutable(nullptr, &u8),
         MCXmlParserContextIsUserExecutable(&record, nullptr)},
        {"IsForward", MCReferenceStructIsForward(nullptr, &u8), MCReferenceStructIsForward(&record, nullptr)},
        {"NodeClass", MCXmlParserContextGetNodeClass(nullptr, &u32), MCXmlParserContextGetNodeClass(&record, nullptr)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.nullRecord, ModelDesignerStatus_BadInternalError) << c.name;
        EXPECT_EQ(c.nullOut, ModelDesignerStatus_BadInternalError) << c.name;
    }
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(u8, 7u);
    ReferenceStruct** refs = nullptr;
    // The count and the array pointer are both valid here, so the null record alone has to cause
    // the refusal.
    EXPECT_EQ(MCXmlParserContextGetReferenceHandles(nullptr, &u32, &refs), ModelDesignerStatus_BadInternalError);
    unsigned int* dims = nullptr;
    // The opposite case for a function with two outputs: the record is live and the dimension
    // pointer is valid, and the missing count alone is enough to fail the call.
    EXPECT_EQ(MCXmlParserContextGetArrayDimensionsHandle(&record, nullptr, &dims),
              ModelDesignerStatus_BadInternalError);
}

// A header record (NamespaceUris) is no node: 0 and BadInternalError; the eight node kinds map to their class.
TEST(ImportAccessors, NodeClassOfEachElementKind) {
    // Each row pairs an element kind with the node class expected for it. The classes are the OPC
    // UA NodeClass values, one bit each from 1 to 128, which leaves 0 free to mean "no node".
    const unsigned int table[][2] = {{XmlElementKindNamespaceUris, 0}, {XmlElementKindNone, 0},
                                     {XmlElementKindModels, 0},         {XmlElementKindUAObject, 1},
                                     {XmlElementKindUAVariable, 2},     {XmlElementKindUAMethod, 4},
                                     {XmlElementKindUAObjectType, 8},   {XmlElementKindUAVariableType, 16},
                                     {XmlElementKindUAReferenceType, 32}, {XmlElementKindUADataType, 64},
                                     {XmlElementKindUAView, 128}};
    for (const auto& row : table) {
        Record record(row[0]);
        // 99 is neither 0 nor a class in the table, so an accessor that forgets to write is
        // noticed. A live record of a non-node kind gets 0 written along with the error, while a
        // null record leaves the output as it was.
        unsigned int nodeClass = 99;
        const tagEnumModelDesignerStatus status = MCXmlParserContextGetNodeClass(&record, &nodeClass);
        EXPECT_EQ(nodeClass, row[1]) << std::hex << row[0];
        // The expected status follows from the class in the row: a UAMethod row holds 4 and
        // expects Good, a Models row holds 0 and expects BadInternalError.
        EXPECT_EQ(status, row[1] == 0 ? ModelDesignerStatus_BadInternalError : ModelDesignerStatus_Good);
    }
}

/* The variable description shows the record as it stands: the server's
 * namespace index, the reader's defaults, and three references in order. */
TEST_F(ImportDescriptions, AVariableRecordThroughItsViews) {
    Record record(XmlElementKindUAVariable);
    // The ids mix string and numeric forms and two namespaces, so the string comparisons below
    // would show a lost namespace index or a changed identifier type.
    const Velquin::NodeId id(3, "Dup"), type(0, 11u), parent(3, "Parent");
    QxNodeIdSet(&record.nodeId, static_cast<const NodeIdStruct*>(id.getInternHandle()));
    QxNodeIdSet(&record.dataType, static_cast<const NodeIdStruct*>(type.getInternHandle()));
    QxNodeIdSet(&record.parentNodeId, static_cast<const NodeIdStruct*>(parent.getInternHandle()));
    const Velquin::QualifiedName name("Dup", 3);
    QxQualifiedNameSet(&record.browseName, static_cast<const QualifiedNameStruct*>(name.getInternHandle()));
    record.accessLevel = 1;
    record.userAccessLevel = 1;
    // In OPC UA a value rank of -1 means a scalar, yet two array dimensions are set below. The
    // description is expected to hand out both as they stand and not to reconcile them.
    record.valueRank = -1;
    // 250.5 has an exact binary form, so the later comparison can use EXPECT_EQ without a
    // tolerance.
    record.minimumSamplingInterval = 250.5;
    record.historizing = true;
    // Only writeMask is set. userWriteMask keeps its default, and the later check for 0 shows that
    // the two masks are not mixed up.
    record.writeMask = 0x40;
    // The array passes to the record, which frees it with its other contents, so the test has no
    // matching QxFreeMemory.
    record.arrayDimensions = static_cast<unsigned int*>(QxAllocateMemory(2 * sizeof(unsigned int)));
    ASSERT_NE(record.arrayDimensions, nullptr);
    record.arrayDimensions[0] = 2;
    record.arrayDimensions[1] = 5;
    // The count is kept apart from the array and has to match the two elements written above;
    // getArrayDimensions is expected to return just these two.
    record.arrayDimensionCount = 2;
    // The three references differ in target, type and direction. The middle one is inverse and
    // lies in namespace 0, so a swapped order or a constant direction would fail the loop below.
    record.addReference(3, 10, 47, true);
    record.addReference(0, 85, 35, false);
    record.addReference(3, 11, 40, true);

    // The 2 is the node class Variable and chooses which description is made. The caller owns the
    // result and deletes it at the end of the test.
    ImportUANodeDescription* made = makeImportDescription(2, &record);
    ASSERT_NE(made, nullptr);
    // The cast proves that class 2 gave a variable description. Both pointers name the same
    // object, so only made is deleted.
    const ImportUAVariableDescription* variable = dynamic_cast<const ImportUAVariableDescription*>(made);
    ASSERT_NE(variable, nullptr);
    // The description refers to this very record and not to a copy, so the record has to live at
    // least as long as the description.
    EXPECT_EQ(variable->getInternHandle(), &record);
    EXPECT_EQ(variable->getNodeClass(), 2u);
    // The text form leaves out the namespace when it is 0, which is why the data type below reads
    // "i=11" while this id begins with "ns=3".
    EXPECT_EQ(Velquin::NodeId(variable->getNodeId()).toString(), "ns=3;s=Dup");
    EXPECT_EQ(variable->getBrowseName()->getName(), "Dup");
    EXPECT_EQ(variable->getBrowseName()->getNamespaceIndex(), 3u);
    EXPECT_EQ(Velquin::NodeId(variable->getParentNodeId()).toString(), "ns=3;s=Parent");
    EXPECT_EQ(Velquin::NodeId(variable->getDataType()).toString(), "i=11");
    EXPECT_EQ(variable->getAccessLevel(), 1u);
    EXPECT_EQ(variable->getUserAccessLevel(), 1u);
    EXPECT_EQ(variable->getValueRank(), -1);
    EXPECT_EQ(variable->getMinimumSamplingInterval(), 250.5);
    EXPECT_TRUE(variable->isHistorizing());
    EXPECT_EQ(variable->getWriteMask(), 0x40u);
    EXPECT_EQ(variable->getUserWriteMask(), 0u);
    std::vector<unsigned int> dims = variable->getArrayDimensions();
    EXPECT_EQ(dims, (std::vector<unsigned int>{2, 5}));
    dims[0] = 9;
    EXPECT_EQ(record.arrayDimensions[0], 2u) << "a copy";
    // The list is held by the description and bound here by reference, so refs must not be used
    // once made is deleted.
    const std::vector<ImportReferenceDescription>& refs = variable->getReferences();
    // This has to be an ASSERT: the loop runs to refs.size() and indexes tables of three rows, so
    // a longer list would read past their end.
    ASSERT_EQ(refs.size(), 3u);
    const char* expected[][2] = {{"ns=3;i=10", "i=47"}, {"i=85", "i=35"}, {"ns=3;i=11", "i=40"}};
    const bool forward[] = {true, false, true};
    for (size_t i = 0; i < refs.size(); ++i) {
        // Each reference description wraps the record's own ReferenceStruct at the same position,
        // which is checked by address before its values are compared.
        EXPECT_EQ(refs[i].getInternHandle(), record.references[i]);
        EXPECT_EQ(Velquin::NodeId(refs[i].getNodeId()->getNodeId()).toString(), expected[i][0]) << i;
        EXPECT_EQ(Velquin::NodeId(refs[i].getReferenceTypeId()->getNodeId()).toString(), expected[i][1]) << i;
        EXPECT_EQ(refs[i].isForward(), forward[i]) << i;
    }
    // The references still belong to the record. If the description freed them too, the record's
    // destructor would free them a second time.
    delete made;
    EXPECT_EQ(record.references.size(), 3u) << "the record is untouched";
}

// Each class reads its own fields; an unbound view answers 0 or false and empty lists.
TEST_F(ImportDescriptions, OtherClassesAndUnboundViews) {
    // The descriptions in this test are made on the stack and bound with initInner, without
    // makeImportDescription. The two flags of the method get opposite values, so an accessor that
    // read the wrong one would fail.
    Record method(XmlElementKindUAMethod);
    method.executable = true;
    method.userExecutable = false;
    ImportUAMethodDescription m;
    m.initInner(&method);
    EXPECT_TRUE(m.isExecutable());
    EXPECT_FALSE(m.isUserExecutable());
    // No reference was added to this record; the view answers with an empty list and not with an
    // error.
    EXPECT_TRUE(m.getReferences().empty());

    Record referenceType(XmlElementKindUAReferenceType);
    referenceType.symmetric = true;
    referenceType.isAbstract = true;
    ImportUAReferenceTypeDescription r;
    r.initInner(&referenceType);
    EXPECT_TRUE(r.isSymmetric());
    EXPECT_TRUE(r.isAbstract());

    Record object(XmlElementKindUAObject);
    // 5 sets two separate bits, 1 and 4, so the check shows that the whole byte comes through and
    // not merely a yes or no.
    object.eventNotifier = 5;
    ImportUAObjectDescription o;
    o.initInner(&object);
    EXPECT_EQ(o.getEventNotifier(), 5u);
    Record view(XmlElementKindUAView);
    view.containsNoLoops = true;
    ImportUAViewDescription v;
    v.initInner(&view);
    EXPECT_TRUE(v.containsNoLoops());

    ImportUAVariableTypeDescription unbound;
    EXPECT_EQ(unbound.getNodeClass(), 0u);
    // An unbound view answers 0 here, whereas a variable read from a file without a ValueRank
    // shows -1. The default of -1 therefore comes with the record and not from the view.
    EXPECT_EQ(unbound.getValueRank(), 0);
    EXPECT_FALSE(unbound.isAbstract());
    EXPECT_TRUE(unbound.getArrayDimensions().empty());
    EXPECT_TRUE(unbound.getReferences().empty());
    // 3 is no node class, since classes are single bits and 3 would be Object and Variable
    // together. The result is null although the record itself is a valid object.
    EXPECT_EQ(makeImportDescription(3, &object), nullptr);
}

/* Every accessor takes only a live record of its own kind. The pointer the
 * application hands back may be anything: a freed record (ASan would see a
 * read of it), some other object, a record of the other kind. Each gets the
 * accessor's null answer with nothing written; the live record still reads.
 * One row per accessor, and the rows cover the export list. */
TEST_F(ImportDescriptions, AccessorsTakeOnlyALiveRecordOfTheirKind) {
    // True when the accessor gave its null answer: null, or BadInternalError with the outputs untouched.
    using Probe = bool (*)(const void*);
// #f turns the function's name into the row's name, which is later compared with the export list.
// A lambda without captures converts to the plain function pointer that Probe asks for.
#define HANDLE(f) {#f, [](const void* r) { return f(r) == nullptr; }}
// The output starts at 7 in the accessor's own type. The probe is true only if the call fails and
// the 7 is still there, so an error that also wrote a value does not count as a null answer.
#define SCALAR(f, T)                                                                                  \
    {#f, [](const void* r) {                                                                          \
         T out = static_cast<T>(7);                                                                   \
         return f(r, &out) == ModelDesignerStatus_BadInternalError && out == static_cast<T>(7);       \
     }}
    struct Row {
        const char* name;
        Probe nullAnswer;
    };
    const Row nodeRows[] = {
        SCALAR(MCXmlParserContextGetNodeClass, unsigned int),
        HANDLE(MCXmlParserContextGetNodeIdHandle),
        HANDLE(MCXmlParserContextGetBrowseNameHandle),
        HANDLE(MCXmlParserContextGetDisplayNameHandle),
        HANDLE(MCXmlParserContextGetDescriptionHandle),
        SCALAR(MCXmlParserContextGetWriteMask, unsigned int),
        SCALAR(MCXmlParserContextGetUserWriteMask, unsigned int),
        {"MCXmlParserContextGetReferenceHandles",
         [](const void* r) {
             // Both outputs start with values that can be recognised, a count of 7 and the address
             // of a local array, so the probe can tell that neither was written.
             unsigned int count = 7;
             ReferenceStruct* sentinel[1] = {nullptr};
             ReferenceStruct** handles = sentinel;
             const tagEnumModelDesignerStatus status = MCXmlParserContextGetReferenceHandles(r, &count, &handles);
             // With a live record the call succeeds and hands over an array the caller must free.
             // After a failure handles still points at the local sentinel, which must never reach
             // QxFreeMemory.
             if (status == ModelDesignerStatus_Good) QxFreeMemory(handles);
             return status == ModelDesignerStatus_BadInternalError && count == 7 && handles == sentinel;
         }},
        HANDLE(MCXmlParserContextGetParentNodeIdHandle),
        SCALAR(MCXmlParserContextGetEventNotifier, unsigned char),
        SCALAR(MCXmlParserContextContainsNoLoops, unsigned char),
        SCALAR(MCXmlParserContextIsAbstract, unsigned char),
        HANDLE(MCXmlParserContextGetValueHandle),
        HANDLE(MCXmlParserContextGetDataTypeHandle),
        SCALAR(MCXmlParserContextGetValueRank, unsigned int),
        {"MCXmlParserContextGetArrayDimensionsHandle",
         [](const void* r) {
             // Built like the probe for the reference handles, but nothing is freed after a Good
             // answer: the dimensions stay the record's own array.
             unsigned int count = 7, sentinel = 0;
             unsigned int* dimensions = &sentinel;
             return MCXmlParserContextGetArrayDimensionsHandle(r, &count, &dimensions) ==
                        ModelDesignerStatus_BadInternalError &&
                    count == 7 && dimensions == &sentinel;
         }},
        SCALAR(MCXmlParserContextGetAccessLevel, unsigned char),
        SCALAR(MCXmlParserContextGetUserAccessLevel, unsigned char),
        SCALAR(MCXmlParserContextGetMinimumSamplingInterval, double),
        SCALAR(MCXmlParserContextIsHistorizing, unsigned char),
        SCALAR(MCXmlParserContextIsSymmetric, unsigned char),
        HANDLE(MCXmlParserContextGetInverseNameHandle),
        SCALAR(MCXmlParserContextIsExecutable, unsigned char),
        SCALAR(MCXmlParserContextIsUserExecutable, unsigned char),
    };
    const Row referenceRows[] = {
        HANDLE(MCReferenceStructGetNodeIdHandle),
        HANDLE(MCReferenceStructGetReferenceTypeHandle),
        SCALAR(MCReferenceStructIsForward, unsigned char),
    };
#undef HANDLE
#undef SCALAR

    // The rows are every accessor of the export list (the three driver functions aside).
    std::set<std::string> rowNames, exported;
    // The names go into sets, so the comparison with the export list does not depend on the order
    // of the rows or of the lines in the file.
    for (const Row& row : nodeRows) rowNames.insert(row.name);
    for (const Row& row : referenceRows) rowNames.insert(row.name);
    std::ifstream list(OSTRIK_TEST_SOURCE_DIR "/../capi/exports/nodeset2import.txt");
    // Without this check a missing list would leave the exported set empty and show up only as a
    // puzzling difference between the sets.
    ASSERT_TRUE(list.good());
    // rfind with position 0 matches at the start of the line only, so it works as a prefix test;
    // names with another prefix are passed over.
    for (std::string name; std::getline(list, name);)
        if (name.rfind("MCXmlParserContext", 0) == 0 || name.rfind("MCReferenceStruct", 0) == 0) exported.insert(name);
    // Equality works both ways: an exported accessor without a row fails here, and so does a row
    // whose function is no longer exported.
    EXPECT_EQ(rowNames, exported);

    Record record(XmlElementKindUAVariable);
    ReferenceStruct reference;
    // Some other object, with bytes that read as a record's would be garbage.
    alignas(alignof(XmlParserContext)) unsigned char other[sizeof(XmlParserContext)];
    // The buffer has the size and alignment of a record, so only its contents and address tell it
    // from one. No byte is zero, so a pointer field read from it would not pass for null.
    std::memset(other, 0x5A, sizeof(other));
    // Each entry joins a table of rows with the object its accessors accept and the one they must
    // refuse. The record and the reference swap these roles between the two entries.
    struct Kind {
        const Row* begin;
        const Row* end;
        const void* live;
        const void* otherKind;
    } kinds[] = {{std::begin(nodeRows), std::end(nodeRows), &record, &reference},
                 {std::begin(referenceRows), std::end(referenceRows), &reference, &record}};
    for (const Kind& kind : kinds) {
        for (const Row* row = kind.begin; row != kind.end; ++row) {
            SCOPED_TRACE(row->name);
            // The live node record is a UAVariable, yet the rows for Symmetric, Executable and
            // ContainsNoLoops must succeed on it as well. "Kind" here parts node records from
            // references; the accessors do not check the node class.
            EXPECT_FALSE(row->nullAnswer(kind.live)) << "the live record reads";
            EXPECT_TRUE(row->nullAnswer(nullptr));
            EXPECT_TRUE(row->nullAnswer(other)) << "another object";
            EXPECT_TRUE(row->nullAnswer(kind.otherKind)) << "a record of the other kind";
            // A record gone: its address is refused without reading the freed memory.
            const void* gone = nullptr;
            // A new object is made for every row and deleted through its real type, since a void
            // pointer cannot be deleted. Only the address is kept.
            if (kind.live == &record) {
                Record* made = new Record(XmlElementKindUAVariable);
                gone = made;
                delete made;
            } else {
                ReferenceStruct* made = new ReferenceStruct();
                gone = made;
                delete made;
            }
            // The probe follows the delete directly, with no new record made in between that could
            // take over the address and be live again.
            EXPECT_TRUE(row->nullAnswer(gone)) << "a freed record";
        }
    }
}

}  // namespace importdescriptions_test

namespace importdescriptions_read_test {

using namespace ModelDesigner::NodeSet2Import;
using namespace Velquin::Server::NodeSet2Import;
using importdescriptions_test::ImportDescriptions;

/* A variable as the reader leaves it: without AccessLevel and ValueRank
 * the description shows 1 and -1, the server's namespace index in its
 * NodeId, and its three references in document order as written. */
TEST_F(ImportDescriptions, AReadVariableShowsTheReadersDefaults) {
    XmlParserContext context;
    // Paired with XmlParserContext_Clear at the end of the test. In between, the same context
    // serves the whole pass.
    XmlParserContext_Init(&context);
    // The mapping is set by hand: index 1 in the file becomes 7. As the two differ, an id that was
    // not mapped would show as ns=1 in the checks below.
    context.namespaceIndexMap[1] = 7;
    int seen = 0;
    const DocumentReaderSupport::Pass pass = DocumentReaderSupport::readPass(
        DocumentReaderSupport::DataFile("duplicate_variable.xml"), XmlElementKindNodes, &context,
        [&seen](const XmlParserContext& record) {
            // Counts the records handed to the callback. An ASSERT in the lambda leaves only the
            // lambda, so the checks after the pass still run.
            ++seen;
            // The description takes a pointer to a non-const record, while the callback gets a
            // const one. The cast only bridges that; the test reads through the description and
            // changes nothing.
            ImportUANodeDescription* made = makeImportDescription(2, const_cast<XmlParserContext*>(&record));
            ASSERT_NE(made, nullptr);
            const ImportUAVariableDescription* v = dynamic_cast<const ImportUAVariableDescription*>(made);
            ASSERT_NE(v, nullptr);
            // The handmade record above had these values written by the test. Here the reader has
            // to supply them, so this is where its defaults are really checked.
            EXPECT_EQ(v->getAccessLevel(), 1u);
            EXPECT_EQ(v->getUserAccessLevel(), 1u);
            EXPECT_EQ(v->getValueRank(), -1);
            EXPECT_EQ(v->getNodeId()->getNamespaceIndex(), 7u);
            EXPECT_EQ(Velquin::NodeId(v->getParentNodeId()).toString(), "ns=7;s=Parent");
            EXPECT_EQ(v->getBrowseName()->getNamespaceIndex(), 7u);
            EXPECT_EQ(v->getDisplayName()->getText(), "Dup");
            EXPECT_EQ(v->getDescription()->getText(), "");
            EXPECT_EQ(v->getMinimumSamplingInterval(), 0.0);
            EXPECT_FALSE(v->isHistorizing());
            EXPECT_TRUE(v->getArrayDimensions().empty());
            const std::vector<ImportReferenceDescription>& refs = v->getReferences();
            // An EXPECT and not an ASSERT, so the delete below is still reached when the count is
            // wrong. The loop therefore also stops at 3, the number of expected rows.
            EXPECT_EQ(refs.size(), 3u);
            // The second row is the inverse i=47 to ns=7;s=Parent, the same node that
            // getParentNodeId gave above; its namespace index has been mapped from the file's as
            // well.
            const char* expected[][2] = {{"i=63", "i=40"}, {"ns=7;s=Parent", "i=47"}, {"i=78", "i=37"}};
            const bool forward[] = {true, false, true};
            for (size_t i = 0; i < refs.size() && i < 3; ++i) {
                EXPECT_EQ(refs[i].getNodeId()->getNodeId().toString(), expected[i][0]) << i;
                EXPECT_EQ(refs[i].getReferenceTypeId()->getNodeId().toString(), expected[i][1]) << i;
                EXPECT_EQ(refs[i].isForward(), forward[i]) << i;
            }
            delete made;
        });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message << " line " << context.line;
    // Without this the test would pass with no check made if the callback were never called.
    EXPECT_EQ(seen, 1);
    XmlParserContext_Clear(&context);
}

}  // namespace importdescriptions_read_test
