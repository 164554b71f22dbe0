// Cancel, RegisterNodes, UnregisterNodes and RegisterServer as this server answers them, over a real stack
// endpoint whose secure listener is a fake: which calls a Cancel answers and that each call is answered exactly
// once, the registrations with their limits and the application's answers, and the acknowledgement of other
// servers' registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/server/publishrequestqueue.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "stack_endpoint_fixture.h"
#include "utils/test_service_application.h"
#include "test_status.h"

namespace request_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/requests";

// The ids used here are numeric and in namespace 2, so a node is named in the tests by its number
// alone.
NodeIdStruct Id(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(2, number);
    return id;
}

// What the application's registration and cancel slots saw.
struct Slots {
    // One entry per call of the slot, holding the ids of that call. The outer size therefore tells
    // how often the application was asked, the inner one how many nodes it was told of.
    std::vector<std::vector<NodeIdStruct>> registered, unregistered;
    // What OnRegister returns. It stays set until changed, so a test with several cases has to set
    // it for each of them.
    unsigned int registerAnswer = OpcUa_Good;
    struct Cancel {
        unsigned int status, handle;
        std::string audit;
    };
    std::vector<Cancel> cancels;
};
// Global because the callbacks are plain functions and ignore their first argument. SetUp replaces
// it, so nothing is carried from one test to the next.
Slots g_slots;

// Copies the ids during the call, so the tests can compare them without relying on the caller's
// array afterwards.
unsigned int OnRegister(void*, unsigned int count, const NodeIdStruct* ids) {
    g_slots.registered.emplace_back(ids, ids + count);
    return g_slots.registerAnswer;
}
unsigned int OnUnregister(void*, unsigned int count, const NodeIdStruct* ids) {
    g_slots.unregistered.emplace_back(ids, ids + count);
    return OpcUa_Good;
}
// The audit id may come as null, which must not be given to std::string, and is recorded as an
// empty text.
void OnCancelled(void*, unsigned int status, unsigned int handle, const char* audit) {
    g_slots.cancels.push_back({status, handle, audit != nullptr ? audit : ""});
}

// One response the listener got: its type, its service result, and what the services put in it.
struct Answer {
    // Remains 0 when there was no response or it could not be decoded. The default result is 0 as
    // well and equals OpcUa_Good, so the type is what tells a missing answer from a good one.
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = 0;
    OpcUa_UInt32 requestHandle = 0;
    OpcUa_UInt32 cancelCount = 0;
    std::vector<NodeIdStruct> ids;
};

// Reads the header of whatever response came, then the fields of CancelResponse and
// RegisterNodesResponse. For the other types, a fault for instance, the count stays 0 and the ids
// stay empty.
Answer Decode(const Bytes& body) {
    Answer answer;
    Message message(body);
    if (message.type == nullptr) return answer;
    answer.typeId = message.typeId();
    // Each response structure starts with its header, so the object can be read as one before its
    // type is looked at.
    const OpcUa_ResponseHeader* header = static_cast<const OpcUa_ResponseHeader*>(message.object);
    answer.result = header->ServiceResult;
    answer.requestHandle = header->RequestHandle;
    if (answer.typeId == OpcUa_CancelResponse_EncodeableType.TypeId)
        answer.cancelCount = message.as<OpcUa_CancelResponse>()->CancelCount;
    if (answer.typeId == OpcUa_RegisterNodesResponse_EncodeableType.TypeId) {
        const OpcUa_RegisterNodesResponse* response = message.as<OpcUa_RegisterNodesResponse>();
        for (OpcUa_Int32 i = 0; i < response->NoOfRegisteredNodeIds; ++i) {
            NodeIdStruct id;
            id.set(response->RegisteredNodeIds[i]);
            answer.ids.push_back(id);
        }
    }
    return answer;
}

// Adds to the stack endpoint a small address space and recording callbacks. Nodes 10 to 13 exist
// in it, and a test that needs an unknown node takes another number, such as 99.
class RequestServices : public StackEndpointTest::Fixture {
protected:
    RequestServices() : Fixture(cUrl) {}

