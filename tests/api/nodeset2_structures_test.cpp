/* The structured content writers of the NodeSet2 export: built-ins with an
 * inner structure, filter operands, paths, content filter elements and the
 * structures written as values; each case read back through libxml2, each
 * cut short at every step by a failing allocator. */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <string>
#include <vector>

#include "api/values/anonymousidentitytoken.h"
#include "api/values/applicationdescription.h"
#include "api/values/argument.h"
#include "api/values/buildinfo.h"
#include "api/values/serverdiagnosticssummarydatatype.h"
#include "api/values/serverstatusdatatype.h"
#include "api/values/servicecounterdatatype.h"
#include "api/values/sessiondiagnosticsdatatype.h"
#include "api/values/sessionsecuritydiagnosticsdatatype.h"
#include "api/values/subscriptiondiagnosticsdatatype.h"
#include "api/values/attributeoperand.h"
#include "api/values/contentfilter.h"
#include "api/values/datavalue.h"
#include "api/values/elementoperand.h"
#include "api/values/enumvaluetype.h"
#include "api/values/euinformation.h"
#include "api/values/eventfilter.h"
#include "api/values/modelchangestructuredatatype.h"
#include "api/values/range.h"
#include "api/values/referencedescription.h"
#include "api/values/semanticchangestructuredatatype.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/values/usernameidentitytoken.h"
#include "api/values/contentfilterelement.h"
#include "api/values/expandednodeid.h"
#include "api/values/filteroperand.h"
#include "api/values/issuedidentitytoken.h"
#include "api/values/literaloperand.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "api/values/relativepath.h"
#include "api/values/relativepathelement.h"
#include "api/values/simpleattributeoperand.h"
#include "api/values/timezone.h"
#include "api/values/useridentitytoken.h"
#include "api/values/x509identitytoken.h"
#include "nodeset2/UaTypesEncoder.h"
#include "tests/api/nodeset2_document.h"
#include "tests/api/pellux_fixture.h"
#include "tests/core/types/valuestruct_access.h"

namespace nodeset2_structures_test {

using Nodeset2Document::Bytes;
using Nodeset2Document::Context;
using Nodeset2Document::Document;
using Velquin::Value;
using Velquin::Server::NodeSet2Export::UaTypesEncoder;

// A writer under test with its sample value already bound, leaving only the context open. It has
// to be repeatable: expectAll calls the same object once with a good document, once with an empty
// Context and then once per allocator step, and expects the captured sample to be unchanged each
// time.
typedef std::function<tagEnumModelDesignerStatus(Context)> Write;

// Begins with a space because it is spliced straight after an element name, as in "LocalizedText"
// + kTypes. The value writer's expected texts need it on the outermost element, on each
// ExtensionObject and again on the structure element inside its Body; the elements below those go
// without it.
const std::string kTypes = " xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"";
// The writers put this out as a bare number, so the expected texts in these tests hold a literal
// 13 in AttributeId. Changing the constant means changing those strings too.
const tagEnumAttributeId kValueAttribute = static_cast<tagEnumAttributeId>(13);

// One row for expectAll. The name serves only the failure messages; the expected text is compared
// character by character, so element order and the self-closed form of empty elements are part of
// what a case fixes.
struct StructureCase {
    const char* name;
    Write write;
    std::string expected;  // inside the element "V"
};

// The element names below the document element, depth first, as libxml2 reads the text back.
void collectNames(xmlNodePtr node, std::vector<std::string>& names) {
    // Appends to the caller's vector without clearing it, and leaves out the node it is called
    // with. For V holding A with a child B, followed by C, the call on V yields A, B, C.
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        // Text is a node of its own in libxml2's tree, with a name of its own. Without this test
        // the "Hi" inside a Text element would add an entry that is no element.
        if (child->type != XML_ELEMENT_NODE) continue;
        names.push_back(reinterpret_cast<const char*>(child->name));
        collectNames(child, names);
    }
}

// Parses the text again, which catches output that matches a hand-written expectation but is not
// XML. A parse failure gives a single marker that no element name can equal, as it contains a
// blank and angle brackets. An empty result is legitimate: V holding only "13" has no child
// elements. Callers therefore test for emptiness before they look at the first entry.
std::vector<std::string> readBack(const std::string& text) {
    std::vector<std::string> names;
    // The length is passed explicitly, the file name is only a label for libxml2's messages, and
    // XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "structure.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return {"<not well-formed>"};
    collectNames(xmlDocGetRootElement(doc), names);
    // The node names belong to the document. collectNames has copied them into strings by now, so
    // the document can be freed before the vector is returned.
    xmlFreeDoc(doc);
    return names;
}

// The names of the children of the document element, and of each child's children.
struct Children {
    std::vector<std::string> names;
    // Runs parallel to names: inner[i] belongs to names[i]. It is filled by collectNames and so
    // holds all descendants depth first, not only the direct children; a child with a
    // LocalizedText field contributes that field's Locale and Text as well.
    std::vector<std::vector<std::string>> inner;
};

// Text that does not parse gives an empty result instead of a marker. The tests using it compare
// with a non-zero count or a non-empty list, so a parse failure still shows up as a mismatch.
Children childrenOf(const std::string& text) {
    Children children;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "structure.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return children;
    for (xmlNodePtr child = xmlDocGetRootElement(doc)->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        children.names.push_back(reinterpret_cast<const char*>(child->name));
        // The entry is added before the descendants are collected, so a child without children
        // still gets an empty list and the two vectors keep the same length.
        children.inner.emplace_back();
        collectNames(child, children.inner.back());
    }
    xmlFreeDoc(doc);
    return children;
}

// Used with '<' as a measure of how much markup was written. Start tags, end tags and self-closed
// elements count one each, so V holding one empty element gives 3. Unlike the parser it also works
// on text that breaks off in the middle of a tag.
size_t countOf(const std::string& text, char c) {
    size_t count = 0;
    for (char t : text) count += t == c ? 1 : 0;
    return count;
}

// Loads the library before each test through the shared fixture. The encoder functions are static
// and take their context as an argument, so no test here needs a server application or a node.
class Structures : public PelluxFixture::Loaded {
protected:
    void SetUp() override { load(); }

    /* Each case: its text, Good; BadInvalidArgument and nothing without a
     * context; with libxml2's allocator failing from every step on, a
     * failure status and no more than the full text. */
    void expectAll(const std::vector<StructureCase>& cases) {
        // For each case the full text has to be established first, because the allocator runs
        // further down measure their partial output against it.
        for (const StructureCase& c : cases) {
            std::string full;
            {
                // closed() returns the text with the surrounding V ended, whereas text() returns
                // what has been written so far, possibly in the middle of a tag. The success path
                // compares the closed form, the failure paths the raw one.
                Document document;
                EXPECT_EQ(c.write(document.context()), ModelDesignerStatus_Good) << c.name;
                full = document.closed();
                // A writer that puts out nothing leaves V without content, which is serialised
                // self-closed and not as a start and end tag. Hence the separate form for an empty
                // expectation.
                EXPECT_EQ(full, c.expected.empty() ? "<V/>" : "<V>" + c.expected + "</V>") << c.name;
                const std::vector<std::string> names = readBack(full);
                EXPECT_TRUE(names.empty() || names[0] != "<not well-formed>") << c.name;
            }
            // There is no document in this call, so the returned status is the only thing to
            // check. It also holds for the empty lists: having nothing to write does not excuse a
            // missing context.
            EXPECT_EQ(c.write(Context()), ModelDesignerStatus_BadInvalidArgument) << c.name << " without context";
            bool completed = false;
            // n moves the point of failure one step further on each round, with a new document
            // every time so that no leftovers of the previous round count. If a writer's last
            // needed allocation were the third, rounds 0 to 2 would fail and round 3 would end the
            // loop. The bound of 400 stops a writer that does not come to an end.
            for (long n = 0; n < 400 && !completed; ++n) {
                // Created before the failing allocator is installed, so that setting up the
                // document does not itself run into the failure.
                Document document;
                tagEnumModelDesignerStatus result;
                {
                    // Lives in a block of its own: only the write runs under the failing
                    // allocator, and reading the document's text afterwards happens outside it.
                    Nodeset2Document::FailingXmlAllocator failing(n);
                    result = c.write(document.context());
                }
                // The first Good ends the rounds without a look at the text. Since libxml2 can
                // drop text and still report success, the output of this round need not be
                // complete; the comparison with the expected text belongs to the undisturbed run
                // above.
                if (result == ModelDesignerStatus_Good) {
                    completed = true;
                    continue;
                }
                // Which of the two statuses comes back is left open, since the refused allocation
                // can surface at different places. Good has been dealt with above, and anything
                // else, BadInvalidArgument for instance, is a failure of the case.
                EXPECT_TRUE(result == ModelDesignerStatus_BadOutOfMemory || result == ModelDesignerStatus_BadWriterError)
                    << c.name << " at " << n << ": " << result;
                // libxml2 may lose a piece of text to a refused allocation and still succeed, so the
                // partial text is not always a prefix; it never holds more elements than the whole.
                const std::string partial = document.text();
                EXPECT_LE(countOf(partial, '<'), countOf(full, '<')) << c.name << " at " << n << ": " << partial;
            }
            // Fails when no round up to n = 399 returned Good. A structure that grows beyond that
            // many allocation steps needs a higher bound in the loop.
            EXPECT_TRUE(completed) << c.name;
        }
    }
};

