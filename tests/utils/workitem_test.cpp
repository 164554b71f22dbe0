#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/server/publishprocessor.h"
#include "nalto_threadsingleton.h"
#include "nalto_workitem.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "utils/stack_recorder.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace workitem_test {

using namespace NaltoUtil;

namespace {

// What the items of a test did: executions in order, with their threads, and deletions.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> executed;
    std::vector<unsigned long> threads;
    int deleted = 0;

    std::vector<std::string> executedCopy() {
        std::lock_guard<std::mutex> guard(mutex);
        return executed;
    }
};

class Item : public WorkItem {
public:
    typedef std::function<void()> Work;
    Item(const std::string& name, Journal& journal, Work work = Work()) : m_journal(journal), m_work(work) {
        setName(name);
    }
    ~Item() override {
        std::lock_guard<std::mutex> guard(m_journal.mutex);
        ++m_journal.deleted;
    }
    void execute() override {
        {
            std::lock_guard<std::mutex> guard(m_journal.mutex);
            m_journal.executed.push_back(getName());
            m_journal.threads.push_back(Thread::getCurrentThreadId());
        }
        if (m_work) m_work();
    }

private:
    Journal& m_journal;
    Work m_work;
};

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
uint64_t chosenTick() { return g_tick; }

const unsigned int GenerousWait = 20000;

}  // namespace

TEST(WorkItemStore, FirstInFirstOutAndClearDeletesUnexecuted) {
    Journal journal;
    {
        WorkItemStore store;
        EXPECT_FALSE(store.push(nullptr));
        EXPECT_EQ(store.pop(), nullptr);
        Item* a = new Item("a", journal);
        Item* b = new Item("b", journal);
        EXPECT_TRUE(store.push(a));
        EXPECT_TRUE(store.push(b));
        EXPECT_TRUE(store.push(new Item("c", journal)));
        EXPECT_EQ(store.size(), 3u);
        EXPECT_EQ(store.pop(), a);
        delete a;
        store.clear();
        EXPECT_EQ(store.size(), 0u);
        EXPECT_EQ(store.pop(), nullptr);
        EXPECT_EQ(journal.deleted, 3);
        store.push(new Item("d", journal));  // left for the destructor
    }
    EXPECT_EQ(journal.deleted, 4);
    EXPECT_TRUE(journal.executed.empty());
}

// The worker's take: the whole queue in order, the taken items still
// waiting (for size and the limit) until the worker starts each.
TEST(WorkItemStore, TakeAllMovesTheQueueInOrderAndTakenItemsCountUntilStarted) {
    Journal journal;
    WorkItemStore store;
    Item* a = new Item("a", journal);
    Item* b = new Item("b", journal);
    Item* c = new Item("c", journal);
    store.push(a);
    store.push(b);
    store.push(c);
    IntrusiveList<WorkItem> batch;
    store.takeAll(batch, 0);
    ASSERT_EQ(batch.count(), 3u);
    EXPECT_EQ(batch.first(), a);
    EXPECT_EQ(batch.last(), c);
    EXPECT_EQ(store.pop(), nullptr);
    EXPECT_EQ(store.size(), 3u);
    Item* d = new Item("d", journal);
    EXPECT_FALSE(store.pushBounded(d, 3));
    store.started();
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.pushBounded(d, 3));
    EXPECT_FALSE(store.pushBounded(nullptr, 0));
    EXPECT_EQ(store.size(), 3u);
    while (WorkItem* item = batch.popFront()) delete item;
    // d is left for the store's destructor.
}

