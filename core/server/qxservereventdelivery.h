/* An event's delivery in two steps: the walk up the notifier hierarchy finds
 * the items that may receive the event and reserves a turn in each, under
 * the lifetime lock; the items then take the event in those turns with the
 * lock released, so that their where clauses (a client's expressions) run
 * outside it while the order of the queued outcomes stays that of the walks. */
#ifndef QXSERVEREVENTDELIVERY_H_
#define QXSERVEREVENTDELIVERY_H_

#include <utility>
#include <vector>

#include "core/server/qxservermonitoreditem.h"

class IEvent;
class QxServerBaseNode;

struct OSTRIK_EXPORT QxEventDelivery {
    IEvent* event;
    std::vector<std::pair<KwCmnPointer<QxServerMonitoredItem>, unsigned long long>> items;
};

/* The caller holds the lifetime lock. Walks the event from source, and from
 * server when the walk did not reach the Server object (server may be null),
 * with the event's context deciding which items count; each item found gets
 * a turn in delivery. The event's notified set is emptied afterwards. */
OSTRIK_EXPORT void QxCollectEventDelivery(IEvent* event, QxServerBaseNode* source, QxServerBaseNode* server,
                                          QxEventDelivery& delivery);
/* Without the lifetime lock held: each item found takes the event in its
 * turn; a failure is logged. */
OSTRIK_EXPORT void QxDeliverCollectedEvent(QxEventDelivery& delivery);

#endif
