/* The import milestone: the standard namespace-0 file into a server that
 * made no address space of its own makes every node of the file, and the
 * same file again is refused as a whole, leaving the address space as it
 * was. (The comparison with the compiled-in namespace 0, attribute by
 * attribute and reference by reference, is in importer_standard_test.cpp:
 * the compiled-in model builds 741 of the nodes, and the two sides differ
 * only where the file states other data than the compiled-in tables. Both
 * store every reference in both directions alike.) */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodeset2/MCNodeSet2Import.h"
#include "tests/nodeset2/importer_fixture.h"

namespace import_milestone_test {

using namespace importer_fixture;
using Nodeset2Snapshot::Describe;
using Nodeset2Snapshot::Differences;
using Nodeset2Snapshot::Options;
using Nodeset2Snapshot::Snapshot;
using Nodeset2Snapshot::Take;

const std::string StandardFile = OSTRIK_TEST_SOURCE_DIR "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";

Options Compared() { return Nodeset2Snapshot::WithoutServerClocks(); }

class ImportMilestone : public ImportFixture {
protected:
    void SetUp() override {}
};

TEST_F(ImportMilestone, TheStandardFileComesInOnceAndOnlyOnce) {
    start(false);
    MCNodeSet2ImportInitialize();
    const size_t before = Take(Compared()).nodes.size();
    ASSERT_EQ(MCNodeSet2ImportLoadNodeSetXmlFile(StandardFile.c_str(), ApiObjectCreation_None, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr),
              ModelDesignerStatus_Good)
        << reports();
    const Snapshot imported = Take(Compared());
    EXPECT_EQ(imported.nodes.size() - before, 2001u) << "nodes made by the import";
    EXPECT_EQ(imported.nodes.count("i=85"), 1u) << "the Objects folder";
    EXPECT_EQ(imported.nodes.count("i=2253"), 1u) << "the Server object";

    // Again with every existing node refused: 13 and nothing changed.
    answerDuplicates();
    s_duplicateAnswer = 13;
    EXPECT_EQ(MCNodeSet2ImportLoadNodeSetXmlFile(StandardFile.c_str(), ApiObjectCreation_None, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr),
              ModelDesignerStatus_BadNodeIdExists);
    const std::vector<std::string> again = Differences(imported, Take(Compared()));
    EXPECT_TRUE(again.empty()) << Describe(again);
    MCNodeSet2ImportUninitialize();
}

const std::string Companion = OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/companion/";

tagEnumModelDesignerStatus Load(const std::string& file) {
    return MCNodeSet2ImportLoadNodeSetXmlFile(file.c_str(), ApiObjectCreation_None, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
}

/* The two-file companion model over the compiled-in namespace 0, into a
 * server whose namespace table holds other URIs first, so every index of
 * both files is remapped; then again with existing nodes kept and with
 * them replaced; and a copy with a fault in its last node changes nothing. */
TEST_F(ImportMilestone, TheCompanionModelWithRemappedIndexes) {
    start(true);
    MCNodeSet2ImportInitialize();
    for (const char* uri : {"urn:ostrik:test:filler:a", "urn:ostrik:test:filler:b", "urn:ostrik:test:filler:c"})
        addNamespace(uri);
    ASSERT_EQ(Load(Companion + "base.xml"), ModelDesignerStatus_Good) << reports();
    ASSERT_EQ(Load(Companion + "plant.xml"), ModelDesignerStatus_Good) << reports();
    const Snapshot imported = Take(Compared());
    const auto at = [&imported](const std::string& uri) {
        for (size_t i = 0; i < imported.namespaces.size(); ++i)
            if (imported.namespaces[i] == uri) return static_cast<unsigned short>(i);
        return static_cast<unsigned short>(0);
    };
    const unsigned short base = at("urn:ostrik:test:companion:base");
    const unsigned short plant = at("urn:ostrik:test:companion:plant");
    ASSERT_GT(base, 3u) << "past the three fillers";
    ASSERT_EQ(plant, base + 1);
    const std::string pump2 = "ns=" + std::to_string(plant) + ";i=10";
    ASSERT_EQ(imported.nodes.count(pump2), 1u);
    EXPECT_EQ(imported.nodes.at(pump2).browseName, "QualifiedNameStruct: namespace index=" + std::to_string(plant) + " name=Pump2");
    const std::string speed2 = "ns=" + std::to_string(plant) + ";i=11";
    ASSERT_EQ(imported.nodes.count(speed2), 1u);
    EXPECT_EQ(imported.nodes.at(speed2).browseName, "QualifiedNameStruct: namespace index=" + std::to_string(base) + " name=Speed")
        << "the base model's index";
    EXPECT_EQ(imported.nodes.count("ns=" + std::to_string(base) + ";s=Installed"), 1u);

    answerDuplicates();
    for (int action : {0, 1}) {
        SCOPED_TRACE(action == 0 ? "kept" : "replaced");
        s_duplicateAnswer = 0;
        s_duplicateAction = action;
        EXPECT_EQ(Load(Companion + "base.xml"), ModelDesignerStatus_Good) << reports();
        EXPECT_EQ(Load(Companion + "plant.xml"), ModelDesignerStatus_Good) << reports();
        const std::vector<std::string> differences = Differences(imported, Take(Compared()));
        EXPECT_TRUE(differences.empty()) << Describe(differences);
    }
    s_duplicateAnswer = 0;
    s_duplicateAction = 0;
    EXPECT_EQ(Load(Companion + "plant_last_node_fault.xml"), ModelDesignerStatus_BadNotSupported);
    const std::vector<std::string> differences = Differences(imported, Take(Compared()));
    EXPECT_TRUE(differences.empty()) << Describe(differences);
    MCNodeSet2ImportUninitialize();
}

}  // namespace import_milestone_test
