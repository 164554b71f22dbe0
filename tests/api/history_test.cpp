/* History over a loaded server: the configuration objects (defaults, the
 * attached aggregate configuration, properties of another type), the
 * standard aggregate function objects
 * (each creator's NodeId, names, description and type; a taken NodeId; two
 * threads racing for one object), and the history reads' default handling
 * (each request to the node that holds its history, pre-set statuses kept)
 * with the result setters when memory runs out. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/server/transactions.h"
#include "api/serverupcalls.h"
#include "api/values/datavalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserversession.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "tests/utils/test_service_application.h"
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

// Compares and prints as a plain number, so a failed EXPECT_EQ shows the status value and can be
// held against the OpcUa_ constants, which are not of the enumeration type.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// The helper returns a value, and gtest's ASSERT macros need a void function, so a NodeId that is
// not numeric is only recorded as a failure here and the test goes on. The number starts at 0 so
// that the return value is defined in that case.
unsigned int Numeric(const Velquin::INodeId* id) {
    unsigned int number = 0;
    EXPECT_EQ(Code(id->getNumericIdentifier(&number)), 0u);
    return number;
}

// The library loaded and an application initialised as a server (its root with the standard model).
class HistoryNodes : public PelluxFixture::Loaded {
protected:
    // The order matters: the library is loaded before the application is asked for, the
    // description is filled in before initialize, and the root is fetched only after initialize
    // has succeeded. creator() is called here and not in a constructor, so the override of a
    // derived fixture is reached.
    void SetUp() override {
        load(creator());
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:history");
        ASSERT_EQ(Code(m_app->initialize()), 0u);
        m_root = AddressSpaceRoot::instance();
        ASSERT_NE(m_root.get(), nullptr);
    }
    // Goes back through SetUp in reverse. The root pointer is dropped while the application is
    // still initialised, and the application pointer is dropped before the library is unloaded, so
    // no ObjectPointer of the fixture outlives what it points into.
    void TearDown() override {
        m_root = nullptr;
        m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    // A hook for derived fixtures: HistoryReads hands in its own creator here. Null means that the
    // fixture adds no classes of its own.
    virtual Velquin::Creator* creator() { return nullptr; }
    // Looks only in namespace 0, where the standard nodes live. A null result means that no node
    // has that identifier; the aggregate tests use this to check that an identifier is still free.
    ObjectPointer<BaseNode> node(unsigned int identifier) {
        const NodeId id(0, identifier);
        return m_root->getNode(&id);
    }

    ObjectPointer<Velquin::Application> m_app;
    ObjectPointer<AddressSpaceRoot> m_root;
};

// ---------------------------------------------------------------- configurations

constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;

// Every setter of a historical data configuration, with a value that is not its default.
std::vector<unsigned int> SetAll(HistoricalDataConfiguration& c, const Velquin::DateTime& when) {
    // A braced list is evaluated from left to right, so the setters run in the order written and
    // the eight statuses stand in that order. Callers compare with a vector of eight equal
    // statuses; a new setter added here needs that count raised in both tests. The format 9 is
    // outside the enumeration on purpose, to see that it is passed on as it is.
    return {Code(c.setStepped(true)),
            Code(c.setDefinition("linear")),
            Code(c.setMaxTimeInterval(2500.0)),
            Code(c.setMinTimeInterval(100.0)),
            Code(c.setExceptionDeviation(0.5)),
            Code(c.setExceptionDeviationFormat(static_cast<tagEnumExceptionDeviationFormat>(9))),
            Code(c.setStartOfArchive(when)),
            Code(c.setStartOfOnlineArchive(when))};
}

// The format is a parameter because its default depends on the state of the object: 4 is what the
// getter answers when there is no property to read, while an initialised configuration reads the 0
// that its property holds. The other seven defaults are the same in both states.
void ExpectDefaults(const HistoricalDataConfiguration& c, unsigned int format = 4) {
    EXPECT_FALSE(c.getStepped());
    EXPECT_EQ(c.getDefinition(), "");
    EXPECT_EQ(c.getMaxTimeInterval(), 0.0);
    EXPECT_EQ(c.getMinTimeInterval(), 0.0);
    EXPECT_EQ(c.getExceptionDeviation(), 0.0);
    EXPECT_EQ(static_cast<unsigned int>(c.getExceptionDeviationFormat()), format);
    EXPECT_TRUE(c.getStartOfArchive().isNull());
    EXPECT_TRUE(c.getStartOfOnlineArchive().isNull());
}

TEST_F(HistoryNodes, AConfigurationNeverInitialisedAnswersDefaultsAndRefusesSettings) {
    // create() without arguments only makes the object; init never runs, so there are no property
    // nodes for the setters to write to.
    ObjectPointer<HistoricalDataConfiguration> c = HistoricalDataConfiguration::create();
    ASSERT_NE(c.get(), nullptr);
    ExpectDefaults(*c);
    Velquin::DateTime when;
    // A low part of 77 keeps the time from being null, so the refused start times differ from the
    // default that the getters answer.
    when.setLowDateTime(77);
    EXPECT_EQ(SetAll(*c, when), std::vector<unsigned int>(8, cInvalidState));
    EXPECT_EQ(c->getAggregateConfiguration().get(), nullptr);
    ObjectPointer<AggregateConfiguration> a = AggregateConfiguration::create();
    ASSERT_NE(a.get(), nullptr);
    // Getter and setter differ without properties: the setter reports the invalid state, while the
    // getter has no status to return and answers 0. That 0 is the getter's own default and not the
    // 100 which the type declares.
    EXPECT_EQ(Code(a->setPercentDataBad(5)), cInvalidState);
    EXPECT_EQ(a->getPercentDataBad(), 0u);
}

/* Made with names and no aggregate configuration: init builds the type's
 * own, whose declarations hold true, 100, 100, false; every property of
 * the configuration exists, reads its default until set, and reads back
 * what was set. */
