/* The flat functions of the redundant client session, over the core's
 * QxClientRedundantSession: construction, server information, connect,
 * settings, per-server queries, switchover, and every service of the plain
 * session with the index of the server that carries it (0xFFFFFFFF: the
 * primary).
 *
 * A traced function writes its entry record first, then tests the handle: a
 * null one answers BadInternalError (0x80020000) as the result and, where the
 * function has a status out-parameter, there too. The error record follows a
 * status that is bad or uncertain. BrowseAsync and BrowseNextAsync keep the
 * plain session's form: their status is returned, recorded when bad. What is
 * handed out belongs to the caller, as for the plain session. */
#ifndef QX_CLIENT_REDUNDANT_SESSION_API_H_
#define QX_CLIENT_REDUNDANT_SESSION_API_H_

#include <stdbool.h>

#include "capi/QxClientSessionApi.h"
#include "ostrik_export.h"

// Declares the flat entry points by which a caller holding only an opaque handle drives one
// logical client session spread over several servers. The handle from the construct function is
// the first argument of all the others. Settings take no server index and so apply to the session
// as a whole, while services and the queries whose answer can differ from server to server take
// serverIndex. Work that must stay on one server, such as paging with continuation points, needs a
// concrete index, because the primary can change between two calls.
OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT void* QxCRedundantSession_Internal_Construct(void* twin, bool addReference);

