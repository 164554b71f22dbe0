/* The adapter's server side: the server service table with its handlers,
 * the server endpoints in the stack and the dispatch of their secure
 * channel events, and the endpoint descriptions of the open endpoints. */
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <string.h>
#include <sys/resource.h>

#include "core/application/qxapplication.h"
#include "core/types/applicationdescriptionstruct.h"
#include "nalto_thread.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_datetime.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_standardstatus.h"
#include "opcua_p_socketmanager.h"
#include "opcua_proxystub.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "core/types/stackarray.h"

namespace {

// Ties the C interface of the OPC UA stack to the application's server objects. The service table
// has to be built before an endpoint is created, because creation hands it to the stack; opening
// an endpoint then raises the connection limit and registers the callback that routes channel
// events to the matching QxServerEndpoint. The two discovery services answer without a session,
// taking their data from QxApplication and the open endpoints and building the answer in stack
// memory. The shared state is the service table and PKI configuration of the FoundationStack
// instance, plus the stack's global OpcUa_ProxyStub_g_Configuration.
const char* const cSource = "FoundationStack";

// Whether the text equals one of the URIs, whole and with case.
bool UriRequested(const char* uri, OpcUa_Int32 count, const OpcUa_String* uris) {
    // A missing text matches nothing, and a null entry in the list is skipped below, because
    // strcmp must not be given a null pointer.
    if (uri == nullptr) return false;
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        const char* wanted = OpcUa_String_GetRawString(&uris[i]);
        if (wanted != nullptr && strcmp(uri, wanted) == 0) return true;
    }
    return false;
}

// BadInvalidArgument when one of the required arguments is missing, else BadNotImplemented.
OpcUa_StatusCode NotImplemented(std::initializer_list<bool> present) {
    // The callers turn each requirement into a flag before the call, so the pointers themselves
    // are not read here. One false flag is enough for BadInvalidArgument, whatever its position.
    for (bool given : present)
        if (!given) return OpcUa_BadInvalidArgument;
    return OpcUa_BadNotImplemented;
}

}  // namespace

// ------------------------------------------------------------------ service table

