/* The end of the server's service transactions: the checks before a
 * response, the response record in request order, faults and cancels. */
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserverwritetransaction.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_endpoint.h"
#include "opcua_servicetable.h"
#include "opcua_servicetypes.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "serverresponserecord.h"

namespace {
std::atomic<FoundationStack::ServerResponseSink> g_responseSink{nullptr};

void deliver(const ServerResponseRecord& record) {
    const FoundationStack::ServerResponseSink sink = g_responseSink.load(std::memory_order_acquire);
    if (sink != nullptr) sink(record);
}

/* The response header's diagnostics as the transaction holds them: the
 * service diagnostics and the string table. Only called when the call asked
 * for diagnostics. */
tagEnumStatusCode FillHeaderDiagnostics(QxServerDataTransaction* transaction, OpcUa_ResponseHeader& header) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (transaction->hasDiagnosticInformation(QxDiagnosticInfoType_Service))
        status = transaction->getServiceDiagnostics()->get(header.ServiceDiagnostics);
    KwCmnPointer<QxStringTable> table = transaction->getStringTable();
    if (QxStatusIsBad(status) || !transaction->hasDiagnosticInformation() || table.isNull()) return status;
    std::vector<std::string> strings;
    table->getStrings(strings);
    if (strings.empty()) return status;
    if (strings.size() > 0x7FFFFFFFu / sizeof(OpcUa_String)) return QxStatus(OpcUa_BadOutOfMemory);
    header.StringTable =
        static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(strings.size() * sizeof(OpcUa_String))));
    if (header.StringTable == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < strings.size(); ++i) OpcUa_String_Initialize(&header.StringTable[i]);
    header.NoOfStringTable = static_cast<OpcUa_Int32>(strings.size());
    for (size_t i = 0; i < strings.size(); ++i)
        if (OpcUa_IsBad(OpcUa_String_AttachCopy(&header.StringTable[i], strings[i].c_str())))
            return QxStatus(OpcUa_BadOutOfMemory);
    return status;
}

/* An array of count stack records in stack memory, each initialised; null
 * (and BadOutOfMemory) when it cannot be had. */
template <class Record>
tagEnumStatusCode NewStackArray(size_t count, void (*initialize)(Record*), Record*& array, OpcUa_Int32& stored) {
    array = nullptr;
    stored = 0;
    if (count == 0) return QxStatus(OpcUa_Good);
    if (count > 0x7FFFFFFFu / sizeof(Record)) return QxStatus(OpcUa_BadOutOfMemory);
    array = static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(Record))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < count; ++i) initialize(&array[i]);
    stored = static_cast<OpcUa_Int32>(count);
    return QxStatus(OpcUa_Good);
}

/* Room for the results of a call of a few items in the frame of its end
 * handler, in place of an allocation of their own. Why the frame is enough:
 * the response that points at the room is filled, encoded, sent and deleted
 * within SendEncodedResponse, which the handler's frame encloses, and the
 * stack keeps nothing of the response once its send returned (the response
 * is deleted right after). Before the response is deleted on any of its
 * ways (sent, not filled, too large) the room is taken out of it (giveBack):
 * the records in the room are cleared there and the response's array
 * emptied, so that the response's Clear frees only what it owns. A call of
 * more items gets its array from the heap as before, which the response's
 * Clear frees. */
template <class Record, size_t N>
class ResultsRoom {
public:
    tagEnumStatusCode make(size_t count, void (*initialize)(Record*), Record*& array, OpcUa_Int32& stored) {
        if (count == 0 || count > N) return NewStackArray(count, initialize, array, stored);
        Record* records = reinterpret_cast<Record*>(m_storage);
        for (size_t i = 0; i < count; ++i) initialize(&records[i]);
        array = records;
        stored = static_cast<OpcUa_Int32>(count);
        return QxStatus(OpcUa_Good);
    }
    // The room out of the array when the array is the room; clear (when given) frees each record's content.
    void giveBack(Record*& array, OpcUa_Int32& stored, void (*clear)(Record*)) {
        if (array != reinterpret_cast<Record*>(m_storage)) return;
        if (clear != nullptr)
            for (OpcUa_Int32 i = 0; i < stored; ++i) clear(&array[i]);
        array = nullptr;
        stored = 0;
    }

private:
    alignas(Record) unsigned char m_storage[N * sizeof(Record)];
};

// The per-request diagnostic infos of a response, in request order.
template <class Request, class Allocator>
tagEnumStatusCode FillDiagnosticInfos(const std::vector<KwCmnPointer<Request>, Allocator>& requests,
                                      OpcUa_DiagnosticInfo*& infos, OpcUa_Int32& count) {
    tagEnumStatusCode status = NewStackArray(requests.size(), OpcUa_DiagnosticInfo_Initialize, infos, count);
    for (size_t i = 0; i < requests.size() && !QxStatusIsBad(status); ++i)
        status = requests[i]->getDiagnosticInfo()->get(infos[i]);
    return status;
}

// Nobody encodes this service's response yet: its context is consumed as sent (unless another thread took it).
template <class Transaction>
tagEnumStatusCode sendResponse(Transaction* transaction, QxServerSession*, bool, bool, std::nullptr_t,
                               const std::function<void(void*)>&, unsigned int answerTick) {
    return transaction->takeStackContext(answerTick) != nullptr ? QxStatus(OpcUa_Good)
                                                                : QxStatus(OpcUa_BadSessionClosed);
}

/* Begins the stack's response, fills it through encode and sends it, with
 * the stack context claimed (the session stamped with answerTick). */
template <class Transaction, class Encode>
tagEnumStatusCode sendResponse(Transaction* transaction, QxServerSession* session, bool withInfos,
                               bool diagnosticsAsked, Encode encode, const std::function<void(void*)>& giveBack,
                               unsigned int answerTick) {
    return SendEncodedResponse(
        transaction, session, diagnosticsAsked,
        [&encode, withInfos](void* response) { return encode(response, withInfos); }, giveBack, answerTick);
}

