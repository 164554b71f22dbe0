/* The NodeSet2 import driver: one file as one transaction through
 * MCNodeSet2ImportLoadNodeSetXmlFile, with its outputs, failures and
 * existing nodes. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/QxValueTypesApi.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "tests/nodeset2/documentreader_support.h"
#include "tests/nodeset2/importer_fixture.h"

namespace importdriver_test {

using namespace importer_fixture;
using DocumentReaderSupport::DataFile;
using Nodeset2Snapshot::Describe;
using Nodeset2Snapshot::Differences;
using Nodeset2Snapshot::Take;

// The outputs of one load, freed at the end.
struct Outputs {
    // Null pointers and zero counts let the destructor run without a load. One object serves one
    // load, because a second would overwrite pointers that have not been freed.
    ByteStringStruct* extensions = nullptr;
    unsigned int extensionCount = 0;
    ByteStringStruct* models = nullptr;
    unsigned int modelCount = 0;
    char* version = nullptr;
    DateTimeStruct lastModified;
    // Two levels are owned here: the arrays and the contents of each byte string. The contents
    // have to be cleared first, while the array is still there to be indexed.
    ~Outputs() {
        for (unsigned int i = 0; extensions != nullptr && i < extensionCount; ++i) QxByteStringClear(&extensions[i]);
        for (unsigned int i = 0; models != nullptr && i < modelCount; ++i) QxByteStringClear(&models[i]);
        QxFreeMemory(extensions);
        QxFreeMemory(models);
        QxFreeMemory(version);
    }
    tagEnumModelDesignerStatus load(const char* file, tagEnumApiObjectCreation creation = ApiObjectCreation_None) {
        return MCNodeSet2ImportLoadNodeSetXmlFile(file, creation, &extensions, &extensionCount, &models, &modelCount,
                                                  &version, &lastModified);
    }
    // Looks at every output, the time included, which counts as empty when both of its halves are
    // 0.
    bool empty() const {
        return extensions == nullptr && extensionCount == 0 && models == nullptr && modelCount == 0 &&
               version == nullptr && lastModified.dwLowDateTime == 0 && lastModified.dwHighDateTime == 0;
    }
};

std::string Text(const ByteStringStruct& bytes) {
    // The text is cut by its length and not at a zero byte. A length of zero or less gives an
    // empty string.
    return std::string(reinterpret_cast<const char*>(bytes.m_pData), bytes.m_length > 0 ? bytes.m_length : 0);
}

class ImportDriver : public ImportFixture {
protected:
    void SetUp() override {
        // The driver is initialised on top of the running fixture, and TearDown undoes the two in
        // reverse order.
        ImportFixture::SetUp();
        MCNodeSet2ImportInitialize();
    }
    void TearDown() override {
        MCNodeSet2ImportUninitialize();
        ImportFixture::TearDown();
    }
    // Looks the URI up in a fresh snapshot. 0 means not found, which cannot be mistaken for a test
    // file's namespace because index 0 belongs to OPC UA itself.
    unsigned short fileIndex(const std::string& uri) {
        const Nodeset2Snapshot::Snapshot now = Take();
        for (size_t i = 0; i < now.namespaces.size(); ++i)
            if (now.namespaces[i] == uri) return static_cast<unsigned short>(i);
        return 0;
    }
    void expectUnchanged(const Nodeset2Snapshot::Snapshot& before) {
        const std::vector<std::string> differences = Differences(before, Take());
        EXPECT_TRUE(differences.empty()) << Describe(differences);
    }
};

TEST_F(ImportDriver, ANullFileNameTouchesNoOutput) {
    Outputs out;
    // Only the address of this local matters: it stands in the output before the call and must
    // still be there afterwards.
    ByteStringStruct sentinel;
    out.extensions = &sentinel;
    out.extensionCount = 9;
    EXPECT_EQ(out.load(nullptr), ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(out.extensions, &sentinel);
    EXPECT_EQ(out.extensionCount, 9u);
    // Both fields have to be reset before out goes, or its destructor would clear nine byte
    // strings starting at the sentinel and then free a stack address.
    out.extensions = nullptr;
    out.extensionCount = 0;
}

TEST_F(ImportDriver, AMissingFileEmptiesTheOutputs) {
    const Nodeset2Snapshot::Snapshot before = Take();
    Outputs out;
    // Non-zero counts beside null pointers show that the load resets its outputs even though the
    // file cannot be opened. A null file name, in contrast, leaves them as they are.
    out.extensionCount = 9;
    out.modelCount = 4;
    out.lastModified.dwLowDateTime = 5;
    EXPECT_EQ(out.load(DataFile("no_such_file.xml").c_str()), ModelDesignerStatus_BadFileOpenError);
    EXPECT_TRUE(out.empty());
    expectUnchanged(before);
}

// A whole file: its nodes in the file's namespace, mapped to the server's index, and its header handed back.
TEST_F(ImportDriver, AFileComesInWithItsHeader) {
    // With n namespaces the indexes run from 0 to n - 1, so the count before the load is the index
    // the file's new namespace has to get.
    const unsigned short before = static_cast<unsigned short>(namespaceCount());
    Outputs out;
    ASSERT_EQ(out.load(DataFile("driver_small.xml").c_str()), ModelDesignerStatus_Good) << reports();
    const unsigned short ns = fileIndex("urn:ostrik:test:driver");
    EXPECT_EQ(ns, before) << "a new namespace at the end";
    EXPECT_TRUE(exists(Numeric(ns, 1)));
    EXPECT_TRUE(exists(Numeric(ns, 2)));
    ASSERT_EQ(out.extensionCount, 1u);
    // Searching for the end of the element leaves open which attributes its start tag carries in
    // the extension that is handed back.
    EXPECT_NE(Text(out.extensions[0]).find(">driver</Vendor>"), std::string::npos) << Text(out.extensions[0]);
    ASSERT_EQ(out.modelCount, 1u);
    EXPECT_NE(Text(out.models[0]).find("urn:ostrik:test:driver"), std::string::npos);
    ASSERT_NE(out.version, nullptr);
    EXPECT_EQ(std::string(out.version), "2.5");
    DateTimeStruct expected;
    // fromString answers 0 on success. The expected time is parsed from text, so no raw tick
    // numbers stand in the test.
    ASSERT_EQ(expected.fromString("2021-06-07T08:09:10Z"), 0u);
    EXPECT_EQ(out.lastModified.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(out.lastModified.dwHighDateTime, expected.dwHighDateTime);
}

// Without outputs the header elements are stepped over; extensions without their count stay unread.
TEST_F(ImportDriver, OutputsAreOptional) {
    EXPECT_EQ(MCNodeSet2ImportLoadNodeSetXmlFile(DataFile("driver_small.xml").c_str(), ApiObjectCreation_None,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ModelDesignerStatus_Good)
        << reports();
    const unsigned short ns = fileIndex("urn:ostrik:test:driver");
    // 0 is what fileIndex gives for an unknown URI, so this proves that the namespace was added;
    // without it the next check would look in namespace 0.
    ASSERT_NE(ns, 0u);
    EXPECT_TRUE(exists(Numeric(ns, 2)));
}

// A failing reference pass leaves no node and no new namespace of the file, and every output empty.
TEST_F(ImportDriver, AFailingSecondPassLeavesNothing) {
    const Nodeset2Snapshot::Snapshot before = Take();
    Outputs out;
    EXPECT_EQ(out.load(DataFile("driver_remote_target.xml").c_str()), ModelDesignerStatus_BadNotSupported)
        << reports();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fileIndex("urn:ostrik:test:remote"), 0u);
    expectUnchanged(before);
}

/* The same file twice: every node is an existing one. Refused (13): the
 * import fails and nothing changes; kept (0): nothing is made again;
 * replaced: each removed node is made again and no namespace is added twice. */