void FoundationStack::buildServiceTable() {
    // A row takes one of two shapes. With OWN the adapter's handler is the begin function and
    // invoke stays null; with STACK the stack's generated OpcUa_Server_Begin function comes first
    // and the adapter's handler is its invoke function.
    struct Row {
        OpcUa_EncodeableType* request;
        OpcUa_EncodeableType* response;
        OpcUa_PfnBeginInvokeService* begin;
        OpcUa_PfnInvokeService* invoke;
    };
// The service name is pasted into the type names, so OWN(Read, serverBeginRead) refers to
// OpcUa_ReadRequest_EncodeableType and OpcUa_ReadResponse_EncodeableType. The name must therefore
// be spelled exactly as the stack spells the service.
#define OWN(service, begin) \
    {&OpcUa_##service##Request_EncodeableType, &OpcUa_##service##Response_EncodeableType, begin, nullptr}
// The invoke handlers have a different parameter list for each service while the table has a
// single function type, hence the cast through OpcUa_Void*. The cast also silences the compiler: a
// handler whose parameters drift from what the stack's begin function passes still builds, and
// fails only when called.
#define STACK(service, invoke)                                                                              \
    {&OpcUa_##service##Request_EncodeableType, &OpcUa_##service##Response_EncodeableType,                  \
     OpcUa_Server_Begin##service, (OpcUa_PfnInvokeService*)(OpcUa_Void*)(invoke)}
    // A service is offered to clients by having a row here. Services the server does not carry
    // out, such as AddNodes, still have one, so that their requests reach a handler that answers
    // BadNotImplemented.
    const Row rows[] = {
        OWN(Read, serverBeginRead),
        OWN(Write, serverBeginWrite),
        STACK(CreateSession, serverCreateSession),
        STACK(ActivateSession, serverActivateSession),
        OWN(CloseSession, serverBeginCloseSession),
        OWN(Browse, serverBeginBrowse),
        OWN(BrowseNext, serverBeginBrowseNext),
        OWN(CreateMonitoredItems, serverBeginCreateMonitoredItems),
        OWN(ModifyMonitoredItems, serverBeginModifyMonitoredItems),
        STACK(SetMonitoringMode, serverSetMonitoringMode),
        STACK(SetTriggering, serverSetTriggering),
        OWN(DeleteMonitoredItems, serverBeginDeleteMonitoredItems),
        STACK(GetEndpoints, serverGetEndpoints),
        STACK(CreateSubscription, serverCreateSubscription),
        STACK(ModifySubscription, serverModifySubscription),
        STACK(SetPublishingMode, serverSetPublishingMode),
        OWN(Publish, serverBeginPublish),
        STACK(Republish, serverRepublish),
        STACK(TransferSubscriptions, serverTransferSubscriptions),
        OWN(DeleteSubscriptions, serverBeginDeleteSubscriptions),
        STACK(RegisterServer, serverRegisterServer),
        STACK(FindServers, serverFindServers),
        OWN(HistoryRead, serverBeginHistoryRead),
        OWN(QueryFirst, serverBeginQueryFirst),
        OWN(QueryNext, serverBeginQueryNext),
        OWN(TranslateBrowsePathsToNodeIds, serverBeginTranslateBrowsePathsToNodeIds),
        OWN(Call, serverBeginMethodCall),
        STACK(Cancel, serverCancel),
        STACK(RegisterNodes, serverRegisterNodes),
        STACK(UnregisterNodes, serverUnregisterNodes),
        STACK(AddNodes, Dummy_ServerApi_AddNodes),
        STACK(AddReferences, Dummy_ServerApi_AddReferences),
        STACK(DeleteNodes, Dummy_ServerApi_DeleteNodes),
        STACK(DeleteReferences, Dummy_ServerApi_DeleteReferences),
        STACK(HistoryUpdate, Dummy_ServerApi_HistoryUpdate),
    };
#undef OWN
#undef STACK
    // One place more than there are rows, for the closing null: the 35 rows ask for room for 36
    // pointers, so filling an empty table needs no further allocation.
    m_serviceTable.reserve(sizeof(rows) / sizeof(rows[0]) + 1);
    for (const Row& row : rows) {
        // The entries are separate allocations owned by m_serviceTable and go back through
        // QxFreeMemory in freeServiceTable, so the two allocator calls have to stay a pair.
        OpcUa_ServiceType* entry = static_cast<OpcUa_ServiceType*>(QxAllocateMemory(sizeof(OpcUa_ServiceType)));
        // A row that cannot be had leaves its service unanswered rather than the table broken.
        if (entry == nullptr) continue;
        // The request's type id is the key by which an incoming message is matched to its entry;
        // the response type tells the stack what to create and encode for the answer.
        entry->RequestTypeId = row.request->TypeId;
        entry->ResponseEncodeableType = row.response;
        entry->BeginInvoke = row.begin;
        entry->Invoke = row.invoke;
        m_serviceTable.push_back(entry);
    }
    // The null entry marks the end of the table. stackCreateEndpoint passes only the address of
    // the first entry and no count, so without it the stack would read past the last row.
    m_serviceTable.push_back(nullptr);
}

// Releases the entries and empties the vector, which makes a second call find nothing to free. The
// closing null is passed over. The storage of this vector is what stackCreateEndpoint gives to the
// stack, so endpoints should not be created between this and a new buildServiceTable.
void FoundationStack::freeServiceTable() {
    for (OpcUa_ServiceType* row : m_serviceTable)
        if (row != nullptr) QxFreeMemory(row);
    m_serviceTable.clear();
}

// ------------------------------------------------------------------ invoke stand-ins

OpcUa_StatusCode FoundationStack::serverTransferSubscriptions(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_Int32 nNoOfSubscriptionIds,
        const OpcUa_UInt32* pSubscriptionIds,
        OpcUa_Boolean aSendInitialValues,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfResults,
        OpcUa_TransferResult** pResults,
        OpcUa_Int32* pNoOfDiagnosticInfos,
        OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    // Not offered: the same answer whatever the request holds, before any other check.
    (void)pEndpoint;
    (void)hContext;
    (void)pRequestHeader;
    (void)nNoOfSubscriptionIds;
    (void)pSubscriptionIds;
    (void)aSendInitialValues;
    (void)pResponseHeader;
    (void)pNoOfResults;
    (void)pResults;
    (void)pNoOfDiagnosticInfos;
    (void)pDiagnosticInfos;
    // None of the output parameters is written, unlike in services that reset their counts first.
    // The bad return alone is the answer.
    return OpcUa_BadNotImplemented;
}

// Stands in for a service that the server does not perform: the arguments are tested for presence,
// nothing is read through them and nothing is written. The parameter list must keep the order and
// types of the stack's AddNodes invoke function, because the service table casts the type away.
OpcUa_StatusCode Dummy_ServerApi_AddNodes(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfNodesToAdd,
    const OpcUa_AddNodesItem* pNodesToAdd,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_AddNodesResult** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    // The array may be null when the count is zero or less. So a count of 0 with a null array
    // gives BadNotImplemented, while a count of 3 with a null array gives BadInvalidArgument.
    return NotImplemented({pEndpoint != nullptr, hContext != nullptr, nNoOfNodesToAdd <= 0 || pNodesToAdd != nullptr, pRequestHeader != nullptr, pResponseHeader != nullptr, pNoOfResults != nullptr, pResults != nullptr, pNoOfDiagnosticInfos != nullptr, pDiagnosticInfos != nullptr});
}

// Differs from AddNodes in its results, which are bare status codes rather than result structures;
// the type matters to the stack's begin function even though no result is produced here.
OpcUa_StatusCode Dummy_ServerApi_AddReferences(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfReferencesToAdd,
    const OpcUa_AddReferencesItem* pReferencesToAdd,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    // The references count as given when there are none to add, so an empty request is refused as
    // not implemented and not as a bad argument.
    return NotImplemented({pEndpoint != nullptr, hContext != nullptr, nNoOfReferencesToAdd <= 0 || pReferencesToAdd != nullptr, pRequestHeader != nullptr, pResponseHeader != nullptr, pNoOfResults != nullptr, pResults != nullptr, pNoOfDiagnosticInfos != nullptr, pDiagnosticInfos != nullptr});
}

// Nothing in the address space is touched: a well-formed request to delete nodes ends with
// BadNotImplemented before any node id is looked at.
OpcUa_StatusCode Dummy_ServerApi_DeleteNodes(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfNodesToDelete,
    const OpcUa_DeleteNodesItem* pNodesToDelete,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    return NotImplemented({pEndpoint != nullptr, hContext != nullptr, nNoOfNodesToDelete <= 0 || pNodesToDelete != nullptr, pRequestHeader != nullptr, pResponseHeader != nullptr, pNoOfResults != nullptr, pResults != nullptr, pNoOfDiagnosticInfos != nullptr, pDiagnosticInfos != nullptr});
}

// Shares its shape with the DeleteNodes handler apart from the item type, and a mix-up of the two
// in the service table would pass the compiler because of the cast there.
OpcUa_StatusCode Dummy_ServerApi_DeleteReferences(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfReferencesToDelete,
    const OpcUa_DeleteReferencesItem* pReferencesToDelete,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    return NotImplemented({pEndpoint != nullptr, hContext != nullptr, nNoOfReferencesToDelete <= 0 || pReferencesToDelete != nullptr, pRequestHeader != nullptr, pResponseHeader != nullptr, pNoOfResults != nullptr, pResults != nullptr, pNoOfDiagnosticInfos != nullptr, pDiagnosticInfos != nullptr});
}

// The details arrive as extension objects, since one HistoryUpdate request can carry different
// kinds of update. They are not unpacked here; only the presence of the array is tested.
OpcUa_StatusCode Dummy_ServerApi_HistoryUpdate(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfHistoryUpdateDetails,
    const OpcUa_ExtensionObject* pHistoryUpdateDetails,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_HistoryUpdateResult** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    return NotImplemented({pEndpoint != nullptr, hContext != nullptr, nNoOfHistoryUpdateDetails <= 0 || pHistoryUpdateDetails != nullptr, pRequestHeader != nullptr, pResponseHeader != nullptr, pNoOfResults != nullptr, pResults != nullptr, pNoOfDiagnosticInfos != nullptr, pDiagnosticInfos != nullptr});
}

// ------------------------------------------------------------------ GetEndpoints and FindServers

namespace {

// Turns the stack's strings into std::string in the order the client sent them, which in OPC UA is
// its order of preference. A count of zero or less, as a null array is encoded, gives an empty
// list and leaves ids unread.
std::vector<std::string> LocaleList(OpcUa_Int32 count, const OpcUa_String* ids) {
    std::vector<std::string> locales;
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        std::string locale;
        UaHelper::OpcUa_StringToTString(locale, &ids[i]);
        locales.push_back(locale);
    }
    return locales;
}

// The discovery services' common argument checks.
bool DiscoveryArgumentsGiven(OpcUa_Endpoint* endpoint, OpcUa_Handle context, const OpcUa_RequestHeader* header,
                             const OpcUa_String* endpointUrl, OpcUa_Int32 localeCount, const OpcUa_String* locales,
                             OpcUa_Int32 uriCount, const OpcUa_String* uris, OpcUa_ResponseHeader* responseHeader,
                             const void* count, const void* array) {
    // A list may be null as long as its count is not positive. The two output pointers come in as
    // const void* so that GetEndpoints and FindServers can share the check although their answer
    // types differ; they are only compared with null.
    return endpoint != nullptr && context != nullptr && header != nullptr && endpointUrl != nullptr &&
           (localeCount <= 0 || locales != nullptr) && (uriCount <= 0 || uris != nullptr) &&
           responseHeader != nullptr && count != nullptr && array != nullptr;
}

// Every discovery URL of the description with the host that the client asked for.
tagEnumStatusCode PatchDiscoveryUrls(ApplicationDescriptionStruct& description, const OpcUa_String* requestUrl) {
    // The host replacement is a method of the FoundationStack instance, so without an instance the
    // description is left unchanged and the failure is reported.
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    const char* request = requestUrl != nullptr ? OpcUa_String_GetRawString(requestUrl) : nullptr;
    // The new URLs are gathered in strings of their own, so that the list handed to
    // setDiscoveryUrls does not point into the array that call is about to replace.
    std::vector<std::string> patched;
    for (unsigned int i = 0; i < description.m_noOfDiscoveryUrls; ++i) {
        const char* url = description.m_discoveryUrls[i];
        std::string out;
        // A URL whose host cannot be replaced is kept as it was, and a null one becomes an empty
        // text. One entry is added per pass, so the number and order of the URLs stay the same.
        if (url == nullptr || QxStatusIsBad(stack->patchHostInURL(request, url, out))) out = url != nullptr ? url : "";
        patched.push_back(out);
    }
    // The pointers are collected only after the last string is in place. Taken inside the loop
    // above, they could dangle as soon as the vector grew and moved its strings.
    std::vector<const char*> texts;
    for (const std::string& url : patched) texts.push_back(url.c_str());
    return description.setDiscoveryUrls(static_cast<unsigned int>(texts.size()), texts.data());
}

}  // namespace

// Runs without admitRequest and without a session, because clients ask for endpoints before they
// have one. The selection and the building of the array are left to getOpenEndpointDescriptions,
// which also resets the count.
OpcUa_StatusCode FoundationStack::serverGetEndpoints(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                     const OpcUa_RequestHeader* pRequestHeader,
                                                     const OpcUa_String* pEndpointUrl, OpcUa_Int32 nNoOfLocaleIds,
                                                     const OpcUa_String* pLocaleIds, OpcUa_Int32 nNoOfProfileUris,
                                                     const OpcUa_String* pProfileUris,
                                                     OpcUa_ResponseHeader* pResponseHeader,
                                                     OpcUa_Int32* pNoOfEndpoints,
                                                     OpcUa_EndpointDescription** pEndpoints) {
    // Taken before the argument check so that the timing covers the whole call. The same tick goes
    // to the log line and to serverServiceDone.
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    if (!DiscoveryArgumentsGiven(pEndpoint, hContext, pRequestHeader, pEndpointUrl, nNoOfLocaleIds, pLocaleIds,
                                 nNoOfProfileUris, pProfileUris, pResponseHeader, pNoOfEndpoints, pEndpoints))
        return OpcUa_BadInvalidArgument;
    *pEndpoints = nullptr;
    const std::vector<std::string> locales = LocaleList(nNoOfLocaleIds, pLocaleIds);
    // A negative profile count, the encoding of a null array, is passed on as 0 and means that
    // endpoints of any transport profile are wanted.
    const tagEnumStatusCode status = getOpenEndpointDescriptions(
        pEndpointUrl, nNoOfProfileUris > 0 ? nNoOfProfileUris : 0, pProfileUris, locales, pNoOfEndpoints, pEndpoints);
    logBeginTiming(ServiceType_GetEndpoints, startTick, status);
    // The session argument is null here. The result of serverServiceDone, not the status from
    // above, is what the stack receives.
    return static_cast<OpcUa_StatusCode>(
        serverServiceDone(ServiceType_GetEndpoints, nullptr, status, pRequestHeader, pResponseHeader, startTick));
}

// Collects candidate servers, filters them by the requested server URIs and converts the remaining
// ones into one stack array. Like GetEndpoints it needs no session. The count and array are set to
// empty right after the checks, so that an early failure leaves the response consistent.
OpcUa_StatusCode FoundationStack::serverFindServers(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                    const OpcUa_RequestHeader* pRequestHeader,
                                                    const OpcUa_String* pEndpointUrl, OpcUa_Int32 nNoOfLocaleIds,
                                                    const OpcUa_String* pLocaleIds, OpcUa_Int32 nNoOfServerUris,
                                                    const OpcUa_String* pServerUris,
                                                    OpcUa_ResponseHeader* pResponseHeader,
                                                    OpcUa_Int32* pNoOfServers,
                                                    OpcUa_ApplicationDescription** pServers) {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    if (!DiscoveryArgumentsGiven(pEndpoint, hContext, pRequestHeader, pEndpointUrl, nNoOfLocaleIds, pLocaleIds,
                                 nNoOfServerUris, pServerUris, pResponseHeader, pNoOfServers, pServers))
        return OpcUa_BadInvalidArgument;
    // Tested after the arguments, so a call with missing arguments gets BadInvalidArgument even
    // when there is no application. Up to this point the response has not been written to.
    if (application.isNull()) return OpcUa_BadOutOfMemory;
    OpcUa_ResponseHeader_Initialize(pResponseHeader);
    *pNoOfServers = 0;
    *pServers = nullptr;
    const std::vector<std::string> locales = LocaleList(nNoOfLocaleIds, pLocaleIds);

    // The candidates: the redundant servers in a redundant mode, else (or when none are set) ourselves.
    std::vector<ApplicationDescriptionStruct> candidates;
    // Set only when the redundant array held at least one server. It later decides whether our own
    // description is added, and whether the open endpoints may stand in for missing discovery
    // URLs.
    bool redundantSet = false;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const unsigned int mode = static_cast<unsigned int>(application->getRedundancyMode_API());
    // Modes 1 to 3 take the candidates from the redundant server array; 0 and values above 3 go
    // straight to our own description.
    if (mode >= 1 && mode <= 3) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationServer",
                      "Filling application descriptions from redundant server array");
        // Both start empty because the cleanup below also runs when the call fails: with a count
        // still at 0 its loop touches no record.
        unsigned int count = 0;
        ApplicationDescriptionStruct* servers = nullptr;
        status = application->getRedundantServerArray_API(&count, &servers);
        if (!QxStatusIsBad(status)) {
            for (unsigned int i = 0; i < count; ++i) candidates.push_back(servers[i]);
            redundantSet = count > 0;
        }
        // The array belongs to this method once it is handed out. The contents of each record are
        // released first and the block after them; the other way round the records would be read
        // from freed memory.
        for (unsigned int i = 0; i < count; ++i) servers[i].clear();
        QxFreeMemory(servers);
        // An empty array is logged but is not a failure: the status stays good and redundantSet
        // stays false, so the next step falls back to our own description.
        if (!QxStatusIsBad(status) && count == 0)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationServer",
                          "Redundancy mode specified without server array!");
    }
    if (!QxStatusIsBad(status) && !redundantSet) {
        // The record is placed in the vector first and filled there. If getDescription fails, the
        // bad status keeps the half-filled record out of the answer.
        candidates.emplace_back();
        status = application->getDescription(candidates.back());
    }

    if (!QxStatusIsBad(status) && !candidates.empty()) {
        // The allocator takes its size as 32 bits, so the product is bounded by a division before
        // it is computed. Too many candidates skip the allocation and leave answer null.
        if (candidates.size() > 0x7FFFFFFFu / sizeof(OpcUa_ApplicationDescription)) status = QxStatus(OpcUa_BadOutOfMemory);
        OpcUa_ApplicationDescription* answer =
            QxStatusIsBad(status) ? nullptr
                                  : static_cast<OpcUa_ApplicationDescription*>(OpcUa_Memory_Alloc(
                                        static_cast<OpcUa_UInt32>(candidates.size() * sizeof(OpcUa_ApplicationDescription))));
        // Covers both ways to get no memory, the size bound above and a failed allocation, with
        // the same status.
        if (answer == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
        if (answer != nullptr) {
            // The array has room for every candidate although the filter may keep fewer. All of it
            // is initialized before the response gets the pointer, so that the unused entries at
            // the end are blank rather than random bytes.
            for (size_t i = 0; i < candidates.size(); ++i) OpcUa_ApplicationDescription_Initialize(&answer[i]);
            *pServers = answer;
        }
        // The answer counts only the entries converted whole, so that a failure leaves no half-made record counted.
        for (size_t i = 0; answer != nullptr && i < candidates.size() && !QxStatusIsBad(status); ++i) {
            ApplicationDescriptionStruct& candidate = candidates[i];
            // With server URIs given, the candidate must match one of them exactly, and a
            // candidate that does not is skipped without an error. If none matches, the answer is
            // good with a count of 0.
            if (nNoOfServerUris > 0) {
                if (!UriRequested(candidate.m_applicationUri, nNoOfServerUris, pServerUris)) continue;
            } else if (candidates.size() == 1) {
                // Done only for a lone candidate and when no server URIs were given. The client
                // then gets URLs with the host it used itself; with several candidates the URLs
                // stay as configured.
                status = PatchDiscoveryUrls(candidate, pEndpointUrl);
                if (QxStatusIsBad(status)) break;
            }
            // Writes to the next free entry and not to entry i, so that skipped candidates leave
            // no gaps. With three candidates of which the first and third match, they land in
            // entries 0 and 1 and the count ends at 2.
            status = candidate.get(answer[*pNoOfServers], locales);
            if (!QxStatusIsBad(status)) ++*pNoOfServers;
        }
    }

    // Our own description without discovery URLs offers the open endpoints instead.
    if (!QxStatusIsBad(status) && !redundantSet && *pNoOfServers == 1 && (*pServers)[0].NoOfDiscoveryUrls == 0)
        status = application->setDiscoveryEndpoints(pEndpointUrl, &(*pServers)[0]);

    logBeginTiming(ServiceType_FindServers, startTick, status);
    return static_cast<OpcUa_StatusCode>(
        serverServiceDone(ServiceType_FindServers, nullptr, status, pRequestHeader, pResponseHeader, startTick));
}

