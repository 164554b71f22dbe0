/* The nodes that describe history over a loaded server: the standard
 * aggregate function objects (each creator's NodeId, names, description and
 * type; a taken NodeId; two threads racing for one object). */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/application.h"
#include "api/server/addressspaceroot.h"
#include "api/server/history.h"
#include "api/server/nodeclasses.h"
#include "api/statics.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "tests/api/pellux_fixture.h"

namespace history_test {

using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

unsigned int Numeric(const Velquin::INodeId* id) {
    unsigned int number = 0;
    EXPECT_EQ(Code(id->getNumericIdentifier(&number)), 0u);
    return number;
}

// The library loaded and an application initialised as a server (its root with the standard model).
class HistoryNodes : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        load();
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:history");
        ASSERT_EQ(Code(m_app->initialize()), 0u);
        m_root = AddressSpaceRoot::instance();
        ASSERT_NE(m_root.get(), nullptr);
    }
    void TearDown() override {
        m_root = nullptr;
        m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    ObjectPointer<BaseNode> node(unsigned int identifier) {
        const NodeId id(0, identifier);
        return m_root->getNode(&id);
    }

    ObjectPointer<Velquin::Application> m_app;
    ObjectPointer<AddressSpaceRoot> m_root;
};

// ---------------------------------------------------------------- aggregate functions

/* The standard aggregates as their Part lists them (37): creator, NodeId in
 * namespace 0, name, length of the description. Written from the Part, not
 * from the generator's table. */
struct Standard {
    ObjectPointer<AggregateFunction> (*create)();
    unsigned int identifier;
    const char* name;
    size_t descriptionLength;
};
const Standard cStandards[] = {
    {&AggregateFunction::createInterpolativeFunctionObject, 2341, "Interpolative", 128},
    {&AggregateFunction::createAverageFunctionObject, 2342, "Average", 57},
    {&AggregateFunction::createTimeAverageFunctionObject, 2343, "TimeAverage", 93},
    {&AggregateFunction::createTimeAverage2FunctionObject, 11285, "TimeAverage2", 87},
    {&AggregateFunction::createTotalFunctionObject, 2344, "Total", 100},
    {&AggregateFunction::createTotal2FunctionObject, 11304, "Total2", 94},
    {&AggregateFunction::createMinimumFunctionObject, 2346, "Minimum", 95},
    {&AggregateFunction::createMaximumFunctionObject, 2347, "Maximum", 95},
    {&AggregateFunction::createMinimumActualTimeFunctionObject, 2348, "MinimumActualTime", 82},
    {&AggregateFunction::createMaximumActualTimeFunctionObject, 2349, "MaximumActualTime", 82},
    {&AggregateFunction::createRangeFunctionObject, 2350, "Range", 80},
    {&AggregateFunction::createMinimum2FunctionObject, 11286, "Minimum2", 80},
    {&AggregateFunction::createMaximum2FunctionObject, 11287, "Maximum2", 80},
    {&AggregateFunction::createMinimumActualTime2FunctionObject, 11305, "MinimumActualTime2", 90},
    {&AggregateFunction::createMaximumActualTime2FunctionObject, 11306, "MaximumActualTime2", 90},
    {&AggregateFunction::createRange2FunctionObject, 11288, "Range2", 82},
    {&AggregateFunction::createCountFunctionObject, 2352, "Count", 52},
    {&AggregateFunction::createDurationInStateZeroFunctionObject, 11307, "DurationInStateZero", 88},
    {&AggregateFunction::createDurationInStateNonZeroFunctionObject, 11308, "DurationInStateNonZero", 92},
    {&AggregateFunction::createNumberOfTransitionsFunctionObject, 2355, "NumberOfTransitions", 117},
    {&AggregateFunction::createStartFunctionObject, 2357, "Start", 88},
    {&AggregateFunction::createEndFunctionObject, 2358, "End", 81},
    {&AggregateFunction::createDeltaFunctionObject, 2359, "Delta", 72},
    {&AggregateFunction::createStartBoundFunctionObject, 11505, "StartBound", 81},
    {&AggregateFunction::createEndBoundFunctionObject, 11506, "EndBound", 75},
    {&AggregateFunction::createDeltaBoundsFunctionObject, 11507, "DeltaBounds", 82},
    {&AggregateFunction::createDurationGoodFunctionObject, 2360, "DurationGood", 82},
    {&AggregateFunction::createDurationBadFunctionObject, 2361, "DurationBad", 81},
    {&AggregateFunction::createPercentGoodFunctionObject, 2362, "PercentGood", 82},
    {&AggregateFunction::createPercentBadFunctionObject, 2363, "PercentBad", 81},
    {&AggregateFunction::createWorstQualityFunctionObject, 2364, "WorstQuality", 54},
    {&AggregateFunction::createWorstQuality2FunctionObject, 11292, "WorstQuality2", 91},
    {&AggregateFunction::createAnnotationCountFunctionObject, 2351, "AnnotationCount", 91},
    {&AggregateFunction::createStandardDeviationSampleFunctionObject, 11426, "StandardDeviationSample", 86},
    {&AggregateFunction::createVarianceSampleFunctionObject, 11428, "VarianceSample", 84},
    {&AggregateFunction::createStandardDeviationPopulationFunctionObject, 11427, "StandardDeviationPopulation", 117},
    {&AggregateFunction::createVariancePopulationFunctionObject, 11429, "VariancePopulation", 126},
};

