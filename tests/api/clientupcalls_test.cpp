// The client callback tables and their up-calls, raised through the core's own proxies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "api/client/monitoreditem.h"
#include "api/client/servicelevelpolicy.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/clientupcalls.h"
#include "api/values/browseresult.h"
#include "api/values/callmethodresult.h"
#include "api/values/contentfilterresult.h"
#include "api/values/datavalue.h"
#include "api/values/eventfieldlist.h"
#include "api/values/expandednodeid.h"
#include "api/values/historyreaddataresult.h"
#include "api/values/historyreadeventresult.h"
#include "api/values/parsingresult.h"
#include "api/values/querydataset.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/QxClientSubscriptionApi.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsessionapicallbackproxy.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/client_tables.h"
#include "tests/api/pellux_fixture.h"
#include "tests/utils/log_capture.h"

namespace clientupcalls_test {

namespace {

using Velquin::BrowseResult;
using Velquin::CallMethodResult;
using Velquin::DataValue;
using Velquin::ObjectPointer;

// Passed as the request handle of a read completion, this value keeps the read from reaching the
// public session: the read test raises one with it and expects no entry for it.
constexpr unsigned int cOwnRead = 0xFFFFFFFFu;

// What the recording objects heard, in order; and whether any of it ran under a process-wide lock.
std::vector<std::string> g_heard;
int g_underLock = 0;
// While this is set, heard() records its line first and throws afterwards, so a throwing up-call
// still leaves its entry in g_heard. SetUp and TearDown both reset it, because it is shared by the
// tests of the program.
bool g_throw = false;

// The recording overrides end here. g_heard has no lock of its own, so heard() must stay on one
// thread at a time; the test with a publisher thread uses a subscription class that does not call
// it.
void heard(const std::string& text) {
    // The semaphore pointers may be null, hence the checks before use. Ownership is asked for the
    // calling thread, so a lock held by another thread at the same moment does not count.
    if ((s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread()) ||
        (s_structAccessSync != nullptr && s_structAccessSync->isOwnedByCurrentThread()))
        ++g_underLock;
    g_heard.push_back(text);
    if (g_throw) throw std::runtime_error("application fault");
}

// Eight upper-case digits with leading zeros, so a good status reads "00000000" and a timeout
// "800A0000". The buffer of 16 has room for the digits and the terminator.
std::string hex(unsigned int code) {
    char text[16];
    snprintf(text, sizeof(text), "%08X", code);
    return text;
}

// The tests pass small integers cast to pointers as contexts. They are printed in decimal and must
// not be dereferenced: the context made from 9 reads "9", a null one "0".
std::string context(void* c) { return std::to_string(reinterpret_cast<uintptr_t>(c)); }

// Reads the number straight from the record behind the public value. The value must hold an Int32,
// as fill() writes it.
int int32Of(const DataValue& v) { return static_cast<const DataValueStruct*>(v.getInternHandle())->m_value.getInt32(); }

// Each value brings its own leading space, so an empty vector adds nothing and the line ends with
// the status, as in "read 1 80AD0000".
std::string valuesText(const std::vector<DataValue>& values) {
    std::string text;
    for (const DataValue& v : values) text += " " + std::to_string(int32Of(v));
    return text;
}

// Turns each overridden callback into one line of text for heard(). The tests compare the whole of
// g_heard, so a missing, extra or reordered call shows up as well as a wrong argument.
class RecSession : public Velquin::Client::Session {
public:
    void onError(tagEnumStatusCode status) override { heard("error " + hex(status)); }
    void onStatusChange(bool connected) override { heard(std::string("state ") + (connected ? "true" : "false")); }
    void onReadComplete(void* c, tagEnumStatusCode status, std::vector<DataValue>& values) override {
        heard("read " + context(c) + " " + hex(status) + valuesText(values));
    }
    void onWriteComplete(void* c, tagEnumStatusCode status, std::vector<tagEnumStatusCode>& results) override {
        // The status of the call comes first and the result of each single write after it: a good
        // call whose second write was refused reads "write 4 00000000 00000000 803B0000".
        std::string text = "write " + context(c) + " " + hex(status);
        for (tagEnumStatusCode r : results) text += " " + hex(r);
        heard(text);
    }
    void onBrowseComplete(void* c, tagEnumStatusCode status, const std::vector<BrowseResult>& results) override {
        std::string text = "browse " + context(c) + " " + hex(status);
        for (const BrowseResult& r : results) {
            // Prints the number of references and the name of the first one. Two references named
            // "Server" followed by a result without references read " 2/Server 0"; the count check
            // keeps getReference(0) away from an empty result.
            text += " " + std::to_string(r.getReferenceCount());
            // The views are bound to the taken-over record: the reference's name reads through.
            if (r.getReferenceCount() > 0) text += "/" + r.getReference(0)->getBrowseName()->getName();
        }
        heard(text);
    }
    void onBrowseNextComplete(void* c, tagEnumStatusCode status, const std::vector<BrowseResult>& results) override {
        // Records just the number of results, not their contents, so a null array with count 0
        // must arrive as "0".
        heard("browsenext " + context(c) + " " + hex(status) + " " + std::to_string(results.size()));
    }
    void onCallMethodsComplete(void* c, tagEnumStatusCode status, std::vector<CallMethodResult>& results) override {
        std::string text = "call " + context(c) + " " + hex(status);
        // Each method gives its own status and the number of its output arguments, for example
        // "80760000/1". The argument values are not printed, so a wrong value would go unnoticed
        // here.
        for (CallMethodResult& r : results) text += " " + hex(r.getStatusCode()) + "/" + std::to_string(r.getOutputArgumentCount());
        heard(text);
    }
    void onHistoryReadRawComplete(void* c, tagEnumStatusCode status,
                                  std::vector<Velquin::HistoryReadDataResult>& results) override {
        heard("raw " + context(c) + " " + hex(status) + historyText(results));
    }
    void onHistoryReadProcessedComplete(void* c, tagEnumStatusCode status,
                                        std::vector<Velquin::HistoryReadDataResult>& results) override {
        heard("processed " + context(c) + " " + hex(status) + historyText(results));
    }
    void onHistoryReadEventComplete(void* c, tagEnumStatusCode status,
                                    std::vector<Velquin::HistoryReadEventResult>& results) override {
        heard("events " + context(c) + " " + hex(status) + historyText(results));
    }
    void onQueryFirstComplete(void* c, tagEnumStatusCode status, const std::vector<Velquin::QueryDataSet>& sets,
                              const Velquin::ByteString& point, const std::vector<Velquin::ParsingResult>& parsing,
                              const Velquin::ContentFilterResult& filter) override {
        // The line shows the node id of each data set, the size of the continuation point, one
        // "parse:" entry for each parsing result and the number of filter element results. With
        // nothing delivered it shrinks to "cp=0 filter=0" after the status.
        std::string text = "first " + context(c) + " " + hex(status) + setsText(sets) + " cp=" +
                           std::to_string(point.getSize());
        for (const Velquin::ParsingResult& p : parsing) text += " parse:" + hex(p.getStatusCode());
        heard(text + " filter=" + std::to_string(filter.getElementResults().size()));
    }
    void onQueryNextComplete(void* c, tagEnumStatusCode status, const std::vector<Velquin::QueryDataSet>& sets,
                             const Velquin::ByteString& point) override {
        heard("next " + context(c) + " " + hex(status) + setsText(sets) + " cp=" + std::to_string(point.getSize()));
    }

private:
    // A template because the data and event results are different classes; it needs just the
    // status and the continuation point from either. A result without data and one with a
    // three-byte point read " 809B0000/0 00000000/3".
    template <class Result>
    static std::string historyText(const std::vector<Result>& results) {
        std::string text;
        for (const Result& r : results)
            text += " " + hex(r.getStatusCode()) + "/" + std::to_string(r.getContinuationPoint().getSize());
        return text;
    }
    static std::string setsText(const std::vector<Velquin::QueryDataSet>& sets) {
        std::string text;
        // A data set that was left at its defaults is still printed, as "i=0", so the number of
        // delivered sets can be read from the line.
        for (const Velquin::QueryDataSet& q : sets) text += " " + q.getNodeId()->getNodeId().toString();
        return text;
    }
};

// Like RecSession, but with the server index behind " @" at the end of the line for the callbacks
// that carry one. Service levels and switchovers carry the primary server instead, printed after
// "primary".
class RecRedundantSession : public Velquin::Client::RedundantSession {
public:
    void onError(tagEnumStatusCode status, unsigned int index) override {
        heard("error " + hex(status) + " @" + std::to_string(index));
    }
    void onStatusChange(bool connected, unsigned int index) override {
        heard(std::string("state ") + (connected ? "true" : "false") + " @" + std::to_string(index));
    }
    void onReadComplete(void* c, tagEnumStatusCode status, const std::vector<DataValue>& values,
                        unsigned int index) override {
        heard("read " + context(c) + " " + hex(status) + valuesText(values) + " @" + std::to_string(index));
    }
    void onWriteComplete(void* c, tagEnumStatusCode status, const std::vector<tagEnumStatusCode>& results,
                         unsigned int index) override {
        // Prints how many write results arrived, not their codes: one result from server 0 gives
        // "write 0 00000000 1 @0".
        heard("write " + context(c) + " " + hex(status) + " " + std::to_string(results.size()) + " @" +
              std::to_string(index));
    }
    void onServiceLevelChanged(const std::vector<DataValue>& levels, unsigned int primary) override {
        std::string text = "levels";
        for (const DataValue& v : levels) {
            const DataValueStruct* r = static_cast<const DataValueStruct*>(v.getInternHandle());
            // getElements() returns an untyped pointer, which is read here as one byte. The values
            // must therefore have been stored with setUInt8, as the service level test does;
            // another type would yield just its first byte.
            text += " " + std::to_string(*static_cast<const unsigned char*>(r->m_value.getElements()));
        }
        heard(text + " primary " + std::to_string(primary));
    }
    void onSwitchoverComplete(void* c, tagEnumStatusCode status, const std::vector<bool>& flags,
                              unsigned int primary) override {
        std::string text = "switchover " + context(c) + " " + hex(status);
        // The flags are taken by value because std::vector<bool> hands out proxy objects instead
        // of real bool references.
        for (bool f : flags) text += f ? " true" : " false";
        heard(text + " primary " + std::to_string(primary));
    }
};

// The name tells the items apart in the recorded text. pairsText() reads it too, which is why the
// subscriptions cast the items they receive back to this class.
class RecItem : public Velquin::Client::MonitoredItem {
public:
    explicit RecItem(const std::string& name) : m_name(name) {}
    void onError(tagEnumStatusCode status) override { heard(m_name + " error " + hex(status)); }
    void onStatusChange(bool connected) override { heard(m_name + (connected ? " up" : " down")); }
    std::string m_name;
};

// The counterpart of RecItem for redundant items; the name has the same use, and the server index
// follows at the end of the line.
class RecRedundantItem : public Velquin::Client::RedundantMonitoredItem {
public:
    explicit RecRedundantItem(const std::string& name) : m_name(name) {}
    void onError(tagEnumStatusCode status, unsigned int index) override {
        heard(m_name + " error " + hex(status) + " @" + std::to_string(index));
    }
    void onStatusChange(bool connected, unsigned int index) override {
        heard(m_name + (connected ? " up" : " down") + " @" + std::to_string(index));
    }
    std::string m_name;
};

// Writes "name=value" for each item and checks on the way that the item is held during the call.
// Both item classes work because each has an m_name and the reference counting calls.
template <class Item>
std::string pairsText(const std::vector<Item*>& items, const std::vector<DataValue>& values) {
    std::string text;
    for (size_t k = 0; k < items.size(); ++k) {
        // An item that has no value at its position is shown as "?" instead of reading past the
        // end of the vector, so a wrong pairing fails the text comparison and does not crash the
        // test.
        text += " " + items[k]->m_name + "=" + (k < values.size() ? std::to_string(int32Of(values[k])) : "?");
        // Each item is held for the call: one reference more than the test's own.
        if (items[k]->addRef() < 3) text += "(unheld)";
        // Takes back the reference of the probe above. addRef() returns the new count: one for the
        // test's pointer, one for the up-call's hold and one for the probe make 3, so a smaller
        // number means the up-call holds nothing.
        items[k]->release();
    }
    return text;
}

// Records what a subscription receives. The text begins with the two vector sizes, as in "data
// 2/2", so vectors of unequal length would be seen even before the pairs are read.
class RecSubscription : public Velquin::Client::Subscription {
public:
    void onDataChange(const std::vector<Velquin::Client::MonitoredItem*>& items,
                      const std::vector<DataValue>& values) override {
        std::vector<RecItem*> mine;
        // The cast is unchecked. It holds because the tests that use this class pass the core
        // objects of RecItem instances; an item of another class would make reading m_name
        // undefined.
        for (Velquin::Client::MonitoredItem* i : items) mine.push_back(static_cast<RecItem*>(i));
        heard("data " + std::to_string(items.size()) + "/" + std::to_string(values.size()) + pairsText(mine, values));
    }
    void onEventsReceived(const std::vector<Velquin::Client::MonitoredItem*>& items,
                          const std::vector<Velquin::EventFieldList>& lists) override {
        std::string text = "events " + std::to_string(items.size()) + "/" + std::to_string(lists.size());
        for (size_t k = 0; k < items.size() && k < lists.size(); ++k) {
            // Reads field 0 without looking at the count, so each delivered list must have at
            // least one field holding an Int32. One field with the value 40 for item a is printed
            // as "a=1:40".
            const EventFieldListStruct* r = static_cast<const EventFieldListStruct*>(lists[k].getInternHandle());
            text += " " + static_cast<RecItem*>(items[k])->m_name + "=" + std::to_string(lists[k].getEventFieldCount()) +
                    ":" + std::to_string(r->m_eventFields[0].getInt32());
        }
        heard(text);
    }
    void onError(tagEnumStatusCode status) override { heard("sub error " + hex(status)); }
    void onStatusChange(bool connected) override { heard(std::string("sub ") + (connected ? "up" : "down")); }
};

// The redundant counterpart: the same texts as RecSubscription, with the index of the server that
// sent the notification added at the end.
class RecRedundantSubscription : public Velquin::Client::RedundantSubscription {
public:
    void onDataChange(const std::vector<Velquin::Client::RedundantMonitoredItem*>& items,
                      const std::vector<DataValue>& values, unsigned int index) override {
        std::vector<RecRedundantItem*> mine;
        // The same unchecked cast as in RecSubscription, so just RecRedundantItem objects may be
        // passed to this class.
        for (Velquin::Client::RedundantMonitoredItem* i : items) mine.push_back(static_cast<RecRedundantItem*>(i));
        heard("data " + std::to_string(items.size()) + "/" + std::to_string(values.size()) + pairsText(mine, values) +
              " @" + std::to_string(index));
    }
    void onError(tagEnumStatusCode status, unsigned int index) override {
        heard("sub error " + hex(status) + " @" + std::to_string(index));
    }
    void onStatusChange(bool connected, unsigned int index) override {
        heard(std::string("sub ") + (connected ? "up" : "down") + " @" + std::to_string(index));
    }
};

// The core object behind a public one, as the proxies pass it.
template <class Core>
Core* coreOf(const Velquin::Base& object) {
    // The handle is an untyped pointer to the ApiObject part, so the way back leads through
    // ApiObject before the cast down to Core. A direct cast from void* to Core would give a wrong
    // address if ApiObject did not lie at the start of the object.
    return static_cast<Core*>(static_cast<ApiObject*>(object.getCoreHandle()));
}

// Asks about the calling thread, so it has to be called on the thread that raised the up-call. The
// tests use it afterwards to see that each way out of an up-call gave the lock back.
bool lifetimeLockHeld() { return s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread(); }

// An Int32 value whose record owns memory besides (a String would do as well; a second field keeps ASan honest).
void fill(DataValueStruct& value, int number) {
    value.m_value.setInt32(number);
    value.m_statusCode = QxStatus(OpcUa_Good);
    // A good status is 0 and so looks the same before and after clearing. This non-zero field,
    // together with the value itself, is what lets empty() tell a filled record from one that was
    // taken over.
    value.m_sourcePicoseconds = 7;
}

// True when the three fields that fill() sets are back at their defaults. It looks at no other
// field of the record.
bool empty(const DataValueStruct& value) {
    return value.m_value.isNull() && value.m_sourcePicoseconds == 0 && value.m_statusCode == 0;
}

// Shares the set-up of the tests that need the library loaded and the client tables filled. The
// recording globals are reset for each test, since they outlive the fixture object.
class ClientUpcallsTest : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        load();
        // Has to succeed before a test raises anything through the callback tables; the ASSERT
        // ends the set-up here if it reports an error. TearDown clears the tables again.
        ASSERT_EQ(globals_client_advise(), 0u);
        g_heard.clear();
        g_underLock = 0;
        g_throw = false;
    }
    void TearDown() override {
        // Later tests of this program must not reach these up-calls.
        ClearClientTables();
        g_throw = false;
        // The base class is torn down last, the reverse of SetUp, where load() comes before the
        // tables are filled.
        PelluxFixture::Loaded::TearDown();
    }
};