// A stop's wake ends the worker's wait at once, also when given before the
// worker waits; a take that does not wait leaves it; a push ends a wait.
TEST(WorkItemStore, AWakeIsKeptForTheNextWaitAndAPushEndsAWait) {
    Watchdog watchdog("WorkItemStore wake", std::chrono::seconds(60));
    Journal journal;
    WorkItemStore store;
    IntrusiveList<WorkItem> batch;
    store.wake();
    store.takeAll(batch, 0);
    const uint64_t before = Timer::currentTickCount64();
    store.takeAll(batch, GenerousWait);  // returns at once: the wake is still there
    store.takeAll(batch, 0);
    EXPECT_TRUE(batch.empty());
    EXPECT_LT(Timer::currentTickCount64() - before, uint64_t(GenerousWait / 2));

    // Pushed while the take waits or just before it: either way the take ends with it.
    std::thread poster([&] { store.push(new Item("late", journal)); });
    while (batch.empty()) store.takeAll(batch, GenerousWait);
    poster.join();
    EXPECT_EQ(batch.first()->getName(), "late");
    EXPECT_LT(Timer::currentTickCount64() - before, uint64_t(GenerousWait / 2));
    delete batch.popFront();
}

namespace {
// An item its owner keeps: the processor hands it back instead of deleting it.
class KeptItem : public WorkItem {
public:
    void execute() override { ++executed; }
    void finished() override {
        // Finished once per queueing, after it ran (when it ran at all).
        finishedAfter.push_back(executed.load());
    }
    std::atomic<int> executed{0};
    std::vector<int> finishedAfter;
};
}  // namespace

TEST(Processor, AnItemKeptByItsOwnerIsHandedBackAfterItRanOrWhenDiscarded) {
    KeptItem kept;
    {
        Processor processor;
        ASSERT_TRUE(processor.start());
        ASSERT_TRUE(processor.addItem(&kept));
        processor.stop();
        ASSERT_TRUE(processor.wait(0xFFFFFFFFu));
    }
    EXPECT_EQ(kept.finishedAfter, std::vector<int>{1});
    {
        Processor neverStarted;
        ASSERT_TRUE(neverStarted.addItem(&kept));
    }
    // Discarded unexecuted by the processor's end, still handed back.
    EXPECT_EQ(kept.finishedAfter, (std::vector<int>{1, 1}));
}

// Posters on several threads against the running worker: every item runs
// once, each poster's in its order. Run with the sanitizers: the queue and its
// wake-up are shared by the posters and the worker.
TEST(Processor, ItemsPostedFromSeveralThreadsRunOnceEachInTheirPostersOrder) {
    Watchdog watchdog("Processor posters", std::chrono::seconds(120));
    Journal journal;
    Processor processor;
    ASSERT_TRUE(processor.start());
    const int perPoster = 200;
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i)
                processor.addItem(new Item(std::to_string(p) + ":" + std::to_string(i), journal));
        });
    for (std::thread& poster : posters) poster.join();
    processor.stop();
    ASSERT_TRUE(processor.wait(0xFFFFFFFFu));
    const std::vector<std::string> executed = journal.executedCopy();
    ASSERT_EQ(executed.size(), size_t(2 * perPoster));
    int next[2] = {0, 0};
    for (const std::string& name : executed) {
        const int p = name[0] - '0';
        ASSERT_EQ(name, std::to_string(p) + ":" + std::to_string(next[p]));
        ++next[p];
    }
    EXPECT_EQ(journal.deleted, 2 * perPoster);
}

// Users acquire while the life cycle destroys and makes the object again: a
// user that got the object finds it whole until its Ref goes (the sanitizers
// report a use of freed memory otherwise).
TEST(ThreadSingleton, AcquiresRacingDestroyNeverUseADeletedObject) {
    Watchdog watchdog("ThreadSingleton race", std::chrono::seconds(120));
    struct Probe {
        int value = 42;
    };
    ThreadSingleton<Probe> slot;
    std::atomic<bool> done{false};
    std::atomic<long> seen{0};
    std::vector<std::thread> users;
    for (int u = 0; u < 2; ++u)
        users.emplace_back([&] {
            while (!done.load()) {
                ThreadSingleton<Probe>::Ref ref = slot.acquire();
                if (!ref) continue;
                if (ref->value == 42) ++seen;
            }
        });
    for (int round = 0; round < 300; ++round) {
        slot.get(true, [] { return new Probe(); });
        while (seen.load() < round) std::this_thread::yield();
        slot.destroy([](Probe*) {});
    }
    done = true;
    for (std::thread& user : users) user.join();
    EXPECT_FALSE(slot.exists());
    EXPECT_FALSE(slot.acquire());
}

