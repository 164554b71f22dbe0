/* Test helper: a client subscription's observer that records what the
 * subscription delivers: the Int32 value of each entry with a known item
 * (taken over) and each error status, in order, from any thread. */
#ifndef TESTS_UTILS_DELIVERY_OBSERVER_H_
#define TESTS_UTILS_DELIVERY_OBSERVER_H_

#include <mutex>
#include <vector>

#include "core/client/iclientsubscriptioncallback.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/types/datavaluestruct.h"

class DeliveryObserver : public IClientSubscriptionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientSubscription*, bool) override {}
    void onError(QxClientSubscription*, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(static_cast<unsigned int>(status));
    }
    void onDataChange(QxClientSubscription*, unsigned int count, QxClientMonitoredItem** items, unsigned int,
                      DataValueStruct* values) override {
        std::lock_guard<std::mutex> guard(lock);
        for (unsigned int i = 0; i < count; ++i) {
            if (items[i] == nullptr) continue;
            ValueStruct taken;
            taken.swap(values[i].m_value);
            delivered.push_back(static_cast<unsigned int>(taken.getInt32()));
        }
    }
    void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                          EventFieldListStruct*) override {}
    std::mutex lock;
    std::vector<unsigned int> delivered, errors;
};

#endif
