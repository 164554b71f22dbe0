// The session callback proxy and the registration of the client tables: each
// of the twelve operations reaches its own entry with its arguments, an
// empty entry is logged once by the operation's name, and the session's own
// Reads reach nobody.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsessionproxy_test {

namespace {

tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }

// Guards g_calls. The callbacks can run on the dispatcher's thread while the test body reads on
// its own, so both sides go through Record and Take. The calls are collected in a global because
// the table entries are plain function pointers: a lambda converts to one only when it captures
// nothing, so it can't carry a recorder of its own.
std::mutex g_mutex;
std::vector<std::string> g_calls;

void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_calls.push_back(call);
}

// Swapping with an empty vector hands over the records and clears them in one step under the lock.
// Each Take therefore returns only what arrived since the last one, and an assertion on it also
// leaves a clean start for the next phase of a test.
std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(g_mutex);
    std::vector<std::string> taken;
    taken.swap(g_calls);
    return taken;
}

// Prints the low 16 bits of an address in decimal. Fake<T>(3) is 0x10003 and prints as "3", while
// a null pointer prints as "0". For a real object the number is arbitrary, so the expected text
// has to be built with P as well.
std::string P(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p) & 0xFFFF); }

// Every entry records its index and what it was given.
#define ARGS5(index) \
    [](QxClientSession* s, void* u, tagEnumStatusCode st, unsigned int n, auto* r) { \
        Record(#index " " + P(s) + " " + P(u) + " " + std::to_string(code(st)) + " " + std::to_string(n) + " " + P(r)); \
    }

// The number at the start of each record is the entry's position in the table, counted from 0.
// Only, cOperations, CallAll and cExpected all rely on that same order, so a change to one has to
// be made in the others. The auto* in ARGS5 lets one generic lambda convert to the function type
// of each field, whatever its result type.
_QxClientSessionCallbackFunctions RecordingTable() {
    _QxClientSessionCallbackFunctions table{};
    // The first two entries take no user data and no result array, so their records are shorter:
    // session and status here, session and flag in the next. A true flag prints as "1".
    table.onError = [](QxClientSession* s, tagEnumStatusCode st) { Record("0 " + P(s) + " " + std::to_string(code(st))); };
    table.onStateChange = [](QxClientSession* s, bool c) { Record("1 " + P(s) + " " + std::to_string(c)); };
    table.onReadComplete = ARGS5(2);
    table.onHistoryReadRawComplete = ARGS5(3);
    table.onHistoryReadProcessedComplete = ARGS5(4);
    // This operation carries two counts, n for the data sets and pn for the parsing results. Both
    // are recorded next to the pointer they belong to, so an exchange of the two would change the
    // text.
    table.onQueryFirstComplete = [](QxClientSession* s, void* u, tagEnumStatusCode st, unsigned int n,
                                    QueryDataSetStruct* d, ByteStringStruct* cp, unsigned int pn,
                                    ParsingResultStruct* pr, ContentFilterResultStruct* f) {
        Record("5 " + P(s) + " " + P(u) + " " + std::to_string(code(st)) + " " + std::to_string(n) + " " + P(d) + " " +
               P(cp) + " " + std::to_string(pn) + " " + P(pr) + " " + P(f));
    };
    table.onQueryNextComplete = [](QxClientSession* s, void* u, tagEnumStatusCode st, unsigned int n,
                                   QueryDataSetStruct* d, ByteStringStruct* cp) {
        Record("6 " + P(s) + " " + P(u) + " " + std::to_string(code(st)) + " " + std::to_string(n) + " " + P(d) + " " +
               P(cp));
    };
    table.onWriteComplete = ARGS5(7);
    table.onCallMethodsComplete = ARGS5(8);
    table.onBrowseComplete = ARGS5(9);
    table.onBrowseNextComplete = ARGS5(10);
    table.onHistoryReadEventComplete = ARGS5(11);
    return table;
}

// Only copies the table as an array of twelve pointers. If the struct gained or lost an entry,
// those copies would no longer match its size; this stops the build instead.
static_assert(sizeof(_QxClientSessionCallbackFunctions) == 12 * sizeof(void*), "twelve entries");

// A table with only entry i of the recording table.
_QxClientSessionCallbackFunctions Only(unsigned int index) {
    // The fields have different function types and can't be indexed, so the table is copied into
    // an array of raw pointers, one slot is picked by position, and the array is copied back. The
    // other slots stay null, which the proxy sees as empty entries. The index must be below 12.
    const _QxClientSessionCallbackFunctions full = RecordingTable();
    void* from[12];
    void* to[12] = {};
    memcpy(from, &full, sizeof(from));
    to[index] = from[index];
    _QxClientSessionCallbackFunctions table;
    memcpy(&table, to, sizeof(table));
    return table;
}

// Made-up addresses, told apart by their low bits; nothing is dereferenced.
template <class T>
T* Fake(uintptr_t low) {
    // The offset keeps every made-up address non-null, even for 0, and has no bits in the part
    // that P keeps. P gives back the value of low as long as it is below 0x10000.
    return reinterpret_cast<T*>(0x10000 + low);
}

// Indexed by table position. The names also become part of the expected log text, so they must
// match what the proxy writes letter for letter.
const char* const cOperations[12] = {
    "onError", "onStateChange", "onReadComplete", "onHistoryReadRawComplete", "onHistoryReadProcessedComplete",
    "onQueryFirstComplete", "onQueryNextComplete", "onWriteComplete", "onCallMethodsComplete", "onBrowseComplete",
    "onBrowseNextComplete", "onHistoryReadEventComplete"};

// Calls every operation once, in table order, with distinct arguments.
void CallAll(QxClientSessionApiCallbackProxy& proxy) {
    // Session and user data are the same in every call, so records differ by index, status, count
    // and results. The calls must stay in table order: the recorded calls and the log messages are
    // both compared as ordered lists.
    QxClientSession* s = Fake<QxClientSession>(1);
    void* u = Fake<void>(2);
    proxy.onError(s, St(OpcUa_BadTimeout));
    proxy.onStateChange(s, true);
    // The handle 77 is an ordinary one, so this Read is passed on. It must not show up in the
    // record, which is "2 1 2 0 3 3".
    proxy.onReadComplete(s, u, 77, St(OpcUa_Good), 3, Fake<DataValueStruct>(3));
    proxy.onHistoryReadRawComplete(s, u, St(OpcUa_Good), 4, Fake<HistoryReadResultStruct>(4));
    proxy.onHistoryReadProcessedComplete(s, u, St(OpcUa_Good), 5, Fake<HistoryReadResultStruct>(5));
    proxy.onQueryFirstComplete(s, u, St(OpcUa_Good), 6, Fake<QueryDataSetStruct>(6), Fake<ByteStringStruct>(7), 8,
                               Fake<ParsingResultStruct>(8), Fake<ContentFilterResultStruct>(9));
    proxy.onQueryNextComplete(s, u, St(OpcUa_Good), 10, Fake<QueryDataSetStruct>(10), Fake<ByteStringStruct>(11));
    // A bad status together with a count and a result pointer checks that a failed operation still
    // reaches its entry with all its arguments. The results of a write are themselves status
    // codes, hence the pointer type.
    proxy.onWriteComplete(s, u, St(OpcUa_BadNodeIdUnknown), 12, Fake<tagEnumStatusCode>(12));
    proxy.onCallMethodsComplete(s, u, St(OpcUa_Good), 13, Fake<CallMethodResultStruct>(13));
    proxy.onBrowseComplete(s, u, St(OpcUa_Good), 14, Fake<BrowseResultStruct>(14));
    proxy.onBrowseNextComplete(s, u, St(OpcUa_Good), 15, Fake<BrowseResultStruct>(15));
    proxy.onHistoryReadEventComplete(s, u, St(OpcUa_Good), 16, Fake<HistoryReadResultStruct>(16));
}

// One record per entry, in the order of CallAll. Most read as index, session, user data, status,
// count, result. The longest, "5 1 2 0 6 6 7 8 8 9", is entry 5, session 1, user data 2, good
// status, 6 data sets at 6, continuation point 7, 8 parsing results at 8, filter result 9.
const std::vector<std::string> cExpected = {
    "0 1 " + std::to_string(OpcUa_BadTimeout),
    "1 1 1",
    "2 1 2 0 3 3",
    "3 1 2 0 4 4",
    "4 1 2 0 5 5",
    "5 1 2 0 6 6 7 8 8 9",
    "6 1 2 0 10 10 11",
    "7 1 2 " + std::to_string(OpcUa_BadNodeIdUnknown) + " 12 12",
    "8 1 2 0 13 13",
    "9 1 2 0 14 14",
    "10 1 2 0 15 15",
    "11 1 2 0 16 16",
};

// Keeps the Error messages whose source starts with the proxy's class name, which is 31 characters
// long; whatever follows the name in the source is ignored. Records from other components or at
// other levels don't disturb the comparison.
std::vector<std::string> Errors(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Error &&
            record.source.compare(0, 31, "QxClientSessionApiCallbackProxy") == 0)
            texts.push_back(record.message);
    return texts;
}

