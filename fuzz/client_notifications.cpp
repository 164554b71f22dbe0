// Feeds fuzz-chosen Publish and Republish answers through the client's
// Publish road into one connected subscription: each answer goes in as the
// stack would hand it over (a Publish or Republish response record, a
// service fault, a record of another service or none at all) and runs
// through the Publish response work item on the session's work-item thread.
// The input chooses statuses, sequence numbers, available lists, client
// handles, keep-alives, status changes, the republishing flag, the maximum of
// piped requests, failing Republish calls and disconnects. After every step
// the subscription's sequence state must be consistent: a running republish
// (R not 0) holds exactly one suspension of the session's Publish requests
// and lies at most half the number range behind L; none holds none. Any
// crash, leak, sanitizer report or broken invariant is a finding. Everything
// is built afresh for each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_workitem.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace {

// What is needed to complete a parked request later. For a Publish, data carries a session
// reference that the callback adopts, so an entry must be answered once: twice would release too
// much, never would leak.
struct Pending {
    OpcUa_Channel_PfnRequestComplete* callback;
    OpcUa_Void* data;
};

// The scripted stack: requests are parked until the input answers them.
std::mutex g_lock;
// Filled by the Begin stubs and emptied through Take, both under g_lock. They outlive a single
// input, so the target drains them at its end to keep old callbacks out of the next run.
std::vector<Pending> g_publishes, g_republishes;
// While set, StubBeginRepublish refuses the call and parks nothing. Step 3 sets or clears it, and
// every input starts with it off.
bool g_failRepublish = false;

// Accepts the connection but never calls the state callback, which is why the target sets the
// session's state by hand.
OpcUa_StatusCode StubConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_Channel_PfnConnectionStateChanged*, OpcUa_Void*,
                             OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_Void*, OpcUa_String*,
                             OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32) {
    return OpcUa_Good;
}
OpcUa_StatusCode StubDisconnect(OpcUa_Channel) { return OpcUa_Good; }

// The deletion of a subscription id the client does not own.
OpcUa_StatusCode StubDelete(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Int32, const OpcUa_UInt32*,
                            OpcUa_ResponseHeader*, OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                            OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    *resultCount = 0;
    *results = nullptr;
    *diagnosticCount = 0;
    *diagnostics = nullptr;
    // The outputs were set to empty first, so a caller that sees Good finds zero counts and null
    // arrays instead of uninitialised values.
    return OpcUa_Good;
}

// Parks the request and returns at once, so the callback never runs inside the client's own call.
// AnswerFrom or AnswerNone completes it later.
OpcUa_StatusCode StubBeginPublish(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Int32,
                                  const OpcUa_SubscriptionAcknowledgement*, OpcUa_Channel_PfnRequestComplete* callback,
                                  OpcUa_Void* data) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_publishes.push_back(Pending{callback, data});
    return OpcUa_Good;
}

OpcUa_StatusCode StubBeginRepublish(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32, OpcUa_UInt32,
                                    OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Refused before parking: the caller gets the error directly and no callback follows for this
    // request.
    if (g_failRepublish) return OpcUa_BadConnectionClosed;
    g_republishes.push_back(Pending{callback, data});
    return OpcUa_Good;
}

// Signals that the processor has reached it. It holds a reference to a promise on the stack of
// Flush, which stays valid because Flush does not return before execute has set it.
class Marker : public NaltoUtil::WorkItem {
public:
    explicit Marker(std::promise<void>& done) : m_done(done) {}
    void execute() override { m_done.set_value(); }

private:
    std::promise<void>& m_done;
};

// Made once in Start and shared by the sessions of all inputs.
WorkItemProcessor* g_processor = nullptr;

// Puts a marker behind the work queued so far and blocks until it has run, so that Check looks at
// the result of an answer and does not race with it.
void Flush() {
    std::promise<void> done;
    // A marker that was not queued would never set the promise and the wait below would hang, so
    // this aborts instead.
    if (QxStatusIsBad(g_processor->addWorkItem(new Marker(done)))) abort();
    done.get_future().wait();
}

// Runs once per process. The event dispatcher and the processor must be running before a session
// uses them, and the first failure ends the start with false.
bool Start() {
    if (QxStatusIsBad(Statics::init())) return false;
    if (QxStatusIsBad(QxEventDispatcher::instance()->start())) return false;
    g_processor = new WorkItemProcessor();
    if (QxStatusIsBad(g_processor->start())) return false;
    // Begins with the default table and replaces five entries, so the other services keep their
    // default functions.
    FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
    api.connect = &StubConnect;
    api.disconnect = &StubDisconnect;
    api.beginPublish = &StubBeginPublish;
    api.beginRepublish = &StubBeginRepublish;
    api.deleteSubscriptions = &StubDelete;
    FoundationStack::s_clientStackApi = api;
    return true;
}

