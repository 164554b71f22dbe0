/* A stack adapter whose client calls answer from the test: it records what
 * each call was given (the session's URL, mode, policy, certificates, key,
 * channel sharing and time-out hint; the request's endpoint URL, locale ids
 * and filter) and answers chosen statuses and records, which it makes in
 * stack memory as the real adapter would. A hook can hold a service call.
 *
 * The asynchronous calls of the session's connect machine ("openAsync",
 * "closeAsync", "GetEndpointsAsync", "CreateSession", "ActivateSession",
 * "CloseSession", "Read", and the register action's "RegisterServer") follow a script per call: the status of the begin
 * call, and whether and how it is answered - at once, as a work item on the
 * session's processor as the real adapter does, or held until the test
 * releases it (in any order, from any thread). A channel's answers come as
 * the secure channel gives them: a connection change of the session. */
#ifndef TESTS_CORE_APPLICATION_FAKE_CLIENT_STACK_H_
#define TESTS_CORE_APPLICATION_FAKE_CLIENT_STACK_H_

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/historystructs.h"
#include "core/types/filterstructs.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_workitem.h"
#include "qx_memory.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"

// Calls made on this adapter are noted and then answered from public fields that a test sets. The
// blocking calls fill their outputs before they return. The connect machine's calls pick a Script
// and leave delivery to schedule(), while the asynchronous services queue their completion through
// completeLater(). m_mutex guards the channel and connect records, the script lookup and the
// waiting answers, and m_serviceMutex guards the service records. Both are released before a hook
// or an answer runs, because that code may call back into the adapter. ScriptedStackScope puts
// such an adapter in FoundationStack::m_instance and takes it out again.
class FakeClientStack : public FoundationStack {
public:
    using Bytes = std::vector<unsigned char>;

    // One blocking call, with the session's settings copied at the moment of the call, so later
    // changes to the session do not alter the record. The session pointer is a bare one that tells
    // sessions apart; it does not keep the session alive.
    struct Call {
        std::string what;  // "open", "close", "GetEndpoints", "FindServers"
        const QxClientSession* session = nullptr;
        std::string sessionUrl;
        unsigned int mode = 0;
        std::string policy;
        Bytes clientCertificate, clientKey, serverCertificate;
        bool channelSharing = true;
        // The service calls only.
        std::string endpointUrl;
        // What the session's getTimeout() gives for the service in question; it stays 0 for "open"
        // and "close".
        unsigned int timeoutHint = 0;
        // A null array and an empty one both give an empty vector below, so these flags are what
        // tells them apart.
        bool localesGiven = false, filterGiven = false;  // non-null arrays
        std::vector<std::string> locales, filter;
    };

    // Texts left empty stay unset in the stack record, see Copy(). mode and certificateLength have
    // no default, so code that fills an Endpoint field by field must set both.
    struct Endpoint {
        std::string url, policy, transport;
        int mode;
        size_t certificateLength;
        std::string name, applicationUri, productUri, gatewayUri, discoveryProfileUri;
        std::vector<std::string> tokenPolicies;
        Bytes certificate;  // when given, the certificate instead of certificateLength bytes 0, 1, 2, ...
    };
    // The type is cast to OpcUa_ApplicationType without a range check, so a test can also send a
    // number outside the enumeration.
    struct Server {
        std::string locale, name;
        int type;
        std::string applicationUri, discoveryProfileUri, productUri, gatewayUri;
    };

