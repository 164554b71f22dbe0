/* The set-up shared by the interop cases whose server is driven through the
 * flat functions: a fresh folder with the server's certificate, the slots of
 * anonymous sessions reading from the address space, the application's
 * certificate store, certificate, key and description, and one endpoint with
 * None and an anonymous token. */
#ifndef TESTS_INTEROP_FLAT_SERVER_SETUP_H_
#define TESTS_INTEROP_FLAT_SERVER_SETUP_H_

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "capi/include/ostrikua/types.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "examples/core_server/standin_requests.h"
#include "examples/stack_server_services.h"
#include "qx_statics.h"

namespace FlatServerSetup {

template <class Function>
QxServerSlotFunction Slot(Function function) {
    return reinterpret_cast<QxServerSlotFunction>(function);
}

// Anonymous sessions only (no user list), each accepted; a deleted session's request completed.
inline unsigned int AuthenticateAnonymous(void*, UserIdentityTokenStruct* token, SignatureDataStruct*, void*,
                                          ApplicationDescriptionStruct*, unsigned int* group) {
    static const std::map<std::string, StandIn::User> noUsers;
    return StandIn::authenticate(noUsers, 0, token, group);
}
inline unsigned int AcceptSession(void*, void*) { return 0; }
inline void CompleteRequest(void*, void* request) { static_cast<QxServerDataRequest*>(request)->complete_API(); }
// Read answered from the address space, as the example server's stand-in does.
inline unsigned int ReadFromAddressSpace(void* handle) {
    QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
    StandIn::eachRequest<QxServerReadRequest>(
        transaction, [transaction](QxServerReadRequest* request) { StandIn::read(transaction, request); });
    return 0;
}
// The four slots above in a table; the case adds its own before it advises the table.
inline void AnonymousReadSlots(QxServerCallbackFunctions& slots) {
    slots.m_QxSEndpointAuthenticate = &AuthenticateAnonymous;
    slots.m_QxSEndpointOnCreateSession = Slot<QxServerEndpoint::OnCreateSessionFunction>(&AcceptSession);
    slots.m_QxSEndpointOnDeleteSession = Slot<QxServerEndpoint::HandleDeleteSessionFunction>(&CompleteRequest);
    slots.m_QxSReadTransactionHandleRequests = &ReadFromAddressSpace;
}

// The view services answered from the address space, as the example server's stand-in does.
inline unsigned int BrowseFromAddressSpace(void* handle) {
    StandIn::eachRequest<QxServerBrowseRequest>(static_cast<QxServerBrowseTransaction*>(handle),
                                                [](QxServerBrowseRequest* request) { StandIn::browse(request, 0); });
    return 0;
}
inline unsigned int BrowseNextFromAddressSpace(void* handle) {
    StandIn::eachRequest<QxServerBrowseNextRequest>(static_cast<QxServerBrowseNextTransaction*>(handle),
                                                    &StandIn::browseNext);
    return 0;
}
inline unsigned int TranslateInAddressSpace(void* handle) {
    StandIn::eachRequest<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        static_cast<QxServerTranslateBrowsePathsToNodeIdsTransaction*>(handle), &StandIn::translate);
    return 0;
}

inline NodeIdStruct Numeric(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// Names a node made by a create function: NodeId, BrowseName and DisplayName.
inline void Name(void* node, unsigned short ns, unsigned int number, const char* name) {
    const NodeIdStruct id = Numeric(ns, number);
    ASSERT_EQ(QxSBaseNodeSetNodeId(node, &id), 0u);
    QualifiedNameStruct browseName(name, ns);
    ASSERT_EQ(QxSBaseNodeSetBrowseName(node, &browseName), 0u);
    const LocalizedTextStruct displayName(name, "en");
    ASSERT_EQ(QxSBaseNodeSetDisplayName(node, &displayName), 0u);
}

/* A fresh folder /tmp/<prefix>XXXXXX with the server's certificate
 * (own.der, own_key.pem) and the store folders trusted and rejected, and the
 * library's statics up; fails the test on the first refusal. The case ends
 * with Statics::uninit() and RemoveFolder. */
inline void PrepareFolder(const char* prefix, std::string* dir) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    *dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(*dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((*dir + sub).c_str(), 0700);
    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), 0u);
}