// ------------------------------------------------------------------ endpoints in the stack

tagEnumStatusCode FoundationStack::stackCreateEndpoint(OpcUa_Endpoint** endpoint) {
    // The caller's handle is written only when the stack reports a good status; otherwise it keeps
    // the value it had. Creating does not open a listener yet, that is left to stackOpenEndpoint.
    if (endpoint == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<FoundationStack> stack = instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_Endpoint* created = nullptr;
    // The table goes over as a bare pointer, so it must already be filled and closed with its null
    // entry at this point.
    const OpcUa_StatusCode status = OpcUa_Endpoint_Create(&created, 1, stack->m_serviceTable.data());
    if (OpcUa_IsGood(status)) *endpoint = created;
    return QxStatus(status);
}

/* Every session wants a connection of its own, and clients that have yet to
 * activate one need room beside them (the secure listener's bounds on
 * connections without a session and without an OPN): the listeners opened
 * from now on serve at least that many connections, more than the stack's
 * default when the application allows more sessions. Above what the
 * process's descriptor limit allows the listener holds it to that. */
void FoundationStack::coverSessionsWithConnections() {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (application.isNull()) return;
    OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    /* the listener that opens next takes the mode from here and keeps it */
    config.bTcpListener_ClientThreadsEnabled = application->getListenerClientThreads_API() ? OpcUa_True : OpcUa_False;
    const unsigned int maxSessions = application->getMaxSessions_API();
    // Has to follow the assignment of the thread mode above, because descriptorNeed reads that
    // mode from the same configuration to choose between three descriptors per connection and one.
    const DescriptorNeed need = descriptorNeed(maxSessions);
    const OpcUa_Int64 wanted = static_cast<OpcUa_Int64>(need.connections);
    // A configured value of zero or less means the stack's built-in maximum, so the comparison
    // uses that maximum and not the raw number.
    const OpcUa_Int64 current = config.iTcpListener_MaxClientThreads > 0 ? config.iTcpListener_MaxClientThreads
                                                                          : OPCUA_P_SOCKETMANAGER_MAX_SOCKETS;
    // The limit is raised but not lowered. If 185 connections are wanted and 1000 are configured,
    // 1000 stays; if 100 are configured, it becomes 185. The sum is kept in 64 bits and cut to
    // INT32_MAX because the field holds 32.
    if (wanted > current) config.iTcpListener_MaxClientThreads = static_cast<OpcUa_Int32>(wanted > INT32_MAX ? INT32_MAX : wanted);
    // A shortfall is only reported. The limit set above stays in place and the endpoint is still
    // opened.
    if (!need.held)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "The descriptor limit (RLIMIT_NOFILE) of " << need.limit << " cannot hold the session limit of "
                          << maxSessions << ": its " << need.connections << " connections need " << need.needed
                          << " descriptors ("
                          << (config.bTcpListener_ClientThreadsEnabled ? "a thread and three descriptors each"
                                                                       : "one descriptor each, on one loop")
                          << "); clients beyond what the limit "
                             "holds are refused. Raise the limit (ulimit -n) to at least "
                          << need.needed);
}

