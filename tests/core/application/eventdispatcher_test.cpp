#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "nalto_thread.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace eventdispatcher_test {

namespace {

// Records what reaches it, and on which thread; counts its interface references.
class RecordingReceiver : public IEventReceiver {
public:
    void addRefInterface() const override { ++references; }
    void releaseInterface() const override { --references; }
    void processEvent(QxEvent* event) override {
        std::lock_guard<std::mutex> guard(mutex);
        codes.push_back(event->m_typeCode);
        arguments.push_back(event->m_argument1);
        threads.push_back(NaltoUtil::Thread::getCurrentThreadId());
        if (event->m_typeCode == repostOn) repostStatus = static_cast<unsigned int>(post(repostCode, 0));
    }

    // The posting protocol: take a record, fill it, post it or destroy it.
    tagEnumStatusCode post(uint32_t type, uint64_t argument, QxEvent::FreeFunction freeFunction = nullptr) {
        QxEvent* event = QxEvent::createEvent(this);
        if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
        event->m_typeCode = type;
        event->m_argument1 = argument;
        event->m_freeFunction = freeFunction;
        return QxEventDispatcher::postOrDestroy(event);
    }

    std::vector<uint64_t> recordedArguments() {
        std::lock_guard<std::mutex> guard(mutex);
        return arguments;
    }

    mutable std::atomic<int> references{0};
    std::mutex mutex;
    std::vector<uint32_t> codes;
    std::vector<uint64_t> arguments;
    std::vector<unsigned long> threads;
    uint32_t repostOn = 0xFFFFFFFF;
    uint32_t repostCode = 0;
    // Written on the dispatcher's thread, read on the test's.
    std::atomic<unsigned int> repostStatus{OpcUa_BadNothingToDo};
};

std::atomic<int> g_freed{0};
void countFree(QxEvent*) { ++g_freed; }

class EventDispatcherTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        g_freed = 0;
        dispatcher = QxEventDispatcher::instance();
    }
    void TearDown() override {
        QxEventDispatcher::destroy();
        EXPECT_EQ(QxEventDispatcher::s_pInstance, nullptr);
        Statics::uninit();
    }
    QxEventDispatcher* dispatcher = nullptr;
};

std::vector<std::string> messages(LogCapture& log) {
    std::vector<std::string> result;
    for (const CapturedRecord& record : log.records()) {
        EXPECT_EQ(record.level, NaltoUtil::TraceLevel::Error);
        EXPECT_EQ(record.source.rfind("QxEventDispatcher(", 0), 0u) << record.source;
        result.push_back(record.message);
    }
    return result;
}

}  // namespace

TEST_F(EventDispatcherTest, RefusesOutsideItsRunAndWhenMisused) {
    RecordingReceiver receiver;
    LogCapture log;
    EXPECT_EQ(QxEventDispatcher::instance(), dispatcher);
    // Before start: refused, and the poster's destroy ran the free function.
    EXPECT_EQ(code(receiver.post(300, 1, countFree)), OpcUa_BadInvalidState);
    EXPECT_EQ(g_freed.load(), 1);
    EXPECT_EQ(receiver.references.load(), 0);
    EXPECT_EQ(code(dispatcher->postEvent(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_BadInvalidState);

    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    EXPECT_EQ(code(dispatcher->start()), OpcUa_BadInvalidState);
    EXPECT_TRUE(dispatcher->isRunning());
    EXPECT_EQ(code(receiver.post(1, 11, countFree)), OpcUa_Good);
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(receiver.post(2, 22, countFree)), OpcUa_BadInvalidState);

    // A stopped dispatcher starts again.
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    EXPECT_EQ(code(receiver.post(3, 33)), OpcUa_Good);
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);

    EXPECT_EQ(receiver.codes, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(g_freed.load(), 3);
    EXPECT_EQ(receiver.references.load(), 0);
    EXPECT_EQ(messages(log), (std::vector<std::string>{"Could not enqueue event: BadInvalidState",
                                                       "Could not enqueue event: BadInvalidArgument",
                                                       "Could not stop the event dispatcher: BadInvalidState",
                                                       "Could not start the event dispatcher: BadInvalidState",
                                                       "Could not stop the event dispatcher: BadInvalidState",
                                                       "Could not enqueue event: BadInvalidState"}));
}

// Everything accepted before stop is delivered, in posting order, on the
// dispatcher's own thread, before stop returns.
TEST_F(EventDispatcherTest, DeliversInPostingOrderBeforeStopReturns) {
    RecordingReceiver first;
    RecordingReceiver second;
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    const uint64_t count = 2000;
    for (uint64_t i = 0; i < count; ++i)
        ASSERT_EQ(code((i % 3 == 0 ? second : first).post(static_cast<uint32_t>(i % 3 == 0 ? 2 : 1), i)), OpcUa_Good);
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);
    EXPECT_EQ(dispatcher->getQueuedCount(), 0u);

    std::vector<uint64_t> delivered = first.recordedArguments();
    const std::vector<uint64_t> delivered2 = second.recordedArguments();
    ASSERT_EQ(delivered.size() + delivered2.size(), count);
    for (size_t i = 1; i < delivered.size(); ++i) ASSERT_LT(delivered[i - 1], delivered[i]);
    for (size_t i = 1; i < delivered2.size(); ++i) ASSERT_LT(delivered2[i - 1], delivered2[i]);
    for (unsigned long thread : first.threads) EXPECT_NE(thread, NaltoUtil::Thread::getCurrentThreadId());
    EXPECT_EQ(first.references.load(), 0);
    EXPECT_EQ(second.references.load(), 0);
    // Steady posting reuses records: the pool made no more than were in flight at once.
    EXPECT_LE(s_EventServer->createdCount(), count);
    EXPECT_EQ(s_EventServer->idleCount(), s_EventServer->createdCount());
}