/* Which lock an answer is built under. Locked: the session's lock, as the
 * services whose fill reads what that lock guards (a Browse's continuation
 * points among them) need. Claimed: no lock; for services whose fill and
 * encode read only their own transaction and requests (Read, Write, a
 * Browse or BrowseNext whose requests hold no continuation point): the
 * stack context is claimed by an atomic exchange (ServerEndpointContext::
 * Claim) before anything is sent, so a Cancel, a close's abort, a time-out
 * or a fault on another thread, which claim it too (under the session's
 * lock), either took it first (nothing is sent here) or find it gone. What
 * the lock gave besides, a session closed while the answer is built, is
 * the same as a close that came just after the answer went: the session's
 * activation is read once, before the claim. */
enum class AnswerLock { Locked, Claimed };

/* When the call is neither cancelled nor without an activated session,
 * answers it. With a recording sink installed the record filled through
 * fill is delivered; otherwise encode fills the stack's response record (the
 * results, and the per-request diagnostic infos when withInfos), which is
 * sent; a service without an encoder (a null one) has its context consumed
 * as sent. A response that cannot be filled goes out as a ServiceFault of
 * that status rather than half made. Answers BadSessionClosed when nothing
 * is sent. A CloseSession is answered after its session was closed
 * (anyActivation). giveBack (when set) takes what encode lent the response
 * out of it before it is deleted (a ResultsRoom). */
template <class Transaction, class Fill, class Encode>
tagEnumStatusCode endTransaction(Transaction* transaction, unsigned int resultInfoType, Fill fill, Encode encode,
                                 bool anyActivation = false, AnswerLock lock = AnswerLock::Locked,
                                 const std::function<void(void*)>& giveBack = nullptr) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Translating browse paths is too frequent a call to time.
    const bool timed = transaction->m_serviceType != ServiceType_TranslateBrowsePathsToNodeIds &&
                       FoundationStack::timingLogged();
    /* One reading for the end line's start, the TimeoutHint's check and the
     * session's stamp at the answer (which the claim would read otherwise). */
    const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
    const unsigned int startTick = static_cast<unsigned int>(now);
    tagEnumStatusCode status = QxStatus(OpcUa_BadSessionClosed);
    /* Borrowed: the caller holds the transaction, whose session link stays
     * until the transaction goes (sessionOfCall). */
    QxServerSession* const session = transaction->sessionOfCall();
    if (session != nullptr) {
        NaltoUtil::SyncLock guard(lock == AnswerLock::Locked ? session->getLock() : nullptr);
        const bool sendable = !transaction->isCancelled(now) && (anyActivation || session->isActivated()) &&
                              transaction->hasStackContext();
        const bool diagnosticsAsked = transaction->getDiagnosticsToReturn_API() != 0;
        const bool withInfos = diagnosticsAsked && transaction->hasDiagnosticInformation(resultInfoType);
        const bool recorded = g_responseSink.load(std::memory_order_acquire) != nullptr;
        ServerResponseRecord record;
        // A record whose context another thread claimed meanwhile is not delivered.
        if (sendable && recorded) record = TakeServerResponse(*transaction);
        if (sendable && recorded && record.stackContext != nullptr) {
            fill(record, withInfos);
            if (diagnosticsAsked) {
                record.hasServiceDiagnostics = transaction->hasDiagnosticInformation(QxDiagnosticInfoType_Service);
                KwCmnPointer<QxStringTable> table = transaction->getStringTable();
                if (transaction->hasDiagnosticInformation() && !table.isNull()) table->getStrings(record.strings);
            }
            status = QxStatus(OpcUa_Good);
            record.status = status;
            deliver(record);
        } else if (sendable && !recorded) {
            status = sendResponse(transaction, session, withInfos, diagnosticsAsked, encode, giveBack, startTick);
        }
    }
    // Sent or refused: what the answer held is free for the other calls.
    transaction->releaseAnswerBytes();
    if (timed) FoundationStack::logEndTiming(transaction->m_serviceType, startTick, status);
    return status;
}

}  // namespace

bool ServerResponseSinkInstalled() { return g_responseSink.load(std::memory_order_acquire) != nullptr; }

void DeliverServerResponse(const ServerResponseRecord& record) { deliver(record); }

ServerResponseRecord TakeServerResponse(ServerEndpointContext& context) {
    ServerResponseRecord record;
    record.kind = ServerResponseRecord::Response;
    record.serviceType = context.m_serviceType;
    record.threadId = NaltoUtil::Thread::getCurrentThreadId();
    record.requestHandle = context.m_requestHandle;
    record.stackContext = context.takeStackContext();
    return record;
}

namespace {
/* The response sent when the encoder finds it within maxBodySize (0: no
 * bound) in its first chunk. BadWouldBlock (not judged that way) and
 * BadResponseTooLarge with the call still set (judged too large) leave the
 * call to the caller, nothing sent; any other failure cancels it, as
 * serverEndSendResponse does. */
tagEnumStatusCode SendWithin(void* endpoint, void*& call, void* response, OpcUa_EncodeableType* responseType,
                             unsigned int maxBodySize) {
    OpcUa_Handle context = static_cast<OpcUa_Handle>(call);
    OpcUa_Endpoint* stackEndpoint = static_cast<OpcUa_Endpoint*>(endpoint);
    const OpcUa_StatusCode status =
        OpcUa_Endpoint_EndSendResponseWithin(stackEndpoint, &context, response, responseType, maxBodySize, nullptr);
    const bool leftToCaller = status == OpcUa_BadWouldBlock || status == OpcUa_BadResponseTooLarge;
    if (!OpcUa_IsGood(status) && !leftToCaller && context != nullptr)
        OpcUa_Endpoint_CancelSendResponse(stackEndpoint, OpcUa_Good, nullptr, &context);
    call = context;
    return QxStatus(status);
}
}  // namespace

