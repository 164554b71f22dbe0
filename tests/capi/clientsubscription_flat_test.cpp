/* The flat client subscription and monitored item functions: every
 * function's answer to a null handle, checked against the export lists;
 * construction and settings over the real core; and the operations over a
 * scripted core answering Good, Uncertain and Bad: the result, the status
 * out-parameter, the arguments the core got and the trace records. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientRedundantMonitoredItemApi.h"
#include "capi/QxClientRedundantSubscriptionApi.h"
#include "capi/QxClientSubscriptionApi.h"
#include "core/application/ApiObject.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/nodeidstruct.h"
#include "library_marked_running.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "test_status.h"
#include "tests/capi/refusing_allocator.h"

namespace clientsubscription_flat_test {

namespace {

// The expected codes are held as plain unsigned int, the type of the status out-parameter, so
// EXPECT_EQ compares equal types and the enum casts stay inside the scripted core and Name.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cOutOfMemory = OpcUa_BadOutOfMemory;
constexpr unsigned int cTimeout = OpcUa_BadTimeout;
constexpr unsigned int cUncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
// Starting value for every out-parameter that might stay untouched. None of the functions is
// expected to write it, so finding it after a call means the call wrote nothing.
constexpr unsigned int cUnset = 0x12345678u;

// Gives the text the flat layer puts at the end of an error record. Using the library's own
// function for the expected text keeps the tests free of spelled-out status names.
std::string Name(unsigned int status) { return QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)); }

/* The Api group's records while it lives, as "I:<text>" (Info) or
 * "E:<text>" (Error), and the Core group's errors as "C:<text>". */