std::string NotTriggered(const char* operation) {
    return std::string("Failed to trigger API callback function Client::Session::") + operation + "()";
}

class SessionProxy : public ::testing::Test {
protected:
    // Throws away records an earlier test may have left, for instance after a failed assertion
    // ended it before its Take.
    void SetUp() override { Take(); }
    void TearDown() override {
        // These proxies are global and outlive the test, so a table left in them would be seen by
        // the next one.
        s_QxClientSessionApiCallbacks.resetTargetFunctions();
        s_QxClientSubscriptionApiCallbacks.resetTargetFunctions();
    }
};

}  // namespace

/* Entry by entry: only that entry's function is called, with its operation's
 * arguments (the Read's request handle is not passed on); every other
 * operation logs its own name once. */
TEST_F(SessionProxy, EachEntrySetAndTheOthersEmpty) {
    for (unsigned int index = 0; index < 12; ++index) {
        SCOPED_TRACE(cOperations[index]);
        QxClientSessionApiCallbackProxy proxy;
        proxy.setTagetFunctions(Only(index));
        // Created before the calls so that it sees their log records, and anew in each round so
        // that rounds don't mix.
        LogCapture log;
        CallAll(proxy);
        // The whole list is compared, so this checks both that the chosen entry was called once
        // and that no other was called.
        EXPECT_EQ(Take(), std::vector<std::string>{cExpected[index]});
        // Eleven messages remain, in table order. They are expected at Error level because the
        // table has an entry set; with no table at all the same messages come at Debug level, as
        // ResetAndReplace checks.
        std::vector<std::string> expected;
        for (unsigned int other = 0; other < 12; ++other)
            if (other != index) expected.push_back(NotTriggered(cOperations[other]));
        EXPECT_EQ(Errors(log), expected);
    }
}

