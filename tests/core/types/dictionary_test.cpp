/* Type dictionaries: the set-once values, adding, finding and removing
 * descriptions, the import directives, the server dictionary whose variable
 * is rewritten after every change, a field's type from a DataType NodeId
 * through the server's type hierarchy and dictionaries, and concurrent
 * changes and documents. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/types/qxstringtable.h"
#include "tests/core/types/dictionary_fixture.h"
#include "tests/utils/log_capture.h"

namespace dictionary_test {

using namespace DictionaryTest;

namespace {

// In both namespace tables built below this URI stands at index 2, so NodeIds with namespace 2
// belong to a dictionary that has it as its target.
const char* const kTarget = "urn:ostrik:demo";
const char* const kUnits = "urn:ostrik:units";
const char* const kUa = "http://opcfoundation.org/UA/";

class Dictionary_ : public Fixture {};

// Each setter takes one value; a second call answers BadInvalidState until clear() starts the
// object afresh.
TEST_F(Dictionary_, ValuesAreSetOnce) {
    QxDictionary d;
    EXPECT_EQ(d.getApiObjectType(), ApiClassType_None);
    // A refused empty URI does not use up the one setting: the next call with a real URI still
    // succeeds.
    EXPECT_EQ(code(d.setNamespaceUri("")), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d.setNamespaceUri(kTarget)), OpcUa_Good);
    EXPECT_EQ(code(d.setNamespaceUri("urn:second")), OpcUa_BadInvalidState);
    EXPECT_EQ(d.getNamespaceUri(), kTarget);

    // Empty documentation is accepted but does not count as set, so "Docs" can follow; after that
    // "More" is too late.
    EXPECT_EQ(code(d.setDocumentation("")), OpcUa_Good);
    EXPECT_EQ(code(d.setDocumentation("Docs")), OpcUa_Good);
    EXPECT_EQ(code(d.setDocumentation("More")), OpcUa_BadInvalidState);

    EXPECT_EQ(code(d.setCustomAttributes({})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d.setCustomAttributes({{"a", "1"}})), OpcUa_Good);
    // The same empty list that was BadInvalidArgument two lines above is now BadInvalidState: once
    // a value is set, the state is checked before the argument.
    EXPECT_EQ(code(d.setCustomAttributes({})), OpcUa_BadInvalidState);
    EXPECT_EQ(code(d.setDocumentationAttributes({})), OpcUa_BadInvalidArgument);

    EXPECT_EQ(code(d.setDictionaryId(NodeIdStruct())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d.setDictionaryId(Numeric(3, 77))), OpcUa_Good);
    // Only the identifier survives as given. The namespace index 3 is replaced by 0xFFFF, so a
    // caller must not expect the index it passed in to come back.
    EXPECT_EQ(d.getDictionaryId().m_namespaceIndex, 0xFFFF);
    EXPECT_EQ(d.getDictionaryId().getNumeric(), 77u);
    EXPECT_EQ(code(d.setDictionaryId(Numeric(3, 78))), OpcUa_BadInvalidState);

    // Set here so that the check after clear() can tell a reset flag from one that was false all
    // along.
    d.setIsServerDictionary(true);
    d.clear();
    EXPECT_EQ(d.getNamespaceUri(), "");
    EXPECT_TRUE(d.getDictionaryId().isNull_API());
    EXPECT_FALSE(d.isServerDictionary());
    // Custom attributes were set before clear(), so this success means that the set-once state was
    // reset together with the values.
    EXPECT_EQ(code(d.setCustomAttributes({{"b", "2"}})), OpcUa_Good);
}

TEST_F(Dictionary_, AddingGivesTheUriImportsTheFieldNamespacesAndRefusesASecondName) {
    KwCmnPointer<QxDictionary> units = Dictionary(kUnits);
    KwCmnPointer<QxStructuredDataTypeDescription> unit = Structure("UnitInfo", {Field("Symbol", 12)});
    // The structure joins its own dictionary first because that is where it gets its URI. The
    // field U below relies on that URI for its import directive.
    ASSERT_EQ(code(units->addDataTypeDescription(unit.get())), OpcUa_Good);
    EXPECT_EQ(unit->getNamespaceUri(), kUnits);

    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    EXPECT_EQ(code(d->addDataTypeDescription(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d->addDataTypeDescription(Structure("", {Field("A", 6)}).get())), OpcUa_BadInvalidArgument);
    // Fields in the order units, UA, none. Here get() passes the derived object to a base class
    // pointer; the temporary that owns it lives until the end of the statement, by which time x
    // holds it too.
    KwCmnPointer<QxDataTypeDescription> x =
        Structure("X", {Field("U", unit), Field("A", 6), Field("Untyped", 0)}).get();
    ASSERT_EQ(code(d->addDataTypeDescription(x)), OpcUa_Good);
    EXPECT_EQ(x->getNamespaceUri(), kTarget);
    // One directive per namespace, in the order of the fields that first use it; untyped adds nothing.
    const QxImportDirectiveList expected{{kUnits, ""}, {kUa, ""}};
    EXPECT_EQ(d->getImportDirectives(), expected);

    // A name is unique over all kinds of description: an enumeration X collides with the structure
    // X. Adding the very object that is already listed is refused in the same way.
    KwCmnPointer<QxDataTypeDescription> again = Enumeration("X", {{"A", 1}}).get();
    EXPECT_EQ(code(d->addDataTypeDescription(again)), OpcUa_BadEntryExists);
    EXPECT_EQ(code(d->addDataTypeDescription(x)), OpcUa_BadEntryExists);
    ASSERT_EQ(d->getDataTypeDescriptions().size(), 1u);
    EXPECT_EQ(d->getDataTypeDescriptions()[0].get(), x.get());
    // A refused description is left as it was. Had the URI been assigned before the name check, it
    // would now claim to belong to kTarget.
    EXPECT_EQ(again->getNamespaceUri(), "");
}

// A lookup translates the namespace index of the wanted NodeId to a URI through the given table,
// and that URI must be the dictionary's own. The index stored in a description plays no part: 42
// was stored with namespace 7 and is found as ns=2;i=42.
TEST_F(Dictionary_, FindingByDataTypeAndEncodingId) {
    KwCmnPointer<QxStringTable> table(new QxStringTable);
    // The order of the URIs fixes the indexes that the cases use: 0 is UA, 1 is urn:other and 2 is
    // the dictionary's namespace.
    for (const char* uri : {kUa, "urn:other", kTarget}) ASSERT_EQ(code(table->appendEntry(uri)), OpcUa_Good);
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    KwCmnPointer<QxDataTypeDescription> first = Structure("First", {Field("A", 6)}).get();
    KwCmnPointer<QxDataTypeDescription> wanted = Enumeration("Wanted", {{"A", 1}}).get();
    // The namespace indexes 9 and 7 are deliberately not those of the table, so a search that
    // compared whole NodeIds would find nothing.
    first->setDataTypeId(Numeric(9, 41));
    wanted->setDataTypeId(Numeric(7, 42));
    wanted->setEncodingId(Numeric(7, 43));
    ASSERT_EQ(code(d->addDataTypeDescription(first)), OpcUa_Good);
    ASSERT_EQ(code(d->addDataTypeDescription(wanted)), OpcUa_Good);
    KwCmnPointer<const QxStringTable> constTable(table.get());

    // The cases differ from the successful ns=2;i=42 by one thing at a time: the kind of id, the
    // namespace or the number. Thus ns=1;i=42 has a known number, but index 1 means urn:other.
    const struct {
        const char* title;
        NodeIdStruct id;
        bool byEncoding;
        unsigned int status;
    } cases[] = {{"data type id", Numeric(2, 42), false, OpcUa_Good},
                 {"encoding id", Numeric(2, 43), true, OpcUa_Good},
                 {"encoding id is no data type id", Numeric(2, 43), false, OpcUa_BadNotFound},
                 {"another dictionary's namespace", Numeric(1, 42), false, OpcUa_BadNotFound},
                 {"past the table", Numeric(99, 42), false, OpcUa_BadNotFound},
                 {"no such id", Numeric(2, 44), false, OpcUa_BadNotFound}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Starts out as the wrong description, so a failed search that left the output alone would
        // be noticed. Not found has to give null.
        KwCmnPointer<QxDataTypeDescription> out = first;
        const tagEnumStatusCode status = c.byEncoding ? d->getDataTypeDescriptionByEncodingId(c.id, constTable, out)
                                                      : d->getDataTypeDescription(c.id, constTable, out);
        EXPECT_EQ(code(status), c.status);
        EXPECT_EQ(out.get(), c.status == OpcUa_Good ? wanted.get() : nullptr);
    }
    // A missing table is an argument error, found before the search begins. Unlike BadNotFound it
    // leaves the output as the caller had it.
    KwCmnPointer<QxDataTypeDescription> untouched = first;
    EXPECT_EQ(code(d->getDataTypeDescription(Numeric(2, 42), nullptr, untouched)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(untouched.get(), first.get());
}

TEST_F(Dictionary_, RemovalGoesByNameAndMembershipByNameAndUri) {
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    KwCmnPointer<QxDataTypeDescription> listed = Structure("X", {Field("A", 6)}).get();
    ASSERT_EQ(code(d->addDataTypeDescription(listed)), OpcUa_Good);
    ASSERT_EQ(code(d->addDataTypeDescription(Enumeration("Y", {{"A", 1}}).get())), OpcUa_Good);

    // Same name but another kind and other content. Neither matters for membership: the result
    // turns on the URI alone, as the two checks around setNamespaceUri bear out.
    KwCmnPointer<QxDataTypeDescription> namesake = Enumeration("X", {{"B", 2}}).get();
    EXPECT_FALSE(d->hasDataTypeDescription(namesake));  // no URI of this dictionary
    namesake->setNamespaceUri(kTarget);
    EXPECT_TRUE(d->hasDataTypeDescription(namesake));
    EXPECT_FALSE(d->hasDataTypeDescription(nullptr));

    // The argument of a removal is only a carrier for the name. Without a name it is an invalid
    // argument, and with an unlisted one there is no entry.
    EXPECT_EQ(code(d->removeDataTypeDescription(Structure("", {}).get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d->removeDataTypeDescription(Structure("Z", {}).get())), OpcUa_BadNoEntryExists);
    // A new structure X without fields or URI removes the listed X, although it is a different
    // object. Callers need not keep the description they added.
    EXPECT_EQ(code(d->removeDataTypeDescription(Structure("X", {}).get())), OpcUa_Good);
    ASSERT_EQ(d->getDataTypeDescriptions().size(), 1u);
    EXPECT_EQ(d->getDataTypeDescriptions()[0]->getName(), "Y");
    EXPECT_EQ(listed->getNamespaceUri(), kTarget);  // a removed description keeps its URI
    // The URI that the description keeps does not make it a member again: by name there is no X
    // left in the list.
    EXPECT_EQ(code(d->removeDataTypeDescriptionNoUpdate(listed)), OpcUa_BadNoEntryExists);
}

// Directives are keyed by namespace, and each namespace may have several locations. An empty
// location is a placeholder that the first real location fills in.
TEST_F(Dictionary_, ImportDirectives) {
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    EXPECT_EQ(code(d->addImportDirective("", "")), OpcUa_BadInvalidArgument);
    // A dictionary needs no import of itself. The call succeeds but the list stays empty, so Good
    // does not imply a new entry.
    EXPECT_EQ(code(d->addImportDirective(kTarget, "")), OpcUa_Good);
    EXPECT_TRUE(d->getImportDirectives().empty());
    ASSERT_EQ(code(d->addImportDirective("urn:a", "")), OpcUa_Good);
    ASSERT_EQ(code(d->addImportDirective("urn:b", "b.bsd")), OpcUa_Good);
    ASSERT_EQ(code(d->addImportDirective("urn:a", "")), OpcUa_Good);        // listed: nothing
    ASSERT_EQ(code(d->addImportDirective("urn:a", "a.bsd")), OpcUa_Good);   // completes the location
    ASSERT_EQ(code(d->addImportDirective("urn:a", "a.bsd")), OpcUa_Good);   // the same: nothing
    ASSERT_EQ(code(d->addImportDirective("urn:a", "a2.bsd")), OpcUa_Good);  // after the run of urn:a
    ASSERT_EQ(code(d->addImportDirective("urn:a", "a3.bsd")), OpcUa_Good);
    ASSERT_EQ(code(d->addImportDirective(kTarget, "own.bsd")), OpcUa_Good);  // with a location it is listed
    // Traced: urn:a and urn:b are listed first, then a.bsd fills the empty location of urn:a. Next
    // a2.bsd goes in at position 1 and a3.bsd at position 2, which pushes urn:b from 1 to 3. The
    // own namespace has no run to join and is appended.
    const QxImportDirectiveList expected{
        {"urn:a", "a.bsd"}, {"urn:a", "a2.bsd"}, {"urn:a", "a3.bsd"}, {"urn:b", "b.bsd"}, {kTarget, "own.bsd"}};
    EXPECT_EQ(d->getImportDirectives(), expected);
}

TEST_F(Dictionary_, RemovingTheLastUserOfANamespaceDropsItsImportAndPrefix) {
    KwCmnPointer<QxDictionary> units = Dictionary(kUnits);
    KwCmnPointer<QxStructuredDataTypeDescription> unit = Structure("UnitInfo", {Field("Symbol", 12)});
    ASSERT_EQ(code(units->addDataTypeDescription(unit.get())), OpcUa_Good);
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    // A uses both namespaces while B uses only UA, so removing A must drop one import and keep the
    // other.
    ASSERT_EQ(code(d->addDataTypeDescription(Structure("A", {Field("U", unit), Field("I", 6)}).get())), OpcUa_Good);
    ASSERT_EQ(code(d->addDataTypeDescription(Structure("B", {Field("D", 11)}).get())), OpcUa_Good);
    // The prefix ns0 is declared while a field needs it. This is the state that the checks after
    // the removal are compared with.
    EXPECT_NE(Xml(*d).find("xmlns:ns0=\"urn:ostrik:units\""), std::string::npos);

    // The argument has no fields, so the imports to drop must be worked out from what the
    // dictionary still lists, not from the description passed in.
    ASSERT_EQ(code(d->removeDataTypeDescription(Structure("A", {}).get())), OpcUa_Good);
    const QxImportDirectiveList onlyUa{{kUa, ""}};
    EXPECT_EQ(d->getImportDirectives(), onlyUa);
    const std::string xml = Xml(*d);
    // Searching for the bare URI covers the prefix declaration, the import element and any other
    // place where it could linger.
    EXPECT_EQ(xml.find("urn:ostrik:units"), std::string::npos);
    EXPECT_NE(xml.find("<opc:Import Namespace=\"http://opcfoundation.org/UA/\"/>"), std::string::npos);
    ASSERT_EQ(code(d->removeDataTypeDescription(Structure("B", {}).get())), OpcUa_Good);
    EXPECT_TRUE(d->getImportDirectives().empty());
}

/* A server with the namespace table [UA, server, T], one dictionary variable
 * ns=2;i=5000 for T, and a type hierarchy of a few standard and model types. */
