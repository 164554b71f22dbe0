// The server service frame over a real stack endpoint whose secure listener
// is a fake: admission of every request, the one answer per request context
// (fault, cancel or response), the response header of the synchronous
// services, the timing lines and the services that are not offered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/serverendpointcontext.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_servicetypes.h"
#include "qx_statics.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "utils/log_capture.h"
#include "stack_endpoint_fixture.h"
#include "utils/test_service_application.h"
#include "tests/utils/stackless_endpoint.h"
#include "test_status.h"

namespace serviceframe_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/frame";

// Both the level and the whole text must match, so a record that merely contains the text does not
// count. Tests that know only part of a message search the records themselves.
bool Logged(LogCapture& log, const std::string& text, unsigned int level) {
    for (const CapturedRecord& r : log.records())
        if (r.level == level && r.message == text) return true;
    return false;
}

using StackEndpointTest::Token;

/* One item for the view services, which refuse an empty list before
 * admission; the other types stay empty (null). */
void (*OneItemFor(const OpcUa_EncodeableType* type))(void*) {
    // Types are told apart by TypeId, not by address. The lambdas capture nothing and so convert
    // to the plain function pointer that request() takes as its fill argument.
    if (type->TypeId == OpcUa_BrowseRequest_EncodeableType.TypeId)
        return [](void* record) {
            OpcUa_BrowseRequest* request = static_cast<OpcUa_BrowseRequest*>(record);
            // The array comes from the stack's own allocator because request() deletes the record
            // with OpcUa_EncodeableObject_Delete, which frees its members the same way.
            request->NodesToBrowse = static_cast<OpcUa_BrowseDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BrowseDescription)));
            OpcUa_BrowseDescription_Initialize(request->NodesToBrowse);
            request->NoOfNodesToBrowse = 1;
        };
    if (type->TypeId == OpcUa_BrowseNextRequest_EncodeableType.TypeId)
        return [](void* record) {
            OpcUa_BrowseNextRequest* request = static_cast<OpcUa_BrowseNextRequest*>(record);
            request->ContinuationPoints = static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ByteString)));
            OpcUa_ByteString_Initialize(request->ContinuationPoints);
            request->NoOfContinuationPoints = 1;
        };
    if (type->TypeId == OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType.TypeId)
        return [](void* record) {
            OpcUa_TranslateBrowsePathsToNodeIdsRequest* request =
                static_cast<OpcUa_TranslateBrowsePathsToNodeIdsRequest*>(record);
            request->BrowsePaths = static_cast<OpcUa_BrowsePath*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BrowsePath)));
            OpcUa_BrowsePath_Initialize(request->BrowsePaths);
            request->NoOfBrowsePaths = 1;
        };
    // RegisterNodes and UnregisterNodes share their layout: header, count, NodeIds.
    if (type->TypeId == OpcUa_RegisterNodesRequest_EncodeableType.TypeId ||
        type->TypeId == OpcUa_UnregisterNodesRequest_EncodeableType.TypeId)
        return [](void* record) {
            // For UnregisterNodes this writes that request's own list and count through the other
            // type's field names, which works only as long as the two layouts agree.
            OpcUa_RegisterNodesRequest* request = static_cast<OpcUa_RegisterNodesRequest*>(record);
            request->NodesToRegister = static_cast<OpcUa_NodeId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_NodeId)));
            OpcUa_NodeId_Initialize(request->NodesToRegister);
            request->NoOfNodesToRegister = 1;
        };
    // request() takes null to mean that there is nothing to fill in.
    return nullptr;
}

// What one request got back: the listener's ends and aborts, and the decoded body of the last end.
struct Answer {
    size_t ends = 0, aborts = 0;
    // What the dispatch of the request returned to the listener. It is separate from result, the
    // status the client reads: a refused request still dispatches with Good.
    OpcUa_StatusCode dispatch = OpcUa_Good;
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = OpcUa_Good;
    OpcUa_UInt32 requestHandle = 0;
    // This default and the true below are values that expectFault rejects, so an answer without a
    // body that can be decoded fails the check instead of passing as a clean fault.
    OpcUa_Int32 strings = -1;
    bool serviceDiagnostics = true;
};

// The tests build bytes with request(), push them through the fake listener with send() and check
// the Answer, mostly with expectFault(). Sessions, log, diagnostics and the fake itself come from
// the base fixture.
class ServiceFrame : public StackEndpointTest::Fixture {
protected:
    ServiceFrame() : Fixture(cUrl) {}

