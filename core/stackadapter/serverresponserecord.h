/* What the end of a server service transaction hands over for sending: the
 * response kind, the service, the thread it ran on, its status and, for a
 * response, the results in request order with the diagnostic infos that the
 * response would carry. */
#ifndef SERVERRESPONSERECORD_H_
#define SERVERRESPONSERECORD_H_

#include <functional>
#include <string>
#include <vector>

#include "core/application/qxservicetypes.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "qx_types.h"

class QxServerDataTransaction;
class QxServerSession;
class ServerEndpointContext;

struct ServerResponseRecord {
    enum Kind { Response, Fault, Cancel };
    // One item's result of CreateMonitoredItems (ModifyMonitoredItems: id 0).
    struct MonitoredItemResult {
        tagEnumStatusCode status;
        unsigned int monitoredItemId;
        double revisedSamplingInterval;
        unsigned int revisedQueueSize;
    };

    Kind kind = Response;
    tagEnumServiceType serviceType = static_cast<tagEnumServiceType>(0);
    unsigned long threadId = 0;
    tagEnumStatusCode status = QxStatus(0);
    unsigned int requestHandle = 0;
    void* stackContext = nullptr;
    std::vector<DataValueStruct> dataValues;           // Read
    std::vector<tagEnumStatusCode> statusCodes;        // Write; Publish: the acknowledgement results
    std::vector<CallMethodResultStruct> callResults;   // Call
    std::vector<BrowseResultStruct> browseResults;     // Browse, BrowseNext
    std::vector<BrowsePathResultStruct> browsePathResults;  // TranslateBrowsePathsToNodeIds
    std::vector<HistoryReadResultStruct> historyResults;  // HistoryRead
    std::vector<MonitoredItemResult> monitoredItemResults;  // CreateMonitoredItems, ModifyMonitoredItems
    tagEnumStatusCode serviceResult = QxStatus(0);        // the response header's, when not Good
    // QueryFirst, QueryNext: the response as getClientResponse filled it.
    std::vector<QueryDataSetStruct> queryDataSets;
    ByteStringStruct continuationPoint;
    std::vector<ParsingResultStruct> parsingResults;  // QueryFirst
    ContentFilterResultStruct filterResult;            // QueryFirst
    // One per request when the response carries them; empty otherwise.
    std::vector<DiagnosticInfoStruct> diagnosticInfos;
    bool hasServiceDiagnostics = false;
    std::vector<std::string> strings;
};

/* For the adapter's end handlers outside the file that keeps the sink:
 * whether one is installed, and the handing over of a record to it. */
bool ServerResponseSinkInstalled();
void DeliverServerResponse(const ServerResponseRecord& record);
/* The record of a response to the pending call of context; the call's stack
 * context is claimed and used up (the record's is null when another thread
 * claimed it first: nothing is to be delivered then). */
ServerResponseRecord TakeServerResponse(ServerEndpointContext& context);
/* Claims the transaction's stack context, begins the stack's response to the
 * call, lets encode fill it after the header (request handle, Good) and
 * sends it, with the header's diagnostics when diagnosticsAsked; a response
 * that cannot be filled goes out as a ServiceFault of that status. Answers
 * the send status; BadSessionClosed, and nothing sent, when another thread
 * claimed the context first. A response that could not begin leaves the
 * context attached. The caller holds the session's lock unless what encode
 * reads needs none (a Read's or a Write's answer). giveBack, when set, is
 * called with the response before it is deleted on every way after encode
 * ran (sent, not filled, too large), to take out of it what encode lent it
 * (memory that the response's Clear must not free). */
tagEnumStatusCode SendEncodedResponse(QxServerDataTransaction* transaction, QxServerSession* session,
                                      bool diagnosticsAsked, const std::function<tagEnumStatusCode(void*)>& encode,
                                      const std::function<void(void*)>& giveBack = nullptr);
/* The same with the tick (Timer::currentTickCount) the caller read for this
 * answer, which stamps the session's activity at the claim instead of a
 * reading of its own. */
tagEnumStatusCode SendEncodedResponse(QxServerDataTransaction* transaction, QxServerSession* session,
                                      bool diagnosticsAsked, const std::function<tagEnumStatusCode(void*)>& encode,
                                      const std::function<void(void*)>& giveBack, unsigned int answerTick);

#endif
