// The server up-calls of subscriptions, monitored items, conditions, variables and event filter targets.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/values/applicationdescription.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "api/server/condition.h"
#include "api/server/eventfilterevaluator.h"
#include "api/server/subscription.h"
#include "api/server/variable.h"
#include "api/serverupcalls.h"
#include "api/value.h"
#include "api/values/contentfilter.h"
#include "api/values/datavalue.h"
#include "api/values/eventfieldlist.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxRecords.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserveracknowledgeablecondition.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/pellux_fixture.h"
#include "tests/core/server/filter_builder.h"
#include "tests/utils/log_capture.h"

namespace subscriptionupcalls_test {

namespace {

using Velquin::ObjectPointer;
namespace S = Velquin::Server;

/* What the application's twins saw and did. Every twin counts itself and
 * notes its core object when it goes, so that a test sees each twin taken
 * released, and in which order. */
struct World {
    // Raised by Counted's constructor and lowered by its destructor, so it is the number of twins
    // alive now. It must be back at 0 once an up-call has returned and the test holds no twin
    // itself.
    int live = 0;
    // The core handles of the twins, in the order in which their destructors ran. The list grows
    // over a whole test, so a test either clears it before the call it looks at or compares only
    // the last entry.
    std::vector<void*> destroyed;
    std::vector<std::string> calls;
    // The status that act returns for a recorded operation. It is kept as a plain number so that a
    // test can set codes such as 0x80AB0000 without a cast.
    unsigned int answer = OpcUa_Good;
    bool fail = false;  // the next operation throws
    std::vector<tagEnumInitialValueProvider> providers;
    void* shortSubscription = nullptr;
    bool defaults = false;  // subscriptions keep the library's request handlers  // this subscription answers nobody, the others g.providers' first entry for all
    // Counts the moments at which application code found a process-wide lock held by its own
    // thread. Nothing lowers it during a test; only a fresh World in SetUp does.
    int underLock = 0;
};
World g;

// Adds one when the current thread owns either lock, and still only one when it owns both. The
// pointers are tested first because either semaphore may not exist at that moment.
void noteLocks() {
    if ((s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread()) ||
        (s_structAccessSync != nullptr && s_structAccessSync->isOwnedByCurrentThread()))
        ++g.underLock;
}

// The common body of the recorded operations. The lock check and the record come before the throw,
// so a failing operation still shows up in g.calls. The fail flag stays set after the throw: a
// test has to clear it before it expects a normal answer again.
tagEnumStatusCode act(const std::string& call) {
    noteLocks();
    g.calls.push_back(call);
    if (g.fail) throw std::runtime_error("application fault");
    return static_cast<tagEnumStatusCode>(g.answer);
}

// Turns core pointers into a short text that can be compared as a string. Each address is cut to
// its remainder by 100003 and a null becomes 0, so the addresses 100005 and null give "2,0". The
// comma depends on the text being non-empty, which holds after the first entry because a number
// has at least one digit.
std::string handles(const std::vector<void*>& cores) {
    std::string text;
    for (void* core : cores) text += (text.empty() ? "" : ",") + std::to_string(reinterpret_cast<uintptr_t>(core) % 100003);
    return text;
}

// Goes from twins back to their core handles, so that a text made from what the application
// received equals the text a test makes from its core pointers. A null twin stays visible as 0 and
// is not skipped.
template <class Twin>
std::string handlesOf(const std::vector<Twin*>& twins) {
    std::vector<void*> cores;
    for (Twin* t : twins) cores.push_back(t != nullptr ? t->getCoreHandle() : nullptr);
    return handles(cores);
}

// Puts the bookkeeping around any twin class. The base is constructed first, so a twin counts only
// once its base exists; the destructor body runs before the base's destructor, so g.destroyed has
// the order in which the destructions began.
template <class Base>
class Counted : public Base {
public:
    explicit Counted(void* handle) : Base(handle), m_core(handle) { ++g.live; }
    ~Counted() override {
        --g.live;
        g.destroyed.push_back(m_core);  // the link to the core is cut by now
    }

private:
    // A copy of the handle of its own, because the destructor needs it at a time when the base can
    // no longer supply it.
    void* m_core;
};

// Records a triggering call as "triggering added|removed". The bar is written even when a list is
// empty, so the text tells which of the two lists an item came in. The status of act is dropped
// since the operation returns nothing.
class MyItem : public Counted<S::MonitoredItem> {
public:
    using Counted::Counted;
    void onSetTriggering(const std::vector<S::MonitoredItem*>& added,
                         const std::vector<S::MonitoredItem*>& removed) override {
        act("triggering " + handlesOf(added) + "|" + handlesOf(removed));
    }
};

// Overrides the handle... operations themselves, so the library's own request handling does not
// run for this twin. It only notes the requests and returns g.answer; it completes none of them,
// which lets the tests see what the up-call does with requests left open.
class MySubscription : public Counted<S::Subscription> {
public:
    using Counted::Counted;
    tagEnumStatusCode onCreate() override { return act("create"); }
    tagEnumStatusCode onModify() override { return act("modify"); }
    tagEnumStatusCode handleDelete(ObjectPointer<S::DeleteSubscriptionRequest> request) override {
        return act("delete " + handles({request->getCoreHandle()}));
    }
    // The handles are collected in the order of the vector, so the recorded text also proves that
    // the requests arrive in the order of the core's array.
    tagEnumStatusCode handleCreateMonitoredItems(
        const std::vector<ObjectPointer<S::CreateMonitoredItemRequest>>& requests) override {
        std::vector<void*> cores;
        for (const auto& r : requests) cores.push_back(r->getCoreHandle());
        return act("create items " + handles(cores));
    }
    tagEnumStatusCode handleModifyMonitoredItems(
        const std::vector<ObjectPointer<S::ModifyMonitoredItemRequest>>& requests) override {
        std::vector<void*> cores;
        for (const auto& r : requests) cores.push_back(r->getCoreHandle());
        return act("modify items " + handles(cores));
    }
    tagEnumStatusCode handleDeleteMonitoredItems(
        const std::vector<ObjectPointer<S::DeleteMonitoredItemRequest>>& requests) override {
        std::vector<void*> cores;
        for (const auto& r : requests) cores.push_back(r->getCoreHandle());
        return act("delete items " + handles(cores));
    }
    // The call to act is there for the record and for the throw; its status has no way out.
    // Without a short subscription the answer is g.providers as it stands, whatever its length.
    // With one, that subscription answers with an empty list and any other repeats the first
    // provider for each of its items, so g.providers must then hold at least one entry.
    std::vector<tagEnumInitialValueProvider> onProvideInitialValues(const std::vector<S::MonitoredItem*>& items) override {
        act("initial " + handlesOf(items));
        if (g.shortSubscription == nullptr) return g.providers;
        if (getCoreHandle() == g.shortSubscription) return {};
        return std::vector<tagEnumInitialValueProvider>(items.size(), g.providers.front());
    }
};

// The library's request handlers over the application's on... answers.
class DefaultsSubscription : public Counted<S::Subscription> {
public:
    using Counted::Counted;
    // Overrides only the on... operations, so the request handling stays the library's and
    // g.answer reaches it as the application's verdict. The number of items is noted instead of
    // their handles.
    tagEnumStatusCode onCreateMonitoredItems(const std::vector<S::MonitoredItem*>& items) override {
        return act("on create " + std::to_string(items.size()));
    }
    tagEnumStatusCode onModifyMonitoredItems(const std::vector<S::MonitoredItem*>& items) override {
        return act("on modify " + std::to_string(items.size()));
    }
    tagEnumStatusCode onDeleteMonitoredItems(const std::vector<S::MonitoredItem*>& items) override {
        return act("on delete " + std::to_string(items.size()));
    }
};

class MyCondition : public Counted<S::AcknowledgeableCondition> {
public:
    using Counted::Counted;
    void onEnable() override { act("enable"); }
    void onDisable() override { act("disable"); }
    // A null variable is written as 0 and a null value as status 1. The 1 keeps a missing value
    // apart from a Good one, whose status is 0, and from the 0x408F0000 that the tests send.
    void onVariableChanged(S::Variable* variable, const Velquin::IDataValue* value) override {
        act("variable " + handles({variable != nullptr ? variable->getCoreHandle() : nullptr}) + " " +
            std::to_string(value != nullptr ? static_cast<unsigned int>(value->getStatusCode()) : 1u));
    }
    void onAcknowledge() override { act("acknowledge"); }
    void onConfirm() override { act("confirm"); }
};

class MyVariable : public Counted<S::Variable> {
public:
    using Counted::Counted;
    // Uses the same mark as the condition: 1 stands for a null value, since 0 would look like a
    // value with Good status.
    void onDataValueChanged(const Velquin::IDataValue* value) override {
        act("value " + std::to_string(value != nullptr ? static_cast<unsigned int>(value->getStatusCode()) : 1u));
    }
};

// Makes the recording twins; refuses (null) the classes named in refused.
class TestCreator : public Velquin::Creator {
public:
    // Searched as a substring, so one string may name several classes. Empty refuses none of them.
    // It is consulted only when a twin is about to be made, so a change has no effect on a core
    // object that still has its twin.
    std::string refused;
    void* refusedHandle = nullptr;  // a request whose twin is refused
    bool refuses(const char* what) const { return refused.find(what) != std::string::npos; }
    // Refuses either every request twin, by the word "request", or the twin of one core request.
    // The second form lets a test make a single entry of an array fail while its neighbours get
    // their twins.
    bool refusesRequest(void* h) const { return refuses("request") || h == refusedHandle; }
    // Making a twin is application code too, so the locks are checked here as well. g.defaults is
    // read at this moment and decides the class for the life of the twin; a test must set it
    // before the first up-call.
    S::Subscription* createServerSubscription(void* h) override {
        noteLocks();
        if (refuses("subscription")) return nullptr;
        if (g.defaults) return new DefaultsSubscription(h);
        return new MySubscription(h);
    }
    S::MonitoredItem* createServerMonitoredItem(void* h) override {
        return refuses("item") ? nullptr : new MyItem(h);
    }
    S::AcknowledgeableCondition* createServerAcknowledgeableCondition(void* h) override {
        return refuses("condition") ? nullptr : new MyCondition(h);
    }
    S::Variable* createServerVariable(void* h) override { return refuses("variable") ? nullptr : new MyVariable(h); }
    S::CreateMonitoredItemRequest* createServerCreateMonitoredItemRequest(void* h) override {
        return refusesRequest(h) ? nullptr : new Counted<S::CreateMonitoredItemRequest>(h);
    }
    S::ModifyMonitoredItemRequest* createServerModifyMonitoredItemRequest(void* h) override {
        return refusesRequest(h) ? nullptr : new Counted<S::ModifyMonitoredItemRequest>(h);
    }
    S::DeleteMonitoredItemRequest* createServerDeleteMonitoredItemRequest(void* h) override {
        return refusesRequest(h) ? nullptr : new Counted<S::DeleteMonitoredItemRequest>(h);
    }
    S::DeleteSubscriptionRequest* createServerDeleteSubscriptionRequest(void* h) override {
        return refusesRequest(h) ? nullptr : new Counted<S::DeleteSubscriptionRequest>(h);
    }
};

// Keeps one core object of each kind, and three data items, alive for a test without any client or
// running server. The tests call the up-call functions directly with these objects, and the
// creator supplies the twins on demand.
class SubscriptionUpcalls : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        // The record starts afresh before the creator is loaded, so nothing counted by an earlier
        // test can reach this one.
        g = World();
        load(&m_creator);
        m_subscription = new QxServerSubscription(9);
        m_condition = new QxServerAcknowledgeableCondition();
        m_variable = new QxServerVariable();
        for (int i = 0; i < 3; ++i) m_items.push_back(new QxServerDataChangeMonitoredItem());
    }
    // The core objects are given up before the base fixture's TearDown runs, so none of them
    // outlives what that fixture set up.
    void TearDown() override {
        m_items.clear();
        m_variable = nullptr;
        m_condition = nullptr;
        m_subscription = nullptr;
        PelluxFixture::Loaded::TearDown();
    }
    // Returns a borrowed pointer: the fixture's smart pointer keeps the reference, so a test must
    // not release it. The same holds for item.
    void* subscription() { return m_subscription.get(); }
    void* item(int i) { return m_items[static_cast<size_t>(i)].get(); }
    // No twin is left and no application code ran under a process-wide lock.
    void expectAllReleased() {
        // The twin count is a snapshot, so a test that holds a twin in a pointer must set that
        // pointer to null first. The lock count covers everything since SetUp, so a single hit
        // makes each later check of the same test fail too.
        EXPECT_EQ(g.live, 0);
        EXPECT_EQ(g.underLock, 0);
    }

