// The client side of the adapter against a scripted stack: the begin calls fail, or the "server" answers at
// once, later, or from a thread of its own with a response, a fault, a foreign type or a time-out. What is
// checked is what the requester sees (one completion on the session's work-item thread, its content) and what
// the session keeps (open requests, nonces, ticks, subscriptions).
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "qx_scheduler.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/requestdescr.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_thread.h"
#include "opcua_crypto.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "utils/test_pki.h"
#include "test_status.h"

namespace clientframe_test {

namespace {

// Names the calling thread, so that a completion can say where it ran. The buffer is zeroed first,
// so a failed lookup reads as an empty name, which CallCompletions treats as an unnamed thread.
std::string ThreadName() {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// The threads that delivered answers (the "receiving" threads). Only this case's: the id of a thread that
// has ended is given again to a thread made later, such as the next test's worker.
std::mutex g_deliverersLock;
// Deliver appends to this just before it runs a callback, and ReadBeginCallOutcomes reads it to
// show that no completion ran on one of these threads. Both hold g_deliverersLock, since answers
// may come from several threads.
std::vector<std::thread::id> g_deliverers;

// Must run before each case that looks at g_deliverers. Otherwise an id left from an earlier case
// could match the thread that now runs completions, and the comparison would fail for no reason.
void ForgetDeliverers() {
    std::lock_guard<std::mutex> guard(g_deliverersLock);
    g_deliverers.clear();
}

// Polls the condition on the calling thread about every 2 ms and gives up after the time limit.
// The condition is tested before the clock, so one that already holds returns true at once, even
// with a limit of 0. Callers whose condition reads shared data must take the lock inside it. A
// false return means only that time ran out, so callers assert on the result or on the data they
// then read.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Copies the bytes into a string the test owns, since the stack's request structures need not
// outlive the begin call. A null pointer or a length of 0 or below (OPC UA writes a null byte
// string as length -1) becomes an empty string, so a negative length never reaches the size cast.
std::string Bytes(const OpcUa_ByteString& bytes) {
    return bytes.Data != nullptr && bytes.Length > 0
               ? std::string(reinterpret_cast<const char*>(bytes.Data), static_cast<size_t>(bytes.Length))
               : std::string();
}

// ---------------------------------------------------------------- the scripted stack

// One begin call the "server" has not answered yet.
struct Pending {
    // Name the service's stub gave in Header, or the request type's name when InFlight made the
    // entry; SessionServiceCompletions compares it with the service it started.
    std::string service;
    OpcUa_Channel_PfnRequestComplete* callback;
    // The adapter's own record for the request, handed back unchanged to the callback. The
    // callback disposes of it, so an entry is delivered once and its data is not touched
    // afterwards.
    OpcUa_Void* data;
};

// What a request carried, as plain values.
struct Sent {
    // One of these is stored for each call that reaches a scripted service, even one that is then
    // refused, so the number of entries tells how many calls got as far as the stack.
    std::string service;
    unsigned int requestHandle = 0, timeoutHint = 0;
    bool authenticationTokenNull = true;
    // Number of nodes in a Read; the other services leave it 0.
    int count = 0;
    // Byte strings are kept as copies, so a test can verify a signature after the request itself
    // is gone. An empty string means that nothing was sent in that field.
    std::string clientNonce, userTokenSignature, userTokenAlgorithm, clientSignature;
    unsigned int identityTypeId = 0;
    // Starts at -1 so that a request sent with a locale count of 0 can be told from one whose stub
    // records no count.
    int locales = -1;
    size_t connectedSubscriptionsAtSend = 0;
};

// Later parks the callback in Script::pending until the test delivers it; AtOnce calls it before
// the begin call has returned; OtherThread calls it from a new thread, which may run before or
// after the begin call returns.
enum class Answering { Later, AtOnce, OtherThread };

// What the scripted server does next and what it has seen so far. The stubs read and write it
// under the lock. A test sets the plain fields directly between calls, at moments when no begin
// call is running.
struct Script {
    std::mutex lock;
    // Status of the transport for begin calls and for the blocking ActivateSession. A bad value
    // makes the call fail after it was recorded in `sent`, and no callback is then made or parked.
    OpcUa_StatusCode beginStatus = OpcUa_Good;
    // Answered by both the blocking and the asynchronous connect. The fixture's own session is
    // opened while this is still Good, so a test that sets it bad affects only later opens.
    OpcUa_StatusCode connectStatus = OpcUa_Good;
    Answering answering = Answering::Later;
    // The response an immediate or threaded answer carries: its type (null: none) and the transport status.
    OpcUa_EncodeableType* answerType = nullptr;
    // The service result inside the response header, as opposed to answerTransport below, which is
    // the status the stack hands to the callback. A time-out has a bad transport status and no
    // response at all.
    OpcUa_StatusCode answerResult = OpcUa_Good;
    OpcUa_StatusCode answerTransport = OpcUa_Good;
    // Requests accepted but not answered. takePending empties it, and the fixture's tear-down
    // answers what is left, so that no open request survives a test.
    std::vector<Pending> pending;
    std::vector<Sent> sent;
    // Threads started for OtherThread answers. They have to be joined through joinAnswerers before
    // the script goes, because destroying a joinable std::thread ends the process.
    std::vector<std::thread> threads;
    // Counts blocking and asynchronous connects together. The fixture's open already makes it 1
    // before a test body starts.
    int connects = 0;
    // Runs inside each begin call before it answers.
    std::function<void()> duringBegin;
    // Blocking ActivateSession: the service result and the server nonce it answers.
    OpcUa_StatusCode activateResult = OpcUa_Good;
    // Sent back by each blocking ActivateSession that is not refused at the transport, also when
    // the service result is bad. That lets a test see whether a refused activation wrongly
    // replaces the session's nonce.
    std::string serverNonce = std::string(32, 'n');
    // Blocking FindServers: the service result; two servers come with it.
    OpcUa_StatusCode findResult = OpcUa_Good;
};
// The stack's function table takes plain function pointers, which can carry no object, so the
// stubs reach the current test's script through this pointer. SetUp sets it and TearDown clears it
// after the last answer is delivered.
Script* g_script = nullptr;

// `count` stack records, each initialised and then shaped by `fill` with its index.
template <typename Record, typename Fill>
Record* StackRecords(int count, void (*initialize)(Record*), Fill fill) {
    // The array comes from the stack's allocator because it is attached to a stack message, whose
    // clearing gives it back to that allocator. The memory is raw, so each record is initialised
    // before fill touches it; fill then sets only the fields the test cares about. Callers pass a
    // count above 0 and store the same count beside the pointer.
    Record* records = static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count) * sizeof(Record)));
    for (int i = 0; i < count; ++i) {
        initialize(&records[i]);
        fill(records[i], i);
    }
    return records;
}

OpcUa_DiagnosticInfo* StackDiagnostics(int count) {
    // Each info carries its own index, so a test can tell whether infos keep their place beside
    // the results: three infos read back as 0, 1, 2.
    return StackRecords(count, OpcUa_DiagnosticInfo_Initialize, [](OpcUa_DiagnosticInfo& d, int i) { d.SymbolicId = i; });
}

// The status code the scripted server gives result i of a service answer.
OpcUa_StatusCode ResultCode(int i) { return i == 0 ? OpcUa_BadNodeIdUnknown : OpcUa_Good; }

// Gives the byte string a copy in the stack's memory, so that clearing the message frees it. The
// target must be freshly initialised, since an earlier buffer would be overwritten without being
// freed. The length is that of the text without a terminator: "next" gives 4.
void AttachBytes(OpcUa_ByteString& bytes, const std::string& text) {
    bytes.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(text.size())));
    memcpy(bytes.Data, text.data(), text.size());
    bytes.Length = static_cast<OpcUa_Int32>(text.size());
}

// The results of the answers beyond Read: each result i carries ResultCode(i); query answers data sets.
template <typename Response, typename Record>
void FillResults(OpcUa_Void* message, int results, int diagnostics, void (*initialize)(Record*),
                 void (*fill)(Record&, int)) {
    // Response types share these member names but no base class, hence the template. Results and
    // infos are set independently, so a test can ask for infos without results. A count of 0
    // leaves the created message's empty array and zero count as they are.
    Response* response = static_cast<Response*>(message);
    if (results > 0) {
        response->Results = StackRecords(results, initialize, fill);
        response->NoOfResults = results;
    }
    if (diagnostics > 0) {
        response->DiagnosticInfos = StackDiagnostics(diagnostics);
        response->NoOfDiagnosticInfos = diagnostics;
    }
}

// StackRecords needs an initialiser for each record it makes; this lets plain status codes, the
// results of a Write, go the same way as the structures.
void InitializeCode(OpcUa_StatusCode* code) { *code = OpcUa_Good; }

// Picks the response by the address of its type descriptor, the same identity the stack passes to
// the callback. Types not listed are left as created: faults and the session services have no
// results here, and a ReadResponse is filled by MakeResponse. The order of the branches does not
// matter, as a type matches one at most.
void FillServiceResults(OpcUa_EncodeableType* type, OpcUa_Void* message, int results, int diagnostics) {
    if (type == &OpcUa_WriteResponse_EncodeableType) {
        FillResults<OpcUa_WriteResponse, OpcUa_StatusCode>(message, results, diagnostics, InitializeCode,
                                                          [](OpcUa_StatusCode& c, int i) { c = ResultCode(i); });
    } else if (type == &OpcUa_BrowseResponse_EncodeableType) {
        // A Browse result gets a continuation point and a BrowseNext result below gets none, which
        // is why SessionCompletions expects "next" for Browse and the queries only.
        FillResults<OpcUa_BrowseResponse, OpcUa_BrowseResult>(message, results, diagnostics,
                                                              OpcUa_BrowseResult_Initialize,
                                                              [](OpcUa_BrowseResult& r, int i) {
                                                                  r.StatusCode = ResultCode(i);
                                                                  AttachBytes(r.ContinuationPoint, "next");
                                                              });
    } else if (type == &OpcUa_BrowseNextResponse_EncodeableType) {
        FillResults<OpcUa_BrowseNextResponse, OpcUa_BrowseResult>(
            message, results, diagnostics, OpcUa_BrowseResult_Initialize,
            [](OpcUa_BrowseResult& r, int i) { r.StatusCode = ResultCode(i); });
    } else if (type == &OpcUa_HistoryReadResponse_EncodeableType) {
        FillResults<OpcUa_HistoryReadResponse, OpcUa_HistoryReadResult>(
            message, results, diagnostics, OpcUa_HistoryReadResult_Initialize,
            [](OpcUa_HistoryReadResult& r, int i) { r.StatusCode = ResultCode(i); });
    } else if (type == &OpcUa_CallResponse_EncodeableType) {
        FillResults<OpcUa_CallResponse, OpcUa_CallMethodResult>(message, results, diagnostics,
                                                                OpcUa_CallMethodResult_Initialize,
                                                                [](OpcUa_CallMethodResult& r, int i) {
                                                                    r.StatusCode = ResultCode(i);
                                                                });
    } else if (type == &OpcUa_QueryFirstResponse_EncodeableType && results > 0) {
        // QueryFirst has no Results array, so it is filled by hand: data sets, parsing results, a
        // continuation point and infos. The data sets stay empty, as the tests count them and do
        // not look inside.
        OpcUa_QueryFirstResponse* query = static_cast<OpcUa_QueryFirstResponse*>(message);
        query->QueryDataSets = StackRecords(results, OpcUa_QueryDataSet_Initialize, [](OpcUa_QueryDataSet&, int) {});
        query->NoOfQueryDataSets = results;
        // One parsing result for each of the two node types the tables' requests ask about.
        query->ParsingResults = StackRecords(2, OpcUa_ParsingResult_Initialize,
                                             [](OpcUa_ParsingResult& r, int) { r.StatusCode = OpcUa_BadNodeIdUnknown; });
        // Has to agree with cItemsAsked, which is also 2, because the adapter compares the parsing
        // results with the items asked. QueryFirstParsingResultsAnswerTheNodeTypes replaces this
        // array to try other counts.
        query->NoOfParsingResults = 2;
        AttachBytes(query->ContinuationPoint, "next");
        if (diagnostics > 0) {
            query->DiagnosticInfos = StackDiagnostics(diagnostics);
            query->NoOfDiagnosticInfos = diagnostics;
        }
    } else if (type == &OpcUa_QueryNextResponse_EncodeableType && results > 0) {
        // QueryNext carries only data sets and the revised continuation point, so the number of
        // infos asked for is ignored here, and SessionCompletions skips its check of infos for
        // this service.
        OpcUa_QueryNextResponse* query = static_cast<OpcUa_QueryNextResponse*>(message);
        query->QueryDataSets = StackRecords(results, OpcUa_QueryDataSet_Initialize, [](OpcUa_QueryDataSet&, int) {});
        query->NoOfQueryDataSets = results;
        AttachBytes(query->RevisedContinuationPoint, "next");
    }
}

// A response of the type with the service result; a ReadResponse gets results and diagnostic infos.
// unconvertibleAt: the index of a Read value the client cannot hold (a Variant in a Variant), or -1.
OpcUa_Void* MakeResponse(OpcUa_EncodeableType* type, OpcUa_StatusCode result, int results = 0,
                         int diagnostics = 0, int unconvertibleAt = -1) {
    OpcUa_Void* message = nullptr;
    // Creates and initialises the message from its type descriptor. The caller owns it until it is
    // given to a completion callback, which takes it over; nothing in the tests frees it after
    // that.
    EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &message), OpcUa_Good);
    // Every response structure used here begins with its ResponseHeader, so the header can be
    // reached without knowing which service it is. A ServiceFault begins the same way.
    static_cast<OpcUa_ResponseHeader*>(message)->ServiceResult = result;
    FillServiceResults(type, message, results, diagnostics);
    if (type == &OpcUa_ReadResponse_EncodeableType && results > 0) {
        OpcUa_ReadResponse* read = static_cast<OpcUa_ReadResponse*>(message);
        // A Read's values are built here and not in FillServiceResults because they need a typed
        // value and the one entry that cannot be converted.
        read->Results = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(results * sizeof(OpcUa_DataValue)));
        read->NoOfResults = results;
        for (int i = 0; i < results; ++i) {
            OpcUa_DataValue_Initialize(&read->Results[i]);
            read->Results[i].Value.Datatype = OpcUaType_Int32;
            // Values count up from 100, so three nodes answer 100, 101, 102 and a shifted or
            // dropped value shows at once. They start well above 0 because an empty value reads
            // back as 0.
            read->Results[i].Value.Value.Int32 = 100 + i;
            // Only the type tag changes. A scalar Variant inside a Variant is not a legal value,
            // so the client has nothing to convert it to, while the integer already in the union
            // means there is no memory to free for it.
            if (i == unconvertibleAt) read->Results[i].Value.Datatype = OpcUaType_Variant;
        }
        if (diagnostics > 0) {
            read->DiagnosticInfos =
                static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(diagnostics * sizeof(OpcUa_DiagnosticInfo)));
            // May be smaller than the number of values; ReadCompletions sends 1 info for 3 values
            // to see that the client still gives its receiver one for each value.
            read->NoOfDiagnosticInfos = diagnostics;
            for (int i = 0; i < diagnostics; ++i) {
                OpcUa_DiagnosticInfo_Initialize(&read->DiagnosticInfos[i]);
                read->DiagnosticInfos[i].SymbolicId = i;
            }
        }
    }
    return message;
}

// Plays the stack's receiving thread: whoever calls this is the thread the answer arrives on. A
// null type means that no response came, as with a time-out, and `result` is then unused. The
// response passes to the callback, and so does pending.data, so the same Pending must not be
// delivered twice.
void Deliver(const Pending& pending, OpcUa_EncodeableType* type, OpcUa_StatusCode result, OpcUa_StatusCode transport,
             int results = 0, int diagnostics = 0, int unconvertibleAt = -1) {
    OpcUa_Void* response =
        type != nullptr ? MakeResponse(type, result, results, diagnostics, unconvertibleAt) : nullptr;
    {
        // The id is noted before the callback runs, so it is already in the list when a completion
        // can be seen. The lock is let go before the callback, which may itself run a completion
        // on this thread.
        std::lock_guard<std::mutex> guard(g_deliverersLock);
        g_deliverers.push_back(std::this_thread::get_id());
    }
    pending.callback(nullptr, response, type, pending.data, transport);
}