// The redundant tables are compared slot by slot with the functions they must contain. The plain
// ones are checked by effect: one call through a slot must give one line, and the right one, in
// g_heard.
TEST_F(ClientUpcallsTest, TheSixTablesHoldTheUpcallsInSlotOrder) {
    const _QxClientRedundantSessionCallbackFunctions& r = s_QxClientRedundantSessionCallbacks;
    EXPECT_EQ(r.onError, &_QxCRedundantSessionOnError);
    EXPECT_EQ(r.onStateChange, &_QxCRedundantSessionOnStatusChange);
    EXPECT_EQ(r.onReadComplete, &_QxCRedundantSessionOnReadComplete);
    EXPECT_EQ(r.onHistoryReadRawComplete, &_QxCRedundantSessionOnHistoryReadRawComplete);
    EXPECT_EQ(r.onHistoryReadProcessedComplete, &_QxCRedundantSessionOnHistoryReadProcessedComplete);
    EXPECT_EQ(r.onQueryFirstComplete, &_QxCRedundantSessionOnQueryFirstComplete);
    EXPECT_EQ(r.onQueryNextComplete, &_QxCRedundantSessionOnQueryNextComplete);
    EXPECT_EQ(r.onWriteComplete, &_QxCRedundantSessionOnWriteComplete);
    EXPECT_EQ(r.onCallMethodsComplete, &_QxCRedundantSessionOnCallMethodsComplete);
    EXPECT_EQ(r.onBrowseComplete, &_QxCRedundantSessionOnBrowseComplete);
    EXPECT_EQ(r.onBrowseNextComplete, &_QxCRedundantSessionOnBrowseNextComplete);
    EXPECT_EQ(r.onHistoryReadEventComplete, &_QxCRedundantSessionOnHistoryReadEventComplete);
    EXPECT_EQ(r.onServiceLevelChanged, &_QxCRedundantSessionOnServiceLevelChanged);
    EXPECT_EQ(r.onSwitchoverComplete, &_QxCRedundantSessionOnSwitchoverComplete);
    const _QxClientRedundantSubscriptionCallbackFunctions& s = s_QxClientRedundantSubscriptionCallbacks;
    EXPECT_EQ(s.onDataChange, &_QxCRedundantSubscriptionOnDataChange);
    EXPECT_EQ(s.onEventsReceived, &_QxCRedundantSubscriptionOnEventsReceived);
    EXPECT_EQ(s.onError, &_QxCRedundantSubscriptionOnError);
    EXPECT_EQ(s.onStateChange, &_QxCRedundantSubscriptionOnStatusChange);
    EXPECT_EQ(s_QxClientRedundantMonitoredItemCallbacks.onError, &_QxCRedundantMonitoredItemOnError);
    EXPECT_EQ(s_QxClientRedundantMonitoredItemCallbacks.onStateChange, &_QxCRedundantMonitoredItemOnStatusChange);

    // The plain tables sit in their proxies: each slot reaches the twin's operation of its own.
    ObjectPointer<RecSession> session(new RecSession());
    ObjectPointer<RecSubscription> subscription(new RecSubscription());
    ObjectPointer<RecItem> item(new RecItem("i"));
    // The callbacks receive the core object, not the public one. The up-call has to find the
    // public twin from it, the object that getApiObject() returns, or null when there is none.
    QxClientSession* cs = coreOf<QxClientSession>(*session);
    s_QxClientSessionApiCallbacks.onError(cs, QxStatus(OpcUa_BadTimeout));
    s_QxClientSessionApiCallbacks.onStateChange(cs, true);
    s_QxClientSessionApiCallbacks.onStateChange(cs, false);
    // Count 0 with a null array is valid input and must arrive as an empty vector; the recorded
    // line then ends after the status, "write 9 00000000".
    s_QxClientSessionApiCallbacks.onWriteComplete(cs, reinterpret_cast<void*>(9), QxStatus(OpcUa_Good), 0, nullptr);
    s_QxClientSessionApiCallbacks.onBrowseNextComplete(cs, reinterpret_cast<void*>(8), QxStatus(OpcUa_Good), 0,
                                                       nullptr);
    s_QxClientSubscriptionApiCallbacks.onError(coreOf<QxClientSubscription>(*subscription),
                                               QxStatus(OpcUa_BadNoSubscription));
    s_QxClientSubscriptionApiCallbacks.onStateChange(coreOf<QxClientSubscription>(*subscription), true);
    s_QxClientMonitoredItemApiCallbacks.onError(coreOf<QxClientMonitoredItem>(*item), QxStatus(OpcUa_BadNodeIdUnknown));
    s_QxClientMonitoredItemApiCallbacks.onStateChange(coreOf<QxClientMonitoredItem>(*item), false);
    // Nine calls, nine lines in the order of the calls. The two state changes of the session use
    // both values, so a slot that passed a constant would be noticed.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"error 800A0000", "state true", "state false", "write 9 00000000",
                                                 "browsenext 8 00000000 0", "sub error 80790000", "sub up",
                                                 "i error 80340000", "i down"}));
    EXPECT_EQ(g_underLock, 0);
}

