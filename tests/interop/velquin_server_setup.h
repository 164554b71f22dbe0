/* The set-up shared by the interop cases whose server application loads the
 * library through the object interface: after loadPellux with the case's
 * own Creator, a fresh folder with the server's certificate, the
 * application initialised as in FlatServerSetup, the object interface's
 * server table with the session slots of the test's session application
 * (anonymous users, sessions kept), started, and one endpoint with None. */
#ifndef TESTS_INTEROP_VELQUIN_SERVER_SETUP_H_
#define TESTS_INTEROP_VELQUIN_SERVER_SETUP_H_

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/serverupcalls.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "core/stackadapter/foundationstack.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "utils/test_session_application.h"

namespace VelquinServerSetup {

struct Server {
    std::string dir;
    void* application = nullptr;
    void* endpoint = nullptr;
    std::string url;
};

/* Fails the test on the first refusal; the caller returns on
 * HasFatalFailure(). */
inline void Start(const char* folderPrefix, const char* productUri, Server* server) {
    std::string pattern = std::string("/tmp/") + folderPrefix + "XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    server->dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(server->dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((server->dir + sub).c_str(), 0700);

    server->application = QxBApplicationGetHandle(true);
    ASSERT_NE(server->application, nullptr);
    FlatServerSetup::Initialize(server->application, server->dir, productUri);
    if (::testing::Test::HasFatalFailure()) return;

    // The session slots come from the test's application; every other slot is the object interface's.
    // So these servers do not show the object interface's Endpoint and Session defaults (anonymous
    // users get the test's group): VelquinSessionsInterop and examples/object_server's suites do.
    TestSessionApplication::install();
    const QxServerCallbackFunctions sessions = s_QxServerCallbacks;
    ASSERT_EQ(globals_server_advise(), 0u);
    s_QxServerCallbacks.m_QxSEndpointAuthenticate = sessions.m_QxSEndpointAuthenticate;
    s_QxServerCallbacks.m_QxSEndpointOnCreateSession = sessions.m_QxSEndpointOnCreateSession;
    s_QxServerCallbacks.m_QxSEndpointOnDeleteSession = sessions.m_QxSEndpointOnDeleteSession;
    s_QxServerCallbacks.m_QxSEndpointOnSessionCreated = sessions.m_QxSEndpointOnSessionCreated;
    s_QxServerCallbacks.m_QxSEndpointOnSessionActivated = sessions.m_QxSEndpointOnSessionActivated;
    s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch = sessions.m_QxSEndpointOnUrlMismatch;
    FoundationStack::setServerResponseSink(nullptr);

    unsigned int status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBApplicationStart(server->application, &status), 0u);
    ASSERT_EQ(status, 0u);
    FlatServerSetup::OpenNoneEndpoint(server->application, &server->endpoint, &server->url);
}

/* Stops and uninitialises the application, lets go of the endpoint, the
 * test's session slots and the application, unloads the library and removes
 * the folder. afterStop runs once the server no longer serves (a case lets
 * go of its node handles there, before the address space goes). */
inline void Stop(Server* server, const std::function<void()>& afterStop = {}) {
    unsigned int status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBApplicationStop(server->application, &status), 0u);
    EXPECT_EQ(status, 0u);
    if (afterStop) afterStop();
    ASSERT_EQ(QxBApplicationUninitialize(server->application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxBRelease(server->endpoint), 0u);
    TestSessionApplication::uninstall();
    QxBApplicationReleaseHandle(server->application);
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    std::system(("rm -rf " + StackServer::Quoted(server->dir)).c_str());
}

/* A notifier object of namespace 1 (EventNotifier 1) below the Objects
 * folder and the Server object (HasComponent, HasNotifier), so that its
 * events reach an item on either; null (and a failed test) when a step fails. */
inline Velquin::ObjectPointer<Velquin::Server::Object> Notifier(unsigned int number, const std::string& name) {
    using namespace Velquin::Server;
    const Velquin::NodeId id(1, number), objectsFolder(0, 85), serverId(0, 2253), hasComponent(0, 47),
        hasNotifier(0, 48);
    Velquin::ObjectPointer<Object> made = Object::create();
    Velquin::ObjectPointer<BaseNode> objects = AddressSpaceRoot::instance()->getNode(&objectsFolder);
    Velquin::ObjectPointer<BaseNode> serverObject = AddressSpaceRoot::instance()->getNode(&serverId);
    const bool good = made.get() != nullptr && objects.get() != nullptr && serverObject.get() != nullptr &&
                      made->setNodeId(id) == 0 && made->setBrowseName(Velquin::QualifiedName(name, 1)) == 0 &&
                      made->setDisplayName(Velquin::LocalizedText(name, "en")) == 0 && made->init(nullptr) == 0 &&
                      made->setEventNotifier(1) == 0 && objects->addReference(&hasComponent, made.get()) == 0 &&
                      serverObject->addReference(&hasNotifier, made.get()) == 0;
    EXPECT_TRUE(good) << "the notifier " << name;
    return good ? made : Velquin::ObjectPointer<Object>();
}

}  // namespace VelquinServerSetup

#endif