TEST_F(HistoryNodes, EveryCreatorMakesItsStandardNodeOnceAndOnlyOnce) {
    ASSERT_EQ(sizeof(cStandards) / sizeof(cStandards[0]), 37u);
    for (const Standard& s : cStandards) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(node(s.identifier).get(), nullptr) << "the standard model has no aggregate function objects";
        ObjectPointer<AggregateFunction> made = s.create();
        ASSERT_NE(made.get(), nullptr);
        EXPECT_EQ(made->getNodeId()->getNamespaceIndex(), 0u);
        EXPECT_EQ(Numeric(made->getNodeId()), s.identifier);
        EXPECT_EQ(made->getBrowseName()->getName(), s.name);
        EXPECT_EQ(made->getBrowseName()->getNamespaceIndex(), 0u);
        EXPECT_EQ(made->getDisplayName()->getText(), s.name);
        EXPECT_EQ(made->getDisplayName()->getLocale(), "en");
        EXPECT_EQ(made->getDescription()->getText().size(), s.descriptionLength);
        EXPECT_EQ(made->getDescription()->getLocale(), "en");
        EXPECT_EQ(made->getNodeClass(), static_cast<tagEnumNodeClass>(1));
        NodeId type;
        EXPECT_EQ(Code(made->getTypeNodeId(&type)), 0u);
        EXPECT_EQ(type.compare(Velquin::Statics::ObjectTypeId_AggregateFunctionType), 0);
        // In the address space, the same node.
        ObjectPointer<BaseNode> found = node(s.identifier);
        ASSERT_NE(found.get(), nullptr);
        EXPECT_EQ(found->getCoreHandle(), made->getCoreHandle());
        EXPECT_EQ(s.create().get(), nullptr) << "a second call";
    }
}

TEST_F(HistoryNodes, TheStartDescriptionKeepsItsTrailingBlank) {
    ObjectPointer<AggregateFunction> start = AggregateFunction::createStartFunctionObject();
    ASSERT_NE(start.get(), nullptr);
    const std::string text = start->getDescription()->getText();
    ASSERT_EQ(text.size(), 88u);
    EXPECT_EQ(text.back(), ' ');
    EXPECT_EQ(AggregateFunction::createAverageFunctionObject()->getDescription()->getText(),
              "Retrieve the average value of the data over the interval.");
}

TEST_F(HistoryNodes, ATakenNodeIdGivesNullAndLeavesThatNodeAlone) {
    ObjectPointer<Object> mine = Object::create();
    ASSERT_NE(mine.get(), nullptr);
    const NodeId taken(0, 2350);
    ASSERT_EQ(Code(mine->setNodeId(taken)), 0u);
    ASSERT_EQ(Code(mine->setBrowseName(QualifiedName("Mine", 1))), 0u);
    ASSERT_EQ(Code(mine->init(nullptr)), 0u);
    EXPECT_EQ(AggregateFunction::createRangeFunctionObject().get(), nullptr);
    ObjectPointer<Object> found = m_root->getObject(&taken);
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(found->getCoreHandle(), mine->getCoreHandle());
    EXPECT_EQ(found->getBrowseName()->getName(), "Mine");
    NodeId type;
    EXPECT_EQ(Code(found->getTypeNodeId(&type)), 0u);
    EXPECT_EQ(type.compare(Velquin::Statics::ObjectTypeId_BaseObjectType), 0) << "still its own type";
}

TEST_F(HistoryNodes, CreateAloneIsOutsideTheAddressSpaceAndWithNamesItIsIn) {
    ObjectPointer<AggregateFunction> bare = AggregateFunction::create();
    ASSERT_NE(bare.get(), nullptr);
    EXPECT_TRUE(bare->getNodeId()->isNull());
    NodeId type;
    EXPECT_NE(Code(bare->getTypeNodeId(&type)), 0u);
    ObjectPointer<AggregateFunction> named = AggregateFunction::create(
        NodeId(), LocalizedText("Mine", "en"), QualifiedName("Mine", 1), LocalizedText("my own", "en"));
    ASSERT_NE(named.get(), nullptr);
    ASSERT_FALSE(named->getNodeId()->isNull()) << "a generated NodeId";
    const NodeId id(named->getNodeId());
    ObjectPointer<BaseNode> found = m_root->getNode(&id);
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(found->getCoreHandle(), named->getCoreHandle());
    EXPECT_EQ(Code(named->getTypeNodeId(&type)), 0u);
    EXPECT_EQ(type.compare(Velquin::Statics::ObjectTypeId_AggregateFunctionType), 0);
}

/* Two threads call one creator at the same moment, round after round (the
 * winner's node removed between rounds): exactly one gets the node, the
 * address space holds that one, and the other gets null. */
TEST_F(HistoryNodes, TwoThreadsCreatingOneAggregateGetOneNodeBetweenThem) {
    const int rounds = 150;
    int doubled = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> ready{0};
        ObjectPointer<AggregateFunction> got[2];
        auto racer = [&](int i) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            got[i] = AggregateFunction::createAverageFunctionObject();
        };
        std::thread a(racer, 0), b(racer, 1);
        a.join();
        b.join();
        const int made = (got[0].get() != nullptr) + (got[1].get() != nullptr);
        if (made != 1) ++doubled;
        ObjectPointer<BaseNode> found = node(2342);
        ASSERT_NE(found.get(), nullptr);
        for (const ObjectPointer<AggregateFunction>& g : got) {
            if (g.get() != nullptr && g->getCoreHandle() != found->getCoreHandle()) ++doubled;
        }
        ASSERT_EQ(Code(found->remove(true)), 0u);
    }
    EXPECT_EQ(doubled, 0) << "rounds in which both threads got a node, or one outside the address space";
}

}  // namespace history_test
