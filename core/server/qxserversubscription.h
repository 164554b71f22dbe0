/* A client's subscription on a server session: the table of its monitored
 * items by id and by client handle, the item list that puts items needing
 * attention first, its publishing interval and its session; through it the
 * application is asked who provides the first values of its new data-change
 * items. Publishing itself is not here yet.
 *
 * The item list is intrusive through the items' m_nextSubscriptionItem and
 * m_previousSubscriptionItem; the subscription alone changes those links,
 * under s_LifeTimeSemaphore. The item table holds one reference per item. */
#ifndef QXSERVERSUBSCRIPTION_H_
#define QXSERVERSUBSCRIPTION_H_

#include <map>

#include "core/application/ApiObject.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxServerEndpoint;
class QxServerMonitoredItem;
class QxServerSession;

class OSTRIK_EXPORT QxServerSubscription : public ApiObject {
public:
    explicit QxServerSubscription(unsigned int subscriptionId = 0);
    ~QxServerSubscription() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerSubscription; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerSubscription; }

    unsigned int getSubscriptionId() const { return m_subscriptionId; }
    // The revised publishing interval, ms; items with a negative sampling interval sample at it.
    double getPublishingInterval_API() const;
    void setPublishingInterval(double milliseconds);

    KwCmnPointer<QxServerSession> getSession() const;
    void setSession(QxServerSession* session);
    // The endpoint of the session; null without a session.
    KwCmnPointer<QxServerEndpoint> getEndpoint() const;

    // Whether a client handle may be used by one item only.
    void setClientHandleValidation(bool on) { m_validateClientHandles = on; }

    /* The next id that no item of the subscription uses; the counter wraps
     * and skips 0. 0 when every id is taken. */
    unsigned int getNextFreeMonitoredItemSubscriptionId();
    /* Files a created item under its id and client handle, links it into
     * the item list and marks it fully constructed. With client handle
     * validation on, an older item that uses the same handle comes back in
     * replaced, scheduled for removal and without its handle. BadInvalidArgument
     * for null, BadInternalError when the id is taken. */
    tagEnumStatusCode addMonitoredItem(QxServerMonitoredItem* item, KwCmnPointer<QxServerMonitoredItem>& replaced);
    // BadInvalidArgument when no item has the id.
    tagEnumStatusCode removeMonitoredItem(unsigned int id);
    KwCmnPointer<QxServerMonitoredItem> getMonitoredItem(unsigned int id) const;
    size_t getMonitoredItemCount() const;

    // Forgets a client handle so that a new item may take it.
    void removeClientSideId(unsigned int clientHandle);
    /* Good when equal; BadInvalidArgument when old is not a handle of the
     * subscription, or new is in use while validation is on. */
    tagEnumStatusCode updateClientSideId(unsigned int oldHandle, unsigned int newHandle);
    bool hasClientSideId(unsigned int clientHandle) const;

    // Moves the item to the front of the list when it needs attention, to the end otherwise.
    void onItemStateChanged(QxServerMonitoredItem* item);
    // The first item of the list (items needing attention first).
    QxServerMonitoredItem* getFirstItem() const { return m_firstItem; }

    /* Asks the application, through its server callback, who provides the
     * first value of each of the count items: providers gets one entry per
     * item (0 CurrentAttributeValue, 1 UnderlyingSystem). Answers the
     * application's status, Bad when it gave another number of providers;
     * BadInternalError, logged, without a registered callback. Called with
     * no lock held: the application may call back into the library. */
    tagEnumStatusCode onProvideInitialValues_Callback(unsigned int count, QxServerMonitoredItem** items,
                                                      tagEnumInitialValueProvider* providers);

    // Releases every item; the session stays.
    void close(bool flag);

private:
    void unlink(QxServerMonitoredItem* item);
    bool isLinked(const QxServerMonitoredItem* item) const;

    const unsigned int m_subscriptionId;
    double m_publishingInterval;
    KwCmnPointer<QxServerSession> m_session;
    bool m_validateClientHandles;
    unsigned int m_itemIdCounter;
    std::map<unsigned int, KwCmnPointer<QxServerMonitoredItem>> m_items;
    std::multimap<unsigned int, QxServerMonitoredItem*> m_clientHandles;
    QxServerMonitoredItem* m_firstItem;
    QxServerMonitoredItem* m_lastItem;
};

#endif
