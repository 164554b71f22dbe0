/* The NodeSet2 import's attribute decoders and element parsers: each text
 * and each small element read through the real pull reader, with the
 * record, status, message and reader position it ends with; and the
 * standard namespace-0 file's header elements, References and DisplayNames. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodeset2/UaNodeSet2Decoder.h"
#include "nodeset2/UaNodeSet2Parser.h"
#include "nodeset2/UaParserSupport.h"
#include "tests/api/nodeset2_reader.h"

namespace nodeset2_elements_test {

using namespace ModelDesigner::NodeSet2Import;
namespace Decoder = ModelDesigner::NodeSet2Import::UaNodeSet2Decoder;
namespace Parser = ModelDesigner::NodeSet2Import::UaNodeSet2Parser;
using Nodeset2Reader::Snippet;
using Nodeset2Reader::Translations;

// Short names for the statuses that the case tables compare against. A typical test below walks a
// table of inputs and checks the status together with what the call leaves behind: the output, the
// error text and, where it matters, the node the reader rests on. Failing rows count as much as
// good ones, because callers rely on the outputs being reset after a failure.
const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
const tagEnumModelDesignerStatus BadParser = ModelDesignerStatus_BadParserError;
const tagEnumModelDesignerStatus BadInvalid = ModelDesignerStatus_BadInvalidArgument;
const tagEnumModelDesignerStatus BadState = ModelDesignerStatus_BadInvalidState;
const tagEnumModelDesignerStatus BadNamespace = ModelDesignerStatus_BadNamespaceUnknown;

// The snippets below do not declare a namespace themselves; they get this one as their default.
// The parsers compare it as well as the local name, so the same element under "urn:other" is
// refused.
const char* const NodeSetNs = "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd";

class Elements : public Nodeset2Reader::LoadedSuite {};

// One printable form for comparing ids. A null id prints as "i=0", which is why the failing rows
// expect that text. Tests that declare a local variable called text hide this function and call
// toString() directly.
std::string text(const NodeIdStruct& id) { return id.toString(); }

// ---- attribute texts -------------------------------------------------------

TEST_F(Elements, QualifiedNameTexts) {
    // The number before the first colon becomes the index only if it fits a UInt16; otherwise the
    // whole text is the name under index 0. The split happens once, so "1:a:b" gives index 1 and
    // "a:b". The limit of 511 characters applies to the name after the prefix is taken off: "3:"
    // plus 511 letters is 513 characters long and still passes, while one letter more fails.
    struct Case {
        std::string text;
        tagEnumModelDesignerStatus status;
        unsigned short index;
        std::string name;
    } cases[] = {
        {"2:Pump", Good, 2, "Pump"},
        {"x:Pump", Good, 0, "x:Pump"},
        {"Pump", Good, 0, "Pump"},
        {"70000:Pump", Good, 0, "70000:Pump"},  // no UInt16: the prefix is part of the name
        {"1:a:b", Good, 1, "a:b"},
        {"", BadParser, 0, ""},
        {std::string(511, 'a'), Good, 0, std::string(511, 'a')},
        {std::string(512, 'a'), BadParser, 0, ""},
        {"3:" + std::string(511, 'b'), Good, 3, std::string(511, 'b')},
        {"3:" + std::string(512, 'b'), BadParser, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        QualifiedNameStruct name;
        EXPECT_EQ(Decoder::decodeQualifiedName(c.text.c_str(), &name), c.status);
        EXPECT_EQ(name.getNamespaceIndex(), c.index);
        // A null name and an empty one compare alike here, since a null pointer must not reach
        // std::string. The next check tells them apart: after a failure the name has to be null,
        // not merely empty.
        EXPECT_EQ(name.getName() == nullptr ? "" : std::string(name.getName()), c.name);
        if (c.status != Good) { EXPECT_EQ(name.getName(), nullptr); }
    }
    // The output has to be unset on entry. A name that already holds "x" is refused although
    // "2:Pump" is a good text, so a caller reusing a record must clear it first.
    QualifiedNameStruct used("x", 1);
    EXPECT_EQ(Decoder::decodeQualifiedName("2:Pump", &used), BadInvalid);
    EXPECT_EQ(Decoder::decodeQualifiedName(nullptr, &used), BadInvalid);
}

TEST_F(Elements, ArrayDimensionTexts) {
    // Zero is a valid dimension and the range is the full UInt32: 4294967295 passes and 4294967296
    // fails. An empty part is an error wherever it stands, at the start, at the end or as the
    // whole text.
    struct Case {
        std::string text;
        tagEnumModelDesignerStatus status;
        std::vector<unsigned int> dimensions;
    } cases[] = {
        {"3,0,7", Good, {3, 0, 7}},
        {"5", Good, {5}},
        {"4294967295", Good, {4294967295u}},
        {"", BadParser, {}},
        {"3,x", BadParser, {}},
        {"3,", BadParser, {}},
        {",3", BadParser, {}},
        {"4294967296", BadParser, {}},
        {"-1", BadParser, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with values that cannot be right, so a decoder that returned early
        // without writing them would be noticed. On failure it has to store null and 0, which
        // makes the vector built below an empty range.
        unsigned int* dimensions = reinterpret_cast<unsigned int*>(1);
        unsigned int count = 99;
        EXPECT_EQ(Decoder::decodeArrayDimensions(c.text.c_str(), &dimensions, &count), c.status);
        EXPECT_EQ(std::vector<unsigned int>(dimensions, dimensions + count), c.dimensions);
        if (c.status != Good) { EXPECT_EQ(dimensions, nullptr); }
        QxFreeMemory(dimensions);
    }
    // More dimensions than an array may have elements.
    std::string many = "0";
    // The text begins with one "0" and gains one more per allowed element, so it holds exactly one
    // dimension too many. With a limit of 3 it would be "0,0,0,0". Each part is valid by itself,
    // so the count is the reason for the failure.
    for (unsigned int i = 0; i < UaParserSupport::getMaxArrayLength(); ++i) many += ",0";
    unsigned int* dimensions = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(Decoder::decodeArrayDimensions(many.c_str(), &dimensions, &count), BadParser);
    EXPECT_EQ(dimensions, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(Elements, NodeIdTextsResolveAliasesFirst) {
    // The same rows go through both decoders, which have to agree. A text is looked up as an alias
    // before it is read as a NodeId, and without a table "HasComponent" is just a malformed id.
    // Neither decoder takes a namespace map, so the alias "Mine" comes back with the index 2 it
    // was stored with.
    AliasMap aliases;
    aliases["HasComponent"].setNumeric_API(0, 47);
    aliases["Mine"].setString_API(2, "Motor");
    struct Case {
        const char* text;
        bool withAliases;
        tagEnumModelDesignerStatus status;
        const char* expected;
    } cases[] = {
        {"HasComponent", true, Good, "i=47"},
        {"Mine", true, Good, "ns=2;s=Motor"},  // as written: the caller maps the index
        {"ns=1;i=5", true, Good, "ns=1;i=5"},
        {"HasComponent", false, BadParser, "i=0"},
        {"hascomponent", true, BadParser, "i=0"},  // exact match only
        {"", true, BadParser, "i=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NodeIdStruct id;
        EXPECT_EQ(Decoder::decodeNodeId(c.text, c.withAliases ? &aliases : nullptr, &id), c.status);
        EXPECT_EQ(text(id), c.expected);
        ExpandedNodeIdStruct expanded;
        EXPECT_EQ(Decoder::decodeExpandedNodeId(c.text, c.withAliases ? &aliases : nullptr, &expanded), c.status);
        EXPECT_EQ(text(expanded.m_nodeId), c.expected);
    }
    // An id that is already set is refused and keeps its value: "i=5" does not replace i=1. The
    // expanded form follows the same rule below, where the first decode fills the record and the
    // second is turned away.
    NodeIdStruct used;
    used.setNumeric_API(0, 1);
    EXPECT_EQ(Decoder::decodeNodeId("i=5", &aliases, &used), BadInvalid);
    EXPECT_EQ(text(used), "i=1");
    ExpandedNodeIdStruct withUri;
    // A namespace given as "nsu=" is kept as a URI beside the node id. Turning it into an index is
    // not part of decoding.
    EXPECT_EQ(Decoder::decodeExpandedNodeId("nsu=urn:x;i=7", &withUri), Good);
    EXPECT_STREQ(withUri.m_namespaceUri, "urn:x");
    EXPECT_EQ(Decoder::decodeExpandedNodeId("i=8", &withUri), BadInvalid);
}

TEST_F(Elements, ReferenceRecordInitAndClear) {
    // Init and Clear have to end in the same state: two null ids and isForward false. The parser
    // therefore has to set the forward direction itself when a Reference carries no IsForward
    // attribute, as the first row of the References test expects.
    ReferenceStruct reference;
    ReferenceStruct_Init(&reference);
    EXPECT_TRUE(reference.target.m_nodeId.isNull_API());
    EXPECT_FALSE(reference.isForward);
    reference.target.m_nodeId.setString_API(1, "t");
    reference.referenceType.m_nodeId.setNumeric_API(0, 47);
    reference.isForward = true;
    ReferenceStruct_Clear(&reference);
    EXPECT_TRUE(reference.target.m_nodeId.isNull_API());
    EXPECT_TRUE(reference.referenceType.m_nodeId.isNull_API());
    EXPECT_FALSE(reference.isForward);
}

// ---- cursor operations ------------------------------------------------------

TEST_F(Elements, NamespaceIndexesMapThroughTheTable) {
    // Index 0 passes although the map has no entry for it, because namespace 0 is the same in each
    // file. An index may also map to 0, as 3 does. An unknown index such as 5 fails and is left as
    // it was.
    NamespaceMap map{{2, 7}, {3, 0}};
    struct Case {
        unsigned short index;
        tagEnumModelDesignerStatus status;
        unsigned short mapped;
    } cases[] = {{0, Good, 0}, {2, Good, 7}, {3, Good, 0}, {5, BadNamespace, 5}};
    for (const Case& c : cases) {
        unsigned short index = c.index;
        EXPECT_EQ(UaParserSupport::mapNamespaceIndex(&index, map), c.status) << c.index;
        EXPECT_EQ(index, c.mapped);
    }
    EXPECT_EQ(UaParserSupport::mapNamespaceIndex(nullptr, map), BadInvalid);
}

TEST_F(Elements, CursorPassesCommentsAndConsumesWhitespaceOnlyWhenTestingText) {
    // One step from the start tag passes both comments and lands on the text. Parsers rely on this
    // and do not look for comments themselves.
    Snippet a("<A><!--x--><!--y-->t</A>", NodeSetNs);
    EXPECT_EQ(UaParserSupport::consumeXmlNode(a.reader()), Good);
    EXPECT_EQ(a.at(), "text");
    EXPECT_EQ(UaParserSupport::verifyXmlTextNode(a.reader()), Good);
    Snippet blank("<A> </A>", NodeSetNs);
    UaParserSupport::consumeXmlNode(blank.reader());
    // Testing for text has a side effect when there is only whitespace: it fails, but the reader
    // has moved on to the end tag. A caller can therefore treat the element as empty and check the
    // end tag next, without another step.
    EXPECT_EQ(UaParserSupport::verifyXmlTextNode(blank.reader()), BadParser);
    EXPECT_EQ(blank.at(), "</A>");
    EXPECT_EQ(UaParserSupport::verifyXmlEndElementNode(blank.reader(), "A", NodeSetNs), Good);
    EXPECT_EQ(UaParserSupport::verifyXmlEndElementNode(blank.reader(), "A", "urn:other"), BadParser);
    Snippet element("<A><B/>x</A>", NodeSetNs);
    UaParserSupport::consumeXmlNode(element.reader());
    // Meeting an element instead of text fails without moving the reader, so the caller can still
    // handle that element. consumeXmlTree then passes the element as a whole and stops on the node
    // after it, here the text "x".
    EXPECT_EQ(UaParserSupport::verifyXmlTextNode(element.reader()), BadParser);
    EXPECT_EQ(element.at(), "<B/>");
    EXPECT_EQ(UaParserSupport::consumeXmlTree(element.reader()), Good);
    EXPECT_EQ(element.at(), "text");
}

// ---- header elements --------------------------------------------------------

TEST_F(Elements, UriTables) {
    // "<Uri/>" is skipped while "<Uri></Uri>" and a blank Uri are errors: the reader reports the
    // self-closing form as one node with no end tag, so the two arrive differently. Spaces around
    // a URI are kept, as " A " shows. After a failure the vector is empty even if a URI had
    // already been read.
    struct Case {
        const char* xml;
        tagEnumModelDesignerStatus status;
        std::vector<std::string> uris;
        const char* at;
    } cases[] = {
        {"<N><Uri>A</Uri><Uri/><Uri>B</Uri></N>", Good, {"A", "B"}, "</N>"},
        {"<N/>", Good, {}, "<N/>"},
        {"<N><!--c--><Uri> A </Uri><Uri>B<!--c--></Uri></N>", Good, {" A ", "B"}, "</N>"},
        {"<N><Uri> </Uri></N>", BadParser, {}, ""},
        {"<N><Uri></Uri></N>", BadParser, {}, ""},
        {"<N><Uri>A</Uri><Other/></N>", BadParser, {}, ""},
        {"<N><Uri>A<B/></Uri></N>", BadParser, {}, ""},
        {"<M/>", BadParser, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Snippet s(c.xml, NodeSetNs);
        std::vector<std::string> uris;
        std::string error;
        EXPECT_EQ(Parser::parseUriTable(s.reader(), "N", &uris, &error), c.status);
        EXPECT_EQ(uris, c.uris);
        if (c.status == Good) { EXPECT_EQ(s.at(), c.at); }
        EXPECT_EQ(error, "");
    }
    Snippet s("<N><Uri>A</Uri></N>", NodeSetNs);
    // A table that already has entries is refused, and it is emptied as well, so "old" is gone
    // afterwards. The foreign namespace check below depends on that: it reuses the vector, and a
    // leftover entry would give BadState instead of BadParser.
    std::vector<std::string> used{"old"};
    std::string error;
    EXPECT_EQ(Parser::parseUriTable(s.reader(), "N", &used, &error), BadState);
    EXPECT_TRUE(used.empty());
    Snippet foreign("<N xmlns=\"urn:other\"><Uri>A</Uri></N>", NodeSetNs);
    EXPECT_EQ(Parser::parseUriTable(foreign.reader(), "N", &used, &error), BadParser);
}

TEST_F(Elements, AliasTables) {
    // New aliases join those already in the map, so "Kept" survives each successful row; a failure
    // empties the whole map, "Kept" included. An alias cannot be defined through another one: "B"
    // with the text "A" is an invalid NodeId even though "A" was read just before. A repeated name
    // is a state error, not an overwrite.
    struct Case {
        const char* xml;
        tagEnumModelDesignerStatus status;
        const char* error;
        std::vector<std::pair<std::string, std::string>> table;
    } cases[] = {
        {"<Aliases/>", Good, "", {{"Kept", "i=1"}}},
        {"<Aliases><Alias Alias=\"HasComponent\">i=47</Alias><!--c--><Alias Alias=\"Mine\">ns=2;i=5</Alias></Aliases>",
         Good, "", {{"HasComponent", "i=47"}, {"Kept", "i=1"}, {"Mine", "ns=2;i=5"}}},
        {"<Aliases><Alias Alias=\"A\">i=1</Alias><Alias Alias=\"A\">i=2</Alias></Aliases>", BadState,
         "The alias name already exists.", {}},
        {"<Aliases><Alias Alias=\"A\">i=1</Alias><Alias Alias=\"B\">A</Alias></Aliases>", BadParser,
         "The string is not a valid NodeId.", {}},
        {"<Aliases><Alias>i=1</Alias></Aliases>", BadParser, "", {}},
        {"<Aliases><Alias Alias=\"A\"/></Aliases>", BadParser, "", {}},
        {"<Aliases><Alias Alias=\"A\"> </Alias></Aliases>", BadParser, "", {}},
        {"<Aliases><Alias Alias=\"A\">i=1<X/></Alias></Aliases>", BadParser, "", {}},
        {"<Aliases><Other/></Aliases>", BadParser, "", {}},
        {"<Alias Alias=\"A\">i=1</Alias>", BadParser, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Snippet s(c.xml, NodeSetNs);
        AliasMap aliases;
        aliases["Kept"].setNumeric_API(0, 1);
        std::string error;
        // The map sends 2 to 7, yet the row with "ns=2;i=5" expects it unchanged in the table. The
        // mapping is left to the place where the alias is used.
        EXPECT_EQ(Parser::parseAliasTable(s.reader(), "Aliases", NamespaceMap{{2, 7}}, &aliases, &error), c.status);
        EXPECT_EQ(error, c.error);
        std::vector<std::pair<std::string, std::string>> table;
        for (const auto& entry : aliases) table.emplace_back(entry.first, entry.second.toString());
        EXPECT_EQ(table, c.table);
    }
}

TEST_F(Elements, AnAliasKeepsTheFileIndexUntilItIsUsed) {
    // Guards against mapping an index twice. The alias stays ns=2 in the table and becomes ns=7
    // when a reference uses it, both as type and as target. If the table already held ns=7, the
    // second lookup would search the map for 7, find no entry and fail with BadNamespace.
    Snippet s("<Aliases><Alias Alias=\"Mine\">ns=2;i=5</Alias></Aliases>"
              "<References><Reference ReferenceType=\"Mine\">Mine</Reference></References>",
              NodeSetNs);
    AliasMap aliases;
    std::string error;
    NamespaceMap map{{2, 7}};
    ASSERT_EQ(Parser::parseAliasTable(s.reader(), "Aliases", map, &aliases, &error), Good);
    EXPECT_EQ(aliases["Mine"].toString(), "ns=2;i=5");
    // A parser stops on the end tag of its own element, so one step is needed to reach the sibling
    // that follows. The same step appears between the calls in the localized text test.
    UaParserSupport::consumeXmlNode(s.reader());
    std::vector<ReferenceStruct*> references;
    ASSERT_EQ(Parser::parseListOfReferences(s.reader(), "References", map, aliases, &references, &error), Good);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0]->referenceType.m_nodeId.toString(), "ns=7;i=5");
    EXPECT_EQ(references[0]->target.m_nodeId.toString(), "ns=7;i=5");
    // The caller owns the records. Clear needs a living object, the destructor ends it, and only
    // then may the storage go back; plain delete would not match the allocator that the records
    // come from.
    for (ReferenceStruct* r : references) {
        ReferenceStruct_Clear(r);
        r->~ReferenceStruct();
        QxFreeMemory(r);
    }
}

// Takes the array over: each entry is copied out by its length, then cleared, and finally the
// array itself is freed. The caller's pointer is dangling afterwards, so it has to be overwritten
// before it is used again, as the next parse call does.
std::vector<std::string> entries(ByteStringStruct* array, unsigned int count) {
    std::vector<std::string> out;
    for (unsigned int i = 0; i < count; ++i) {
        out.emplace_back(reinterpret_cast<const char*>(array[i].getData()), array[i].getLength());
        QxByteStringClear(&array[i]);
    }
    QxFreeMemory(array);
    return out;
}

TEST_F(Elements, ModelsKeepTheWholeElementEvenWhenEmpty) {
    // The standard file's Models, as it writes them.
    Snippet standard("<Models>\n    <Model ModelUri=\"http://opcfoundation.org/UA/\" "
                     "XmlSchemaUri=\"http://opcfoundation.org/UA/2008/02/Types.xsd\" Version=\"1.03.9\" "
                     "PublicationDate=\"2022-03-29T00:00:00Z\" />\n  </Models>",
                     NodeSetNs);
    ByteStringStruct* models = nullptr;
    unsigned int count = 0;
    std::string error;
    ASSERT_EQ(Parser::parseModels(standard.reader(), "Models", &models, &count, &error), Good);
    EXPECT_EQ(standard.at(), "</Models>");
    std::vector<std::string> got = entries(models, count);
    ASSERT_EQ(got.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // attributes are searched for one by one because the serialised element may also carry a
    // namespace declaration that the source text does not have.
    EXPECT_EQ(got[0].rfind("<Model ", 0), 0u) << got[0];
    for (const char* attribute : {"ModelUri=\"http://opcfoundation.org/UA/\"", "Version=\"1.03.9\"",
                                  "PublicationDate=\"2022-03-29T00:00:00Z\""}) {
        EXPECT_NE(got[0].find(attribute), std::string::npos) << attribute;
    }

    // The second Model has no content and still counts as an entry. In the first, the child is
    // kept as part of the parent's text, and it needs no namespace declaration of its own because
    // it inherits the one on Model.
    Snippet content("<Models><Model ModelUri=\"urn:a\"><RequiredModel ModelUri=\"urn:b\"/><!--c--></Model>"
                    "<Model ModelUri=\"urn:c\"></Model></Models>",
                    NodeSetNs);
    ASSERT_EQ(Parser::parseModels(content.reader(), "Models", &models, &count, &error), Good);
    got = entries(models, count);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("<Model ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find(" ModelUri=\"urn:a\">"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("<RequiredModel ModelUri=\"urn:b\"/>"), std::string::npos) << got[0];
    // "</Model>" is 8 characters long, so this compares the very end of the entry and shows that
    // the closing tag was kept.
    EXPECT_EQ(got[0].substr(got[0].size() - 8), "</Model>");

    for (const char* bad : {"<Models><Other/></Models>", "<Models><Model/><Model>x</Model>t</Models>", "<Other/>"}) {
        SCOPED_TRACE(bad);
        Snippet s(bad, NodeSetNs);
        // An impossible pointer again, so that a failing parser is seen to reset its outputs. The
        // second text fails after a complete Model; even then the caller gets null and 0 and has
        // nothing to release.
        models = reinterpret_cast<ByteStringStruct*>(1);
        EXPECT_EQ(Parser::parseModels(s.reader(), "Models", &models, &count, &error), BadParser);
        EXPECT_EQ(models, nullptr);
        EXPECT_EQ(count, 0u);
    }
    Snippet empty("<Models/>", NodeSetNs);
    EXPECT_EQ(Parser::parseModels(empty.reader(), "Models", &models, &count, &error), Good);
    EXPECT_EQ(count, 0u);
    // The same element was accepted one call earlier, so the null output pointer is what makes
    // this fail, with an argument error instead of a parser error.
    EXPECT_EQ(Parser::parseModels(empty.reader(), "Models", nullptr, &count, &error), BadInvalid);
}

TEST_F(Elements, ExtensionsKeepOnlyTheirContent) {
    // In contrast to Models, the wrapping Extension tag is dropped. An empty Extension still takes
    // its place in the array, so entry 1 is "" and the third Extension stays at index 2. Comments
    // inside are content here and are kept.
    Snippet s("<Extensions><Extension><a x=\"1\">t<b/></a></Extension><Extension/>"
              "<Extension><!--c--><c/></Extension></Extensions>",
              NodeSetNs);
    ByteStringStruct* extensions = nullptr;
    unsigned int count = 0;
    std::string error;
    ASSERT_EQ(Parser::parseExtensions(s.reader(), "Extensions", &extensions, &count, &error), Good);
    EXPECT_EQ(s.at(), "</Extensions>");
    std::vector<std::string> got = entries(extensions, count);
    ASSERT_EQ(got.size(), 3u);
    // The content as libxml2 serialises it: elements carry their namespace along.
    EXPECT_EQ(got[0], "<a xmlns=\"" + std::string(NodeSetNs) + "\" x=\"1\">t<b/></a>");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "<!--c--><c xmlns=\"" + std::string(NodeSetNs) + "\"/>");
}

// ---- a node's references and texts -------------------------------------------

struct ReferenceCase {
    // The XML, the expected status and the exact error text, which is empty for failures that the
    // parser reports by status alone.
    const char* xml;
    tagEnumModelDesignerStatus status;
    const char* error;
    // Type, target and direction of each reference read: "i=47 ns=7;i=5 >" ("<" inverse).
    std::vector<std::string> references;
};

TEST_F(Elements, References) {
    // A missing IsForward means forward. An empty or blank Reference is accepted with a null
    // target, "i=0". For the target with "svr=1;nsu=urn:x" only the node id is printed, hence
    // plain "i=5". In the first row, index 2 is mapped to 7 for a target, and the third Reference
    // shows the same for a type. The row with ns=5 in its second Reference fails as a whole,
    // although the first one was fine.
    const ReferenceCase cases[] = {
        {"<References><Reference ReferenceType=\"HasComponent\">ns=2;i=5</Reference>"
         "<Reference ReferenceType=\"i=40\" IsForward=\"false\">i=58</Reference>"
         "<!--c--><Reference ReferenceType=\"ns=2;i=9\" IsForward=\"true\"><!--c-->HasComponent</Reference>"
         "</References>",
         Good, "", {"i=47 ns=7;i=5 >", "i=40 i=58 <", "ns=7;i=9 i=47 >"}},
        {"<References/>", Good, "", {}},
        {"<References><Reference ReferenceType=\"i=47\"/><Reference ReferenceType=\"i=47\"> </Reference>"
         "</References>",
         Good, "", {"i=47 i=0 >", "i=47 i=0 >"}},
        {"<References><Reference ReferenceType=\"i=47\">svr=1;nsu=urn:x;i=5</Reference></References>", Good, "",
         {"i=47 i=5 >"}},
        {"<References><Reference>i=5</Reference></References>", BadParser,
         "The attribute 'ReferenceType' is missing.", {}},
        {"<References><Reference ReferenceType=\"Nope\">i=5</Reference></References>", BadParser,
         "The string is neither a valid NodeId nor a known alias.", {}},
        {"<References><Reference ReferenceType=\"i=47\">Nope</Reference></References>", BadParser,
         "The string is neither a valid NodeId nor a known alias.", {}},
        {"<References><Reference ReferenceType=\"i=47\">i=1</Reference>"
         "<Reference ReferenceType=\"i=47\">ns=5;i=1</Reference></References>",
         BadNamespace, "", {}},
        {"<References><Reference ReferenceType=\"ns=5;i=1\">i=1</Reference></References>", BadNamespace, "", {}},
        {"<References><Reference ReferenceType=\"i=47\" IsForward=\"maybe\">i=1</Reference></References>",
         BadParser, "", {}},
        {"<References><Reference ReferenceType=\"i=47\">i=1<X/></Reference></References>", BadParser, "", {}},
        {"<References><Reference ReferenceType=\"i=47\">i=1</Reference><X/></References>", BadParser, "", {}},
    };
    AliasMap aliases;
    aliases["HasComponent"].setNumeric_API(0, 47);
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.xml);
        Snippet s(c.xml, NodeSetNs);
        std::vector<ReferenceStruct*> references;
        // A record from an earlier list is released too when this one fails.
        ReferenceStruct* earlier = static_cast<ReferenceStruct*>(QxAllocateMemory(sizeof(ReferenceStruct)));
        new (earlier) ReferenceStruct();
        ReferenceStruct_Init(earlier);
        earlier->target.m_nodeId.setString_API(1, "earlier");
        references.push_back(earlier);
        std::string error;
        EXPECT_EQ(Parser::parseListOfReferences(s.reader(), "References", NamespaceMap{{2, 7}}, aliases,
                                                &references, &error),
                  c.status);
        EXPECT_EQ(error, c.error);
        std::vector<std::string> got;
        // After a failure the list is empty and this loop does not run, which matters because
        // earlier has been released by then. After a success the old record is still in front of
        // the new ones; it is left out of the comparison but freed like the others.
        for (ReferenceStruct* r : references) {
            if (r != earlier) {
                got.push_back(r->referenceType.m_nodeId.toString() + " " + r->target.m_nodeId.toString() +
                              (r->isForward ? " >" : " <"));
            }
            ReferenceStruct_Clear(r);
            r->~ReferenceStruct();
            QxFreeMemory(r);
        }
        EXPECT_EQ(got, c.references);
        if (c.status != Good) { EXPECT_EQ(references.size(), 0u); }
        // A self-closing list has no end tag, so the reader stays on "<References/>" itself.
        // Otherwise it has to rest on the closing tag.
        if (c.status == Good) { EXPECT_EQ(s.at(), c.references.empty() && got.empty() ? "<References/>" : "</References>"); }
    }
}

TEST_F(Elements, LocalizedTextsGatherTranslations) {
    // Repeated elements add to one text, each under its own locale. A second text for the same
    // locale replaces the first: the blank Description turns "plain" into "". Whitespace is
    // dropped only when there is nothing else, so "  pompe " keeps its spaces.
    Snippet s("<DisplayName Locale=\"en\">Pump</DisplayName><DisplayName Locale=\"de\">Pumpe</DisplayName>"
              "<Description>plain</Description><Description> </Description><InverseName/>"
              "<InverseName Locale=\"fr\"><!--c-->  pompe </InverseName>",
              NodeSetNs);
    std::string error;
    LocalizedTextStruct display;
    ASSERT_EQ(Parser::parseLocalizedText(s.reader(), "DisplayName", &display, &error), Good);
    EXPECT_EQ(s.at(), "</DisplayName>");
    UaParserSupport::consumeXmlNode(s.reader());
    ASSERT_EQ(Parser::parseLocalizedText(s.reader(), "DisplayName", &display, &error), Good);
    EXPECT_EQ(Translations(display), (std::map<std::string, std::string>{{"de", "Pumpe"}, {"en", "Pump"}}));
    UaParserSupport::consumeXmlNode(s.reader());
    LocalizedTextStruct description;
    ASSERT_EQ(Parser::parseLocalizedText(s.reader(), "Description", &description, &error), Good);
    EXPECT_EQ(Translations(description), (std::map<std::string, std::string>{{"", "plain"}}));
    UaParserSupport::consumeXmlNode(s.reader());
    ASSERT_EQ(Parser::parseLocalizedText(s.reader(), "Description", &description, &error), Good);
    EXPECT_EQ(Translations(description), (std::map<std::string, std::string>{{"", ""}}));
    UaParserSupport::consumeXmlNode(s.reader());
    LocalizedTextStruct inverse;
    ASSERT_EQ(Parser::parseLocalizedText(s.reader(), "InverseName", &inverse, &error), Good);
    // An empty element succeeds and leaves the reader where it was, so the usual single step leads
    // to the next InverseName.
    EXPECT_EQ(s.at(), "<InverseName/>");
    UaParserSupport::consumeXmlNode(s.reader());
    ASSERT_EQ(Parser::parseLocalizedText(s.reader(), "InverseName", &inverse, &error), Good);
    EXPECT_EQ(Translations(inverse)["fr"], "  pompe ");
    QxLocalizedTextClear(&display);
    QxLocalizedTextClear(&description);
    QxLocalizedTextClear(&inverse);
}

TEST_F(Elements, AFailingLocalizedTextClearsEveryTranslation) {
    for (const char* bad : {"<DisplayName><X/></DisplayName>", "<DisplayName>a<X/></DisplayName>", "<Other>a</Other>"}) {
        SCOPED_TRACE(bad);
        Snippet s(bad, NodeSetNs);
        LocalizedTextStruct text;
        // A translation gathered before the failing call has to go too, even when the element has
        // the wrong name and nothing was read. A text id of 0 stands for no text at all.
        QxLocalizedTextDefineTranslation(&text, "before", "en");
        std::string error;
        EXPECT_EQ(Parser::parseLocalizedText(s.reader(), "DisplayName", &text, &error), BadParser);
        EXPECT_EQ(text.getTextId(), 0u);
    }
}

TEST_F(Elements, TranslationLists) {
    // "<Text/>" without a locale adds no translation, so the first row ends with two entries.
    // Structure fields are reported as not implemented, not as malformed XML. In the last row the
    // "a" already read is dropped when the unknown element follows.
    struct Case {
        const char* xml;
        tagEnumModelDesignerStatus status;
        const char* error;
        std::map<std::string, std::string> translations;
    } cases[] = {
        {"<T><Text Locale=\"en\">a</Text><Text/><Text Locale=\"de\">b</Text></T>", Good, "",
         {{"de", "b"}, {"en", "a"}}},
        {"<T/>", Good, "", {}},
        {"<T><Field><Name>x</Name></Field></T>", ModelDesignerStatus_BadNotImplemented,
         "StructureTranslationTypes are are not yet supported.", {}},
        {"<T><Text>a</Text><X/></T>", BadParser, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Snippet s(c.xml, NodeSetNs);
        LocalizedTextStruct text;
        std::string error;
        EXPECT_EQ(Parser::parseTranslationType(s.reader(), "T", &text, &error), c.status);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Translations(text), c.translations);
        QxLocalizedTextClear(&text);
    }
}

TEST_F(Elements, NodeIdElements) {
    AliasMap aliases;
    aliases["Mine"].setNumeric_API(2, 5);
    // Unlike the bare decoder, the element parser maps the index, for aliases too: "Mine" is
    // stored as ns=2 and read as ns=7. An empty or blank element is a valid null id. When the
    // mapping fails the id is null again and does not keep the unmapped ns=3.
    struct Case {
        const char* xml;
        bool withAliases;
        tagEnumModelDesignerStatus status;
        const char* id;
    } cases[] = {
        {"<N>ns=2;i=7</N>", false, Good, "ns=7;i=7"},
        {"<N>Mine</N>", true, Good, "ns=7;i=5"},
        {"<N>Mine</N>", false, BadParser, "i=0"},
        {"<N/>", false, Good, "i=0"},
        {"<N> </N>", false, Good, "i=0"},
        {"<N>ns=3;i=7</N>", false, BadNamespace, "i=0"},
        {"<N>i=7<X/></N>", false, BadParser, "i=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Snippet s(c.xml, NodeSetNs);
        NodeIdStruct id;
        std::string error;
        // Two overloads are covered: the one without a table rejects "Mine", which the other
        // resolves.
        tagEnumModelDesignerStatus status =
            c.withAliases ? Parser::parseNodeId(s.reader(), "N", &aliases, NamespaceMap{{2, 7}}, &id, &error)
                          : Parser::parseNodeId(s.reader(), "N", NamespaceMap{{2, 7}}, &id, &error);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(id.toString(), c.id);
    }
    Snippet s("<N>i=1</N>", NodeSetNs);
    NodeIdStruct used;
    used.setNumeric_API(0, 3);
    std::string error;
    // i=1 lies in namespace 0 and needs no entry in the map, so the id that is already set is what
    // causes the refusal.
    EXPECT_EQ(Parser::parseNodeId(s.reader(), "N", NamespaceMap(), &used, &error), BadInvalid);
}

// ---- the standard file ------------------------------------------------------

TEST_F(Elements, TheStandardFilesHeadersReferencesAndDisplayNamesRead) {
    const std::string path = std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";
    // NOBLANKS drops whitespace nodes used for layout, and NONET keeps libxml2 from fetching
    // anything over the network. The reader starts before the first node, so the first step below
    // reaches the root and the second its first child.
    xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(UaParserSupport::consumeXmlNode(reader), Good);
    ASSERT_TRUE(UaParserSupport::isXmlStartElement(reader, "UANodeSet", NodeSetNs));
    ASSERT_EQ(UaParserSupport::consumeXmlNode(reader), Good);
    AliasMap aliases;
    // Stays empty on purpose of the checks: namespace 0 needs no entry, so a reference to any
    // other index in this file would end the run with BadNamespace.
    NamespaceMap map;
    std::string error;
    unsigned int nodes = 0;
    unsigned int references = 0;
    unsigned int models = 0;
    tagEnumModelDesignerStatus status = Good;
    // Node type 1 is an element start. The root's end tag has another type and ends the loop. The
    // alias table has to be read before the nodes that use its names, which the order of the file
    // provides.
    while (status == Good && xmlTextReaderNodeType(reader) == 1) {
        const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
        if (name == "Aliases") {
            status = Parser::parseAliasTable(reader, "Aliases", map, &aliases, &error);
        } else if (name == "Models") {
            // This local name hides the helper function entries, so the array is released by hand
            // below. That also works after a failure, when the parser has stored null and 0.
            ByteStringStruct* entries = nullptr;
            status = Parser::parseModels(reader, "Models", &entries, &models, &error);
            if (status == Good) {
                EXPECT_NE(std::string(reinterpret_cast<const char*>(entries[0].getData()), entries[0].getLength())
                              .find("ModelUri=\"http://opcfoundation.org/UA/\""),
                          std::string::npos);
            }
            for (unsigned int i = 0; i < models; ++i) QxByteStringClear(&entries[i]);
            QxFreeMemory(entries);
        } else if (name.rfind("UA", 0) == 0 && xmlTextReaderIsEmptyElement(reader) == 0) {
            ++nodes;
            // A start tag and its end tag have the same depth and the children lie deeper. The
            // inner loop therefore stops on the node's own end tag, from where the step at the end
            // of the outer loop goes on to the next sibling.
            const int depth = xmlTextReaderDepth(reader);
            LocalizedTextStruct display;
            status = UaParserSupport::consumeXmlNode(reader);
            while (status == Good && xmlTextReaderDepth(reader) > depth) {
                const std::string child = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
                if (child == "DisplayName") {
                    status = Parser::parseLocalizedText(reader, "DisplayName", &display, &error);
                    // The element parsers stop on the child's last node, so a further step is
                    // needed. consumeXmlTree in the last branch already stands on the node after
                    // the child; another step there would skip one.
                    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
                } else if (child == "References") {
                    std::vector<ReferenceStruct*> list;
                    status = Parser::parseListOfReferences(reader, "References", map, aliases, &list, &error);
                    // Adds nothing when the list fails, since the parser has emptied it by then.
                    references += static_cast<unsigned int>(list.size());
                    for (ReferenceStruct* r : list) {
                        ReferenceStruct_Clear(r);
                        r->~ReferenceStruct();
                        QxFreeMemory(r);
                    }
                    if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
                } else {
                    status = UaParserSupport::consumeXmlTree(reader);
                }
            }
            if (status == Good) { EXPECT_NE(display.getTextId(), 0u) << "node " << nodes; }
            QxLocalizedTextClear(&display);
        }
        // Leaves before the next step can overwrite the failing status, which would let the test
        // pass over the error.
        if (status != Good) break;
        status = UaParserSupport::consumeXmlNode(reader);
    }
    xmlFreeTextReader(reader);
    EXPECT_EQ(status, Good) << error;
    // These counts belong to this particular data file and have to be taken anew if it is
    // replaced. They also catch a loop that ends too early with a good status, which the status
    // check alone would miss.
    EXPECT_EQ(aliases.size(), 46u);
    EXPECT_EQ(models, 1u);
    // As many as the file holds node elements and Reference elements.
    EXPECT_EQ(nodes, 2001u);
    EXPECT_EQ(references, 6320u);
}

}  // namespace nodeset2_elements_test
