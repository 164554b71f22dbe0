// Content, event and data change filters, aggregate configurations, filter
// results and the query structures as value classes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/array_failures.h"
#include "api/values/aggregateconfiguration.h"
#include "api/values/contentfilter.h"
#include "api/values/contentfilterelement.h"
#include "api/values/contentfilterelementresult.h"
#include "api/values/contentfilterresult.h"
#include "api/values/datachangefilter.h"
#include "api/values/eventfilter.h"
#include "api/values/nodetypedescription.h"
#include "api/values/parsingresult.h"
#include "api/values/querydatadescription.h"
#include "api/values/querydataset.h"
#include "capi/QxRecords.h"
#include "capi/nth_allocation.h"
#include "opcua_statuscodes.h"
#include "test_status.h"

namespace filterclasses_test {

using namespace Velquin;

// The codes are kept as unsigned int so that they compare directly with what code() yields in the
// expectations. The operators keep their enum type because setFilterOperator takes it; they are
// made from plain numbers, and the tests read the same numbers back, for example 14u for cOfType
// and 0u for cEquals.
const unsigned int cGood = OpcUa_Good;
const unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
const unsigned int cOutOfMemory = OpcUa_BadOutOfMemory;
const tagEnumFilterOperator cOfType = static_cast<tagEnumFilterOperator>(14);
const tagEnumFilterOperator cEquals = static_cast<tagEnumFilterOperator>(0);
const tagEnumFilterOperator cAnd = static_cast<tagEnumFilterOperator>(10);

// The installed allocator counts (nothing may be left) and fails on demand;
// the struct lock exists as QxInit makes it.
class FilterClasses : public NthAllocation::Fixture {};

// The setters for status codes take the enum, while the tests write codes as unsigned literals
// such as 0x80340000u. The cast carries the value over unchanged, including numbers that have no
// name in this test.
tagEnumStatusCode status(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }

// The range constructor converts each enum value to unsigned int and keeps the order, so a whole
// list can be compared with == against a vector of literals. An empty input gives an empty vector.
std::vector<unsigned int> codes(const std::vector<tagEnumStatusCode>& values) {
    return std::vector<unsigned int>(values.begin(), values.end());
}

// A select clause of the base event type with a browse path of the given names.
SimpleAttributeOperand selectClause(const std::vector<std::string>& path) {
    // The order of the names is the order of the browse path: {"EnabledState", "Id"} puts
    // "EnabledState" at index 0 and "Id" at index 1, both in namespace 0. The status of
    // addBrowsePath is not looked at here, so a failed append shows up later as a wrong count or
    // name in the calling test.
    SimpleAttributeOperand clause;
    clause.getTypeDefinitionId()->setNumeric(0, 2041);
    for (const std::string& name : path) clause.addBrowsePath(QualifiedName(name, 0));
    clause.setAttributeId(static_cast<tagEnumAttributeId>(13));
    return clause;
}

// Both setters receive the address of a local that ends with this function, while the returned
// operand lives on. The helper therefore relies on setNodeId and setLiteralOperand copying what
// they are given; a setter that kept the pointer would leave the operand referring to a dead
// object.
FilterOperand literalNodeId(unsigned int id) {
    LiteralOperand literal;
    NodeId type(0, id);
    literal.getValue()->setNodeId(&type);
    FilterOperand operand;
    operand.setLiteralOperand(&literal);
    return operand;
}

// The index names another element of the same content filter by its position. In {And(1, 2),
// OfType, Equals} the And at position 0 refers to the elements at positions 1 and 2. The helper
// does not check that such an element exists, and it can also be used on an element that belongs
// to no filter.
FilterOperand elementIndex(unsigned int index) {
    ElementOperand element;
    element.setIndex(index);
    FilterOperand operand;
    operand.setElementOperand(&element);
    return operand;
}

// Operands are appended one by one, so operand j of the result is operands[j]. This matters to the
// tests that ask for an operand by position and expect its kind there.
ContentFilterElement element(tagEnumFilterOperator op, const std::vector<FilterOperand>& operands) {
    ContentFilterElement e;
    e.setFilterOperator(op);
    for (const FilterOperand& operand : operands) e.addFilterOperand(operand);
    return e;
}

// OfType with one literal NodeId operand.
ContentFilterElement ofType(unsigned int id) { return element(cOfType, {literalNodeId(id)}); }

// The order of the elements has to be kept, because operands made by elementIndex refer to
// elements by position. Putting an element in front of the others would shift what those indexes
// mean.
ContentFilter filterOf(const std::vector<ContentFilterElement>& elements) {
    ContentFilter filter;
    for (const ContentFilterElement& e : elements) filter.addElement(e);
    return filter;
}

// The filter is read back in several forms: through the view pointers, as a vector of copies and
// through an out parameter. After that it is changed through its where clause, replaced and
// offered a null, with the element count going from 1 to 2 to 3 and staying at 3.
TEST_F(FilterClasses, EventFilterReadsBackItsClauses) {
    EventFilter filter;
    ASSERT_EQ(code(filter.addSelectClause(selectClause({"Message"}))), cGood);
    ASSERT_EQ(code(filter.addSelectClause(selectClause({"Severity"}))), cGood);
    ASSERT_EQ(code(filter.setWhereClause(filterOf({ofType(2041)}))), cGood);

    // The count is asserted, not just expected, because the next lines dereference the pointers
    // that getSelectClause returns for indexes 0 and 1. A wrong count must end the test before
    // they are used.
    ASSERT_EQ(filter.getSelectClauseCount(), 2u);
    EXPECT_EQ(filter.getSelectClause(0)->getBrowsePath(0)->getName(), "Message");
    EXPECT_EQ(filter.getSelectClause(1)->getBrowsePath(0)->getName(), "Severity");
    const std::vector<SimpleAttributeOperand> clauses = filter.getSelectClauses();
    ASSERT_EQ(clauses.size(), 2u);
    EXPECT_EQ(clauses[1].getBrowsePath(0)->getName(), "Severity");
    ASSERT_EQ(filter.getWhereClause()->getElementCount(), 1u);
    // This pointer leads into the filter's own views. It is used up before the where clause is
    // changed further down, since such a change rebuilds the views and the pointer could then
    // refer to something that is gone.
    const IContentFilterElement* root = filter.getWhereClause()->getElement(0);
    EXPECT_EQ(static_cast<unsigned int>(root->getFilterOperator()), 14u);
    ASSERT_EQ(root->getFilterOperandCount(), 1u);
    EXPECT_EQ(static_cast<unsigned int>(root->getFilterOperand(0)->getType()), 1u) << "Literal";
    LiteralOperand literal;
    // This getter fills an object of the caller and reports success apart from the value, so the
    // status is asserted before the literal is read. The NodeId found in it must be the one that
    // ofType(2041) put in.
    ASSERT_EQ(code(root->getFilterOperand(0)->getLiteralOperand(literal)), cGood);
    EXPECT_TRUE(literal.getValue()->getNodeId() == NodeId(0, 2041u));

    // An element appended through the where clause lands in the filter's own record.
    const EventFilter before(filter);
    // The copy named before was taken while there was one element. After this append the filter
    // must have two and the copy still one, which also makes the two unequal. If they shared a
    // record, both counts would be 2.
    ASSERT_EQ(code(filter.getWhereClause()->addElement(ofType(2782))), cGood);
    EXPECT_EQ(filter.getWhereClause()->getElementCount(), 2u);
    EXPECT_TRUE(filter != before);
    EXPECT_EQ(before.getWhereClause()->getElementCount(), 1u) << "the copy is its own";

    // Three elements over two.
    const ContentFilter three = filterOf({element(cAnd, {elementIndex(1), elementIndex(2)}), ofType(2041),
                                          element(cEquals, {literalNodeId(7), literalNodeId(7)})});
    // Setting replaces the where clause and does not append to it: the filter holds two elements
    // at this point and must hold three afterwards, not five.
    ASSERT_EQ(code(filter.setWhereClause(three)), cGood);
    ASSERT_EQ(filter.getWhereClause()->getElementCount(), 3u);
    // compare returns 0 for equal contents, so the last element is checked with its operands and
    // not merely its operator. It sits at index 2, a position the clause did not have before it
    // was replaced.
    EXPECT_EQ(filter.getWhereClause()->getElement(2)->compare(three.getElement(2)), 0);
    EXPECT_EQ(static_cast<unsigned int>(filter.getWhereClause()->getElement(2)->getFilterOperator()), 0u);

    // A null where clause is refused and changes nothing.
    EXPECT_EQ(code(filter.setWhereClause(static_cast<const IContentFilter*>(nullptr))), cInvalidArgument);
    // The count must still be 3 from the replacement above. A setter that cleared the old clause
    // before looking at its argument would leave 0 here.
    EXPECT_EQ(filter.getWhereClause()->getElementCount(), 3u);
}

TEST_F(FilterClasses, FilterOperandCopiesKeepTheirKindsInOrder) {
    const ContentFilterElement e = element(cAnd, {literalNodeId(58), elementIndex(2)});
    // The vector holds operands that were copied out of the element. Their kinds must match the
    // order in which they went in: the literal first with type 1, then the element index with type
    // 2.
    const std::vector<FilterOperand> operands = e.getFilterOperands();
    ASSERT_EQ(operands.size(), 2u);
    EXPECT_EQ(static_cast<unsigned int>(operands[0].getType()), 1u);
    EXPECT_EQ(static_cast<unsigned int>(operands[1].getType()), 2u);
    ElementOperand index;
    ASSERT_EQ(code(operands[1].getElementOperand(index)), cGood);
    EXPECT_EQ(index.getIndex(), 2u);
    // The copies own their operand records: the element's stay as they were.
    FilterOperand own = operands[1];
    // The change is made on a copy of a copy. The variable index already holds 2 from the earlier
    // read and is filled again from the element, so if setElementOperand wrote through to a shared
    // operand record, the last expectation would see 5.
    ElementOperand five;
    five.setIndex(5);
    ASSERT_EQ(code(own.setElementOperand(&five)), cGood);
    ASSERT_EQ(code(e.getFilterOperand(1)->getElementOperand(index)), cGood);
    EXPECT_EQ(index.getIndex(), 2u);
}

/* Views two levels down (the operands of the where clause's elements, the
 * browse paths of the select clauses) show the record after every change of
 * the filter, made on the owning filter or through a view of it; ASan sees
 * a view left on a freed block. */
void ExpectShows(const IEventFilter& filter, const EventFilterStruct& want) {
    // Two things are compared at every level. Handles are checked against addresses inside the
    // filter's live record, and values against want, which is a separate copy. Equal values alone
    // would not be enough, because a view left on an old array could still show the right contents
    // while no longer following the record.
    const auto* record = static_cast<const EventFilterStruct*>(filter.getInternHandle());
    // ASSERT leaves this helper but not the calling test, and it can be used here because the
    // function returns void. It guards the loop below, which indexes the arrays of want and of the
    // filter with the same count.
    ASSERT_EQ(filter.getSelectClauseCount(), want.m_noOfSelectClauses);
    for (unsigned int i = 0; i < want.m_noOfSelectClauses; ++i) {
        const ISimpleAttributeOperand* clause = filter.getSelectClause(i);
        EXPECT_EQ(clause->getInternHandle(), &record->m_selectClauses[i]);
        ASSERT_EQ(clause->getBrowsePathCount(), want.m_selectClauses[i].m_noOfBrowsePath);
        for (unsigned int j = 0; j < clause->getBrowsePathCount(); ++j) {
            // The path entry is the second level down: its address depends on the clause array and
            // on the path array inside that clause. If either array was replaced without
            // rebinding, the address differs.
            EXPECT_EQ(clause->getBrowsePath(j)->getInternHandle(), &record->m_selectClauses[i].m_browsePath[j]);
            EXPECT_EQ(clause->getBrowsePath(j)->getName(), want.m_selectClauses[i].m_browsePath[j].m_name);
        }
    }
    // The where clause is a member inside the event filter's record and not a separate block, so
    // its view must sit at the address of m_whereClause. The elements and operands below it are
    // reached through arrays of their own.
    const IContentFilter* where = filter.getWhereClause();
    EXPECT_EQ(where->getInternHandle(), &record->m_whereClause);
    ASSERT_EQ(where->getElementCount(), want.m_whereClause.m_noOfElements);
    for (unsigned int i = 0; i < where->getElementCount(); ++i) {
        const IContentFilterElement* e = where->getElement(i);
        const ContentFilterElementStruct& w = want.m_whereClause.m_elements[i];
        EXPECT_EQ(e->getInternHandle(), &record->m_whereClause.m_elements[i]);
        EXPECT_EQ(static_cast<int>(e->getFilterOperator()), w.m_filterOperator);
        ASSERT_EQ(e->getFilterOperandCount(), w.m_noOfFilterOperands);
        for (unsigned int j = 0; j < e->getFilterOperandCount(); ++j) {
            EXPECT_EQ(e->getFilterOperand(j)->getInternHandle(), &record->m_whereClause.m_elements[i].m_filterOperands[j]);
            EXPECT_EQ(static_cast<int>(e->getFilterOperand(j)->getType()), static_cast<int>(w.m_filterOperands[j].m_kind));
            // The handle is turned back into the record type so that the operand's contents can be
            // compared as a whole. The address and the kind checked just above would not reveal a
            // wrong literal or a wrong index.
            const auto* operand = static_cast<const FilterOperandStruct*>(e->getFilterOperand(j)->getInternHandle());
            EXPECT_EQ(operand->compare(&w.m_filterOperands[j]), 0);
        }
    }
}

TEST_F(FilterClasses, NestedViewsFollowEveryChange) {
    // The two filters differ in size on purpose of the steps below: small has one select clause
    // and one element, large has three of each. Going from one to the other thus changes the
    // length of both arrays, and the path lengths differ too, with two names in the first clause
    // of large.
    EventFilter small;
    small.addSelectClause(selectClause({"Message"}));
    small.setWhereClause(filterOf({ofType(2041)}));
    EventFilter large;
    large.addSelectClause(selectClause({"EnabledState", "Id"}));
    large.addSelectClause(selectClause({"Severity"}));
    large.addSelectClause(selectClause({"Time"}));
    large.setWhereClause(filterOf({element(cAnd, {elementIndex(1), elementIndex(2)}), ofType(2782),
                                   element(cEquals, {literalNodeId(9), literalNodeId(10)})}));
    // Both objects are built once and handed to the steps by reference. The appended element is
    // used by two steps, which works because appending stores a copy and leaves the source alone.
    const ContentFilterElement appended = element(cEquals, {literalNodeId(11), elementIndex(0)});
    const ContentFilter whereThree = filterOf({ofType(1), ofType(2), ofType(3)});

    /* A change through the owner or one of its own views rebuilds the
     * owner's views; a change through a view bound apart (outside) rebuilds
     * that view's, and the owner shows it once it binds its views again. */
    struct Step {
        const char* name;
        // Tells the loop which object made the change and must therefore show it without being
        // bound again. True means the separately bound view, false the owning filter or a view
        // obtained from it.
        bool outside;
        std::function<tagEnumStatusCode(EventFilter& owner, InnerEventFilter& view)> change;
    };
    // The steps share one filter and build on each other, so their order matters. Starting from
    // small, the first step gives three select clauses, the second goes back to one, and the
    // assignment after clear brings three again. The two appends that follow make that four and
    // then five. The elements of the where clause are counted up and replaced in the same way.
    const std::vector<Step> steps = {
        {"set, owning", false, [&](EventFilter& f, InnerEventFilter&) { return f.set(&large); }},
        {"set, view", true, [&](EventFilter&, InnerEventFilter& v) { return v.set(small); }},
        {"clear", false, [&](EventFilter& f, InnerEventFilter&) { f.clear(); return status(cGood); }},
        {"assignment", false, [&](EventFilter& f, InnerEventFilter&) { f = large; return status(cGood); }},
        {"append a select clause, owning", false,
         [&](EventFilter& f, InnerEventFilter&) { return f.addSelectClause(selectClause({"A", "B"})); }},
        {"append a select clause, view", true,
         [&](EventFilter&, InnerEventFilter& v) { return v.addSelectClause(selectClause({"C"})); }},
        {"append through the where clause", false,
         [&](EventFilter& f, InnerEventFilter&) { return f.getWhereClause()->addElement(&appended); }},
        {"append an operand through an element view", false,
         [&](EventFilter& f, InnerEventFilter&) {
             // Element 1 has to exist when this step runs. The assignment gave the where clause
             // three elements and the step before added a fourth, so index 1 is ofType(2782),
             // whose single operand is now joined by a second. Moving this step behind clear would
             // leave nothing at that index.
             return f.getWhereClause()->getElement(1)->addFilterOperand(literalNodeId(12));
         }},
        {"setWhereClause, owning", false, [&](EventFilter& f, InnerEventFilter&) { return f.setWhereClause(whereThree); }},
        {"setWhereClause, view", true,
         [&](EventFilter&, InnerEventFilter& v) { return v.setWhereClause(large.getWhereClause()); }},
        {"append through the view's where clause", true,
         [&](EventFilter&, InnerEventFilter& v) { return v.getWhereClause()->addElement(appended); }},
        {"set of the where clause view", false,
         [&](EventFilter& f, InnerEventFilter&) { return f.getWhereClause()->set(small.getWhereClause()); }},
        {"set of the view's where clause view", true,
         [&](EventFilter&, InnerEventFilter& v) { return v.getWhereClause()->set(large.getWhereClause()); }},
    };
    EventFilter filter(small);
    InnerEventFilter outside;
    // The view is bound to the filter's own record, so from here on two sets of views look at the
    // same memory. A change through one of them can replace arrays that the other still points
    // into, which is why the loop binds the other one again after every step.
    outside.initInner(static_cast<EventFilterStruct*>(filter.getInternHandle()));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A failed step ends the whole test, since the later steps count on the state it should
        // have left behind.
        ASSERT_EQ(code(step.change(filter, outside)), cGood);
        // What the record holds now, copied apart from the filter's own views.
        EventFilterStruct want;
        // The expectation is taken from the record after the step. The loop therefore checks that
        // the views agree with the record; whether a step stored the right contents is left to
        // other tests, apart from its status.
        ASSERT_EQ(QxEventFilterSet(&want, static_cast<EventFilterStruct*>(filter.getInternHandle())), cGood);
        // The side that made the change is checked first and as it is. Binding it again beforehand
        // would repair a stale view and hide it. The other side is bound afterwards and then
        // checked, which also makes it ready for the next step that may use it.
        if (step.outside) {
            ExpectShows(outside, want);
            filter.initMembers();
            ExpectShows(filter, want);
        } else {
            ExpectShows(filter, want);
            outside.initInner(static_cast<EventFilterStruct*>(filter.getInternHandle()));
            ExpectShows(outside, want);
        }
    }
}