// Covers the counts and arrays a read completion can come with, and the request handle that is
// held back from the application.
TEST_F(ClientUpcallsTest, AReadCompletionTakesEveryValueOverAndLeavesTheCoreRecordsEmpty) {
    ObjectPointer<RecSession> session(new RecSession());
    QxClientSession* cs = coreOf<QxClientSession>(*session);
    // Count 0 and no array: an empty vector with the core's status.
    s_QxClientSessionApiCallbacks.onReadComplete(cs, reinterpret_cast<void*>(1), 5, QxStatus(OpcUa_BadDisconnect), 0,
                                                 nullptr);
    // The array lives on the test's stack and stays the test's own. The up-call empties the
    // records in it but must not free the array itself.
    DataValueStruct values[3];
    for (int i = 0; i < 3; ++i) fill(values[i], 10 + i);
    // The third argument is the request handle; an ordinary one like 6 is not passed on to the
    // application. The values 10, 11 and 12 have to arrive in array order.
    s_QxClientSessionApiCallbacks.onReadComplete(cs, reinterpret_cast<void*>(2), 6, QxStatus(OpcUa_Good), 3, values);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(empty(values[i])) << i;
    // The session's own reads never reach the application.
    fill(values[0], 99);
    // It is the handle that holds this read back, not the null context: other tests raise reads
    // with a null context and an ordinary handle, and those are delivered.
    s_QxClientSessionApiCallbacks.onReadComplete(cs, nullptr, cOwnRead, QxStatus(OpcUa_Good), 1, values);
    // A count without its array is no element.
    s_QxClientSessionApiCallbacks.onReadComplete(cs, reinterpret_cast<void*>(3), 7, QxStatus(OpcUa_Good), 4, nullptr);
    // Four completions were raised but three lines are expected. The value 99 of the held-back
    // read must not appear, and the count of 4 without an array must give no values.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"read 1 80AD0000", "read 2 00000000 10 11 12", "read 3 00000000"}));
    EXPECT_EQ(g_underLock, 0);
}