// The common part of every begin call: record, then fail, park or answer.
OpcUa_StatusCode Begin(const Sent& sent, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    // Order matters here. The call is recorded first, so refused calls are counted too. The hook
    // then runs, and only after it is the script's status read, so the hook sees the client's
    // state as it is when the request leaves.
    Script& s = *g_script;
    std::function<void()> during;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.sent.push_back(sent);
        during = s.duringBegin;
    }
    // Runs on a copy and without the script's lock, so the hook may wait for another thread or
    // call sent() without blocking itself.
    if (during) during();
    std::lock_guard<std::mutex> guard(s.lock);
    // A failed begin call never calls the callback, as with the real stack. The adapter alone has
    // to take back the open request in this case.
    if (OpcUa_IsBad(s.beginStatus)) return s.beginStatus;
    const Pending pending{sent.service, callback, data};
    switch (s.answering) {
        case Answering::Later:
            s.pending.push_back(pending);
            break;
        case Answering::AtOnce:
            // The callback runs inside the begin call and with the script's lock held. This works
            // because the adapter only queues the answer; a completion that started another
            // scripted request on this very thread would wait for the lock for ever.
            Deliver(pending, s.answerType, s.answerResult, s.answerTransport);
            break;
        case Answering::OtherThread: {
            // The script's values are copied before the thread starts, so a test may set up its
            // next case while the thread is still running. The thread does not take the script's
            // lock.
            OpcUa_EncodeableType* type = s.answerType;
            const OpcUa_StatusCode result = s.answerResult, transport = s.answerTransport;
            s.threads.emplace_back([=] { Deliver(pending, type, result, transport); });
            break;
        }
    }
    return OpcUa_Good;
}

// Takes plain copies of the header fields that each service shares. The stubs then add what is
// particular to their service before they pass the record on.
Sent Header(const char* service, const OpcUa_RequestHeader* header) {
    Sent sent;
    sent.service = service;
    sent.requestHandle = header->RequestHandle;
    sent.timeoutHint = header->TimeoutHint;
    sent.authenticationTokenNull = OpcUa_NodeId_IsNull(&header->AuthenticationToken);
    return sent;
}

OpcUa_StatusCode StubConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_Channel_PfnConnectionStateChanged*,
                             OpcUa_Void*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_Void*,
                             OpcUa_String*, OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    // Counted even when the connect is then refused, under the same lock as the status it returns.
    ++g_script->connects;
    return g_script->connectStatus;
}

// Accepts or refuses the connect but never calls the state callback, so an accepted channel stays
// in its connecting state for the whole test. AsynchronousOpenSharesAChannel needs exactly that
// state.
OpcUa_StatusCode StubBeginConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_ByteString*, OpcUa_ByteString*,
                                  OpcUa_ByteString*, OpcUa_Void*, OpcUa_String*, OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32,
                                  OpcUa_Channel_PfnConnectionStateChanged*, OpcUa_Void*) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    ++g_script->connects;
    return g_script->connectStatus;
}

OpcUa_StatusCode StubDisconnect(OpcUa_Channel) { return OpcUa_Good; }

OpcUa_StatusCode StubBeginRead(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Double, OpcUa_TimestampsToReturn,
                               OpcUa_Int32 count, const OpcUa_ReadValueId*, OpcUa_Channel_PfnRequestComplete* callback,
                               OpcUa_Void* data) {
    Sent sent = Header("Read", header);
    sent.count = count;
    return Begin(sent, callback, data);
}

OpcUa_StatusCode StubBeginCreateSession(OpcUa_Channel, const OpcUa_RequestHeader* header,
                                        const OpcUa_ApplicationDescription*, const OpcUa_String*, const OpcUa_String*,
                                        const OpcUa_String*, const OpcUa_ByteString* nonce, const OpcUa_ByteString*,
                                        OpcUa_Double, OpcUa_UInt32, OpcUa_Channel_PfnRequestComplete* callback,
                                        OpcUa_Void* data) {
    Sent sent = Header("CreateSession", header);
    sent.clientNonce = Bytes(*nonce);
    return Begin(sent, callback, data);
}

// Shared by the blocking and the asynchronous stub, so both forms are recorded alike and a test
// can read `sent` without knowing which one ran.
Sent ActivateSent(const OpcUa_RequestHeader* header, const OpcUa_SignatureData* clientSignature, OpcUa_Int32 locales,
                  const OpcUa_ExtensionObject* identity, const OpcUa_SignatureData* userSignature) {
    Sent sent = Header("ActivateSession", header);
    sent.clientSignature = Bytes(clientSignature->Signature);
    sent.userTokenSignature = Bytes(userSignature->Signature);
    const char* algorithm = OpcUa_String_GetRawString(&userSignature->Algorithm);
    // The raw string of an unset OpcUa_String is a null pointer, and building a std::string from
    // one is undefined, so it is turned into an empty text first.
    sent.userTokenAlgorithm = algorithm != nullptr ? algorithm : "";
    // The token travels as an extension object. Its descriptor's type id tells which kind of token
    // was sent; 0 means the request had no decoded token.
    sent.identityTypeId = identity->Body.EncodeableObject.Type != nullptr ? identity->Body.EncodeableObject.Type->TypeId
                                                                         : 0;
    sent.locales = locales;
    return sent;
}

OpcUa_StatusCode StubBeginActivateSession(OpcUa_Channel, const OpcUa_RequestHeader* header,
                                          const OpcUa_SignatureData* clientSignature, OpcUa_Int32,
                                          const OpcUa_SignedSoftwareCertificate*, OpcUa_Int32 locales,
                                          const OpcUa_String*, const OpcUa_ExtensionObject* identity,
                                          const OpcUa_SignatureData* userSignature,
                                          OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    return Begin(ActivateSent(header, clientSignature, locales, identity, userSignature), callback, data);
}

OpcUa_StatusCode StubActivateSession(OpcUa_Channel, const OpcUa_RequestHeader* header,
                                     const OpcUa_SignatureData* clientSignature, OpcUa_Int32,
                                     const OpcUa_SignedSoftwareCertificate*, OpcUa_Int32 locales, const OpcUa_String*,
                                     const OpcUa_ExtensionObject* identity, const OpcUa_SignatureData* userSignature,
                                     OpcUa_ResponseHeader* response, OpcUa_ByteString* serverNonce,
                                     OpcUa_Int32* resultCount, OpcUa_StatusCode** results, OpcUa_Int32*,
                                     OpcUa_DiagnosticInfo**) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    g_script->sent.push_back(ActivateSent(header, clientSignature, locales, identity, userSignature));
    // The blocking call has no begin step of its own, so beginStatus serves as its transport
    // status. Nothing is written to the output arguments on this path.
    if (OpcUa_IsBad(g_script->beginStatus)) return g_script->beginStatus;
    response->ServiceResult = g_script->activateResult;
    const std::string& nonce = g_script->serverNonce;
    // Allocated from the stack's memory, as a real answer would be, so that the caller can free it
    // in the usual way. It is filled whatever the service result is.
    serverNonce->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(nonce.size())));
    memcpy(serverNonce->Data, nonce.data(), nonce.size());
    serverNonce->Length = static_cast<OpcUa_Int32>(nonce.size());
    *results = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(sizeof(OpcUa_StatusCode)));
    **results = OpcUa_Good;
    *resultCount = 1;
    return OpcUa_Good;
}

OpcUa_StatusCode StubBeginCloseSession(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Boolean,
                                       OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data);

OpcUa_StatusCode StubBeginGetEndpoints(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_String*,
                                       OpcUa_Int32 locales, const OpcUa_String*, OpcUa_Int32, const OpcUa_String*,
                                       OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    Sent sent = Header("GetEndpoints", header);
    // Kept because 0 locales is a legal request: GetEndpointsArraysAndCounts checks that this
    // count left unchanged.
    sent.locales = locales;
    return Begin(sent, callback, data);
}

OpcUa_StatusCode StubFindServers(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_String*, OpcUa_Int32,
                                 const OpcUa_String*, OpcUa_Int32, const OpcUa_String*, OpcUa_ResponseHeader* response,
                                 OpcUa_Int32* count, OpcUa_ApplicationDescription** servers) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    g_script->sent.push_back(Header("FindServers", header));
    // Two servers are attached even when the result is bad or uncertain. The client then has
    // something it must free and not hand out.
    response->ServiceResult = g_script->findResult;
    *servers = static_cast<OpcUa_ApplicationDescription*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_ApplicationDescription)));
    for (int i = 0; i < 2; ++i) {
        OpcUa_ApplicationDescription_Initialize(&(*servers)[i]);
        OpcUa_String_AttachCopy(&(*servers)[i].ApplicationUri, "urn:server");
    }
    *count = 2;
    return OpcUa_Good;
}

// ---------------------------------------------------------------- the requester

struct Completion {
    // A plain copy of what one callback was given, so the checks can be made on the test's thread
    // after the response object has gone.
    unsigned int serviceType = 0, status = 0, requestHandle = 0;
    void* userData = nullptr;
    std::string thread;
    std::thread::id threadId;
    // Read
    unsigned int count = 0;
    // For a Read these are the integers received; for a Call they are the status codes of the
    // method results, cast to int so that one field can serve both.
    std::vector<int> values;
    std::vector<unsigned int> codes;  // each value's status
    bool diagnostics = false;
    std::vector<int> diagnosticSymbols;
    // The caller's own pointer, compared only by address. It proves that an answer was joined to
    // the request it belongs to.
    void* requestData = nullptr;
    // GetEndpoints, CreateSession, ActivateSession
    bool response = false;
};

class Requester : public Refcounted {
public:
    // Static, since the adapter calls back through a plain function pointer and hands over the
    // object given as the caller. It works out the kind of answer with dynamic_cast and copies the
    // fields of that kind; a kind it does not know leaves the fields below the common ones at
    // their defaults.
    static void Record(Refcounted* caller, void* userData, unsigned int requestHandle, AsyncAgentResponse* response) {
        Requester* self = static_cast<Requester*>(caller);
        Completion c;
        c.serviceType = static_cast<unsigned int>(response->m_serviceType);
        c.status = code(response->m_status);
        c.requestHandle = requestHandle;
        c.userData = userData;
        c.thread = ThreadName();
        c.threadId = std::this_thread::get_id();
        if (ReadAsyncAgentResponse* read = dynamic_cast<ReadAsyncAgentResponse*>(response)) {
            c.count = read->m_count;
            // The count is stored even if the array is null, while `values` then stays empty.
            // ReadCompletions compares the two, so a count without its values is noticed.
            for (unsigned int i = 0; read->m_values != nullptr && i < read->m_count; ++i) {
                c.values.push_back(read->m_values[i].m_value.getInt32());
                c.codes.push_back(static_cast<unsigned int>(read->m_values[i].m_statusCode));
            }
            c.diagnostics = read->m_diagnosticInfos != nullptr;
            // A receiver indexes the infos by value: each must be there (ASan).
            for (unsigned int i = 0; c.diagnostics && i < read->m_count; ++i)
                c.diagnosticSymbols.push_back(read->m_diagnosticInfos[i].m_symbolicId);
            c.requestData = read->m_requestData;
        } else if (auto* call = dynamic_cast<CallMethodsAsyncAgentResponse*>(response)) {
            c.count = call->m_count;
            for (unsigned int i = 0; call->m_results != nullptr && i < call->m_count; ++i)
                c.values.push_back(static_cast<int>(call->m_results[i].m_statusCode));
            c.diagnostics = call->m_diagnosticInfos != nullptr;
            c.requestData = call->m_requestData;
        } else if (auto* e = dynamic_cast<GetEndpointsAsyncAgentResponse*>(response)) {
            c.response = e->m_response != nullptr;
        } else if (auto* cs = dynamic_cast<CreateSessionAsyncAgentResponse*>(response)) {
            c.response = cs->m_response != nullptr;
        } else if (auto* as = dynamic_cast<ActivateSessionAsyncAgentResponse*>(response)) {
            c.response = as->m_response != nullptr;
        }
        {
            // The completion is complete before it is published, as a test may read the list as
            // soon as the count has risen. The lock is released before the sleep below, so that
            // other threads' completions are not held up by it.
            std::lock_guard<std::mutex> guard(self->lock);
            self->completions.push_back(c);
            // Counts the answers for each handle. A request completed twice gives 2 here, even if
            // another one was lost and the total still looks right.
            ++self->perHandle[requestHandle];
        }
        // An application's callback takes its time; meanwhile other answers move on.
        if (self->slowDisconnects && c.status == OpcUa_BadDisconnect)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::atomic<bool> slowDisconnects{false};
    // Waits for at least the expected number and returns a copy of all there are. It also returns
    // after a time-out, possibly with fewer, so callers check the size before they index. An
    // expected count of 0 returns at once and proves nothing about answers still on their way.
    std::vector<Completion> wait(size_t expected) {
        WaitFor([&] { return count() >= expected; });
        std::lock_guard<std::mutex> guard(lock);
        return completions;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return completions.size();
    }
    std::mutex lock;
    std::vector<Completion> completions;
    std::map<unsigned int, int> perHandle;
};

class TestSubscription : public QxClientSubscription {};

// ---------------------------------------------------------------- the fixture

class ClientFrame : public ::testing::Test {
protected:
    // The library's statics come first, then the worker that runs completions, then the function
    // table, and only then the session and its channel. Opening the channel already goes through
    // StubConnect, so the script and the table must be in place by then.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        ASSERT_NE(worker, nullptr);
        ASSERT_EQ(code(worker->start()), OpcUa_Good);
        g_script = &script;
        // Starts from the default table and replaces only the calls the tests use, so the
        // remaining entries keep their usual functions.
        FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
        api.connect = &StubConnect;
        api.beginConnect = &StubBeginConnect;
        api.disconnect = &StubDisconnect;
        api.beginRead = &StubBeginRead;
        api.beginCreateSession = &StubBeginCreateSession;
        api.beginActivateSession = &StubBeginActivateSession;
        api.activateSession = &StubActivateSession;
        api.beginCloseSession = &StubBeginCloseSession;
        api.beginGetEndpoints = &StubBeginGetEndpoints;
        api.findServers = &StubFindServers;
        FoundationStack::s_clientStackApi = api;
        stack = FoundationStack::instance();
        session = newSession();
        ASSERT_EQ(code(stack->clientOpenSecureChannel(session.get())), OpcUa_Good);
        // The open does not make the session connected by itself here. Without this line each
        // asynchronous Read would be refused with BadInvalidState before it reached the stub.
        session->setActualState(QxClientSession::SessionStateConnected);
    }
    // The order is the point. Threads that still deliver are joined, parked requests get a
    // time-out, and destroying the worker runs what they queued; only then are the channels closed
    // and the counts checked. The sessions go before the statics they were built on.
    void TearDown() override {
        joinAnswerers();
        // Answers still parked arrive as the stack's own time-outs would.
        answerAll(nullptr, OpcUa_Good, OpcUa_BadTimeout);
        ServerWorkItemProcessor::destroy();
        // A session may have no channel, because its open failed, the test closed it, or it was
        // made without one, so each is asked first.
        for (const KwCmnPointer<QxClientSession>& s : sessions)
            if (!s->getSecureChannel().isNull()) stack->clientCloseSecureChannel(s.get());
        EXPECT_EQ(stack->getSecureChannelCount(), 0u);
        for (const KwCmnPointer<QxClientSession>& s : sessions) EXPECT_EQ(s->getOpenRequestCount(), 0u);
        sessions.clear();
        session = nullptr;
        // The table is static and would keep pointing at the stubs, which use g_script. It is
        // restored before that pointer is cleared.
        FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();
        g_script = nullptr;
        stack = nullptr;
        Statics::uninit();
    }
    // The session is kept in `sessions`, so the tear-down closes its channel and checks its open
    // requests. It starts without a channel and not connected, and the refusal tests use it in
    // just that state. The URL is never dialled, since the connects are scripted.
    KwCmnPointer<QxClientSession> newSession() {
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        s->setUrl_API("opc.tcp://127.0.0.1:4840/scripted");
        sessions.push_back(s);
        return s;
    }
    // The threads are moved out under the lock and joined without it, so a begin call is not held
    // up meanwhile. When this returns, the callbacks of these threads have returned; the
    // completions they queued may still be waiting for the worker.
    void joinAnswerers() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(script.lock);
            threads.swap(script.threads);
        }
        for (std::thread& t : threads) t.join();
    }
    // Moves the parked requests out, so each can be delivered once only: a second call returns
    // just what was parked since. The tear-down no longer sees the ones taken, so a test that
    // takes a request must deliver it.
    std::vector<Pending> takePending() {
        std::lock_guard<std::mutex> guard(script.lock);
        std::vector<Pending> out;
        out.swap(script.pending);
        return out;
    }
    void answerAll(OpcUa_EncodeableType* type, OpcUa_StatusCode result, OpcUa_StatusCode transport) {
        // Does nothing when no request is parked, so ReadBeginCallOutcomes can call it for each of
        // its cases.
        for (const Pending& p : takePending()) Deliver(p, type, result, transport);
    }
    // Returns a copy, which makes it fine to call again and again while other threads send.
    // `sent().back()` needs at least one recorded call.
    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> guard(script.lock);
        return script.sent;
    }
    // Sends a Read from the fixture's session with this fixture's requester and its two marker
    // addresses, so each test can compare them in the completion. The handle is the caller's
    // choice and comes back unchanged.
    tagEnumStatusCode read(unsigned int handle, int count = 1) {
        // At least one node is allocated, so the array pointer is valid even for a count of 0,
        // which is still passed on as it is.
        std::vector<ReadValueIdStruct> nodes(count > 0 ? static_cast<size_t>(count) : 1);
        for (ReadValueIdStruct& node : nodes) node.m_attributeId = 13;
        return stack->clientAsyncRead(session.get(), 0, static_cast<tagEnumTimestampsToReturn>(2), count,
                                      nodes.data(), requester.get(), handle, &requestData, &Requester::Record,
                                      &userData, 4321);
    }

    Script script;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> session;
    std::vector<KwCmnPointer<QxClientSession>> sessions;
    KwCmnPointer<Requester> requester{new Requester()};
    // Only the addresses are used, as the opaque pointers of a request. Two separate variables
    // show whether the adapter mixes up its two pointers.
    int requestData = 0, userData = 0;
};