// The session's own keep-alive and monitoring Reads reach nobody and leave no record, whatever the table holds.
TEST_F(SessionProxy, OwnReadsGoNowhere) {
    QxClientSessionApiCallbackProxy proxy;
    LogCapture log;
    // With an empty proxy an ordinary Read would leave a Debug record. This handle must not leave
    // even that, which the check of the whole log at the end covers.
    proxy.onReadComplete(Fake<QxClientSession>(1), nullptr, 0xFFFFFFFFu, St(OpcUa_Good), 1, nullptr);
    proxy.setTagetFunctions(RecordingTable());
    proxy.onReadComplete(Fake<QxClientSession>(1), nullptr, 0xFFFFFFFFu, St(OpcUa_Good), 1, nullptr);
    // Differs from the call before it only in the handle, one lower, and does get through. It
    // shows that the handle alone decides, not the null user data or the null result.
    proxy.onReadComplete(Fake<QxClientSession>(1), nullptr, 0xFFFFFFFEu, St(OpcUa_Good), 1, nullptr);
    // A single record for the last two calls: entry 2, session 1, null user data, good status,
    // count 1, null result.
    EXPECT_EQ(Take(), std::vector<std::string>{"2 1 0 0 1 0"});
    EXPECT_TRUE(log.records().empty());
}