TEST(WorkerThread, ItemsRunInOrderAndOnlyThoseOverHalfASecondAreReported) {
    LogCapture log;
    Timer::setTickSource(chosenTick);
    Journal journal;
    WorkItemStore store;
    WorkerThread worker(&store);
    struct Case {
        const char* name;
        uint64_t milliseconds;
    };
    const Case cases[] = {{"Quick", 0}, {"AtTheLimit", 500}, {"Slow", 501}, {"VerySlow", 120000}};
    for (const Case& c : cases) {
        const uint64_t ms = c.milliseconds;
        store.push(new Item(c.name, journal, [ms] { g_tick += ms; }));
    }
    worker.drain();
    Timer::setTickSource(nullptr);

    EXPECT_EQ(journal.executed, (std::vector<std::string>{"Quick", "AtTheLimit", "Slow", "VerySlow"}));
    EXPECT_EQ(journal.deleted, 4);
    EXPECT_EQ(store.size(), 0u);
    std::vector<CapturedRecord> records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, TraceLevel::Warning);
    EXPECT_EQ(records[0].source, "WorkerThread(56)");
    EXPECT_EQ(records[0].message, "WorkItem Slow used 501 ms for execution");
    EXPECT_EQ(records[1].message, "WorkItem VerySlow used 120000 ms for execution");
}

TEST(Processor, MaximumRefusesFurtherItemsAndZeroMeansNoLimit) {
    LogCapture log;
    Journal journal;
    Processor limited;
    limited.setMaxQueuedItems(2);
    EXPECT_TRUE(limited.addItem(new Item("1", journal)));
    EXPECT_TRUE(limited.addItem(new Item("2", journal)));
    Item third("3", journal);
    EXPECT_FALSE(limited.addItem(&third));
    EXPECT_EQ(limited.getStore().size(), 2u);
    std::vector<CapturedRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, TraceLevel::Error);
    EXPECT_EQ(records[0].source, "Processor(93)");
    EXPECT_EQ(records[0].message, "Maximum number of workitems has been reached for the workitem processor. Max = 2");

    Processor unlimited;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unlimited.addItem(new Item("n", journal)));
    EXPECT_FALSE(unlimited.addItem(nullptr));
    EXPECT_EQ(unlimited.getStore().size(), 1000u);
    EXPECT_EQ(log.records().size(), 1u);
}

TEST(Processor, NeverStartedHasNoWorkerAndDeletesItsItemsUnexecuted) {
    Journal journal;
    {
        Processor processor;
        EXPECT_FALSE(processor.stop());
        EXPECT_FALSE(processor.wait(0xFFFFFFFFu));
        EXPECT_FALSE(processor.isRunning());
        EXPECT_FALSE(processor.changePriority(true));
        processor.addItem(new Item("a", journal));
        processor.addItem(new Item("b", journal));
    }
    EXPECT_EQ(journal.deleted, 2);
    EXPECT_TRUE(journal.executed.empty());
}

TEST(Processor, StopRunsEveryQueuedItemFirstInOrderOnTheWorker) {
    Journal journal;
    Processor processor;
    processor.setThreadName("Test Worker");
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "item" + std::to_string(i);
        expected.push_back(name);
        // Queued before start: the worker looks at the queue before it waits.
        processor.addItem(new Item(name, journal));
    }
    // An item that queues another on its own processor: it runs after, on the same worker.
    processor.addItem(new Item("parent", journal, [&] { processor.addItem(new Item("child", journal)); }));
    expected.push_back("parent");
    expected.push_back("child");
    ASSERT_TRUE(processor.start());
    EXPECT_EQ(processor.getWorker()->getName(), "Test Worker");
    EXPECT_TRUE(processor.stop());
    EXPECT_TRUE(processor.wait(0xFFFFFFFFu));
    EXPECT_FALSE(processor.isRunning());
    EXPECT_EQ(journal.executed, expected);
    EXPECT_EQ(journal.deleted, 12);
    for (unsigned long thread : journal.threads) {
        EXPECT_EQ(thread, journal.threads.front());
        EXPECT_NE(thread, Thread::getCurrentThreadId());
    }
    // The same worker object starts a new thread.
    ASSERT_TRUE(processor.start());
    processor.addItem(new Item("again", journal));
    processor.stop();
    EXPECT_TRUE(processor.wait(0xFFFFFFFFu));
    EXPECT_EQ(journal.executed.back(), "again");
}

