// Event field lists and the history read classes (value ids, the three
// kinds of details, the data and event results).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/array_failures.h"
#include "api/values/eventfieldlist.h"
#include "api/values/historyeventfieldlist.h"
#include "api/values/historyreaddataresult.h"
#include "api/values/historyreadeventresult.h"
#include "api/values/historyreadvalueid.h"
#include "api/values/readeventdetails.h"
#include "api/values/readprocesseddetails.h"
#include "api/values/readrawdetails.h"
#include "capi/QxFields.h"
#include "capi/QxRecords.h"
#include "capi/nth_allocation.h"
#include "core/types/recordlist.h"
#include "opcua_statuscodes.h"
#include "test_status.h"

namespace historyclasses_test {

using namespace Velquin;

const unsigned int cGood = OpcUa_Good;
const unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

class HistoryClasses : public NthAllocation::Fixture {};

Value int32Value(int i) {
    Value v;
    v.setInt32(i);
    return v;
}

// The record as the library fills it: history data of the data kind with
// one data value per number (its value the number).
void FillData(HistoryReadResultStruct* record, const std::vector<int>& numbers) {
    ASSERT_EQ(code(record->m_historyData.init(HistoryDataType_Data)), cGood);
    auto* data = static_cast<HistoryDataStruct*>(record->m_historyData.m_pData);
    data->m_dataValues = new DataValueStruct[numbers.size()];
    data->m_noOfDataValues = static_cast<unsigned int>(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        DataValue value;
        value.getValue()->setInt32(numbers[i]);
        ASSERT_EQ(QxDataValueSet(&data->m_dataValues[i], static_cast<DataValueStruct*>(value.getInternHandle())), cGood);
    }
}

// History data of the event kind: one event per list of field numbers.
void FillEvents(HistoryReadResultStruct* record, const std::vector<std::vector<int>>& events) {
    ASSERT_EQ(code(record->m_historyData.init(HistoryDataType_Event)), cGood);
    auto* body = static_cast<HistoryEventStruct*>(record->m_historyData.m_pData);
    for (const std::vector<int>& fields : events) {
        HistoryEventFieldList event;
        for (int f : fields) {
            const Value v = int32Value(f);
            ASSERT_EQ(code(event.addEventField(&v)), cGood);
        }
        const auto* source = static_cast<const HistoryEventFieldListStruct*>(event.getInternHandle());
        ASSERT_EQ(code(RecordList::Append(body->m_noOfEvents, body->m_events, [&](HistoryEventFieldListStruct& e) {
                      return QxStatus(QxHistoryEventFieldListSet(&e, source));
                  })),
                  cGood);
    }
}

std::vector<int> numbers(const std::vector<Value>& values) {
    std::vector<int> out;
    for (const Value& v : values) out.push_back(v.getInt32());
    return out;
}

TEST_F(HistoryClasses, DataResultCountsTheValuesOfItsBody) {
    HistoryReadDataResult empty;
    EXPECT_EQ(empty.getNumberOfValues(), 0u);
    EXPECT_EQ(static_cast<unsigned int>(empty.getStatusCode()), 0u);
    EXPECT_EQ(empty.getContinuationPoint().getSize(), 0u);
    EXPECT_EQ(empty.getValue(0), nullptr);

    HistoryReadDataResult three;
    auto* record = static_cast<HistoryReadResultStruct*>(three.getInternHandle());
    record->m_statusCode = 0x00A20000u;
    FillData(record, {10, 20, 30});
    ASSERT_EQ(QxByteStringInit(&record->m_continuationPoint, 2, reinterpret_cast<const unsigned char*>("cp")), cGood);
    three.initMembers();
    ASSERT_EQ(three.getNumberOfValues(), 3u);
    ASSERT_NE(three.getValue(2), nullptr);
    EXPECT_EQ(three.getValue(2)->getValue()->getInt32(), 30);
    EXPECT_EQ(three.getValue(3), nullptr);
    EXPECT_EQ(three.getValue(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(three.getContinuationPoint().getStringFromUtf8(), "cp");
    EXPECT_EQ(static_cast<unsigned int>(three.getStatusCode()), 0x00A20000u);

    // The result the application receives is a copy of the one the library filled.
    const HistoryReadDataResult received(three);
    ASSERT_EQ(received.getNumberOfValues(), 3u);
    EXPECT_EQ(received.getValue(1)->getValue()->getInt32(), 20);
    EXPECT_NE(received.getValue(1)->getInternHandle(), three.getValue(1)->getInternHandle());
    EXPECT_TRUE(three == received);

    HistoryReadDataResult one;
    FillData(static_cast<HistoryReadResultStruct*>(one.getInternHandle()), {7});
    one.initMembers();
    three.clear();
    EXPECT_EQ(three.getNumberOfValues(), 0u);
    EXPECT_EQ(three.getValue(0), nullptr);
    three = received;
    EXPECT_EQ(three.getNumberOfValues(), 3u);
    ASSERT_EQ(code(three.set(one)), cGood);
    ASSERT_EQ(three.getNumberOfValues(), 1u);
    EXPECT_EQ(three.getValue(0)->getValue()->getInt32(), 7);
    EXPECT_EQ(code(three.set(static_cast<const HistoryReadDataResult*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(three.getNumberOfValues(), 1u);
    EXPECT_EQ(three.compare(static_cast<const HistoryReadDataResult*>(nullptr)), -1);

    // A body of events gives a data result no values.
    HistoryReadDataResult events;
    FillEvents(static_cast<HistoryReadResultStruct*>(events.getInternHandle()), {{1}});
    events.initMembers();
    EXPECT_EQ(events.getNumberOfValues(), 0u);
    EXPECT_EQ(events.getValue(0), nullptr);
}

TEST_F(HistoryClasses, EventResultCountsTheEventsOfItsBody) {
    HistoryReadEventResult overData;
    FillData(static_cast<HistoryReadResultStruct*>(overData.getInternHandle()), {1, 2});
    overData.initMembers();
    EXPECT_EQ(overData.getNumberOfEvents(), 0u);
    EXPECT_EQ(overData.getEvent(0), nullptr);

    HistoryReadEventResult two;
    FillEvents(static_cast<HistoryReadResultStruct*>(two.getInternHandle()), {{1, 2, 3}, {4}});
    two.initMembers();
    ASSERT_EQ(two.getNumberOfEvents(), 2u);
    EXPECT_EQ(numbers(two.getEvent(0)->getEventFields()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(numbers(two.getEvent(1)->getEventFields()), (std::vector<int>{4}));
    EXPECT_EQ(two.getEvent(2), nullptr);
    const HistoryReadEventResult copy(two);
    EXPECT_EQ(copy.getNumberOfEvents(), 2u);
    EXPECT_EQ(numbers(copy.getEvent(1)->getEventFields()), (std::vector<int>{4}));
    HistoryReadEventResult assigned;
    assigned = two;
    EXPECT_TRUE(assigned == two);
    assigned.clear();
    EXPECT_EQ(assigned.getNumberOfEvents(), 0u);
    EXPECT_TRUE(assigned != two);
}

TEST_F(HistoryClasses, EventFieldLists) {
    EventFieldList list;
    for (int i = 1; i <= 3; ++i) {
        const Value v = int32Value(i * 10);
        ASSERT_EQ(code(list.addEventField(&v)), cGood);
    }
    ASSERT_EQ(list.getEventFieldCount(), 3u);
    EXPECT_EQ(list.getEventField(1)->getInt32(), 20);
    EXPECT_EQ(numbers(list.getEventFields()), (std::vector<int>{10, 20, 30}));
    // A view appends in place, into the owner's record.
    InnerEventFieldList view;
    view.initInner(static_cast<EventFieldListStruct*>(list.getInternHandle()));
    const Value four = int32Value(40);
    ASSERT_EQ(code(view.addEventField(&four)), cGood);
    EXPECT_EQ(list.getEventFieldCount(), 4u);
    EXPECT_EQ(view.getEventField(3)->getInt32(), 40);

    HistoryEventFieldList history;
    EXPECT_EQ(history.getEventFields().size(), 0u);
    const Value text = [] {
        Value v;
        v.setString("Tank low");
        return v;
    }();
    ASSERT_EQ(code(history.addEventField(&text)), cGood);
    ASSERT_EQ(code(history.addEventField(&four)), cGood);
    EXPECT_EQ(history.getEventFields().size(), 2u);
    EXPECT_EQ(history.getEventFields()[0].getString(), "Tank low");
    // The owning class's own compare slot and the interface's agree.
    const HistoryEventFieldList copy(history);
    EXPECT_EQ(copy.compare(history), 0);
    EXPECT_EQ(copy.compare(static_cast<const IHistoryEventFieldList&>(history)), 0);
    // The view's copies are taken under the struct lock; a view's append grows the owner.
    InnerHistoryEventFieldList historyView;
    historyView.initInner(static_cast<HistoryEventFieldListStruct*>(history.getInternHandle()));
    ASSERT_EQ(code(historyView.addEventField(&four)), cGood);
    NthAllocation::underStructLock = 0;
    EXPECT_EQ(historyView.getEventFields().size(), 3u);
    EXPECT_GT(NthAllocation::underStructLock.load(), 0);
    // The owner's element views were bound before: a copy made now has the field.
    EXPECT_EQ(HistoryEventFieldList(history).getEventFields().size(), 3u);
    EXPECT_NE(copy.compare(history), 0);
}

TEST_F(HistoryClasses, ValueIdAndDetails) {
    HistoryReadValueId id;
    const NodeId tank(2, "Tank");
    ASSERT_EQ(code(id.setNodeId(&tank)), cGood);
    const NumericRange range("0:3");
    ASSERT_EQ(code(id.setIndexRange(&range)), cGood);
    ASSERT_EQ(code(id.setContinuationPoint(ByteString(std::string("cp")))), cGood);
    // The data encoding has no accessor but travels with copies and comparisons.
    auto* idRecord = static_cast<HistoryReadValueIdStruct*>(id.getInternHandle());
    QxBQualifiedNameSetNameAndIndex(&idRecord->m_dataEncoding, "Default Binary", 0);
    const HistoryReadValueId idCopy(id);
    EXPECT_TRUE(const_cast<HistoryReadValueId&>(idCopy) == id);
    EXPECT_EQ(idCopy.getNodeId()->compare(tank), 0);
    EXPECT_EQ(idCopy.getContinuationPoint().getStringFromUtf8(), "cp");
    QxBQualifiedNameSetNameAndIndex(&idRecord->m_dataEncoding, "Default XML", 0);
    EXPECT_TRUE(const_cast<HistoryReadValueId&>(idCopy) != id);
    EXPECT_EQ(code(id.setNodeId(nullptr)), cInvalidArgument);

    ReadRawDetails raw;
    raw.setReturnBounds(true);
    raw.setMaxNumberOfValuesPerNode(100);
    ASSERT_EQ(code(raw.setStartTime(&static_cast<const IDateTime&>(DateTime(0u, 100u)))), cGood);
    ASSERT_EQ(code(raw.setEndTime(&static_cast<const IDateTime&>(DateTime(0u, 200u)))), cGood);
    const ReadRawDetails rawCopy(raw);
    EXPECT_EQ(rawCopy.compare(raw), 0);
    EXPECT_EQ(static_cast<const ReadRawModifiedDetailsStruct*>(rawCopy.getInternHandle())->m_isReadModified, 0);
    EXPECT_EQ(rawCopy.getMaxNumberOfValuesPerNode(), 100u);
    EXPECT_TRUE(rawCopy.getReturnBounds());
    EXPECT_EQ(rawCopy.getEndTime()->getLowDateTime(), 200u);
    // clear empties the details, the numbers and flags with the times.
    raw.clear();
    EXPECT_EQ(raw.getMaxNumberOfValuesPerNode(), 0u);
    EXPECT_FALSE(raw.getReturnBounds());
    EXPECT_EQ(raw.getStartTime()->getLowDateTime(), 0u);
    EXPECT_EQ(raw.compare(ReadRawDetails()), 0);

    ReadProcessedDetails processed;
    const NodeId average(0, 2342u), minimum(0, 2346u);
    ASSERT_EQ(code(processed.addAggregateType(&average)), cGood);
    ASSERT_EQ(code(processed.addAggregateType(&minimum)), cGood);
    processed.setProcessingInterval(500.5);
    const std::vector<NodeId> types = processed.getAggregateType();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_TRUE(const_cast<NodeId&>(types[0]) == average);
    EXPECT_TRUE(const_cast<NodeId&>(types[1]) == minimum);
    EXPECT_EQ(processed.getProcessingInterval(), 500.5);
    // The aggregate configuration view writes the stack record the details keep.
    AggregateConfiguration configuration;
    configuration.setPercentDataGood(80);
    configuration.setTreatUncertainAsBad(true);
    ASSERT_EQ(code(processed.setAggregateConfiguration(configuration)), cGood);
    const auto* processedRecord = static_cast<const ReadProcessedDetailsStruct*>(processed.getInternHandle());
    EXPECT_EQ(processedRecord->m_aggregateConfiguration.PercentDataGood, 80);
    EXPECT_EQ(processedRecord->m_aggregateConfiguration.TreatUncertainAsBad, 1);
    EXPECT_EQ(processed.getAggregateConfiguration()->getPercentDataGood(), 80);
    ReadProcessedDetails processedCopy;
    processedCopy = &processed;
    EXPECT_TRUE(processedCopy == processed);
    EXPECT_EQ(processedCopy.getAggregateConfiguration()->getPercentDataGood(), 80);
    processedCopy = static_cast<const ReadProcessedDetails*>(nullptr);
    EXPECT_TRUE(processedCopy == processed) << "a null pointer changes nothing";

    ReadEventDetails events;
    EventFilter two;
    SimpleAttributeOperand message, severity;
    message.addBrowsePath(QualifiedName("Message", 0));
    severity.addBrowsePath(QualifiedName("Severity", 0));
    two.addSelectClause(&message);
    two.addSelectClause(&severity);
    ASSERT_EQ(code(events.setFilter(&two)), cGood);
    EXPECT_EQ(events.getFilter()->getSelectClauseCount(), 2u);
    ReadEventDetails other;
    EventFilter one;
    one.addSelectClause(&severity);
    other.setFilter(&one);
    other.setMaxNumberOfValuesPerNode(5);
    ASSERT_EQ(code(events.set(other)), cGood);
    ASSERT_EQ(events.getFilter()->getSelectClauseCount(), 1u);
    EXPECT_EQ(events.getFilter()->getSelectClause(0)->getBrowsePath(0)->getName(), "Severity");
    EXPECT_EQ(events.getMaxNumberOfValuesPerNode(), 5u);
    EXPECT_EQ(code(events.setFilter(nullptr)), cInvalidArgument);
    EXPECT_EQ(events.compare(static_cast<const ReadEventDetails*>(nullptr)), -1);
}

TEST_F(HistoryClasses, InPlaceAppendsWithoutMemoryLeaveTheArrays) {
    const Value field = int32Value(3);
    const NodeId average(0, 2342u);
    using ArrayFailures::ExpectFailuresKeepTheArray;
    ExpectFailuresKeepTheArray<HistoryEventFieldList>(
        "HistoryEventFieldList", [&](HistoryEventFieldList& l) { l.addEventField(&field); },
        [&](HistoryEventFieldList& l) { return l.addEventField(&field); },
        [](const HistoryEventFieldList& l) { return static_cast<unsigned int>(l.getEventFields().size()); });
    ExpectFailuresKeepTheArray<EventFieldList>(
        "EventFieldList", [&](EventFieldList& l) { l.addEventField(&field); },
        [&](EventFieldList& l) { return l.addEventField(&field); },
        [](const EventFieldList& l) { return l.getEventFieldCount(); });
    ExpectFailuresKeepTheArray<ReadProcessedDetails>(
        "ReadProcessedDetails", [&](ReadProcessedDetails& d) { d.addAggregateType(&average); },
        [&](ReadProcessedDetails& d) { return d.addAggregateType(&average); },
        [](const ReadProcessedDetails& d) { return static_cast<unsigned int>(d.getAggregateType().size()); });
}

}  // namespace historyclasses_test
