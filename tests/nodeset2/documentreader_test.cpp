// The NodeSet2 document reader over small files of tests/nodeset2/data: the
// header elements in their order, each node element's fields and defaults,
// namespace remapping, and failures with their status, text, file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "nodeset2/UaTypesDecoder.h"
#include "nodeset2/XmlParser.h"
#include "tests/api/nodeset2_reader.h"
#include "tests/nodeset2/documentreader_support.h"

namespace documentreader_test {

using namespace ModelDesigner::NodeSet2Import;
using DocumentReaderSupport::DataFile;
using DocumentReaderSupport::Pass;
using DocumentReaderSupport::readPass;

// Runs small NodeSet2 files through the reader and checks what a caller can see of each pass. Most
// tests call readPass with a file, a mask of element kinds and one XmlParserContext, then compare
// the returned Pass (status, kinds, NodeIds, lines, reference counts) with what the record still
// holds. The same record serves the whole pass, so tests that need the fields of each element hand
// over a callback that looks at the record while it is current. Files that use a namespace index
// need an entry in namespaceIndexMap before the pass starts. A few tests drive XmlParser directly
// to check its open, done and closed states.
class DocumentReader : public Nodeset2Reader::LoadedSuite {};

// Gives a NodeId in text form so that a failed check prints something readable; namespace 0 has no
// prefix, as in "i=24", while others read like "ns=4;i=1".
std::string Text(const NodeIdStruct& id) { return id.toString(); }

TEST_F(DocumentReader, EmptyNodeSetYieldsItsHeaderAttributesOnlyWhenRequested) {
    XmlParserContext context;
    Pass all = readPass(DataFile("empty_nodeset.xml"), XmlElementKindAll, &context);
    EXPECT_EQ(all.status, ModelDesignerStatus_Good);
    // The two header attributes come back as two records of their own, in this order.
    EXPECT_EQ(all.kinds, (std::vector<unsigned int>{XmlElementKindVersion, XmlElementKindLastModified}));
    EXPECT_EQ(context.version, "1.02");
    DateTimeStruct expected;
    ASSERT_EQ(expected.fromString("2013-03-06T05:36:44Z"), 0u);
    EXPECT_EQ(all.lastModified.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(all.lastModified.dwHighDateTime, expected.dwHighDateTime);
    // Both attributes sit on one element, so both records carry that element's line, 3.
    EXPECT_EQ(all.lines, (std::vector<int>{3, 3}));

    // A second, unused record, so that a kind of 0 below cannot depend on what the first pass did
    // to the other one.
    XmlParserContext nodesOnly;
    XmlParser parser;
    ASSERT_EQ(parser.setFile(DataFile("empty_nodeset.xml")), ModelDesignerStatus_Good);
    bool done = false;
    // beginParse already looks for the first record. With a mask of node kinds this file has none
    // to give, which is a Good status with done set, not an error. A caller must therefore test
    // done before it uses the record or calls parseNext.
    EXPECT_EQ(parser.beginParse(&nodesOnly, XmlElementKindNodes, &done), ModelDesignerStatus_Good);
    EXPECT_TRUE(done) << "no record, done at once";
    EXPECT_EQ(nodesOnly.elementKind, 0u);
    // Reaching the end closes the reader, so a further call is a state error and not a repeated
    // Good with done.
    EXPECT_EQ(parser.parseNext(&nodesOnly, &done), ModelDesignerStatus_BadInvalidState) << "closed when done";
}

// One document that must fail, with the outcome expected for it. The line is compared exactly, so
// adding or removing a line above the fault in a data file breaks its row.
struct FailureCase {
    const char* file;
    tagEnumModelDesignerStatus status;
    const char* message;  // null: the status's description
    int line;
};

// Compared in full, so a change to the reader's wording has to be made here too. Both the DOCTYPE
// row and the external DTD row expect this one text.
const char* const DoctypeMessage =
    "The document has a document type declaration (<!DOCTYPE ...>): the import accepts no DTD, entity or attribute "
    "list declarations.";

TEST_F(DocumentReader, MalformedDocumentsFailWithStatusTextAndPlace) {
    // All but one of these rows end in BadParserError. The exception is unmapped_namespace.xml:
    // the test puts nothing into namespaceIndexMap, so an index used by the file has no target and
    // the status is BadNamespaceUnknown.
    const FailureCase cases[] = {
        {"namespaceuris_empty_tag.xml", ModelDesignerStatus_BadParserError, nullptr, 2},
        {"aliases_before_namespaceuris.xml", ModelDesignerStatus_BadParserError, nullptr, 3},
        {"node_before_models.xml", ModelDesignerStatus_BadParserError, nullptr, 3},
        {"pi_before_nodeset.xml", ModelDesignerStatus_BadParserError, nullptr, 2},
        // Refused for what it is, at the line the input scanner saw it on (libxml2 keeps none for it).
        {"doctype_before_nodeset.xml", ModelDesignerStatus_BadParserError, DoctypeMessage, 2},
        {"external_dtd.xml", ModelDesignerStatus_BadParserError, DoctypeMessage, 2},
        {"unlisted_child.xml", ModelDesignerStatus_BadParserError, nullptr, 4},
        {"children_out_of_order.xml", ModelDesignerStatus_BadParserError, nullptr, 4},
        {"missing_nodeid.xml", ModelDesignerStatus_BadParserError, "Mandatory attribute 'NodeId' is missing", 2},
        {"missing_browsename.xml", ModelDesignerStatus_BadParserError, "Mandatory attribute 'BrowseName' is missing",
         2},
        {"undecodable_nodeid.xml", ModelDesignerStatus_BadParserError,
         "The string is neither a valid NodeId nor a known alias.", 3},
        {"unmapped_namespace.xml", ModelDesignerStatus_BadNamespaceUnknown, nullptr, 2},
        {"empty_arraydimensions.xml", ModelDesignerStatus_BadParserError, nullptr, 2},
        {"variabletype_unreadable_value.xml", ModelDesignerStatus_BadParserError, nullptr, 3},
        {"mismatched_end_tag.xml", ModelDesignerStatus_BadParserError,
         "Opening and ending tag mismatch: DisplayName line 3 and Display", 3},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.file);
        // A new record for each row keeps the message, line and fields of one failure out of the
        // next row's checks.
        XmlParserContext context;
        Pass pass = readPass(DataFile(c.file), XmlElementKindAll, &context);
        EXPECT_EQ(pass.status, c.status);
        const char* description = MCGetEnumModelDesignerStatusDescription(c.status);
        // A row with its own text expects exactly that text; a row without one expects the general
        // description of its status, so the message is filled in either case.
        EXPECT_EQ(context.message, c.message != nullptr ? c.message : description);
        // File name and line must outlive the clearing checked below, since they are what tells
        // the user where the import stopped.
        EXPECT_EQ(context.fileName, DataFile(c.file));
        EXPECT_EQ(context.line, c.line);
        // The record is cleared and the reader closed.
        EXPECT_EQ(context.elementKind, 0u);
        EXPECT_TRUE(context.nodeId.isNull_API());
        EXPECT_EQ(context.browseName.getName(), nullptr);
        EXPECT_EQ(context.xmlElement.m_length, 0u);
        EXPECT_TRUE(pass.closedAfter);
    }
}

TEST_F(DocumentReader, NamespaceUrisAsStartAndEndTagIsAnEmptyList) {
    XmlParserContext context;
    // The written form decides: the same list written as a single empty tag,
    // namespaceuris_empty_tag.xml, is refused in the table above. With separate start and end tags
    // the pass is Good and still returns a NamespaceUris record, only with no URIs in it.
    Pass pass = readPass(DataFile("namespaceuris_start_end.xml"), XmlElementKindAll, &context);
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good);
    EXPECT_EQ(pass.kinds, std::vector<unsigned int>{XmlElementKindNamespaceUris});
    EXPECT_TRUE(context.namespaceUris.empty());
}