OpcUa_StatusCode StubBeginCloseSession(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Boolean,
                                       OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    return Begin(Header("CloseSession", header), callback, data);
}

}  // namespace

// ---------------------------------------------------------------- the frame, told on Read

// However the begin call ends, the requester hears of a sent request exactly once, on the worker thread, and
// of an unsent one never; the open request is gone either way.
TEST_F(ClientFrame, ReadBeginCallOutcomes) {
    // Each row names the status the begin call gives, how the answer comes, what the caller gets
    // back and how many completions follow. The failing row expects 0, because a caller who was
    // told of the failure by the return value must not hear of it again.
    const struct {
        const char* what;
        OpcUa_StatusCode begin;
        Answering answering;
        unsigned int returned;
        size_t completions;
    } cases[] = {
        {"begin call fails", OpcUa_BadConnectionClosed, Answering::Later, OpcUa_BadConnectionClosed, 0},
        {"answer inside the begin call", OpcUa_Good, Answering::AtOnce, OpcUa_Good, 1},
        {"answer later", OpcUa_Good, Answering::Later, OpcUa_Good, 1},
        {"answer from another thread", OpcUa_Good, Answering::OtherThread, OpcUa_Good, 1},
    };
    unsigned int handle = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetDeliverers();
        requester->completions.clear();
        script.beginStatus = c.begin;
        script.answering = c.answering;
        script.answerType = &OpcUa_ReadResponse_EncodeableType;
        EXPECT_EQ(code(read(++handle)), c.returned);
        // Only the "answer later" row has something parked at this point; in the failing row the
        // begin call was refused before anything was stored.
        answerAll(&OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good);
        joinAnswerers();
        const std::vector<Completion> done = requester->wait(c.completions);
        // The completion is recorded inside the callback, and the adapter may drop the open
        // request only after that, so the count is waited for and not read once.
        ASSERT_TRUE(WaitFor([&] { return session->getOpenRequestCount() == 0; }));
        // Gives a wrong second completion, or one for the unsent request, time to turn up before
        // the count is compared. Waiting for an expected count alone could not find one too many.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(requester->count(), c.completions);
        if (c.completions == 0) continue;
        EXPECT_EQ(done[0].serviceType, 8u);
        EXPECT_EQ(done[0].requestHandle, handle);
        EXPECT_EQ(done[0].userData, &userData);
        EXPECT_EQ(done[0].requestData, &requestData);
        // In the AtOnce and Later rows the deliverer is this test's own thread, in the last row it
        // is an extra one. In each of them the completion has to have run somewhere else.
        std::lock_guard<std::mutex> guard(g_deliverersLock);
        ASSERT_FALSE(g_deliverers.empty());
        for (const std::thread::id& deliverer : g_deliverers)
            EXPECT_NE(done[0].threadId, deliverer) << "the receiving thread only queues";
    }
    const std::vector<Sent> requests = sent();
    // There are four although one was refused, because a begin call is recorded before it fails.
    // The first entry is thus the refused one, and it too carried the handle and the time-out
    // hint.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].requestHandle, 1u);
    EXPECT_EQ(requests[0].timeoutHint, 4321u) << "the caller's time-out hint";
}

/* Each way an answer can come, as the Read callback sees it, for a Read of 3 nodes. Values that cannot be
 * matched to the nodes asked (another count, or none without a bad service result) are none, logged as the
 * blocking Read logs its failure; a fault keeps its own status. */
TEST_F(ClientFrame, ReadCompletions) {
    // How a row reads: "2 values for 3 nodes" sends a Good answer with 2 values and expects
    // BadUnknownResponse with count 0, since nothing tells which node has no value. "no response
    // with a good status" expects BadInvalidArgument, so that a receiver never sees Good without
    // data. A bad service result keeps its own status only when it comes without values, as "bad
    // service result" and the row before it show.
    const struct {
        const char* what;
        OpcUa_EncodeableType* type;
        OpcUa_StatusCode result, transport;
        int results, diagnostics;
        unsigned int status, count;
        bool diagnosticsGiven;
    } cases[] = {
        {"three values and infos", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 3, 3, OpcUa_Good, 3,
         true},
        {"values without infos", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 3, 0, OpcUa_Good, 3,
         false},
        {"fewer infos than values", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 3, 1, OpcUa_Good, 3,
         true},
        {"uncertain service result with values", &OpcUa_ReadResponse_EncodeableType,
         OpcUa_UncertainNoCommunicationLastUsableValue, OpcUa_Good, 3, 0,
         OpcUa_UncertainNoCommunicationLastUsableValue, 3, false},
        {"2 values for 3 nodes", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 2, 2,
         OpcUa_BadUnknownResponse, 0, false},
        {"4 values for 3 nodes", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 4, 0,
         OpcUa_BadUnknownResponse, 0, false},
        {"no values for 3 nodes", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 0, 3,
         OpcUa_BadUnknownResponse, 0, false},
        {"no values, uncertain service result", &OpcUa_ReadResponse_EncodeableType,
         OpcUa_UncertainNoCommunicationLastUsableValue, OpcUa_Good, 0, 0, OpcUa_BadUnknownResponse, 0, false},
        {"2 values for 3 nodes, bad service result", &OpcUa_ReadResponse_EncodeableType, OpcUa_BadTooManyOperations,
         OpcUa_Good, 2, 0, OpcUa_BadUnknownResponse, 0, false},
        {"bad service result", &OpcUa_ReadResponse_EncodeableType, OpcUa_BadTooManyOperations, OpcUa_Good, 0, 0,
         OpcUa_BadTooManyOperations, 0, false},
        {"service fault", &OpcUa_ServiceFault_EncodeableType, OpcUa_BadSessionIdInvalid, OpcUa_Good, 0, 0,
         OpcUa_BadSessionIdInvalid, 0, false},
        {"foreign type", &OpcUa_WriteResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 0, 0, OpcUa_BadInvalidArgument,
         0, false},
        {"time-out", nullptr, OpcUa_Good, OpcUa_BadTimeout, 0, 0, OpcUa_BadTimeout, 0, false},
        {"no response with a good status", nullptr, OpcUa_Good, OpcUa_Good, 0, 0, OpcUa_BadInvalidArgument, 0,
         false},
    };
    LogCapture log;
    unsigned int handle = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        requester->completions.clear();
        log.clear();
        // Each row asks for 3 nodes, so the `results` column is to be read against 3.
        ASSERT_EQ(code(read(++handle, 3)), OpcUa_Good);
        const std::vector<Pending> pending = takePending();
        ASSERT_EQ(pending.size(), 1u);
        Deliver(pending[0], c.type, c.result, c.transport, c.results, c.diagnostics);
        const std::vector<Completion> done = requester->wait(1);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, c.status);
        EXPECT_EQ(done[0].count, c.count);
        EXPECT_EQ(done[0].values.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(done[0].values[0], 100);
        }
        EXPECT_EQ(done[0].diagnostics, c.diagnosticsGiven);
        // The log text must be there exactly when the status is BadUnknownResponse. The comparison
        // works both ways, so a message logged for a time-out or a fault fails the test as well.
        bool logged = false;
        for (const CapturedRecord& r : log.records())
            logged |= r.message == "Error while processing Read: BadUnknownResponse";
        EXPECT_EQ(logged, c.status == OpcUa_BadUnknownResponse);
    }
}

namespace {

// The Warning records of items the client made their own status.
std::vector<std::string> ItemStatusRecords(LogCapture& log) {
    // Keeps only Warning records that hold the fixed part of the message, so other log output
    // during a test does not disturb the comparison.
    std::vector<std::string> found;
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Warning &&
            r.message.find("items the client cannot hold") != std::string::npos)
            found.push_back(r.message);
    return found;
}

}  // namespace

/* A value the client cannot hold is that node's status, as in the blocking
 * Read; the other values still arrive. Good with an empty value would say the
 * server sent nothing. */
TEST_F(ClientFrame, AReadValueTheClientCannotHoldIsItsStatus) {
    LogCapture log;
    ASSERT_EQ(code(read(90, 3)), OpcUa_Good);
    const std::vector<Pending> pending = takePending();
    ASSERT_EQ(pending.size(), 1u);
    // Three values of which the one at index 1 cannot be converted. The count still matches the
    // nodes asked, so the answer as a whole stays Good.
    Deliver(pending[0], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 3, 0, 1);
    const std::vector<Completion> done = requester->wait(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, OpcUa_Good);
    ASSERT_EQ(done[0].count, 3u);
    // The middle 0 is what an empty value reads as; the server had put 101 there. The neighbours
    // keep their places, so values can still be matched to nodes by index.
    EXPECT_EQ(done[0].values, (std::vector<int>{100, 0, 102}));
    EXPECT_EQ(done[0].codes, (std::vector<unsigned int>{OpcUa_Good, OpcUa_BadInvalidArgument, OpcUa_Good}));
    // One Warning record tells why that item went Bad; a Read whose values all converted writes none.
    EXPECT_EQ(ItemStatusRecords(log), std::vector<std::string>{"Read: 1 of 3 items the client cannot hold have a "
                                                               "status of their own: #1 BadInvalidArgument"});
    // The second half repeats the Read with values that all convert, to show that the Warning
    // comes from the bad item and not from each Read.
    log.clear();
    requester->completions.clear();
    ASSERT_EQ(code(read(91, 3)), OpcUa_Good);
    const std::vector<Pending> held = takePending();
    ASSERT_EQ(held.size(), 1u);
    Deliver(held[0], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 3);
    ASSERT_EQ(requester->wait(1).size(), 1u);
    EXPECT_TRUE(ItemStatusRecords(log).empty());
}

// A refused call sends nothing and leaves no open request.
TEST_F(ClientFrame, ReadRefusals) {
    std::vector<ReadValueIdStruct> nodes(1);
    // Each of these calls has one thing wrong: first no caller, then no callback, then no session,
    // then a count of 2 without an array. All the rest is valid, so the status can only come from
    // that one argument.
    EXPECT_EQ(code(stack->clientAsyncRead(session.get(), 0, static_cast<tagEnumTimestampsToReturn>(2), 1, nodes.data(),
                                          nullptr, 1, nullptr, &Requester::Record, nullptr, 0)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientAsyncRead(session.get(), 0, static_cast<tagEnumTimestampsToReturn>(2), 1, nodes.data(),
                                          requester.get(), 1, nullptr, nullptr, nullptr, 0)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientAsyncRead(nullptr, 0, static_cast<tagEnumTimestampsToReturn>(2), 1, nodes.data(),
                                          requester.get(), 1, nullptr, &Requester::Record, nullptr, 0)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientAsyncRead(session.get(), 0, static_cast<tagEnumTimestampsToReturn>(2), 2, nullptr,
                                          requester.get(), 1, nullptr, &Requester::Record, nullptr, 0)),
              OpcUa_BadInvalidArgument);
    {
        LogCapture log;
        // The session still has its open channel here, so the refusal and its log text come from
        // the session's state alone.
        session->setActualState(QxClientSession::SessionStateDisconnected);
        EXPECT_EQ(code(read(1)), OpcUa_BadInvalidState);
        bool logged = false;
        for (const CapturedRecord& r : log.records()) logged |= r.message == "Session is not connected.";
        EXPECT_TRUE(logged);
        session->setActualState(QxClientSession::SessionStateConnected);
    }
    // The opposite case: marked connected but without a channel. Setting the state is needed,
    // since otherwise the earlier check would refuse the call with the same status.
    KwCmnPointer<QxClientSession> channelless = newSession();
    channelless->setActualState(QxClientSession::SessionStateConnected);
    EXPECT_EQ(code(stack->clientAsyncRead(channelless.get(), 0, static_cast<tagEnumTimestampsToReturn>(2), 1,
                                          nodes.data(), requester.get(), 1, nullptr, &Requester::Record, nullptr, 0)),
              OpcUa_BadInvalidState);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(session->getOpenRequestCount(), 0u);
}

namespace {

/* A processor of the test's own given to a session for as long as it is in
 * scope. However the test ends (a failed assertion returns early), the
 * session lets go of it, and a started one has run its last item, before it
 * goes: the fixture's tear-down delivers the answers still parked, and one
 * queued on a processor gone with the test's frame would signal its event in
 * freed stack memory. */
class SessionsProcessor {
public:
    // The session keeps only a pointer to the processor, so both must outlive this object: declare
    // the processor before it. beforeStop is for a test that holds the processor's thread and has
    // to let it go before it can be stopped.
    SessionsProcessor(QxClientSession* session, WorkItemProcessor& processor, std::function<void()> beforeStop = {})
        : m_session(session), m_processor(processor), m_beforeStop(std::move(beforeStop)) {
        m_session->registerWorkItemProcessor(&m_processor);
    }
    // Unregistering comes first, so that no new answer is queued on a processor that is about to
    // stop. beforeStop then frees the thread, and the wait has no limit, since the items still
    // queued use objects of the test's frame. A processor that was never started is not running
    // and is skipped.
    ~SessionsProcessor() {
        m_session->unregisterWorkItemProcessor();
        if (m_beforeStop) m_beforeStop();
        if (m_processor.isRunning()) {
            m_processor.stop();
            m_processor.wait(NaltoUtil::Event::Infinite);
        }
    }

private:
    QxClientSession* m_session;
    WorkItemProcessor& m_processor;
    std::function<void()> m_beforeStop;
};

}  // namespace

// A completion no thread takes is not dropped: whoever waits for it hears of it, on the receiving thread.
TEST_F(ClientFrame, AnswerNoThreadTakesIsCompletedWhereItArrives) {
    WorkItemProcessor stopped;  // never started: it refuses every item
    // Held by pointer so that the test can give the processor back before its checks, while an
    // early return through a failed assertion still does so.
    std::unique_ptr<SessionsProcessor> given(new SessionsProcessor(session.get(), stopped));
    ASSERT_EQ(code(read(7)), OpcUa_Good);
    const std::vector<Pending> pending = takePending();
    ASSERT_EQ(pending.size(), 1u);
    std::thread receiver([&] {
        pthread_setname_np(pthread_self(), "receiver");
        Deliver(pending[0], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 1);
    });
    // After the join the completion must have happened already: with no thread to take it, it ran
    // inside Deliver on the receiver. That is why the count is compared at once, without waiting.
    receiver.join();
    given.reset();
    ASSERT_EQ(requester->count(), 1u);
    EXPECT_EQ(requester->completions[0].status, OpcUa_Good);
    EXPECT_EQ(requester->completions[0].thread, "receiver");
    EXPECT_EQ(session->getOpenRequestCount(), 0u);
}