    // The answers.
    tagEnumStatusCode openStatus = QxStatus(OpcUa_Good);
    // Returned as it stands when it is not bad, so an uncertain status still comes with its
    // records. A bad one leaves the outputs empty.
    tagEnumStatusCode serviceStatus = QxStatus(OpcUa_Good);
    // Used by the blocking and the asynchronous GetEndpoints. When it is empty, the blocking call
    // answers serviceStatus with count 0 and a null array.
    std::vector<Endpoint> endpoints;
    std::vector<Server> servers;
    // Runs inside each service call, before it answers, with the endpoint URL.
    std::function<void(const std::string&)> duringService;

    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // recording.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // Takes the copy from calls() and does not lock m_mutex itself; the mutex is not recursive, so
    // locking it here around calls() would hang.
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.what);
        return out;
    }
    // Counts sessions opened by the blocking clientOpenSecureChannel and not yet closed. The
    // asynchronous opens do not enter m_open and are not counted.
    size_t openChannels() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open.size();
    }

    // Sharing is switched off before record() reads the session, so the noted call shows
    // channelSharing as false. record() locks m_mutex itself, which is why the guard here is taken
    // after it.
    tagEnumStatusCode clientOpenSecureChannel(QxClientSession* session) override {
        session->setChannelSharing(false);
        record(session, "open");
        // A failed open is noted but not entered in m_open, so a close of the same session answers
        // BadInvalidState unless an earlier open succeeded.
        if (QxStatusIsBad(openStatus)) return openStatus;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open.insert(session);
        return openStatus;
    }
    // erase() returns 1 for a session that was open and 0 otherwise. Open, close, close therefore
    // answers Good, Good, BadInvalidState, and all three calls are noted.
    tagEnumStatusCode clientCloseSecureChannel(QxClientSession* session) override {
        record(session, "close");
        std::lock_guard<std::mutex> guard(m_mutex);
        return QxStatus(m_open.erase(session) == 1 ? OpcUa_Good : OpcUa_BadInvalidState);
    }
    // The outputs are emptied first, so a bad status or an empty endpoint list leaves count 0 and
    // a null array. On success the array belongs to the caller, who has to clear the records and
    // free them with the stack's memory functions. Locales and profile URIs are noted but do not
    // filter the answer.
    tagEnumStatusCode clientGetEndpoints(QxClientSession* session, const OpcUa_String* endpointUrl,
                                         OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                         OpcUa_Int32 profileUriCount, const OpcUa_String* profileUris,
                                         OpcUa_Int32* count, OpcUa_EndpointDescription** out) override {
        *count = 0;
        *out = nullptr;
        record(session, "GetEndpoints", endpointUrl, localeCount, localeIds, profileUriCount, profileUris,
               session->getTimeout(ServiceType_GetEndpoints));
        // Runs after the call was noted and with no lock held, so the hook may block or read
        // calls(). serviceStatus and the endpoints are looked at afterwards, so a hook can still
        // change this very answer.
        if (duringService) duringService(Text(endpointUrl));
        if (QxStatusIsBad(serviceStatus)) return serviceStatus;
        if (endpoints.empty()) return serviceStatus;
        OpcUa_EndpointDescription* records = Allocate<OpcUa_EndpointDescription>(endpoints.size());
        if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        OpcUa_StatusCode status = OpcUa_Good;
        // All records are initialised before the first one is filled. If filling fails halfway,
        // the cleanup below can then clear the whole array, including records that Fill() never
        // completed.
        for (size_t i = 0; i < endpoints.size(); ++i) OpcUa_EndpointDescription_Initialize(&records[i]);
        for (size_t i = 0; i < endpoints.size(); ++i) status |= Fill(records[i], endpoints[i]);
        // The codes were joined with a bitwise or. Good is 0 and a bad code has its top bit set,
        // so one failure makes the sum bad, but the mixed number is no real code; hence the fixed
        // BadOutOfMemory.
        if (OpcUa_IsBad(status)) {
            for (size_t i = 0; i < endpoints.size(); ++i) OpcUa_EndpointDescription_Clear(&records[i]);
            OpcUa_Memory_Free(records);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        *count = static_cast<OpcUa_Int32>(endpoints.size());
        *out = records;
        return serviceStatus;
    }
    // Works like clientGetEndpoints, with the same hook and the same ownership of the array. The
    // server URIs are noted as the filter but not applied: with three servers set, a request for
    // one of them still gets three.
    tagEnumStatusCode clientFindServers(QxClientSession* session, const OpcUa_String* endpointUrl,
                                        OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                        OpcUa_Int32 serverUriCount, const OpcUa_String* serverUris,
                                        OpcUa_Int32* count, OpcUa_ApplicationDescription** out) override {
        *count = 0;
        *out = nullptr;
        record(session, "FindServers", endpointUrl, localeCount, localeIds, serverUriCount, serverUris,
               session->getTimeout(ServiceType_FindServers));
        if (duringService) duringService(Text(endpointUrl));
        if (QxStatusIsBad(serviceStatus)) return serviceStatus;
        if (servers.empty()) return serviceStatus;
        OpcUa_ApplicationDescription* records = Allocate<OpcUa_ApplicationDescription>(servers.size());
        if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        OpcUa_StatusCode status = OpcUa_Good;
        for (size_t i = 0; i < servers.size(); ++i) OpcUa_ApplicationDescription_Initialize(&records[i]);
        // There is no early exit in this loop. A failed copy just marks status as bad, and the
        // check after the loop releases all records together.
        for (size_t i = 0; i < servers.size(); ++i) {
            const Server& s = servers[i];
            OpcUa_ApplicationDescription& a = records[i];
            status |= Copy(a.ApplicationName.Locale, s.locale) | Copy(a.ApplicationName.Text, s.name);
            a.ApplicationType = static_cast<OpcUa_ApplicationType>(s.type);
            status |= Copy(a.ApplicationUri, s.applicationUri) | Copy(a.DiscoveryProfileUri, s.discoveryProfileUri);
            status |= Copy(a.ProductUri, s.productUri) | Copy(a.GatewayServerUri, s.gatewayUri);
        }
        if (OpcUa_IsBad(status)) {
            for (size_t i = 0; i < servers.size(); ++i) OpcUa_ApplicationDescription_Clear(&records[i]);
            OpcUa_Memory_Free(records);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        *count = static_cast<OpcUa_Int32>(servers.size());
        *out = records;
        return serviceStatus;
    }

    // ---- The connect machine's calls.
    struct Script {
        tagEnumStatusCode begin = QxStatus(OpcUa_Good);  // a bad one: nothing is sent
        // Applies once the begin status is not bad. The answer then sits in m_held, also when
        // answerOnThreads is set, because schedule() tests hold first.
        bool hold = false;                               // the answer waits for release()
        tagEnumStatusCode status = QxStatus(OpcUa_Good); // the answer's status
        bool record = true;                              // a Good answer carries its record
        // Honoured by the calls that answer through answerLater(). The channel open and close
        // report a connection change instead and do not look at it.
        int serviceType = -1;                            // other than -1: an answer of this type, no record
        bool closed = false;                             // channel opens: answered as a closed channel
        bool noAnswer = false;                           // never answered
        // Read: the values of the NamespaceArray (count 1, String array) unless told otherwise.
        int readCount = 1;
        // When false, the first value is a single String, the first entry of namespaces or "" if
        // there is none, so the caller meets a scalar where it expects an array.
        bool readStrings = true;
        // The status of the first value alone. The service can succeed as a whole while the value
        // it returns is bad.
        tagEnumStatusCode valueStatus = QxStatus(OpcUa_Good);
    };
    // The key is the name the call is noted under, such as "openAsync" or "Read". A name without
    // an entry gets a default Script: Good, and answered without waiting for a release.
    std::map<std::string, Script> script;
    // Scripts of one server (by the session's URL), before every other; set them while sessions run with setScriptFor.
    std::map<std::string, std::map<std::string, Script>> scriptByUrl;
    // Replaces the whole Script of that call at that URL. Other calls of the same server keep
    // theirs, and calls without an entry fall back to once and then script.
    void setScriptFor(const std::string& url, const std::string& what, const Script& s) {
        std::lock_guard<std::mutex> guard(m_mutex);
        scriptByUrl[url][what] = s;
    }
    void clearScriptsByUrl() {
        std::lock_guard<std::mutex> guard(m_mutex);
        scriptByUrl.clear();
    }
    /* The value of a Read of one node from the server at the URL, asynchronous
     * or blocking: when set and it answers true, the first value is what it
     * filled (the ServiceLevel of redundant servers, say). */
    std::function<bool(const std::string& url, unsigned int nodeId, DataValueStruct& value)> readValue;
    // Scripts used once each, before the standing one, in order.
    std::map<std::string, std::vector<Script>> once;
    // Answers come from threads of their own (each answer one thread), as a loaded stack would give them.
    bool answerOnThreads = false;
    // Answers a Read that readValue did not answer. It is copied when the Read is made, so a
    // change affects later requests and not an answer already held. Index 0 is the OPC UA
    // namespace, as in a server's own NamespaceArray.
    std::vector<std::string> namespaces{"http://opcfoundation.org/UA/", "urn:test:server"};
    /* The ServerCertificate and ServerEndpoints of a CreateSession answer.
     * Unset, a sound server's: the certificate the session's channel was
     * made with, and one endpoint of the session's URL and the channel's
     * policy, mode and certificate. */
    std::optional<Bytes> sessionCertificate;
    // Setting this to an empty vector is not the same as leaving it unset: the answer then lists
    // no endpoints at all instead of the default one.
    std::optional<std::vector<Endpoint>> sessionEndpoints;
    // What the check of the server's CreateSession signature answers.
    tagEnumStatusCode signatureStatus = QxStatus(OpcUa_Good);
    // The arguments are ignored and no signature is computed. The scripted CreateSession answer
    // fills in no signature, so this field alone decides whether the session accepts the server.
    tagEnumStatusCode validateServerSignature(const std::string&, const ByteStringStruct&, const ByteStringStruct&,
                                              const ByteStringStruct&, const _OpcUa_SignatureData&) override {
        return signatureStatus;
    }
    // note() fills what, handle and serverCertificate. The remaining fields are set by the calls
    // that have something to put there and otherwise keep their defaults.
    struct AsyncCall {
        std::string what;
        unsigned int mode = 0;
        std::string policy;
        // For "Read" of a single node this holds a text naming the node and attribute, not a URL;
        // see clientAsyncRead.
        std::string endpointUrl;
        unsigned int handle = 0;
        bool deleteSubscriptions = false;
        Bytes serverCertificate;
        unsigned int timeoutHint = 0;  // Read: the time-out the caller gave
    };
    std::vector<AsyncCall> asyncCalls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_asyncCalls;
    }
    std::vector<std::string> asyncSequence() {
        std::vector<std::string> out;
        for (const AsyncCall& c : asyncCalls()) out.push_back(c.what);
        return out;
    }
    // A test can wait for this to reach the number it expects before it calls releaseHeld(), which
    // does nothing for an index that is not there yet.
    size_t heldAnswers() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_held.size();
    }
    // Sends the held answer at the index (in the order held) on this thread's choice of road: queued.
    void releaseHeld(size_t index = 0) {
        // The answer is copied out and erased under the lock, then run without it, because an
        // answer can make the session issue its next call, which locks m_mutex again. Later
        // answers move down one place: with A, B and C held, releaseHeld(1) sends B, and a second
        // releaseHeld(1) sends C.
        std::function<void()> answer;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (index >= m_held.size()) return;
            answer = m_held[index];
            m_held.erase(m_held.begin() + static_cast<long>(index));
        }
        answer();
    }

    // Notes the call, gives the session a new SecureChannel and then reports a connection change.
    // Unless the answer is held or given on a thread, the change normally reaches the session from
    // inside this call, before it returns, since schedule() runs deliveries itself.
    tagEnumStatusCode clientOpenSecureChannelAsync(QxClientSession* session, tagEnumMessageSecurityMode mode,
                                                   std::string policy) override {
        AsyncCall call = note(session, "openAsync");
        call.mode = static_cast<unsigned int>(mode);
        call.policy = policy;
        replaceLast(call);
        const Script s = scriptOf("openAsync", session);
        // The test comes before the channel is made, so a refused begin leaves the session's
        // channel as it was.
        if (QxStatusIsBad(s.begin)) return s.begin;
        // Made as the real adapter makes it: with the session's settings, certificates and key.
        session->setSecureChannel(
            KwCmnPointer<SecureChannel>(new SecureChannel(KwCmnPointer<QxClientSession>(session), mode, policy)));
        // By now the session has its channel, although it will not hear that the channel opened.
        // This differs from a bad begin status, where there is no new channel.
        if (s.noAnswer) return s.begin;
        KwCmnPointer<QxClientSession> held(session);
        // The closure carries the session in a KwCmnPointer and the script by value, because a
        // held or threaded answer runs after this call's arguments are gone.
        schedule(s, [held, s]() {
            // A channel that closes lets its sessions go, as the shared channel does.
            if (s.closed) held->setSecureChannel(KwCmnPointer<SecureChannel>());
            // The script's status goes along in both cases, so a test can report an open channel
            // (1) or a closed one (2) with whichever status it wants to try.
            held->onClientConnectionChanged(s.closed ? 2 : 1, s.status);
        });
        return s.begin;
    }
    // A scripted bad begin is answered before the channel is looked at. Without one, closing a
    // session that has no channel is refused with BadInvalidState and no connection change
    // follows, but the call is still noted.
    tagEnumStatusCode clientCloseSecureChannelAsync(QxClientSession* session) override {
        note(session, "closeAsync");
        const Script s = scriptOf("closeAsync", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        if (session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
        if (s.noAnswer) return s.begin;
        KwCmnPointer<QxClientSession> held(session);
        // The channel is taken from the session before the change is reported, so code reacting to
        // the report finds getSecureChannel() null.
        schedule(s, [held, s]() {
            held->setSecureChannel(KwCmnPointer<SecureChannel>());
            held->onClientConnectionChanged(2, s.status);
        });
        return s.begin;
    }
    // The locale and profile lists are neither noted nor applied; the answer offers whatever
    // endpoints holds. serviceStatus has no effect here, as the outcome comes from the Script.
    tagEnumStatusCode clientGetEndpointsAsync(QxClientSession* session, const OpcUa_String& endpointUrl, int, const OpcUa_String*,
                                              int, const OpcUa_String*, Refcounted* caller, unsigned int handle,
                                              AsyncAgentCallback callback) override {
        AsyncCall call = note(session, "GetEndpointsAsync", handle);
        call.endpointUrl = Text(&endpointUrl);
        replaceLast(call);
        const Script s = scriptOf("GetEndpointsAsync", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        // Copied now because the record is built at delivery. If the answer is held and the test
        // changes endpoints meanwhile, this request still gets the list from the time it was made.
        std::vector<Endpoint> offered = endpoints;
        return answerLater(session, s, caller, handle, callback, [s, offered]() -> AsyncAgentResponse* {
            OpcUa_GetEndpointsResponse* record = nullptr;
            // With a bad status, or with record set to false, the response goes out with a null
            // record. The latter lets a test send a Good answer that has nothing in it.
            if (!QxStatusIsBad(s.status) && s.record) {
                record = Allocate<OpcUa_GetEndpointsResponse>(1);
                OpcUa_GetEndpointsResponse_Initialize(record);
                // Room for at least one record is requested even when nothing is offered, so an
                // empty offer has NoOfEndpoints 0 together with an array pointer, not a request
                // for zero bytes.
                record->Endpoints = Allocate<OpcUa_EndpointDescription>(offered.empty() ? 1 : offered.size());
                record->NoOfEndpoints = static_cast<OpcUa_Int32>(offered.size());
                for (size_t i = 0; i < offered.size(); ++i) {
                    OpcUa_EndpointDescription_Initialize(&record->Endpoints[i]);
                    Fill(record->Endpoints[i], offered[i]);
                }
            }
            // Owned gets the matching Clear function, since the nested strings and arrays must be
            // released before the record itself is freed.
            return new Owned<GetEndpointsAsyncAgentResponse, OpcUa_GetEndpointsResponse>(
                s.status, record, &OpcUa_GetEndpointsResponse_Clear);
        });
    }
    // The certificate and endpoint list are worked out here, on the caller's thread, and copied
    // into the closure. A held answer thus describes the channel as it was at the request, even if
    // the session has since lost or changed it.
    tagEnumStatusCode clientCreateSessionAsync(QxClientSession* session, Refcounted* caller, unsigned int handle,
                                               AsyncAgentCallback callback) override {
        note(session, "CreateSession", handle);
        const Script s = scriptOf("CreateSession", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        const KwCmnPointer<SecureChannel> channel = session->getSecureChannel();
        ByteStringStruct own;
        if (!channel.isNull()) channel->getServerCertificate(own);
        // The optional is tested, not its content: an empty vector set by the test sends no
        // certificate, while an unset one sends the channel's own. Without a channel the default
        // is empty too.
        const Bytes certificate = sessionCertificate ? *sessionCertificate : Of(own);
        std::vector<Endpoint> listed;
        if (sessionEndpoints) {
            listed = *sessionEndpoints;
        } else if (!channel.isNull()) {
            // Builds the one default endpoint from the channel's policy, mode and certificate, so
            // it agrees with the connection in use. A session without a channel gets an empty
            // list.
            Endpoint e;
            e.url = session->getUrl_API();
            e.policy = channel->getSecurityPolicy();
            e.mode = static_cast<int>(channel->getSecurityMode());
            // Must be 0: if the channel has no certificate, Fill() falls back to this length, and
            // any other value would invent certificate bytes.
            e.certificateLength = 0;
            e.certificate = Of(own);
            listed.push_back(e);
        }
        return answerLater(session, s, caller, handle, callback, [s, certificate, listed]() -> AsyncAgentResponse* {
            OpcUa_CreateSessionResponse* record = nullptr;
            if (!QxStatusIsBad(s.status) && s.record) {
                record = Allocate<OpcUa_CreateSessionResponse>(1);
                OpcUa_CreateSessionResponse_Initialize(record);
                record->SessionId.NamespaceIndex = 1;
                record->SessionId.Identifier.Numeric = 4711;
                record->AuthenticationToken.NamespaceIndex = 1;
                record->AuthenticationToken.Identifier.Numeric = 815;
                record->RevisedSessionTimeout = 10000;
                record->ServerNonce.Data = Allocate<OpcUa_Byte>(32);
                record->ServerNonce.Length = 32;
                // The nonce is the bytes 1 to 32. ActivateSession answers with 0xA0 to 0xBF, so a
                // test can tell which of the two answers a stored nonce came from.
                for (int i = 0; i < 32; ++i) record->ServerNonce.Data[i] = static_cast<OpcUa_Byte>(i + 1);
                // Without certificate bytes the field stays as Initialize left it, and nothing is
                // allocated for it.
                if (!certificate.empty()) {
                    record->ServerCertificate.Data = Allocate<OpcUa_Byte>(certificate.size());
                    record->ServerCertificate.Length = static_cast<OpcUa_Int32>(certificate.size());
                    memcpy(record->ServerCertificate.Data, certificate.data(), certificate.size());
                }
                if (!listed.empty()) {
                    record->ServerEndpoints = Allocate<OpcUa_EndpointDescription>(listed.size());
                    record->NoOfServerEndpoints = static_cast<OpcUa_Int32>(listed.size());
                    for (size_t i = 0; i < listed.size(); ++i) {
                        OpcUa_EndpointDescription_Initialize(&record->ServerEndpoints[i]);
                        Fill(record->ServerEndpoints[i], listed[i]);
                    }
                }
            }
            return new Owned<CreateSessionAsyncAgentResponse, OpcUa_CreateSessionResponse>(
                s.status, record, &OpcUa_CreateSessionResponse_Clear);
        });
    }
    // Needs no data from the session for its answer: the script's status, and for a good one a new
    // server nonce. The session's current user is not noted here; the blocking
    // clientActivateSession does that.
    tagEnumStatusCode clientActivateSessionAsync(QxClientSession* session, Refcounted* caller, unsigned int handle,
                                                 AsyncAgentCallback callback) override {
        note(session, "ActivateSession", handle);
        const Script s = scriptOf("ActivateSession", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        return answerLater(session, s, caller, handle, callback, [s]() -> AsyncAgentResponse* {
            OpcUa_ActivateSessionResponse* record = nullptr;
            if (!QxStatusIsBad(s.status) && s.record) {
                record = Allocate<OpcUa_ActivateSessionResponse>(1);
                OpcUa_ActivateSessionResponse_Initialize(record);
                record->ServerNonce.Data = Allocate<OpcUa_Byte>(32);
                record->ServerNonce.Length = 32;
                // 0xA0 + i for i from 0 to 31 ends at 0xBF, so the sum fits in a byte without
                // wrapping.
                for (int i = 0; i < 32; ++i) record->ServerNonce.Data[i] = static_cast<OpcUa_Byte>(0xA0 + i);
            }
            return new Owned<ActivateSessionAsyncAgentResponse, OpcUa_ActivateSessionResponse>(
                s.status, record, &OpcUa_ActivateSessionResponse_Clear);
        });
    }
    // The response is a plain AsyncAgentResponse with a type and a status, so the script's record
    // flag changes nothing here.
    tagEnumStatusCode clientCloseSessionAsync(QxClientSession* session, bool deleteSubscriptions, Refcounted* caller,
                                              unsigned int handle, AsyncAgentCallback callback) override {
        AsyncCall call = note(session, "CloseSession", handle);
        call.deleteSubscriptions = deleteSubscriptions;
        replaceLast(call);
        const Script s = scriptOf("CloseSession", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        return answerLater(session, s, caller, handle, callback, [s]() -> AsyncAgentResponse* {
            return new AsyncAgentResponse(ServiceType_CloseSession, s.status);
        });
    }
    // Serves both the session's reads of a single node and larger ones, but the noted text and
    // readValue apply to a count of exactly 1. The maximum age, the timestamps and the untyped
    // pointer are ignored.
    tagEnumStatusCode clientAsyncRead(QxClientSession* session, double, tagEnumTimestampsToReturn, int count,
                                      const ReadValueIdStruct* nodes, Refcounted* caller, unsigned int handle,
                                      void*, AsyncAgentCallback callback, void* userData, unsigned int timeoutHint) override {
        AsyncCall call = note(session, "Read", handle);
        // Describes the node in the endpointUrl field. The Value attribute of NamespaceArray gives
        // "ns=0;i=2255 attribute 13". The numeric identifier is read without a look at the
        // identifier type, so the text has meaning for numeric node ids. For other counts the
        // field stays empty.
        if (count == 1 && nodes != nullptr)
            call.endpointUrl = "ns=" + std::to_string(nodes[0].m_nodeId.m_namespaceIndex) +
                               ";i=" + std::to_string(nodes[0].m_nodeId.m_identifier.numeric) +
                               " attribute " + std::to_string(nodes[0].m_attributeId);
        call.timeoutHint = timeoutHint;
        replaceLast(call);
        const Script s = scriptOf("Read", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        std::vector<std::string> table = namespaces;
        std::shared_ptr<DataValueStruct> chosen;
        // readValue is asked now, on the caller's thread, and not at delivery, so a held answer
        // carries the value from the time of the request. If it answers false, chosen is emptied
        // and the namespace table is used. The shared_ptr lets the copies of the closure share one
        // value.
        if (readValue && count == 1 && nodes != nullptr) {
            chosen = std::make_shared<DataValueStruct>();
            if (!readValue(session->getUrl_API(), nodes[0].m_nodeId.m_identifier.numeric, *chosen)) chosen.reset();
        }
        return answerLater(session, s, caller, handle, callback, [s, table, chosen]() -> AsyncAgentResponse* {
            DataValueStruct* values = nullptr;
            unsigned int n = 0;
            // A bad status or a readCount of 0 gives a null array with count 0. With a Good
            // status, the latter is an answer that lacks the value asked for.
            if (!QxStatusIsBad(s.status) && s.readCount > 0) {
                n = static_cast<unsigned int>(s.readCount);
                values = static_cast<DataValueStruct*>(QxAllocateMemory(n * sizeof(DataValueStruct)));
                // QxAllocateMemory returns raw bytes, so the constructors have to be run by hand
                // before a member is assigned.
                for (unsigned int i = 0; i < n; ++i) new (&values[i]) DataValueStruct();
                // The first value alone gets a status and content. With readCount 3 the other two
                // stay as their constructor made them.
                values[0].m_statusCode = s.valueStatus;
                if (chosen)
                    values[0].set(*chosen);
                else if (s.readStrings)
                    values[0].m_value.setStringArray(table);
                else
                    values[0].m_value.setString(table.empty() ? "" : table[0].c_str());
            }
            return new ReadAsyncAgentResponse(s.status, n, values, nullptr, nullptr);
        }, userData);
    }

    // The register server action's request: noted with its flag as the mode (1 online, 0 offline).
    tagEnumStatusCode registerServerAsync(QxClientSession* session, bool isOnline, Refcounted* caller,
                                          unsigned int handle, AsyncAgentCallback callback) override {
        // The name and the flag are noted before the script is consulted, so a request refused at
        // its begin still shows up in asyncCalls().
        AsyncCall call = note(session, "RegisterServer", handle);
        call.mode = isOnline ? 1u : 0u;
        replaceLast(call);
        const Script s = scriptOf("RegisterServer", session);
        if (QxStatusIsBad(s.begin)) return s.begin;
        return answerLater(session, s, caller, handle, callback, [s]() -> AsyncAgentResponse* {
            return new AsyncAgentResponse(static_cast<tagEnumServiceType>(FoundationStack::cServiceTypeRegisterServer),
                                          s.status);
        });
    }

    // A null pointer, a null string and an empty string all give "", so callers that must tell
    // them apart need a flag of their own, as Call has for its arrays.
    static std::string Text(const OpcUa_String* text) {
        const char* raw = text != nullptr ? OpcUa_String_GetRawString(text) : nullptr;
        return raw != nullptr ? raw : "";
    }

private:
    // The memory is raw and comes from the stack's allocator: records have to be initialised
    // before use and released with OpcUa_Memory_Free, not with delete.
    template <typename T>
    static T* Allocate(size_t count) {
        return static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(T))));
    }
    // An empty text counts as success and leaves the target as its Initialize made it. The target
    // must have been initialised and hold no text yet, since nothing is released here.
    static OpcUa_StatusCode Copy(OpcUa_String& target, const std::string& text) {
        return text.empty() ? OpcUa_Good : OpcUa_String_AttachCopy(&target, text.c_str());
    }
    // Expects an initialised record. An early return leaves it partly filled but fit for Clear:
    // pointers are checked before the matching length or count is set, so no count stands beside a
    // null array.
    static OpcUa_StatusCode Fill(OpcUa_EndpointDescription& d, const Endpoint& e) {
        OpcUa_StatusCode status = Copy(d.EndpointUrl, e.url) | Copy(d.SecurityPolicyUri, e.policy) |
                                  Copy(d.TransportProfileUri, e.transport);
        d.SecurityMode = static_cast<OpcUa_MessageSecurityMode>(e.mode);
        status |= Copy(d.Server.ApplicationName.Text, e.name) | Copy(d.Server.ApplicationUri, e.applicationUri) |
                  Copy(d.Server.ProductUri, e.productUri) | Copy(d.Server.GatewayServerUri, e.gatewayUri) |
                  Copy(d.Server.DiscoveryProfileUri, e.discoveryProfileUri);
        // Real bytes win over certificateLength. With both given, the length is ignored; with
        // neither, the record has no certificate.
        if (!e.certificate.empty()) {
            d.ServerCertificate.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(e.certificate.size()));
            if (d.ServerCertificate.Data == nullptr) return OpcUa_BadOutOfMemory;
            d.ServerCertificate.Length = static_cast<OpcUa_Int32>(e.certificate.size());
            memcpy(d.ServerCertificate.Data, e.certificate.data(), e.certificate.size());
        } else if (e.certificateLength > 0) {
            d.ServerCertificate.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(e.certificateLength));
            if (d.ServerCertificate.Data == nullptr) return OpcUa_BadOutOfMemory;
            d.ServerCertificate.Length = static_cast<OpcUa_Int32>(e.certificateLength);
            // The pattern starts again after 256 bytes: with a length of 300, byte 255 is 0xFF,
            // byte 256 is 0 and byte 299 is 43.
            for (size_t i = 0; i < e.certificateLength; ++i) d.ServerCertificate.Data[i] = static_cast<OpcUa_Byte>(i);
        }
        if (!e.tokenPolicies.empty()) {
            d.UserIdentityTokens = Allocate<OpcUa_UserTokenPolicy>(e.tokenPolicies.size());
            if (d.UserIdentityTokens == nullptr) return OpcUa_BadOutOfMemory;
            // The count covers all entries before they are initialised. That holds because the
            // loop does not stop early: a failed Copy just turns status bad and the remaining
            // entries are still initialised.
            d.NoOfUserIdentityTokens = static_cast<OpcUa_Int32>(e.tokenPolicies.size());
            for (size_t i = 0; i < e.tokenPolicies.size(); ++i) {
                OpcUa_UserTokenPolicy_Initialize(&d.UserIdentityTokens[i]);
                status |= Copy(d.UserIdentityTokens[i].PolicyId, e.tokenPolicies[i]);
            }
        }
        return status;
    }
    // The bytes are copied, so the result does not depend on the ByteStringStruct, which callers
    // reuse for the next certificate. Null data gives an empty vector.
    static Bytes Of(const ByteStringStruct& b) {
        return b.getData() != nullptr ? Bytes(b.getData(), b.getData() + b.getLength()) : Bytes();
    }
    // A null array gives an empty list whatever the count says, so a caller passing a count
    // without an array does not crash the test.
    static std::vector<std::string> Texts(OpcUa_Int32 count, const OpcUa_String* strings) {
        std::vector<std::string> out;
        for (OpcUa_Int32 i = 0; strings != nullptr && i < count; ++i) out.push_back(Text(&strings[i]));
        return out;
    }

    // Collects everything from the session first and takes m_mutex just for the push_back, so no
    // call into the session is made while the lock is held. Callers must not hold m_mutex.
    void record(QxClientSession* session, const char* what, const OpcUa_String* endpointUrl = nullptr,
                OpcUa_Int32 localeCount = 0, const OpcUa_String* locales = nullptr, OpcUa_Int32 filterCount = 0,
                const OpcUa_String* filter = nullptr, unsigned int timeoutHint = 0) {
        Call call;
        call.what = what;
        call.session = session;
        call.sessionUrl = session->getUrl_API();
        call.mode = static_cast<unsigned int>(session->getMessageSecurityMode_API());
        call.policy = session->getSecurityPolicy_API();
        // One buffer serves the three getters in turn. Of() copies its content into the Call
        // before the next getter overwrites it.
        ByteStringStruct bytes;
        session->getClientCertificate(bytes);
        call.clientCertificate = Of(bytes);
        session->getClientPrivateKey(bytes);
        call.clientKey = Of(bytes);
        session->getServerCertificate(bytes);
        call.serverCertificate = Of(bytes);
        call.channelSharing = session->getChannelSharing();
        call.endpointUrl = Text(endpointUrl);
        call.timeoutHint = timeoutHint;
        call.localesGiven = locales != nullptr;
        call.filterGiven = filter != nullptr;
        call.locales = Texts(localeCount, locales);
        call.filter = Texts(filterCount, filter);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(call);
    }

    // A response record that frees the stack record it carries.
    template <typename Response, typename Record>
    class Owned : public Response {
    public:
        // The record passes to this object, and clear must be the stack's Clear function for the
        // same record type.
        Owned(tagEnumStatusCode status, Record* record, void (*clear)(Record*))
            : Response(status, record), m_clear(clear) {}
        // Clear releases what the record points to, and OpcUa_Memory_Free then releases the
        // record. The order matters, as Clear reads the record. A null m_response, from an answer
        // without a record or because it was set to null meanwhile, is skipped.
        ~Owned() override {
            if (this->m_response != nullptr) {
                m_clear(this->m_response);
                OpcUa_Memory_Free(this->m_response);
            }
        }

    private:
        void (*m_clear)(Record*);
    };
    // Wraps a closure as a work item, so an answer runs where the session's other work items run.
    // The closure is stored by value and its captures live as long as the item.
    class AnswerItem : public NaltoUtil::WorkItem {
    public:
        explicit AnswerItem(std::function<void()> run) : m_run(std::move(run)) {}
        void execute() override { m_run(); }

    private:
        std::function<void()> m_run;
    };

    // Looks in three places: the scripts of the session's URL, then once, then script. With
    // once["Read"] = {A, B} and script["Read"] = C, four reads get A, B, C, C. A match by URL
    // leaves once untouched. The Script is returned by value, so a later change does not reach a
    // call in progress.
    Script scriptOf(const std::string& what, const QxClientSession* session) {
        // Read before the lock is taken, so m_mutex is not held during a call into the session.
        const std::string url = session != nullptr ? const_cast<QxClientSession*>(session)->getUrl_API() : "";
        std::lock_guard<std::mutex> guard(m_mutex);
        if (session != nullptr && !scriptByUrl.empty()) {
            const auto server = scriptByUrl.find(url);
            if (server != scriptByUrl.end()) {
                const auto found = server->second.find(what);
                if (found != server->second.end()) return found->second;
            }
        }
        // Taking the front entry and erasing it happen under one lock, so two sessions calling at
        // the same moment cannot both get the same single-use script.
        auto first = once.find(what);
        if (first != once.end() && !first->second.empty()) {
            Script s = first->second.front();
            first->second.erase(first->second.begin());
            return s;
        }
        const auto found = script.find(what);
        return found != script.end() ? found->second : Script();
    }
    // Adds the entry before the script is consulted, so refused calls are listed too. The returned
    // copy is for callers that know more: they fill it in and hand it to replaceLast().
    AsyncCall note(QxClientSession* session, const char* what, unsigned int handle = 0) {
        AsyncCall call;
        call.what = what;
        call.handle = handle;
        ByteStringStruct bytes;
        session->getServerCertificate(bytes);
        call.serverCertificate = Of(bytes);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_asyncCalls.push_back(call);
        return call;
    }
    // Overwrites the newest entry, so it belongs directly after the note() whose entry it
    // completes. The list must not be empty, as back() requires an element.
    void replaceLast(const AsyncCall& call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_asyncCalls.back() = call;
    }
    // Held, or queued at once on the session's processor (as the adapter queues its completions).
    void schedule(const Script& s, std::function<void()> deliver) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A held answer is kept as a closure and not yet built or queued; for answers made through
        // answerLater() even the response object comes into being after the release.
        if (s.hold) {
            m_held.push_back(deliver);
            return;
        }
        // Each answer gets its own thread, so answers can overtake one another. The thread is
        // stored under the lock, and if it needs m_mutex itself it waits until the store is done.
        if (answerOnThreads) {
            m_threads.emplace_back(deliver);
            return;
        }
        // The delivery stays in the list while it runs, which marks the list as busy. If A's
        // delivery schedules B, the size is 2 and B's call returns at once; when A ends it is
        // erased and the loop runs B. Answers therefore follow one another instead of nesting ever
        // deeper in the call stack.
        m_inline.push_back(deliver);
        if (m_inline.size() > 1) return;  // the outer call runs it
        while (!m_inline.empty()) {
            // A copy, not a reference: while the lock is released another schedule() may append to
            // m_inline and move its elements.
            std::function<void()> next = m_inline.front();
            // The delivery calls into the session, which may call this adapter again and lock
            // m_mutex. Holding the lock across it would hang.
            m_mutex.unlock();
            next();
            // The lock is taken back before the list is touched, and the guard's destructor also
            // needs it held, since it unlocks once more on leaving.
            m_mutex.lock();
            m_inline.erase(m_inline.begin());
        }
    }

public:
    // Joins the threads that answered; call before the session's end.
    void joinThreads() {
        // Loops because an answer being joined may have made the session issue another call, whose
        // answer started a new thread. It ends when a pass finds the list empty. It must not be
        // called from an answering thread, which would then join itself.
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_threads.empty()) return;
                threads.swap(m_threads);
            }
            // Joined without the lock, because the threads may need m_mutex to finish.
            for (std::thread& t : threads) t.join();
        }
    }
    // Destroying a std::thread that is still joinable ends the process. The join runs in the
    // destructor's body, while the mutex and the lists used by those threads still exist.
    ~FakeClientStack() override { joinThreads(); }

