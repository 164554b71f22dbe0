// The parked Publish requests of a session: bound, order, expiry over a chosen tick, cancelled calls and the
// answers a queue gives when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "tests/core/server/address_space_fixture.h"
#include "tests/core/server/fault_recorder.h"
#include "tests/utils/log_capture.h"

namespace publishrequestqueue_test {

namespace {

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
uint64_t ChosenTick() { return g_tick; }

const char* const cDiscarded = "Discarded timed out Publish Request from Publish Request queue";

class PublishRequestQueueTest : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        QxApplication::m_instance = m_app.get();
        m_stack.install();
        g_tick = 1000000;
        NaltoUtil::Timer::setTickSource(&ChosenTick);
        m_session = new QxServerSession();
    }
    void TearDown() override {
        m_session = nullptr;
        NaltoUtil::Timer::setTickSource(nullptr);
        m_stack.uninstall();
        QxApplication::m_instance = nullptr;
        AddressSpaceTest::TearDown();
    }
    // A parked request whose call is calls[index]; its request handle is the index.
    ServerPublishRequest* request(size_t index,
                                  unsigned long long expiry = ServerPublishRequest::cNeverExpires) {
        return new ServerPublishRequest(m_session.get(), &m_stack, &m_calls[index], static_cast<unsigned int>(index),
                                        expiry);
    }
    std::vector<void*> faulted(unsigned int status) {
        std::vector<void*> calls;
        for (const FaultRecorder::Answer& answer : m_stack.answers())
            if (answer.fault && answer.status == status) calls.push_back(answer.call);
        return calls;
    }
    size_t discardedLines() {
        size_t n = 0;
        for (const CapturedRecord& r : m_log.records())
            n += r.message == cDiscarded && r.level == NaltoUtil::TraceLevel::Debug ? 1 : 0;
        return n;
    }

    LogCapture m_log;
    KwCmnPointer<QxApplication> m_app{new QxApplication()};
    FaultRecorder m_stack;  // its address stands for the endpoint
    KwCmnPointer<QxServerSession> m_session;
    int m_calls[16] = {};
};