// A scheduled action may ask whether the processor runs while the application is still starting it.
TEST(Processor, IsRunningAskedWhileAnotherThreadStartsIt) {
    for (int round = 0; round < 20; ++round) {
        Processor processor;
        std::atomic<bool> go{false}, seenRunning{false};
        std::thread asker([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 20000 && !seenRunning.load(); ++i)
                if (processor.isRunning()) seenRunning = true;
        });
        go = true;
        ASSERT_TRUE(processor.start());
        asker.join();
        EXPECT_TRUE(processor.isRunning());
        processor.stop();
        EXPECT_TRUE(processor.wait(0xFFFFFFFFu));
    }
}

TEST(WorkItemProcessor, RefusalsAreLoggedAndTheItemStaysWithTheCaller) {
    LogCapture log;
    Journal journal;
    WorkItemProcessor processor;
    Item keptByCaller("kept", journal);
    EXPECT_EQ(code(processor.addWorkItem(&keptByCaller)), OpcUa_BadInvalidState);
    EXPECT_EQ(processor.getNumWorkItems(), 0u);
    EXPECT_EQ(code(processor.stop()), OpcUa_BadInternalError);
    EXPECT_EQ(code(processor.wait(0xFFFFFFFFu)), OpcUa_BadTimeout);
    std::vector<CapturedRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, TraceLevel::Fatal);
    EXPECT_EQ(records[0].source, "WorkItemProcessor(64)");
    EXPECT_EQ(records[0].message, "Workitem processor is not running - forgot to call Application::start()?.");
    log.clear();

    // A running processor whose worker is held inside its first item.
    Event entered, release;
    entered.create(true, false);
    release.create(true, false);
    processor.setMaxQueuedWorkItems(2);
    EXPECT_EQ(processor.getMaxQueuedWorkItems(), 2u);
    ASSERT_EQ(code(processor.start()), OpcUa_Good);
    EXPECT_TRUE(processor.isRunning());
    ASSERT_EQ(code(processor.addWorkItem(new Item("blocker", journal, [&] {
                  entered.signal();
                  release.waitFor(GenerousWait);
              }))),
              OpcUa_Good);
    ASSERT_TRUE(entered.waitFor(GenerousWait));
    EXPECT_EQ(code(processor.addWorkItem(nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(code(processor.addWorkItem(new Item("1", journal))), OpcUa_Good);
    EXPECT_EQ(code(processor.addWorkItem(new Item("2", journal))), OpcUa_Good);
    EXPECT_EQ(code(processor.addWorkItem(&keptByCaller)), OpcUa_BadInternalError);
    EXPECT_EQ(processor.getNumWorkItems(), 2u);
    records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].level, TraceLevel::Error);
    EXPECT_EQ(records[1].message, "Maximum number of workitems has been reached for the workitem processor. Max = 2");
    for (size_t i : {size_t(0), size_t(2)}) {
        EXPECT_EQ(records[i].level, TraceLevel::Fatal);
        EXPECT_EQ(records[i].source, "WorkItemProcessor(58)");
        EXPECT_EQ(records[i].message, "Failed to add workitem to processor.");
    }

    release.signal();
    EXPECT_EQ(code(processor.stop()), OpcUa_Good);
    EXPECT_EQ(code(processor.wait(0xFFFFFFFFu)), OpcUa_Good);
    EXPECT_EQ(journal.executedCopy(), (std::vector<std::string>{"blocker", "1", "2"}));
}

