/* Test helper: a server subscription whose publishing the test feeds by
 * hand instead of through monitored items: the state its next expiries
 * answer, how many data messages wait and how many data changes each
 * carries. For tests of the session's publishing, which care about the
 * messages' order and numbers, not their content. */
#ifndef TESTS_CORE_SERVER_FED_SUBSCRIPTION_H_
#define TESTS_CORE_SERVER_FED_SUBSCRIPTION_H_

#include <atomic>
#include <new>

#include "core/server/qxserversubscription.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"

/* Builds messages from a state and two counts that the test sets, with no monitored item involved.
   The timer expiry only reports the state; publish consumes it. While ready, each publish uses up
   one waiting data message, or sends a keep-alive if none waits, and the state falls to
   NothingToPublish once none is left. An expired subscription answers with a timeout message and
   stays expired. The fields are atomic one by one, not together, so set the counts before the
   state: a publish in between would see no waiting message and send a keep-alive. */
class FedSubscription : public QxServerSubscription {
public:
    FedSubscription() : FedSubscription(0) {}
    explicit FedSubscription(unsigned int id) : QxServerSubscription(id) {}
    FedSubscription(unsigned int id, const Parameters& parameters) : QxServerSubscription(id, parameters) {}

    void setPublishState(int state) { m_state = state; }
    void setPendingMessages(unsigned int count) { m_pending = count; }
    void setNotificationsPerMessage(unsigned int count) { m_perMessage = count; }

    int publishingTimerExpired() override { return m_state.load(); }
    bool hasNotificationsToPublish() override { return m_state.load() == ReadyToPublish; }

    tagEnumStatusCode publish(KwCmnPointer<ServerNotificationMessage>& message, bool& more) override {
        message = nullptr;
        more = false;
        /* Read once, so that the check and the choice of message below agree even if the test
           changes the state meanwhile. */
        const int state = m_state.load();
        if (state != ReadyToPublish && state != Expired) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Subscription " << getSubscriptionId()
                                      << " was asked to publish a message although none was available");
            return QxStatus(OpcUa_BadInvalidState);
        }
        const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
        unsigned int next = getLastSequenceNumber() + 1;
        /* Number 0 is skipped: after 0xFFFFFFFF the unsigned sum wraps to 0 and 1 is used. */
        if (next == 0) next = 1;
        ServerNotificationMessage* built = nullptr;
        if (state == Expired) {
            built = new (std::nothrow)
                ServerNotificationMessage(ServerNotificationMessage::Timeout, getSubscriptionId(), next, now);
            StatusChangeNotification* change = built != nullptr ? built->addStatusChangeNotification() : nullptr;
            if (change != nullptr) change->m_status = QxStatus(OpcUa_BadTimeout);
        } else {
            resetLifetimeCounter();
            if (m_pending.load() == 0) {
                /* A keep-alive announces the next number without using it up: after message 4 it
                   carries 5, and so does the data message that follows. */
                built = new (std::nothrow)
                    ServerNotificationMessage(ServerNotificationMessage::KeepAlive, getSubscriptionId(), next, now);
            } else {
                built = new (std::nothrow)
                    ServerNotificationMessage(ServerNotificationMessage::DataAndEvents, getSubscriptionId(), next, now);
                DataChangeNotification* data = built != nullptr ? built->addDataChangeNotification() : nullptr;
                if (data != nullptr) {
                    setLastSequenceNumber(next);
                    for (unsigned int i = 0; i < m_perMessage.load(); ++i) {
                        MonitoredItemNotification* item = data->addMonitoredItemNotification();
                        if (item == nullptr) break;
                        item->m_clientHandle = i;
                    }
                    --m_pending;
                }
            }
            /* With two messages waiting, the first publish leaves one and sets more; the second
               leaves none and ends the ready state. */
            more = m_pending.load() > 0;
            if (!more) m_state = NothingToPublish;
        }
        /* A failed allocation in any branch ends here, with message still null and the publish
           time unchanged. */
        if (built == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        setLastPublishTime(now);
        message = built;
        return QxStatus(OpcUa_Good);
    }

private:
    std::atomic<int> m_state{NothingToPublish};
    std::atomic<unsigned int> m_pending{0};
    std::atomic<unsigned int> m_perMessage{0};
};

#endif