class ServerDictionary : public Fixture {
protected:
    // The table is filled before the variable is initialised, so that kTarget already stands at
    // index 2 when the variable takes its NodeId in namespace 2.
    void SetUp() override {
        Fixture::SetUp();
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        KwCmnPointer<QxStringTable> table = root->getNamespaceTable();
        for (const char* uri : {kUa, "urn:ostrik:server", kTarget})
            ASSERT_EQ(code(table->appendEntry(uri)), OpcUa_Good);
        m_variable = new QxServerDictionaryVariable();
        ASSERT_EQ(code(m_variable->initialize(Numeric(2, 5000), kTarget)), OpcUa_Good);
        // The tests change this dictionary and look at the variable. Both belong together, which
        // is why one change can be followed from the list to the value.
        m_dictionary = m_variable->getDictionary();

        // child -> parent
        const unsigned int standard[][2] = {{290, 11}, {11, 26}, {26, 24}, {29, 24}, {22, 24}, {12, 24}};
        for (const auto& link : standard) addType(Numeric(0, link[0]), Numeric(0, link[1]));
        addType(Numeric(1, 3000), Numeric(0, 29));  // a model enumeration
        addType(Numeric(2, 42), Numeric(0, 22));    // a model structure
        addType(Numeric(2, 43), Numeric(0, 22));    // described by an enumeration only
        // Neither type of this pair leads to 24: from 77 the walk comes to 78 and back to 77. A
        // resolver that did not notice would never return.
        addType(Numeric(1, 77), Numeric(1, 78));    // a loop
        addType(Numeric(1, 78), Numeric(1, 77));
    }
    // The global map holds plain pointers to NodeIds owned by m_ids, so these are freed last,
    // after the base class has done its own teardown. Clearing them earlier would leave the map
    // with dangling pointers in the meantime.
    void TearDown() override {
        m_dictionary = nullptr;
        m_variable = nullptr;
        Fixture::TearDown();
        m_ids.clear();
    }
    // Enters one link into the global hierarchy. Key and value are both pointers, so the NodeIds
    // need an owner that outlives the entry; the arguments are often temporaries and cannot serve.
    void addType(const NodeIdStruct& child, const NodeIdStruct& parent) {
        m_ids.emplace_back(new NodeIdStruct(child));
        // Taken before the second emplace_back. That call may move the vector's unique_ptrs, but
        // the NodeId on the heap stays where it is, so the pointer remains valid.
        const NodeIdStruct* c = m_ids.back().get();
        m_ids.emplace_back(new NodeIdStruct(parent));
        (*g_TypesDependencyMap)[c] = m_ids.back().get();
    }
    // The variable's current document as text. A null value gives an empty string, and the bytes
    // are copied with their explicit length because nothing promises a terminating zero.
    std::string value() {
        DataValueStruct dataValue;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(code(m_variable->getDataValue(dataValue)), OpcUa_Good);
        if (dataValue.m_value.isNull()) return "";
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(dataValue.m_value.getElements());
        return std::string(reinterpret_cast<const char*>(bytes->m_pData), bytes->m_length);
    }