    void SetUp() override {
        Fixture::SetUp();
        root = new QxServerAddressSpaceRoot();
        // The root is also made the static instance, the way by which code without access to this
        // fixture can reach it. TearDown has to undo both references.
        QxServerAddressSpaceRoot::m_instance = root.get();
        for (unsigned int number : {10u, 11u, 12u, 13u}) {
            KwCmnPointer<QxServerObject> object(new QxServerObject());
            object->m_nodeId = Id(number);
            ASSERT_EQ(code(root->addNode(object.get())), OpcUa_Good);
        }
        g_slots = Slots();
        s_QxServerCallbacks.m_QxSSessionOnRegisterNodes = OnRegister;
        s_QxServerCallbacks.m_QxSSessionOnUnregisterNodes = OnUnregister;
        s_QxServerCallbacks.m_QxSSessionOnRequestCancelled = OnCancelled;
    }
    // Runs in reverse to SetUp: first the kept transactions are let go, then the address space,
    // and the base fixture's endpoint last.
    void TearDown() override {
        TestServiceApplication::reset();
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Fixture::TearDown();
    }

    // A request of the type with the token, the request handle and the time-out hint, filled further by fill.
    template <class Fill>
    static Bytes request(OpcUa_EncodeableType* type, const OpcUa_NodeId& token, OpcUa_UInt32 handle, Fill fill,
                         OpcUa_UInt32 timeoutHint = 0) {
        // Creates the record by its type, fills the header, lets fill add the rest and encodes it
        // before the record is deleted. Header fields are set before fill runs, so fill could
        // still change them.
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &record), OpcUa_Good);
        OpcUa_RequestHeader* header = static_cast<OpcUa_RequestHeader*>(record);
        // The token goes through a NodeIdStruct instead of a plain structure assignment. That
        // would leave the record and the caller's token sharing the identifier's memory when the
        // record is deleted.
        NodeIdStruct copy;
        EXPECT_EQ(code(copy.set(token)), OpcUa_Good);
        EXPECT_EQ(code(copy.get(header->AuthenticationToken)), OpcUa_Good);
        header->RequestHandle = handle;
        header->TimeoutHint = timeoutHint;
        // The same audit id goes into each request, and the cancel slot is expected to be given
        // it.
        OpcUa_String_AttachCopy(&header->AuditEntryId, "audit-1");
        fill(record);
        Bytes bytes = EndpointTest::EncodeMessage(record, type);
        OpcUa_EncodeableObject_Delete(type, &record);
        return bytes;
    }
    // A Read of one attribute of node 10. With deferral on it serves as the pending call that a
    // Cancel can hit, so its handle is what matters to the tests.
    static Bytes read(const OpcUa_NodeId& token, OpcUa_UInt32 handle) {
        return request(&OpcUa_ReadRequest_EncodeableType, token, handle, [](void* record) {
            OpcUa_ReadRequest* read = static_cast<OpcUa_ReadRequest*>(record);
            // Has to come from the stack's allocator, because OpcUa_EncodeableObject_Delete frees
            // the array together with the record. The memory is raw, so the entry is initialized
            // before its fields are set.
            read->NodesToRead = static_cast<OpcUa_ReadValueId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ReadValueId)));
            OpcUa_ReadValueId_Initialize(read->NodesToRead);
            read->NoOfNodesToRead = 1;
            Id(10).get(read->NodesToRead->NodeId);
            read->NodesToRead->AttributeId = 4;
        });
    }
    // Two handles are in play: the header carries 900, the Cancel's own, while the body names the
    // calls to cancel. The response must echo the 900.
    static Bytes cancel(const OpcUa_NodeId& token, OpcUa_UInt32 handleToCancel, OpcUa_UInt32 timeoutHint = 0) {
        return request(
            &OpcUa_CancelRequest_EncodeableType, token, 900,
            [&](void* record) { static_cast<OpcUa_CancelRequest*>(record)->RequestHandle = handleToCancel; },
            timeoutHint);
    }
    // RegisterNodes or UnregisterNodes of the ids (their layouts agree: header, count, array).
    static Bytes nodes(OpcUa_EncodeableType* type, const OpcUa_NodeId& token, const std::vector<NodeIdStruct>& ids,
                       OpcUa_UInt32 timeoutHint = 0) {
        return request(
            type, token, 55,
            [&](void* record) {
                OpcUa_RegisterNodesRequest* r = static_cast<OpcUa_RegisterNodesRequest*>(record);
                // Leaves the count at 0 and the array null, as the new record has them. This is
                // the request with nothing to do.
                if (ids.empty()) return;
                r->NodesToRegister =
                    static_cast<OpcUa_NodeId*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(ids.size() * sizeof(OpcUa_NodeId))));
                r->NoOfNodesToRegister = static_cast<OpcUa_Int32>(ids.size());
                for (size_t i = 0; i < ids.size(); ++i) {
                    OpcUa_NodeId_Initialize(&r->NodesToRegister[i]);
                    ids[i].get(r->NodesToRegister[i]);
                }
            },
            timeoutHint);
    }

    // Everything the listener recorded goes at once and under its lock, since responses can arrive
    // from another thread, as in the race test.
    void clearListener() {
        std::lock_guard<std::mutex> guard(secure.fake.lock);
        secure.fake.ends.clear();
        secure.fake.bodies.clear();
        secure.fake.aborts.clear();
    }
    // Decodes the recorded bodies in the order in which they were sent. Tests rely on that order,
    // for example to find the faults of cancelled calls before the CancelResponse.
    std::vector<Answer> answers() {
        std::lock_guard<std::mutex> guard(secure.fake.lock);
        std::vector<Answer> all;
        for (const Bytes& body : secure.fake.bodies) all.push_back(Decode(body));
        return all;
    }
    // Sends the bytes and answers the last response that went out.
    Answer send(const Bytes& bytes) {
        // Clearing first makes the last body one that belongs to this request. A deferred call has
        // no response yet and yields a default Answer.
        clearListener();
        EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good);
        const std::vector<Answer> all = answers();
        return all.empty() ? Answer() : all.back();
    }
    static void expectFault(const Answer& answer, OpcUa_StatusCode status) {
        EXPECT_EQ(answer.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, status);
    }
    // The kept Read transactions, completed now with their single request's value.
    static void completeKept() {
        for (const KwCmnPointer<QxServerDataTransaction>& transaction : TestServiceApplication::kept())
            transaction->complete_API(QxStatus(OpcUa_Good));
    }

    KwCmnPointer<QxServerAddressSpaceRoot> root;
};