// Builds one step of a path in namespace 0, always with IncludeSubtypes true. PathElement(47,
// true, "B") is expected back as reference type i=47, IsInverse true and target name B with
// namespace index 0, which is the text of pathB.
Velquin::RelativePathElement PathElement(unsigned int referenceType, bool inverse, const std::string& name) {
    Velquin::RelativePathElement element;
    element.setReferenceTypeId(Velquin::NodeId(0, referenceType));
    element.setIsInverse(inverse);
    element.setIncludeSubtypes(true);
    element.setTargetName(Velquin::QualifiedName(name, 0));
    return element;
}

// The browse path and the index range are left unset on purpose of comparison: the bare operand
// must show both as empty elements, and the test that wants them filled adds them to a copy.
Velquin::AttributeOperand ValueOfNode(unsigned int node) {
    Velquin::AttributeOperand operand;
    operand.setNodeId(Velquin::NodeId(0, node));
    operand.setAlias("a");
    operand.setAttributeId(kValueAttribute);
    return operand;
}

// The BrowsePath of an AttributeOperand is a RelativePath, which keeps its Elements child even
// without steps. A SimpleAttributeOperand lists its names directly, so its empty BrowsePath has no
// such child and this constant does not fit there.
const char* const kEmptyPath = "<BrowsePath><Elements/></BrowsePath>";

