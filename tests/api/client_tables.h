/* The client callback tables emptied again after a test that advised them,
 * so that later tests of the program reach none of its up-calls. */
#ifndef TESTS_API_CLIENT_TABLES_H_
#define TESTS_API_CLIENT_TABLES_H_

#include "capi/QxCallbackTables.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsessionapicallbackproxy.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"

inline void ClearClientTables() {
    const _QxClientSessionCallbackFunctions session{};
    const _QxClientSubscriptionCallbackFunctions subscription{};
    const _QxClientMonitoredItemCallbackFunctions item{};
    const _QxClientRedundantSessionCallbackFunctions redundantSession{};
    const _QxClientRedundantSubscriptionCallbackFunctions redundantSubscription{};
    const _QxClientRedundantMonitoredItemCallbackFunctions redundantItem{};
    QxClientAdvise(&session, &subscription, &item, &redundantSession, &redundantSubscription, &redundantItem);
}

#endif
