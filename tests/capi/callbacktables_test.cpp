/*
 * Checks the callback table the core calls through, the life cycle that QxInit and QxExit bracket,
 * and the match between the C header's tables and the core's own. The advise tests write the
 * process-wide s_QxCommonCallbacks, so their fixture empties it after each test. The life cycle
 * tests call QxInit before they build objects and let go of those objects before QxExit, because
 * the last one counts what the pool still holds afterwards. The layout checks are static
 * assertions: a mismatch stops the build instead of failing a test.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "capi/QxCallbackTables.h"
#include "capi/QxInit.h"
#include "capi/include/ostrikua/types.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/bytestringstruct.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreferencetype.h"
#include "core/types/nodeidstruct.h"
#include "qx_statics.h"
#include "opcua_statuscodes.h"

namespace callbacktables_test {

namespace {

// The bodies are empty because the tests below use these stubs for their addresses. Their
// signatures must match the slots, or the table in the first test does not compile.
void monitoringChange(void*, unsigned int, void**, unsigned int, MonitoringChangeStruct*) {}
void lockObject(void*) {}
void unlockObject(void*) {}
void* createApiObject(void*, const NodeIdStruct*, const NodeIdStruct*, const ByteStringStruct*) { return nullptr; }
void registerApiObject(void*) {}
void unregisterApiObject(void*) {}
void unregisterAll() {}
void traceLogMessage(QxTraceCallback, const char*, const char*, unsigned int, const char*, const char*, const char*) {}

// Empties the shared table after each test, also after a failed one, so that a stub registered
// here is not left behind for later tests in the same process.
class CommonAdviseTest : public testing::Test {
protected:
    void TearDown() override {
        // The reset passes a table of null slots and not a null pointer: QxCommonAdvise refuses a
        // null pointer and leaves the old slots in place, so that would reset nothing.
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
    }
};

}  // namespace

TEST_F(CommonAdviseTest, CopiesAllEightSlotsAndReplacesThemWhole) {
    // The initialisers go by position. lockObject, unlockObject, registerApiObject and
    // unregisterApiObject share one signature, so the compiler accepts a swap among them and the
    // comparisons below are what catches it.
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
    // This slot is read through QxCommonCallback, which must hand back the registered pointer
    // unchanged; the seven slots above are read straight from the table.
    EXPECT_EQ(QxCommonCallback(s_QxCommonCallbacks.m_QxTraceLogMessage), &traceLogMessage);

    // A later registration replaces every slot, empty ones included.
    QxCommonCallbackFunctions onlyTrace = {};
    // The other seven slots stay null, which tells replacing from merging: a merge would leave
    // lockObject from the first call in place and fail the checks below.
    onlyTrace.m_QxTraceLogMessage = traceLogMessage;
    EXPECT_EQ(QxCommonAdvise(&onlyTrace), 0u);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxLockObject, nullptr);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxUnregisterAll, nullptr);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxTraceLogMessage, &traceLogMessage);
}

TEST_F(CommonAdviseTest, NullTableIsRefusedAndChangesNothing) {
    QxCommonCallbackFunctions table = {};
    table.m_QxLockObject = lockObject;
    // Puts a marker in the table first. Without a slot that is not null, the last check could not
    // tell an untouched table from one that the refused call had emptied.
    QxCommonAdvise(&table);
    EXPECT_EQ(QxCommonAdvise(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxLockObject, &lockObject);
}

// Three null allocator functions are accepted by QxInit. The lock and the initialized flag must
// move together: both are there after QxInit, and both are gone after QxExit.
TEST(LibraryLifeCycle, InitAndExitMakeAndDropTheTransactionLock) {
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    EXPECT_NE(QxServerDataTransaction::m_TransactionSync, nullptr);
    EXPECT_TRUE(Statics::initialized);
    EXPECT_EQ(QxExit(), 0u);
    EXPECT_EQ(QxServerDataTransaction::m_TransactionSync, nullptr);
    EXPECT_FALSE(Statics::initialized);
}

/* An address space with a reference, then QxExit: the reference records'
 * pool keeps no slab once no record is out (a library unloaded and loaded
 * again would otherwise keep its slabs each time). Under AddressSanitizer the
 * records come from the heap and the pool has no slab at all. */
TEST(LibraryLifeCycle, ExitLeavesTheReferenceRecordsPoolWithoutSlabs) {
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    {
        // The inner block ends before QxExit, so the smart pointers have let go of the nodes by
        // then. A node still held could keep its reference record out of the pool, and the counts
        // at the end would not be zero.
        KwCmnPointer<QxServerAddressSpaceRoot> root(new QxServerAddressSpaceRoot());
        QxServerAddressSpaceRoot::m_instance = root.get();
        NodeIdStruct organizes;
        // addReference below names the reference type by this id, so a type node with the same id
        // is added to the root before the reference is made.
        organizes.setNumeric_API(0, 35);
        KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
        ASSERT_EQ(static_cast<unsigned int>(type->setNodeId(organizes, false)), 0u);
        type->setIsAbstract_API(false);
        type->setIsSymmetric_API(false);
        QualifiedNameStruct name("Organizes", 0);
        type->setBrowseName_API(&name);
        ASSERT_EQ(static_cast<unsigned int>(root->addNode(type.get())), 0u);
        KwCmnPointer<QxServerObject> parent(new QxServerObject());
        parent->m_nodeId.setNumeric_API(1, 1);
        KwCmnPointer<QxServerObject> child(new QxServerObject());
        child->m_nodeId.setNumeric_API(1, 2);
        ASSERT_EQ(static_cast<unsigned int>(root->addNode(parent.get())), 0u);
        ASSERT_EQ(static_cast<unsigned int>(root->addNode(child.get())), 0u);
        ASSERT_EQ(static_cast<unsigned int>(parent->addReference(child.get(), &organizes, false)), 0u);
        // The root goes first, while the type and both objects are still held by their own
        // pointers; those follow at the closing brace in reverse order of declaration: child,
        // parent, type.
        root = nullptr;
    }
    EXPECT_EQ(QxExit(), 0u);
    // Another test's record still out keeps the slabs; none is here.
    EXPECT_EQ(ReferenceRecords::pooledRecords(), 0u);
    // Read this together with the record count above it: if that count is not zero, the slabs stay
    // for that reason, and the thing to look for is a record still out.
    EXPECT_EQ(ReferenceRecords::pooledSlabs(), 0u);
}

