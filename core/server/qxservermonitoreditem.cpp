/*
 * Takes the values a node delivers for one attribute, thins them by filter and sampling period,
 * and queues them for the subscription to send. A delivered value passes through dataChanged into
 * a single pending sample, which a later change in the same period replaces. When the period is
 * over, noticed by the next value or by preparePublishing, the sample moves to the queue that
 * dequeueDataModification empties. Items share one static lifetime lock over nodes, subscriptions,
 * queues and triggering links; nested calls enter it again, so it must stay re-entrant. The queue
 * refuses entries until m_fullyConstructed is set.
 */
#include "core/server/qxservermonitoreditem.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/datavaluereport.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversubscription.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/numericrangestruct.h"
#include "core/types/rangestruct.h"
#include "core/types/valuestruct.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;
namespace TraceLevel = NaltoUtil::TraceLevel;
namespace TraceGroup = NaltoUtil::TraceGroup;

namespace {

const char* const cSource = "QxServerMonitoredItem";

// Attribute ids as the OPC UA standard numbers them. The User variants (7, 18, 22) depend on the
// session's user, so they are worked out by the rights check or trigger a new one rather than
// being filled from a delivered value.
constexpr unsigned int cAttributeWriteMask = 6;
constexpr unsigned int cAttributeUserWriteMask = 7;
constexpr unsigned int cAttributeEventNotifier = 12;
constexpr unsigned int cAttributeValue = 13;
constexpr unsigned int cAttributeDataType = 14;
constexpr unsigned int cAttributeAccessLevel = 17;
constexpr unsigned int cAttributeUserAccessLevel = 18;
constexpr unsigned int cAttributeExecutable = 21;
constexpr unsigned int cAttributeUserExecutable = 22;
constexpr unsigned int cLastAttribute = 22;
// Compared with the TypeId of the decoded filter body before setFilter casts it; the cast is valid
// for this type only.
constexpr unsigned int cDataChangeFilterTypeId = 722;
// No index range has a meaning beyond this many dimensions; longer ones are refused before they are stored.
constexpr unsigned int cMaxIndexRangeDimensions = 32;
// The semantics-changed flag among the info bits of a status code. It is ORed into the status of a
// sample, so the severity in the top two bits stays as it was.
constexpr unsigned int cSemanticsChangedBit = 0x4000;

constexpr tagEnumAttributeId Attr(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }

// The namespace-0 data types a deadband applies to: the numbers and their abstract supertypes.
bool IsNumericType(unsigned int id) {
    // Besides the concrete numbers the list holds abstract types such as 24 (BaseDataType),
    // because a variable declared with one may still carry a number. A type like 12 (String) is
    // refused, which setFilter answers with BadFilterNotAllowed.
    switch (id) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
    case 24: case 26: case 27: case 28: case 290: return true;
    default: return false;
    }
}

// The top two bits of a status code are its severity: 00 good, 01 uncertain, 10 bad. This test
// sees the bad ones only, so 0x40000000 (uncertain) passes here but is caught by IsBadOrUncertain.
bool IsBad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }
bool IsBadOrUncertain(tagEnumStatusCode status) {
    return (static_cast<unsigned int>(status) & 0xC0000000u) != 0;
}
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

/* Whole milliseconds of an interval, bounded so that no tick computation
 * overflows: NaN and values below 1 count as 0. */
int64_t WholeMilliseconds(double interval) {
    // Written as a negated comparison because each comparison with NaN is false, which brings NaN
    // here as well. 0.9 gives 0 and 250.7 gives 250; 0 means that no sampling period applies.
    if (!(interval >= 1)) return 0;
    if (interval > 1e12) return static_cast<int64_t>(1e12);
    return static_cast<int64_t>(interval);
}

uint64_t SystemTick() { return NaltoUtil::Timer::currentTickCount64(); }
// One clock for all items, atomic so that setTickSource can exchange it while other threads read
// it.
std::atomic<QxServerDataChangeMonitoredItem::TickSource> g_tickSource{&SystemTick};

// Callers in this file already hold the lifetime lock, so the order is lifetime lock first, then
// this map lock. Taking them the other way round elsewhere could deadlock. The counted pointer
// keeps the root alive after the map lock is let go.
KwCmnPointer<QxServerAddressSpaceRoot> Root() {
    NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
    return QxServerAddressSpaceRoot::existingInstance();
}

// Copies by the string's length and does not rely on a terminator; a null string and an empty one
// both come out as "".
std::string Text(const OpcUa_String& text) {
    if (OpcUa_String_IsNull(&text)) return std::string();
    const char* raw = OpcUa_String_GetRawString(&text);
    return raw != nullptr ? std::string(raw, OpcUa_String_StrLen(&text)) : std::string();
}

}  // namespace

// True for infinities as well as NaN: it tests whether all exponent bits are set. 1.0f is
// 0x3F800000 and gives false, infinity is 0x7F800000 and gives true. The deadband code relies on
// this wider meaning to refuse infinite deadbands. memcpy reads the bits without breaking the
// aliasing rules.
bool isNan(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

// The same test for the eleven exponent bits of a double, so here too infinity counts as not a
// number.
bool isNan(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// ================================================================ QxServerMonitoredItem

QxServerMonitoredItem::QxServerMonitoredItem() { init(); }

QxServerMonitoredItem::QxServerMonitoredItem(void* publicHandle) : ApiObject() {
    init();
    setApiObject(publicHandle);
}

// For items that exist without a subscription. The publishing interval is handed in because
// getSamplingInterval has no subscription to ask when the sampling interval is negative.
QxServerMonitoredItem::QxServerMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode,
                                             double samplingInterval, double publishingInterval) {
    init();
    m_attributeId = attributeId;
    m_monitoringMode = mode;
    m_samplingInterval = samplingInterval;
    m_publishingInterval = publishingInterval;
    // Made for the address space's own use: no subscription will take it in.
    m_fullyConstructed = true;
}

// Plain assignments that release nothing, so it is for a newly constructed object only: on a live
// item it would lose the links map and the list positions. The subscription, the NodeId, the link
// counter and the notification charge are not set here and start from their own constructors.
void QxServerMonitoredItem::init() {
    m_nextItem = m_previousItem = nullptr;
    m_listNode = nullptr;
    m_demandKind = cDemandNotFiled;
    m_demandAttribute = 0;
    m_demandInterval = 0;
    m_nextWaitingItem = m_previousWaitingItem = nullptr;
    m_waiting = false;
    m_waitingQueue = nullptr;
    m_nextPendingInitial = m_previousPendingInitial = nullptr;
    m_pendingInitial = false;
    m_nodeIdAdopted = false;
    m_nextSubscriptionItem = m_previousSubscriptionItem = nullptr;
    m_listSubscription = nullptr;
    m_filedClientHandle = 0;
    m_clientHandleFiled = false;
    m_attributeId = static_cast<tagEnumAttributeId>(cDefaultAttributeId);
    m_monitoredItemId = 0;
    m_monitoringMode = static_cast<tagEnumMonitoringMode>(cModeReporting);
    m_samplingInterval = 0;
    m_clientHandle = 0;
    m_queueSize = 0;
    // m_queueSize is the size as revised, m_queueCapacity the limit the queue works with now. They
    // differ for a moment in the data-change setQueueSize, which stores the new size first and
    // applies it after the pending sample has been dealt with.
    m_queueCapacity = 0;
    m_discardOldest = true;
    m_attention = false;
    m_revisionEnabled = false;
    m_reportedItems = nullptr;
    // While this is false, storeAttention keeps the state to itself and enqueueDataModification
    // refuses entries, so a half-built item neither calls on its subscription nor fills a queue.
    m_fullyConstructed = false;
    m_scheduledForRemoval = false;
    m_publishingInterval = 0;
    m_queuedBytes = 0;
}

QxServerMonitoredItem::~QxServerMonitoredItem() {
    // Named with its class because a destructor does not dispatch to derived overrides; the
    // data-change item runs its own clear() from its own destructor before this one.
    QxServerMonitoredItem::clear();
    // A trigger holds a reference on each item it links, so none links this one any more.
    SyncLock guard(s_LifeTimeSemaphore);
    dropReportedItems();
}

// Takes a reference for the caller under the lock, so the node cannot go between reading the
// pointer and counting it. The caller has to release it; null means the item is not attached.
QxServerBaseNode* QxServerMonitoredItem::getNode_API() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode != nullptr) m_listNode->addRef();
    return m_listNode;
}

// As getNode_API: the caller receives a counted reference to release, or null for an item without
// a subscription.
QxServerSubscription* QxServerMonitoredItem::getSubscription_API() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (!m_subscription.isNull()) m_subscription->addRef();
    return m_subscription.get();
}

// Returns a counted copy, so the subscription outlives the lock and callers can use it without
// holding the lock.
KwCmnPointer<QxServerSubscription> QxServerMonitoredItem::getSubscription() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_subscription;
}

void QxServerMonitoredItem::setSubscription(QxServerSubscription* subscription) {
    KwCmnPointer<QxServerSubscription> previous;  // released after the lock
    // The guard is declared after the pointer: locals are destroyed in reverse order, so the lock
    // is released first and the old subscription is let go after it. Swapped, the last reference
    // could end the subscription under the lifetime lock.
    SyncLock guard(s_LifeTimeSemaphore);
    previous = m_subscription;
    m_subscription = subscription;
    // What the queue holds moves to the new session's budget.
    chargeQueuedNotifications(m_notificationCharge.count());
}

// With countEntry the question is whether one more entry of this many bytes fits; without it only
// the bytes are asked about. An item without a subscription passes a null session budget.
bool QxServerMonitoredItem::notificationBudgetHasRoom(unsigned long long bytes, bool countEntry) const {
    SyncLock guard(s_LifeTimeSemaphore);
    const std::shared_ptr<QxNotificationBudget> session =
        m_subscription.isNull() ? nullptr : m_subscription->getNotificationBudget();
    return countEntry ? QxNotificationCharge::roomFor(session, bytes) : QxNotificationCharge::roomForBytes(session, bytes);
}

// Sets totals, not differences: count is the whole number of queued entries and the bytes come
// from m_queuedBytes. Callers must therefore bring m_queuedBytes up to date before the call, or
// the budget is charged with the old size.
void QxServerMonitoredItem::chargeQueuedNotifications(unsigned long long count) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_notificationCharge.set(m_subscription.isNull() ? nullptr : m_subscription->getNotificationBudget(), count,
                             m_queuedBytes);
}

tagEnumTimestampsToReturn QxServerMonitoredItem::getTimestampsToReturn_API() const {
    return static_cast<tagEnumTimestampsToReturn>(cTimestampsNeither);
}

tagEnumMonitoringMode QxServerMonitoredItem::getMonitoringMode_API() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_monitoringMode;
}

// The status is dropped here, so a mode beyond Reporting leaves the item unchanged without the
// caller hearing of it.
void QxServerMonitoredItem::setMonitoringMode_API(tagEnumMonitoringMode mode) { setMonitoringMode(mode); }

// The interval the item works with: a negative one stands for the publishing interval. With -1
// stored and a subscription publishing at 500 ms this gives 500, while getSamplingInterval_API
// gives the stored -1. Sampling arithmetic must use this method.
double QxServerMonitoredItem::getSamplingInterval() const {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_samplingInterval >= 0) return m_samplingInterval;
    return m_subscription.isNull() ? m_publishingInterval : m_subscription->getPublishingInterval_API();
}

double QxServerMonitoredItem::getSamplingInterval_API() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_samplingInterval;
}

void QxServerMonitoredItem::setPublishingInterval(double milliseconds) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_publishingInterval = milliseconds;
}

// The application may revise the size only while revision is switched on. The lock is held from
// the test through the change, so revision cannot be judged on a state that another holder of the
// lock alters in between.
tagEnumStatusCode QxServerMonitoredItem::setQueueSize_API(unsigned int queueSize) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (!m_revisionEnabled) return QxStatus(OpcUa_BadInvalidState);
    return setQueueSize(queueSize);
}

tagEnumStatusCode QxServerMonitoredItem::setSamplingInterval_API(double milliseconds) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (!m_revisionEnabled) return QxStatus(OpcUa_BadInvalidState);
    return setSamplingInterval(milliseconds);
}

// m_attention is written directly instead of through storeAttention, so the subscription is told
// even when the item already needed no attention. The flag comes last: once it is set,
// storeAttention no longer notifies and the data-change item refuses new values and queue entries.
void QxServerMonitoredItem::setScheduledForRemoval() {
    m_attention = false;
    KwCmnPointer<QxServerSubscription> subscription = getSubscription();
    if (!subscription.isNull() && m_fullyConstructed) subscription->onItemStateChanged(this);
    m_scheduledForRemoval = true;
}