TEST_F(HistoryNodes, AConfigurationWithNamesHasEveryPropertyAndItsTypesAggregateConfiguration) {
    // This overload takes NodeId, names and an optional aggregate configuration, and leaves the
    // configuration initialised. The null last argument is what makes init build the aggregate
    // configuration from the type.
    ObjectPointer<HistoricalDataConfiguration> c = HistoricalDataConfiguration::create(
        NodeId(1, 6100), LocalizedText("History", "en"), QualifiedName("History", 1), nullptr);
    ASSERT_NE(c.get(), nullptr);
    ObjectPointer<AggregateConfiguration> a = c->getAggregateConfiguration();
    ASSERT_NE(a.get(), nullptr);
    // The const overload has to give the very same API object as the other one, so the pointers
    // themselves are compared here and not just the core handles.
    EXPECT_EQ(a.get(), static_cast<const HistoricalDataConfiguration&>(*c).getAggregateConfiguration().get());
    EXPECT_TRUE(a->getTreatUncertainAsBad());
    EXPECT_EQ(a->getPercentDataBad(), 100u);
    EXPECT_EQ(a->getPercentDataGood(), 100u);
    EXPECT_FALSE(a->getUseSlopedExtrapolation());
    // Both new values differ from the declared ones (80 against 100, true against false), so the
    // reads below can pass only if the writes reached the properties.
    EXPECT_EQ(Code(a->setPercentDataGood(80)), 0u);
    EXPECT_EQ(Code(a->setUseSlopedExtrapolation(true)), 0u);
    EXPECT_EQ(a->getPercentDataGood(), 80u);
    EXPECT_TRUE(a->getUseSlopedExtrapolation());

    // init gives the format property the Int32 default 0 of its data type.
    ExpectDefaults(*c, 0);
    Velquin::DateTime when;
    // The two halves hold different patterns, and each is checked through another property below:
    // the low half through StartOfArchive, the high half through StartOfOnlineArchive. A mix-up of
    // the halves would show in either check.
    when.setHighDateTime(0x01D00000u);
    when.setLowDateTime(0x12345678u);
    // Zero is the Good status: the same eight calls that an uninitialised configuration refuses
    // are all accepted here.
    EXPECT_EQ(SetAll(*c, when), std::vector<unsigned int>(8, 0u));
    EXPECT_TRUE(c->getStepped());
    EXPECT_EQ(c->getDefinition(), "linear");
    EXPECT_EQ(c->getMaxTimeInterval(), 2500.0);
    EXPECT_EQ(c->getMinTimeInterval(), 100.0);
    EXPECT_EQ(c->getExceptionDeviation(), 0.5);
    EXPECT_EQ(static_cast<unsigned int>(c->getExceptionDeviationFormat()), 9u) << "out of range, unchanged";
    EXPECT_EQ(c->getStartOfArchive().getLowDateTime(), 0x12345678u);
    EXPECT_EQ(c->getStartOfOnlineArchive().getHighDateTime(), 0x01D00000u);
}

/* An aggregate configuration passed in is renamed and attached as it is:
 * not initialised, so it has no properties until its own init. References
 * join nodes that have NodeIds, so the application gives it one. */