TEST_F(DocumentReader, CommentsAnywhereAreIgnored) {
    XmlParserContext context;
    // Maps index 1 to itself. The entry is needed even when the number does not change, because an
    // index without one fails the pass with BadNamespaceUnknown.
    context.namespaceIndexMap[1] = 1;
    Pass pass = readPass(DataFile("comments_everywhere.xml"), XmlElementKindAll, &context);
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    EXPECT_EQ(pass.kinds, (std::vector<unsigned int>{XmlElementKindNamespaceUris, XmlElementKindUAObject}));
    EXPECT_EQ(pass.nodeIds, std::vector<std::string>{"ns=1;i=1"});
    // The exact count, like the exact URI below, would show a comment that was taken for a child
    // element or for text.
    EXPECT_EQ(pass.referenceCounts, std::vector<size_t>{1});
    EXPECT_EQ(context.namespaceUris, std::vector<std::string>{"urn:a"});
}

TEST_F(DocumentReader, NamespaceIndexesOfNamesAndNodeIdsAreMapped) {
    XmlParserContext context;
    // The file's index 2 stands for index 5 here. Using different numbers makes an unmapped index
    // visible: it would read "ns=2" instead of "ns=5".
    context.namespaceIndexMap[2] = 5;
    std::vector<std::string> names;
    Pass pass = readPass(DataFile("browsename_remap.xml"), XmlElementKindAll, &context,
                         [&](const XmlParserContext& record) {
                             names.push_back(std::to_string(record.browseName.getNamespaceIndex()) + "|" +
                                             record.browseName.getName());
                         });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    // The map is applied to NodeIds as well as to BrowseNames.
    EXPECT_EQ(pass.nodeIds, (std::vector<std::string>{"ns=5;i=1", "ns=5;i=2"}));
    // The first name lands in namespace 5 through the map. In the second, "x" is not a number and
    // so is no index: nothing is cut off, and the whole text "x:Pump" is the name, in namespace 0.
    EXPECT_EQ(names, (std::vector<std::string>{"5|Pump", "0|x:Pump"}));
}

