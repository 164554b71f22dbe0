/* A C++ application of the installed library: the object interface's
 * umbrella header with the flat interface's. It loads the library, runs an
 * Application as client and server with one endpoint (anonymous, no
 * security) and one Int32 variable whose value its own read transaction
 * serves from the node, reads the variable back over loopback
 * through a Client::Session of its own, and unloads the library. Before
 * that it imports a NodeSet2 file twice, its address space root reading the
 * import's description of the existing node in onImportDuplicateNode, and
 * finds the model designer's root object while modeling is enabled. It
 * prints what it read and "Velquin: Good" when every step answered Good.
 *
 *   velquin_consumer <pki folder>
 *
 * The folder holds the application's certificate (own.der, its key
 * own_key.pem) and the trusted/ and rejected/ folders. */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <ostrikua/capi.h>
#include <ostrikua/velquin/velquin.h>

namespace {

const int32_t kAnswer = 4711;
const char* const kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

// What the session heard from its read.
struct Heard {
    std::mutex lock;
    std::condition_variable done;
    bool complete = false;
    uint32_t status = 0xFFFFFFFFu;
    uint32_t valueStatus = 0xFFFFFFFFu;
    int32_t value = 0;
} g_heard;

class DemoSession : public Velquin::Client::Session {
public:
    void onReadComplete(void*, tagEnumStatusCode status, std::vector<Velquin::DataValue>& values) override {
        std::lock_guard<std::mutex> guard(g_heard.lock);
        g_heard.status = static_cast<uint32_t>(status);
        if (values.size() == 1) {
            // The value's own status, then whether it holds an Int32.
            g_heard.valueStatus = static_cast<uint32_t>(values[0].getStatusCode());
            if (g_heard.valueStatus == 0) {
                g_heard.valueStatus = static_cast<uint32_t>(values[0].getValue()->getInt32(&g_heard.value));
            }
        }
        g_heard.complete = true;
        g_heard.done.notify_all();
    }
};

/* Serves every Read from the attributes the nodes keep: the library hands the
 * application each read transaction through the twin the Creator makes. */
class StoredValuesRead : public Velquin::Server::ReadTransaction {
public:
    explicit StoredValuesRead(void* handle) : Velquin::Server::ReadTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        uint32_t count = 0;
        void** requests = nullptr;
        const uint32_t listed = QxSReadTransactionGetRequests(getCoreHandle(), &count, &requests);
        if ((listed & 0xC0000000u) != 0) return static_cast<tagEnumStatusCode>(listed);
        for (uint32_t i = 0; i < count; ++i) {
            QxDataValue* value = QxSReadRequestGetDataValueHandle(requests[i]);
            const QxReadValueId* id = QxSReadRequestGetValueIdHandle(requests[i]);
            void* node = nullptr;
            uint32_t status = 0;
            if (value != nullptr && id != nullptr && QxSReadRequestGetNode(requests[i], &node) == 0 && node != nullptr) {
                QxSBaseNodeGetAttribute(node, id->attributeId, value, &status);
                if ((status & 0xC0000000u) != 0) value->statusCode = status;
                QxSReadTransactionUpdateTimeStamps(getCoreHandle(), value, id->attributeId, &status);
                QxBRelease(node);
            }
            QxSDataRequestComplete(requests[i], &status);
            QxBRelease(requests[i]);
        }
        QxFreeMemory(requests);
        return static_cast<tagEnumStatusCode>(0);
    }
};

// What the import's question about an existing node showed the application.
std::string g_duplicate;

/* Keeps every node that exists already, after reading the import's view of
 * the file's node through the installed description classes. */
class DemoRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit DemoRoot(void* handle) : Velquin::Server::AddressSpaceRoot(handle) {}
    unsigned int onImportDuplicateNode(Velquin::ObjectPointer<Velquin::Server::BaseNode> existing,
                                       const Velquin::Server::NodeSet2Import::ImportUANodeDescription* description,
                                       const Velquin::ByteString&) override {
        using Velquin::Server::NodeSet2Import::ImportUAVariableDescription;
        const auto* variable = dynamic_cast<const ImportUAVariableDescription*>(description);
        if (existing.get() == nullptr || variable == nullptr) return 13;
        g_duplicate = variable->getBrowseName()->getName() + ", class " +
                      std::to_string(variable->getExpectedNodeClass()) + ", data type " +
                      variable->getDataType()->toString() + ", " +
                      std::to_string(variable->getReferences().size()) + " references";
        return 0;  // 0 without removing it: the existing node is kept
    }
};

class DemoCreator : public Velquin::Creator {
public:
    Velquin::Server::ReadTransaction* createServerReadTransaction(void* handle) override {
        return new StoredValuesRead(handle);
    }
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override {
        return new DemoRoot(handle);
    }
};

// The endpoint's core object made for it; the handle constructor makes this object its twin.
class DemoEndpoint : public Velquin::Server::Endpoint {
public:
    DemoEndpoint() : Velquin::Server::Endpoint(QxSEndpoint_Internal_Construct(this, false)) {}
};