// Reads the input front to back and never fails: past the end it yields zeros, so an answer cut
// short is still built completely.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // The first byte is the highest: 01 02 03 04 gives 0x01020304. If the input ends after 01, the
    // result is 0x01000000.
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Good stands three times so that small picks, and the zero of a used-up input, mostly let an
// answer through to the deeper code.
const OpcUa_StatusCode kStatuses[] = {OpcUa_Good,
                                      OpcUa_Good,
                                      OpcUa_Good,
                                      OpcUa_GoodSubscriptionTransferred,
                                      OpcUa_BadTooManyPublishRequests,
                                      OpcUa_BadNoSubscription,
                                      OpcUa_BadMessageNotAvailable,
                                      OpcUa_BadTimeout,
                                      OpcUa_BadSequenceNumberUnknown,
                                      OpcUa_UncertainInitialValue,
                                      0x80000000u};

// Picks 0 to 10 choose from the table. Larger ones become the top byte, where the severity lies:
// 0x40 gives 0x40000000, an uncertain status, and 0x90 gives 0x90000000, a bad one.
OpcUa_StatusCode Status(Input& in) {
    const uint8_t pick = in.byte();
    return pick < sizeof(kStatuses) / sizeof(kStatuses[0]) ? kStatuses[pick] : (static_cast<OpcUa_StatusCode>(pick) << 24);
}

/* One answer record: its shape, the numbers (near the base, the subscription's
 * last number, or anywhere), the available list and the notifications. */
void AnswerFrom(Input& in, const Pending& pending, bool republish, uint32_t base) {
    // The low two bits choose the record, 0x4 another service's record, 0x8 a chosen service
    // result and 0x80 a chosen stack status. For example 0x06 hands over a Read response, and 0x83
    // a regular response together with a stack status from the input.
    const uint8_t shape = in.byte();
    const OpcUa_StatusCode stackStatus = (shape & 0x80) != 0 ? Status(in) : OpcUa_Good;
    OpcUa_Void* record = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    switch (shape & 0x3) {
        case 0:  // none at all
            break;
        case 1:
            type = &OpcUa_ServiceFault_EncodeableType;
            OpcUa_EncodeableObject_Create(type, &record);
            static_cast<OpcUa_ServiceFault*>(record)->ResponseHeader.ServiceResult = Status(in);
            break;
        case 2:
            if ((shape & 0x4) != 0) {
                type = &OpcUa_ReadResponse_EncodeableType;
                OpcUa_EncodeableObject_Create(type, &record);
                break;
            }
            // Else a response of the service asked for.
            [[fallthrough]];
        default: {
            const OpcUa_StatusCode serviceResult = (shape & 0x8) != 0 ? Status(in) : OpcUa_Good;
            const uint8_t numbering = in.byte();
            // Near numbers run from base - 4 to base + 27: with base 10, numbering 4 gives 10
            // again and 5 gives the next number, 11. The arithmetic is unsigned, so base 0 with
            // numbering 0 wraps to 0xFFFFFFFC.
            uint32_t sequenceNumber = (numbering & 0x80) != 0 ? in.word() : base + (numbering & 0x1F) - 4;
            ServerNotificationMessage built(ServerNotificationMessage::DataAndEvents, 7, sequenceNumber, 0);
            const uint8_t content = in.byte();
            if ((content & 0x1) != 0) {
                DataChangeNotification* block = built.addDataChangeNotification();
                // Counts down to and including 0, so the two bits give one to four entries:
                // content 0x07 yields four.
                for (int n = (content >> 1) & 0x3; block != nullptr && n >= 0; --n) {
                    MonitoredItemNotification* entry = block->addMonitoredItemNotification();
                    if (entry == nullptr) break;
                    entry->m_clientHandle = in.byte() & 0x3;
                    entry->m_dataValue.m_value.setInt32(static_cast<int>(sequenceNumber));
                }
            }
            if ((content & 0x8) != 0) {
                EventNotificationList* block = built.addEventNotificationList();
                for (int n = (content >> 4) & 0x1; block != nullptr && n >= 0; --n) {
                    EventNotificationList::EventFieldList* entry = block->addEventFieldList();
                    if (entry == nullptr) break;
                    entry->m_clientHandle = in.byte() & 0x3;
                    // May be zero, so events without any field occur too.
                    for (int f = in.byte() & 0x3; f > 0; --f) {
                        ValueReport* field = entry->addValueReport();
                        if (field != nullptr) field->m_value.setInt32(f);
                    }
                }
            }
            if ((content & 0x20) != 0) {
                StatusChangeNotification* change = built.addStatusChangeNotification();
                if (change != nullptr) change->m_status = QxStatus(Status(in));
            }
            OpcUa_NotificationMessage message;
            OpcUa_NotificationMessage_Initialize(&message);
            // Without notifications the message stays as initialised, which makes it a keep-alive.
            if (built.getNotificationCount() > 0 && QxStatusIsBad(built.getNotificationMessage(message, {})))
                OpcUa_NotificationMessage_Initialize(&message);
            // Set here because a message that was not built, or was reset, carries no number yet.
            message.SequenceNumber = sequenceNumber;
            std::vector<uint32_t> available;
            const uint8_t availability = in.byte();
            // Up to 15 numbers, unsorted and possibly repeated. Availability 0x12 with sequence
            // number 10 and deltas 1 and 3 gives 9 and 7; without the 0x10 bit they count upwards
            // from base.
            for (int n = availability & 0xF; n > 0; --n) {
                const uint8_t delta = in.byte();
                available.push_back((availability & 0x10) != 0 ? sequenceNumber - (delta & 0xF)
                                                               : base + (delta & 0x1F));
            }
            if (republish) {
                type = &OpcUa_RepublishResponse_EncodeableType;
                OpcUa_EncodeableObject_Create(type, &record);
                auto* r = static_cast<OpcUa_RepublishResponse*>(record);
                r->ResponseHeader.ServiceResult = serviceResult;
                // A shallow copy: the record takes over the arrays of message, so message must not
                // be cleared afterwards or they would be freed twice.
                r->NotificationMessage = message;
            } else {
                type = &OpcUa_PublishResponse_EncodeableType;
                OpcUa_EncodeableObject_Create(type, &record);
                auto* r = static_cast<OpcUa_PublishResponse*>(record);
                r->ResponseHeader.ServiceResult = serviceResult;
                // 7 is the id given to setCreated; 8 belongs to no subscription of this client and
                // leads to the orphan deletion that StubDelete answers.
                r->SubscriptionId = (content & 0x40) != 0 ? 8 : 7;
                r->NotificationMessage = message;
                if (!available.empty()) {
                    r->NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(available.size());
                    r->AvailableSequenceNumbers =
                        static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(available.size() * sizeof(OpcUa_UInt32)));
                    for (size_t i = 0; i < available.size(); ++i) r->AvailableSequenceNumbers[i] = available[i];
                }
            }
            break;
        }
    }
    // The record goes to the callback and is not freed here. The stack status is independent of
    // it, so a bad status may come with a full record and Good with none.
    pending.callback(nullptr, record, type, pending.data, stackStatus);
}

