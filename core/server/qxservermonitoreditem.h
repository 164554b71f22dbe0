/* A server monitored item as far as the node it watches and the
 * application's monitoring demand see it: the attribute it watches, its
 * monitoring mode and its sampling interval, which falls back to its
 * subscription's publishing interval while its own is negative.
 *
 * A node keeps its data-change items in a QxDataChangeMonitoredItemList,
 * linked through the items themselves and holding one reference on each. The
 * list, and the mode and interval of the items in it, are read and changed
 * under the lifetime lock s_LifeTimeSemaphore (not taken while it is null),
 * so that a reader that holds it sees a stable list. */
#ifndef QXSERVERMONITOREDITEM_H_
#define QXSERVERMONITOREDITEM_H_

#include "ostrik_export.h"
#include "refcounted.h"

enum tagEnumAttributeId : unsigned int;
enum tagEnumMonitoringMode : unsigned int;

class OSTRIK_EXPORT QxServerMonitoredItem : public Refcounted {
public:
    // Monitoring modes (tagEnumMonitoringMode).
    static constexpr unsigned int cModeDisabled = 0;
    static constexpr unsigned int cModeSampling = 1;
    static constexpr unsigned int cModeReporting = 2;

    QxServerMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode, double samplingInterval,
                          double publishingInterval);
    ~QxServerMonitoredItem() override;

    virtual tagEnumAttributeId getAttributeId_API() const { return m_attributeId; }
    tagEnumMonitoringMode getMonitoringMode_API() const;
    void setMonitoringMode_API(tagEnumMonitoringMode mode);
    // The item's own interval in ms, or the subscription's publishing interval while that is negative.
    double getSamplingInterval() const;
    void setSamplingInterval(double milliseconds);
    // Stands for the publishing interval of the item's subscription.
    void setPublishingInterval(double milliseconds);

    // The next data-change item of the node that holds this one; null at the end.
    QxServerMonitoredItem* getNextDataChangeMonitoredItem() const { return m_nextDataChangeMonitoredItem; }

private:
    friend class QxDataChangeMonitoredItemList;

    const tagEnumAttributeId m_attributeId;
    tagEnumMonitoringMode m_monitoringMode;
    double m_samplingInterval;
    double m_publishingInterval;
    QxServerMonitoredItem* m_nextDataChangeMonitoredItem;
    // The list that links this item, so that no item is linked into two lists.
    const void* m_dataChangeList;
};

class OSTRIK_EXPORT QxDataChangeMonitoredItemList {
public:
    QxDataChangeMonitoredItemList() : m_first(nullptr), m_count(0) {}
    // Drops the references on the items still linked.
    ~QxDataChangeMonitoredItemList();
    QxDataChangeMonitoredItemList(const QxDataChangeMonitoredItemList&) = delete;
    QxDataChangeMonitoredItemList& operator=(const QxDataChangeMonitoredItemList&) = delete;

    /* Appends the item and adds a reference; false for a null item or one
     * that is already in a list (this one or another). */
    bool add(QxServerMonitoredItem* item);
    // Unlinks the item and drops the list's reference; false when it is not in this list.
    bool remove(QxServerMonitoredItem* item);
    QxServerMonitoredItem* first() const { return m_first; }
    unsigned int count() const { return m_count; }

private:
    QxServerMonitoredItem* m_first;
    unsigned int m_count;
};

#endif