TEST_F(DocumentReader, AbsentAttributesTakeTheirDefaults) {
    XmlParserContext context;
    // One check for each expected record, in document order: a variable and a method with
    // attributes left out, then a record with its array dimensions written.
    std::vector<std::function<void(const XmlParserContext&)>> checks = {
        [](const XmlParserContext& v) {
            EXPECT_EQ(v.elementKind, XmlElementKindUAVariable);
            // i=24 is BaseDataType, a value rank of -1 means scalar, and an access level of 1
            // means the current value can be read but not written.
            EXPECT_EQ(Text(v.dataType), "i=24");
            EXPECT_EQ(v.valueRank, -1);
            EXPECT_EQ(v.accessLevel, 1);
            EXPECT_EQ(v.userAccessLevel, 1);
            EXPECT_EQ(v.arrayDimensionCount, 0u);
            EXPECT_EQ(v.minimumSamplingInterval, 0.0);
            EXPECT_FALSE(v.historizing);
            EXPECT_TRUE(v.value.isNull());
            EXPECT_TRUE(v.parentNodeId.isNull_API());
            EXPECT_EQ(v.writeMask, 0u);
        },
        [](const XmlParserContext& m) {
            EXPECT_EQ(m.elementKind, XmlElementKindUAMethod);
            // The two flags of a method default to true, while a variable's historizing flag
            // defaults to false.
            EXPECT_TRUE(m.executable);
            EXPECT_TRUE(m.userExecutable);
        },
        [](const XmlParserContext& w) {
            // arrayDimensions is a bare pointer with a separate count, so the count must be
            // confirmed before three entries are copied from it.
            ASSERT_EQ(w.arrayDimensionCount, 3u);
            EXPECT_EQ(std::vector<unsigned int>(w.arrayDimensions, w.arrayDimensions + 3),
                      (std::vector<unsigned int>{3, 0, 7}));
            EXPECT_EQ(w.valueRank, 3);
        }};
    size_t at = 0;
    Pass pass = readPass(DataFile("defaults.xml"), XmlElementKindAll, &context, [&](const XmlParserContext& r) {
        // Keeps an unexpected extra record from indexing past the end of checks. An ASSERT inside
        // a lambda leaves only the lambda, so the pass itself runs on.
        ASSERT_LT(at, checks.size());
        checks[at++](r);
    });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    // Catches the opposite case, a pass that ends early and leaves checks unrun. Together with the
    // bound above it demands exactly one record for each check.
    EXPECT_EQ(at, checks.size());
}