// Posters race with a stop: every post is either delivered or refused, none
// is lost in the queue, and every receiver's references come back.
TEST_F(EventDispatcherTest, PostsRacingWithStopAreDeliveredOrRefused) {
    const int posters = 3;
    for (int round = 0; round < 3; ++round) {
        RecordingReceiver receivers[posters];
        std::atomic<uint64_t> accepted[posters];
        std::atomic<uint64_t> refused[posters];
        ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p) {
            accepted[p] = 0;
            refused[p] = 0;
            threads.emplace_back([&, p] {
                ++started;
                // Post until refused a few times in a row after the stop.
                uint64_t sequence = 0;
                int refusedInARow = 0;
                while (refusedInARow < 50) {
                    const tagEnumStatusCode status = receivers[p].post(7, sequence++, countFree);
                    if (QxStatusIsBad(status)) {
                        ++refused[p];
                        ++refusedInARow;
                    } else {
                        ++accepted[p];
                        refusedInARow = 0;
                    }
                }
            });
        }
        while (started.load() < posters) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);
        for (std::thread& t : threads) t.join();

        uint64_t posted = 0;
        for (int p = 0; p < posters; ++p) {
            const std::vector<uint64_t> delivered = receivers[p].recordedArguments();
            EXPECT_EQ(delivered.size(), accepted[p].load()) << "round " << round << " poster " << p;
            for (size_t i = 1; i < delivered.size(); ++i) ASSERT_LT(delivered[i - 1], delivered[i]);
            EXPECT_EQ(receivers[p].references.load(), 0);
            posted += accepted[p] + refused[p];
        }
        EXPECT_EQ(static_cast<uint64_t>(g_freed.load()), posted) << "every record ran its free function";
        g_freed = 0;
    }
}