    TestCreator m_creator;
    KwCmnPointer<QxServerSubscription> m_subscription;
    KwCmnPointer<QxServerAcknowledgeableCondition> m_condition;
    KwCmnPointer<QxServerVariable> m_variable;
    std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> m_items;
};

// An Error record of the Api group that names the up-call, captured while the call ran.
template <class Call>
bool logsError(const std::string& upcall, Call call) {
    // The capture has to exist and the Api group has to be enabled before the call runs, or the
    // record would be missed. The call is made exactly once, so its side effects on g can be
    // checked afterwards.
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    call();
    // The message must begin with the name of the up-call; a name found further inside does not
    // count. Records of a lower severity are passed over even when they name it.
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Error && r.message.find(upcall) == 0) return true;
    return false;
}

// Both slots go through the same three stages: a normal answer, a throwing operation and a refused
// twin. The two failures must give different codes, BadUnexpectedError for the exception and
// BadInternalError for the missing twin.
TEST_F(SubscriptionUpcalls, StatusSlotsPassTheOperationsStatusAndAnswerForAMissingTwinOrAnException) {
    struct Case {
        const char* name;
        std::function<unsigned int(void*)> upcall;
        const char* call;
    };
    const Case cases[] = {
        {"_QxSServerSubscriptionOnCreate", &_QxSServerSubscriptionOnCreate, "create"},
        {"_QxSServerSubscriptionOnModify", &_QxSServerSubscriptionOnModify, "modify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One status of each severity, which OPC UA keeps in the top two bits: 0 is Good,
        // 0x80AB0000 Bad and 0x40000000 Uncertain. All three must come back bit for bit.
        for (unsigned int answer : {0u, 0x80AB0000u, 0x40000000u}) {
            g.calls.clear();
            g.answer = answer;
            EXPECT_EQ(c.upcall(subscription()), answer);
            EXPECT_EQ(g.calls, std::vector<std::string>{c.call});
        }
        // g.answer still holds 0x40000000 from the last pass of the loop, so the
        // BadUnexpectedError expected below can only come from the handling of the exception.
        g.fail = true;
        unsigned int status = 0;
        EXPECT_TRUE(logsError(c.name, [&] { status = c.upcall(subscription()); }));
        EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadUnexpectedError));
        g.fail = false;
        // The refusal takes effect only because the up-call before it left no twin behind; with a
        // living twin the creator would not be asked again.
        m_creator.refused = "subscription";
        g.calls.clear();
        EXPECT_TRUE(logsError(c.name, [&] { status = c.upcall(subscription()); }));
        EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInternalError));
        EXPECT_TRUE(g.calls.empty());
        m_creator.refused.clear();
        // The core object holds no link to a twin after the calls, which is what makes each
        // up-call start with a fresh request to the creator.
        EXPECT_EQ(m_subscription->getApiObject(), nullptr);
    }
    expectAllReleased();
}