namespace {
tagEnumStatusCode SendEncodedResponseAt(QxServerDataTransaction* transaction, QxServerSession* session,
                                        bool diagnosticsAsked, const std::function<tagEnumStatusCode(void*)>& encode,
                                        const std::function<void(void*)>& giveBack, const unsigned int* answerTick) {
    /* The call is this thread's from here: whatever is still held when the
     * claim goes (a response that could not begin) is put back for the
     * transaction's destructor to hand back. */
    ServerEndpointContext::Claim claim(*transaction, answerTick);
    if (!claim) return QxStatus(OpcUa_BadSessionClosed);
    void*& call = claim.call();
    void* response = nullptr;
    OpcUa_EncodeableType* responseType = nullptr;
    tagEnumStatusCode status =
        FoundationStack::serverBeginSendResponse(transaction->m_endpointHandle, call, &response, &responseType);
    if ((static_cast<unsigned int>(status) & 0xC0000000u) != 0 || response == nullptr) {
        if (response != nullptr) FoundationStack::serverDeleteResponse(transaction->m_endpointHandle, responseType, response);
        /* No record for the response (no memory for it): a fault needs
         * none, so the client hears why rather than nothing. A call whose
         * endpoint is gone has nobody to answer it (the context stays, for
         * the transaction to hand back). */
        if (QxStatusIsBad(status) && static_cast<unsigned int>(status) != OpcUa_BadInvalidArgument) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationServer",
                          "Failed to begin the response: " << QxGetEnumStatusCodeString(status)
                                                           << "; answered with a ServiceFault");
            return FoundationStack::serverEndResponseWithFault(transaction->m_serviceType, session,
                                                               transaction->m_endpointHandle, call,
                                                               transaction->m_requestHandle, status);
        }
        return status;
    }
    OpcUa_ResponseHeader* header = static_cast<OpcUa_ResponseHeader*>(response);
    OpcUa_ResponseHeader_Initialize(header);
    header->ServiceResult = static_cast<OpcUa_StatusCode>(status);
    header->RequestHandle = transaction->m_requestHandle;
    tagEnumStatusCode filled = encode(response);
    // From here the response may hold what encode lent it: given back before each deletion.
    const auto deleteResponse = [&] {
        if (giveBack) giveBack(response);
        FoundationStack::serverDeleteResponse(transaction->m_endpointHandle, responseType, response);
    };
    if (!QxStatusIsBad(filled) && diagnosticsAsked) filled = FillHeaderDiagnostics(transaction, *header);
    header->Timestamp = OpcUa_DateTime_UtcNow();
    if (QxStatusIsBad(filled)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationServer",
                      "Failed to fill the response: " << QxGetEnumStatusCodeString(filled));
        deleteResponse();
        return FoundationStack::serverEndResponseWithFault(transaction->m_serviceType, session,
                                                           transaction->m_endpointHandle, call,
                                                           transaction->m_requestHandle, filled);
    }
    /* A response beyond the client's bound goes out as a fault in its place,
     * not cut or dropped. The encoder judges it while it fits its first
     * chunk, sending it when it is within the bound; a larger one, and one
     * it found too large, is measured (and logged) as ever. */
    const unsigned int own = session != nullptr ? session->getMaxResponseMessageSize() : 0;
    /* The client's HEL bounds the message on its channel as well: a larger
     * answer would be cut off with an abort after its encoding was made, so
     * it is judged here, measured before anything is built. */
    OpcUa_UInt32 peer = 0;
    if (call != nullptr)
        OpcUa_Endpoint_GetResponseLimit(static_cast<OpcUa_Endpoint*>(transaction->m_endpointHandle),
                                        static_cast<OpcUa_Handle>(call), &peer);
    /* Judging costs a measuring pass over a response of more than one chunk:
     * only an answer whose results hold half the client's bound or more is
     * measured against it (the encoding of a result is about its heap); the
     * channel still stops any other that passes it. */
    if (peer != 0 && transaction->heldBytes() < peer / 2) peer = 0;
    const unsigned int limit = peer != 0 && (own == 0 || peer < own) ? peer : own;
    status = SendWithin(transaction->m_endpointHandle, call, response, responseType, limit);
    if (static_cast<unsigned int>(status) == OpcUa_BadWouldBlock ||
        (static_cast<unsigned int>(status) == OpcUa_BadResponseTooLarge && call != nullptr)) {
        const tagEnumStatusCode fits = FoundationStack::checkResponseSize(session, transaction->m_endpointHandle,
                                                                          response, responseType, peer);
        if (QxStatusIsBad(fits)) {
            deleteResponse();
            return FoundationStack::serverEndResponseWithFault(transaction->m_serviceType, session,
                                                               transaction->m_endpointHandle, call,
                                                               transaction->m_requestHandle, fits);
        }
        status = FoundationStack::serverEndSendResponse(transaction->m_endpointHandle, call, response, responseType);
    }
    deleteResponse();
    return status;
}
}  // namespace

tagEnumStatusCode SendEncodedResponse(QxServerDataTransaction* transaction, QxServerSession* session,
                                      bool diagnosticsAsked, const std::function<tagEnumStatusCode(void*)>& encode,
                                      const std::function<void(void*)>& giveBack) {
    return SendEncodedResponseAt(transaction, session, diagnosticsAsked, encode, giveBack, nullptr);
}

tagEnumStatusCode SendEncodedResponse(QxServerDataTransaction* transaction, QxServerSession* session,
                                      bool diagnosticsAsked, const std::function<tagEnumStatusCode(void*)>& encode,
                                      const std::function<void(void*)>& giveBack, unsigned int answerTick) {
    return SendEncodedResponseAt(transaction, session, diagnosticsAsked, encode, giveBack, &answerTick);
}

void FoundationStack::setServerResponseSink(ServerResponseSink sink) {
    g_responseSink.store(sink, std::memory_order_release);
}

