/* What a failed or doubtful import tells its caller: the file, the line,
 * the element and the reason, through the flat error report and through
 * the object interface's onImportNodesError; the reader's bounds named as
 * bounds; values that do not decode or do not fit the variable's DataType
 * reported with their node and served as no value. */
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count of the heap in use, its allocation hooks and a block's size.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/variable.h"
#include "api/values/stringtable.h"
#include "capi/QxCallbackTables.h"
#include "core/types/datavaluestruct.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "nodeset2/XmlParser.h"
#include "opcua_proxystub.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include "tests/api/pellux_fixture.h"
#include "tests/nodeset2/importer_fixture.h"

namespace import_reasons_test {

using namespace importer_fixture;

std::string DataFile(const std::string& name) { return OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/" + name; }

tagEnumModelDesignerStatus Load(const std::string& file) {
    return MCNodeSet2ImportLoadNodeSetXmlFile(file.c_str(), ApiObjectCreation_None, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
}

// A generated document in the test's temporary folder, removed with the object.
class GeneratedFile {
public:
    GeneratedFile(const std::string& name, const std::string& text)
        : m_path(testing::TempDir() + "import_reasons_" + std::to_string(getpid()) + "_" + name) {
        std::ofstream(m_path, std::ios::binary) << text;
    }
    ~GeneratedFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

const char* const NodeSetStart = "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n";

/* Documents past one of libxml2's bounds (nesting depth 256, a text node of
 * 10,000,000 bytes, its look-ahead of as many), each a little past it. */
std::string DeepDocument() {
    std::string open, close;
    for (int i = 0; i < 300; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return std::string(NodeSetStart) + "<UAObject NodeId=\"i=70001\" BrowseName=\"Deep\">\n<Extensions><Extension>" +
           open + close + "</Extension></Extensions>\n</UAObject>\n</UANodeSet>\n";
}
std::string HugeTextDocument() {
    return std::string(NodeSetStart) + "<UAObject NodeId=\"i=70001\" BrowseName=\"Big\">\n<Description>" +
           std::string(10500000, 'x') + "</Description>\n</UAObject>\n</UANodeSet>\n";
}
std::string HugeCommentDocument() {
    return std::string(NodeSetStart) + "<UAObject NodeId=\"i=70001\" BrowseName=\"Big\"/>\n<!--" +
           std::string(10500000, 'x') + "-->\n</UANodeSet>\n";
}

class ImportReasons : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        MCNodeSet2ImportInitialize();
    }
    void TearDown() override {
        if (m_started) MCNodeSet2ImportUninitialize();
        ImportFixture::TearDown();
    }
    std::vector<Reported> errors() const {
        std::vector<Reported> found;
        for (const Reported& report : s_reports)
            if (report.level == 8) found.push_back(report);
        return found;
    }
};

struct FailureCase {
    const char* name;
    std::string text;  // empty: the data file of that name
    tagEnumModelDesignerStatus status;
    int line;
    std::vector<std::string> parts;  // each in the message: the element and the reason
};

/* Every failure is reported once, at level Error, with the file, the line
 * of the element, the element with its NodeId and what went wrong; a bound
 * of the reader is a parser error saying so, not exhausted memory or an
 * internal error. */
TEST_F(ImportReasons, EveryFailureNamesFileLineElementAndReason) {
    const std::string limit = "The document goes past a limit of the XML reader: ";
    const FailureCase cases[] = {
        {"subtype_cycle.xml", "", ModelDesignerStatus_Bad, 10,
         {"UAObjectType ns=", ";i=3: ", "violates constraints imposed by the data model", "i=45 from ns="}},
        {"deep.xml", DeepDocument(), ModelDesignerStatus_BadParserError, 3,
         {"UAObject i=70001: ", limit, "Excessive depth"}},
        {"huge_text.xml", HugeTextDocument(), ModelDesignerStatus_BadParserError, 3,
         {"UAObject i=70001: ", limit, "huge text node"}},
        {"huge_comment.xml", HugeCommentDocument(), ModelDesignerStatus_BadParserError, -2,
         {limit, "Huge input lookup"}},
        {"missing_nodeid.xml", "", ModelDesignerStatus_BadParserError, 2,
         {"UAObject: Mandatory attribute 'NodeId' is missing"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedFile generated(c.name, c.text);
        const std::string file = c.text.empty() ? DataFile(c.name) : generated.path();
        s_reports.clear();
        EXPECT_EQ(Load(file), c.status) << reports();
        const std::vector<Reported> found = errors();
        ASSERT_EQ(found.size(), 1u) << reports();
        EXPECT_EQ(found[0].status, static_cast<unsigned int>(c.status));
        EXPECT_EQ(found[0].file, file);
        if (c.line >= 0) {
            EXPECT_EQ(found[0].line, c.line);
        } else {
            EXPECT_GT(found[0].line, 0) << "a line of the file";
        }
        for (const std::string& part : c.parts) EXPECT_NE(found[0].message.find(part), std::string::npos) << part;
    }
}

/* Values that do not decode (out of range, not a date, a Guid holding no
 * GUID, not base64) and a value of another type than the variable's
 * DataType: the import goes on, each is one warning naming its node at its
 * line, and the variable holds no value, never one of a type it does not
 * have. A value that fits stays. */
TEST_F(ImportReasons, ValuesThatDoNotDecodeOrFitAreReportedAndNotServed) {
    const std::string file = DataFile("value_misfits.xml");
    ASSERT_EQ(Load(file), ModelDesignerStatus_Good) << reports();
    const unsigned short ns = static_cast<unsigned short>(namespaceCount() - 1);
    struct Misfit {
        unsigned int id;
        int line;
        std::string part;
    };
    const Misfit misfits[] = {{1, 4, "its Int32 value cannot be read"},
                              {2, 7, "its DateTime value cannot be read"},
                              {3, 10, "its Guid value cannot be read"},
                              {4, 13, "its ByteString value cannot be read"},
                              {5, 16, "The value (String) does not fit the DataType i=6"}};
    for (const Misfit& misfit : misfits) {
        SCOPED_TRACE(misfit.id);
        int seen = 0;
        for (const Reported& report : s_reports) {
            if (report.message.find(misfit.part) == std::string::npos) continue;
            ++seen;
            EXPECT_EQ(report.level, 4u) << "a warning";
            EXPECT_EQ(report.file, file);
            EXPECT_EQ(report.line, misfit.line);
            // Named as the server knows it, not by the file's namespace index.
            EXPECT_NE(report.message.find("UAVariable ns=" + std::to_string(ns) + ";i=" + std::to_string(misfit.id) + ": "),
                      std::string::npos)
                << report.message;
        }
        EXPECT_EQ(seen, 1) << "once, though the file is read twice\n" << reports();
        void* variable = node(Numeric(ns, misfit.id));
        ASSERT_NE(variable, nullptr);
        DataValueStruct value;
        unsigned int status = 0;
        QxSBaseNodeGetAttribute(variable, 13, &value, &status);
        QxBRelease(variable);
        EXPECT_TRUE(value.m_value.isNull()) << "no value, of no type";
    }
    void* fits = node(Numeric(ns, 6));
    ASSERT_NE(fits, nullptr);
    DataValueStruct value;
    unsigned int status = 0;
    QxSBaseNodeGetAttribute(fits, 13, &value, &status);
    QxBRelease(fits);
    EXPECT_EQ(value.m_value.getDataType(), static_cast<int>(ValueStruct::DataTypeInt32));
    EXPECT_EQ(value.m_value.getInt32(), 5);
}

std::string ModelWithNamespace(const std::string& nodes) {
    return "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\" "
           "xmlns:uax=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">\n"
           "<NamespaceUris><Uri>urn:import-reasons:values</Uri></NamespaceUris>\n" +
           nodes + "</UANodeSet>\n";
}

// A variable of an array of elements Int32 (DataType i=6) or Int64 (i=8), on one line.
std::string ArrayVariable(unsigned int id, unsigned int elements, const std::string& type = "Int32") {
    std::string list;
    for (unsigned int i = 0; i < elements; ++i)
        list += "<uax:" + type + ">" + std::to_string(i % 10) + "</uax:" + type + ">";
    return "<UAVariable NodeId=\"ns=1;i=" + std::to_string(id) + "\" BrowseName=\"1:V" + std::to_string(id) +
           "\" DataType=\"" + (type == "Int32" ? "i=6" : "i=8") +
           "\" ValueRank=\"1\"><DisplayName>V</DisplayName><References><Reference "
           "ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference></References><Value><uax:ListOf" + type +
           ">" + list + "</uax:ListOf" + type + "></Value></UAVariable>\n";
}
std::string Int32Variable(unsigned int id, unsigned int elements) { return ArrayVariable(id, elements); }

/* A value past the bound on one imported value, or with an array past the
 * serializer's MaxArrayLength, is refused as an unreadable value is: one
 * warning naming the variable, its line and the bound, and no value; the
 * import goes on and a value within the bounds stays. */
TEST_F(ImportReasons, AValuePastTheBoundIsRefusedNamingTheNode) {
    using ModelDesigner::NodeSet2Import::XmlParser;
    EXPECT_EQ(XmlParser::getMaxValueBytes(), 16u * 1024u * 1024u) << "the default";
    XmlParser::setMaxValueBytes(4096);
    const OpcUa_Int32 savedArrayLength = OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength;
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = 1000;
    // 513 Int64 go past 4096 bytes; 1001 Int32 (4004 bytes) past 1000 elements; 1000 Int32 past neither.
    GeneratedFile generated("value_bound.xml", ModelWithNamespace(ArrayVariable(1, 513, "Int64") +
                                                                  ArrayVariable(2, 1000) + ArrayVariable(3, 1001)));
    const tagEnumModelDesignerStatus loaded = Load(generated.path());
    XmlParser::setMaxValueBytes(XmlParser::DefaultMaxValueBytes);
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = savedArrayLength;
    ASSERT_EQ(loaded, ModelDesignerStatus_Good) << reports();
    const struct {
        unsigned int id;
        int line;
        std::string text;  // empty: the value stays
        int length;
    } cases[] = {
        {1, 3, "its ListOfInt64 value cannot be read: it is larger than 4096 bytes, the bound on "
               "one imported value", -1},
        {2, 4, "", 1000},
        {3, 5, "its ListOfInt32 value cannot be read: an array of it has more than 1000 "
               "elements, the serializer's MaxArrayLength", -1},
    };
    const unsigned short ns = static_cast<unsigned short>(namespaceCount() - 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        int warnings = 0;
        for (const Reported& report : s_reports) {
            if (report.message.find("UAVariable ns=" + std::to_string(ns) + ";i=" + std::to_string(c.id) + ":") ==
                    std::string::npos ||
                report.status == ModelDesignerStatus_BadTypeDefinitionInvalid)
                continue;
            ++warnings;
            EXPECT_EQ(report.level, 4u);
            EXPECT_EQ(report.line, c.line);
            EXPECT_EQ(report.file, generated.path());
            EXPECT_NE(report.message.find(c.text), std::string::npos) << report.message;
        }
        EXPECT_EQ(warnings, c.text.empty() ? 0 : 1) << reports();
        void* variable = node(Numeric(ns, c.id));
        ASSERT_NE(variable, nullptr);
        DataValueStruct value;
        unsigned int status = 0;
        QxSBaseNodeGetAttribute(variable, 13, &value, &status);
        QxBRelease(variable);
        if (c.length < 0) {
            EXPECT_TRUE(value.m_value.isNull());
        } else {
            EXPECT_EQ(value.m_value.getArrayLength(), c.length);
        }
    }
}

// A variable of a list of count items of a type (its DataType numeric in namespace 0), each item's body given.
std::string ListVariable(unsigned int id, const std::string& type, unsigned int dataType, const std::string& item,
                         unsigned int count) {
    std::string list;
    for (unsigned int i = 0; i < count; ++i) list += "<uax:" + type + ">" + item + "</uax:" + type + ">";
    return "<UAVariable NodeId=\"ns=1;i=" + std::to_string(id) + "\" BrowseName=\"1:V" + std::to_string(id) +
           "\" DataType=\"i=" + std::to_string(dataType) +
           "\" ValueRank=\"1\"><DisplayName>V</DisplayName><References><Reference "
           "ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference></References><Value><uax:ListOf" + type +
           ">" + list + "</uax:ListOf" + type + "></Value></UAVariable>\n";
}

/* The texts a value keeps in its LocalizedTexts, NodeIds and QualifiedNames
 * count against the bound on one imported value as a String's do: a list of
 * them past it is refused naming the bound, one within it stays. */
TEST_F(ImportReasons, TheTextsOfNamesAndIdsCountAgainstTheValueBound) {
    using ModelDesigner::NodeSet2Import::XmlParser;
    XmlParser::setMaxValueBytes(4096);
    const std::string text(50, 'x');
    const struct {
        const char* type;
        unsigned int dataType;
        std::string item;
    } kinds[] = {
        {"LocalizedText", 21, "<uax:Locale>en</uax:Locale><uax:Text>" + text + "</uax:Text>"},
        {"NodeId", 17, "<uax:Identifier>s=" + text + "</uax:Identifier>"},
        {"QualifiedName", 20, "<uax:NamespaceIndex>0</uax:NamespaceIndex><uax:Name>" + text + "</uax:Name>"},
    };
    // 100 items hold 5,000 bytes of text and more, past 4096; 20 hold about 1,000 and stay.
    std::string nodes;
    unsigned int id = 1;
    for (const auto& kind : kinds) {
        nodes += ListVariable(id++, kind.type, kind.dataType, kind.item, 100);
        nodes += ListVariable(id++, kind.type, kind.dataType, kind.item, 20);
    }
    GeneratedFile generated("value_text_bound.xml", ModelWithNamespace(nodes));
    const tagEnumModelDesignerStatus loaded = Load(generated.path());
    XmlParser::setMaxValueBytes(XmlParser::DefaultMaxValueBytes);
    ASSERT_EQ(loaded, ModelDesignerStatus_Good) << reports();
    const unsigned short ns = static_cast<unsigned short>(namespaceCount() - 1);
    id = 1;
    for (const auto& kind : kinds) {
        for (const bool past : {true, false}) {
            SCOPED_TRACE(std::string(kind.type) + (past ? " past the bound" : " within it"));
            const std::string named = "ns=" + std::to_string(ns) + ";i=" + std::to_string(id) + ":";
            int warnings = 0;
            for (const Reported& report : s_reports) {
                if (report.message.find(named) == std::string::npos ||
                    report.status == ModelDesignerStatus_BadTypeDefinitionInvalid)
                    continue;
                ++warnings;
                EXPECT_NE(report.message.find(std::string("its ListOf") + kind.type +
                                              " value cannot be read: it is larger than 4096 bytes"),
                          std::string::npos)
                    << report.message;
            }
            EXPECT_EQ(warnings, past ? 1 : 0) << reports();
            void* variable = node(Numeric(ns, id));
            ASSERT_NE(variable, nullptr);
            DataValueStruct value;
            unsigned int status = 0;
            QxSBaseNodeGetAttribute(variable, 13, &value, &status);
            QxBRelease(variable);
            if (past)
                EXPECT_TRUE(value.m_value.isNull());
            else
                EXPECT_EQ(value.m_value.getArrayLength(), 20);
            ++id;
        }
    }
}

/* More references on one node (or aliases in one file) than the
 * serializer's MaxArrayLength are refused with the bound named, not with
 * the parser's bare status. */
TEST_F(ImportReasons, ReferencesAndAliasesPastTheArrayBoundAreRefusedNamingIt) {
    const OpcUa_Int32 savedArrayLength = OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength;
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = 3;
    std::string references;
    for (int i = 0; i < 4; ++i)
        references += "<Reference ReferenceType=\"i=47\">ns=1;i=" + std::to_string(10 + i) + "</Reference>";
    std::string aliases;
    for (int i = 0; i < 4; ++i) aliases += "<Alias Alias=\"A" + std::to_string(i) + "\">i=47</Alias>";
    const struct {
        const char* file;
        std::string nodes;
        const char* text;
    } cases[] = {
        {"many_references.xml",
         "<UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:O\"><DisplayName>O</DisplayName><References>" + references +
             "</References></UAObject>\n",
         "more than 3 references, the serializer's MaxArrayLength"},
        {"many_aliases.xml", "<Aliases>" + aliases + "</Aliases>\n",
         "more than 3 aliases, the serializer's MaxArrayLength"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        s_reports.clear();
        GeneratedFile generated(c.file, ModelWithNamespace(c.nodes));
        const tagEnumModelDesignerStatus loaded = Load(generated.path());
        const std::vector<Reported> found = errors();
        EXPECT_EQ(loaded, ModelDesignerStatus_BadParserError);
        EXPECT_EQ(found.size(), 1u) << reports();
        if (!found.empty()) {
            EXPECT_NE(found[0].message.find(c.text), std::string::npos) << found[0].message;
        }
    }
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = savedArrayLength;
}

/* One localized text takes at most XmlParser::MaxTranslationsPerText
 * elements of one node (each a translation; adding one copied the whole set,
 * so 4,000 of them took 39 s): at the bound the file imports, one more is
 * refused naming the element and the bound, at the node's line. */
TEST_F(ImportReasons, TranslationsOfOneTextPastTheBoundAreRefusedNamingIt) {
    const unsigned int bound = XmlParser::MaxTranslationsPerText;
    auto texts = [](const char* element, unsigned int count) {
        std::string text;
        for (unsigned int i = 0; i < count; ++i)
            text += std::string("<") + element + " Locale=\"x-" + std::to_string(i) + "\">t" + std::to_string(i) +
                    "</" + element + ">";
        return text;
    };
    const std::string objectReferences =
        "<References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
        "<Reference ReferenceType=\"i=40\">i=58</Reference></References>";
    // Each file's node is a new one: an imported file stays.
    unsigned int next = 1;
    auto nodeId = [&] { return std::to_string(next++); };
    const struct {
        const char* element;
        std::function<std::string(unsigned int)> node;
    } cases[] = {
        {"DisplayName",
         [&](unsigned int n) {
             return "<UAObject NodeId=\"ns=1;i=" + nodeId() + "\" BrowseName=\"1:O\">" + texts("DisplayName", n) +
                    objectReferences + "</UAObject>\n";
         }},
        {"Description",
         [&](unsigned int n) {
             return "<UAObject NodeId=\"ns=1;i=" + nodeId() + "\" BrowseName=\"1:O\"><DisplayName>O</DisplayName>" +
                    texts("Description", n) + objectReferences + "</UAObject>\n";
         }},
        {"InverseName",
         [&](unsigned int n) {
             return "<UAReferenceType NodeId=\"ns=1;i=" + nodeId() + "\" BrowseName=\"1:R\"><DisplayName>R</DisplayName>"
                    "<References><Reference ReferenceType=\"i=45\" IsForward=\"false\">i=32</Reference>"
                    "</References>" +
                    texts("InverseName", n) + "</UAReferenceType>\n";
         }},
    };
    for (const auto& c : cases) {
        for (const unsigned int count : {bound, bound + 1}) {
            SCOPED_TRACE(std::string(c.element) + " x" + std::to_string(count));
            s_reports.clear();
            GeneratedFile generated("translations.xml", ModelWithNamespace(c.node(count)));
            const tagEnumModelDesignerStatus loaded = Load(generated.path());
            const std::vector<Reported> found = errors();
            if (count == bound) {
                EXPECT_EQ(loaded, ModelDesignerStatus_Good) << reports();
                EXPECT_TRUE(found.empty()) << reports();
                continue;
            }
            EXPECT_EQ(loaded, ModelDesignerStatus_BadParserError);
            ASSERT_EQ(found.size(), 1u) << reports();
            EXPECT_EQ(found[0].line, 3);
            EXPECT_NE(found[0].message.find("The node has more than " + std::to_string(bound) + " " + c.element +
                                            " elements, the import's bound on the translations of one text."),
                      std::string::npos)
                << found[0].message;
        }
    }
}

/* A variable or variable type declares at most 1,024 dimensions (the
 * address space keeps one length per dimension) and a ValueRank from -3 to
 * 1,024: at the bound the file imports, past it the file is refused as a
 * parser error naming the bound, at the node's line, not as an internal error. */
TEST_F(ImportReasons, DimensionsAndRanksPastTheBoundAreRefusedNamingIt) {
    const unsigned int bound = 1024;
    auto zeros = [](unsigned int count) {
        std::string text = "0";
        for (unsigned int i = 1; i < count; ++i) text += ",0";
        return text;
    };
    unsigned int next = 1;
    auto variable = [&](const std::string& element, const std::string& shape) {
        const std::string id = std::to_string(next++);
        const std::string references = element == "UAVariable"
                                           ? "<Reference ReferenceType=\"i=47\" IsForward=\"false\">i=85</Reference>"
                                             "<Reference ReferenceType=\"i=40\">i=63</Reference>"
                                           : "<Reference ReferenceType=\"i=45\" IsForward=\"false\">i=63</Reference>";
        return "<" + element + " NodeId=\"ns=1;i=" + id + "\" BrowseName=\"1:V" + id + "\" DataType=\"i=6\" " + shape +
               "><DisplayName>V</DisplayName><References>" + references + "</References></" + element + ">\n";
    };
    const struct {
        const char* name;
        std::string shape;
        const char* refusal;  // null: imports
    } cases[] = {
        {"1024 dimensions", "ValueRank=\"1024\" ArrayDimensions=\"" + zeros(bound) + "\"", nullptr},
        {"1025 dimensions", "ValueRank=\"1025\" ArrayDimensions=\"" + zeros(bound + 1) + "\"",
         "ValueRank 1025 is outside -3 to 1024, the ranks the address space keeps"},
        {"1025 dimensions, rank unsaid", "ArrayDimensions=\"" + zeros(bound + 1) + "\"",
         "The ArrayDimensions list 1025 dimensions, more than 1024, the bound on the dimensions of one node."},
        {"rank -3", "ValueRank=\"-3\"", nullptr},
        {"rank -4", "ValueRank=\"-4\"", "ValueRank -4 is outside -3 to 1024"},
    };
    for (const char* element : {"UAVariable", "UAVariableType"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(element) + ", " + c.name);
            s_reports.clear();
            GeneratedFile generated("dimensions.xml", ModelWithNamespace(variable(element, c.shape)));
            const tagEnumModelDesignerStatus loaded = Load(generated.path());
            const std::vector<Reported> found = errors();
            if (c.refusal == nullptr) {
                EXPECT_EQ(loaded, ModelDesignerStatus_Good) << reports();
                EXPECT_TRUE(found.empty()) << reports();
                continue;
            }
            EXPECT_EQ(loaded, ModelDesignerStatus_BadParserError) << reports();
            ASSERT_EQ(found.size(), 1u) << reports();
            EXPECT_EQ(found[0].status, static_cast<unsigned int>(ModelDesignerStatus_BadParserError));
            EXPECT_EQ(found[0].file, generated.path());
            EXPECT_EQ(found[0].line, 3);
            EXPECT_NE(found[0].message.find(std::string(element) + " ns="), std::string::npos) << found[0].message;
            EXPECT_NE(found[0].message.find(c.refusal), std::string::npos) << found[0].message;
        }
    }
}

/* The element and NodeId of an error text come from the file: a character
 * reference for a line feed (or any control byte) in a NodeId reaches the
 * error text and the log escaped, never as a line of its own. */
TEST_F(ImportReasons, TheNodeIdOfAnErrorTextIsEscaped) {
    GeneratedFile generated("escaped.xml", std::string(NodeSetStart) +
                                               "<UAObject NodeId=\"s=a&#10;b&#13;c&#9;d\\e\"/>\n</UANodeSet>\n");
    EXPECT_EQ(Load(generated.path()), ModelDesignerStatus_BadParserError);
    const std::vector<Reported> found = errors();
    ASSERT_EQ(found.size(), 1u) << reports();
    EXPECT_NE(found[0].message.find("UAObject s=a\\nb\\rc\\td\\\\e: Mandatory attribute 'BrowseName' is missing"),
              std::string::npos)
        << found[0].message;
    for (const char c : found[0].message) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << found[0].message;
}

/* libxml2's heap, counted: in use now and the most in use at once since
 * the last reset. Installed before main, as libxml2 must allocate through
 * the same functions all its life; each block carries its size in front. */
namespace libxml_heap {
std::atomic<long long> g_inUse(0);
std::atomic<long long> g_peak(0);
const size_t Front = 16;

void* Noted(void* block, size_t size) {
    if (block == nullptr) return nullptr;
    *static_cast<size_t*>(block) = size;
    const long long now = g_inUse.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + Front;
}
void* Malloc(size_t size) { return Noted(std::malloc(size + Front), size); }
void Free(void* block) {
    if (block == nullptr) return;
    char* start = static_cast<char*>(block) - Front;
    g_inUse.fetch_sub(static_cast<long long>(*reinterpret_cast<size_t*>(start)));
    std::free(start);
}
void* Realloc(void* block, size_t size) {
    if (block == nullptr) return Malloc(size);
    char* start = static_cast<char*>(block) - Front;
    const size_t old = *reinterpret_cast<size_t*>(start);
    void* moved = std::realloc(start, size + Front);
    if (moved == nullptr) return nullptr;
    g_inUse.fetch_sub(static_cast<long long>(old));
    return Noted(moved, size);
}
char* Strdup(const char* text) {
    const size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(Malloc(length));
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}
const bool g_installed = xmlMemSetup(&Free, &Malloc, &Realloc, &Strdup) == 0;
}  // namespace libxml_heap

#if defined(__SANITIZE_ADDRESS__)
// The heap in use when the reference pass asks for the variable's public object (its element read whole).
size_t g_heapAtCreation = 0;
size_t g_elementTextLength = 0;
void* NoteHeap(void*, const NodeIdStruct*, const NodeIdStruct*, const ByteStringStruct* extension) {
    g_heapAtCreation = __sanitizer_get_current_allocated_bytes();
    g_elementTextLength = extension != nullptr ? extension->m_length : 0;
    return nullptr;
}
#endif

/* The memory an imported array takes while its node element is read, per
 * element: its text as the file writes it and its decoded value, not a
 * tree node per element. Counts of heap bytes: libxml2's peak during the
 * import (a tree of its records would be hundreds of bytes an element),
 * and the whole heap in use while the element is read. */
TEST_F(ImportReasons, AnArrayTakesMemoryInProportionToItsElements) {
    const unsigned int elements = 50000;
    GeneratedFile generated("array_memory.xml", ModelWithNamespace(Int32Variable(1, elements)));
    ASSERT_TRUE(libxml_heap::g_installed);
    libxml_heap::g_peak.store(libxml_heap::g_inUse.load());
    const long long libxmlBefore = libxml_heap::g_inUse.load();
    ASSERT_EQ(Load(generated.path()), ModelDesignerStatus_Good) << reports();
    const double libxmlPeakPerElement =
        static_cast<double>(libxml_heap::g_peak.load() - libxmlBefore) / static_cast<double>(elements);
    std::printf("libxml2's peak heap bytes per Int32 element during the import: %.1f\n", libxmlPeakPerElement);
    EXPECT_LT(libxmlPeakPerElement, 4.0) << "libxml2 holds no record per element";
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "counts the whole heap through AddressSanitizer's allocator";
#else
    stop();
    start(true);
    QxCommonCallbackFunctions table = {};
    table.m_QxCreateApiObject = &NoteHeap;
    QxCommonAdvise(&table);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    const tagEnumModelDesignerStatus loaded =
        MCNodeSet2ImportLoadNodeSetXmlFile(generated.path().c_str(), ApiObjectCreation_All, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
    QxCommonCallbackFunctions empty = {};
    QxCommonAdvise(&empty);
    ASSERT_EQ(loaded, ModelDesignerStatus_Good) << reports();
    ASSERT_GT(g_heapAtCreation, before);
    const double perElement = static_cast<double>(g_heapAtCreation - before) / elements;
    RecordProperty("heap_bytes_per_element", std::to_string(perElement));
    std::printf("heap bytes per Int32 element while its element is read: %.1f\n", perElement);
    // The element's text (22 bytes an element here) and the value twice (the record's and the node's).
    EXPECT_GT(g_elementTextLength, elements * 22u);
    EXPECT_LT(perElement, 64.0) << "heap bytes per Int32 element while the element is read";
#endif
}

#if defined(__SANITIZE_ADDRESS__)
/* The heap in use as the system heap of a 64-bit glibc would hold it: each
 * block its size and an 8-byte header, in steps of 16 bytes, 32 at least.
 * AddressSanitizer's own count takes a block of one byte as one byte; a
 * release build pays 32 for it. Counted through AddressSanitizer's hooks,
 * installed once for the program. */
namespace system_heap {
long long Cost(size_t size) {
    const size_t chunk = (size + 8 + 15) & ~static_cast<size_t>(15);
    return static_cast<long long>(chunk < 32 ? 32 : chunk);
}
std::atomic<long long> g_held(0);
void Allocated(const volatile void* block, size_t size) {
    if (block != nullptr) g_held += Cost(size);
}
void Freed(const volatile void* block) {
    if (block != nullptr) g_held -= Cost(__sanitizer_get_allocated_size(block));
}
const bool g_installed = __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed) != 0;
}  // namespace system_heap
#endif

// A variable of an array of String elements (DataType i=12), one text repeated, on one line.
std::string StringArrayVariable(unsigned int id, unsigned int elements, const std::string& text) {
    std::string list;
    for (unsigned int i = 0; i < elements; ++i) list += "<uax:String>" + text + "</uax:String>";
    return "<UAVariable NodeId=\"ns=1;i=" + std::to_string(id) + "\" BrowseName=\"1:S" + std::to_string(id) +
           "\" DataType=\"i=12\" ValueRank=\"1\"><DisplayName>S</DisplayName><References><Reference "
           "ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference></References><Value><uax:ListOfString>" +
           list + "</uax:ListOfString></Value></UAVariable>\n";
}

/* What an imported String array holds while it is served, per element, as
 * the system heap would hold it: an empty text its pointer in the array and
 * no block of its own (it held a block of one byte each, 32 bytes on the
 * system heap, and the server's resident set stayed at the import's peak),
 * a short text its pointer and one small block. */
TEST_F(ImportReasons, AnImportedStringArrayHoldsMemoryInProportionToItsTexts) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "counts the heap through AddressSanitizer's allocation hooks";
#else
    ASSERT_TRUE(system_heap::g_installed);
    const unsigned int elements = 50000;
    struct Case {
        const char* name;
        std::string text;
        double bound;  // heap bytes held per element
    };
    const std::string shortText = "short text";
    const Case cases[] = {
        {"empty", "", 32.0},
        {"short", shortText, static_cast<double>(shortText.size()) + 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        start(true);
        GeneratedFile generated(std::string("strings_") + c.name + ".xml",
                                ModelWithNamespace(StringArrayVariable(1, elements, c.text)));
        const long long before = system_heap::g_held.load();
        ASSERT_EQ(Load(generated.path()), ModelDesignerStatus_Good) << reports();
        const double held = static_cast<double>(system_heap::g_held.load() - before) / elements;
        RecordProperty(std::string("held_bytes_per_") + c.name + "_element", std::to_string(held));
        std::printf("heap held per %s String element after the import: %.1f bytes\n", c.name, held);
        EXPECT_LT(held, c.bound) << "heap bytes held per element";
        void* variable = node(Numeric(static_cast<unsigned short>(namespaceCount() - 1), 1));
        ASSERT_NE(variable, nullptr);
        DataValueStruct value;
        unsigned int status = 0;
        QxSBaseNodeGetAttribute(variable, 13, &value, &status);
        QxBRelease(variable);
        ASSERT_EQ(value.m_value.getDataType(), static_cast<int>(ValueStruct::DataTypeString));
        ASSERT_EQ(value.m_value.getArrayLength(), static_cast<int>(elements)) << "the array is served whole";
        const char* const* texts = static_cast<const char* const*>(value.m_value.getElements());
        for (unsigned int i : {0u, elements / 2, elements - 1}) {
            ASSERT_NE(texts[i], nullptr) << "an empty text, not a null one";
            EXPECT_EQ(std::string(texts[i]), c.text);
        }
    }
#endif
}

/* A NodeId decoded from the file reaches a message escaped and cut: a
 * String identifier holding a line break (written as a character reference)
 * starts no line of its own in the log or the application's text, and one
 * of 5,000 characters takes 200 bytes of it, with the length it had named. */
TEST_F(ImportReasons, NodeIdsFromTheFileAreEscapedAndCutInMessages) {
    const std::string longIdentifier(5000, 'x');
    struct Case {
        const char* name;
        std::string written;   // the identifier as the file writes it
        std::string expected;  // what the message holds of it
        std::string absent;    // what it must not hold
    };
    const Case cases[] = {
        {"line break", "gone&#10;INJECTED LINE", ";s=gone\\nINJECTED LINE", "\n"},
        {"long", longIdentifier, " bytes)", std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        start(true);
        GeneratedFile generated(
            "escaped_nodeid.xml",
            ModelWithNamespace("<UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:O\"><DisplayName>O</DisplayName>"
                               "<References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
                               "<Reference ReferenceType=\"i=35\">ns=1;s=" + c.written +
                               "</Reference></References></UAObject>\n"));
        ASSERT_EQ(Load(generated.path()), ModelDesignerStatus_Good) << reports();
        const std::string all = reports();
        ASSERT_EQ(reportsContaining("The target NodeId "), 1) << all;
        std::string message = all.substr(all.find("The target NodeId "));
        message = message.substr(0, message.find(" is unknown."));
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(message.find(c.absent), std::string::npos) << message;
        EXPECT_LT(message.size(), 260u) << message;
    }
}

// What the application's root heard through onImportNodesError.
std::vector<std::string> g_heard;

class HearingRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit HearingRoot(void* handle) : Velquin::Server::AddressSpaceRoot(handle) {}
    void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                            tagEnumModelDesignerStatus status, const std::string& message) override {
        g_heard.push_back(fileName + ":" + std::to_string(line) + ":" + std::to_string(level) + ":" +
                          std::to_string(status) + ":" + message);
    }
};

class HearingCreator : public Velquin::Creator {
public:
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override {
        return new HearingRoot(handle);
    }
};

class RootImportReasons : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        g_heard.clear();
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:import:reasons");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        m_root = Velquin::Server::AddressSpaceRoot::instance();
        ASSERT_NE(m_root.get(), nullptr);
    }
    void TearDown() override {
        m_root = Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot>();
        m_app = Velquin::ObjectPointer<Velquin::Application>();
        PelluxFixture::Loaded::TearDown();
    }
    HearingCreator m_creator;
    Velquin::ObjectPointer<Velquin::Application> m_app;
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> m_root;
};

/* Through the object interface: a file with every child element the schema
 * allows imports; a failing one hands file, line, level, status and the
 * element with its reason to onImportNodesError. */
TEST_F(RootImportReasons, TheApplicationHearsFileLineElementAndReason) {
    EXPECT_EQ(m_root->importNodes(DataFile("schema_children.xml")), 0u);
    for (const std::string& heard : g_heard) EXPECT_EQ(heard.find(":8:"), std::string::npos) << heard;
    g_heard.clear();
    EXPECT_EQ(m_root->importNodes(DataFile("subtype_cycle.xml")), static_cast<unsigned int>(ModelDesignerStatus_Bad));
    ASSERT_EQ(g_heard.size(), 1u);
    // The element is named by the server's NodeId, not by the file's namespace index 1.
    const std::string start = DataFile("subtype_cycle.xml") + ":10:8:1:UAObjectType ns=";
    EXPECT_EQ(g_heard[0].rfind(start, 0), 0u) << g_heard[0];
    EXPECT_EQ(g_heard[0].find(":UAObjectType ns=1;"), std::string::npos) << g_heard[0];
    EXPECT_NE(g_heard[0].find(";i=3: "), std::string::npos) << g_heard[0];
    EXPECT_NE(g_heard[0].find("violates constraints imposed by the data model"), std::string::npos) << g_heard[0];
}

// The texts of the String elements of the first ListOfString in a file, as libxml2 reads them.
std::vector<std::string> ListedStrings(const std::string& file) {
    std::vector<std::string> texts;
    xmlDocPtr document = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) return texts;
    std::vector<xmlNodePtr> open = {xmlDocGetRootElement(document)};
    xmlNodePtr list = nullptr;
    while (!open.empty() && list == nullptr) {
        xmlNodePtr at = open.back();
        open.pop_back();
        for (xmlNodePtr child = at != nullptr ? at->children : nullptr; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (xmlStrEqual(child->name, BAD_CAST "ListOfString")) list = child;
            open.push_back(child);
        }
    }
    for (xmlNodePtr item = list != nullptr ? list->children : nullptr; item != nullptr; item = item->next) {
        if (item->type != XML_ELEMENT_NODE) continue;
        xmlChar* content = xmlNodeGetContent(item);
        texts.push_back(content != nullptr ? reinterpret_cast<const char*>(content) : "");
        xmlFree(content);
    }
    xmlFreeDoc(document);
    return texts;
}

/* The texts of an imported String array, empty ones among them, are what
 * the file holds: through the object interface's value and in the node's
 * export (now that empty texts share one text instead of a block each). */
TEST_F(RootImportReasons, AStringArrayWithEmptyTextsReadsAndExportsAsTheFileHoldsIt) {
    const std::vector<std::string> expected = {"", "a", "", "two words", "<&>", "\xC3\xBC", ""};
    std::string list;
    for (const char* written : {"", "a", "", "two words", "&lt;&amp;&gt;", "\xC3\xBC", ""})
        list += std::string("<uax:String>") + written + "</uax:String>";
    GeneratedFile generated(
        "string_texts.xml",
        ModelWithNamespace("<UAVariable NodeId=\"ns=1;i=1\" BrowseName=\"1:S\" DataType=\"i=12\" ValueRank=\"1\">"
                           "<DisplayName>S</DisplayName><References><Reference ReferenceType=\"i=35\" "
                           "IsForward=\"false\">i=85</Reference></References><Value><uax:ListOfString>" + list +
                           "</uax:ListOfString></Value></UAVariable>\n"));
    ASSERT_EQ(ListedStrings(generated.path()), expected) << "the file as libxml2 reads it";
    ASSERT_EQ(m_root->importNodes(generated.path()), 0u);
    unsigned short ns = 0;
    ASSERT_EQ(static_cast<unsigned int>(m_root->getNamespaces()->getIndex("urn:import-reasons:values", ns)), 0u);
    const Velquin::NodeId id(ns, 1);
    Velquin::ObjectPointer<Velquin::Server::BaseNode> node = m_root->getNode(&id);
    Velquin::Server::Variable* variable = dynamic_cast<Velquin::Server::Variable*>(node.get());
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->getDataValue()->getValue()->getStringArray(), expected);
    const std::string exported = testing::TempDir() + "import_reasons_" + std::to_string(getpid()) + "_exported.xml";
    ASSERT_EQ(m_root->exportNodes({"urn:import-reasons:values"}, exported), 0u);
    EXPECT_EQ(ListedStrings(exported), expected);
    std::remove(exported.c_str());
}