TEST_F(Structures, BuiltInsWithAnInnerStructure) {
    // The last eight bytes of a Guid are printed in array order, two before the final dash and six
    // after it: 89ab-cdef01234567. The three numbers in front are printed as hexadecimal padded to
    // full width, so 0x0506 appears as 0506.
    unsigned char tail[8] = {0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
    const Velquin::Guid guid(0x01020304u, 0x0506, 0x0708, tail);
    // Three forms of the same type. Server index 0 is left out of the identifier, a non-zero one
    // is put in front as svr=2, and a namespace URI follows it as nsu=urn:x before the identifier
    // proper. The order svr, nsu, i is part of the expectation.
    Velquin::ExpandedNodeId plain(0, 85u);
    Velquin::ExpandedNodeId remote(0, 85u);
    remote.setServerIndex(2);
    Velquin::ExpandedNodeId withUri(0, 5u);
    withUri.setServerIndex(3);
    withUri.setNamespaceUri("urn:x");
    // Status codes are written in decimal: 0x800A0000 is 2147483648 + 655360 = 2148139008. An
    // embedded XML element without a namespace comes back with an empty xmlns, which keeps it from
    // taking on a default namespace declared further out. A null NodeId keeps its Identifier
    // element but leaves it empty, while an empty NumericRange writes nothing at all.
    const std::vector<StructureCase> cases = {
        {"LocalizedText", [](Context c) { return UaTypesEncoder::encodeLocalizedTextContent(Velquin::LocalizedText("Hi", "en"), c); },
         "<Locale>en</Locale><Text>Hi</Text>"},
        {"LocalizedText without locale",
         [](Context c) { return UaTypesEncoder::encodeLocalizedTextContent(Velquin::LocalizedText("Hi", ""), c); },
         "<Locale/><Text>Hi</Text>"},
        {"empty LocalizedText", [](Context c) { return UaTypesEncoder::encodeLocalizedTextContent(Velquin::LocalizedText(), c); },
         "<Locale/><Text/>"},
        {"Guid", [guid](Context c) { return UaTypesEncoder::encodeGuidContent(guid, c); },
         "<String>01020304-0506-0708-89ab-cdef01234567</String>"},
        {"NodeId", [](Context c) { return UaTypesEncoder::encodeNodeIdContent(Velquin::NodeId(0, 85u), c); },
         "<Identifier>i=85</Identifier>"},
        {"null NodeId", [](Context c) { return UaTypesEncoder::encodeNodeIdContent(Velquin::NodeId(), c); },
         "<Identifier/>"},
        {"ExpandedNodeId", [plain](Context c) { return UaTypesEncoder::encodeExpandedNodeIdContent(plain, c); },
         "<Identifier>i=85</Identifier>"},
        {"ExpandedNodeId on server 2", [remote](Context c) { return UaTypesEncoder::encodeExpandedNodeIdContent(remote, c); },
         "<Identifier>svr=2;i=85</Identifier>"},
        {"ExpandedNodeId with URI", [withUri](Context c) { return UaTypesEncoder::encodeExpandedNodeIdContent(withUri, c); },
         "<Identifier>svr=3;nsu=urn:x;i=5</Identifier>"},
        {"QualifiedName", [](Context c) { return UaTypesEncoder::encodeQualifiedNameContent(Velquin::QualifiedName("N", 0), c); },
         "<NamespaceIndex>0</NamespaceIndex><Name>N</Name>"},
        {"StatusCode BadTimeout",
         [](Context c) { return UaTypesEncoder::encodeStatusCodeContent(static_cast<tagEnumStatusCode>(0x800A0000u), c); },
         "<Code>2148139008</Code>"},
        {"StatusCode Good", [](Context c) { return UaTypesEncoder::encodeStatusCodeContent(static_cast<tagEnumStatusCode>(0), c); },
         "<Code>0</Code>"},
        {"XmlElement", [](Context c) { return UaTypesEncoder::encodeXmlElementContent(Bytes("<a/>"), c); },
         "<a xmlns=\"\"/>"},
        {"NumericRange", [](Context c) { return UaTypesEncoder::encodeNumericRangeContent(Velquin::NumericRange("1:2"), c); },
         "1:2"},
        {"empty NumericRange", [](Context c) { return UaTypesEncoder::encodeNumericRangeContent(Velquin::NumericRange(), c); }, ""},
        {"AttributeId", [](Context c) { return UaTypesEncoder::encodeAttributeIdContent(kValueAttribute, c); }, "13"},
        {"TimeZoneDataType", [](Context c) { return UaTypesEncoder::encodeTimeZoneDataTypeContent(Velquin::TimeZone(-60, true), c); },
         "<Offset>-60</Offset><DaylightSavingInOffset>true</DaylightSavingInOffset>"},
    };
    expectAll(cases);
}

// A server namespace gets its document index: the one it has, else the next free one.
TEST_F(Structures, QualifiedNamesCarryTheDocumentsNamespaceIndex) {
    Document document;
    // Document indexes are handed out in the order of these calls: server namespace 0 gets 0 and
    // server namespace 3 gets 1. That is why the name "A" from namespace 3 is expected with index
    // 1.
    document.context()->addNamespace(0);
    document.context()->addNamespace(3);
    EXPECT_EQ(UaTypesEncoder::encodeQualifiedNameContent(Velquin::QualifiedName("A", 3), document.context()),
              ModelDesignerStatus_Good);
    // Namespace 7 has not been added, so writing the name does it on the way, and the next free
    // index is 2.
    EXPECT_EQ(UaTypesEncoder::encodeQualifiedNameContent(Velquin::QualifiedName("B", 7), document.context()),
              ModelDesignerStatus_Good);
    EXPECT_EQ(document.closed(),
              "<V><NamespaceIndex>1</NamespaceIndex><Name>A</Name><NamespaceIndex>2</NamespaceIndex><Name>B</Name></V>");
    // The table is keyed by server namespace and holds the document index. The write must have
    // recorded its choice there, or a later name from namespace 7 could not be given the same
    // index.
    EXPECT_EQ(document.context()->getNamespaceTranslationHandle().at(7), 2);
}

TEST_F(Structures, TokensOperandsAndPaths) {
    // Only the policy id is set. The certificate must then appear as an empty element and not be
    // left out.
    Velquin::X509IdentityToken x509;
    x509.setPolicyId("p");
    Velquin::IssuedIdentityToken issued;
    issued.setPolicyId("p");
    // The single byte "t" (0x74) becomes dA== in base64, with two padding characters because only
    // one byte of the group of three is there.
    issued.setData(Bytes("t"));
    issued.setEncryptionAlgorithm("alg");
    Velquin::RelativePath path;
    path.addElement(PathElement(35, false, "A"));
    path.addElement(PathElement(47, true, "B"));
    // Starts from the same operand as the plain case, so the two expected texts differ only in the
    // browse path and the index range.
    Velquin::AttributeOperand withPath = ValueOfNode(2253);
    withPath.setBrowsePath(path);
    withPath.setIndexRange(Velquin::NumericRange("0:1"));
    Velquin::SimpleAttributeOperand simple;
    simple.setTypeDefinitionId(Velquin::NodeId(0, 2041u));
    simple.addBrowsePath(Velquin::QualifiedName("Message", 0));
    simple.addBrowsePath(Velquin::QualifiedName("Text", 0));
    simple.setAttributeId(kValueAttribute);
    // Has no type definition and no path: the null NodeId gives an empty Identifier, and the path
    // collapses to an empty BrowsePath.
    Velquin::SimpleAttributeOperand emptySimple;
    emptySimple.setAttributeId(kValueAttribute);
    // The same two step texts serve the stand-alone RelativePath and the path inside the operand,
    // so a step has to look alike in both places and in the order in which it was added.
    const std::string pathA = "<RelativePathElement><ReferenceTypeId><Identifier>i=35</Identifier></ReferenceTypeId>"
                              "<IsInverse>false</IsInverse><IncludeSubtypes>true</IncludeSubtypes><TargetName>"
                              "<NamespaceIndex>0</NamespaceIndex><Name>A</Name></TargetName></RelativePathElement>";
    const std::string pathB = "<RelativePathElement><ReferenceTypeId><Identifier>i=47</Identifier></ReferenceTypeId>"
                              "<IsInverse>true</IsInverse><IncludeSubtypes>true</IncludeSubtypes><TargetName>"
                              "<NamespaceIndex>0</NamespaceIndex><Name>B</Name></TargetName></RelativePathElement>";
    const std::vector<StructureCase> cases = {
        {"X509IdentityToken without certificate",
         [x509](Context c) { return UaTypesEncoder::encodeX509IdentityTokenContent(x509, c); },
         "<PolicyId>p</PolicyId><CertificateData/>"},
        {"IssuedIdentityToken", [issued](Context c) { return UaTypesEncoder::encodeIssuedIdentityTokenContent(issued, c); },
         "<PolicyId>p</PolicyId><TokenData>dA==</TokenData><EncryptionAlgorithm>alg</EncryptionAlgorithm>"},
        {"RelativePath of two", [path](Context c) { return UaTypesEncoder::encodeRelativePathContent(path, c); },
         "<Elements>" + pathA + pathB + "</Elements>"},
        {"AttributeOperand", [](Context c) { return UaTypesEncoder::encodeAttributeOperandContent(ValueOfNode(2253), c); },
         std::string("<NodeId><Identifier>i=2253</Identifier></NodeId><Alias>a</Alias>") + kEmptyPath +
             "<AttributeId>13</AttributeId><IndexRange/>"},
        {"AttributeOperand with path and range",
         [withPath](Context c) { return UaTypesEncoder::encodeAttributeOperandContent(withPath, c); },
         "<NodeId><Identifier>i=2253</Identifier></NodeId><Alias>a</Alias><BrowsePath><Elements>" + pathA + pathB +
             "</Elements></BrowsePath><AttributeId>13</AttributeId><IndexRange>0:1</IndexRange>"},
        {"SimpleAttributeOperand", [simple](Context c) { return UaTypesEncoder::encodeSimpleAttributeOperandContent(simple, c); },
         "<TypeDefinitionId><Identifier>i=2041</Identifier></TypeDefinitionId><BrowsePath><QualifiedName>"
         "<NamespaceIndex>0</NamespaceIndex><Name>Message</Name></QualifiedName><QualifiedName><NamespaceIndex>0"
         "</NamespaceIndex><Name>Text</Name></QualifiedName></BrowsePath><AttributeId>13</AttributeId><IndexRange/>"},
        {"SimpleAttributeOperand without path",
         [emptySimple](Context c) { return UaTypesEncoder::encodeSimpleAttributeOperandContent(emptySimple, c); },
         "<TypeDefinitionId><Identifier/></TypeDefinitionId><BrowsePath/><AttributeId>13</AttributeId><IndexRange/>"},
    };
    expectAll(cases);
}

TEST_F(Structures, ContentFilterElementsWriteEachOperandAsAnExtensionObject) {
    Velquin::FilterOperand attribute;
    // A FilterOperand can hold operands of different kinds. One of each goes into the same
    // element, so the writer has to choose the TypeId and the body element per operand: 599 for
    // the attribute operand, 596 for the literal.
    attribute.setAttributeOperand(ValueOfNode(2253));
    Velquin::FilterOperand literal;
    literal.setLiteralOperand(Velquin::LiteralOperand(Value(5)));
    Velquin::ContentFilterElement equals;
    // Enumerations appear as the name, an underscore and the number. Operator 0 is expected as
    // Equals_0, operator 1 below as IsNull_1.
    equals.setFilterOperator(static_cast<tagEnumFilterOperator>(0));
    equals.addFilterOperand(attribute);
    equals.addFilterOperand(literal);
    Velquin::ContentFilterElement none;
    none.setFilterOperator(static_cast<tagEnumFilterOperator>(1));
    const std::vector<StructureCase> cases = {
        {"Equals", [equals](Context c) { return UaTypesEncoder::encodeContentFilterElementContent(equals, c); },
         std::string("<FilterOperator>Equals_0</FilterOperator><FilterOperands>"
                     "<ExtensionObject><TypeId><Identifier>i=599</Identifier></TypeId><Body><AttributeOperand>"
                     "<NodeId><Identifier>i=2253</Identifier></NodeId><Alias>a</Alias>") +
             kEmptyPath +
             "<AttributeId>13</AttributeId><IndexRange/></AttributeOperand></Body></ExtensionObject>"
             "<ExtensionObject><TypeId><Identifier>i=596</Identifier></TypeId><Body><LiteralOperand><Value>"
             "<Int32>5</Int32></Value></LiteralOperand></Body></ExtensionObject></FilterOperands>"},
        {"no operands", [none](Context c) { return UaTypesEncoder::encodeContentFilterElementContent(none, c); },
         "<FilterOperator>IsNull_1</FilterOperator><FilterOperands/>"},
    };
    expectAll(cases);
    // The operand TypeIds are written with aliases where the document has them.
    Document document;
    // An assertion rather than an expectation, because without the registered alias the check at
    // the end would have nothing to find and the TypeId would read i=596.
    ASSERT_EQ(document.context()->addAlias(Velquin::NodeId(0, 596u), "LiteralOperand"), ModelDesignerStatus_Good);
    Velquin::ContentFilterElement one;
    // The operator is left at its default and not checked; only the TypeId part of the text is
    // searched for.
    one.addFilterOperand(literal);
    EXPECT_EQ(UaTypesEncoder::encodeContentFilterElementContent(one, document.context()), ModelDesignerStatus_Good);
    EXPECT_NE(document.closed().find("<TypeId><Identifier>LiteralOperand</Identifier></TypeId>"), std::string::npos);
}

TEST_F(Structures, ListsOfStructuredValues) {
    // The list writers put out the items alone, each wrapped in an element named after its type,
    // with no ListOf element around them. A null NodeId keeps its place in the list as an item
    // with an empty Identifier. An empty list writes nothing, so V stays self-closed.
    const std::vector<StructureCase> cases = {
        {"StatusCode",
         [](Context c) { return UaTypesEncoder::encodeListOfStatusCodeContent({static_cast<tagEnumStatusCode>(0)}, c); },
         "<StatusCode><Code>0</Code></StatusCode>"},
        {"TimeZoneDataType",
         [](Context c) { return UaTypesEncoder::encodeListOfTimeZoneDataTypeContent({Velquin::TimeZone(60, false)}, c); },
         "<TimeZoneDataType><Offset>60</Offset><DaylightSavingInOffset>false</DaylightSavingInOffset></TimeZoneDataType>"},
        {"NodeId",
         [](Context c) { return UaTypesEncoder::encodeListOfNodeIdContent({Velquin::NodeId(0, 1u), Velquin::NodeId()}, c); },
         "<NodeId><Identifier>i=1</Identifier></NodeId><NodeId><Identifier/></NodeId>"},
        {"QualifiedName",
         [](Context c) { return UaTypesEncoder::encodeListOfQualifiedNameContent({Velquin::QualifiedName("q", 0)}, c); },
         "<QualifiedName><NamespaceIndex>0</NamespaceIndex><Name>q</Name></QualifiedName>"},
        {"XmlElement", [](Context c) { return UaTypesEncoder::encodeListOfXmlElementContent({Bytes("<x/>")}, c); },
         "<XmlElement><x xmlns=\"\"/></XmlElement>"},
        {"RelativePathElement",
         [](Context c) { return UaTypesEncoder::encodeListOfRelativePathElementContent({PathElement(35, false, "A")}, c); },
         "<RelativePathElement><ReferenceTypeId><Identifier>i=35</Identifier></ReferenceTypeId><IsInverse>false"
         "</IsInverse><IncludeSubtypes>true</IncludeSubtypes><TargetName><NamespaceIndex>0</NamespaceIndex><Name>A"
         "</Name></TargetName></RelativePathElement>"},
        {"empty NodeId list", [](Context c) { return UaTypesEncoder::encodeListOfNodeIdContent({}, c); }, ""},
        {"empty RelativePathElement list",
         [](Context c) { return UaTypesEncoder::encodeListOfRelativePathElementContent({}, c); }, ""},
    };
    expectAll(cases);
}

// The value writer: built-ins with an inner structure and structures, as scalars and arrays.
TEST_F(Structures, TheValueWriterWritesStructuredValues) {
    // The whole ExtensionObject is kept as one string because the array case expects it unchanged
    // as an item: inside ListOfExtensionObject, which declares the namespace itself, the items
    // repeat the declaration. Arrays of built-ins differ, as their items in ListOfQualifiedName
    // carry none.
    const std::string timeZone = "<ExtensionObject" + kTypes +
                                 "><TypeId><Identifier>i=8913</Identifier></TypeId><Body><TimeZoneDataType" + kTypes +
                                 "><Offset>-60</Offset><DaylightSavingInOffset>true</DaylightSavingInOffset>"
                                 "</TimeZoneDataType></Body></ExtensionObject>";
    Value timeZones;
    ASSERT_EQ(timeZones.setTimeZoneArray({Velquin::TimeZone(-60, true)}), 0u);
    Value names;
    ASSERT_EQ(names.setQualifiedNameArray({Velquin::QualifiedName("a", 0)}), 0u);
    // Value is built from a pointer here, so these are named objects. They are declared before the
    // table and therefore outlive each Value made from them.
    const Velquin::LocalizedText text("t", "de");
    const Velquin::NodeId node(0, 85u);
    const Velquin::TimeZone zone(-60, true);
    const struct {
        const char* name;
        Value value;
        std::string expected;
    } cases[] = {
        {"LocalizedText", Value(&text), "<LocalizedText" + kTypes + "><Locale>de</Locale><Text>t</Text></LocalizedText>"},
        {"NodeId", Value(&node), "<NodeId" + kTypes + "><Identifier>i=85</Identifier></NodeId>"},
        {"QualifiedName array", names,
         "<ListOfQualifiedName" + kTypes +
             "><QualifiedName><NamespaceIndex>0</NamespaceIndex><Name>a</Name></QualifiedName></ListOfQualifiedName>"},
        {"TimeZoneDataType", Value(&zone), timeZone},
        {"TimeZoneDataType array", timeZones, "<ListOfExtensionObject" + kTypes + ">" + timeZone + "</ListOfExtensionObject>"},
    };
    for (const auto& c : cases) {
        // Set up before the write so that records made during it are seen. A value that is written
        // in full must leave the trace empty.
        Nodeset2Document::TraceRecords records;
        Document document;
        // With the last argument true, the outermost element carries the namespace declaration,
        // which is why the expected texts contain kTypes.
        EXPECT_EQ(UaTypesEncoder::encodeVariantContent(c.value, document.context(), true), ModelDesignerStatus_Good) << c.name;
        EXPECT_EQ(document.closed(), "<V>" + c.expected + "</V>") << c.name;
        EXPECT_TRUE(records.records().empty()) << c.name;
    }
}

/* Identity tokens as node values: each kind in its own ExtensionObject, as a
 * scalar and as an array, read back whole by libxml2. A value whose data type
 * names one kind while its token is of another is skipped with one Warning
 * record; its token is never written as the other kind. */
TEST_F(Structures, TheValueWriterWritesIdentityTokensOfTheirKindOnly) {
    // One token object per kind, each filled through the setter of its own kind. The tables below
    // only refer to them, so they have to live until the end of the test.
    Velquin::UserIdentityToken anonymous, user, certificate, issued;
    ASSERT_EQ(anonymous.setAnonymousIdentityToken(std::string("a")), 0u);
    // The text is expected in base64 (c2VjcmV0) in the document, and the plain word is searched
    // for in the trace record at the end of the test.
    Velquin::ByteString password = Bytes("secret");
    ASSERT_EQ(user.setUserNameIdentityToken("u", "operator", &password), 0u);
    Velquin::X509IdentityToken x509;
    x509.setPolicyId("c");
    x509.setCertificate(Bytes("der"));
    ASSERT_EQ(certificate.setX509IdentityToken(&x509), 0u);
    Velquin::ByteString ticket = Bytes("t");
    ASSERT_EQ(issued.setIssuedIdentityToken("i", &ticket), 0u);
    // Builds the expected ExtensionObject of one token. For 320 and "AnonymousIdentityToken" it
    // gives the TypeId i=320 and a Body holding that element, with the namespace declared on both
    // the outer and the inner element.
    const auto wrapped = [](unsigned int typeId, const std::string& element, const std::string& content) {
        return "<ExtensionObject" + kTypes + "><TypeId><Identifier>i=" + std::to_string(typeId) +
               "</Identifier></TypeId><Body><" + element + kTypes + ">" + content + "</" + element +
               "></Body></ExtensionObject>";
    };
    const struct {
        const char* name;
        const Velquin::UserIdentityToken& token;
        std::string expected;
    } kinds[] = {
        {"anonymous", anonymous, wrapped(320, "AnonymousIdentityToken", "<PolicyId>a</PolicyId>")},
        {"user name", user,
         wrapped(323, "UserNameIdentityToken",
                 "<PolicyId>u</PolicyId><UserName>operator</UserName><Password>c2VjcmV0</Password><EncryptionAlgorithm/>")},
        {"certificate", certificate,
         wrapped(326, "X509IdentityToken", "<PolicyId>c</PolicyId><CertificateData>ZGVy</CertificateData>")},
        {"issued", issued,
         wrapped(939, "IssuedIdentityToken", "<PolicyId>i</PolicyId><TokenData>dA==</TokenData><EncryptionAlgorithm/>")},
    };
    for (const auto& k : kinds) {
        // The scalar and the array are made from the same token. The array holds it twice, so its
        // expected text is the scalar's text twice inside one list element.
        Value scalar(&k.token);
        Value array;
        ASSERT_EQ(array.setUserIdentityTokenArray({k.token, k.token}), 0u) << k.name;
        const struct {
            const char* form;
            const Value& value;
            std::string expected;
        } forms[] = {
            {"scalar", scalar, k.expected},
            {"array", array, "<ListOfExtensionObject" + kTypes + ">" + k.expected + k.expected + "</ListOfExtensionObject>"},
        };
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(k.name) + " " + f.form);
            Nodeset2Document::TraceRecords records;
            Document document;
            EXPECT_EQ(UaTypesEncoder::encodeVariantContent(f.value, document.context(), true), ModelDesignerStatus_Good);
            const std::string text = document.closed();
            EXPECT_EQ(text, "<V>" + f.expected + "</V>");
            const std::vector<std::string> names = readBack(text);
            ASSERT_FALSE(names.empty());
            // The form is compared as a std::string because comparing two character pointers would
            // compare addresses. The first name read back is the element directly below V.
            EXPECT_EQ(names[0], f.form == std::string("scalar") ? "ExtensionObject" : "ListOfExtensionObject");
            EXPECT_TRUE(records.records().empty());
        }
    }

    // The value's data type names another kind than its token's.
    Value mislabelled(&user);
    // Overwrites only the data type in the value's internal structure; the user name token inside
    // stays as it is. 319 makes the value claim the anonymous kind. It is the data type's number,
    // one below the 320 expected as TypeId in the document, so the two must not be confused.
    ValueStructAccess::setDataType(*static_cast<ValueStruct*>(mislabelled.getInternHandle()), 319);
    Value mislabelledArray;
    ASSERT_EQ(mislabelledArray.setUserIdentityTokenArray({certificate, certificate}), 0u);
    // The same for an array: both items hold certificates and agree with each other, and only the
    // data type of the value as a whole, 938, claims issued tokens.
    ValueStructAccess::setDataType(*static_cast<ValueStruct*>(mislabelledArray.getInternHandle()), 938);
    const struct {
        const char* name;
        const Value& value;
        // The element named by the label, not the one that would fit the token. The record has to
        // mention it twice: as what was to be exported and as what the value does not hold.
        const char* element;
    } wrong[] = {
        {"user name token labelled anonymous", mislabelled, "AnonymousIdentityToken"},
        {"certificate tokens labelled issued", mislabelledArray, "IssuedIdentityToken"},
    };
    for (const auto& w : wrong) {
        // The mismatch has to be noticed with and without the namespace declaration, with the same
        // record and the same empty output.
        for (bool declare : {true, false}) {
            SCOPED_TRACE(w.name);
            Nodeset2Document::TraceRecords records;
            Document document;
            // The status stays Good although nothing was written, so a caller learns of the
            // skipped value from the trace record alone.
            EXPECT_EQ(UaTypesEncoder::encodeVariantContent(w.value, document.context(), declare), ModelDesignerStatus_Good);
            // Not even an opened ExtensionObject may remain, which means the mismatch has to be
            // found before the first element is written.
            EXPECT_EQ(document.closed(), "<V/>");
            const std::vector<std::string> seen = records.records();
            // Asserted, because the checks after it access the first record.
            ASSERT_EQ(seen.size(), 1u);
            // rfind with start position 0 can match only at the very beginning, so this is a test
            // for the prefix and thus for the record's level.
            EXPECT_EQ(seen[0].rfind("Warn|", 0), 0u) << seen[0];
            EXPECT_NE(seen[0].find(std::string("|Export value of ") + w.element + " skipped: the value holds no " +
                                   w.element + " (0x80AF0000)"),
                      std::string::npos)
                << seen[0];
            // The record must not carry the password of the user name token. Only the first row
            // can break this, as the certificates do not contain the word.
            EXPECT_EQ(seen[0].find("secret"), std::string::npos) << seen[0];
        }
    }
}