TEST_F(HistoryNodes, AnAttachedAggregateConfigurationIsRenamedAndLeftUninitialised) {
    ObjectPointer<AggregateConfiguration> mine = AggregateConfiguration::create();
    ASSERT_NE(mine.get(), nullptr);
    // Name and namespace both differ from what the configuration must end up with, so the checks
    // below can tell that both parts were replaced: "Other" in namespace 3 becomes
    // "AggregateConfiguration" in namespace 0.
    ASSERT_EQ(Code(mine->setBrowseName(QualifiedName("Other", 3))), 0u);
    ASSERT_EQ(Code(mine->setNodeId(NodeId(1, 6201))), 0u);
    ObjectPointer<HistoricalDataConfiguration> c = HistoricalDataConfiguration::create(
        NodeId(1, 6200), LocalizedText("History", "en"), QualifiedName("History", 1), mine);
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(mine->getBrowseName()->getName(), "AggregateConfiguration");
    EXPECT_EQ(mine->getBrowseName()->getNamespaceIndex(), 0u);
    ObjectPointer<AggregateConfiguration> found = c->getAggregateConfiguration();
    ASSERT_NE(found.get(), nullptr);
    // Comparing core handles asks whether both API objects stand for the same node, whatever the
    // pointers are. A second aggregate configuration built by init would have a handle of its own.
    EXPECT_EQ(found->getCoreHandle(), mine->getCoreHandle()) << "no second one built by init";
    EXPECT_FALSE(found->getTreatUncertainAsBad());
    EXPECT_EQ(found->getPercentDataBad(), 0u);
    EXPECT_EQ(found->getPercentDataGood(), 0u);
    EXPECT_FALSE(found->getUseSlopedExtrapolation());
    // Attaching is not initialising: until init runs on the aggregate configuration itself, its
    // getters answer false and 0 and its setters are refused, just as for one that stands alone.
    EXPECT_EQ(Code(found->setTreatUncertainAsBad(true)), cInvalidState);
    ASSERT_EQ(Code(found->init(nullptr)), 0u);
    EXPECT_TRUE(found->getTreatUncertainAsBad()) << "its own init builds the properties";
}

// A child Object named "AggregateConfiguration" that is a plain Object is not an aggregate configuration.
TEST_F(HistoryNodes, APlainObjectOfThatNameIsNoAggregateConfiguration) {
    // This configuration is not initialised, so init cannot have built an aggregate configuration
    // that the getter might find instead of the plain Object.
    ObjectPointer<HistoricalDataConfiguration> c = HistoricalDataConfiguration::create();
    ObjectPointer<Object> plain = Object::create();
    ASSERT_NE(plain.get(), nullptr);
    ASSERT_EQ(Code(c->setNodeId(NodeId(1, 6400))), 0u);
    ASSERT_EQ(Code(plain->setNodeId(NodeId(1, 6401))), 0u);
    // Name and namespace are exactly those that an attached aggregate configuration is given, and
    // the reference below makes the Object a component. Only its type is wrong, so a null answer
    // must come from the type check.
    ASSERT_EQ(Code(plain->setBrowseName(QualifiedName("AggregateConfiguration", 0))), 0u);
    ASSERT_EQ(Code(c->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, plain.get())), 0u);
    EXPECT_EQ(c->getAggregateConfiguration().get(), nullptr);
}

/* A property that holds a value of another type reads as the default: the
 * getters take exactly their type. */
TEST_F(HistoryNodes, APropertyOfAnotherTypeReadsAsTheDefault) {
    ObjectPointer<HistoricalDataConfiguration> c = HistoricalDataConfiguration::create(
        NodeId(1, 6300), LocalizedText("History", "en"), QualifiedName("History", 1), nullptr);
    ASSERT_NE(c.get(), nullptr);
    ObjectPointer<AggregateConfiguration> a = c->getAggregateConfiguration();
    ASSERT_NE(a.get(), nullptr);
    // The node pointers are borrowed: c and a hold the objects and outlive the loop.
    struct Case {
        BaseNode* node;
        const char* property;
        Velquin::Value value;
    };
    Velquin::Value one, eighty, text;
    // Each value would give a visible result if a getter converted it: Int32 1 would read as true,
    // Int32 80 as 80 percent, and the text as a date. The properties expect a Boolean, a UInt32
    // and a DateTime.
    one.setInt32(1);
    eighty.setInt32(80);
    text.setString("2020-01-01");
    const Case cases[] = {{c.get(), "Stepped", one}, {a.get(), "PercentDataBad", eighty},
                          {c.get(), "StartOfArchive", text}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.property);
        Velquin::DataValue value;
        ASSERT_EQ(Code(value.setValue(k.value)), 0u);
        // The property is fetched as a Variable so that its attributes can be written directly.
        // The typed setters of the configuration could not bring in a value of a wrong type.
        ObjectPointer<Variable> property = k.node->getVariable(QualifiedName(k.property, 0));
        ASSERT_NE(property.get(), nullptr);
        // The property's DataType widened to BaseDataType, so that it takes a value of any type.
        Velquin::Value anyType;
        const NodeId baseDataType(0, 24);
        ASSERT_EQ(Code(anyType.setNodeId(&baseDataType)), 0u);
        Velquin::DataValue dataType;
        ASSERT_EQ(Code(dataType.setValue(anyType)), 0u);
        // The DataType has to be widened before the value is written; in the other order the value
        // would meet the property's original type.
        ASSERT_EQ(Code(property->setAttribute(static_cast<tagEnumAttributeId>(14), &dataType, true)), 0u);
        ASSERT_EQ(Code(property->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true)), 0u);
    }
    EXPECT_FALSE(c->getStepped());
    // The expected 0 tells three cases apart: 80 would mean that the Int32 was converted, 100 that
    // the declared value was still there, and 0 is the getter's default for a value it does not
    // take.
    EXPECT_EQ(a->getPercentDataBad(), 0u);
    EXPECT_TRUE(c->getStartOfArchive().isNull());
}