// The report callback is a plain function with no argument for user data, so what it collects has
// to live in a global. A test that uses it must clear it first.
std::vector<std::string> g_reported;
// Flattens a report into one string, "level|group|status|message|file:line", so that a single
// comparison covers all its parts. A missing message becomes empty text, and a report without an
// XML position ends in "?".
void collect(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status, const char* message,
             const MCErrorContext* where) {
    std::string place = where != nullptr && where->xmlContext != nullptr
                            ? std::string(where->xmlContext->fileName) + ":" + std::to_string(where->xmlContext->line)
                            : "?";
    g_reported.push_back(std::to_string(level) + "|" + std::to_string(group) + "|" + std::to_string(status) + "|" +
                         (message != nullptr ? message : "") + "|" + place);
}

TEST_F(DocumentReader, UnreadableValueOfAVariableIsDroppedWithOneWarning) {
    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    // Registration comes after the report module is initialised and before the pass, so that the
    // warning raised while reading is caught.
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(collect), ModelDesignerStatus_Good);
    g_reported.clear();
    XmlParserContext context;
    std::vector<bool> valueEmpty;
    std::vector<std::string> messages;
    // The same kind of fault in a VariableType fails the whole document, as
    // variabletype_unreadable_value.xml shows above. In a Variable it costs only the value: the
    // node is still returned and reading goes on.
    Pass pass = readPass(DataFile("variable_unreadable_value.xml"), XmlElementKindAll, &context,
                         [&](const XmlParserContext& r) {
                             // Taken during the pass, because afterwards the record no longer
                             // shows the variable.
                             valueEmpty.push_back(r.value.isNull());
                             messages.push_back(r.message);
                         });
    EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    EXPECT_EQ(pass.kinds, (std::vector<unsigned int>{XmlElementKindUAVariable, XmlElementKindUAObject}));
    // The first entry is the variable whose value was dropped; the second is the object that
    // follows it.
    EXPECT_EQ(valueEmpty, (std::vector<bool>{true, true}));
    // The warning goes to the report callback alone. The record's message stays empty, so a record
    // returned as Good does not look like a failure.
    EXPECT_EQ(messages, (std::vector<std::string>{"", ""}));
    // The node and the value element go with the warning: the application is told which variable serves no value.
    EXPECT_EQ(g_reported, std::vector<std::string>{"4|4096|7|WARNING failed to parse the value, set to NULL. "
                                                   "UAVariable i=6001: its Int32 value cannot be read: "
                                                   "The parser failed to parse the input.|" +
                                                   DataFile("variable_unreadable_value.xml") + ":2"});
    EXPECT_EQ(pass.lines, (std::vector<int>{2, 6}));
}

/* Every child element the UANodeSet schema allows in a node (Category,
 * Documentation, RolePermissions, Extensions, a variable's Translation, a
 * method's ArgumentDescription, repeated InverseName), as current companion
 * models write them (the fixture validates against
 * data/opcua-1.03/UANodeSet.xsd): read where the address space has an
 * attribute for it, read past where it has none. */
TEST_F(DocumentReader, EveryChildTheSchemaAllowsIsReadOrReadPast) {
    XmlParserContext context;
    context.namespaceIndexMap[1] = 1;
    std::vector<std::string> inverseNames, values;
    Pass pass = readPass(DataFile("schema_children.xml"), XmlElementKindNodes, &context,
                         [&](const XmlParserContext& r) {
                             if (r.elementKind == XmlElementKindUAVariable) {
                                 // getString may return null when the value is no String; the
                                 // marker text avoids building a std::string from a null pointer
                                 // and makes the failure readable.
                                 const char* text = r.value.getString();
                                 values.push_back(text != nullptr ? text : "<not a String>");
                             }
                             // Only a ReferenceType has an inverse name worth collecting; records
                             // of other kinds stop here, after the variable branch above has run.
                             if (r.elementKind != XmlElementKindUAReferenceType) return;
                             std::vector<std::string> locales, texts;
                             ASSERT_EQ(r.inverseName.getAllTranslations(locales, texts), 0u);
                             // The two lists run in parallel: entry i of texts belongs to the
                             // locale in entry i of locales.
                             for (size_t i = 0; i < locales.size(); ++i)
                                 inverseNames.push_back(locales[i] + ":" + texts[i]);
                         });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message << " at line " << context.line;
    EXPECT_EQ(pass.nodeIds, (std::vector<std::string>{"ns=1;i=1", "ns=1;i=2", "ns=1;i=3", "ns=1;i=4", "ns=1;i=5"}));
    // A skipped child that swallowed too much or too little would show here as a wrong reference
    // count, or above as a missing node.
    EXPECT_EQ(pass.referenceCounts, (std::vector<size_t>{2, 2, 1, 1, 1}));
    EXPECT_EQ(values, std::vector<std::string>{"fast"}) << "the value as written, translations read past";
    // Sorted because the order of the translations is not what is tested; "de:" then comes before
    // "en:".
    std::sort(inverseNames.begin(), inverseNames.end());
    EXPECT_EQ(inverseNames, (std::vector<std::string>{"de:GespeistVon", "en:FedBy"}));
}