    // The request of a row's type with the token, a request handle of 77 and the header's other fields.
    static Bytes request(OpcUa_EncodeableType* type, const OpcUa_NodeId& token, OpcUa_UInt32 returnDiagnostics = 0,
                         void (*fill)(void*) = nullptr) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &record), OpcUa_Good);
        // The cast works for any request type because the stack's request structures begin with
        // their RequestHeader.
        OpcUa_RequestHeader* header = static_cast<OpcUa_RequestHeader*>(record);
        // The token passes through a NodeIdStruct so that the record gets a node id of its own.
        // Deleting the record then leaves the caller's token intact, which the tests use again for
        // later requests.
        NodeIdStruct copy;
        EXPECT_EQ(code(copy.set(token)), OpcUa_Good);
        EXPECT_EQ(code(copy.get(header->AuthenticationToken)), OpcUa_Good);
        header->RequestHandle = 77;
        header->ReturnDiagnostics = returnDiagnostics;
        // Runs before the encoding, so whatever it adds to the record becomes part of the message.
        if (fill != nullptr) fill(record);
        Bytes bytes = EndpointTest::EncodeMessage(record, type);
        OpcUa_EncodeableObject_Delete(type, &record);
        return bytes;
    }

    // Clears what the fake recorded earlier, so the counts belong to this request alone. They are
    // read as soon as the dispatch returns, which means that an answer given later does not show
    // in the result.
    Answer send(const Bytes& bytes) {
        secure.fake.ends.clear();
        secure.fake.bodies.clear();
        secure.fake.aborts.clear();
        Answer answer;
        answer.dispatch = secure.fake.request(bytes);
        answer.ends = secure.fake.ends.size();
        answer.aborts = secure.fake.aborts.size();
        if (!secure.fake.bodies.empty()) {
            Message message(secure.fake.bodies.back());
            // A body that cannot be decoded leaves the defaults of Answer in place.
            if (message.type != nullptr) {
                answer.typeId = message.typeId();
                // Response structures begin with their ResponseHeader, ServiceFault included, so
                // one cast serves both a refusal and a real response.
                const OpcUa_ResponseHeader* header = static_cast<const OpcUa_ResponseHeader*>(message.object);
                answer.result = header->ServiceResult;
                answer.requestHandle = header->RequestHandle;
                answer.strings = header->NoOfStringTable;
                const OpcUa_DiagnosticInfo& info = header->ServiceDiagnostics;
                // An index of -1 means no entry in the string table. One field that differs from
                // the empty DiagnosticInfo is enough to make this true.
                answer.serviceDiagnostics = info.SymbolicId != -1 || info.NamespaceUri != -1 || info.Locale != -1 ||
                                            info.LocalizedText != -1 || OpcUa_String_StrLen(&info.AdditionalInfo) > 0 ||
                                            info.InnerStatusCode != OpcUa_Good || info.InnerDiagnosticInfo != nullptr;
            }
        }
        return answer;
    }

    // Exactly one answer, a ServiceFault with that status, the request handle and nothing else.
    static void expectFault(const Answer& answer, OpcUa_StatusCode status) {
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.aborts, 0u);
        EXPECT_EQ(answer.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, status);
        EXPECT_EQ(answer.requestHandle, 77u);
        EXPECT_EQ(answer.strings, 0);
        EXPECT_FALSE(answer.serviceDiagnostics);
    }

};

// ---------------------------------------------------------------- admission

TEST_F(ServiceFrame, AdmissionRefusesInItsOrder) {
    Token good, idle, leaving, unknown;
    KwCmnPointer<QxServerSession> active = session(good, true);
    KwCmnPointer<QxServerSession> inactive = session(idle, false);
    KwCmnPointer<QxServerSession> removed = session(leaving, true);
    // Still registered with the endpoint but already marked for removal, which admission has to
    // treat like a session that is gone.
    removed->setScheduledForRemoval(true);
    // As long as a token of the endpoint, so it is the content that does not fit and not the
    // length.
    unknown.opaque(std::string(36, '\x5A'));
    // Attached to the endpoint as CreateSession attaches a session: the diagnostics keep their records.
    for (QxServerSession* s : {active.get(), inactive.get(), removed.get()}) s->setEndpoint(endpoint.get());

    // groupOff switches off the DataAccess group and endpointClosed takes the endpoint off the
    // open list, each for the one request. A null line means that no log record is checked for the
    // case.
    struct Case {
        const char* what;
        const OpcUa_NodeId* token;
        bool groupOff;
        OpcUa_UInt32 channel;
        bool endpointClosed;
        OpcUa_StatusCode expected;
        const char* line;
    } cases[] = {
        {"admitted: an empty Read has nothing to do", &good.id, false, 7, false, OpcUa_BadNothingToDo, nullptr},
        {"unknown token", &unknown.id, false, 7, false, OpcUa_BadSessionIdInvalid, "Failed to get session"},
        {"group off", &good.id, true, 7, false, OpcUa_BadServiceUnsupported, nullptr},
        {"group off before the token", &unknown.id, true, 7, false, OpcUa_BadServiceUnsupported, nullptr},
        {"other channel", &good.id, false, 8, false, OpcUa_BadSecureChannelIdInvalid, "Invalid secure channel"},
        {"session being removed", &leaving.id, false, 7, false, OpcUa_BadSessionIdInvalid, "Failed to get session"},
        {"no endpoint", &good.id, false, 7, true, OpcUa_BadConnectionRejected, "Failed to get endpoint"},
        {"not activated", &idle.id, false, 7, false, OpcUa_BadSessionNotActivated, "Session has not been activated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Set in each round, on or off, so a case that switched the group off does not affect the
        // one after it.
        ASSERT_EQ(code(app->setEnableServiceGroup_API(ServiceGroup_DataAccess, !c.groupOff)), OpcUa_Good);
        secure.fake.channelId = c.channel;
        if (c.endpointClosed) {
            app->removeOpenEndpoint(endpoint.get());
        }
        // A baseline per case: each of the eight requests ends in a fault, the admitted one too,
        // so the counter must move by exactly one every time.
        const unsigned int failedBefore = diagnostics->getFailedRequestCount();
        const Answer answer = send(request(&OpcUa_ReadRequest_EncodeableType, *c.token));
        // The endpoint goes back on the open list before anything is checked, so the next case
        // finds it there again.
        if (c.endpointClosed) {
            ASSERT_EQ(code(app->addOpenEndpoint(endpoint.get())), OpcUa_Good);
        }
        // A refusal is sent to the client as an answer and not handed back to the stack as a
        // failed dispatch.
        EXPECT_EQ(answer.dispatch, OpcUa_Good);
        expectFault(answer, c.expected);
        EXPECT_EQ(diagnostics->getFailedRequestCount(), failedBefore + 1);
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(log, c.line, NaltoUtil::TraceLevel::Error));
        }
        // The handler's own result is the fault's sending, which went well.
        bool timed = false;
        // The duration varies from run to run, so only the start of the line and its Good are
        // compared; rfind with position 0 tests for a prefix.
        for (const CapturedRecord& r : log.records())
            timed = timed || (r.message.rfind("Service Read (begin) took ", 0) == 0 &&
                              r.message.find(":Good") != std::string::npos);
        EXPECT_TRUE(timed);
    }
    // The counters of the session being removed moved all the same; the unactivated one was aborted.
    EXPECT_EQ(diagnostics->getRequestCount(removed->getSessionId(), ServiceType_Read), 1u);
    // Four cases carry this token but only three count: the admitted one, the one on the other
    // channel and the one without an endpoint. With the group off the request is refused before
    // its token is looked at, so no session's counter moves.
    EXPECT_EQ(diagnostics->getRequestCount(active->getSessionId(), ServiceType_Read), 3u);
    EXPECT_EQ(diagnostics->getAbortedSessionCount(), 1u);
    EXPECT_TRUE(inactive->isScheduledForRemoval());
    EXPECT_TRUE(Logged(log, "Aborted session " + inactive->getSessionId().toString(), NaltoUtil::TraceLevel::Info));
    EXPECT_FALSE(active->isScheduledForRemoval());
    // Detached as a deletion detaches them: session and endpoint hold each other until then.
    for (QxServerSession* s : {active.get(), inactive.get(), removed.get()}) s->setEndpoint(nullptr);
}

