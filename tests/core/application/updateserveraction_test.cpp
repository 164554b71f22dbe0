// The periodic action of a server: trimming, at most one pending time update, and the write of ServerStatus.CurrentTime.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/application/updateserveraction.h"
#include "core/server/servernotificationmessage.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/fake_address_space_root.h"
#include "utils/log_capture.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace updateserveraction_test {

namespace {

// The worker as the action sees it: refuses with a chosen status, or takes the item for the test to run.
class ActionWithFakeWorker : public UpdateServerAction {
public:
    tagEnumStatusCode pushWorkItem(NaltoUtil::WorkItem* item) override {
        ++pushes;
        if (static_cast<unsigned int>(answer) == OpcUa_Good) taken.emplace_back(item);
        return answer;
    }
    tagEnumStatusCode answer = QxStatus(OpcUa_Good);
    int pushes = 0;
    std::vector<std::unique_ptr<NaltoUtil::WorkItem>> taken;
};

class UpdateServer : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override {
        EXPECT_FALSE(UpdateServerWorkItem::m_isExecuting.load());
        Statics::uninit();
    }

    // The CurrentTime value is a DateTime scalar, Good, its two time stamps equal to it.
    static void expectCurrentTimeWritten(QxServerVariable& variable, unsigned long long writes) {
        ASSERT_EQ(variable.getWriteCount(), writes);
        const DataValueStruct value = variable.getDataValue();
        EXPECT_EQ(code(value.m_statusCode), OpcUa_Good);
        ASSERT_EQ(value.m_value.getDataType(), 13u);
        ASSERT_EQ(value.m_value.getArrayType(), 0u);
        const DateTimeStruct* time = static_cast<const DateTimeStruct*>(value.m_value.getScalarRecord());
        ASSERT_NE(time, nullptr);
        EXPECT_TRUE(value.m_sourceTimestamp == *time);
        EXPECT_TRUE(value.m_serverTimestamp == *time);
        const long long skew = static_cast<long long>(DateTimeStruct::utcNow().getValue() - time->getValue());
        EXPECT_LT(skew < 0 ? -skew : skew, 600000000LL);  // within a minute of now
    }

    InstalledFakeRoot root;
};

}  // namespace

TEST_F(UpdateServer, ARefusedItemIsLoggedDeletedAndRetriedNextCycle) {
    ActionWithFakeWorker action;
    EXPECT_TRUE(action.isPeriodic());
    EXPECT_EQ(action.getDueTick() - action.getStartTick(), 1000u);
    action.answer = QxStatus(OpcUa_BadInvalidState);
    LogCapture log;
    action.execute();
    EXPECT_FALSE(UpdateServerWorkItem::m_isExecuting.load());
    action.execute();
    EXPECT_EQ(action.pushes, 2);
    int refusals = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message == "Failed to push UpdateServerWorkItem: BadInvalidState" &&
            record.level == NaltoUtil::TraceLevel::Error && record.source.rfind("UpdateServerAction", 0) == 0)
            ++refusals;
    EXPECT_EQ(refusals, 2);
    // Accepted at the next try.
    action.answer = QxStatus(OpcUa_Good);
    action.execute();
    EXPECT_EQ(action.pushes, 3);
    ASSERT_EQ(action.taken.size(), 1u);
    EXPECT_EQ(action.taken[0]->getName(), "UpdateServer");
    action.taken.clear();
}

TEST_F(UpdateServer, AtMostOneUpdatePendingAndEachWritesTheTime) {
    ActionWithFakeWorker action;
    KwCmnPointer<QxServerVariable> currentTime = root->variable(FakeAddressSpaceRoot::CurrentTime);
    action.execute();
    ASSERT_EQ(action.taken.size(), 1u);
    EXPECT_TRUE(UpdateServerWorkItem::m_isExecuting.load());
    // Queued, then running: further cycles only trim.
    action.execute();
    action.taken[0]->execute();
    action.execute();
    EXPECT_EQ(action.pushes, 1);
    expectCurrentTimeWritten(*currentTime, 1);
    action.taken.clear();  // the worker deletes the item after running it
    EXPECT_FALSE(UpdateServerWorkItem::m_isExecuting.load());
    action.execute();
    ASSERT_EQ(action.taken.size(), 1u);
    action.taken[0]->execute();
    expectCurrentTimeWritten(*currentTime, 2);
    action.taken.clear();
    // The action found the node when it was made: its items do not look it up again.
    for (unsigned int id : root->lookups()) EXPECT_EQ(id, static_cast<unsigned int>(FakeAddressSpaceRoot::CurrentTime));
    EXPECT_EQ(root->lookups().size(), 1u);
}

