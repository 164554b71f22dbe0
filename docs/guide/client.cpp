// A client on the object interface: read, write, call and subscribe on the
// guide's server (server.cpp), anonymous over None.
//
//   client <url> <namespace index of the Plant nodes>
//
// Built from the installed prefix by the ctest install_consumer.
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

void Report(const char* what, tagEnumStatusCode status) { std::printf("%s: %s\n", what, getEnumStatusCodeString(status)); }

// Counts the data changes; they arrive on the session's work-item thread.
class Watch : public Subscription {
public:
    void onDataChange(const std::vector<MonitoredItem*>&, const std::vector<DataValue>& values) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const DataValue& value : values) m_last = value.getValue()->getDouble();
        m_changes += values.size();
        m_changed.notify_all();
    }
    // Waits (at most 30 s) for a change that brings wanted; answers whether one came.
    bool waitFor(double wanted) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return m_changes > 0 && m_last == wanted; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_changes = 0;
    double m_last = 0.0;
};

int Run(ObjectPointer<Application> application, const std::string& url, unsigned short ns) {
    ApplicationDescription description;
    description.setApplicationUri("urn:example:guide:client");
    description.setProductUri("urn:example:guide");
    description.setApplicationName(LocalizedText("Guide client", "en"));
    description.setApplicationType(ApplicationType::Client);
    tagEnumStatusCode status = application->initialize(&description);
    if (!IsBad(status)) status = application->start();
    if (IsBad(status)) return 1;

    // The session: a new Session is a core session with this object as its twin.
    ObjectPointer<Session> session(new Session());
    status = application->addSession(session);
    if (!IsBad(status)) status = session->setUrl(url);
    if (!IsBad(status)) status = session->setSecurityConfiguration(MessageSecurityMode::None, SecurityPolicyUri::None);
    if (!IsBad(status)) status = session->connect();
    Report("connect", status);

    const NodeId temperature(ns, "Plant.Temperature");
    if (!IsBad(status)) {
        // Read: one item per node and attribute; each result has its own status.
        std::vector<DataValue> results;
        status = session->read(TimestampsToReturn::Both, {ReadValueId(temperature, AttributeId::Value)}, 0.0, results);
        if (!IsBad(status) && results.size() == 1) {
            std::printf("read Plant.Temperature: %s, %g\n", getEnumStatusCodeString(results[0].getStatusCode()),
                        results[0].getValue()->getDouble());
        }
    }

    // Subscribe. A new Subscription has publishing disabled and zero counts, a
    // new MonitoredItem the mode Disabled and attribute 0: set them, or nothing comes.
    ObjectPointer<Watch> watch(new Watch());
    ObjectPointer<MonitoredItem> item(new MonitoredItem());
    if (!IsBad(status)) status = watch->setPublishingInterval(100.0);
    if (!IsBad(status)) status = watch->setLifeTimeCount(300);
    if (!IsBad(status)) status = watch->setMaxKeepAliveCount(10);
    if (!IsBad(status)) status = watch->setPublishingEnabled(true);
    if (!IsBad(status)) status = session->addSubscription(watch);
    if (!IsBad(status)) status = item->setNodeId(temperature);
    if (!IsBad(status)) status = item->setAttributeId(AttributeId::Value);
    if (!IsBad(status)) status = item->setSamplingInterval(100.0);
    if (!IsBad(status)) status = item->setMonitoringMode(MonitoringMode::Reporting);
    if (!IsBad(status)) status = watch->addMonitoredItem(item);
    if (!IsBad(status)) status = watch->connect(true);  // true: its items too
    Report("subscribe", status);

    if (!IsBad(status)) {
        // Write: 95 is above the alarm's HighHigh limit, so the server's alarm goes active.
        WriteValue write;
        DataValue value;
        value.setValue(Value(95.0));
        write.setNodeId(temperature);
        write.setAttributeId(AttributeId::Value);
        write.setValue(value);
        std::vector<tagEnumStatusCode> results;
        status = session->write({write}, results);
        if (!IsBad(status) && results.size() == 1) status = results[0];
        Report("write Plant.Temperature = 95", status);
    }
    if (!IsBad(status)) std::printf("data change 95: %s\n", watch->waitFor(95.0) ? "received" : "missing");

    if (!IsBad(status)) {
        // Call: the object, the method, the inputs; the outputs and each input's result come back.
        const NodeId plant(ns, "Plant"), add(ns, "Plant.Add");
        std::vector<Value> outputs;
        std::vector<tagEnumStatusCode> inputResults;
        tagEnumStatusCode callStatus = StatusCode::Good;
        status = session->callMethod(&plant, &add, {Value(2.0), Value(3.5)}, outputs, inputResults, &callStatus);
        if (!IsBad(status)) status = callStatus;
        std::printf("call Plant.Add(2, 3.5): %s, %g\n", getEnumStatusCodeString(status),
                    outputs.size() == 1 ? outputs[0].getDouble() : -1.0);
    }

    watch->disconnect();
    session->removeSubscription(watch);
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
        std::fprintf(stderr, "usage: client [--quiet] <url> <namespace index>\n"
                             "  --quiet  show no library records on standard error (by default those of\n"
                             "           Warning and above go there, with the reason of a failure)\n");
        return 2;
    }
    if (loadPellux(nullptr, nullptr, nullptr, nullptr) != StatusCode::Good) return 1;
    /* The library's records of Warning and above on standard error: a failure
     * whose status says little is told there with its reason. --quiet: none. */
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
