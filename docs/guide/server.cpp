// A server on the object interface: a folder with two variables, a method
// and a level alarm, over None and Basic256Sha256, with its own
// certificate, a log file, the folder's namespace exported as NodeSet2 and
// the model designer switched on. It prints its URL and the namespace
// index, then serves until SIGINT or SIGTERM.
//
//   server <pki folder> <log file> <NodeSet2 file to write> [port]
//
// The pki folder holds own.der and own_key.pem and the folders trusted/ and
// rejected/, which must exist (docs/guide.md says how to make all four: a
// missing trusted/ is refused at the start). Port 0 or none: a free one.
// Built from the installed prefix by the ctest install_consumer.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ostrikua/velquin/velquin.h>

using namespace Velquin;
using namespace Velquin::Server;

namespace {

const char* const kPlantUri = "urn:example:guide:plant";
unsigned short g_ns = 0;  // the index of kPlantUri, from addNamespace
volatile sig_atomic_t g_stop = 0;

bool IsBad(unsigned int status) { return (status & 0xC0000000u) != 0; }

// Sets a new node's identity and type, and hangs it below parent by reference.
tagEnumStatusCode Place(BaseNode& node, const std::string& id, const std::string& name, BaseNode& parent,
                        const NodeId& reference, const NodeId* type = nullptr) {
    tagEnumStatusCode status = node.setNodeId(NodeId(g_ns, id));
    if (!IsBad(status)) status = node.setBrowseName(QualifiedName(name, g_ns));
    if (!IsBad(status)) status = node.setDisplayName(LocalizedText(name, "en"));
    if (!IsBad(status)) status = node.init(type);  // null: the node class's standard type
    if (!IsBad(status)) status = parent.addReference(&reference, &node);
    return status;
}

// Plant.Add: two Doubles in, their sum out. Runs on the thread that serves the call.
class Add : public Method {
public:
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction*, MethodCallRequest* request) override {
        const std::vector<Value> inputs = request->getInputArguments();
        if (inputs.size() != 2) {
            request->setStatusCode(inputs.size() < 2 ? StatusCode::BadArgumentsMissing : StatusCode::BadTooManyArguments);
        } else if (inputs[0].getDataType() != DataTypeId::Double || inputs[1].getDataType() != DataTypeId::Double) {
            request->setStatusCode(StatusCode::BadTypeMismatch);
        } else {
            Value sum;
            sum.setDouble(inputs[0].getDouble() + inputs[1].getDouble());
            request->setOutputArguments({sum});
        }
        return request->complete();
    }
};

// The alarm on Plant.Temperature: the library evaluates the limits when the variable is written.
class TemperatureAlarm : public ExclusiveLevelAlarm {
public:
    void onActivate() override {
        std::printf("alarm active\n");
        std::fflush(stdout);
        ExclusiveLevelAlarm::onActivate();  // reports the event
    }
};

Argument DoubleArgument(const char* name) {
    Argument argument;
    argument.setDataType(NodeId(NodeIds::Double));
    argument.setName(name);
    argument.setValueRank(-1);
    return argument;
}

// The nodes the server keeps while it runs.
struct Plant {
    ObjectPointer<Object> folder;
    ObjectPointer<Variable> temperature, name;
    ObjectPointer<Add> add;
    ObjectPointer<TemperatureAlarm> alarm;
};