TEST_F(UpdateServer, WithoutTheNodeNothingIsWrittenAndTheNextItemLooksAgain) {
    KwCmnPointer<QxServerVariable> currentTime = root->variable(FakeAddressSpaceRoot::CurrentTime);
    root->setNode(FakeAddressSpaceRoot::CurrentTime, nullptr);
    ActionWithFakeWorker action;
    action.execute();
    ASSERT_EQ(action.taken.size(), 1u);
    action.taken[0]->execute();
    action.taken.clear();
    // A node that is no Variable is not written either.
    KwCmnPointer<QxServerBaseNode> object(new QxServerBaseNode(1));
    root->setNode(FakeAddressSpaceRoot::CurrentTime, object);
    action.execute();
    action.taken[0]->execute();
    action.taken.clear();
    EXPECT_EQ(currentTime->getWriteCount(), 0u);
    root->setNode(FakeAddressSpaceRoot::CurrentTime, currentTime);
    action.execute();
    action.taken[0]->execute();
    action.taken.clear();
    expectCurrentTimeWritten(*currentTime, 1);
}

TEST_F(UpdateServer, EachCycleTrimsThePools) {
    ActionWithFakeWorker action;
    action.answer = QxStatus(OpcUa_BadInvalidState);
    std::vector<ValueReport*> items;
    for (int i = 0; i < 10; ++i) items.push_back(s_ValueReportServer->getItem());
    for (ValueReport* item : items) s_ValueReportServer->releaseItem(item);
    // The first cycle only restarts the marks the takes left; from then on the idle pool counts up.
    for (int cycle = 0; cycle < 3; ++cycle) action.execute();
    EXPECT_EQ(s_ValueReportServer->trimCounter(), 2u);
    EXPECT_EQ(s_ValueReportServer->idleCount(), 10u);
}

// On the real scheduler and worker threads: the time is written about once a second.
TEST_F(UpdateServer, RealThreadsWriteTheTime) {
    Watchdog watchdog("RealThreadsWriteTheTime", std::chrono::seconds(120));
    KwCmnPointer<QxServerVariable> currentTime = root->variable(FakeAddressSpaceRoot::CurrentTime);
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    UpdateServerAction* action = new UpdateServerAction();
    ASSERT_EQ(code(scheduler->addAction(action)), OpcUa_Good);
    const auto start = std::chrono::steady_clock::now();
    while (currentTime->getWriteCount() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    scheduler->removeAction(action);
    Scheduler::destroy();
    ServerWorkItemProcessor::destroy();
    delete action;
    ASSERT_GE(currentTime->getWriteCount(), 2u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));  // two writes are a period apart
    expectCurrentTimeWritten(*currentTime, currentTime->getWriteCount());
}

// Without the fake: the real root's node index hands the action the CurrentTime variable it holds.
TEST(UpdateServerOnTheRealRoot, FindsTheCurrentTimeVariableInTheNodeIndex) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    {
        KwCmnPointer<QxServerAddressSpaceRoot> root(new QxServerAddressSpaceRoot());
        QxServerAddressSpaceRoot::m_instance = root;
        KwCmnPointer<QxServerVariable> currentTime(new QxServerVariable());
        currentTime->m_nodeId.setNumeric_API(0, FakeAddressSpaceRoot::CurrentTime);
        ASSERT_EQ(code(root->addNode(currentTime.get())), OpcUa_Good);
        {
            ActionWithFakeWorker action;
            action.execute();
            ASSERT_EQ(action.taken.size(), 1u);
            action.taken[0]->execute();
        }
        EXPECT_EQ(currentTime->getWriteCount(), 1u);
        QxServerAddressSpaceRoot::destroy();
    }
    Statics::uninit();
}

}  // namespace updateserveraction_test