// Does nothing for an item without a subscription, since the diagnostics are kept by session and
// subscription. The mode change calls it after giving up its own hold of the lifetime lock.
void QxServerMonitoredItem::reportEnabledToDiagnostics(bool enabled) {
    KwCmnPointer<QxServerSubscription> subscription = getSubscription();
    if (subscription.isNull()) return;
    // Not the session's own NodeId: its lock must not be taken under the lifetime lock the caller may hold.
    NodeIdStruct sessionId;
    if (QxStatusIsBad(subscription->getSessionNodeId(sessionId))) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "Could not retrieve session id for subscription " << subscription->getSubscriptionId());
        return;
    }
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (!diagnostics.isNull())
        diagnostics->onMonitoredItemEnabled(sessionId, subscription->getSubscriptionId(), enabled);
}

// Tells the subscription about changes only, so repeated evaluations cost nothing. The new state
// is stored even when nobody is told, as for an item not fully constructed. The caller holds the
// lifetime lock, under which m_subscription is read.
void QxServerMonitoredItem::storeAttention(bool attention) {
    if (attention == m_attention) return;
    m_attention = attention;
    if (m_fullyConstructed && !m_scheduledForRemoval && !m_subscription.isNull())
        m_subscription->onItemStateChanged(this);
}

// The encoding is tested first because it says which member of the Body union is valid; reading
// EncodeableObject under another encoding would interpret foreign bytes as pointers. The type and
// object pointers are tested next, since setFilter dereferences both.
tagEnumStatusCode QxServerMonitoredItem::checkDecodedFilter(const OpcUa_ExtensionObject& filter) {
    if (filter.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid encodeable object in filter object.");
        return QxStatus(OpcUa_BadEncodingError);
    }
    if (filter.Body.EncodeableObject.Type == nullptr || filter.Body.EncodeableObject.Object == nullptr) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid filter object type. (type = NULL)");
        return QxStatus(OpcUa_BadEncodingError);
    }
    return QxStatus(OpcUa_Good);
}

// A request of 0 asks for the default, and the default too is held to the maximum. With a maximum
// of 100, 500 becomes 100 and 20 stays 20; a maximum of 0 still ends in a queue of 1.
unsigned int QxServerMonitoredItem::reviseQueueSize(unsigned int requested) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const unsigned int defaultSize = application.isNull() ? QxApplication::cDefaultDataChangeMonitoringQueueSize
                                                          : application->getDefaultDataChangeMonitoringQueueSize_API();
    const unsigned int maximum = application.isNull() ? QxApplication::cMaxDataChangeMonitoringQueueSize
                                                      : application->getMaxDataChangeMonitoringQueueSize_API();
    unsigned int revised = requested == 0 ? defaultSize : requested;
    if (revised > maximum) revised = maximum;
    // A queue of 0 entries would take nothing.
    return revised == 0 ? 1 : revised;
}

double QxServerMonitoredItem::reviseSamplingInterval(double requested) {
    // NaN carries no interval: it stands for the publishing interval, as -1 does.
    if (std::isnan(requested)) return -1;
    // A negative interval passes unrevised, since it names the publishing interval rather than a
    // time. Others are held to the application's range: with limits of 50 and 10000, a request of
    // 0 or 10 becomes 50 and 20000 becomes 10000.
    if (requested < 0) return requested;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const double minimum =
        application.isNull() ? QxApplication::cDefaultMinSamplingInterval : application->getMinSamplingInterval_API();
    const double maximum =
        application.isNull() ? QxApplication::cDefaultMaxSamplingInterval : application->getMaxSamplingInterval_API();
    if (requested < minimum) return minimum;
    if (requested > maximum) return maximum;
    return requested;
}

// Passes the item's own attribute id, so the attribute test in dataChanged is met and the value
// goes the same way as one the node delivers.
tagEnumStatusCode QxServerMonitoredItem::reportDataChange_API(const DataValueStruct& value, bool checkChange) {
    return dataChanged(m_attributeId, value, checkChange);
}

// ---------------------------------------------------------------- triggering

size_t QxServerMonitoredItem::s_triggeringLinks = 0;

size_t QxServerMonitoredItem::getTriggeringLinksInServer() {
    SyncLock guard(s_LifeTimeSemaphore);
    return s_triggeringLinks;
}

/* Any item of a subscription may trigger any other: a data-change item or an
 * event item alike, one link per linked id. A client could link every item
 * to every other, items x items links of a node in both items each: the
 * links of all the subscription's items are counted together and bounded by
 * the application's MaxTriggeringLinksPerSubscription, and the links of all
 * sessions' items by its MaxTriggeringLinks. */
tagEnumStatusCode QxServerMonitoredItem::addReportedItem(QxServerMonitoredItem* item) {
    // The tests run in a fixed order: an existing link is Good even at the limit, then the
    // subscription's count, then the server's. A limit of 0 means unbounded. With a limit of 3,
    // the third link is made at a count of 2 and a fourth is refused at 3.
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;  // let go after the lock
    const unsigned int limit = application.isNull() ? QxApplication::cDefaultMaxTriggeringLinksPerSubscription
                                                    : application->getMaxTriggeringLinksPerSubscription_API();
    const unsigned int serverLimit =
        application.isNull() ? QxApplication::cDefaultMaxTriggeringLinks : application->getMaxTriggeringLinks_API();
    SyncLock guard(s_LifeTimeSemaphore);
    // A link made before stays as it is and takes no new place.
    if (m_reportedItems != nullptr && m_reportedItems->count(item->getMonitoredItemId()) != 0)
        return QxStatus(OpcUa_Good);
    // An item that has links goes on counting in the counter its first link used, even if its
    // subscription has changed since. releaseLinks takes from that same counter, so additions and
    // removals balance.
    const std::shared_ptr<QxTriggeringLinks> count =
        m_reportedItems != nullptr ? m_linkCount
                                   : (m_subscription.isNull() ? nullptr : m_subscription->getTriggeringLinks());
    /* Checked and counted in this one hold of the lifetime lock, under which alone links are made and
     * dropped: two SetTriggering calls of one subscription, or of two sessions, cannot pass a bound together. */
    if (count && limit != 0 && count->count >= limit) return QxStatus(OpcUa_BadTooManyMonitoredItems);
    if (serverLimit != 0 && s_triggeringLinks >= serverLimit) return QxStatus(OpcUa_BadTooManyMonitoredItems);
    // The map is made with the first link only, and before anything is counted, so running out of
    // memory leaves both counters as they were.
    if (m_reportedItems == nullptr) {
        m_reportedItems = new (std::nothrow) std::map<unsigned int, KwCmnPointer<QxServerMonitoredItem>>();
        if (m_reportedItems == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_linkCount = count;
    }
    // The map's counted pointer keeps the linked item alive. The entry and both counters belong
    // together under one hold of the lock; each path that removes a link has to bring the counters
    // down through releaseLinks.
    m_reportedItems->emplace(item->getMonitoredItemId(), KwCmnPointer<QxServerMonitoredItem>(item));
    noteTrigger(item, this);
    if (m_linkCount) ++m_linkCount->count;
    ++s_triggeringLinks;
    return QxStatus(OpcUa_Good);
}

// The caller holds the lifetime lock and passes exactly the number of links it takes out. The
// counters are unsigned, so releasing more than was counted would wrap to a huge value and block
// new links wherever a limit is set.
void QxServerMonitoredItem::releaseLinks(size_t n) {
    if (m_linkCount) m_linkCount->count -= n;
    s_triggeringLinks -= n;
}

// Called by dataChanged under the lifetime lock when this item takes a new value. Linked event
// items are left out: they have no triggered state here, and the cast is valid for data-change
// items only.
void QxServerMonitoredItem::triggerReportedItems() {
    if (m_reportedItems == nullptr) return;
    for (auto& link : *m_reportedItems)
        if (link.second->isDataChangedItem())
            static_cast<QxServerDataChangeMonitoredItem*>(link.second.get())->setTriggered(true);
}

// The link is copied into removed before it is erased, so the reference that may be the last one
// goes after the lock. The reverse entry in m_triggeredBy goes in the same hold; it is a plain
// pointer and would otherwise outlive the link.
tagEnumStatusCode QxServerMonitoredItem::removeReportedItem(QxServerMonitoredItem* item) {
    KwCmnPointer<QxServerMonitoredItem> removed;  // released after the lock
    SyncLock guard(s_LifeTimeSemaphore);
    if (item == nullptr || m_reportedItems == nullptr) return QxStatus(OpcUa_BadMonitoredItemIdInvalid);
    auto found = m_reportedItems->find(item->getMonitoredItemId());
    if (found == m_reportedItems->end()) return QxStatus(OpcUa_BadMonitoredItemIdInvalid);
    removed = found->second;
    removed->m_triggeredBy.erase(this);
    m_reportedItems->erase(found);
    releaseLinks(1);
    return QxStatus(OpcUa_Good);
}

// Needs the lifetime lock. The member is emptied first, so code reached while the links are let go
// finds no half-deleted map. releaseLinks must come before m_linkCount is reset, because it counts
// down in that counter. Deleting the map drops the references on the linked items.
void QxServerMonitoredItem::dropReportedItems() {
    std::map<unsigned int, KwCmnPointer<QxServerMonitoredItem>>* links = m_reportedItems;
    m_reportedItems = nullptr;
    if (links == nullptr) return;
    for (auto& link : *links) link.second->m_triggeredBy.erase(this);
    releaseLinks(links->size());
    m_linkCount.reset();
    delete links;
}

// Cuts the links in both directions: those from this item, then those of other items to it. The
// own links go first, which also takes an item linked to itself out of m_triggeredBy before the
// loop walks that set.
void QxServerMonitoredItem::dropTriggeringLinks() {
    std::vector<KwCmnPointer<QxServerMonitoredItem>> released;  // the links to this item, let go after the lock
    SyncLock guard(s_LifeTimeSemaphore);
    dropReportedItems();
    for (QxServerMonitoredItem* trigger : m_triggeredBy) {
        if (trigger->m_reportedItems == nullptr) continue;
        // The maps are keyed by item id, so the entry found is compared with this as well: a link
        // to another item under the same id must not be removed or counted down.
        auto found = trigger->m_reportedItems->find(m_monitoredItemId);
        if (found == trigger->m_reportedItems->end() || found->second.get() != this) continue;
        released.push_back(found->second);
        trigger->m_reportedItems->erase(found);
        trigger->releaseLinks(1);
    }
    m_triggeredBy.clear();
}

size_t QxServerMonitoredItem::getTriggerCount() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_triggeredBy.size();
}

// The caller receives an array from QxAllocateMemory and one reference on each item in it, and has
// to release the references and the array. The outputs are emptied first, so no links and a failed
// allocation both leave 0 and null. Size and content come from one hold of the lock and therefore
// agree.
tagEnumStatusCode QxServerMonitoredItem::getTriggeredMonitoredItems_API(unsigned int* count, void*** items) {
    if (count == nullptr || items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *count = 0;
    *items = nullptr;
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_reportedItems == nullptr || m_reportedItems->empty()) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(m_reportedItems->size() * sizeof(void*)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int at = 0;
    for (auto& link : *m_reportedItems) {
        link.second->addRef();
        array[at++] = link.second.get();
    }
    *count = at;
    *items = array;
    return QxStatus(OpcUa_Good);
}

void QxServerMonitoredItem::onSetTriggering_Callback(unsigned int addedCount, QxServerMonitoredItem** added,
                                                     unsigned int removedCount, QxServerMonitoredItem** removed) {
    // Read once into a local, so the test for null and the call use the same function even if the
    // table is changed meanwhile.
    QxSMonitoredItemOnSetTriggeringFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSMonitoredItemOnSetTriggering);
    if (slot == nullptr) {
        /* An application that need not hear of the links leaves the slot
         * empty: the links are kept all the same. A client's SetTriggering is
         * no fault of the server's, and a client may send them at will. */
        if (NALTO_LOG_ENABLED(TraceLevel::Debug, TraceGroup::Core)) {
            KwCmnPointer<QxServerSubscription> subscription = getSubscription();
            KwCmnPointer<QxServerSession> session =
                subscription.isNull() ? KwCmnPointer<QxServerSession>() : subscription->getSession();
            PEER_RECORD_LOG(session.get(), PeerRecordGate::TriggeringUnannounced, TraceLevel::Debug, TraceGroup::Core,
                            cSource, "Invalid callback handle for m_QxSMonitoredItemOnSetTriggering!");
        }
        return;
    }
    slot(this, addedCount, reinterpret_cast<void**>(added), removedCount, reinterpret_cast<void**>(removed));
}

// ---------------------------------------------------------------- defaults of the kinds