private:
    // Turns a Script into a delivery in two stages: schedule() decides when the answer is let go,
    // and the queued work item then builds the response and calls the callback. The returned begin
    // status is all the caller learns now. A bad begin must have been handled before this point.
    tagEnumStatusCode answerLater(QxClientSession* session, const Script& s, Refcounted* caller, unsigned int handle,
                                  AsyncAgentCallback callback, std::function<AsyncAgentResponse*()> make,
                                  void* userData = nullptr) {
        // The caller sees a good begin status and gets no callback, as with a server that stays
        // silent.
        if (s.noAnswer) return s.begin;
        KwCmnPointer<QxClientSession> held(session);
        KwCmnPointer<Refcounted> requester(caller);
        const int wrongType = s.serviceType;
        const tagEnumStatusCode status = s.status;
        // The response is built inside this closure, so an answer that is never delivered
        // allocates no stack record. It is destroyed when the callback returns, and the callback
        // must not keep the pointer. A serviceType of 0 or more replaces it with a bare response
        // of that type.
        std::function<void()> run = [held, requester, handle, callback, make, wrongType, status, userData]() {
            std::unique_ptr<AsyncAgentResponse> response(
                wrongType >= 0 ? new AsyncAgentResponse(static_cast<tagEnumServiceType>(wrongType), status) : make());
            callback(requester.get(), userData, handle, response.get());
        };
        std::function<void()> queue = [held, run]() {
            AnswerItem* item = new AnswerItem(run);
            // A session that refuses the item would leave the requester waiting, so the answer is
            // then given directly on this thread. The item is deleted here just in that case.
            if (QxStatusIsBad(held->addWorkItem(item))) {
                delete item;
                run();
            }
        };
        schedule(s, queue);
        return s.begin;
    }

