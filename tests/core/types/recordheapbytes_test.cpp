#include <gtest/gtest.h>

#include <string>

#include "core/types/diagnosticinfostruct.h"
#include "core/types/historystructs.h"
#include "core/types/recordheapbytes.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "core/types/valueheapbytes.h"
#include "tests/test_status.h"

namespace recordheapbytes_test {

namespace {

/* A node's HistoryRead result is charged against its call's bound: what
 * the history backend put in (values, events and what they hold) and the
 * point counts, the empty record every result carries from its start does
 * not, so that a node without history is never refused for it. */
TEST(RecordHeapBytes, AHistoryReadResultCountsItsHistoryAndItsPointOnly) {
    HistoryReadResultStruct empty;
    EXPECT_EQ(HistoryReadResultHeapBytes(empty), 0u);
    for (int kind : {HistoryDataType_Data, HistoryDataType_Event}) {
        HistoryReadResultStruct started;
        ASSERT_EQ(code(started.m_historyData.init(kind)), OpcUa_Good);
        EXPECT_EQ(HistoryReadResultHeapBytes(started), 0u) << kind;
    }

    HistoryReadResultStruct values;
    ASSERT_EQ(code(values.m_historyData.init(HistoryDataType_Data)), OpcUa_Good);
    HistoryDataStruct* data = static_cast<HistoryDataStruct*>(values.m_historyData.m_pData);
    data->m_dataValues = new DataValueStruct[3];
    data->m_noOfDataValues = 3;
    data->m_dataValues[0].m_value.setInt32(1);
    data->m_dataValues[1].m_value.setInt32(2);
    const unsigned long long numbers = HistoryReadResultHeapBytes(values);
    EXPECT_EQ(numbers, 3 * sizeof(DataValueStruct) + cHeapBlockBytes);
    ASSERT_EQ(code(data->m_dataValues[2].m_value.setString(std::string(1000, 'x').c_str())), OpcUa_Good);
    EXPECT_EQ(HistoryReadResultHeapBytes(values), numbers + ValueHeapBytes(data->m_dataValues[2].m_value));
    const unsigned char number[4] = {1, 0, 0, 0};
    ByteStringStruct point;
    point.m_length = 4;
    point.m_pData = const_cast<unsigned char*>(number);
    ASSERT_EQ(code(values.m_continuationPoint.set(point)), OpcUa_Good);
    point.m_length = 0;
    point.m_pData = nullptr;  // lent
    EXPECT_EQ(HistoryReadResultHeapBytes(values), numbers + 1001u + 4u + cHeapBlockBytes);

    HistoryReadResultStruct events;
    ASSERT_EQ(code(events.m_historyData.init(HistoryDataType_Event)), OpcUa_Good);
    HistoryEventStruct* history = static_cast<HistoryEventStruct*>(events.m_historyData.m_pData);
    history->m_events = RecordList::Allocate<HistoryEventFieldListStruct>(2);
    ASSERT_NE(history->m_events, nullptr);
    history->m_noOfEvents = 2;
    HistoryEventFieldListStruct& fields = history->m_events[1];
    fields.m_eventFields = RecordList::Allocate<ValueStruct>(2);
    ASSERT_NE(fields.m_eventFields, nullptr);
    fields.m_noOfEventFields = 2;
    ASSERT_EQ(code(fields.m_eventFields[1].setString("abc")), OpcUa_Good);
    EXPECT_EQ(HistoryReadResultHeapBytes(events), 2 * sizeof(HistoryEventFieldListStruct) + cHeapBlockBytes +
                                                      2 * sizeof(ValueStruct) + cHeapBlockBytes + 4u);
}

/* A method's Call result counts its output arguments with what they hold,
 * its input argument results and their diagnostic infos, the texts of a
 * chain of inner infos of any depth included. */
TEST(RecordHeapBytes, ACallResultCountsOutputsInputResultsAndTheirInfos) {
    CallMethodResultStruct empty;
    EXPECT_EQ(CallMethodResultHeapBytes(empty), 0u);

    CallMethodResultStruct result;
    ValueStruct output;
    ASSERT_EQ(code(output.setString(std::string(500, 'y').c_str())), OpcUa_Good);
    ASSERT_EQ(code(result.addOutputArgument(output)), OpcUa_Good);
    const unsigned long long outputs = CallMethodResultHeapBytes(result);
    EXPECT_EQ(outputs, sizeof(ValueStruct) + cHeapBlockBytes + 501u);

    const unsigned int codes[2] = {0, 0x80740000u};
    result.m_inputArgumentResults = RecordList::Allocate<unsigned int>(2);
    ASSERT_NE(result.m_inputArgumentResults, nullptr);
    result.m_inputArgumentResults[0] = codes[0];
    result.m_inputArgumentResults[1] = codes[1];
    result.m_noOfInputArgumentResults = 2;
    const unsigned long long withResults = CallMethodResultHeapBytes(result);
    EXPECT_EQ(withResults, outputs + 2 * sizeof(unsigned int) + cHeapBlockBytes);

    // A chain three deep, each level with a text of its own: a loop walks it.
    DiagnosticInfoStruct deepest;
    ASSERT_EQ(code(deepest.setAdditionalInfo("ccc")), OpcUa_Good);
    DiagnosticInfoStruct middle;
    ASSERT_EQ(code(middle.setAdditionalInfo("bb")), OpcUa_Good);
    ASSERT_EQ(code(middle.setInnerDiagnosticInfo_API(&deepest)), OpcUa_Good);
    DiagnosticInfoStruct top;
    ASSERT_EQ(code(top.setAdditionalInfo("a")), OpcUa_Good);
    ASSERT_EQ(code(top.setInnerDiagnosticInfo_API(&middle)), OpcUa_Good);
    const unsigned long long chain = DiagnosticInfoHeapBytes(top);
    EXPECT_EQ(chain, (2 + cHeapBlockBytes) + 2 * (sizeof(DiagnosticInfoStruct) + cHeapBlockBytes) +
                         (3 + cHeapBlockBytes) + (4 + cHeapBlockBytes));
    result.m_inputArgumentDiagnosticInfos = RecordList::Allocate<DiagnosticInfoStruct>(1);
    ASSERT_NE(result.m_inputArgumentDiagnosticInfos, nullptr);
    result.m_noOfInputArgumentDiagnosticInfos = 1;
    ASSERT_EQ(code(result.m_inputArgumentDiagnosticInfos[0].set(top)), OpcUa_Good);
    EXPECT_EQ(CallMethodResultHeapBytes(result), withResults + sizeof(DiagnosticInfoStruct) + cHeapBlockBytes + chain);
}

}  // namespace

}  // namespace recordheapbytes_test