TEST(WorkItemProcessor, StartWhileStillDrainingKeepsTheWorkerRunning) {
    StackRecorderScope recorder;
    Journal journal;
    WorkItemProcessor processor;
    Event entered, release;
    entered.create(true, false);
    release.create(true, false);
    ASSERT_EQ(code(processor.start()), OpcUa_Good);
    processor.addWorkItem(new Item("blocker", journal, [&] {
        entered.signal();
        release.waitFor(GenerousWait);
    }));
    ASSERT_TRUE(entered.waitFor(GenerousWait));
    EXPECT_EQ(code(processor.stop()), OpcUa_Good);
    // The worker still runs: start reports failure but sets its run flag again.
    EXPECT_EQ(code(processor.start()), OpcUa_BadInternalError);
    release.signal();
    // Queued after the blocker ended: only a worker that kept running takes it.
    Event ranLater;
    ranLater.create(true, false);
    ASSERT_EQ(code(processor.addWorkItem(new Item("later", journal, [&] { ranLater.signal(); }))), OpcUa_Good);
    EXPECT_TRUE(ranLater.waitFor(GenerousWait));
    EXPECT_TRUE(processor.isRunning());
    EXPECT_EQ(code(processor.stop()), OpcUa_Good);
    EXPECT_EQ(code(processor.wait(0xFFFFFFFFu)), OpcUa_Good);

    // The worker ended through the stack adapter's thread clean-up, once.
    std::vector<unsigned long> threads;
    {
        std::lock_guard<std::mutex> guard(journal.mutex);
        threads = {journal.threads.front()};
    }
    EXPECT_EQ(recorder.stack().threads(), threads);
}

TEST(ProcessorSingletons, MadeOnFirstUseAndDestroyed) {
    ServerWorkItemProcessor* server = ServerWorkItemProcessor::instance();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(ServerWorkItemProcessor::instance(), server);
    EXPECT_FALSE(server->isRunning());
    ServerWorkItemProcessor::destroy();
    ServerWorkItemProcessor::destroy();  // none left: nothing happens

    // The publish thread, too, ends through the stack adapter's thread clean-up.
    StackRecorderScope recorder;
    Processor* publish = PublishProcessor::instance();
    ASSERT_NE(publish, nullptr);
    EXPECT_EQ(PublishProcessor::instance(), publish);
    Journal journal;
    publish->addItem(new Item("publish", journal));
    ASSERT_TRUE(publish->start());
    publish->stop();
    ASSERT_TRUE(publish->wait(0xFFFFFFFFu));
    EXPECT_EQ(recorder.stack().threads(), journal.threads);
    PublishProcessor::destroy();
    PublishProcessor::destroy();
}

TEST(Processor, DestroyingARunningProcessorRunsItsQueueAndJoinsTheWorker) {
    Journal journal;
    {
        Processor processor;
        ASSERT_TRUE(processor.start());
        processor.addItem(new Item("queued", journal));
    }
    EXPECT_EQ(journal.executed, std::vector<std::string>{"queued"});
    EXPECT_EQ(journal.deleted, 1);
}

