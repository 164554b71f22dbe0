/* The stand-in application's slots for the session, attribute, view and
 * monitored item services: users from the command line, every session
 * accepted, deletions completed at once, requests answered by the shared
 * stand-in request handling. */
#include <vector>

#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermonitoreditemstransaction.h"
#include "examples/core_server/core_server.h"

namespace CoreServer {

// Fills the server library's callback table with handlers and keeps the list of functions that do
// the filling. Installers are collected through registerSlots, and installSlots later runs them
// over one table. From then on, control enters through the table's function pointers: the handlers
// cast the untyped handles back to library types, then either complete the requests themselves or
// pass them to the StandIn functions. Settings and the installer list are function-local statics,
// built on first use, so other files can reach them even during static initialisation.
Settings& settings() {
    static Settings s;
    return s;
}

namespace {

std::vector<SlotInstaller>& installers() {
    static std::vector<SlotInstaller> list;
    return list;
}

// Callers name the expected signature as the template argument, so a handler that doesn't match it
// fails to compile before the cast erases its type. The pointer must be cast back to that
// signature before it is called.
template <class Function>
QxServerSlotFunction slot(Function function) {
    return reinterpret_cast<QxServerSlotFunction>(function);
}

unsigned int authenticate(void*, UserIdentityTokenStruct* token, SignatureDataStruct*, void*,
                          ApplicationDescriptionStruct*, unsigned int* group) {
    // The user list is read from the settings at each call, and the group is filled in through the
    // caller's pointer.
    return StandIn::authenticate(settings().users, kAnonymousGroup, token, group);
}
unsigned int acceptSession(void*, void*) { return OpcUa_Good; }
// Serves both session and subscription deletion. It only completes the request, whereas the batch
// form below also releases each one.
void completeRequest(void*, void* request) { static_cast<QxServerDataRequest*>(request)->complete_API(); }
unsigned int completeRequests(void*, unsigned int count, void** requests) {
    for (unsigned int i = 0; i < count; ++i) {
        QxServerDataRequest* request = static_cast<QxServerDataRequest*>(requests[i]);
        request->complete_API();
        // Release comes last, as the request must not be touched once this reference is given up.
        // With a count of 0 the loop is skipped and the result is still good.
        request->release();
    }
    return OpcUa_Good;
}
// A refused client certificate is kept in the rejected folder by the library; nothing more to do.
unsigned int onInvalidCertificate(void*, unsigned int, const ByteStringStruct*, const char*, unsigned int) {
    return OpcUa_Good;
}

unsigned int handleRead(void* handle) {
    StandIn::readAll(static_cast<QxServerReadTransaction*>(handle));
    return 0;
}
unsigned int handleWrite(void* handle) {
    StandIn::eachRequest<QxServerWriteRequest>(static_cast<QxServerWriteTransaction*>(handle), &StandIn::write);
    return 0;
}
unsigned int handleBrowse(void* handle) {
    QxServerBrowseTransaction* transaction = static_cast<QxServerBrowseTransaction*>(handle);
    // The limit belongs to the whole transaction, so it is read once and captured by value; the
    // lambda adapts the two-argument browse to a one-argument callback.
    const unsigned int max = transaction->getRequestedMaxReferencesPerNode_API();
    StandIn::eachRequest<QxServerBrowseRequest>(transaction,
                                                [max](QxServerBrowseRequest* request) { StandIn::browse(request, max); });
    return 0;
}
unsigned int handleBrowseNext(void* handle) {
    StandIn::eachRequest<QxServerBrowseNextRequest>(static_cast<QxServerBrowseNextTransaction*>(handle),
                                                    &StandIn::browseNext);
    return 0;
}
unsigned int handleTranslate(void* handle) {
    StandIn::eachRequest<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        static_cast<QxServerTranslateBrowsePathsToNodeIdsTransaction*>(handle), &StandIn::translate);
    return 0;
}

void installStandardSlots(QxServerCallbackFunctions& table) {
    table.m_QxSEndpointAuthenticate = &authenticate;
    table.m_QxSEndpointOnCreateSession = slot<QxServerEndpoint::OnCreateSessionFunction>(&acceptSession);
    table.m_QxSEndpointOnDeleteSession = slot<QxServerEndpoint::HandleDeleteSessionFunction>(&completeRequest);
    table.m_QxSEndpointOnInvalidCertificate =
        slot<QxServerEndpoint::OnInvalidCertificateFunction>(&onInvalidCertificate);
    table.m_QxSSubscriptionHandleDelete = slot<void (*)(void*, void*)>(&completeRequest);
    table.m_QxSSubscriptionHandleCreateMonitoredItems = slot<unsigned int (*)(void*, unsigned int, void**)>(&completeRequests);
    table.m_QxSSubscriptionHandleModifyMonitoredItems = slot<unsigned int (*)(void*, unsigned int, void**)>(&completeRequests);
    table.m_QxSSubscriptionHandleDeleteMonitoredItems = slot<unsigned int (*)(void*, unsigned int, void**)>(&completeRequests);
    table.m_QxSReadTransactionHandleRequests = &handleRead;
    table.m_QxSWriteTransactionHandleRequests = &handleWrite;
    table.m_QxSBrowseTransactionHandleRequests = &handleBrowse;
    table.m_QxSBrowseNextTransactionHandleRequests = &handleBrowseNext;
    table.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = &handleTranslate;
}

}  // namespace

bool registerSlots(SlotInstaller installer) {
    installers().push_back(installer);
    // The constant result lets a registration serve as a variable's initialiser.
    return true;
}

void installSlots(QxServerCallbackFunctions& table) {
    // Runs in registration order, so if two installers set the same field, the later one wins.
    for (SlotInstaller installer : installers()) installer(table);
}

}  // namespace CoreServer

using CoreServer::installStandardSlots;
// The using-declaration above makes the installer's plain name visible here, outside CoreServer.
CORE_SERVER_SLOTS(installStandardSlots);