public:
    /* ---- The session's services. Each call is noted (the service, its
     * request handle, item count, return-diagnostics mask, the time-out hint
     * the adapter would put in its header, whether the calling thread holds
     * the session's state lock, user data and history details) and answered
     * from serviceAnswers: the status and, on a status that is not bad, the
     * number of results made (-1: one per item) and of diagnostic infos. A
     * session that is not connected goes to the real adapter, which refuses
     * it. The asynchronous forms answer on the session's work-item thread
     * through its completion operations, freeing the arrays when the
     * completion does not take them, as the adapter does. */
    struct ServiceCall {
        // The name the answer is looked up by in serviceAnswers. Asynchronous forms have names of
        // their own, "WriteAsync" beside "Write", so the two can be answered differently.
        std::string what;
        unsigned int handle = 0;
        int count = 0;
        unsigned int returnDiagnostics = 0;
        unsigned int timeoutHint = 0;
        // Whether the calling thread owned the session's state lock, so a test can check that the
        // lock is not kept during a service call.
        bool stateLockHeld = false;
        void* data = nullptr;
        int detailsKind = -1;
        // A bare pointer for comparison: the history details, or for "Call" the first method's
        // input arguments. The caller's data may be gone by the time a test looks at it.
        const void* details = nullptr;
    };
    struct ServiceAnswer {
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        // -1 makes one result per item, while 0 or more is taken literally. For 3 items, 5 gives 5
        // results and 0 gives none, which lets a test send a count that does not match the
        // request.
        int results = -1;
        int diagnostics = 0;
    };
    // A service without an entry answers Good with one result per item and no diagnostic infos.
    std::map<std::string, ServiceAnswer> serviceAnswers;
    // Runs inside each service call after it is noted, on the caller's thread.
    std::function<void(const ServiceCall&)> duringServiceCall;
    // What the session's completions answered, in order.
    std::vector<unsigned int> completionAnswers() {
        // An entry is added after the completion has returned, so once a test sees it, the
        // session's handler has finished.
        std::lock_guard<std::mutex> guard(m_serviceMutex);
        return m_completionAnswers;
    }
    std::vector<ServiceCall> serviceCalls() {
        std::lock_guard<std::mutex> guard(m_serviceMutex);
        return m_serviceCalls;
    }

    tagEnumStatusCode clientSyncRead(QxClientSession* session, unsigned int returnDiagnostics, double maxAge,
                                     tagEnumTimestampsToReturn timestamps, int count, const ReadValueIdStruct* nodes,
                                     QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                     int* resultCount, DataValueStruct** results, int* diagnosticInfoCount,
                                     DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle) override {
        // Read is the one service here that asks whether the session is connected. A call passed
        // on to the base class does not appear in serviceCalls().
        if (!session->isConnected_API())
            return FoundationStack::clientSyncRead(session, returnDiagnostics, maxAge, timestamps, count, nodes,
                                                   stringTable, serviceDiagnostics, resultCount, results,
                                                   diagnosticInfoCount, diagnosticInfos, requestHandle);
        const ServiceAnswer a = serve(session, "Read", ServiceType_Read, requestHandle, count, returnDiagnostics);
        const std::string url = session->getUrl_API();
        return answerRecords(a, count, resultCount, results, diagnosticInfoCount, diagnosticInfos,
                             [&](DataValueStruct& v, int i) {
                                 // readValue is asked for each node in turn, and nodes it declines
                                 // get their own index as an Int32. If it answers just for the
                                 // second of three nodes, the values are 0, the supplied one, and
                                 // 2.
                                 if (readValue && nodes != nullptr &&
                                     readValue(url, nodes[i].m_nodeId.m_identifier.numeric, v))
                                     return;
                                 v.m_value.setInt32(i);
                             });
    }
    tagEnumStatusCode clientSyncWrite(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                      const WriteValueStruct*, QxStringTable*, DiagnosticInfoStruct*,
                                      int* resultCount, tagEnumStatusCode** results, int* diagnosticInfoCount,
                                      DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle) override {
        const ServiceAnswer a = serve(session, "Write", ServiceType_Write, requestHandle, count, returnDiagnostics);
        *results = nullptr;
        *resultCount = 0;
        *diagnosticInfoCount = 0;
        if (diagnosticInfos != nullptr) *diagnosticInfos = nullptr;
        if (QxStatusIsBad(a.status)) return a.status;
        // The codes are left as the allocator hands them out, and the values to be written are
        // ignored. diagnosticInfoCount stays 0 whatever the answer's diagnostics field says.
        const int n = a.results < 0 ? count : a.results;
        if (n > 0) {
            *results = static_cast<tagEnumStatusCode*>(QxAllocateMemoryInitialized(n * sizeof(tagEnumStatusCode)));
            *resultCount = n;
        }
        return a.status;
    }
    tagEnumStatusCode clientSyncHistoryRead(QxClientSession* session, unsigned int returnDiagnostics,
                                            tagEnumTimestampsToReturn, bool, const HistoryReadDetailsStruct* details,
                                            int count, const HistoryReadValueIdStruct*, QxStringTable*,
                                            DiagnosticInfoStruct*, int* resultCount, HistoryReadResultStruct** results,
                                            int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos,
                                            unsigned int requestHandle) override {
        ServiceCall call = makeCall(session, "HistoryRead", ServiceType_HistoryRead, requestHandle, count,
                                    returnDiagnostics);
        // Without details the kind stays -1 and the pointer null, which a test can tell from the
        // details kinds a caller passes.
        if (details != nullptr) {
            call.detailsKind = details->m_kind;
            call.details = details->m_pDetails;
        }
        const ServiceAnswer a = serve(call);
        return answerRecords(a, count, resultCount, results, diagnosticInfoCount, diagnosticInfos,
                             [](HistoryReadResultStruct& r, int i) { r.m_statusCode = static_cast<unsigned int>(i); });
    }
    // The browse services have no request handle parameter here, so 0 is noted. Each result
    // carries its index as status code, which shows whether results are matched to the right item.
    tagEnumStatusCode clientSyncBrowse(QxClientSession* session, unsigned int returnDiagnostics,
                                       const ViewDescriptionStruct*, int, int count, const BrowseDescriptionStruct*,
                                       QxStringTable*, DiagnosticInfoStruct*, int* resultCount,
                                       BrowseResultStruct** results, int* diagnosticInfoCount,
                                       DiagnosticInfoStruct** diagnosticInfos) override {
        const ServiceAnswer a = serve(session, "Browse", ServiceType_Browse, 0, count, returnDiagnostics);
        return answerRecords(a, count, resultCount, results, diagnosticInfoCount, diagnosticInfos,
                             [](BrowseResultStruct& r, int i) { r.m_statusCode = static_cast<unsigned int>(i); });
    }
    tagEnumStatusCode clientSyncBrowseNext(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                           const ByteStringStruct*, bool, QxStringTable*, DiagnosticInfoStruct*,
                                           int* resultCount, BrowseResultStruct** results, int* diagnosticInfoCount,
                                           DiagnosticInfoStruct** diagnosticInfos) override {
        const ServiceAnswer a = serve(session, "BrowseNext", ServiceType_BrowseNext, 0, count, returnDiagnostics);
        return answerRecords(a, count, resultCount, results, diagnosticInfoCount, diagnosticInfos,
                             [](BrowseResultStruct& r, int i) { r.m_statusCode = static_cast<unsigned int>(i); });
    }
    // The parsing results are emptied and not filled, and the continuation point and filter result
    // are left untouched. The data sets are default-constructed, so a test can check their number
    // but not their content.
    tagEnumStatusCode clientSyncQueryFirst(QxClientSession* session, unsigned int returnDiagnostics,
                                           const ViewDescriptionStruct*, int count, const NodeTypeDescriptionStruct*,
                                           const ContentFilterStruct*, unsigned int, unsigned int, QxStringTable*,
                                           DiagnosticInfoStruct*, int* dataSetCount, QueryDataSetStruct** dataSets,
                                           ByteStringStruct*, int* parsingResultCount,
                                           ParsingResultStruct** parsingResults, ContentFilterResultStruct*,
                                           int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos,
                                           unsigned int requestHandle) override {
        const ServiceAnswer a =
            serve(session, "QueryFirst", ServiceType_QueryFirst, requestHandle, count, returnDiagnostics);
        *parsingResultCount = 0;
        *parsingResults = nullptr;
        return answerRecords(a, count, dataSetCount, dataSets, diagnosticInfoCount, diagnosticInfos,
                             [](QueryDataSetStruct&, int) {});
    }
    // The request has no list of items, so it counts as one item: by default a single data set is
    // returned.
    tagEnumStatusCode clientSyncQueryNext(QxClientSession* session, unsigned int returnDiagnostics, bool,
                                          const ByteStringStruct*, QxStringTable*, DiagnosticInfoStruct*,
                                          int* dataSetCount, QueryDataSetStruct** dataSets, ByteStringStruct*,
                                          unsigned int requestHandle) override {
        const ServiceAnswer a = serve(session, "QueryNext", ServiceType_QueryNext, requestHandle, 1, returnDiagnostics);
        return answerRecords(a, 1, dataSetCount, dataSets, nullptr, nullptr, [](QueryDataSetStruct&, int) {});
    }
    tagEnumStatusCode clientInvokeMethods(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                          const CallMethodRequestStruct* requests, QxStringTable*,
                                          DiagnosticInfoStruct*, int* resultCount, CallMethodResultStruct** results,
                                          int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos,
                                          unsigned int requestHandle) override {
        ServiceCall call = makeCall(session, "Call", ServiceType_Call, requestHandle, count, returnDiagnostics);
        // Keeps the address of the first request's arguments, by which a test can see whether the
        // caller's array was passed on or a copy of it.
        if (count > 0 && requests != nullptr) call.details = requests[0].m_inputArguments;
        const ServiceAnswer a = serve(call);
        // Each result: one Double output (the item's number + 0.5), one input result, status BadTypeMismatch on odd items.
        return answerRecords(a, count, resultCount, results, diagnosticInfoCount, diagnosticInfos,
                             [](CallMethodResultStruct& r, int i) {
                                 ValueStruct out;
                                 out.setDouble(i + 0.5);
                                 r.addOutputArgument(out);
                                 // One entry, to agree with the count set next. It comes from the
                                 // Qx allocator like the result array itself.
                                 r.m_inputArgumentResults =
                                     static_cast<unsigned int*>(QxAllocateMemoryInitialized(sizeof(unsigned int)));
                                 r.m_noOfInputArgumentResults = 1;
                                 r.m_statusCode = (i % 2) != 0 ? 0x80740000u : 0u;
                             });
    }
    // The noted handle is the one to be cancelled, not one of the Cancel request itself. The count
    // is 1 by default, results when that is 0 or more, and 0 for a bad status: results = 3 with a
    // good status reports 3 cancelled calls.
    tagEnumStatusCode clientCancel(QxClientSession* session, unsigned int returnDiagnostics,
                                   unsigned int requestHandleToCancel, QxStringTable*, DiagnosticInfoStruct*,
                                   unsigned int* cancelCount) override {
        const ServiceAnswer a =
            serve(session, "Cancel", ServiceType_Cancel, requestHandleToCancel, 0, returnDiagnostics);
        *cancelCount = QxStatusIsBad(a.status) ? 0 : static_cast<unsigned int>(a.results < 0 ? 1 : a.results);
        return a.status;
    }
    tagEnumStatusCode clientRegisterNodes(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                          const NodeIdStruct*, QxStringTable*, DiagnosticInfoStruct*,
                                          NodeIdStruct** registered) override {
        const ServiceAnswer a =
            serve(session, "RegisterNodes", ServiceType_RegisterNodes, 0, count, returnDiagnostics);
        // The caller gets no count from this service, so the numbers land in locals and are
        // dropped. An answer with results other than -1 makes an array whose length the caller
        // cannot learn from this call. The ids are 1000, 1001 and so on in namespace 1.
        int n = 0, m = 0;
        return answerRecords(a, count, &n, registered, &m, nullptr,
                             [](NodeIdStruct& id, int i) { id.setNumeric_API(1, static_cast<unsigned int>(1000 + i)); });
    }
    // Has no results to give back, so the status is the whole answer and the entry's results and
    // diagnostics have no effect.
    tagEnumStatusCode clientUnregisterNodes(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                            const NodeIdStruct*, QxStringTable*, DiagnosticInfoStruct*) override {
        return serve(session, "UnregisterNodes", ServiceType_UnregisterNodes, 0, count, returnDiagnostics).status;
    }

    // The asynchronous forms the session completes itself.
    tagEnumStatusCode clientAsyncWrite(QxClientSession* session, void* data, int count, const WriteValueStruct*,
                                       unsigned int requestHandle) override {
        // Noted on the caller's thread, before anything is queued, so serviceCalls() shows the
        // request even when the session refuses the work item.
        ServiceCall call = makeCall(session, "WriteAsync", ServiceType_Write, requestHandle, count, 0);
        call.data = data;
        const ServiceAnswer a = serve(call);
        return completeLater(session, a, [session, data, a, count]() {
            // The status is not considered here: a bad one still comes with one code per item
            // unless results is set to 0. takeOrFree() differs and passes nothing along with a bad
            // status.
            int n = a.results < 0 ? count : a.results;
            tagEnumStatusCode* codes =
                n > 0 ? static_cast<tagEnumStatusCode*>(QxAllocateMemoryInitialized(n * sizeof(tagEnumStatusCode)))
                      : nullptr;
            const unsigned int taken =
                static_cast<unsigned int>(session->onWriteComplete(data, a.status, static_cast<unsigned int>(n), codes, nullptr));
            QxFreeMemory(codes);  // Write's codes always stay with the adapter
            return taken;
        });
    }
    tagEnumStatusCode clientAsyncBrowse(void* data, QxClientSession* session, const ViewDescriptionStruct*, int,
                                        int count, const BrowseDescriptionStruct*, unsigned int requestHandle) override {
        ServiceCall call = makeCall(session, "BrowseAsync", ServiceType_Browse, requestHandle, count, 0);
        call.data = data;
        const ServiceAnswer a = serve(call);
        return completeLater(session, a, [session, data, a, count]() {
            // What onBrowseComplete returns decides who owns the arrays afterwards; see
            // takeOrFree().
            return takeOrFree<BrowseResultStruct>(a, count, [&](unsigned int n, BrowseResultStruct* r, DiagnosticInfoStruct* d) {
                return session->onBrowseComplete(data, a.status, n, r, d);
            });
        });
    }
    tagEnumStatusCode clientAsyncHistoryRead(QxClientSession* session, void* data, tagEnumTimestampsToReturn, bool,
                                             const HistoryReadDetailsStruct* details, int count,
                                             const HistoryReadValueIdStruct*, unsigned int requestHandle) override {
        ServiceCall call = makeCall(session, "HistoryReadAsync", ServiceType_HistoryRead, requestHandle, count, 0);
        call.data = data;
        // Read out now, because the completion runs after the caller's details may be gone; the
        // closure carries the number and not the pointer.
        const int kind = details != nullptr ? details->m_kind : -1;
        call.detailsKind = kind;
        call.details = details != nullptr ? details->m_pDetails : nullptr;
        const ServiceAnswer a = serve(call);
        return completeLater(session, a, [session, data, a, count, kind]() {
            return takeOrFree<HistoryReadResultStruct>(
                a, count, [&](unsigned int n, HistoryReadResultStruct* r, DiagnosticInfoStruct* d) {
                    // The details kind chooses the completion: 1 for raw, 2 for processed.
                    // Anything else goes to the event completion, including -1 for a call without
                    // details.
                    if (kind == 1) return session->onHistoryReadRawComplete(data, a.status, n, r, d);
                    if (kind == 2) return session->onHistoryReadProcessedComplete(data, a.status, n, r, d);
                    return session->onHistoryReadEventComplete(data, a.status, n, r, d);
                });
        });
    }
    tagEnumStatusCode clientInvokeMethodsAsync(QxClientSession* session, unsigned int count,
                                               const CallMethodRequestStruct*, Refcounted* caller,
                                               unsigned int requestHandle, void* requestData,
                                               AsyncAgentCallback callback, void* userData) override {
        ServiceCall call = makeCall(session, "CallAsync", ServiceType_Call, requestHandle, static_cast<int>(count), 0);
        call.data = requestData;
        const ServiceAnswer a = serve(call);
        // Carried in a KwCmnPointer because the callback runs later, on the session's work-item
        // thread, when the caller's own pointer may no longer be there.
        KwCmnPointer<Refcounted> requester(caller);
        return completeLater(session, a, [a, requester, requestHandle, requestData, callback, userData, count]() {
            const unsigned int n = static_cast<unsigned int>(a.results < 0 ? static_cast<int>(count) : a.results);
            CallMethodResultStruct* results = n > 0 ? static_cast<CallMethodResultStruct*>(
                                                          QxAllocateMemoryInitialized(n * sizeof(CallMethodResultStruct)))
                                                    : nullptr;
            for (unsigned int i = 0; i < n; ++i) new (&results[i]) CallMethodResultStruct();
            // The response lives on this closure's stack and ends with it, so the callback has to
            // take what it needs before it returns. The closure answers 0, which is what
            // completionAnswers() shows for such a call.
            CallMethodsAsyncAgentResponse response(a.status, n, results, nullptr, requestData);
            callback(requester.get(), userData, requestHandle, &response);
            return 0u;
        });
    }