/* The channel keeps where its last request's session stood in the
 * registry, so that its next request finds the session at once; the place
 * is a hint only. Whatever it names (the place of a session of another
 * channel, of one closed since, of nothing, or no hint at all), a request
 * gets the answer of its own token: admitted for the channel's session,
 * BadSecureChannelIdInvalid for a session of another channel,
 * BadSessionIdInvalid for an unknown or a closed one. */
TEST_F(ServiceFrame, TheChannelsHintNeverChangesWhichSessionARequestGets) {
    Token mine, theirs, closed, unknown;
    KwCmnPointer<QxServerSession> own = session(mine, true);
    KwCmnPointer<QxServerSession> other = session(theirs, true);
    KwCmnPointer<QxServerSession> gone = session(closed, true);
    // The session now belongs to channel 8 while the requests of this test arrive on channel 7.
    other->setSecureChannelId(8);
    unknown.opaque(std::string(36, '\x5A'));
    for (QxServerSession* s : {own.get(), other.get(), gone.get()}) s->setEndpoint(endpoint.get());
    secure.fake.channelId = 7;
    // Each session's place, as the hint holds it after a request of it (the closed one's while it was there).
    const auto placeOf = [&](const Token& token) {
        // Overwrites the hint before the request, so a value other than 0xFFFFFFFF afterwards must
        // have been written while the request was handled.
        secure.fake.requestHint = 0xFFFFFFFFu;
        send(request(&OpcUa_ReadRequest_EncodeableType, token.id));
        return secure.fake.requestHint;
    };
    // Has to be taken while the session is still registered. Once removeSession has run, this
    // number names a place whose session is gone.
    const OpcUa_UInt32 gonePlace = placeOf(closed);
    EXPECT_NE(gonePlace, 0xFFFFFFFFu);
    ASSERT_EQ(code(endpoint->removeSession(gone->getSessionNumber())), OpcUa_Good);
    const OpcUa_UInt32 ownPlace = placeOf(mine), otherPlace = placeOf(theirs);
    EXPECT_NE(ownPlace, otherPlace);

    // hinted decides whether the fake offers a hint at all, and hint is the place it then names.
    // The expected status depends on the token alone, whatever stands in these two.
    struct Case {
        const char* what;
        const OpcUa_NodeId* token;
        bool hinted;
        OpcUa_UInt32 hint;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"own session at its place", &mine.id, true, ownPlace, OpcUa_BadNothingToDo},
        {"own session, the hint at another's place", &mine.id, true, otherPlace, OpcUa_BadNothingToDo},
        {"own session, the hint past the table", &mine.id, true, 0xFFFFFFF0u, OpcUa_BadNothingToDo},
        {"own session, no hint", &mine.id, false, 0, OpcUa_BadNothingToDo},
        {"another channel's session at its place", &theirs.id, true, otherPlace, OpcUa_BadSecureChannelIdInvalid},
        {"another channel's session, the hint at ours", &theirs.id, true, ownPlace, OpcUa_BadSecureChannelIdInvalid},
        {"closed session at its old place", &closed.id, true, gonePlace, OpcUa_BadSessionIdInvalid},
        {"closed session, the hint at ours", &closed.id, true, ownPlace, OpcUa_BadSessionIdInvalid},
        {"unknown token, the hint at ours", &unknown.id, true, ownPlace, OpcUa_BadSessionIdInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        secure.fake.hintAnswered = c.hinted;
        secure.fake.requestHint = c.hint;
        // BadNothingToDo is the sign of admission here: the Read got as far as the service, which
        // found its list empty.
        expectFault(send(request(&OpcUa_ReadRequest_EncodeableType, *c.token)), c.expected);
        // A hint that named another place now names the session's own.
        if (c.hinted && c.token == &mine.id) {
            // Whether it started at another session's place or at 0xFFFFFFF0, the hint ends at
            // ownPlace, so a wrong one costs at most one search.
            EXPECT_EQ(secure.fake.requestHint, ownPlace);
        }
    }
    secure.fake.hintAnswered = true;
    // The requests refused on this channel must not have harmed the session that belongs to it.
    EXPECT_FALSE(own->isScheduledForRemoval());
    for (QxServerSession* s : {own.get(), other.get(), gone.get()}) s->setEndpoint(nullptr);
}