tagEnumStatusCode QxServerMonitoredItem::setSamplingInterval(double milliseconds) {
    // The interval is stored as given, without the revision the data-change item makes. It changes
    // together with the filed monitoring demand in one hold of the lock, so the two are not seen
    // apart.
    SyncLock guard(s_LifeTimeSemaphore);
    m_samplingInterval = milliseconds;
    refileMonitoringDemand();
    return QxStatus(OpcUa_Good);
}

// The plain kind takes the size unrevised and has no entries to discard, so size and capacity
// change together.
tagEnumStatusCode QxServerMonitoredItem::setQueueSize(unsigned int queueSize) {
    m_queueSize = m_queueCapacity = queueSize;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerMonitoredItem::setFilter(const OpcUa_ExtensionObject&, OpcUa_ExtensionObject&) {
    return QxStatus(OpcUa_Good);
}

// An item without a node answers BadInvalidState, which clear() avoids by testing first and
// create() ignores after a failed attachment.
tagEnumStatusCode QxServerMonitoredItem::disconnectFromNode() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // The node's reference may be the last one.
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    return m_listNode->unregisterDataChangeMonitoredItem(this);
}

// A kind that does not override this cannot be created: create() always comes through here and
// fails with the status. The refusals below work alike, so a call meant for another kind of item
// fails and changes nothing.
tagEnumStatusCode QxServerMonitoredItem::attachToNode(QxServerBaseNode*) {
    return QxStatus(OpcUa_BadInvalidArgument);
}

tagEnumStatusCode QxServerMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidArgument);
}

tagEnumStatusCode QxServerMonitoredItem::reportEvent(IEvent*) { return QxStatus(OpcUa_BadInvalidState); }
tagEnumStatusCode QxServerMonitoredItem::reportEvent_API(IEvent*, bool) { return QxStatus(OpcUa_BadInvalidState); }
tagEnumStatusCode QxServerMonitoredItem::reportEvent_API(const EventFieldListStruct*) {
    return QxStatus(OpcUa_BadInvalidState);
}
tagEnumStatusCode QxServerMonitoredItem::beginRefresh(IEvent*) { return QxStatus(OpcUa_BadInvalidState); }
tagEnumStatusCode QxServerMonitoredItem::endRefresh(IEvent*) { return QxStatus(OpcUa_BadInvalidState); }

tagEnumStatusCode QxServerMonitoredItem::setMonitoringMode(tagEnumMonitoringMode mode) {
    // The cast to unsigned turns a negative mode into a large number, so this one comparison
    // refuses values on both sides of the valid range.
    if (static_cast<unsigned int>(mode) > cModeReporting) return QxStatus(OpcUa_BadMonitoringModeInvalid);
    SyncLock guard(s_LifeTimeSemaphore);
    m_monitoringMode = mode;
    refileMonitoringDemand();
    return QxStatus(OpcUa_Good);
}

// The mode goes to Disabled first, so that a data-change item refuses values from here on. The
// subscription pointer is declared before the guard and is let go after the lock.
// disconnectFromNode is virtual and runs the data-change item's version while that part still
// exists.
void QxServerMonitoredItem::clear() {
    KwCmnPointer<QxServerSubscription> subscription;  // released after the lock
    SyncLock guard(s_LifeTimeSemaphore);
    m_monitoringMode = static_cast<tagEnumMonitoringMode>(cModeDisabled);
    refileMonitoringDemand();
    subscription = m_subscription;
    m_subscription = nullptr;
    if (m_listNode != nullptr) disconnectFromNode();
}

// ---------------------------------------------------------------- create and modify

void QxServerMonitoredItem::adoptNodeIdToMonitor(NodeIdStruct& id) {
    // Moves the identifier instead of copying it, so a long string id costs no allocation. The old
    // id is released first. The source ends as numeric 0 in namespace 0, which owns nothing;
    // without that both would release the same text.
    m_nodeIdToMonitor.clear();
    m_nodeIdToMonitor.m_namespaceIndex = id.m_namespaceIndex;
    m_nodeIdToMonitor.m_identifierType = id.m_identifierType;
    m_nodeIdToMonitor.m_identifier = id.m_identifier;
    m_nodeIdToMonitor.m_sharedText = id.m_sharedText;
    // id gives up its identifier without releasing it.
    id.m_sharedText = 0;
    id.m_identifierType = NodeIdStruct::IdentifierNumeric;
    id.m_identifier.numeric = 0;
    id.m_namespaceIndex = 0;
    // Tells the next create() that the NodeId is already in place and must not be copied from the
    // request.
    m_nodeIdAdopted = true;
}

tagEnumStatusCode QxServerMonitoredItem::create(QxServerSubscription* subscription, QxServerBaseNode* node,
                                                tagEnumTimestampsToReturn, const OpcUa_ReadValueId& itemToMonitor,
                                                const OpcUa_MonitoringMode& mode,
                                                const OpcUa_MonitoringParameters& parameters,
                                                OpcUa_ExtensionObject& filterResult) {
    // Read and reset at once, so a creation that fails early does not leave the flag for a later
    // one that brings its own NodeId.
    const bool adopted = m_nodeIdAdopted;
    m_nodeIdAdopted = false;
    // The checks overwrite each other instead of returning, so the last one that fails decides the
    // answer. Attribute 30 together with an encoding of namespace 1 is answered with
    // BadDataEncodingUnsupported. The mode is judged only if nothing before it was bad.
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (subscription == nullptr) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "NULL subscription provided as argument");
        status = QxStatus(OpcUa_BadInvalidArgument);
    } else if (!subscription->hasEndpoint()) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "NULL endpoint received");
        status = QxStatus(OpcUa_BadInvalidArgument);
    }
    if (itemToMonitor.AttributeId < 1 || itemToMonitor.AttributeId > cLastAttribute)
        status = QxStatus(OpcUa_BadAttributeIdInvalid);
    const OpcUa_QualifiedName& encoding = itemToMonitor.DataEncoding;
    const std::string encodingName = Text(encoding.Name);
    // A data encoding has a meaning for the Value attribute only. "Default Binary" on the Value
    // passes, "Default XML" there is unsupported, and a name in namespace 0 on another attribute
    // is invalid. No name at all is accepted for each attribute in range.
    if (encoding.NamespaceIndex != 0) {
        status = QxStatus(OpcUa_BadDataEncodingUnsupported);
    } else if (!encodingName.empty()) {
        if (itemToMonitor.AttributeId != cAttributeValue)
            status = QxStatus(OpcUa_BadDataEncodingInvalid);
        else if (encodingName != "Default Binary")
            status = QxStatus(OpcUa_BadDataEncodingUnsupported);
    }
    // A mode that setMonitoringMode refuses is refused here too: it would leave an item that never reports.
    if (static_cast<unsigned int>(mode) > cModeReporting && !IsBad(status))
        status = QxStatus(OpcUa_BadMonitoringModeInvalid);
    // Up to here none of the request's parameters has been stored, so a refused request leaves the
    // item as it was apart from the adopted flag.
    if (status != OpcUa_Good) return status;

    // The attribute has to be stored before attachToNode, which asks the node whether it has it,
    // and before setFilter, which accepts a filter for the Value only. The node comes before the
    // filter because a percent deadband is computed from the node's EURange.
    m_attributeId = static_cast<tagEnumAttributeId>(itemToMonitor.AttributeId);
    m_monitoringMode = static_cast<tagEnumMonitoringMode>(mode);
    m_clientHandle = parameters.ClientHandle;
    m_discardOldest = parameters.DiscardOldest != OpcUa_False;
    m_subscription = subscription;
    status = attachToNode(node);
    if (!IsBadOrUncertain(status) && !adopted) {
        status = m_nodeIdToMonitor.set(itemToMonitor.NodeId);
        if (IsBadOrUncertain(status))
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "Failed to copy ReadValueId: " << StatusName(status));
    }
    if (!IsBadOrUncertain(status)) {
        m_monitoredItemId = subscription->getNextFreeMonitoredItemSubscriptionId();
        status = setFilter(parameters.Filter, filterResult);
        if (IsBadOrUncertain(status))
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "Failed to set monitored item filter: " << StatusName(status));
    }
    // Undoes the attachment after a failed NodeId copy or a refused filter; if no attachment was
    // made, the status of this call is of no interest. The subscription stays set here and is let
    // go by the data-change item's clear().
    if (IsBad(status)) disconnectFromNode();
    return status;
}

void QxServerMonitoredItem::modify(OpcUa_TimestampsToReturn, const OpcUa_MonitoredItemModifyRequest* request,
                                   OpcUa_MonitoredItemModifyResult* result) {
    // The steps that can refuse come first: the client handle in the subscription, then the
    // filter. Queue size, interval and discard rule follow once both have passed, so a refused
    // modify changes none of them and only the handle has to be taken back.
    if (request == nullptr || result == nullptr) return;
    const OpcUa_MonitoringParameters& parameters = request->RequestedParameters;
    KwCmnPointer<QxServerSubscription> subscription = getSubscription();
    if (subscription.isNull()) {
        result->StatusCode = OpcUa_BadInvalidState;
        return;
    }
    const unsigned int oldHandle = m_clientHandle;
    // The subscription's index moves before the item's own handle does. Going from 7 to 9 with a
    // filter that is then refused, the call below moves 9 back to 7, and m_clientHandle has stayed
    // 7 throughout.
    tagEnumStatusCode status = subscription->updateClientSideId(oldHandle, parameters.ClientHandle);
    if (IsBadOrUncertain(status)) {
        result->StatusCode = status;
        return;
    }
    status = setFilter(parameters.Filter, result->FilterResult);
    if (IsBadOrUncertain(status)) {
        subscription->updateClientSideId(parameters.ClientHandle, oldHandle);
        result->StatusCode = status;
        return;
    }
    setQueueSize(parameters.QueueSize);
    // An event item does not sample: its interval stays 0, whatever the client asks.
    if (!isEventItem()) setSamplingInterval(parameters.SamplingInterval);
    m_clientHandle = parameters.ClientHandle;
    m_discardOldest = parameters.DiscardOldest != OpcUa_False;
    result->StatusCode = status;
}

// Saves the stored interval, not the effective one, so -1 remains the publishing interval after a
// restore. The timestamps come through a virtual call and are therefore the data-change item's own
// when it is one.
void QxServerMonitoredItem::saveParameters(ModifiableParameters& saved) const {
    SyncLock guard(s_LifeTimeSemaphore);
    saved.clientHandle = m_clientHandle;
    saved.samplingInterval = m_samplingInterval;
    saved.queueSize = m_queueSize;
    saved.discardOldest = m_discardOldest;
    saved.timestampsToReturn = static_cast<unsigned int>(getTimestampsToReturn_API());
}

void QxServerMonitoredItem::restoreParameters(const ModifiableParameters& saved) {
    SyncLock guard(s_LifeTimeSemaphore);
    // The index entry is moved while m_clientHandle still holds the handle it is filed under;
    // after the assignment below the old handle would be lost.
    if (m_clientHandle != saved.clientHandle && !m_subscription.isNull())
        m_subscription->updateClientSideId(m_clientHandle, saved.clientHandle);
    m_clientHandle = saved.clientHandle;
    m_discardOldest = saved.discardOldest;
    // Goes through the virtual setters, so a data-change item also shrinks its queue and shifts
    // its sampling timer back to the restored values.
    setQueueSize(saved.queueSize);
    setSamplingInterval(saved.samplingInterval);
}

// ================================================================ QxServerDataChangeMonitoredItem

QxServerDataChangeMonitoredItem::QxServerDataChangeMonitoredItem() : m_filter(&m_filterValue) {
    init();
}

QxServerDataChangeMonitoredItem::QxServerDataChangeMonitoredItem(tagEnumAttributeId attributeId,
                                                                 tagEnumMonitoringMode mode,
                                                                 double samplingInterval, double publishingInterval)
    : QxServerMonitoredItem(attributeId, mode, samplingInterval, publishingInterval),
      m_filter(&m_filterValue) {
    init();
}

void QxServerDataChangeMonitoredItem::init() {
    m_timestampsToReturn = static_cast<tagEnumTimestampsToReturn>(cTimestampsNeither);
    if (m_filter != nullptr) m_filter->clear();
    // The queue is a doubly linked list, oldest entry first. A report can play several parts at
    // once, noted as bits in m_roles: pending sample, queued, last queued. It is freed only when
    // no bit is left, so code that ends a part clears the bit before it calls releaseReport.
    m_queueFirst = m_queueLast = nullptr;
    m_queueCount = 0;
    // The value new ones are compared with. It stays after the entry has been delivered, so the
    // filter works against what was queued last and not against what is still in the queue.
    m_lastQueuedValue = nullptr;
    // The latest sample of the running period, not in the queue yet; at most one exists.
    m_pendingSample = nullptr;
    // One retired report kept for the next sample, which spares the shared pool a visit for an
    // item that changes steadily.
    m_spareReport = nullptr;
    // Points at sampleInitialValue's local value while dataChanged runs, as permission to take its
    // contents over. It must be null again before that local ends.
    m_ownedSample = nullptr;
    // Tick and server time of one moment, taken together. tickOf converts later server times into
    // ticks by their distance from this pair.
    m_referenceTick = 0;
    m_referenceTime.clear();
    m_samplingTimerExpirationTick = 0;
    m_initialValueSampled = false;
    m_gridAlignedToChanges = false;
    m_triggered = false;
    // Starting unchecked makes updateAttentionState ask for attention, so the rights are looked at
    // even if the node never delivers a value.
    m_userRightsChecked = false;
    m_userPermissionStatus = QxStatus(OpcUa_Good);
    m_indexRange = nullptr;
    m_semanticsChanged = false;
    m_semanticsChangeApplied = false;
}

