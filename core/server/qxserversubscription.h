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

private:
    unsigned int m_subscriptionId;
    Parameters m_parameters;
    KwCmnPointer<QxServerSession> m_session;
    std::atomic<unsigned int> m_stopPublishingCount{0};
};

#endif
