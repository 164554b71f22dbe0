/* The select clauses of one event taken once for all the event items that
 * receive it on a thread. A delivery hands an event to every item of every
 * notifier it reaches, and many items (of many sessions) ask for the same
 * fields: 12 sessions of 100 items with 128 select clauses each would read
 * 153,600 fields per event, each by a walk of its browse path. While a scope
 * is open on a thread for an event, the items whose select clauses are the
 * same (type definition, browse path and attribute of every clause, in order;
 * the index ranges may differ, each item applies its own to the field it is
 * given) share one reading of the fields: the first such item reads them,
 * and the queued entries of every item without index ranges hold that one
 * reading (SharedEventFields), so an event reaching many alike items costs
 * one reading and one reference per item, not a copy of every field; items
 * with index ranges copy what it read. Where clauses stay each item's own, and so
 * does the choice of the items an event reaches (a session's right to see
 * it); an item whose select clauses no other item has reads its fields as
 * before.
 *
 * The fields read are kept until the scope closes, at most
 * cMaxHeldBytes of them (estimated as the budgets of queued notifications
 * estimate); beyond that, items read their fields without sharing them, so a
 * delivery never holds more than that besides what the queues hold.
 *
 * The cache belongs to the thread that opened the scope and is read and
 * changed only by it; the fields themselves are read under the lifetime lock,
 * as each item reads them. */
#ifndef QXEVENTFIELDCACHE_H_
#define QXEVENTFIELDCACHE_H_

#include <stddef.h>

#include <memory>

#include "core/types/filterstructs.h"
#include "ostrik_export.h"

class IEvent;

/* One list of select clauses (type definition, browse path and attribute of
 * every clause, in order), the same object for every event filter whose
 * clauses are alike, of any item, subscription or session: a delivery finds
 * the reading of an item's fields by this object, at no cost per clause.
 * filter is the first such filter, whole (filters are never changed once an
 * item holds them); an item whose filter is equal to it in everything (index
 * ranges and where clause too) holds that one in place of its own copy. */
struct QxSelectList {
    std::shared_ptr<const EventFilterStruct> filter;
};

/* The list of filter's select clauses, made or found (its own registry
 * mutex, a leaf); null for a filter without select clauses or when memory
 * is exhausted (the item then reads its fields alone). */
std::shared_ptr<const QxSelectList> QxInternSelectList(const std::shared_ptr<const EventFilterStruct>& filter);
// The lists some item holds, and the registry's entries (those gone but not yet swept too): for tests.
size_t QxSelectListsInUse();
size_t QxSelectListsHeld();

class OSTRIK_EXPORT QxEventFieldScope {
public:
    static constexpr unsigned long long cMaxHeldBytes = 16ull << 20;

    /* Opens a cache for event on this thread, unless one for the same event
     * is open already (then this scope adds nothing); a cache of another
     * event comes back when this scope closes. A null event opens nothing. */
    explicit QxEventFieldScope(IEvent* event);
    ~QxEventFieldScope();
    QxEventFieldScope(const QxEventFieldScope&) = delete;
    QxEventFieldScope& operator=(const QxEventFieldScope&) = delete;

    /* The fields read from events so far by select clauses, in this process
     * (one per select clause of every reading, shared or not): for tests and
     * diagnostics. */
    static unsigned long long fieldReadings();

    struct Cache;

private:
    Cache* m_made;
    Cache* m_outer;
};

#endif