TEST_F(EventDispatcherTest, ReceiverMayPostFromProcessEvent) {
    RecordingReceiver receiver;
    receiver.repostOn = 1;
    receiver.repostCode = 2;
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    EXPECT_EQ(code(receiver.post(1, 0)), OpcUa_Good);
    // The follow-up is queued while running, so stop delivers it too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (receiver.repostStatus.load() == OpcUa_BadNothingToDo && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);
    EXPECT_EQ(receiver.repostStatus.load(), OpcUa_Good);
    EXPECT_EQ(receiver.codes, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(receiver.references.load(), 0);
}

// The dispatcher's destroy stops a dispatcher that still runs, delivering its queue.
TEST_F(EventDispatcherTest, DestroyStopsARunningDispatcherFirst) {
    RecordingReceiver receiver;
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    for (uint64_t i = 0; i < 100; ++i) receiver.post(5, i, countFree);
    QxEventDispatcher::destroy();
    EXPECT_EQ(receiver.codes.size(), 100u);
    EXPECT_EQ(g_freed.load(), 100);
    EXPECT_EQ(receiver.references.load(), 0);
    // The next use makes a fresh, stopped dispatcher.
    EXPECT_FALSE(QxEventDispatcher::instance()->isRunning());
}

// After destroy there is no dispatcher until the application makes one: a
// post is refused and logged, and does not quietly make a dispatcher that
// nothing would start or delete.
TEST_F(EventDispatcherTest, PostAfterDestroyIsRefusedWithoutMakingADispatcher) {
    RecordingReceiver receiver;
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    QxEventDispatcher::destroy();
    dispatcher = nullptr;
    LogCapture log;
    EXPECT_EQ(code(receiver.post(4, 44, countFree)), OpcUa_BadInvalidState);
    EXPECT_EQ(QxEventDispatcher::s_pInstance, nullptr);
    EXPECT_EQ(g_freed.load(), 1);
    EXPECT_EQ(receiver.references.load(), 0);
    EXPECT_EQ(messages(log),
              (std::vector<std::string>{"Could not enqueue event, there is no event dispatcher: BadInvalidState"}));
    EXPECT_TRUE(receiver.codes.empty());
}

/* Posters on other threads (the client side's stack threads) while the
 * application destroys the dispatcher and makes the next one: a poster that
 * already took the dispatcher must finish its post before the dispatcher is
 * deleted (AddressSanitizer and ThreadSanitizer see the use after free), and
 * every post is delivered or refused, never lost. */
TEST_F(EventDispatcherTest, DestroyWaitsForPostersThatHoldTheDispatcher) {
    const int posters = 3;
    RecordingReceiver receivers[posters];
    std::atomic<uint64_t> accepted[posters];
    std::atomic<uint64_t> refused[posters];
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        accepted[p] = 0;
        refused[p] = 0;
        threads.emplace_back([&, p] {
            ++started;
            uint64_t sequence = 0;
            while (!done.load()) {
                if (QxStatusIsBad(receivers[p].post(8, sequence++, countFree)))
                    ++refused[p];
                else
                    ++accepted[p];
                /* Where the threads share one core, the rounds' yields would
                 * otherwise hand each poster a whole time slice. */
                std::this_thread::yield();
            }
        });
    }
    while (started.load() < posters) std::this_thread::yield();
    for (int round = 0; round < 150; ++round) {
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        std::this_thread::yield();
        QxEventDispatcher::destroy();
    }
    done = true;
    for (std::thread& t : threads) t.join();
    dispatcher = nullptr;

    uint64_t posted = 0;
    for (int p = 0; p < posters; ++p) {
        EXPECT_EQ(receivers[p].recordedArguments().size(), accepted[p].load()) << "poster " << p;
        EXPECT_EQ(receivers[p].references.load(), 0);
        posted += accepted[p] + refused[p];
    }
    EXPECT_EQ(static_cast<uint64_t>(g_freed.load()), posted) << "every record ran its free function";
}

/* The application's start makes and starts the dispatcher while another
 * thread may destroy it (an application dropped while a second one starts):
 * the start holds what it starts, so a destroy waits for it instead of freeing
 * the dispatcher under it (the sanitizer builds see the use after free). */
TEST_F(EventDispatcherTest, StartingWhileAnotherThreadDestroysTouchesNoFreedDispatcher) {
    QxEventDispatcher::destroy();
    dispatcher = nullptr;
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread starter([&] {
        while (!done.load()) {
            const unsigned int started = code(QxEventDispatcher::startInstance());
            // A dispatcher the last round started and no destroy stopped yet is running already.
            if (started != OpcUa_Good && started != OpcUa_BadInvalidState) ++unexpected;
        }
    });
    for (int round = 0; round < 150; ++round) {
        std::this_thread::yield();
        QxEventDispatcher::destroy();
    }
    done = true;
    starter.join();
    EXPECT_EQ(unexpected.load(), 0);
}

/* A slow receiver: the first event holds the dispatcher's thread until the
 * test opens the latch, and what is posted meanwhile waits in the queue. At
 * the bound (MaxQueuedEvents, 10 here) an error report equal to a queued one
 * is counted into it, another is dropped; state changes have a reserve of as
 * many places again; one Warning for the episode names the setting; once
 * opened, everything queued arrives in posting order. The queue had no bound:
 * a server failing every Publish queued one error per answer without end,
 * and every session's callbacks waited behind them. */