// ---------------------------------------------------------------- Cancel

TEST_F(RequestServices, CancelAnswersEveryPendingCallOfTheHandleOnce) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, true);
    // From here on the application keeps each Read transaction instead of completing it, so the
    // calls stay open until completeKept.
    TestServiceApplication::setDeferred(true);
    clearListener();
    // Two calls share handle 7 and one has 8. A client may reuse a handle, so one Cancel can end
    // several calls and must leave the others alone.
    for (OpcUa_UInt32 handle : {7u, 7u, 8u}) secure.fake.request(read(token.id, handle));
    ASSERT_EQ(TestServiceApplication::kept().size(), 3u);
    EXPECT_TRUE(answers().empty());

    std::vector<Answer> all;
    clearListener();
    ASSERT_EQ(secure.fake.request(cancel(token.id, 7)), OpcUa_Good);
    all = answers();
    // Two faults for the calls with handle 7 and then the CancelResponse. The call with handle 8
    // is still waiting and adds nothing.
    ASSERT_EQ(all.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        expectFault(all[i], OpcUa_BadRequestCancelledByClient);
        EXPECT_EQ(all[i].requestHandle, 7u);
    }
    EXPECT_EQ(all[2].typeId, OpcUa_CancelResponse_EncodeableType.TypeId);
    EXPECT_EQ(all[2].result, OpcUa_Good);
    EXPECT_EQ(all[2].cancelCount, 2u);
    EXPECT_EQ(all[2].requestHandle, 900u);
    // The application hears of the Cancel once, not once for each of the two calls it ended.
    ASSERT_EQ(g_slots.cancels.size(), 1u);
    EXPECT_EQ(g_slots.cancels[0].status, OpcUa_Good);
    EXPECT_EQ(g_slots.cancels[0].handle, 7u);
    EXPECT_EQ(g_slots.cancels[0].audit, "audit-1");

    // The application's later completions: only the third call still gets its response.
    clearListener();
    // Three transactions complete, but two of their calls were answered with a fault already, so a
    // single response is left to send.
    completeKept();
    all = answers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(all[0].requestHandle, 8u);
    // A completion that comes too late must be dropped quietly. Aborting its call would be a
    // second answer to the client.
    EXPECT_TRUE(secure.fake.aborts.empty());

    // The calls are answered: nothing left to cancel.
    const Answer again = send(cancel(token.id, 7));
    // Finding no call with the handle is a success with a count of 0, not a fault.
    EXPECT_EQ(again.typeId, OpcUa_CancelResponse_EncodeableType.TypeId);
    EXPECT_EQ(again.result, OpcUa_Good);
    EXPECT_EQ(again.cancelCount, 0u);
    // Lets go of the transactions the test application still keeps, so that the count afterwards
    // is the session's own and not influenced by them.
    TestServiceApplication::reset();
    EXPECT_EQ(reader->getOpenRequestCount(), 0u);
}

