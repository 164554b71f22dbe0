/* The service transactions, their requests and continuation points: the
 * bases every service class derives from (the service classes are in
 * transactions.h).
 *
 * A transaction's handleRequests is the first operation after the
 * destructor pair; the core calls it, through the server table, on the
 * thread that decoded the service request. It answers the status of
 * starting the transaction: a bad one ends the service call with a service
 * fault carrying it. Otherwise every request must be completed, then or
 * later, on any thread; the completion that completes the last one sends
 * the response on its own thread. A request left open keeps the client's
 * call waiting until the client cancels it or its session closes, which
 * abandons the call (a response after the client's timeout hint is not
 * sent).
 *
 * Locks: the completion bookkeeping is the core's (one process-wide
 * transaction lock, taken after the session's lock where a continuation
 * point is attached or a Browse or history request completes); nothing here
 * adds a lock around it. The caches of the public objects (request list,
 * session, string table, node) each have a lock of their own, held only
 * while the cache is read or filled and never while the core is asked or a
 * twin is made. */
#ifndef VELQUIN_SERVER_DATATRANSACTION_H_
#define VELQUIN_SERVER_DATATRANSACTION_H_

#include <mutex>
#include <string>
#include <vector>

#include "../values/diagnosticinfo.h"
#include "../values/stringtable.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class Session;
class DataRequest;

class OSTRIK_EXPORT DataTransaction : public Base {
public:
    // Members only, no core object.
    DataTransaction();
    explicit DataTransaction(bool);
    // The twin of the core transaction handle; binds the service diagnostics view.
    explicit DataTransaction(void* handle);
    ~DataTransaction() override;

    /* The session that made the call, asked of the core on first use and
     * kept; null when the call has none (asked again next time). */
    ObjectPointer<Session> getSession();
    ObjectPointer<const Session> getSession() const;
    // The request header's returnDiagnostics mask, requestHandle and auditEntryId.
    unsigned int getDiagnosticsToReturn() const;
    unsigned int getClientRequestHandle() const;
    std::string getAuditEntryId() const;
    // The session's user group index when the call arrived.
    unsigned int getUserGroupIndex() const;
    /* The table the response's diagnostic information refers to, fetched
     * and kept like the session. setStringTable: null is BadInvalidArgument;
     * otherwise the core takes the table, which is kept when it answers Good. */
    ObjectPointer<StringTable> getStringTable();
    ObjectPointer<const StringTable> getStringTable() const;
    tagEnumStatusCode setStringTable(ObjectPointer<StringTable> table);
    /* The service level DiagnosticInfo of the response: a view on the core's
     * record (null without a core transaction). The setters copy into the
     * core's record (null: BadInvalidArgument) and bind the view again. */
    const IDiagnosticInfo* getServiceDiagnostics() const;
    tagEnumStatusCode setServiceDiagnostics(const IDiagnosticInfo* info);
    tagEnumStatusCode setServiceDiagnostics(const IDiagnosticInfo& info);
    /* True once the response can no longer be sent: it was sent, the client
     * cancelled the call, its session closed, or its timeout hint ran out. */
    bool isCancelled() const;
    /* Ends the transaction at once: every request not completed yet takes
     * status as its result, and the response is sent; answers the status of
     * sending it. On a transaction that has ended: Good, nothing changes. */
    tagEnumStatusCode complete(tagEnumStatusCode status);
    // Binds the service diagnostics view to the core's record.
    void initMembers();

    /* The default of every service that nothing serves yet completes each
     * request with BadNotImplemented and answers Good. */
    virtual tagEnumStatusCode handleRequests();

protected:
    typedef unsigned int (*RequestListGetter)(void* transaction, unsigned int* count, void*** requests);
    /* The request list, fetched from the core once (getter is the service's
     * flat list function) and kept while this object lives; the twins that
     * are not of the service's request class are left out. */
    std::vector<ObjectPointer<DataRequest>> cachedRequests(RequestListGetter getter) const;

private:
    InnerDiagnosticInfo m_serviceDiagnostics;
    bool m_hasServiceDiagnostics;
    mutable std::mutex m_cacheLock;  // guards the three caches below, never held across a core call
    mutable ObjectPointer<Session> m_session;
    mutable ObjectPointer<StringTable> m_stringTable;
    mutable std::vector<ObjectPointer<DataRequest>> m_requests;
    mutable bool m_requestsFetched;
};

// The base of the requests of service transactions.
class OSTRIK_EXPORT DataRequest : public Base {
public:
    // Members only, no core object.
    DataRequest();
    explicit DataRequest(bool);
    // The twin of the core request handle.
    explicit DataRequest(void* handle);
    ~DataRequest() override;

    /* Completes the request; the last one of its transaction sends the
     * response. A second completion, or one of a request without a
     * transaction: BadNothingToDo, nothing else happens. */
    tagEnumStatusCode complete();
    // Started (1), Pending (2) or Completed (3); 0 without a core request.
    tagEnumRequestState getRequestState() const;
    /* Forward only: a state not above the current one is BadInvalidState;
     * Completed completes the request as complete() does. */
    tagEnumStatusCode setRequestState(tagEnumRequestState state);
    // The session's user group index when the item was made.
    unsigned int getUserGroupIndex() const;
    // True when the request has no transaction or its transaction is cancelled.
    bool isCancelled() const;
    // Nothing to bind at this level.
    void initMembers();
};

/* A point from which a Browse or HistoryRead continues in a later call. Its
 * context is the application's: bytes it stores to resume, read and written
 * under the core's continuation point lock. */
class OSTRIK_EXPORT ContinuationPoint : public Base {
public:
    // Members only, no core object.
    ContinuationPoint();
    explicit ContinuationPoint(bool);
    // The twin of the core continuation point handle.
    explicit ContinuationPoint(void* handle);
    ~ContinuationPoint() override;

    // The kind of the point (the core's answer).
    virtual tagEnumContinuationPointType getType() const = 0;

    /* Replaces the context with a copy of length bytes (null data with a
     * non-zero length: BadInvalidArgument); BadOutOfMemory when the copy
     * cannot be had, BadInternalError without a core point. */
    tagEnumStatusCode setContext(const void* data, unsigned int length);
    /* The context's length; *data receives its bytes, owned by the point and
     * valid until the context is replaced or the point goes (null for an
     * empty context). 0 without a core point. */
    unsigned int getContext(void** data) const;
};

}  // namespace Server
}  // namespace Velquin

#endif