// ---------------------------------------------------------------- aggregate functions

/* The standard aggregates as their Part lists them (37): creator, NodeId in
 * namespace 0, name, length of the description. Written from the Part, not
 * from the generator's table. */
struct Standard {
    // The creators are static member functions, so a plain function pointer can hold one and the
    // test can call each row's creator without an object.
    ObjectPointer<AggregateFunction> (*create)();
    unsigned int identifier;
    const char* name;
    // Counted as std::string counts it, without a terminating zero. For Average the text "Retrieve
    // the average value of the data over the interval." has 57 characters, full stop included.
    size_t descriptionLength;
};
// One row per creator. The identifiers do not run in sequence (TimeAverage is 2343, TimeAverage2
// is 11285), so a row cannot be derived from its neighbour and has to be written out in full.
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
    // Guards the table itself: a row lost or added by mistake would otherwise just change how many
    // creators the loop tests.
    ASSERT_EQ(sizeof(cStandards) / sizeof(cStandards[0]), 37u);
    for (const Standard& s : cStandards) {
        SCOPED_TRACE(s.name);
        // The identifier must be free before the creator runs, or the null and non-null answers
        // below would say nothing about the creator. An ASSERT in this loop ends the whole test,
        // and the trace names the row at which it stopped.
        ASSERT_EQ(node(s.identifier).get(), nullptr) << "the standard model has no aggregate function objects";
        ObjectPointer<AggregateFunction> made = s.create();
        ASSERT_NE(made.get(), nullptr);
        EXPECT_EQ(made->getNodeId()->getNamespaceIndex(), 0u);
        EXPECT_EQ(Numeric(made->getNodeId()), s.identifier);
        EXPECT_EQ(made->getBrowseName()->getName(), s.name);
        EXPECT_EQ(made->getBrowseName()->getNamespaceIndex(), 0u);
        EXPECT_EQ(made->getDisplayName()->getText(), s.name);
        EXPECT_EQ(made->getDisplayName()->getLocale(), "en");
        // Only the length is compared, which catches a lost or added character; two full texts are
        // looked at in the next test.
        EXPECT_EQ(made->getDescription()->getText().size(), s.descriptionLength);
        EXPECT_EQ(made->getDescription()->getLocale(), "en");
        EXPECT_EQ(made->getNodeClass(), static_cast<tagEnumNodeClass>(1));
        NodeId type;
        EXPECT_EQ(Code(made->getTypeNodeId(&type)), 0u);
        // compare answers 0 for equal NodeIds. The type is read back through the node, so this
        // also shows that the creator gave the object its type definition.
        EXPECT_EQ(type.compare(Velquin::Statics::ObjectTypeId_AggregateFunctionType), 0);
        // In the address space, the same node.
        ObjectPointer<BaseNode> found = node(s.identifier);
        ASSERT_NE(found.get(), nullptr);
        EXPECT_EQ(found->getCoreHandle(), made->getCoreHandle());
        // The first object now holds the NodeId, so the same creator finds it taken and answers
        // null instead of handing out the existing node.
        EXPECT_EQ(s.create().get(), nullptr) << "a second call";
    }
}

TEST_F(HistoryNodes, TheStartDescriptionKeepsItsTrailingBlank) {
    ObjectPointer<AggregateFunction> start = AggregateFunction::createStartFunctionObject();
    ASSERT_NE(start.get(), nullptr);
    const std::string text = start->getDescription()->getText();
    // The same 88 as in the table, with the blank counted; a text trimmed at the end would have 87
    // characters.
    ASSERT_EQ(text.size(), 88u);
    EXPECT_EQ(text.back(), ' ');
    EXPECT_EQ(AggregateFunction::createAverageFunctionObject()->getDescription()->getText(),
              "Retrieve the average value of the data over the interval.");
}

