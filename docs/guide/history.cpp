// A historizing variable on the object interface: Plant.Level keeps the
// values the program writes and answers HistoryRead (raw) with them. The
// program serves it over None on a free port for a moment and reads the
// history back through a session of its own, three values a read, so that
// the second read resumes at the continuation point of the first.
//
//   history [--quiet]
//
// The library stores no history: a Variable subclass keeps the values and
// answers the read (class Level). Built from the installed prefix and run
// by the ctest install_consumer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <ostrikua/velquin/velquin.h>

using namespace Velquin;

namespace {

bool IsBad(unsigned int status) { return (status & 0xC0000000u) != 0; }

unsigned long long Ticks(const IDateTime* time) {
    unsigned long long ticks = 0;
    if (time != nullptr) time->get(&ticks);
    return ticks;
}

// The history is the class's own: every stored value, and the raw read answered from them.
class Level : public Server::Variable {
public:
    tagEnumStatusCode store(const DataValue& value) {
        tagEnumStatusCode status = setDataValue(value);
        std::lock_guard<std::mutex> guard(m_lock);
        if (!IsBad(status)) m_values.push_back(value);
        return status;
    }
    // The values from the start (or where the last read stopped) to the end, at most the read's limit.
    tagEnumStatusCode handleHistoryReadRawRequest(Server::HistoryReadRawTransaction* transaction,
                                                  Server::HistoryReadRawRequest* request) override {
        const DateTime start = transaction->getStartTime(), end = transaction->getEndTime();
        const unsigned int limit = transaction->getMaxNumberOfValuesPerNode();
        ObjectPointer<Server::HistoryReadRawContinuationPoint> point;
        unsigned long long from = Ticks(&start), next = 0;
        if (request->hasContinuationPoint() && !IsBad(request->getContinuationPoint(point)) && point.get() != nullptr) {
            const DateTime resume = point->getContextAsTimestamp();
            from = Ticks(&resume);
        }
        std::vector<DataValue> values;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const DataValue& value : m_values) {
                const unsigned long long time = Ticks(value.getSourceTimestamp());
                if (time < from || time > Ticks(&end)) continue;
                if (limit != 0 && values.size() == limit) {
                    next = time;  // the first value not sent: the next read starts there
                    break;
                }
                values.push_back(value);
            }
        }
        request->setDataValues(values);
        if (next != 0 && point.get() == nullptr && !IsBad(request->createContinuationPoint(point)))
            request->setContinuationPoint(point);
        if (next != 0 && point.get() != nullptr) point->setContextFromTimestamp(DateTime(next));
        if (next == 0 && request->hasContinuationPoint()) request->deleteContinuationPoint();
        return request->complete();
    }

private:
    std::mutex m_lock;  // guards m_values; the read runs on the thread that serves it
    std::vector<DataValue> m_values;
};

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

// Plant.Level below Objects, historizing, with five values one second apart.
tagEnumStatusCode BuildLevel(Level& level, unsigned short& ns) {
    ObjectPointer<Server::AddressSpaceRoot> root = Server::AddressSpaceRoot::instance();
    tagEnumStatusCode status = root->addNamespace("urn:example:guide:history", &ns);
    const NodeId objectsId(NodeIds::ObjectsFolder), organizes(NodeIds::Organizes);
    if (!IsBad(status)) status = level.setNodeId(NodeId(ns, "Plant.Level"));
    if (!IsBad(status)) status = level.setBrowseName(QualifiedName("Level", ns));
    if (!IsBad(status)) status = level.setDisplayName(LocalizedText("Level", "en"));
    if (!IsBad(status)) status = level.init(nullptr);
    if (!IsBad(status)) status = root->getNode(&objectsId)->addReference(&organizes, &level);
    if (!IsBad(status)) status = level.setDataType(NodeId(NodeIds::Double));
    if (!IsBad(status)) status = level.setValueRank(-1);
    if (!IsBad(status)) status = level.setAccessLevel(AccessLevel::CurrentRead | AccessLevel::HistoryRead);
    if (!IsBad(status)) status = level.setIsHistorizing(true);
    DateTime time = DateTime::getUtcNow();
    time.subtractMilliseconds(5000);
    for (int i = 1; i <= 5 && !IsBad(status); ++i) {
        time.addMilliseconds(1000);
        DataValue value;
        value.setValue(Value(10.0 * i));
        value.setSourceTimestamp(time);
        status = level.store(value);
    }
    return status;
}