// An event filter taken out of a variant, in each getter's form, has its
// views bound to its own copy (ASan sees a view bound to nothing).
TEST_F(FilterClasses, EventFilterThroughAVariant) {
    EventFilter filter;
    // The second clause has a path of two names, so the checks below can reach a view two levels
    // down, the entry "Id" at clause 1, path index 1.
    filter.addSelectClause(selectClause({"Message"}));
    filter.addSelectClause(selectClause({"EnabledState", "Id"}));
    filter.setWhereClause(filterOf({ofType(2041)}));
    Value value;
    ASSERT_EQ(code(value.setEventFilter(&filter)), cGood);
    // The checks are in a lambda without a result because ASSERT_EQ returns from the function it
    // stands in. A failure inside ends just this check, and the test goes on with the next getter.
    const auto expectWhole = [&](const EventFilter& got) {
        ASSERT_EQ(got.getSelectClauseCount(), 2u);
        EXPECT_EQ(got.getSelectClause(1)->getBrowsePath(1)->getName(), "Id");
        ASSERT_EQ(got.getWhereClause()->getElementCount(), 1u);
        EXPECT_EQ(static_cast<unsigned int>(got.getWhereClause()->getElement(0)->getFilterOperand(0)->getType()), 1u);
        EXPECT_TRUE(const_cast<EventFilter&>(got) == filter);
    };
    expectWhole(value.getEventFilter());
    EventFilter out;
    ASSERT_EQ(code(value.getEventFilter(out)), cGood);
    expectWhole(out);
    // The variant held a single filter until now and takes an array instead. The second entry is a
    // default filter without clauses, so a result that repeated the first entry, or bound both to
    // the same record, would show as a count other than 0.
    ASSERT_EQ(code(value.setEventFilterArray({filter, EventFilter()})), cGood);
    const std::vector<EventFilter> array = value.getEventFilterArray();
    ASSERT_EQ(array.size(), 2u);
    expectWhole(array[0]);
    EXPECT_EQ(array[1].getSelectClauseCount(), 0u);
}

