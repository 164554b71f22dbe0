/* The monitored item of a redundant subscription: the application's one item
 * for a value or event source watched on a set of redundant servers. It
 * keeps the settings once and mirrors them onto one plain monitored item per
 * server (the per-server items), each a member of that server's plain
 * subscription; position i of the per-server list belongs to server i. The
 * primary's per-server item runs as the application asked; the others run as
 * the redundancy mode prescribes (updateNonRedundantItemStates):
 *
 *   other server, Warm: the target state, monitoring mode Disabled
 *   other server, Hot:  the target state, the requested monitoring mode
 *   other server, Cold (or none): Disconnected (not created on its server)
 *
 * Every per-server item carries the client-side id as its client handle, so
 * a report of any server maps back to this item. The per-server items report
 * their state changes and errors to this item, which passes them on to its
 * observer with the server's index.
 *
 * Locks, in this order: the redundant subscription's locks (its item lock
 * guards the per-server lists of all its items; setters, queries and the
 * single-item operations take it themselves, the list operations run under
 * the subscription's own locking), then the item's m_sync (its settings,
 * mode, primary and per-server list; held across the calls into the
 * per-server items), then the locks of the plain subscriptions and plain
 * items, then s_globalClientMonitoredItemLock. The global lock guards
 * m_subscription and m_callback only; it is held to copy or store one of
 * them and to add a reference, and never while another lock is taken. The
 * observer is called with no lock held. */
#ifndef QXCLIENTREDUNDANTMONITOREDITEM_H_
#define QXCLIENTREDUNDANTMONITOREDITEM_H_

#include <vector>

#include "core/application/ApiObject.h"
#include "core/client/iclientmonitoreditemcallback.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/types/filterstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "refcounted.h"

class QxClientRedundantMonitoredItem;
class QxClientRedundantSubscription;
class QxClientSubscription;
enum tagEnumRedundancySupport : unsigned int;

/* Which servers an update of the redundant objects serves: all of them, the
 * primary alone or every server but the primary. A switchover serves the new
 * primary, reports, and only then the others, so that an old primary that
 * stopped answering does not hold it up. Without a primary, Primary serves
 * none and Others every server. */
enum class RedundantServers { All, Primary, Others };

/* The receiver of a redundant item's state changes and errors, each with the
 * index of the server whose per-server item reported it (0xFFFFFFFE when
 * that item is no longer listed). Called with no lock of the item or its
 * subscription held. */
class OSTRIK_EXPORT IClientRedundantMonitoredItemCallback : public virtual IObserver {
public:
    ~IClientRedundantMonitoredItemCallback() override {}
    virtual void onStateChange(QxClientRedundantMonitoredItem* item, bool connected, unsigned int serverIndex) = 0;
    virtual void onError(QxClientRedundantMonitoredItem* item, tagEnumStatusCode status, unsigned int serverIndex) = 0;
};

class OSTRIK_EXPORT QxClientRedundantMonitoredItem : public ApiObject, public IClientMonitoredItemCallback {
public:
    enum : unsigned int { StateDisconnected = 0, StateConnected = 1 };
    enum : unsigned int { ModeDisabled = 0, ModeSampling = 1, ModeReporting = 2 };
    enum : unsigned int { FilterNone = 0, FilterDataChange = 722, FilterEvent = 725 };
    static constexpr unsigned int cNoServer = 0xFFFFFFFEu;
    static constexpr unsigned int cPrimary = 0xFFFFFFFFu;

    typedef std::vector<QxClientRedundantMonitoredItem*> List;
    typedef std::vector<KwCmnPointer<QxClientSubscription>> Subscriptions;