tagEnumStatusCode BuildPlant(Plant& plant) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    tagEnumStatusCode status = root->addNamespace(kPlantUri, &g_ns);
    if (IsBad(status)) return status;
    const NodeId objectsId(NodeIds::ObjectsFolder);
    ObjectPointer<BaseNode> objects = root->getNode(&objectsId);
    const NodeId organizes(NodeIds::Organizes), hasComponent(NodeIds::HasComponent), folderType(NodeIds::FolderType);

    // The folder Plant below Objects.
    plant.folder = Object::create();
    status = Place(*plant.folder, "Plant", "Plant", *objects, organizes, &folderType);

    // Plant.Temperature: a Double clients may read and write.
    plant.temperature = Variable::create();
    if (!IsBad(status)) status = Place(*plant.temperature, "Plant.Temperature", "Temperature", *plant.folder, organizes);
    if (!IsBad(status)) status = plant.temperature->setDataType(NodeId(NodeIds::Double));
    if (!IsBad(status)) status = plant.temperature->setValueRank(-1);
    if (!IsBad(status))
        status = plant.temperature->setAccessLevel(AccessLevel::CurrentRead | AccessLevel::CurrentWrite);
    DataValue value;
    value.setValue(Value(20.0));
    value.setSourceTimestamp(DateTime::getUtcNow());
    if (!IsBad(status)) status = plant.temperature->setDataValue(value);

    // Plant.Name: a String clients may only read.
    plant.name = Variable::create();
    if (!IsBad(status)) status = Place(*plant.name, "Plant.Name", "Name", *plant.folder, organizes);
    if (!IsBad(status)) status = plant.name->setDataType(NodeId(NodeIds::String));
    if (!IsBad(status)) status = plant.name->setValueRank(-1);
    if (!IsBad(status)) status = plant.name->setAccessLevel(AccessLevel::CurrentRead);
    value.setValue(Value(std::string("Boiler house")));
    if (!IsBad(status)) status = plant.name->setDataValue(value);

    // Plant.Add, with its argument descriptions.
    plant.add = new Add();
    if (!IsBad(status)) status = Place(*plant.add, "Plant.Add", "Add", *plant.folder, hasComponent);
    const NodeId inputs(g_ns, "Plant.Add.InputArguments"), outputs(g_ns, "Plant.Add.OutputArguments");
    if (!IsBad(status)) status = plant.add->setInputArguments(&inputs, {DoubleArgument("a"), DoubleArgument("b")});
    if (!IsBad(status)) status = plant.add->setOutputArguments(&outputs, {DoubleArgument("sum")});

    // Plant.TemperatureAlarm: HighHigh 90, High 80, Low 10, LowLow 5, reported from the variable.
    plant.alarm = new TemperatureAlarm();
    if (!IsBad(status)) status = Place(*plant.alarm, "Plant.TemperatureAlarm", "TemperatureAlarm", *plant.folder, hasComponent);
    if (!IsBad(status)) status = plant.alarm->setSourceNode(*plant.temperature->getNodeId());
    if (!IsBad(status)) status = plant.alarm->setSourceName("Temperature");
    if (!IsBad(status)) status = plant.alarm->setConditionName("TemperatureAlarm");
    if (!IsBad(status)) status = plant.alarm->setSeverity(500);
    if (!IsBad(status)) status = plant.alarm->setMessage(LocalizedText("Temperature out of range", "en"));
    if (!IsBad(status)) status = plant.alarm->setHighHighLimit(90.0);
    if (!IsBad(status)) status = plant.alarm->setHighLimit(80.0);
    if (!IsBad(status)) status = plant.alarm->setLowLimit(10.0);
    if (!IsBad(status)) status = plant.alarm->setLowLowLimit(5.0);
    if (!IsBad(status)) status = plant.alarm->setInputNode(plant.temperature->getNodeId());
    if (!IsBad(status)) status = plant.alarm->enable();
    const NodeId hasCondition(NodeIds::HasCondition);
    if (!IsBad(status)) status = plant.temperature->addReference(&hasCondition, plant.alarm.get());
    return status;
}

// A loopback port free at the time of asking (the endpoint needs its number before it opens).
unsigned FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    unsigned port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

void OnSignal(int) { g_stop = 1; }

// Tells whether a step answered a good status; says which step failed and how.
bool Check(const char* what, tagEnumStatusCode status) {
    if (!IsBad(status)) return true;
    std::fprintf(stderr, "server: %s: %s (%s)\n", what, getEnumStatusCodeString(status), QxGetErrorText(status));
    return false;
}

// The same for the NodeSet2 and model designer calls, which answer a tagEnumModelDesignerStatus (0: done).
bool CheckModel(const char* what, unsigned int status) {
    if (status == 0) return true;
    std::fprintf(stderr, "server: %s: model designer status %u\n", what, status);
    return false;
}