// Reads the history of node from an hour ago to now, three values a read, until no continuation point is left.
tagEnumStatusCode ReadHistory(Client::Session& session, const NodeId& node) {
    ReadRawDetails details;
    DateTime start = DateTime::getUtcNow(), end = DateTime::getUtcNow();
    start.subtractMilliseconds(3600 * 1000);
    details.setStartTime(&start);
    details.setEndTime(&end);
    details.setMaxNumberOfValuesPerNode(3);
    HistoryReadValueId item;
    item.setNodeId(&node);
    tagEnumStatusCode status = StatusCode::Good;
    for (int read = 1; read <= 10 && !IsBad(status); ++read) {
        std::vector<HistoryReadDataResult> results;
        status = session.historyReadRaw(TimestampsToReturn::Source, false, {item}, &details, results);
        if (!IsBad(status)) status = results.size() == 1 ? results[0].getStatusCode() : StatusCode::BadUnexpectedError;
        if (IsBad(status)) break;
        std::printf("history read %d:", read);
        for (unsigned int i = 0; i < results[0].getNumberOfValues(); ++i)
            std::printf(" %g", results[0].getValue(i)->getValue()->getDouble());
        std::printf("\n");
        const ByteString point = results[0].getContinuationPoint();
        if (point.getSize() <= 0) break;
        status = item.setContinuationPoint(point);  // the next read resumes where this one stopped
    }
    return status;
}

int Run(bool quiet) {
    if (!quiet) {
        ObjectPointer<Trace> trace = Trace::instance();
        trace->enableTraceLevel(TraceGroup::All, TraceLevel::WarningAndHigher);
        trace->enableStdErrLogging();
    }
    ObjectPointer<Application> application = Application::instance();
    ApplicationDescription description;
    description.setApplicationUri("urn:example:guide:history");
    description.setApplicationName(LocalizedText("History server", "en"));
    description.setApplicationType(ApplicationType::Both);
    ObjectPointer<Level> level(new Level());
    unsigned short ns = 0;
    tagEnumStatusCode status = application->initialize(&description);
    if (!IsBad(status)) status = BuildLevel(*level, ns);
    if (!IsBad(status)) status = application->start();
    ObjectPointer<Server::Endpoint> endpoint(new Server::Endpoint());
    UserTokenPolicy anonymous;
    anonymous.setPolicyId("anonymous");
    anonymous.setTokenType(UserTokenType::Anonymous);
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(FreePort());
    if (!IsBad(status)) status = endpoint->setUrl(url);
    if (!IsBad(status)) status = endpoint->addSecurityConfiguration(MessageSecurityMode::None, SecurityPolicyUri::None);
    if (!IsBad(status)) status = endpoint->addUserTokenPolicy(&anonymous);
    if (!IsBad(status)) status = application->addEndpoint(endpoint);
    if (!IsBad(status)) status = endpoint->open();

    // The history read back through a session of this program, as any client reads it.
    ObjectPointer<Client::Session> session(new Client::Session());
    if (!IsBad(status)) status = application->addSession(session);
    if (!IsBad(status)) status = session->setUrl(url);
    if (!IsBad(status)) status = session->setSecurityConfiguration(MessageSecurityMode::None, SecurityPolicyUri::None);
    if (!IsBad(status)) status = session->connect();
    if (!IsBad(status)) status = ReadHistory(*session, NodeId(ns, "Plant.Level"));
    std::printf("history: %s\n", getEnumStatusCodeString(status));
    session->disconnect();
    application->removeSession(session);
    endpoint->close();
    application->removeEndpoint(endpoint);
    application->stop();
    application->uninitialize();
    return IsBad(status) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quiet = argc == 2 && std::strcmp(argv[1], "--quiet") == 0;
    if (argc > 2 || (argc == 2 && !quiet)) {
        std::fprintf(stderr, "usage: history [--quiet]\n"
                             "  --quiet  show no library records on standard error\n");
        return 2;
    }
    if (loadPellux(nullptr, nullptr, nullptr, nullptr) != StatusCode::Good) return 1;
    const int result = Run(quiet);  // its objects go before the library does
    unloadPellux();
    return result;
}