// Answers arriving on a receiving thread while the session completes what is open (at a disconnect): every
// request is completed once - by whichever takes it out of the open set first - and each record freed once.
// The last quarter's answers only come after the session's completion, so that path is always taken, however
// the threads are scheduled; the first three quarters race it.
TEST_F(ClientFrame, AnswersRacingTheSessionsOwnCompletion) {
    constexpr unsigned int cRequests = 200;
    // Requests 1 to 150 are answered while the session completes its open ones; 151 to 200 are
    // answered after that.
    constexpr unsigned int cRacing = 150;
    // Each disconnect completion now takes at least 100 microseconds, which stretches the
    // session's own pass over its requests and gives the racing answers more chances to meet it.
    requester->slowDisconnects = true;
    for (unsigned int i = 1; i <= cRequests; ++i) ASSERT_EQ(code(read(i)), OpcUa_Good);
    std::vector<Pending> pending = takePending();
    ASSERT_EQ(pending.size(), cRequests);
    // Holds the receiver back until the thread really exists, so that its start-up time does not
    // decide the race.
    std::atomic<bool> go{false};
    std::thread receiver([&] {
        while (!go) std::this_thread::yield();
        for (unsigned int i = 0; i < cRacing; ++i)
            Deliver(pending[i], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 1);
    });
    go = true;
    // A short lead for the receiver, so that some answers tend to win. The checks below hold
    // however many do.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    session->completeOpenRequests(QxStatus(OpcUa_BadDisconnect));
    receiver.join();
    // These records were completed by the session before their answers come. The callback must
    // find them gone from the open set and neither complete them again nor read one that was
    // already freed.
    std::thread late([&] {
        for (unsigned int i = cRacing; i < cRequests; ++i)
            Deliver(pending[i], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 1);
    });
    late.join();
    // After this no completion can still arrive, so the counts below are final. The tear-down
    // calls destroy again, which does no harm.
    ServerWorkItemProcessor::destroy();  // runs what is still queued
    EXPECT_EQ(session->getOpenRequestCount(), 0u);
    std::lock_guard<std::mutex> guard(requester->lock);
    // 200 different handles with exactly one completion each. Together the two checks rule out a
    // lost request as well as a doubled one.
    ASSERT_EQ(requester->perHandle.size(), cRequests);
    for (const auto& entry : requester->perHandle) EXPECT_EQ(entry.second, 1) << "request " << entry.first;
    size_t disconnected = 0;
    for (const Completion& c : requester->completions) disconnected += c.status == OpcUa_BadDisconnect;
    // The 50 late requests had no answer when the session completed them, so at least these carry
    // BadDisconnect. How many of the 150 racing ones do depends on the threads.
    EXPECT_GE(disconnected, static_cast<size_t>(cRequests - cRacing));
}

TEST_F(ClientFrame, DoneServerRequestStampsOnlyGood) {
    const struct {
        OpcUa_StatusCode status;
        bool stamps;
    } cases[] = {{OpcUa_Good, true}, {OpcUa_GoodCompletesAsynchronously, true}, {OpcUa_UncertainInitialValue, false},
                 {OpcUa_BadTimeout, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // 1 is a mark that no real tick is expected to equal, so any other value afterwards means
        // that the call stamped the session. An uncertain status must leave it alone just like a
        // bad one.
        session->setLastServerRequestTick(1);
        EXPECT_EQ(code(FoundationStack::clientDoneServerRequest(session.get(), QxStatus(c.status))), OpcUa_Good);
        EXPECT_EQ(session->getLastServerRequestTick() != 1, c.stamps);
    }
    // Without a session there is nothing to stamp, and the call still answers Good.
    EXPECT_EQ(code(FoundationStack::clientDoneServerRequest(nullptr, QxStatus(OpcUa_Good))), OpcUa_Good);
}

// ---------------------------------------------------------------- channel and session services

namespace {

// One asynchronous session service started by the test.
struct SessionService {
    // Also the name the stub records, so the test can check that the right begin call was made.
    const char* name;
    OpcUa_EncodeableType* expected;
    // False for CloseSession, whose callback is given a status only.
    bool carriesResponse;
    // Gives the four calls one shape, so the tables can run them alike. The last argument is the
    // request handle; the callback is always Requester::Record.
    std::function<tagEnumStatusCode(FoundationStack&, QxClientSession*, Refcounted*, unsigned int)> start;
};

// CloseSession is last in the list. It changes the session's subscriptions and timers, so the
// other services run before it.
std::vector<SessionService> SessionServices() {
    return {
        {"GetEndpoints", &OpcUa_GetEndpointsResponse_EncodeableType, true,
         [](FoundationStack& stack, QxClientSession* s, Refcounted* r, unsigned int h) {
             OpcUa_String url;
             OpcUa_String_Initialize(&url);
             return stack.clientGetEndpointsAsync(s, url, 0, nullptr, 0, nullptr, r, h, &Requester::Record);
         }},
        {"CreateSession", &OpcUa_CreateSessionResponse_EncodeableType, true,
         [](FoundationStack& stack, QxClientSession* s, Refcounted* r, unsigned int h) {
             return stack.clientCreateSessionAsync(s, r, h, &Requester::Record);
         }},
        {"ActivateSession", &OpcUa_ActivateSessionResponse_EncodeableType, true,
         [](FoundationStack& stack, QxClientSession* s, Refcounted* r, unsigned int h) {
             return stack.clientActivateSessionAsync(s, r, h, &Requester::Record);
         }},
        {"CloseSession", &OpcUa_CloseSessionResponse_EncodeableType, false,
         [](FoundationStack& stack, QxClientSession* s, Refcounted* r, unsigned int h) {
             return stack.clientCloseSessionAsync(s, true, r, h, &Requester::Record);
         }},
    };
}

}  // namespace

// Every way an answer can come, for each session service: the callback gets the service's status and the
// stack's response only when it is the expected one.
TEST_F(ClientFrame, SessionServiceCompletions) {
    // When expectedType is set, the answer has the service's own response type and `type` is
    // ignored. A bad service result in that response still hands the response over, as it may say
    // more than the status; a fault, a foreign type or a time-out gives none.
    const struct {
        const char* what;
        bool expectedType;  // else the type below
        OpcUa_EncodeableType* type;
        OpcUa_StatusCode result, transport;
        unsigned int status;
        bool response;
    } cases[] = {
        {"answer", true, nullptr, OpcUa_Good, OpcUa_Good, OpcUa_Good, true},
        {"bad service result", true, nullptr, OpcUa_BadIdentityTokenRejected, OpcUa_Good,
         OpcUa_BadIdentityTokenRejected, true},
        {"service fault", false, &OpcUa_ServiceFault_EncodeableType, OpcUa_BadSessionIdInvalid, OpcUa_Good,
         OpcUa_BadSessionIdInvalid, false},
        {"foreign type", false, &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, OpcUa_BadInvalidArgument,
         false},
        {"time-out", false, nullptr, OpcUa_Good, OpcUa_BadTimeout, OpcUa_BadTimeout, false},
    };
    unsigned int handle = 0;
    // Each service is run through each row, with a new handle each time, so a completion left from
    // the row before would show by its handle.
    for (const SessionService& service : SessionServices()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(service.name) + ": " + c.what);
            requester->completions.clear();
            ASSERT_EQ(code(service.start(*stack, session.get(), requester.get(), ++handle)), OpcUa_Good);
            const std::vector<Pending> pending = takePending();
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0].service, service.name);
            Deliver(pending[0], c.expectedType ? service.expected : c.type, c.result, c.transport);
            const std::vector<Completion> done = requester->wait(1);
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].status, c.status);
            EXPECT_EQ(done[0].requestHandle, handle);
            EXPECT_EQ(done[0].response, c.response && service.carriesResponse);
        }
    }
    EXPECT_TRUE(WaitFor([&] { return session->getOpenRequestCount() == 0; }));
}

// A refused begin call leaves no open request and brings no completion; missing arguments and a missing
// channel are refused before anything is sent.
TEST_F(ClientFrame, SessionServiceRefusals) {
    // Stays bad for the whole test. A call that wrongly got past an argument check would show this
    // status and also add an entry to `sent`.
    script.beginStatus = OpcUa_BadConnectionClosed;
    for (const SessionService& service : SessionServices()) {
        SCOPED_TRACE(service.name);
        EXPECT_EQ(code(service.start(*stack, session.get(), requester.get(), 1)), OpcUa_BadConnectionClosed);
        EXPECT_EQ(session->getOpenRequestCount(), 0u);
        EXPECT_EQ(code(service.start(*stack, nullptr, requester.get(), 1)), OpcUa_BadInvalidArgument);
        // This session has no channel, which is found before the begin call, hence BadInvalidState
        // and not the scripted status.
        KwCmnPointer<QxClientSession> channelless = newSession();
        EXPECT_EQ(code(service.start(*stack, channelless.get(), requester.get(), 1)), OpcUa_BadInvalidState);
    }
    EXPECT_EQ(code(stack->clientCreateSessionAsync(session.get(), nullptr, 1, &Requester::Record)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientActivateSessionAsync(session.get(), requester.get(), 1, nullptr)),
              OpcUa_BadInvalidArgument);
    // One recorded call for each service: the first one in the loop. The calls with a null
    // session, without a channel, or without a caller or callback add none.
    EXPECT_EQ(sent().size(), SessionServices().size()) << "only the refused begin calls reached the stack";
    // Leaves time for a completion that should not come; a begin call that failed was already
    // reported by its return value.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(requester->count(), 0u);
}

// GetEndpoints checks its arrays against their counts: none with count 0 is sent, a count without its array
// is refused and named.
TEST_F(ClientFrame, GetEndpointsArraysAndCounts) {
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    LogCapture log;
    // Here the second pair, the profile URIs, has a count of 2 and no array; in the next call it
    // is the first pair, the locale ids, with a count of 1.
    EXPECT_EQ(code(stack->clientGetEndpointsAsync(session.get(), url, 0, nullptr, 2, nullptr, requester.get(), 1,
                                                  &Requester::Record)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientGetEndpointsAsync(session.get(), url, 1, nullptr, 0, nullptr, requester.get(), 1,
                                                  &Requester::Record)),
              OpcUa_BadInvalidArgument);
    std::vector<std::string> errors;
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Error) errors.push_back(r.message);
    // One error for each refused call, in the order of the calls, and each names the array at
    // fault. The comparison is of the whole list, so an extra error fails too.
    EXPECT_EQ(errors, (std::vector<std::string>{"NULL in profile URI's", "NULL in locale Id's"}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(code(stack->clientGetEndpointsAsync(session.get(), url, 0, nullptr, 0, nullptr, requester.get(), 1,
                                                  &Requester::Record)),
              OpcUa_Good);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].locales, 0);
}

// CreateSession asks for a session without a token of its own; the client nonce is the session's before the
// request leaves, also when it then does not.
TEST_F(ClientFrame, CreateSessionRequest) {
    // The session is given a token on purpose. The request must still go out with a null token,
    // because it is the call that asks the server for one, and a token left from an earlier
    // session must not be sent.
    NodeIdStruct token;
    token.m_identifierType = 0;
    token.m_identifier.numeric = 77;
    ASSERT_EQ(code(session->setAuthenticationToken(token)), OpcUa_Good);
    ASSERT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Session, 4567)), OpcUa_Good);
    // The second round lets the begin call fail. The nonce must be stored by then all the same,
    // which shows that it is stored before the send and not on success.
    for (OpcUa_StatusCode begin : {OpcUa_Good, OpcUa_BadConnectionClosed}) {
        SCOPED_TRACE(begin);
        script.beginStatus = begin;
        ByteStringStruct before;
        ASSERT_EQ(code(session->getClientNonce(before)), OpcUa_Good);
        ASSERT_EQ(code(stack->clientCreateSessionAsync(session.get(), requester.get(), 9, &Requester::Record)), begin);
        const Sent request = sent().back();
        EXPECT_EQ(request.service, "CreateSession");
        EXPECT_TRUE(request.authenticationTokenNull);
        // The first comparison ties the hint to the service's own time-out, the second to the
        // value set above, so a default that happens to agree with itself is not enough.
        EXPECT_EQ(request.timeoutHint, session->getTimeout(ServiceType_CreateSession));
        EXPECT_EQ(request.timeoutHint, 4567u);
        EXPECT_EQ(request.requestHandle, 9u);
        // 32 bytes is the shortest nonce accepted here, also for a session without a security
        // policy.
        EXPECT_GE(request.clientNonce.size(), 32u);
        ByteStringStruct stored;
        ASSERT_EQ(code(session->getClientNonce(stored)), OpcUa_Good);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.getData()), stored.getLength()), request.clientNonce);
        // `before` was read ahead of the call. In the second round it holds the nonce of the
        // first, so a nonce that is made once and used again would be found.
        EXPECT_NE(std::string(reinterpret_cast<const char*>(before.getData()), before.getLength()), request.clientNonce)
            << "a fresh nonce each time";
    }
}

// The blocking ActivateSession, used for a change of user: a good answer's server nonce is the session's; a
// bad service result is answered and named.
TEST_F(ClientFrame, BlockingActivateSession) {
    // No user identity was set, so the request is expected to carry an anonymous token, which has
    // nothing to sign.
    ASSERT_EQ(code(stack->clientActivateSession(session.get())), OpcUa_Good);
    ByteStringStruct nonce;
    ASSERT_EQ(code(session->getServerNonce(nonce)), OpcUa_Good);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nonce.getData()), nonce.getLength()), script.serverNonce);
    EXPECT_EQ(sent().back().identityTypeId, OpcUa_AnonymousIdentityToken_EncodeableType.TypeId);
    EXPECT_TRUE(sent().back().userTokenSignature.empty());

    // The server now refuses the user and sends a nonce of 'x' with it. The session must keep the
    // 32 'n' bytes from the first call, because that is what the next activation has to sign.
    script.activateResult = OpcUa_BadUserAccessDenied;
    script.serverNonce = std::string(32, 'x');
    LogCapture log;
    EXPECT_EQ(code(stack->clientActivateSession(session.get())), OpcUa_BadUserAccessDenied);
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged |= r.message == "Bad response received for activate session: BadUserAccessDenied";
    EXPECT_TRUE(logged);
    ASSERT_EQ(code(session->getServerNonce(nonce)), OpcUa_Good);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nonce.getData()), nonce.getLength()), std::string(32, 'n'))
        << "a refused activation keeps the nonce";

    // A failure of the transport comes back as its own status, before any service result is looked
    // at.
    script.beginStatus = OpcUa_BadTimeout;
    EXPECT_EQ(code(stack->clientActivateSession(session.get())), OpcUa_BadTimeout);
    KwCmnPointer<QxClientSession> channelless = newSession();
    EXPECT_EQ(code(stack->clientActivateSession(channelless.get())), OpcUa_BadInvalidState);
}