TEST_F(ClientUpcallsTest, CompletionsOfEveryKindReachTheTwinWithTheirVectors) {
    ObjectPointer<RecSession> session(new RecSession());
    QxClientSession* cs = coreOf<QxClientSession>(*session);
    tagEnumStatusCode codes[2] = {QxStatus(OpcUa_Good), QxStatus(OpcUa_BadNotWritable)};
    s_QxClientSessionApiCallbacks.onWriteComplete(cs, reinterpret_cast<void*>(4), QxStatus(OpcUa_Good), 2, codes);

    BrowseResultStruct browsed[2];
    ReferenceDescriptionStruct reference;
    ASSERT_EQ(static_cast<unsigned int>(reference.m_browseName.setName("Server")), 0u);
    // The same reference is added twice, so the first result ends up with two entries, while
    // browsed[1] stays without references. The expected line is "browse 5 00000000 2/Server 0".
    ASSERT_EQ(static_cast<unsigned int>(browsed[0].addReference(reference)), 0u);
    ASSERT_EQ(static_cast<unsigned int>(browsed[0].addReference(reference)), 0u);
    s_QxClientSessionApiCallbacks.onBrowseComplete(cs, reinterpret_cast<void*>(5), QxStatus(OpcUa_Good), 2, browsed);
    // Both the count and the pointer must be reset, because the array now belongs to the public
    // result. A pointer left behind would give the same memory two owners.
    EXPECT_EQ(browsed[0].m_noOfReferences, 0u);
    EXPECT_EQ(browsed[0].m_references, nullptr);

    CallMethodResultStruct called[1];
    // A status on the single method, while the call as a whole is good. The line "call 6 00000000
    // 80760000/1" shows that the two are kept apart and that the output argument arrives despite
    // the bad status.
    called[0].m_statusCode = OpcUa_BadArgumentsMissing;
    ValueStruct output;
    output.setInt32(3);
    ASSERT_EQ(static_cast<unsigned int>(called[0].addOutputArgument(output)), 0u);
    s_QxClientSessionApiCallbacks.onCallMethodsComplete(cs, reinterpret_cast<void*>(6), QxStatus(OpcUa_Good), 1,
                                                        called);
    EXPECT_EQ(called[0].m_noOfOutputArguments, 0u);
    EXPECT_EQ(called[0].m_outputArguments, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"write 4 00000000 00000000 803B0000", "browse 5 00000000 2/Server 0",
                                                 "call 6 00000000 80760000/1"}));
}