// Works out the connections for a session limit and the descriptors they take, and compares these
// with the process's soft limit. With 100 sessions and both settings at their fallbacks, 100 + 64
// + 20 + 1 gives 185 connections; these take 555 descriptors with client threads or 185 without,
// plus the reserved ones.
FoundationStack::DescriptorNeed FoundationStack::descriptorNeed(unsigned int maxSessions) {
    const OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    auto configured = [](OpcUa_Int32 value, unsigned long long fallback) -> unsigned long long {
        return value > 0 ? static_cast<unsigned long long>(value) : fallback;
    };
    DescriptorNeed need;
    // The first operand is widened before the additions, so that even the largest unsigned session
    // limit does not wrap around to a small number of connections.
    need.connections = static_cast<unsigned long long>(maxSessions) +
                       configured(config.iSecureListener_MaxSessionlessChannels, 64) +
                       configured(config.iTcpListener_MaxUnestablishedConnections, 20) + 1;
    const unsigned long long perConnection = config.bTcpListener_ClientThreadsEnabled ? 3 : 1;
    need.needed = need.connections * perConnection + OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS;
    struct rlimit limit;
    // An unreadable limit and an unlimited one are treated alike: limit becomes the largest value
    // and held keeps its initial value, so no comparison is made.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        need.limit = ~0ull;
        return need;
    }
    need.limit = static_cast<unsigned long long>(limit.rlim_cur);
    // An exact fit counts as enough: 600 descriptors needed under a limit of 600 are held, under
    // 599 they are not.
    need.held = need.limit >= need.needed;
    return need;
}