// CloseSession takes every connected subscription off the session and marks it disconnected before the
// request leaves - also when it then does not leave.
TEST_F(ClientFrame, CloseSessionDisconnectsSubscriptionsFirst) {
    for (OpcUa_StatusCode begin : {OpcUa_Good, OpcUa_BadConnectionClosed}) {
        SCOPED_TRACE(begin);
        KwCmnPointer<QxClientSubscription> a(new TestSubscription()), b(new TestSubscription());
        for (QxClientSubscription* s : {a.get(), b.get()}) {
            // The subscriptions must be both connected and listed with the session, since
            // CloseSession has to undo both.
            s->changeConnectionState(true);
            ASSERT_EQ(code(session->addConnectedSubscription(s)), OpcUa_Good);
        }
        // Start values that the checks below would reject: if the hook never ran, 99 and true
        // would remain and the test would fail.
        size_t listedAtSend = 99;
        bool connectedAtSend = true;
        // Runs inside the begin call, so it sees the session and the subscriptions at the moment
        // the request leaves. What is true after the call would not tell in which order things
        // were done.
        script.duringBegin = [&] {
            listedAtSend = session->getConnectedSubscriptions().size();
            connectedAtSend = a->isConnected() || b->isConnected();
        };
        script.beginStatus = begin;
        EXPECT_EQ(code(stack->clientCloseSessionAsync(session.get(), true, requester.get(), 3, &Requester::Record)),
                  begin);
        EXPECT_EQ(listedAtSend, 0u);
        EXPECT_FALSE(connectedAtSend);
        EXPECT_TRUE(session->getConnectedSubscriptions().empty());
        EXPECT_FALSE(a->isConnected());
        // The hook refers to variables of this loop pass and must be gone before they are. The
        // next pass installs its own.
        script.duringBegin = nullptr;
    }
}

// CloseSession stops the session's keep-alive and Publish timers before the request leaves (also when it
// then does not leave); the connection monitoring stays on the scheduler.
TEST_F(ClientFrame, CloseSessionStopsKeepAliveAndPublishButNotMonitoring) {
    // Remembers whether a scheduler existed already, so that the test destroys only one it made
    // itself.
    const bool made = Scheduler::acquire() == nullptr;
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);
    for (OpcUa_StatusCode begin : {OpcUa_Good, OpcUa_BadConnectionClosed}) {
        SCOPED_TRACE(begin);
        // The scheduler may hold other actions, so the checks are made against this count and not
        // against fixed numbers.
        const size_t before = scheduler->timerThread().scheduledCount();
        for (NaltoUtil::ScheduledAction* action :
             {&session->pingAction(), &session->publishRequestAction(), &session->monitorAction()})
            ASSERT_EQ(code(scheduler->addAction(action)), OpcUa_Good);
        size_t scheduledAtSend = 99;
        script.duringBegin = [&] { scheduledAtSend = scheduler->timerThread().scheduledCount(); };
        script.beginStatus = begin;
        EXPECT_EQ(code(stack->clientCloseSessionAsync(session.get(), true, requester.get(), 3, &Requester::Record)),
                  begin);
        // Three actions were added and two must be off again when the request leaves, so just the
        // monitoring remains above the starting count.
        EXPECT_EQ(scheduledAtSend, before + 1);
        // Removing an action that is not scheduled answers BadInternalError, which here is the
        // proof that CloseSession had taken it off. Only the monitoring action can still be
        // removed, and doing so also clears the scheduler for the next pass.
        EXPECT_EQ(code(scheduler->removeAction(&session->pingAction())), OpcUa_BadInternalError);
        EXPECT_EQ(code(scheduler->removeAction(&session->publishRequestAction())), OpcUa_BadInternalError);
        EXPECT_EQ(code(scheduler->removeAction(&session->monitorAction())), OpcUa_Good) << "monitoring stays";
        script.duringBegin = nullptr;
    }
    if (made) Scheduler::destroy();
}

// The blocking open gives each session a channel of its own; a failed open leaves neither the session on a
// channel nor a channel behind.
TEST_F(ClientFrame, BlockingOpenTakesAChannelOfItsOwn) {
    // The fixture's own channel is counted in this, so the checks compare with it.
    const size_t before = stack->getSecureChannelCount();
    KwCmnPointer<QxClientSession> second = newSession();
    ASSERT_EQ(code(stack->clientOpenSecureChannel(second.get())), OpcUa_Good);
    EXPECT_FALSE(second->getChannelSharing());
    EXPECT_EQ(stack->getSecureChannelCount(), before + 1);
    EXPECT_NE(second->getSecureChannel().get(), session->getSecureChannel().get());
    // A session that already has a channel is refused. Opening again would otherwise replace the
    // first channel and leave nobody to close it.
    EXPECT_EQ(code(stack->clientOpenSecureChannel(second.get())), OpcUa_BadInvalidState) << "one channel a session";

    // The failing open comes after a good one, so the count shows that only the failed channel was
    // taken away and the second session's stayed.
    script.connectStatus = OpcUa_BadTimeout;
    KwCmnPointer<QxClientSession> third = newSession();
    EXPECT_EQ(code(stack->clientOpenSecureChannel(third.get())), OpcUa_BadTimeout);
    EXPECT_TRUE(third->getSecureChannel().isNull());
    EXPECT_EQ(stack->getSecureChannelCount(), before + 1);

    EXPECT_EQ(code(stack->clientCloseSecureChannel(second.get())), OpcUa_Good);
    EXPECT_EQ(stack->getSecureChannelCount(), before);
    // After the close the session has no channel, and closing once more is an error and not a
    // silent success.
    EXPECT_EQ(code(stack->clientCloseSecureChannel(second.get())), OpcUa_BadInvalidState);
}

// FindServers hands out nothing unless both the call and the service result are Good.
TEST_F(ClientFrame, FindServersHandsOutOnlyAGoodAnswer) {
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    // Uncertain is in the list because it is neither good nor bad: a check for bad alone would let
    // its answer through.
    for (OpcUa_StatusCode result : {OpcUa_Good, OpcUa_BadTooManyOperations, OpcUa_UncertainInitialValue}) {
        SCOPED_TRACE(result);
        script.findResult = result;
        // Starts at -1, so the checks below also show that a refused answer sets the count to 0.
        // The loop that clears the servers relies on that count.
        OpcUa_Int32 count = -1;
        OpcUa_ApplicationDescription* servers = nullptr;
        EXPECT_EQ(code(stack->clientFindServers(session.get(), &url, 0, nullptr, 0, nullptr, &count, &servers)),
                  result);
        EXPECT_EQ(count, OpcUa_IsGood(result) ? 2 : 0);
        EXPECT_EQ(servers != nullptr, OpcUa_IsGood(result));
        // The caller owns the list: the content of each record is cleared first, then the array is
        // freed. A refused answer has count 0 and a null array, so nothing is cleared.
        for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_ApplicationDescription_Clear(&servers[i]);
        OpcUa_Memory_Free(servers);
    }
}

// ---------------------------------------------------------------- user tokens under a signing policy

class KeyedApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// Adds to the fixture a PKI, an application key and a signing policy on the session. The channel
// itself was opened without security before, so only what ActivateSession signs is affected.
class ClientFrameSigned : public ClientFrame {
protected:
    // Keys and certificates are made once for the whole suite, as making them for each test would
    // be slow. The private key is written once more as an RSA key in DER form, because the
    // application's key is handed to the stack as those bytes; the key file itself is still used
    // for the user's token.
    static void SetUpTestSuite() {
        s_pki = new TestPki();
        if (s_pki->ok())
            (void)system(("cd '" + s_pki->dir() +
                          "' && openssl rsa -in leaf.key -traditional -outform DER -out leaf.rsa.der >/dev/null 2>&1")
                             .c_str());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_pki->ok());
        ClientFrame::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function. Without this
        // check the rest would go on with a stack that may be null.
        if (HasFatalFailure()) return;
        ASSERT_EQ(code(stack->initializePKI(s_pki->path("trusted"), s_pki->path("issuers"), "",
                                            OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
                  OpcUa_Good);
        // The leaf is the application, the server and the user at once.
        const std::vector<unsigned char> key = s_pki->bytes("leaf.rsa.der");
        // Also catches a conversion by the command-line tool that did not work, since its exit
        // status is not looked at when the suite is set up.
        ASSERT_FALSE(key.empty());
        application = new KeyedApplication();
        // The adapter finds the application, and with it the key it signs with, through this
        // static pointer. The fixture's own pointer is what keeps the object alive.
        QxApplication::m_instance = application.get();
        OpcUa_Key& own = application->getInfo().m_privateKey;
        own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // The key bytes lie in the stack's memory because TearDown clears the key with the stack's
        // own function, which frees them.
        own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.size())));
        memcpy(own.Key.Data, key.data(), key.size());
        own.Key.Length = static_cast<OpcUa_Int32>(key.size());
        certificate = s_pki->bytes("leaf.der");
        // The channel is open already; the session's policy now governs what ActivateSession signs.
        ASSERT_EQ(code(session->setServerCertificate_API(static_cast<unsigned int>(certificate.size()),
                                                         certificate.data())),
                  OpcUa_Good);
        ASSERT_EQ(code(session->setSecurityPolicy_API(OpcUa_SecurityPolicy_Basic256Sha256)), OpcUa_Good);
        // The test keeps its own copy, since it needs the same nonce again to verify the signature
        // the user token carried.
        nonce = std::string(32, 's');
        script.serverNonce = nonce;  // each activation keeps the nonce it signed with
        ASSERT_EQ(code(session->setServerNonce(ByteStringStruct(32, reinterpret_cast<const unsigned char*>(nonce.data())))),
                  OpcUa_Good);
    }
    // The key is cleared while the application still exists, and the PKI is ended before the base
    // class lets go of the stack. The null checks are for a SetUp that stopped early, after which
    // this still runs.
    void TearDown() override {
        if (!application.isNull()) OpcUa_Key_Clear(&application->getInfo().m_privateKey);
        if (!stack.isNull()) stack->terminatePKI();
        ClientFrame::TearDown();
        application = nullptr;
    }
    static TestPki* s_pki;
    KwCmnPointer<KeyedApplication> application;
    std::vector<unsigned char> certificate;
    std::string nonce;
};
TestPki* ClientFrameSigned::s_pki = nullptr;

// Only a certificate token is signed, with its own key; a user name or issued token is sent unsigned, so that
// a recorded exchange offers nothing to test password guesses against. An empty user token policy is the
// session's.
TEST_F(ClientFrameSigned, OnlyCertificateTokensAreSigned) {
    // `type` chooses how the token is built in the loop, typeId is what must go over the wire, and
    // signedToken says whether a user signature goes with it. Only the certificate row expects
    // one.
    const struct {
        const char* what;
        int type;
        unsigned int typeId;
        bool signedToken;
    } cases[] = {
        {"anonymous", UserIdentityTokenStruct::Anonymous, OpcUa_AnonymousIdentityToken_EncodeableType.TypeId, false},
        {"user name", UserIdentityTokenStruct::UserName, OpcUa_UserNameIdentityToken_EncodeableType.TypeId, false},
        {"issued", UserIdentityTokenStruct::IssuedToken, OpcUa_IssuedIdentityToken_EncodeableType.TypeId, false},
        {"certificate", UserIdentityTokenStruct::Certificate, OpcUa_X509IdentityToken_EncodeableType.TypeId, true},
    };
    const ByteStringStruct serverCertificate(static_cast<unsigned int>(certificate.size()), certificate.data());
    const ByteStringStruct serverNonce(32, reinterpret_cast<const unsigned char*>(nonce.data()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserIdentityTokenStruct token;
        // Each branch sets only what its kind of token needs. The user name token has a policy id
        // of its own; the others leave it unset, which covers the rule for an empty one.
        if (c.type == UserIdentityTokenStruct::UserName) {
            UserNameIdentityTokenStruct user;
            user.setUserName("user1");
            user.setPassword(9, reinterpret_cast<const unsigned char*>("password1"));
            user.setPolicyId(std::string("pw"));
            ASSERT_EQ(code(token.setUserNameIdentityToken(user)), OpcUa_Good);
        } else if (c.type == UserIdentityTokenStruct::IssuedToken) {
            IssuedIdentityTokenStruct issued;
            issued.setData(5, reinterpret_cast<const unsigned char*>("token"));
            ASSERT_EQ(code(token.setIssuedIdentityToken(issued)), OpcUa_Good);
        } else if (c.type == UserIdentityTokenStruct::Certificate) {
            X509IdentityTokenStruct x509;
            x509.setCertificate(static_cast<unsigned int>(certificate.size()), certificate.data());
            // The token needs the private key next to the certificate, since the signature has to
            // prove that the user holds it. The key is not part of what is sent.
            ASSERT_EQ(code(x509.loadPrivateKey(s_pki->path("leaf.key"), "")), OpcUa_Good);
            ASSERT_EQ(code(token.setX509IdentityToken(x509)), OpcUa_Good);
        } else {
            ASSERT_EQ(code(token.setAnonymousIdentityToken(AnonymousIdentityTokenStruct())), OpcUa_Good);
        }
        ASSERT_EQ(code(session->setUserIdentityToken_API(&token)), OpcUa_Good);
        ASSERT_EQ(code(stack->clientActivateSession(session.get())), OpcUa_Good);
        // The last recorded call is the activation just made; the earlier rows' calls are still in
        // the list before it.
        const Sent request = sent().back();
        EXPECT_EQ(request.identityTypeId, c.typeId);
        EXPECT_FALSE(request.clientSignature.empty()) << "the application signs the server's certificate and nonce";
        EXPECT_EQ(request.userTokenSignature.empty(), !c.signedToken);
        // For an unsigned token the algorithm must be empty too, so that the request does not
        // announce a signature it does not have.
        if (!c.signedToken) {
            EXPECT_EQ(request.userTokenAlgorithm, "");
            continue;
        }
        EXPECT_EQ(request.userTokenAlgorithm, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
        // Builds the stack's structure again from the recorded strings, because the one in the
        // request is gone by now. Checking that bytes were sent would not be enough: the signature
        // must verify against the user's certificate over the server's certificate and nonce.
        OpcUa_SignatureData signature;
        OpcUa_SignatureData_Initialize(&signature);
        OpcUa_String_AttachCopy(&signature.Algorithm, request.userTokenAlgorithm.c_str());
        signature.Signature.Data =
            static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(request.userTokenSignature.size())));
        memcpy(signature.Signature.Data, request.userTokenSignature.data(), request.userTokenSignature.size());
        signature.Signature.Length = static_cast<OpcUa_Int32>(request.userTokenSignature.size());
        // The same leaf certificate is passed twice, since it is both the server's, which was
        // signed over, and the user's, whose key signed.
        EXPECT_EQ(code(FoundationStack::validateSignature(OpcUa_SecurityPolicy_Basic256Sha256, serverCertificate,
                                                          serverCertificate, serverNonce, signature)),
                  OpcUa_Good);
        // Frees the algorithm text and the signature bytes, both of which were allocated from the
        // stack's memory above.
        OpcUa_SignatureData_Clear(&signature);
    }
}

// The asynchronous open lets sessions of equal settings share one channel that is still connecting; one that
// cannot start connecting leaves no channel behind.
TEST_F(ClientFrame, AsynchronousOpenSharesAChannel) {
    const size_t before = stack->getSecureChannelCount();
    const tagEnumMessageSecurityMode none = static_cast<tagEnumMessageSecurityMode>(1);
    KwCmnPointer<QxClientSession> a = newSession(), b = newSession();
    // Starts a connect that the stub accepts but never finishes. The second session has the same
    // URL, mode and policy and so joins this channel while it is still connecting.
    ASSERT_EQ(code(stack->clientOpenSecureChannelAsync(a.get(), none, OpcUa_SecurityPolicy_None)), OpcUa_Good);
    ASSERT_EQ(code(stack->clientOpenSecureChannelAsync(b.get(), none, OpcUa_SecurityPolicy_None)), OpcUa_Good);
    EXPECT_EQ(a->getSecureChannel().get(), b->getSecureChannel().get());
    EXPECT_EQ(stack->getSecureChannelCount(), before + 1);
    // The second session adds no connect: 1 from the fixture plus 1 for the shared channel makes
    // 2.
    EXPECT_EQ(script.connects, 2) << "the blocking open of the fixture and one asynchronous connect";
    EXPECT_EQ(code(stack->clientOpenSecureChannelAsync(a.get(), none, OpcUa_SecurityPolicy_None)),
              OpcUa_BadInvalidState);

    script.connectStatus = OpcUa_BadCommunicationError;
    KwCmnPointer<QxClientSession> c = newSession();
    // With equal settings this session would join the waiting channel and never call connect, so
    // the failure could not be seen.
    c->setNetworkTimeout_API(1234);  // settings of its own: no channel to share
    EXPECT_EQ(code(stack->clientOpenSecureChannelAsync(c.get(), none, OpcUa_SecurityPolicy_None)),
              OpcUa_BadCommunicationError);
    EXPECT_TRUE(c->getSecureChannel().isNull());
    EXPECT_EQ(stack->getSecureChannelCount(), before + 1);

    // Two sessions share one channel, so it goes only when both have let go of it. The count is
    // compared after the second close.
    EXPECT_EQ(code(stack->clientCloseSecureChannel(a.get())), OpcUa_Good);
    EXPECT_EQ(code(stack->clientCloseSecureChannel(b.get())), OpcUa_Good);
    EXPECT_EQ(stack->getSecureChannelCount(), before);
}