TEST_F(HistoryNodes, ATakenNodeIdGivesNullAndLeavesThatNodeAlone) {
    ObjectPointer<Object> mine = Object::create();
    ASSERT_NE(mine.get(), nullptr);
    // 2350 is the identifier of Range in the table, so createRangeFunctionObject must run into
    // this node.
    const NodeId taken(0, 2350);
    ASSERT_EQ(Code(mine->setNodeId(taken)), 0u);
    ASSERT_EQ(Code(mine->setBrowseName(QualifiedName("Mine", 1))), 0u);
    // init puts the Object into the address space. Without it the NodeId would only be noted on
    // the object and would not yet be taken there.
    ASSERT_EQ(Code(mine->init(nullptr)), 0u);
    EXPECT_EQ(AggregateFunction::createRangeFunctionObject().get(), nullptr);
    ObjectPointer<Object> found = m_root->getObject(&taken);
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(found->getCoreHandle(), mine->getCoreHandle());
    // Name, handle and type are all checked, because a creator that failed halfway could have
    // renamed or retyped the node it found before it gave up.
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
    // Only a failure is asked for, not a certain status: without init the object has no type
    // definition to report.
    EXPECT_NE(Code(bare->getTypeNodeId(&type)), 0u);
    // The null NodeId asks for a generated one, and this overload runs init. That is why the
    // object can be found through the root afterwards, unlike the bare one above.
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
    // Whether the threads really collide depends on the scheduler, so a single round could pass by
    // luck. Many rounds make an unguarded gap between check and insert likely to show.
    const int rounds = 150;
    int doubled = 0;
    for (int round = 0; round < rounds; ++round) {
        // A start gate, made anew for each round so that it begins at 0. Each thread counts itself
        // in and then waits until the count is 2, so neither calls the creator before the other is
        // running.
        std::atomic<int> ready{0};
        ObjectPointer<AggregateFunction> got[2];
        auto racer = [&](int i) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            // Each thread writes only its own slot, so the array needs no lock; the joins below
            // make both results visible to the main thread.
            got[i] = AggregateFunction::createAverageFunctionObject();
        };
        std::thread a(racer, 0), b(racer, 1);
        a.join();
        b.join();
        const int made = (got[0].get() != nullptr) + (got[1].get() != nullptr);
        // Any count other than 1 is wrong: 2 means that both threads got an object, 0 that neither
        // did.
        if (made != 1) ++doubled;
        ObjectPointer<BaseNode> found = node(2342);
        ASSERT_NE(found.get(), nullptr);
        for (const ObjectPointer<AggregateFunction>& g : got) {
            // A returned object must be the one in the address space. If both threads got an
            // object, one of them fails here too, so a single bad round can raise the counter by
            // more than one; only zero has a meaning at the end.
            if (g.get() != nullptr && g->getCoreHandle() != found->getCoreHandle()) ++doubled;
        }
        // Frees the NodeId for the next round. If the node stayed, both creators would find it
        // taken and the next round would count as failed.
        ASSERT_EQ(Code(found->remove(true)), 0u);
    }
    EXPECT_EQ(doubled, 0) << "rounds in which both threads got a node, or one outside the address space";
}

// ---------------------------------------------------------------- history reads

constexpr unsigned int cGood = OpcUa_Good;
// The answer of the default handlers for a node that was accepted but has no history to give. It
// shows that the request got as far as a handler, where BadNodeIdUnknown shows that it did not.
constexpr unsigned int cGoodNoData = OpcUa_GoodNoData;
constexpr unsigned int cUnknown = OpcUa_BadNodeIdUnknown;
constexpr unsigned int cPointInvalid = OpcUa_BadContinuationPointInvalid;
constexpr unsigned int cOutOfMemory = OpcUa_BadOutOfMemory;
constexpr unsigned int cObjectsFolder = 85;
constexpr unsigned int cServerStatusCurrentTime = 2258;
// call() puts this one into namespace 1 and all other identifiers into namespace 0.
constexpr unsigned int cNoSuchNode = 987654;
// Only the address is used; the value is never read or set.
int g_pendingCall;  // its address stands for the stack's handle of a pending call
// A global, because the Variable objects are made by the library through the creator and the test
// holds no pointer to them. It outlives each test, so SetUp puts it back to 0.
std::atomic<int> g_rawCalls{0};

// A Variable whose raw history handler notes its call and leaves the answer to the default.
class NotingVariable : public Variable {
public:
    explicit NotingVariable(void* core) : Variable(core) {}
    // Counts and then forwards, so the statuses that the tests see are still those of the default
    // handler.
    tagEnumStatusCode handleHistoryReadRawRequest(HistoryReadRawTransaction* t, HistoryReadRawRequest* r) override {
        ++g_rawCalls;
        return Variable::handleHistoryReadRawRequest(t, r);
    }
};

class NotingCreator : public Velquin::Creator {
public:
    // Replaces the class of the server's Variable objects. This is how a Variable of the standard
    // model, which no test creates, comes to count its calls.
    Variable* createServerVariable(void* handle) override { return new NotingVariable(handle); }
};

// Fails the next allocation of the installed allocator on the arming thread; the system heap otherwise.
std::atomic<bool> g_failNext{false};
std::atomic<std::thread::id> g_armedThread{};
void* FailingAllocate(size_t size) {
    // The thread is tested first, so an allocation on another thread does not use up the flag. The
    // exchange clears the flag in the same step: exactly one allocation fails and the next one
    // succeeds.
    if (std::this_thread::get_id() == g_armedThread.load() && g_failNext.exchange(false)) return nullptr;
    return malloc(size);
}
// Growing a block never fails here; only new blocks are refused.
void* PlainReallocate(void* pointer, size_t size) { return realloc(pointer, size); }
void PlainFree(void* pointer) { free(pointer); }

/* The server of HistoryNodes with a session, the recording response sink
 * and the object interface's table; the history read calls are made as the
 * stack adapter makes them and handed to the default handleRequests. */
