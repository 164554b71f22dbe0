/* The stand-in application's slot for the first values of new monitored
 * items: each is sampled from its node's current attribute value, which the
 * library does when the providers are left as they come. */
#include "core/server/qxservermonitoreditem.h"
#include "examples/core_server/core_server.h"

namespace {

unsigned int sampleFirstValues(void*, unsigned int, QxServerMonitoredItem**, tagEnumInitialValueProvider*) {
    return OpcUa_Good;
}

void installMonitoringSlots(QxServerCallbackFunctions& table) {
    table.m_QxSSubscriptionOnProvideInitialValues = &sampleFirstValues;
}

}  // namespace

CORE_SERVER_SLOTS(installMonitoringSlots);