    KwCmnPointer<QxServerDictionaryVariable> m_variable;
    KwCmnPointer<QxDictionary> m_dictionary;
    // Owner of the keys and values of the hierarchy map. They are allocated one by one, so that
    // growth of the vector never moves a NodeId that the map points to.
    std::vector<std::unique_ptr<NodeIdStruct>> m_ids;
};

// Each successful add or remove generates the document anew and stores it in the variable, so the
// value always equals what the dictionary would write at that moment.
TEST_F(ServerDictionary, EveryChangeRewritesTheVariable) {
    EXPECT_TRUE(m_dictionary->isServerDictionary());
    EXPECT_EQ(QxServerAddressSpaceRoot::instance()->getDictionaries().size(), 1u);
    KwCmnPointer<QxDataTypeDescription> x = Structure("X", {Field("A", 6)}).get();
    ASSERT_EQ(code(m_dictionary->addDataTypeDescription(x)), OpcUa_Good);
    EXPECT_EQ(value(), Xml(*m_dictionary));
    EXPECT_NE(value().find("<opc:StructuredType Name=\"X\">"), std::string::npos);
    DataValueStruct stamped;
    ASSERT_EQ(code(m_variable->getDataValue(stamped)), OpcUa_Good);
    // A rewrite stamps the value with one time for both source and server. The check for a nonzero
    // value rules out two unset timestamps, which would be equal as well.
    EXPECT_TRUE(stamped.m_sourceTimestamp == stamped.m_serverTimestamp);
    EXPECT_NE(stamped.m_sourceTimestamp.getValue(), 0u);

    EXPECT_EQ(code(m_dictionary->addDataTypeDescription(Structure("X", {Field("B", 6)}).get())), OpcUa_BadEntryExists);
    EXPECT_EQ(m_dictionary->getDataTypeDescriptions().size(), 1u);
    ASSERT_EQ(code(m_dictionary->removeDataTypeDescription(x)), OpcUa_Good);
    EXPECT_EQ(value(), Xml(*m_dictionary));
    EXPECT_EQ(value().find("StructuredType"), std::string::npos);
}