// These slots return nothing, so a failure can be seen only in the log and in the absence of a
// recorded call. Each case therefore names the class whose refusal leaves its up-call without a
// target.
TEST_F(SubscriptionUpcalls, NoticeSlotsReachTheirOperationAndSurviveAMissingTwinOrAnException) {
    DataValueStruct value;
    // A status other than 0 shows that the value itself arrived: the twins write it into their
    // record, and a default value would give a different text.
    value.m_statusCode = static_cast<tagEnumStatusCode>(0x408F0000u);
    void* condition = m_condition.get();
    void* variable = m_variable.get();
    const std::string var = handles({variable});
    struct Case {
        const char* name;
        std::function<void()> upcall;
        std::string call;
        const char* refuse;
    };
    // The lambdas capture the locals above by reference and run while those are still in scope.
    // The expected text is built from the same pointers and status that the up-call is given.
    const std::vector<Case> cases = {
        {"_QxSserverConditionOnEnable", [&] { _QxSserverConditionOnEnable(condition); }, "enable", "condition"},
        {"_QxSserverConditionOnDisable", [&] { _QxSserverConditionOnDisable(condition); }, "disable", "condition"},
        {"_QxSConditionOnVariableChanged", [&] { _QxSConditionOnVariableChanged(condition, variable, &value); },
         "variable " + var + " " + std::to_string(0x408F0000u), "condition"},
        // A variable without a twin reaches the condition as null.
        {"_QxSConditionOnVariableChanged", [&] { _QxSConditionOnVariableChanged(condition, nullptr, &value); },
         "variable 0 " + std::to_string(0x408F0000u), "condition"},
        {"_QxSAcknowledgeableConditionOnAcknowledge",
         [&] { _QxSAcknowledgeableConditionOnAcknowledge(condition); }, "acknowledge", "condition"},
        {"_QxSAcknowledgeableConditionOnConfirm", [&] { _QxSAcknowledgeableConditionOnConfirm(condition); },
         "confirm", "condition"},
        {"_QxSVariableOnDataValueChanged", [&] { _QxSVariableOnDataValueChanged(variable, &value); },
         "value " + std::to_string(0x408F0000u), "variable"},
    };
    // Each case runs three times: normally, with a throwing operation and with a refused twin.
    // Flag and refusal are taken back in between, so every case starts from the same state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g.calls.clear();
        c.upcall();
        EXPECT_EQ(g.calls, std::vector<std::string>{c.call});
        g.fail = true;
        EXPECT_TRUE(logsError(c.name, c.upcall));
        g.fail = false;
        m_creator.refused = c.refuse;
        g.calls.clear();
        EXPECT_TRUE(logsError(c.name, c.upcall));
        EXPECT_TRUE(g.calls.empty());
        m_creator.refused.clear();
        expectAllReleased();
    }
    // The condition's twin went last, after the variable's.
    g.destroyed.clear();
    // One call makes and releases two twins here. The list was cleared just before, so it must
    // hold exactly these two entries.
    _QxSConditionOnVariableChanged(condition, variable, &value);
    EXPECT_EQ(g.destroyed, (std::vector<void*>{variable, condition}));
}

// The answer's length must equal the number of items asked about. For any other length the up-call
// still returns Good, but it writes 0 for each of the three items, logs an error, and uses no part
// of the answer.
TEST_F(SubscriptionUpcalls, InitialValuesOfAWrongLengthAreTheCurrentValueForEveryItemAndLogged) {
    QxServerMonitoredItem* items[3] = {m_items[0].get(), m_items[1].get(), m_items[2].get()};
    const std::string seen = "initial " + handles({item(0), item(1), item(2)});
    const tagEnumInitialValueProvider current = static_cast<tagEnumInitialValueProvider>(0);
    const tagEnumInitialValueProvider underlying = static_cast<tagEnumInitialValueProvider>(1);
    struct Case {
        std::vector<tagEnumInitialValueProvider> answer;
        unsigned int status;
        std::vector<unsigned int> written;
    };
    // With three items, the answer 1, 0, 1 is written as it is. Two entries are too few and four
    // too many; both end as 0, 0, 0, although the first entries of each were 1.
    const Case cases[] = {
        {{underlying, current, underlying}, OpcUa_Good, {1, 0, 1}},
        // A wrong length: the current value for every item, and the pass goes on.
        {{underlying, underlying}, OpcUa_Good, {0, 0, 0}},
        {{underlying, underlying, underlying, current}, OpcUa_Good, {0, 0, 0}},
        {{}, OpcUa_Good, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        g.calls.clear();
        g.providers = c.answer;
        // The 7 is neither of the two providers used, so an entry that the up-call leaves
        // unwritten would show as 7 and fail the comparison.
        tagEnumInitialValueProvider out[3] = {static_cast<tagEnumInitialValueProvider>(7),
                                              static_cast<tagEnumInitialValueProvider>(7),
                                              static_cast<tagEnumInitialValueProvider>(7)};
        // A new capture for each case keeps the error of one pass from being counted in the next,
        // which matters because the first case must log nothing.
        LogCapture log;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        EXPECT_EQ(_QxSServerSubscriptionOnProvideInitialValues(subscription(), 3, items, out), c.status);
        EXPECT_EQ((std::vector<unsigned int>{out[0], out[1], out[2]}), c.written);
        bool logged = false;
        for (const CapturedRecord& r : log.records())
            logged = logged || (r.level == NaltoUtil::TraceLevel::Error &&
                                r.message.find("MonitoredItems are not provided with initial values") == 0);
        // An error is expected exactly when the length is not 3, so the check covers both a
        // missing record and a needless one.
        EXPECT_EQ(logged, c.answer.size() != 3);
        EXPECT_EQ(g.calls, std::vector<std::string>{seen});
        expectAllReleased();
        // The subscription's twin went last.
        EXPECT_EQ(g.destroyed.back(), subscription());
    }
    // An exception is not treated like a wrong length: the call fails with BadUnexpectedError
    // instead of falling back to the current values with Good.
    g.fail = true;
    tagEnumInitialValueProvider out[3] = {};
    EXPECT_EQ(_QxSServerSubscriptionOnProvideInitialValues(subscription(), 3, items, out),
              static_cast<unsigned int>(OpcUa_BadUnexpectedError));
    g.fail = false;
    m_creator.refused = "subscription";
    EXPECT_EQ(_QxSServerSubscriptionOnProvideInitialValues(subscription(), 3, items, out),
              static_cast<unsigned int>(OpcUa_BadInternalError));
    expectAllReleased();
}

/* A data item on a Value that counts the first values sampled for it. */
class CountingItem : public QxServerDataChangeMonitoredItem {
public:
    // Watches attribute 13, which is Value in OPC UA. No create request is behind this item, so
    // the node id and the subscription are set by hand; the pass over pending items needs the
    // subscription to put the question to the right twin.
    CountingItem(const NodeIdStruct& nodeId, QxServerSubscription* subscription)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(13), static_cast<tagEnumMonitoringMode>(2), 0,
                                          0) {
        m_nodeIdToMonitor.set(nodeId);
        setSubscription(subscription);
    }
    // Counts and then lets the base sample, so a test can check both that the sampling took place
    // and that the latest value really came from the node.
    void sampleInitialValue() override {
        ++samples;
        QxServerDataChangeMonitoredItem::sampleInitialValue();
    }
    int samples = 0;
};

