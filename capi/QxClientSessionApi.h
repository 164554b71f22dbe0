/* The flat functions of the plain client session, over the core's
 * QxClientSession: its construction, connect and disconnect, its settings
 * and accessors, and its services, blocking and asynchronous.
 *
 * The handle is the address of the session's ApiObject part. The flat layer
 * takes no lock and converts nothing: it tests the handle, writes the trace
 * records and hands the core's status and results on. Every function answers
 * BadInternalError (0x80020000) for a null handle, never a dereference: the
 * accessors and setters as their result (pointer getters null), the
 * operations and services into their status out-parameter, which must be
 * given (a null one is answered BadInternalError as the result);
 * QxCSessionGetDiagnosticInfo answers BadInvalidArgument (0x80AB0000).
 *
 * What is handed out belongs to the caller: strings and arrays from the
 * installed allocator (freed with QxFreeMemory after the elements are
 * cleared), core objects with one reference added. A string copy that
 * cannot be allocated answers BadOutOfMemory (0x80030000) and null.
 *
 * The blocking functions may be called from the session's own callbacks.
 * QxCSessionConnect and QxCSessionDisconnect called on the session's
 * work-item thread (its completions, data changes and events run there:
 * "Qx:Global Worker Thread" for every plain session) run the connect
 * machine's steps on the calling thread instead of waiting for that thread;
 * when what is left waits for work queued behind the caller, they answer
 * BadTimeout (0x800A0000) after the session's network time-out and the
 * action ends once the callback has returned. The services' blocking forms
 * wait only for the server. */
#ifndef QX_CLIENT_SESSION_API_H_
#define QX_CLIENT_SESSION_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

// Gives native callers a C-linkage surface where sessions, subscriptions and string tables travel
// as untyped handles and data structures as typed pointers, so the class names need no definitions
// here. A session is constructed first, and its handle is then the first argument of the other
// functions. Outcomes reach the caller by three routes: a returned status, a returned pointer, or
// a status in outStatus beside a result that says whether outStatus could be filled. The blocking
// services fill their out-parameters before returning; the asynchronous ones take a context and a
// request handle and report just the sending.
class BrowseDescriptionStruct;
class BrowsePathResultStruct;
class BrowsePathStruct;
class BrowseResultStruct;
class ByteStringStruct;
class CallMethodRequestStruct;
class CallMethodResultStruct;
class ContentFilterResultStruct;
class ContentFilterStruct;
class DataValueStruct;
class DiagnosticInfoStruct;
class HistoryReadResultStruct;
class HistoryReadValueIdStruct;
class NodeIdStruct;
class NodeTypeDescriptionStruct;
class ParsingResultStruct;
class QueryDataSetStruct;
class ReadEventDetailsStruct;
class ReadProcessedDetailsStruct;
class ReadRawModifiedDetailsStruct;
class ReadValueIdStruct;
class ReferenceDescriptionStruct;
class UserAuthenticationTokenStruct;
class UserIdentityTokenStruct;
class ValueStruct;
class ViewDescriptionStruct;
class WriteValueStruct;

// C linkage gives one symbol per name, so nothing here can be overloaded: a second form of a
// service needs a name of its own, as QxCSessionTranslateBrowsePathToNodeIds2 has. The parameter
// list is not part of the symbol either, so a caller built against a changed signature would still
// link and then pass its arguments wrongly; both sides have to be rebuilt together.
OSTRIK_BEGIN_EXTERN_C