// Opens the listener for an endpoint made by stackCreateEndpoint. The PKI configuration is passed
// as a pointer into the FoundationStack instance, not as a copy.
tagEnumStatusCode FoundationStack::stackOpenEndpoint(OpcUa_Endpoint* endpoint, const char* url,
                                                     bool listenOnAllInterfaces, OpcUa_ByteString* certificate,
                                                     OpcUa_Key* privateKey, unsigned int policyCount,
                                                     OpcUa_Endpoint_SecurityPolicyConfiguration* policies) {
    KwCmnPointer<FoundationStack> stack = instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // A missing trust list location only leads to a warning; the endpoint is opened all the same.
    const char* trustList = stack->m_pkiConfig.CertificateTrustListLocation;
    if (trustList == nullptr || trustList[0] == '\0')
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "The CertificateTrustListLocation is not set!");
    // Must come before the open call, since a listener takes its thread mode and connection limit
    // from the global configuration when it opens.
    coverSessionsWithConnections();
    // The callback is registered with null as its data, which is why secureChannelCallback looks
    // up its target by the endpoint handle. The result is reduced to a standard status code before
    // it reaches the application.
    return QxStatus(OpcUa_StatusCode_ToStandard(
        OpcUa_Endpoint_Open(endpoint, url, listenOnAllInterfaces ? OpcUa_True : OpcUa_False, secureChannelCallback,
                            nullptr, certificate, privateKey, &stack->m_pkiConfig, policyCount, policies)));
}