QxServerDataChangeMonitoredItem::~QxServerDataChangeMonitoredItem() {
    QxServerDataChangeMonitoredItem::clear();
}

// Exchanges the clock for all items at once; null brings the system tick back.
void QxServerDataChangeMonitoredItem::setTickSource(TickSource source) {
    g_tickSource.store(source != nullptr ? source : &SystemTick);
}

uint64_t QxServerDataChangeMonitoredItem::currentTick() { return g_tickSource.load()(); }

tagEnumTimestampsToReturn QxServerDataChangeMonitoredItem::getTimestampsToReturn_API() const {
    return m_timestampsToReturn;
}

void QxServerDataChangeMonitoredItem::clear() {
    // The base part comes first: it disables the item and takes it off its node, so no value can
    // refill what is emptied next. Emptying the queue may park a report as the spare, so the spare
    // is given back to the pool after that.
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem::clear();
    if (m_filter != nullptr) m_filter->clear();
    dropPendingSample();
    clearDataModificationQueue();
    DataValueReport* spare = m_spareReport;
    m_spareReport = nullptr;
    if (spare != nullptr) SynchedReusableItemServer<DataValueReport>::giveBack(s_DataValueReportServer, spare);
    delete m_indexRange;
    m_indexRange = nullptr;
}

// ---------------------------------------------------------------- create, modify, parameters

tagEnumStatusCode QxServerDataChangeMonitoredItem::create(QxServerSubscription* subscription, QxServerBaseNode* node,
                                                          tagEnumTimestampsToReturn timestamps,
                                                          const OpcUa_ReadValueId& itemToMonitor,
                                                          const OpcUa_MonitoringMode& mode,
                                                          const OpcUa_MonitoringParameters& parameters,
                                                          OpcUa_ExtensionObject& filterResult) {
    tagEnumStatusCode status =
        QxServerMonitoredItem::create(subscription, node, timestamps, itemToMonitor, mode, parameters, filterResult);
    // From here on each failure calls clear(), because the base part may already have attached the
    // item to its node and stored the subscription; returning without it would leave a rejected
    // item receiving values.
    if (IsBadOrUncertain(status)) {
        clear();
        return status;
    }
    m_timestampsToReturn = timestamps;
    const unsigned int attributeId = itemToMonitor.AttributeId;
    // EventNotifier is within the range of attribute ids but belongs to items that report events,
    // so it is refused for this kind.
    if (attributeId < 1 || attributeId > cLastAttribute || attributeId == cAttributeEventNotifier) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid attribute Id: " << attributeId);
        clear();
        return QxStatus(OpcUa_BadAttributeIdInvalid);
    }
    NumericRangeStruct range;
    const std::string rangeText = Text(itemToMonitor.IndexRange);
    // Two results count: set() says whether the text could be taken over, getParseStatus() whether
    // it is a valid range. The number of dimensions is looked at only after both have passed.
    status = range.set(itemToMonitor.IndexRange);
    if (IsBadOrUncertain(status)) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Failed to set IndexRange: " << rangeText);
        clear();
        return status;
    }
    tagEnumStatusCode parsed = range.getParseStatus();
    if (!IsBadOrUncertain(parsed) && range.getCount() > cMaxIndexRangeDimensions)
        parsed = QxStatus(OpcUa_BadIndexRangeInvalid);
    if (IsBadOrUncertain(parsed)) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Failed to parse IndexRange: " << rangeText);
        clear();
        return parsed;
    }
    delete m_indexRange;
    m_indexRange = nullptr;
    // An empty range has no dimensions and leaves m_indexRange null, which dataChanged reads as
    // the whole value. A range on another attribute than the Value selects nothing and is answered
    // with BadIndexRangeNoData.
    if (range.getCount() > 0) {
        if (attributeId != cAttributeValue) {
            clear();
            return QxStatus(OpcUa_BadIndexRangeNoData);
        }
        m_indexRange = new (std::nothrow) NumericRangeStruct();
        if (m_indexRange == nullptr || IsBad(m_indexRange->set(range))) {
            clear();
            return QxStatus(OpcUa_BadOutOfMemory);
        }
    }
    // Set directly instead of through setQueueSize, which deals with a pending sample and surplus
    // entries that a new item does not have.
    m_queueSize = m_queueCapacity = reviseQueueSize(parameters.QueueSize);
    {
        SyncLock guard(s_LifeTimeSemaphore);
        // No timer is shifted as in setSamplingInterval: the first value starts the sampling
        // period.
        m_samplingInterval = reviseSamplingInterval(parameters.SamplingInterval);
        refileMonitoringDemand();
    }
    return status;
}

void QxServerDataChangeMonitoredItem::modify(OpcUa_TimestampsToReturn timestamps,
                                             const OpcUa_MonitoredItemModifyRequest* request,
                                             OpcUa_MonitoredItemModifyResult* result) {
    QxServerMonitoredItem::modify(timestamps, request, result);
    // The timestamps follow only a modify that was Good, in line with the other parameters, which
    // a refused one leaves alone.
    if (result != nullptr && result->StatusCode == OpcUa_Good)
        m_timestampsToReturn = static_cast<tagEnumTimestampsToReturn>(timestamps);
}

void QxServerDataChangeMonitoredItem::saveParameters(ModifiableParameters& saved) const {
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem::saveParameters(saved);
    // The filter is copied, since a modify changes the item's own in place. If the copy cannot be
    // allocated, the saved one stays empty and a restore leaves the current filter standing.
    if (m_filter != nullptr) {
        saved.dataChangeFilter.reset(new (std::nothrow) DataChangeFilterStruct());
        if (saved.dataChangeFilter) saved.dataChangeFilter->set(*m_filter);
    }
}