// Value and InverseName written empty, as start and end tag, with comments, and with more than one value inside.
TEST_F(DocumentReader, ValueAndInverseNameForms) {
    XmlParserContext context;
    std::vector<std::string> seen;
    Pass pass = readPass(DataFile("value_forms.xml"), XmlElementKindAll, &context, [&](const XmlParserContext& r) {
        // Null is tested first, so a missing value gives "empty" and cannot pass for an Int32 of
        // 0.
        seen.push_back(r.value.isNull() ? "empty" : std::to_string(r.value.getInt32()));
    });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    // All five variables are returned with a Good status, although only i=6003 has a value to
    // show: a value that is empty or dropped does not remove its node.
    EXPECT_EQ(pass.nodeIds, (std::vector<std::string>{"i=6001", "i=6002", "i=6003", "i=6004", "i=6005"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"empty", "empty", "5", "empty", "empty"}))
        << "an unreadable first value drops the rest of the Value element";
}

TEST_F(DocumentReader, EveryFieldOfEveryElementKind) {
    XmlParserContext context;
    // The file's index 1 becomes 4, so each "ns=4" below proves that the map was used at that
    // place: NodeId, BrowseName, parent, reference target and data type.
    context.namespaceIndexMap[1] = 4;
    // The checks follow the order of the document: six header records first, from Version to
    // Extensions, then one node of each of the eight node classes. Adding an element to the file
    // means adding a check at the same position.
    std::vector<std::function<void(const XmlParserContext&)>> checks = {
        [](const XmlParserContext& r) { EXPECT_EQ(r.version, "1.04"); },
        [](const XmlParserContext& r) {
            DateTimeStruct expected;
            ASSERT_EQ(expected.fromString("2020-01-02T03:04:05Z"), 0u);
            EXPECT_EQ(r.lastModified.dwLowDateTime, expected.dwLowDateTime);
        },
        [](const XmlParserContext& r) {
            EXPECT_EQ(r.namespaceUris, (std::vector<std::string>{"urn:a", "urn:b"}));
            EXPECT_EQ(r.line, 2);
        },
        [](const XmlParserContext& r) { EXPECT_EQ(r.serverUris, std::vector<std::string>{"urn:server"}); },
        [](const XmlParserContext& r) {
            ASSERT_EQ(r.modelCount, 1u);
            // Models and extensions are handed over as raw XML bytes with a length, so the string
            // is built from both and does not rely on a terminating zero.
            std::string model(reinterpret_cast<const char*>(r.models[0].m_pData), r.models[0].m_length);
            EXPECT_NE(model.find("ModelUri=\"urn:a\""), std::string::npos) << model;
        },
        [](const XmlParserContext& r) {
            ASSERT_EQ(r.extensionCount, 1u);
            std::string extension(reinterpret_cast<const char*>(r.extensions[0].m_pData), r.extensions[0].m_length);
            // Finding the closing tag shows that the fragment runs to the end of its content and
            // is not cut at the start tag.
            EXPECT_NE(extension.find("doc</X>"), std::string::npos) << extension;
        },
        [](const XmlParserContext& o) {
            EXPECT_EQ(o.elementKind, XmlElementKindUAObject);
            EXPECT_EQ(Text(o.nodeId), "ns=4;i=1");
            EXPECT_EQ(o.browseName.getNamespaceIndex(), 4);
            EXPECT_STREQ(o.browseName.getName(), "Pump");
            EXPECT_EQ(Text(o.parentNodeId), "i=85");
            EXPECT_EQ(o.eventNotifier, 5);
            EXPECT_EQ(o.writeMask, 3u);
            EXPECT_EQ(o.userWriteMask, 1u);
            // The empty key is the text written without a locale.
            EXPECT_EQ(Nodeset2Reader::Translations(o.displayName),
                      (std::map<std::string, std::string>{{"", "Pump"}, {"de", "Pumpe"}}));
            EXPECT_EQ(Nodeset2Reader::Translations(o.description),
                      (std::map<std::string, std::string>{{"", "A pump"}}));
            ASSERT_EQ(o.references.size(), 2u);
            // The references keep their order: an inverse Organizes (i=35) from the Objects
            // folder, i=85, then a forward HasTypeDefinition (i=40). Ids of namespace 0 stay as
            // they are, while the type's own id is mapped to namespace 4.
            EXPECT_EQ(Text(o.references[0]->referenceType.m_nodeId), "i=35");
            EXPECT_EQ(Text(o.references[0]->target.m_nodeId), "i=85");
            EXPECT_FALSE(o.references[0]->isForward);
            EXPECT_EQ(Text(o.references[1]->referenceType.m_nodeId), "i=40");
            EXPECT_EQ(Text(o.references[1]->target.m_nodeId), "ns=4;i=1000");
            EXPECT_TRUE(o.references[1]->isForward);
            std::string xml(reinterpret_cast<const char*>(o.xmlElement.m_pData), o.xmlElement.m_length);
            // rfind with a start of 0 matches only at the beginning, so the stored XML must open
            // with the node's own tag.
            EXPECT_EQ(xml.rfind("<UAObject ", 0), 0u) << xml;
            EXPECT_NE(xml.find("</UAObject>"), std::string::npos);
            EXPECT_EQ(o.line, 7);
        },
        [](const XmlParserContext& v) {
            EXPECT_EQ(v.elementKind, XmlElementKindUAVariable);
            EXPECT_EQ(Text(v.parentNodeId), "ns=4;i=1");
            EXPECT_EQ(Text(v.dataType), "i=6");
            EXPECT_EQ(v.valueRank, 1);
            ASSERT_EQ(v.arrayDimensionCount, 1u);
            EXPECT_EQ(v.arrayDimensions[0], 2u);
            EXPECT_EQ(v.accessLevel, 3);
            EXPECT_EQ(v.userAccessLevel, 2);
            // 250.5 has an exact binary form, so comparing the double for equality is sound.
            EXPECT_EQ(v.minimumSamplingInterval, 250.5);
            EXPECT_TRUE(v.historizing);
            // The length must hold before the untyped element pointer is cast and read. The cast
            // to int rests on the data type checked above, i=6, which is Int32.
            ASSERT_EQ(v.value.getArrayLength(), 2);
            const int* elements = static_cast<const int*>(v.value.getElements());
            EXPECT_EQ(elements[0], 7);
            EXPECT_EQ(elements[1], -8);
            EXPECT_EQ(v.line, 17);
        },
        [](const XmlParserContext& m) {
            EXPECT_EQ(m.elementKind, XmlElementKindUAMethod);
            EXPECT_FALSE(m.executable);
            EXPECT_FALSE(m.userExecutable);
            EXPECT_EQ(m.xmlElement.m_length > 0, true);
        },
        [](const XmlParserContext& w) {
            EXPECT_EQ(w.elementKind, XmlElementKindUAView);
            EXPECT_TRUE(w.containsNoLoops);
            EXPECT_EQ(w.eventNotifier, 1);
        },
        [](const XmlParserContext& t) {
            EXPECT_EQ(t.elementKind, XmlElementKindUAObjectType);
            EXPECT_TRUE(t.isAbstract);
        },
        [](const XmlParserContext& t) {
            EXPECT_EQ(t.elementKind, XmlElementKindUAVariableType);
            EXPECT_FALSE(t.isAbstract);
            // An alias stands for a NodeId written with the file's own indexes, so the lookup has
            // to come first and the mapping second; the other way round would leave the file's
            // index in the result.
            EXPECT_EQ(Text(t.dataType), "ns=4;i=3000") << "an alias, then mapped";
            EXPECT_EQ(t.valueRank, 2);
            ASSERT_EQ(t.arrayDimensionCount, 2u);
            EXPECT_EQ(t.arrayDimensions[1], 4u);
            EXPECT_EQ(t.value.getDouble(), 1.5);
        },
        [](const XmlParserContext& d) {
            EXPECT_EQ(d.elementKind, XmlElementKindUADataType);
            EXPECT_EQ(Nodeset2Reader::Translations(d.displayName), (std::map<std::string, std::string>{{"", "Mode"}}));
        },
        [](const XmlParserContext& r) {
            EXPECT_EQ(r.elementKind, XmlElementKindUAReferenceType);
            EXPECT_TRUE(r.symmetric);
            EXPECT_EQ(Nodeset2Reader::Translations(r.inverseName),
                      (std::map<std::string, std::string>{{"en", "DrivenBy"}}));
        }};
    size_t at = 0;
    Pass pass = readPass(DataFile("every_field.xml"), XmlElementKindAll, &context, [&](const XmlParserContext& r) {
        ASSERT_LT(at, checks.size());
        // The file name is set on each record, not only on a failure.
        EXPECT_EQ(r.fileName, DataFile("every_field.xml"));
        checks[at++](r);
    });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    EXPECT_EQ(at, checks.size());
}