// ---- Construction, connection and state.
OSTRIK_EXPORT void* QxCSession_Internal_Construct(void* twin, bool addReference);
// Two answers come back, and a caller that tests just the result would take a failed connect for a
// good one; the verdict is in outStatus. A BadTimeout met inside a callback speaks of the waiting,
// not of the connect, which can still succeed afterwards, so the state should be asked for again
// later.
OSTRIK_EXPORT unsigned int QxCSessionConnect(void* session, bool connectSubscriptions, unsigned int* outStatus);
// Answers in the same two places as QxCSessionConnect. After a BadTimeout from within a callback
// the disconnect is still under way, so the session must not be treated as closed until that
// callback has returned.
OSTRIK_EXPORT unsigned int QxCSessionDisconnect(void* session, unsigned int* outStatus);
// The result is the status of the question and not the state itself: 0 means that outConnected
// holds the answer, and that answer may well be false.
OSTRIK_EXPORT unsigned int QxCSessionIsConnected(void* session, bool* outConnected);
// Its answer for a null handle differs from that of its neighbours, so a shared test for
// 0x80020000 alone would miss the refusal here.
OSTRIK_EXPORT unsigned int QxCSessionGetDiagnosticInfo(void* session, unsigned int* outConnectCount);

// ---- Settings and accessors.
OSTRIK_EXPORT unsigned int QxCSessionGetUrl(void* session, char** outUrl);
// The text is read through a const pointer and stays the caller's to free, while the string from
// QxCSessionGetUrl is a separate copy with its own release.
OSTRIK_EXPORT unsigned int QxCSessionSetUrl(void* session, const char* url);
OSTRIK_EXPORT unsigned int QxCSessionGetSessionTimeout(void* session, double* outTimeout);
// OPC UA carries a session time-out as a Duration, a double counted in milliseconds, so one minute
// is 60000.0. The integer time-outs further down have another type and cannot share a variable
// with this one by address.
OSTRIK_EXPORT unsigned int QxCSessionSetSessionTimeout(void* session, double timeout);
// In OPC UA the server may grant another time-out than the one requested. If 60000 was asked for
// and 30000 granted, the session lives by 30000, so code that plans around expiry needs this
// value. It has no setter because the server decides it.
OSTRIK_EXPORT unsigned int QxCSessionGetRevisedSessionTimeout(void* session, double* outTimeout);
OSTRIK_EXPORT unsigned int QxCSessionGetMessageSecurityMode(void* session, unsigned int* outMode);
// Mode and policy have to agree in OPC UA: mode None goes with the policy None, and the signing
// modes go with a policy that defines algorithms. A change here therefore usually calls for a
// matching QxCSessionSetSecurityPolicy.
OSTRIK_EXPORT unsigned int QxCSessionSetMessageSecurityMode(void* session, unsigned int mode);
OSTRIK_EXPORT unsigned int QxCSessionGetSecurityPolicy(void* session, char** outPolicyUri);
OSTRIK_EXPORT unsigned int QxCSessionSetSecurityPolicy(void* session, const char* policyUri);
// Takes mode and policy in one call, so the caller need not pass through a mixed pair between two
// setters. Unlike those setters it reports through outStatus, and a result of 0 is no verdict on
// the configuration.
OSTRIK_EXPORT unsigned int QxCSessionSetSecurityConfiguration(void* session, unsigned int mode, const char* policyUri,
                                                              unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSessionSetUserAuthenticationInfo(void* session,
                                                               const UserAuthenticationTokenStruct* token);
// Takes another structure than QxCSessionSetUserAuthenticationInfo does, so the two token pointers
// cannot be exchanged for one another.
OSTRIK_EXPORT unsigned int QxCSessionSetUserIdentityToken(void* session, const UserIdentityTokenStruct* token);
// Without a status parameter a failure shows just as null, so the pointer must be tested before it
// is used.
OSTRIK_EXPORT UserIdentityTokenStruct* QxCSessionGetUserIdentityTokenHandle(void* session);
OSTRIK_EXPORT unsigned int QxCSessionGetUserSecurityPolicy(void* session, char** outPolicyUri);
// OPC UA lets the user's token be protected under a policy of its own. This URI is therefore
// separate from the one for the secure channel in QxCSessionSetSecurityPolicy.
OSTRIK_EXPORT unsigned int QxCSessionSetUserSecurityPolicy(void* session, const char* policyUri);
// Identity and locales travel together because OPC UA sends both in the same ActivateSession
// request. localeCount is the length of locales, and the outcome is the returned status, as there
// is no outStatus.
OSTRIK_EXPORT unsigned int QxCSessionImpersonateDifferentUser(void* session, const UserIdentityTokenStruct* token,
                                                              const char* userPolicyUri, unsigned int localeCount,
                                                              const char** locales);
// The session id is assigned by the server when a session is created, which is why it can be read
// but not set. As with the identity token, null is the sole sign of failure.
OSTRIK_EXPORT NodeIdStruct* QxCSessionGetSessionIdHandle(void* session);
OSTRIK_EXPORT unsigned int QxCSessionGetName(void* session, char** outName);
OSTRIK_EXPORT unsigned int QxCSessionSetName(void* session, const char* name);
// A certificate is binary data that can contain zero bytes, so the length comes out beside the
// bytes and string functions must not be used on them.
OSTRIK_EXPORT unsigned int QxCSessionGetServerCertificate(void* session, unsigned int* outLength,
                                                          unsigned char** outBytes);
// The length has to be the full number of encoded bytes: one taken with strlen would stop at the
// first zero byte and cut the certificate short.
OSTRIK_EXPORT unsigned int QxCSessionSetServerCertificate(void* session, unsigned int length,
                                                          const unsigned char* bytes);
OSTRIK_EXPORT unsigned int QxCSessionGetNetworkTimeout(void* session, unsigned int* outTimeout);
// This value also bounds how long a connect or disconnect started in a callback can hold the
// work-item thread, so raising it can delay the completions and data changes queued behind that
// callback.
OSTRIK_EXPORT unsigned int QxCSessionSetNetworkTimeout(void* session, unsigned int timeout);
OSTRIK_EXPORT unsigned int QxCSessionGetAutoReconnectInterval(void* session, unsigned int* outInterval);
OSTRIK_EXPORT unsigned int QxCSessionSetAutoReconnectInterval(void* session, unsigned int interval);
OSTRIK_EXPORT unsigned int QxCSessionGetConnectionMonitoringInterval(void* session, unsigned int* outInterval);
OSTRIK_EXPORT unsigned int QxCSessionSetConnectionMonitoringInterval(void* session, unsigned int interval);
// Two levels of memory come back. The strings have to be freed before the array that holds their
// pointers, since freeing the array first would lose them.
OSTRIK_EXPORT unsigned int QxCSessionGetPreferredLocales(void* session, unsigned int* outCount, char*** outLocales);
// The order of the entries matters, because OPC UA reads a locale list by priority: with "de"
// before "en", English serves as the fallback.
OSTRIK_EXPORT unsigned int QxCSessionSetPreferredLocales(void* session, unsigned int count, const char** locales);
// The table comes out as an opaque handle and not as a structure, so it falls under the reference
// rule for core objects and not under the rule for arrays.
OSTRIK_EXPORT unsigned int QxCSessionGetNamespaceTable(void* session, void** outTable);
// Node ids name their namespace by an index into the server's table, so index 2 means whatever
// entry 2 holds at that server. When the server's table changes, ids built with the earlier
// indexes can point to another namespace.
OSTRIK_EXPORT unsigned int QxCSessionUpdateNamespaceTable(void* session);
// The count is an unsigned long long here, unlike the unsigned int counts of the other functions.
// Passing the address of a 4-byte variable would let 8 bytes be written over it and its neighbour.
OSTRIK_EXPORT unsigned int QxCSessionGetDataTypeNodeIds(void* session, unsigned long long* outCount,
                                                        NodeIdStruct** outIds);
OSTRIK_EXPORT unsigned int QxCSessionGetDataTypeDescription(void* session, const NodeIdStruct* dataTypeId,
                                                            void** outDescription);
// The group selects which time-out is meant, so a value set under one group has to be read back
// with the same group number.
OSTRIK_EXPORT unsigned int QxCSessionSetServiceTimeout(void* session, unsigned int group, unsigned int timeout);
OSTRIK_EXPORT unsigned int QxCSessionGetServiceTimeout(void* session, unsigned int group, unsigned int* outTimeout);

// ---- Blocking services: status into outStatus, returns 0.
OSTRIK_EXPORT unsigned int QxCSessionRead(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn,
                                          unsigned int count, const ReadValueIdStruct* nodesToRead, double maxAge,
                                          void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                          unsigned int* outCount, DataValueStruct** outValues,
                                          unsigned int* outDiagnosticInfoCount,
                                          DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// outStatus speaks for the request as a whole and outResults for the single nodes. Writing two
// nodes, one of them read-only, can give 0 in outStatus and BadNotWritable in the second result,
// so both need testing.
OSTRIK_EXPORT unsigned int QxCSessionWrite(void* session, unsigned int returnDiagnostics, unsigned int count,
                                           const WriteValueStruct* nodesToWrite, void* stringTable,
                                           DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                                           unsigned int** outResults, unsigned int* outDiagnosticInfoCount,
                                           DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// With releaseContinuationPoints true, OPC UA frees the points named in nodesToRead and returns no
// history data. It is meant for giving up a long read early, not for fetching the last part.
OSTRIK_EXPORT unsigned int QxCSessionHistoryReadRaw(void* session, unsigned int returnDiagnostics,
                                                    unsigned int timestampsToReturn, bool releaseContinuationPoints,
                                                    ReadRawModifiedDetailsStruct* details, unsigned int count,
                                                    const HistoryReadValueIdStruct* nodesToRead, void* stringTable,
                                                    DiagnosticInfoStruct* serviceDiagnosticInfo,
                                                    unsigned int* outCount, HistoryReadResultStruct** outResults,
                                                    unsigned int* outDiagnosticInfoCount,
                                                    DiagnosticInfoStruct** outDiagnosticInfos,
                                                    unsigned int* outStatus);
// The details are not const here, as in the raw form, so they must be a writable object and not
// shared with a call running on another thread.
OSTRIK_EXPORT unsigned int QxCSessionHistoryReadProcessed(
    void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints,
    ReadProcessedDetailsStruct* details, unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
    void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
    HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
    DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// Differs from the raw and processed forms in taking its details as const, so one event filter can
// be kept and passed to several calls.
OSTRIK_EXPORT unsigned int QxCSessionHistoryReadEvent(
    void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints,
    const ReadEventDetailsStruct* details, unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
    void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
    HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
    DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// A continuation point that is not empty means that more data sets wait at the server. It is the
// input for QxCSessionQueryNext, and leaving it unused keeps resources held there.
OSTRIK_EXPORT unsigned int QxCSessionQueryFirst(
    void* session, unsigned int returnDiagnostics, const ViewDescriptionStruct* view, unsigned int nodeTypeCount,
    const NodeTypeDescriptionStruct* nodeTypes, const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
    unsigned int maxReferencesToReturn, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
    unsigned int* outDataSetCount, QueryDataSetStruct** outDataSets, ByteStringStruct* outContinuationPoint,
    unsigned int* outParsingResultCount, ParsingResultStruct** outParsingResults,
    ContentFilterResultStruct* outFilterResult, unsigned int* outDiagnosticInfoCount,
    DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// The point in outRevisedContinuationPoint replaces the one passed in, so a loop has to feed the
// newest one back until it comes out empty.
OSTRIK_EXPORT unsigned int QxCSessionQueryNext(void* session, unsigned int returnDiagnostics,
                                               bool releaseContinuationPoint, const ByteStringStruct* continuationPoint,
                                               void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                               unsigned int* outDataSetCount, QueryDataSetStruct** outDataSets,
                                               ByteStringStruct* outRevisedContinuationPoint, unsigned int* outStatus);
// When maxReferencesPerNode cuts a node short, its result carries a continuation point for
// QxCSessionBrowseNext. In OPC UA a limit of 0 means that the client sets none, though the server
// may still apply its own.
OSTRIK_EXPORT unsigned int QxCSessionBrowse(void* session, unsigned int returnDiagnostics,
                                            const ViewDescriptionStruct* view, unsigned int count,
                                            const BrowseDescriptionStruct* nodesToBrowse,
                                            unsigned int maxReferencesPerNode, void* stringTable,
                                            DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                                            BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
                                            DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// Results stand in the order of continuationPoints, so a caller following several nodes has to
// remember which node each point came from.
OSTRIK_EXPORT unsigned int QxCSessionBrowseNext(void* session, unsigned int returnDiagnostics, unsigned int count,
                                                const ByteStringStruct* continuationPoints,
                                                bool releaseContinuationPoints, void* stringTable,
                                                DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                                                BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
                                                DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// Start nodes and relative paths are both given as text and have counts of their own, with the
// start nodes first in this signature.
OSTRIK_EXPORT unsigned int QxCSessionTranslateBrowsePathToNodeIds(
    void* session, unsigned int returnDiagnostics, unsigned int startNodeCount, const char** startNodes,
    unsigned int pathCount, const char** relativePaths, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
    unsigned int* outCount, BrowsePathResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
    DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// browsePaths is an array of pointers, in contrast to the contiguous arrays of structures the
// other services take, so an array of BrowsePathStruct needs a second array holding the addresses.
OSTRIK_EXPORT unsigned int QxCSessionTranslateBrowsePathToNodeIds2(
    void* session, unsigned int returnDiagnostics, unsigned int count, const BrowsePathStruct** browsePaths,
    void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
    BrowsePathResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
    DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSessionCallMethods(void* session, unsigned int returnDiagnostics, unsigned int count,
                                                 const CallMethodRequestStruct* methodsToCall, void* stringTable,
                                                 DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                                                 CallMethodResultStruct** outResults,
                                                 unsigned int* outDiagnosticInfoCount,
                                                 DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus);
// A call can fail at several levels: outStatus covers the service, outMethodStatus the method, and
// outInputResults the single input arguments. The outputs are worth reading after the first two
// have been found good.
OSTRIK_EXPORT unsigned int QxCSessionCallMethod(
    void* session, unsigned int returnDiagnostics, const NodeIdStruct* objectId, const NodeIdStruct* methodId,
    unsigned int inputCount, ValueStruct* inputArguments, void* stringTable,
    DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outOutputCount, ValueStruct** outOutputs,
    unsigned int* outInputResultCount, unsigned int** outInputResults, unsigned int* outInputDiagnosticInfoCount,
    DiagnosticInfoStruct** outInputDiagnosticInfos, DiagnosticInfoStruct* outMethodDiagnosticInfo,
    unsigned int* outMethodStatus, unsigned int* outStatus);
// requestHandle names the earlier requests to be cancelled, so it must be a number that was given
// to an asynchronous call. Requests sharing one number are cancelled together, which is why a
// count comes back.
OSTRIK_EXPORT unsigned int QxCSessionCancel(void* session, unsigned int returnDiagnostics, unsigned int requestHandle,
                                            void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                            unsigned int* outCancelCount, unsigned int* outStatus);
// No count comes back, because OPC UA returns one id per requested node in the same order: the
// caller's own count is the length of outRegisteredNodeIds.
OSTRIK_EXPORT unsigned int QxCSessionRegisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count,
                                                   const NodeIdStruct* nodesToRegister, void* stringTable,
                                                   DiagnosticInfoStruct* serviceDiagnosticInfo,
                                                   NodeIdStruct** outRegisteredNodeIds, unsigned int* outStatus);
// Expects the ids that QxCSessionRegisterNodes handed out, since a server may have given aliases
// in place of the original ids.
OSTRIK_EXPORT unsigned int QxCSessionUnregisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count,
                                                     const NodeIdStruct* nodesToUnregister, void* stringTable,
                                                     DiagnosticInfoStruct* serviceDiagnosticInfo,
                                                     unsigned int* outStatus);

// ---- Asynchronous services: the status says whether the request was sent.
OSTRIK_EXPORT unsigned int QxCSessionReadAsync(void* session, void* context, unsigned int timestampsToReturn,
                                               unsigned int count, const ReadValueIdStruct* nodesToRead, double maxAge,
                                               unsigned int* outStatus, unsigned int requestHandle);
// A good outStatus says nothing about the nodes themselves; their results come later, and context
// and requestHandle are what the caller has for matching them to this request.
OSTRIK_EXPORT unsigned int QxCSessionWriteAsync(void* session, void* context, unsigned int count,
                                                const WriteValueStruct* nodesToWrite, unsigned int* outStatus,
                                                unsigned int requestHandle);
OSTRIK_EXPORT unsigned int QxCSessionHistoryReadRawAsync(void* session, void* context, unsigned int timestampsToReturn,
                                                         bool releaseContinuationPoints,
                                                         ReadRawModifiedDetailsStruct* details, unsigned int count,
                                                         const HistoryReadValueIdStruct* nodesToRead,
                                                         unsigned int* outStatus, unsigned int requestHandle);
OSTRIK_EXPORT unsigned int QxCSessionHistoryReadProcessedAsync(
    void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints,
    ReadProcessedDetailsStruct* details, unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
    unsigned int* outStatus, unsigned int requestHandle);
OSTRIK_EXPORT unsigned int QxCSessionHistoryReadEventAsync(void* session, void* context,
                                                           unsigned int timestampsToReturn,
                                                           bool releaseContinuationPoints,
                                                           const ReadEventDetailsStruct* details, unsigned int count,
                                                           const HistoryReadValueIdStruct* nodesToRead,
                                                           unsigned int* outStatus, unsigned int requestHandle);
OSTRIK_EXPORT unsigned int QxCSessionQueryFirstAsync(void* session, void* context, const ViewDescriptionStruct* view,
                                                     unsigned int nodeTypeCount,
                                                     const NodeTypeDescriptionStruct* nodeTypes,
                                                     const ContentFilterStruct* filter,
                                                     unsigned int maxDataSetsToReturn,
                                                     unsigned int maxReferencesToReturn, unsigned int* outStatus,
                                                     unsigned int requestHandle);
OSTRIK_EXPORT unsigned int QxCSessionQueryNextAsync(void* session, void* context, bool releaseContinuationPoint,
                                                    const ByteStringStruct* continuationPoint, unsigned int* outStatus,
                                                    unsigned int requestHandle);
// Has no outStatus: the returned value is the sending status itself, so the test that fits the
// other asynchronous functions would miss a failure here.
OSTRIK_EXPORT unsigned int QxCSessionBrowseAsync(void* session, void* context, const ViewDescriptionStruct* view,
                                                 unsigned int count, const BrowseDescriptionStruct* nodesToBrowse,
                                                 unsigned int maxReferencesPerNode, unsigned int requestHandle);
// Reports like QxCSessionBrowseAsync, by its result.
OSTRIK_EXPORT unsigned int QxCSessionBrowseNextAsync(void* session, void* context, unsigned int count,
                                                     const ByteStringStruct* continuationPoints,
                                                     bool releaseContinuationPoints, unsigned int requestHandle);
// Returns to the outStatus form, unlike the two browse functions above.
OSTRIK_EXPORT unsigned int QxCSessionCallMethodsAsync(void* session, void* context, unsigned int count,
                                                      const CallMethodRequestStruct* methodsToCall,
                                                      unsigned int* outStatus, unsigned int requestHandle);

// ---- One node's references, and the subscription list.
OSTRIK_EXPORT unsigned int QxCSessionBrowseNode(void* session, ViewDescriptionStruct* view,
                                                BrowseDescriptionStruct* nodeToBrowse, unsigned int* outCount,
                                                ReferenceDescriptionStruct** outReferences, unsigned int* outStatus);
// Takes two opaque handles of the same C type, so the compiler cannot notice when session and
// subscription are swapped.
OSTRIK_EXPORT unsigned int QxCSessionAddSubscription(void* session, void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSessionRemoveSubscription(void* session, void* subscription, unsigned int* outStatus);
// The result is the status. The array holds untyped handles, so its elements are core objects for
// the reference rule, while the array itself is plain memory.
OSTRIK_EXPORT unsigned int QxCSessionGetSubscriptions(void* session, unsigned int* outCount, void*** outSubscriptions);

OSTRIK_END_EXTERN_C

#endif