// ---- Services.
OSTRIK_EXPORT unsigned int QxCRedundantSessionRead(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, unsigned int count, ReadValueIdStruct* nodesToRead, double maxAge, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, DataValueStruct** outValues, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
// There are no out-parameters for values here, so the results cannot come back through this call.
// A good outStatus therefore says nothing about the nodes themselves. The requestHandle is the
// number that QxCRedundantSessionCancel takes.
OSTRIK_EXPORT unsigned int QxCRedundantSessionReadAsync(void* session, void* context, unsigned int timestampsToReturn, unsigned int count, ReadValueIdStruct* nodesToRead, double maxAge, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// outResults carries one status code per node, in the order of nodesToWrite, and has to be checked
// even when outStatus is good. With three nodes of which the second is read-only, the service
// succeeds and only the second of the three codes is bad.
OSTRIK_EXPORT unsigned int QxCRedundantSessionWrite(void* session, unsigned int returnDiagnostics, unsigned int count, WriteValueStruct* nodesToWrite, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, unsigned int** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
// The caller chooses requestHandle. Requests sharing one handle cannot be told apart by Cancel,
// which in OPC UA applies to all outstanding requests with that number.
OSTRIK_EXPORT unsigned int QxCRedundantSessionWriteAsync(void* session, void* context, unsigned int count, WriteValueStruct* nodesToWrite, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// A result that did not fit carries a continuation point, which goes back in the matching
// nodesToRead entry of the next call. The point exists only in the server session that issued it,
// so the follow-up must reach the same server. With 0xFFFFFFFF a switchover between the calls
// would send it to a server that does not know it. With releaseContinuationPoints true the points
// are freed and no data is returned.
OSTRIK_EXPORT unsigned int QxCRedundantSessionHistoryReadRaw(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
// In OPC UA, raw details need at least two of start time, end time and number of values per node;
// otherwise the range is undefined and the server refuses the read.
OSTRIK_EXPORT unsigned int QxCRedundantSessionHistoryReadRawAsync(void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// The details hold one aggregate per entry of nodesToRead, matched by position, so both arrays
// must have the same length. To get two aggregates of one node, list the node twice. A range of
// one hour with a processing interval of 600000 ms gives six values per node.
OSTRIK_EXPORT unsigned int QxCRedundantSessionHistoryReadProcessed(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadProcessedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionHistoryReadProcessedAsync(void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadProcessedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// The event filter in the details decides which fields come back and in what order, so the caller
// needs the same filter again to interpret the results.
OSTRIK_EXPORT unsigned int QxCRedundantSessionHistoryReadEvent(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints, const ReadEventDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionHistoryReadEventAsync(void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints, const ReadEventDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// The arrays come back through double pointers, each with its own count, whereas
// outContinuationPoint and outFilterResult are single structures that the caller provides. A
// maximum of 0 means no limit set by the client. An empty continuation point means that the data
// sets are complete.
OSTRIK_EXPORT unsigned int QxCRedundantSessionQueryFirst(void* session, unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int nodeTypeCount, NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter, unsigned int maxDataSetsToReturn, unsigned int maxReferencesToReturn, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outDataSetCount, QueryDataSetStruct** outDataSets, ByteStringStruct* outContinuationPoint, unsigned int* outParsingResultCount, ParsingResultStruct** outParsingResults, ContentFilterResultStruct* outFilterResult, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionQueryFirstAsync(void* session, void* context, ViewDescriptionStruct* view, unsigned int nodeTypeCount, NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter, unsigned int maxDataSetsToReturn, unsigned int maxReferencesToReturn, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// Pass the continuation point of the previous answer and go on with outRevisedContinuationPoint
// until it is empty. All steps must go to the server that ran QueryFirst. To give up early, call
// once with releaseContinuationPoint true, so that the server need not keep the query.
OSTRIK_EXPORT unsigned int QxCRedundantSessionQueryNext(void* session, unsigned int returnDiagnostics, bool releaseContinuationPoint, ByteStringStruct* continuationPoint, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outDataSetCount, QueryDataSetStruct** outDataSets, ByteStringStruct* outRevisedContinuationPoint, unsigned int serverIndex, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionQueryNextAsync(void* session, void* context, bool releaseContinuationPoint, ByteStringStruct* continuationPoint, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// With maxReferencesPerNode at 0 the client sets no limit. Otherwise a node with more references
// returns a continuation point in its result: 250 references at a limit of 100 arrive as 100, 100
// and 50, which takes this call and two of BrowseNext.
OSTRIK_EXPORT unsigned int QxCRedundantSessionBrowse(void* session, unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int count, BrowseDescriptionStruct* nodesToBrowse, unsigned int maxReferencesPerNode, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
// serverIndex is the last parameter here, unlike in the other asynchronous services, which end
// with outStatus. A binding must not reuse their signature. A BadInternalError in the return value
// may stand for a null handle as well as for a failed start.
OSTRIK_EXPORT unsigned int QxCRedundantSessionBrowseAsync(void* session, void* context, ViewDescriptionStruct* view, unsigned int count, BrowseDescriptionStruct* nodesToBrowse, unsigned int maxReferencesPerNode, unsigned int requestHandle, unsigned int serverIndex);
// Results follow the order of continuationPoints. Each point is good for one use, and a node with
// still more references returns a new one. The points must go to the server that issued them.
OSTRIK_EXPORT unsigned int QxCRedundantSessionBrowseNext(void* session, unsigned int returnDiagnostics, unsigned int count, const ByteStringStruct* continuationPoints, bool releaseContinuationPoints, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionBrowseNextAsync(void* session, void* context, unsigned int count, const ByteStringStruct* continuationPoints, bool releaseContinuationPoints, unsigned int requestHandle, unsigned int serverIndex);
// Browses a single node and returns a plain list of references. No continuation point, reference
// limit or diagnostics appear in the signature, so a caller who wants to page has to use Browse
// and BrowseNext.
OSTRIK_EXPORT unsigned int QxCRedundantSessionBrowseNode(void* session, ViewDescriptionStruct* view, BrowseDescriptionStruct* nodeToBrowse, unsigned int* outCount, ReferenceDescriptionStruct** outReferences, unsigned int serverIndex, unsigned int* outStatus);
// Start nodes and paths are given as text, in two arrays with separate counts. One path can match
// several targets, so a good result is not necessarily a single node.
OSTRIK_EXPORT unsigned int QxCRedundantSessionTranslateBrowsePathToNodeIds(void* session, unsigned int returnDiagnostics, unsigned int startNodeCount, const char** startNodes, unsigned int pathCount, const char** relativePaths, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowsePathResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
// Takes each start node and path together in one structure, with a single count. browsePaths is an
// array of pointers, not a contiguous array of structures like nodesToBrowse. C linkage allows no
// overloads, hence the distinct name.
OSTRIK_EXPORT unsigned int QxCRedundantSessionTranslateBrowsePathToNodeIds2(void* session, unsigned int returnDiagnostics, unsigned int count, const BrowsePathStruct** browsePaths, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowsePathResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
// A good outStatus means only that the call service ran. Each method has its own status in its
// result, at the position of its request.
OSTRIK_EXPORT unsigned int QxCRedundantSessionCallMethods(void* session, unsigned int returnDiagnostics, unsigned int count, CallMethodRequestStruct* methodsToCall, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, CallMethodResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionCallMethodsAsync(void* session, void* context, unsigned int count, CallMethodRequestStruct* methodsToCall, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus);
// Success has three levels, to be read in order: outStatus for the service, outMethodStatus for
// the method, outInputResults for each argument. If the second of two inputs has the wrong type,
// the service status is good, the method status is bad, and the second of the two input results
// names the mismatch.
OSTRIK_EXPORT unsigned int QxCRedundantSessionCallMethod(void* session, unsigned int returnDiagnostics, NodeIdStruct* objectId, NodeIdStruct* methodId, unsigned int inputCount, ValueStruct* inputArguments, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outOutputCount, ValueStruct** outOutputs, unsigned int* outInputResultCount, unsigned int** outInputResults, unsigned int* outInputDiagnosticInfoCount, DiagnosticInfoStruct** outInputDiagnosticInfos, DiagnosticInfoStruct* outMethodDiagnosticInfo, unsigned int* outMethodStatus, unsigned int serverIndex, unsigned int* outStatus);
// Use the serverIndex of the original request, since a request handle means something only within
// the session that sent it. outCancelCount may be 0 when the request has already finished, which
// is not an error.
OSTRIK_EXPORT unsigned int QxCRedundantSessionCancel(void* session, unsigned int returnDiagnostics, unsigned int requestHandle, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCancelCount, unsigned int serverIndex, unsigned int* outStatus);
// No count is returned for outRegisteredNodeIds: its length is count, in the order of
// nodesToRegister. Registered ids hold only in the server session that issued them, so they must
// not be used with another index or kept across a switchover.
OSTRIK_EXPORT unsigned int QxCRedundantSessionRegisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodesToRegister, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, NodeIdStruct** outRegisteredNodeIds, unsigned int serverIndex, unsigned int* outStatus);
// Pass the ids that RegisterNodes returned, not the original ones, and the same server index.
OSTRIK_EXPORT unsigned int QxCRedundantSessionUnregisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodesToUnregister, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int serverIndex, unsigned int* outStatus);

// ---- Settings, state and per-server queries.
OSTRIK_EXPORT unsigned int QxCRedundantSessionConnect(void* session, bool connectSubscriptions, unsigned int* outStatus);
// Like Connect, this takes no server index, so a single server cannot be disconnected through it.
OSTRIK_EXPORT unsigned int QxCRedundantSessionDisconnect(void* session, unsigned int* outStatus);
// The answer is in outConnected; the return value is a status and must not be read as yes or no.
OSTRIK_EXPORT unsigned int QxCRedundantSessionIsConnected(void* session, bool* outConnected, unsigned int serverIndex);
// Mode and policy are set in one call because they depend on each other: signing or encrypting
// needs a policy with algorithms, while the policy None goes with the mode None.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetSecurityConfiguration(void* session, unsigned int mode,
                                                                       const char* policyUri);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetSessionTimeout(void* session, double* outTimeout);
// This is the timeout to ask for, in milliseconds as in OPC UA. A server may grant another value.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetSessionTimeout(void* session, double timeout);
// Each server revises the request on its own, hence the index. If 60000 ms is requested, one
// server may grant 60000 and another 30000, so do not derive one server's timeout from another's.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetRevisedSessionTimeout(void* session, double* outTimeout,
                                                                       unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetMessageSecurityMode(void* session, unsigned int* outMode);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetSecurityPolicy(void* session, char** outPolicyUri);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetUserSecurityPolicy(void* session, char** outPolicyUri);
// The user policy protects the secret in the identity token and is separate from the policy of the
// secure channel set by SetSecurityConfiguration.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetUserSecurityPolicy(void* session, const char* policyUri);
// Returns the token pointer itself instead of a status, so no error code is available to the
// caller.
OSTRIK_EXPORT UserIdentityTokenStruct* QxCRedundantSessionGetUserIdentityTokenHandle(void* session);
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetUserIdentityToken(void* session, const UserIdentityTokenStruct* token);
// Locales accompany the token because session activation in OPC UA carries both. Unlike
// SetUserIdentityToken, this has an outStatus for the outcome.
OSTRIK_EXPORT unsigned int QxCRedundantSessionImpersonateDifferentUser(void* session,
                                                                       const UserIdentityTokenStruct* token,
                                                                       const char* userPolicyUri,
                                                                       unsigned int localeCount, const char** locales,
                                                                       unsigned int* outStatus);
// Each server assigns its own session id, so an id is meaningful only together with its server
// index. The caller provides the structure to be filled.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetSessionId(void* session, NodeIdStruct* outSessionId,
                                                           unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetName(void* session, char** outName);
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetName(void* session, const char* name);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetNetworkTimeout(void* session, unsigned int* outTimeout);
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetNetworkTimeout(void* session, unsigned int timeout);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetAutoReconnectInterval(void* session, unsigned int* outInterval);
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetAutoReconnectInterval(void* session, unsigned int interval);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetConnectionMonitoringInterval(void* session,
                                                                              unsigned int* outInterval);
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetConnectionMonitoringInterval(void* session, unsigned int interval);
// outLocales is an array of strings, so there are two levels of memory to release. The order is
// the order of preference, the first locale being the most wanted.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetPreferredLocales(void* session, unsigned int* outCount,
                                                                  char*** outLocales);
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetPreferredLocales(void* session, unsigned int count,
                                                                  const char** locales);
// The group selects which services the timeout is for; read it back with the same group number.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetServiceTimeout(void* session, unsigned int group,
                                                                unsigned int timeout);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetServiceTimeout(void* session, unsigned int group,
                                                                unsigned int* outTimeout);
// Namespace indexes are local to a server. The same URI may be index 2 on one server and 3 on
// another, so a node id must be translated through both tables before it is used with another
// serverIndex.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetNamespaceTable(void* session, void** outTable,
                                                                unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSessionUpdateNamespaceTable(void* session, unsigned int serverIndex,
                                                                   unsigned int* outStatus);
// The namespace index inside dataTypeId is read against the table of the chosen server, so id and
// serverIndex must belong together.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetDataTypeDescription(void* session, const NodeIdStruct* dataTypeId,
                                                                     void** outDescription, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetSubscriptions(void* session, unsigned int* outCount,
                                                               void*** outSubscriptions);
// The handle is a void pointer, so the compiler cannot catch a handle of the wrong kind.
OSTRIK_EXPORT unsigned int QxCRedundantSessionAddSubscription(void* session, void* subscription,
                                                              unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionRemoveSubscription(void* session, void* subscription,
                                                                 unsigned int* outStatus);

// ---- The redundant session alone.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetServerInformation(void* session, unsigned int urlCount,
                                                                   const char** urls, unsigned int certificateCount,
                                                                   const ByteStringStruct** certificates,
                                                                   unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetUrls(void* session, unsigned int* outCount, char*** outUrls);
// The certificates come back as one contiguous array of structures, whereas SetServerInformation
// takes an array of pointers. The array from here cannot be passed there unchanged.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetServerCertificates(void* session, unsigned int* outCount,
                                                                    ByteStringStruct** outCertificates);
// Gives the concrete index behind 0xFFFFFFFF at this moment. Fetch it once before a sequence such
// as Browse and BrowseNext and pass it to each step, so that a switchover cannot split the
// sequence between servers.
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetPrimaryIndex(void* session, unsigned int* outIndex);
// Takes a context like the asynchronous services. Read GetPrimaryIndex again afterwards instead of
// assuming that targetIndex is now the primary.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSwitchover(void* session, void* context, unsigned int targetIndex,
                                                         unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSessionGetRedundancyMode(void* session, unsigned int* outMode);
// The mode is a plain number in this interface, so the compiler does not check its range.
OSTRIK_EXPORT unsigned int QxCRedundantSessionSetRedundancyMode(void* session, unsigned int mode);

OSTRIK_END_EXTERN_C

#endif
