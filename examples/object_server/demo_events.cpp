/* Demo as an event notifier, as core_server has it: the Server object
 * notifies of Demo's events (HasNotifier), and every 2 s Demo reports a
 * node-less BaseEventType event "tick N" whose Severity alternates between
 * 100 (odd ticks) and 700 (even ones), so that a where clause on Severity
 * has something to tell apart. Each tick is a new BaseEventNotification:
 * its EventId is empty, so the report gives it a new 16-byte one. */
#include <chrono>
#include <string>

#include "object_server.h"

namespace ObjectServer {

namespace {

using Velquin::NodeId;
using Velquin::ObjectPointer;
using namespace Velquin::Server;

enum : unsigned int {
    kServerObject = 2253,
    kHasNotifier = 48,
    kBaseEventType = 2041,
};
constexpr unsigned char kSubscribeToEvents = 0x01;
constexpr std::chrono::seconds kEventPeriod(2);

// Written by buildDemoEvents before the worker starts, then the worker's alone.
struct DemoEvents {
    bool built = false;
    unsigned int ticks = 0;
    std::chrono::steady_clock::time_point next;
};

DemoEvents& demoEvents() {
    static DemoEvents state;
    return state;
}

}  // namespace

tagEnumStatusCode buildDemoEvents() {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return Status(kBadInternalError);
    const NodeId demoId(settings().demoNamespace, "Demo"), serverId(0, kServerObject);
    ObjectPointer<BaseNode> node = root->getNode(&demoId);
    Object* demo = dynamic_cast<Object*>(node.get());
    ObjectPointer<BaseNode> server = root->getNode(&serverId);
    if (demo == nullptr || server.get() == nullptr) return Status(kBadNodeIdUnknown);
    tagEnumStatusCode status = demo->setEventNotifier(kSubscribeToEvents);
    const NodeId hasNotifier(0, kHasNotifier);
    if (!IsBad(status)) status = server->addReference(&hasNotifier, demo);
    if (IsBad(status)) return status;
    demoEvents().built = true;
    demoEvents().next = std::chrono::steady_clock::now() + kEventPeriod;
    return status;
}

void tickDemoEvents() {
    DemoEvents& state = demoEvents();
    if (!state.built || std::chrono::steady_clock::now() < state.next) return;
    state.next += kEventPeriod;
    ++state.ticks;
    const NodeId eventType(0, kBaseEventType), demoId(settings().demoNamespace, "Demo");
    ObjectPointer<BaseEventNotification> event = BaseEventNotification::create(&eventType);
    if (event.get() == nullptr) return;
    // A field that cannot be written leaves its default; the tick is reported all the same.
    (void)event->setSourceNode(demoId);
    (void)event->setSourceName("Demo");
    (void)event->setSeverity(state.ticks % 2 == 1 ? 100 : 700);
    (void)event->setMessage(Velquin::LocalizedText("tick " + std::to_string(state.ticks), "en"));
    // From the SourceNode: Demo, whose notifier the Server object passes it on to.
    (void)event->report(nullptr);
}

}  // namespace ObjectServer