// Closing leaves the handle in existence; it is released separately by stackDeleteEndpoint.
tagEnumStatusCode FoundationStack::stackCloseEndpoint(OpcUa_Endpoint* endpoint) {
    if (endpoint == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Endpoint_Close(endpoint));
}

void FoundationStack::stackDeleteEndpoint(OpcUa_Endpoint** endpoint) {
    // Takes the address of the handle because the stack's delete function works on the caller's
    // variable. A null address or an already empty handle is passed over, so it can be called
    // during cleanup after a failed creation.
    if (endpoint != nullptr && *endpoint != nullptr) OpcUa_Endpoint_Delete(endpoint);
}

tagEnumStatusCode FoundationStack::stackNoteChannelSession(OpcUa_Endpoint* endpoint, unsigned int channelId,
                                                           bool active) {
    // Channel id 0 is refused as naming no channel, before the stack is asked.
    if (endpoint == nullptr || channelId == 0) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Endpoint_NoteChannelSession(endpoint, channelId, active ? OpcUa_True : OpcUa_False));
}

OpcUa_StatusCode FoundationStack::secureChannelCallback(OpcUa_Endpoint* endpoint, OpcUa_Void* callbackData,
                                                        eOpcUa_Endpoint_Event event, OpcUa_StatusCode status,
                                                        OpcUa_UInt32 secureChannelId,
                                                        OpcUa_ByteString* clientCertificate,
                                                        OpcUa_String* securityPolicyUri, OpcUa_UInt16 securityMode) {
    (void)callbackData;
    // The application's notifications (and audit events) carry standard codes only.
    status = OpcUa_StatusCode_ToStandard(status);
    // Reads m_instance directly, where other methods call instance(). With no application the
    // target stays null and the event ends in the branch for an unknown endpoint.
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    KwCmnPointer<QxServerEndpoint> target;
    if (!application.isNull()) target = application->getOpenEndpoint(endpoint);
    // Reached for a missing application as well as for a handle that is not among the open
    // endpoints. The event is dropped before its kind is looked at.
    if (target.isNull()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, cSource,
                      "Unable to find endpoint with handle: " << static_cast<const void*>(endpoint));
        return OpcUa_BadInvalidArgument;
    }
    // Opened, closed and renewed are passed to the endpoint with the same arguments, and its
    // answer goes back to the stack. The other kinds are only logged and answered with
    // BadTcpSecureChannelUnknown. The switch works on an int so that a value outside the
    // enumeration can still reach the default case.
    switch (static_cast<int>(event)) {
        case eOpcUa_Endpoint_Event_Invalid:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Secure channel invalid event");
            return OpcUa_BadTcpSecureChannelUnknown;
        case eOpcUa_Endpoint_Event_SecureChannelOpened:
            // The status is passed along whether good or bad, so the endpoint has to examine it
            // before it treats the channel as open.
            return static_cast<OpcUa_StatusCode>(target->onSecureChannelOpened(
                secureChannelId, status, clientCertificate, securityPolicyUri, securityMode));
        case eOpcUa_Endpoint_Event_SecureChannelClosed:
            return static_cast<OpcUa_StatusCode>(target->onCloseSecureChannel(
                secureChannelId, status, clientCertificate, securityPolicyUri, securityMode));
        case eOpcUa_Endpoint_Event_SecureChannelRenewed:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                          "Secure channel renewed");
            return static_cast<OpcUa_StatusCode>(target->onRenewSecureChannel(
                secureChannelId, status, clientCertificate, securityPolicyUri, securityMode));
        case eOpcUa_Endpoint_Event_UnsupportedServiceRequested:
            // The stack's own record of the request passed the peer's record gate.
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                          "Secure channel unsupported service requested");
            return OpcUa_BadTcpSecureChannelUnknown;
        case eOpcUa_Endpoint_Event_DecoderError:
            // The stack's own record of the request passed the peer's record gate.
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                          "Secure channel decoder error");
            return OpcUa_BadTcpSecureChannelUnknown;
        // Logged as fatal, unlike the invalid event above, because a value here means that the
        // stack reports a kind of event this switch does not know.
        default:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, cSource,
                          "Secure channel unknown event has been reported");
            return OpcUa_BadTcpSecureChannelUnknown;
    }
}

