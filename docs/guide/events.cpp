// Events with chosen fields on the object interface: a client of the guide's
// server (server.cpp) subscribes to the events of the Server object with a
// filter selecting Severity and Message, drives Plant.Temperature past the
// alarm's limit and prints the alarm's event.
//
//   events [--quiet] <url> <namespace index of the Plant nodes>
//
// Built from the installed prefix and run by the ctest install_consumer.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <ostrikua/velquin/velquin.h>

using namespace Velquin;
using namespace Velquin::Client;

namespace {

bool IsBad(unsigned int status) { return (status & 0xC0000000u) != 0; }

// The fields of BaseEventType the filter selects, in the order the events bring them.
const char* const kFields[] = {"Severity", "Message"};

// One select clause per field: BaseEventType's field of that browse name, its Value.
EventFilter FieldsFilter() {
    EventFilter filter;
    for (const char* field : kFields) {
        SimpleAttributeOperand clause;
        clause.setTypeDefinitionId(NodeId(NodeIds::BaseEventType));
        clause.addBrowsePath(QualifiedName(field, 0));
        clause.setAttributeId(AttributeId::Value);
        filter.addSelectClause(clause);
    }
    return filter;
}

// Keeps the first event's fields; events arrive on the session's work-item thread.
class Alarms : public Subscription {
public:
    void onEventsReceived(const std::vector<MonitoredItem*>&, const std::vector<EventFieldList>& events) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const EventFieldList& event : events) {
            const std::vector<Value> fields = event.getEventFields();  // one per select clause
            if (m_line.empty() && fields.size() == 2)
                m_line = "event: Severity " + std::to_string(fields[0].getUInt16()) + ", Message " +
                         fields[1].getLocalizedText().getText();
        }
        m_arrived.notify_all();
    }
    // Waits (at most 30 s) for an event; its line, or empty.
    std::string wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_arrived.wait_for(guard, std::chrono::seconds(30), [&] { return !m_line.empty(); });
        return m_line;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::string m_line;
};

tagEnumStatusCode WriteTemperature(Session& session, const NodeId& node, double temperature) {
    WriteValue write;
    DataValue value;
    value.setValue(Value(temperature));
    write.setNodeId(node);
    write.setAttributeId(AttributeId::Value);
    write.setValue(value);
    std::vector<tagEnumStatusCode> results;
    tagEnumStatusCode status = session.write({write}, results);
    if (!IsBad(status)) status = results.size() == 1 ? results[0] : StatusCode::BadUnexpectedError;
    return status;
}

int Run(ObjectPointer<Application> application, const std::string& url, unsigned short ns) {
    ApplicationDescription description;
    description.setApplicationUri("urn:example:guide:events");
    description.setApplicationName(LocalizedText("Guide event client", "en"));
    description.setApplicationType(ApplicationType::Client);
    tagEnumStatusCode status = application->initialize(&description);
    if (!IsBad(status)) status = application->start();
    ObjectPointer<Session> session(new Session());
    if (!IsBad(status)) status = application->addSession(session);
    if (!IsBad(status)) status = session->setUrl(url);
    if (!IsBad(status)) status = session->setSecurityConfiguration(MessageSecurityMode::None, SecurityPolicyUri::None);
    if (!IsBad(status)) status = session->connect();

    // An event item: the Server object's EventNotifier, with the filter; the subscription's settings as for data.
    ObjectPointer<Alarms> alarms(new Alarms());
    ObjectPointer<MonitoredItem> item(new MonitoredItem());
    if (!IsBad(status)) status = alarms->setPublishingInterval(100.0);
    if (!IsBad(status)) status = alarms->setLifeTimeCount(300);
    if (!IsBad(status)) status = alarms->setMaxKeepAliveCount(10);
    if (!IsBad(status)) status = alarms->setPublishingEnabled(true);
    if (!IsBad(status)) status = session->addSubscription(alarms);
    if (!IsBad(status)) status = item->setNodeId(NodeId(NodeIds::Server));
    if (!IsBad(status)) status = item->setAttributeId(AttributeId::EventNotifier);
    if (!IsBad(status)) status = item->setQueueSize(10);
    if (!IsBad(status)) status = item->setEventFilter(FieldsFilter());
    if (!IsBad(status)) status = item->setMonitoringMode(MonitoringMode::Reporting);
    if (!IsBad(status)) status = alarms->addMonitoredItem(item);
    if (!IsBad(status)) status = alarms->connect(true);
    std::printf("subscribe to events: %s\n", getEnumStatusCodeString(status));

    // 20 is inside the alarm's limits, 95 above HighHigh: the alarm goes active and reports its event.
    const NodeId temperature(ns, "Plant.Temperature");
    if (!IsBad(status)) status = WriteTemperature(*session, temperature, 20.0);
    if (!IsBad(status)) status = WriteTemperature(*session, temperature, 95.0);
    if (!IsBad(status)) {
        const std::string line = alarms->wait();
        std::printf("%s\n", line.empty() ? "event: missing" : line.c_str());
        if (line.empty()) status = StatusCode::BadTimeout;
    }
    alarms->disconnect();
    session->removeSubscription(alarms);
    session->disconnect();
    application->removeSession(session);
    application->stop();
    application->uninitialize();
    return IsBad(status) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    if (quiet) --argc, ++argv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: events [--quiet] <url> <namespace index>\n"
                             "  --quiet  show no library records on standard error\n");
        return 2;
    }
    if (loadPellux(nullptr, nullptr, nullptr, nullptr) != StatusCode::Good) return 1;
    if (!quiet) {
        ObjectPointer<Trace> trace = Trace::instance();
        trace->enableTraceLevel(TraceGroup::All, TraceLevel::WarningAndHigher);
        trace->enableStdErrLogging();
    }
    int result = 1;
    {
        ObjectPointer<Application> application = Application::instance();
        result = Run(application, argv[1], std::atoi(argv[2]));
    }  // the objects go before the library does
    unloadPellux();
    return result;
}