void QxServerDataChangeMonitoredItem::restoreParameters(const ModifiableParameters& saved) {
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem::restoreParameters(saved);
    m_timestampsToReturn = static_cast<tagEnumTimestampsToReturn>(saved.timestampsToReturn);
    if (m_filter != nullptr && saved.dataChangeFilter) m_filter->set(*saved.dataChangeFilter);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::setSamplingInterval(double requested) {
    SyncLock guard(s_LifeTimeSemaphore);
    // The running period is stretched or cut by the difference of the effective intervals. With
    // the timer due at 10000 and a change from 1000 ms to 250 ms it becomes due at 9250. Setting
    // -1 compares with the publishing interval, as getSamplingInterval resolves it before and
    // after.
    const int64_t before = WholeMilliseconds(getSamplingInterval());
    m_samplingInterval = reviseSamplingInterval(requested);
    refileMonitoringDemand();
    const int64_t after = WholeMilliseconds(getSamplingInterval());
    const int64_t shifted = static_cast<int64_t>(m_samplingTimerExpirationTick) + (after - before);
    // An expiration never moves before the clock's origin.
    m_samplingTimerExpirationTick = shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
    // A different interval makes the old alignment meaningless; the next change aligns the grid
    // anew.
    if (after != before) m_gridAlignedToChanges = false;
    char interval[32];
    snprintf(interval, sizeof interval, "%0.5g", m_samplingInterval);
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "Changed sampling interval of MI " << m_monitoredItemId << " to " << interval
                                                     << "ms: sampling timer expires at "
                                                     << m_samplingTimerExpirationTick << " referenceTime: "
                                                     << m_referenceTime.toString()
                                                     << " referenceTicks: " << m_referenceTick);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::setQueueSize(unsigned int requested) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_queueSize = reviseQueueSize(requested);
    // A sample whose period is over belongs to the time before the change, so it is queued while
    // m_queueCapacity still has the old value. Only then does the new capacity apply and the
    // surplus go.
    if (m_pendingSample != nullptr) {
        const uint64_t now = currentTick();
        if (hasSamplingTimerExpired(tickOf(m_pendingSample->m_dataValue.m_serverTimestamp, now)))
            samplingTimerExpired();
    }
    m_queueCapacity = m_queueSize;
    if (m_queueCount > m_queueCapacity) shrinkQueue();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::setFilter(const OpcUa_ExtensionObject& filter,
                                                             OpcUa_ExtensionObject&) {
    if (m_filter == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // No filter means the standard behaviour: report changes of status or value, without deadband.
    // Writing it out here also makes a modify without a filter remove a deadband that was set
    // before.
    if (filter.Encoding == OpcUa_ExtensionObjectEncoding_None) {
        SyncLock guard(s_LifeTimeSemaphore);
        m_filter->m_trigger = 1;
        m_filter->m_deadbandType = 0;
        m_filter->m_deadbandValue = 0;
        return QxStatus(OpcUa_Good);
    }
    const tagEnumStatusCode decoded = checkDecodedFilter(filter);
    if (decoded != OpcUa_Good) return decoded;
    if (filter.Body.EncodeableObject.Type->TypeId != cDataChangeFilterTypeId) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid filter object type.");
        return QxStatus(OpcUa_BadEncodingError);
    }
    const OpcUa_DataChangeFilter* body =
        static_cast<const OpcUa_DataChangeFilter*>(filter.Body.EncodeableObject.Object);
    // The kinds as checkForDataChange applies them: trigger 0 is status only, 1 status or value, 2
    // also the source timestamp. Deadband 0 is none, 1 an absolute distance, 2 a percentage of the
    // EURange.
    const unsigned int trigger = static_cast<unsigned int>(body->Trigger);
    const unsigned int deadbandType = body->DeadbandType;
    double deadband = body->DeadbandValue;
    // A trigger or deadband kind the comparison does not know would silence the item for good.
    if (trigger > 2 || deadbandType > 2) return QxStatus(OpcUa_BadMonitoredItemFilterInvalid);
    // Data changes are changes of a value: no other attribute takes the filter, whatever its deadband.
    if (static_cast<unsigned int>(m_attributeId) != cAttributeValue) {
        NALTO_LOG_SRC(TraceLevel::Warning, TraceGroup::Core, cSource,
                      "A data change filter on attribute " << static_cast<unsigned int>(m_attributeId)
                                                           << " refused: only Value takes one.");
        return QxStatus(OpcUa_BadFilterNotAllowed);
    }
    SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerBaseNode> node(m_listNode);
    // A percent deadband is turned into an absolute one here, once. The comparison then uses the
    // stored number and does not read EURange, so a range changed later has no effect on it until
    // the filter is set again.
    if (deadbandType == 2) {
        if (isNan(deadband) || deadband < 0 || deadband > 100.0) return QxStatus(OpcUa_BadDeadbandFilterInvalid);
        bool found = false;
        double low = 0;
        double high = 0;
        if (!node.isNull()) {
            KwCmnPointer<QxServerBaseNode> range = node->getVariable(std::string("EURange"));
            DataValueStruct value;
            // The record is cast to a range only after the read, the value's own status, the
            // scalar form, the type and the pointer have all been tested; anything else counts as
            // having no EURange.
            if (!range.isNull() && !IsBadOrUncertain(range->getAttribute_API(Attr(cAttributeValue), &value)) &&
                !IsBadOrUncertain(value.m_statusCode) &&
                value.m_value.getArrayType() == ValueStruct::ArrayTypeScalar &&
                value.m_value.getDataType() == ValueStruct::DataTypeRange &&
                value.m_value.getScalarRecord() != nullptr) {
                const RangeStruct* euRange = static_cast<const RangeStruct*>(value.m_value.getScalarRecord());
                low = euRange->m_low;
                high = euRange->m_high;
                found = true;
            }
        }
        if (!found) {
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Failed to get EURange Value");
            return QxStatus(OpcUa_BadMonitoredItemFilterUnsupported);
        }
        // With a range of 0 to 200 and 5 percent this gives (200 - 0) / 100 * 5 = 10, so values
        // must differ by more than 10.
        deadband = (high - low) / 100.0 * deadband;
    }
    if (deadbandType != 0) {
        // NaN, infinite or negative (a reversed or broken EURange included).
        if (isNan(deadband) || deadband < 0) return QxStatus(OpcUa_BadDeadbandFilterInvalid);
        // Refuses only what is known not to be a number. If the data type cannot be read, or is
        // not a numeric id of namespace 0, the filter is accepted, and isDataChanged compares
        // values without a numeric size exactly.
        DataValueStruct dataType;
        if (!node.isNull() && !IsBadOrUncertain(node->getAttribute_API(Attr(cAttributeDataType), &dataType)) &&
            dataType.m_value.getArrayType() == ValueStruct::ArrayTypeScalar &&
            dataType.m_value.getDataType() == ValueStruct::DataTypeNodeId &&
            dataType.m_value.getScalarRecord() != nullptr) {
            const NodeIdStruct* id = static_cast<const NodeIdStruct*>(dataType.m_value.getScalarRecord());
            if (id->getNamespaceIndex() == 0 && id->getIdentifierType() == 0 && !IsNumericType(id->getNumeric()))
                return QxStatus(OpcUa_BadFilterNotAllowed);
        }
    }
    // The filter is written after the last test that can refuse, so a rejected one leaves the
    // previous filter whole. modify relies on this: it takes back the client handle only.
    m_filter->m_trigger = static_cast<int>(trigger);
    m_filter->m_deadbandType = static_cast<int>(deadbandType);
    m_filter->m_deadbandValue = deadbandType == 0 ? body->DeadbandValue : deadband;
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- node

tagEnumStatusCode QxServerDataChangeMonitoredItem::attachToNode(QxServerBaseNode* node) {
    SyncLock guard(s_LifeTimeSemaphore);
    // A missing node is acceptable for an item that has none yet, which lets it be created before
    // its node exists. For an attached item null is an error and the attachment stays.
    if (node == nullptr) {
        if (m_listNode == nullptr) return QxStatus(OpcUa_Good);
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid server node (NULL).");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (!node->hasAttribute_API(m_attributeId)) return QxStatus(OpcUa_BadAttributeIdInvalid);
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    // The old node's reference, or the waiting queue's, may be the only one: the item must outlive the move.
    KwCmnPointer<QxServerDataChangeMonitoredItem> keep(this);
    // Already on this node: registering again would enter the item twice, so it is only taken off
    // the list of those waiting for a node.
    if (m_listNode == node) {
        if (!root.isNull()) root->forgetDanglingMonitoredItem(this);
        return QxStatus(OpcUa_Good);
    }
    // The old node is left only after the new one has been found to have the attribute. If the
    // registration below then fails, the item is on neither node.
    if (m_listNode != nullptr) disconnectFromNode();
    const tagEnumStatusCode status = node->registerDataChangeMonitoredItem(this);
    if (IsBad(status)) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "Monitored item could not be registered with the node: " << StatusName(status));
        return status;
    }
    // Attached: the item no longer waits for a node, whichever NodeId it waited under, but for its first value.
    if (!root.isNull()) {
        root->forgetDanglingMonitoredItem(this);
        root->addItemToAskForInitialValue(keep);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::disconnectFromNode() {
    SyncLock guard(s_LifeTimeSemaphore);
    // The node's list may hold the only reference, and this method goes on using the item after
    // the base part has taken it off that list.
    KwCmnPointer<QxServerDataChangeMonitoredItem> keep(this);
    const tagEnumStatusCode status = QxServerMonitoredItem::disconnectFromNode();
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (!root.isNull()) root->removeItemToAskForInitialValues(keep);
    // Links from this item to others end with its node, while links of other items to it stay. The
    // two resets make the first value from a new node start a fresh reference pair and sampling
    // period.
    dropReportedItems();
    m_initialValueSampled = false;
    m_gridAlignedToChanges = false;
    return status;
}

void QxServerDataChangeMonitoredItem::handleNodeRemoval() {
    SyncLock guard(s_LifeTimeSemaphore);
    // The node and the queue of items awaiting a first value may hold the last references; this
    // one keeps the item alive until it has been filed as waiting.
    KwCmnPointer<QxServerDataChangeMonitoredItem> keep(this);
    DataValueStruct gone;
    gone.m_statusCode = QxStatus(OpcUa_BadNodeIdUnknown);
    gone.m_sourceTimestamp = gone.m_serverTimestamp = DateTimeStruct::utcNow();
    // The client is told by an entry with status BadNodeIdUnknown. A pending sample is queued
    // before it, so the last real value is not overtaken. A report the queue refuses still belongs
    // to this method and is released here.
    DataValueReport* report = prepareReport(gone);
    if (report != nullptr) {
        samplingTimerExpired();
        if (!enqueueDataModification(report)) releaseReport(report);
        m_userRightsChecked = false;
        updateAttentionState();
    }
    if (m_listNode != nullptr) disconnectFromNode();
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (!root.isNull()) {
        root->removeItemToAskForInitialValues(keep);
        // Files the item under its NodeId so that a node added later can take it up; m_waiting
        // prevents a second entry for one that waits already.
        if (!m_waiting) root->addDanglingMonitoredItem(m_nodeIdToMonitor, KwCmnPointer<QxServerMonitoredItem>(this));
    }
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::setMonitoringMode(tagEnumMonitoringMode mode) {
    if (static_cast<unsigned int>(mode) > cModeReporting) return QxStatus(OpcUa_BadMonitoringModeInvalid);
    bool enabledChanged;
    bool enabled;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        // The previous mode is read and the new one stored in one hold of the lock, so two callers
        // cannot both take the same change for theirs and report it twice.
        const unsigned int previous = static_cast<unsigned int>(m_monitoringMode);
        m_monitoringMode = mode;
        refileMonitoringDemand();
        enabled = static_cast<unsigned int>(mode) != cModeDisabled;
        /* An item not yet in its subscription is counted by the mode it
         * joins with: telling the diagnostics now would count it twice. */
        enabledChanged = (previous != cModeDisabled) != enabled && m_listSubscription != nullptr;
        // Disabling discards samples and queue and forgets that a first value was seen, so
        // enabling again starts from a fresh value. Between Sampling and Reporting nothing is
        // discarded: the queue stays, only its claim to attention changes.
        if (previous != cModeDisabled && !enabled) {
            dropPendingSample();
            m_initialValueSampled = false;
            m_gridAlignedToChanges = false;
            clearDataModificationQueue();
        }
        updateAttentionState();
    }
    if (enabledChanged) reportEnabledToDiagnostics(enabled);
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- first value

bool QxServerDataChangeMonitoredItem::requiresToAskForInitialValue() const {
    // Looks for another enabled item on the same node and attribute that has already sampled; one
    // is enough to answer no. Otherwise the answer depends on whether this item has its first
    // value. The walk along m_nextItem needs the lock, as attaching and detaching items alters
    // that list.
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode != nullptr && static_cast<unsigned int>(m_monitoringMode) != cModeDisabled) {
        for (QxServerMonitoredItem* other = m_listNode->getFirstDataChangeMonitoredItem(); other != nullptr;
             other = other->m_nextItem) {
            if (other == this || !other->isDataChangedItem()) continue;
            if (other->getAttributeId_API() != m_attributeId) continue;
            const QxServerDataChangeMonitoredItem* sibling = static_cast<const QxServerDataChangeMonitoredItem*>(other);
            if (static_cast<unsigned int>(sibling->m_monitoringMode) == cModeDisabled ||
                !sibling->m_initialValueSampled)
                continue;
            KwCmnPointer<QxServerSubscription> siblingSubscription = sibling->m_subscription;
            NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                          "MI " << static_cast<const void*>(this) << " on node "
                                << m_listNode->getNodeId().toString() << " do not ask for initial value");
            NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                          "   Item " << static_cast<const void*>(sibling) << " on sub "
                                     << (siblingSubscription.isNull() ? 0u
                                                                      : siblingSubscription->getSubscriptionId())
                                     << " has sampled value");
            return false;
        }
    }
    return !m_initialValueSampled;
}

void QxServerDataChangeMonitoredItem::sampleInitialValue() {
    // Taken once for the read and the recording of the value, which both need it.
    SyncLock guard(s_LifeTimeSemaphore);
    // One first value per attachment. A failed read leaves the flag false, so a later call tries
    // again.
    if (m_initialValueSampled) return;
    DataValueStruct value;
    const tagEnumStatusCode status = getInitialValue(value);
    if (IsBadOrUncertain(status)) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "Could not retrieve initial attribute value for Monitored Item " << m_monitoredItemId);
        return;
    }
    // GoodCompletesAsynchronously: the value comes through the rights check.
    if (status == OpcUa_GoodCompletesAsynchronously) return;
    /* The Value was read with the same copy an entry makes: the entry may
     * take it over. Other attributes are built by their setters and copied
     * as before. */
    if (static_cast<unsigned int>(m_attributeId) == cAttributeValue) m_ownedSample = &value;
    // Change checking is on, which also means that a user without rights gets nothing here. The
    // pointer to the local value is cleared afterwards because dataChanged can return early
    // without doing so.
    dataChanged(m_attributeId, value, true);
    m_ownedSample = nullptr;
}

DataValueStruct QxServerDataChangeMonitoredItem::getLatestValue() const {
    DataValueStruct latest;
    SyncLock guard(s_LifeTimeSemaphore);
    // The pending sample is newer than anything queued, so it goes first. With neither, the result
    // is an empty value. The report stays in use, hence the copy.
    const DataValueReport* newest = m_pendingSample != nullptr ? m_pendingSample : m_lastQueuedValue;
    if (newest != nullptr) newest->copyTo(latest);
    return latest;
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::getInitialValue(DataValueStruct& out) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    const unsigned int attributeId = static_cast<unsigned int>(m_attributeId);
    // These two depend on the session's user, whom this method does not know, so the node is not
    // asked. checkUserPermission produces the value, and raising attention gets the item looked at
    // while its rights are unchecked.
    if (attributeId == cAttributeUserAccessLevel || attributeId == cAttributeUserExecutable) {
        updateAttentionState();
        return QxStatus(OpcUa_GoodCompletesAsynchronously);
    }
    KwCmnPointer<QxServerBaseNode> node(m_listNode);
    return node->getAttribute_API(m_attributeId, &out);
}

// ---------------------------------------------------------------- rights

void QxServerDataChangeMonitoredItem::checkUserPermission(QxServerSession* session) {
    // Without the session's lock: callers hold the lifetime lock (and more), which the session's lock never comes under.
    const unsigned int sessionNumber = session != nullptr ? session->getSessionNumberUnlocked() : 0;
    SyncLock guard(s_LifeTimeSemaphore);
    // The result holds until reEvaluateUserRights withdraws it, so calling this for each publish
    // costs little.
    if (m_userRightsChecked) return;
    // Without a node there is nothing to protect: the check counts as done, which also stops the
    // item from asking for attention over it.
    if (m_listNode == nullptr) {
        m_userPermissionStatus = QxStatus(OpcUa_Good);
        m_userRightsChecked = true;
        updateAttentionState();
        return;
    }
    KwCmnPointer<QxServerBaseNode> node(m_listNode);
    // A user without session (or without group) has no group's rights.
    const unsigned int userGroup = session != nullptr ? session->getUserGroupIndex_API() : 0xFFFFFFFFu;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const unsigned int attributeId = static_cast<unsigned int>(m_attributeId);
    if (attributeId == cAttributeValue) {
        const tagEnumStatusCode previous = m_userPermissionStatus;
        tagEnumStatusCode status =
            application.isNull()
                ? QxStatus(OpcUa_Good)
                : application->checkUserPermission(node.get(), m_attributeId, userGroup, 1 /* read access */);
        // The plain Bad of the permission check is made specific, because this status reaches the
        // client as the status of a queued entry.
        if (status == OpcUa_Bad) status = QxStatus(OpcUa_BadNotReadable);
        // Another session's security details only for a granted user, as for a Read.
        if (!IsBadOrUncertain(status))
            status = QxServerDiagnostics::checkSecurityDiagnosticsRead(node.get(), sessionNumber, userGroup);
        m_userPermissionStatus = status;
        if (IsBadOrUncertain(status)) {
            // Values read under the earlier rights are discarded when the permission is lost. If
            // it was refused before as well, what is queued are refusals, and they stay. The new
            // status is queued in both cases.
            if (!IsBadOrUncertain(previous)) {
                dropPendingSample();
                clearDataModificationQueue();
            }
            queueStatusValue(status);
        }
    } else if (attributeId == cAttributeUserAccessLevel || attributeId == cAttributeUserExecutable) {
        unsigned char accessLevel = 0;
        unsigned char userAccessLevel = 0;
        if (!application.isNull()) application->getUserAccessLevel(node.get(), userGroup, accessLevel, userAccessLevel);
        DataValueStruct value;
        // One byte carries both answers: the low seven bits are the access rights, the top bit
        // says whether the user may execute. 0x83 gives a UserAccessLevel of 0x03 and a
        // UserExecutable of true.
        if (attributeId == cAttributeUserAccessLevel)
            value.m_value.setUInt8(static_cast<unsigned char>(userAccessLevel & 0x7F));
        else
            value.m_value.setBoolean((userAccessLevel & 0x80) != 0);
        // Only a result that differs from the last queued one is entered. It goes straight to the
        // queue without waiting for a sampling period, and counts as the first value.
        if (checkForDataChange(value)) {
            DataValueReport* report = prepareReport(value);
            if (report != nullptr) {
                m_initialValueSampled = true;
                if (!enqueueDataModification(report)) releaseReport(report);
            }
        }
    }
    m_userRightsChecked = true;
    updateAttentionState();
}