namespace {

// The description's own strings and arrays are released first, then the structure itself. Both
// come from the stack's allocator, so QxFreeMemory must not be used here.
void FreeDescription(OpcUa_EndpointDescription* description) {
    if (description == nullptr) return;
    OpcUa_EndpointDescription_Clear(description);
    OpcUa_Memory_Free(description);
}

void FreeDescriptions(std::vector<OpcUa_EndpointDescription*>& descriptions) {
    for (OpcUa_EndpointDescription* description : descriptions) FreeDescription(description);
    // Emptied after freeing so that the vector holds no dangling pointers that a later cleanup
    // could free again.
    descriptions.clear();
}

bool ProfileWanted(const OpcUa_EndpointDescription& description, OpcUa_Int32 profileCount,
                   const OpcUa_String* profileUris) {
    // Without a profile list nothing is filtered out. With one, the description's transport
    // profile has to equal one of the entries, including case.
    if (profileCount <= 0) return true;
    const char* own = OpcUa_String_GetRawString(&description.TransportProfileUri);
    return UriRequested(own != nullptr ? own : "", profileCount, profileUris);
}

}  // namespace

// Asks the open endpoints for their descriptions, keeps those with a wanted transport profile and
// packs them into one stack array owned by the caller. On any bad return count is 0 and
// descriptions is null, provided both pointers were given.
tagEnumStatusCode FoundationStack::getOpenEndpointDescriptions(const OpcUa_String* endpointUrl,
                                                               OpcUa_Int32 profileCount,
                                                               const OpcUa_String* profileUris,
                                                               const std::vector<std::string>& localeIds,
                                                               OpcUa_Int32* count,
                                                               OpcUa_EndpointDescription** descriptions) {
    if (count == nullptr || descriptions == nullptr || (profileCount > 0 && profileUris == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    *descriptions = nullptr;
    *count = 0;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    std::map<void*, KwCmnPointer<QxServerEndpoint>> endpoints;
    // Without an application the map stays empty, and the result is a good, empty answer rather
    // than an error.
    if (!application.isNull()) endpoints = application->getOpenEndpoints();
    // Holds descriptions that this method owns until they are moved into the answer, so each early
    // return from here on has to free them.
    std::vector<OpcUa_EndpointDescription*> kept;
    for (auto& entry : endpoints) {
        std::vector<OpcUa_EndpointDescription*> gathered;
        const tagEnumStatusCode status = entry.second->getEndpointDescriptions(endpointUrl, gathered, localeIds);
        if (QxStatusIsBad(status)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Failed to get endpoint descriptions list.");
            // One failing endpoint fails the whole request. Both its partial list and the
            // descriptions kept from earlier endpoints are freed, since neither has another owner.
            FreeDescriptions(gathered);
            FreeDescriptions(kept);
            return status;
        }
        // Each description ends up in exactly one place: kept takes it over, or it is freed at
        // once. That is why gathered is not freed after the loop.
        for (OpcUa_EndpointDescription* description : gathered) {
            if (description != nullptr && ProfileWanted(*description, profileCount, profileUris))
                kept.push_back(description);
            else
                FreeDescription(description);
        }
    }
    if (kept.empty()) {
        // An empty answer is an allocation of no bytes, as the stack's own answers are.
        *descriptions = static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(0));
        return QxStatus(OpcUa_Good);
    }
    // Same bound as in FindServers: the total size must fit the allocator's 32-bit argument.
    if (kept.size() > 0x7FFFFFFFu / sizeof(OpcUa_EndpointDescription)) {
        FreeDescriptions(kept);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    OpcUa_EndpointDescription* array = static_cast<OpcUa_EndpointDescription*>(
        StackArrayAlloc(kept.size(), sizeof(OpcUa_EndpointDescription)));
    // Nothing has been moved yet at this point, so the kept descriptions still own their contents
    // and are freed completely.
    if (array == nullptr) {
        FreeDescriptions(kept);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    /* The gathered descriptions move into the answer, shells freed: a second
     * deep copy (certificates included) would only add to the memory the
     * answering thread touches. */
    const size_t total = kept.size();
    for (size_t i = 0; i < total; ++i) {
        // A plain structure assignment copies the pointers to strings and certificates, so the
        // array entry takes over what they point to.
        array[i] = *kept[i];
        // Only the shell is freed. Calling FreeDescription here would also clear the contents that
        // the array entry now refers to.
        OpcUa_Memory_Free(kept[i]);
    }
    // The pointers refer to freed shells by now, so they are dropped before anything can use them.
    // The number was saved in total beforehand.
    kept.clear();
    *count = static_cast<OpcUa_Int32>(total);
    *descriptions = array;
    return QxStatus(OpcUa_Good);
}
