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
    TempFile(const std::string& name, const std::string& content)
        : m_path(testing::TempDir() + "import_" + std::to_string(getpid()) + "_" + name + ".xml") {
        std::ofstream(m_path) << content;
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The model with one more node element before the end of the document.
std::string ModelWith(const std::string& node) {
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
Result Import(const std::string& file, tagEnumApiObjectCreation option = ApiObjectCreation_None) {
    Result result = {0, 0, {}, "", 0};
    XmlParser parser;
    EXPECT_EQ(parser.setFile(file), ModelDesignerStatus_Good);
    UaNodeSet2Importer importer(parser);
    importer.setApiObjectCreateOption(option);
    EXPECT_EQ(importer.beginTransaction(), ModelDesignerStatus_Good);
    result.status = importer.import(XmlElementKindAll, result.map, true, false);
    if (result.status != ModelDesignerStatus_Good) {
        result.failedPass = 1;
    } else {
        result.version = importer.getNodeSetVersion();
        ByteStringStruct* models = nullptr;
        EXPECT_EQ(importer.getModels(&models, &result.modelCount), ModelDesignerStatus_Good);
        for (unsigned int i = 0; i < result.modelCount; ++i) QxByteStringClear(&models[i]);
        QxFreeMemory(models);
        result.status = importer.import(XmlElementKindNodes, result.map, false, true);
        if (result.status != ModelDesignerStatus_Good) result.failedPass = 2;
    }
    if (result.status == ModelDesignerStatus_Good)
        EXPECT_EQ(importer.commitTransaction(), ModelDesignerStatus_Good);
    else
        EXPECT_EQ(importer.rollbackTransaction(), ModelDesignerStatus_Good);
    return result;
}

class ImportFiles : public ImportFixture {
protected:
    unsigned short indexOf(const std::string& uri) {
        const std::vector<std::string> namespaces = Take().namespaces;
        for (size_t i = 0; i < namespaces.size(); ++i)
            if (namespaces[i] == uri) return static_cast<unsigned short>(i);
        ADD_FAILURE() << uri;
        return 0;
    }
    unsigned int nodeClass(const NodeIdStruct& id) {
        void* found = node(id);
        unsigned int value = 0;
        if (found != nullptr) QxSBaseNodeGetNodeClass(found, &value);
        if (found != nullptr) QxBRelease(found);
        return value;
    }
};

TEST_F(ImportFiles, TheModelIsImportedAndCommitted) {
    const unsigned short before = static_cast<unsigned short>(Take().namespaces.size());
    const Result result = Import(DataDir + "import_model.xml");
    ASSERT_EQ(result.status, ModelDesignerStatus_Good) << reports();
    EXPECT_TRUE(s_reports.empty()) << reports();
    const unsigned short a = indexOf("urn:test:file:a");
    const unsigned short b = indexOf("urn:test:file:b");
    EXPECT_EQ(a, before);
    EXPECT_EQ(b, before + 1);
    EXPECT_EQ(result.map, (NamespaceMap{{0, 0}, {1, a}, {2, b}}));
    EXPECT_EQ(result.version, "2.1");
    EXPECT_EQ(result.modelCount, 1u);
    EXPECT_EQ(Take().serverUris.back(), "urn:test:file:server");
    const std::vector<std::pair<NodeIdStruct, unsigned int>> expected = {
        {Numeric(a, 10), 8}, {Numeric(a, 1), 1},  {Numeric(b, 2), 2},  {Numeric(a, 3), 4},
        {Numeric(a, 4), 128}, {Numeric(a, 6), 16}, {Numeric(b, 7), 64}, {Numeric(a, 8), 32},
    };
    for (const auto& entry : expected) EXPECT_EQ(nodeClass(entry.first), entry.second) << entry.first.toString();
    const Nodeset2Snapshot::Snapshot after = Take();
    const Nodeset2Snapshot::NodeRecord& pump = after.nodes.at(Numeric(a, 1).toString());
    EXPECT_EQ(pump.references.count("<- i=35 " + Expanded(Numeric(0, 85)).toString()), 1u);
    EXPECT_EQ(pump.references.count("-> i=40 " + Expanded(Numeric(a, 10)).toString()), 1u);
    EXPECT_EQ(pump.references.count("-> i=47 " + Expanded(Numeric(b, 2)).toString()), 1u);
    const Nodeset2Snapshot::NodeRecord& speed = after.nodes.at(Numeric(b, 2).toString());
    EXPECT_NE(speed.attributes.at(13).find("42"), std::string::npos) << speed.attributes.at(13);
}

TEST_F(ImportFiles, AFailureInEitherPassLeavesTheAddressSpaceAsItWas) {
    struct Case {
        const char* name;
        std::string node;
        unsigned int status;
        int pass;
    };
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
        const TempFile file(std::to_string(&c - cases.data()), ModelWith(c.node));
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
        for (const Reported& report : s_reports)
            errors += report.level == 8 && report.status == c.status && report.file == file.path() &&
                      report.line == line;
        EXPECT_EQ(errors, 1) << c.name << " at line " << line << "\n" << reports();
    }
}

TEST_F(ImportFiles, ASecondImportOfTheSameFileIsDecidedPerNode) {
    ASSERT_EQ(Import(DataDir + "import_model.xml").status, ModelDesignerStatus_Good) << reports();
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
    EXPECT_EQ(s_duplicateCalls, 8);
}

// The public objects the reference pass asks the object interface for, by option.
std::vector<std::string> s_askedFor;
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
    const std::vector<Case> cases = {
        {ApiObjectCreation_All, 9, true},
        {ApiObjectCreation_AllExceptDefaultNodes, 8, false},
        {ApiObjectCreation_None, 0, false},
    };
    const TempFile file("zero", ModelWith("<UAObject NodeId=\"i=40000\" BrowseName=\"Zero\"><DisplayName>Zero</DisplayName>"
                                          "<References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
                                          "<Reference ReferenceType=\"i=40\">i=58</Reference></References></UAObject>"));
    QxCommonCallbackFunctions table = {};
    table.m_QxCreateApiObject = &RecordCreate;
    for (const Case& c : cases) {
        stop();
        start(true);
        s_askedFor.clear();
        QxCommonAdvise(&table);
        const Result result = Import(file.path(), c.option);
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
        EXPECT_EQ(result.status, ModelDesignerStatus_Good) << c.option << reports();
        std::string asked;
        for (const std::string& id : s_askedFor) asked += id + "\n";
        EXPECT_EQ(s_askedFor.size(), c.asked) << c.option << "\n" << asked;
        EXPECT_EQ(std::count(s_askedFor.begin(), s_askedFor.end(), "i=40000"), c.namespaceZero ? 1 : 0) << asked;
        EXPECT_EQ(asked.find("without its XML"), std::string::npos) << asked;
    }
}

}  // namespace importer_files_test
