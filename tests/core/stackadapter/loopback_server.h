/* What the loopback cases whose server is started through the flat
 * functions share: the server in this process with the test's session slots
 * and a None endpoint, and the stack's own client channels to it, each
 * watched for the server closing it. */
#ifndef OSTRIK_TESTS_CORE_STACKADAPTER_LOOPBACK_SERVER_H
#define OSTRIK_TESTS_CORE_STACKADAPTER_LOOPBACK_SERVER_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capi/QxApplicationApi.h"
#include "core/stackadapter/foundationstack.h"
#include "interop/flat_server_setup.h"
#include "opcua_clientapi.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "utils/stack_client_session.h"
#include "utils/test_session_application.h"

namespace stackadapter_loopback {

/* A Read of count times the value of the namespace-0 node numeric on channel
 * with the session of token: the call's status, else the service result,
 * else (one item) the item's; BadUnexpectedError for another count of results. */
inline OpcUa_StatusCode ReadValues(OpcUa_Channel channel, const OpcUa_NodeId& token, OpcUa_UInt32 numeric,
                                   OpcUa_Int32 count) {
    OpcUa_RequestHeader header = StackClientSession::OpeningHeader(token, 3);
    std::vector<OpcUa_ReadValueId> items(static_cast<size_t>(count));
    for (OpcUa_ReadValueId& item : items) {
        OpcUa_ReadValueId_Initialize(&item);
        item.NodeId.Identifier.Numeric = numeric;
        item.AttributeId = 13;
    }
    OpcUa_ReadResponse response;
    OpcUa_ReadResponse_Initialize(&response);
    OpcUa_StatusCode status = OpcUa_ClientApi_Read(
        channel, &header, 0, OpcUa_TimestampsToReturn_Neither, count, items.data(), &response.ResponseHeader,
        &response.NoOfResults, &response.Results, &response.NoOfDiagnosticInfos, &response.DiagnosticInfos);
    if (OpcUa_IsGood(status)) status = response.ResponseHeader.ServiceResult;
    if (OpcUa_IsGood(status) && response.NoOfResults != count) status = OpcUa_BadUnexpectedError;
    if (OpcUa_IsGood(status) && count == 1) status = response.Results[0].StatusCode;
    OpcUa_ReadResponse_Clear(&response);
    return status;
}

// A Read of the Server's state (i=2259): as ReadValues.
inline OpcUa_StatusCode ReadServerState(OpcUa_Channel channel, const OpcUa_NodeId& token) {
    return ReadValues(channel, token, 2259, 1);
}

// A client channel and what the server did to it.
struct Client {
    OpcUa_Channel channel = nullptr;
    OpcUa_NodeId token;
    std::string policy;
    std::atomic<bool> gone{false};
    std::atomic<OpcUa_StatusCode> why{OpcUa_Good};
    Client() { OpcUa_NodeId_Initialize(&token); }
    ~Client() {
        if (channel != nullptr) {
            OpcUa_Channel_Disconnect(channel);
            OpcUa_Channel_Delete(&channel);
        }
        OpcUa_NodeId_Clear(&token);
    }
};

inline OpcUa_StatusCode OnChannelEvent(OpcUa_Channel, OpcUa_Void* data, OpcUa_Channel_Event event,
                                       OpcUa_StatusCode status) {
    if (event == eOpcUa_Channel_Event_Disconnected && data != nullptr) {
        Client* client = static_cast<Client*>(data);
        client->why = status;
        client->gone = true;
    }
    return OpcUa_Good;
}

/* The server's side of a case, for its fixture to inherit beside its test
 * class: start in SetUp, stop in TearDown once the case's channels are gone. */
class Server {
protected:
    /* A fresh folder /tmp/<folderPrefix>XXXXXX, the application of that
     * productUri with the test's session slots, then beforeStart (what must
     * be in place before the application's threads run), and the start;
     * fails the test on the first refusal. */
    void start(const char* folderPrefix, const char* productUri, const std::function<void()>& beforeStart = {}) {
        m_saved = OpcUa_ProxyStub_g_Configuration;
        FlatServerSetup::PrepareFolder(folderPrefix, &m_dir);
        if (::testing::Test::HasFatalFailure()) return;
        m_application = QxBApplicationGetHandle(true);
        ASSERT_NE(m_application, nullptr);
        FlatServerSetup::Initialize(m_application, m_dir, productUri);
        if (::testing::Test::HasFatalFailure()) return;
        TestSessionApplication::install();
        if (beforeStart) beforeStart();
        FoundationStack::setServerResponseSink(nullptr);
        unsigned int status = 0xFFFFFFFFu;
        ASSERT_EQ(QxBApplicationStart(m_application, &status), 0u);
        ASSERT_EQ(status, 0u);
    }
    // Whatever start came to, undone: the stack's configuration as it was and the folder removed.
    void stop() {
        if (m_application != nullptr) {
            unsigned int status = 0;
            QxBApplicationStop(m_application, &status);
            QxBApplicationUninitialize(m_application, &status);
            if (m_endpoint != nullptr) QxBRelease(m_endpoint);
            QxBApplicationReleaseHandle(m_application);
        }
        TestSessionApplication::uninstall();
        Statics::uninit();
        OpcUa_ProxyStub_g_Configuration = m_saved;
        if (!m_dir.empty()) FlatServerSetup::RemoveFolder(m_dir);
    }

    // The client's channel to m_url under None, watched; false (and a failed test) when it does not connect.
    bool connectNone(Client* client) {
        OpcUa_ByteString none = {-1, nullptr};
        OpcUa_P_PKI_StoreConfig pki;
        std::memset(&pki, 0, sizeof(pki));
        pki.PkiType = OpcUa_P_PKI_Type_None;
        OpcUa_String policy;
        OpcUa_String_Initialize(&policy);
        OpcUa_String_AttachReadOnly(&policy, StackServer::kPolicyNone);
        EXPECT_EQ(OpcUa_Channel_Create(&client->channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        const OpcUa_StatusCode connected =
            OpcUa_Channel_Connect(client->channel, m_url.c_str(), OnChannelEvent, client, &none, &none, &none, &pki,
                                  &policy, 600000, 1, 10000);
        EXPECT_EQ(connected, OpcUa_Good);
        return OpcUa_IsGood(connected);
    }

    OpcUa_ProxyStubConfiguration m_saved;
    std::string m_dir, m_url;
    void* m_application = nullptr;
    void* m_endpoint = nullptr;
};

}  // namespace stackadapter_loopback

#endif