/* Requests answered later than their begin each hold their decoded request
 * and transaction: past MaxOpenRequestsPerSession of them open, one more of
 * the session is refused (BadResourceUnavailable, one Warning record for
 * the session), while Cancel still passes; one answered makes room, and 0
 * lifts the bound. */
TEST_F(ServiceFrame, ASessionsOpenRequestsAreBounded) {
    Token good;
    KwCmnPointer<QxServerSession> active = session(good, true);
    EXPECT_EQ(app->getMaxOpenRequestsPerSession_API(), QxApplication::cDefaultMaxOpenRequestsPerSession);
    ASSERT_EQ(code(app->setMaxOpenRequestsPerSession_API(2)), OpcUa_Good);
    // Owns the open contexts. Destroying one ends its request as far as the session's count is
    // concerned, and this is how the test answers it.
    std::vector<std::unique_ptr<ServerEndpointContext>> open;
    // Makes the session count one more open request without sending anything: a context is created
    // for it and reported as started.
    const auto openOne = [&] {
        open.emplace_back(new ServerEndpointContext(ServiceType_Read, active.get(), nullptr, nullptr, 0));
        active->onStartAsyncRequestProcessing(open.back().get());
    };
    openOne();
    openOne();
    log.clear();
    // Sent twice on purpose, so that the count below can show two refusals leaving only one
    // record.
    for (int i = 0; i < 2; ++i) expectFault(send(request(&OpcUa_ReadRequest_EncodeableType, good.id)), OpcUa_BadResourceUnavailable);
    size_t refusals = 0;
    // Each comparison adds 0 or 1, so the sum is the number of matching warnings.
    for (const CapturedRecord& r : log.records())
        refusals += r.level == NaltoUtil::TraceLevel::Warning &&
                    r.message.find("at most MaxOpenRequestsPerSession (2)") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
    const Answer cancelled = send(request(&OpcUa_CancelRequest_EncodeableType, good.id));
    EXPECT_EQ(cancelled.typeId, OpcUa_CancelResponse_EncodeableType.TypeId);
    EXPECT_EQ(cancelled.result, OpcUa_Good);
    // One answered makes room: past admission an empty Read has nothing to do.
    open.pop_back();
    expectFault(send(request(&OpcUa_ReadRequest_EncodeableType, good.id)), OpcUa_BadNothingToDo);
    // Brings the session back to two open requests, the load that was refused under the bound of
    // 2, so the Good start of the next Read is owed to the bound of 0.
    openOne();
    ASSERT_EQ(code(app->setMaxOpenRequestsPerSession_API(0)), OpcUa_Good);
    expectFault(send(request(&OpcUa_ReadRequest_EncodeableType, good.id)), OpcUa_BadNothingToDo);
    // The contexts refer to the session, so they are destroyed while it still exists; the count
    // must then fall from 2 to 0.
    open.clear();
    EXPECT_EQ(active->getOpenCallCount(), 0u);
    ASSERT_EQ(code(app->setMaxOpenRequestsPerSession_API(QxApplication::cDefaultMaxOpenRequestsPerSession)),
              OpcUa_Good);
}

TEST_F(ServiceFrame, RegisterNodesUnregisterNodesAndCancelIgnoreTheGroupSwitches) {
    Token good;
    session(good, true);
    // With all six groups off, whatever still gets through does not depend on a switch.
    for (tagEnumServiceGroup group : {ServiceGroup_View, ServiceGroup_Query, ServiceGroup_DataAccess,
                                      ServiceGroup_HistoricalAccess, ServiceGroup_Methods,
                                      ServiceGroup_SubscriptionAndMonitoredItem})
        ASSERT_EQ(code(app->setEnableServiceGroup_API(group, false)), OpcUa_Good);
    // Past admission: the empty registrations have nothing to do, the Cancel finds nothing to cancel.
    for (OpcUa_EncodeableType* type : {&OpcUa_RegisterNodesRequest_EncodeableType,
                                       &OpcUa_UnregisterNodesRequest_EncodeableType}) {
        SCOPED_TRACE(type->TypeName);
        expectFault(send(request(type, good.id)), OpcUa_BadNothingToDo);
    }
    const Answer cancelled = send(request(&OpcUa_CancelRequest_EncodeableType, good.id));
    EXPECT_EQ(cancelled.typeId, OpcUa_CancelResponse_EncodeableType.TypeId);
    EXPECT_EQ(cancelled.result, OpcUa_Good);
    // The counterpart to the requests above: these services do follow the switches, and with their
    // groups off even an active session is refused.
    for (OpcUa_EncodeableType* type : {&OpcUa_BrowseRequest_EncodeableType, &OpcUa_QueryFirstRequest_EncodeableType,
                                       &OpcUa_CallRequest_EncodeableType, &OpcUa_HistoryReadRequest_EncodeableType,
                                       &OpcUa_PublishRequest_EncodeableType,
                                       &OpcUa_SetPublishingModeRequest_EncodeableType}) {
        SCOPED_TRACE(type->TypeName);
        // Browse gets its one item here because an empty list would be refused for its own sake,
        // and the switch would never come into play.
        expectFault(send(request(type, good.id, 0, OneItemFor(type))), OpcUa_BadServiceUnsupported);
    }
}

