/* The application's client subscriptions, plain and redundant, as far as
 * the callbacks need them: each object creates its core subscription
 * through the flat construct function and registers itself as its twin. Data changes and events arrive on the work-item thread of the
 * session that received them; errors and state changes on "Qx:Event
 * Dispatcher" (the redundant kinds while their member objects report). No
 * lock of the library is held while an operation runs. Every default does
 * nothing.
 *
 * onDataChange and onEventsReceived get two vectors of one length: element
 * k of the items belongs to element k of the values (or event field lists).
 * Items and values live only for the call; the application copies what it
 * keeps (the items by taking an ObjectPointer).
 *
 * Every setting and operation is forwarded to the core subscription; the
 * requested settings take effect on the server at connect or update. A
 * subscription built with the bool constructor has no core subscription:
 * its status operations answer BadInternalError, its getters their empty
 * value, and nothing is dereferenced.
 *
 * Defaults of a new Subscription (kept: callers rely on them): publishing
 * disabled, publishing interval 0 ms, lifetime count 0, max keep-alive
 * count 0, max notifications per publish 0, priority 0. Call
 * setPublishingEnabled(true) (and set the interval and counts you want)
 * before connect, or enablePublishing() after it: with publishing disabled
 * the server sends keep-alives only, so no data change and no event arrives
 * although every call answers Good. The server revises what it cannot take;
 * the getRevised operations read its answer after connect.
 *
 * connect, disconnect and the item operations (and the items' own connect
 * and disconnect) wait only for the server's answers, never for a thread
 * of the library: they may be called from any callback, also from
 * onDataChange and onEventsReceived of this or another subscription. */
#ifndef VELQUIN_CLIENT_SUBSCRIPTION_H_
#define VELQUIN_CLIENT_SUBSCRIPTION_H_

#include <atomic>
#include <vector>

#include "monitoreditem.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class DataValue;
class EventFieldList;

namespace Client {

class Session;
class RedundantSession;

class OSTRIK_EXPORT Subscription : public Base {
public:
    Subscription();
    explicit Subscription(void* coreSubscription);
    explicit Subscription(bool);
    ~Subscription() override;

    static ObjectPointer<Subscription> create();

    double getPublishingInterval() const;
    tagEnumStatusCode setPublishingInterval(double interval);
    double getRevisedPublishingInterval() const;
    unsigned int getLifeTimeCount() const;
    tagEnumStatusCode setLifeTimeCount(unsigned int count);
    unsigned int getRevisedLifeTimeCount() const;
    unsigned int getMaxKeepAliveCount() const;
    tagEnumStatusCode setMaxKeepAliveCount(unsigned int count);
    unsigned int getRevisedMaxKeepAliveCount() const;
    unsigned int getMaxNotificationsPerPublish() const;
    tagEnumStatusCode setMaxNotificationsPerPublish(unsigned int count);
    bool getPublishingEnabled() const;
    tagEnumStatusCode setPublishingEnabled(bool enabled);
    /* The switch for republishing missed notification messages. The core
     * keeps it without a way to read it back: the getter answers what this
     * object last set with success; false before any set, as the core
     * starts without republishing. */
    bool getRePublishingEnabled() const;
    tagEnumStatusCode setRePublishingEnabled(bool enabled);
    unsigned char getPriority() const;
    tagEnumStatusCode setPriority(unsigned char priority);
    unsigned int getId() const;

    bool isConnected() const;
    /* One item (a null pointer passes one empty handle): the flat status.
     * The subscription gives every added item a client handle that none of
     * its other items uses: two items never share one. */
    tagEnumStatusCode addMonitoredItem(ObjectPointer<MonitoredItem> item);
    tagEnumStatusCode removeMonitoredItem(ObjectPointer<MonitoredItem> item);
    /* Creates the given items on the server. An empty vector answers
     * BadNothingToDo; results, when given, gets one status per item when
     * the core answered them. */
    tagEnumStatusCode connectMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>& items,
                                            std::vector<tagEnumStatusCode>* results);
    std::vector<ObjectPointer<MonitoredItem>> getMonitoredItems();
    // The owning session's twin; null when the subscription belongs to none.
    ObjectPointer<Session> getSession();
    ObjectPointer<const Session> getSession() const;
    /* Calls ConditionRefresh for this subscription through its session:
     * BadInvalidState without a connected session; the method's status
     * when the call went through and the method failed. */
    tagEnumStatusCode conditionRefresh();

#include "subscriptionservices.gen.h"

