/* The two C records whose empty form is not all zeros, as the C header says:
 * a DataChangeFilter the core makes has trigger 1 (a zero-filled one, like a
 * cleared one, asks for status changes alone), and a DiagnosticInfo is made
 * empty by QxDiagnosticInfoInitialize with its four indexes -1. */
#include <gtest/gtest.h>

#include <cstring>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/QxRecords.h"
#include "capi/include/ostrikua/types.h"
#include "core/types/filterstructs.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "test_status.h"

namespace emptyrecords_test {

TEST(EmptyRecords, ANewItemsDataChangeFilterHasTriggerOneAndAClearedOneZero) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    void* item = QxCMonitoredItem_Internal_Construct(nullptr, true);
    ASSERT_NE(item, nullptr);
    const QxDataChangeFilter* filter =
        reinterpret_cast<const QxDataChangeFilter*>(QxCMonitoredItemGetFilterHandle(item));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->trigger, 1) << "StatusValue";
    EXPECT_EQ(filter->deadbandType, 0);
    EXPECT_EQ(filter->deadbandValue, 0.0);
    QxDataChangeFilter zeros;
    std::memset(&zeros, 0, sizeof(zeros));
    EXPECT_NE(std::memcmp(filter, &zeros, sizeof(zeros)), 0);

    DataChangeFilterStruct copy;
    copy.m_trigger = 2;
    copy.m_deadbandType = 1;
    copy.m_deadbandValue = 0.5;
    EXPECT_EQ(QxDataChangeFilterClear(&copy), static_cast<unsigned int>(OpcUa_Good));
    EXPECT_EQ(std::memcmp(&copy, &zeros, sizeof(zeros)), 0) << "cleared: trigger 0, Status alone";
    QxBRelease(item);
    Statics::uninit();
}

TEST(EmptyRecords, AnInitialisedDiagnosticInfoHasItsFourIndexesMinusOne) {
    QxDiagnosticInfo info;
    std::memset(&info, 0x5A, sizeof(info));
    ASSERT_EQ(QxDiagnosticInfoInitialize(&info), static_cast<unsigned int>(OpcUa_Good));
    EXPECT_EQ(info.namespaceUri, -1);
    EXPECT_EQ(info.symbolicId, -1);
    EXPECT_EQ(info.locale, -1);
    EXPECT_EQ(info.localizedText, -1);
    EXPECT_EQ(info.additionalInfo, nullptr);
    EXPECT_EQ(info.innerStatusCode, 0u);
    EXPECT_EQ(info.innerDiagnosticInfo, nullptr);
    EXPECT_EQ(QxDiagnosticInfoClear(&info), static_cast<unsigned int>(OpcUa_Good));
}

}  // namespace emptyrecords_test