TEST_F(FilterClasses, DataChangeFilterAndAggregateConfigurationStoreTheirValues) {
    DataChangeFilter filter;
    filter.setTrigger(static_cast<tagEnumDataChangeTrigger>(2));
    filter.setDeadbandType(static_cast<tagEnumDeadbandType>(1));
    // 0.5 and the later -3.25 are exact in binary floating point, so the doubles can be compared
    // with EXPECT_EQ and need no tolerance.
    filter.setDeadbandValue(0.5);
    EXPECT_EQ(static_cast<unsigned int>(filter.getTrigger()), 2u);
    EXPECT_EQ(static_cast<unsigned int>(filter.getDeadbandType()), 1u);
    EXPECT_EQ(filter.getDeadbandValue(), 0.5);
    // The copy is made before the record is changed through the view. It compares equal now and
    // must compare unequal after the deadband value becomes -3.25, which shows that the copy has a
    // record of its own while the view has not.
    const DataChangeFilter copy(filter);
    EXPECT_EQ(copy.compare(filter), 0);
    // The view reads and writes the same record through the flat accessors.
    InnerDataChangeFilter view;
    view.initInner(static_cast<DataChangeFilterStruct*>(filter.getInternHandle()));
    EXPECT_EQ(static_cast<unsigned int>(view.getTrigger()), 2u);
    EXPECT_EQ(view.getDeadbandValue(), 0.5);
    view.setDeadbandValue(-3.25);  // no check of its own
    EXPECT_EQ(filter.getDeadbandValue(), -3.25);
    EXPECT_NE(copy.compare(filter), 0);

    AggregateConfiguration configuration;
    configuration.setPercentDataBad(100);
    configuration.setPercentDataGood(100);
    configuration.setUseSlopedExtrapolation(true);
    EXPECT_EQ(configuration.getPercentDataBad(), 100);
    EXPECT_EQ(configuration.getPercentDataGood(), 100);
    EXPECT_TRUE(configuration.getUseSlopedExtrapolation());
    // This flag has not been set yet, so false is the value that a new configuration starts with.
    // It is turned on further down through the view and then read through the owner.
    EXPECT_FALSE(configuration.getTreatUncertainAsBad());
    InnerAggregateConfiguration configurationView;
    configurationView.initInner(static_cast<AggregateConfigurationStruct*>(configuration.getInternHandle()));
    EXPECT_EQ(configurationView.getPercentDataGood(), 100);
    configurationView.setPercentDataGood(250);  // stored unchanged, without a range check
    EXPECT_EQ(configuration.getPercentDataGood(), 250);
    // The view's accessors hold the struct lock for each access.
    NthAllocation::underStructLock = 0;
    configurationView.setTreatUncertainAsBad(true);
    EXPECT_TRUE(configuration.getTreatUncertainAsBad());
    // An accessor that takes the lock must also give it back. If this thread still owned it here,
    // the accessor would have returned without releasing it.
    EXPECT_FALSE(s_structAccessSync->isOwnedByCurrentThread());
}