uint32_t g_failed = 0;

// Notes the first bad status with the step's name; answers whether the status was good.
bool Step(const char* what, uint32_t status) {
    if ((status & 0xC0000000u) == 0) return true;
    if (g_failed == 0) std::printf("%s: 0x%08X %s\n", what, static_cast<unsigned>(status), QxGetErrorText(status));
    g_failed = status;
    return false;
}

// A loopback socket bound to port (0: the kernel's choice), not listening; -1 when the bind fails.
int Bound(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port free at the time of asking; released again, so another program may take it meanwhile.
unsigned FreePort() {
    const int fd = Bound(0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    unsigned port = 0;
    if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Whether another socket holds the loopback port.
bool Taken(unsigned port) {
    const int fd = Bound(port);
    if (fd >= 0) close(fd);
    return fd < 0;
}

// One Int32 variable ns=<ns>;s=Answer below the Objects folder, readable by everyone.
uint32_t AddVariable(QxNodeId* id) {
    void* root = QxSAddressSpaceRootGetHandle(true);
    void* objects = nullptr;
    uint16_t ns = 0;
    uint32_t status = 0;
    QxSAddressSpaceRootAddNamespace(root, "urn:ostrik:install:velquin", &ns, &status);
    if (Step("add the namespace", status)) Step("find Objects", QxSAddressSpaceRootGetObjectsFolder(root, &objects));
    void* variable = QxSVariable_Internal_Construct(nullptr, true, 11);
    QxNodeId organizes, int32Type;
    QxQualifiedName name;
    QxLocalizedText display;
    QxDataValue value;
    std::memset(&organizes, 0, sizeof(organizes));
    std::memset(&int32Type, 0, sizeof(int32Type));
    std::memset(&display, 0, sizeof(display));
    std::memset(&value, 0, sizeof(value));
    name.namespaceIndex = ns;
    name.name = const_cast<char*>("Answer");
    QxNodeIdSetNumeric(&organizes, 0, 35);
    QxNodeIdSetNumeric(&int32Type, 0, 6);
    if (g_failed == 0) Step("node id", QxNodeIdSetString(id, ns, "Answer"));
    if (g_failed == 0) Step("set the node id", QxSBaseNodeSetNodeId(variable, id));
    if (g_failed == 0) Step("browse name", QxSBaseNodeSetBrowseName(variable, &name));
    if (g_failed == 0) Step("display name", QxLocalizedTextDefineTranslation(&display, "Answer", "en"));
    if (g_failed == 0) Step("set the display name", QxSBaseNodeSetDisplayName(variable, &display));
    if (g_failed == 0) QxSBaseNodeInit(variable, nullptr, &status), Step("init the node", status);
    if (g_failed == 0) QxSBaseNodeAddReference(objects, &organizes, variable, &status), Step("organize", status);
    if (g_failed == 0) Step("data type", QxSVariableSetDataType(variable, &int32Type, false));
    if (g_failed == 0) Step("value rank", QxSVariableSetValueRank(variable, -1));
    if (g_failed == 0) Step("access level", QxSVariableSetAccessLevel(variable, 1));
    QxValueSetInt32(&value.value, kAnswer);
    if (g_failed == 0) QxSBaseNodeSetAttribute(variable, 13, &value, true, &status), Step("value", status);
    QxDataValueClear(&value);
    QxLocalizedTextClear(&display);
    if (variable != nullptr) QxBRelease(variable);
    if (objects != nullptr) QxBRelease(objects);
    QxSAddressSpaceRootReleaseHandle(root);
    return g_failed;
}

/* Imports a one-variable NodeSet2 file twice: the second time the root's
 * onImportDuplicateNode decides. Then enables modeling and finds the model
 * designer's root object. */
void ImportAndModel(const std::string& folder) {
    const std::string file = folder + "/duplicate.xml";
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
        Step("write the NodeSet2 file", 0x80000000u);
        return;
    }
    std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
               "  <NamespaceUris><Uri>urn:ostrik:install:import</Uri></NamespaceUris>\n"
               "  <UAVariable NodeId=\"ns=1;i=1\" BrowseName=\"1:Dup\" DataType=\"i=6\">\n"
               "    <DisplayName>Dup</DisplayName>\n"
               "    <References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>\n"
               "      <Reference ReferenceType=\"i=40\">i=63</Reference></References>\n"
               "  </UAVariable>\n"
               "</UANodeSet>\n",
               out);
    std::fclose(out);
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> root = Velquin::Server::AddressSpaceRoot::instance();
    if (root.get() == nullptr) {
        Step("the address space root", 0x80000000u);
        return;
    }
    // The import and the model designer answer status values of their own: 0 is Good.
    const auto done = [](const char* what, unsigned int status) { return Step(what, status == 0 ? 0u : 0x80000000u | status); };
    if (!done("import", root->importNodes(file)) || !done("import again", root->importNodes(file))) return;
    if (g_duplicate.empty()) Step("the duplicate's description", 0x80000000u);
    Velquin::ObjectPointer<Velquin::Server::BaseNode> objects(root->getObjectsFolder().get());
    if (!done("enable modeling", root->enableModeling(objects, 0))) return;
    Velquin::ObjectPointer<Velquin::Server::Object> designer = root->modelDesignerRootInstance();
    if (designer.get() == nullptr) Step("the model designer's root", 0x80000000u);
    else std::printf("model designer: %s\n", designer->getBrowseName()->getName().c_str());
    done("disable modeling", root->disableModeling());
    if (root->modelDesignerRootInstance().get() != nullptr) Step("the root after disabling", 0x80000000u);
}

void Run(const std::string& pki) {
    Velquin::ObjectPointer<Velquin::Application> app = Velquin::Application::instance();
    Velquin::PkiStoreConfiguration store;
    store.setCertificateTrustListLocation(pki + "/trusted");
    store.setRejectedCertificateLocation(pki + "/rejected");
    if (!Step("certificate store", app->setPkiStoreConfiguration(&store)) ||
        !Step("certificate", app->setInstanceCertificate(pki + "/own.der", pki + "/own_key.pem", ""))) {
        return;
    }
    Velquin::IApplicationDescription* description = app->getDescription();
    description->setApplicationUri("urn:ostrik:install:velquin");
    description->setProductUri("urn:ostrik:install:velquin");
    description->setApplicationType(static_cast<tagEnumApplicationType>(2));  // client and server
    if (!Step("initialize", app->initialize()) || !Step("start", app->start())) return;

    QxNodeId id;
    std::memset(&id, 0, sizeof(id));
    Velquin::ObjectPointer<Velquin::Server::Endpoint> endpoint(new DemoEndpoint());
    std::string url;
    QxUserTokenPolicy anonymous = {const_cast<char*>("anonymous"), 0, nullptr, nullptr, nullptr};
    void* server = endpoint->getCoreHandle();
    uint32_t status = 0;
    ImportAndModel(pki);
    if (g_failed == 0 && AddVariable(&id) == 0) {
        QxSEndpointAddSecurityConfiguration(server, 1, kPolicyNone, &status);
        if (Step("security", status)) QxSEndpointAddUserTokenPolicy(server, &anonymous, &status);
        if (Step("anonymous", status)) Step("add the endpoint", app->addEndpoint(endpoint));
        // A port that another program took before the endpoint listened: another one.
        for (int attempt = 0; attempt < 20 && g_failed == 0; ++attempt) {
            const unsigned port = FreePort();
            url = "opc.tcp://127.0.0.1:" + std::to_string(port);
            if (!Step("endpoint URL", QxSEndpointSetUrl(server, url.c_str()))) break;
            QxSEndpointOpen(server, &status);
            if ((status & 0xC0000000u) == 0 || !Taken(port)) {
                Step("open", status);
                break;
            }
        }
    }

    Velquin::ObjectPointer<Velquin::Client::Session> session(new DemoSession());
    void* client = session->getCoreHandle();
    if (g_failed == 0 && Step("add the session", app->addSession(session)) &&
        Step("session URL", QxCSessionSetUrl(client, url.c_str()))) {
        QxCSessionSetSecurityConfiguration(client, 1, kPolicyNone, &status);
        if (Step("client security", status)) QxCSessionConnect(client, false, &status), Step("connect", status);
        QxReadValueId item;
        std::memset(&item, 0, sizeof(item));
        item.nodeId = id;
        item.attributeId = 13;
        if (g_failed == 0) QxCSessionReadAsync(client, nullptr, 2, 1, &item, 0.0, &status, 1), Step("read", status);
        if (g_failed == 0) {
            std::unique_lock<std::mutex> guard(g_heard.lock);
            if (!g_heard.done.wait_for(guard, std::chrono::seconds(30), [] { return g_heard.complete; })) {
                Step("read completion", 0x800A0000u);  // BadTimeout
            }
        }
        QxCSessionDisconnect(client, &status);
        app->removeSession(session);
    }
    QxSEndpointClose(server, &status);
    app->removeEndpoint(endpoint);
    QxNodeIdClear(&id);
    Step("stop", app->stop());
    Step("uninitialize", app->uninitialize());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velquin_consumer <pki folder>\n");
        return 2;
    }
    DemoCreator creator;
    if (!Step("loadPellux", Velquin::loadPellux(&creator, nullptr, nullptr, nullptr))) return 1;
    Run(argv[1]);
    Step("unloadPellux", Velquin::unloadPellux());
    std::printf("duplicate: %s\n", g_duplicate.c_str());
    std::printf("read: 0x%08X, value 0x%08X: %d\n", static_cast<unsigned>(g_heard.status),
                static_cast<unsigned>(g_heard.valueStatus), static_cast<int>(g_heard.value));
    if (g_failed == 0 && g_heard.status == 0 && g_heard.valueStatus == 0 && g_heard.value == kAnswer) {
        std::printf("Velquin: Good\n");
        return 0;
    }
    return 1;
}
