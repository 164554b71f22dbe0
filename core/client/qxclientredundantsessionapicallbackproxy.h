/* The one observer of the redundant sessions made for the application's
 * public objects: it forwards each report to the function the object
 * interface registered in the redundant session table (the core's copy that
 * QxClientAdvise fills), with the session first and the server index last,
 * or logs that nobody took it. It keeps nothing per session and is not
 * counted. */
#ifndef QXCLIENTREDUNDANTSESSIONAPICALLBACKPROXY_H_
#define QXCLIENTREDUNDANTSESSIONAPICALLBACKPROXY_H_

#include "capi/QxCallbackTables.h"
#include "core/client/qxclientredundantsession.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxClientRedundantSessionApiCallbackProxy : public IClientRedundantSessionCallback {
public:
    QxClientRedundantSessionApiCallbackProxy() {}
    ~QxClientRedundantSessionApiCallbackProxy() override {}
    // Copies the 14 entries into the table, empty ones included; reset empties them all.
    void setTagetFunctions(const _QxClientRedundantSessionCallbackFunctions& functions);
    void resetTargetFunctions();

    void addRefInterface() const override {}
    void releaseInterface() const override {}

    void onStateChange(QxClientRedundantSession* session, bool connected, unsigned int index) override;
    void onError(QxClientRedundantSession* session, tagEnumStatusCode status, unsigned int index) override;
    void onReadComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                        DataValueStruct* values, unsigned int index) override;
    void onWriteComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                         unsigned int count, tagEnumStatusCode* results, unsigned int index) override;
    void onCallMethodsComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                               unsigned int count, CallMethodResultStruct* results, unsigned int index) override;
    void onBrowseComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                          unsigned int count, BrowseResultStruct* results, unsigned int index) override;
    void onBrowseNextComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                              unsigned int count, BrowseResultStruct* results, unsigned int index) override;
    void onHistoryReadRawComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                                  unsigned int count, HistoryReadResultStruct* results, unsigned int index) override;
    void onHistoryReadProcessedComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                                        unsigned int count, HistoryReadResultStruct* results,
                                        unsigned int index) override;
    void onHistoryReadEventComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                                    unsigned int count, HistoryReadResultStruct* results, unsigned int index) override;
    void onQueryFirstComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                              unsigned int count, QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint,
                              unsigned int parsingResultCount, ParsingResultStruct* parsingResults,
                              ContentFilterResultStruct* filterResult, unsigned int index) override;
    void onQueryNextComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                             unsigned int count, QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint,
                             unsigned int index) override;
    void onServiceLevelChanged(QxClientRedundantSession* session, unsigned int count, const DataValueStruct* levels,
                               unsigned int index) override;
    void onSwitchoverComplete(QxClientRedundantSession* session, void* context, tagEnumStatusCode status,
                              unsigned int count, const bool* connected, unsigned int index) override;
};

// The proxy every redundant session made through the flat interface reports to.
extern OSTRIK_EXPORT QxClientRedundantSessionApiCallbackProxy s_QxClientRedundantSessionApiCallbacks;

#endif