TEST_F(RequestServices, CancelOnAnUnactivatedSessionRemovesItAndStillTellsTheApplication) {
    Token token;
    KwCmnPointer<QxServerSession> idle = session(token, false);
    // Remembered because opening the session may have counted already. The check below looks at
    // the increase alone.
    const unsigned int failed = diagnostics->getFailedRequestCount();
    expectFault(send(cancel(token.id, 3)), OpcUa_BadSessionNotActivated);
    EXPECT_TRUE(idle->isScheduledForRemoval());
    EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + 1);
    // Although the client gets a fault, the slot is called, with the same status and the handle
    // that was to be cancelled.
    ASSERT_EQ(g_slots.cancels.size(), 1u);
    EXPECT_EQ(g_slots.cancels[0].status, OpcUa_BadSessionNotActivated);
    EXPECT_EQ(g_slots.cancels[0].handle, 3u);
    // Without any session the application has no one to hear it through.
    Token unknown;
    // An opaque token that no session was opened with. The lookup fails, so there is no session to
    // report through and the number of recorded cancels stays at 1.
    unknown.opaque(std::string(36, '\x44'));
    expectFault(send(cancel(unknown.id, 3)), OpcUa_BadSessionIdInvalid);
    EXPECT_EQ(g_slots.cancels.size(), 1u);
}

// A parked Publish is an open call of its session like any other: the Cancel of its handle answers it.
TEST_F(RequestServices, CancelAnswersAParkedPublishToo) {
    Token token;
    KwCmnPointer<QxServerSession> subscriber = session(token, true);
    TestServiceApplication::setDeferred(true);
    // The stack's context of a real call, parked as a Publish with handle 7.
    secure.fake.request(read(token.id, 7));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    // Takes the stack's context out of the kept transaction, so that the Publish becomes the one
    // to answer the call. The transaction completed at the end then has nothing left to answer.
    void* call = TestServiceApplication::kept()[0]->detachStackContext();
    ASSERT_NE(call, nullptr);
    PublishRequestQueue parked(2);
    ServerPublishRequest* publish = new ServerPublishRequest(subscriber.get(), handle, call, 7, ~0ull);
    // Enters the Publish among the open calls of the session, which is where the Cancel finds it.
    // Being in the queue alone would not be enough.
    subscriber->onStartAsyncRequestProcessing(publish);
    ASSERT_EQ(code(parked.enqueue(publish)), OpcUa_Good);

    clearListener();
    secure.fake.request(cancel(token.id, 7));
    const std::vector<Answer> all = answers();
    // The fault for the parked Publish comes first, then the CancelResponse with a count of 1. The
    // Publish is still in the queue at this point.
    ASSERT_EQ(all.size(), 2u);
    expectFault(all[0], OpcUa_BadRequestCancelledByClient);
    EXPECT_EQ(all[0].requestHandle, 7u);
    EXPECT_EQ(all[1].cancelCount, 1u);
    // The queue hands it out as cancelled; nothing more goes to the client.
    ServerPublishRequest* taken = nullptr;
    // The Cancel answers the call but does not remove the entry. dequeue still hands the object
    // out, together with the cancelled status, and the test has to delete it.
    EXPECT_EQ(code(parked.dequeue(taken)), OpcUa_BadRequestCancelledByClient);
    delete taken;
    clearListener();
    completeKept();
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(secure.fake.aborts.empty());
}

