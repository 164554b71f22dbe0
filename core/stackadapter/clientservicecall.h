/* What the blocking and asynchronous client services share: the session's
 * channel held for the length of one stack call, the stack's request and
 * response records cleared on every way out, and the conversion of an
 * answer into records of the installed allocator that the caller owns.
 *
 * Locks: none of the session's is held across a stack call. The connected
 * check and the stamp after the call take the session's lock for their own
 * short step; the channel is taken and given back under the channel
 * registry's lock, which comes before the session's. */
#ifndef CLIENTSERVICECALL_H_
#define CLIENTSERVICECALL_H_

#include <string.h>

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/client/qxclientsession.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxstringtable.h"
#include "foundationstack.h"
#include "nalto_firstfew.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "requestdescr.h"
#include "securechannel.h"

namespace ClientServiceCall {

const char* const cSource = "FoundationClient";

#define CLIENT_SERVICE_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, ClientServiceCall::cSource, text)

inline const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

inline tagEnumStatusCode Good() { return QxStatus(OpcUa_Good); }

/* A result that failed (the top bit): an Uncertain service result is an
 * answer with its results, neither logged nor taken back. */
inline bool Failure(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

/* One exchange of a service with the server: the session checked for
 * Connected, its stack channel held (one more call in flight) until done()
 * or the end of the exchange. */
class Exchange {
public:
    Exchange(FoundationStack& stack, QxClientSession* session) : m_stack(stack), m_session(session) {}
    ~Exchange() { giveBack(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Good, or BadInvalidState: not Connected (logged) or no stack channel.
    tagEnumStatusCode open() {
        if (!m_session->isConnected_API()) {
            CLIENT_SERVICE_LOG(Error, "Session is not connected.");
            return QxStatus(OpcUa_BadInvalidState);
        }
        m_handle = m_stack.occupyClientChannel(m_session, m_channel);
        return m_handle != nullptr ? Good() : QxStatus(OpcUa_BadInvalidState);
    }
    OpcUa_Channel handle() const { return m_handle; }
    // After the stack call, good or bad: the session stamped, the channel given back.
    void done(tagEnumStatusCode callStatus) {
        FoundationStack::clientDoneServerRequest(m_session, callStatus);
        giveBack();
    }

private:
    void giveBack() {
        if (m_handle != nullptr || !m_channel.isNull()) m_stack.releaseClientChannel(m_channel, m_handle);
    }
    FoundationStack& m_stack;
    QxClientSession* m_session;
    KwCmnPointer<SecureChannel> m_channel;
    OpcUa_Channel m_handle = nullptr;
};

struct RequestHeader {
    RequestHeader() { OpcUa_RequestHeader_Initialize(&h); }
    ~RequestHeader() { OpcUa_RequestHeader_Clear(&h); }
    RequestHeader(const RequestHeader&) = delete;
    RequestHeader& operator=(const RequestHeader&) = delete;
    OpcUa_RequestHeader h;
};

struct ResponseHeader {
    ResponseHeader() { OpcUa_ResponseHeader_Initialize(&h); }
    ~ResponseHeader() { OpcUa_ResponseHeader_Clear(&h); }
    ResponseHeader(const ResponseHeader&) = delete;
    ResponseHeader& operator=(const ResponseHeader&) = delete;
    OpcUa_ResponseHeader h;
};

/* Stack records built for a request: from the stack's allocator, each
 * initialised, cleared and freed with the array. Never a null array, so
 * that a request of 0 items is still sent. */
template <typename Record>
class StackArray {
public:
    StackArray(void (*initialize)(Record*), void (*clear)(Record*)) : m_initialize(initialize), m_clear(clear) {}
    ~StackArray() {
        for (int i = 0; m_data != nullptr && i < m_count; ++i) m_clear(&m_data[i]);
        OpcUa_Memory_Free(m_data);
    }
    StackArray(const StackArray&) = delete;
    StackArray& operator=(const StackArray&) = delete;
    bool allocate(int count) {
        const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
        m_data = static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>((n > 0 ? n : 1) * sizeof(Record))));
        if (m_data == nullptr) return false;
        memset(m_data, 0, (n > 0 ? n : 1) * sizeof(Record));
        m_count = static_cast<int>(n);
        for (int i = 0; i < m_count; ++i) m_initialize(&m_data[i]);
        return true;
    }
    // Each element from its core record; the first refusal is answered.
    template <typename Source, typename Get>
    tagEnumStatusCode fill(const Source* source, Get get) {
        for (int i = 0; i < m_count; ++i) {
            const tagEnumStatusCode status = get(source[i], m_data[i]);
            if (QxStatusIsBad(status)) return status;
        }
        return Good();
    }
    Record* data() { return m_data; }
    int count() const { return m_count; }

private:
    void (*m_initialize)(Record*);
    void (*m_clear)(Record*);
    Record* m_data = nullptr;
    int m_count = 0;
};

inline void NoClear(OpcUa_StatusCode*) {}

// An array the stack returned with an answer; cleared and freed with the holder.
template <typename Record>
struct Received {
    explicit Received(void (*clear)(Record*)) : m_clear(clear) {}
    ~Received() {
        for (OpcUa_Int32 i = 0; data != nullptr && i < count; ++i) m_clear(&data[i]);
        OpcUa_Memory_Free(data);
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
    // The number of records there are: a count without its array is none.
    int size() const { return data != nullptr && count > 0 ? count : 0; }
    OpcUa_Int32 count = 0;
    Record* data = nullptr;

private:
    void (*m_clear)(Record*);
};

/* The count checks of an answer to `asked` items: a count above 0 must be
 * the count asked; no results for items asked is no success unless the
 * service result says why. */
inline tagEnumStatusCode CheckCounts(int asked, int results, int diagnostics, OpcUa_StatusCode serviceResult) {
    if (results > 0 && results != asked) return QxStatus(OpcUa_BadUnknownResponse);
    if (diagnostics > 0 && diagnostics != asked) return QxStatus(OpcUa_BadUnknownResponse);
    if (asked > 0 && results == 0 && !OpcUa_IsBad(serviceResult)) return QxStatus(OpcUa_BadUnknownResponse);
    return Good();
}

/* An asynchronous answer's results against the items its request asked
 * about, by the rule above; a mismatch is logged with the failure text the
 * blocking form writes (`failure`, the status name appended). */
inline tagEnumStatusCode CheckAnswerCount(const RequestDescr& request, OpcUa_Int32 count, const void* results,
                                          OpcUa_StatusCode serviceResult, const char* failure) {
    const int size = results != nullptr && count > 0 ? count : 0;
    const tagEnumStatusCode status = CheckCounts(static_cast<int>(request.m_itemsAsked), size, 0, serviceResult);
    if (QxStatusIsBad(status)) CLIENT_SERVICE_LOG(Error, failure << StatusName(status));
    return status;
}

/* Core records from the answer's records into a zero-filled array of the
 * installed allocator: stored in the caller's outputs at once and counted
 * as each is made, the one that fails included, so that the caller frees
 * whatever may hold data. A conversion that takes a third argument gets
 * the record's index (set(record, source, index)), which an item made its
 * own status is noted with (ItemStatuses). */
template <typename Core, typename Stack, typename Set>
tagEnumStatusCode ToCore(int size, const Stack* source, int& count, Core*& records, Set set) {
    if (size <= 0 || source == nullptr) return Good();
    records = static_cast<Core*>(QxAllocateMemoryInitialized(static_cast<size_t>(size) * sizeof(Core)));
    if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (int i = 0; i < size; ++i) {
        new (&records[i]) Core();
        count = i + 1;
        tagEnumStatusCode status;
        if constexpr (std::is_invocable_v<Set&, Core&, const Stack&, unsigned int>)
            status = set(records[i], source[i], static_cast<unsigned int>(i));
        else
            status = set(records[i], source[i]);
        if (QxStatusIsBad(status)) return status;
    }
    return Good();
}

/* The items of one answer that ItemOrItsStatus made their own status. The
 * status alone does not tell the user that the client, not the server,
 * gave it, nor why; the record does, once per answer (a server chooses how
 * many items it answers): the service, how many of how many items, and the
 * first few indexes with their statuses. */
class ItemStatuses {
public:
    explicit ItemStatuses(const char* service) : m_service(service), m_items(", ") {}
    ItemStatuses(const ItemStatuses&) = delete;
    ItemStatuses& operator=(const ItemStatuses&) = delete;
    void add(unsigned int index, tagEnumStatusCode status) {
        m_items.add([&] { return "#" + std::to_string(index) + " " + StatusName(status); });
    }
    unsigned long long count() const { return m_items.count(); }
    // One Warning record when any item was noted; of an answer that reaches its requester.
    void log(unsigned int items) const {
        if (m_items.count() == 0) return;
        CLIENT_SERVICE_LOG(Warning, m_service << ": " << m_items.count() << " of " << items
                                              << " items the client cannot hold have a status of their own: "
                                              << m_items.named());
    }

private:
    const char* m_service;
    NaltoUtil::FirstFew m_items;
};

/* An item result the client cannot take (a value of a kind no record
 * holds) becomes that item's status, so that the others still arrive;
 * only a lack of memory fails the whole answer. An item made its status is
 * noted (with its index) in *noted, when given. */
template <typename Core, typename Set>
tagEnumStatusCode ItemOrItsStatus(Core& record, Set set, ItemStatuses* noted = nullptr, unsigned int index = 0) {
    const tagEnumStatusCode status = set(record);
    if (!QxStatusIsBad(status) || static_cast<unsigned int>(status) == OpcUa_BadOutOfMemory) return status;
    record.clear();
    record.m_statusCode = static_cast<decltype(record.m_statusCode)>(status);
    if (noted != nullptr) noted->add(index, status);
    return Good();
}

// Destroys the records of a core array and frees it; both outputs end empty.
template <typename Core>
void FreeCore(int& count, Core*& records) {
    for (int i = 0; records != nullptr && i < count; ++i) records[i].~Core();
    QxFreeMemory(records);
    records = nullptr;
    count = 0;
}

inline tagEnumStatusCode DiagnosticsToCore(const Received<OpcUa_DiagnosticInfo>& infos, int& count,
                                           DiagnosticInfoStruct*& records) {
    return ToCore(infos.size(), infos.data, count, records,
                  [](DiagnosticInfoStruct& d, const OpcUa_DiagnosticInfo& s) { return d.set(s); });
}

/* The answer's strings replace the caller's table, each at its position in
 * the answer (a repeated string too), since the diagnostic infos index
 * them; an answer without strings leaves the table as it was. */
inline tagEnumStatusCode FillStringTable(QxStringTable* table, const OpcUa_ResponseHeader& header) {
    if (table == nullptr || header.NoOfStringTable <= 0 || header.StringTable == nullptr) return Good();
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(header.NoOfStringTable));
    for (OpcUa_Int32 i = 0; i < header.NoOfStringTable; ++i) {
        const char* raw = OpcUa_String_GetRawString(&header.StringTable[i]);
        texts.emplace_back(raw != nullptr ? raw : "");
    }
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    table->clear();
    return table->appendEntries(pointers.data(), static_cast<unsigned int>(pointers.size()));
}

// The empty state of a blocking service's common outputs.
inline void ClearOutputs(DiagnosticInfoStruct* serviceDiagnostics, int* resultCount, int* diagnosticInfoCount,
                         DiagnosticInfoStruct** diagnosticInfos) {
    if (serviceDiagnostics != nullptr) serviceDiagnostics->clear();
    if (resultCount != nullptr) *resultCount = 0;
    if (diagnosticInfoCount != nullptr) *diagnosticInfoCount = 0;
    if (diagnosticInfos != nullptr) *diagnosticInfos = nullptr;
}

/* An open request registered with the session before its begin call; a
 * request not sent (the build or the begin call failed) is unregistered
 * and deleted again, so that no completion comes for it. */
class OpenRequest {
public:
    OpenRequest() {}
    ~OpenRequest() { abandon(); }
    OpenRequest(const OpenRequest&) = delete;
    OpenRequest& operator=(const OpenRequest&) = delete;
    tagEnumStatusCode open(tagEnumServiceType serviceType, tagEnumClientAsyncRequestType requestType,
                           QxClientSession* session, Refcounted* caller, void* requestData, unsigned int itemsAsked) {
        m_request = new (std::nothrow) RequestDescr(serviceType, requestType, session, caller, requestData);
        if (m_request == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_request->m_itemsAsked = itemsAsked;
        if (!m_request->m_registered) {
            delete m_request;
            m_request = nullptr;
            return QxStatus(OpcUa_BadInvalidArgument);
        }
        return Good();
    }
    RequestDescr* get() { return m_request; }
    // The begin call's outcome: a good one hands the record to the completion road.
    void sent(tagEnumStatusCode beginStatus) {
        if (!QxStatusIsBad(beginStatus)) m_request = nullptr;
    }

private:
    void abandon() {
        if (m_request == nullptr) return;
        if (!m_request->m_session.isNull()) m_request->m_session->unregisterOpenRequest(m_request);
        delete m_request;
        m_request = nullptr;
    }
    RequestDescr* m_request = nullptr;
};

// The channel a service holds for the length of its stack call, given back on every way out.
class HeldChannel {
public:
    HeldChannel(FoundationStack& stack, QxClientSession* session, bool occupy) : m_stack(stack) {
        if (occupy) m_handle = stack.occupyClientChannel(session, m_channel);
    }
    ~HeldChannel() { release(); }
    HeldChannel(const HeldChannel&) = delete;
    HeldChannel& operator=(const HeldChannel&) = delete;
    OpcUa_Channel handle() const { return m_handle; }
    void release() {
        if (m_handle != nullptr || !m_channel.isNull()) m_stack.releaseClientChannel(m_channel, m_handle);
    }

private:
    FoundationStack& m_stack;
    KwCmnPointer<SecureChannel> m_channel;
    OpcUa_Channel m_handle = nullptr;
};

}  // namespace ClientServiceCall

#endif