// Destroying the running server processor drains and joins its worker before
// the delete, outside the singleton's lock: an item that asks for the
// processor meanwhile gets it instead of waiting for ever.
TEST(ProcessorSingletons, DestroyJoinsTheRunningWorkerBeforeDeletingIt) {
    ServerWorkItemProcessor* server = ServerWorkItemProcessor::instance();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(code(server->start()), OpcUa_Good);
    Journal journal;
    std::atomic<bool> entered{false}, destroying{false};
    std::atomic<ServerWorkItemProcessor*> seen{nullptr};
    ASSERT_EQ(code(server->addWorkItem(new Item("asks", journal, [&] {
                  entered = true;
                  while (!destroying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let destroy get under way
                  seen = ServerWorkItemProcessor::instance();
              }))),
              OpcUa_Good);
    Watchdog watchdog("ServerWorkItemProcessor::destroy with an item running", std::chrono::seconds(60));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    destroying = true;
    ServerWorkItemProcessor::destroy();
    EXPECT_EQ(seen.load(), server);
    EXPECT_EQ(journal.deleted, 1);
}

// The publish thread's singleton follows the same rule: its work may ask for
// the processor while destroy drains and joins it.
TEST(ProcessorSingletons, PublishDestroyJoinsTheRunningThreadBeforeDeletingIt) {
    Processor* publish = PublishProcessor::instance();
    ASSERT_NE(publish, nullptr);
    ASSERT_TRUE(publish->start());
    Journal journal;
    std::atomic<bool> entered{false}, destroying{false};
    std::atomic<Processor*> seen{nullptr};
    publish->addItem(new Item("asks", journal, [&] {
        entered = true;
        while (!destroying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let destroy get under way
        seen = PublishProcessor::instance();
    }));
    Watchdog watchdog("PublishProcessor::destroy with an item running", std::chrono::seconds(60));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    destroying = true;
    PublishProcessor::destroy();
    EXPECT_EQ(seen.load(), publish);
    EXPECT_EQ(journal.deleted, 1);
}

/* A user that holds a singleton (a poster between finding the processor and
 * adding its item) keeps it whole across a destroy on another thread: destroy
 * empties the slot and then waits for the holder, and a user that comes after
 * it finds no processor and makes none, so nothing is left that no one stops.
 * Each row is one of the thread singletons, driven the same way. */
struct SingletonRow {
    const char* name;
    std::function<void()> makeAndStart;
    std::function<bool()> hold;     // acquires into the test's Ref; whether it got a running object
    std::function<bool()> useHeld;  // asks the held object whether it runs
    std::function<void()> release;  // lets the held object go
    std::function<bool()> found;    // whether a new acquire finds an object
    std::function<void()> destroy;
};

TEST(ProcessorSingletons, AHolderKeepsTheSingletonAcrossDestroyAndLaterUsersMakeNone) {
    LogCapture log;
    ServerWorkItemProcessor::Ref worker;
    PublishProcessor::Ref publish;
    Scheduler::Ref scheduler;
    const std::vector<SingletonRow> rows = {
        {"Scheduler", [] { ASSERT_EQ(code(Scheduler::instance(true)->start()), OpcUa_Good); },
         [&] {
             scheduler = Scheduler::acquire();
             return scheduler && scheduler->isRunning();
         },
         [&] { return scheduler->isRunning(); }, [&] { scheduler.reset(); },
         [] { return Scheduler::instance(false) != nullptr; }, [] { Scheduler::destroy(); }},
        {"ServerWorkItemProcessor", [] { ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), OpcUa_Good); },
         [&] {
             worker = ServerWorkItemProcessor::acquire();
             return worker && worker->isRunning();
         },
         [&] { return worker->isRunning(); }, [&] { worker.reset(); },
         [] { return ServerWorkItemProcessor::exists(); }, [] { ServerWorkItemProcessor::destroy(); }},
        {"PublishProcessor", [] { ASSERT_TRUE(PublishProcessor::instance()->start()); },
         [&] {
             publish = PublishProcessor::acquire();
             return publish && publish->processor().isRunning();
         },
         [&] { return publish->processor().isRunning(); }, [&] { publish.reset(); },
         [] { return static_cast<bool>(PublishProcessor::acquire()); }, [] { PublishProcessor::destroy(); }},
    };
    for (const SingletonRow& row : rows) {
        SCOPED_TRACE(row.name);
        Watchdog watchdog(row.name, std::chrono::seconds(60));
        row.makeAndStart();
        ASSERT_TRUE(row.hold());
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
            row.destroy();
            destroyed = true;
        });
        // The slot empties once the thread is joined; destroy then waits for the holder.
        while (row.found()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(destroyed.load());
        // Still whole, its thread stopped (the sanitizer build reports a use of freed memory otherwise).
        EXPECT_FALSE(row.useHeld());
        row.release();
        destroyer.join();
        EXPECT_TRUE(destroyed.load());
        EXPECT_FALSE(row.found());
    }
    // A poster after the destroy is refused and told why, and the processor is not made again.
    EXPECT_FALSE(ServerWorkItemProcessor::acquire());
    EXPECT_FALSE(ServerWorkItemProcessor::exists());
    bool logged = false;
    for (const CapturedRecord& record : log.records())
        logged = logged || record.message.find("There is no workitem processor") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace workitem_test