// CloseSession needs no activation; ActivateSession neither, nor the channel the session was made on.
TEST_F(ServiceFrame, SessionServicesAdmitUnactivatedSessions) {
    Token idle;
    KwCmnPointer<QxServerSession> inactive = session(idle, false);
    // ActivateSession gets past admission on any channel: its own check refuses this channel's policy.
    secure.fake.channelId = 8;
    expectFault(send(request(&OpcUa_ActivateSessionRequest_EncodeableType, idle.id)), OpcUa_Bad);
    // A refused ActivateSession leaves the session alive for another try, whereas a Read on an
    // unactivated session aborts it, as the admission test shows.
    EXPECT_FALSE(inactive->isScheduledForRemoval());
    EXPECT_EQ(diagnostics->getAbortedSessionCount(), 0u);
    // The fake is still on channel 8, so unlike ActivateSession a CloseSession is bound to the
    // channel of its session.
    expectFault(send(request(&OpcUa_CloseSessionRequest_EncodeableType, idle.id)), OpcUa_BadSecureChannelIdInvalid);
    // Over its own channel the unactivated session is closed, and the answer is Good.
    secure.fake.channelId = 7;
    const Answer closed = send(request(&OpcUa_CloseSessionRequest_EncodeableType, idle.id));
    EXPECT_EQ(closed.typeId, OpcUa_CloseSessionResponse_EncodeableType.TypeId);
    EXPECT_EQ(closed.result, OpcUa_Good);
    EXPECT_EQ(closed.requestHandle, 77u);
    EXPECT_TRUE(inactive->isScheduledForRemoval());
    // The session is marked for removal just as an aborted one is, but a close that the client
    // asked for does not count as an abort.
    EXPECT_EQ(diagnostics->getAbortedSessionCount(), 0u);
}

// Every row that needs a session, before any session exists: one fault, no diagnostics, no text.
TEST_F(ServiceFrame, EveryRowThatNeedsASessionRefusesWithoutOne) {
    // Three ways to have no session: a token left as it was constructed, 36 arbitrary bytes, and
    // one built like a real token.
    Token empty, random, foreign;
    random.opaque("\x01\x02\x03\x04 not a token of ours at all, 36b");
    // The right shape and a number that the endpoint may even know, but a tail it never made.
    foreign.opaque(std::string("\x01\x00\x00\x00", 4) + std::string(32, '\x11'));
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // These services are answered without a session and so are left out of the loop.
    // RegisterServer's number comes from FoundationStack and is cast to fit the list.
    const std::vector<tagEnumServiceType> noSession = {
        ServiceType_GetEndpoints, ServiceType_FindServers, ServiceType_CreateSession,
        static_cast<tagEnumServiceType>(FoundationStack::cServiceTypeRegisterServer)};
    int rows = 0;
    for (const OpcUa_ServiceType* row : stack->getServiceTable()) {
        // The table may hold empty places, which do not count as rows.
        if (row == nullptr) continue;
        const tagEnumServiceType service = FoundationStack::serviceTypeOfRequest(row->RequestTypeId);
        // A result of 0 means that the request type maps to no service, and then the expected
        // status below could not be chosen.
        ASSERT_NE(static_cast<unsigned int>(service), 0u) << row->RequestTypeId;
        bool skip = false;
        for (tagEnumServiceType s : noSession) skip = skip || s == service;
        if (skip) continue;
        OpcUa_EncodeableType* type = nullptr;
        // The stack's list of known types ends with a null entry. The search stops at the first
        // match, and a type missing from the list is caught by the ASSERT that follows.
        for (OpcUa_EncodeableType** known = OpcUa_KnownEncodeableTypes; type == nullptr && known != nullptr && *known != nullptr; ++known)
            if ((*known)->TypeId == row->RequestTypeId) type = *known;
        ASSERT_NE(type, nullptr) << row->RequestTypeId;
        // The services that are not offered answer that before looking at anything.
        const bool unoffered = service == ServiceType_TransferSubscriptions || service == ServiceType_AddNodes ||
                               service == ServiceType_AddReferences || service == ServiceType_DeleteNodes ||
                               service == ServiceType_DeleteReferences || service == ServiceType_HistoryUpdate;
        // Republish tells a client only that its arguments were wrong, whatever kept it out.
        const OpcUa_StatusCode refused = unoffered                            ? OpcUa_BadNotImplemented
                                         : service == ServiceType_Republish ? OpcUa_BadInvalidArgument
                                                                            : OpcUa_BadSessionIdInvalid;
        for (const Token* token : {&empty, &random, &foreign}) {
            SCOPED_TRACE(std::string(type->TypeName));
            log.clear();
            // 0x3FF sets all ten diagnostics bits of OPC UA. The client thus asks for everything
            // there is, and expectFault still demands an empty string table and empty diagnostics.
            expectFault(send(request(type, token->id, 0x3FF, OneItemFor(type))), refused);
        }
        ++rows;
    }
    // Guards the loop itself: a row that is added, dropped or skipped by mistake changes the
    // number, where otherwise it would just go untested.
    EXPECT_EQ(rows, 31);
}

