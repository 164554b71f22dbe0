/* The set-up shared by the interop cases whose server is driven through the
 * flat functions: the application's certificate store, certificate, key
 * and description, and one endpoint with None and an anonymous token. */
#ifndef TESTS_INTEROP_FLAT_SERVER_SETUP_H_
#define TESTS_INTEROP_FLAT_SERVER_SETUP_H_

#include <gtest/gtest.h>

#include <string>

#include "capi/include/ostrikua/types.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "core/application/qxapplication.h"
#include "examples/stack_server_services.h"

namespace FlatServerSetup {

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

/* An endpoint on a free loopback port with None and an anonymous token,
 * added to the started application and opened: *endpoint (the caller
 * releases it with QxBRelease) and *url; fails the test on a refusal. */
inline void OpenNoneEndpoint(void* application, void** endpoint, std::string* url) {
    unsigned int status = 0xFFFFFFFFu;
    *endpoint = QxSEndpoint_Internal_Construct(nullptr, true);
    ASSERT_NE(*endpoint, nullptr);
    *url = "opc.tcp://127.0.0.1:" + std::to_string(StackServer::FreePort());
    ASSERT_EQ(QxSEndpointSetUrl(*endpoint, url->c_str()), 0u);
    ASSERT_EQ(QxSEndpointAddSecurityConfiguration(*endpoint, 1, StackServer::kPolicyNone, &status), 0u);
    ASSERT_EQ(status, 0u);
    QxUserTokenPolicy anonymous = {const_cast<char*>("anonymous"), 0, nullptr, nullptr, nullptr};
    ASSERT_EQ(QxSEndpointAddUserTokenPolicy(*endpoint, reinterpret_cast<const UserTokenPolicyStruct*>(&anonymous),
                                            &status),
              0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxBApplicationAddEndpoint(application, *endpoint, &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxSEndpointOpen(*endpoint, &status), 0u);
    ASSERT_EQ(status, 0u);
}

}  // namespace FlatServerSetup

#endif
