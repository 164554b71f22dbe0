/* The application's client monitored items, plain and redundant, as far as
 * the callbacks need them: each object creates its core item through the
 * flat construct function and registers itself as its twin. Errors and
 * state changes arrive on "Qx:Event Dispatcher" (the redundant kind while
 * its member items report), with no lock of the library held. Every
 * default does nothing. */
#ifndef VELQUIN_CLIENT_MONITOREDITEM_H_
#define VELQUIN_CLIENT_MONITOREDITEM_H_

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Client {

class OSTRIK_EXPORT MonitoredItem : public Base {
public:
    MonitoredItem();
    explicit MonitoredItem(void* coreItem);
    explicit MonitoredItem(bool);
    ~MonitoredItem() override;

    static ObjectPointer<MonitoredItem> create();

    virtual void onError(tagEnumStatusCode status);
    virtual void onStatusChange(bool connected);
};

class OSTRIK_EXPORT RedundantMonitoredItem : public Base {
public:
    RedundantMonitoredItem();
    explicit RedundantMonitoredItem(void* coreItem);
    explicit RedundantMonitoredItem(bool);
    ~RedundantMonitoredItem() override;

    static ObjectPointer<RedundantMonitoredItem> create();

    virtual void onError(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onStatusChange(bool connected, unsigned int serverIndex);
};

}  // namespace Client
}  // namespace Velquin

#endif