tagEnumStatusCode FoundationStack::serverEndRead(QxServerReadTransaction* transaction) {
    // The results of a Read of up to 8 items in this frame (ResultsRoom says why that is safe).
    ResultsRoom<OpcUa_DataValue, 8> room;
    return endTransaction(
        transaction, QxDiagnosticInfoType_Read,
        [transaction](ServerResponseRecord& record, bool withInfos) {
            for (const KwCmnPointer<QxServerReadRequest>& request : transaction->getRequests()) {
                record.dataValues.push_back(*request->getDataValueHandle_API());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        },
        [transaction, &room](void* record, bool withInfos) {
            OpcUa_ReadResponse* response = static_cast<OpcUa_ReadResponse*>(record);
            // The items gave their values up as they passed the bound: the answer could not be sent whole.
            if (transaction->heldPastBound()) return transaction->heldRefusal();
            const QxServerReadTransaction::RequestList& requests = transaction->getRequests();
            /* The session's locales pick the translation of every localized
             * text (none: no lock); the session borrowed, as endTransaction's. */
            const std::vector<std::string> locales = transaction->sessionOfCall()->getPreferredLocales();
            tagEnumStatusCode status =
                room.make(requests.size(), OpcUa_DataValue_Initialize, response->Results, response->NoOfResults);
            /* Every request is complete: the values go into the response
             * rather than being copied (a request's value reads as Null after). */
            for (size_t i = 0; i < requests.size() && !QxStatusIsBad(status); ++i)
                status = requests[i]->getDataValueHandle_API()->moveTo(response->Results[i], locales);
            if (!QxStatusIsBad(status) && withInfos)
                status = FillDiagnosticInfos(requests, response->DiagnosticInfos, response->NoOfDiagnosticInfos);
            return status;
        },
        false, AnswerLock::Claimed,
        [&room](void* record) {
            OpcUa_ReadResponse* response = static_cast<OpcUa_ReadResponse*>(record);
            room.giveBack(response->Results, response->NoOfResults, OpcUa_DataValue_Clear);
        });
}

namespace {
/* A Browse or BrowseNext answer's records, lent from its requests' own
 * records and from room in the end handler's frame instead of copied into
 * memory of their own. Why that is safe: the response is filled, encoded,
 * sent and deleted within SendEncodedResponse, which endBrowse's frame
 * encloses, and the requests, completed (their records written for the
 * last time before their completion was counted), are released only after
 * serverEndBrowse returned; so the node ids' texts, the browse names and
 * the namespace URIs are attached read-only where the requests keep them.
 * A DisplayName's translation belongs to the text manager, whose lock the
 * fill holds but the send does not: it is copied into the frame's text
 * room (memory work under that lock), or into memory of its own when the
 * room is full. The reference lists of the first references (up to
 * cReferences in all) lie in the frame's room; giveBack takes every lent
 * list out of the response (its records cleared there, which frees only
 * what they own: read-only strings are not freed by a clear) before the
 * response is deleted, and the results' room as the Read's. */
class BrowseAnswerRoom {
public:
    static constexpr size_t cReferences = 16;
    static constexpr size_t cText = 1024;

    ResultsRoom<OpcUa_BrowseResult, 4> results;

    // Fills target from the request's result: all or nothing (target cleared on a failure).
    // Without a text manager, a result with references cannot be made (BadInternalError).
    tagEnumStatusCode lend(const BrowseResultStruct& source, OpcUa_BrowseResult& target,
                           const std::vector<std::string>& locales, const QxLocalizedTextManager* texts) {
        OpcUa_BrowseResult_Clear(&target);
        target.StatusCode = source.m_statusCode;
        tagEnumStatusCode status = source.m_continuationPoint.get(target.ContinuationPoint);
        const size_t count = source.m_noOfReferences;
        if (!QxStatusIsBad(status) && count != 0 && texts == nullptr) status = QxStatus(OpcUa_BadInternalError);
        if (!QxStatusIsBad(status) && count != 0) {
            if (count <= cReferences - m_referencesUsed) {
                target.References = reinterpret_cast<OpcUa_ReferenceDescription*>(m_references) + m_referencesUsed;
                m_referencesUsed += count;
            } else if (count <= 0x7FFFFFFFu / sizeof(OpcUa_ReferenceDescription)) {
                target.References = static_cast<OpcUa_ReferenceDescription*>(
                    OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(OpcUa_ReferenceDescription))));
            }
            if (target.References == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
            if (!QxStatusIsBad(status)) {
                for (size_t i = 0; i < count; ++i) OpcUa_ReferenceDescription_Initialize(&target.References[i]);
                target.NoOfReferences = static_cast<OpcUa_Int32>(count);
            }
            for (size_t i = 0; i < count && !QxStatusIsBad(status); ++i)
                status = lendReference(source.m_references[i], target.References[i], locales, *texts);
        }
        if (QxStatusIsBad(status)) {
            takeReferences(target);
            OpcUa_BrowseResult_Clear(&target);
        }
        return status;
    }

    // Every lent list out of the response, then the results' room.
    void giveBack(OpcUa_BrowseResult*& array, OpcUa_Int32& stored) {
        for (OpcUa_Int32 i = 0; array != nullptr && i < stored; ++i) takeReferences(array[i]);
        results.giveBack(array, stored, OpcUa_BrowseResult_Clear);
    }

private:
    bool lent(const OpcUa_ReferenceDescription* list) const {
        const OpcUa_ReferenceDescription* room = reinterpret_cast<const OpcUa_ReferenceDescription*>(m_references);
        const std::less<const OpcUa_ReferenceDescription*> before;
        return !before(list, room) && before(list, room + cReferences);
    }
    // A list in the room cleared and taken out of the result (the result's Clear then frees no room).
    void takeReferences(OpcUa_BrowseResult& result) {
        if (result.References == nullptr || !lent(result.References)) return;
        for (OpcUa_Int32 i = 0; i < result.NoOfReferences; ++i) OpcUa_ReferenceDescription_Clear(&result.References[i]);
        result.References = nullptr;
        result.NoOfReferences = 0;
    }

    static tagEnumStatusCode attach(OpcUa_String& target, const char* text, size_t length) {
        if (length >= 0xFFFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
        return QxStatus(OpcUa_String_AttachToString(const_cast<OpcUa_StringA>(text), static_cast<OpcUa_UInt32>(length),
                                                    0, OpcUa_False, OpcUa_False, &target));
    }
    // A string identifier lent; the other kinds copied as before (a number has nothing to copy).
    static tagEnumStatusCode lendNodeId(const NodeIdStruct& source, OpcUa_NodeId& target) {
        const char* text = source.getString();
        if (source.getIdentifierType() != NodeIdStruct::IdentifierString || text == nullptr) return source.get(target);
        OpcUa_NodeId_Clear(&target);
        const tagEnumStatusCode status = attach(target.Identifier.String, text, strlen(text));
        if (QxStatusIsBad(status)) return status;
        target.IdentifierType = OpcUa_IdentifierType_String;
        target.NamespaceIndex = source.getNamespaceIndex();
        return status;
    }
    static tagEnumStatusCode lendExpanded(const ExpandedNodeIdStruct& source, OpcUa_ExpandedNodeId& target) {
        tagEnumStatusCode status = lendNodeId(source.m_nodeId, target.NodeId);
        if (!QxStatusIsBad(status) && source.m_namespaceUri != nullptr)
            status = attach(target.NamespaceUri, source.m_namespaceUri, strlen(source.m_namespaceUri));
        target.ServerIndex = source.m_serverIndex;
        return status;
    }
    /* A part of a DisplayName: absent when empty unless the value came with
     * it present and empty (as LocalizedTextStruct::get makes it); else its
     * bytes copied into the text room, or into memory of their own. */
    tagEnumStatusCode keep(OpcUa_String& target, const std::string* part, bool emptyPresent) {
        if (part == nullptr || part->empty()) return emptyPresent ? attach(target, "", 0) : QxStatus(OpcUa_Good);
        const size_t length = part->size();
        if (length < cText - m_textUsed) {
            char* at = m_text + m_textUsed;
            memcpy(at, part->data(), length);
            at[length] = '\0';
            m_textUsed += length + 1;
            return attach(target, at, length);
        }
        if (length >= 0xFFFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
        return QxStatus(OpcUa_String_AttachToString(const_cast<OpcUa_StringA>(part->data()),
                                                    static_cast<OpcUa_UInt32>(length), 0, OpcUa_True, OpcUa_True,
                                                    &target));
    }
    /* As ReferenceDescriptionStruct::get makes it: a field that cannot be
     * made (an identifier of no valid kind, a text id the manager does not
     * know) goes out empty; running out of memory fails the answer. */
    tagEnumStatusCode lendReference(const ReferenceDescriptionStruct& source, OpcUa_ReferenceDescription& target,
                                    const std::vector<std::string>& locales, const QxLocalizedTextManager& texts) {
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        const auto field = [&status](tagEnumStatusCode made) {
            if (made == QxStatus(OpcUa_BadOutOfMemory)) status = made;
        };
        field(lendNodeId(source.m_referenceTypeId, target.ReferenceTypeId));
        target.IsForward = source.m_isForward;
        field(lendExpanded(source.m_nodeId, target.NodeId));
        target.BrowseName.NamespaceIndex = source.m_browseName.m_namespaceIndex;
        if (source.m_browseName.m_name != nullptr)
            field(attach(target.BrowseName.Name, source.m_browseName.m_name, strlen(source.m_browseName.m_name)));
        const std::string* text = nullptr;
        const std::string* locale = nullptr;
        // Under the manager's lock, which the caller holds across the whole fill.
        if (!QxStatusIsBad(texts.findTranslation(source.m_displayName.m_textId, locales, text, locale))) {
            const unsigned char empty = source.m_displayName.m_emptyParts;
            field(keep(target.DisplayName.Locale, locale, (empty & LocalizedTextStruct::EmptyLocalePresent) != 0));
            field(keep(target.DisplayName.Text, text, (empty & LocalizedTextStruct::EmptyTextPresent) != 0));
        }
        target.NodeClass = static_cast<OpcUa_NodeClass>(source.m_nodeClass);
        field(lendExpanded(source.m_typeDefinition, target.TypeDefinition));
        return status;
    }

    alignas(OpcUa_ReferenceDescription) unsigned char m_references[cReferences * sizeof(OpcUa_ReferenceDescription)];
    size_t m_referencesUsed = 0;
    char m_text[cText];
    size_t m_textUsed = 0;
};

/* Points of a Browse or BrowseNext: made valid for the client while the
 * response that names them is built, so that a BrowseNext arriving right
 * after it finds them; deleted when no response with results went out
 * (cancelled, timed out, session closed, a response that could not begin or
 * be filled), since no client will ever learn of them. */
template <class Transaction>
tagEnumStatusCode endBrowse(Transaction* transaction, unsigned int infoType) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    bool answered = false;
    /* Without a point the answer reads only the call's own requests, all
     * completed (their writes carried by the completion count), so it is
     * built without the session's lock, its call claimed as a Read's is.
     * With one it is built under the lock, where the points are made valid. */
    bool anyPoint = false;
    for (const auto& request : transaction->getRequests()) anyPoint = anyPoint || request->holdsPoint();
    auto validate = [transaction]() {
        for (const auto& request : transaction->getRequests()) {
            KwCmnPointer<QxServerBrowseContinuationPoint> point;
            if (!QxStatusIsBad(request->getContinuationPoint(point))) point->setClientContinuationPointIsValid(true);
        }
    };
    // The answer's records lent from the requests and this frame (BrowseAnswerRoom says why that is safe).
    BrowseAnswerRoom room;
    const tagEnumStatusCode status = endTransaction(
        transaction, infoType,
        [transaction, &answered, validate](ServerResponseRecord& record, bool withInfos) {
            validate();
            for (const auto& request : transaction->getRequests()) {
                record.browseResults.push_back(request->getResponseDetails());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
            answered = true;
        },
        [transaction, &answered, validate, &room](void* record, bool withInfos) {
            OpcUa_BrowseResponse* response = static_cast<OpcUa_BrowseResponse*>(record);
            // Nodes gave their references up as they passed the bound: the answer could not be sent whole.
            if (transaction->heldPastBound()) return transaction->heldRefusal();
            const auto& requests = transaction->getRequests();
            // The session's locales pick the DisplayName of every reference.
            const std::vector<std::string> locales = transaction->getSession()->getPreferredLocales();
            tagEnumStatusCode filled = room.results.make(requests.size(), OpcUa_BrowseResult_Initialize,
                                                         response->Results, response->NoOfResults);
            {
                /* Every DisplayName is translated under one hold of the text
                 * manager's lock (each translation re-enters it); the copies
                 * into the stack's records take no other lock. */
                QxLocalizedTextManager* texts = QxLocalizedTextManager::instance();
                NaltoUtil::SyncLock textsGuard(texts != nullptr ? texts->runLock() : nullptr);
                for (size_t i = 0; i < requests.size() && !QxStatusIsBad(filled); ++i)
                    filled = room.lend(requests[i]->getResponseDetails(), response->Results[i], locales, texts);
            }
            if (!QxStatusIsBad(filled) && withInfos)
                filled = FillDiagnosticInfos(requests, response->DiagnosticInfos, response->NoOfDiagnosticInfos);
            if (!QxStatusIsBad(filled)) {
                validate();
                answered = true;
            }
            return filled;
        },
        false, anyPoint ? AnswerLock::Locked : AnswerLock::Claimed,
        [&room](void* record) {
            OpcUa_BrowseResponse* response = static_cast<OpcUa_BrowseResponse*>(record);
            room.giveBack(response->Results, response->NoOfResults);
        });
    if (QxStatusIsBad(status) || !answered) {
        for (const auto& request : transaction->getRequests())
            if (request->hasContinuationPoint_API()) request->deleteContinuationPoint_API();
    }
    return status;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndBrowse(QxServerBrowseTransaction* transaction) {
    return endBrowse(transaction, QxDiagnosticInfoType_Browse);
}

tagEnumStatusCode FoundationStack::serverEndBrowseNext(QxServerBrowseNextTransaction* transaction) {
    return endBrowse(transaction, QxDiagnosticInfoType_BrowseNext);
}

tagEnumStatusCode FoundationStack::serverEndTranslateBrowsePathsToNodeIds(
    QxServerTranslateBrowsePathsToNodeIdsTransaction* transaction) {
    return endTransaction(
        transaction, QxDiagnosticInfoType_TranslateBrowsePaths,
        [transaction](ServerResponseRecord& record, bool withInfos) {
            for (const auto& request : transaction->getRequestArray()) {
                record.browsePathResults.push_back(request->getResponseDetails());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        },
        [transaction](void* record, bool withInfos) {
            OpcUa_TranslateBrowsePathsToNodeIdsResponse* response =
                static_cast<OpcUa_TranslateBrowsePathsToNodeIdsResponse*>(record);
            const auto& requests = transaction->getRequestArray();
            tagEnumStatusCode filled = NewStackArray(requests.size(), OpcUa_BrowsePathResult_Initialize,
                                                     response->Results, response->NoOfResults);
            for (size_t i = 0; i < requests.size() && !QxStatusIsBad(filled); ++i)
                filled = requests[i]->getResponseDetails().get(response->Results[i]);
            if (!QxStatusIsBad(filled) && withInfos)
                filled = FillDiagnosticInfos(requests, response->DiagnosticInfos, response->NoOfDiagnosticInfos);
            return filled;
        });
}

tagEnumStatusCode FoundationStack::serverEndWrite(QxServerWriteTransaction* transaction) {
    // The results of a Write of up to 16 items in this frame (ResultsRoom says why that is safe).
    ResultsRoom<OpcUa_StatusCode, 16> room;
    return endTransaction(
        transaction, QxDiagnosticInfoType_Write,
        [transaction](ServerResponseRecord& record, bool withInfos) {
            for (const KwCmnPointer<QxServerWriteRequest>& request : transaction->getRequests()) {
                record.statusCodes.push_back(request->getStatusCode_API());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        },
        [transaction, &room](void* record, bool withInfos) {
            OpcUa_WriteResponse* response = static_cast<OpcUa_WriteResponse*>(record);
            const std::vector<KwCmnPointer<QxServerWriteRequest>>& requests = transaction->getRequests();
            tagEnumStatusCode status = room.make(
                requests.size(), [](OpcUa_StatusCode* code) { *code = OpcUa_Good; }, response->Results,
                response->NoOfResults);
            for (size_t i = 0; i < requests.size() && !QxStatusIsBad(status); ++i)
                response->Results[i] = static_cast<OpcUa_StatusCode>(requests[i]->getStatusCode_API());
            if (!QxStatusIsBad(status) && withInfos)
                status = FillDiagnosticInfos(requests, response->DiagnosticInfos, response->NoOfDiagnosticInfos);
            return status;
        },
        false, AnswerLock::Claimed,
        [&room](void* record) {
            OpcUa_WriteResponse* response = static_cast<OpcUa_WriteResponse*>(record);
            room.giveBack(response->Results, response->NoOfResults, nullptr);
        });
}

tagEnumStatusCode FoundationStack::serverEndHistoryRead(QxServerHistoryReadTransaction* transaction) {
    bool answered = false;
    const tagEnumStatusCode status = endTransaction(
        transaction, QxDiagnosticInfoType_HistoryRead,
        [transaction, &answered](ServerResponseRecord& record, bool withInfos) {
            for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests()) {
                record.historyResults.push_back(*request->getResponseDetails());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
            answered = true;
        },
        [transaction, &answered](void* record, bool withInfos) {
            OpcUa_HistoryReadResponse* response = static_cast<OpcUa_HistoryReadResponse*>(record);
            // Nodes gave their history up as they passed the bound: the answer could not be sent whole.
            if (transaction->heldPastBound()) return transaction->heldRefusal();
            const std::vector<KwCmnPointer<QxServerHistoryReadRequest>>& requests = transaction->getRequests();
            const std::vector<std::string> locales = transaction->getSession()->getPreferredLocales();
            tagEnumStatusCode status = NewStackArray(requests.size(), OpcUa_HistoryReadResult_Initialize,
                                                     response->Results, response->NoOfResults);
            for (size_t i = 0; i < requests.size() && !QxStatusIsBad(status); ++i)
                status = requests[i]->getResponseDetails()->get(response->Results[i], locales);
            if (!QxStatusIsBad(status) && withInfos)
                status = FillDiagnosticInfos(requests, response->DiagnosticInfos, response->NoOfDiagnosticInfos);
            answered = !QxStatusIsBad(status);
            return status;
        });
    /* A point whose number never reached the client cannot be continued:
     * cancelled, timed out, session closed, or a response that could not be
     * begun, filled (a ServiceFault went out instead) or sent. */
    if (transaction != nullptr && (QxStatusIsBad(status) || !answered)) {
        for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests())
            if (request->hasContinuationPoint_API()) request->deleteContinuationPoint_API();
    }
    return status;
}

namespace {
/* The result of one method call: a copy of the request's status, input
 * argument results, output arguments and, when asked, input argument
 * diagnostic infos. */
tagEnumStatusCode CopyCallResult(QxServerMethodCallRequest& request, bool withArgumentInfos,
                                 CallMethodResultStruct& result) {
    const QxServerMethodCallRequest::ResultView view(request, withArgumentInfos);
    return result.set(view.record());
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndMethodCall(QxServerMethodCallTransaction* transaction) {
    const bool withArgumentInfos = transaction != nullptr && transaction->getDiagnosticsToReturn_API() != 0 &&
                                   transaction->hasDiagnosticInformation(QxDiagnosticInfoType_CallInputArguments);
    return endTransaction(
        transaction, QxDiagnosticInfoType_Call,
        [transaction, withArgumentInfos](ServerResponseRecord& record, bool withInfos) {
            for (const KwCmnPointer<QxServerMethodCallRequest>& request : transaction->getRequests()) {
                record.callResults.emplace_back();
                const tagEnumStatusCode copied = CopyCallResult(*request, withArgumentInfos, record.callResults.back());
                if (QxStatusIsBad(copied)) record.callResults.back().m_statusCode = copied;
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        },
        [transaction, withArgumentInfos](void* record, bool withInfos) {
            OpcUa_CallResponse* response = static_cast<OpcUa_CallResponse*>(record);
            // Calls gave their results up as they passed the bound: the answer could not be sent whole.
            if (transaction->heldPastBound()) return transaction->heldRefusal();
            const std::vector<KwCmnPointer<QxServerMethodCallRequest>>& requests = transaction->getRequests();
            // Output arguments in the client's language.
            const std::vector<std::string> locales = transaction->getSession()->getPreferredLocales();
            tagEnumStatusCode status = NewStackArray(requests.size(), OpcUa_CallMethodResult_Initialize,
                                                     response->Results, response->NoOfResults);
            for (size_t i = 0; i < requests.size() && !QxStatusIsBad(status); ++i) {
                CallMethodResultStruct result;
                status = CopyCallResult(*requests[i], withArgumentInfos, result);
                if (!QxStatusIsBad(status)) status = result.get(response->Results[i], locales);
            }
            if (!QxStatusIsBad(status) && withInfos)
                status = FillDiagnosticInfos(requests, response->DiagnosticInfos, response->NoOfDiagnosticInfos);
            return status;
        });
}

namespace {
// The status list of a deletion as the response's Results.
tagEnumStatusCode EncodeStatusCodes(const std::vector<tagEnumStatusCode>& codes, OpcUa_StatusCode*& results,
                                    OpcUa_Int32& count) {
    tagEnumStatusCode status = NewStackArray<OpcUa_StatusCode>(
        codes.size(), [](OpcUa_StatusCode* code) { *code = OpcUa_Good; }, results, count);
    for (size_t i = 0; i < codes.size() && !QxStatusIsBad(status); ++i)
        results[i] = static_cast<OpcUa_StatusCode>(codes[i]);
    return status;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndDeleteMonitoredItems(QxServerDeleteMonitoredItemsTransaction* transaction) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerSession> session = transaction->getSession();
    if (!session.isNull()) {
        /* A session closed while the items went is told so; its call would
         * otherwise be handed back to the stack without any answer. */
        const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
        NaltoUtil::SyncLock guard(session->getLock());
        ServerEndpointContext::Claim claim(*transaction, !session->isActivated());
        if (claim) {
            const tagEnumStatusCode closed = QxStatus(OpcUa_BadSessionClosed);
            serverEndResponseWithFault(transaction->m_serviceType, session.get(), transaction->m_endpointHandle,
                                       claim.call(), transaction->m_requestHandle, closed);
            logEndTiming(transaction->m_serviceType, startTick, closed);
            return closed;
        }
    }
    return endTransaction(
        transaction, QxDiagnosticInfoType_Last,
        [transaction](ServerResponseRecord& record, bool) { record.statusCodes = transaction->getStatusCodes(); },
        [transaction](void* record, bool) {
            OpcUa_DeleteMonitoredItemsResponse* response = static_cast<OpcUa_DeleteMonitoredItemsResponse*>(record);
            return EncodeStatusCodes(transaction->getStatusCodes(), response->Results, response->NoOfResults);
        });
}

tagEnumStatusCode FoundationStack::serverEndDeleteSubscriptions(QxServerDeleteSubscriptionsTransaction* transaction) {
    // Answered whatever became of the session's activation meanwhile.
    return endTransaction(
        transaction, QxDiagnosticInfoType_Last,
        [transaction](ServerResponseRecord& record, bool) { record.statusCodes = transaction->getStatusCodes(); },
        [transaction](void* record, bool) {
            OpcUa_DeleteSubscriptionsResponse* response = static_cast<OpcUa_DeleteSubscriptionsResponse*>(record);
            return EncodeStatusCodes(transaction->getStatusCodes(), response->Results, response->NoOfResults);
        },
        true);
}

tagEnumStatusCode FoundationStack::serverEndCloseSession(QxServerDeleteSessionTransaction* transaction) {
    /* The service result is Good whatever the application answered; there are
     * no results, only the header goes out. */
    return endTransaction(
        transaction, QxDiagnosticInfoType_Service, [](ServerResponseRecord&, bool) {},
        [](void*, bool) { return QxStatus(OpcUa_Good); }, true);
}

namespace {
template <class Stack, class Convert>
void StackListToRecord(std::vector<Convert>& out, int count, const Stack* items) {
    if (items == nullptr) return;
    for (int i = 0; i < count; ++i) {
        out.emplace_back();
        out.back().set(items[i]);
    }
}

void QueryResponseToRecord(ServerResponseRecord& record, const OpcUa_QueryFirstResponse& response) {
    record.serviceResult = QxStatus(response.ResponseHeader.ServiceResult);
    StackListToRecord(record.queryDataSets, response.NoOfQueryDataSets, response.QueryDataSets);
    record.continuationPoint.set(response.ContinuationPoint);
    StackListToRecord(record.parsingResults, response.NoOfParsingResults, response.ParsingResults);
    record.filterResult.set(response.FilterResult);
}

void QueryResponseToRecord(ServerResponseRecord& record, const OpcUa_QueryNextResponse& response) {
    record.serviceResult = QxStatus(response.ResponseHeader.ServiceResult);
    StackListToRecord(record.queryDataSets, response.NoOfQueryDataSets, response.QueryDataSets);
    record.continuationPoint.set(response.RevisedContinuationPoint);
}

template <class Response>
tagEnumStatusCode endQuery(QxServerQueryTransaction* transaction, void (*initialize)(Response*),
                           void (*clear)(Response*)) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    bool answered = false;
    const tagEnumStatusCode status = endTransaction(
        transaction, QxDiagnosticInfoType_Service,
        [transaction, initialize, clear, &answered](ServerResponseRecord& record, bool) {
            Response response;
            initialize(&response);
            answered = !QxStatusIsBad(transaction->getClientResponse(&response));
            QueryResponseToRecord(record, response);
            clear(&response);
        },
        // The transaction fills the whole response, header included; no diagnostics are added.
        [transaction, &answered](void* record, bool) {
            const tagEnumStatusCode filled = transaction->getClientResponse(static_cast<Response*>(record));
            answered = !QxStatusIsBad(filled);
            return filled;
        });
    // The point is the client's only when a response naming it went out.
    KwCmnPointer<QxServerQueryContinuationPoint> point = transaction->getContinuationPoint();
    if (!point.isNull()) {
        KwCmnPointer<QxServerSession> session = transaction->getSession();
        if (!QxStatusIsBad(status) && answered)
            point->setClientContinuationPointIsValid(true);
        else if (!session.isNull())
            session->removeContinuationPoint(point.get(), false);
    }
    transaction->end();
    return status;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndQueryFirst(QxServerQueryTransaction* transaction) {
    return endQuery<OpcUa_QueryFirstResponse>(transaction, OpcUa_QueryFirstResponse_Initialize,
                                              OpcUa_QueryFirstResponse_Clear);
}

tagEnumStatusCode FoundationStack::serverEndQueryNext(QxServerQueryTransaction* transaction) {
    return endQuery<OpcUa_QueryNextResponse>(transaction, OpcUa_QueryNextResponse_Initialize,
                                             OpcUa_QueryNextResponse_Clear);
}

tagEnumStatusCode FoundationStack::serverEndResponseWithFault(tagEnumServiceType serviceType,
                                                              QxServerSession* session, void* endpointHandle,
                                                              void*& stackContext, unsigned int requestHandle,
                                                              tagEnumStatusCode status) {
    if (stackContext == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FoundationStack::countFailedRequest(session, serviceType, status);
    if (g_responseSink.load(std::memory_order_acquire) != nullptr) {
        ServerResponseRecord record;
        record.kind = ServerResponseRecord::Fault;
        record.serviceType = serviceType;
        record.threadId = NaltoUtil::Thread::getCurrentThreadId();
        record.status = status;
        record.requestHandle = requestHandle;
        record.stackContext = stackContext;
        stackContext = nullptr;
        deliver(record);
        return QxStatus(OpcUa_Good);
    }
    // Without an endpoint there is nobody to hand the call to; the context is given up all the same.
    if (endpointHandle == nullptr) {
        stackContext = nullptr;
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // A fault needs no begun response: the stack encodes whatever record it is given.
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    fault.ResponseHeader.RequestHandle = requestHandle;
    fault.ResponseHeader.ServiceResult = static_cast<OpcUa_StatusCode>(status);
    const tagEnumStatusCode result =
        serverEndSendResponse(endpointHandle, stackContext, &fault, &OpcUa_ServiceFault_EncodeableType);
    if ((static_cast<unsigned int>(result) & 0xC0000000u) != 0)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationServer",
                      "Failed to send response: " << QxGetEnumStatusCodeString(result));
    OpcUa_ServiceFault_Clear(&fault);
    return result;
}

tagEnumStatusCode FoundationStack::serverCancelSendResponse(tagEnumServiceType serviceType,
                                                            QxServerSession* session, void* endpointHandle,
                                                            void*& stackContext, tagEnumStatusCode status) {
    if (stackContext == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FoundationStack::countFailedRequest(session, serviceType, status);
    if (g_responseSink.load(std::memory_order_acquire) != nullptr) {
        ServerResponseRecord record;
        record.kind = ServerResponseRecord::Cancel;
        record.serviceType = serviceType;
        record.threadId = NaltoUtil::Thread::getCurrentThreadId();
        record.status = status;
        record.stackContext = stackContext;
        stackContext = nullptr;
        deliver(record);
        return QxStatus(OpcUa_Good);
    }
    OpcUa_Handle context = stackContext;
    stackContext = nullptr;
    if (endpointHandle == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Endpoint_CancelSendResponse(static_cast<OpcUa_Endpoint*>(endpointHandle),
                                                      static_cast<OpcUa_StatusCode>(status), nullptr, &context));
}