TEST_F(FilterClasses, StatusCodeArraysAreReplacedWhole) {
    struct Case {
        const char* name;
        // Each case pairs a setter with a getter, so three classes with differently named methods
        // go through the same checks. The lambdas refer to objects of the test, which therefore
        // have to outlive the list of cases.
        std::function<tagEnumStatusCode(const std::vector<tagEnumStatusCode>&)> set;
        std::function<std::vector<tagEnumStatusCode>()> get;
    };
    ContentFilterElementResult result;
    InnerContentFilterElementResult resultView;
    ContentFilterElementResult viewed;
    // In this case the codes are written through the view and read through the object that owns
    // the record. The getter would return nothing if the view kept the codes anywhere else.
    resultView.initInner(static_cast<ContentFilterElementResultStruct*>(viewed.getInternHandle()));
    ParsingResult parsing;
    const std::vector<Case> cases = {
        {"ContentFilterElementResult", [&](const std::vector<tagEnumStatusCode>& c) { return result.setOperandStatusCodes(c); },
         [&] { return result.getOperandStatusCodes(); }},
        {"InnerContentFilterElementResult",
         [&](const std::vector<tagEnumStatusCode>& c) { return resultView.setOperandStatusCodes(c); },
         [&] { return viewed.getOperandStatusCodes(); }},
        {"ParsingResult", [&](const std::vector<tagEnumStatusCode>& c) { return parsing.setDataStatusCodes(c); },
         [&] { return parsing.getDataStatusCodes(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.get().empty());
        // The counter is set to zero right before the call, so what is read after it comes from
        // this one replacement and not from earlier cases.
        NthAllocation::underStructLock = 0;
        ASSERT_EQ(code(c.set({status(cGood), status(cInvalidArgument), status(cGood)})), cGood);
        EXPECT_GT(NthAllocation::underStructLock.load(), 0) << "replaced under the struct lock";
        EXPECT_EQ(codes(c.get()), (std::vector<unsigned int>{cGood, cInvalidArgument, cGood}));
        // A shorter list over a longer one: three codes are stored and one is set, and exactly
        // that one must come back. Leftovers of the old array would make the result longer.
        ASSERT_EQ(code(c.set({status(0x80340000u)})), cGood);
        EXPECT_EQ(codes(c.get()), (std::vector<unsigned int>{0x80340000u}));
        ASSERT_EQ(code(c.set({})), cGood);
        EXPECT_TRUE(c.get().empty());

        // Without memory: BadOutOfMemory and no codes at all (the old ones went first).
        ASSERT_EQ(code(c.set({status(cInvalidArgument), status(cGood)})), cGood);
        NthAllocation::failures = 0;
        // With 0 the next allocation is refused, and -1 switches the failing off again. It is
        // switched off before the first expectation, so that reading the codes back works with
        // memory available; the status is kept in a variable for that reason.
        NthAllocation::failAfter = 0;
        const unsigned int refused = code(c.set({status(cGood)}));
        NthAllocation::failAfter = -1;
        EXPECT_EQ(refused, cOutOfMemory);
        // Exactly one refusal means that the setter gave up at the first failed allocation and did
        // not try again.
        EXPECT_EQ(NthAllocation::failures.load(), 1);
        EXPECT_TRUE(c.get().empty());
        EXPECT_FALSE(s_structAccessSync->isOwnedByCurrentThread()) << "the lock is given back";
    }
    // An unbound view has no codes to give or take.
    InnerContentFilterElementResult unbound;
    // The view was never bound with initInner, so there is no record to write to. The setter
    // reports this as an internal error, while the getter has no status to return and gives an
    // empty vector.
    EXPECT_EQ(code(unbound.setOperandStatusCodes({status(cGood)})), static_cast<unsigned int>(OpcUa_BadInternalError));
    EXPECT_TRUE(unbound.getOperandStatusCodes().empty());

    // The codes travel with copies and comparisons of the whole record.
    result.setStatusCode(status(0x80AB0000u));
    result.setOperandStatusCodes({status(cGood), status(0x80340000u)});
    // The copy is taken with two codes stored. When the original is then cut down to one code, the
    // copy must differ from it, so the comparison has to take in the list of codes; the status
    // code itself is the same in both.
    const ContentFilterElementResult copy(result);
    EXPECT_EQ(codes(copy.getOperandStatusCodes()), (std::vector<unsigned int>{cGood, 0x80340000u}));
    EXPECT_TRUE(const_cast<ContentFilterElementResult&>(copy) == result);
    result.setOperandStatusCodes({status(cGood)});
    EXPECT_FALSE(const_cast<ContentFilterElementResult&>(copy) == result);
}

TEST_F(FilterClasses, ResultsAndQueryStructuresAppendCopiesInOrder) {
    // ParsingResult: the codes stay while diagnostic infos are appended.
    ParsingResult parsing;
    parsing.setStatusCode(status(0x80AB0000u));
    ASSERT_EQ(code(parsing.setDataStatusCodes({status(cGood), status(0x80340000u)})), cGood);
    DiagnosticInfo first, second;
    first.setSymbolicId(1);
    second.setSymbolicId(2);
    // The infos are passed by address and told apart by their symbolic ids 1 and 2, which is how
    // the order is checked below. The status codes were set before, so reading them afterwards
    // shows that growing one array leaves the other alone.
    ASSERT_EQ(code(parsing.addDataDiagnosticInfo(&first)), cGood);
    ASSERT_EQ(code(parsing.addDataDiagnosticInfo(&second)), cGood);
    EXPECT_EQ(codes(parsing.getDataStatusCodes()), (std::vector<unsigned int>{cGood, 0x80340000u}));
    const std::vector<DiagnosticInfo> infos = parsing.getDataDiagnosticInfos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].getSymbolicId(), 1);
    EXPECT_EQ(infos[1].getSymbolicId(), 2);
    EXPECT_EQ(static_cast<unsigned int>(parsing.getStatusCode()), 0x80AB0000u);

    // ContentFilterResult: three element results, a copy equal to it.
    ContentFilterResult filterResult;
    // Each result differs in its status and in the number of its codes. For i = 0, 1, 2 the
    // statuses are 0x80000000, 0x80010000 and 0x80020000, with 0, 1 and 2 operand codes. The first
    // one thus also covers copying a result that has no codes.
    for (unsigned int i = 0; i < 3; ++i) {
        ContentFilterElementResult e;
        e.setStatusCode(status(0x80000000u + (i << 16)));
        e.setOperandStatusCodes(std::vector<tagEnumStatusCode>(i, status(cInvalidArgument)));
        ASSERT_EQ(code(filterResult.addElementResult(&e)), cGood);
    }
    const std::vector<ContentFilterElementResult> elementResults = filterResult.getElementResults();
    ASSERT_EQ(elementResults.size(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<unsigned int>(elementResults[i].getStatusCode()), 0x80000000u + (i << 16));
        EXPECT_EQ(elementResults[i].getOperandStatusCodes().size(), i);
    }
    ContentFilterResult copy(filterResult);
    EXPECT_TRUE(copy == filterResult);

    // NodeTypeDescription: two data descriptions in order, copies independent.
    NodeTypeDescription type;
    type.setTypeDefinitionNode(ExpandedNodeId(0, 58u));
    type.setIncludeSubTypes(true);
    QueryDataDescription speed, level;
    RelativePath path;
    // One path element serves for both entries: it is appended as "Speed", renamed to "Max" and
    // appended again. This works because addElement copies; if it kept the pointer, both entries
    // would read "Max". The names are checked at index 1 here and at index 0 further below.
    RelativePathElement step;
    step.getTargetName()->setNameAndIndex("Speed", 2);
    path.addElement(&step);
    step.getTargetName()->setNameAndIndex("Max", 2);
    path.addElement(&step);
    ASSERT_EQ(code(speed.setRelativePath(path)), cGood);
    EXPECT_EQ(speed.getRelativePath()->getElementCount(), 2u);
    EXPECT_EQ(speed.getRelativePath()->getElement(1)->getTargetName()->getName(), "Max");
    speed.setAttributeId(static_cast<tagEnumAttributeId>(13));
    level.setAttributeId(static_cast<tagEnumAttributeId>(3));
    ASSERT_EQ(code(level.setIndexRange(NumericRange("1:2"))), cGood);
    ASSERT_EQ(code(type.addDataToReturn(&speed)), cGood);
    ASSERT_EQ(code(type.addDataToReturn(&level)), cGood);
    EXPECT_TRUE(type.getIncludeSubTypes());
    std::vector<QueryDataDescription> data = type.getDataToReturn();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].compare(speed), 0);
    EXPECT_EQ(data[1].compare(level), 0);
    // The change is made to an entry of the returned vector. The list is then fetched anew from
    // the type, and its first entry must still equal speed, so the vector was made of copies.
    data[0].setAttributeId(static_cast<tagEnumAttributeId>(1));
    EXPECT_EQ(type.getDataToReturn()[0].compare(speed), 0) << "the description keeps its own";

    // The query data description's view rebinds its path after a whole copy.
    InnerQueryDataDescription view;
    // The view is bound to the record of level, which never received a path, so the count starts
    // at 0. Setting speed through the view overwrites level itself: its attribute id goes from 3
    // to 13, and to 4 with the last write.
    view.initInner(static_cast<QueryDataDescriptionStruct*>(level.getInternHandle()));
    EXPECT_EQ(view.getRelativePath()->getElementCount(), 0u);
    ASSERT_EQ(code(view.set(speed)), cGood);
    // The path view was bound while the path was empty. After the whole record was replaced it
    // must show the two new elements, which it can do only if set binds it again.
    EXPECT_EQ(view.getRelativePath()->getElementCount(), 2u);
    EXPECT_EQ(view.getRelativePath()->getElement(0)->getTargetName()->getName(), "Speed");
    EXPECT_EQ(static_cast<unsigned int>(view.getAttributeId()), 13u);
    view.setAttributeId(static_cast<tagEnumAttributeId>(4));
    EXPECT_EQ(static_cast<unsigned int>(level.getAttributeId()), 4u);

    // QueryDataSet: an Int32 and a String, in this order.
    QueryDataSet set;
    set.setNodeId(ExpandedNodeId(2, "Pump"));
    Value number, text;
    number.setInt32(-4);
    text.setString("running");
    ASSERT_EQ(code(set.addValue(&number)), cGood);
    ASSERT_EQ(code(set.addValue(&text)), cGood);
    const std::vector<Value> values = set.getValues();
    // Two values of different types are stored, so both the order and the type of each entry are
    // checked: the number must be at index 0 and the text at index 1.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].getInt32(), -4);
    EXPECT_EQ(values[1].getString(), "running");
    std::string identifier;
    ASSERT_EQ(code(set.getNodeId()->getStringIdentifier(&identifier)), cGood);
    EXPECT_EQ(identifier, "Pump");
}