private:
    // Has to run on the thread that made the service call, since the ownership of the state lock
    // is asked for the current thread. Forms with more to note add data or details before they
    // call serve().
    ServiceCall makeCall(QxClientSession* session, const char* what, tagEnumServiceType type, unsigned int handle,
                         int count, unsigned int returnDiagnostics) {
        ServiceCall call;
        call.what = what;
        call.handle = handle;
        call.count = count;
        call.returnDiagnostics = returnDiagnostics;
        call.timeoutHint = session->getTimeout(type);
        call.stateLockHeld = session->getStateLock().isOwnedByCurrentThread();
        return call;
    }
    ServiceAnswer serve(QxClientSession* session, const char* what, tagEnumServiceType type, unsigned int handle,
                        int count, unsigned int returnDiagnostics) {
        return serve(makeCall(session, what, type, handle, count, returnDiagnostics));
    }
    // Notes the call and picks its answer under one lock. The answer is copied before the hook
    // runs, so a hook that changes serviceAnswers affects the next call and not this one.
    ServiceAnswer serve(const ServiceCall& call) {
        ServiceAnswer answer;
        {
            std::lock_guard<std::mutex> guard(m_serviceMutex);
            m_serviceCalls.push_back(call);
            const auto found = serviceAnswers.find(call.what);
            if (found != serviceAnswers.end()) answer = found->second;
        }
        // Runs without the lock, so the hook may block or call serviceCalls(), which already
        // includes this call.
        if (duringServiceCall) duringServiceCall(call);
        return answer;
    }
    template <typename Record>
    static Record* MakeRecords(int n) {
        // A count of 0 or less gives null, so an empty answer has no array to free.
        if (n <= 0) return nullptr;
        Record* records = static_cast<Record*>(QxAllocateMemoryInitialized(static_cast<size_t>(n) * sizeof(Record)));
        // Because the constructors are run in place, whoever ends up owning the array must run
        // each destructor and then QxFreeMemory, as takeOrFree() does; delete[] would not fit.
        for (int i = 0; i < n; ++i) new (&records[i]) Record();
        return records;
    }
    // The outputs emptied, then filled as answered: results made by fill, empty diagnostic infos.
    template <typename Record, typename Fill>
    static tagEnumStatusCode answerRecords(const ServiceAnswer& a, int count, int* resultCount, Record** results,
                                           int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos,
                                           Fill fill) {
        *resultCount = 0;
        if (results != nullptr) *results = nullptr;
        if (diagnosticInfoCount != nullptr) *diagnosticInfoCount = 0;
        if (diagnosticInfos != nullptr) *diagnosticInfos = nullptr;
        // The outputs are already empty here, so a caller that ignores the bad status still finds
        // no stale pointers.
        if (QxStatusIsBad(a.status) || results == nullptr) return a.status;
        const int n = a.results < 0 ? count : a.results;
        *results = MakeRecords<Record>(n);
        for (int i = 0; i < n; ++i) fill((*results)[i], i);
        *resultCount = n;
        // Needs both the array and the count pointer. RegisterNodes and QueryNext pass no array
        // and so get no diagnostic infos, whatever the answer says.
        if (diagnosticInfos != nullptr && diagnosticInfoCount != nullptr && a.diagnostics > 0) {
            *diagnosticInfos = MakeRecords<DiagnosticInfoStruct>(a.diagnostics);
            *diagnosticInfoCount = a.diagnostics;
        }
        return a.status;
    }
    // Results and diagnostic infos handed to a completion; freed here unless it took them.
    template <typename Record, typename Tell>
    static unsigned int takeOrFree(const ServiceAnswer& a, int count, Tell tell) {
        // A bad status passes no arrays at all. Otherwise -1 stands for count, so 4 items give n =
        // 4.
        unsigned int n = QxStatusIsBad(a.status) ? 0 : static_cast<unsigned int>(a.results < 0 ? count : a.results);
        Record* results = MakeRecords<Record>(static_cast<int>(n));
        // One diagnostic info per result, independent of the answer's diagnostics field, so the
        // completion's handling of both arrays is exercised.
        DiagnosticInfoStruct* diagnostics = n > 0 ? MakeRecords<DiagnosticInfoStruct>(static_cast<int>(n)) : nullptr;
        const tagEnumStatusCode taken = tell(n, results, diagnostics);
        // A bad return means the completion did not take the arrays, so they are destroyed and
        // freed here. Any other return passes them on, and touching them afterwards would be a
        // double free. With n = 0 the loops do nothing.
        if (QxStatusIsBad(taken)) {
            for (unsigned int i = 0; i < n; ++i) results[i].~Record();
            QxFreeMemory(results);
            for (unsigned int i = 0; i < n; ++i) diagnostics[i].~DiagnosticInfoStruct();
            QxFreeMemory(diagnostics);
        }
        return static_cast<unsigned int>(taken);
    }
    // A begin status that is not bad: the completion runs as a work item of the session's processor.
    tagEnumStatusCode completeLater(QxClientSession* session, const ServiceAnswer& a, std::function<unsigned int()> complete) {
        // The callers' closures capture the session as a bare pointer, so the work item carries
        // this KwCmnPointer beside them until it has run.
        KwCmnPointer<QxClientSession> held(session);
        // Captures this adapter as well, to note the answer, so the adapter must outlive the
        // queued items. complete() runs before the lock is taken, since it calls into the session.
        std::function<void()> run = [this, held, complete]() {
            const unsigned int answer = complete();
            std::lock_guard<std::mutex> guard(m_serviceMutex);
            m_completionAnswers.push_back(answer);
        };
        AnswerItem* item = new AnswerItem(run);
        // A refused item is deleted and the completion does not run: the caller learns of the
        // failure from the status alone. answerLater() behaves differently and answers on the
        // spot.
        if (QxStatusIsBad(session->addWorkItem(item))) {
            delete item;
            return QxStatus(OpcUa_BadInvalidState);
        }
        (void)a;
        // The begin succeeds even when the scripted status is bad; that status reaches the session
        // through its completion.
        return QxStatus(OpcUa_Good);
    }

    // Separate from m_mutex, so noting a service call does not contend with the connect machine's
    // records. No code here holds both at once.
    std::mutex m_serviceMutex;
    std::vector<ServiceCall> m_serviceCalls;
    std::vector<unsigned int> m_completionAnswers;