namespace {

// Holds the processor's thread until released, so that what is queued behind it can be looked at.
class BlockerItem : public NaltoUtil::WorkItem {
public:
    // The item holds references to both events, so they have to outlive it and the processor that
    // runs it.
    BlockerItem(NaltoUtil::Event& running, NaltoUtil::Event& release) : m_running(running), m_release(release) {}
    // Signals first, so the test knows that the thread is inside this item and can take no other.
    // The wait is limited to 10 seconds, so a test that never releases it ends as a failure and
    // does not hang.
    void execute() override {
        m_running.signal();
        m_release.waitFor(10000);
    }

private:
    NaltoUtil::Event& m_running;
    NaltoUtil::Event& m_release;
};

}  // namespace

// The receiving thread only queues the answer, as an item named after its request, on the session's own
// processor; the callback runs when that processor gets to it.
TEST_F(ClientFrame, AnswerIsQueuedOnTheSessionsProcessorUnderItsName) {
    // The events outlive the processor's thread, which the blocker holds on them.
    NaltoUtil::Event running, release;
    ASSERT_TRUE(running.create(true, false));
    ASSERT_TRUE(release.create(true, false));
    WorkItemProcessor own;
    own.setThreadName("Qx:RS #0 1");
    ASSERT_EQ(code(own.start()), OpcUa_Good);
    // Destroyed before `own`. If an assertion fails while the thread is still blocked, the hook
    // releases it before the destructor waits for it to end.
    SessionsProcessor given(session.get(), own, [&release] { release.signal(); });
    ASSERT_EQ(code(own.addWorkItem(new BlockerItem(running, release))), OpcUa_Good);
    // Needed before the Read: until the blocker runs it is itself in the queue, and the pop below
    // could return it in place of the answer.
    ASSERT_TRUE(running.waitFor(10000));

    ASSERT_EQ(code(read(5)), OpcUa_Good);
    const std::vector<Pending> pending = takePending();
    ASSERT_EQ(pending.size(), 1u);
    Deliver(pending[0], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 1);
    EXPECT_EQ(requester->count(), 0u) << "nothing runs on the receiving thread";
    // Looks into the queue while the only thread that takes from it is held. The item comes out
    // and has to go back in, or the answer would never be completed.
    NaltoUtil::WorkItem* queued = own.processor().getStore().pop();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->getName(), "FoundationStackClientResponse(Read)");
    own.processor().getStore().push(queued);
    // From here the processor goes on, runs the item that was put back, and the completion arrives
    // in the usual way.
    release.signal();
    const std::vector<Completion> done = requester->wait(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, OpcUa_Good);
    EXPECT_EQ(done[0].count, 1u);
}

// ---------------------------------------------------------------- the answers the session takes itself, and Call

namespace {

// What one of the session's completion operations was given.
struct SessionAnswer {
    // Name of the operation that was called. The three HistoryRead kinds use the same service and
    // response, so this is the only sign of which one the adapter chose.
    std::string operation;
    void* requestData = nullptr;
    unsigned int status = 0, count = 0;
    // Empty if the operation got no result array, whatever the count says. For QueryFirst these
    // are the codes of the parsing results.
    std::vector<unsigned int> codes;  // the status code of each result, in order
    bool diagnostics = false;
    std::string continuationPoint;
    unsigned int parsingResults = 0;
    bool filterResult = false;
    std::thread::id threadId;
};

/* A session whose completion operations record what they are given. Taking
 * the results (answering Good) it clears and frees them as the session's
 * observer would; declining them leaves them with the adapter. */
class AnswerSession : public QxClientSession {
public:
    // Set by the test's thread and read on the one that runs completions, hence atomic. It decides
    // who frees the results: true, this class; false, the adapter.
    std::atomic<bool> take{true};
    std::mutex lock;
    std::vector<SessionAnswer> answers;

    // Same rules as Requester::wait: at least the expected number or a time-out, then a copy of
    // them all. wait(0) just reads what is there.
    std::vector<SessionAnswer> wait(size_t expected) {
        WaitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return answers.size() >= expected;
        });
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }

    tagEnumStatusCode onWriteComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                      tagEnumStatusCode* results, DiagnosticInfoStruct* diagnostics) override {
        SessionAnswer a = begin("Write", data, status, count, diagnostics);
        for (unsigned int i = 0; results != nullptr && i < count; ++i) a.codes.push_back(code(results[i]));
        // Nothing is released here even when the results are taken, so the answer given has no
        // effect on who owns them.
        return keep(a, [] {});  // the adapter frees a Write's arrays whatever the answer
    }
    tagEnumStatusCode onBrowseComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                       BrowseResultStruct* results, DiagnosticInfoStruct* diagnostics) override {
        return browse("Browse", data, status, count, results, diagnostics);
    }
    tagEnumStatusCode onBrowseNextComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                           BrowseResultStruct* results, DiagnosticInfoStruct* diagnostics) override {
        return browse("BrowseNext", data, status, count, results, diagnostics);
    }
    tagEnumStatusCode onHistoryReadRawComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                               HistoryReadResultStruct* results,
                                               DiagnosticInfoStruct* diagnostics) override {
        return history("HistoryReadRaw", data, status, count, results, diagnostics);
    }
    tagEnumStatusCode onHistoryReadProcessedComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                                     HistoryReadResultStruct* results,
                                                     DiagnosticInfoStruct* diagnostics) override {
        return history("HistoryReadProcessed", data, status, count, results, diagnostics);
    }
    tagEnumStatusCode onHistoryReadEventComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                                 HistoryReadResultStruct* results,
                                                 DiagnosticInfoStruct* diagnostics) override {
        return history("HistoryReadEvent", data, status, count, results, diagnostics);
    }
    tagEnumStatusCode onQueryFirstComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                           QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint,
                                           unsigned int parsingCount, ParsingResultStruct* parsing,
                                           ContentFilterResultStruct* filterResult,
                                           DiagnosticInfoStruct* diagnostics) override {
        // The checks need the text, the counts and the codes, so they are copied out before keep
        // may free the arrays. QueryFirst hands over five separate blocks, and taking the answer
        // means freeing each of them.
        SessionAnswer a = begin("QueryFirst", data, status, count, diagnostics);
        a.continuationPoint = Text(continuationPoint);
        a.parsingResults = parsingCount;
        for (unsigned int i = 0; parsing != nullptr && i < parsingCount; ++i) a.codes.push_back(parsing[i].m_statusCode);
        a.filterResult = filterResult != nullptr;
        return keep(a, [&] {
            Free(count, dataSets);
            Free(parsingCount, parsing);
            Free(1, continuationPoint);
            Free(1, filterResult);
            QxFreeMemory(diagnostics);
        });
    }
    tagEnumStatusCode onQueryNextComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                          QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint) override {
        // QueryNext passes no infos to its operation, so null is recorded and the field stays
        // false.
        SessionAnswer a = begin("QueryNext", data, status, count, nullptr);
        a.continuationPoint = Text(continuationPoint);
        return keep(a, [&] {
            Free(count, dataSets);
            Free(1, continuationPoint);
        });
    }

private:
    // Makes a copy, because the record it reads may be freed a moment later. A null pointer and a
    // null buffer both become empty text.
    static std::string Text(const ByteStringStruct* bytes) {
        return bytes != nullptr && bytes->m_pData != nullptr
                   ? std::string(reinterpret_cast<const char*>(bytes->m_pData), bytes->m_length)
                   : std::string();
    }
    template <typename Record>
    static void Free(unsigned int count, Record* records) {
        // The array was not made with new[], so each record's destructor is called by hand and
        // then the block is given back to the library's allocator. The order cannot be changed: a
        // record may own memory, and its pointers lie in the block. A null array runs no
        // destructor.
        for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~Record();
        QxFreeMemory(records);
    }
    // Collects what the operations have in common; each then adds its own fields and passes the
    // record to keep.
    SessionAnswer begin(const char* operation, void* data, tagEnumStatusCode status, unsigned int count,
                        DiagnosticInfoStruct* diagnostics) {
        SessionAnswer a;
        a.operation = operation;
        a.requestData = data;
        a.status = code(status);
        a.count = count;
        a.diagnostics = diagnostics != nullptr;
        a.threadId = std::this_thread::get_id();
        return a;
    }
    // Records the answer and then settles who owns the results. A return of BadNothingToDo tells
    // the adapter that it still has to free them, so nothing may be released on that path; Good
    // means that `release` has done it.
    template <typename Release>
    tagEnumStatusCode keep(const SessionAnswer& answer, Release release) {
        {
            std::lock_guard<std::mutex> guard(lock);
            answers.push_back(answer);
        }
        if (!take) return QxStatus(OpcUa_BadNothingToDo);
        release();
        return QxStatus(OpcUa_Good);
    }
    // Works for Browse, BrowseNext and HistoryRead results, which all have a status code and a
    // continuation point. Only the first result's continuation point is kept, and only when there
    // is a first result.
    template <typename Record>
    tagEnumStatusCode browse(const char* operation, void* data, tagEnumStatusCode status, unsigned int count,
                             Record* results, DiagnosticInfoStruct* diagnostics) {
        SessionAnswer a = begin(operation, data, status, count, diagnostics);
        for (unsigned int i = 0; results != nullptr && i < count; ++i) a.codes.push_back(results[i].m_statusCode);
        if (results != nullptr && count > 0) a.continuationPoint = Text(&results[0].m_continuationPoint);
        return keep(a, [&] {
            Free(count, results);
            QxFreeMemory(diagnostics);
        });
    }
    tagEnumStatusCode history(const char* operation, void* data, tagEnumStatusCode status, unsigned int count,
                              HistoryReadResultStruct* results, DiagnosticInfoStruct* diagnostics) {
        return browse(operation, data, status, count, results, diagnostics);
    }
};

/* One service whose answer the session takes, as its open request and its expected response; `failure` is the
 * log text of an answer whose results cannot be matched to the items asked (none for the query services, whose
 * data sets are the server's choice). */
struct AnswerService {
    const char* name;
    // Service and request type are both needed, because HistoryRead is one service with three
    // request types, each leading to a different operation of the session.
    tagEnumServiceType serviceType;
    tagEnumClientAsyncRequestType requestType;
    OpcUa_EncodeableType* expected;
    const char* failure;
};

// The texts name the service and not the kind of request, so the three HistoryRead rows share one.
// A null text also makes SessionCompletions skip the rows about unmatched counts.
const AnswerService cAnswerServices[] = {
    {"Write", ServiceType_Write, ClientAsyncRequestType_Write, &OpcUa_WriteResponse_EncodeableType,
     "Error while processing Write response: BadUnknownResponse"},
    {"Browse", ServiceType_Browse, ClientAsyncRequestType_Browse, &OpcUa_BrowseResponse_EncodeableType,
     "Error while processing Browse response: BadUnknownResponse"},
    {"BrowseNext", ServiceType_BrowseNext, ClientAsyncRequestType_BrowseNext,
     &OpcUa_BrowseNextResponse_EncodeableType, "Error while processing BrowseNext response: BadUnknownResponse"},
    {"HistoryReadRaw", ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadRaw,
     &OpcUa_HistoryReadResponse_EncodeableType, "Error while processing HistoryRead response: BadUnknownResponse"},
    {"HistoryReadProcessed", ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadProcessed,
     &OpcUa_HistoryReadResponse_EncodeableType, "Error while processing HistoryRead response: BadUnknownResponse"},
    {"HistoryReadEvent", ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadEvent,
     &OpcUa_HistoryReadResponse_EncodeableType, "Error while processing HistoryRead response: BadUnknownResponse"},
    {"QueryFirst", ServiceType_QueryFirst, ClientAsyncRequestType_QueryFirst,
     &OpcUa_QueryFirstResponse_EncodeableType, nullptr},
    {"QueryNext", ServiceType_QueryNext, ClientAsyncRequestType_QueryNext, &OpcUa_QueryNextResponse_EncodeableType,
     nullptr},
};

// The items each request of the tables below asks about, as its begin call records them.
constexpr unsigned int cItemsAsked = 2;

// An open request in flight, as a begin call leaves it: registered with the session, the stack's callback data.
Pending InFlight(QxClientSession* session, tagEnumServiceType serviceType, tagEnumClientAsyncRequestType requestType,
                 Refcounted* caller, void* requestData, unsigned int handle = 0, AsyncAgentCallback callback = nullptr,
                 void* userData = nullptr) {
    // The constructor registers the record with the session, which the next line checks. From then
    // on the record belongs to whoever completes it: the answer's callback or the session's own
    // completion.
    RequestDescr* request = new RequestDescr(serviceType, requestType, session, caller, requestData);
    EXPECT_TRUE(request->m_registered);
    // The adapter compares the number of results with this. If it is left at a value other than
    // the number sent, the answer ends as BadUnknownResponse and its results are dropped.
    request->m_itemsAsked = cItemsAsked;
    request->m_contextNumber = handle;
    request->m_callback = callback;
    request->m_userData = userData;
    // No begin call is made and nothing is put into the script's pending list, so the tear-down
    // does not know of this request. The test has to deliver it or let the session complete it.
    return Pending{ClientAsyncRequestTypeName(requestType), &FoundationStack::onClientResponseComplete, request};
}

/* The ways an answer comes to a request of cItemsAsked items, shared by the completion tables below. Results
 * that cannot be matched to the items (`unmatched`: another count, or none without a bad service result) are
 * none, logged; the query services do not take these rows. */
struct AnswerCase {
    const char* what;
    bool expectedType;              // the service's own response, else `type`
    OpcUa_EncodeableType* type;     // a fault, a foreign type, or none
    OpcUa_StatusCode result, transport;
    int results, diagnostics;
    bool reaches;                   // the session (or the callback) hears of it
    unsigned int status, count;
    bool unmatched = false;
};

// For example, "fewer results than items" sends 1 result for 2 items under a Good status and
// expects BadUnknownResponse with count 0. The last row shows that a count which does not match
// overrides even a bad service result, whereas "answer without results" keeps
// BadTooManyOperations, because no results is what a failed service sends.
const AnswerCase cAnswerCases[] = {
    {"answer with results and infos", true, nullptr, OpcUa_Good, OpcUa_Good, 2, 1, true, OpcUa_Good, 2},
    {"answer without results", true, nullptr, OpcUa_BadTooManyOperations, OpcUa_Good, 0, 0, true,
     OpcUa_BadTooManyOperations, 0},
    {"service fault", false, &OpcUa_ServiceFault_EncodeableType, OpcUa_BadSessionIdInvalid, OpcUa_Good, 0, 0, true,
     OpcUa_BadSessionIdInvalid, 0},
    {"foreign type", false, &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 0, 0, true,
     OpcUa_BadInvalidArgument, 0},
    {"time-out", false, nullptr, OpcUa_Good, OpcUa_BadTimeout, 0, 0, true, OpcUa_BadTimeout, 0},
    {"no response with a good status", false, nullptr, OpcUa_Good, OpcUa_Good, 0, 0, true, OpcUa_BadInvalidArgument,
     0},
    {"uncertain service result with results", true, nullptr, OpcUa_UncertainNoCommunicationLastUsableValue,
     OpcUa_Good, 2, 0, true, OpcUa_UncertainNoCommunicationLastUsableValue, 2},
    {"fewer results than items", true, nullptr, OpcUa_Good, OpcUa_Good, 1, 1, true, OpcUa_BadUnknownResponse, 0,
     true},
    {"more results than items", true, nullptr, OpcUa_Good, OpcUa_Good, 3, 0, true, OpcUa_BadUnknownResponse, 0,
     true},
    {"no results for the items", true, nullptr, OpcUa_Good, OpcUa_Good, 0, 2, true, OpcUa_BadUnknownResponse, 0,
     true},
    {"no results, uncertain service result", true, nullptr, OpcUa_UncertainNoCommunicationLastUsableValue,
     OpcUa_Good, 0, 0, true, OpcUa_BadUnknownResponse, 0, true},
    {"fewer results than items, bad service result", true, nullptr, OpcUa_BadTooManyOperations, OpcUa_Good, 1, 0,
     true, OpcUa_BadUnknownResponse, 0, true},
};