    explicit QxClientRedundantMonitoredItem(IClientRedundantMonitoredItemCallback* callback = nullptr);
    // With the handle of its public twin.
    QxClientRedundantMonitoredItem(void* apiHandle, IClientRedundantMonitoredItemCallback* callback);
    ~QxClientRedundantMonitoredItem() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;
    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }

    // ---- Settings. A null out-parameter or record is BadInvalidArgument.
    tagEnumStatusCode getAttributeId_API(tagEnumAttributeId* attributeId);
    tagEnumStatusCode getMonitoringMode_API(tagEnumMonitoringMode* mode);
    tagEnumStatusCode getSamplingInterval_API(double* interval);
    tagEnumStatusCode getQueueSize_API(unsigned int* queueSize);
    tagEnumStatusCode getDiscardOldest_API(bool* discardOldest);
    tagEnumStatusCode getNodeId_API(NodeIdStruct* nodeId);
    tagEnumStatusCode getIndexRange_API(NumericRangeStruct* indexRange);
    // BadInvalidState while the event filter is in force.
    tagEnumStatusCode getDataChangeFilter_API(DataChangeFilterStruct* filter);
    // BadInvalidState unless the event filter is in force.
    tagEnumStatusCode getEventFilter_API(EventFilterStruct* filter);

    /* Stored, then handed to every per-server item in server order; the first
     * per-server failure stops the walk and is answered (the item and the
     * per-server items before it keep the new value). A changed setting
     * reaches the servers with the next update or connect. */
    tagEnumStatusCode setAttributeId_API(tagEnumAttributeId attributeId);
    tagEnumStatusCode setSamplingInterval_API(double interval);
    tagEnumStatusCode setQueueSize_API(unsigned int queueSize);
    tagEnumStatusCode setDiscardOldest_API(bool discardOldest);
    // Copied first; a failed copy is answered and nothing is handed on.
    tagEnumStatusCode setNodeId_API(const NodeIdStruct* nodeId);
    tagEnumStatusCode setIndexRange_API(const NumericRangeStruct* indexRange);
    // Each filter setter puts its filter in force; the other filter stays stored.
    tagEnumStatusCode setDataChangeFilter_API(const DataChangeFilterStruct* filter);
    tagEnumStatusCode setEventFilter_API(const EventFilterStruct* filter);
    /* Inside a redundant subscription the mode goes to the servers at once
     * (through the subscription); outside one it is only stored. */
    tagEnumStatusCode setMonitoringMode(tagEnumMonitoringMode mode);

    unsigned int getPrimaryServerIndex_API();
    tagEnumRedundancySupport getRedundancyMode();
    unsigned int getConnectionStateTarget();
    unsigned int getClientSideId();
    void setClientSideId(unsigned int id);
    // Without a reference.
    QxClientRedundantSubscription* getSubscription();
    // With one reference for the caller, or null.
    QxClientRedundantSubscription* getSubscription_API();
    unsigned int getNonRedundantItemCount();

    /* ---- Per-server values: server index i, or 0xFFFFFFFF for the primary.
     * BadInvalidArgument for a null out-parameter or an index beyond the
     * list, BadInvalidState outside a subscription or without a primary. */
    tagEnumStatusCode isConnected_API(unsigned int serverIndex, bool* connected);
    tagEnumStatusCode getId_API(unsigned int serverIndex, unsigned int* id);
    tagEnumStatusCode getRevisedSamplingInterval_API(unsigned int serverIndex, double* interval);
    tagEnumStatusCode getRevisedQueueSize_API(unsigned int serverIndex, unsigned int* queueSize);

    // ---- For the redundant subscription; called under its locks.
    tagEnumStatusCode getItemByServerIndex(unsigned int serverIndex, KwCmnPointer<QxClientMonitoredItem>& item);
    // BadInvalidArgument for null, BadNotFound when no per-server item belongs to it.
    tagEnumStatusCode getServerIndexByNonRedundantSubscription(const QxClientSubscription* subscription,
                                                              unsigned long& serverIndex);
    // 0xFFFFFFFE when the item is not listed.
    unsigned int getServerIndexByItem(const QxClientMonitoredItem* item);
    // Copies the settings and the client-side id into a per-server item.
    tagEnumStatusCode configureNonRedundantItem(QxClientMonitoredItem* item);
    // Sets every per-server item's target state and requested mode by the mode table.
    void updateNonRedundantItemStates();
    /* Rebuilds the per-server list for the plain subscriptions given (one per
     * server, in server order): an item of a listed subscription is kept and
     * moved, one for a new subscription is made (and, inside a redundant
     * subscription, added to it), those of subscriptions no longer given are
     * removed from theirs and cleared. A null subscription or a per-server
     * item that cannot be made or configured changes nothing and is
     * answered. */
    tagEnumStatusCode setRedundancyInformation(unsigned int primaryIndex, tagEnumRedundancySupport mode,
                                               const Subscriptions& subscriptions);
    // Joins a redundant subscription; null detaches and drops every per-server item.
    void setSubscription(QxClientRedundantSubscription* subscription);
    /* Drops the link when it names this subscription, and nothing else: the
     * subscription's last release, before it goes. */
    void forgetSubscription(const QxClientRedundantSubscription* subscription);
    // Drops the per-server items, the subscription and the observer; no server is contacted.
    void clear();

    // ---- Connection (qxclientredundantmonitoreditem_connect.cpp).
    // BadInvalidState outside a redundant subscription.
    virtual tagEnumStatusCode connect_API();
    tagEnumStatusCode disconnect_API();
    /* Triggering links from this item to the given items, set on every
     * server between the per-server items of that server. (0, null) is Good;
     * a positive count with a null array BadInvalidArgument. */
    tagEnumStatusCode addItemsToReport_API(unsigned long count, QxClientRedundantMonitoredItem** items);
    tagEnumStatusCode removeItemsToReport_API(unsigned long count, QxClientRedundantMonitoredItem** items);

    /* The list operations, for items of one redundant subscription, run
     * under its item lock. `statuses`, where given, has one entry per item. */
    /* Target Connected and the per-server states by the mode table, then the
     * servers brought in line. An entry of `statuses` gets its primary's
     * outcome; without a primary, the first bad outcome of any server. */
    static tagEnumStatusCode connectMonitoredItems(const List& items, std::vector<tagEnumStatusCode>* statuses,
                                                   RedundantServers servers = RedundantServers::All);
    static tagEnumStatusCode disconnectMonitoredItems(const List& items);
    /* The per-server states by the mode table with every target as it is,
     * then the servers brought in line: for a server that joined (or a
     * primary that moved) after the items were connected. */
    static tagEnumStatusCode synchronizeMonitoredItems(const List& items);
    static tagEnumStatusCode setMonitoredItemsMonitoringMode(const List& items, tagEnumMonitoringMode mode);
    /* Server by server, the primary first, only those of `servers`:
     * connection states first, then monitoring modes; a structural failure
     * (BadInvalidArgument, BadInternalError) stops there. */
    static tagEnumStatusCode synchronizeStatesWithServer(const List& items, std::vector<tagEnumStatusCode>* statuses,
                                                         RedundantServers servers = RedundantServers::All);
    static tagEnumStatusCode synchronizeConnectionState(unsigned int serverIndex, const List& items,
                                                        QxClientSubscription* subscription,
                                                        const std::vector<QxClientMonitoredItem*>& perServer,
                                                        std::vector<tagEnumStatusCode>* statuses);
    static tagEnumStatusCode synchronizeMonitoringMode(unsigned int serverIndex, const List& items,
                                                       QxClientSubscription* subscription,
                                                       const std::vector<QxClientMonitoredItem*>& perServer);
    /* The per-server items of server i, one per item in order, each with a
     * reference, and the plain subscription of the first. */
    static tagEnumStatusCode getNonRedundantObjects(unsigned int serverIndex, const List& items,
                                                    KwCmnPointer<QxClientSubscription>& subscription,
                                                    std::vector<KwCmnPointer<QxClientMonitoredItem>>& perServer);
    static tagEnumStatusCode addMonitoredItems(const Subscriptions& subscriptions, const List& items);
    static tagEnumStatusCode removeMonitoredItems(const Subscriptions& subscriptions, const List& items);
    // Sends changed settings; a failure on a server other than the first item's primary is not answered.
    static tagEnumStatusCode updateMonitoredItems(const List& items);

    // ---- Reports of the per-server items, passed on with the server index.
    void onStateChange(QxClientMonitoredItem* item, bool connected) override;
    void onError(QxClientMonitoredItem* item, tagEnumStatusCode status) override;
    virtual void onStateChange_Callback(bool connected, unsigned int serverIndex);
    virtual void onError_Callback(tagEnumStatusCode status, unsigned int serverIndex);

