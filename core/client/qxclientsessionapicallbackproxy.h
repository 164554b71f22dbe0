/* The one observer every client session made for the application's public
 * objects reports to: it forwards each callback to the function the object
 * interface registered in its table, with the session first, or logs that
 * nobody took it. It keeps nothing per session. */
#ifndef QXCLIENTSESSIONAPICALLBACKPROXY_H_
#define QXCLIENTSESSIONAPICALLBACKPROXY_H_

#include "core/client/iclientsessioncallback.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

extern "C" {
// The object interface's up-calls for sessions, in this order.
struct _QxClientSessionCallbackFunctions {
    // The order of the entries is a binary contract with whoever fills the table: a new entry
    // belongs at the end, and both sides must be built with the same layout. With 8-byte pointers
    // entry 5 lies at offset 40; inserting something before it would make a caller built with the
    // old layout register its functions one slot off. Any entry may be null.
    void (*onError)(QxClientSession* session, tagEnumStatusCode status);                                      // 0
    void (*onStateChange)(QxClientSession* session, bool connected);                                          // 1
    // Unlike the class's method of the same name it takes no request handle, because the handle
    // serves just to filter out the session's own Reads before this entry is looked up.
    void (*onReadComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                           DataValueStruct* values);                                                          // 2
    void (*onHistoryReadRawComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                     unsigned int count, HistoryReadResultStruct* results);                   // 3
    void (*onHistoryReadProcessedComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                           unsigned int count, HistoryReadResultStruct* results);             // 4
    // Carries two separate counts, one for the data sets and one for the parsing results; they
    // need not be equal.
    void (*onQueryFirstComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                 unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                 ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                                 ParsingResultStruct* parsingResults, ContentFilterResultStruct* filterResult);  // 5
    void (*onQueryNextComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                ByteStringStruct* revisedContinuationPoint);                                  // 6
    void (*onWriteComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                            tagEnumStatusCode* results);                                                      // 7
    void (*onCallMethodsComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                  unsigned int count, CallMethodResultStruct* results);                       // 8
    void (*onBrowseComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                             BrowseResultStruct* results);                                                    // 9
    void (*onBrowseNextComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                 unsigned int count, BrowseResultStruct* results);                            // 10
    // Stands apart from the other two history entries, 3 and 4. Forwarding picks entries by name,
    // so the position matters just to the code that fills the table.
    void (*onHistoryReadEventComplete)(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                       unsigned int count, HistoryReadResultStruct* results);                 // 11
};
}

// Each of the twelve callback overrides has one entry of the same name in the table and reaches it
// the same way: copy the table, test the entry, call it with no lock of this object held. A
// registered function may therefore set or reset the table from inside its own call without
// blocking on itself; the change applies from the next callback on. Since one object serves many
// sessions, callbacks of different sessions may overlap, and the registered functions must tell
// them apart by the session argument.
class OSTRIK_EXPORT QxClientSessionApiCallbackProxy : public IClientSessionCallback {
public:
    // Starts with an empty table, so callbacks before the first registration are logged and not
    // called.
    QxClientSessionApiCallbackProxy();
    ~QxClientSessionApiCallbackProxy() override {}
    // Copies the twelve entries, empty ones included; reset empties them all.
    void setTagetFunctions(const _QxClientSessionCallbackFunctions& functions);
    // May be called repeatedly or before any registration; the table is then simply empty again.
    void resetTargetFunctions();

    // A static object: nothing to count.
    void addRefInterface() const override {}
    // Must stay without a delete: the shared object does not come from new, so freeing it on a
    // last release would be undefined behaviour.
    void releaseInterface() const override {}

    // The flag goes on as it is, with no comparison to an earlier state, so repeated reports of
    // the same state all reach the application.
    void onStateChange(QxClientSession* session, bool connected) override;
    void onError(QxClientSession* session, tagEnumStatusCode status) override;
    // Completions of the session's own Reads (request handle 0xFFFFFFFF) go nowhere, unlogged.
    void onReadComplete(QxClientSession* session, void* userData, unsigned int requestHandle, tagEnumStatusCode status,
                        unsigned int count, DataValueStruct* values) override;
    // A failed operation is forwarded like a successful one, so the receiver must look at status
    // before it relies on count and results.
    void onWriteComplete(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                         tagEnumStatusCode* results) override;
    void onBrowseComplete(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                          BrowseResultStruct* results) override;
    void onBrowseNextComplete(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                              BrowseResultStruct* results) override;
    void onHistoryReadRawComplete(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                  unsigned int count, HistoryReadResultStruct* results) override;
    void onHistoryReadProcessedComplete(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                        unsigned int count, HistoryReadResultStruct* results) override;
    void onHistoryReadEventComplete(QxClientSession* session, void* userData, tagEnumStatusCode status,
                                    unsigned int count, HistoryReadResultStruct* results) override;
    void onQueryFirstComplete(QxClientSession* session, void* userData, tagEnumStatusCode status,
                              unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                              ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                              ParsingResultStruct* parsingResults, ContentFilterResultStruct* filterResult) override;
    void onQueryNextComplete(QxClientSession* session, void* userData, tagEnumStatusCode status,
                             unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                             ByteStringStruct* revisedContinuationPoint) override;
    void onCallMethodsComplete(QxClientSession* session, void* userData, tagEnumStatusCode status, unsigned int count,
                               CallMethodResultStruct* results) override;

private:
    // Returns by value on purpose: a reference would be read after the lock is released, while
    // another thread may be overwriting the entries.
    _QxClientSessionCallbackFunctions table();
    // The table is read under its own short lock (never held during a call): it may be set while callbacks run.
    NaltoUtil::Sync m_lock;
    // Touched only with m_lock held. The entries are borrowed code addresses, so there is nothing
    // to free when they are replaced.
    _QxClientSessionCallbackFunctions m_functions;
};

// The observer of every session the flat interface makes.
OSTRIK_EXPORT extern QxClientSessionApiCallbackProxy s_QxClientSessionApiCallbacks;

#endif