void QxServerDataChangeMonitoredItem::reEvaluateUserRights() {
    /* Value items too: after a change of the session's user or of the node's
     * access group, values read under the old rights must stop. */
    const unsigned int attributeId = static_cast<unsigned int>(m_attributeId);
    if (attributeId != cAttributeUserWriteMask && attributeId != cAttributeUserAccessLevel &&
        attributeId != cAttributeUserExecutable && attributeId != cAttributeValue)
        return;
    SyncLock guard(s_LifeTimeSemaphore);
    // Raises attention, so the rights are checked again. Resetting the status to Good makes a
    // renewed refusal look like a lost permission, and checkUserPermission then discards what was
    // queued under the old rights.
    m_userRightsChecked = false;
    m_userPermissionStatus = QxStatus(OpcUa_Good);
    updateAttentionState();
}

// ---------------------------------------------------------------- attention and triggered state

bool QxServerDataChangeMonitoredItem::updateAttentionState() {
    // An item needs attention when it was triggered, when its rights are unchecked, or when it is
    // reporting and holds a value. An item in Sampling mode with three queued values therefore
    // stays quiet until a linked item triggers it. To be called after each change of one of these
    // inputs.
    SyncLock guard(s_LifeTimeSemaphore);
    const bool reporting = static_cast<unsigned int>(m_monitoringMode) == cModeReporting;
    const bool attention =
        m_triggered || !m_userRightsChecked || (reporting && (m_queueCount > 0 || m_pendingSample != nullptr));
    storeAttention(attention);
    return attention;
}

void QxServerDataChangeMonitoredItem::setTriggered(bool triggered) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (triggered == m_triggered) return;
    const bool previous = m_triggered;
    m_triggered = triggered;
    const bool attention = updateAttentionState();
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "Changing triggered state of item " << m_monitoredItemId << " from " << static_cast<int>(previous)
                                                      << " to " << static_cast<int>(triggered)
                                                      << "(item requires attention: " << static_cast<int>(attention)
                                                      << ")");
}

void QxServerDataChangeMonitoredItem::dataSemanticsChanged() {
    SyncLock guard(s_LifeTimeSemaphore);
    // The next sample gets the semantics bit and marks the change as applied; the queue clears
    // both flags when an entry goes in. A second change while that sample is pending resets the
    // applied mark, so queueing the sample clears nothing and the following sample carries the bit
    // too.
    m_semanticsChanged = true;
    m_semanticsChangeApplied = false;
}

// ---------------------------------------------------------------- values

bool QxServerDataChangeMonitoredItem::checkForDataChange(const DataValueStruct& value) const {
    // Without a value queued before there is nothing to compare with, so the first one counts as a
    // change.
    if (m_lastQueuedValue == nullptr || m_filter == nullptr) return true;
    const DataValueStruct& last = m_lastQueuedValue->m_dataValue;
    const ValueStruct& lastValue = m_lastQueuedValue->value();
    if (static_cast<unsigned int>(m_attributeId) != cAttributeValue) return lastValue.compare(&value.m_value) != 0;
    // The overflow bits are masked because the queue adds them itself: a last value marked for
    // overflow would otherwise look like a status change when the same value comes again.
    const bool statusChanged = (static_cast<unsigned int>(last.m_statusCode) & ~cOverflowBits) !=
                               (static_cast<unsigned int>(value.m_statusCode) & ~cOverflowBits);
    // With an unchanged value and status but a newer source timestamp, trigger 1 says no and
    // trigger 2 says yes. With a deadband, trigger 2 leaves the timestamp out, since otherwise
    // each fresh stamp would get past the deadband.
    switch (m_filter->m_trigger) {
    case 0: return statusChanged;
    case 1: return statusChanged || isDataChanged(lastValue, value.m_value, *m_filter);
    case 2:
        if (statusChanged || isDataChanged(lastValue, value.m_value, *m_filter)) return true;
        if (m_filter->m_deadbandType != 0) return false;
        return last.m_sourceTimestamp != value.m_sourceTimestamp ||
               last.m_sourcePicoseconds != value.m_sourcePicoseconds;
    default:
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid data change trigger has been set.");
        return false;
    }
}

namespace {

// The element at index of a numeric array (or the scalar at 0) as a double.
double NumberAt(unsigned short type, const void* elements, int index) {
    // Callers ask NumericSize first and come here for numeric types only, so what reaches the
    // default case is a Double or a Duration, both stored as double.
    switch (type) {
    case ValueStruct::DataTypeSByte: return static_cast<const signed char*>(elements)[index];
    case ValueStruct::DataTypeByte: return static_cast<const unsigned char*>(elements)[index];
    case ValueStruct::DataTypeInt16: return static_cast<const short*>(elements)[index];
    case ValueStruct::DataTypeUInt16: return static_cast<const unsigned short*>(elements)[index];
    case ValueStruct::DataTypeInt32: return static_cast<const int*>(elements)[index];
    case ValueStruct::DataTypeUInt32: return static_cast<const unsigned int*>(elements)[index];
    case ValueStruct::DataTypeInt64: return static_cast<double>(static_cast<const long long*>(elements)[index]);
    case ValueStruct::DataTypeUInt64:
        return static_cast<double>(static_cast<const unsigned long long*>(elements)[index]);
    case ValueStruct::DataTypeFloat: return static_cast<const float*>(elements)[index];
    default: return static_cast<const double*>(elements)[index];
    }
}

// 0 marks a type without arithmetic; isDataChanged then compares exactly instead of applying the
// deadband. The size also sets how many bytes its memcmp covers, so it must match the stored
// element.
size_t NumericSize(unsigned short type) {
    switch (type) {
    case ValueStruct::DataTypeSByte:
    case ValueStruct::DataTypeByte: return 1;
    case ValueStruct::DataTypeInt16:
    case ValueStruct::DataTypeUInt16: return 2;
    case ValueStruct::DataTypeInt32:
    case ValueStruct::DataTypeUInt32:
    case ValueStruct::DataTypeFloat: return 4;
    case ValueStruct::DataTypeInt64:
    case ValueStruct::DataTypeUInt64:
    case ValueStruct::DataTypeDouble:
    case ValueStruct::DataTypeDuration: return 8;
    default: return 0;
    }
}

bool IsFloating(unsigned short type) {
    return type == ValueStruct::DataTypeFloat || type == ValueStruct::DataTypeDouble ||
           type == ValueStruct::DataTypeDuration;
}

bool NotFinite(unsigned short type, const void* elements, int index) {
    return type == ValueStruct::DataTypeFloat ? isNan(static_cast<const float*>(elements)[index])
                                              : isNan(static_cast<const double*>(elements)[index]);
}

}  // namespace

bool QxServerMonitoredItem::isDataChanged(const ValueStruct& last, const ValueStruct& next,
                                          const DataChangeFilterStruct& filter) {
    // A change of form or type is a change whatever the deadband, and the code below depends on
    // it: it reads both values by the type of the new one.
    if (last.getArrayType() != next.getArrayType() || last.getDataType() != next.getDataType()) return true;
    if (filter.m_deadbandType == 0) return last.compare(&next) != 0;
    if (filter.m_deadbandType != 1 && filter.m_deadbandType != 2) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid filter deadband type.");
        return false;
    }
    const unsigned short type = next.getDataType();
    const size_t size = NumericSize(type);
    const double deadband = filter.m_deadbandValue;
    if (next.getArrayType() == ValueStruct::ArrayTypeScalar) {
        if (size == 0) return last.compare(&next) != 0;
        const void* a = last.getElements();
        const void* b = next.getElements();
        if (a == nullptr || b == nullptr) return last.compare(&next) != 0;
        if (IsFloating(type)) {
            // Equal bits mean unchanged, which also settles a NaN that stays the same NaN. After
            // that a value that is not finite is a change: a difference involving NaN compares
            // false with the deadband, so going from 5 to NaN would go unreported.
            if (std::memcmp(a, b, size) == 0) return false;
            if (NotFinite(type, a, 0) || NotFinite(type, b, 0)) return true;
        }
        // The distance must exceed the deadband: with 10, going from 50 to 60 is no change, to
        // 60.5 it is. As last is the last queued value, slow drift adds up: 55 is ignored after
        // 50, but 61 is reported.
        return std::fabs(NumberAt(type, a, 0) - NumberAt(type, b, 0)) > deadband;
    }
    if (next.getArrayType() == ValueStruct::ArrayTypeArray) {
        if (size == 0) return last.compare(&next) != 0;
        const int count = next.getArrayLength();
        // An array of another length is a change by itself, which also keeps the loop within both
        // arrays. Of equally long ones a single element beyond the deadband is enough. Two empty
        // arrays are equal.
        if (last.getArrayLength() != count) return true;
        if (count < 1) return false;
        const void* a = last.getElements();
        const void* b = next.getElements();
        if (a == nullptr || b == nullptr) return a != b;
        if (std::memcmp(a, b, size * static_cast<size_t>(count)) == 0) return false;
        const bool floating = IsFloating(type);
        for (int i = 0; i < count; ++i) {
            if (floating && (NotFinite(type, a, i) || NotFinite(type, b, i))) return true;
            if (std::fabs(NumberAt(type, a, i) - NumberAt(type, b, i)) > deadband) return true;
        }
        return false;
    }
    NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid value type.");
    return false;
}

unsigned int QxServerDataChangeMonitoredItem::subscriptionId() const {
    return m_subscription.isNull() ? 0 : m_subscription->getSubscriptionId();
}

uint64_t QxServerDataChangeMonitoredItem::tickOf(const DateTimeStruct& serverTime, uint64_t now) const {
    // A value without server time (or before the first sample) belongs to the current tick.
    if (!m_initialValueSampled || serverTime.isNull()) return now;
    // Server times count units of 100 ns, so 10000 make one tick of a millisecond. With a
    // reference tick of 5000, a value stamped 2500000 units after the reference time falls on tick
    // 5250. A time at or before the reference gives the reference tick and keeps the unsigned
    // subtraction from wrapping.
    const unsigned long long time = serverTime.getValue();
    const unsigned long long reference = m_referenceTime.getValue();
    if (time <= reference) return m_referenceTick;
    return m_referenceTick + (time - reference) / 10000ull;
}

bool QxServerDataChangeMonitoredItem::detectTimeJumps(const DateTimeStruct& serverTime, unsigned long long tick) {
    // Only a stamped value after the first sample can disagree with the reference pair.
    if (!m_initialValueSampled || serverTime.isNull()) return false;
    bool jump = false;
    // Three cases are a jump: a time before the reference, a time before the previous value's, and
    // one further ahead of the clock than a sampling interval. An older time that passes the first
    // two tests is merely late and is let through.
    if (serverTime.getValue() < m_referenceTime.getValue()) {
        NALTO_LOG_SRC(TraceLevel::Warning, TraceGroup::Core, cSource,
                      "TimeJump to past: Server time older than reference time.");
        NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                      "ServerTime: " << serverTime.toString() << " ReferenceTime: " << m_referenceTime.toString());
        jump = true;
    } else {
        const DataValueReport* previous = m_pendingSample != nullptr ? m_pendingSample : m_lastQueuedValue;
        if (previous != nullptr && !previous->m_dataValue.m_serverTimestamp.isNull() &&
            serverTime.getValue() < previous->m_dataValue.m_serverTimestamp.getValue()) {
            NALTO_LOG_SRC(TraceLevel::Warning, TraceGroup::Core, cSource,
                          "TimeJump: Server time past of last server timestamp.");
            NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                          "ServerTime: " << serverTime.toString() << " last: "
                                         << previous->m_dataValue.m_serverTimestamp.toString());
            jump = true;
        } else {
            const int64_t interval = WholeMilliseconds(getSamplingInterval());
            const uint64_t calculated = tickOf(serverTime, tick);
            // The unsigned difference turns negative through the cast when the value lies behind
            // the clock. With an interval of 1000 at tick 6000, a value calculated to 7000 gives 0
            // and passes; 7001 gives 1 and is a jump.
            const int64_t ahead = static_cast<int64_t>(calculated - tick) - interval;
            if (ahead <= 0) {
                NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                              (calculated <= tick ? "No TimeJump: Server time in past. SamplingTime: "
                                                  : "No TimeJump: Server time a little in future. SamplingTime: ")
                                  << interval << " calcTick: " << calculated << " actTick: " << tick
                                  << " ReferenceTime: " << m_referenceTime.toString()
                                  << " ServerTime: " << serverTime.toString());
            } else {
                NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource, "TimeJump: Server time too far in future.");
                NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                              "SamplingTime: " << interval << " calcTick: " << calculated << " actTick: " << tick);
                jump = true;
            }
        }
    }
    if (!jump) return false;
    const DateTimeStruct old = m_referenceTime;
    // The pair now maps the current tick to the value's server time.
    const unsigned long long elapsed = (tick - m_referenceTick) * 10000ull;
    m_referenceTime.setValue(serverTime.getValue() > elapsed ? serverTime.getValue() - elapsed : 0);
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "Timejump detected for MI " << m_monitoredItemId << " (" << m_nodeIdToMonitor.toString() << ", "
                                              << static_cast<const void*>(this) << ") Sampling timer expires at: "
                                              << m_samplingTimerExpirationTick << " ReferenceTime: " << old.toString()
                                              << " -> " << m_referenceTime.toString());
    return true;
}

