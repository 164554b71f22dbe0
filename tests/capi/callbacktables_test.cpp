#include <gtest/gtest.h>

#include "capi/QxCallbackTables.h"
#include "capi/QxInit.h"
#include "core/server/qxserverdatatransaction.h"
#include "qx_statics.h"
#include "opcua_statuscodes.h"

namespace callbacktables_test {

namespace {

void monitoringChange(void*, unsigned int, void**, unsigned int, MonitoringChangeStruct*) {}
void lockObject(void*) {}
void unlockObject(void*) {}
void* createApiObject(void*, const NodeIdStruct*, const NodeIdStruct*, const ByteStringStruct*) { return nullptr; }
void registerApiObject(void*) {}
void unregisterApiObject(void*) {}
void unregisterAll() {}
void traceLogMessage(QxTraceCallback, const char*, const char*, unsigned int, const char*, const char*, const char*) {}

class CommonAdviseTest : public testing::Test {
protected:
    void TearDown() override {
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
    }
};

}  // namespace

TEST_F(CommonAdviseTest, CopiesAllEightSlotsAndReplacesThemWhole) {
    QxCommonCallbackFunctions table = {monitoringChange,  lockObject,          unlockObject,
                                       createApiObject,   registerApiObject,   unregisterApiObject,
                                       unregisterAll,     traceLogMessage};
    EXPECT_EQ(QxCommonAdvise(&table), 0u);
    table = {};  // the core keeps its own copy
    EXPECT_EQ(s_QxCommonCallbacks.m_QxBApplicationHandleMonitoringChange, &monitoringChange);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxLockObject, &lockObject);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxUnlockObject, &unlockObject);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxCreateApiObject, &createApiObject);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxRegisterApiObject, &registerApiObject);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxUnregisterApiObject, &unregisterApiObject);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxUnregisterAll, &unregisterAll);
    EXPECT_EQ(QxCommonCallback(s_QxCommonCallbacks.m_QxTraceLogMessage), &traceLogMessage);

    // A later registration replaces every slot, empty ones included.
    QxCommonCallbackFunctions onlyTrace = {};
    onlyTrace.m_QxTraceLogMessage = traceLogMessage;
    EXPECT_EQ(QxCommonAdvise(&onlyTrace), 0u);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxLockObject, nullptr);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxUnregisterAll, nullptr);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxTraceLogMessage, &traceLogMessage);
}

TEST_F(CommonAdviseTest, NullTableIsRefusedAndChangesNothing) {
    QxCommonCallbackFunctions table = {};
    table.m_QxLockObject = lockObject;
    QxCommonAdvise(&table);
    EXPECT_EQ(QxCommonAdvise(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxLockObject, &lockObject);
}

TEST(LibraryLifeCycle, InitAndExitMakeAndDropTheTransactionLock) {
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    EXPECT_NE(QxServerDataTransaction::m_TransactionSync, nullptr);
    EXPECT_TRUE(Statics::initialized);
    EXPECT_EQ(QxExit(), 0u);
    EXPECT_EQ(QxServerDataTransaction::m_TransactionSync, nullptr);
    EXPECT_FALSE(Statics::initialized);
}

}  // namespace callbacktables_test