int Serve(const std::string& pki, const std::string& logFile, const std::string& exportFile, unsigned port) {
    // Logging: the application's records (group User1) and the library's warnings into a rolling file.
    ObjectPointer<Trace> trace = Trace::instance();
    if (!Check("log file", trace->enableFileLogging(logFile, 1024 * 1024, 2, 0)) ||
        !Check("log levels", trace->enableTraceLevel(TraceGroup::User1, TraceLevel::InfoAndHigher)) ||
        !Check("log levels", trace->enableTraceLevel(TraceGroup::Core | TraceGroup::Stack, TraceLevel::WarningAndHigher)))
        return 1;
    trace->writeLine(TraceLevel::Info, TraceGroup::User1, "guide server starting", "server.cpp");

    // Certificates: the server's own, and the folders of trusted and rejected peers.
    ObjectPointer<Application> application = Application::instance();
    PkiStoreConfiguration store;
    store.setCertificateTrustListLocation(pki + "/trusted");
    store.setRejectedCertificateLocation(pki + "/rejected");
    if (!Check("certificate store", application->setPkiStoreConfiguration(&store)) ||
        !Check("certificate", application->setInstanceCertificate(pki + "/own.der", pki + "/own_key.pem", "")))
        return 1;

    ApplicationDescription description;
    description.setApplicationUri("urn:example:guide:server");  // as the certificate names it
    description.setProductUri("urn:example:guide");
    description.setApplicationName(LocalizedText("Guide server", "en"));
    description.setApplicationType(ApplicationType::Server);
    if (!Check("initialize", application->initialize(&description))) return 1;

    Plant plant;
    int result = 1;
    ObjectPointer<Endpoint> endpoint;
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    const NodeId objectsId(NodeIds::ObjectsFolder);
    if (Check("build the plant", BuildPlant(plant)) &&
        // NodeSet2: the plant's namespace written to a file (nodeset.cpp reads it back).
        CheckModel("export", root->exportNodes({kPlantUri}, exportFile)) &&
        // The model designer: its methods below Objects, for the users named in setModelDesignerUsers.
        CheckModel("model designer", root->enableModeling(root->getNode(&objectsId), 0)) &&
        Check("start", application->start())) {
        endpoint = new Endpoint();
        UserTokenPolicy anonymous;
        anonymous.setPolicyId("anonymous");
        anonymous.setTokenType(UserTokenType::Anonymous);
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port != 0 ? port : FreePort());
        if (Check("url", endpoint->setUrl(url)) &&
            Check("None", endpoint->addSecurityConfiguration(MessageSecurityMode::None, SecurityPolicyUri::None)) &&
            Check("Basic256Sha256", endpoint->addSecurityConfiguration(MessageSecurityMode::SignAndEncrypt,
                                                                       SecurityPolicyUri::Basic256Sha256)) &&
            Check("anonymous", endpoint->addUserTokenPolicy(&anonymous)) &&
            Check("add the endpoint", application->addEndpoint(endpoint)) && Check("open", endpoint->open())) {
            std::printf("%s\nns=%u\n", url.c_str(), static_cast<unsigned>(g_ns));
            std::fflush(stdout);
            result = 0;
            while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (endpoint.get() != nullptr) {
        endpoint->close();
        application->removeEndpoint(endpoint);
    }
    application->stop();
    root->disableModeling();
    plant = Plant();
    application->uninitialize();
    trace->writeLine(TraceLevel::Info, TraceGroup::User1, "guide server stopped", "server.cpp");
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    if (quiet) --argc, ++argv;
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: server [--quiet] <pki folder> <log file> <NodeSet2 file to write> [port]\n"
                             "  --quiet  show no library records on standard error (by default those of\n"
                             "           Warning and above go there too, with the reason of a failure)\n");
        return 2;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    if (loadPellux(nullptr, nullptr, nullptr, nullptr) != StatusCode::Good) return 1;
    /* The library's records of Warning and above on standard error: a failure
     * whose status says little is told there with its reason. --quiet: none. */
    if (!quiet) {
        ObjectPointer<Trace> trace = Trace::instance();
        trace->enableTraceLevel(TraceGroup::All, TraceLevel::WarningAndHigher);
        trace->enableStdErrLogging();
    }
    const int result = Serve(argv[1], argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
    unloadPellux();
    return result;
}