TEST_F(EventDispatcherTest, TheQueueStaysAtItsBoundBehindASlowReceiver) {
    const unsigned int bound = 10;
    QxEventDispatcher::setMaxQueuedEvents(bound);
    struct Restore {
        ~Restore() { QxEventDispatcher::setMaxQueuedEvents(QxEventDispatcher::cDefaultMaxQueuedEvents); }
    } restore;
    std::promise<void> entered, latch;
    std::shared_future<void> opened = latch.get_future().share();
    struct Slow : RecordingReceiver {
        std::promise<void>* entered = nullptr;
        std::shared_future<void> opened;
        void processEvent(QxEvent* event) override {
            if (event->m_typeCode == 7) {
                entered->set_value();
                opened.wait();
            }
            RecordingReceiver::processEvent(event);
        }
    } receiver;
    receiver.entered = &entered;
    receiver.opened = opened;
    RecordingReceiver other;  // a second object reporting the same status
    LogCapture log;
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    ASSERT_EQ(code(receiver.post(7, 0)), OpcUa_Good);
    entered.get_future().wait();

    struct Post {
        RecordingReceiver* to;
        uint32_t type;
        uint64_t argument;
        unsigned int status;  // of the post
        bool queued;
    };
    std::vector<Post> posts;
    for (uint64_t i = 1; i <= bound; ++i) posts.push_back({&receiver, 100, i, OpcUa_Good, true});
    const std::vector<Post> atTheBound = {
        {&receiver, 100, 1, OpcUa_Good, false},                   // equal to a queued one: coalesced
        {&receiver, 100, 1, OpcUa_Good, false},                   // and again
        {&receiver, 300, 1, OpcUa_BadResourceUnavailable, false},  // another kind: dropped
        {&other, 100, 1, OpcUa_BadResourceUnavailable, false},     // another object: dropped
        {&receiver, 100, 99, OpcUa_BadResourceUnavailable, false}, // another status: dropped
    };
    posts.insert(posts.end(), atTheBound.begin(), atTheBound.end());
    // State changes and out-of-sync reports: the reserve, then refused too.
    for (uint64_t i = 0; i < bound; ++i) posts.push_back({&receiver, i % 2 == 0 ? 101u : 103u, i, OpcUa_Good, true});
    posts.push_back({&receiver, 101, 77, OpcUa_BadResourceUnavailable, false});
    std::vector<uint64_t> expected = {0};
    for (const Post& p : posts) {
        SCOPED_TRACE(std::to_string(p.type) + "/" + std::to_string(p.argument));
        EXPECT_EQ(code(p.to->post(p.type, p.argument, countFree)), p.status);
        EXPECT_LE(dispatcher->getQueuedCount(), 2u * bound);
        if (p.queued) expected.push_back(p.argument);
    }
    EXPECT_EQ(dispatcher->getQueuedCount(), 2u * bound);
    EXPECT_EQ(dispatcher->getCoalescedCount(), 2u);
    EXPECT_EQ(dispatcher->getDroppedCount(), 4u);
    // Every record that was not queued went back to the pool with its receiver's reference.
    EXPECT_EQ(g_freed.load(), 6);
    EXPECT_EQ(other.references.load(), 0);
    size_t warnings = 0;
    for (const CapturedRecord& record : log.records()) {
        if (record.level != NaltoUtil::TraceLevel::Warning) continue;
        ++warnings;
        EXPECT_NE(record.message.find("MaxQueuedEvents = 10"), std::string::npos) << record.message;
        EXPECT_NE(record.message.find("setMaxQueuedEvents_API"), std::string::npos) << record.message;
    }
    EXPECT_EQ(warnings, 1u) << "one record for the episode";

    latch.set_value();
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);
    EXPECT_EQ(receiver.recordedArguments(), expected) << "in posting order";
    EXPECT_TRUE(other.recordedArguments().empty());
    EXPECT_EQ(receiver.references.load(), 0);
    EXPECT_EQ(g_freed.load(), 6 + 2 * static_cast<int>(bound));
    size_t drained = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message.find("The event queue has drained: 2 error reports were coalesced, 4 events dropped") !=
            std::string::npos)
            ++drained;
    EXPECT_EQ(drained, 1u);

    // 0: no bound.
    QxEventDispatcher::setMaxQueuedEvents(0);
    std::promise<void> enteredAgain, latchAgain;
    receiver.entered = &enteredAgain;
    receiver.opened = latchAgain.get_future().share();
    ASSERT_EQ(code(dispatcher->start()), OpcUa_Good);
    ASSERT_EQ(code(receiver.post(7, 0)), OpcUa_Good);
    enteredAgain.get_future().wait();
    for (uint64_t i = 0; i < 3 * bound; ++i) EXPECT_EQ(code(receiver.post(100, 1)), OpcUa_Good);
    EXPECT_EQ(dispatcher->getQueuedCount(), 3u * bound);
    latchAgain.set_value();
    EXPECT_EQ(code(dispatcher->stop(0xFFFFFFFF)), OpcUa_Good);
}

}  // namespace eventdispatcher_test