inline void RemoveFolder(const std::string& dir) { std::system(("rm -rf " + StackServer::Quoted(dir)).c_str()); }

/* Store folders dir/trusted and dir/rejected, the certificate dir/own.der
 * with its key dir/own_key.pem and a server description of productUri;
 * fails the test on the first refusal. */
inline void Initialize(void* application, const std::string& dir, const char* productUri) {
    const std::string trusted = dir + "/trusted";
    const std::string rejected = dir + "/rejected";
    QxPkiStoreConfiguration store = {};
    store.certificateTrustListLocation = const_cast<char*>(trusted.c_str());
    store.rejectedCertificateLocation = const_cast<char*>(rejected.c_str());
    ASSERT_EQ(static_cast<unsigned int>(static_cast<QxApplication*>(static_cast<ApiObject*>(application))
                                            ->setPkiStoreConfiguration_API(
                                                reinterpret_cast<const PkiStoreConfigurationStruct*>(&store))),
              0u);
    unsigned int status = 0xFFFFFFFFu;
    QxApplicationDescription description = {};
    description.applicationUri = const_cast<char*>(StackServer::kApplicationUri);
    description.productUri = const_cast<char*>(productUri);
    description.applicationType = 0;  // Server
    ASSERT_EQ(QxBApplicationLoadCertificate(application, (dir + "/own.der").c_str(), &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxBApplicationLoadPrivateKey(application, (dir + "/own_key.pem").c_str(), "", &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxBApplicationInitialize(application, reinterpret_cast<const ApplicationDescriptionStruct*>(&description),
                                       &status),
              0u);
    ASSERT_EQ(status, 0u);
}

/* Opens the configured endpoint on a loopback port the kernel picks (another
 * one should a program take it before the endpoint listens) and gives its
 * URL; fails the test when no open works. */
inline void OpenOnFreePort(void* endpoint, std::string* url) {
    unsigned int status = 0xFFFFFFFFu;
    const unsigned port = FreePorts::StartOnFreePort([&](unsigned on) {
        *url = "opc.tcp://127.0.0.1:" + std::to_string(on);
        // The flat call answers 0 once it ran; whether the endpoint listens is in status.
        status = 0xFFFFFFFFu;
        return QxSEndpointSetUrl(endpoint, url->c_str()) == 0u && QxSEndpointOpen(endpoint, &status) == 0u &&
               (status & 0x80000000u) == 0;
    });
    ASSERT_NE(port, 0u) << "open: 0x" << std::hex << status;
}

/* An endpoint on a free loopback port with None and an anonymous token,
 * added to the started application and opened: *endpoint (the caller
 * releases it with QxBRelease) and *url; fails the test on a refusal. */
inline void OpenNoneEndpoint(void* application, void** endpoint, std::string* url) {
    unsigned int status = 0xFFFFFFFFu;
    *endpoint = QxSEndpoint_Internal_Construct(nullptr, true);
    ASSERT_NE(*endpoint, nullptr);
    ASSERT_EQ(QxSEndpointAddSecurityConfiguration(*endpoint, 1, StackServer::kPolicyNone, &status), 0u);
    ASSERT_EQ(status, 0u);
    QxUserTokenPolicy anonymous = {const_cast<char*>("anonymous"), 0, nullptr, nullptr, nullptr};
    ASSERT_EQ(QxSEndpointAddUserTokenPolicy(*endpoint, reinterpret_cast<const UserTokenPolicyStruct*>(&anonymous),
                                            &status),
              0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxBApplicationAddEndpoint(application, *endpoint, &status), 0u);
    ASSERT_EQ(status, 0u);
    OpenOnFreePort(*endpoint, url);
}

}  // namespace FlatServerSetup

#endif