// Whether the failure text was logged.
bool Logged(LogCapture& log, const char* text) {
    // Compares the whole message, so a text that merely contains the expected one does not count.
    for (const CapturedRecord& r : log.records())
        if (r.message == text) return true;
    return false;
}

}  // namespace

/* Every way an answer can come, for each service the session completes: converted results reach the session's
 * own operation on the work-item thread; a fault, a time-out or a foreign type reaches it without results, so
 * that whoever waits for the answer hears of it. Whether the session takes the results or declines them, each is freed once (ASan). */
TEST_F(ClientFrame, SessionCompletions) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    LogCapture log;
    // The second pass declines each answer, so the adapter has to free the results. The expected
    // values are the same in both passes; what differs is who frees, and the address sanitizer
    // judges that.
    for (bool take : {true, false}) {
        answers->take = take;
        for (const AnswerService& service : cAnswerServices) {
            for (const AnswerCase& c : cAnswerCases) {
                // The number of data sets in a query answer is not tied to the items asked, so a
                // count that differs is no error there and these rows do not apply.
                if (c.unmatched && service.failure == nullptr) continue;
                SCOPED_TRACE(std::string(service.name) + ": " + c.what + (take ? "" : ", declined"));
                {
                    std::lock_guard<std::mutex> guard(answers->lock);
                    answers->answers.clear();
                }
                log.clear();
                const Pending pending =
                    InFlight(answers.get(), service.serviceType, service.requestType, nullptr, &requestData);
                // A thread of its own delivers, so that its id differs from that of the test's
                // thread as well as the worker's.
                std::thread receiver([&] {
                    Deliver(pending, c.expectedType ? service.expected : c.type, c.result, c.transport, c.results,
                            c.diagnostics);
                });
                // Read before the join, after which the thread object no longer has an id.
                const std::thread::id receiving = receiver.get_id();
                receiver.join();
                ASSERT_TRUE(WaitFor([&] { return answers->getOpenRequestCount() == 0; }));
                const std::vector<SessionAnswer> got = answers->wait(c.reaches ? 1 : 0);
                if (!c.reaches) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    EXPECT_TRUE(answers->wait(0).empty()) << "a foreign answer does not reach the session";
                    continue;
                }
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0].operation, service.name);
                EXPECT_EQ(got[0].requestData, &requestData);
                EXPECT_EQ(got[0].status, c.status);
                EXPECT_EQ(got[0].count, c.count);
                EXPECT_NE(got[0].threadId, receiving) << "the receiving thread only queues";
                const bool query = service.serviceType == ServiceType_QueryFirst ||
                                   service.serviceType == ServiceType_QueryNext;
                // Matches ResultCode: the first bad, the second Good, in this order. The queries
                // answer data sets, which have no status of their own.
                if (c.count > 0 && !query) {
                    ASSERT_EQ(got[0].codes.size(), c.count);
                    EXPECT_EQ(got[0].codes[0], static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
                    EXPECT_EQ(got[0].codes[1], static_cast<unsigned int>(OpcUa_Good));
                }
                if ((service.serviceType == ServiceType_Browse || query) && c.count > 0) {
                    EXPECT_EQ(got[0].continuationPoint, "next");
                }
                if (service.serviceType == ServiceType_QueryFirst && c.count > 0) {
                    EXPECT_EQ(got[0].parsingResults, 2u);
                    EXPECT_TRUE(got[0].filterResult);
                }
                // Infos that came with an answer whose results could not be matched are dropped
                // together with the results, as in "fewer results than items", which sends 1 info.
                if (service.serviceType != ServiceType_QueryNext) {
                    EXPECT_EQ(got[0].diagnostics, c.diagnostics > 0 && !c.unmatched)
                        << "infos only when the answer carries any";
                }
                if (service.failure != nullptr) {
                    EXPECT_EQ(Logged(log, service.failure), c.unmatched);
                }
            }
        }
    }
}

// A HistoryRead whose request kind is none of the three is told to nobody; the direct call names it.
TEST_F(ClientFrame, HistoryReadOfAnUnknownKindReachesNobody) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    // Read is a valid kind but not one of HistoryRead; Invalid is none at all. Both must end the
    // same way: the request leaves the open set and no operation is called.
    for (tagEnumClientAsyncRequestType kind : {ClientAsyncRequestType_Read, ClientAsyncRequestType_Invalid}) {
        SCOPED_TRACE(kind);
        Deliver(InFlight(answers.get(), ServiceType_HistoryRead, kind, nullptr, &requestData),
                &OpcUa_HistoryReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 2, 0);
        ASSERT_TRUE(WaitFor([&] { return answers->getOpenRequestCount() == 0; }));
        // Calls the completion step directly, since its return value cannot be seen through the
        // callback. This record lives on the test's stack and nobody frees it, so it must be
        // unregistered below before the loop pass ends, or the session would keep a pointer to it.
        RequestDescr direct(ServiceType_HistoryRead, kind, answers.get(), nullptr, &requestData);
        EXPECT_EQ(code(FoundationStack::clientAsyncHistoryReadComplete(nullptr, nullptr, &direct, OpcUa_BadTimeout)),
                  OpcUa_BadInternalError)
            << "also for a time-out";
        answers->unregisterOpenRequest(&direct);
    }
    // The absence of an answer can only be checked once nothing can still arrive. Destroying the
    // worker runs the queue to its end, after which wait(0) is final.
    ServerWorkItemProcessor::destroy();  // everything queued has run
    EXPECT_TRUE(answers->wait(0).empty());
}

// The Call callback for every way an answer can come: the method results or the reason there are none.
TEST_F(ClientFrame, CallCompletions) {
    LogCapture log;
    unsigned int handle = 0;
    for (const AnswerCase& c : cAnswerCases) {
        SCOPED_TRACE(c.what);
        requester->completions.clear();
        log.clear();
        // A Call answers through a callback and not through the session, so the requester, the
        // handle, the callback and the user pointer are passed as well.
        Deliver(InFlight(session.get(), ServiceType_Call, ClientAsyncRequestType_Call, requester.get(), &requestData,
                         ++handle, &Requester::Record, &userData),
                c.expectedType ? &OpcUa_CallResponse_EncodeableType : c.type, c.result, c.transport, c.results,
                c.diagnostics);
        const std::vector<Completion> done = requester->wait(1);
        ASSERT_EQ(done.size(), 1u) << "a Call hears of every answer, a foreign one too";
        EXPECT_EQ(done[0].serviceType, static_cast<unsigned int>(ServiceType_Call));
        EXPECT_EQ(done[0].status, c.status);
        EXPECT_EQ(done[0].requestHandle, handle);
        EXPECT_EQ(done[0].userData, &userData);
        EXPECT_EQ(done[0].requestData, &requestData);
        ASSERT_EQ(done[0].count, c.count);
        if (c.count > 0) {
            // The codes were stored as int by Record and are cast back here, because a bad status
            // has its top bit set and is negative as an int.
            EXPECT_EQ(static_cast<unsigned int>(done[0].values[0]), static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
            EXPECT_EQ(done[0].values[1], static_cast<int>(OpcUa_Good));
        }
        EXPECT_EQ(done[0].diagnostics, c.count > 0 && c.diagnostics > 0);
        EXPECT_NE(done[0].thread, "") << "run on a named work-item thread";
        // The failure text must be logged exactly for the rows marked unmatched, so a fault or a
        // time-out must not be logged as if it were a wrong count.
        EXPECT_EQ(Logged(log, "Error while processing Call response: BadUnknownResponse"), c.unmatched);
    }
}

/* Requests the session completes itself at a disconnect reach its own operations once, with that status and no
 * results; their answers arriving afterwards find them gone. */
TEST_F(ClientFrame, DisconnectCompletesTheSessionsOwnRequests) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    // One open request for each row of the services, all on the same session, so a single call has
    // to complete requests of different kinds.
    std::vector<Pending> inFlight;
    for (const AnswerService& service : cAnswerServices)
        inFlight.push_back(InFlight(answers.get(), service.serviceType, service.requestType, nullptr, &requestData));
    answers->completeOpenRequests(QxStatus(OpcUa_BadDisconnect));
    EXPECT_EQ(answers->getOpenRequestCount(), 0u);
    // These answers come with good results on purpose: if one got through, it would add an answer
    // with count 2 or with a status other than BadDisconnect.
    for (size_t i = 0; i < inFlight.size(); ++i)
        Deliver(inFlight[i], cAnswerServices[i].expected, OpcUa_Good, OpcUa_Good, 2, 1);
    ServerWorkItemProcessor::destroy();  // everything queued has run
    const std::vector<SessionAnswer> got = answers->wait(0);
    // As many answers as services, checked after the worker has ended. With the check of distinct
    // names below, this means one answer for each operation and none twice.
    ASSERT_EQ(got.size(), sizeof(cAnswerServices) / sizeof(cAnswerServices[0]));
    std::set<std::string> operations;
    for (const SessionAnswer& a : got) {
        operations.insert(a.operation);
        EXPECT_EQ(a.status, static_cast<unsigned int>(OpcUa_BadDisconnect));
        EXPECT_EQ(a.count, 0u);
        EXPECT_EQ(a.requestData, &requestData);
    }
    EXPECT_EQ(operations.size(), got.size()) << "each operation once";
}

namespace {

// A session whose Read answers are recorded as its observer would get them.
class ReadSession : public QxClientSession {
public:
    struct Answer {
        // The pointer given to readAsync_API, which must come back unchanged together with the
        // handle, so that the caller can tell its Reads apart.
        void* context;
        unsigned int requestHandle, status, count;
        std::vector<int> values;
        std::thread::id threadId;
    };
    void onReadComplete(void* context, unsigned int requestHandle, tagEnumStatusCode status, unsigned int count,
                        DataValueStruct* values) override {
        // The values are read out within the call, into a record of the test's own, before the
        // lock is taken to store it.
        Answer a{context, requestHandle, code(status), count, {}, std::this_thread::get_id()};
        for (unsigned int i = 0; values != nullptr && i < count; ++i) a.values.push_back(values[i].m_value.getInt32());
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back(a);
    }
    std::vector<Answer> wait(size_t expected) {
        WaitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return answers.size() >= expected;
        });
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
    std::mutex lock;
    std::vector<Answer> answers;
};

}  // namespace

/* The session's own asynchronous Read: sent without the session's lock held (another thread takes it while the
 * begin call runs), with the session's Read time-out; its answer, or the session's own completion at a
 * disconnect, reaches the session once with the caller's context and handle. */
TEST_F(ClientFrame, SessionReadAsync) {
    KwCmnPointer<ReadSession> reader(new ReadSession());
    reader->setUrl_API("opc.tcp://127.0.0.1:4840/scripted");
    // Added by hand because newSession makes only plain sessions. From here the tear-down closes
    // this session's channel and checks its open requests too.
    sessions.push_back(KwCmnPointer<QxClientSession>(reader.get()));
    ASSERT_EQ(code(stack->clientOpenSecureChannel(reader.get())), OpcUa_Good);
    reader->setActualState(QxClientSession::SessionStateConnected);
    ASSERT_EQ(code(reader->setServiceTimeout_API(TimeoutGroup_DataAccess, 2345)), OpcUa_Good);

    std::atomic<bool> lockTaken{false};
    bool takenDuringSend = false;
    std::thread other;
    // While the begin call runs, another thread tries to take the session's lock. If the sender
    // still held it, the wait would end after 2 seconds with false and the test would fail without
    // a deadlock.
    script.duringBegin = [&] {
        other = std::thread([&] {
            NaltoUtil::SyncLock guard(reader->getLock());
            lockTaken = true;
        });
        takenDuringSend = WaitFor([&] { return lockTaken.load(); }, 2000);
    };
    std::vector<ReadValueIdStruct> nodes(2);
    int context = 0;
    ASSERT_EQ(code(reader->readAsync_API(&context, 0, static_cast<tagEnumTimestampsToReturn>(2), 2, nodes.data(), 41)),
              OpcUa_Good);
    // By now the Read call has returned, so the thread gets the lock in either case and the join
    // ends.
    other.join();
    // Removed before the second Read, which would otherwise start another thread through the same
    // variables.
    script.duringBegin = nullptr;
    EXPECT_TRUE(takenDuringSend) << "the session's lock was held across the send";
    ASSERT_EQ(code(reader->readAsync_API(&context, 0, static_cast<tagEnumTimestampsToReturn>(2), 1, nodes.data(), 42)),
              OpcUa_Good);
    const std::vector<Sent> requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    // The time-out set above for the data access group, which shows that the session supplies it;
    // the caller of readAsync_API passes none.
    EXPECT_EQ(requests[0].timeoutHint, 2345u);
    EXPECT_EQ(requests[0].count, 2);

    std::vector<Pending> pending = takePending();
    ASSERT_EQ(pending.size(), 2u);
    // Only the first Read is answered by the server. The second stays open, so that the session's
    // own completion has something to finish.
    Deliver(pending[0], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 2);
    std::vector<ReadSession::Answer> got = reader->wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].context, &context);
    EXPECT_EQ(got[0].requestHandle, 41u);
    EXPECT_EQ(got[0].status, OpcUa_Good);
    EXPECT_EQ(got[0].values, (std::vector<int>{100, 101}));
    EXPECT_NE(got[0].threadId, std::this_thread::get_id());

    // Completes the Read with handle 42. Its real answer is delivered right after and must be
    // ignored; the count of 2 below shows it was.
    reader->completeOpenRequests(QxStatus(OpcUa_BadDisconnect));
    Deliver(pending[1], &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, 1);
    ServerWorkItemProcessor::destroy();  // everything queued has run
    got = reader->wait(2);
    ASSERT_EQ(got.size(), 2u) << "completed once, by the session";
    EXPECT_EQ(got[1].context, &context);
    EXPECT_EQ(got[1].requestHandle, 42u);
    EXPECT_EQ(got[1].status, OpcUa_BadDisconnect);
    EXPECT_EQ(got[1].count, 0u);

    // Once the session is marked disconnected, a Read is refused by its return value and no answer
    // follows.
    reader->setActualState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(code(reader->readAsync_API(&context, 0, static_cast<tagEnumTimestampsToReturn>(2), 1, nodes.data(), 43)),
              OpcUa_BadInvalidState);
}

/* One node's history the client cannot take (modified data) or that has none is that node's status; the other
 * nodes' answers still reach the session. */
TEST_F(ClientFrame, HistoryReadKeepsTheOtherNodesWhenOneCannotBeTaken) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    OpcUa_Void* message = MakeResponse(&OpcUa_HistoryReadResponse_EncodeableType, OpcUa_Good);
    OpcUa_HistoryReadResponse* response = static_cast<OpcUa_HistoryReadResponse*>(message);
    // Builds one node of each sort: node 0 failed at the server and has no data, node 1 has raw
    // data the client takes, node 2 has modified data it does not take.
    response->Results = StackRecords(3, OpcUa_HistoryReadResult_Initialize, [](OpcUa_HistoryReadResult& r, int i) {
        r.StatusCode = i == 0 ? OpcUa_BadNodeIdUnknown : OpcUa_Good;
        OpcUa_Void* body = nullptr;
        if (i == 0) return;  // no data with a node the server could not read
        OpcUa_EncodeableType* type =
            i == 1 ? &OpcUa_HistoryData_EncodeableType : &OpcUa_HistoryModifiedData_EncodeableType;
        ASSERT_EQ(OpcUa_EncodeableObject_Create(type, &body), OpcUa_Good);
        // The body is attached in decoded form: the encoding says so, and the type and object
        // pointers must belong together. The result now owns the body, so clearing the message
        // frees it.
        r.HistoryData.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        r.HistoryData.Body.EncodeableObject.Type = type;
        r.HistoryData.Body.EncodeableObject.Object = body;
        r.HistoryData.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    });
    response->NoOfResults = 3;
    const Pending pending = InFlight(answers.get(), ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadRaw,
                                     nullptr, &requestData);
    // InFlight wrote 2; with three results in the answer that would be a mismatch and no node
    // would get through.
    static_cast<RequestDescr*>(pending.data)->m_itemsAsked = 3;
    // Called directly, because Deliver would build a response of its own and this one was made by
    // hand. Message and request record pass to the callback in the same way.
    pending.callback(nullptr, message, &OpcUa_HistoryReadResponse_EncodeableType, pending.data, OpcUa_Good);
    const std::vector<SessionAnswer> got = answers->wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, OpcUa_Good);
    // The first code is the server's own, the last is the one the client gave. Telling them apart
    // is what lets a reader know who refused the node.
    EXPECT_EQ(got[0].codes, (std::vector<unsigned int>{OpcUa_BadNodeIdUnknown, OpcUa_Good, OpcUa_BadNotImplemented}));
}