// The core can raise a completion for an object that has no public twin. Nothing can be called
// then, but the records still have to be emptied and the lifetime lock given back on that early
// way out.
TEST_F(ClientUpcallsTest, WithoutTwinNothingIsCalledTheLockIsFreeAndTheRecordsAreCleared) {
    // Creates a core session directly, without a public object around it, so getApiObject() is
    // null from the start. The reference obtained here is given back by QxBRelease at the end.
    void* core = QxCSession_Internal_Construct(nullptr, true);
    ASSERT_NE(core, nullptr);
    QxClientSession* cs = static_cast<QxClientSession*>(static_cast<ApiObject*>(core));
    DataValueStruct values[2];
    fill(values[0], 1);
    fill(values[1], 2);
    s_QxClientSessionApiCallbacks.onReadComplete(cs, nullptr, 1, QxStatus(OpcUa_Good), 2, values);
    EXPECT_TRUE(empty(values[0]));
    EXPECT_TRUE(empty(values[1]));
    // Checked right after the first call, so a lock left behind is noticed at the read completion
    // and not blamed on one of the later ones.
    EXPECT_FALSE(lifetimeLockHeld());
    BrowseResultStruct browsed[1];
    ReferenceDescriptionStruct reference;
    browsed[0].addReference(reference);
    s_QxClientSessionApiCallbacks.onBrowseComplete(cs, nullptr, QxStatus(OpcUa_Good), 1, browsed);
    EXPECT_EQ(browsed[0].m_noOfReferences, 0u);
    // The completions that have no value classes here yet release their records all the same.
    HistoryReadResultStruct history[1];
    // Three bytes are put in first so that the length of 0 after the call proves the release; an
    // empty continuation point would pass the check without any work done.
    history[0].m_continuationPoint = ByteStringStruct(3, reinterpret_cast<const unsigned char*>("abc"));
    s_QxClientSessionApiCallbacks.onHistoryReadRawComplete(cs, nullptr, QxStatus(OpcUa_Good), 1, history);
    EXPECT_EQ(history[0].m_continuationPoint.getLength(), 0u);
    ByteStringStruct point(2, reinterpret_cast<const unsigned char*>("cp"));
    // The continuation point comes by pointer and is emptied in place, even though there are no
    // data sets with it.
    s_QxClientSessionApiCallbacks.onQueryNextComplete(cs, nullptr, QxStatus(OpcUa_Good), 0, nullptr, &point);
    EXPECT_EQ(point.getLength(), 0u);
    s_QxClientSessionApiCallbacks.onError(cs, QxStatus(OpcUa_BadTimeout));
    EXPECT_TRUE(g_heard.empty());
    EXPECT_FALSE(lifetimeLockHeld());
    // Looking for the twin must not create one: after all these calls the core session still has
    // none.
    EXPECT_EQ(cs->getApiObject(), nullptr) << "no twin was made on the way";
    QxBRelease(core);
}

// An exception from the application must not leave the up-call. It has to be caught and logged,
// and the records, the items and the twin reference must be given back as after a normal return.
TEST_F(ClientUpcallsTest, AThrowingOperationIsCaughtLoggedAndItsRecordsReleased) {
    LogCapture capture;
    // Switches the Api group to full tracing, so that the error records this test counts are not
    // held back by a lower trace level.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    ObjectPointer<RecSession> session(new RecSession());
    QxClientSession* cs = coreOf<QxClientSession>(*session);
    // From here on heard() throws after it has recorded its line. Three up-calls run under this
    // setting: a read completion, a state change and a data change.
    g_throw = true;
    DataValueStruct values[1];
    fill(values[0], 5);
    s_QxClientSessionApiCallbacks.onReadComplete(cs, nullptr, 1, QxStatus(OpcUa_Good), 1, values);
    s_QxClientSessionApiCallbacks.onStateChange(cs, true);
    // A throwing onDataChange: its values are released and its items let go all the same.
    ObjectPointer<RecSubscription> subscription(new RecSubscription());
    ObjectPointer<RecItem> item(new RecItem("a"));
    QxClientMonitoredItem* items[1] = {coreOf<QxClientMonitoredItem>(*item)};
    DataValueStruct changed[1];
    fill(changed[0], 6);
    s_QxClientSubscriptionApiCallbacks.onDataChange(coreOf<QxClientSubscription>(*subscription), 1, items, 1, changed);
    g_throw = false;
    EXPECT_TRUE(empty(values[0]));
    EXPECT_TRUE(empty(changed[0]));
    // addRef() returns the new count: one for the test's pointer and one for this probe make 2. If
    // the hold taken for the data change had been lost with the exception, it would be 3. The
    // release() that follows takes the probe back.
    EXPECT_EQ(item->addRef(), 2);
    item->release();
    // Three entries, although each call threw, because the line is stored before the throw.
    EXPECT_EQ(g_heard.size(), 3u);
    EXPECT_FALSE(lifetimeLockHeld());
    // The twin reference taken for each call went back: the test's pointer is the only holder.
    EXPECT_EQ(session->addRef(), 2);
    session->release();
    int thrown = 0;
    // The search text contains the message of the exception, so the up-call has to log what the
    // exception says and not just that one occurred. Three throws must give three records at error
    // level.
    for (const CapturedRecord& r : capture.records())
        if (r.message.find("the application's operation threw (application fault)") != std::string::npos) {
            EXPECT_EQ(r.level, static_cast<unsigned int>(NaltoUtil::TraceLevel::Error));
            ++thrown;
        }
    EXPECT_EQ(thrown, 3);
}