TEST_F(ServiceFrame, NullArgumentsAndForeignTypesSendAndLogNothing) {
    // Only its address is used, as a context that is not null; it must not be answered.
    int context = 0;
    Token good;
    session(good, true);
    void* read = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ReadRequest_EncodeableType, &read), OpcUa_Good);
    // Clears what creating the session logged, so the check for an empty log covers the four calls
    // alone.
    log.clear();
    EXPECT_EQ(FoundationStack::serverBeginRead(handle, nullptr, &read, &OpcUa_ReadRequest_EncodeableType),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverBeginRead(handle, &context, nullptr, &OpcUa_ReadRequest_EncodeableType),
              OpcUa_BadInvalidArgument);
    // Here the request type is null; the two calls before it left out the context and the request.
    EXPECT_EQ(FoundationStack::serverBeginWrite(handle, &context, &read, nullptr), OpcUa_BadInvalidArgument);
    // Nothing is null this time, but the type belongs to Read and not to Write, and that has a
    // status of its own.
    EXPECT_EQ(FoundationStack::serverBeginWrite(handle, &context, &read, &OpcUa_ReadRequest_EncodeableType),
              OpcUa_BadInternalError);
    EXPECT_TRUE(secure.fake.ends.empty());
    EXPECT_TRUE(log.records().empty());
    // The refused calls leave the request to their caller, so the test deletes it.
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadRequest_EncodeableType, &read);
}

// ---------------------------------------------------------------- operation limit

void ThreeItems(void* record) {
    // Fills in the item ids 1, 2 and 3. The subscription id stays 0, which names no subscription,
    // so a request that passes the limit still ends in a fault that can be told apart.
    OpcUa_SetMonitoringModeRequest* request = static_cast<OpcUa_SetMonitoringModeRequest*>(record);
    request->NoOfMonitoredItemIds = 3;
    request->MonitoredItemIds = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(3 * sizeof(OpcUa_UInt32)));
    for (int i = 0; i < 3; ++i) request->MonitoredItemIds[i] = static_cast<OpcUa_UInt32>(i + 1);
}

TEST_F(ServiceFrame, TooManyOperationsAreRefusedAfterAdmission) {
    Token good, unknown;
    session(good, true);
    unknown.opaque(std::string(36, '\x33'));
    // The default is read before the cases change the setting.
    EXPECT_EQ(app->getMaxOperationsPerRequest_API(), 10000u);
    const struct {
        unsigned int limit;
        const OpcUa_NodeId* token;
        OpcUa_StatusCode expected;
    // Within the limit the service goes on: subscription 0 does not exist.
    } cases[] = {{2, &good.id, OpcUa_BadTooManyOperations},
                 {3, &good.id, OpcUa_BadSubscriptionIdInvalid},
                 {0, &good.id, OpcUa_BadSubscriptionIdInvalid},
                 {2, &unknown.id, OpcUa_BadSessionIdInvalid}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        expectFault(send(request(&OpcUa_SetMonitoringModeRequest_EncodeableType, *c.token, 0, ThreeItems)), c.expected);
    }
}

// ---------------------------------------------------------------- response header, timing and answers

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{100000};
// Tests move time by choosing start values relative to this tick, so a duration comes out exact
// however long the test itself takes.
uint64_t TestTick() { return g_tick; }

// Calls serverServiceDone directly with a chosen start. A timeout replaces a Good result only; a
// result that is already Uncertain or Bad keeps its own status.
TEST_F(ServiceFrame, TheServiceHeaderTimesOutGoodResultsOnly) {
    NaltoUtil::Timer::setTickSource(&TestTick);
    Token good;
    KwCmnPointer<QxServerSession> admitted = session(good, true);
    // The timeout needs more than the hint: 101 ms against 100 is late, 100 against 100 is not,
    // and a hint of 0 never times out. Only results that end up Bad count as failed, so the
    // Uncertain one adds nothing.
    const struct {
        OpcUa_UInt32 hint;
        unsigned int elapsed;
        OpcUa_StatusCode status;
        bool withSession;
        OpcUa_StatusCode expected;
        unsigned int failed;
    } cases[] = {
        {100, 101, OpcUa_Good, true, OpcUa_BadTimeout, 1},
        {100, 100, OpcUa_Good, false, OpcUa_Good, 0},
        {0, 900000, OpcUa_Good, true, OpcUa_Good, 0},
        {100, 500, OpcUa_UncertainReferenceOutOfServer, true, OpcUa_UncertainReferenceOutOfServer, 0},
        {100, 0, OpcUa_BadNodeIdUnknown, false, OpcUa_BadNodeIdUnknown, 1},
    };
    for (const auto& c : cases) {
        OpcUa_RequestHeader requestHeader;
        OpcUa_ResponseHeader responseHeader;
        OpcUa_RequestHeader_Initialize(&requestHeader);
        OpcUa_ResponseHeader_Initialize(&responseHeader);
        requestHeader.TimeoutHint = c.hint;
        requestHeader.RequestHandle = 5;
        const unsigned int failed = diagnostics->getFailedRequestCount();
        const unsigned int failedWithSession = diagnostics->getSessionFailedRequestCount();
        // With the tick at 100000 and 900000 elapsed the start wraps to 4294167296. Subtracting it
        // from the tick in 32-bit unsigned arithmetic gives 900000 again.
        const unsigned int start = static_cast<unsigned int>(g_tick - c.elapsed);
        EXPECT_EQ(code(FoundationStack::serverServiceDone(ServiceType_Republish, c.withSession ? admitted.get() : nullptr,
                                                          QxStatus(c.status), &requestHeader, &responseHeader, start)),
                  c.expected);
        // The final status is both returned and written to the header, so caller and client see
        // the same result.
        EXPECT_EQ(responseHeader.ServiceResult, c.expected);
        EXPECT_EQ(responseHeader.RequestHandle, 5u);
        // The two halves are joined with OR because either may be zero on its own; only a
        // timestamp that was never set is zero in both.
        EXPECT_NE(responseHeader.Timestamp.dwLowDateTime | responseHeader.Timestamp.dwHighDateTime, 0u);
        EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + c.failed);
        // The counter for sessions moves only if a session was passed, while the overall one
        // counts the failure either way.
        EXPECT_EQ(diagnostics->getSessionFailedRequestCount(), failedWithSession + (c.withSession ? c.failed : 0));
    }
}