/* A whole pass of the library's initial values over two subscriptions, the
 * application's answer for the first one short: that subscription's items
 * take their current value, the pass goes on to the other one, whose answer
 * (UnderlyingSystem) is kept, and the short answer is logged once. */
class InitialValuePass : public PelluxFixture::Loaded {
protected:
    // Unlike the tests above, this fixture starts the application, because the pass under test
    // runs over the address space root. The creator is loaded before the instance is asked for,
    // and the description is filled in before initialize.
    void SetUp() override {
        g = World();
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:initialvalues");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        // The old entry is read after initialize and kept, so that TearDown can put back what was
        // there. The table is global, so an entry left behind would reach other tests.
        m_slot = s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues;
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues =
            reinterpret_cast<decltype(m_slot)>(&_QxSServerSubscriptionOnProvideInitialValues);
    }
    // Undoes SetUp in reverse: first the table entry, then the application, then the pointer to
    // it, and the unloading last, when this fixture no longer holds the application.
    void TearDown() override {
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = m_slot;
        m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    TestCreator m_creator;
    Velquin::ObjectPointer<Velquin::Application> m_app;
    decltype(s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues) m_slot = nullptr;
};

TEST_F(InitialValuePass, AShortAnswerGivesThatSubscriptionsItemsTheCurrentValueAndThePassGoesOn) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_FALSE(root.isNull());
    // The node gets the id ns=1;i=9001, the same one the items are made with below, and the value
    // 41, which is later looked for in the item to prove that it was sampled from this node.
    KwCmnPointer<QxServerVariable> node(new QxServerVariable());
    node->m_nodeId.setNumeric_API(1, 9001);
    DataValueStruct data;
    data.m_value.setInt32(41);
    ASSERT_EQ(static_cast<unsigned int>(node->setDataValue_API(&data)), 0u);
    ASSERT_EQ(static_cast<unsigned int>(root->addNode(node.get())), 0u);
    KwCmnPointer<QxServerSubscription> shortOne(new QxServerSubscription(21));
    KwCmnPointer<QxServerSubscription> other(new QxServerSubscription(22));
    NodeIdStruct id;
    id.setNumeric_API(1, 9001);
    // Two items belong to the subscription that answers short and one to the other, so a
    // difference in treatment can be tied to the subscription and not to the item or the node.
    KwCmnPointer<CountingItem> a1(new CountingItem(id, shortOne.get())), a2(new CountingItem(id, shortOne.get()));
    KwCmnPointer<CountingItem> b(new CountingItem(id, other.get()));
    for (CountingItem* item : {a1.get(), a2.get(), b.get()})
        ASSERT_EQ(static_cast<unsigned int>(item->attachToNode(node.get())), 0u);
    // Attaching an item is what queues it for an initial value, so the three attached items must
    // all be waiting before the pass starts.
    ASSERT_EQ(root->getItemsToAskForInitialValueCount(), 3u);

    // Set before the pass, since the twins read it while they answer. It must be the very address
    // that the twin returns as its core handle, because the two are compared as plain pointers.
    g.shortSubscription = static_cast<ApiObject*>(shortOne.get());
    g.providers = {static_cast<tagEnumInitialValueProvider>(1)};  // the other one: UnderlyingSystem
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    EXPECT_EQ(static_cast<unsigned int>(root->provideInitialValuesForPendingItems()), 0u);
    // The pass asks once for each subscription, not for each item: three items give two calls. If
    // the short answer had ended the pass, there would be only one.
    EXPECT_EQ(g.calls.size(), 2u) << "both subscriptions were asked";
    EXPECT_EQ(a1->samples, 1);
    EXPECT_EQ(a2->samples, 1);
    // The value 41 can only have come from the node, so the fallback takes a real sample and does
    // not merely skip the application.
    EXPECT_EQ(a1->getLatestValue().m_value.getInt32(), 41);
    EXPECT_EQ(b->samples, 0) << "the application provides this one";
    EXPECT_EQ(root->getItemsToAskForInitialValueCount(), 0u);
    int logged = 0;
    // The comparison yields 0 or 1 and is added up, so this counts the records instead of only
    // finding one. The second subscription answers with one provider for its one item, so it must
    // add nothing.
    for (const CapturedRecord& r : log.records())
        logged += r.level == NaltoUtil::TraceLevel::Error &&
                  r.message.find("MonitoredItems are not provided with initial values") == 0;
    EXPECT_EQ(logged, 1);
    // The items are taken off the node before the local pointers go out of scope, so the node does
    // not keep items that belong to this test.
    for (CountingItem* item : {a1.get(), a2.get(), b.get()}) item->disconnectFromNode();
    EXPECT_EQ(g.underLock, 0);
}

/* The setters of parameters work only inside their window: a subscription's
 * while onCreate or onModify runs (never here), an item's while the library
 * lets its create or modify request be revised. */
TEST_F(SubscriptionUpcalls, RevisionWindowsOpenOnlyWhileTheLibraryAllowsThem) {
    // The call hands over a reference that the caller must release. The smart pointer takes one of
    // its own first and only then is the raw one given back; in the other order the twin could be
    // destroyed before it is held. A twin of the wrong class turns into null, which the assertion
    // below catches.
    Velquin::Base* subscriptionTwin = static_cast<Velquin::Base*>(QxGetApiHandle(subscription(), false));
    ObjectPointer<S::Subscription> held(dynamic_cast<S::Subscription*>(subscriptionTwin));
    if (subscriptionTwin != nullptr) subscriptionTwin->release();
    ASSERT_NE(held.get(), nullptr);
    // Remembered so that the refused setter can be shown to have changed nothing, not only to have
    // returned an error.
    const double interval = held->getPublishingInterval();
    const unsigned int invalidState = OpcUa_BadInvalidState;
    EXPECT_EQ(static_cast<unsigned int>(held->setPublishingInterval(500)), invalidState);
    EXPECT_EQ(static_cast<unsigned int>(held->setLifetimeCount(30)), invalidState);
    EXPECT_EQ(static_cast<unsigned int>(held->setMaxKeepAliveCount(3)), invalidState);
    EXPECT_EQ(held->getPublishingInterval(), interval);
    // This switch is not bound to the window: it answers Good in the same state in which the three
    // setters before it are refused.
    EXPECT_EQ(static_cast<unsigned int>(held->enableClientHandleValidation(false)), 0u);
    EXPECT_TRUE(held->getMonitoredItems().empty());

    Velquin::Base* itemTwin = static_cast<Velquin::Base*>(QxGetApiHandle(item(0), false));
    ObjectPointer<S::MonitoredItem> monitored(dynamic_cast<S::MonitoredItem*>(itemTwin));
    if (itemTwin != nullptr) itemTwin->release();
    ASSERT_NE(monitored.get(), nullptr);
    struct Case {
        bool open;
        unsigned int queueSize;
        unsigned int status;
        unsigned int after;  // the queue size then; 0: unchanged
    };
    const unsigned int before = monitored->getQueueSize();
    // Run in order, the queue size stays at its first value, becomes 5, becomes 7 and stays 7,
    // since the closed window refuses the 9. The same size 5 is refused and then accepted, so it
    // is the window and not the number that decides.
    const Case cases[] = {
        {false, 5, invalidState, 0},
        {true, 5, OpcUa_Good, 5},
        {true, 7, OpcUa_Good, 7},
        {false, 9, invalidState, 0},
    };
    unsigned int expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.open) + " " + std::to_string(c.queueSize));
        // Opens or closes the window on the core item, while the setter is called on the twin; the
        // test shows that the twin asks the core's state on each call.
        m_items[0]->enableRevisionOfParameters(c.open);
        EXPECT_EQ(static_cast<unsigned int>(monitored->setQueueSize(c.queueSize)), c.status);
        if (c.after != 0) expected = c.after;
        EXPECT_EQ(monitored->getQueueSize(), expected);
    }
    const double sampling = monitored->getSamplingInterval();
    // The last case left the window closed, so the sampling interval is refused as the queue size
    // was. The added 100 makes sure that an accepted call would be visible in the value.
    EXPECT_EQ(static_cast<unsigned int>(monitored->setSamplingInterval(sampling + 100)), invalidState);
    EXPECT_EQ(monitored->getSamplingInterval(), sampling);
    EXPECT_TRUE(monitored->isDataItem());
    EXPECT_FALSE(monitored->isEventItem());
    EXPECT_TRUE(monitored->getTriggeredMonitoredItems().empty());
    // The test's own references are the last ones to these twins, so they must go before the count
    // of living twins is checked.
    monitored = nullptr;
    held = nullptr;
    expectAllReleased();
}