    virtual void onDataChange(const std::vector<MonitoredItem*>& items, const std::vector<DataValue>& values);
    virtual void onEventsReceived(const std::vector<MonitoredItem*>& items,
                                  const std::vector<EventFieldList>& eventFieldLists);
    virtual void onError(tagEnumStatusCode status);
    virtual void onStatusChange(bool connected);

private:
    std::atomic<bool> m_rePublishingEnabled{false};
};

class OSTRIK_EXPORT RedundantSubscription : public Base {
public:
    RedundantSubscription();
    explicit RedundantSubscription(void* coreSubscription);
    explicit RedundantSubscription(bool);
    ~RedundantSubscription() override;

    static ObjectPointer<RedundantSubscription> create();

    // Settings with one value for every server.
    double getPublishingInterval() const;
    tagEnumStatusCode setPublishingInterval(double interval);
    unsigned int getLifeTimeCount() const;
    tagEnumStatusCode setLifeTimeCount(unsigned int count);
    unsigned int getMaxKeepAliveCount() const;
    tagEnumStatusCode setMaxKeepAliveCount(unsigned int count);
    unsigned int getMaxNotificationsPerPublish() const;
    tagEnumStatusCode setMaxNotificationsPerPublish(unsigned int count);
    bool getPublishingEnabled() const;
    tagEnumStatusCode setPublishingEnabled(bool enabled);
    // As the plain subscription's: what this object last set with success.
    bool getRePublishingEnabled() const;
    tagEnumStatusCode setRePublishingEnabled(bool enabled);
    unsigned char getPriority() const;
    tagEnumStatusCode setPriority(unsigned char priority);
    // 0xFFFFFFFE (no server) when there is no core subscription.
    unsigned int getPrimaryServerIndex() const;

    /* Values of one server (0xFFFFFFFF: the primary): the status of the
     * query; on a bad status the out-argument is left as it was, and a null
     * out-argument answers BadInvalidArgument. */
    tagEnumStatusCode getRevisedPublishingInterval(double* interval, unsigned int serverIndex) const;
    tagEnumStatusCode getRevisedLifeTimeCount(unsigned int* count, unsigned int serverIndex) const;
    tagEnumStatusCode getRevisedMaxKeepAliveCount(unsigned int* count, unsigned int serverIndex) const;
    tagEnumStatusCode getId(unsigned int* id, unsigned int serverIndex) const;
    tagEnumStatusCode isConnected(bool* connected, unsigned int serverIndex) const;
    // Whether the primary's subscription is connected; false without a primary.
    bool isConnected() const;

    /* The item gets a client-side id that no other item of the subscription
     * uses; its per-server items carry it as their client handle. */
    tagEnumStatusCode addMonitoredItem(ObjectPointer<RedundantMonitoredItem> item);
    tagEnumStatusCode removeMonitoredItem(ObjectPointer<RedundantMonitoredItem> item);
    /* An empty vector answers BadNothingToDo and leaves results untouched;
     * otherwise results, when given, is emptied and gets one status per
     * item when the core answered them. */
    tagEnumStatusCode connectMonitoredItems(std::vector<ObjectPointer<RedundantMonitoredItem>>& items,
                                            std::vector<tagEnumStatusCode>* results);
    std::vector<ObjectPointer<RedundantMonitoredItem>> getMonitoredItems();
    ObjectPointer<RedundantSession> getSession();
    ObjectPointer<const RedundantSession> getSession() const;
    /* ConditionRefresh on one server: BadInvalidState without a session or
     * while the session's primary is not connected (for any index). */
    tagEnumStatusCode conditionRefresh(unsigned int serverIndex);

#include "redundantsubscriptionservices.gen.h"

    virtual void onDataChange(const std::vector<RedundantMonitoredItem*>& items, const std::vector<DataValue>& values,
                              unsigned int serverIndex);
    virtual void onEventsReceived(const std::vector<RedundantMonitoredItem*>& items,
                                  const std::vector<EventFieldList>& eventFieldLists, unsigned int serverIndex);
    virtual void onError(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onStatusChange(bool connected, unsigned int serverIndex);

private:
    std::atomic<bool> m_rePublishingEnabled{false};
};

}  // namespace Client
}  // namespace Velquin

#endif