// Runs a table of item and value combinations through one data change each. The rule is that
// position k of the items belongs to position k of the values, and that skipping an item skips its
// value with it.
TEST_F(ClientUpcallsTest, DataChangesPairItemsWithTheirOwnValuesAndSkipWhatHasNoPartner) {
    ObjectPointer<RecSubscription> subscription(new RecSubscription());
    ObjectPointer<RecItem> a(new RecItem("a")), c(new RecItem("c"));
    void* orphan = QxCMonitoredItem_Internal_Construct(nullptr, true);  // an item without twin
    QxClientSubscription* cs = coreOf<QxClientSubscription>(*subscription);
    // One row of the table. valueCount may be at most 3, the size of the array each round fills,
    // and expected is the single line the subscription must record.
    struct Case {
        const char* name;
        std::vector<QxClientMonitoredItem*> items;
        unsigned int valueCount;
        const char* expected;
    };
    QxClientMonitoredItem* ai = coreOf<QxClientMonitoredItem>(*a);
    QxClientMonitoredItem* ci = coreOf<QxClientMonitoredItem>(*c);
    QxClientMonitoredItem* oi = static_cast<QxClientMonitoredItem*>(static_cast<ApiObject*>(orphan));
    // Values are 100, 101 and 102 by position. In the first row the item without a twin is dropped
    // together with 101, so c keeps 102; pairing after the drop would wrongly give c=101. In the
    // second row the null item takes 100 with it and c gets 101.
    const Case cases[] = {
        {"middle without twin", {ai, oi, ci}, 3, "data 2/2 a=100 c=102"},
        {"null item", {nullptr, ci}, 2, "data 1/1 c=101"},
        {"empty notification", {}, 0, "data 0/0"},
        // Fewer values than items: only the pairs that have both are delivered.
        {"short of values", {ai, ci, ai}, 2, "data 2/2 a=100 c=101"},
        // More values than items: the extra values go nowhere (and are released).
        {"short of items", {ci}, 3, "data 1/1 c=100"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_heard.clear();
        DataValueStruct values[3];
        for (unsigned int i = 0; i < 3; ++i) fill(values[i], 100 + static_cast<int>(i));
        // A copy, because the rows are const and the callback takes an array of non-const
        // pointers.
        std::vector<QxClientMonitoredItem*> items = k.items;
        s_QxClientSubscriptionApiCallbacks.onDataChange(cs, static_cast<unsigned int>(items.size()),
                                                        items.empty() ? nullptr : items.data(), k.valueCount, values);
        EXPECT_EQ(g_heard, std::vector<std::string>{k.expected});
        // Checks the records up to valueCount, including those that had no partner and were not
        // delivered. Records beyond the count were not passed on, so nothing is expected of them.
        for (unsigned int i = 0; i < k.valueCount; ++i) EXPECT_TRUE(empty(values[i])) << i;
        EXPECT_FALSE(lifetimeLockHeld());
    }
    EXPECT_EQ(g_underLock, 0);
    // The item without a twin must still have none: pairing looks the twin up and does not make
    // one.
    EXPECT_EQ(oi->getApiObject(), nullptr);
    QxBRelease(orphan);
}

// Here the item has a public twin but the subscription has none, so there is nobody to deliver to.
// Both the data change and the event must still empty their records and return with the lifetime
// lock free.
TEST_F(ClientUpcallsTest, ADataChangeWithoutSubscriptionTwinReleasesItsValues) {
    void* core = QxCSubscription_Internal_Construct(nullptr, true);
    ObjectPointer<RecItem> a(new RecItem("a"));
    QxClientMonitoredItem* items[1] = {coreOf<QxClientMonitoredItem>(*a)};
    DataValueStruct values[1];
    fill(values[0], 1);
    EventFieldListStruct lists[1];
    ValueStruct field;
    field.setInt32(4);
    lists[0].addEventField(field);
    QxClientSubscription* cs = static_cast<QxClientSubscription*>(static_cast<ApiObject*>(core));
    s_QxClientSubscriptionApiCallbacks.onDataChange(cs, 1, items, 1, values);
    s_QxClientSubscriptionApiCallbacks.onEventsReceived(cs, 1, items, 1, lists);
    EXPECT_TRUE(empty(values[0]));  // and the field list, below
    EXPECT_EQ(lists[0].m_noOfEventFields, 0u);
    EXPECT_TRUE(g_heard.empty());
    EXPECT_FALSE(lifetimeLockHeld());
    QxBRelease(core);
}

/* A subscription whose destructor writes what its data change reads, without
 * a lock: an up-call that reached the object without holding it across the
 * last release would race with the destructor (and ASan would see the
 * object freed under the call). */
class DeletedSubscription : public Velquin::Client::Subscription {
public:
    // The counter belongs to the test and is reached by pointer, because the test may still read
    // it after this object has been destroyed.
    explicit DeletedSubscription(std::atomic<int>* deliveries) : m_deliveries(deliveries) {}
    // A plain write without synchronisation. Running it at the same time as the read in
    // onDataChange is a data race that a thread sanitizer can report.
    ~DeletedSubscription() override { m_alive = 0; }
    void onDataChange(const std::vector<Velquin::Client::MonitoredItem*>& items,
                      const std::vector<DataValue>& values) override {
        // Reads m_alive, the member the destructor writes, and stores into the object, so a call
        // on a destroyed subscription touches freed memory that ASan can see.
        m_seen += m_alive + static_cast<long>(items.size() + values.size());
        // Counts after the members were used, so a count of 1 tells the waiting thread that a
        // whole delivery has reached the object.
        m_deliveries->fetch_add(1);
    }

private:
    std::atomic<int>* m_deliveries;
    int m_alive = 1;
    long m_seen = 0;
};

/* The application drops its last pointer to a subscription while the core,
 * which holds the core subscription as a session does while it publishes,
 * keeps delivering data changes on another thread: each delivery either
 * reaches the living twin, held for the call, or finds no twin and releases
 * its values; nothing reaches the object after its destruction. */
TEST_F(ClientUpcallsTest, ASubscriptionDeletedWhileNotificationsArrive) {
    // The item outlives all rounds; what comes and goes is the subscription. It stays a valid
    // partner for the value, so the outcome of a delivery depends on the subscription twin alone.
    ObjectPointer<RecItem> item(new RecItem("a"));
    QxClientMonitoredItem* coreItem = coreOf<QxClientMonitoredItem>(*item);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> deliveries{0};
        ObjectPointer<DeletedSubscription> subscription(new DeletedSubscription(&deliveries));
        void* core = subscription->getCoreHandle();
        ASSERT_NE(core, nullptr);
        // Without this reference the core subscription could go together with its twin, and the
        // publisher would then raise callbacks on a freed core object.
        QxBAddRef(core);  // the publishing session's hold
        QxClientSubscription* cs = static_cast<QxClientSubscription*>(static_cast<ApiObject*>(core));
        std::atomic<bool> stop{false};
        std::thread publisher([&] {
            // Bounded at 2000 deliveries, so the thread ends even if stop is not seen before.
            // Record and item array are made anew in each pass, since the up-call empties the
            // record.
            for (int n = 0; n < 2000 && !stop.load(); ++n) {
                DataValueStruct values[1];
                fill(values[0], n);
                QxClientMonitoredItem* items[1] = {coreItem};
                s_QxClientSubscriptionApiCallbacks.onDataChange(cs, 1, items, 1, values);
                EXPECT_TRUE(empty(values[0]));
            }
        });
        while (deliveries.load() < 1 + round % 5) std::this_thread::yield();
        // The wait before this asks for 1 to 5 deliveries depending on the round, so the drop
        // falls at different moments. If a delivery is running, its hold keeps the twin alive, and
        // the last reference may then go on the publisher's thread.
        subscription = nullptr;  // the last public pointer: the twin goes while deliveries run
        // A few more deliveries find no twin.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop.store(true);
        // The lambda captures the locals of this round by reference, so the thread must have ended
        // before they go out of scope and before the core reference is given back below.
        publisher.join();
        // With the thread ended and the public pointer gone, the core must no longer point to a
        // twin. A non-null pointer would mean a lost release or a link to a destroyed object.
        EXPECT_EQ(cs->getApiObject(), nullptr);
        QxBRelease(core);
    }
    EXPECT_EQ(g_underLock, 0);
}