TEST_F(DocumentReader, UnrequestedElementsAreSteppedOverWhole) {
    XmlParserContext context;
    context.namespaceIndexMap[1] = 1;
    // Two kinds are joined in the mask; the other header and node elements of the same file must
    // be passed without a record.
    Pass pass = readPass(DataFile("every_field.xml"), XmlElementKindUAVariable | XmlElementKindUAReferenceType,
                         &context);
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
    EXPECT_EQ(pass.kinds, (std::vector<unsigned int>{XmlElementKindUAVariable, XmlElementKindUAReferenceType}));
    // Node 2 and node 8 of the file. Reaching the second shows that everything between them was
    // stepped over with its children.
    EXPECT_EQ(pass.nodeIds, (std::vector<std::string>{"ns=1;i=2", "ns=1;i=8"}));
    EXPECT_EQ(context.namespaceUris, (std::vector<std::string>{"urn:a", "urn:b"})) << "read though not returned";
}

// The import reads a file twice with one record; the URI lists kept from the first pass must not upset the second.
TEST_F(DocumentReader, ASecondPassWithTheSameRecordReadsTheSameRecords) {
    // The masks cover the cases in which the URI lists are returned, passed over, or wanted only
    // in part.
    const unsigned int passes[] = {XmlElementKindAll, XmlElementKindNodes, XmlElementKindNamespaceUris,
                                   XmlElementKindServerUris | XmlElementKindUAObject};
    for (unsigned int flags : passes) {
        SCOPED_TRACE(flags);
        XmlParserContext context;
        context.namespaceIndexMap[1] = 1;
        Pass first = readPass(DataFile("every_field.xml"), flags, &context);
        // Deliberately the same record, still holding the URI lists of the first pass.
        Pass second = readPass(DataFile("every_field.xml"), flags, &context);
        EXPECT_EQ(first.status, ModelDesignerStatus_Good);
        EXPECT_EQ(second.status, ModelDesignerStatus_Good) << context.message;
        EXPECT_EQ(first.kinds, second.kinds);
        EXPECT_EQ(first.nodeIds, second.nodeIds);
        // Still two URIs after two passes: the second must not append its own and end up with
        // four.
        EXPECT_EQ(context.namespaceUris, (std::vector<std::string>{"urn:a", "urn:b"}));
    }
}