/* One item's result the client cannot hold (references counted but not sent, a method's output a variant in a
 * variant) is that item's status, as in the blocking forms; the other items' results still arrive, and the
 * answer is Good. Refusing the whole answer would lose what the server did do, a method call's outcome too. */
TEST_F(ClientFrame, AnItemTheClientCannotHoldIsItsStatusInBrowseAndCall) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    const struct {
        const char* name;
        tagEnumServiceType serviceType;
        tagEnumClientAsyncRequestType requestType;
        OpcUa_EncodeableType* type;
    } cases[] = {
        {"Browse", ServiceType_Browse, ClientAsyncRequestType_Browse, &OpcUa_BrowseResponse_EncodeableType},
        {"BrowseNext", ServiceType_BrowseNext, ClientAsyncRequestType_BrowseNext,
         &OpcUa_BrowseNextResponse_EncodeableType},
        {"Call", ServiceType_Call, ClientAsyncRequestType_Call, &OpcUa_CallResponse_EncodeableType},
    };
    // Item 0 keeps the bad status the server gave it, item 1 was Good at the server and gets the
    // client's status, item 2 is untouched.
    const std::vector<unsigned int> expected{OpcUa_BadNodeIdUnknown, OpcUa_BadInvalidArgument, OpcUa_Good};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool call = c.serviceType == ServiceType_Call;
        OpcUa_Void* message = MakeResponse(c.type, OpcUa_Good, 3);
        if (call) {
            // The reference points into the message, so the change is made in the answer that is
            // then delivered. The output argument comes from the stack's memory and is freed with
            // the message.
            OpcUa_CallMethodResult& second = static_cast<OpcUa_CallResponse*>(message)->Results[1];
            second.OutputArguments = StackRecords(1, OpcUa_Variant_Initialize, [](OpcUa_Variant& v, int) {
                v.Datatype = OpcUaType_Variant;  // a variant directly in a variant: no value record takes it
            });
            second.NoOfOutputArguments = 1;
        } else {
            OpcUa_BrowseResult* results = c.serviceType == ServiceType_Browse
                                              ? static_cast<OpcUa_BrowseResponse*>(message)->Results
                                              : static_cast<OpcUa_BrowseNextResponse*>(message)->Results;
            results[1].NoOfReferences = 2;  // counted, but no array came with the count
        }
        // The requester and the user pointer are given to each request, but only a Call has a
        // callback. Without one the answer goes to the session's operation.
        const Pending pending = InFlight(answers.get(), c.serviceType, c.requestType, requester.get(), &requestData,
                                         7, call ? &Requester::Record : nullptr, &userData);
        static_cast<RequestDescr*>(pending.data)->m_itemsAsked = 3;
        pending.callback(nullptr, message, c.type, pending.data, OpcUa_Good);
        unsigned int status = 0;
        std::vector<unsigned int> codes;
        // The answer is picked up where that service leaves it, and then both are brought to the
        // same form, a status and a list of codes, for a shared check.
        if (call) {
            const std::vector<Completion> done = requester->wait(1);
            ASSERT_EQ(done.size(), 1u);
            status = done[0].status;
            for (int v : done[0].values) codes.push_back(static_cast<unsigned int>(v));
        } else {
            const std::vector<SessionAnswer> got = answers->wait(1);
            ASSERT_EQ(got.size(), 1u);
            status = got[0].status;
            codes = got[0].codes;
            std::lock_guard<std::mutex> guard(answers->lock);
            answers->answers.clear();
        }
        EXPECT_EQ(status, OpcUa_Good);
        EXPECT_EQ(codes, expected);
    }
}

/* The items made their own status leave one Warning record per answer, not one per item (the server chooses
 * how many), naming the service, how many of how many and the first three with index and status; an answer
 * whose every item converted leaves none. */
TEST_F(ClientFrame, ItemsMadeTheirOwnStatusAreLoggedOncePerAnswer) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    LogCapture log;
    const struct {
        const char* name;
        tagEnumServiceType serviceType;
        tagEnumClientAsyncRequestType requestType;
        OpcUa_EncodeableType* type;
        int items;
        // Indexes into the answer, in rising order. They decide both which items are spoiled below
        // and what the expected text says.
        std::vector<int> unheld;  // the items the client cannot hold
        // With items 0, 1, 3 and 4 of 5 spoiled, the record says 4 of 5, names #0, #1 and #3, and
        // ends in "..." for the fourth. In the "all held" rows of Browse and Call, item 0 still
        // has the server's own bad status and no record is expected: only items the client changed
        // count.
        const char* record;       // the one record expected, or null for none
    } cases[] = {
        {"Browse, one of three", ServiceType_Browse, ClientAsyncRequestType_Browse,
         &OpcUa_BrowseResponse_EncodeableType, 3, {1},
         "Browse: 1 of 3 items the client cannot hold have a status of their own: #1 BadInvalidArgument"},
        {"Browse, four of five", ServiceType_Browse, ClientAsyncRequestType_Browse,
         &OpcUa_BrowseResponse_EncodeableType, 5, {0, 1, 3, 4},
         "Browse: 4 of 5 items the client cannot hold have a status of their own: #0 BadInvalidArgument, "
         "#1 BadInvalidArgument, #3 BadInvalidArgument, ..."},
        {"Browse, all held", ServiceType_Browse, ClientAsyncRequestType_Browse, &OpcUa_BrowseResponse_EncodeableType,
         3, {}, nullptr},
        {"BrowseNext", ServiceType_BrowseNext, ClientAsyncRequestType_BrowseNext,
         &OpcUa_BrowseNextResponse_EncodeableType, 3, {2},
         "BrowseNext: 1 of 3 items the client cannot hold have a status of their own: #2 BadInvalidArgument"},
        {"Call", ServiceType_Call, ClientAsyncRequestType_Call, &OpcUa_CallResponse_EncodeableType, 3, {0, 2},
         "Call: 2 of 3 items the client cannot hold have a status of their own: #0 BadInvalidArgument, "
         "#2 BadInvalidArgument"},
        {"Call, all held", ServiceType_Call, ClientAsyncRequestType_Call, &OpcUa_CallResponse_EncodeableType, 3, {},
         nullptr},
        {"HistoryRead", ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadRaw,
         &OpcUa_HistoryReadResponse_EncodeableType, 3, {1},
         "HistoryRead: 1 of 3 items the client cannot hold have a status of their own: #1 BadNotImplemented"},
        {"HistoryRead, all held", ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadRaw,
         &OpcUa_HistoryReadResponse_EncodeableType, 3, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const auto unheld = [&c](int i) { return std::find(c.unheld.begin(), c.unheld.end(), i) != c.unheld.end(); };
        const bool call = c.serviceType == ServiceType_Call;
        OpcUa_Void* message = nullptr;
        if (c.serviceType == ServiceType_HistoryRead) {
            // Made without results, since FillServiceResults would give history results without a
            // body. They are added here with the kind of data each item needs.
            message = MakeResponse(c.type, OpcUa_Good);
            OpcUa_HistoryReadResponse* response = static_cast<OpcUa_HistoryReadResponse*>(message);
            response->Results = StackRecords(c.items, OpcUa_HistoryReadResult_Initialize,
                                             [&unheld](OpcUa_HistoryReadResult& r, int i) {
                                                 // Modified data is a kind the client does not take.
                                                 OpcUa_EncodeableType* type = unheld(i)
                                                                                  ? &OpcUa_HistoryModifiedData_EncodeableType
                                                                                  : &OpcUa_HistoryData_EncodeableType;
                                                 OpcUa_Void* body = nullptr;
                                                 ASSERT_EQ(OpcUa_EncodeableObject_Create(type, &body), OpcUa_Good);
                                                 r.HistoryData.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
                                                 r.HistoryData.Body.EncodeableObject.Type = type;
                                                 r.HistoryData.Body.EncodeableObject.Object = body;
                                                 r.HistoryData.TypeId.NodeId.Identifier.Numeric =
                                                     type->BinaryEncodingTypeId;
                                             });
            response->NoOfResults = c.items;
        } else {
            message = MakeResponse(c.type, OpcUa_Good, c.items);
            for (int i = 0; i < c.items; ++i) {
                // Items the client can hold stay as MakeResponse left them, so the spoiled ones
                // are the only difference from a normal answer.
                if (!unheld(i)) continue;
                if (call) {
                    OpcUa_CallMethodResult& result = static_cast<OpcUa_CallResponse*>(message)->Results[i];
                    result.OutputArguments = StackRecords(1, OpcUa_Variant_Initialize, [](OpcUa_Variant& v, int) {
                        v.Datatype = OpcUaType_Variant;  // a variant directly in a variant: no value record takes it
                    });
                    result.NoOfOutputArguments = 1;
                } else {
                    OpcUa_BrowseResult* results = c.serviceType == ServiceType_Browse
                                                      ? static_cast<OpcUa_BrowseResponse*>(message)->Results
                                                      : static_cast<OpcUa_BrowseNextResponse*>(message)->Results;
                    results[i].NoOfReferences = 2;  // counted, but no array came with the count
                }
            }
        }
        const Pending pending = InFlight(answers.get(), c.serviceType, c.requestType, requester.get(), &requestData,
                                         7, call ? &Requester::Record : nullptr, &userData);
        // Varies from case to case, 3 or 5, so InFlight's fixed number has to be replaced before
        // the answer is delivered.
        static_cast<RequestDescr*>(pending.data)->m_itemsAsked = static_cast<unsigned int>(c.items);
        pending.callback(nullptr, message, c.type, pending.data, OpcUa_Good);
        if (call) {
            const std::vector<Completion> done = requester->wait(1);
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].status, OpcUa_Good);
            requester->completions.clear();
        } else {
            const std::vector<SessionAnswer> got = answers->wait(1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].status, OpcUa_Good);
            std::lock_guard<std::mutex> guard(answers->lock);
            answers->answers.clear();
        }
        // Read as soon as the answer has arrived, so the record has to be written before the
        // callback or the session's operation runs.
        const std::vector<std::string> records = ItemStatusRecords(log);
        if (c.record == nullptr) {
            // The message on the right is built only when the check has failed, that is when there
            // is at least one record, so front() has something to return.
            EXPECT_TRUE(records.empty()) << records.front();
        } else {
            EXPECT_EQ(records, std::vector<std::string>{c.record});
        }
    }
}

/* Query data sets the client cannot take (a value of a kind no record holds) make no results, but the session
 * still hears of its request, with the conversion's status; nothing converted is left behind (ASan). */
TEST_F(ClientFrame, UnconvertibleQueryAnswersStillReachTheSession) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    for (const AnswerService& service : cAnswerServices) {
        // Uses only the two query rows of the shared table. For the other services one bad item
        // becomes that item's status, while a data set has no status field to put it in.
        if (service.serviceType != ServiceType_QueryFirst && service.serviceType != ServiceType_QueryNext) continue;
        SCOPED_TRACE(service.name);
        {
            std::lock_guard<std::mutex> guard(answers->lock);
            answers->answers.clear();
        }
        // The first data set can be converted and the second cannot. By the time the conversion
        // fails there is already a converted one, which the adapter has to free.
        OpcUa_Void* message = MakeResponse(service.expected, OpcUa_Good, 2);
        OpcUa_QueryDataSet* second = service.serviceType == ServiceType_QueryFirst
                                         ? &static_cast<OpcUa_QueryFirstResponse*>(message)->QueryDataSets[1]
                                         : &static_cast<OpcUa_QueryNextResponse*>(message)->QueryDataSets[1];
        second->Values = StackRecords(1, OpcUa_Variant_Initialize, [](OpcUa_Variant& v, int) {
            v.Datatype = OpcUaType_Variant;  // a variant directly in a variant: no value record takes it
        });
        second->NoOfValues = 1;
        const Pending pending = InFlight(answers.get(), service.serviceType, service.requestType, nullptr, &requestData);
        pending.callback(nullptr, message, service.expected, pending.data, OpcUa_Good);
        const std::vector<SessionAnswer> got = answers->wait(1);
        ASSERT_EQ(got.size(), 1u) << "the requester hears of its request";
        // The whole answer takes the status of the failed conversion, although the server said
        // Good. The checks after it make sure that no part of the answer, such as the continuation
        // point, is passed on without its data sets.
        EXPECT_EQ(got[0].status, static_cast<unsigned int>(OpcUa_BadInvalidArgument));
        EXPECT_EQ(got[0].count, 0u);
        EXPECT_EQ(got[0].continuationPoint, "");
        EXPECT_EQ(got[0].parsingResults, 0u);
        EXPECT_FALSE(got[0].filterResult);
        EXPECT_FALSE(got[0].diagnostics);
    }
}

/* A QueryFirst's parsing results answer the node types it asked about: another count is BadUnknownResponse,
 * logged, with nothing of the answer; none at all is the server's right. */
TEST_F(ClientFrame, QueryFirstParsingResultsAnswerTheNodeTypes) {
    KwCmnPointer<AnswerSession> answers(new AnswerSession());
    LogCapture log;
    const struct {
        int parsing;
        unsigned int status;
    } cases[] = {{2, OpcUa_Good}, {0, OpcUa_Good}, {1, OpcUa_BadUnknownResponse}, {3, OpcUa_BadUnknownResponse}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parsing);
        {
            std::lock_guard<std::mutex> guard(answers->lock);
            answers->answers.clear();
        }
        log.clear();
        // One data set against 2 items asked is deliberate: their number is free, so only the
        // parsing results can cause a refusal here.
        OpcUa_Void* message = MakeResponse(&OpcUa_QueryFirstResponse_EncodeableType, OpcUa_Good, 1);
        OpcUa_QueryFirstResponse* query = static_cast<OpcUa_QueryFirstResponse*>(message);
        // MakeResponse attached two parsing results already. Their contents and then the array are
        // freed before the pointer is replaced, since nothing else would refer to them afterwards.
        for (OpcUa_Int32 i = 0; i < query->NoOfParsingResults; ++i) OpcUa_ParsingResult_Clear(&query->ParsingResults[i]);
        OpcUa_Memory_Free(query->ParsingResults);
        query->ParsingResults =
            c.parsing > 0 ? StackRecords(c.parsing, OpcUa_ParsingResult_Initialize, [](OpcUa_ParsingResult&, int) {})
                          : nullptr;
        query->NoOfParsingResults = c.parsing;
        const Pending pending = InFlight(answers.get(), ServiceType_QueryFirst, ClientAsyncRequestType_QueryFirst,
                                         nullptr, &requestData);
        pending.callback(nullptr, message, &OpcUa_QueryFirstResponse_EncodeableType, pending.data, OpcUa_Good);
        const std::vector<SessionAnswer> got = answers->wait(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].status, c.status);
        // Either the whole answer is handed over or nothing of it. With 3 parsing results the data
        // set count, the continuation point and the filter result must all be empty as well, even
        // though the server sent them.
        const bool taken = c.status == OpcUa_Good;
        EXPECT_EQ(got[0].count, taken ? 1u : 0u);
        EXPECT_EQ(got[0].parsingResults, taken ? static_cast<unsigned int>(c.parsing) : 0u);
        EXPECT_EQ(got[0].continuationPoint, taken ? "next" : "");
        EXPECT_EQ(got[0].filterResult, taken);
        EXPECT_EQ(Logged(log, "Error while processing QueryFirst response: BadUnknownResponse"), !taken);
    }
}

}  // namespace clientframe_test