// Goes through the session, subscription and item callbacks of the redundant kind with differing
// server indexes, so an index that was lost or mixed up shows in the recorded text.
TEST_F(ClientUpcallsTest, RedundantKindsPassTheServerIndexLast) {
    ObjectPointer<RecRedundantSession> session(new RecRedundantSession());
    ObjectPointer<RecRedundantSubscription> subscription(new RecRedundantSubscription());
    ObjectPointer<RecRedundantItem> a(new RecRedundantItem("a")), b(new RecRedundantItem("b"));
    QxClientRedundantSession* rs = coreOf<QxClientRedundantSession>(*session);
    QxClientRedundantSubscriptionApiCallbackProxy& subscriptions = s_QxClientRedundantSubscriptionApiCallbacks;
    s_QxClientRedundantSessionApiCallbacks.onError(rs, QxStatus(OpcUa_BadCommunicationError), 1);
    s_QxClientRedundantSessionApiCallbacks.onStateChange(rs, false, 2);
    DataValueStruct values[2];
    fill(values[0], 7);
    s_QxClientRedundantSessionApiCallbacks.onReadComplete(rs, reinterpret_cast<void*>(3), QxStatus(OpcUa_Good), 1,
                                                          values, 1);
    // The redundant session has no request handle to filter: every read arrives.
    EXPECT_TRUE(empty(values[0]));
    tagEnumStatusCode codes[1] = {QxStatus(OpcUa_Good)};
    s_QxClientRedundantSessionApiCallbacks.onWriteComplete(rs, nullptr, QxStatus(OpcUa_Good), 1, codes, 0);
    fill(values[0], 1);
    fill(values[1], 2);
    // These core pointers serve twice: as the item array of the data change and as the targets of
    // the two item callbacks further down, where items[1] is b and items[0] is a.
    QxClientRedundantMonitoredItem* items[2] = {coreOf<QxClientRedundantMonitoredItem>(*a),
                                                coreOf<QxClientRedundantMonitoredItem>(*b)};
    subscriptions.onDataChange(coreOf<QxClientRedundantSubscription>(*subscription), 2, items, 2, values, 1);
    EXPECT_TRUE(empty(values[0]));
    EXPECT_TRUE(empty(values[1]));
    subscriptions.onError(coreOf<QxClientRedundantSubscription>(*subscription), QxStatus(OpcUa_BadTimeout), 0);
    subscriptions.onStateChange(coreOf<QxClientRedundantSubscription>(*subscription), true, 1);
    s_QxClientRedundantMonitoredItemApiCallbacks.onError(items[1], QxStatus(OpcUa_BadNodeIdUnknown), 1);
    s_QxClientRedundantMonitoredItemApiCallbacks.onStateChange(items[0], true, 0);
    // Nine calls give nine lines in order. The write has a null context and index 0, so "write 0
    // 00000000 1 @0" shows context, status, number of results and server index, in that order.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"error 80050000 @1", "state false @2", "read 3 00000000 7 @1",
                                                 "write 0 00000000 1 @0", "data 2/2 a=1 b=2 @1",
                                                 "sub error 800A0000 @0", "sub up @1", "b error 80340000 @1",
                                                 "a up @0"}));
    EXPECT_EQ(g_underLock, 0);
}

// Checks the two callbacks that report on the set of servers as a whole, where the last argument
// is the primary server and not the server that raised the call.
TEST_F(ClientUpcallsTest, ServiceLevelsAndSwitchoversReachTheRedundantSession) {
    ObjectPointer<RecRedundantSession> session(new RecRedundantSession());
    QxClientRedundantSession* rs = coreOf<QxClientRedundantSession>(*session);
    DataValueStruct levels[3];
    const unsigned char bytes[3] = {200, 0, 150};
    // The levels are stored as single bytes, the form RecRedundantSession reads. The 0 in the
    // middle must be delivered like the others and not be taken for a missing value.
    for (int i = 0; i < 3; ++i) levels[i].m_value.setUInt8(bytes[i]);
    s_QxClientRedundantSessionApiCallbacks.onServiceLevelChanged(rs, 3, levels, 2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(levels[i].m_value.isNull()) << i;
    // One byte per server; any byte but 0 is connected.
    unsigned char flags[3] = {1, 0, 2};
    // The flags cross the interface as bool pointers but contain the byte 2 here. The vector must
    // come out as true, false, true, so the bytes have to be tested against 0 rather than compared
    // with 1.
    s_QxClientRedundantSessionApiCallbacks.onSwitchoverComplete(rs, reinterpret_cast<void*>(5), QxStatus(OpcUa_Good), 3,
                                                                reinterpret_cast<const bool*>(flags), 2);
    // Count 0 with a null array gives no flags, and the primary 0xFFFFFFFE passes through
    // unchanged, printed as 4294967294. preferredServer() returns the same value when no server is
    // usable.
    s_QxClientRedundantSessionApiCallbacks.onSwitchoverComplete(rs, nullptr, QxStatus(OpcUa_BadInvalidState), 0,
                                                                nullptr, 0xFFFFFFFEu);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"levels 200 0 150 primary 2",
                                                 "switchover 5 00000000 true false true primary 2",
                                                 "switchover 0 80AF0000 primary 4294967294"}));
}

// Covers the history and query completions: the results reach the twin complete, while the core's
// records are left empty.
TEST_F(ClientUpcallsTest, HistoryAndQueryCompletionsTakeTheirRecordsOver) {
    ObjectPointer<RecSession> session(new RecSession());
    QxClientSession* cs = coreOf<QxClientSession>(*session);
    const unsigned char cp[3] = {1, 2, 3};
    // The three history completions share their record type, so one loop serves them: 0 is raw, 1
    // processed and 2 events. The contexts 10, 11 and 12 tell their lines apart.
    for (int kind = 0; kind < 3; ++kind) {
        HistoryReadResultStruct history[2];
        history[0].m_statusCode = OpcUa_BadNoData;
        history[1].m_continuationPoint = ByteStringStruct(3, cp);
        // The argument follows the completion, 2 for events and 0 for the other two. It prepares
        // the history data whose pointer is checked for null after the call.
        ASSERT_EQ(static_cast<unsigned int>(history[1].m_historyData.init(kind == 2 ? 2 : 0)), 0u);
        void* c = reinterpret_cast<void*>(10 + kind);
        if (kind == 0) s_QxClientSessionApiCallbacks.onHistoryReadRawComplete(cs, c, QxStatus(OpcUa_Good), 2, history);
        if (kind == 1)
            s_QxClientSessionApiCallbacks.onHistoryReadProcessedComplete(cs, c, QxStatus(OpcUa_Good), 2, history);
        if (kind == 2) s_QxClientSessionApiCallbacks.onHistoryReadEventComplete(cs, c, QxStatus(OpcUa_Good), 2, history);
        // The checks look at the second record, the one that was given a continuation point and
        // history data; the first carries nothing but its status.
        EXPECT_EQ(history[1].m_continuationPoint.getLength(), 0u) << kind;
        EXPECT_EQ(history[1].m_historyData.m_pData, nullptr) << kind;
    }
    QueryDataSetStruct sets[2];
    // The small function builds the node id i=85 in namespace 0. The second data set keeps its
    // defaults, which is why "i=85 i=0" is expected.
    sets[0].m_nodeId.setNodeId([] {
        NodeIdStruct id;
        id.setNumeric_API(0, 85);
        return id;
    }());
    ByteStringStruct point(3, cp);
    ParsingResultStruct parsing[1];
    parsing[0].m_statusCode = OpcUa_BadNodeIdUnknown;
    ContentFilterResultStruct filter;
    {
        // The filter result is built with the public classes and copied into the core record. The
        // inner scope destroys the source before the callback runs, so the record has to stand on
        // its own copy.
        Velquin::ContentFilterResult source;
        Velquin::ContentFilterElementResult element;
        ASSERT_EQ(static_cast<unsigned int>(source.addElementResult(&element)), 0u);
        ASSERT_EQ(static_cast<unsigned int>(filter.set(*static_cast<ContentFilterResultStruct*>(source.getInternHandle()))),
                  0u);
    }
    s_QxClientSessionApiCallbacks.onQueryFirstComplete(cs, reinterpret_cast<void*>(20), QxStatus(OpcUa_Good), 2, sets,
                                                       &point, 1, parsing, &filter);
    // The numeric identifier is back to 0 after having been 85, so the node id was taken over with
    // the data set and not just read.
    EXPECT_EQ(sets[0].m_nodeId.m_nodeId.m_identifier.numeric, 0u);
    EXPECT_EQ(point.getLength(), 0u);
    EXPECT_EQ(filter.m_noOfElementResults, 0u);
    // Without continuation point and filter result: both empty.
    s_QxClientSessionApiCallbacks.onQueryFirstComplete(cs, reinterpret_cast<void*>(21), QxStatus(OpcUa_BadDisconnect), 0,
                                                       nullptr, nullptr, 0, nullptr, nullptr);
    // The first query completion emptied this continuation point, so it is filled again; otherwise
    // the length check after the next call would prove nothing.
    point = ByteStringStruct(3, cp);
    s_QxClientSessionApiCallbacks.onQueryNextComplete(cs, reinterpret_cast<void*>(22), QxStatus(OpcUa_Good), 0, nullptr,
                                                      &point);
    EXPECT_EQ(point.getLength(), 0u);
    // The lines show the contents as the twin saw them, such as cp=3, while the checks above found
    // the same records empty afterwards. Together they show a handover rather than a plain copy or
    // a loss.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"raw 10 00000000 809B0000/0 00000000/3",
                                                 "processed 11 00000000 809B0000/0 00000000/3",
                                                 "events 12 00000000 809B0000/0 00000000/3",
                                                 "first 20 00000000 i=85 i=0 cp=3 parse:80340000 filter=1",
                                                 "first 21 80AD0000 cp=0 filter=0", "next 22 00000000 cp=3"}));
    EXPECT_EQ(g_underLock, 0);
}