class HistoryReads : public HistoryNodes {
protected:
    Velquin::Creator* creator() override { return &m_creator; }
    // The base part comes first, since a session needs a loaded and initialised server. The
    // response sink is installed before any call is made, so that answers have somewhere to go.
    void SetUp() override {
        HistoryNodes::SetUp();
        g_rawCalls = 0;
        TestServiceApplication::install();
        ASSERT_EQ(globals_server_advise(), 0u);
        m_session = new QxServerSession();
        m_session->setSessionNumber(5);
        m_session->setActivated(true);
    }
    void TearDown() override {
        // Runs after a test that stopped early too, so calls may still be open. They are completed
        // first, then the continuation points are moved out of the session and released, and only
        // then is the session dropped. The library is unloaded last, by the base part.
        for (KwCmnPointer<QxServerHistoryReadTransaction>& made : m_made) made->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        left.clear();
        m_session = nullptr;
        TestServiceApplication::uninstall();
        HistoryNodes::TearDown();
    }

    // One call of the kind, one request per NodeId (a pre-set status where given, else Good).
    template <class CoreTransaction, class CoreRequest>
    KwCmnPointer<CoreTransaction> call(const std::vector<unsigned int>& nodes, std::vector<KwCmnPointer<CoreRequest>>& requests,
                                       const std::vector<unsigned int>& preset = {}) {
        KwCmnPointer<CoreTransaction> t(new CoreTransaction(static_cast<tagEnumTimestampsToReturn>(2), false, m_session.get(),
                                                            nullptr, &g_pendingCall, 17, nullptr, 0, 0));
        // Requests are made in the order of the NodeIds, so index i in nodes, preset, requests and
        // the result of statuses() is the same item.
        for (size_t i = 0; i < nodes.size(); ++i) {
            KwCmnPointer<CoreRequest> r(new CoreRequest(t.get()));
            r->getRequestDetails_API()->m_nodeId.setNumeric_API(nodes[i] == cNoSuchNode ? 1 : 0, nodes[i]);
            // preset may be shorter than nodes or empty: items beyond its end, and those given
            // Good, keep the status they were made with.
            if (i < preset.size() && preset[i] != cGood) r->setStatusCode_API(QxStatus(preset[i]));
            t->addRequest(r.get());
            // The caller's reference keeps the request alive after its completion, so its final
            // status can still be read.
            requests.push_back(r);
        }
        m_session->onStartAsyncRequestProcessing(t.get());
        // TearDown completes whatever is listed here, so a test need not end its calls itself.
        m_made.push_back(t.get());
        return t;
    }
    template <class T>
    static ObjectPointer<T> twin(ApiObject* core) {
        // The tests build core objects, as the stack adapter would, but call the handlers on the
        // API object that belongs to them; this gets one from the other.
        return PelluxFixture::TwinOf<T>(core);
    }
    template <class CoreRequest>
    static std::vector<unsigned int> statuses(const std::vector<KwCmnPointer<CoreRequest>>& requests) {
        std::vector<unsigned int> out;
        for (const KwCmnPointer<CoreRequest>& r : requests) out.push_back(static_cast<unsigned int>(r->getStatusCode_API()));
        return out;
    }

    // The library holds the address of this creator from load to unload. As a member it lives
    // until after TearDown, which is long enough.
    NotingCreator m_creator;
    KwCmnPointer<QxServerSession> m_session;
    // Held by the common base class, so raw, processed and event calls fit in one list.
    std::vector<KwCmnPointer<QxServerHistoryReadTransaction>> m_made;
};

/* Raw and processed reads go to the Variable the item names: an Object or an
 * unknown NodeId answers BadNodeIdUnknown, a pre-set status is kept and its
 * request never reaches a handler; the call itself answers Good. */
TEST_F(HistoryReads, RawAndProcessedReadsReachOnlyVariables) {
    const std::vector<unsigned int> nodes = {cObjectsFolder, cServerStatusCurrentTime, cNoSuchNode,
                                             cServerStatusCurrentTime};
    // Only the last item is pre-set. It names the same Variable as the second, so any difference
    // between their answers comes from the status and not from the node.
    const std::vector<unsigned int> preset = {cGood, cGood, cGood, cPointInvalid};
    std::vector<KwCmnPointer<QxServerHistoryReadRawRequest>> raw;
    KwCmnPointer<QxServerHistoryReadRawTransaction> rawCall =
        call<QxServerHistoryReadRawTransaction>(nodes, raw, preset);
    ObjectPointer<HistoryReadRawTransaction> rawTwin = twin<HistoryReadRawTransaction>(rawCall.get());
    ASSERT_NE(rawTwin.get(), nullptr);
    ObjectPointer<HistoryReadRawRequest> first = rawTwin->getRequests().at(1);
    const NodeId firstId = first->getNodeId();
    EXPECT_EQ(Numeric(&firstId), cServerStatusCurrentTime);
    ASSERT_NE(first->getVariable().get(), nullptr);
    EXPECT_EQ(rawTwin->getRequests().at(0)->getVariable().get(), nullptr) << "an Object is no Variable";
    // Traced by item: the folder is no Variable and answers BadNodeIdUnknown, the Variable's
    // default answers GoodNoData, the unknown node answers BadNodeIdUnknown, and the last keeps
    // its BadContinuationPointInvalid. The failed items do not turn the status of the call bad.
    EXPECT_EQ(Code(rawTwin->handleRequests()), cGood);
    EXPECT_EQ(statuses(raw), (std::vector<unsigned int>{cUnknown, cGoodNoData, cUnknown, cPointInvalid}));
    EXPECT_EQ(g_rawCalls.load(), 1) << "the Variable's handler, once: not for the pre-set item";

    std::vector<KwCmnPointer<QxServerHistoryReadProcessedRequest>> processed;
    KwCmnPointer<QxServerHistoryReadProcessedTransaction> processedCall =
        call<QxServerHistoryReadProcessedTransaction>(nodes, processed, preset);
    ObjectPointer<HistoryReadProcessedTransaction> processedTwin =
        twin<HistoryReadProcessedTransaction>(processedCall.get());
    ASSERT_NE(processedTwin.get(), nullptr);
    // call() sets no times. This is checked first because the BadInvalidArgument expected below
    // rests on it.
    EXPECT_TRUE(processedTwin->getStartTime().isNull());
    EXPECT_EQ(Code(processedTwin->handleRequests()), cGood);
    // The Variable's default: without start and end time the call's details are invalid.
    EXPECT_EQ(statuses(processed), (std::vector<unsigned int>{cUnknown, static_cast<unsigned int>(OpcUa_BadInvalidArgument),
                                                              cUnknown, cPointInvalid}));
}