// Every tick read moves time on by 60 ms, so any TimeoutHint below that has run out at the answer.
// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{1000};
// The atomic addition returns the new value, so calls give 1060, 1120, 1180 and so on. Two
// readings are at least 60 apart, well over the hint of 10 used in the tests.
uint64_t RunningTick() { return g_tick += 60; }

TEST_F(RequestServices, CancelPastItsTimeoutHintFaultsButCancelsAllTheSame) {
    Token token;
    session(token, true);
    TestServiceApplication::setDeferred(true);
    // Sent while the normal tick is still in use, so the running one affects the Cancel and not
    // the Read that it is to hit.
    secure.fake.request(read(token.id, 7));
    NaltoUtil::Timer::setTickSource(&RunningTick);
    clearListener();
    secure.fake.request(cancel(token.id, 7, 10));
    // Put back before the assertions, because a failing ASSERT leaves the function and the running
    // tick would stay in place for the following tests.
    NaltoUtil::Timer::setTickSource(nullptr);
    const std::vector<Answer> all = answers();
    ASSERT_EQ(all.size(), 2u);
    expectFault(all[0], OpcUa_BadRequestCancelledByClient);
    // The Cancel's own answer is a fault in place of the CancelResponse, so the client gets no
    // count, although the Read before it was cancelled.
    expectFault(all[1], OpcUa_BadTimeout);
    ASSERT_EQ(g_slots.cancels.size(), 1u);
    EXPECT_EQ(g_slots.cancels[0].status, OpcUa_BadTimeout);
    clearListener();
    completeKept();
    // The late completion sends nothing, which shows that the Read was really finished by the
    // Cancel in spite of its time-out.
    EXPECT_TRUE(answers().empty());
}

// The application completes on its own thread while the Cancel arrives: every call is answered exactly once.
TEST_F(RequestServices, CancelRacingTheCompletionAnswersEachCallOnce) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, true);
    const int rounds = 300;
    int cancelled = 0, completed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Drops the transaction of the round before, so that exactly one is kept after the Read.
        // Deferral is switched on again after each reset.
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        clearListener();
        secure.fake.request(read(token.id, 7));
        ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
        // Held by the round itself, so the thread works on a transaction that stays alive whatever
        // the Cancel does to the call.
        KwCmnPointer<QxServerDataTransaction> transaction = TestServiceApplication::kept()[0];
        const Bytes cancelling = cancel(token.id, 7);
        // Holds the thread back until both sides are ready. Otherwise the time needed to start it
        // would give the Cancel a constant lead.
        std::atomic<bool> go{false};
        // A varying head start on either side, so that both orders and the overlap occur.
        std::thread application([&] {
            while (!go.load()) std::this_thread::yield();
            // The application yields round % 40 times and the Cancel (round / 40) % 4 times. In
            // round 85 that is 5 against 2. The 160 combinations are all reached within the 300
            // rounds.
            for (int i = 0; i < round % 40; ++i) std::this_thread::yield();
            transaction->complete_API(QxStatus(OpcUa_Good));
        });
        go = true;
        for (int i = 0; i < (round / 40) % 4; ++i) std::this_thread::yield();
        secure.fake.request(cancelling);
        // Once the thread is joined and the request has returned, both sides are done and the list
        // of answers is complete.
        application.join();
        const std::vector<Answer> all = answers();
        // One answer for the Read, whichever kind it is, and one for the Cancel. Three would mean
        // that the Read was answered twice, one that an answer got lost.
        ASSERT_EQ(all.size(), 2u) << "round " << round;
        // The count starts at 99, a value that faults cannot reach, so a missing CancelResponse
        // fails the comparison below.
        unsigned int reads = 0, faults = 0, count = 99;
        for (const Answer& a : all) {
            reads += a.typeId == OpcUa_ReadResponse_EncodeableType.TypeId;
            faults += a.typeId == OpcUa_ServiceFault_EncodeableType.TypeId;
            if (a.typeId == OpcUa_CancelResponse_EncodeableType.TypeId) count = a.cancelCount;
        }
        ASSERT_EQ(reads + faults, 1u) << "round " << round;
        // The Cancel has to report what really happened: 1 if the Read got the fault, 0 if its
        // completion was faster.
        ASSERT_EQ(count, faults) << "round " << round;
        EXPECT_TRUE(secure.fake.aborts.empty());
        cancelled += static_cast<int>(faults);
        completed += static_cast<int>(reads);
        transaction = nullptr;
    }
    TestServiceApplication::reset();
    EXPECT_EQ(reader->getOpenRequestCount(), 0u);
    // Printed and not checked, since the split depends on the scheduling of the machine.
    std::printf("[ race     ] %d rounds: %d cancelled first, %d completed first\n", rounds, cancelled, completed);
}

