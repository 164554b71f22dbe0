#ifndef OSTRIK_CORE_CLIENT_CLIENTINTERNAL_H
#define OSTRIK_CORE_CLIENT_CLIENTINTERNAL_H

#include <stdint.h>

#include <string>

#include "core/server/addressspaceenums.h"
#include "nalto_log.h"
#include "qx_enumerations.h"

// What the client's subscription, item and redundancy files share and nothing outside them uses.

// Records of client subscriptions and monitored items, in group Core.
#define SUBSCRIPTION_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientSubscription", text)
#define ITEM_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientMonitoredItem", text)

namespace ClientInternal {

// A status's name for a record; never null, so that it can go into a stream.
inline const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// The object's address as an unsigned decimal number: the thread names carry it.
inline std::string AddressNumber(const void* object) {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
}

// Items per CreateMonitoredItems, SetMonitoringMode or DeleteMonitoredItems request: the
// application's setting, its default when none is set or it is 0.
unsigned int MaxItemsPerService();

}  // namespace ClientInternal

#endif