// A full queue makes room by answering its oldest request; the newcomer is never refused.
TEST_F(PublishRequestQueueTest, AFullQueuePushesTheOldestOut) {
    const struct {
        unsigned int capacity;
        size_t sent;
        std::vector<size_t> pushedOut;
        std::vector<unsigned int> left;  // request handles in dequeue order
    } cases[] = {
        {5, 6, {0}, {1, 2, 3, 4, 5}},
        {1, 4, {0, 1, 2}, {3}},
        {3, 3, {}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        const size_t before = m_stack.answers().size();
        {
            PublishRequestQueue queue(c.capacity);
            for (size_t i = 0; i < c.sent; ++i) {
                ASSERT_EQ(code(queue.enqueue(request(i))), OpcUa_Good);
                EXPECT_LE(queue.getCount(), c.capacity);
            }
            std::vector<void*> expected;
            for (size_t i : c.pushedOut) expected.push_back(&m_calls[i]);
            std::vector<void*> pushed;
            const std::vector<FaultRecorder::Answer> answers = m_stack.answers();
            for (size_t i = before; i < answers.size(); ++i) {
                EXPECT_EQ(answers[i].status, OpcUa_BadTooManyPublishRequests);
                EXPECT_TRUE(answers[i].fault);
                pushed.push_back(answers[i].call);
            }
            EXPECT_EQ(pushed, expected);
            std::vector<unsigned int> left;
            for (;;) {
                ServerPublishRequest* out = nullptr;
                const unsigned int status = code(queue.dequeue(out));
                if (status == OpcUa_BadNotFound) {
                    EXPECT_EQ(out, nullptr);
                    break;
                }
                EXPECT_EQ(status, OpcUa_Good);
                ASSERT_NE(out, nullptr);
                left.push_back(out->getRequestHandle());
                out->detachStackContext();
                delete out;
            }
            EXPECT_EQ(left, c.left);
            EXPECT_EQ(queue.getCount(), 0u);
        }
        // An emptied queue has nothing left to answer when it goes.
        EXPECT_EQ(m_stack.answers().size(), before + c.pushedOut.size());
    }
}

TEST_F(PublishRequestQueueTest, NullIsRefusedAndAnEmptyQueueHandsOutNothing) {
    PublishRequestQueue queue(2);
    EXPECT_EQ(code(queue.enqueue(nullptr)), OpcUa_BadInvalidArgument);
    bool logged = false;
    for (const CapturedRecord& r : m_log.records())
        logged = logged || (r.message == "Enqueued NULL value in the Publish Request queue" &&
                            r.level == NaltoUtil::TraceLevel::Error);
    EXPECT_TRUE(logged);
    EXPECT_EQ(queue.getCount(), 0u);
    ServerPublishRequest* out = reinterpret_cast<ServerPublishRequest*>(&m_calls[0]);
    EXPECT_EQ(code(queue.dequeue(out)), OpcUa_BadNotFound);
    EXPECT_EQ(out, nullptr);
}

// At its expiry tick a request still counts; one millisecond later it is handed out as timed out.
TEST_F(PublishRequestQueueTest, ExpiryIsStrictlyAfterTheExpiryTick) {
    const struct {
        const char* what;
        unsigned long long expiry;
        bool detached;
        unsigned long long advance;
        unsigned int status;
        size_t lines;
    } cases[] = {
        {"never expires", ServerPublishRequest::cNeverExpires, false, 1ull << 40, OpcUa_Good, 0},
        {"at its tick", 1000100, false, 100, OpcUa_Good, 0},
        {"one ms later", 1000100, false, 101, OpcUa_BadTimeout, 1},
        {"detached", 1000100, true, 0, OpcUa_BadRequestCancelledByClient, 0},
        {"expired and detached", 1000100, true, 101, OpcUa_BadRequestCancelledByClient, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_tick = 1000000;
        m_log.clear();
        PublishRequestQueue queue(5);
        ServerPublishRequest* parked = request(0, c.expiry);
        if (c.detached) parked->detachStackContext();
        ASSERT_EQ(code(queue.enqueue(parked)), OpcUa_Good);
        g_tick += c.advance;
        EXPECT_EQ(PublishRequestQueue::requestHasExpired(parked), c.lines == 1);
        ServerPublishRequest* out = nullptr;
        EXPECT_EQ(code(queue.dequeue(out)), c.status);
        // The queue hands the request out whatever it found; the caller answers it.
        ASSERT_EQ(out, parked);
        EXPECT_EQ(discardedLines(), c.lines);
        out->detachStackContext();
        delete out;
    }
    EXPECT_TRUE(m_stack.answers().empty());
}

// The expiry tick of a Publish request from its timeout hint.
TEST_F(PublishRequestQueueTest, TheTimeoutHintGivesTheExpiryTick) {
    const struct {
        unsigned int hint;
        unsigned long long after;
    } cases[] = {{0, ServerPublishRequest::cNeverExpires}, {1, 1}, {150, 150}, {200, 200}, {201, 302},
                 {1000, 1900}, {0xFFFFFFFFu, 0xFFFFFFFFull * 2 - 100}};
    const unsigned long long now = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        const unsigned long long expiry = ServerPublishRequest::expiryTickOf(now, c.hint);
        if (c.hint == 0) EXPECT_EQ(expiry, ServerPublishRequest::cNeverExpires);
        else EXPECT_EQ(expiry, now + c.after);
    }
}

// A queue that goes answers each request still attached with BadNoSubscription, oldest first.
TEST_F(PublishRequestQueueTest, ADestroyedQueueAnswersWhatIsStillAttached) {
    {
        PublishRequestQueue queue(5);
        for (size_t i = 0; i < 3; ++i) ASSERT_EQ(code(queue.enqueue(request(i))), OpcUa_Good);
        ServerPublishRequest* gone = request(3);
        gone->detachStackContext();
        ASSERT_EQ(code(queue.enqueue(gone)), OpcUa_Good);
    }
    EXPECT_EQ(faulted(OpcUa_BadNoSubscription), (std::vector<void*>{&m_calls[0], &m_calls[1], &m_calls[2]}));
    EXPECT_EQ(m_stack.answers().size(), 3u);
}

// Closing a session cancels its parked requests with BadSessionClosed; the queue then sends nothing more.
TEST_F(PublishRequestQueueTest, AfterASessionCloseTheQueueSendsNothing) {
    PublishRequestQueue* queue = m_session->getPublishRequestQueue();
    ASSERT_NE(queue, nullptr);
    for (size_t i = 0; i < 3; ++i) {
        ServerPublishRequest* parked = request(i);
        m_session->onStartAsyncRequestProcessing(parked);
        ASSERT_EQ(code(queue->enqueue(parked)), OpcUa_Good);
    }
    m_session->setActivated(true);
    m_session->close(nullptr);
    EXPECT_EQ(m_stack.countOf(OpcUa_BadSessionClosed), 3u);
    EXPECT_EQ(m_stack.countOf(OpcUa_BadNoSubscription), 0u);
    EXPECT_EQ(m_stack.answers().size(), 3u);
}

/* A destroyed request's block serves the next request made (one block kept
 * for the process), and a request reads its acknowledgements straight from
 * the stack's records, their results Good. */
TEST_F(PublishRequestQueueTest, TheNextRequestTakesTheBlockOfTheLastOneAndReadsTheStacksAcknowledgements) {
    ServerPublishRequest::freeSpareBlock();
    ServerPublishRequest* first = request(1);
    const void* block = first;
    delete first;
    ServerPublishRequest* second = request(2);
    EXPECT_EQ(static_cast<const void*>(second), block);
    EXPECT_EQ(second->getRequestHandle(), 2u);
    EXPECT_TRUE(second->getAcknowledgements().empty());
    const OpcUa_SubscriptionAcknowledgement acks[] = {{5, 6}, {7, 8}};
    ASSERT_EQ(code(second->setAcknowledgements(acks, 2)), OpcUa_Good);
    EXPECT_EQ(second->getAcknowledgements(),
              (std::vector<ServerPublishRequest::Acknowledgement>{{5, 6}, {7, 8}}));
    EXPECT_EQ(second->getAcknowledgementResults(),
              (std::vector<tagEnumStatusCode>{QxStatus(OpcUa_Good), QxStatus(OpcUa_Good)}));
    ASSERT_EQ(code(second->setAcknowledgements(acks, 0)), OpcUa_Good);
    EXPECT_TRUE(second->getAcknowledgements().empty());
    EXPECT_TRUE(second->getAcknowledgementResults().empty());
    // The slot holds one block: a second one destroyed meanwhile is freed.
    ServerPublishRequest* third = request(3);
    delete second;
    delete third;
    ServerPublishRequest::freeSpareBlock();
}

/* A destroyed request's acknowledgement lists leave their memory for the next
 * request that acknowledges, up to the kept bound; the next request's lists
 * hold its own acknowledgements only, their results Good again. */
TEST_F(PublishRequestQueueTest, AcknowledgementListsOfAGoneRequestServeTheNextUpToTheBound) {
    constexpr size_t bound = ServerPublishRequest::cKeptAcknowledgements;
    const struct {
        size_t first;   // acknowledgements of the request destroyed first
        size_t second;  // of the next request
        bool sameMemory;
        size_t keptAfter;  // rooms kept once the second went too
    } cases[] = {
        {2, 2, true, 1},        {3, 1, true, 1},         {bound, bound, true, 1},
        {2, 0, false, 1},       // no acknowledgement: the room stays kept
        {bound + 1, 2, false, 1},  // too large to keep: freed, the second keeps its own
        {2, bound + 1, false, 1},  // too large to take a room for: the room stays kept
        {bound + 1, bound + 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        ServerPublishRequest::freeSpareBlock();
        std::vector<ServerPublishRequest::Acknowledgement> acks;
        for (unsigned int i = 0; i < std::max(c.first, c.second); ++i) acks.emplace_back(i + 1, 100 + i);

        ServerPublishRequest* first = request(1);
        ASSERT_EQ(code(first->setAcknowledgements(acks.data(), c.first)), OpcUa_Good);
        if (c.first > 0) first->getAcknowledgementResults()[0] = QxStatus(OpcUa_BadSequenceNumberUnknown);
        const void* list = first->getAcknowledgements().data();
        const void* results = first->getAcknowledgementResults().data();
        delete first;
        EXPECT_EQ(ServerPublishRequest::keptAcknowledgementRooms(), c.first <= bound ? 1u : 0u);

        ServerPublishRequest* second = request(2);
        ASSERT_EQ(code(second->setAcknowledgements(acks.data(), c.second)), OpcUa_Good);
        EXPECT_EQ(second->getAcknowledgements(),
                  (std::vector<ServerPublishRequest::Acknowledgement>(acks.begin(), acks.begin() + c.second)));
        EXPECT_EQ(second->getAcknowledgementResults(),
                  (std::vector<tagEnumStatusCode>(c.second, QxStatus(OpcUa_Good))));
        // (Memory freed may come back from the heap at the same address: only a reuse is checked here.)
        if (c.sameMemory) {
            EXPECT_EQ(second->getAcknowledgements().data(), list);
            EXPECT_EQ(second->getAcknowledgementResults().data(), results);
        }
        delete second;
        EXPECT_EQ(ServerPublishRequest::keptAcknowledgementRooms(), c.keptAfter);
    }
    // At most four rooms, whatever the number of requests going at once.
    std::vector<ServerPublishRequest*> many;
    const ServerPublishRequest::Acknowledgement one[] = {{1, 1}};
    for (size_t i = 0; i < 6; ++i) {
        many.push_back(request(i));
        ASSERT_EQ(code(many.back()->setAcknowledgements(one, 1)), OpcUa_Good);
    }
    for (ServerPublishRequest* made : many) delete made;
    EXPECT_EQ(ServerPublishRequest::keptAcknowledgementRooms(), 4u);
    ServerPublishRequest::freeSpareBlock();
    EXPECT_EQ(ServerPublishRequest::keptAcknowledgementRooms(), 0u);
}

/* Requests made on the stack's thread and destroyed on the worker's: the
 * rooms pass between threads while both sides fill and read the lists. Each
 * request sees its own acknowledgements only. */
TEST_F(PublishRequestQueueTest, AcknowledgementRoomsPassBetweenThreadsWithTheirListsWhole) {
    ServerPublishRequest::freeSpareBlock();
    constexpr unsigned int rounds = 2000;
    std::atomic<unsigned int> wrong{0};
    auto run = [&wrong](unsigned int thread) {
        for (unsigned int i = 0; i < rounds; ++i) {
            const ServerPublishRequest::Acknowledgement acks[] = {{thread, i}, {thread, i + 1}, {thread, i + 2}};
            const size_t count = 1 + i % 3;
            // No call attached: nothing is answered when it goes.
            ServerPublishRequest* made = new ServerPublishRequest(nullptr, nullptr, nullptr, i);
            if (QxStatusIsBad(made->setAcknowledgements(acks, count))) ++wrong;
            const auto& list = made->getAcknowledgements();
            std::vector<tagEnumStatusCode>& results = made->getAcknowledgementResults();
            if (list.size() != count || results.size() != count) ++wrong;
            for (size_t k = 0; k < list.size() && k < results.size(); ++k) {
                if (list[k] != acks[k] || code(results[k]) != OpcUa_Good) ++wrong;
                results[k] = QxStatus(OpcUa_BadSequenceNumberUnknown);
            }
            delete made;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned int t = 1; t <= 3; ++t) threads.emplace_back(run, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GE(ServerPublishRequest::keptAcknowledgementRooms(), 1u);
    ServerPublishRequest::freeSpareBlock();
}

// A finished Publish work item deletes its request and lets its message go
// before it is kept; the next make() hands a kept item out, filled anew.
TEST_F(PublishRequestQueueTest, AFinishedPublishWorkItemIsEmptiedAndKeptForTheNextAnswer) {
    KwCmnPointer<ServerNotificationMessage> message(
        new ServerNotificationMessage(ServerNotificationMessage::KeepAlive, 1, 1, 0));
    const long held = message->getRefCount();
    // Fill every place, so that the item finished below is kept whatever earlier tests left.
    std::vector<ServerPublishWorkItem*> made;
    for (int i = 0; i < 8; ++i) made.push_back(ServerPublishWorkItem::make(request(i % 4), QxStatus(OpcUa_BadTimeout)));
    for (ServerPublishWorkItem* item : made) item->finished();
    const size_t kept = ServerPublishWorkItem::keptCount();
    EXPECT_GE(kept, 1u);
    ServerPublishWorkItem* item = ServerPublishWorkItem::make(message.get(), request(0));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ServerPublishWorkItem::keptCount(), kept - 1);
    EXPECT_EQ(message->getRefCount(), held + 1);
    // The subscription's counts go with the answer too: a kept item holding them
    // would keep a gone subscription's block and count a later fault into it.
    auto counts = std::make_shared<QxSubscriptionPublishCounts>();
    item->setPublishCounts(counts);
    EXPECT_EQ(counts.use_count(), 2);
    item->finished();  // the request is deleted (the leak check sees it otherwise)
    EXPECT_EQ(message->getRefCount(), held);
    EXPECT_EQ(counts.use_count(), 1);
    EXPECT_EQ(ServerPublishWorkItem::keptCount(), kept);
}

// With a test's recording sink installed the Publish response goes there, with the acknowledgement results.
std::vector<ServerResponseRecord> g_responses;
void RecordResponse(const ServerResponseRecord& record) { g_responses.push_back(record); }

TEST_F(PublishRequestQueueTest, AResponseGoesToTheRecordingSinkWhenOneIsInstalled) {
    g_responses.clear();
    FoundationStack::setServerResponseSink(&RecordResponse);
    m_session->setActivated(true);
    ServerPublishRequest* parked = request(2);
    const ServerPublishRequest::Acknowledgement acks[] = {{1, 1}, {2, 2}};
    ASSERT_EQ(code(parked->setAcknowledgements(acks, 2)), OpcUa_Good);
    parked->getAcknowledgementResults()[1] = QxStatus(OpcUa_BadSequenceNumberUnknown);
    KwCmnPointer<ServerNotificationMessage> message(
        new ServerNotificationMessage(ServerNotificationMessage::KeepAlive, 1, 1, 0));
    ServerPublishWorkItem(message.get(), parked).execute();
    m_stack.install();
    ASSERT_EQ(g_responses.size(), 1u);
    EXPECT_EQ(g_responses[0].kind, ServerResponseRecord::Response);
    EXPECT_EQ(g_responses[0].serviceType, ServiceType_Publish);
    EXPECT_EQ(g_responses[0].stackContext, &m_calls[2]);
    EXPECT_EQ(g_responses[0].requestHandle, 2u);
    ASSERT_EQ(g_responses[0].statusCodes.size(), 2u);
    EXPECT_EQ(code(g_responses[0].statusCodes[1]), OpcUa_BadSequenceNumberUnknown);
    // Answered once: nothing is handed back when the request goes.
    EXPECT_TRUE(m_stack.answers().empty());
}

}  // namespace

}  // namespace publishrequestqueue_test