// ---------------------------------------------------------------- RegisterNodes and UnregisterNodes

TEST_F(RequestServices, RegisterNodesHandsTheIdsBackUnchangedAndInOrder) {
    Token token;
    KwCmnPointer<QxServerSession> client = session(token, true);
    // Node 99 is not in the address space, and the ids are not sorted. The response has to give
    // back all three in this order.
    const std::vector<NodeIdStruct> ids = {Id(11), Id(99), Id(10)};
    Answer answer = send(nodes(&OpcUa_RegisterNodesRequest_EncodeableType, token.id, ids));
    ASSERT_EQ(answer.typeId, OpcUa_RegisterNodesResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_EQ(answer.requestHandle, 55u);
    EXPECT_EQ(answer.ids, ids);
    // Only the ids of existing nodes are recorded and reported.
    ASSERT_EQ(g_slots.registered.size(), 1u);
    EXPECT_EQ(g_slots.registered[0], (std::vector<NodeIdStruct>{Id(11), Id(10)}));
    EXPECT_EQ(client->getRegisteredNodeCount(), 2u);

    // Node 10 is registered and 99 was not recorded, so one id is reported to the application.
    // Node 11 stays registered, which leaves a count of 1.
    answer = send(nodes(&OpcUa_UnregisterNodesRequest_EncodeableType, token.id, {Id(10), Id(99)}));
    EXPECT_EQ(answer.typeId, OpcUa_UnregisterNodesResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    ASSERT_EQ(g_slots.unregistered.size(), 1u);
    EXPECT_EQ(g_slots.unregistered[0], std::vector<NodeIdStruct>{Id(10)});
    EXPECT_EQ(client->getRegisteredNodeCount(), 1u);
}

TEST_F(RequestServices, RegistrationRefusalsAndTheApplicationsAnswers) {
    Token token;
    KwCmnPointer<QxServerSession> client = session(token, true);
    // Node 10 is listed twice on purpose: the limit counts the entries of the request and not the
    // distinct nodes, so these are three operations.
    const std::vector<NodeIdStruct> three = {Id(10), Id(11), Id(10)};
    // The cases run in this order on one session, so registrations add up and each case compares
    // with the state before it. With a limit of 0 the single id still gets to the application, so
    // 0 does not refuse it. The slot's answer matters just where the request gets that far.
    const struct {
        const char* what;
        OpcUa_EncodeableType* type;
        std::vector<NodeIdStruct> ids;
        unsigned int limit;
        unsigned int slotAnswer;
        OpcUa_StatusCode expected;
        bool fault;
    } cases[] = {
        {"register nothing", &OpcUa_RegisterNodesRequest_EncodeableType, {}, 10000, OpcUa_Good, OpcUa_BadNothingToDo,
         true},
        {"unregister nothing", &OpcUa_UnregisterNodesRequest_EncodeableType, {}, 10000, OpcUa_Good,
         OpcUa_BadNothingToDo, true},
        {"register over the limit", &OpcUa_RegisterNodesRequest_EncodeableType, three, 2, OpcUa_Good,
         OpcUa_BadTooManyOperations, true},
        {"unregister over the limit", &OpcUa_UnregisterNodesRequest_EncodeableType, three, 2, OpcUa_Good,
         OpcUa_BadTooManyOperations, true},
        {"register at the limit", &OpcUa_RegisterNodesRequest_EncodeableType, three, 3, OpcUa_Good, OpcUa_Good,
         false},
        {"application refuses", &OpcUa_RegisterNodesRequest_EncodeableType, {Id(12)}, 0, OpcUa_BadUserAccessDenied,
         OpcUa_BadUserAccessDenied, true},
        {"application uncertain", &OpcUa_RegisterNodesRequest_EncodeableType, {Id(13)}, 0,
         OpcUa_UncertainNoCommunicationLastUsableValue, OpcUa_UncertainNoCommunicationLastUsableValue, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        g_slots.registerAnswer = c.slotAnswer;
        const size_t registeredBefore = client->getRegisteredNodeCount();
        const size_t reportsBefore = g_slots.registered.size();
        const unsigned int failed = diagnostics->getFailedRequestCount();
        const Answer answer = send(nodes(c.type, token.id, c.ids));
        EXPECT_EQ(answer.result, c.expected);
        if (c.fault) {
            EXPECT_EQ(answer.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
            // A refused request raises the failed count by exactly one, whether the service or the
            // application refused it. An uncertain answer is not counted as failed.
            EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + 1);
            EXPECT_TRUE(answer.ids.empty());
        } else {
            EXPECT_NE(answer.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
            EXPECT_EQ(diagnostics->getFailedRequestCount(), failed);
            // An uncertain answer goes out without the ids.
            EXPECT_EQ(answer.ids, c.expected == OpcUa_Good ? c.ids : std::vector<NodeIdStruct>{});
        }
        // Refused before the session saw them: nothing recorded, the application not asked.
        if (c.expected == OpcUa_BadNothingToDo || c.expected == OpcUa_BadTooManyOperations) {
            EXPECT_EQ(client->getRegisteredNodeCount(), registeredBefore);
            EXPECT_EQ(g_slots.registered.size(), reportsBefore);
        }
    }
}

TEST_F(RequestServices, AnEmptyRegistrationHasNothingToDoEvenOnARefusedSession) {
    Token token;
    KwCmnPointer<QxServerSession> idle = session(token, false);
    // Both reasons apply here, an empty list and a session that is not activated. The client is
    // told the one about the list.
    expectFault(send(nodes(&OpcUa_RegisterNodesRequest_EncodeableType, token.id, {})), OpcUa_BadNothingToDo);
    // Admission ran all the same and let the unactivated session go.
    EXPECT_TRUE(idle->isScheduledForRemoval());
    // A new session is needed because the first is already marked for removal. With an id in the
    // list the session's own refusal comes through.
    Token other;
    session(other, false);
    expectFault(send(nodes(&OpcUa_RegisterNodesRequest_EncodeableType, other.id, {Id(10)})),
                OpcUa_BadSessionNotActivated);
}

// The time-out is found when the answer is due, after the registration was done, and it is not
// taken back. The client sees OpcUa_BadTimeout while the session counts both nodes.
TEST_F(RequestServices, RegisterNodesPastItsTimeoutHintFaultsButStaysRegistered) {
    Token token;
    KwCmnPointer<QxServerSession> client = session(token, true);
    // Set around the one request only, so that creating and activating the session is not affected
    // by the running tick.
    NaltoUtil::Timer::setTickSource(&RunningTick);
    const Answer answer = send(nodes(&OpcUa_RegisterNodesRequest_EncodeableType, token.id, {Id(10), Id(11)}, 10));
    NaltoUtil::Timer::setTickSource(nullptr);
    expectFault(answer, OpcUa_BadTimeout);
    EXPECT_EQ(client->getRegisteredNodeCount(), 2u);
}

TEST_F(RequestServices, UnregisterNodesArgumentsAndAMissingCallback) {
    Token token;
    KwCmnPointer<QxServerSession> client = session(token, true);
    // Supplies a non-null address for the call context. The direct calls below have to be refused
    // before it is used, as no real call stands behind it.
    int context = 0;
    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    // A value that the service would not write by itself. Finding it unchanged later shows that a
    // refusal left the header alone, and the count of 5 below serves the same end.
    response.ServiceResult = 0x12345678;
    log.clear();
    // A count of 2 without an array is refused. The calls after it try the same for RegisterNodes,
    // and then a null pointer for the returned count.
    EXPECT_EQ(FoundationStack::serverUnregisterNodes(handle, &context, &request, 2, nullptr, &response),
              OpcUa_BadInvalidArgument);
    OpcUa_Int32 count = 5;
    OpcUa_NodeId* ids = nullptr;
    EXPECT_EQ(FoundationStack::serverRegisterNodes(handle, &context, &request, 2, nullptr, &response, &count, &ids),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverRegisterNodes(handle, &context, &request, 0, nullptr, &response, nullptr, &ids),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(response.ServiceResult, 0x12345678u) << "the response header is not touched";
    EXPECT_EQ(count, 5);
    // Wrong arguments are reported through the return value alone, without a line in the log.
    EXPECT_TRUE(log.records().empty());
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&request);

    // Gives the session a registered node, so that the unregistration below has one to report and
    // reaches the missing callback.
    ASSERT_EQ(send(nodes(&OpcUa_RegisterNodesRequest_EncodeableType, token.id, {Id(10)})).result, OpcUa_Good);
    // Not put back here, since SetUp assigns all three callbacks again for the next test.
    s_QxServerCallbacks.m_QxSSessionOnUnregisterNodes = nullptr;
    log.clear();
    const Answer answer = send(nodes(&OpcUa_UnregisterNodesRequest_EncodeableType, token.id, {Id(10)}));
    EXPECT_EQ(answer.typeId, OpcUa_UnregisterNodesResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    // The node is removed and the client gets a good result even though the application cannot be
    // told. The missing callback shows up in the log and nowhere else.
    EXPECT_EQ(client->getRegisteredNodeCount(), 0u);
    bool logged = false;
    // Other records may be in the log as well. It is enough that one of them has the error level
    // and exactly this text.
    for (const CapturedRecord& r : log.records())
        logged = logged || (r.level == NaltoUtil::TraceLevel::Error &&
                            r.message == "Invalid callback handle for m_QxSSessionOnUnregisterNodes!");
    EXPECT_TRUE(logged);
}

// ---------------------------------------------------------------- RegisterServer served

TEST_F(RequestServices, RegisterServerOfAnotherServerIsAcknowledgedWhenItNamesItself) {
    // Belongs to no session. A server registers itself without opening one, so the request must be
    // served all the same.
    Token none;
    const struct {
        const char* uri;  // null: no ServerUri at all
        OpcUa_StatusCode expected;
    } cases[] = {{nullptr, OpcUa_BadServerUriInvalid}, {"", OpcUa_BadServerUriInvalid}, {"urn:other", OpcUa_Good}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri != nullptr ? c.uri : "(null)");
        const Answer answer = send(request(&OpcUa_RegisterServerRequest_EncodeableType, none.id, 31, [&](void* r) {
            OpcUa_RegisteredServer& server = static_cast<OpcUa_RegisterServerRequest*>(r)->Server;
            // Otherwise the field stays null, as the new record has it.
            if (c.uri != nullptr) OpcUa_String_AttachCopy(&server.ServerUri, c.uri);
            // Whatever else the record holds is not looked at.
            server.IsOnline = OpcUa_False;
        }));
        EXPECT_EQ(answer.result, c.expected);
        EXPECT_EQ(answer.requestHandle, 31u);
        EXPECT_EQ(answer.typeId, c.expected == OpcUa_Good ? OpcUa_RegisterServerResponse_EncodeableType.TypeId
                                                          : OpcUa_ServiceFault_EncodeableType.TypeId);
    }
    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_RegisteredServer server;
    OpcUa_RegisteredServer_Initialize(&server);
    int context = 0;
    // The missing record and then the missing context are refused directly by the return value,
    // without a response being sent.
    EXPECT_EQ(FoundationStack::serverRegisterServer(handle, &context, &request, nullptr, &response),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverRegisterServer(handle, nullptr, &request, &server, &response),
              OpcUa_BadInvalidArgument);
}

}  // namespace

}  // namespace request_services_test