TEST_F(ImportDriver, TheSameFileTwice) {
    // Sets up the duplicate-node callback; the s_ variables set in the loop decide what it answers
    // and count its calls.
    answerDuplicates();
    Outputs first;
    ASSERT_EQ(first.load(DataFile("driver_small.xml").c_str()), ModelDesignerStatus_Good) << reports();
    const unsigned short ns = fileIndex("urn:ostrik:test:driver");
    // Taken after the first load, so it already includes the file's namespace, and no later load
    // may raise it.
    const unsigned int count = namespaceCount();
    struct Case {
        const char* name;
        unsigned int answer;
        int action;
        tagEnumModelDesignerStatus status;
    } cases[] = {{"refused", 13, 0, ModelDesignerStatus_BadNodeIdExists},
                 {"kept", 0, 0, ModelDesignerStatus_Good},
                 {"replaced", 0, 1, ModelDesignerStatus_Good}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Nodeset2Snapshot::Snapshot before = Take();
        s_duplicateAnswer = c.answer;
        s_duplicateAction = c.action;
        s_duplicateCalls = 0;
        Outputs out;
        EXPECT_EQ(out.load(DataFile("driver_small.xml").c_str()), c.status) << reports();
        // The file has two nodes, so a load that goes through asks twice. A refusal ends the
        // import at the first question.
        EXPECT_EQ(s_duplicateCalls, c.status == ModelDesignerStatus_Good ? 2 : 1) << "refused at the first node";
        EXPECT_EQ(namespaceCount(), count);
        EXPECT_TRUE(exists(Numeric(ns, 1)));
        EXPECT_TRUE(exists(Numeric(ns, 2)));
        // This holds for the replaced case too: nodes removed and made again have to match the old
        // ones in everything the snapshot compares.
        expectUnchanged(before);
    }
}

}  // namespace importdriver_test