// What a LocalizedText that was not set looks like inside a structure: the field's element stays,
// with both of its children empty.
const char* const kEmptyText = "<Locale/><Text/>";

TEST_F(Structures, ArgumentsRangesDescriptionsFiltersAndChanges) {
    // The samples below set only a few fields each. The unset ones must still appear, as empty
    // elements or zeros, since the expected texts list the fields of each structure in full and in
    // order.
    Velquin::Argument argument;
    argument.setName("a");
    argument.setDataType(Velquin::NodeId(0, 6u));
    argument.setValueRank(-1);
    // A copy of the scalar argument, so name and data type are shared. The rank becomes 2 and the
    // two dimensions 2 and 3 appear as UInt32 items, where the scalar with rank -1 has an empty
    // ArrayDimensions.
    Velquin::Argument matrix = argument;
    matrix.setValueRank(2);
    matrix.setArrayDimensions({2, 3});
    matrix.setDescription(Velquin::LocalizedText("m", "en"));
    Velquin::Range range;
    // The low bound shows a negative fraction; the high bound, a whole number, is expected as 100
    // without a decimal point.
    range.setLow(-1.5);
    range.setHigh(100);
    Velquin::EUInformation unit;
    unit.setNamespaceUri("http://www.opcfoundation.org/UA/units/un/cefact");
    unit.setUnitId(4408652);
    // The degree sign must come through as the character itself and not as a character reference,
    // and the empty locale still produces its element.
    unit.setDisplayName(Velquin::LocalizedText("°C", ""));
    Velquin::EnumValueType enumValue;
    enumValue.setValue(-3);
    enumValue.setDisplayName(Velquin::LocalizedText("Low", "en"));
    Velquin::AnonymousIdentityToken anonymous;
    anonymous.setPolicyId("0");
    Velquin::UserNameIdentityToken user;
    user.setPolicyId("1");
    user.setUserName("u");
    user.setPassword(Bytes("pw"));
    Velquin::SignedSoftwareCertificate certificate;
    certificate.setCertificateData(Bytes("c"));
    Velquin::ElementOperand element;
    element.setIndex(4);
    Velquin::ModelChangeStructureDataType modelChange;
    modelChange.setAffected(Velquin::NodeId(0, 85u));
    // The verb is a set of bits, here 4 and 1 together, and is written as a plain number. Unlike
    // the enumeration fields it has no name attached, and a combination such as 5 is accepted.
    modelChange.setVerb(5);
    Velquin::SemanticChangeStructureDataType semanticChange;
    semanticChange.setAffectedType(Velquin::NodeId(0, 58u));
    // Only the value is set. The status is then written as code 0, both timestamps as empty
    // elements and both picosecond counts as 0.
    Velquin::DataValue dataValue;
    dataValue.setValue(Value(5));
    Velquin::DataValue stamped;
    // 0x80340000 is 2147483648 + 3407872 = 2150891520 in decimal. Together with the value that is
    // not set, this covers the opposite half of the fields from the sample before.
    stamped.setStatusCode(static_cast<tagEnumStatusCode>(0x80340000u));
    // 1456833909 seconds after 1970 is 2016-03-01 12:05:09 UTC, and the 42 milliseconds are padded
    // to three digits, .042.
    stamped.setSourceTimestamp(Nodeset2Document::At(1456833909, 42));
    stamped.setSourcePicoseconds(7);
    Velquin::ContentFilterElement isNull;
    isNull.setFilterOperator(static_cast<tagEnumFilterOperator>(1));
    Velquin::ContentFilter where;
    where.addElement(isNull);
    // Stays empty to show the different shapes of the two clauses: SelectClauses is a bare list
    // and collapses, while WhereClause is a ContentFilter and keeps its Elements child.
    Velquin::EventFilter emptyFilter;
    Velquin::EventFilter filter;
    Velquin::SimpleAttributeOperand severity;
    severity.addBrowsePath(Velquin::QualifiedName("Severity", 0));
    severity.setAttributeId(kValueAttribute);
    filter.addSelectClause(severity);
    filter.setWhereClause(where);
    Velquin::ApplicationDescription application;
    application.setApplicationUri("urn:a");
    application.setApplicationType(static_cast<tagEnumApplicationType>(1));
    application.setDiscoveryUrls({"opc.tcp://h:4840"});
    Velquin::ReferenceDescription reference;
    reference.setReferenceTypeId(Velquin::NodeId(0, 35u));
    reference.setIsForward(true);
    reference.setNodeId(Velquin::ExpandedNodeId(0, 2253u));
    reference.setBrowseName(Velquin::QualifiedName("Server", 0));
    reference.setNodeClass(1);
    reference.setTypeDefinition(Velquin::ExpandedNodeId(0, 2004u));
    const std::string severityText = "<TypeDefinitionId><Identifier/></TypeDefinitionId><BrowsePath><QualifiedName>"
                                     "<NamespaceIndex>0</NamespaceIndex><Name>Severity</Name></QualifiedName>"
                                     "</BrowsePath><AttributeId>13</AttributeId><IndexRange/>";
    // Expected in the stand-alone ContentFilter and again in the EventFilter's where clause, so
    // both go by the same text.
    const std::string isNullText =
        "<ContentFilterElement><FilterOperator>IsNull_1</FilterOperator><FilterOperands/></ContentFilterElement>";
    const std::vector<StructureCase> cases = {
        {"Argument", [argument](Context c) { return UaTypesEncoder::encodeArgumentContent(argument, c); },
         std::string("<Name>a</Name><DataType><Identifier>i=6</Identifier></DataType><ValueRank>-1</ValueRank>"
                     "<ArrayDimensions/><Description>") + kEmptyText + "</Description>"},
        {"Argument of a matrix", [matrix](Context c) { return UaTypesEncoder::encodeArgumentContent(matrix, c); },
         "<Name>a</Name><DataType><Identifier>i=6</Identifier></DataType><ValueRank>2</ValueRank><ArrayDimensions>"
         "<UInt32>2</UInt32><UInt32>3</UInt32></ArrayDimensions><Description><Locale>en</Locale><Text>m</Text>"
         "</Description>"},
        {"Range", [range](Context c) { return UaTypesEncoder::encodeRangeContent(range, c); },
         "<Low>-1.5</Low><High>100</High>"},
        {"EUInformation", [unit](Context c) { return UaTypesEncoder::encodeEUInformationContent(unit, c); },
         std::string("<NamespaceUri>http://www.opcfoundation.org/UA/units/un/cefact</NamespaceUri><UnitId>4408652"
                     "</UnitId><DisplayName><Locale/><Text>°C</Text></DisplayName><Description>") + kEmptyText +
             "</Description>"},
        {"EnumValueType", [enumValue](Context c) { return UaTypesEncoder::encodeEnumValueTypeContent(enumValue, c); },
         std::string("<Value>-3</Value><DisplayName><Locale>en</Locale><Text>Low</Text></DisplayName><Description>") +
             kEmptyText + "</Description>"},
        {"AnonymousIdentityToken", [anonymous](Context c) { return UaTypesEncoder::encodeAnonymousIdentityTokenContent(anonymous, c); },
         "<PolicyId>0</PolicyId>"},
        {"UserNameIdentityToken", [user](Context c) { return UaTypesEncoder::encodeUserNameIdentityTokenContent(user, c); },
         "<PolicyId>1</PolicyId><UserName>u</UserName><Password>cHc=</Password><EncryptionAlgorithm/>"},
        {"SignedSoftwareCertificate",
         [certificate](Context c) { return UaTypesEncoder::encodeSignedSoftwareCertificateContent(certificate, c); },
         "<CertificateData>Yw==</CertificateData><Signature/>"},
        {"ElementOperand", [element](Context c) { return UaTypesEncoder::encodeElementOperandContent(element, c); },
         "<Index>4</Index>"},
        {"LiteralOperand", [](Context c) { return UaTypesEncoder::encodeLiteralOperandContent(Velquin::LiteralOperand(Value(2.5)), c); },
         "<Value><Double>2.5</Double></Value>"},
        {"LiteralOperand of no value",
         [](Context c) { return UaTypesEncoder::encodeLiteralOperandContent(Velquin::LiteralOperand(), c); }, "<Value/>"},
        {"ModelChangeStructureDataType with combined verb bits",
         [modelChange](Context c) { return UaTypesEncoder::encodeModelChangeStructureDataTypeContent(modelChange, c); },
         "<Affected><Identifier>i=85</Identifier></Affected><AffectedType><Identifier/></AffectedType><Verb>5</Verb>"},
        {"SemanticChangeStructureDataType",
         [semanticChange](Context c) { return UaTypesEncoder::encodeSemanticChangeStructureDataTypeContent(semanticChange, c); },
         "<Affected><Identifier/></Affected><AffectedType><Identifier>i=58</Identifier></AffectedType>"},
        {"DataValue without timestamps", [dataValue](Context c) { return UaTypesEncoder::encodeDataValueContent(dataValue, c); },
         "<Value><Int32>5</Int32></Value><StatusCode><Code>0</Code></StatusCode><SourceTimestamp/>"
         "<SourcePicoseconds>0</SourcePicoseconds><ServerTimestamp/><ServerPicoseconds>0</ServerPicoseconds>"},
        {"DataValue with status and source time", [stamped](Context c) { return UaTypesEncoder::encodeDataValueContent(stamped, c); },
         "<Value/><StatusCode><Code>2150891520</Code></StatusCode><SourceTimestamp>2016-03-01T12:05:09.042Z"
         "</SourceTimestamp><SourcePicoseconds>7</SourcePicoseconds><ServerTimestamp/><ServerPicoseconds>0"
         "</ServerPicoseconds>"},
        {"ContentFilter", [where](Context c) { return UaTypesEncoder::encodeContentFilterContent(where, c); },
         "<Elements>" + isNullText + "</Elements>"},
        {"EventFilter without clauses", [emptyFilter](Context c) { return UaTypesEncoder::encodeEventFilterContent(emptyFilter, c); },
         "<SelectClauses/><WhereClause><Elements/></WhereClause>"},
        {"EventFilter", [filter](Context c) { return UaTypesEncoder::encodeEventFilterContent(filter, c); },
         "<SelectClauses><SimpleAttributeOperand>" + severityText + "</SimpleAttributeOperand></SelectClauses>"
         "<WhereClause><Elements>" + isNullText + "</Elements></WhereClause>"},
        {"ApplicationDescription", [application](Context c) { return UaTypesEncoder::encodeApplicationDescriptionContent(application, c); },
         std::string("<ApplicationUri>urn:a</ApplicationUri><ProductUri/><ApplicationName>") + kEmptyText +
             "</ApplicationName><ApplicationType>Client_1</ApplicationType><GatewayServerUri/><DiscoveryProfileUri/>"
             "<DiscoveryUrls><String>opc.tcp://h:4840</String></DiscoveryUrls>"},
        {"ReferenceDescription", [reference](Context c) { return UaTypesEncoder::encodeReferenceDescriptionContent(reference, c); },
         std::string("<ReferenceTypeId><Identifier>i=35</Identifier></ReferenceTypeId><IsForward>true</IsForward><NodeId>"
                     "<Identifier>i=2253</Identifier></NodeId><BrowseName><NamespaceIndex>0</NamespaceIndex><Name>Server"
                     "</Name></BrowseName><DisplayName>") + kEmptyText + "</DisplayName><NodeClass>Object_1</NodeClass>"
             "<TypeDefinition><Identifier>i=2004</Identifier></TypeDefinition>"},
    };
    expectAll(cases);
}