// Call it after Flush, when no work item is changing the state. The unsigned difference holds
// across the wrap: L 2 and R 0xFFFFFFFE differ by 4 and pass, while R one above L gives 0xFFFFFFFF
// and aborts.
void Check(QxClientSession* session, QxClientSubscription* subscription) {
    const unsigned int last = subscription->getLastSequenceNumber();
    const unsigned int republish = subscription->getRepublishSequenceNumber();
    const unsigned int suspensions = session->getPublishSuspensions();
    const bool consistent = republish == 0 ? suspensions == 0
                                           : suspensions == 1 && last - republish < 0x80000000u;
    if (!consistent) {
        fprintf(stderr, "inconsistent: L %u, R %u, suspensions %u\n", last, republish, suspensions);
        abort();
    }
}

// Empties the list under the lock and returns the entries, so callers can run callbacks without
// holding it. A callback may send a new request, and the stub would then deadlock on g_lock.
std::vector<Pending> Take(std::vector<Pending>& parked) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Pending> out;
    out.swap(parked);
    return out;
}

void AnswerNone(const std::vector<Pending>& parked) {
    for (const Pending& p : parked) p.callback(nullptr, nullptr, nullptr, p.data, OpcUa_BadTimeout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) abort();
    Input in(data, size);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    {
        // The inner block releases session, subscription and item before the function returns, so
        // nothing of them reaches the next input.
        KwCmnPointer<QxClientSession> session(new QxClientSession());
        session->setUrl_API("opc.tcp://127.0.0.1:4840/fuzz");
        session->registerWorkItemProcessor(g_processor);
        if (QxStatusIsBad(stack->clientOpenSecureChannel(session.get()))) abort();
        session->setActualState(QxClientSession::SessionStateConnected);
        session->setMaxPipedPublishRequests(1 + (in.byte() & 0x7));
        KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
        session->addSubscription_API(subscription.get());
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        subscription->insertMonitoredItem(1, item.get());
        subscription->setCreated(7, 100, 30, 3);
        subscription->enableRepublishing_API(true);
        subscription->changeConnectionState(true);
        session->addConnectedSubscription(subscription.get());
        // Sends the first Publish requests, which StubBeginPublish parks for steps 0 and 1 to
        // answer.
        session->fillupPipedPublishRequests();
        g_failRepublish = false;

        // The cap bounds the time per input. A step that uses up the bytes still completes on
        // zeros, and the loop ends after it.
        for (int steps = 0; !in.empty() && steps < 64; ++steps) {
            const uint8_t op = in.byte();
            const uint32_t base = subscription->getLastSequenceNumber();
            // The remainder chooses the step and higher bits of the same byte serve as its
            // arguments: 27 is step 3 with 0x8 and 0x10 set, so republishing goes on and Republish
            // calls fail.
            switch (op % 6) {
                case 0:
                case 1: {  // a Publish answer (to a request out, or one more the server sends)
                    std::vector<Pending> parked = Take(g_publishes);
                    Pending pending{&FoundationStack::clientPublishCallback, session.get()};
                    if (!parked.empty()) {
                        pending = parked.front();
                        std::lock_guard<std::mutex> guard(g_lock);
                        // The rest goes back in front of anything parked meanwhile, which keeps
                        // the requests in order. The guard ends with this branch, before the
                        // callback runs.
                        g_publishes.insert(g_publishes.begin(), parked.begin() + 1, parked.end());
                    } else {
                        session->addRef();  // the request's reference the callback adopts
                        // No request went out for this answer, so the count is raised by hand as
                        // if one had.
                        session->changeOutstandingPublishRequests(1);
                    }
                    AnswerFrom(in, pending, false, base);
                    break;
                }
                case 2: {  // a Republish answer, when one was asked for
                    std::vector<Pending> parked = Take(g_republishes);
                    if (parked.empty()) break;
                    // The input chooses which request is answered, so Republish answers can arrive
                    // out of order. The check for an empty list above keeps the modulo from
                    // dividing by zero.
                    const size_t pick = in.byte() % parked.size();
                    for (size_t i = 0; i < parked.size(); ++i)
                        if (i != pick) {
                            std::lock_guard<std::mutex> guard(g_lock);
                            g_republishes.push_back(parked[i]);
                        }
                    AnswerFrom(in, parked[pick], true, base);
                    break;
                }
                case 3:
                    subscription->enableRepublishing_API((op & 0x8) != 0);
                    g_failRepublish = (op & 0x10) != 0;
                    break;
                case 4:
                    // One to eight requests: op 28 is step 4 and gives 1 + 3 = 4.
                    session->setMaxPipedPublishRequests(1 + ((op >> 3) & 0x7));
                    break;
                default:  // the subscription disconnects, and comes back as a new one
                    session->removeConnectedSubscription(subscription.get());
                    subscription->changeConnectionState(false);
                    // Op 11 reconnects at once under the same id 7. Op 5 leaves the subscription
                    // disconnected until a later step brings it back, and Publish answers
                    // meanwhile find it gone.
                    if ((op & 0x8) != 0) {
                        subscription->setCreated(7, 100, 30, 3);
                        subscription->changeConnectionState(true);
                        session->addConnectedSubscription(subscription.get());
                    }
                    break;
            }
            Flush();
            Check(session.get(), subscription.get());
        }

        // Whatever is still out ends as the stack's time-outs would.
        for (int round = 0; round < 8; ++round) {
            std::vector<Pending> publishes = Take(g_publishes);
            std::vector<Pending> republishes = Take(g_republishes);
            if (publishes.empty() && republishes.empty()) break;
            session->setActualState(QxClientSession::SessionStateDisconnected);
            AnswerNone(publishes);
            AnswerNone(republishes);
            Flush();
        }
        // Needed again here, as the loop leaves before setting the state when nothing was parked.
        session->setActualState(QxClientSession::SessionStateDisconnected);
        session->removeConnectedSubscription(subscription.get());
        subscription->changeConnectionState(false);
        // The rule must also hold once the subscription is gone: a republish cut off by the
        // disconnect may not leave its suspension behind.
        Check(session.get(), subscription.get());
        session->removeSubscription_API(subscription.get());
        Flush();  // an orphan deletion still queued
        stack->clientCloseSecureChannel(session.get());
        // Posted errors and state changes hold their receivers until delivered.
        QxEventDispatcher::instance()->stop(0xFFFFFFFF);
        // Start runs once per process, so the dispatcher must be running again for the next input.
        QxEventDispatcher::instance()->start();
    }
    return 0;
}
