/* The application's client sessions, plain and redundant, as far as the
 * callbacks need them: each object creates its core session through the
 * flat construct function and registers itself as its twin; the core's
 * callbacks reach the virtual operations below through the client up-calls
 * (api/clientupcalls.h). Every default does nothing, except the redundant
 * session's onServiceLevelChanged, which keeps the best server primary.
 *
 * Vectors, views and byte strings handed to an operation live only for the
 * call: the application copies what it keeps. The operations run on the
 * core's threads (completions on the session's work-item thread, errors
 * and state changes on "Qx:Event Dispatcher") with no lock of the library
 * held; an exception thrown by one is caught and logged by the up-call and
 * the callback is dropped. */
#ifndef VELQUIN_CLIENT_SESSION_H_
#define VELQUIN_CLIENT_SESSION_H_

#include <vector>

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class BrowseResult;
class ByteString;
class CallMethodResult;
class ContentFilterResult;
class DataValue;
class HistoryReadDataResult;
class HistoryReadEventResult;
class ParsingResult;
class QueryDataSet;

namespace Client {

class OSTRIK_EXPORT Session : public Base {
public:
    // A new core session (served by "Qx:Global Worker Thread") with this object as its twin.
    Session();
    // The twin of an existing core session.
    explicit Session(void* coreSession);
    // For derived classes that bring no core session; the flag is not used.
    explicit Session(bool);
    ~Session() override;

    static ObjectPointer<Session> create();

    virtual void onError(tagEnumStatusCode status);
    virtual void onStatusChange(bool connected);
    virtual void onReadComplete(void* context, tagEnumStatusCode status, std::vector<DataValue>& values);
    virtual void onWriteComplete(void* context, tagEnumStatusCode status, std::vector<tagEnumStatusCode>& results);
    virtual void onHistoryReadRawComplete(void* context, tagEnumStatusCode status,
                                          std::vector<HistoryReadDataResult>& results);
    virtual void onHistoryReadProcessedComplete(void* context, tagEnumStatusCode status,
                                                std::vector<HistoryReadDataResult>& results);
    virtual void onHistoryReadEventComplete(void* context, tagEnumStatusCode status,
                                            std::vector<HistoryReadEventResult>& results);
    virtual void onQueryFirstComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                      const ByteString& continuationPoint,
                                      const std::vector<ParsingResult>& parsingResults,
                                      const ContentFilterResult& filterResult);
    virtual void onQueryNextComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                     const ByteString& continuationPoint);
    virtual void onBrowseComplete(void* context, tagEnumStatusCode status, const std::vector<BrowseResult>& results);
    virtual void onBrowseNextComplete(void* context, tagEnumStatusCode status,
                                      const std::vector<BrowseResult>& results);
    virtual void onCallMethodsComplete(void* context, tagEnumStatusCode status,
                                       std::vector<CallMethodResult>& results);
};

/* A session over a set of redundant servers. Every operation carries the
 * index of the server it concerns last (the answering server for the
 * completions). */
class OSTRIK_EXPORT RedundantSession : public Base {
public:
    // A new core redundant session (it starts its switchover thread) with this object as its twin.
    RedundantSession();
    explicit RedundantSession(void* coreSession);
    explicit RedundantSession(bool);
    ~RedundantSession() override;

    static ObjectPointer<RedundantSession> create();

    /* Asks for a switchover to a server (0xFFFFFFFE: none); it runs later on
     * the session's switchover thread and ends with onSwitchoverComplete
     * carrying the context. BadInvalidState unless connected,
     * BadInvalidArgument for an index at or beyond the server count. */
    tagEnumStatusCode switchoverAsync(void* context, unsigned int serverIndex);

    virtual void onSwitchoverComplete(void* context, tagEnumStatusCode status, const std::vector<bool>& connected,
                                      unsigned int primaryIndex);
    virtual void onError(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onStatusChange(bool connected, unsigned int serverIndex);
    /* One ServiceLevel per server in server order and the current primary.
     * The default keeps the primary while its level is usable (Good, a
     * scalar Byte) and no other server's usable level is higher; otherwise
     * it asks for a switchover to the server with the highest usable level
     * (the lower index on a tie), or to 0xFFFFFFFE when none is usable and
     * that is not the primary already. */
    virtual void onServiceLevelChanged(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex);
    virtual void onReadComplete(void* context, tagEnumStatusCode status, const std::vector<DataValue>& values,
                                unsigned int serverIndex);
    virtual void onWriteComplete(void* context, tagEnumStatusCode status, const std::vector<tagEnumStatusCode>& results,
                                 unsigned int serverIndex);
    virtual void onHistoryReadRawComplete(void* context, tagEnumStatusCode status,
                                          const std::vector<HistoryReadDataResult>& results, unsigned int serverIndex);
    virtual void onHistoryReadProcessedComplete(void* context, tagEnumStatusCode status,
                                                const std::vector<HistoryReadDataResult>& results,
                                                unsigned int serverIndex);
    virtual void onHistoryReadEventComplete(void* context, tagEnumStatusCode status,
                                            const std::vector<HistoryReadEventResult>& results,
                                            unsigned int serverIndex);
    virtual void onQueryFirstComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                      const ByteString& continuationPoint,
                                      const std::vector<ParsingResult>& parsingResults,
                                      const ContentFilterResult& filterResult, unsigned int serverIndex);
    virtual void onQueryNextComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                     const ByteString& continuationPoint, unsigned int serverIndex);
    virtual void onBrowseComplete(void* context, tagEnumStatusCode status, const std::vector<BrowseResult>& results,
                                  unsigned int serverIndex);
    virtual void onBrowseNextComplete(void* context, tagEnumStatusCode status,
                                      const std::vector<BrowseResult>& results, unsigned int serverIndex);
    virtual void onCallMethodsComplete(void* context, tagEnumStatusCode status,
                                       const std::vector<CallMethodResult>& results, unsigned int serverIndex);
};

}  // namespace Client
}  // namespace Velquin

#endif