void QxServerDataChangeMonitoredItem::calculateNextSamplingInterval(unsigned long long tick) {
    // Before the first value there is no period to continue; dataChanged sets the first expiration
    // itself.
    if (!m_initialValueSampled) return;
    const uint64_t step = static_cast<uint64_t>(WholeMilliseconds(getSamplingInterval()));
    const uint64_t before = m_samplingTimerExpirationTick;
    // Without an interval the timer is due at the value's own tick, so the next value at that tick
    // or later finds it expired and no period holds samples back.
    if (step == 0) {
        m_samplingTimerExpirationTick = tick;
    } else {
        // Inside the running period the timer stays. Once due, it moves on in whole steps to the
        // first point after the tick: due at 1000 with a step of 250 and a tick of 1600, it adds
        // 250 * (600 / 250 + 1) = 750 and becomes 1750. The grid keeps its phase after long gaps.
        if (static_cast<int64_t>(tick - m_samplingTimerExpirationTick) < 0) return;
        m_samplingTimerExpirationTick += step * ((tick - m_samplingTimerExpirationTick) / step + 1);
    }
    if (before != m_samplingTimerExpirationTick)
        NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                      "NextSamplingInterval: MI " << m_monitoredItemId << " in Subscription " << subscriptionId()
                                                  << " m_samplingTimerExpirationTick " << m_samplingTimerExpirationTick
                                                  << " referenceTime: " << m_referenceTime.toString()
                                                  << " referenceTicks: " << m_referenceTick);
}

void QxServerDataChangeMonitoredItem::alignGridToChange(unsigned long long tick) {
    m_gridAlignedToChanges = true;
    // Puts the end of the period half an interval after the change. With 100 ms and a change at
    // 1000 the period ends at 1050, so a source changing every 100 ms hits the middle of each
    // period, and small jitter does not put two changes into one and lose the first. Below 2 ms
    // there is no half to use.
    const uint64_t step = static_cast<uint64_t>(WholeMilliseconds(getSamplingInterval()));
    if (step < 2) return;
    m_samplingTimerExpirationTick = tick + step / 2;
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "Sampling grid of MI " << m_monitoredItemId << " in Subscription " << subscriptionId()
                                         << " aligned to a change at " << tick
                                         << ": m_samplingTimerExpirationTick " << m_samplingTimerExpirationTick);
}

bool QxServerDataChangeMonitoredItem::hasSamplingTimerExpired(unsigned long long tick) const {
    // Compared through a signed difference: due at 1000, tick 999 gives -1 and is not expired,
    // 1000 gives 0 and is. A pending sample older than the reference time also counts as expired,
    // because its place in the current period can no longer be worked out.
    bool expired = static_cast<int64_t>(tick - m_samplingTimerExpirationTick) >= 0;
    if (!expired && m_pendingSample != nullptr && !m_pendingSample->m_dataValue.m_serverTimestamp.isNull() &&
        m_pendingSample->m_dataValue.m_serverTimestamp.getValue() < m_referenceTime.getValue())
        expired = true;
    return expired;
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::samplingTimerExpired() {
    SyncLock guard(s_LifeTimeSemaphore);
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "Sampling timer of Monitored Item " << m_monitoredItemId << " in Subscription " << subscriptionId()
                                                      << " expired.");
    return enqueueSampledValue();
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::enqueueSampledValue() {
    // A period without a sample is normal and is no failure, hence a good status.
    if (m_pendingSample == nullptr) {
        NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                      "No sample received for Monitored Item " << m_monitoredItemId << " in Subscription "
                                                               << subscriptionId());
        return QxStatus(OpcUa_GoodNoData);
    }
    DataValueReport* sample = m_pendingSample;
    m_pendingSample = nullptr;
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "Enqueue sampled value in Data Modification queue of MI " << m_monitoredItemId << " in Subscription "
                                                                            << subscriptionId());
    // The queue's answer needs no test. If it took the sample, the queue bits keep the report
    // alive and releaseReport does nothing; if not, no bit is left once the pending one is
    // cleared, and the report is retired. The pending bit must go before the release.
    enqueueDataModification(sample);
    sample->m_roles &= static_cast<unsigned char>(~cRolePendingSample);
    releaseReport(sample);
    return QxStatus(OpcUa_Good);
}

void QxServerDataChangeMonitoredItem::rememberSampledValue(const DataValueStruct& value, unsigned long long tick,
                                                           DataValueStruct* movable) {
    // A newer value replaces the sample still waiting, so of several changes within one period
    // only the last reaches the queue.
    forgetSampledValue();
    DataValueReport* report = prepareReport(value, movable);
    if (report != nullptr) {
        report->m_roles |= cRolePendingSample;
        if (m_semanticsChanged) {
            report->m_dataValue.m_statusCode = static_cast<tagEnumStatusCode>(
                static_cast<unsigned int>(report->m_dataValue.m_statusCode) | cSemanticsChangedBit);
            m_semanticsChangeApplied = true;
        }
        m_pendingSample = report;
        NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                      "Received sample for MonitoredItem " << m_monitoredItemId << " ServerTime: "
                                                           << value.m_serverTimestamp.toString()
                                                           << " TickCount: " << tick);
    }
    // Runs even if no report could be had, so the grid advances with the values and not with the
    // memory available.
    calculateNextSamplingInterval(tick);
}

// Drops the sample without queueing it. The pointer and its role bit are cleared before the
// release, which does nothing to a report that still has a role.
void QxServerDataChangeMonitoredItem::forgetSampledValue() {
    if (m_pendingSample == nullptr) return;
    DataValueReport* sample = m_pendingSample;
    m_pendingSample = nullptr;
    sample->m_roles &= static_cast<unsigned char>(~cRolePendingSample);
    releaseReport(sample);
}

void QxServerDataChangeMonitoredItem::preparePublishing(unsigned long long tick) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (static_cast<unsigned int>(m_monitoringMode) == cModeDisabled) return;
    if (m_listNode == nullptr) {
        NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource,
                      "preparePublishing of Monitored Item " << m_monitoredItemId << " with deleted server node");
        forgetSampledValue();
        return;
    }
    // After a refusal only the status queued by the rights check goes out, and a sample stays
    // where it is.
    if (m_userPermissionStatus != OpcUa_Good) return;
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                  "preparePublishing of Monitored Item " << m_monitoredItemId << " at " << tick);
    // Brings out the last sample when no further value follows. Without this, a value that changes
    // once and then rests would wait in the pending place until the next change.
    if (hasSamplingTimerExpired(tick)) samplingTimerExpired();
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::dataChanged(tagEnumAttributeId attributeId,
                                                               const DataValueStruct& value, bool checkChange) {
    const unsigned int own = static_cast<unsigned int>(m_attributeId);
    const unsigned int delivered = static_cast<unsigned int>(attributeId);
    // The User attributes have no deliveries of their own here: a change of WriteMask, Executable
    // or AccessLevel makes the matching User item check its rights again. The delivered value
    // itself is not taken, which the BadInvalidArgument below says.
    const bool userRedirect = (own == cAttributeUserWriteMask && delivered == cAttributeWriteMask) ||
                              (own == cAttributeUserExecutable && delivered == cAttributeExecutable) ||
                              (own == cAttributeUserAccessLevel && delivered == cAttributeAccessLevel);
    if (delivered != own && !userRedirect) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    if (static_cast<unsigned int>(m_monitoringMode) == cModeDisabled || m_scheduledForRemoval)
        return QxStatus(OpcUa_BadInvalidState);
    if (userRedirect) {
        reEvaluateUserRights();
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Applies to checked deliveries only; a caller that passes checkChange as false gets past the
    // rights as well as the filter.
    if (checkChange && IsBadOrUncertain(m_userPermissionStatus)) return QxStatus(OpcUa_BadUserAccessDenied);

    DataValueStruct subset;
    const DataValueStruct* used = &value;
    // With an index range the item works on the selected part alone, so a change elsewhere in the
    // array does not count. The timestamps are carried over by hand because getSubset fills only
    // the value, and the jump test and the sampling grid need the server time.
    if (m_indexRange != nullptr && own == cAttributeValue) {
        subset.m_statusCode = value.m_value.getSubset(subset.m_value, m_indexRange);
        subset.m_sourceTimestamp = value.m_sourceTimestamp;
        subset.m_serverTimestamp = value.m_serverTimestamp;
        subset.m_sourcePicoseconds = value.m_sourcePicoseconds;
        subset.m_serverPicoseconds = value.m_serverPicoseconds;
        used = &subset;
    }

    // Read once, so the jump test, the reference pair and the expiration of this delivery rest on
    // the same moment.
    const uint64_t tick = currentTick();
    // The grid a time jump sets is aligned again at the next change, not at this one.
    bool aligning = m_initialValueSampled && !m_gridAlignedToChanges;
    if (detectTimeJumps(used->m_serverTimestamp, tick)) {
        NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource, "TimeJump in server time detected");
        // The pending sample belongs to the old time line and is queued before the reference
        // changes. The pair and the period then start afresh from this value, as they do for a
        // first one.
        enqueueSampledValue();
        m_referenceTime = used->m_serverTimestamp;
        m_referenceTick = tick;
        m_samplingTimerExpirationTick = tick + static_cast<uint64_t>(WholeMilliseconds(getSamplingInterval()));
        m_gridAlignedToChanges = false;
        aligning = false;
    }
    const uint64_t valueTick = tickOf(used->m_serverTimestamp, tick);
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource,
                  "DataChanged MI ID: " << m_monitoredItemId << " ServerTime: " << used->m_serverTimestamp.toString()
                                        << " actTick: " << tick << " calTick: " << valueTick);
    // The earlier sample is queued before the new value is compared, since the comparison uses the
    // last queued value. With 5 queued, 7 pending and the period over, a new 5 differs from the 7
    // just queued and is kept.
    const bool expired = hasSamplingTimerExpired(valueTick);
    if (expired) samplingTimerExpired();

    if (!checkChange || checkForDataChange(*used)) {
        // Linked items are triggered by an accepted change only; a value inside the deadband does
        // not reach this line.
        triggerReportedItems();
        // A first value sampleInitialValue gave up moves into the entry (it is not read again below).
        DataValueStruct* movable = used == &value && m_ownedSample == &value ? m_ownedSample : nullptr;
        m_ownedSample = nullptr;
        rememberSampledValue(*used, valueTick, movable);
        // Comes after rememberSampledValue, which moves the expiration along the old grid; the
        // alignment has to overwrite that result.
        if (aligning) alignGridToChange(valueTick);
        // A first value sets the reference pair and the first expiration. This comes after the
        // sample is stored, because the flag being false until then keeps
        // calculateNextSamplingInterval from working on an unset timer. A value without server
        // time takes the current time as reference.
        if (!m_initialValueSampled) {
            m_initialValueSampled = true;
            m_referenceTime = used->m_serverTimestamp.isNull() ? DateTimeStruct::utcNow() : used->m_serverTimestamp;
            m_referenceTick = tick;
            m_samplingTimerExpirationTick = tick + static_cast<uint64_t>(WholeMilliseconds(getSamplingInterval()));
            NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                          "Reset baseline of sampling timer for Monitored Item "
                              << m_monitoredItemId << " in Subscription " << subscriptionId()
                              << ". Sampling timer expires at: " << m_samplingTimerExpirationTick
                              << " referenceTime: " << m_referenceTime.toString()
                              << " referenceTicks: " << m_referenceTick);
        }
        updateAttentionState();
        return QxStatus(OpcUa_Good);
    }
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource,
                  "DataChanged MI ID: " << m_monitoredItemId << " new value within dead band of last notified value");
    // The value went back to what was queued last before the period ended, so the waiting sample
    // is out of date. With 5 queued and 7 pending, a new 5 within the period removes the 7 and
    // nothing is reported.
    if (!expired && m_pendingSample != nullptr) {
        NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource,
                      "DataChanged MI ID: " << m_monitoredItemId << " forget already sampled value due to dead band");
        forgetSampledValue();
    }
    updateAttentionState();
    return QxStatus(OpcUa_GoodDataIgnored);
}