TEST_F(ServiceFrame, TimingLines) {
    NaltoUtil::Timer::setTickSource(&TestTick);
    // The level changes between 499 and 500 ms. The texts are compared exactly, down to the colon:
    // from 500 ms on the begin line has it before the space, while the end line keeps it after.
    const struct {
        unsigned int took;
        unsigned int level;
        const char* begin;
        const char* end;
    } cases[] = {
        {3, NaltoUtil::TraceLevel::Info, "Service Read (begin) took 3ms :Good", "Service Read (end) took 3ms :Good"},
        {499, NaltoUtil::TraceLevel::Info, "Service Read (begin) took 499ms :Good", "Service Read (end) took 499ms :Good"},
        {500, NaltoUtil::TraceLevel::Warning, "Service Read (begin) took 500ms: Good",
         "Service Read (end) took 500ms :Good"},
        {612, NaltoUtil::TraceLevel::Warning, "Service Read (begin) took 612ms: Good",
         "Service Read (end) took 612ms :Good"},
    };
    for (const auto& c : cases) {
        log.clear();
        // The tick stands still during the test, so a start of tick minus took makes both lines
        // report exactly that many milliseconds.
        FoundationStack::logBeginTiming(ServiceType_Read, static_cast<unsigned int>(g_tick - c.took), QxStatus(0));
        FoundationStack::logEndTiming(ServiceType_Read, static_cast<unsigned int>(g_tick - c.took), QxStatus(0));
        EXPECT_TRUE(Logged(log, c.begin, c.level)) << c.begin;
        EXPECT_TRUE(Logged(log, c.end, c.level)) << c.end;
    }
    log.clear();
    // A bad status alone does not raise the level: after 0 ms the line is still Info, now with the
    // name of the status at its end.
    FoundationStack::logBeginTiming(ServiceType_Cancel, static_cast<unsigned int>(g_tick), QxStatus(0x80AB0000u));
    EXPECT_TRUE(Logged(log, "Service Cancel (begin) took 0ms :BadInvalidArgument", NaltoUtil::TraceLevel::Info));
}

// The Read row holds its context instead of answering, so that the test answers it.
void* g_held = nullptr;
// Returning Good without sending anything leaves the request open, and whoever takes the context
// from g_held must answer it.
OpcUa_StatusCode HoldContext(OpcUa_Endpoint*, OpcUa_Handle context, OpcUa_Void**, OpcUa_EncodeableType*) {
    g_held = context;
    return OpcUa_Good;
}

TEST_F(ServiceFrame, AContextIsAnsweredExactlyOnce) {
    // With HoldContext in the Read row neither admission nor the service runs for these requests,
    // which is why the calls below are handed the session explicitly.
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(handle, OpcUa_ReadRequest_EncodeableType.TypeId, HoldContext,
                                                    nullptr),
              OpcUa_Good);
    Token good;
    KwCmnPointer<QxServerSession> admitted = session(good, true);
    // Fault sends an answer with a body. The other three cancel the context without one and differ
    // in the status they give as the reason.
    enum Way { Fault, Timeout, Close, Drop };
    for (Way first : {Fault, Timeout, Close, Drop}) {
        SCOPED_TRACE(static_cast<int>(first));
        // Reset so that the ASSERT below proves that this round's request arrived, not an earlier
        // one's.
        g_held = nullptr;
        Answer answer = send(request(&OpcUa_ReadRequest_EncodeableType, good.id));
        ASSERT_NE(g_held, nullptr);
        EXPECT_EQ(answer.ends + answer.aborts, 0u);
        const unsigned int failed = diagnostics->getFailedRequestCount();
        // The answering calls set the variable they are given to null, so they get a local one.
        // That null is also what the later attempts run into.
        void* context = g_held;
        tagEnumStatusCode status = QxStatus(0);
        switch (first) {
            case Fault:
                status = FoundationStack::serverEndResponseWithFault(ServiceType_Read, admitted.get(), handle, context,
                                                                     77, QxStatus(OpcUa_BadTooManyOperations));
                break;
            case Timeout:
                status = FoundationStack::serverCancelSendResponse(ServiceType_Read, admitted.get(), handle, context,
                                                                   QxStatus(OpcUa_BadTimeout));
                break;
            case Close:
                status = FoundationStack::serverCancelSendResponse(ServiceType_Read, admitted.get(), handle, context,
                                                                   QxStatus(OpcUa_BadSessionClosed));
                break;
            // A cancel with the status Good is not a failure, so this is the one way that leaves
            // the failed counter alone.
            case Drop:
                status = FoundationStack::serverCancelSendResponse(ServiceType_Read, admitted.get(), handle, context,
                                                                   QxStatus(OpcUa_Good));
                break;
        }
        EXPECT_EQ(code(status), OpcUa_Good);
        EXPECT_EQ(context, nullptr);
        // For example, a counter at 4 goes to 5 after Fault, Timeout or Close and stays at 4 after
        // Drop.
        EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + (first == Drop ? 0 : 1));
        // Every second answer finds nothing left to answer.
        EXPECT_EQ(code(FoundationStack::serverEndResponseWithFault(ServiceType_Read, admitted.get(), handle, context, 77,
                                                                   QxStatus(OpcUa_BadInternalError))),
                  OpcUa_BadInvalidArgument);
        EXPECT_EQ(code(FoundationStack::serverCancelSendResponse(ServiceType_Read, admitted.get(), handle, context,
                                                                 QxStatus(OpcUa_BadTimeout))),
                  OpcUa_BadInvalidArgument);
        void* response = nullptr;
        EXPECT_EQ(code(FoundationStack::serverEndSendResponse(handle, context, response,
                                                              &OpcUa_ReadResponse_EncodeableType)),
                  OpcUa_BadInvalidArgument);
        // Checked a second time because the three rejected attempts must not count the same
        // request as failed again.
        EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + (first == Drop ? 0 : 1));
        if (first == Fault) {
            ASSERT_EQ(secure.fake.bodies.size(), 1u);
            Message fault(secure.fake.bodies[0]);
            EXPECT_EQ(fault.typeId(), OpcUa_ServiceFault_EncodeableType.TypeId);
            EXPECT_EQ(fault.as<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadTooManyOperations);
        } else {
            // A cancelled request sends no message at all, not even a fault.
            EXPECT_TRUE(secure.fake.bodies.empty());
        }
    }
}

