/* The receiver of a client session's callbacks: its state changes and
 * errors (on the event dispatcher thread, with no session lock held) and
 * the completions of its asynchronous services. Every operation but the
 * reference counting has an empty default, so that an observer takes only
 * what it needs. */
#ifndef ICLIENTSESSIONCALLBACK_H_
#define ICLIENTSESSIONCALLBACK_H_

#include "core/application/qxevent.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxClientSession;
class DataValueStruct;
class BrowseResultStruct;
class ByteStringStruct;
class CallMethodResultStruct;
class ContentFilterResultStruct;
class HistoryReadResultStruct;
class ParsingResultStruct;
class QueryDataSetStruct;

class OSTRIK_EXPORT IClientSessionCallback : public virtual IObserver {
public:
    ~IClientSessionCallback() override {}
    virtual void onStateChange(QxClientSession* /*session*/, bool /*connected*/) {}
    virtual void onError(QxClientSession* /*session*/, tagEnumStatusCode /*status*/) {}
    virtual void onReadComplete(QxClientSession* /*session*/, void* /*userData*/, unsigned int /*requestHandle*/,
                                tagEnumStatusCode /*status*/, unsigned int /*count*/, DataValueStruct* /*values*/) {}
    /* The completions of the other asynchronous services, with the user
     * data of the request and the service status. The arrays are the
     * session's, valid during the call: an observer takes over what it keeps
     * of their elements (swap or move it out); what is left is cleared and
     * freed when the call returns. */
    virtual void onWriteComplete(QxClientSession* /*session*/, void* /*userData*/, tagEnumStatusCode /*status*/,
                                 unsigned int /*count*/, tagEnumStatusCode* /*results*/) {}
    virtual void onBrowseComplete(QxClientSession* /*session*/, void* /*userData*/, tagEnumStatusCode /*status*/,
                                  unsigned int /*count*/, BrowseResultStruct* /*results*/) {}
    virtual void onBrowseNextComplete(QxClientSession* /*session*/, void* /*userData*/, tagEnumStatusCode /*status*/,
                                      unsigned int /*count*/, BrowseResultStruct* /*results*/) {}
    virtual void onHistoryReadRawComplete(QxClientSession* /*session*/, void* /*userData*/,
                                          tagEnumStatusCode /*status*/, unsigned int /*count*/,
                                          HistoryReadResultStruct* /*results*/) {}
    virtual void onHistoryReadProcessedComplete(QxClientSession* /*session*/, void* /*userData*/,
                                                tagEnumStatusCode /*status*/, unsigned int /*count*/,
                                                HistoryReadResultStruct* /*results*/) {}
    virtual void onHistoryReadEventComplete(QxClientSession* /*session*/, void* /*userData*/,
                                            tagEnumStatusCode /*status*/, unsigned int /*count*/,
                                            HistoryReadResultStruct* /*results*/) {}
    virtual void onQueryFirstComplete(QxClientSession* /*session*/, void* /*userData*/, tagEnumStatusCode /*status*/,
                                      unsigned int /*dataSetCount*/, QueryDataSetStruct* /*dataSets*/,
                                      ByteStringStruct* /*continuationPoint*/, unsigned int /*parsingResultCount*/,
                                      ParsingResultStruct* /*parsingResults*/,
                                      ContentFilterResultStruct* /*filterResult*/) {}
    virtual void onQueryNextComplete(QxClientSession* /*session*/, void* /*userData*/, tagEnumStatusCode /*status*/,
                                     unsigned int /*dataSetCount*/, QueryDataSetStruct* /*dataSets*/,
                                     ByteStringStruct* /*revisedContinuationPoint*/) {}
    // The response's records stay the session's: copy what is kept.
    virtual void onCallMethodsComplete(QxClientSession* /*session*/, void* /*userData*/, tagEnumStatusCode /*status*/,
                                       unsigned int /*count*/, CallMethodResultStruct* /*results*/) {}
};

#endif
