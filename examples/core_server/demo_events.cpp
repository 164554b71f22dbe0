/* Demo as an event notifier: the Server object notifies of Demo's events
 * (HasNotifier), and every 2 s Demo reports a node-less BaseEventType event
 * "tick N" whose Severity alternates between 100 (odd ticks) and 700 (even
 * ones), so that a where clause on Severity has something to tell apart. */
#include <chrono>
#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxserverobject.h"
#include "core/types/localizedtextstruct.h"
#include "examples/core_server/core_server.h"

namespace CoreServer {

namespace {

constexpr unsigned int kHasNotifier = 48;
constexpr std::chrono::seconds kEventPeriod(2);

struct DemoEvents {
    KwCmnPointer<QxServerObject> demo;
    unsigned int ticks = 0;
    std::chrono::steady_clock::time_point next;
};

DemoEvents& demoEvents() {
    static DemoEvents state;
    return state;
}

}  // namespace

tagEnumStatusCode buildDemoEvents() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    NodeIdStruct demoId;
    tagEnumStatusCode status = demoId.setString_API(settings().demoNamespace, "Demo");
    if (QxStatusIsBad(status)) return status;
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&demoId);
    QxServerObject* demo = dynamic_cast<QxServerObject*>(node.get());
    KwCmnPointer<QxServerBaseNode> server = root->getServerObject();
    if (demo == nullptr || server.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    status = demo->setEventNotifier(1);  // SubscribeToEvents
    NodeIdStruct hasNotifier;
    hasNotifier.setNumeric_API(0, kHasNotifier);
    if (!QxStatusIsBad(status)) status = server->addReference(demo, &hasNotifier, true);
    if (QxStatusIsBad(status)) return status;
    demoEvents().demo = demo;
    demoEvents().next = std::chrono::steady_clock::now() + kEventPeriod;
    return status;
}

void tickDemoEvents() {
    DemoEvents& state = demoEvents();
    if (state.demo.isNull() || std::chrono::steady_clock::now() < state.next) return;
    state.next += kEventPeriod;
    ++state.ticks;
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    event->setSourceNode(state.demo->getNodeId());
    event->setSourceName("Demo");
    event->setSeverity(state.ticks % 2 == 1 ? 100 : 700);
    event->setMessage(LocalizedTextStruct("tick " + std::to_string(state.ticks), "en"));
    // Each report of a new notification gets a new 16-byte EventId.
    event->report_API(state.demo.get());
}

}  // namespace CoreServer
