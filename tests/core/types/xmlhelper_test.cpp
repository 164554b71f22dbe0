/* The XML text helpers: escaping with entity references kept, indentation,
 * attribute lists, documentation elements, and the test of what XML 1.0
 * can carry at all. */
#include "core/types/xmlhelper.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace xmlhelper_test {

namespace {

// Compares the XML text helpers with exact expected output, and passes escaped text through
// libxml2 to show that a real parser gets the original back. Escaping comes first because the
// attribute and documentation cases further down expect the same replacements inside larger
// output. The later tests turn from producing text to judging it, by tables of accepted and
// refused strings. The tests share no state, so a new case can go into any of them without regard
// to order.
TEST(XmlHelper, Escaping) {
    // An ampersand is escaped even where it already begins a reference, so "&amp;" gains a second
    // "amp;". Tab, line feed and carriage return become character references, because a parser
    // turns them into blanks when they stand literally in an attribute value. UTF-8 bytes pass
    // through unchanged.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {{"", ""},
                 {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
                 {"it's", "it&apos;s"},
                 {"a>b", "a&gt;b"},
                 {"x &amp; y", "x &amp;amp; y"},
                 {"x &amp;", "x &amp;amp;"},
                 {"&quot;&apos;&lt;&gt;", "&amp;quot;&amp;apos;&amp;lt;&amp;gt;"},
                 {"&ampx", "&amp;ampx"},
                 {"&amp", "&amp;amp"},
                 {"&#38;", "&amp;#38;"},
                 {"&", "&amp;"},
                 {"&&", "&amp;&amp;"},
                 {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
                 {"\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"},
                 {"plain text", "plain text"}};
    for (const auto& c : cases) EXPECT_EQ(XmlHelper::toQuotedString(c.in), c.out) << c.in;
}

/* What a parser reads back from an attribute value and from element content
 * is the text that was escaped, whatever references or white space it holds. */
TEST(XmlHelper, EscapedTextsComeBackThroughAParser) {
    const std::string texts[] = {"",
                                 "a<b & \"c\" it's >",
                                 "&lt; is published as &lt;, not as <",
                                 "&amp;&quot;&apos;&gt;&#38;&",
                                 "tab\tlf\ncr\rcrlf\r\n  two blanks",
                                 "\xC3\xA4rger \xE2\x82\xAC"};
    for (const std::string& text : texts) {
        // The same escaped text goes into both places because parsers treat them differently: a
        // literal line feed survives in content but not in an attribute, and a literal CR LF pair
        // in content comes back as LF alone.
        const std::string document = "<e a=\"" + XmlHelper::toQuotedString(text) + "\">" +
                                     XmlHelper::toQuotedString(text) + "</e>";
        xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "t.xml", "UTF-8",
                                      XML_PARSE_NONET);
        // Leaves the test at the first document that does not parse, since the calls below need a
        // tree.
        ASSERT_NE(doc, nullptr) << document;
        xmlNodePtr root = xmlDocGetRootElement(doc);
        // Both calls return copies that the caller owns. The comparisons are EXPECT, not ASSERT,
        // so that a mismatch still reaches the frees.
        xmlChar* attribute = xmlGetProp(root, reinterpret_cast<const xmlChar*>("a"));
        xmlChar* content = xmlNodeGetContent(root);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(attribute)), text) << "attribute of " << document;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(content)), text) << "content of " << document;
        xmlFree(attribute);
        xmlFree(content);
        xmlFreeDoc(doc);
    }
}

TEST(XmlHelper, DepthAttributesAndDocumentation) {
    EXPECT_EQ(XmlHelper::getDepthString(0), "");
    // Two blanks for each level: depth 3 gives six.
    EXPECT_EQ(XmlHelper::getDepthString(3), "      ");

    const XmlHelper::AttributeList pairs{{"a", "1"}, {"b<", "2"}};
    // On a single line the depth has no effect: 5 adds no indentation, and one blank leads each
    // pair. Names are escaped as values are.
    EXPECT_EQ(XmlHelper::generateAttributes(pairs, true, 5), " a=\"1\" b&lt;=\"2\"");
    EXPECT_EQ(XmlHelper::generateAttributes(pairs, false, 1), "  a=\"1\"\n  b&lt;=\"2\"\n");
    EXPECT_EQ(XmlHelper::generateAttributes({}, false, 1), "");

    EXPECT_EQ(XmlHelper::generateDocumentation("", {}, 2), "");
    // Attributes without text still give an element, closed in itself; only when both are empty is
    // nothing written.
    EXPECT_EQ(XmlHelper::generateDocumentation("", {{"lang", "en"}}, 2), "    <opc:Documentation lang=\"en\"/>\n");
    EXPECT_EQ(XmlHelper::generateDocumentation("A & B", {}, 0), "<opc:Documentation>A &amp; B</opc:Documentation>\n");
}

TEST(XmlHelper, WhatXmlCanCarry) {
    const struct {
        // A std::string, so that the row with an embedded NUL keeps all four bytes; a plain
        // literal would end at "nul" and pass as text.
        std::string text;
        bool xmlText;
        bool ncName;
    } cases[] = {{"", true, false},
                 {"Name", true, true},
                 {"_a-b.c9", true, true},
                 {"9a", true, false},
                 {"-a", true, false},
                 {"a:b", true, false},
                 {"a b", true, false},
                 {"\xC3\xA4rger", true, true},  // ärger
                 {"\xC3\x97", true, false},     // the multiplication sign starts no name
                 {"tab\tlf\ncr\r", true, false},
                 {"del\x7F", true, false},
                 {"ctl\x01", false, false},
                 {"esc\x1B", false, false},
                 {std::string("nul\0", 4), false, false},
                 {"cut\xC3", false, false},           // a sequence cut short
                 {"\xC0\xAF", false, false},          // overlong
                 {"\xED\xA0\x80", false, false},      // a surrogate
                 {"\xEF\xBF\xBE", false, false},      // U+FFFE
                 {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
                 {"\xF0\x9F\x98\x80", true, true},    // outside the BMP, a name character
                 {"\xE4\xB8\xAD", true, true}};       // a CJK ideograph
    for (const auto& c : cases) {
        // PrintToString keeps control bytes and broken sequences legible in the failure message.
        EXPECT_EQ(XmlHelper::isXmlText(c.text), c.xmlText) << ::testing::PrintToString(c.text);
        EXPECT_EQ(XmlHelper::isNcName(c.text), c.ncName) << ::testing::PrintToString(c.text);
    }
}

TEST(XmlHelper, NamespaceNames) {
    for (const char* good : {"http://opcfoundation.org/UA/", "urn:ostrik:demo", "relative", "a%20b", "x?q=1&y"})
        EXPECT_TRUE(XmlHelper::isNamespaceName(good)) << good;
    // The last two are well-formed URIs, refused because XML reserves them for the xml and xmlns
    // prefixes.
    for (const char* bad : {"", "a b", "<", "a>b", "\xC3\xA4", "%zz", ":", "x#a&b", "tab\tx",
                            "http://www.w3.org/XML/1998/namespace", "http://www.w3.org/2000/xmlns/"})
        EXPECT_FALSE(XmlHelper::isNamespaceName(bad)) << bad;
    // With true as second argument a scheme is required: "relative" passes above without it and
    // fails here.
    EXPECT_FALSE(XmlHelper::isNamespaceName("relative", true));
    EXPECT_TRUE(XmlHelper::isNamespaceName("urn:x", true));
}

}  // namespace

}  // namespace xmlhelper_test