// An enumeration field outside its table ends the structure there, with the enumeration's record.
TEST_F(Structures, AnEnumerationFieldOutsideItsTableEndsTheStructure) {
    // Fields before the enumeration are written normally, so the application URI set here must be
    // found in the partial text.
    Velquin::ApplicationDescription application;
    application.setApplicationUri("urn:a");
    application.setApplicationType(static_cast<tagEnumApplicationType>(7));
    Velquin::ReferenceDescription reference;
    // Node classes are single bits, so 3 combines two of them and is no class of its own. It is
    // refused, whereas the combined verb bits in the test above are accepted as a number.
    reference.setNodeClass(3);
    // A table of its own, as expectAll demands Good and a complete text. Here the text starts with
    // the opening V and ends in the middle of a start tag.
    const struct {
        const char* name;
        Write write;
        std::string written;
        const char* record;
    } cases[] = {
        {"ApplicationDescription", [application](Context c) { return UaTypesEncoder::encodeApplicationDescriptionContent(application, c); },
         std::string("<V><ApplicationUri>urn:a</ApplicationUri><ProductUri/><ApplicationName>") + kEmptyText +
             "</ApplicationName><ApplicationType",  // opened, its start tag not yet closed
         "Value 7 is not a valid value of EnumApplicationType"},
        {"ReferenceDescription", [reference](Context c) { return UaTypesEncoder::encodeReferenceDescriptionContent(reference, c); },
         std::string("<V><ReferenceTypeId><Identifier/></ReferenceTypeId><IsForward>false</IsForward><NodeId><Identifier/>"
                     "</NodeId><BrowseName><NamespaceIndex>0</NamespaceIndex><Name/></BrowseName><DisplayName>") +
             kEmptyText + "</DisplayName><NodeClass",
         "Value 3 is not a valid value of EnumNodeClass"},
    };
    for (const auto& c : cases) {
        Nodeset2Document::TraceRecords records;
        Document document;
        EXPECT_EQ(c.write(document.context()), ModelDesignerStatus_BadInvalidArgument) << c.name;
        // Compares text() because closed() would complete the open tags and hide the place where
        // the writer stopped.
        EXPECT_EQ(document.text(), c.written) << c.name;
        // Exactly one record: the structure's writer passes the enumeration's failure on without
        // adding a record of its own.
        ASSERT_EQ(records.records().size(), 1u) << c.name;
        EXPECT_NE(records.records()[0].find(c.record), std::string::npos) << records.records()[0];
    }
}