// The status of a change tells whether the list changed, not whether the document could be
// written. A failed document shows only in the log and in the unchanged value of the variable.
TEST_F(ServerDictionary, AFailedRewriteIsLoggedAndKeepsThePreviousValue) {
    ASSERT_EQ(code(m_dictionary->addDataTypeDescription(Structure("Good", {Field("A", 6)}).get())), OpcUa_Good);
    const std::string before = value();
    // Capture starts after the good structure was added, so the records counted below stem from
    // the loop alone.
    LogCapture log;
    // A control byte, and a structure without fields: both documents fail; the adds do not.
    for (KwCmnPointer<QxDataTypeDescription> bad :
         {KwCmnPointer<QxDataTypeDescription>(Structure("Bell\x07", {Field("A", 6)}).get()),
          KwCmnPointer<QxDataTypeDescription>(Structure("Empty", {}).get())}) {
        EXPECT_EQ(code(m_dictionary->addDataTypeDescription(bad)), OpcUa_Good);
        EXPECT_EQ(value(), before);
        // Each bad description leaves before the next one comes. Otherwise the second document
        // could fail because of the first structure, and the removal would log a failure too,
        // which would spoil the count of two.
        EXPECT_EQ(code(m_dictionary->removeDataTypeDescription(bad)), OpcUa_Good);
    }
    size_t logged = 0;
    // The source is matched by its first 13 characters, the length of "QxDictionary(", because
    // what follows the bracket is of no interest here. The message is matched whole and names the
    // variable.
    for (const CapturedRecord& record : log.records())
        if (record.source.compare(0, 13, "QxDictionary(") == 0 &&
            record.message == "Unable to update the value of dictionary variable ns=2;i=5000")
            ++logged;
    EXPECT_EQ(logged, 2u);  // the two adds; the removes wrote good documents again
    EXPECT_EQ(value(), before);
}

