/* The stand-in application's slots for subscriptions: every new or modified
 * subscription is accepted with the values the library revised. */
#include "core/server/qxserversubscription.h"
#include "examples/core_server/core_server.h"

namespace {

unsigned int acceptSubscription(void*) { return OpcUa_Good; }

void installSubscriptionSlots(QxServerCallbackFunctions& table) {
    table.m_QxSSubscriptionOnCreate = reinterpret_cast<QxServerSlotFunction>(
        static_cast<QxServerSubscription::ParameterCallbackFunction>(&acceptSubscription));
    table.m_QxSSubscriptionOnModify = reinterpret_cast<QxServerSlotFunction>(
        static_cast<QxServerSubscription::ParameterCallbackFunction>(&acceptSubscription));
}

}  // namespace

CORE_SERVER_SLOTS(installSubscriptionSlots);