class Records {
public:
    // The appender is built before m_mutex and m_lines, which are declared after m_appender. That
    // works because its constructor only binds the reference to this object, and no record can
    // reach it until addAppender runs in the body, when all members exist.
    Records() : m_appender(new Appender(*this)) {
        // The logger is a single shared instance, so the old one is thrown away first; otherwise
        // appenders and levels set earlier would stay in force. For the same reason two Records
        // must not live at once: the second would destroy the logger the first listens to.
        NaltoUtil::Logger::destroy();
        NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
        logger->addAppender(m_appender);
        // Core is enabled at Error and Api at All, which is why log needs only one prefix for Core
        // but two for Api.
        logger->enableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::Error);
        logger->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    }
    // Destroying the logger also destroys the appender it owns. This body runs before the members
    // are destroyed, so no record arrives once m_mutex and m_lines are gone.
    ~Records() { NaltoUtil::Logger::destroy(); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // Returns the records written since the previous call and leaves the list empty. Tests use it
    // both to check a step exactly and, with the result ignored, to drop the records of
    // preparatory calls.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    // Passes each log event on to the owning Records. As a nested class it may use the owner's
    // private mutex and list.
    class Appender : public NaltoUtil::LogAppender {
    public:
        explicit Appender(Records& owner) : m_owner(owner) {}
        // Builds one line per event: an Api event at Info with the message
        // "Subscription::connect(...) " becomes "I:Subscription::connect(...) ". Any other Api
        // level is labelled "E:", so an unexpected warning or debug record also shows up and fails
        // an exact comparison.
        void log(const NaltoUtil::LogEvent& event) override {
            std::string prefix = "C:";
            if (event.group() == NaltoUtil::TraceGroup::Api)
                prefix = event.level() == NaltoUtil::TraceLevel::Info ? "I:" : "E:";
            // Records can come from the event thread as well as from the test's own thread, so the
            // list is changed only under the lock.
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_owner.m_lines.push_back(prefix + event.message());
        }
        // The lines belong to the owner and must stay readable, so there is nothing to close here.
        void close() override {}

    private:
        // The owner has to outlive the appender, which the owner's destructor ensures by
        // destroying the logger first.
        Records& m_owner;
    };

    Appender* m_appender;  // owned by the logger
    // Guards m_lines between take on the test's thread and log on whichever thread writes the
    // record.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

using Lines = std::vector<std::string>;

// The entry record and, for a bad status, the error record of an operation.
Lines OperationLines(const std::string& text, unsigned int status) {
    // The text already ends in a space, so the status name can follow it directly in the error
    // record below.
    Lines lines{"I:" + text};
    // The top bit of an OPC UA status marks the bad severity. BadInternalError, 0x80020000, has it
    // and yields two lines; an Uncertain code starts with 0x4, lacks it and yields the entry line
    // alone.
    if ((status & 0x80000000u) != 0) lines.push_back("E:Error result from API call " + text + Name(status));
    return lines;
}

// One function called with a null handle (and null or zero elsewhere).
struct NullRow {
    // Must be spelled exactly like the exported function, since the coverage test looks it up in
    // the export lists. It also labels the row in a failure message.
    const char* name;
    // Gets the address of the test's status variable. Rows whose function has no status
    // out-parameter ignore it, which leaves cUnset in the variable.
    std::function<unsigned int(unsigned int*)> call;
    // The direct return value: 0 for the operations that report through the out-parameter, the
    // error code itself for most others.
    unsigned int result;
    unsigned int status;  // what the status out-parameter holds afterwards (cUnset: none)
    Lines lines;
};

// Turns a returned pointer into a number so that the functions returning an address fit the same
// row type. A null pointer gives 0, anything else 1.
unsigned int IsNull(const void* p) { return p == nullptr ? 0u : 1u; }

// For operations with a status out-parameter. The caller writes s among the arguments, and it
// names the lambda's own parameter. The call itself returns 0, cInternal goes to the status, and
// both the entry and the error record are expected.
#define SUB_OP(fn, text, ...) \
    {#fn, [](unsigned int* s) { return fn(nullptr, __VA_ARGS__); }, 0u, cInternal, OperationLines(text, cInternal)}
// For functions that answer by return value and write no record at all on a null handle. The
// expected result is passed in because not all of them answer with the same code.
#define SUB_PLAIN(fn, result, ...) \
    {#fn, [](unsigned int*) { return fn(nullptr, __VA_ARGS__); }, result, cUnset, {}}
// For functions that write their entry record but no error record, and return cInternal directly.
// The text must be a string literal, because it is joined to "I:" by the compiler.
#define SUB_ENTRY(fn, text, ...) \
    {#fn, [](unsigned int*) { return fn(nullptr, __VA_ARGS__); }, cInternal, cUnset, {"I:" text}}

// Real targets for the out-parameters, so that the null handle is what is wrong with the call and
// not a missing out-parameter. They are at namespace scope because the lambdas in the table
// capture nothing. Their contents are not checked.
unsigned int g_u32 = 0;
double g_double = 0;
bool g_bool = false;
unsigned char g_byte = 0;
void* g_handle = nullptr;
// Targets for the functions that hand back arrays. With a null handle no array is expected, so
// nothing is freed after the table has run.
void** g_items = nullptr;
unsigned int* g_statuses = nullptr;

// One row per exported function that takes a handle. The functions taking nothing but the handle
// are written out by hand, because the macros put a comma after nullptr and need at least one more
// argument. Note the differences between families: the plain subscription's settings write no
// record, the redundant ones write the entry record. A new export needs a row here, or the
// coverage test fails.
const NullRow cNullRows[] = {
    SUB_PLAIN(QxCSubscriptionGetSession, cInternal, &g_handle),
    SUB_PLAIN(QxCSubscriptionGetPublishingInterval, cInternal, &g_double),
    SUB_PLAIN(QxCSubscriptionSetPublishingInterval, cInternal, 100.0),
    SUB_PLAIN(QxCSubscriptionGetRevisedPublishingInterval, cInternal, &g_double),
    SUB_PLAIN(QxCSubscriptionGetLifeTimeCount, cInternal, &g_u32),
    SUB_PLAIN(QxCSubscriptionSetLifeTimeCount, cInternal, 5),
    SUB_PLAIN(QxCSubscriptionGetRevisedLifeTimeCount, cInternal, &g_u32),
    SUB_PLAIN(QxCSubscriptionGetMaxKeepAliveCount, cInternal, &g_u32),
    SUB_PLAIN(QxCSubscriptionSetMaxKeepAliveCount, cInternal, 5),
    SUB_PLAIN(QxCSubscriptionGetRevisedMaxKeepAliveCount, cInternal, &g_u32),
    SUB_PLAIN(QxCSubscriptionGetMaxNotificationsPerPublish, cInternal, &g_u32),
    SUB_PLAIN(QxCSubscriptionSetMaxNotificationsPerPublish, cInternal, 5),
    SUB_PLAIN(QxCSubscriptionGetPublishingEnabled, cInternal, &g_bool),
    SUB_PLAIN(QxCSubscriptionSetPublishingEnabled, cInternal, true),
    SUB_PLAIN(QxCSubscriptionGetPriority, cInternal, &g_byte),
    SUB_PLAIN(QxCSubscriptionSetPriority, cInternal, 3),
    SUB_PLAIN(QxCSubscriptionGetId, cInternal, &g_u32),
    SUB_PLAIN(QxCSubscriptionGetDiagnosticInformation, cInvalidArgument, &g_u32, &g_u32, &g_u32, &g_u32),
    SUB_ENTRY(QxCSubscriptionGetMonitoredItems, "Subscription::getMonitoredItems(...) ", &g_u32, &g_items),
    SUB_OP(QxCSubscriptionRemoveAllMonitoredItems, "Subscription::removeAllMonitoredItems(...) ", s),
    SUB_ENTRY(QxCSubscriptionConnectMonitoredItems, "Subscription::connectMonitoredItems(...) ", 0, nullptr,
              &g_statuses),
    SUB_OP(QxCSubscriptionConnect, "Subscription::connect(...) ", true, s),
    SUB_OP(QxCSubscriptionDisconnect, "Subscription::disconnect(...) ", s),
    SUB_OP(QxCSubscriptionAddMonitoredItems, "Subscription::addMonitoredItems(...) ", 0, nullptr, s),
    SUB_OP(QxCSubscriptionRemoveMonitoredItems, "Subscription::removeMonitoredItems(...) ", 0, nullptr, s),
    SUB_OP(QxCSubscriptionUpdateMonitoredItems, "Subscription::updateMonitoredItems(...) ", 0, nullptr, s),
    SUB_OP(QxCSubscriptionUpdateChangedMonitoredItems, "Subscription::updateChangedMonitoredItems(...) ", s),
    SUB_OP(QxCSubscriptionEnablePublishing, "Subscription::enablePublishing(...) ", s),
    SUB_OP(QxCSubscriptionDisablePublishing, "Subscription::disablePublishing(...) ", s),
    SUB_OP(QxCSubscriptionUpdate, "Subscription::update(...) ", s),
    SUB_ENTRY(QxCSubscriptionIsConnected, "Subscription::isConnected(...) ", &g_bool),
    SUB_OP(QxCSubscriptionSetAllMonitoredItemsMonitoringMode, "Subscription::setAllMonitoredItemsMonitoringMode(...) ",
           2, s),
    SUB_OP(QxCSubscriptionSetMonitoredItemsMonitoringMode, "Subscription::setMonitoredItemsMonitoringMode(...) ", 0,
           nullptr, 2, s),
    SUB_ENTRY(QxCSubscriptionEnableRepublish, "Subscription::enableRepublishing(...) ", true),

    SUB_PLAIN(QxCMonitoredItemGetSubscription, cInternal, &g_handle),
    {"QxCMonitoredItemGetNodeIdHandle", [](unsigned int*) { return IsNull(QxCMonitoredItemGetNodeIdHandle(nullptr)); },
     0u, cUnset, {}},
    SUB_PLAIN(QxCMonitoredItemSetNodeId, cInternal, nullptr),
    SUB_PLAIN(QxCMonitoredItemGetAttributeId, cInternal, &g_u32),
    SUB_PLAIN(QxCMonitoredItemSetAttributeId, cInternal, 13),
    {"QxCMonitoredItemGetIndexRangeHandle",
     [](unsigned int*) { return IsNull(QxCMonitoredItemGetIndexRangeHandle(nullptr)); }, 0u, cUnset, {}},
    SUB_PLAIN(QxCMonitoredItemSetIndexRange, cInternal, nullptr),
    SUB_PLAIN(QxCMonitoredItemGetMonitoringMode, cInternal, &g_u32),
    SUB_PLAIN(QxCMonitoredItemSetMonitoringMode, cInternal, 2),
    SUB_PLAIN(QxCMonitoredItemGetSamplingInterval, cInternal, &g_double),
    SUB_PLAIN(QxCMonitoredItemSetSamplingInterval, cInternal, 100.0),
    SUB_PLAIN(QxCMonitoredItemGetRevisedSamplingInterval, cInternal, &g_double),
    SUB_PLAIN(QxCMonitoredItemGetQueueSize, cInternal, &g_u32),
    SUB_PLAIN(QxCMonitoredItemSetQueueSize, cInternal, 10),
    SUB_PLAIN(QxCMonitoredItemGetRevisedQueueSize, cInternal, &g_u32),
    SUB_PLAIN(QxCMonitoredItemGetDiscardOldest, cInternal, &g_bool),
    SUB_PLAIN(QxCMonitoredItemSetDiscardOldest, cInternal, false),
    {"QxCMonitoredItemGetFilterHandle", [](unsigned int*) { return IsNull(QxCMonitoredItemGetFilterHandle(nullptr)); },
     0u, cUnset, {}},
    SUB_PLAIN(QxCMonitoredItemSetFilter, cInternal, nullptr),
    {"QxCMonitoredItemGetEventFilterHandle",
     [](unsigned int*) { return IsNull(QxCMonitoredItemGetEventFilterHandle(nullptr)); }, 0u, cUnset, {}},
    SUB_PLAIN(QxCMonitoredItemSetEventFilter, cInternal, nullptr),
    SUB_PLAIN(QxCMonitoredItemGetId, cInternal, &g_u32),
    SUB_OP(QxCMonitoredItemConnect, "MonitoredItem::connect(...) ", s),
    SUB_OP(QxCMonitoredItemDisconnect, "MonitoredItem::disconnect(...) ", s),
    SUB_ENTRY(QxCMonitoredItemIsConnected, "MonitoredItem::isConnected(...) ", &g_bool),
    SUB_OP(QxCMonitoredItemAddItemsToReport, "MonitoredItem::addItemsToReport(...) ", 0, nullptr, s),
    SUB_OP(QxCMonitoredItemRemoveItemsToReport, "MonitoredItem::removeItemsToReport(...) ", 0, nullptr, s),
    SUB_PLAIN(QxCRedundantSubscriptionGetSession, cInternal, &g_handle),
    SUB_ENTRY(QxCRedundantSubscriptionGetMonitoredItems, "RedundantSubscription::getMonitoredItems(...) ", &g_u32, &g_items),
    SUB_OP(QxCRedundantSubscriptionRemoveAllMonitoredItems, "RedundantSubscription::removeAllMonitoredItems(...) ", s),
    SUB_ENTRY(QxCRedundantSubscriptionConnectMonitoredItems, "RedundantSubscription::connectMonitoredItems(...) ", 0, nullptr, &g_statuses),
    SUB_OP(QxCRedundantSubscriptionConnect, "RedundantSubscription::connect(...) ", true, s),
    SUB_OP(QxCRedundantSubscriptionDisconnect, "RedundantSubscription::disconnect(...) ", s),
    SUB_OP(QxCRedundantSubscriptionAddMonitoredItems, "RedundantSubscription::addMonitoredItems(...) ", 0, nullptr, s),
    SUB_OP(QxCRedundantSubscriptionRemoveMonitoredItems, "RedundantSubscription::removeMonitoredItems(...) ", 0, nullptr, s),
    SUB_OP(QxCRedundantSubscriptionUpdateMonitoredItems, "RedundantSubscription::updateMonitoredItems(...) ", 0, nullptr, s),
    SUB_OP(QxCRedundantSubscriptionUpdateChangedMonitoredItems, "RedundantSubscription::updateChangedMonitoredItems(...) ", s),
    SUB_OP(QxCRedundantSubscriptionEnablePublishing, "RedundantSubscription::enablePublishing(...) ", s),
    SUB_OP(QxCRedundantSubscriptionDisablePublishing, "RedundantSubscription::disablePublishing(...) ", s),
    SUB_OP(QxCRedundantSubscriptionUpdate, "RedundantSubscription::update(...) ", s),
    SUB_ENTRY(QxCRedundantSubscriptionIsConnected, "RedundantSubscription::isConnected(...) ", &g_bool, 0),
    SUB_OP(QxCRedundantSubscriptionSetAllMonitoredItemsMonitoringMode, "RedundantSubscription::setAllMonitoredItemsMonitoringMode(...) ", 2, s),
    SUB_OP(QxCRedundantSubscriptionSetMonitoredItemsMonitoringMode, "RedundantSubscription::setMonitoredItemsMonitoringMode(...) ", 0, nullptr, 2, s),
    SUB_ENTRY(QxCRedundantSubscriptionEnableRepublish, "RedundantSubscription::enableRepublishing(...) ", true),
    SUB_ENTRY(QxCRedundantSubscriptionGetPublishingInterval, "RedundantSubscription::getPublishingInterval(...) ", &g_double),
    SUB_ENTRY(QxCRedundantSubscriptionSetPublishingInterval, "RedundantSubscription::setPublishingInterval(...) ", 100.0),
    SUB_ENTRY(QxCRedundantSubscriptionGetRevisedPublishingInterval, "RedundantSubscription::getRevisedPublishingInterval(...) ", &g_double, 0),
    SUB_ENTRY(QxCRedundantSubscriptionGetLifeTimeCount, "RedundantSubscription::getLifeTimeCount(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantSubscriptionSetLifeTimeCount, "RedundantSubscription::setLifeTimeCount(...) ", 5),
    SUB_ENTRY(QxCRedundantSubscriptionGetRevisedLifeTimeCount, "RedundantSubscription::getRevisedLifeTimeCount(...) ", &g_u32, 0),
    SUB_ENTRY(QxCRedundantSubscriptionGetMaxKeepAliveCount, "RedundantSubscription::getMaxKeepAliveCount(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantSubscriptionSetMaxKeepAliveCount, "RedundantSubscription::setMaxKeepAliveCount(...) ", 5),
    SUB_ENTRY(QxCRedundantSubscriptionGetRevisedMaxKeepAliveCount, "RedundantSubscription::getRevisedMaxKeepAliveCount(...) ", &g_u32, 0),
    SUB_ENTRY(QxCRedundantSubscriptionGetMaxNotificationsPerPublish, "RedundantSubscription::getMaxNotificationsPerPublish(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantSubscriptionSetMaxNotificationsPerPublish, "RedundantSubscription::setMaxNotificationsPerPublish(...) ", 5),
    SUB_ENTRY(QxCRedundantSubscriptionGetPublishingEnabled, "RedundantSubscription::getPublishingEnabled(...) ", &g_bool),
    SUB_ENTRY(QxCRedundantSubscriptionSetPublishingEnabled, "RedundantSubscription::setPublishingEnabled(...) ", true),
    SUB_ENTRY(QxCRedundantSubscriptionGetPriority, "RedundantSubscription::getPriority(...) ", &g_byte),
    SUB_ENTRY(QxCRedundantSubscriptionSetPriority, "RedundantSubscription::setPriority(...) ", 3),
    SUB_ENTRY(QxCRedundantSubscriptionGetId, "RedundantSubscription::getId(...) ", &g_u32, 0),
    SUB_ENTRY(QxCRedundantSubscriptionGetPrimaryServerIndex, "RedundantSubscription::getPrimaryServerIndex(...) ", &g_u32),
    {"QxCRedundantMonitoredItemConnect", [](unsigned int*) { return QxCRedundantMonitoredItemConnect(nullptr); }, cInternal, cUnset, {"I:RedundantMonitoredItem::connect(...) "}},
    {"QxCRedundantMonitoredItemDisconnect", [](unsigned int*) { return QxCRedundantMonitoredItemDisconnect(nullptr); }, cInternal, cUnset, {"I:RedundantMonitoredItem::disconnect(...) "}},
    SUB_ENTRY(QxCRedundantMonitoredItemIsConnected, "RedundantMonitoredItem::isConnected(...) ", &g_bool, 0),
    SUB_ENTRY(QxCRedundantMonitoredItemAddItemsToReport, "RedundantMonitoredItem::addItemsToReport(...) ", 0, nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemRemoveItemsToReport, "RedundantMonitoredItem::removeItemsToReport(...) ", 0, nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemGetSubscription, "RedundantMonitoredItem::getSubscription(...) ", &g_handle),
    SUB_ENTRY(QxCRedundantMonitoredItemGetPrimaryServerIndex, "RedundantMonitoredItem::getPrimaryServerIndex(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantMonitoredItemGetId, "RedundantMonitoredItem::getId(...) ", &g_u32, 0),
    SUB_ENTRY(QxCRedundantMonitoredItemGetNodeId, "RedundantMonitoredItem::getNodeId(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemSetNodeId, "RedundantMonitoredItem::setNodeId(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemGetAttributeId, "RedundantMonitoredItem::getAttributeId(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantMonitoredItemSetAttributeId, "RedundantMonitoredItem::setAttributeId(...) ", 13),
    SUB_ENTRY(QxCRedundantMonitoredItemGetIndexRange, "RedundantMonitoredItem::getIndexRange(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemSetIndexRange, "RedundantMonitoredItem::setIndexRange(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemGetMonitoringMode, "RedundantMonitoredItem::getMonitoringMode(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantMonitoredItemSetMonitoringMode, "RedundantMonitoredItem::setMonitoringMode(...) ", 2),
    SUB_ENTRY(QxCRedundantMonitoredItemGetSamplingInterval, "RedundantMonitoredItem::getSamplingInterval(...) ", &g_double),
    SUB_ENTRY(QxCRedundantMonitoredItemSetSamplingInterval, "RedundantMonitoredItem::setSamplingInterval(...) ", 100.0),
    SUB_ENTRY(QxCRedundantMonitoredItemGetRevisedSamplingInterval, "RedundantMonitoredItem::getRevisedSamplingInterval(...) ", &g_double, 0),
    SUB_ENTRY(QxCRedundantMonitoredItemGetQueueSize, "RedundantMonitoredItem::getQueueSize(...) ", &g_u32),
    SUB_ENTRY(QxCRedundantMonitoredItemSetQueueSize, "RedundantMonitoredItem::setQueueSize(...) ", 10),
    SUB_ENTRY(QxCRedundantMonitoredItemGetRevisedQueueSize, "RedundantMonitoredItem::getRevisedQueueSize(...) ", &g_u32, 0),
    SUB_ENTRY(QxCRedundantMonitoredItemGetDiscardOldest, "RedundantMonitoredItem::getDiscardOldest(...) ", &g_bool),
    SUB_ENTRY(QxCRedundantMonitoredItemSetDiscardOldest, "RedundantMonitoredItem::setDiscardOldest(...) ", false),
    SUB_ENTRY(QxCRedundantMonitoredItemGetFilter, "RedundantMonitoredItem::getFilter(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemSetFilter, "RedundantMonitoredItem::setFilter(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemGetEventFilter, "RedundantMonitoredItem::getEventFilter(...) ", nullptr),
    SUB_ENTRY(QxCRedundantMonitoredItemSetEventFilter, "RedundantMonitoredItem::setEventFilter(...) ", nullptr),
};

#undef SUB_OP
#undef SUB_PLAIN
#undef SUB_ENTRY

// Reads the exported names of one family, one per line, passing over empty lines and those
// starting with '#'. A file that cannot be opened gives an empty set, which the count check in the
// calling test turns into a failure.
std::set<std::string> ExportList(const std::string& family) {
    std::ifstream file(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../capi/exports/" + family + ".txt");
    // A set drops a name listed twice, so a duplicate in the file shows up as a count that is one
    // too low.
    std::set<std::string> names;
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') names.insert(line);
    return names;
}

}  // namespace

// Every function but the four constructs answers a null handle without following it, operations and queries too.
TEST(FlatClientSubscriptionNull, EveryFunctionAnswersANullHandle) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    Records records;
    for (const NullRow& row : cNullRows) {
        SCOPED_TRACE(row.name);
        // Reset for every row; otherwise the cInternal left by one operation would be taken for
        // the answer of a following function that has no status out-parameter.
        unsigned int status = cUnset;
        EXPECT_EQ(row.call(&status), row.result);
        EXPECT_EQ(status, row.status);
        // take empties the list, so each row is compared with its own records only. For rows with
        // no lines this also proves that the function stayed silent.
        EXPECT_EQ(records.take(), row.lines);
    }
}

// The two lists hold the numbers of functions their families have, and each has its null case above.
TEST(FlatClientSubscriptionNull, TheTableCoversEveryListedFunction) {
    // The counts are fixed here on purpose, so that adding or removing an export has to be
    // acknowledged in this test. Together they make 127 names; less the four constructs that
    // leaves 123, the number of rows in the table.
    const struct {
        const char* family;
        size_t count;
    } families[] = {{"clientsubscription", 70}, {"clientmonitoreditem", 57}};
    std::set<std::string> rows;
    for (const NullRow& row : cNullRows) rows.insert(row.name);
    // Two rows with the same name would collapse into one set entry, so comparing the sizes
    // catches a function entered twice.
    EXPECT_EQ(rows.size(), sizeof(cNullRows) / sizeof(cNullRows[0]));
    size_t listed = 0;
    for (const auto& f : families) {
        const std::set<std::string> names = ExportList(f.family);
        EXPECT_EQ(names.size(), f.count) << f.family;
        for (const std::string& name : names) {
            // The constructs make an object and do not take the handle of one, so they have no
            // null handle case.
            if (name.find("_Internal_Construct") != std::string::npos) continue;
            ++listed;
            EXPECT_EQ(rows.count(name), 1u) << name;
        }
    }
    // The loop has shown that every listed name has a row. Equal totals add the other direction:
    // no row names a function missing from the lists.
    EXPECT_EQ(listed, rows.size());
}

// ---------------------------------------------------------------- the real core

namespace {

// A flat handle is the ApiObject address as void*, so it has to be cast back to ApiObject first
// and only then to the derived class. Casting straight from void* would skip any pointer
// adjustment between the two.
QxClientSubscription* SubscriptionOf(void* handle) {
    return static_cast<QxClientSubscription*>(static_cast<ApiObject*>(handle));
}
// The same two-step cast for items. It does not check the type, so the caller must pass a handle
// that really came from an item.
QxClientMonitoredItem* ItemOf(void* handle) {
    return static_cast<QxClientMonitoredItem*>(static_cast<ApiObject*>(handle));
}


}  // namespace

// Fixture for tests on genuine core objects without any server. Handles made through
// subscription() and item() are remembered and given up in TearDown, so a test releases only the
// extra references it receives from the functions it calls.
class FlatClientSubscriptionCore : public testing::Test {
protected:
    // Statics come first and the event thread second; TearDown undoes them in the opposite order.
    // ASSERT stops the test here, since nothing after a failed start would mean anything.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    void TearDown() override {
        // Each remembered handle carries the one reference taken at construction, and release
        // gives up exactly that one. Items go before subscriptions, and clear is called on each
        // object while the test still holds its reference.
        for (void* handle : m_items) {
            ItemOf(handle)->clear();
            ItemOf(handle)->release();
        }
        for (void* handle : m_subscriptions) {
            SubscriptionOf(handle)->clear();
            SubscriptionOf(handle)->release();
        }
        // The event thread is stopped only after the test has let go of its objects, and before
        // the statics go.
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    void* subscription() {
        // The second argument asks for a reference on behalf of the caller: with true the count
        // starts at 1, with false at 0, as the construction test shows.
        void* handle = QxCSubscription_Internal_Construct(&m_twin, true);
        // A null result is returned to the test but not stored, because TearDown calls methods on
        // every stored handle.
        if (handle != nullptr) m_subscriptions.push_back(handle);
        return handle;
    }
    void* item() {
        void* handle = QxCMonitoredItem_Internal_Construct(&m_twin, true);
        if (handle != nullptr) m_items.push_back(handle);
        return handle;
    }
    // n items added to the subscription through the flat function.
    std::vector<void*> members(void* sub, unsigned int n) {
        // The items are made through item(), so the fixture releases them later; the returned
        // vector only lists them in the order they were added.
        std::vector<void*> out;
        for (unsigned int i = 0; i < n; ++i) out.push_back(item());
        unsigned int status = cUnset;
        // The function reports in two places, so both are checked: the return value says the call
        // was carried out, the status says what the core answered.
        EXPECT_EQ(QxCSubscriptionAddMonitoredItems(sub, n, out.data(), &status), cGood);
        EXPECT_EQ(status, cGood);
        return out;
    }
    // Stands in for the object on the caller's side. Only its address counts: it is compared with
    // getApiObject and also serves as a non-null start value for pointers that a call should set
    // to null.
    int m_twin = 0;
    std::vector<void*> m_subscriptions;
    std::vector<void*> m_items;
};

TEST_F(FlatClientSubscriptionCore, ConstructionGivesZeroSettingsAndTheTwin) {
    void* sub = subscription();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(SubscriptionOf(sub)->getRefCount(), 1);
    EXPECT_EQ(SubscriptionOf(sub)->getApiObject(), &m_twin);
    // Each variable starts with something other than the expected result, here -1, 9 and true
    // against 0, 0 and false. A getter that returned Good without writing would therefore be
    // noticed.
    double interval = -1;
    unsigned int count = 9;
    bool enabled = true;
    unsigned char priority = 9;
    void* session = &m_twin;
    EXPECT_EQ(QxCSubscriptionGetPublishingInterval(sub, &interval), cGood);
    EXPECT_EQ(interval, 0.0);
    EXPECT_EQ(QxCSubscriptionGetLifeTimeCount(sub, &count), cGood);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QxCSubscriptionGetPublishingEnabled(sub, &enabled), cGood);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(QxCSubscriptionGetPriority(sub, &priority), cGood);
    EXPECT_EQ(priority, 0u);
    // The same variable is used again for the id and already holds 0 from the life time count, so
    // this shows that the id is 0 but not that the getter wrote it.
    EXPECT_EQ(QxCSubscriptionGetId(sub, &count), cGood);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QxCSubscriptionGetSession(sub, &session), cGood);
    EXPECT_EQ(session, nullptr);

    void* it = item();
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(ItemOf(it)->getRefCount(), 1);
    // Starts as false because this is the one setting checked here whose initial value is true.
    bool discardOldest = false;
    unsigned int size = 9, mode = 9, id = 9;
    EXPECT_EQ(QxCMonitoredItemGetDiscardOldest(it, &discardOldest), cGood);
    EXPECT_TRUE(discardOldest);
    EXPECT_EQ(QxCMonitoredItemGetQueueSize(it, &size), cGood);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QxCMonitoredItemGetMonitoringMode(it, &mode), cGood);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(QxCMonitoredItemGetId(it, &id), cGood);
    EXPECT_EQ(id, 0u) << "never created on a server";
    EXPECT_EQ(QxCMonitoredItemGetSamplingInterval(it, &interval), cGood);
    EXPECT_EQ(interval, 0.0);

    // Built directly and not through item(), so TearDown does not know it. Without the caller's
    // reference the count starts at 0; addRef and release take it to 1 and back to 0, which ends
    // the object here.
    void* loose = QxCMonitoredItem_Internal_Construct(nullptr, false);
    EXPECT_EQ(ItemOf(loose)->getRefCount(), 0);
    ItemOf(loose)->addRef();
    ItemOf(loose)->release();
}

TEST_F(FlatClientSubscriptionCore, SettingsAreStoredAndReadBack) {
    Records records;
    void* sub = subscription();
    // The numbers differ from setting to setting, for example 5, 7 and 11 for the three counts, so
    // a getter reading a neighbouring field would return a visibly wrong value.
    EXPECT_EQ(QxCSubscriptionSetPublishingInterval(sub, 250.0), cGood);
    EXPECT_EQ(QxCSubscriptionSetLifeTimeCount(sub, 5), cGood);
    EXPECT_EQ(QxCSubscriptionSetMaxKeepAliveCount(sub, 7), cGood);
    EXPECT_EQ(QxCSubscriptionSetMaxNotificationsPerPublish(sub, 11), cGood);
    EXPECT_EQ(QxCSubscriptionSetPriority(sub, 200), cGood);
    EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(sub, true), cGood);
    double interval = 0;
    unsigned int n = 0;
    unsigned char priority = 0;
    bool enabled = false;
    EXPECT_EQ(QxCSubscriptionGetPublishingInterval(sub, &interval), cGood);
    EXPECT_EQ(interval, 250.0);
    EXPECT_EQ(QxCSubscriptionGetLifeTimeCount(sub, &n), cGood);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(QxCSubscriptionGetRevisedLifeTimeCount(sub, &n), cGood);
    EXPECT_EQ(n, 0u) << "nothing was sent";
    EXPECT_EQ(QxCSubscriptionGetMaxKeepAliveCount(sub, &n), cGood);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(QxCSubscriptionGetMaxNotificationsPerPublish(sub, &n), cGood);
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(QxCSubscriptionGetPriority(sub, &priority), cGood);
    EXPECT_EQ(priority, 200u);
    EXPECT_EQ(QxCSubscriptionGetPublishingEnabled(sub, &enabled), cGood);
    EXPECT_TRUE(enabled);

    void* it = item();
    EXPECT_EQ(QxCMonitoredItemSetAttributeId(it, 13), cGood);
    EXPECT_EQ(QxCMonitoredItemSetMonitoringMode(it, 2), cGood);
    EXPECT_EQ(QxCMonitoredItemSetSamplingInterval(it, 100.0), cGood);
    EXPECT_EQ(QxCMonitoredItemSetQueueSize(it, 10), cGood);
    // False is chosen because a new item already has true; storing true would prove nothing.
    EXPECT_EQ(QxCMonitoredItemSetDiscardOldest(it, false), cGood);
    unsigned int attribute = 0, mode = 0, size = 0;
    bool discardOldest = true;
    EXPECT_EQ(QxCMonitoredItemGetAttributeId(it, &attribute), cGood);
    EXPECT_EQ(attribute, 13u);
    EXPECT_EQ(QxCMonitoredItemGetMonitoringMode(it, &mode), cGood);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(QxCMonitoredItemGetSamplingInterval(it, &interval), cGood);
    EXPECT_EQ(interval, 100.0);
    EXPECT_EQ(QxCMonitoredItemGetQueueSize(it, &size), cGood);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(QxCMonitoredItemGetDiscardOldest(it, &discardOldest), cGood);
    EXPECT_FALSE(discardOldest);
    EXPECT_EQ(records.take(), Lines{}) << "good setters write nothing";

    // The record addresses point into the item: the same on every call.
    NodeIdStruct* node = QxCMonitoredItemGetNodeIdHandle(it);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(QxCMonitoredItemGetNodeIdHandle(it), node);
    // The flat functions must return the very address the core gives, so these are comparisons of
    // pointers and not of contents.
    EXPECT_EQ(QxCMonitoredItemGetIndexRangeHandle(it), ItemOf(it)->getIndexRangeHandle_API());
    EXPECT_EQ(QxCMonitoredItemGetFilterHandle(it), ItemOf(it)->getFilterHandle_API());
    EXPECT_EQ(QxCMonitoredItemGetEventFilterHandle(it), ItemOf(it)->getEventFilterHandle_API());
    // A separate node id with its own storage. After the set, the item's record is compared with
    // it by value, through the address the item hands out.
    NodeIdStruct wanted;
    ASSERT_EQ(code(wanted.setNumeric_API(0, 2255)), OpcUa_Good);
    EXPECT_EQ(QxCMonitoredItemSetNodeId(it, &wanted), cGood);
    EXPECT_TRUE(*QxCMonitoredItemGetNodeIdHandle(it) == wanted);
}

// A connected subscription refuses a new publishing flag with its error record; a disconnected one takes it.
TEST_F(FlatClientSubscriptionCore, PublishingEnabledIsRefusedWhileConnected) {
    Records records;
    void* sub = subscription();
    EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(sub, true), cGood);
    // Puts the core object into the connected state by hand, so the refusal can be tested without
    // a server.
    SubscriptionOf(sub)->changeConnectionState(true);
    bool connected = false;
    EXPECT_EQ(QxCSubscriptionIsConnected(sub, &connected), cGood);
    EXPECT_TRUE(connected);
    // Drops the entry record of the isConnected call, so that the next take holds only what
    // follows it.
    records.take();
    EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(sub, false), cInvalidState);
    /* The flat layer's lines only: the state change is reported on the event
     * thread, whose Core record (no observer registered) may come at any time. */
    Lines apiLines;
    for (const std::string& line : records.take())
        if (line.compare(0, 2, "C:") != 0) apiLines.push_back(line);
    // This setter writes no entry record, so the error line stands alone, and its text has empty
    // brackets where the operations have "(...)".
    EXPECT_EQ(apiLines, (Lines{"E:Error result from API call Subscription::setPublishingEnabled() " + Name(cInvalidState)}));
    // Once the state is back to disconnected the same call is accepted, which shows that the
    // refusal depended on the connection alone. TearDown then also meets a disconnected
    // subscription.
    SubscriptionOf(sub)->changeConnectionState(false);
    EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(sub, false), cGood);
}

TEST_F(FlatClientSubscriptionCore, DiagnosticCountersNeedEveryOutParameter) {
    void* sub = subscription();
    // Three items give the first counter a value that can be told from both 0 and the start value.
    members(sub, 3);
    unsigned int items = cUnset, messages = cUnset, changes = cUnset, events = cUnset;
    // One missing out-parameter is enough to refuse the call, and the check comes before any
    // writing: items still holds cUnset although its own address was valid.
    EXPECT_EQ(QxCSubscriptionGetDiagnosticInformation(sub, &items, nullptr, &changes, &events), cInvalidArgument);
    EXPECT_EQ(items, cUnset) << "nothing written";
    EXPECT_EQ(QxCSubscriptionGetDiagnosticInformation(sub, &items, &messages, &changes, &events), cGood);
    EXPECT_EQ(items, 3u);
    // No server has sent anything, so the other three counters are 0; their sum checks them in one
    // step.
    EXPECT_EQ(messages + changes + events, 0u);
}

/* The items come out in ascending client handle order as flat handles, each
 * with one reference; none gives 0 and a count of 0; an array that cannot be
 * had is BadOutOfMemory with a count of 0 and no reference taken. */
TEST_F(FlatClientSubscriptionCore, MonitoredItemsAreListedByClientHandle) {
    Records records;
    void* sub = subscription();
    unsigned int count = cUnset;
    // A non-null start value that must not be followed; it only shows that the function sets the
    // pointer to null when there are no items.
    void** list = reinterpret_cast<void**>(&m_twin);
    EXPECT_EQ(QxCSubscriptionGetMonitoredItems(sub, &count, &list), cGood);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(records.take(), Lines{"I:Subscription::getMonitoredItems(...) "});

    // Moves the counter close to its end so that three new items run over it. The first gets
    // 0xFFFFFFFE, then 0xFFFFFFFF and 0 are passed over, and the others get 1 and 2.
    SubscriptionOf(sub)->setLastClientHandle(0xFFFFFFFDu);
    std::vector<void*> added = members(sub, 3);
    std::vector<unsigned int> handles;
    for (void* it : added) handles.push_back(ItemOf(it)->getClientHandle());
    EXPECT_EQ(handles, (std::vector<unsigned int>{0xFFFFFFFEu, 1u, 2u})) << "after the last, 0xFFFFFFFF skipped";
    // Only the first record of the addition is compared; whether others follow it is left open.
    const Lines added_lines = records.take();
    ASSERT_FALSE(added_lines.empty());
    EXPECT_EQ(added_lines[0], "I:Subscription::addMonitoredItems(...) ");

    ASSERT_EQ(QxCSubscriptionGetMonitoredItems(sub, &count, &list), cGood);
    ASSERT_EQ(count, 3u);
    // The item added first has the largest handle, 0xFFFFFFFE, and so comes last. A list in order
    // of addition would start with added[0], so this tells the two orders apart.
    EXPECT_EQ(list[0], added[1]) << "handle 1 first";
    EXPECT_EQ(list[1], added[2]);
    EXPECT_EQ(list[2], added[0]);
    // The caller owns one reference per listed item. Each is given back here, or the items would
    // outlive the fixture's own release.
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_EQ(ItemOf(list[i])->getRefCount(), 3) << "the twin's, the subscription's and the list's";
        ItemOf(list[i])->release();
    }
    // The array itself also belongs to the caller and goes back through the library's memory
    // function, after its entries have been released.
    QxFreeMemory(list);

    // The array of the first call is already freed at this point, so the test does not carry it
    // across the change of allocator.
    RefusingAllocator::Install();
    // Both out-parameters get wrong values again, since the failure path has to set them to 0 and
    // null itself.
    count = cUnset;
    list = reinterpret_cast<void**>(&m_twin);
    unsigned int refused;
    {
        // The refusal is confined to this block, so it covers the one call under test. The result
        // is kept in a variable and checked only after the block has ended.
        RefusingAllocator::Refusal refusal;
        refused = QxCSubscriptionGetMonitoredItems(sub, &count, &list);
    }
    QxUninitializeMemorySystem();
    EXPECT_EQ(refused, cOutOfMemory);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    // Two references are the construction's and the subscription's. A count of 3 would mean that
    // the failed call had taken references it could not hand out.
    for (void* it : added) EXPECT_EQ(ItemOf(it)->getRefCount(), 2);

    // A missing array with a count is refused before the core.
    unsigned int status = cUnset;
    // The same mistake is reported in two ways: this operation returns Good and puts the error in
    // the status, while connectMonitoredItems below has no single status out-parameter and returns
    // the error itself.
    EXPECT_EQ(QxCSubscriptionAddMonitoredItems(sub, 2, nullptr, &status), cGood);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxCSubscriptionConnectMonitoredItems(sub, 2, nullptr, nullptr), cInvalidArgument);
}

TEST_F(FlatClientSubscriptionCore, ItemOperationsOutsideTheServerAnswerAsTheCoreDoes) {
    Records records;
    void* it = item();
    unsigned int status = cUnset;
    EXPECT_EQ(QxCMonitoredItemDisconnect(it, &status), cGood);
    EXPECT_EQ(status, cInvalidState);
    // Compared as a whole list: the entry record, then the error record, and no Core error
    // besides.
    EXPECT_EQ(records.take(), OperationLines("MonitoredItem::disconnect(...) ", cInvalidState));

    void* other = item();
    EXPECT_EQ(QxCMonitoredItemAddItemsToReport(it, 1, &other, &status), cGood);
    EXPECT_EQ(status, cInvalidState) << "in no subscription";
    records.take();

    void* sub = subscription();
    void* sub2 = subscription();
    // Two subscriptions with members of their own, plus an item in none, give the partners needed
    // for the refused and the accepted links.
    std::vector<void*> mine = members(sub, 2);
    std::vector<void*> theirs = members(sub2, 1);
    void* loose = item();
    records.take();
    const struct {
        const char* what;
        void* target;
    } refused[] = {{"another subscription's", theirs[0]}, {"one of none", loose}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        // The function wants a changeable array of handles, but the table is const, so the handle
        // is copied into a local variable that serves as an array of one.
        void* target = r.target;
        status = cUnset;
        EXPECT_EQ(QxCMonitoredItemAddItemsToReport(mine[0], 1, &target, &status), cGood);
        EXPECT_EQ(status, cInvalidArgument);
        EXPECT_EQ(records.take(), OperationLines("MonitoredItem::addItemsToReport(...) ", cInvalidArgument));
    }
    // Links the first item to the second within one subscription, the accepted case. This link is
    // also what the cycle check below needs.
    EXPECT_EQ(QxCMonitoredItemAddItemsToReport(mine[0], 1, &mine[1], &status), cGood);
    EXPECT_EQ(status, cGood);
    EXPECT_TRUE(ItemOf(mine[0])->hasItemToReport(ItemOf(mine[1])));
    records.take();
    // The reverse link would lead from the second item to the first and back again, so it is
    // refused with cInvalidArgument.
    EXPECT_EQ(QxCMonitoredItemAddItemsToReport(mine[1], 1, &mine[0], &status), cGood);
    EXPECT_EQ(status, cInvalidArgument);
    const Lines lines = records.take();
    // Searches the list for the Core record instead of comparing all of it, because the flat
    // layer's own records are in there too.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "C:Cycle detected within items to report"), lines.end());
    EXPECT_EQ(QxCMonitoredItemRemoveItemsToReport(mine[0], 1, &mine[1], &status), cGood);
    EXPECT_EQ(status, cGood);
    EXPECT_FALSE(ItemOf(mine[0])->hasItemToReport(ItemOf(mine[1])));

    void* owner = nullptr;
    EXPECT_EQ(QxCMonitoredItemGetSubscription(mine[0], &owner), cGood);
    EXPECT_EQ(owner, sub);
    // GetSubscription hands out the subscription with a reference for the caller, so it has to be
    // released here.
    SubscriptionOf(owner)->release();
    // Belonging to no subscription is not an error for this getter: it returns Good with a null
    // handle, and there is no reference to release.
    EXPECT_EQ(QxCMonitoredItemGetSubscription(loose, &owner), cGood);
    EXPECT_EQ(owner, nullptr);
}

// ---------------------------------------------------------------- the scripted core

namespace {

// The operations answer the chosen status and keep the arguments they got.
class ScriptedSubscription : public QxClientSubscription {
public:
    // Set by the test before each call and returned by every overridden operation until it is
    // changed.
    unsigned int answer = cGood;
    // One entry per call that reached the core, with the flags spelled out as digits. Comparing
    // the whole list therefore also shows that the core was called exactly once.
    std::vector<std::string> calls;
    std::vector<QxClientMonitoredItem*> items;
    // Keeps the address the core was given for its results. Nothing is written through it, so the
    // test can compare it with the address it passed in.
    tagEnumStatusCode** statuses = nullptr;

    tagEnumStatusCode reply(const std::string& call) {
        calls.push_back(call);
        return static_cast<tagEnumStatusCode>(answer);
    }
    // Copies the item pointers out of the array during the call, so the test need not rely on that
    // array still being there afterwards. No references are taken; the fixture keeps the items
    // alive.
    void keep(unsigned long count, QxClientMonitoredItem** list) { items.assign(list, list + count); }
    // Writes the three flags as digits in parameter order. "connect 101" means deep, no reconnect,
    // and the target set.
    tagEnumStatusCode connect_API(bool deep, bool reconnect, bool setTarget) override {
        return reply("connect " + std::to_string(deep) + std::to_string(reconnect) + std::to_string(setTarget));
    }
    // Here the digits are setTarget and force, so "disconnect 10" is a disconnect that moves the
    // target without force.
    tagEnumStatusCode disconnect_API(bool setTarget, bool force) override {
        return reply("disconnect " + std::to_string(setTarget) + std::to_string(force));
    }
    // Both flat functions, enable and disable, end in this one method. The digit tells them apart:
    // "publishing 1" and "publishing 0".
    tagEnumStatusCode enablePublishing(bool enable) override { return reply("publishing " + std::to_string(enable)); }
    tagEnumStatusCode addMonitoredItems_API(unsigned int count, QxClientMonitoredItem** list, bool assign) override {
        keep(count, list);
        return reply("add " + std::to_string(assign));
    }
    tagEnumStatusCode removeMonitoredItems_API(unsigned int count, QxClientMonitoredItem** list) override {
        keep(count, list);
        return reply("remove");
    }
    tagEnumStatusCode removeAllMonitoredItems_API() override { return reply("remove all"); }
    tagEnumStatusCode connectMonitoredItems_API(unsigned long count, QxClientMonitoredItem** list,
                                                tagEnumStatusCode** results) override {
        // Items and result address are kept before replying, so they are recorded for a bad answer
        // as well.
        keep(count, list);
        statuses = results;
        return reply("connect items");
    }
    tagEnumStatusCode updateMonitoredItems_API(unsigned int count, QxClientMonitoredItem** list) override {
        keep(count, list);
        return reply("update items");
    }
    tagEnumStatusCode updateChangedMonitoredItems_API() override { return reply("update changed"); }
    tagEnumStatusCode setAllMonitoredItemsMonitoringMode_API(tagEnumMonitoringMode mode) override {
        // The mode goes into the text as its number, so the test sees that the caller's unsigned
        // value came through the cast to the enum unchanged.
        return reply("all mode " + std::to_string(static_cast<unsigned int>(mode)));
    }
    tagEnumStatusCode update_API() override { return reply("update"); }
    tagEnumStatusCode setMonitoredItemsMonitoringMode_API(unsigned long count, QxClientMonitoredItem** list,
                                                          tagEnumMonitoringMode mode) override {
        keep(count, list);
        return reply("mode " + std::to_string(static_cast<unsigned int>(mode)));
    }
};

// The same idea for a single item. Two further objects of this class serve merely as list members
// whose addresses are compared.
class ScriptedItem : public QxClientMonitoredItem {
public:
    unsigned int answer = cGood;
    std::vector<std::string> calls;
    std::vector<QxClientMonitoredItem*> items;

    tagEnumStatusCode reply(const std::string& call) {
        calls.push_back(call);
        return static_cast<tagEnumStatusCode>(answer);
    }
    tagEnumStatusCode connect_API() override { return reply("connect"); }
    tagEnumStatusCode disconnect_API() override { return reply("disconnect"); }
    tagEnumStatusCode addItemsToReport_API(unsigned long count, QxClientMonitoredItem** list) override {
        items.assign(list, list + count);
        return reply("add links");
    }
    tagEnumStatusCode removeItemsToReport_API(unsigned int count, QxClientMonitoredItem** list) override {
        items.assign(list, list + count);
        return reply("remove links");
    }
    // The setters record that they were called but not with which value; their tests look at the
    // status and the trace records. That values are really stored is checked on the real core.
    tagEnumStatusCode setAttributeId_API(tagEnumAttributeId) override { return reply("attribute"); }
    tagEnumStatusCode setSamplingInterval_API(double) override { return reply("sampling"); }
    tagEnumStatusCode setQueueSize_API(unsigned int) override { return reply("queue"); }
    tagEnumStatusCode setDiscardOldest_API(bool) override { return reply("discard"); }
    tagEnumStatusCode setMonitoringMode_API(tagEnumMonitoringMode) override { return reply("mode"); }
};

// One code for each severity. cTimeout is the only bad one, and the setter test relies on that
// when it decides where to expect an error record.
const unsigned int cAnswers[] = {cGood, cUncertain, cTimeout};

}  // namespace

// The members are public because the lambdas in the test tables reach them through a reference to
// this base class. With protected members that would not compile, since the generated test class
// may only use them through its own type.
class FlatClientSubscriptionScripted : public testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_sub = new ScriptedSubscription();
        m_item = new ScriptedItem();
        m_others[0] = new ScriptedItem();
        m_others[1] = new ScriptedItem();
        // The cast to ApiObject comes before the conversion to void*, so the handle has the
        // address the flat functions expect when they cast it back.
        m_handles[0] = static_cast<ApiObject*>(m_others[0].get());
        m_handles[1] = static_cast<ApiObject*>(m_others[1].get());
    }
    // Letting go of the objects here matters: left to the member destructors they would be
    // released only after TearDown, when the statics are already gone.
    void TearDown() override {
        m_sub = nullptr;
        m_item = nullptr;
        m_others[0] = nullptr;
        m_others[1] = nullptr;
        Statics::uninit();
    }
    void* sub() { return static_cast<ApiObject*>(m_sub.get()); }
    void* item() { return static_cast<ApiObject*>(m_item.get()); }
    // The same two items as in m_handles and in the same order, but as core pointers, ready to
    // compare with what the scripted core kept.
    std::vector<QxClientMonitoredItem*> others() { return {m_others[0].get(), m_others[1].get()}; }

    KwCmnPointer<ScriptedSubscription> m_sub;
    KwCmnPointer<ScriptedItem> m_item;
    KwCmnPointer<ScriptedItem> m_others[2];
    // Borrowed handles without references of their own; m_others keeps the items alive.
    void* m_handles[2] = {nullptr, nullptr};
};

/* Each operation hands the core's status to outStatus and returns 0; the
 * entry record comes first and the error record follows a bad status only. */
TEST_F(FlatClientSubscriptionScripted, OperationsHandTheStatusOnAndRecordABadOne) {
    const struct {
        const char* text;
        std::function<unsigned int(FlatClientSubscriptionScripted&, unsigned int*)> call;
        // The exact entry the scripted core must have kept. For the two connect rows, "connect
        // 101" and "connect 001", only the first digit follows the caller's flag; the other two
        // are fixed by the flat function.
        const char* core;
        bool items;  // the two given items reach the core in order
    } rows[] = {
        {"Subscription::connect(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionConnect(t.sub(), true, s); }, "connect 101", false},
        {"Subscription::connect(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionConnect(t.sub(), false, s); }, "connect 001", false},
        {"Subscription::disconnect(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionDisconnect(t.sub(), s); }, "disconnect 10", false},
        {"Subscription::addMonitoredItems(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionAddMonitoredItems(t.sub(), 2, t.m_handles, s); }, "add 1", true},
        {"Subscription::removeMonitoredItems(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionRemoveMonitoredItems(t.sub(), 2, t.m_handles, s); }, "remove", true},
        {"Subscription::removeAllMonitoredItems(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionRemoveAllMonitoredItems(t.sub(), s); }, "remove all", false},
        {"Subscription::updateMonitoredItems(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionUpdateMonitoredItems(t.sub(), 2, t.m_handles, s); }, "update items", true},
        {"Subscription::updateChangedMonitoredItems(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionUpdateChangedMonitoredItems(t.sub(), s); }, "update changed", false},
        {"Subscription::enablePublishing(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionEnablePublishing(t.sub(), s); }, "publishing 1", false},
        {"Subscription::disablePublishing(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionDisablePublishing(t.sub(), s); }, "publishing 0", false},
        {"Subscription::update(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionUpdate(t.sub(), s); }, "update", false},
        {"Subscription::setAllMonitoredItemsMonitoringMode(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionSetAllMonitoredItemsMonitoringMode(t.sub(), 1, s); }, "all mode 1", false},
        {"Subscription::setMonitoredItemsMonitoringMode(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCSubscriptionSetMonitoredItemsMonitoringMode(t.sub(), 2, t.m_handles, 2, s); }, "mode 2", true},
        {"MonitoredItem::connect(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCMonitoredItemConnect(t.item(), s); }, "connect", false},
        {"MonitoredItem::disconnect(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCMonitoredItemDisconnect(t.item(), s); }, "disconnect", false},
        {"MonitoredItem::addItemsToReport(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCMonitoredItemAddItemsToReport(t.item(), 2, t.m_handles, s); }, "add links", true},
        {"MonitoredItem::removeItemsToReport(...) ", [](FlatClientSubscriptionScripted& t, unsigned int* s) { return QxCMonitoredItemRemoveItemsToReport(t.item(), 2, t.m_handles, s); }, "remove links", true},
    };
    // Seventeen rows with three answers each give 51 calls, and each starts from empty records and
    // empty call lists.
    for (const auto& row : rows) {
        for (unsigned int answer : cAnswers) {
            SCOPED_TRACE(std::string(row.text) + row.core + " " + Name(answer));
            Records records;
            // The answer is set and the lists are cleared on both objects, because a row may go to
            // either of them.
            m_sub->answer = answer;
            m_item->answer = answer;
            m_sub->calls.clear();
            m_item->calls.clear();
            m_sub->items.clear();
            m_item->items.clear();
            unsigned int status = cUnset;
            EXPECT_EQ(row.call(*this, &status), cGood);
            // The status is passed on unchanged, while the return value above stays 0 even for
            // cTimeout.
            EXPECT_EQ(status, answer);
            EXPECT_EQ(records.take(), OperationLines(row.text, answer));
            // Tests whether the text begins with "MonitoredItem". Looking for the word anywhere
            // would go wrong, since "Subscription::addMonitoredItems(...) " contains it too.
            const bool onItem = std::string(row.text).rfind("MonitoredItem", 0) == 0;
            // Comparing with a list of one entry requires the right core method, the right flags
            // and no second call.
            EXPECT_EQ(onItem ? m_item->calls : m_sub->calls, Lines{row.core});
            if (row.items) {
                EXPECT_EQ(onItem ? m_item->items : m_sub->items, others());
            }
        }
    }
    // Without the status out-parameter the core is not called.
    m_sub->calls.clear();
    // With no place to put the status, the operation returns the error directly.
    EXPECT_EQ(QxCSubscriptionUpdate(sub(), nullptr), cInternal);
    EXPECT_TRUE(m_sub->calls.empty());
}

// The traced setters of the item answer the core's status, with the error record on a bad one only.
TEST_F(FlatClientSubscriptionScripted, ItemSettersRecordOnlyTheirBadStatus) {
    const struct {
        const char* text;
        std::function<unsigned int(void*)> call;
    } rows[] = {
        {"MonitoredItem::setAttributeId() ", [](void* h) { return QxCMonitoredItemSetAttributeId(h, 13); }},
        {"MonitoredItem::setSamplingInterval() ", [](void* h) { return QxCMonitoredItemSetSamplingInterval(h, 50.0); }},
        {"MonitoredItem::setQueueSize() ", [](void* h) { return QxCMonitoredItemSetQueueSize(h, 10); }},
        {"MonitoredItem::setDiscardOldest() ", [](void* h) { return QxCMonitoredItemSetDiscardOldest(h, false); }},
        {"MonitoredItem::setMonitoringMode() ", [](void* h) { return QxCMonitoredItemSetMonitoringMode(h, 1); }},
    };
    for (const auto& row : rows) {
        for (unsigned int answer : cAnswers) {
            SCOPED_TRACE(std::string(row.text) + Name(answer));
            Records records;
            m_item->answer = answer;
            // Unlike the operations, the setters return the core's status itself, Uncertain
            // included.
            EXPECT_EQ(row.call(item()), answer);
            Lines expected;
            // Setters have no entry record, so for Good and Uncertain the list stays empty, and
            // for cTimeout the error line is the only one.
            if (answer == cTimeout) expected.push_back("E:Error result from API call " + std::string(row.text) + Name(answer));
            EXPECT_EQ(records.take(), expected);
        }
    }
}

// The queries return the core's status after their entry record; the status array is passed through.
TEST_F(FlatClientSubscriptionScripted, ConnectMonitoredItemsReturnsTheCoresStatus) {
    for (unsigned int answer : cAnswers) {
        SCOPED_TRACE(Name(answer));
        Records records;
        m_sub->answer = answer;
        unsigned int* statuses = nullptr;
        // This function returns the core's status directly, because its out-parameter is reserved
        // for the array of results per item.
        EXPECT_EQ(QxCSubscriptionConnectMonitoredItems(sub(), 2, m_handles, &statuses), answer);
        EXPECT_EQ(m_sub->items, others());
        // The flat layer's unsigned int** reaches the core as a pointer to an enum array. Both are
        // turned into void* so that the bare addresses can be compared.
        EXPECT_EQ(reinterpret_cast<void*>(m_sub->statuses), reinterpret_cast<void*>(&statuses));
        EXPECT_EQ(QxCSubscriptionConnectMonitoredItems(sub(), 2, m_handles, nullptr), answer);
        EXPECT_EQ(m_sub->statuses, nullptr) << "no array asked for";
        // Two calls leave two entry records and nothing more, even when the answer is cTimeout:
        // this function writes no error record.
        EXPECT_EQ(records.take(), (Lines{"I:Subscription::connectMonitoredItems(...) ",
                                         "I:Subscription::connectMonitoredItems(...) "}));
    }
}

// ---------------------------------------------------------------- the redundant families over the real core

class FlatRedundantSubscription : public testing::Test {
protected:
    // Only the statics are started; the event thread of the other fixture is not needed for these
    // tests.
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override {
        // Items give up the construction's reference first. The subscription is then cleared
        // before its own release, while the test still holds it.
        for (void* handle : m_items) {
            auto* item = static_cast<QxClientRedundantMonitoredItem*>(static_cast<ApiObject*>(handle));
            item->release();
        }
        for (void* handle : m_subscriptions) {
            auto* sub = static_cast<QxClientRedundantSubscription*>(static_cast<ApiObject*>(handle));
            sub->clear();
            sub->release();
        }
        Statics::uninit();
    }
    void* subscription() {
        // True asks for the caller's reference, which TearDown gives back; the handle is stored
        // only when it is not null.
        void* handle = QxCRedundantSubscription_Internal_Construct(&m_twin, true);
        if (handle != nullptr) m_subscriptions.push_back(handle);
        return handle;
    }
    void* item() {
        void* handle = QxCRedundantMonitoredItem_Internal_Construct(&m_twin, true);
        if (handle != nullptr) m_items.push_back(handle);
        return handle;
    }
    int m_twin = 0;
    std::vector<void*> m_subscriptions;
    std::vector<void*> m_items;
};

// Settings are traced and stored; a server's values are refused without servers; the primary index needs its out.
TEST_F(FlatRedundantSubscription, SettingsAreTracedAndServerValuesNeedAServer) {
    Records records;
    void* sub = subscription();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(QxCRedundantSubscriptionSetLifeTimeCount(sub, 5), cGood);
    unsigned int n = 0;
    EXPECT_EQ(QxCRedundantSubscriptionGetLifeTimeCount(sub, &n), cGood);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(QxCRedundantSubscriptionSetPriority(sub, 9), cGood);
    unsigned char priority = 0;
    EXPECT_EQ(QxCRedundantSubscriptionGetPriority(sub, &priority), cGood);
    EXPECT_EQ(priority, 9u);
    // Getters and setters alike write an entry record here, in contrast to the plain subscription,
    // whose settings are silent when they succeed.
    EXPECT_EQ(records.take(), (Lines{"I:RedundantSubscription::setLifeTimeCount(...) ",
                                     "I:RedundantSubscription::getLifeTimeCount(...) ",
                                     "I:RedundantSubscription::setPriority(...) ",
                                     "I:RedundantSubscription::getPriority(...) "}));
    // Without its out-parameter the function answers cInternal, the same code as for a null
    // handle.
    EXPECT_EQ(QxCRedundantSubscriptionGetPrimaryServerIndex(sub, nullptr), cInternal);
    EXPECT_EQ(QxCRedundantSubscriptionGetPrimaryServerIndex(sub, &n), cGood);
    EXPECT_EQ(n, 0xFFFFFFFEu) << "no server yet";
    // Only a failure is required; the exact code is deliberately left open by comparing with Good.
    EXPECT_NE(QxCRedundantSubscriptionGetRevisedLifeTimeCount(sub, &n, 0), cGood);
    // Starts as non-null so that the null written for a subscription without a session is visible.
    void* session = &m_twin;
    EXPECT_EQ(QxCRedundantSubscriptionGetSession(sub, &session), cGood);
    EXPECT_EQ(session, nullptr);
    unsigned int count = cUnset;
    void** list = reinterpret_cast<void**>(&m_twin);
    EXPECT_EQ(QxCRedundantSubscriptionGetMonitoredItems(sub, &count, &list), cGood);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    records.take();
    EXPECT_EQ(QxCRedundantSubscriptionEnableRepublish(sub, true), cGood);
    EXPECT_EQ(records.take(), Lines{"I:RedundantSubscription::enableRepublishing(...) "});
}

// While the target is Connected the publishing flag is refused with both records.
TEST_F(FlatRedundantSubscription, PublishingEnabledIsRefusedWhileMeantToBeConnected) {
    void* sub = subscription();
    EXPECT_EQ(QxCRedundantSubscriptionSetPublishingEnabled(sub, true), cGood);
    unsigned int status = cUnset;
    // Only the return value is checked, not the status. What the test needs is that the call sets
    // the target to connected, even though there is no server to connect to.
    EXPECT_EQ(QxCRedundantSubscriptionConnect(sub, false, &status), cGood);
    // Created only now, so the records of the preparing calls are not in the list compared below.
    Records records;
    EXPECT_EQ(QxCRedundantSubscriptionSetPublishingEnabled(sub, false), cInvalidState);
    EXPECT_EQ(records.take(),
              (Lines{"I:RedundantSubscription::setPublishingEnabled(...) ",
                     "E:Error result from API call RedundantSubscription::setPublishingEnabled() " + Name(cInvalidState)}));
    // Takes the target back, after which the same change of the flag is accepted.
    EXPECT_EQ(QxCRedundantSubscriptionDisconnect(sub, &status), cGood);
    EXPECT_EQ(QxCRedundantSubscriptionSetPublishingEnabled(sub, false), cGood);
}

// The item answers the core's status after its entry record and never writes an error record.
TEST_F(FlatRedundantSubscription, ItemsAnswerTheCoresStatusWithoutErrorRecords) {
    Records records;
    void* it = item();
    ASSERT_NE(it, nullptr);
    bool connected = true;
    EXPECT_EQ(QxCRedundantMonitoredItemIsConnected(it, &connected, 0), cInvalidState) << "in no subscription";
    EXPECT_EQ(QxCRedundantMonitoredItemConnect(it), cInvalidState);
    EXPECT_EQ(QxCRedundantMonitoredItemGetNodeId(it, nullptr), cInvalidArgument);
    // All three calls above failed, yet there are only entry records. This differs from the plain
    // item, whose operations add an error record on a bad status.
    EXPECT_EQ(records.take(), (Lines{"I:RedundantMonitoredItem::isConnected(...) ",
                                     "I:RedundantMonitoredItem::connect(...) ",
                                     "I:RedundantMonitoredItem::getNodeId(...) "}));

    NodeIdStruct node;
    ASSERT_EQ(code(node.setNumeric_API(2, 77)), OpcUa_Good);
    EXPECT_EQ(QxCRedundantMonitoredItemSetNodeId(it, &node), cGood);
    // The redundant item fills a node id supplied by the caller, where the plain item hands out
    // the address of its own record. A fresh object shows that the value really came back.
    NodeIdStruct copy;
    EXPECT_EQ(QxCRedundantMonitoredItemGetNodeId(it, &copy), cGood);
    EXPECT_TRUE(copy == node);
    EXPECT_EQ(QxCRedundantMonitoredItemSetQueueSize(it, 10), cGood);
    unsigned int size = 0;
    EXPECT_EQ(QxCRedundantMonitoredItemGetQueueSize(it, &size), cGood);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(QxCRedundantMonitoredItemSetMonitoringMode(it, 2), cGood);
    unsigned int mode = 0;
    EXPECT_EQ(QxCRedundantMonitoredItemGetMonitoringMode(it, &mode), cGood);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(QxCRedundantMonitoredItemSetDiscardOldest(it, true), cGood);
    bool discardOldest = false;
    EXPECT_EQ(QxCRedundantMonitoredItemGetDiscardOldest(it, &discardOldest), cGood);
    EXPECT_TRUE(discardOldest);
    // A missing out-parameter is cInternal here but cInvalidArgument for getNodeId above, so the
    // two codes must not be assumed to be the same across getters.
    EXPECT_EQ(QxCRedundantMonitoredItemGetPrimaryServerIndex(it, nullptr), cInternal);

    // Joined to a redundant subscription, it is listed with a reference of its own.
    void* sub = subscription();
    unsigned int status = cUnset;
    // The address of the single handle serves as an array of one.
    EXPECT_EQ(QxCRedundantSubscriptionAddMonitoredItems(sub, 1, &it, &status), cGood);
    EXPECT_EQ(status, cGood);
    void* owner = nullptr;
    EXPECT_EQ(QxCRedundantMonitoredItemGetSubscription(it, &owner), cGood);
    EXPECT_EQ(owner, sub);
    // Gives back the reference that getSubscription took for the caller; the fixture still holds
    // its own for TearDown.
    static_cast<QxClientRedundantSubscription*>(static_cast<ApiObject*>(owner))->release();
    unsigned int count = 0;
    void** list = nullptr;
    ASSERT_EQ(QxCRedundantSubscriptionGetMonitoredItems(sub, &count, &list), cGood);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], it);
    // The list's reference to the item is released before the array is freed, the same duty the
    // caller has with the plain subscription.
    static_cast<QxClientRedundantMonitoredItem*>(static_cast<ApiObject*>(list[0]))->release();
    QxFreeMemory(list);
    const Lines lines = records.take();
    // Goes through every record since the last take, including those of the calls that joined the
    // item to the subscription. Searching backwards from position 0 finds the prefix only at the
    // very start of a line.
    for (const std::string& line : lines) EXPECT_NE(line.rfind("E:", 0), 0u) << line;
}

}  // namespace clientsubscription_flat_test