// A second initialize moves the variable: the old NodeId no longer finds it, the new one does, and
// the list of dictionaries has one entry instead of two.
TEST_F(ServerDictionary, InitialisedAgainTheVariableIsFiledUnderItsNewNodeIdOnly) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_EQ(code(m_variable->initialize(Numeric(2, 5001), kTarget)), OpcUa_Good);
    const NodeIdStruct oldId = Numeric(2, 5000);
    const NodeIdStruct newId = Numeric(2, 5001);
    EXPECT_TRUE(root->getNodeInternal(&oldId).isNull());
    EXPECT_EQ(root->getNodeInternal(&newId).get(), m_variable.get());
    EXPECT_EQ(root->getDictionaries().size(), 1u);
}

TEST_F(ServerDictionary, AUriMissingFromTheServerTableIsReportedButTheChangeHappens) {
    KwCmnPointer<QxServerDictionaryVariable> stray(new QxServerDictionaryVariable());
    ASSERT_EQ(code(stray->initialize(Numeric(0xFFFF, 6000), "urn:not-in-the-table")), OpcUa_Good);
    KwCmnPointer<QxDictionary> d = stray->getDictionary();
    KwCmnPointer<QxDataTypeDescription> x = Structure("X", {Field("A", 6)}).get();
    // BadNotFound reports the missing URI after the description was already listed. A caller that
    // takes it for a refusal and tries again runs into BadEntryExists.
    EXPECT_EQ(code(d->addDataTypeDescription(x)), OpcUa_BadNotFound);
    EXPECT_EQ(d->getDataTypeDescriptions().size(), 1u);
    // Looked up under 0xFFFF, where this variable stands: it was rewritten.
    DataValueStruct dataValue;
    ASSERT_EQ(code(stray->getDataValue(dataValue)), OpcUa_Good);
    EXPECT_FALSE(dataValue.m_value.isNull());
    // The duplicate name is found before the URI is looked up, so here the status does mean that
    // nothing changed.
    EXPECT_EQ(code(d->addDataTypeDescription(Structure("X", {Field("B", 6)}).get())), OpcUa_BadEntryExists);
    // Removal behaves as adding does: the same report, and yet the list is empty afterwards.
    EXPECT_EQ(code(d->removeDataTypeDescription(x)), OpcUa_BadNotFound);
    EXPECT_TRUE(d->getDataTypeDescriptions().empty());
}