// The thirteen lists of this group, each by its own name: a missing one does not compile.
TEST_F(Structures, ListsOfArgumentsDescriptionsFiltersAndChanges) {
    Velquin::Argument argument;
    argument.setName("n");
    // Apart from the name everything is at its default: a null data type, rank 0, no dimensions
    // and an empty description. The list case expects this text twice, since equal items are not
    // merged.
    const std::string argumentText = std::string("<Argument><Name>n</Name><DataType><Identifier/></DataType><ValueRank>") +
                                     "0</ValueRank><ArrayDimensions/><Description>" + kEmptyText + "</Description></Argument>";
    // The lists called without items are held to no output with a context and to
    // BadInvalidArgument without one. The rows with items also fix the name of the element wrapped
    // around each item.
    const std::vector<StructureCase> cases = {
        {"ExpandedNodeId", [](Context c) { return UaTypesEncoder::encodeListOfExpandedNodeIdContent({Velquin::ExpandedNodeId(0, 1u)}, c); },
         "<ExpandedNodeId><Identifier>i=1</Identifier></ExpandedNodeId>"},
        {"LocalizedText", [](Context c) { return UaTypesEncoder::encodeListOfLocalizedTextContent({Velquin::LocalizedText("x", "")}, c); },
         "<LocalizedText><Locale/><Text>x</Text></LocalizedText>"},
        {"ContentFilterElement", [](Context c) { return UaTypesEncoder::encodeListOfContentFilterElementContent({}, c); }, ""},
        {"ContentFilter", [](Context c) { return UaTypesEncoder::encodeListOfContentFilterContent({Velquin::ContentFilter()}, c); },
         "<ContentFilter><Elements/></ContentFilter>"},
        {"SimpleAttributeOperand", [](Context c) { return UaTypesEncoder::encodeListOfSimpleAttributeOperandContent({}, c); }, ""},
        {"DataValue", [](Context c) { return UaTypesEncoder::encodeListOfDataValueContent({}, c); }, ""},
        {"ModelChangeStructureDataType",
         [](Context c) { return UaTypesEncoder::encodeListOfModelChangeStructureDataTypeContent({}, c); }, ""},
        {"SemanticChangeStructureDataType",
         [](Context c) { return UaTypesEncoder::encodeListOfSemanticChangeStructureDataTypeContent({}, c); }, ""},
        {"Argument", [argument](Context c) { return UaTypesEncoder::encodeListOfArgumentContent({argument, argument}, c); },
         argumentText + argumentText},
        {"EnumValueType", [](Context c) { return UaTypesEncoder::encodeListOfEnumValueTypeContent({}, c); }, ""},
        {"ApplicationDescription", [](Context c) { return UaTypesEncoder::encodeListOfApplicationDescriptionContent({}, c); }, ""},
        {"SignedSoftwareCertificate",
         [](Context c) { return UaTypesEncoder::encodeListOfSignedSoftwareCertificateContent({Velquin::SignedSoftwareCertificate()}, c); },
         "<SignedSoftwareCertificate><CertificateData/><Signature/></SignedSoftwareCertificate>"},
        {"ReferenceDescription", [](Context c) { return UaTypesEncoder::encodeListOfReferenceDescriptionContent({}, c); }, ""},
    };
    expectAll(cases);
}