private:
    std::mutex m_mutex;
    std::vector<AsyncCall> m_asyncCalls;
    std::vector<std::function<void()>> m_held;
    // Holds the delivery now running, at the front, and those waiting behind it. An empty list
    // tells schedule() that no thread is delivering.
    std::vector<std::function<void()>> m_inline;
    std::vector<std::thread> m_threads;
    std::vector<Call> m_calls;
    // Sessions by address, changed by the blocking open and close. Opening a session twice leaves
    // one entry, so a single close is enough.
    std::set<const QxClientSession*> m_open;

public:
    /* The blocking ActivateSession of a change of user: answers activateStatus
     * and notes, per call, the user the session would send ("<token type>
     * <user security policy> <locales joined by ','>"). duringActivate runs
     * inside the call. */
    tagEnumStatusCode activateStatus = QxStatus(OpcUa_Good);
    // Runs after the user was noted and without the lock. activateStatus is read afterwards, so
    // the hook can still decide how this call ends.
    std::function<void()> duringActivate;
    std::vector<std::string> activatedUsers() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_activatedUsers;
    }
    tagEnumStatusCode clientActivateSession(QxClientSession* session) override {
        UserIdentityTokenStruct token;
        session->getUserIdentityToken(token);
        std::string user = std::to_string(token.getType()) + " " + session->getUserSecurityPolicy_API() + " ";
        const std::vector<std::string> locales = session->getPreferredLocales();
        // The separator goes before each locale but the first, so "en" and "de" give "en,de".
        // Without locales the text ends with the blank after the security policy.
        for (size_t i = 0; i < locales.size(); ++i) user += (i == 0 ? "" : ",") + locales[i];
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_activatedUsers.push_back(user);
        }
        if (duringActivate) duringActivate();
        return activateStatus;
    }