// An event item on EventNotifier, as CreateMonitoredItems makes one.
class EventNotifierItem : public QxServerEventMonitoredItem {
public:
    // The attribute is set in the constructor because no create request supplies it. OPC UA gives
    // EventNotifier the number 12, which the test reads back through the twin.
    EventNotifierItem() : QxServerEventMonitoredItem(9) { m_attributeId = static_cast<tagEnumAttributeId>(12); }
};

/* A data item and an event item each show only their own kind of filter and
 * take only their own kind of report. */
TEST_F(SubscriptionUpcalls, ItemKindsShowTheirOwnFilterAndTakeTheirOwnReports) {
    KwCmnPointer<EventNotifierItem> eventCore(new EventNotifierItem());
    // Fetches the twin of a core item with the same exchange of references as in the test above:
    // hold first, then release the raw one. The caller gets a pointer that keeps the twin alive,
    // or null when the object is not a monitored item.
    auto twinOf = [](void* core) {
        Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
        ObjectPointer<S::MonitoredItem> held(dynamic_cast<S::MonitoredItem*>(twin));
        if (twin != nullptr) twin->release();
        return held;
    };
    ObjectPointer<S::MonitoredItem> data = twinOf(item(0));
    ObjectPointer<S::MonitoredItem> event = twinOf(static_cast<ApiObject*>(eventCore.get()));
    ASSERT_NE(data.get(), nullptr);
    ASSERT_NE(event.get(), nullptr);
    const unsigned int invalidState = OpcUa_BadInvalidState;

    EXPECT_TRUE(data->isDataItem());
    EXPECT_FALSE(data->isEventItem());
    // A question about the other kind's filter is answered with null, while a report of the other
    // kind is refused with BadInvalidState. Callers have to check the pointer in the one case and
    // the status in the other.
    EXPECT_EQ(data->getEventFilter(), nullptr);
    Velquin::EventFieldList fields;
    EXPECT_EQ(static_cast<unsigned int>(data->reportEvent(fields)), invalidState);

    EXPECT_EQ(event->getAttributeId(), 12u);
    EXPECT_TRUE(event->isEventItem());
    EXPECT_FALSE(event->isDataItem());
    EXPECT_EQ(event->getFilter(), nullptr);
    EXPECT_EQ(event->getIndexRange(), nullptr);
    EXPECT_TRUE(event->getTriggeredMonitoredItems().empty());
    // Given a real value, so the refusal below is due to the kind of the item and not to an empty
    // report.
    Velquin::DataValue value;
    value.getValue()->setInt32(1);
    EXPECT_EQ(static_cast<unsigned int>(event->reportDataChange(value, false)), invalidState);
    data = nullptr;
    event = nullptr;
    expectAllReleased();
}

TEST_F(SubscriptionUpcalls, TriggeringDeliversBothListsAndRemovalsOnlyGiveAnEmptyFirst) {
    void* removed[2] = {item(1), item(2)};
    g.calls.clear();
    // A count of 0 with a null array is a valid empty list. The recorded text then has nothing
    // between "triggering " and the bar, which shows that the removed items did not slip into the
    // first list.
    _QxSMonitoredItemOnSetTriggering(item(0), 0, nullptr, 2, removed);
    EXPECT_EQ(g.calls, std::vector<std::string>{"triggering |" + handles({item(1), item(2)})});
    void* added[1] = {item(2)};
    void* removedOne[1] = {item(1)};
    g.calls.clear();
    g.destroyed.clear();
    _QxSMonitoredItemOnSetTriggering(item(0), 1, added, 1, removedOne);
    EXPECT_EQ(g.calls, std::vector<std::string>{"triggering " + handles({item(2)}) + "|" + handles({item(1)})});
    // The triggering item's twin at once, then the removed items', then the added.
    EXPECT_EQ(g.destroyed, (std::vector<void*>{item(0), item(1), item(2)}));
    // The slot has no status to return, so the exception may appear only as a logged error.
    // Afterwards the twins must be gone all the same, although the operation did not end normally.
    g.fail = true;
    EXPECT_TRUE(logsError("_QxSMonitoredItemOnSetTriggering",
                          [&] { _QxSMonitoredItemOnSetTriggering(item(0), 1, added, 0, nullptr); }));
    expectAllReleased();
}

/* The request slots over core requests made for public objects (no
 * transaction): each comes with one core reference that the up-call drops. */
class RequestSlots : public SubscriptionUpcalls {
protected:
    // Makes n core requests with no transaction behind them. The returned pointers hold one
    // reference each, so the requests stay valid after the up-call has dropped the one it was
    // given.
    template <class Core>
    std::vector<KwCmnPointer<Core>> requests(int n) {
        std::vector<KwCmnPointer<Core>> made;
        for (int i = 0; i < n; ++i) made.push_back(new Core(nullptr));
        return made;
    }
    // The array the core hands out: one core reference with each request.
    template <class Core>
    std::vector<void*> handOut(const std::vector<KwCmnPointer<Core>>& made) {
        // The references added here are used up by a single up-call. An array must therefore not
        // be passed twice; the tests build a new one before every call, even over the same
        // requests.
        std::vector<void*> array;
        for (const auto& r : made) {
            QxBAddRef(static_cast<ApiObject*>(r.get()));
            array.push_back(static_cast<ApiObject*>(r.get()));
        }
        return array;
    }
    // Reads the count by adding a reference and taking it back: for an object with one reference
    // the add returns 2, less 1 is 1. The object must still be alive, so the test has to hold a
    // reference of its own.
    static unsigned int coreRefs(void* object) {
        const unsigned int count = QxBAddRef(object) - 1;
        QxBRelease(object);
        return count;
    }
    // State 3 is the one the tests take as completed. The variable starts at 0, so a call that
    // writes nothing cannot be mistaken for a completed request.
    static unsigned int state(void* request) {
        unsigned int s = 0;
        QxSDataRequestGetRequestState(request, &s);
        return s;
    }
};