/* Event reads go to Objects only: a View, a Variable or an unknown NodeId
 * answers BadNodeIdUnknown; an Object's default answers GoodNoData. */
TEST_F(HistoryReads, EventReadsReachOnlyObjects) {
    ObjectPointer<View> view = View::create();
    ASSERT_NE(view.get(), nullptr);
    ASSERT_EQ(Code(view->setNodeId(NodeId(1, 4711))), 0u);
    ASSERT_EQ(Code(view->setBrowseName(QualifiedName("AView", 1))), 0u);
    // The View has to be in the address space, or its BadNodeIdUnknown would only show that the
    // node was not found, not that a View is turned away.
    ASSERT_EQ(Code(view->init(nullptr)), 0u);
    std::vector<KwCmnPointer<QxServerHistoryReadEventRequest>> events;
    KwCmnPointer<QxServerHistoryReadEventTransaction> eventCall = call<QxServerHistoryReadEventTransaction>(
        {cObjectsFolder, cServerStatusCurrentTime, cNoSuchNode, cObjectsFolder}, events,
        {cGood, cGood, cGood, cPointInvalid});
    // Built by hand, because call() can name nodes in namespace 0 only, apart from cNoSuchNode. It
    // is added before handleRequests, so it takes part in the same run as the fifth item.
    KwCmnPointer<QxServerHistoryReadEventRequest> onView(new QxServerHistoryReadEventRequest(eventCall.get()));
    onView->getRequestDetails_API()->m_nodeId.setNumeric_API(1, 4711);
    eventCall->addRequest(onView.get());
    events.push_back(onView);
    ObjectPointer<HistoryReadEventTransaction> twinCall = twin<HistoryReadEventTransaction>(eventCall.get());
    ASSERT_NE(twinCall.get(), nullptr);
    EXPECT_EQ(Code(twinCall->handleRequests()), cGood);
    EXPECT_EQ(statuses(events), (std::vector<unsigned int>{cGoodNoData, cUnknown, cUnknown, cPointInvalid, cUnknown}));
}

/* The three history kinds share one list of points per session: with room
 * for one, an event point takes the place of a raw point whose id was handed
 * out, and is refused while the raw point still waits for its call to end. */
TEST_F(HistoryReads, RawAndEventPointsShareTheSessionsHistoryLimit) {
    // With a limit of one, the second point can be kept only if the first gives way, so one raw
    // and one event point are enough to show that they share the limit.
    ASSERT_EQ(Code(m_app->setMaxHistoryContinuationPoints(1)), 0u);
    for (const bool handedOut : {true, false}) {
        SCOPED_TRACE(handedOut ? "raw point handed out" : "raw point not handed out yet");
        std::vector<KwCmnPointer<QxServerHistoryReadRawRequest>> raw;
        KwCmnPointer<QxServerHistoryReadRawTransaction> rawCall =
            call<QxServerHistoryReadRawTransaction>({cServerStatusCurrentTime}, raw);
        ObjectPointer<HistoryReadRawRequest> rawRequest =
            twin<HistoryReadRawTransaction>(rawCall.get())->getRequests().at(0);
        ObjectPointer<HistoryReadRawContinuationPoint> rawPoint;
        ASSERT_EQ(Code(rawRequest->createContinuationPoint(rawPoint)), cGood);
        ASSERT_EQ(Code(rawRequest->setContinuationPoint(rawPoint)), cGood);
        if (handedOut) {
            // Completing the request is what hands the point's id to the client. From then on the
            // point may be displaced; before that it belongs to an answer still to be sent.
            ASSERT_EQ(Code(rawRequest->complete()), cGood);
        }

        std::vector<KwCmnPointer<QxServerHistoryReadEventRequest>> events;
        KwCmnPointer<QxServerHistoryReadEventTransaction> eventCall =
            call<QxServerHistoryReadEventTransaction>({cObjectsFolder}, events);
        ObjectPointer<HistoryReadEventRequest> eventRequest =
            twin<HistoryReadEventTransaction>(eventCall.get())->getRequests().at(0);
        ObjectPointer<HistoryReadEventContinuationPoint> eventPoint;
        ASSERT_EQ(Code(eventRequest->createContinuationPoint(eventPoint)), cGood);
        EXPECT_EQ(Code(eventRequest->setContinuationPoint(eventPoint)),
                  handedOut ? cGood : static_cast<unsigned int>(OpcUa_BadNoContinuationPoints));
        // A refused point is not left on the request, so the answer does not carry an id that the
        // session does not know.
        EXPECT_EQ(eventRequest->hasContinuationPoint(), handedOut);
        eventRequest->complete();
        // In the other pass the raw request was completed above. Here it had to stay open until
        // the event point had been tried.
        if (!handedOut) rawRequest->complete();
        // Empties the session, so that the second pass does not start with a point left over from
        // the first.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
    }
}