DataValueReport* QxServerDataChangeMonitoredItem::prepareReport(const DataValueStruct& value,
                                                                DataValueStruct* movable) {
    DataValueReport* report = nullptr;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        // The spare is taken before the shared pool is asked. What is returned has no role and
        // belongs to the caller, who must hand it to the queue, keep it as the pending sample or
        // release it; null means no report or a failed copy.
        report = m_spareReport;
        m_spareReport = nullptr;
    }
    if (report == nullptr) report = SynchedReusableItemServer<DataValueReport>::take(s_DataValueReportServer);
    if (report == nullptr) return nullptr;
    // A reused report still carries the state of its last use; an old role bit would keep it from
    // being released.
    report->m_roles = 0;
    report->m_pNext = report->m_pPrevious = nullptr;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    DataValueStruct& entry = report->m_dataValue;
    /* A value that the node hands to many items at once: the entry shares
     * the one copy the first item made. */
    QxSharedValue* shared = movable == nullptr ? QxSharedSampleScope::sharedFor(value) : nullptr;
    if (shared != nullptr) {
        entry.clear();
        CopyStatusAndTimestamps(entry, value);
        report->m_shared = shared;
    } else if (movable == &value && entry.m_mergeTexts == 0 && movable->m_mergeTexts == 0) {
        // What set() would do, with the Variant taken over: the entry's own (empty after clear) goes to movable.
        entry.clear();
        CopyStatusAndTimestamps(entry, value);
        entry.m_value.swap(movable->m_value);
    } else {
        status = entry.set(value);
    }
    if (IsBad(status)) {
        NALTO_LOG_SRC(TraceLevel::Fatal, TraceGroup::Core, cSource,
                      "Failed to copy data value: " << StatusName(status));
        SynchedReusableItemServer<DataValueReport>::giveBack(s_DataValueReportServer, report);
        return nullptr;
    }
    // Measured after the value is in place, because the queue's byte count and budget work with
    // the report's size from here on.
    report->measure();
    return report;
}

void QxServerDataChangeMonitoredItem::releaseReport(DataValueReport* report) {
    // Does nothing while a role is left, so it can be called whenever one part of a report ends:
    // an entry that was delivered but is still the last queued value survives. The first report
    // retired becomes the spare, further ones return to the pool.
    if (report == nullptr || report->m_roles != 0) return;
    report->m_pNext = report->m_pPrevious = nullptr;
    if (m_spareReport == nullptr) {
        report->clear();  // the value's own memory goes now, not with the next sample
        m_spareReport = report;
        return;
    }
    SynchedReusableItemServer<DataValueReport>::giveBack(s_DataValueReportServer, report);
}

namespace {
void MarkOverflow(DataValueReport* report) {
    report->m_dataValue.m_statusCode = static_cast<tagEnumStatusCode>(
        static_cast<unsigned int>(report->m_dataValue.m_statusCode) | QxServerDataChangeMonitoredItem::cOverflowBits);
}
}  // namespace

bool QxServerDataChangeMonitoredItem::enqueueDataModification(DataValueReport* report) {
    if (report == nullptr) return false;
    SyncLock guard(s_LifeTimeSemaphore);
    // False means the report was not taken and stays the caller's to release.
    if (!m_fullyConstructed || m_scheduledForRemoval) return false;
    if (m_queueCapacity == 0) m_queueCapacity = 1;
    bool overflow = false;
    /* A queue with room whose session or server is at its budget of queued
     * notifications (entries or bytes) counts as full: entries make room by
     * the discard rule until the new one fits. */
    bool atBudget =
        m_queueCount > 0 && m_queueCount < m_queueCapacity && !notificationBudgetHasRoom(report->m_bytes);
    // Each removal is charged at once and the budget asked again, so no more is discarded than
    // needed. The loop ends with an empty queue at the latest, and the new entry is taken then
    // even over budget: an item can hold one value at any time.
    while (m_queueCount > 0 && (m_queueCount >= m_queueCapacity || atBudget)) {
        // With capacity 3, A B C queued and D arriving, discarding the oldest drops A and leaves B
        // C D; otherwise C goes and leaves A B D.
        DataValueReport* removed = m_discardOldest ? m_queueFirst : m_queueLast;
        if (removed->m_pPrevious != nullptr)
            removed->m_pPrevious->m_pNext = removed->m_pNext;
        else
            m_queueFirst = removed->m_pNext;
        if (removed->m_pNext != nullptr)
            removed->m_pNext->m_pPrevious = removed->m_pPrevious;
        else
            m_queueLast = removed->m_pPrevious;
        --m_queueCount;
        m_queuedBytes -= removed->m_bytes;
        // The entry removed may also be the last queued value. It then keeps that role and lives
        // on until the new report takes the role over below.
        removed->m_roles &= static_cast<unsigned char>(~cRoleQueued);
        releaseReport(removed);
        overflow = true;
        chargeQueuedNotifications(m_queueCount);
        atBudget = m_queueCount > 0 && !notificationBudgetHasRoom(report->m_bytes);
    }
    // With a queue of one, being replaced is the normal course and no overflow. Otherwise the mark
    // sits next to the gap: on the entry that is now the oldest, or on the new one when the newest
    // are discarded or the queue was emptied.
    if (overflow && m_queueCapacity >= 2) {
        MarkOverflow(m_discardOldest && m_queueFirst != nullptr ? m_queueFirst : report);
        reportOverflow();
    }
    // Only one report is the last queued value. The former one is retired now if it was delivered
    // already, or stays in the queue as an ordinary entry.
    if (m_lastQueuedValue != nullptr) {
        DataValueReport* previous = m_lastQueuedValue;
        m_lastQueuedValue = nullptr;
        previous->m_roles &= static_cast<unsigned char>(~cRoleLastQueued);
        releaseReport(previous);
    }
    report->m_pPrevious = m_queueLast;
    report->m_pNext = nullptr;
    if (m_queueLast != nullptr)
        m_queueLast->m_pNext = report;
    else
        m_queueFirst = report;
    m_queueLast = report;
    ++m_queueCount;
    m_queuedBytes += report->m_bytes;
    report->m_roles |= cRoleQueued | cRoleLastQueued;
    m_lastQueuedValue = report;
    chargeQueuedNotifications(m_queueCount);
    // The pending semantics change is settled only if a sample has carried its bit; an entry
    // queued before that leaves it for the next sample.
    if (m_semanticsChanged && m_semanticsChangeApplied) m_semanticsChanged = m_semanticsChangeApplied = false;
    return true;
}

// Counts towards the diagnostics of the session and subscription; an item without a subscription
// has nobody to count for.
void QxServerDataChangeMonitoredItem::reportOverflow() {
    if (m_subscription.isNull()) return;
    // Called under the lifetime lock: the session's own lock, which comes first, is not taken here.
    NodeIdStruct sessionId;
    if (QxStatusIsBad(m_subscription->getSessionNodeId(sessionId))) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "Could not retrieve session id for subscription " << subscriptionId());
        return;
    }
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (!diagnostics.isNull()) diagnostics->onMonitoringQueueOverflow(sessionId, subscriptionId());
}

void QxServerDataChangeMonitoredItem::shrinkQueue() {
    // With A B C D queued and a new capacity of 2, D is set aside and one other may stay:
    // discarding the oldest leaves C D with the mark on C, otherwise A D with the mark on D.
    if (m_queueCount <= m_queueCapacity || m_queueLast == nullptr) return;
    // The newest value always survives: it leaves the queue while the others are discarded.
    DataValueReport* newest = m_queueLast;
    m_queueLast = newest->m_pPrevious;
    if (m_queueLast != nullptr)
        m_queueLast->m_pNext = nullptr;
    else
        m_queueFirst = nullptr;
    --m_queueCount;
    m_queuedBytes -= newest->m_bytes;
    newest->m_pNext = newest->m_pPrevious = nullptr;
    // An earlier mark on the newest entry is taken off because the mark is placed anew at the end,
    // according to the gap this call makes.
    newest->m_dataValue.m_statusCode = static_cast<tagEnumStatusCode>(
        static_cast<unsigned int>(newest->m_dataValue.m_statusCode) & ~cOverflowBits);
    // One place is reserved for the newest entry, which is put back after the loop.
    const unsigned long long keep = m_queueCapacity > 0 ? m_queueCapacity - 1 : 0;
    while (m_queueCount > keep && m_queueFirst != nullptr) {
        DataValueReport* removed = m_discardOldest ? m_queueFirst : m_queueLast;
        if (removed->m_pPrevious != nullptr)
            removed->m_pPrevious->m_pNext = removed->m_pNext;
        else
            m_queueFirst = removed->m_pNext;
        if (removed->m_pNext != nullptr)
            removed->m_pNext->m_pPrevious = removed->m_pPrevious;
        else
            m_queueLast = removed->m_pPrevious;
        --m_queueCount;
        m_queuedBytes -= removed->m_bytes;
        removed->m_roles &= static_cast<unsigned char>(~cRoleQueued);
        releaseReport(removed);
    }
    newest->m_pPrevious = m_queueLast;
    if (m_queueLast != nullptr)
        m_queueLast->m_pNext = newest;
    else
        m_queueFirst = newest;
    m_queueLast = newest;
    ++m_queueCount;
    m_queuedBytes += newest->m_bytes;
    // Charged once, after the newest entry is back, so the budget sees the final count and bytes
    // and not the moment when it was out of the queue.
    chargeQueuedNotifications(m_queueCount);
    if (m_queueCapacity >= 2) MarkOverflow(m_discardOldest ? m_queueFirst : newest);
}

void QxServerDataChangeMonitoredItem::clearDataModificationQueue() {
    SyncLock guard(s_LifeTimeSemaphore);
    // Forgetting the last queued value makes the next value count as a change whatever it is. If
    // that report is still in the queue, its queued role keeps it alive until the loop reaches it.
    if (m_lastQueuedValue != nullptr) {
        DataValueReport* last = m_lastQueuedValue;
        m_lastQueuedValue = nullptr;
        last->m_roles &= static_cast<unsigned char>(~cRoleLastQueued);
        releaseReport(last);
    }
    while (m_queueFirst != nullptr) {
        DataValueReport* entry = m_queueFirst;
        // The successor is read before the release, which clears the entry's links and may give it
        // to the pool.
        m_queueFirst = entry->m_pNext;
        entry->m_roles &= static_cast<unsigned char>(~cRoleQueued);
        releaseReport(entry);
    }
    m_queueLast = nullptr;
    m_queueCount = 0;
    m_queuedBytes = 0;
    chargeQueuedNotifications(0);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::dequeueDataModification(DataValueStruct& out) {
    SyncLock guard(s_LifeTimeSemaphore);
    DataValueReport* entry = m_queueFirst;
    // An empty queue is answered with BadNothingToDo and leaves out untouched.
    if (entry == nullptr) return QxStatus(OpcUa_BadNothingToDo);
    m_queueFirst = entry->m_pNext;
    if (m_queueFirst != nullptr)
        m_queueFirst->m_pPrevious = nullptr;
    else
        m_queueLast = nullptr;
    --m_queueCount;
    m_queuedBytes -= entry->m_bytes;
    chargeQueuedNotifications(m_queueCount);
    // With A and B queued, A has no role left after this and is moved out. B is still the last
    // queued value, so it is copied and stays for the next comparison; the release below then does
    // nothing to it.
    entry->m_roles &= static_cast<unsigned char>(~cRoleQueued);
    /* An entry that plays no other role hands its value over (its own, or
     * a shared one nobody else holds any more); one kept as the last queued
     * value is copied. */
    const tagEnumStatusCode status = entry->m_roles == 0 ? entry->moveTo(out) : entry->copyTo(out);
    // Taking the last entry can end the item's need for attention, so the state is worked out
    // again after the count has gone down.
    updateAttentionState();
    releaseReport(entry);
    return status;
}

// Carries a status to the client without a value. It goes past the filter and the sampling period,
// so a refusal is queued even right after another value.
void QxServerDataChangeMonitoredItem::queueStatusValue(tagEnumStatusCode status) {
    DataValueStruct value;
    value.m_statusCode = status;
    value.m_sourceTimestamp = value.m_serverTimestamp = DateTimeStruct::utcNow();
    DataValueReport* report = prepareReport(value);
    if (report != nullptr && !enqueueDataModification(report)) releaseReport(report);
}
