/* The diagnostics node update never builds a value of every session under
 * the locks a Read takes: the server-wide arrays (every session's record,
 * every session's security record, every subscription's record) are built
 * with no lock held and go in with a swap. Measured as the allocations the
 * run makes within one hold of the lifetime lock (one slice): the largest
 * slice stays the same size however many sessions there are. */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverupdatediagnosticsslices.h"
#include "core/server/qxservervariable.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/structhelpers.h"
#include "counted_allocations.h"
#include "nalto_sync.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "test_status.h"

namespace diagnostics_slices_test {

namespace {

// The slice being counted and the largest so far, on the thread that runs the update.
thread_local unsigned long long t_slice = 0;
thread_local size_t t_inSlice = 0;
thread_local size_t t_largest = 0;

void InSlice() {
    if (s_LifeTimeSemaphore == nullptr || !s_LifeTimeSemaphore->isOwnedByCurrentThread()) return;
    const unsigned long long slice = QxServerUpdateDiagnosticsSliceCount();
    if (slice != t_slice) {
        t_slice = slice;
        t_inSlice = 0;
    }
    t_largest = std::max(t_largest, ++t_inSlice);
}

class DiagnosticsSlices : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:server");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        // A scheduler whose thread never starts: no periodic run interferes.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        QxServerDiagnostics::setInstance(nullptr);
        d = QxServerDiagnostics::instance();
        d->setMinimumRefreshAge_API(0);
        m_ns = QxServerNodeIdManager::getOstrikNamespaceIndex();
        ASSERT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
        ASSERT_EQ(code(d->onServerStarted()), OpcUa_Good);
    }
    void TearDown() override {
        if (!d.isNull()) d->onServerStopped();
        d = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        Scheduler::destroy();
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }

    // Sessions first to last, each with one subscription of its number.
    void open(unsigned int first, unsigned int last) {
        for (unsigned int number = first; number <= last; ++number) {
            NodeIdStruct id;
            id.setNumeric_API(m_ns, number);
            ApplicationDescriptionStruct client;
            client.setApplicationUri("urn:client");
            ByteStringStruct certificate;
            d->onSessionCreated(id, "Session of a client with a long name", client, "urn:server",
                                "opc.tcp://host:4840", 30000, 65536, "UA Binary", "TCP", 1,
                                "http://opcfoundation.org/UA/SecurityPolicy#None", certificate, 0);
            d->onSessionActivated(id, {"en", "de"}, "operator", "Anonymous");
            d->onSubscriptionCreated(id, number, 0, 500, 10, 30, 0, true);
        }
    }
    // The most allocations a run made within one slice (nodes already made: a run that writes them).
    size_t largestSlice() {
        d->updateNodes();  // makes the nodes of sessions new since the last run
        CountedAllocations::ThreadCount& count = CountedAllocations::current();
        t_slice = 0;
        t_inSlice = t_largest = 0;
        count.observer = &InSlice;
        count.counting = true;
        d->updateNodes();
        count.counting = false;
        count.observer = nullptr;
        return t_largest;
    }
    int arrayLength(unsigned int number) {
        NodeIdStruct id;
        id.setNumeric_API(0, number);
        KwCmnPointer<QxServerBaseNode> node = m_root->getNodeInternal(&id);
        QxServerVariable* variable = node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get());
        DataValueStruct value;
        if (variable != nullptr) variable->getValue(&value);
        return value.m_value.getArrayLength();
    }

    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<QxServerDiagnostics> d;
    unsigned short m_ns = 0;
};

TEST_F(DiagnosticsSlices, TheLargestSliceDoesNotGrowWithTheSessions) {
    open(1, 8);
    const size_t few = largestSlice();
    open(9, 160);
    const size_t many = largestSlice();
    EXPECT_GT(few, 0u);
    // One session's nodes are the largest slice either way (a copy of 160 records under the locks is thousands).
    EXPECT_LE(many, few + few / 4) << few << " allocations in a slice with 8 sessions";
    // The arrays went in whole.
    EXPECT_EQ(arrayLength(3707), 160);  // SessionDiagnosticsArray
    EXPECT_EQ(arrayLength(3708), 160);  // SessionSecurityDiagnosticsArray
    EXPECT_EQ(arrayLength(2290), 160);  // SubscriptionDiagnosticsArray
}

}  // namespace

}  // namespace diagnostics_slices_test