private:
    std::vector<std::string> m_activatedUsers;
};

/* A scripted adapter in the real one's place for one test, with the channel
 * registry's lock that the library's start would have made; restore() puts
 * back what was there, in reverse order. */
class ScriptedStackScope {
public:
    // Keeps the current instance for restore(). Install and restore must alternate: a second
    // install would save the scripted adapter as the one to put back and forget that the lock was
    // made here.
    void install(FoundationStack* stack) {
        m_realStack = FoundationStack::m_instance;
        // Remembers whether the lock was missing. If the library already made one, it is used as
        // it is and restore() leaves it alone.
        m_ownSync = FoundationStack::m_secureChannelSync == nullptr;
        if (m_ownSync) FoundationStack::m_secureChannelSync = new NaltoUtil::Sync();
        FoundationStack::m_instance = KwCmnPointer<FoundationStack>(stack);
    }
    // Must follow an install(). Called without one, it would set the instance to the null pointer
    // held in m_realStack.
    void restore() {
        FoundationStack::m_instance = m_realStack;
        m_realStack = nullptr;
        // Comes after the instance was put back, so the scripted adapter is no longer installed
        // when the lock goes. The pointer is set to null so that a later install() makes a new
        // lock instead of using a deleted one.
        if (m_ownSync) {
            delete FoundationStack::m_secureChannelSync;
            FoundationStack::m_secureChannelSync = nullptr;
        }
        m_ownSync = false;
    }

private:
    KwCmnPointer<FoundationStack> m_realStack;
    bool m_ownSync = false;
};

#endif