/* The C header's tables and records have the core's layout, slot for slot:
 * the object interface fills the C tables and the core reads them as its own. */
#define CALLBACKTABLES_TEST_SAME_SLOT(cTable, coreTable, slot) \
    static_assert(offsetof(cTable, slot) == offsetof(coreTable, slot), #slot)
// Size and alignment back up the offset checks: a slot added at the end of one side moves no
// earlier offset and shows up in the size alone.
#define CALLBACKTABLES_TEST_SAME_SIZE(cTable, coreTable) \
    static_assert(sizeof(cTable) == sizeof(coreTable) && alignof(cTable) == alignof(coreTable), #cTable)

CALLBACKTABLES_TEST_SAME_SIZE(QxByteString, ByteStringStruct);
CALLBACKTABLES_TEST_SAME_SIZE(QxCommonCallbackTable, QxCommonCallbackFunctions);
// The common table is compared at each of its eight slots, so two slots swapped on one side fail
// here even though the size stays equal.
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxBApplicationHandleMonitoringChange);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxLockObject);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxUnlockObject);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxCreateApiObject);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxRegisterApiObject);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxUnregisterApiObject);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxUnregisterAll);
CALLBACKTABLES_TEST_SAME_SLOT(QxCommonCallbackTable, QxCommonCallbackFunctions, m_QxTraceLogMessage);

CALLBACKTABLES_TEST_SAME_SIZE(QxServerCallbackTable, QxServerCallbackFunctions);
// Here chosen slots along the table are compared. A slot inserted or dropped on one side shifts
// the offsets after it, so the next compared slot or the total size gives it away.
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSEndpointAuthenticate);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSSessionOnRegisterNodes);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSSubscriptionOnProvideInitialValues);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSSubscriptionHandleDeleteMonitoredItems);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSReadTransactionHandleRequests);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSBrowseTransactionHandleRequests);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSConditionOnEnable);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSVariableOnDataValueChanged);
CALLBACKTABLES_TEST_SAME_SLOT(QxServerCallbackTable, QxServerCallbackFunctions, m_QxSIContentFilterTargetGetAttributeValue);

CALLBACKTABLES_TEST_SAME_SIZE(QxClientSessionCallbackTable, _QxClientSessionCallbackFunctions);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientSessionCallbackTable, _QxClientSessionCallbackFunctions, onError);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientSessionCallbackTable, _QxClientSessionCallbackFunctions, onReadComplete);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientSessionCallbackTable, _QxClientSessionCallbackFunctions, onQueryFirstComplete);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientSessionCallbackTable, _QxClientSessionCallbackFunctions, onHistoryReadEventComplete);
CALLBACKTABLES_TEST_SAME_SIZE(QxClientSubscriptionCallbackTable, _QxClientSubscriptionCallbackFunctions);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientSubscriptionCallbackTable, _QxClientSubscriptionCallbackFunctions, onDataChange);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientSubscriptionCallbackTable, _QxClientSubscriptionCallbackFunctions, onStateChange);
CALLBACKTABLES_TEST_SAME_SIZE(QxClientMonitoredItemCallbackTable, _QxClientMonitoredItemCallbackFunctions);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientMonitoredItemCallbackTable, _QxClientMonitoredItemCallbackFunctions, onError);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientMonitoredItemCallbackTable, _QxClientMonitoredItemCallbackFunctions, onStatusChange);
CALLBACKTABLES_TEST_SAME_SIZE(QxClientRedundantSessionCallbackTable, _QxClientRedundantSessionCallbackFunctions);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientRedundantSessionCallbackTable, _QxClientRedundantSessionCallbackFunctions, onHistoryReadEventComplete);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientRedundantSessionCallbackTable, _QxClientRedundantSessionCallbackFunctions, onSwitchoverComplete);
CALLBACKTABLES_TEST_SAME_SIZE(QxClientRedundantSubscriptionCallbackTable, _QxClientRedundantSubscriptionCallbackFunctions);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientRedundantSubscriptionCallbackTable, _QxClientRedundantSubscriptionCallbackFunctions, onStateChange);
CALLBACKTABLES_TEST_SAME_SIZE(QxClientRedundantMonitoredItemCallbackTable, _QxClientRedundantMonitoredItemCallbackFunctions);
CALLBACKTABLES_TEST_SAME_SLOT(QxClientRedundantMonitoredItemCallbackTable, _QxClientRedundantMonitoredItemCallbackFunctions, onStateChange);

}  // namespace callbacktables_test