TEST_F(Structures, ServerStatusAndBuildInfo) {
    Velquin::BuildInfo build;
    build.setProductName("P");
    Velquin::ServerStatusDataType status;
    status.setState(static_cast<tagEnumServerState>(0));
    status.setBuildInfo(build);
    // Used on its own and again inside the server status, where the same fields must appear within
    // a BuildInfo element. The unset build date is an empty element, like the other unset fields.
    const std::string buildText = "<ProductUri/><ManufacturerName/><ProductName>P</ProductName><SoftwareVersion/>"
                                  "<BuildNumber/><BuildDate/>";
    const std::vector<StructureCase> cases = {
        {"BuildInfo", [build](Context c) { return UaTypesEncoder::encodeBuildInfoContent(build, c); }, buildText},
        {"ServerStatusDataType", [status](Context c) { return UaTypesEncoder::encodeServerStatusDataTypeContent(status, c); },
         "<StartTime/><CurrentTime/><State>Running_0</State><BuildInfo>" + buildText +
             "</BuildInfo><SecondsTillShutdown>0</SecondsTillShutdown><ShutdownReason><Locale/><Text/></ShutdownReason>"},
        {"ServiceCounterDataType",
         [](Context c) { return UaTypesEncoder::encodeServiceCounterDataTypeContent(Velquin::ServiceCounterDataType(), c); },
         "<TotalCount>0</TotalCount><ErrorCount>0</ErrorCount>"},
    };
    expectAll(cases);

    // State 8 lies outside the table. The two times in front of the state are already written, and
    // the build info after it must not be started.
    Velquin::ServerStatusDataType unknown;
    unknown.setState(static_cast<tagEnumServerState>(8));
    // Created after expectAll has finished, so that the single expected record belongs to the
    // write of the unknown state.
    Nodeset2Document::TraceRecords records;
    Document document;
    EXPECT_EQ(UaTypesEncoder::encodeServerStatusDataTypeContent(unknown, document.context()),
              ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(document.text(), "<V><StartTime/><CurrentTime/><State");
    ASSERT_EQ(records.records().size(), 1u);
    EXPECT_NE(records.records()[0].find("Value 8 is not a valid value of EnumServerState"), std::string::npos);
}

TEST_F(Structures, DiagnosticsStructuresWriteEveryField) {
    Velquin::ServiceCounterDataType reads;
    // Values other than zero single out this counter among the many default ones, so the check
    // further down proves that the read count ends up in ReadCount and not in a neighbouring
    // field.
    reads.setTotalCount(9);
    reads.setErrorCount(1);
    Velquin::SessionDiagnosticsDataType session;
    session.setSessionName("s");
    session.setReadCount(reads);
    Velquin::SubscriptionDiagnosticsDataType subscription;
    subscription.setPriority(200);
    subscription.setPublishingEnabled(true);
    // The setter is spelled OverFlow, the element Overflow. The element name therefore cannot be
    // derived from the accessor.
    subscription.setEventQueueOverFlowCount(17);
    Velquin::SessionSecurityDiagnosticsDataType security;
    security.setClientUserIdOfSession("u");
    // Mode 3 is expected as SignAndEncrypt_3, the same name and number form as the other
    // enumerations.
    security.setSecurityMode(static_cast<tagEnumMessageSecurityMode>(3));
    const Velquin::ServerDiagnosticsSummaryDataType summary;
    const struct {
        const char* name;
        Write write;
        // The number of elements directly below V, which equals the number of fields written. A
        // field dropped or written twice changes it; the names and the order are checked only in
        // part, in the branches below.
        size_t children;
    } cases[] = {
        {"SessionDiagnosticsDataType", [session](Context c) { return UaTypesEncoder::encodeSessionDiagnosticsDataTypeContent(session, c); }, 43},
        {"SubscriptionDiagnosticsDataType",
         [subscription](Context c) { return UaTypesEncoder::encodeSubscriptionDiagnosticsDataTypeContent(subscription, c); }, 31},
        {"SessionSecurityDiagnosticsDataType",
         [security](Context c) { return UaTypesEncoder::encodeSessionSecurityDiagnosticsDataTypeContent(security, c); }, 9},
        {"ServerDiagnosticsSummaryDataType",
         [summary](Context c) { return UaTypesEncoder::encodeServerDiagnosticsSummaryDataTypeContent(summary, c); }, 12},
    };
    // These structures do not go through expectAll, so they are written once normally and once
    // without a context, without the rounds of failing allocations.
    for (const auto& c : cases) {
        Document document;
        EXPECT_EQ(c.write(document.context()), ModelDesignerStatus_Good) << c.name;
        const std::string text = document.closed();
        EXPECT_EQ(childrenOf(text).names.size(), c.children) << c.name << ": " << text;
        EXPECT_EQ(c.write(Context()), ModelDesignerStatus_BadInvalidArgument) << c.name;
        if (std::string(c.name) == "SessionDiagnosticsDataType") {
            const Children children = childrenOf(text);
            size_t counters = 0;
            // Counts the children whose descendants are exactly TotalCount and ErrorCount, in that
            // order. Of the 43 fields 29 are such counters, which leaves 14 others.
            for (size_t i = 0; i < children.names.size(); ++i)
                counters += children.inner[i] == std::vector<std::string>{"TotalCount", "ErrorCount"} ? 1 : 0;
            EXPECT_EQ(counters, 29u);
            EXPECT_EQ(children.names[2], "ClientDescription");
            EXPECT_EQ(children.inner[2].size(), 9u);  // seven children, two of them with Locale and Text
            EXPECT_NE(text.find("<ReadCount><TotalCount>9</TotalCount><ErrorCount>1</ErrorCount></ReadCount>"),
                      std::string::npos);
            EXPECT_EQ(children.names.back(), "UnregisterNodesCount");
        }
        if (std::string(c.name) == "SubscriptionDiagnosticsDataType") {
            EXPECT_NE(text.find("<Priority>200</Priority>"), std::string::npos);
            EXPECT_NE(text.find("<PublishingEnabled>true</PublishingEnabled>"), std::string::npos);
            // The last field as the Types schema spells it, so that schema readers find it.
            EXPECT_NE(text.find("<EventQueueOverflowCount>17</EventQueueOverflowCount></V>"), std::string::npos) << text;
        }
        if (std::string(c.name) == "SessionSecurityDiagnosticsDataType") {
            EXPECT_NE(text.find("<ClientUserIdOfSession>u</ClientUserIdOfSession><ClientUserIdHistory/>"
                                "<AuthenticationMechanism/>"),
                      std::string::npos);
            EXPECT_NE(text.find("<SecurityMode>SignAndEncrypt_3</SecurityMode>"), std::string::npos);
        }
    }
    // The mode is one of the later fields, so most of the structure is already written when the
    // value 9 is refused.
    Velquin::SessionSecurityDiagnosticsDataType badMode;
    badMode.setSecurityMode(static_cast<tagEnumMessageSecurityMode>(9));
    Nodeset2Document::TraceRecords records;
    Document document;
    EXPECT_EQ(UaTypesEncoder::encodeSessionSecurityDiagnosticsDataTypeContent(badMode, document.context()),
              ModelDesignerStatus_BadInvalidArgument);
    // 13 is the length of "<SecurityMode" including the bracket. The text must end there, with the
    // start tag still open, so neither a value nor a following field was written.
    EXPECT_EQ(document.text().substr(document.text().size() - 13), "<SecurityMode");
    EXPECT_EQ(records.records().size(), 1u);
}

TEST_F(Structures, ListsOfDiagnosticsStructures) {
    const std::vector<StructureCase> cases = {
        {"SubscriptionDiagnosticsDataType",
         [](Context c) { return UaTypesEncoder::encodeListOfSubscriptionDiagnosticsDataTypeContent({}, c); }, ""},
        {"SessionSecurityDiagnosticsDataType",
         [](Context c) { return UaTypesEncoder::encodeListOfSessionSecurityDiagnosticsDataTypeContent({}, c); }, ""},
        {"SessionDiagnosticsDataType",
         [](Context c) { return UaTypesEncoder::encodeListOfSessionDiagnosticsDataTypeContent({}, c); }, ""},
    };
    expectAll(cases);
    // The lists above are empty, so this call is the one that shows the item element. Only the
    // names directly below V are compared, as the content of a session is covered by the test
    // before.
    Document document;
    EXPECT_EQ(UaTypesEncoder::encodeListOfSessionDiagnosticsDataTypeContent(
                  {Velquin::SessionDiagnosticsDataType(), Velquin::SessionDiagnosticsDataType()}, document.context()),
              ModelDesignerStatus_Good);
    EXPECT_EQ(childrenOf(document.closed()).names,
              (std::vector<std::string>{"SessionDiagnosticsDataType", "SessionDiagnosticsDataType"}));
}

// The value writer wraps the status and diagnostics structures as it wraps every structure.
TEST_F(Structures, TheValueWriterWritesServerStatus) {
    // Left at its defaults. As Good and an empty trace are expected, the default state has to be
    // one the enumeration's table knows.
    Velquin::ServerStatusDataType status;
    Nodeset2Document::TraceRecords records;
    Document document;
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(Value(&status), document.context(), true), ModelDesignerStatus_Good);
    // Only the beginning is searched for: the TypeId, the structure element with its own namespace
    // declaration and the first field. The remaining fields are fixed by the test of the server
    // status content.
    EXPECT_NE(document.closed().find("<TypeId><Identifier>i=863</Identifier></TypeId><Body><ServerStatusDataType" +
                                     kTypes + "><StartTime/>"),
              std::string::npos);
    EXPECT_TRUE(records.records().empty());
}

}  // namespace nodeset2_structures_test