// The event counterpart of the pairing test: an item without a twin stands in the middle, and its
// field list must be skipped with it but released all the same.
TEST_F(ClientUpcallsTest, EventsPairItemsWithTheirOwnFieldListsAndLeaveTheCoreListsEmpty) {
    ObjectPointer<RecSubscription> subscription(new RecSubscription());
    ObjectPointer<RecItem> a(new RecItem("a")), c(new RecItem("c"));
    void* orphan = QxCMonitoredItem_Internal_Construct(nullptr, true);
    QxClientMonitoredItem* items[3] = {coreOf<QxClientMonitoredItem>(*a),
                                       static_cast<QxClientMonitoredItem*>(static_cast<ApiObject*>(orphan)),
                                       coreOf<QxClientMonitoredItem>(*c)};
    EventFieldListStruct lists[3];
    for (int i = 0; i < 3; ++i) {
        ValueStruct field;
        // Gives the lists the values 40, 41 and 42 by position, so the number in the text tells
        // which list an item was paired with.
        field.setInt32(40 + i);
        ASSERT_EQ(static_cast<unsigned int>(lists[i].addEventField(field)), 0u);
    }
    s_QxClientSubscriptionApiCallbacks.onEventsReceived(coreOf<QxClientSubscription>(*subscription), 3, items, 3, lists);
    // Includes the list at position 1, which was not delivered to anybody.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lists[i].m_noOfEventFields, 0u) << i;
    // c must come with 42. If the lists moved up after the item without a twin was dropped, c
    // would show 41.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"events 2/2 a=1:40 c=1:42"}));
    EXPECT_FALSE(lifetimeLockHeld());
    QxBRelease(orphan);
}

// Builds one service level as a server could report it, by writing into the record behind the
// public value. If array is set, type is ignored; otherwise a type other than Byte is stored as
// UInt16.
DataValue level(unsigned int status, unsigned short type, unsigned char byte, bool array = false) {
    DataValue v;
    DataValueStruct* r = static_cast<DataValueStruct*>(v.getInternHandle());
    r->m_statusCode = QxStatus(status);
    if (array) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a DataValue. The array has one element, so it differs from a
        // usable level in its shape alone.
        EXPECT_EQ(static_cast<unsigned int>(r->m_value.setUInt8Array(&byte, 1)), 0u);
    } else if (type == ValueStruct::DataTypeByte) {
        r->m_value.setUInt8(byte);
    } else {
        r->m_value.setUInt16(byte);
    }
    return v;
}

// Calls preferredServer() directly on values, so it needs neither the fixture nor the callback
// tables.
TEST(ClientServiceLevelPolicy, TheBestUsableServerIsChosenAndThePrimaryWinsTies) {
    const unsigned short B = ValueStruct::DataTypeByte, W = ValueStruct::DataTypeUInt16;
    // Has two uses in the table: as the expected result when no server is usable, and as the
    // primary passed in when none has been chosen yet.
    const unsigned int none = 0xFFFFFFFEu;
    struct Case {
        const char* name;
        std::vector<DataValue> levels;
        unsigned int primary;
        unsigned int expected;
    };
    // A level counts when it is a single Byte with a good status. With levels 150, 200, 200 and
    // primary 0, the best is 200 and the primary does not have it, so the lowest index, 1, wins.
    // With 200, 200 and primary 1 the primary has the best level and stays. Primary 7 with two
    // servers cannot win a tie, and 6 beats 5, giving 1.
    const Case cases[] = {
        {"higher other", {level(0, B, 100), level(0, B, 200)}, 0, 1},
        {"equal keeps the primary", {level(0, B, 200), level(0, B, 200)}, 0, 0},
        {"equal keeps primary 1", {level(0, B, 200), level(0, B, 200)}, 1, 1},
        {"lowest index among equal others", {level(0, B, 150), level(0, B, 200), level(0, B, 200)}, 0, 1},
        {"UInt16 is unusable", {level(0, W, 250), level(0, B, 10)}, 1, 1},
        {"an array is unusable", {level(0, B, 250, true), level(0, B, 10)}, 1, 1},
        {"Bad is unusable", {level(OpcUa_BadCommunicationError, B, 255), level(0, B, 10)}, 1, 1},
        {"Uncertain is unusable", {level(0x40000000u, B, 255), level(0, B, 10)}, 1, 1},
        {"none usable", {level(OpcUa_BadNoCommunication, B, 0), level(0, W, 9)}, 0, none},
        {"none usable, no primary", {level(OpcUa_BadNoCommunication, B, 0)}, none, none},
        {"empty", {}, 0, none},
        {"primary beyond the vector", {level(0, B, 5), level(0, B, 6)}, 7, 1},
        {"no primary yet", {level(0, B, 5), level(0, B, 6)}, none, 1},
    };
    for (const Case& k : cases) {
        // EXPECT with the row's name, so that a failing row is identified and the remaining rows
        // still run.
        EXPECT_EQ(Velquin::Client::preferredServer(k.levels, k.primary), k.expected) << k.name;
    }
}

}  // namespace

}  // namespace clientupcalls_test
