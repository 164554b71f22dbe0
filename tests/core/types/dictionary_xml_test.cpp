/* The binary type dictionary documents: the Sample document, its two
 * documentation variants and the bare dictionary byte for byte against the
 * golden files, each read back by libxml2; the element writers' layout and
 * refusals; and dictionaries with awkward texts, whose documents libxml2
 * must read cleanly unless the writer refuses them. */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/types/xmlhelper.h"
#include "tests/core/types/dictionary_fixture.h"

namespace dictionary_xml_test {

using namespace DictionaryTest;

namespace {

const char* const kTarget = "urn:ostrik:demo";
const char* const kUnits = "urn:ostrik:units";

// Reads a golden file in binary mode, so that line ends reach the comparison untranslated.
std::string Golden(const char* name) {
    std::ifstream file(std::string(OSTRIK_TEST_SOURCE_DIR) + "/core/types/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A missing file reads as empty text. Xml() also gives an empty string when writing fails, so
    // without this check two failures could pass as a match.
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

class DictionaryXml : public Fixture {
protected:
    // The Sample dictionary; the hooks run before anything is added.
    KwCmnPointer<QxDictionary> sample(bool dictionaryDocumentation, bool fieldDocumentation) {
        KwCmnPointer<QxDictionary> units = Dictionary(kUnits);
        KwCmnPointer<QxStructuredDataTypeDescription> unitInfo = Structure("UnitInfo", {Field("Symbol", 12)});
        EXPECT_EQ(code(units->addDataTypeDescription(unitInfo.get())), OpcUa_Good);
        // Holds on to the units dictionary after this function returns, so that a test can compare
        // its document as well.
        m_keep = units;

        KwCmnPointer<QxDictionary> dictionary = Dictionary(kTarget);
        if (dictionaryDocumentation) dictionary->setDocumentation("Demo types");
        // An array of variable length. The writer puts a length field of its own in front of it,
        // which is why three fields become four elements.
        KwCmnPointer<QxFieldDescription> readings = Field("Readings", 11, QxFieldDescription::LengthVariable);
        if (fieldDocumentation) readings->setDocumentation("Raw samples");
        KwCmnPointer<QxStructuredDataTypeDescription> sampleType =
            Structure("Sample", {Field("Id", 6), readings, Field("Unit", unitInfo)});
        // EXPECT is used throughout because the function returns a pointer, which rules out fatal
        // assertions.
        EXPECT_EQ(code(dictionary->addDataTypeDescription(sampleType.get())), OpcUa_Good);
        // The values are given in descending order on purpose: the document lists them by number,
        // Off before On.
        EXPECT_EQ(code(dictionary->addDataTypeDescription(Enumeration("Mode", {{"On", 1}, {"Off", 0}}).get())),
                  OpcUa_Good);
        return dictionary;
    }
    // The units dictionary of the latest sample() call; each call replaces it.
    KwCmnPointer<QxDictionary> m_keep;
};

TEST_F(DictionaryXml, SampleDocumentsMatchTheGoldenFilesByteForByte) {
    // The two kinds of documentation are switched on one at a time, so a difference in a golden
    // file points to a single writer.
    struct Case {
        const char* golden;
        bool dictionaryDocumentation;
        bool fieldDocumentation;
    } cases[] = {{"sample.xml", false, false},
                 {"sample_dictionary_documentation.xml", true, false},
                 {"sample_field_documentation.xml", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        tagEnumStatusCode status;
        // The dictionary is a temporary that lasts until the end of this statement, long enough
        // for Xml() to return its own copy of the text.
        const std::string xml = Xml(*sample(c.dictionaryDocumentation, c.fieldDocumentation), &status);
        EXPECT_EQ(code(status), OpcUa_Good);
        EXPECT_EQ(xml, Golden(c.golden));
        // Equality with the golden file does not prove that the file itself is well formed.
        // Reading the same text with libxml2 does.
        ParsedXml parsed(xml);
        EXPECT_TRUE(parsed.clean()) << parsed.messages();
        // The imported dictionary too (the interop peer reads both files).
        EXPECT_EQ(Xml(*m_keep), Golden("units.xml"));
    }
    // The Sample document has 26 lines.
    const std::string sampleText = Golden("sample.xml");
    EXPECT_EQ(std::count(sampleText.begin(), sampleText.end(), '\n'), 26);
}

// Checks the meaning of the document where the golden files check its bytes: names, namespaces and
// values as an XML reader gets them, with both documentations present.
TEST_F(DictionaryXml, TheSampleDocumentReadsBackAsTypesFieldsAndValues) {
    ParsedXml parsed(Xml(*sample(true, true)));
    ASSERT_TRUE(parsed.clean()) << parsed.messages();
    xmlNodePtr root = parsed.root();
    EXPECT_EQ(ParsedXml::nameOf(root), "TypeDictionary");
    EXPECT_EQ(ParsedXml::namespaceOf(root), QxDictionary::c_namespaceOpc);
    EXPECT_EQ(ParsedXml::attribute(root, "TargetNamespace"), kTarget);
    EXPECT_EQ(ParsedXml::attribute(root, "DefaultByteOrder"), "LittleEndian");

    const std::vector<xmlNodePtr> top = ParsedXml::children(root);
    // Documentation, two imports, one structure and one enumeration, in this order. Fatal if the
    // count differs, because the indexes below depend on it.
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(ParsedXml::nameOf(top[0]), "Documentation");
    EXPECT_EQ(ParsedXml::content(top[0]), "Demo types");
    // The imports follow the first use by a field: Id brings in UA, and Unit, the last field,
    // brings in the units namespace.
    EXPECT_EQ(ParsedXml::attribute(top[1], "Namespace"), QxDictionary::c_namespaceUa);
    EXPECT_EQ(ParsedXml::attribute(top[2], "Namespace"), kUnits);
    for (xmlNodePtr node : top) EXPECT_EQ(ParsedXml::namespaceOf(node), QxDictionary::c_namespaceOpc);

    xmlNodePtr structure = top[3];
    EXPECT_EQ(ParsedXml::nameOf(structure), "StructuredType");
    EXPECT_EQ(ParsedXml::attribute(structure, "Name"), "Sample");
    const std::vector<xmlNodePtr> fields = ParsedXml::children(structure);
    // Three described fields and the generated ReadingsLength, which stands directly before the
    // array it measures.
    ASSERT_EQ(fields.size(), 4u);
    const struct {
        const char* name;
        const char* typeUri;
        const char* typeLocal;
        const char* lengthField;
    } expected[] = {{"Id", QxDictionary::c_namespaceUa, "Int32", "<none>"},
                    {"ReadingsLength", QxDictionary::c_namespaceUa, "UInt32", "<none>"},
                    {"Readings", QxDictionary::c_namespaceUa, "Double", "ReadingsLength"},
                    {"Unit", kUnits, "UnitInfo", "<none>"}};
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(ParsedXml::attribute(fields[i], "Name"), expected[i].name);
        const std::string typeName = ParsedXml::attribute(fields[i], "TypeName");
        // The prefix is resolved through the namespace declarations in scope. The test thus holds
        // whatever prefix the writer picks, as long as it leads to the right URI.
        EXPECT_EQ(ParsedXml::resolve(fields[i], typeName), expected[i].typeUri);
        // Cuts off the prefix: in "ua:Int32" the colon is at 2, so the local name starts at 3.
        // Without a colon npos + 1 is 0 and the whole name remains.
        EXPECT_EQ(typeName.substr(typeName.find(':') + 1), expected[i].typeLocal);
        EXPECT_EQ(ParsedXml::attribute(fields[i], "LengthField"), expected[i].lengthField);
    }
    // Index 2 and not 1, because the length field shifts Readings by one. Its documentation is a
    // child element of the field.
    EXPECT_EQ(ParsedXml::content(ParsedXml::children(fields[2]).at(0)), "Raw samples");

    xmlNodePtr enumeration = top[4];
    EXPECT_EQ(ParsedXml::attribute(enumeration, "Name"), "Mode");
    EXPECT_EQ(ParsedXml::attribute(enumeration, "LengthInBits"), "32");
    const std::vector<xmlNodePtr> values = ParsedXml::children(enumeration);
    ASSERT_EQ(values.size(), 2u);
    // Name and value are joined into one text, so a failure prints both and a swap of the two
    // values cannot go unnoticed.
    EXPECT_EQ(ParsedXml::attribute(values[0], "Name") + "=" + ParsedXml::attribute(values[0], "Value"), "Off=0");
    EXPECT_EQ(ParsedXml::attribute(values[1], "Name") + "=" + ParsedXml::attribute(values[1], "Value"), "On=1");
}

// A target namespace is all that a document needs. A dictionary without types is valid, unlike a
// structure without fields.
TEST_F(DictionaryXml, ABareDictionaryWritesNineLines) {
    const std::string xml = Xml(*Dictionary(kTarget));
    EXPECT_EQ(xml, Golden("bare.xml"));
    ParsedXml parsed(xml);
    EXPECT_TRUE(parsed.clean()) << parsed.messages();
}

TEST_F(DictionaryXml, DocumentRefusals) {
    QxDictionary dictionary;
    // This dictionary has no target namespace either, yet the answer is BadInvalidArgument: the
    // output pointer is checked first.
    EXPECT_EQ(code(dictionary.generateXml(nullptr)), OpcUa_BadInvalidArgument);

    // Without a target namespace the bytes are cleared.
    ByteStringStruct bytes;
    // Old content makes the clearing visible. A caller that ignores the status must not be left
    // with bytes of an earlier document.
    ASSERT_EQ(code(bytes.setUtf8FromString("old")), OpcUa_Good);
    EXPECT_EQ(code(dictionary.generateXml(&bytes)), OpcUa_BadInvalidState);
    EXPECT_EQ(bytes.m_length, 0u);

    // A structure without fields or an enumeration without values fails the whole document.
    for (KwCmnPointer<QxDataTypeDescription> empty :
         {KwCmnPointer<QxDataTypeDescription>(Structure("Empty", {}).get()),
          KwCmnPointer<QxDataTypeDescription>(Enumeration("Empty", {}).get())}) {
        KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
        // A sound structure comes first, so part of the document could be written before the empty
        // one fails. None of it may reach the output.
        ASSERT_EQ(code(d->addDataTypeDescription(Structure("Fine", {Field("A", 6)}).get())), OpcUa_Good);
        // Adding accepts an empty description; the refusal comes when the document is written. A
        // dictionary can therefore be in a state in which it has no document.
        ASSERT_EQ(code(d->addDataTypeDescription(empty)), OpcUa_Good);
        // Filled again for every round, because the previous refusal left the bytes empty.
        ASSERT_EQ(code(bytes.setUtf8FromString("old")), OpcUa_Good);
        EXPECT_EQ(code(d->generateXml(&bytes)), OpcUa_BadInvalidState);
        EXPECT_EQ(bytes.m_length, 0u);
    }
}

// Every element writer can be called by itself and checks its own output pointer; the prefix list
// may be empty for that.
TEST_F(DictionaryXml, ElementWritersAnswerBadInvalidArgumentForANullOutput) {
    QxXmlPrefixList prefixes;
    EXPECT_EQ(code(Structure("S", {Field("A", 6)})->generateXmlContent(prefixes, 1, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(Enumeration("E", {{"A", 1}})->generateXmlContent(prefixes, 1, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(Field("A", 6)->generateXmlContent(prefixes, {}, 2, nullptr)), OpcUa_BadInvalidArgument);
    QxEnumeratedValueDescription value;
    // The value has no name, which is a fault of its own, but the missing output is reported
    // first. With an output given, the same object answers BadInvalidState.
    EXPECT_EQ(code(value.generateXmlContent(2, nullptr)), OpcUa_BadInvalidArgument);
    // Nameless: emptied and BadInvalidState.
    std::string out = "old";
    EXPECT_EQ(code(value.generateXmlContent(2, &out)), OpcUa_BadInvalidState);
    EXPECT_EQ(out, "");
}

// The element of one structure S of the dictionary's document: its lines between the start and end tags.
std::string StructureBody(const std::string& xml) {
    const size_t start = xml.find("<opc:StructuredType");
    // The body begins on the line after the start tag. If there is no structure, start is npos and
    // this gives 0, which does no harm since the last line then returns an empty string.
    const size_t open = xml.find('\n', start) + 1;
    // The end tag may be indented by four spaces or by two. The longer form is tried first because
    // the shorter text is contained in it: a search for two spaces would hit inside the four and
    // leave two spaces at the end of the body.
    const size_t end = xml.find("    </opc:StructuredType>") != std::string::npos
                           ? xml.find("    </opc:StructuredType>")
                           : xml.find("  </opc:StructuredType>");
    return start == std::string::npos ? "" : xml.substr(open, end - open);
}

// Compares whole structure bodies, so the order of the elements, their indentation and the order
// of the attributes all count.
TEST_F(DictionaryXml, Fields) {
    // An array named Count wants the length field CountLength. In the first case a later field has
    // that name, so the writer moves on to CountLength_1; it must look at all fields, not only
    // those already written. A fixed length such as 5 needs no length field, and a field without a
    // type has no TypeName at all.
    struct Case {
        const char* title;
        QxFieldDescriptionList fields;
        const char* body;
    } cases[] = {
        {"length field avoids a field's name",
         {Field("Count", 7, QxFieldDescription::LengthVariable), Field("CountLength", 7)},
         "    <opc:Field Name=\"CountLength_1\" TypeName=\"ua:UInt32\"/>\n"
         "    <opc:Field Name=\"Count\" TypeName=\"ua:UInt32\" LengthField=\"CountLength_1\"/>\n"
         "    <opc:Field Name=\"CountLength\" TypeName=\"ua:UInt32\"/>\n"},
        {"two arrays, each with its length field first",
         {Field("A", 6, QxFieldDescription::LengthVariable), Field("B", 12, QxFieldDescription::LengthVariable)},
         "    <opc:Field Name=\"ALength\" TypeName=\"ua:UInt32\"/>\n"
         "    <opc:Field Name=\"A\" TypeName=\"ua:Int32\" LengthField=\"ALength\"/>\n"
         "    <opc:Field Name=\"BLength\" TypeName=\"ua:UInt32\"/>\n"
         "    <opc:Field Name=\"B\" TypeName=\"ua:String\" LengthField=\"BLength\"/>\n"},
        {"fixed length and no type",
         {Field("Five", 3, 5), Field("Any", 0)},
         "    <opc:Field Name=\"Five\" TypeName=\"ua:Byte\" Length=\"5\"/>\n"
         "    <opc:Field Name=\"Any\"/>\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.title);
        KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
        // The dictionary holds just this one structure, which StructureBody needs: it searches for
        // the first end tag in the whole document.
        ASSERT_EQ(code(d->addDataTypeDescription(Structure("S", c.fields).get())), OpcUa_Good);
        const std::string xml = Xml(*d);
        EXPECT_EQ(StructureBody(xml), c.body);
        ParsedXml parsed(xml);
        EXPECT_TRUE(parsed.clean()) << parsed.messages();
    }
}

// The search for a free length field name is bounded. It tries the plain name and then the
// suffixes up to 998, and after that the document is refused.
TEST_F(DictionaryXml, LengthFieldNamesRunOutAfterTheSuffix998) {
    QxFieldDescriptionList fields{Field("Count", 7, QxFieldDescription::LengthVariable), Field("CountLength", 7)};
    // Occupies the suffixes 1 to 997. Together with the plain CountLength this leaves 998 as the
    // last candidate.
    for (int j = 1; j <= 997; ++j) fields.push_back(Field("CountLength_" + std::to_string(j), 7));
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    {
        // A dictionary of its own for the case that just succeeds, since the name S can be listed
        // only once in each.
        KwCmnPointer<QxDictionary> almost = Dictionary(kTarget);
        ASSERT_EQ(code(almost->addDataTypeDescription(Structure("S", fields).get())), OpcUa_Good);
        EXPECT_NE(Xml(*almost).find("Name=\"CountLength_998\" TypeName=\"ua:UInt32\""), std::string::npos);
    }
    // Now the last candidate is taken as well. A name with the suffix 999 would be free, but the
    // writer does not go that far.
    fields.push_back(Field("CountLength_998", 7));
    ASSERT_EQ(code(d->addDataTypeDescription(Structure("S", fields).get())), OpcUa_Good);
    tagEnumStatusCode status;
    // The structure was accepted when it was added; the exhausted names come to light only when
    // the document is written, and then there is no text at all.
    EXPECT_EQ(Xml(*d, &status), "");
    EXPECT_EQ(code(status), OpcUa_BadInvalidArgument);
}

// Imports and prefixes belong to a namespace, not to a field: three fields in two structures share
// one declaration and one import.
TEST_F(DictionaryXml, AStructureOfAnotherDictionaryIsImportedOnceWithItsOwnPrefix) {
    KwCmnPointer<QxDictionary> units = Dictionary(kUnits);
    KwCmnPointer<QxStructuredDataTypeDescription> unit = Structure("UnitInfo", {Field("Symbol", 12)});
    ASSERT_EQ(code(units->addDataTypeDescription(unit.get())), OpcUa_Good);
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    ASSERT_EQ(code(d->addDataTypeDescription(Structure("A", {Field("U", unit)}).get())), OpcUa_Good);
    ASSERT_EQ(code(d->addDataTypeDescription(Structure("B", {Field("V", unit), Field("W", unit)}).get())), OpcUa_Good);
    const std::string xml = Xml(*d);
    // Counts occurrences by searching on from one character past each hit, until find answers
    // npos.
    auto count = [&xml](const std::string& what) {
        size_t n = 0;
        for (size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("xmlns:ns0=\"urn:ostrik:units\""), 1u);
    EXPECT_EQ(count("<opc:Import Namespace=\"urn:ostrik:units\"/>"), 1u);
    // One use in A and two in B. All three must carry the same prefix, as a second one would show
    // up as ns1.
    EXPECT_EQ(count("TypeName=\"ns0:UnitInfo\""), 3u);
    EXPECT_EQ(count("xmlns:ns1"), 0u);
    // Only structures: the OPC UA namespace is not imported.
    EXPECT_EQ(count("<opc:Import Namespace=\"http://opcfoundation.org/UA/\"/>"), 0u);
}

TEST_F(DictionaryXml, AFieldStructureWithoutNamespaceIsAnInternalError) {
    // Never added to a dictionary, so it has no namespace URI and the writer cannot give a prefix
    // to its type name. A structure has to be added to its own dictionary before the document of
    // one that uses it is written.
    KwCmnPointer<QxStructuredDataTypeDescription> loose = Structure("Loose", {Field("A", 6)});
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    // The add does not look at the URI of the field's type, so it succeeds and the missing
    // namespace surfaces only in the document.
    ASSERT_EQ(code(d->addDataTypeDescription(Structure("S", {Field("L", loose)}).get())), OpcUa_Good);
    tagEnumStatusCode status;
    EXPECT_EQ(Xml(*d, &status), "");
    EXPECT_EQ(code(status), OpcUa_BadInternalError);
}

TEST_F(DictionaryXml, ValuesInAscendingOrderAndEscapedNames) {
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    // Given as 7, -1, 0 and written as -1, 0, 7: the order is by signed number, neither by name
    // nor by the order of adding.
    ASSERT_EQ(code(d->addDataTypeDescription(Enumeration("E", {{"Seven", 7}, {"Minus", -1}, {"Zero", 0}}).get())),
              OpcUa_Good);
    KwCmnPointer<QxStructuredDataTypeDescription> s = Structure("A<B", {Field("X", 6)});
    // Text is taken literally even if it looks escaped already. The ampersand of "&amp;" is
    // escaped once more, so a reader gets back exactly these characters.
    s->setDocumentation("x &amp; y");
    ASSERT_EQ(code(d->addDataTypeDescription(s.get())), OpcUa_Good);
    const std::string xml = Xml(*d);
    EXPECT_NE(xml.find("    <opc:EnumeratedValue Name=\"Minus\" Value=\"-1\"/>\n"
                       "    <opc:EnumeratedValue Name=\"Zero\" Value=\"0\"/>\n"
                       "    <opc:EnumeratedValue Name=\"Seven\" Value=\"7\"/>\n"),
              std::string::npos);
    EXPECT_NE(xml.find("  <opc:StructuredType Name=\"A&lt;B\">\n"
                       "    <opc:Documentation>x &amp;amp; y</opc:Documentation>\n"),
              std::string::npos);
    ParsedXml parsed(xml);
    ASSERT_TRUE(parsed.clean()) << parsed.messages();
    // Child 0 is the UA import that the field X needs, 1 is the enumeration and 2 the structure.
    // The reader turns the escaped name back into A<B.
    EXPECT_EQ(ParsedXml::attribute(ParsedXml::children(parsed.root()).at(2), "Name"), "A<B");
}

// Every kind of element has a fixed place for custom attributes, and they keep the order in which
// they were given.
TEST_F(DictionaryXml, CustomAttributesStandWhereTheyBelong) {
    KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
    // One of these is itself a namespace declaration. It is written like any other attribute, on a
    // line of its own within the start tag.
    ASSERT_EQ(code(d->setCustomAttributes({{"xmlns:x", "urn:x"}, {"Version", "1.0"}})), OpcUa_Good);
    KwCmnPointer<QxEnumerationDataTypeDescription> e = Enumeration("E", {{"A", 1}});
    ASSERT_EQ(code(e->setCustomAttributes({{"Extra", "1"}})), OpcUa_Good);
    KwCmnPointer<QxFieldDescription> f = Field("F", 6);
    // The test declares no xsi prefix, and the document must still read cleanly at the end, so the
    // declaration has to come from the dictionary's own start tag.
    f->setCustomAttributes({{"xsi:note", "n"}});
    KwCmnPointer<QxStructuredDataTypeDescription> s = Structure("S", {f});
    ASSERT_EQ(code(s->setCustomAttributes({{"BaseType", "ua:ExtensionObject"}})), OpcUa_Good);
    ASSERT_EQ(code(d->addDataTypeDescription(e.get())), OpcUa_Good);
    ASSERT_EQ(code(d->addDataTypeDescription(s.get())), OpcUa_Good);
    const std::string xml = Xml(*d);
    EXPECT_NE(xml.find("  TargetNamespace=\"urn:ostrik:demo\"\n  xmlns:x=\"urn:x\"\n  Version=\"1.0\"\n>\n"),
              std::string::npos);
    // On an enumeration the custom attributes come between Name and LengthInBits; on the field
    // below they follow everything that the writer adds itself.
    EXPECT_NE(xml.find("<opc:EnumeratedType Name=\"E\" Extra=\"1\" LengthInBits=\"32\">"), std::string::npos);
    EXPECT_NE(xml.find("<opc:StructuredType Name=\"S\" BaseType=\"ua:ExtensionObject\">"), std::string::npos);
    EXPECT_NE(xml.find("<opc:Field Name=\"F\" TypeName=\"ua:Int32\" xsi:note=\"n\"/>"), std::string::npos);
    ParsedXml parsed(xml);
    EXPECT_TRUE(parsed.clean()) << parsed.messages();
}

/* Awkward texts in every place a text goes: each document is either read
 * cleanly by libxml2, or refused, and a refusal leaves the bytes cleared. */
TEST_F(DictionaryXml, AwkwardTextsGiveAReadableDocumentOrARefusal) {
    // Markup characters, text that looks escaped, control bytes, bytes outside ASCII, and words
    // that are critical as attribute names. Name, for instance, would repeat an attribute that the
    // writer puts on the element itself. The text with a zero byte states its length of 5, since
    // it would otherwise end after three characters.
    const std::string awkward[] = {"<",
                                   "&",
                                   "\"'",
                                   "&amp;",
                                   "&#38;",
                                   "a>b",
                                   "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
                                   "tab\there",
                                   "lf\nline",
                                   "cr\rx",
                                   "ctl\x01",
                                   "esc\x1B",
                                   "ff\x0C",
                                   "vt\x0B",
                                   "bad\xC3",
                                   "\xED\xA0\x80",
                                   "\xC0\xAF",
                                   "\xEF\xBF\xBF",
                                   "del\x7F",
                                   std::string("nul\0x", 5),
                                   "]]>",
                                   "-->",
                                   "x y",
                                   "1st",
                                   ":",
                                   "a:b",
                                   "xmlns:x",
                                   "xml:lang",
                                   "Name",      "xmlns"};
    // The places a text can go, used as the outer loop's counter. PlaceCount must stay last as it
    // is the loop's bound: 12 places with 30 texts give 360 documents.
    enum Place {
        DictionaryDoc,
        TargetUri,
        StructureName,
        FieldName,
        FieldDoc,
        ValueName,
        ValueDoc,
        DocAttrValue,
        DocAttrName,
        CustomName,
        CustomValue,
        DictionaryCustomName,
        PlaceCount
    };
    // Both outcomes are counted, because a writer that refused everything, or nothing, could
    // otherwise pass unnoticed.
    size_t refused = 0, read = 0;
    for (int place = 0; place < PlaceCount; ++place) {
        for (const std::string& text : awkward) {
            // PrintToString makes control and non-ASCII bytes visible, so a failing combination
            // can be identified in the test output.
            SCOPED_TRACE("place " + std::to_string(place) + " text " + ::testing::PrintToString(text));
            KwCmnPointer<QxDictionary> d(new QxDictionary);
            d->setNamespaceUri(place == TargetUri ? text : kTarget);
            if (place == DictionaryDoc) d->setDocumentation(text);
            if (place == DictionaryCustomName) d->setCustomAttributes({{text, "v"}});
            KwCmnPointer<QxFieldDescription> field = Field(place == FieldName ? text : "F", 6);
            if (place == FieldDoc) field->setDocumentation(text);
            if (place == CustomName) field->setCustomAttributes({{text, "v"}});
            if (place == CustomValue) field->setCustomAttributes({{"k", text}});
            KwCmnPointer<QxStructuredDataTypeDescription> s = Structure(place == StructureName ? text : "S", {field});
            if (place == DocAttrValue) s->setDocumentationAttributes({{"lang", text}});
            if (place == DocAttrName) s->setDocumentationAttributes({{text, "v"}});
            KwCmnPointer<QxEnumerationDataTypeDescription> e = Enumeration("E", {{place == ValueName ? text : "V", 3}});
            // The value already exists inside the enumeration, so its description is fetched by
            // its number, 3, before the documentation is set.
            if (place == ValueDoc) {
                KwCmnPointer<QxEnumeratedValueDescription> v;
                e->getEnumeratedValueDescription(3, v);
                v->setDocumentation(text);
            }
            // Adding accepts every one of these texts. Whether a text can be written is decided by
            // generateXml alone.
            ASSERT_EQ(code(d->addDataTypeDescription(s.get())), OpcUa_Good);
            ASSERT_EQ(code(d->addDataTypeDescription(e.get())), OpcUa_Good);
            ByteStringStruct bytes;
            ASSERT_EQ(code(bytes.setUtf8FromString("old")), OpcUa_Good);
            const tagEnumStatusCode status = d->generateXml(&bytes);
            if (QxStatusIsBad(status)) {
                // Awkward text is always an invalid argument. Another code would mean that the
                // document failed for a reason unrelated to the text.
                EXPECT_EQ(code(status), OpcUa_BadInvalidArgument);
                EXPECT_EQ(bytes.m_length, 0u);
                ++refused;
                continue;
            }
            ++read;
            // The text is built with its explicit length, since the bytes need not end with a
            // zero.
            ParsedXml parsed(std::string(reinterpret_cast<const char*>(bytes.m_pData), bytes.m_length));
            // A target namespace need not be a URI: libxml2 only warns about that.
            if (place == TargetUri)
                EXPECT_TRUE(parsed.cleanButNamespaceUris()) << parsed.messages();
            else
                EXPECT_TRUE(parsed.clean()) << parsed.messages();
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(read, 0u);
}

// Calls the writers of a field and of a value directly, without a document around them, so the
// refusal must come from the element itself and not from a later check of the whole text.
TEST_F(DictionaryXml, ControlBytesAreRefusedByTheElementThatHoldsThem) {
    // Tab, line feed and carriage return stay; every other byte below 0x20 is refused.
    for (int byte = 1; byte < 0x20; ++byte) {
        SCOPED_TRACE(byte);
        const bool allowed = byte == '\t' || byte == '\n' || byte == '\r';
        std::string out;
        QxXmlPrefixList prefixes;
        KwCmnPointer<QxDictionary> d = Dictionary(kTarget);
        // The field's type name needs a prefix, which the dictionary supplies. Without the list an
        // allowed byte could fail for a different reason.
        d->generatePrefixes(prefixes);
        EXPECT_EQ(code(Field(std::string("F") + static_cast<char>(byte), 6)->generateXmlContent(prefixes, {}, 2, &out)),
                  allowed ? OpcUa_Good : OpcUa_BadInvalidArgument);
        // A refusal leaves no partial element behind, while an accepted name always produces text.
        EXPECT_EQ(out.empty(), !allowed);
        QxEnumeratedValueDescription value;
        // A name is needed here: a value without one answers BadInvalidState, which would hide the
        // result for the byte in the documentation.
        value.setName("V");
        value.setDocumentation(std::string("d") + static_cast<char>(byte));
        EXPECT_EQ(code(value.generateXmlContent(2, &out)), allowed ? OpcUa_Good : OpcUa_BadInvalidArgument);
    }
}

}  // namespace

}  // namespace dictionary_xml_test