/* The result setters copy through a temporary list: when it cannot be
 * allocated the item is completed with BadOutOfMemory, and a handler that
 * goes on to complete it cannot make it answer Good without its data. */
TEST_F(HistoryReads, ResultsThatCannotBeListedCompleteTheItemWithOutOfMemory) {
    // Blocks from before the switch may be freed during it, and blocks from malloc after it. Both
    // work only if the library's usual allocator is the system heap as well.
    ASSERT_NE(QxMemoryIsSystemHeap(), 0) << "the failing allocator hands out system heap blocks";
    std::vector<KwCmnPointer<QxServerHistoryReadRawRequest>> raw;
    KwCmnPointer<QxServerHistoryReadRawTransaction> rawCall =
        call<QxServerHistoryReadRawTransaction>({cServerStatusCurrentTime, cServerStatusCurrentTime}, raw);
    std::vector<KwCmnPointer<QxServerHistoryReadEventRequest>> events;
    KwCmnPointer<QxServerHistoryReadEventTransaction> eventCall =
        call<QxServerHistoryReadEventTransaction>({cObjectsFolder}, events);
    ObjectPointer<HistoryReadRawRequest> starved = twin<HistoryReadRawTransaction>(rawCall.get())->getRequests().at(0);
    ObjectPointer<HistoryReadRawRequest> fed = twin<HistoryReadRawTransaction>(rawCall.get())->getRequests().at(1);
    ObjectPointer<HistoryReadEventRequest> starvedEvents =
        twin<HistoryReadEventTransaction>(eventCall.get())->getRequests().at(0);
    // The vectors must not be empty, since the setters would then have nothing to list and no
    // allocation to fail. They are filled before the failing allocator is installed.
    std::vector<Velquin::DataValue> values(3);
    std::vector<Velquin::HistoryEventFieldList> fieldLists(2);

    // Set before the allocator is installed, so that no call of FailingAllocate compares with an
    // empty thread id.
    g_armedThread = std::this_thread::get_id();
    ASSERT_EQ(QxInitializeMemorySystem(FailingAllocate, PlainReallocate, PlainFree), 0u);
    g_failNext = true;
    const unsigned int data = Code(starved->setDataValues(values));
    // Raised again because the failed allocation in setDataValues has cleared it.
    g_failNext = true;
    const unsigned int fields = Code(starvedEvents->setEvents(fieldLists));
    // Lowered in case the last setter made no allocation; otherwise the flag would stay up for
    // whatever allocates next. The two statuses are checked only after the usual allocator is
    // back.
    g_failNext = false;
    QxUninitializeMemorySystem();

    EXPECT_EQ(data, cOutOfMemory);
    EXPECT_EQ(fields, cOutOfMemory);
    // The handler carries on as if all went well.
    starved->setStatusCode(static_cast<tagEnumStatusCode>(cGood));
    starved->complete();
    starvedEvents->setStatusCode(static_cast<tagEnumStatusCode>(cGood));
    starvedEvents->complete();
    // The core request is what the client's answer is made from, so the check is made there and
    // not on the API object: neither the later Good status nor the second completion has replaced
    // the failure.
    EXPECT_EQ(static_cast<unsigned int>(raw[0]->getStatusCode_API()), cOutOfMemory);
    EXPECT_EQ(static_cast<unsigned int>(events[0]->getStatusCode_API()), cOutOfMemory);
    // With memory the copies are made, and an empty vector clears them.
    EXPECT_EQ(Code(fed->setDataValues(values)), cGood);
    // An empty vector is a valid input and answers Good; it is not taken for a failed allocation.
    EXPECT_EQ(Code(fed->setDataValues({})), cGood);
    fed->complete();
}

}  // namespace history_test