protected:
    // Makes one per-server item with this item as its observer; null when memory runs out.
    virtual QxClientMonitoredItem* makeNonRedundantItem();

private:
    void init(IClientRedundantMonitoredItemCallback* callback);
    // The subscription with a reference, read under the global lock.
    KwCmnPointer<QxClientRedundantSubscription> heldSubscription();
    // The index of the server whose per-server item reports (cNoServer when none holds it), under the item lock.
    unsigned int reportingServerIndex(QxClientMonitoredItem* item);
    // The observer with a reference (under the global lock), or null.
    IClientRedundantMonitoredItemCallback* heldCallback();
    // A copy of the per-server list, under m_sync.
    std::vector<KwCmnPointer<QxClientMonitoredItem>> perServerItems();
    // Looks up a per-server item for a query: the subscription held and locked meanwhile.
    tagEnumStatusCode queryItem(unsigned int serverIndex, KwCmnPointer<QxClientMonitoredItem>& item);
    tagEnumStatusCode editLinks(bool add, unsigned long count, QxClientRedundantMonitoredItem** items);
    friend class QxClientRedundantMonitoredItemHold;

    mutable NaltoUtil::Sync m_sync;

    tagEnumRedundancySupport m_redundancyMode;
    unsigned int m_primaryIndex;
    QxClientRedundantSubscription* m_subscription;     // no reference; under the global lock
    IClientRedundantMonitoredItemCallback* m_callback;  // under the global lock
    std::vector<KwCmnPointer<QxClientMonitoredItem>> m_items;
    unsigned int m_connectionStateTarget;
    unsigned int m_attributeId;
    unsigned int m_monitoringMode;
    double m_samplingInterval;
    unsigned int m_queueSize;
    bool m_discardOldest;
    NodeIdStruct m_nodeId;
    NumericRangeStruct m_indexRange;
    unsigned int m_filterType;
    DataChangeFilterStruct m_dataChangeFilter;
    EventFilterStruct m_eventFilter;
    unsigned int m_clientSideId;
};

#endif