// Reset empties all twelve; a later table replaces the whole of the earlier one.
TEST_F(SessionProxy, ResetAndReplace) {
    QxClientSessionApiCallbackProxy proxy;
    proxy.setTagetFunctions(RecordingTable());
    CallAll(proxy);
    EXPECT_EQ(Take(), cExpected);
    proxy.resetTargetFunctions();
    // Starts after the first round of calls, so the log holds only what happens once the proxy has
    // been reset.
    LogCapture log;
    CallAll(proxy);
    EXPECT_TRUE(Take().empty());
    std::vector<std::string> all;
    for (const char* operation : cOperations) all.push_back(NotTriggered(operation));
    // Without any table nobody listens by choice: each dropped call is only a Debug record.
    EXPECT_TRUE(Errors(log).empty());
    std::vector<std::string> debug;
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Debug &&
            record.source.compare(0, 31, "QxClientSessionApiCallbackProxy") == 0)
            debug.push_back(record.message);
    EXPECT_EQ(debug, all);
    // Set twice with no reset in between. If the second table were merged into the first, all
    // twelve entries would answer instead of entry 7 alone.
    proxy.setTagetFunctions(RecordingTable());
    proxy.setTagetFunctions(Only(7));
    CallAll(proxy);
    EXPECT_EQ(Take(), std::vector<std::string>{cExpected[7]});
}

/* QxClientAdvise fills the session's and the subscription's proxies; the
 * other tables may be absent; without either of the two it changes nothing.
 * A session made with the proxy as its observer reaches the table with
 * itself first, on the dispatcher's thread. */