// A response begun and sent through the frame's wrappers carries what the handler filled.
TEST_F(ServiceFrame, BegunResponsesAreSentOnce) {
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(handle, OpcUa_ReadRequest_EncodeableType.TypeId, HoldContext,
                                                    nullptr),
              OpcUa_Good);
    Token good;
    session(good, true);
    g_held = nullptr;
    send(request(&OpcUa_ReadRequest_EncodeableType, good.id));
    void* context = g_held;
    void* response = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    // The response object and its type are chosen from the held request, so a Read yields a
    // ReadResponse without the caller naming it.
    ASSERT_EQ(code(FoundationStack::serverBeginSendResponse(handle, context, &response, &type)), OpcUa_Good);
    ASSERT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
    // A handler has to fill the header itself at this point. The handle set here must come back in
    // the decoded message, which shows that this very object was sent.
    static_cast<OpcUa_ReadResponse*>(response)->ResponseHeader.RequestHandle = 77;
    EXPECT_EQ(code(FoundationStack::serverEndSendResponse(handle, context, response, type)), OpcUa_Good);
    EXPECT_EQ(context, nullptr);
    // Sending uses up the context but not the response, which stays with the caller and is deleted
    // here.
    OpcUa_EncodeableObject_Delete(type, &response);
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    Message sent(secure.fake.bodies[0]);
    EXPECT_EQ(sent.typeId(), OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(sent.as<OpcUa_ReadResponse>()->ResponseHeader.RequestHandle, 77u);
}

// ---------------------------------------------------------------- services not offered

TEST_F(ServiceFrame, ServicesNotOffered) {
    Token good;
    session(good, true);
    // The session is active, so a missing one cannot be the reason for this refusal.
    expectFault(send(request(&OpcUa_TransferSubscriptionsRequest_EncodeableType, good.id)), OpcUa_BadNotImplemented);
    // Called directly with nothing but nulls and zeros, it gives the same status, so its arguments
    // are not checked first.
    EXPECT_EQ(FoundationStack::serverTransferSubscriptions(nullptr, nullptr, nullptr, 0, nullptr, OpcUa_False, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr),
              OpcUa_BadNotImplemented);
    int context = 0;
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 count = 0, infoCount = 0;
    OpcUa_AddNodesResult* results = nullptr;
    OpcUa_DiagnosticInfo* infos = nullptr;
    // AddNodes does check its arguments before it declines: a count of 0 with a null array is
    // consistent and gets as far as BadNotImplemented.
    EXPECT_EQ(Dummy_ServerApi_AddNodes(handle, &context, &requestHeader, 0, nullptr, &responseHeader, &count, &results,
                                       &infoCount, &infos),
              OpcUa_BadNotImplemented);
    // One node is announced but the array is null, so the call fails on its arguments.
    EXPECT_EQ(Dummy_ServerApi_AddNodes(handle, &context, &requestHeader, 1, nullptr, &responseHeader, &count, &results,
                                       &infoCount, &infos),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(Dummy_ServerApi_AddNodes(handle, nullptr, &requestHeader, 0, nullptr, &responseHeader, &count, &results,
                                       &infoCount, &infos),
              OpcUa_BadInvalidArgument);
    // The pointer that should receive the results is missing; like the null context before it,
    // this is found before the service is declined.
    EXPECT_EQ(Dummy_ServerApi_AddNodes(handle, &context, &requestHeader, 0, nullptr, &responseHeader, &count, nullptr,
                                       &infoCount, &infos),
              OpcUa_BadInvalidArgument);
    expectFault(send(request(&OpcUa_HistoryUpdateRequest_EncodeableType, good.id)), OpcUa_BadNotImplemented);
}

}  // namespace

}  // namespace serviceframe_test