TEST_F(FilterClasses, NullArgumentsAreRefused) {
    EventFilter filter;
    ContentFilter content;
    ContentFilterElement e;
    DataChangeFilter dataChange;
    ContentFilterResult result;
    QueryDataDescription description;
    NodeTypeDescription type;
    QueryDataSet set;
    // The casts give nullptr a pointer type and so select the overload that takes an interface
    // pointer. Each of these calls must report an invalid argument and leave its object usable.
    EXPECT_EQ(code(filter.set(static_cast<const IEventFilter*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(content.set(static_cast<const IContentFilter*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(e.set(static_cast<const IContentFilterElement*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(dataChange.set(static_cast<const IDataChangeFilter*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(result.set(static_cast<const IContentFilterResult*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(description.setRelativePath(static_cast<const IRelativePath*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(type.setTypeDefinitionNode(static_cast<const IExpandedNodeId*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(set.setNodeId(static_cast<const IExpandedNodeId*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(filter.addSelectClause(static_cast<const ISimpleAttributeOperand*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(code(result.addElementResult(nullptr)), cInvalidArgument);
    EXPECT_EQ(code(set.addValue(nullptr)), cInvalidArgument);
    // compare has no status to return, so a null argument shows as -1, which means unequal, and
    // not as an error code.
    EXPECT_EQ(filter.compare(static_cast<const IEventFilter*>(nullptr)), -1);
    EXPECT_EQ(dataChange.compare(static_cast<const IDataChangeFilter*>(nullptr)), -1);
    // The refused appends must not have left an empty entry behind, so the lists that were offered
    // a null still have no entries.
    EXPECT_EQ(filter.getSelectClauseCount(), 0u);
    EXPECT_EQ(result.getElementResults().size(), 0u);
    EXPECT_EQ(set.getValues().size(), 0u);
}

TEST_F(FilterClasses, ExhaustedMemoryLeavesTheArrays) {
    // What is appended is made before the allocations start to fail.
    const SimpleAttributeOperand clause = selectClause({"Message", "Text"});
    const ContentFilterElement where = ofType(2041);
    const FilterOperand operand = literalNodeId(58);
    ContentFilterElementResult elementResult;
    elementResult.setOperandStatusCodes({status(cGood), status(cInvalidArgument)});
    DiagnosticInfo info;
    info.setSymbolicId(3);
    QueryDataDescription description;
    description.setAttributeId(static_cast<tagEnumAttributeId>(13));
    Value text;
    text.setString("field");

    using ArrayFailures::ExpectFailuresKeepTheArray;
    const auto selectCount = [](const EventFilter& f) { return f.getSelectClauseCount(); };
    // The arguments are a label, a function that fills the array, the append whose status is of
    // interest, and the function that counts the entries. The filling function ignores the status
    // of its append, while the second one returns it to the helper.
    ExpectFailuresKeepTheArray<EventFilter>(
        "EventFilter", [&](EventFilter& f) { f.addSelectClause(clause); },
        [&](EventFilter& f) { return f.addSelectClause(clause); }, selectCount);
    // The array is filled and counted through the owner, and just the append under test goes
    // through a view. The view is made inside the lambda, so it is bound to the record as it is at
    // the time of that call.
    ExpectFailuresKeepTheArray<EventFilter>(
        "InnerEventFilter", [&](EventFilter& f) { f.addSelectClause(clause); },
        [&](EventFilter& f) {
            InnerEventFilter view;
            view.initInner(static_cast<EventFilterStruct*>(f.getInternHandle()));
            return view.addSelectClause(clause);
        },
        selectCount);
    // Here the array that grows is inside the event filter's record and is reached through the
    // where clause view. The count is read through the owner's view as well, so it also shows
    // whether that view still fits the record after a failure.
    const auto whereCount = [](const EventFilter& f) { return f.getWhereClause()->getElementCount(); };
    ExpectFailuresKeepTheArray<EventFilter>(
        "the where clause of an EventFilter", [&](EventFilter& f) { f.getWhereClause()->addElement(where); },
        [&](EventFilter& f) { return f.getWhereClause()->addElement(where); }, whereCount);
    ExpectFailuresKeepTheArray<ContentFilter>(
        "ContentFilter", [&](ContentFilter& f) { f.addElement(where); },
        [&](ContentFilter& f) { return f.addElement(where); },
        [](const ContentFilter& f) { return f.getElementCount(); });
    const auto operandCount = [](const ContentFilterElement& e) { return e.getFilterOperandCount(); };
    ExpectFailuresKeepTheArray<ContentFilterElement>(
        "ContentFilterElement", [&](ContentFilterElement& e) { e.addFilterOperand(operand); },
        [&](ContentFilterElement& e) { return e.addFilterOperand(operand); }, operandCount);
    // As with the event filter, the view is bound anew for each call, and the element that owns
    // the record does the counting. Both ways of appending an operand are held to the same rule.
    ExpectFailuresKeepTheArray<ContentFilterElement>(
        "InnerContentFilterElement", [&](ContentFilterElement& e) { e.addFilterOperand(operand); },
        [&](ContentFilterElement& e) {
            InnerContentFilterElement view;
            view.initInner(static_cast<ContentFilterElementStruct*>(e.getInternHandle()));
            return view.addFilterOperand(operand);
        },
        operandCount);
    // The count is taken here from the vector of copies that the getter returns. Its size is cast
    // to unsigned int so that this counting function has the same result type as the ones above.
    ExpectFailuresKeepTheArray<ContentFilterResult>(
        "ContentFilterResult", [&](ContentFilterResult& r) { r.addElementResult(&elementResult); },
        [&](ContentFilterResult& r) { return r.addElementResult(&elementResult); },
        [](const ContentFilterResult& r) { return static_cast<unsigned int>(r.getElementResults().size()); });
    ExpectFailuresKeepTheArray<ParsingResult>(
        "ParsingResult", [&](ParsingResult& r) { r.addDataDiagnosticInfo(&info); },
        [&](ParsingResult& r) { return r.addDataDiagnosticInfo(&info); },
        [](const ParsingResult& r) { return static_cast<unsigned int>(r.getDataDiagnosticInfos().size()); });
    ExpectFailuresKeepTheArray<NodeTypeDescription>(
        "NodeTypeDescription", [&](NodeTypeDescription& t) { t.addDataToReturn(&description); },
        [&](NodeTypeDescription& t) { return t.addDataToReturn(&description); },
        [](const NodeTypeDescription& t) { return static_cast<unsigned int>(t.getDataToReturn().size()); });
    ExpectFailuresKeepTheArray<QueryDataSet>(
        "QueryDataSet", [&](QueryDataSet& s) { s.addValue(&text); }, [&](QueryDataSet& s) { return s.addValue(&text); },
        [](const QueryDataSet& s) { return static_cast<unsigned int>(s.getValues().size()); });
}

}  // namespace filterclasses_test