TEST_F(SessionProxy, ClientAdviseFillsTheProxies) {
    // The statics and the dispatcher have to be running before events are posted; the end of the
    // test takes them down in the opposite order.
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    const _QxClientSessionCallbackFunctions sessionTable = RecordingTable();
    _QxClientSubscriptionCallbackFunctions subscriptionTable{};
    subscriptionTable.onError = [](QxClientSubscription*, tagEnumStatusCode st) {
        Record("subscription error " + std::to_string(code(st)));
    };
    EXPECT_EQ(QxClientAdvise(nullptr, &subscriptionTable, nullptr, nullptr, nullptr, nullptr),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(QxClientAdvise(&sessionTable, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    {
        LogCapture log;
        // The refused call before this one did pass a session table. Had it been installed, this
        // call would be recorded and nothing logged. The inner scope limits the capture to this
        // one call.
        s_QxClientSessionApiCallbacks.onStateChange(Fake<QxClientSession>(1), true);
        // Still no table: the dropped call is a Debug record, not an Error.
        EXPECT_TRUE(Errors(log).empty()) << "a refusal sets nothing";
        // Stops the test on a wrong count, since the next lines read the first record.
        ASSERT_EQ(log.records().size(), 1u) << "a refusal sets nothing";
        EXPECT_EQ(log.records()[0].message, NotTriggered("onStateChange"));
        EXPECT_EQ(log.records()[0].level, NaltoUtil::TraceLevel::Debug);
    }
    EXPECT_EQ(QxClientAdvise(&sessionTable, &subscriptionTable, nullptr, nullptr, nullptr, nullptr), 0u);

    KwCmnPointer<QxClientSession> session(new QxClientSession(&s_QxClientSessionApiCallbacks, nullptr));
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&s_QxClientSubscriptionApiCallbacks));
    // Posting only hands the event over; the callback runs on the dispatcher's thread. Session
    // first, then subscription, is also the order expected in the records.
    EXPECT_EQ(code(session->postOnErrorEvent(St(OpcUa_BadTimeout))), OpcUa_Good);
    EXPECT_EQ(code(subscription->postOnErrorEvent(St(OpcUa_BadTimeout))), OpcUa_Good);
    // Must come before Take: the test counts on both events having been delivered once the
    // dispatcher has stopped.
    ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
    EXPECT_EQ(Take(), (std::vector<std::string>{"0 " + P(session.get()) + " " + std::to_string(OpcUa_BadTimeout),
                                                "subscription error " + std::to_string(OpcUa_BadTimeout)}));
    // The session and the subscription are cleared and released while the dispatcher and the
    // statics still exist.
    session->clear();
    subscription->clear();
    session = nullptr;
    subscription = nullptr;
    QxEventDispatcher::destroy();
    Statics::uninit();
}

/* The monitored item's and the three redundant tables: each given table
 * replaces the earlier one whole, empty slots included; an absent one leaves
 * its table as it was. */
TEST_F(SessionProxy, ClientAdviseFillsTheItemAndRedundantTables) {
    const _QxClientSessionCallbackFunctions sessionTable = RecordingTable();
    // Has no entries but is still accepted, because what counts is that the table is given, not
    // what it holds.
    const _QxClientSubscriptionCallbackFunctions subscriptionTable{};
    _QxClientMonitoredItemCallbackFunctions itemTable{};
    itemTable.onError = [](QxClientMonitoredItem*, tagEnumStatusCode st) {
        Record("item error " + std::to_string(code(st)));
    };
    _QxClientRedundantSessionCallbackFunctions redundantSession{};
    // These functions do nothing and the test doesn't call them. Only their addresses matter,
    // compared below with what the redundant tables hold.
    redundantSession.onSwitchoverComplete = [](void*, void*, unsigned int, unsigned int, bool*, unsigned int) {};
    redundantSession.onError = [](void*, unsigned int, unsigned int) {};
    _QxClientRedundantSubscriptionCallbackFunctions redundantSubscription{};
    redundantSubscription.onStateChange = [](void*, bool, unsigned int) {};
    _QxClientRedundantMonitoredItemCallbackFunctions redundantItem{};
    redundantItem.onError = [](void*, unsigned int, unsigned int) {};
    ASSERT_EQ(QxClientAdvise(&sessionTable, &subscriptionTable, &itemTable, &redundantSession, &redundantSubscription,
                             &redundantItem),
              0u);
    s_QxClientMonitoredItemApiCallbacks.onError(Fake<QxClientMonitoredItem>(3), St(OpcUa_BadTimeout));
    EXPECT_EQ(Take(), std::vector<std::string>{"item error " + std::to_string(OpcUa_BadTimeout)});
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantSessionCallbacks.onSwitchoverComplete),
              redundantSession.onSwitchoverComplete);
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantSubscriptionCallbacks.onStateChange),
              redundantSubscription.onStateChange);
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantMonitoredItemCallbacks.onError), redundantItem.onError);

    // Absent tables stay; a given one replaces the whole of the earlier.
    EXPECT_EQ(QxClientAdvise(&sessionTable, &subscriptionTable, nullptr, nullptr, nullptr, nullptr), 0u);
    // A different status from the first round, so the record can only come from this call.
    s_QxClientMonitoredItemApiCallbacks.onError(Fake<QxClientMonitoredItem>(3), St(OpcUa_Bad));
    EXPECT_EQ(Take(), std::vector<std::string>{"item error " + std::to_string(OpcUa_Bad)});
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantSessionCallbacks.onError), redundantSession.onError);
    // Holds the same onError as before but no onSwitchoverComplete. Afterwards the first must
    // still be found and the second must read as null, which tells a replacement of the whole
    // table from a merge of the entries that are set.
    _QxClientRedundantSessionCallbackFunctions onlyError{};
    onlyError.onError = redundantSession.onError;
    const _QxClientMonitoredItemCallbackFunctions emptyItem{};
    const _QxClientRedundantSubscriptionCallbackFunctions emptySubscription{};
    const _QxClientRedundantMonitoredItemCallbackFunctions emptyRedundantItem{};
    EXPECT_EQ(QxClientAdvise(&sessionTable, &subscriptionTable, &emptyItem, &onlyError, &emptySubscription,
                             &emptyRedundantItem),
              0u);
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantSessionCallbacks.onSwitchoverComplete), nullptr);
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantSessionCallbacks.onError), redundantSession.onError);
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantSubscriptionCallbacks.onStateChange), nullptr);
    EXPECT_EQ(QxClientRedundantCallback(s_QxClientRedundantMonitoredItemCallbacks.onError), nullptr);
    LogCapture log;
    s_QxClientMonitoredItemApiCallbacks.onError(Fake<QxClientMonitoredItem>(3), St(OpcUa_Bad));
    EXPECT_TRUE(Take().empty());
    // TearDown resets only the session's and the subscription's proxies, so the monitored item's
    // is reset here.
    s_QxClientMonitoredItemApiCallbacks.resetTargetFunctions();
}

}  // namespace clientsessionproxy_test