TEST_F(RequestSlots, CreateHandsTheRequestsInOrderAndPassesTheStatusBack) {
    // The same three requests serve every stage of the test, which works because MySubscription
    // completes none of them; only the array with its references is new each time.
    auto made = requests<QxServerCreateMonitoredItemRequest>(3);
    for (unsigned int answer : {0u, static_cast<unsigned int>(OpcUa_BadTooManyMonitoredItems)}) {
        std::vector<void*> array = handOut(made);
        g.calls.clear();
        g.answer = answer;
        EXPECT_EQ(_QxSSubscriptionHandleCreateMonitoredItems(subscription(), 3, array.data()), answer);
        EXPECT_EQ(g.calls, std::vector<std::string>{"create items " + handles(array)});
        // One reference is left, the one in made. A count of 2 would mean that the up-call kept
        // the reference it was handed.
        for (void* r : array) EXPECT_EQ(coreRefs(r), 1u) << "the handed-out reference was dropped";
        expectAllReleased();
        EXPECT_EQ(g.destroyed.back(), subscription());
    }
    // A throwing handler: BadUnexpectedError, which makes the core complete the open requests.
    std::vector<void*> array = handOut(made);
    // g.answer is still the Bad status of the last pass, so a different code here shows that the
    // exception was translated and the handler's answer was not used.
    g.fail = true;
    EXPECT_EQ(_QxSSubscriptionHandleCreateMonitoredItems(subscription(), 3, array.data()),
              static_cast<unsigned int>(OpcUa_BadUnexpectedError));
    g.fail = false;
    // No subscription twin: BadInternalError for the core to answer every request with.
    array = handOut(made);
    // The handed-out references must be dropped on this path too, although no application code
    // ran; the counts below check that.
    m_creator.refused = "subscription";
    EXPECT_EQ(_QxSSubscriptionHandleCreateMonitoredItems(subscription(), 3, array.data()),
              static_cast<unsigned int>(OpcUa_BadInternalError));
    for (void* r : array) EXPECT_EQ(coreRefs(r), 1u);
    expectAllReleased();
}

// The two slots share one contract, so they share one test. It goes through Good, two refusals, an
// exception, a missing subscription twin and a missing request twin, with new requests for each
// call.
TEST_F(RequestSlots, ModifyAndDeletePassTheHandlersStatusAndLeaveAFailureToTheCore) {
    struct Case {
        const char* name;
        std::function<unsigned int(void*, unsigned int, void**)> upcall;
        const char* call;
        bool modify;
    };
    const Case cases[] = {
        {"_QxSSubscriptionHandleModifyMontoredItems", &_QxSSubscriptionHandleModifyMontoredItems, "modify items ",
         true},
        {"_QxSSubscriptionHandleDeleteMontoredItems", &_QxSSubscriptionHandleDeleteMontoredItems, "delete items ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds every request of a case until the case ends, so that states and counts can be read
        // after the up-call has dropped its own references. It must be declared before the lambda,
        // which captures it.
        std::vector<KwCmnPointer<ApiObject>> keep;
        // n new core requests of the case's kind, handed out as the core does.
        auto fresh = [&](int n) {
            std::vector<void*> array;
            for (int i = 0; i < n; ++i) {
                ApiObject* r = c.modify ? static_cast<ApiObject*>(new QxServerModifyMonitoredItemRequest(nullptr))
                                        : static_cast<ApiObject*>(new QxServerDeleteMonitoredItemRequest(nullptr));
                // This reference belongs to the test and the one added next to the up-call, so a
                // count of 1 afterwards means that exactly the second one was dropped.
                keep.push_back(r);
                QxBAddRef(r);
                array.push_back(r);
            }
            return array;
        };
        std::vector<void*> array = fresh(2);
        g.calls.clear();
        EXPECT_EQ(c.upcall(subscription(), 2, array.data()), 0u);
        EXPECT_EQ(g.calls, std::vector<std::string>{c.call + handles(array)});
        // The application completes them (this one does not: they stay open).
        for (void* r : array) {
            // Still open after a Good answer: the up-call does not complete requests on behalf of
            // a handler that left them open.
            EXPECT_NE(state(r), 3u);
            EXPECT_EQ(coreRefs(r), 1u) << "the handed-out reference was dropped";
        }
        // A handler that refuses the call: its status goes back, the open requests are the core's to end.
        for (unsigned int answer : {static_cast<unsigned int>(OpcUa_BadNotSupported),
                                    static_cast<unsigned int>(OpcUa_BadTooManyMonitoredItems)}) {
            array = fresh(2);
            g.answer = answer;
            g.calls.clear();
            EXPECT_EQ(c.upcall(subscription(), 2, array.data()), answer);
            EXPECT_EQ(g.calls, std::vector<std::string>{c.call + handles(array)});
            for (void* r : array) {
                EXPECT_NE(state(r), 3u);
                EXPECT_EQ(coreRefs(r), 1u);
            }
        }
        // Put back to Good because the last stage, with one refused request, expects status 0 from
        // the handler.
        g.answer = OpcUa_Good;
        // Its handler throws: BadUnexpectedError for the core to fail the call with.
        array = fresh(2);
        g.fail = true;
        // Starts at 1, which none of the expected results is, so a status that was never assigned
        // would fail the comparison.
        unsigned int status = 1;
        EXPECT_TRUE(logsError(c.name, [&] { status = c.upcall(subscription(), 2, array.data()); }));
        EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadUnexpectedError));
        g.fail = false;
        // Even after an exception the up-call leaves the requests open; the returned status is all
        // that tells the core to end them.
        for (void* r : array) EXPECT_NE(state(r), 3u);
        // No subscription twin: BadInternalError, nothing reached the application.
        array = fresh(2);
        m_creator.refused = "subscription";
        g.calls.clear();
        EXPECT_TRUE(logsError(c.name, [&] { status = c.upcall(subscription(), 2, array.data()); }));
        EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInternalError));
        EXPECT_TRUE(g.calls.empty());
        for (void* r : array) EXPECT_EQ(coreRefs(r), 1u);
        m_creator.refused.clear();
        // A request without a twin is completed and left out; the others reach the application.
        array = fresh(2);
        // Only the first of the two requests loses its twin. It is completed by the up-call and
        // reaches state 3, the handler sees the second one alone, and the call as a whole still
        // returns Good with an error in the log. Both references are dropped, whichever way the
        // request went.
        m_creator.refusedHandle = array[0];
        g.calls.clear();
        EXPECT_TRUE(logsError(c.name, [&] { status = c.upcall(subscription(), 2, array.data()); }));
        m_creator.refusedHandle = nullptr;
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(g.calls, std::vector<std::string>{c.call + handles({array[1]})});
        EXPECT_EQ(state(array[0]), 3u);
        EXPECT_NE(state(array[1]), 3u);
        for (void* r : array) EXPECT_EQ(coreRefs(r), 1u);
        expectAllReleased();
    }
}

/* The library's handlers: every request is completed; create answers the
 * on... status (the core then fails what a Bad one names), modify and delete
 * Good whatever on... answers. (Requests without a transaction keep no
 * status to look at.) */
