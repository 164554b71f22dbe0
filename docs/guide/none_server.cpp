// The smallest server: one endpoint with the security policy None, anonymous
// users and one user name, no certificate, no key, no certificate store.
// Prints its URL, then serves until SIGINT or SIGTERM. The library's records
// of Warning and above go to standard error (--quiet: none).
//
//   none_server [--quiet] <port>
//
// Built from the installed prefix by the ctest install_consumer; the interop
// test NoneServerInterop serves node-opcua with it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <ostrikua/velquin/velquin.h>

using namespace Velquin;
using namespace Velquin::Server;

// Anonymous users, and the user "guide" with the password "none".
class Users : public Endpoint {
    tagEnumStatusCode onAuthenticateUser(const IUserIdentityToken* token, const ISignatureData*, Session*,
                                         const IApplicationDescription*, unsigned int* group) override {
        UserNameIdentityToken user;
        if (token->getType() == UserTokenType::UserName && token->getUserNameIdentityToken(user) == 0 &&
            user.getUserName() == "guide" && user.getPassword() != nullptr &&
            std::string(reinterpret_cast<const char*>(user.getPassword()->getDataPointer()),
                        user.getPassword()->getSize()) == "none")
            return *group = 1, StatusCode::Good;
        return token->getType() == UserTokenType::Anonymous ? (*group = 0, StatusCode::Good)
                                                            : StatusCode::BadUserAccessDenied;
    }
};

int main(int argc, char** argv) {
    const bool quiet = argc > 1 && std::string(argv[1]) == "--quiet";
    if (quiet) --argc, ++argv;
    if (argc != 2 || loadPellux(nullptr, nullptr, nullptr, nullptr) != StatusCode::Good) return 2;
    // The library's records of Warning and above on standard error: a failure is told there with its reason.
    if (!quiet) {
        ObjectPointer<Trace> trace = Trace::instance();
        trace->enableTraceLevel(TraceGroup::All, TraceLevel::WarningAndHigher);
        trace->enableStdErrLogging();
    }
    ObjectPointer<Application> application = Application::instance();
    ApplicationDescription description;
    description.setApplicationUri("urn:example:guide:none");
    description.setApplicationName(LocalizedText("None server", "en"));
    description.setApplicationType(ApplicationType::Server);
    ObjectPointer<Endpoint> endpoint(new Users());
    UserTokenPolicy anonymous, user;
    anonymous.setPolicyId("anonymous");
    anonymous.setTokenType(UserTokenType::Anonymous);
    user.setPolicyId("user");
    user.setTokenType(UserTokenType::UserName);  // no security policy of its own: the password goes as the channel's
    const std::string url = std::string("opc.tcp://127.0.0.1:") + argv[1];
    tagEnumStatusCode status = application->initialize(&description);
    if (status == 0) status = application->start();
    if (status == 0) status = endpoint->setUrl(url);
    if (status == 0) status = endpoint->addSecurityConfiguration(MessageSecurityMode::None, SecurityPolicyUri::None);
    if (status == 0) status = endpoint->addUserTokenPolicy(&anonymous);
    if (status == 0) status = endpoint->addUserTokenPolicy(&user);
    if (status == 0) status = application->addEndpoint(endpoint);
    if (status == 0) status = endpoint->open();
    std::printf("%s: %s\n", url.c_str(), getEnumStatusCodeString(status));
    std::fflush(stdout);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    if (status == 0) sigwait(&signals, &received);
    endpoint->close();
    application->removeEndpoint(endpoint);
    application->stop();
    application->uninitialize();
    endpoint = nullptr;
    application = nullptr;
    unloadPellux();
    return status == 0 ? 0 : 1;
}