// A field's type is found by walking up the hierarchy to a type that the dictionary format knows,
// and for structures by searching the server's dictionaries for the description.
TEST_F(ServerDictionary, FieldTypesFromDataTypeIds) {
    KwCmnPointer<QxStructuredDataTypeDescription> described = Structure("Described", {Field("A", 6)});
    described->setDataTypeId(Numeric(2, 42));
    KwCmnPointer<QxEnumerationDataTypeDescription> enumerated = Enumeration("Enumerated", {{"A", 1}});
    enumerated->setDataTypeId(Numeric(2, 43));
    // Type 43 stands below Structure in the hierarchy, but its only description is an enumeration.
    // The two sources disagree, and the case below expects a refusal instead of an Int32.
    ASSERT_EQ(code(m_dictionary->addDataTypeDescription(enumerated.get())), OpcUa_Good);
    ASSERT_EQ(code(m_dictionary->addDataTypeDescription(described.get())), OpcUa_Good);

    const struct {
        const char* title;
        NodeIdStruct id;
        unsigned int status;
        const char* typeName;
    } cases[] = {{"BaseDataType", Numeric(0, 24), OpcUa_Good, "BaseDataType"},
                 {"an enumerated type", Numeric(1, 3000), OpcUa_Good, "Int32"},
                 {"Duration", Numeric(0, 290), OpcUa_Good, "Double"},
                 {"String", Numeric(0, 12), OpcUa_Good, "String"},
                 {"a described structure", Numeric(2, 42), OpcUa_Good, "Described"},
                 {"an enumeration description only", Numeric(2, 43), OpcUa_BadDataEncodingInvalid, ""},
                 {"Structure itself", Numeric(0, 22), OpcUa_BadDataEncodingInvalid, ""},
                 {"unknown", Numeric(3, 1), OpcUa_BadDataEncodingInvalid, ""},
                 {"a loop in the hierarchy", Numeric(1, 77), OpcUa_BadDataEncodingInvalid, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new field for every case, because a field accepts its type only once. After a refusal
        // the type name must still be empty.
        QxFieldDescription field;
        EXPECT_EQ(code(field.setType_API(c.id)), c.status);
        EXPECT_EQ(field.getTypeName(), c.typeName);
    }
    QxFieldDescription typed;
    ASSERT_EQ(code(typed.setType_API(Numeric(0, 12))), OpcUa_Good);
    // The same NodeId succeeded for a fresh field above, so the refusal comes from the type
    // already set and not from the id.
    EXPECT_EQ(code(typed.setType_API(Numeric(2, 42))), OpcUa_BadInvalidState);
    EXPECT_EQ(QxServerDataType::getEncodeableType(nullptr), 0u);
}

// Two threads change the list, a third writes documents and a fourth resolves a type through the
// hierarchy. They report through one atomic flag that is examined after all have ended.
TEST_F(ServerDictionary, ConcurrentChangesAndDocuments) {
    ASSERT_EQ(code(m_dictionary->addDataTypeDescription(Structure("Fixed", {Field("A", 6)}).get())), OpcUa_Good);
    std::atomic<bool> failed(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The thread number is captured by value since the loop changes it; the flag by reference,
        // which is fine because the threads are joined before it goes out of scope.
        threads.emplace_back([this, t, &failed] {
            for (int i = 0; i < 60; ++i) {
                KwCmnPointer<QxDataTypeDescription> d =
                    Structure("T" + std::to_string(t) + "_" + std::to_string(i % 5), {Field("A", 11)}).get();
                const unsigned int added = code(m_dictionary->addDataTypeDescription(d));
                // BadEntryExists is expected: name 0 is added at i=0 and kept, so the add at i=5
                // finds it there.
                if (added != OpcUa_Good && added != OpcUa_BadEntryExists) failed = true;
                // Odd rounds remove what they have just added or found. No other thread touches
                // the name, so the removal has to succeed every time.
                if (i % 2 == 1 && code(m_dictionary->removeDataTypeDescription(d)) != OpcUa_Good) failed = true;
            }
        });
    }
    threads.emplace_back([this, &failed] {
        for (int i = 0; i < 60; ++i) {
            tagEnumStatusCode status;
            const std::string xml = Xml(*m_dictionary, &status);
            // A document must come out whole even while the list changes. The end tag with its
            // line feed has 22 characters; the size is tested first because the unsigned
            // subtraction would wrap for a shorter text.
            if (QxStatusIsBad(status) || xml.size() < 22 || xml.compare(xml.size() - 22, 22, "</opc:TypeDictionary>\n"))
                failed = true;
        }
    });
    threads.emplace_back([&failed] {
        for (int i = 0; i < 60; ++i) {
            QxFieldDescription field;
            if (code(field.setType_API(Numeric(0, 290))) != OpcUa_Good) failed = true;
        }
    });
    // Joined before the flag and the dictionary are examined. A thread that was still joinable
    // when the vector is destroyed would end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(failed);
    // What is left is consistent: the variable holds the document of the final list, and it reads cleanly.
    EXPECT_EQ(value(), Xml(*m_dictionary));
    ParsedXml parsed(value());
    EXPECT_TRUE(parsed.clean()) << parsed.messages();
    // In the last five rounds, 55 to 59, each thread keeps the names 1 and 3 and removes 0, 2 and
    // 4. With Fixed that makes five types, and the UA import is the additional element.
    EXPECT_EQ(ParsedXml::children(parsed.root()).size(), 1u + m_dictionary->getDataTypeDescriptions().size());
}

}  // namespace

}  // namespace dictionary_test