/* An empty String element (<String/>) is the empty text, alone or as an
 * item of a list; one marked xsi:nil is the null string. The export writes
 * each as it is held (a null one marked xsi:nil), so that its import holds
 * the same again. */
TEST_F(RootImportReasons, EmptyAndNullStringsImportAndRoundTripAsTheyAre) {
    const char* const cNull = nullptr;  // the null string among the expected texts
    struct Case {
        const char* value;                      // the Value element's content
        std::vector<const char*> expected;      // one text for a scalar
        bool array;
    } const cases[] = {
        {"<uax:String/>", {""}, false},
        {"<uax:String></uax:String>", {""}, false},
        {"<uax:String xsi:nil=\"true\"/>", {cNull}, false},
        {"<uax:String>a</uax:String>", {"a"}, false},
        {"<uax:ListOfString><uax:String/><uax:String xsi:nil=\"true\"/><uax:String>b</uax:String>"
         "<uax:String></uax:String></uax:ListOfString>",
         {"", cNull, "b", ""},
         true},
    };
    std::string nodes;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        nodes += "<UAVariable NodeId=\"ns=1;i=" + std::to_string(i + 1) + "\" BrowseName=\"1:S" + std::to_string(i + 1) +
                 "\" DataType=\"i=12\" ValueRank=\"" + (cases[i].array ? "1" : "-1") +
                 "\"><DisplayName>S</DisplayName><References><Reference ReferenceType=\"i=35\" "
                 "IsForward=\"false\">i=85</Reference></References><Value>" + cases[i].value + "</Value></UAVariable>\n";
    std::string model = ModelWithNamespace(nodes);
    model.replace(model.find("<UANodeSet "), 11,
                  "<UANodeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    GeneratedFile generated("empty_strings.xml", model);
    ASSERT_EQ(m_root->importNodes(generated.path()), 0u);
    const std::string exported = testing::TempDir() + "import_reasons_" + std::to_string(getpid()) + "_strings.xml";
    ASSERT_EQ(m_root->exportNodes({"urn:import-reasons:values"}, exported), 0u);
    // The export read back under a namespace of its own, beside the nodes it came from.
    std::string text;
    {
        std::ifstream in(exported, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(exported.c_str());
    const std::string uri = "urn:import-reasons:values";
    ASSERT_NE(text.find(uri), std::string::npos);
    GeneratedFile again("empty_strings_again.xml", text.replace(text.find(uri), uri.size(), "urn:import-reasons:again"));
    ASSERT_EQ(m_root->importNodes(again.path()), 0u);

    for (const char* namespaceUri : {"urn:import-reasons:values", "urn:import-reasons:again"}) {
        SCOPED_TRACE(namespaceUri);
        unsigned short ns = 0;
        ASSERT_EQ(static_cast<unsigned int>(m_root->getNamespaces()->getIndex(namespaceUri, ns)), 0u);
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.value);
            const Velquin::NodeId id(ns, static_cast<unsigned int>(i + 1));
            Velquin::ObjectPointer<Velquin::Server::BaseNode> node = m_root->getNode(&id);
            Velquin::Server::Variable* variable = dynamic_cast<Velquin::Server::Variable*>(node.get());
            ASSERT_NE(variable, nullptr);
            const ValueStruct* value =
                static_cast<const ValueStruct*>(variable->getDataValue()->getValue()->getInternHandle());
            ASSERT_NE(value, nullptr);
            ASSERT_EQ(value->getDataType(), static_cast<int>(ValueStruct::DataTypeString));
            std::vector<const char*> held;
            if (c.array) {
                ASSERT_EQ(value->getArrayType(), ValueStruct::ArrayTypeArray);
                const char* const* texts = static_cast<const char* const*>(value->getElements());
                for (int k = 0; k < value->getArrayLength(); ++k) held.push_back(texts[k]);
            } else {
                ASSERT_EQ(value->getArrayType(), ValueStruct::ArrayTypeScalar);
                held.push_back(value->getString());
            }
            ASSERT_EQ(held.size(), c.expected.size());
            for (size_t k = 0; k < held.size(); ++k) {
                SCOPED_TRACE(k);
                if (c.expected[k] == nullptr) {
                    EXPECT_EQ(held[k], nullptr) << "the null string";
                } else {
                    ASSERT_NE(held[k], nullptr) << "a text, not the null string";
                    EXPECT_STREQ(held[k], c.expected[k]);
                }
            }
        }
    }
}

}  // namespace import_reasons_test