TEST_F(DocumentReader, ArgumentsAndStates) {
    XmlParser parser;
    XmlParserContext context;
    bool done = false;
    EXPECT_EQ(parser.beginParse(nullptr, XmlElementKindAll, &done), ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(parser.beginParse(&context, XmlElementKindAll, nullptr), ModelDesignerStatus_BadInvalidArgument);
    // The two refused calls above have not opened anything either, so there is still no document
    // to continue.
    EXPECT_EQ(parser.parseNext(&context, &done), ModelDesignerStatus_BadInvalidState) << "never opened";
    // setFile accepts a name without looking for the file; a missing file shows up only when
    // beginParse opens it.
    ASSERT_EQ(parser.setFile(DataFile("no_such_file.xml")), ModelDesignerStatus_Good);
    EXPECT_EQ(parser.beginParse(&context, XmlElementKindAll, &done), ModelDesignerStatus_BadFileOpenError);
    // A failed beginParse sets done as well, so a loop that runs until done ends here too.
    EXPECT_TRUE(done);
    EXPECT_EQ(context.fileName, DataFile("no_such_file.xml"));
    // No line was reached, which is told by -1 and not by 0 or 1.
    EXPECT_EQ(context.line, -1);
    EXPECT_FALSE(context.message.empty());
    // Both calls must take a null pointer and return; the check is that the test gets past them.
    XmlParserContext_Clear(nullptr);
    XmlParserContext_Init(nullptr);
}

// A directory is refused at the open, and the message says what it is (libxml2 would read it as an empty document).
TEST_F(DocumentReader, ADirectoryIsNamedAsSuch) {
    const std::string directory = DataFile("");
    // The same directory as a plain path and as a file URL, since both forms must be recognised.
    for (const std::string& name : {directory, "file://" + directory}) {
        XmlParser parser;
        XmlParserContext context;
        bool done = false;
        ASSERT_EQ(parser.setFile(name), ModelDesignerStatus_Good);
        EXPECT_EQ(parser.beginParse(&context, XmlElementKindAll, &done), ModelDesignerStatus_BadFileOpenError) << name;
        EXPECT_TRUE(done);
        EXPECT_EQ(context.fileName, name);
        EXPECT_EQ(context.line, -1) << name;
        EXPECT_NE(context.message.find("is a directory, not a NodeSet2 file"), std::string::npos) << context.message;
    }
}

// The code is a plain int so that values outside libxml2's enumeration, such as -1, can be tested
// too.
struct CodeCase {
    int code;
    tagEnumModelDesignerStatus status;
};

TEST(DocumentReaderErrors, LibXml2CodesMapToStatuses) {
    // The neighbouring pairs mark the edges of the ranges: 111 is still a parser error and 112 is
    // not, and likewise 1450 and 1451, 6004 and 6005. 110 is an exception between two parser
    // errors. A negative code falls to BadInternalError.
    const CodeCase cases[] = {{0, ModelDesignerStatus_Good},          {1, ModelDesignerStatus_BadInternalError},
                              {2, ModelDesignerStatus_BadOutOfMemory}, {3, ModelDesignerStatus_BadParserError},
                              {109, ModelDesignerStatus_BadParserError}, {110, ModelDesignerStatus_BadInternalError},
                              {111, ModelDesignerStatus_BadParserError}, {112, ModelDesignerStatus_BadInternalError},
                              {1450, ModelDesignerStatus_BadParserError}, {1451, ModelDesignerStatus_BadInternalError},
                              {6004, ModelDesignerStatus_BadParserError}, {6005, ModelDesignerStatus_BadInternalError},
                              {-1, ModelDesignerStatus_BadInternalError}};
    for (const CodeCase& c : cases) EXPECT_EQ(XmlParser::xmlParserErrorToModelDesignerStatus(c.code), c.status) << c.code;
    EXPECT_EQ(XmlParser::xmlErrorLevelToTraceLevel(0), TraceLevel_None);
    EXPECT_EQ(XmlParser::xmlErrorLevelToTraceLevel(1), TraceLevel_Warning);
    EXPECT_EQ(XmlParser::xmlErrorLevelToTraceLevel(2), TraceLevel_Error);
    EXPECT_EQ(XmlParser::xmlErrorLevelToTraceLevel(3), TraceLevel_Fatal);
    // A level outside libxml2's 0 to 3 is traced as an error, so it is neither dropped as None nor
    // raised to Fatal.
    EXPECT_EQ(XmlParser::xmlErrorLevelToTraceLevel(7), TraceLevel_Error);
}

}  // namespace documentreader_test
