/* A subscription of a server session. What exists of it so far is what its
 * session reads and calls: its id and revised parameters, the link to its
 * session and the stop of its publishing timer; and the application is asked
 * through it who provides the first values of its new data-change monitored
 * items. Publishing, its monitored items and its lifetime counting arrive
 * with the publishing machinery. */
#ifndef QXSERVERSUBSCRIPTION_H_
#define QXSERVERSUBSCRIPTION_H_

#include <atomic>

#include "core/application/ApiObject.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxServerMonitoredItem;
class ServerNotificationMessage;
class QxServerSession;
class QxServerEndpoint;

class OSTRIK_EXPORT QxServerSubscription : public ApiObject {
public:
    // The revised parameters that a CreateSubscription settled on.
    struct Parameters {
        double publishingInterval = 0;
        unsigned int maxLifetimeCount = 0;
        unsigned int maxKeepAliveCount = 0;
        unsigned int maxNotificationsPerPublish = 0;
        unsigned char priority = 0;
        bool publishingEnabled = false;
    };

    QxServerSubscription() : QxServerSubscription(0) {}
    explicit QxServerSubscription(unsigned int subscriptionId);
    QxServerSubscription(unsigned int subscriptionId, const Parameters& parameters);
    ~QxServerSubscription() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    unsigned int getSubscriptionId() const { return m_subscriptionId; }
    unsigned char getPriority() const { return m_parameters.priority; }
    double getPublishingInterval_API() const { return m_parameters.publishingInterval; }
    unsigned int getMaxLifetimeCount_API() const { return m_parameters.maxLifetimeCount; }
    unsigned int getMaxKeepAliveCount_API() const { return m_parameters.maxKeepAliveCount; }
    unsigned int getMaxNotificationsPerPublish_API() const { return m_parameters.maxNotificationsPerPublish; }
    bool getPublishingEnabled_API() const { return m_parameters.publishingEnabled; }

    // The owning session, read under the lifetime lock; none when detached.
    KwCmnPointer<QxServerSession> getSession();
    // Attaches (or, with none, detaches) the subscription, under the lifetime lock.
    void setSession(QxServerSession* session);
    // The endpoint of the subscription's session; none without a session.
    KwCmnPointer<QxServerEndpoint> getEndpoint();

    /* Takes the publishing timer out of the global scheduler under the
     * lifetime lock and answers the scheduler's status; BadInvalidState while
     * the subscription has no timer running. */
    virtual tagEnumStatusCode stopPublishing();
    // How often stopPublishing was asked.
    unsigned int getStopPublishingCount() const { return m_stopPublishingCount.load(); }

    /* Asks the application, through its server callback, who provides the
     * first value of each of the count items: providers gets one entry per
     * item (0 CurrentAttributeValue, 1 UnderlyingSystem). Answers the
     * application's status, Bad when it gave another number of providers;
     * BadInternalError, logged, without a registered callback. Called with
     * no lock held: the application may call back into the library. */
    tagEnumStatusCode onProvideInitialValues_Callback(unsigned int count, QxServerMonitoredItem** items,
                                                      tagEnumInitialValueProvider* providers);

    // ---- publishing (a stand-in until the publishing timer and items feed it)
    enum PublishState { ReadyToPublish = 0, Expired = 1, NothingToPublish = 2 };

    /* Set while a DeleteSubscriptions holds the subscription: its timer
     * expiries are then ignored. */
    bool isBeingDeleted() const { return m_beingDeleted.load(); }
    void setBeingDeleted(bool deleted) { m_beingDeleted = deleted; }

    // One tick of the publishing timer: the state of the subscription.
    virtual int publishingTimerExpired();
    // Whether the subscription is ready to publish.
    virtual bool hasNotificationsToPublish();
    /* Ready: the lifetime counter restarts, the next data message (or a
     * keep-alive when none waits) is built, more tells whether others wait.
     * Expired: the timeout message. Otherwise an Error record and
     * BadInvalidState. */
    virtual tagEnumStatusCode publish(KwCmnPointer<ServerNotificationMessage>& message, bool& more);
    unsigned long long getLastPublishTime() const { return m_lastPublishTime.load(); }
    void setLastPublishTime(unsigned long long time) { m_lastPublishTime = time; }
    virtual void resetLifetimeCounter();
    unsigned int getLifetimeCounter() const { return m_lifetimeCounter.load(); }
    void setLifetimeCounter(unsigned int count) { m_lifetimeCounter = count; }
    /* The stand-in's feed: the state the next ticks answer, how many data
     * messages wait, how many data changes each carries. */
    void setPublishState(int state) { m_publishState = state; }
    void setPendingMessages(unsigned int count) { m_pendingMessages = count; }
    void setNotificationsPerMessage(unsigned int count) { m_notificationsPerMessage = count; }

private:
    unsigned int m_subscriptionId;
    Parameters m_parameters;
    KwCmnPointer<QxServerSession> m_session;
    std::atomic<unsigned int> m_stopPublishingCount{0};
    std::atomic<bool> m_beingDeleted{false};
    std::atomic<int> m_publishState{NothingToPublish};
    std::atomic<unsigned int> m_pendingMessages{0};
    std::atomic<unsigned int> m_notificationsPerMessage{0};
    std::atomic<unsigned int> m_lastSequenceNumber{0};
    std::atomic<unsigned long long> m_lastPublishTime{0};
    std::atomic<unsigned int> m_lifetimeCounter{0};
};

#endif