TEST_F(RequestSlots, TheDefaultHandlersCompleteEveryRequestAndPassABadAnswerToEach) {
    // Must come before the first up-call, as the creator chooses the subscription class when it
    // makes the twin.
    g.defaults = true;
    const unsigned int uncertain = 0x40000000u;
    struct Case {
        const char* name;
        std::function<unsigned int(void*, unsigned int, void**)> upcall;
        std::function<ApiObject*()> make;
        unsigned int answer;
        unsigned int returned;
    };
    auto create = [] { return static_cast<ApiObject*>(new QxServerCreateMonitoredItemRequest(nullptr)); };
    auto modify = [] { return static_cast<ApiObject*>(new QxServerModifyMonitoredItemRequest(nullptr)); };
    auto remove = [] { return static_cast<ApiObject*>(new QxServerDeleteMonitoredItemRequest(nullptr)); };
    const unsigned int tooMany = OpcUa_BadTooManyMonitoredItems;
    // Create returns the on... status unchanged, Uncertain included. Modify and delete return 0
    // even for BadTooManyMonitoredItems, so their callers cannot tell a refusal from the returned
    // status.
    const Case cases[] = {
        {"create Bad", &_QxSSubscriptionHandleCreateMonitoredItems, create, tooMany, tooMany},
        {"create uncertain", &_QxSSubscriptionHandleCreateMonitoredItems, create, uncertain, uncertain},
        {"modify Bad", &_QxSSubscriptionHandleModifyMontoredItems, modify, tooMany, 0u},
        {"delete Bad", &_QxSSubscriptionHandleDeleteMontoredItems, remove, tooMany, 0u},
        {"delete Good", &_QxSSubscriptionHandleDeleteMontoredItems, remove, 0u, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KwCmnPointer<ApiObject>> keep;
        std::vector<void*> array;
        for (int i = 0; i < 2; ++i) {
            ApiObject* r = c.make();
            keep.push_back(r);
            QxBAddRef(r);
            array.push_back(r);
        }
        g.answer = c.answer;
        g.calls.clear();
        EXPECT_EQ(c.upcall(subscription(), 2, array.data()), c.returned);
        // Two requests lead to one on... call, so the library's handler gathers them instead of
        // asking for each. The text is not compared, only that there was a single call.
        EXPECT_EQ(g.calls.size(), 1u);
        // In contrast to MySubscription, which leaves its requests open, the library's handlers
        // bring every one to state 3, for a Bad answer as well as for a Good one.
        for (void* r : array) EXPECT_EQ(state(r), 3u);
        expectAllReleased();
    }
}

TEST_F(RequestSlots, DeleteSubscriptionReachesHandleDeleteOrCompletesTheRequest) {
    // One request for each outcome, since the two failing paths complete theirs and a completed
    // one could not show the next result.
    auto made = requests<QxServerDeleteSubscriptionRequest>(3);
    void* request = static_cast<ApiObject*>(made[0].get());
    g.calls.clear();
    g.answer = 0x80AB0000u;
    // The request is passed without an added reference, unlike the arrays of the item slots. The
    // one in made is the only one the test has, and the request is still read after the call.
    EXPECT_EQ(_QxSServerSubscriptionHandleDelete(subscription(), request), 0x80AB0000u);
    EXPECT_EQ(g.calls, std::vector<std::string>{"delete " + handles({request})});
    EXPECT_NE(state(request), 3u) << "completing is the application's";
    g.answer = 0;
    expectAllReleased();
    EXPECT_EQ(g.destroyed.back(), subscription());
    void* thrown = static_cast<ApiObject*>(made[1].get());
    // Here a failure does complete the request: both the exception and the missing twin leave it
    // in state 3. That differs from the modify and delete slots for items, which leave open
    // requests to the core.
    g.fail = true;
    EXPECT_EQ(_QxSServerSubscriptionHandleDelete(subscription(), thrown),
              static_cast<unsigned int>(OpcUa_BadUnexpectedError));
    g.fail = false;
    EXPECT_EQ(state(thrown), 3u);
    void* orphan = static_cast<ApiObject*>(made[2].get());
    m_creator.refused = "subscription";
    EXPECT_EQ(_QxSServerSubscriptionHandleDelete(subscription(), orphan),
              static_cast<unsigned int>(OpcUa_BadInternalError));
    EXPECT_EQ(state(orphan), 3u);
    expectAllReleased();
}

TEST_F(RequestSlots, ARequestsItemIsTakenOnceWhenThreadsAskTogether) {
    auto made = requests<QxServerModifyMonitoredItemRequest>(1);
    void* core = static_cast<ApiObject*>(made[0].get());
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
    ObjectPointer<S::ModifyMonitoredItemRequest> request(dynamic_cast<S::ModifyMonitoredItemRequest*>(twin));
    twin->release();
    ASSERT_NE(request.get(), nullptr);
    std::atomic<int> items{0};
    // Each thread asks 200 times, 400 in all, and adds 1 whenever an item comes back. Every
    // pointer returned is a temporary that is released at once, so the threads also take and drop
    // references side by side.
    auto ask = [&] {
        for (int i = 0; i < 200; ++i) items += request->getMonitoredItem().get() != nullptr;
    };
    std::thread other(ask);
    ask();
    // Joined before the total is read and before the request is released, so the second thread
    // cannot use the twin after its last reference is gone.
    other.join();
    EXPECT_EQ(items.load(), 0) << "a request of a public object has no item";
    request = nullptr;
    expectAllReleased();
}

// A filter target of the application's own.
class Target : public S::IEventFilterTarget {
public:
    unsigned int status = OpcUa_Good;
    bool fail = false;
    std::string path;
    // Writes the id before it returns the status, even a Bad one. That way the test can tell
    // whether the up-call passes on an output that came with a status other than Good.
    tagEnumStatusCode getTypeDefinitionId(Velquin::NodeId& id) override {
        if (fail) throw std::runtime_error("target fault");
        id.setNumeric(3, 77);
        return static_cast<tagEnumStatusCode>(status);
    }
    // Turns the arguments into a text with the namespace index and name of each step and the
    // attribute at the end, such as "2:Limits/0:High/13". An empty browse path leaves just "13".
    // The value is set whatever the status, as with the type id.
    tagEnumStatusCode getAttributeValue(const std::vector<Velquin::QualifiedName>& browsePath,
                                        tagEnumAttributeId attributeId, Velquin::Value& value) override {
        if (fail) throw std::runtime_error("target fault");
        path.clear();
        for (const auto& n : browsePath) path += std::to_string(n.getNamespaceIndex()) + ":" + n.getName() + "/";
        path += std::to_string(static_cast<unsigned int>(attributeId));
        value.setUInt32(42);
        return static_cast<tagEnumStatusCode>(status);
    }
};

TEST_F(SubscriptionUpcalls, FilterTargetAnswersAreCopiedOnlyWhenGood) {
    Target target;
    // The handle is the address of the interface part of the target. The cast comes before the
    // conversion to void*, since afterwards there is no type left by which to adjust the address.
    void* handle = static_cast<S::IEventFilterTarget*>(&target);
    QualifiedNameStruct path[2];
    path[0].setNameAndIndex_API("Limits", 2);
    path[1].setNameAndIndex_API("High", 0);
    struct Case {
        unsigned int status;
        bool copied;
    };
    // The Uncertain status 0x40000000 is the telling case: it is not Bad, yet nothing is copied,
    // so the condition is exactly Good. The status itself is passed back in all three cases.
    for (const Case c : {Case{OpcUa_Good, true}, Case{OpcUa_BadNotFound, false}, Case{0x40000000u, false}}) {
        SCOPED_TRACE(c.status);
        target.status = c.status;
        NodeIdStruct id;
        // The output starts with a known id, and the value below with a string, so the test sees
        // whether an answer that is not Good leaves the caller's data as it was.
        NodeIdStruct::parse("ns=1;i=5", id);
        EXPECT_EQ(_QxSIContentFilterTargetGetTypeDefinitionId(handle, &id), c.status);
        EXPECT_EQ(id.toString(), c.copied ? "ns=3;i=77" : "ns=1;i=5");
        ValueStruct value;
        value.setString("untouched");
        EXPECT_EQ(_QxSIContentFilterTargetGetAttributeValue(handle, path, 2, 13, &value), c.status);
        EXPECT_EQ(target.path, "2:Limits/0:High/13");
        EXPECT_EQ(value.getDataType(), c.copied ? ValueStruct::DataTypeUInt32 : ValueStruct::DataTypeString);
    }
    target.status = OpcUa_Good;
    ValueStruct value;
    // A null path is accepted when the count is 0 and means the node itself; with a count of 1,
    // further down, the same null is an invalid argument.
    EXPECT_EQ(_QxSIContentFilterTargetGetAttributeValue(handle, nullptr, 0, 13, &value), 0u);
    EXPECT_EQ(target.path, "13");
    NodeIdStruct id;
    EXPECT_EQ(_QxSIContentFilterTargetGetTypeDefinitionId(nullptr, &id), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(_QxSIContentFilterTargetGetTypeDefinitionId(handle, nullptr),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(_QxSIContentFilterTargetGetAttributeValue(handle, nullptr, 1, 13, &value),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(_QxSIContentFilterTargetGetAttributeValue(handle, path, 2, 13, nullptr),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    // The target throws in both operations now, and each must answer with BadUnexpectedError
    // instead of letting the exception cross into the core.
    target.fail = true;
    EXPECT_EQ(_QxSIContentFilterTargetGetTypeDefinitionId(handle, &id), static_cast<unsigned int>(OpcUa_BadUnexpectedError));
    EXPECT_EQ(_QxSIContentFilterTargetGetAttributeValue(handle, path, 2, 13, &value),
              static_cast<unsigned int>(OpcUa_BadUnexpectedError));
}

// An event of the application's own: its type and one field, Severity.
class Event : public S::IEventFilterTarget {
public:
    unsigned int fieldAnswer = OpcUa_Good;
    // Counts the questions for a field over the whole test, so the numbers checked after each
    // evaluation are running totals.
    int asked = 0;
    tagEnumStatusCode getTypeDefinitionId(Velquin::NodeId& id) override {
        noteLocks();
        id.setNumeric(0, 2041);  // BaseEventType
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
    // The question is counted before it is answered, so an unknown field counts as well. Only a
    // path with the single name Severity has a value, 700; any other gets BadNotFound. The
    // namespace index and the attribute are not looked at.
    tagEnumStatusCode getAttributeValue(const std::vector<Velquin::QualifiedName>& path, tagEnumAttributeId,
                                        Velquin::Value& value) override {
        noteLocks();
        ++asked;
        if (fieldAnswer != OpcUa_Good) return static_cast<tagEnumStatusCode>(fieldAnswer);
        if (path.size() != 1 || path[0].getName() != "Severity") return static_cast<tagEnumStatusCode>(OpcUa_BadNotFound);
        value.setUInt16(700);
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

TEST_F(SubscriptionUpcalls, AWhereClauseAsksTheApplicationsEventThroughTheEvaluator) {
    // Fills the callback table with the up-calls, which is how the evaluation gets from the core
    // to the application's event.
    ASSERT_EQ(globals_server_advise(), 0u);
    const int greaterThan = 2;
    // The event's 700 is greater than 500, so this clause holds. The field is a UInt16 and the
    // literal an Int32, so the comparison also has to work across number types.
    const ContentFilterStruct severe =
        fb::Filter({fb::Element(greaterThan, {fb::Field("Severity"), fb::Lit(fb::Int32(500))})});
    const ContentFilterStruct unknown =
        fb::Filter({fb::Element(greaterThan, {fb::Field("Pressure"), fb::Lit(fb::Int32(500))})});
    Event event;
    bool passes = false;
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(&severe, &event, &passes), 0u);
    EXPECT_TRUE(passes);
    EXPECT_EQ(event.asked, 1);
    // A field the event does not have: its BadNotFound reaches the evaluation, which fails and does not pass.
    passes = true;
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(&unknown, &event, &passes), static_cast<unsigned int>(OpcUa_Bad));
    EXPECT_FALSE(passes);
    EXPECT_EQ(event.asked, 2);
    EXPECT_EQ(g.underLock, 0) << "the event answered under a process-wide lock";
    // The value class's form evaluates its own record.
    Velquin::ContentFilter filter;
    // The clause is copied into the record behind the value object. The members are set up again
    // afterwards, since that record was changed without going through the object.
    ASSERT_EQ(QxContentFilterSet(static_cast<ContentFilterStruct*>(filter.getInternHandle()), &severe), 0u);
    filter.initMembers();
    passes = false;
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(filter, event, passes), 0u);
    EXPECT_TRUE(passes);
    // An empty where clause holds for every event and asks it nothing.
    const ContentFilterStruct none = fb::Filter({});
    passes = false;
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(&none, &event, &passes), 0u);
    EXPECT_TRUE(passes);
    // Still 3, made up of one question each for the severe clause, the unknown field and the value
    // class's form; the empty clause added none.
    EXPECT_EQ(event.asked, 3);
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(nullptr, &event, &passes),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(&severe, nullptr, &passes),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(S::EventFilterEvaluator::evaluate(&severe, &event, nullptr),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    // A table with no entries replaces the up-calls at the end, so that tests which run later do
    // not find the functions installed here.
    const QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
}

TEST_F(SubscriptionUpcalls, TheTableCarriesEverySlotOfTheseUpcalls) {
    ASSERT_EQ(globals_server_advise(), 0u);
    // A reference to the global table, not a copy, so the comparisons read what the call above has
    // just installed.
    const QxServerCallbackFunctions& t = s_QxServerCallbacks;
    // The cast is needed where the table declares a slot with the general function type. Slots
    // that have their exact type are compared without one, so there the compiler also checks that
    // the signature fits.
    EXPECT_EQ(t.m_QxSSubscriptionOnCreate, reinterpret_cast<QxServerSlotFunction>(&_QxSServerSubscriptionOnCreate));
    EXPECT_EQ(t.m_QxSSubscriptionOnModify, reinterpret_cast<QxServerSlotFunction>(&_QxSServerSubscriptionOnModify));
    EXPECT_EQ(t.m_QxSSubscriptionHandleDelete,
              reinterpret_cast<QxServerSlotFunction>(&_QxSServerSubscriptionHandleDelete));
    EXPECT_EQ(t.m_QxSSubscriptionOnProvideInitialValues, &_QxSServerSubscriptionOnProvideInitialValues);
    EXPECT_EQ(t.m_QxSSubscriptionHandleCreateMonitoredItems,
              reinterpret_cast<QxServerSlotFunction>(&_QxSSubscriptionHandleCreateMonitoredItems));
    EXPECT_EQ(t.m_QxSSubscriptionHandleModifyMonitoredItems,
              reinterpret_cast<QxServerSlotFunction>(&_QxSSubscriptionHandleModifyMontoredItems));
    EXPECT_EQ(t.m_QxSSubscriptionHandleDeleteMonitoredItems,
              reinterpret_cast<QxServerSlotFunction>(&_QxSSubscriptionHandleDeleteMontoredItems));
    EXPECT_EQ(t.m_QxSMonitoredItemOnSetTriggering, &_QxSMonitoredItemOnSetTriggering);
    EXPECT_EQ(t.m_QxSConditionOnEnable, &_QxSserverConditionOnEnable);
    EXPECT_EQ(t.m_QxSConditionOnDisable, &_QxSserverConditionOnDisable);
    EXPECT_EQ(t.m_QxSConditionOnVariableChanged, &_QxSConditionOnVariableChanged);
    EXPECT_EQ(t.m_QxSAcknowledgeableConditionOnAcknowledge, &_QxSAcknowledgeableConditionOnAcknowledge);
    EXPECT_EQ(t.m_QxSAcknowledgeableConditionOnConfirm, &_QxSAcknowledgeableConditionOnConfirm);
    EXPECT_EQ(t.m_QxSVariableOnDataValueChanged, &_QxSVariableOnDataValueChanged);
    EXPECT_EQ(t.m_QxSIContentFilterTargetGetTypeDefinitionId, &_QxSIContentFilterTargetGetTypeDefinitionId);
    EXPECT_EQ(t.m_QxSIContentFilterTargetGetAttributeValue, &_QxSIContentFilterTargetGetAttributeValue);
    const QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
}

}  // namespace

}  // namespace subscriptionupcalls_test
