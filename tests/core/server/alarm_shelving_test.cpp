/* Finite state machines, the alarm condition and its shelving state machine,
 * built from the standard namespace-0 types. Recording data-change items on
 * the machine's variables show which writes happen and in which order; a
 * counting source node counts the alarm's reports and whether the lifetime
 * lock was held while one was made. The shelving timer runs on a started
 * scheduler whose ticks the tests choose: a pass made by the test at a
 * chosen tick fires what is due. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverreferencetype.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/structhelpers.h"
#include "opcua_statuscodes.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "value_recording.h"
#include "test_status.h"

namespace alarm_shelving_test {

using namespace ValueRecording;

// Atomic because the tick is read by the scheduler and by passes on other threads while the test
// thread moves it. It starts at 1000 for each test, so timeShelve(1000) made at the start falls
// due at tick 2000.
std::atomic<uint64_t> g_tick{1000};
// A plain function, so that its address can be given to Timer::setTickSource. From then on a
// timer's due time follows g_tick instead of real time.
uint64_t ChosenTick() { return g_tick.load(); }

// The alarm's source node: counts the reports and those made under the lifetime lock.
class CountingSource : public QxServerObject {
public:
    // Counts before it hands the event on, so a report is counted whatever the base class answers.
    // The ownership test looks at the calling thread alone: a lock held meanwhile by some other
    // thread does not raise m_underLock.
    tagEnumStatusCode reportEvent_API(IEvent* event) override {
        if (s_LifeTimeSemaphore->isOwnedByCurrentThread()) ++m_underLock;
        ++m_reports;
        return QxServerObject::reportEvent_API(event);
    }
    // Atomic because, once a worker is started, the expiry's report can be made on its thread
    // while the test thread polls the counter.
    std::atomic<int> m_reports{0};
    std::atomic<int> m_underLock{0};
};

// A shelving machine whose timer a test arms directly.
class ArmableShelving : public QxServerShelvedStateMachine {
public:
    using QxServerShelvedStateMachine::armTimer;
};

/* A shelving machine that, when it is about to enter TimedShelved, lets a pass at the timer's due tick
 * run on another thread, waiting up to 100 ms for it: a request that holds the lifetime lock keeps the
 * pass out until its change of state is done. */
class RacingShelving : public QxServerShelvedStateMachine {
public:
    // Starts the competing pass from inside the change of state, which is the moment between a
    // request's check and its effect. The target is compared with the machine's own TimedShelved,
    // so entering another state passes straight through to the base class.
    tagEnumStatusCode changeState_API(QxServerState* target) override {
        KwCmnPointer<QxServerState> timed = getTimedShelved();
        if (m_armed && target == timed.get()) {
            // Disarmed before the thread starts, so one arming gives one pass. A second entry
            // would otherwise assign to m_passer while it is still joinable, and std::thread ends
            // the program in that case.
            m_armed = false;
            m_passer = std::thread([this] {
                // Ten ticks are more than the 5 ms the test shelves for: a timer armed at tick
                // 1000 is due at 1005, and this pass runs at 1010.
                g_tick = g_tick.load() + 10;
                Scheduler::instance(false)->timerThread().executePass();
                m_passed = true;
            });
            // Polls a flag for a limited time instead of joining. If the caller holds the lifetime
            // lock, the pass cannot finish until this method has returned, and a join here would
            // wait forever. After about 100 ms the change of state goes on and the pass gets its
            // turn later.
            for (int i = 0; i < 100 && !m_passed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return QxServerShelvedStateMachine::changeState_API(target);
    }
    // Set by the test after the machine is initialised and linked, so the set-up itself cannot
    // start the pass.
    bool m_armed = false;
    std::atomic<bool> m_passed{false};
    // The test must join this thread before the machine is destroyed, because destroying a
    // joinable std::thread terminates the program. The join is also what makes the results of the
    // pass ready to be checked.
    std::thread m_passer;
};

// Brings up the library statics, an application, the full address space and a running scheduler
// for each test, and takes them down in the opposite direction. The helpers build nodes, record
// variable writes in one shared log and drive the timer. makeAlarm must run before a helper that
// uses m_alarm, m_shelving or m_source.
class Fixture : public testing::Test {
protected:
    // Forwards to the namespace's function so that test bodies, which stand outside the namespace
    // but derive from this class, can write Ns0 without a prefix. The qualified name is needed: a
    // bare Ns0 here would call this member itself without end.
    static NodeIdStruct Ns0(unsigned int number) { return alarm_shelving_test::Ns0(number); }

    // The order matters. The statics come first, the tick source is installed before the scheduler
    // is created, and the application instance and the address space stand before a test builds
    // its first node. A failed ASSERT here makes gtest skip the test body, but TearDown still
    // runs.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        g_tick = 1000;
        // Installed before the scheduler exists, so none of its timers is computed from the real
        // clock. TearDown takes it back after the scheduler has been destroyed.
        NaltoUtil::Timer::setTickSource(&ChosenTick);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:server");
        m_root = QxServerAddressSpaceRoot::instance();
        // Builds the standard types. The nodes of these tests are initialised from type ids such
        // as 2915 or 9341, so those type nodes have to be there before the first init_API.
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        // Started so that passes run; with chosen ticks nothing falls due until a test moves the tick.
        Scheduler* scheduler = Scheduler::instance(true);
        ASSERT_NE(scheduler, nullptr);
        ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    }
    // Releases from the outside in: worker, recording items, alarm nodes, scheduler, address
    // space, application, and the statics last, since the others were created on top of them. Each
    // step has to cope with a set-up that stopped half way or a test that made no alarm, which is
    // why the pointers may be null here.
    void TearDown() override {
        // A worker a test started is joined first: its reports hold the alarm.
        if (ServerWorkItemProcessor::exists()) ServerWorkItemProcessor::destroy();
        // The items are detached while the watched nodes are still held by the test, and before
        // the list that keeps the items is cleared.
        for (auto& item : m_items) item->disconnectFromNode();
        m_items.clear();
        m_alarm = nullptr;
        m_shelving = nullptr;
        m_source = nullptr;
        Scheduler::destroy();
        // The fixture's own reference is given up first, so that destroy() is not left with a root
        // the test still holds.
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        NaltoUtil::Timer::setTickSource(nullptr);
        Statics::uninit();
    }

    // Makes a node with its own NodeId in namespace 1 and runs init_API on it. With type 0 a null
    // pointer is passed and the class chooses its default type; another number names a namespace-0
    // type. The node is not linked to another one here. A failed init_API is recorded by EXPECT,
    // because ASSERT cannot be used in a function that returns a value, and the node is returned
    // all the same.
    template <class T>
    KwCmnPointer<T> build(const char* name, unsigned int type = 0) {
        KwCmnPointer<T> node(new T());
        // The counter is raised before use, so the first node gets 60001. makeAlarm gives its
        // source node the number 1 by hand, which therefore cannot clash with a built node.
        node->m_nodeId.setNumeric_API(1, ++m_nextId);
        QualifiedNameStruct browseName(name, 1);
        node->setBrowseName_API(&browseName);
        LocalizedTextStruct displayName{std::string(name), std::string("en")};
        node->setDisplayName_API(&displayName);
        NodeIdStruct typeId = Ns0(type);
        EXPECT_EQ(code(node->init_API(type != 0 ? &typeId : nullptr)), OpcUa_Good) << name;
        return node;
    }

    // An enabled alarm of AlarmConditionType reported from a counting source.
    void makeAlarm(bool enable = true) {
        // The source gets its NodeId and goes into the root's index before setSourceNode_API runs,
        // because the alarm is handed nothing but that NodeId to find it by.
        m_source = new CountingSource();
        m_source->m_nodeId.setNumeric_API(1, 1);
        m_source->setEventNotifier(1);
        ASSERT_EQ(code(m_root->addNode(m_source.get())), OpcUa_Good);
        m_alarm = build<QxServerAlarmCondition>("Alarm");
        ASSERT_EQ(code(m_alarm->setSourceNode_API(&m_source->getNodeId())), OpcUa_Good);
        // The machine is the alarm's own member, created when the alarm was initialised from its
        // type. Tests drive it directly, and its effects show in the alarm's SuppressedOrShelved
        // and in the reports of the source.
        m_shelving = m_alarm->getShelvingState();
        ASSERT_FALSE(m_shelving.isNull());
        // An alarm left disabled answers the shelving requests with BadInvalidState, so tests that
        // shelve need the default. With false the alarm is seen as initialisation left it.
        if (enable) {
            ASSERT_EQ(code(m_alarm->enable_API()), OpcUa_Good);
        }
    }

    // Attaches a recording item to the node. The watched variables write to the same m_log under
    // their labels, so the log shows the order of writes across different variables, for instance
    // that LastTransition is written before CurrentState. Attach after the set-up steps whose
    // writes should stay out of the log.
    void watch(QxServerBaseNode* node, const std::string& label) {
        ASSERT_NE(node, nullptr) << label;
        KwCmnPointer<RecordingValueItem> item(new RecordingValueItem(&m_log, label));
        ASSERT_EQ(code(item->attachToNode(node)), OpcUa_Good) << label;
        m_items.push_back(item);
    }

    // The preset 99 is a number the tests do not expect, so a getter that answers Good without
    // writing its result is noticed. Zero would not do, because 0 is what a reset variable holds.
    static unsigned int NumberOf(QxServerStateVariable* variable) {
        unsigned int number = 99;
        EXPECT_EQ(code(variable->getNumber_API(&number)), OpcUa_Good);
        return number;
    }
    static unsigned int NumberOf(QxServerTransitionVariable* variable) {
        unsigned int number = 99;
        EXPECT_EQ(code(variable->getNumber_API(&number)), OpcUa_Good);
        return number;
    }
    unsigned int stateNumber() { return NumberOf(m_shelving->getCurrentStateVar().get()); }
    unsigned int transitionNumber() { return NumberOf(m_shelving->getLastTransitionVar().get()); }
    // Reads the flag through the alarm and not from the machine, so a check of it also covers the
    // path from the machine's change of state back to the alarm.
    bool suppressedOrShelved() {
        bool flag = false;
        EXPECT_EQ(code(m_alarm->getSuppressedOrShelved_API(&flag)), OpcUa_Good);
        return flag;
    }
    static uint64_t tick() { return g_tick.load(); }
    // The number of actions waiting in the scheduler. In these tests only shelving timers are
    // armed, so 1 means that a timer is pending and 0 that none is.
    static size_t scheduled() { return Scheduler::instance(false)->timerThread().scheduledCount(); }
    // Moves the chosen tick on and makes a pass at it.
    static void passAt(uint64_t tick) {
        // The tick has to move before the pass, which compares due times with it. For a timer
        // armed at 1000 with 1000 ms, passAt(1999) fires nothing and passAt(2000) fires it. The
        // due action runs within the pass, so its change of state is visible on return.
        g_tick = tick;
        Scheduler::instance(false)->timerThread().executePass();
    }
    // Counts matching references instead of looking for one, so that a link made twice shows up as
    // 2. The test on m_sourceNode leaves out entries in which this node is the target.
    static size_t Links(QxServerBaseNode* source, QxServerBaseNode* target, unsigned int type) {
        size_t n = 0;
        for (const auto& entry : source->getReferences()) {
            const NodeReference* r = entry.second.get();
            n += r->m_sourceNode == source && r->m_targetNode.get() == target &&
                 r->m_referenceType->getNodeId() == Ns0(type);
        }
        return n;
    }
    // Level and text must match exactly. Comparing the result with 1 therefore also catches a
    // message that was logged twice.
    static size_t Records(LogCapture& log, unsigned int level, const std::string& text) {
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.level == level && r.message == text;
        return n;
    }

    // ---- finite machines with chosen transitions ----
    KwCmnPointer<QxServerState> state(const char* name, unsigned int number) {
        // The state is not made a component of a machine. A machine gets to know it when it is
        // passed to changeState_API or reached through a transition's references.
        KwCmnPointer<QxServerState> made = build<QxServerState>(name);
        EXPECT_EQ(code(made->setStateNumber_API(number)), OpcUa_Good);
        return made;
    }
    // A transition from -> to (either may be null: that reference is left out).
    KwCmnPointer<QxServerTransition> transition(const char* name, unsigned int number, QxServerState* from,
                                                QxServerState* to) {
        KwCmnPointer<QxServerTransition> made = build<QxServerTransition>(name);
        EXPECT_EQ(code(made->setTransitionNumber_API(number)), OpcUa_Good);
        // 51 is FromState and 52 is ToState. Both references run from the transition to a state,
        // and they are the only links this helper makes, so the search for a transition has
        // nothing else to go by.
        const NodeIdStruct fromState = Ns0(51), toState = Ns0(52);
        if (from != nullptr) {
            EXPECT_EQ(code(made->addReference(from, &fromState, false)), OpcUa_Good);
        }
        if (to != nullptr) {
            EXPECT_EQ(code(made->addReference(to, &toState, false)), OpcUa_Good);
        }
        return made;
    }

    // Declared first and therefore destroyed last, after the other members, and so still in place
    // during the whole of TearDown.
    StackTest::StackUp m_stack;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<CountingSource> m_source;
    KwCmnPointer<QxServerAlarmCondition> m_alarm;
    // Points to the alarm's machine, or to the one a test has put in its place. Helpers such as
    // stateNumber() follow this pointer, so a test that replaces the machine has to update it.
    KwCmnPointer<QxServerShelvedStateMachine> m_shelving;
    std::vector<std::string> m_log;
    // Keeps the items alive while they are attached. They write into m_log through a pointer, and
    // m_log is declared before this list, so it outlives them.
    std::vector<KwCmnPointer<RecordingValueItem>> m_items;
    unsigned int m_nextId = 60000;
};

}  // namespace alarm_shelving_test

using AlarmShelving = alarm_shelving_test::Fixture;

// Walks one machine through the cases of changeState_API: first entry, same state, matching
// transition, no transition at all, transitions that lead elsewhere, and reset. The steps build on
// each other, since each one starts in the state the step before has left. The logs are compared
// as whole vectors, so an unexpected extra write fails too.
TEST_F(AlarmShelving, FiniteMachineMovesThroughItsTransitions) {
    KwCmnPointer<QxServerState> x = state("X", 1), y = state("Y", 2), z = state("Z", 3);
    KwCmnPointer<QxServerFiniteStateMachine> machine = build<QxServerFiniteStateMachine>("Machine");
    KwCmnPointer<QxServerFiniteStateVariable> current = machine->getCurrentStateVar();
    KwCmnPointer<QxServerFiniteTransitionVariable> last = machine->getLastTransitionVar();
    ASSERT_FALSE(current.isNull());
    ASSERT_FALSE(last.isNull());
    watch(current.get(), "CS");
    watch(current->getIdVar().get(), "CS.Id");
    watch(last.get(), "LT");
    watch(last->getIdVar().get(), "LT.Id");

    // No current state yet: the target is entered, LastTransition untouched, no transition needed.
    ASSERT_EQ(code(machine->changeState_API(x.get())), OpcUa_Good);
    EXPECT_EQ(m_log, (std::vector<std::string>{"CS='X'", "CS.Id=id"}));
    EXPECT_EQ(NumberOf(current.get()), 1u);

    // Into the current state: Good, nothing written.
    m_log.clear();
    EXPECT_EQ(code(machine->changeState_API(x.get())), OpcUa_Good);
    EXPECT_TRUE(m_log.empty());

    // X->Y listed before X->Z: the one that leads to Z is written, LastTransition first.
    KwCmnPointer<QxServerTransition> xy = transition("XToY", 11, x.get(), y.get());
    // Both transitions start in X, so picking the right one takes a comparison of ToState with the
    // target. The numbers 11 and 12 tell afterwards which one was used.
    KwCmnPointer<QxServerTransition> xz = transition("XToZ", 12, x.get(), z.get());
    ASSERT_EQ(code(machine->changeState_API(z.get())), OpcUa_Good);
    EXPECT_EQ(m_log, (std::vector<std::string>{"LT='XToZ'", "LT.Id=id", "CS='Z'", "CS.Id=id"}));
    NodeIdStruct id;
    ASSERT_EQ(code(last->getId_API(&id)), OpcUa_Good);
    EXPECT_EQ(id, xz->getNodeId());
    EXPECT_EQ(NumberOf(last.get()), 12u);
    QualifiedNameStruct name;
    ASSERT_EQ(code(last->getName_API(&name)), OpcUa_Good);
    EXPECT_EQ(std::string(name.m_name), "XToZ");
    DateTimeStruct when;
    ASSERT_EQ(code(last->getTransitionTime_API(&when)), OpcUa_Good);
    EXPECT_FALSE(when.isNull());
    ASSERT_EQ(code(current->getId_API(&id)), OpcUa_Good);
    EXPECT_EQ(id, z->getNodeId());
    EXPECT_EQ(NumberOf(current.get()), 3u);

    // From Z no transition at all: the search's failure, nothing changed.
    m_log.clear();
    {
        LogCapture log;
        // Z has no transition reference whatever, and that is a failure which keeps the state. The
        // move from X to W further down differs: X has transitions but none to W, and there the
        // state is entered and LastTransition is reset.
        EXPECT_TRUE(QxStatusIsBad(machine->changeState_API(y.get())));
        EXPECT_EQ(log.records().size(), 1u);
    }
    EXPECT_TRUE(m_log.empty());

    // Back to X, whose only transitions lead to Y and Z: to a fourth state W there is none.
    KwCmnPointer<QxServerState> w = state("W", 4);
    // No transition leads from Z to X, so the machine goes through "no state" first. Entering a
    // state from there needs no transition. The same detour brings it back from Y to X below.
    ASSERT_EQ(code(machine->changeState_API(nullptr)), OpcUa_Good);
    ASSERT_EQ(code(machine->changeState_API(x.get())), OpcUa_Good);
    ASSERT_EQ(code(machine->changeState_API(y.get())), OpcUa_Good);
    EXPECT_EQ(NumberOf(last.get()), 11u);
    ASSERT_EQ(code(machine->changeState_API(nullptr)), OpcUa_Good);
    ASSERT_EQ(code(machine->changeState_API(x.get())), OpcUa_Good);
    m_log.clear();
    {
        LogCapture log;
        EXPECT_EQ(code(machine->changeState_API(w.get())), OpcUa_Good);
        EXPECT_EQ(Records(log, NaltoUtil::TraceLevel::Error,
                          "Unable to find corresponding transition object! Transition has probably not been defined!"),
                  1u);
    }
    // LastTransition is cleared before the new state is written, just as it is set first on a
    // successful search. Clearing writes the null Id before the empty text. The number drops to 0,
    // so the 11 of the earlier move does not stay behind.
    EXPECT_EQ(m_log, (std::vector<std::string>{"LT.Id=null id", "LT=''", "CS='W'", "CS.Id=id"}));
    EXPECT_EQ(NumberOf(last.get()), 0u);

    // A null target resets both; CurrentState first.
    m_log.clear();
    ASSERT_EQ(code(machine->changeState_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(m_log, (std::vector<std::string>{"CS=''", "CS.Id=null id", "LT.Id=null id", "LT=''"}));
    ASSERT_EQ(code(current->getId_API(&id)), OpcUa_Good);
    EXPECT_TRUE(id.isNull_API());
}

// Two conditions that stop changeState_API before it writes: a transition whose ToState is
// missing, and a current Id that is not a NodeId. In the first case the check of the Id afterwards
// proves that the machine is still in X.
TEST_F(AlarmShelving, FiniteMachineRefusesBrokenTransitionsAndIds) {
    KwCmnPointer<QxServerState> x = state("X", 1), y = state("Y", 2), z = state("Z", 3);
    KwCmnPointer<QxServerFiniteStateMachine> machine = build<QxServerFiniteStateMachine>("Machine");
    KwCmnPointer<QxServerFiniteStateVariable> current = machine->getCurrentStateVar();
    ASSERT_EQ(code(machine->changeState_API(x.get())), OpcUa_Good);
    // A candidate without ToState ends the search, even though a later one leads to Z.
    KwCmnPointer<QxServerTransition> broken = transition("XToNowhere", 10, x.get(), nullptr);
    KwCmnPointer<QxServerTransition> xz = transition("XToZ", 12, x.get(), z.get());
    watch(current.get(), "CS");
    EXPECT_TRUE(QxStatusIsBad(machine->changeState_API(z.get())));
    EXPECT_TRUE(m_log.empty());
    NodeIdStruct id;
    ASSERT_EQ(code(current->getId_API(&id)), OpcUa_Good);
    EXPECT_EQ(id, x->getNodeId());

    // An Id that holds a text instead of a NodeId.
    ValueStruct text;
    // The qualified call below uses the base class's setter, which accepts a plain value. That is
    // how a text gets into a variable that otherwise holds the NodeId of a state.
    text.setLocalizedText(LocalizedTextStruct(std::string("X"), std::string("en")), false);
    ASSERT_EQ(code(current->QxServerStateVariable::setId_API(&text)), OpcUa_Good);
    LogCapture log;
    // The current Id is read before transitions are searched, so the unreadable Id decides the
    // answer, although X has no transition to Y either. The status name is part of the logged
    // text.
    EXPECT_EQ(code(machine->changeState_API(y.get())), OpcUa_BadInvalidState);
    EXPECT_EQ(Records(log, NaltoUtil::TraceLevel::Error, "Failed to get the current id! Error = BadInvalidState"), 1u);
}

TEST_F(AlarmShelving, DeactivatedFiniteMachineStaysInactive) {
    KwCmnPointer<QxServerState> x = state("X", 1);
    KwCmnPointer<QxServerFiniteStateMachine> machine = build<QxServerFiniteStateMachine>("Machine");
    ASSERT_EQ(code(machine->changeState_API(x.get())), OpcUa_Good);
    // Watching starts after X has been entered, so the log holds the writes of the deactivation
    // and nothing of the entry.
    watch(machine->getCurrentStateVar().get(), "CS");
    EXPECT_EQ(code(machine->deactivate_API()), OpcUa_Good);
    EXPECT_FALSE(machine->isActive_API());
    // The reset's empty value keeps the status, so the last word is "not active".
    ASSERT_FALSE(m_log.empty());
    EXPECT_EQ(m_log.back(), "CS='' (not active)");
    NodeIdStruct id;
    ASSERT_EQ(code(machine->getCurrentStateVar()->getId_API(&id)), OpcUa_Good);
    EXPECT_TRUE(id.isNull_API());
    // Reactivation is checked on the status alone. The plain finite machine was reset by the
    // deactivation, and the test makes no claim about a state afterwards.
    EXPECT_EQ(code(machine->activate_API()), OpcUa_Good);
    EXPECT_TRUE(machine->isActive_API());
}

TEST_F(AlarmShelving, NewAlarmIsInactiveUnsuppressedAndUnshelved) {
    makeAlarm(false);
    KwCmnPointer<QxServerTwoStateVariable> enabled = m_alarm->getEnabledStateVar();
    KwCmnPointer<QxServerTwoStateVariable> active = m_alarm->getActiveStateVar();
    KwCmnPointer<QxServerTwoStateVariable> suppressed = m_alarm->getSuppressedStateVar();
    ASSERT_FALSE(active.isNull());
    ASSERT_FALSE(suppressed.isNull());
    // Preset to true so that the expected false must come from the getter. The second read is no
    // proof of that kind on its own, since id is already false by then; there the returned status
    // carries the check.
    bool id = true;
    ASSERT_EQ(code(active->getId_API(&id)), OpcUa_Good);
    EXPECT_FALSE(id);
    ASSERT_EQ(code(suppressed->getId_API(&id)), OpcUa_Good);
    EXPECT_FALSE(id);
    EXPECT_FALSE(suppressedOrShelved());
    // Sub-states of the enabled state, once each, also after a second initDefault.
    EXPECT_EQ(code(m_alarm->initDefault()), OpcUa_Good);
    // 9004 is the reference from the enabled state to its sub-states. The count must still be 1
    // after the second initDefault, so the defaults have to look for an existing link before they
    // add one.
    for (QxServerBaseNode* member : {static_cast<QxServerBaseNode*>(active.get()),
                                     static_cast<QxServerBaseNode*>(suppressed.get()),
                                     static_cast<QxServerBaseNode*>(m_shelving.get())})
        EXPECT_EQ(Links(enabled.get(), member, 9004), 1u);

    // The shelving machine: numbered, linked, in Unshelved, nothing reported.
    EXPECT_EQ(stateNumber(), 1u);
    // The six moves between the three states, with the numbers that later tests read through
    // transitionNumber(). For example 5 is left behind when a timed shelving ends and 3 when a
    // one-shot shelving ends.
    const struct {
        KwCmnPointer<QxServerTransition> transition;
        unsigned int number;
        KwCmnPointer<QxServerState> from, to;
    } rows[] = {
        {m_shelving->getUnshelvedToOneShotShelved(), 1, m_shelving->getUnshelved(), m_shelving->getOneShotShelved()},
        {m_shelving->getUnshelvedToTimedShelved(), 2, m_shelving->getUnshelved(), m_shelving->getTimedShelved()},
        {m_shelving->getOneShotShelvedToUnshelved(), 3, m_shelving->getOneShotShelved(), m_shelving->getUnshelved()},
        {m_shelving->getOneShotShelvedToTimedShelved(), 4, m_shelving->getOneShotShelved(),
         m_shelving->getTimedShelved()},
        {m_shelving->getTimedShelvedToUnshelved(), 5, m_shelving->getTimedShelved(), m_shelving->getUnshelved()},
        {m_shelving->getTimedShelvedToOneShotShelved(), 6, m_shelving->getTimedShelved(),
         m_shelving->getOneShotShelved()},
    };
    for (const auto& row : rows) {
        ASSERT_FALSE(row.transition.isNull()) << row.number;
        unsigned int number = 0;
        EXPECT_EQ(code(row.transition->getTransitionNumber_API(&number)), OpcUa_Good);
        EXPECT_EQ(number, row.number);
        EXPECT_EQ(Links(row.transition.get(), row.from.get(), 51), 1u) << row.number;
        EXPECT_EQ(Links(row.transition.get(), row.to.get(), 52), 1u) << row.number;
    }
    // Entering the initial state Unshelved is a change of state as well, but it must not reach the
    // source as an event.
    EXPECT_EQ(m_source->m_reports, 0);
    EXPECT_FALSE(m_shelving->getTimedShelve().isNull());
    EXPECT_FALSE(m_shelving->getOneShotShelve().isNull());
    EXPECT_FALSE(m_shelving->getUnshelve().isNull());
}

TEST_F(AlarmShelving, AlarmWithoutItsOptionalMembers) {
    // Built from AcknowledgeableConditionType: no ActiveState, SuppressedState or ShelvingState.
    LogCapture log;
    // The capture above starts before the build because the messages come from the initialisation.
    // Note the two answers: init_API returns Good, which build checks, although the alarm's
    // defaults could not be set, while a direct call of initDefault returns BadInvalidState.
    KwCmnPointer<QxServerAlarmCondition> alarm = build<QxServerAlarmCondition>("Bare", 2881);
    const std::string node = alarm->getNodeId().toString();
    EXPECT_EQ(Records(log, NaltoUtil::TraceLevel::Error, "Component missing in node " + node), 1u);
    EXPECT_EQ(Records(log, NaltoUtil::TraceLevel::Error, "suppress_API failed in node " + node), 1u);
    EXPECT_EQ(code(alarm->suppress_API(true)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(alarm->initDefault()), OpcUa_BadInvalidState);
    EXPECT_TRUE(alarm->getShelvingState().isNull());
    double maximum = 0;
    EXPECT_EQ(code(alarm->getMaxTimeShelved_API(&maximum)), OpcUa_BadInvalidState);
}

// Setting stores the value with data type Duration. Reading accepts a Duration or a plain Double,
// but no Float, even where the number itself would fit. The limits of a limit alarm are stricter
// and refuse a Duration.
TEST_F(AlarmShelving, MaxTimeShelvedIsADuration) {
    makeAlarm();
    KwCmnPointer<QxServerVariable> member = m_alarm->getMaxTimeShelvedVar();
    ASSERT_FALSE(member.isNull());
    ASSERT_EQ(code(m_alarm->setMaxTimeShelved_API(30000)), OpcUa_Good);
    DataValueStruct held;
    member->getValue(&held);
    EXPECT_EQ(held.m_value.getDataType(), ValueStruct::DataTypeDuration);
    double maximum = 0;
    ASSERT_EQ(code(m_alarm->getMaxTimeShelved_API(&maximum)), OpcUa_Good);
    EXPECT_EQ(maximum, 30000.0);
    DataValueStruct written;
    written.m_value.setDouble(1500.0);
    ASSERT_EQ(code(member->setDataValue_API(&written)), OpcUa_Good);
    ASSERT_EQ(code(m_alarm->getMaxTimeShelved_API(&maximum)), OpcUa_Good);
    EXPECT_EQ(maximum, 1500.0);
    written.m_value.setFloat(1500.0f);
    ASSERT_EQ(code(member->setDataValue_API(&written)), OpcUa_Good);
    EXPECT_EQ(code(m_alarm->getMaxTimeShelved_API(&maximum)), OpcUa_BadInvalidState);
}

// Runs the three requests from the three states, nine rows in all, and checks answer, state, last
// transition, flag, reports and timer after each. A refused request must leave them all as they
// were. MaxTimeShelved is not set here, so a one-shot shelving has no timer of its own.
TEST_F(AlarmShelving, ShelvingRequestsFromEveryState) {
    makeAlarm();
    // Each row: the state to start from, a request, its answer, the state and last transition after it.
    enum Start { Unshelved, OneShot, Timed };
    enum Ask { TimeShelve, Shelve, Unshelve };
    const struct {
        Start start;
        Ask ask;
        unsigned int status, state, transition;
        bool timerAfter;
    } rows[] = {
        {Unshelved, TimeShelve, OpcUa_Good, 3, 2, true},
        {Unshelved, Shelve, OpcUa_Good, 2, 1, false},
        {Unshelved, Unshelve, OpcUa_BadConditionNotShelved, 1, 0, false},
        {OneShot, TimeShelve, OpcUa_Good, 3, 4, true},
        {OneShot, Shelve, OpcUa_BadConditionAlreadyShelved, 2, 1, false},
        {OneShot, Unshelve, OpcUa_Good, 1, 3, false},
        {Timed, TimeShelve, OpcUa_BadConditionAlreadyShelved, 3, 2, true},
        {Timed, Shelve, OpcUa_Good, 2, 6, false},
        {Timed, Unshelve, OpcUa_Good, 1, 5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.start) + "/" + std::to_string(row.ask));
        // The null target clears the state and the last transition, and activation then enters
        // Unshelved. That is why the row that asks to unshelve an unshelved alarm expects
        // transition number 0, not the number left by the row before.
        ASSERT_EQ(code(m_shelving->changeState_API(nullptr)), OpcUa_Good);
        ASSERT_EQ(code(m_shelving->activate_API()), OpcUa_Good);
        if (row.start == OneShot) {
            ASSERT_EQ(code(m_shelving->shelve()), OpcUa_Good);
        }
        if (row.start == Timed) {
            ASSERT_EQ(code(m_shelving->timeShelve(5000)), OpcUa_Good);
        }
        // Taken after the start state has been reached, so that the reports of the preparing
        // requests are not counted for the row.
        const int reportsBefore = m_source->m_reports;
        const unsigned int dueBefore = scheduled();
        const tagEnumStatusCode status = row.ask == TimeShelve ? m_shelving->timeShelve_API(2000)
                                         : row.ask == Shelve   ? m_shelving->shelve_API()
                                                               : m_shelving->unshelve_API();
        EXPECT_EQ(code(status), row.status);
        EXPECT_EQ(stateNumber(), row.state);
        EXPECT_EQ(transitionNumber(), row.transition);
        EXPECT_EQ(suppressedOrShelved(), row.state != 1);
        // Each change is reported once, from the alarm's source node, without the lifetime lock.
        EXPECT_EQ(m_source->m_reports - reportsBefore, row.status == OpcUa_Good ? 1 : 0);
        // Not a difference but the total since the alarm was made, so the preparing requests are
        // covered too.
        EXPECT_EQ(m_source->m_underLock, 0);
        EXPECT_EQ(scheduled(), row.timerAfter ? 1u : 0u);
        // A refused second timed shelving must not touch the running timer: one action was pending
        // before the request and one is pending after it.
        if (row.status == OpcUa_BadConditionAlreadyShelved && row.start == Timed) {
            EXPECT_EQ(dueBefore, 1u);
        }
    }

    // A disabled alarm refuses all three, silently.
    ASSERT_EQ(code(m_alarm->disable_API()), OpcUa_Good);
    // Read after the disabling, so that a report made by the disabling itself does not count here.
    const int reportsBefore = m_source->m_reports;
    LogCapture log;
    EXPECT_EQ(code(m_shelving->timeShelve(1000)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(m_shelving->shelve()), OpcUa_BadInvalidState);
    // The alarm is unshelved at this point, because the last row ended that way. An enabled alarm
    // would answer BadConditionNotShelved, so BadInvalidState shows that the enabled state is
    // checked before the shelving state.
    EXPECT_EQ(code(m_shelving->unshelve()), OpcUa_BadInvalidState);
    EXPECT_EQ(m_source->m_reports, reportsBefore);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(AlarmShelving, ShelvingTimeMustFitTheMaximumAndTheTicks) {
    makeAlarm();
    KwCmnPointer<QxServerVariable> member = m_alarm->getMaxTimeShelvedVar();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows fix the accepted range: above 0, below 2^31 ms, and not above MaxTimeShelved if
    // that is usable. With a maximum of 30000 the time 30000 passes and 60000 does not; with a
    // maximum of 0.5, which counts as none, 60000 passes. NaN needs care because comparisons such
    // as time <= 0 and time > maximum are both false for it.
    const struct {
        const char* name;
        double maximum;      // < 0: MaxTimeShelved holds a bad status
        double time;
        unsigned int status;
    } rows[] = {
        {"above the maximum", 30000, 60000, OpcUa_BadShelvingTimeOutOfRange},
        {"at the maximum", 30000, 30000, OpcUa_Good},
        {"maximum below 1 is none", 0.5, 60000, OpcUa_Good},
        {"maximum with a bad status is none", -1, 60000, OpcUa_Good},
        {"NaN", 0.5, nan, OpcUa_BadShelvingTimeOutOfRange},
        {"zero", 0.5, 0, OpcUa_BadShelvingTimeOutOfRange},
        {"negative", 0.5, -5, OpcUa_BadShelvingTimeOutOfRange},
        {"2^31 ms", 0.5, 2147483648.0, OpcUa_BadShelvingTimeOutOfRange},
        {"just below 2^31 ms", 0.5, 2147483647.0, OpcUa_Good},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Brings each row back to Unshelved and drops the timer of an accepted row. The answer is
        // ignored on purpose, since it depends on how the row before ended.
        m_shelving->unshelve();  // Good, or not shelved after a refused row
        if (row.maximum >= 0) {
            ASSERT_EQ(code(m_alarm->setMaxTimeShelved_API(row.maximum)), OpcUa_Good);
        } else {
            // The value 10 is far below the 60000 asked for. Were it used in spite of its bad
            // status, the request would be refused, so the expected Good proves that the status is
            // looked at.
            DataValueStruct bad;
            bad.m_value.setDouble(10.0);
            bad.m_statusCode = QxStatus(OpcUa_BadOutOfService);
            ASSERT_EQ(code(member->setDataValue_API(&bad)), OpcUa_Good);
        }
        const int reportsBefore = m_source->m_reports;
        EXPECT_EQ(code(m_shelving->timeShelve(row.time)), row.status);
        const bool shelved = row.status == OpcUa_Good;
        EXPECT_EQ(stateNumber(), shelved ? 3u : 1u);
        EXPECT_EQ(suppressedOrShelved(), shelved);
        EXPECT_EQ(scheduled(), shelved ? 1u : 0u);
        EXPECT_EQ(m_source->m_reports - reportsBefore, shelved ? 1 : 0);
        // A refused time never fires: far past any tick it could have wrapped to.
        passAt(tick() + 1);
        // One tick later the accepted times, 30000 ms and more, still have long to run. A refused
        // time must have left neither a state change nor a timer that could fire now.
        EXPECT_EQ(stateNumber(), shelved ? 3u : 1u);
    }
}

// Follows one timed shelving from request to expiry at the exact tick, and then the interplay with
// suppression. The flag SuppressedOrShelved is true while at least one of the two reasons holds,
// so ending one of them must not clear it while the other lasts.
TEST_F(AlarmShelving, TimerUnshelvesOnTheSchedulersThread) {
    makeAlarm();
    watch(m_shelving->getCurrentStateVar().get(), "CS");
    watch(m_alarm->getSuppressedOrShelvedVar().get(), "SoS");
    ASSERT_EQ(code(m_shelving->timeShelve(1000)), OpcUa_Good);
    EXPECT_EQ(stateNumber(), 3u);
    EXPECT_EQ(transitionNumber(), 2u);
    // The order is part of the check: the state is written first, the alarm's flag after it. The
    // expiry below has to keep the same order.
    EXPECT_EQ(m_log, (std::vector<std::string>{"CS='TimedShelved'", "SoS=true"}));
    EXPECT_EQ(m_source->m_reports, 1);
    m_log.clear();
    passAt(1999);
    EXPECT_EQ(stateNumber(), 3u);
    EXPECT_TRUE(m_log.empty());
    passAt(2000);
    EXPECT_EQ(stateNumber(), 1u);
    EXPECT_EQ(transitionNumber(), 5u);
    EXPECT_EQ(m_log, (std::vector<std::string>{"CS='Unshelved'", "SoS=false"}));
    EXPECT_EQ(m_source->m_reports, 2);
    EXPECT_EQ(scheduled(), 0u);

    // Suppressed meanwhile: unshelving leaves SuppressedOrShelved true; unsuppressing while shelved too.
    ASSERT_EQ(code(m_shelving->timeShelve(1000)), OpcUa_Good);
    ASSERT_EQ(code(m_alarm->suppress_API(true)), OpcUa_Good);
    // The second timer was armed at tick 2000, where the first one had expired, and so falls due
    // at 3000. The third is armed at 3000 and is ended by a request, not by a pass.
    passAt(3000);
    EXPECT_EQ(stateNumber(), 1u);
    EXPECT_TRUE(suppressedOrShelved());
    ASSERT_EQ(code(m_shelving->timeShelve(1000)), OpcUa_Good);
    ASSERT_EQ(code(m_alarm->suppress_API(false)), OpcUa_Good);
    EXPECT_TRUE(suppressedOrShelved());
    // Suppression is already gone here, so this unshelving removes the last reason and the flag
    // finally falls to false.
    ASSERT_EQ(code(m_shelving->unshelve()), OpcUa_Good);
    EXPECT_FALSE(suppressedOrShelved());
}

// With a worker running, the expiry changes the state within the pass and leaves the report to the
// worker's thread. The state can therefore be checked at once, while the report has to be waited
// for.
TEST_F(AlarmShelving, ExpiryReportsThroughTheWorkerWithoutTheLifetimeLock) {
    makeAlarm();
    ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquireOrCreate();
    ASSERT_NE(worker, nullptr);
    // Started before the alarm is shelved, so both the shelving and the expiry find a running
    // worker. TearDown destroys it before the alarm is released.
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    ASSERT_EQ(code(m_shelving->timeShelve(500)), OpcUa_Good);
    passAt(1500);
    EXPECT_EQ(stateNumber(), 1u);
    // Waits for the second report, the first being that of the shelving itself. The limit of 500
    // rounds of 10 ms, about five seconds, lets a lost report fail the test instead of hanging it.
    for (int i = 0; i < 500 && m_source->m_reports < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_source->m_reports, 2);
    EXPECT_EQ(m_source->m_underLock, 0);
}

// The timer is due at tick 2000 and the pass runs at 5000 with the alarm disabled. The action is
// used up without an effect: no unshelving, no report, and no new timer in its place.
TEST_F(AlarmShelving, DisabledBeforeTheExpiryStaysShelved) {
    makeAlarm();
    ASSERT_EQ(code(m_shelving->timeShelve(1000)), OpcUa_Good);
    ASSERT_EQ(code(m_alarm->disable_API()), OpcUa_Good);
    // Read after the disabling, so the comparison below concerns the expiry alone.
    const int reports = m_source->m_reports;
    passAt(5000);
    EXPECT_EQ(stateNumber(), 3u);
    EXPECT_EQ(scheduled(), 0u);
    EXPECT_EQ(m_source->m_reports, reports);
}

TEST_F(AlarmShelving, OneShotShelveDropsTheOlderTimer) {
    makeAlarm();
    // No usable maximum: a one-shot shelve arms nothing, and the timed shelve's timer must go.
    ASSERT_EQ(code(m_shelving->timeShelve(1000)), OpcUa_Good);
    // Going from TimedShelved to OneShotShelved is a valid move that leaves the first timer
    // without a purpose. If it stayed, it would fire at tick 2000 and end a shelving it was not
    // armed for.
    ASSERT_EQ(code(m_shelving->shelve()), OpcUa_Good);
    EXPECT_EQ(scheduled(), 0u);
    passAt(5000);
    EXPECT_EQ(stateNumber(), 2u);
    ASSERT_EQ(code(m_shelving->unshelve()), OpcUa_Good);
    // With a maximum the one-shot shelving ends when it runs out.
    ASSERT_EQ(code(m_alarm->setMaxTimeShelved_API(5000)), OpcUa_Good);
    ASSERT_EQ(code(m_shelving->shelve()), OpcUa_Good);
    // The chosen tick stands at 5000 from the pass above, and the maximum is 5000 ms, so the
    // one-shot shelving runs out at 10000 and not one tick earlier. Transition 3 confirms that it
    // ended from OneShotShelved.
    passAt(9999);
    EXPECT_EQ(stateNumber(), 2u);
    passAt(10000);
    EXPECT_EQ(stateNumber(), 1u);
    EXPECT_EQ(transitionNumber(), 3u);
}

// The machine is armed directly, without an alarm and without a request that would clear the
// timer. When the last reference goes at the end of the block, the destructor has to take the
// action out of the schedule.
TEST_F(AlarmShelving, MachineGoneWithoutClearLeavesNoAction) {
    {
        KwCmnPointer<alarm_shelving_test::ArmableShelving> machine(new alarm_shelving_test::ArmableShelving());
        ASSERT_EQ(code(machine->armTimer(1000)), OpcUa_Good);
        EXPECT_EQ(scheduled(), 1u);
    }
    EXPECT_EQ(scheduled(), 0u);
    passAt(5000);  // would run the action of a deleted machine
}

// Two threads work on one alarm: one makes 2000 passes, the other sends requests in turn until the
// passes are done. The outcome of a single request depends on timing, so the answers are ignored
// and only conditions that must hold for every interleaving are checked.
TEST_F(AlarmShelving, ExpiryRacingShelvingRequests) {
    makeAlarm();
    /* Timers of a few ms fall due at the next pass of the other thread. An expiry that ran between a
     * request's check and its change of state would leave the alarm TimedShelved with no timer, never
     * to be unshelved. The passes hold the lifetime lock, so under it the machine and the schedule
     * are seen as one. */
    std::atomic<bool> done{false};
    std::thread timer([&] {
        // Each pass moves the tick on by 3 and the requested times lie between 1 and 5 ms, so a
        // timer is due after one or two passes. This keeps expiries and requests close together.
        for (int i = 0; i < 2000; ++i) passAt(tick() + 3);
        done = true;
    });
    int i = 0, stuck = 0;
    while (!done) {
        switch (i++ % 3) {
        case 0: m_shelving->timeShelve(1 + i % 5); break;
        case 1: m_shelving->shelve(); break;
        default: m_shelving->unshelve(); break;
        }
        // Holding the lock for both reads is what makes the check meaningful. Without it a pass
        // could take the action out of the schedule between the two reads, and an ordinary expiry
        // would be counted as stuck.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        stuck += stateNumber() == 3u && scheduled() == 0u;
    }
    timer.join();
    // A single observation is enough to fail. The number of requests is printed to show how much
    // the two threads really overlapped.
    EXPECT_EQ(stuck, 0) << i << " requests";
    // Whatever the interleaving, the flag follows the state.
    EXPECT_EQ(suppressedOrShelved(), stateNumber() != 1u);
}

TEST_F(AlarmShelving, AShelvingChangesTimeAndReceiveTimeAtOnce) {
    makeAlarm();
    /* An event item reads a report's fields under one hold of the lifetime lock. Were Time and
     * ReceiveTime written in two holds, such a reader on another thread could find the Time of one
     * change beside the ReceiveTime of the one before. */
    std::atomic<bool> done{false};
    // The alarm starts unshelved, so shelving on even and unshelving on odd rounds makes each
    // request a valid change that writes new times. Repeating one request would be refused and
    // write nothing.
    std::thread requests([&] {
        for (int i = 0; i < 100; ++i) {
            if (i % 2 == 0)
                m_shelving->shelve();
            else
                m_shelving->unshelve();
        }
        done = true;
    });
    int reads = 0, mixed = 0;
    while (!done) {
        {
            // Both times are read under one hold, as an event item does. The inner block ends the
            // hold before the yield, so that the requesting thread can take the lock between two
            // reads.
            NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
            DateTimeStruct time, receiveTime;
            const bool read = code(m_alarm->getTime_API(&time)) == OpcUa_Good &&
                              code(m_alarm->getReceiveTime_API(&receiveTime)) == OpcUa_Good;
            // A failed read counts as mixed too, so the test cannot pass merely because the times
            // were unreadable. The && skips the second read once the first has failed.
            mixed += !read || time.getValue() != receiveTime.getValue();
            ++reads;
        }
        std::this_thread::yield();
    }
    requests.join();
    EXPECT_EQ(mixed, 0) << reads << " reads";
    // The times are written under the lifetime lock, but the report that follows must be made
    // after it has been released.
    EXPECT_EQ(m_source->m_underLock, 0);
}

// Forces the interleaving that the racing test above can only hope to meet. The request checks the
// state and starts its change, and in that gap the pass of another thread tries to run at a tick
// where the timer is already due.
TEST_F(AlarmShelving, ExpiryCannotFallBetweenARequestsCheckAndItsChange) {
    makeAlarm();
    // The alarm's ShelvingState replaced by a racing one of the same type.
    const NodeIdStruct hasComponent = Ns0(47);
    // A copy, because removeReferenceTo takes a pointer to a NodeId that is not const. The old
    // machine has to go first, so that the lookup by browse name finds nothing but the new one.
    NodeIdStruct component(hasComponent);
    ASSERT_EQ(code(m_alarm->removeReferenceTo(m_shelving.get(), &component)), OpcUa_Good);
    KwCmnPointer<alarm_shelving_test::RacingShelving> racing(new alarm_shelving_test::RacingShelving());
    racing->m_nodeId.setNumeric_API(1, ++m_nextId);
    // Members of the standard types carry their browse names in namespace 0, unlike the nodes from
    // build, which use namespace 1. With another namespace the alarm would not find this machine.
    QualifiedNameStruct name("ShelvingState", 0);
    racing->setBrowseName_API(&name);
    NodeIdStruct type = Ns0(2929);
    ASSERT_EQ(code(racing->init_API(&type)), OpcUa_Good);
    ASSERT_EQ(code(m_alarm->addReference(racing.get(), &hasComponent, false)), OpcUa_Good);
    // The helpers read through m_shelving, so it has to follow the exchange. The check below makes
    // sure that the alarm, too, now works with the racing machine.
    m_shelving = racing.get();
    ASSERT_EQ(m_alarm->getShelvingState().get(), racing.get());

    racing->m_armed = true;
    // The timer is armed at tick 1000 for 1005, before the state changes. During the change the
    // other thread sets the tick to 1010 and its pass waits for the lock. Once the request lets
    // go, the pass finds the timer due and unshelves. Had the pass run inside the gap, the timer
    // would be spent and the alarm left in TimedShelved.
    EXPECT_EQ(code(racing->timeShelve(5)), OpcUa_Good);
    racing->m_passer.join();
    // The pass waited for the request: the timer it found due unshelved the alarm.
    EXPECT_EQ(stateNumber(), 1u);
    EXPECT_EQ(transitionNumber(), 5u);
    EXPECT_EQ(scheduled(), 0u);
    EXPECT_FALSE(suppressedOrShelved());
}

TEST_F(AlarmShelving, AlarmSubtypesCarryTheShelvingMachineAndItsMethods) {
    // AlarmConditionType and ExclusiveLevelAlarmType, whose ShelvingState comes through the supertype.
    for (unsigned int type : {2915u, 9482u}) {
        SCOPED_TRACE(type);
        // Both arms of the conditional need the same type, so the derived pointer is wrapped again
        // as a base pointer. The temporary from build lives until the end of the full expression,
        // and by then the new pointer holds its own reference.
        KwCmnPointer<QxServerAlarmCondition> alarm =
            type == 2915u ? build<QxServerAlarmCondition>("Alarm", type)
                          : KwCmnPointer<QxServerAlarmCondition>(build<QxServerExclusiveLevelAlarm>("Level", type).get());
        KwCmnPointer<QxServerShelvedStateMachine> shelving = alarm->getShelvingState();
        ASSERT_FALSE(shelving.isNull());
        EXPECT_FALSE(shelving->getTimedShelve().isNull());
        EXPECT_FALSE(shelving->getOneShotShelve().isNull());
        EXPECT_FALSE(shelving->getUnshelve().isNull());
        KwCmnPointer<QxServerBaseNode> method = shelving->getMethod(std::string("TimedShelve"));
        ASSERT_FALSE(method.isNull());
        EXPECT_EQ(static_cast<int>(method->getApiObjectType()), 60);
    }
}

// ---------------------------------------------------------------- limit, discrete and trip alarms

namespace alarm_shelving_test {

// A transition or a two-state variable that refuses every reference added from it once armed.
template <class Base>
class Refusing : public Base {
public:
    using Base::addReference;
    // Replaces the form with all three arguments, while the using declaration keeps the base's
    // other overloads visible, which this override would hide. m_refuse starts as false so that
    // the node can be initialised first. References in which this node is the target are added
    // through the other node and are not refused here.
    tagEnumStatusCode addReference(QxServerBaseNode* target, const NodeIdStruct* type, bool allowExisting) override {
        if (m_refuse) return QxStatus(OpcUa_BadOutOfMemory);
        return Base::addReference(target, type, allowExisting);
    }
    bool m_refuse = false;
};
using RefusingTransition = Refusing<QxServerTransition>;
using RefusingTwoState = Refusing<QxServerTwoStateVariable>;

// Adds what is needed to assemble machines and alarms by hand and to take members out of them, so
// that the defaults can be run on incomplete nodes.
class LimitFixture : public Fixture {
protected:
    // A node of class T, initialised from the type, made a component of owner under that browse name.
    template <class T>
    KwCmnPointer<T> component(QxServerBaseNode* owner, const char* name, unsigned int type) {
        // Differs from build in two ways: the browse name is in namespace 0, where the getters of
        // the standard members look, and the node is linked to its owner by HasComponent once it
        // has been initialised.
        KwCmnPointer<T> node(new T());
        node->m_nodeId.setNumeric_API(1, ++m_nextId);
        QualifiedNameStruct browseName(name, 0);
        node->setBrowseName_API(&browseName);
        LocalizedTextStruct displayName{std::string(name), std::string("en")};
        node->setDisplayName_API(&displayName);
        NodeIdStruct typeId = Ns0(type);
        EXPECT_EQ(code(node->init_API(&typeId)), OpcUa_Good) << name;
        const NodeIdStruct hasComponent = Ns0(47);
        EXPECT_EQ(code(owner->addReference(node.get(), &hasComponent, false)), OpcUa_Good) << name;
        return node;
    }
    // build<T>, held as a Base.
    template <class Base, class T>
    KwCmnPointer<Base> made(const char* name, unsigned int type = 0) {
        // Gives the different classes of a table one return type, so that their makers fit the
        // same std::function. The temporary keeps the node alive until the base pointer has taken
        // its reference.
        return KwCmnPointer<Base>(build<T>(name, type).get());
    }
    // Takes owner's component of that browse name out of it.
    static void dropComponent(QxServerBaseNode* owner, QxServerBaseNode* member) {
        ASSERT_NE(member, nullptr);
        NodeIdStruct hasComponent = Ns0(47);
        ASSERT_EQ(code(owner->removeReferenceTo(member, &hasComponent)), OpcUa_Good);
    }
    // Error records of that text whose source names that file (as "File(line)").
    static size_t RecordsFrom(LogCapture& log, const char* source, const std::string& text) {
        // rfind with start 0 tests for a prefix. The added "(" makes the name end there: without
        // it "QxServerState" would also match a source such as "QxServerStateVariable(12)".
        size_t n = 0;
        for (const CapturedRecord& r : log.records())
            n += r.level == NaltoUtil::TraceLevel::Error && r.source.rfind(std::string(source) + "(", 0) == 0 &&
                 r.message == text;
        return n;
    }
    // The type definition of an Object or Variable, 0 without one.
    static unsigned int TypeOf(const QxServerBaseNode& node) {
        const NodeIdStruct* type = node.getTypeAddress();
        return type == nullptr ? 0 : type->getNumeric();
    }
    // Tells whether a number could be read and passes it on. The two overloads exist because
    // states and transitions have getters with different names.
    static bool Numbered(QxServerState* state, unsigned int& number) {
        return !QxStatusIsBad(state->getStateNumber_API(&number));
    }
    static bool Numbered(QxServerTransition* transition, unsigned int& number) {
        return !QxStatusIsBad(transition->getTransitionNumber_API(&number));
    }
};

// The links a node's defaults make: (source, target, reference type).
struct Link {
    // Plain pointers that own nothing. They stay valid as long as the machine or alarm they were
    // taken from lives and keeps its members.
    QxServerBaseNode* source;
    QxServerBaseNode* target;
    unsigned int type;
};

// The machine's eight FromState and ToState links, or none when a member is missing.
std::vector<Link> MachineLinks(QxServerExclusiveLimitStateMachine* m) {
    // An empty list makes the caller's check for eight links fail cleanly. Filling the list in
    // spite of a missing member would leave null pointers for Links to follow.
    if (m == nullptr) return {};
    KwCmnPointer<QxServerState> hh = m->getHighHigh(), h = m->getHigh(), l = m->getLow(), ll = m->getLowLow();
    KwCmnPointer<QxServerTransition> llToL = m->getLowLowToLow(), lToLl = m->getLowToLowLow(),
                                     hhToH = m->getHighHighToHigh(), hToHh = m->getHighToHighHigh();
    for (QxServerBaseNode* node : std::vector<QxServerBaseNode*>{hh.get(), h.get(), l.get(), ll.get(), llToL.get(),
                                                                 lToLl.get(), hhToH.get(), hToHh.get()})
        if (node == nullptr) return {};
    // Each transition appears twice, once with 51 to the state it leaves and once with 52 to the
    // state it enters. LowLowToLow, for example, has 51 to LowLow and 52 to Low.
    return {{llToL.get(), ll.get(), 51}, {llToL.get(), l.get(), 52},  {lToLl.get(), l.get(), 51},
            {lToLl.get(), ll.get(), 52}, {hhToH.get(), hh.get(), 51}, {hhToH.get(), h.get(), 52},
            {hToHh.get(), h.get(), 51},  {hToHh.get(), hh.get(), 52}};
}

}  // namespace alarm_shelving_test

using LimitAlarms = alarm_shelving_test::LimitFixture;

TEST_F(LimitAlarms, EveryClassGetsItsDefaultTypeMembersAndLinksOnce) {
    using alarm_shelving_test::Link;
    using alarm_shelving_test::MachineLinks;
    enum Kind { Machine, Discrete, OffNormal, Limit, Exclusive, NonExclusive };
    // The type number is what a class must choose when it is given none. The kind says which
    // members and links to expect, so a subclass such as the trip alarm shares the checks of the
    // off-normal alarm it derives from.
    const struct {
        unsigned int type;
        Kind kind;
        std::function<KwCmnPointer<QxServerObject>()> make;  // built with no type given
    } rows[] = {
        {9318, Machine, [this] { return made<QxServerObject, QxServerExclusiveLimitStateMachine>("LimitState"); }},
        {10523, Discrete, [this] { return made<QxServerObject, QxServerDiscreteAlarm>("Discrete"); }},
        {10637, OffNormal, [this] { return made<QxServerObject, QxServerOffNormalAlarm>("OffNormal"); }},
        {10751, OffNormal, [this] { return made<QxServerObject, QxServerTripAlarm>("Trip"); }},
        {2955, Limit, [this] { return made<QxServerObject, QxServerLimitAlarm>("Limit"); }},
        {9341, Exclusive, [this] { return made<QxServerObject, QxServerExclusiveLimitAlarm>("Exclusive"); }},
        {9482, Exclusive, [this] { return made<QxServerObject, QxServerExclusiveLevelAlarm>("ExLevel"); }},
        {9764, Exclusive, [this] { return made<QxServerObject, QxServerExclusiveDeviationAlarm>("ExDeviation"); }},
        {9623, Exclusive, [this] { return made<QxServerObject, QxServerExclusiveRateOfChangeAlarm>("ExRate"); }},
        {9906, NonExclusive, [this] { return made<QxServerObject, QxServerNonExclusiveLimitAlarm>("NonExclusive"); }},
        {10060, NonExclusive, [this] { return made<QxServerObject, QxServerNonExclusiveLevelAlarm>("NonExLevel"); }},
        {10368, NonExclusive,
         [this] { return made<QxServerObject, QxServerNonExclusiveDeviationAlarm>("NonExDeviation"); }},
        {10214, NonExclusive,
         [this] { return made<QxServerObject, QxServerNonExclusiveRateOfChangeAlarm>("NonExRate"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        LogCapture log;
        // The capture is already running, because a missing member would be reported during the
        // build.
        KwCmnPointer<QxServerObject> node = row.make();
        EXPECT_EQ(TypeOf(*node), row.type);
        // A complete type: no member is reported missing.
        const std::string missing = "Component missing in node " + node->getNodeId().toString();
        EXPECT_EQ(Records(log, NaltoUtil::TraceLevel::Error, missing), 0u);

        std::vector<Link> links;
        KwCmnPointer<QxServerExclusiveLimitStateMachine> machine;
        if (row.kind == Machine) {
            machine = dynamic_cast<QxServerExclusiveLimitStateMachine*>(node.get());
        } else {
            QxServerAlarmCondition* alarm = dynamic_cast<QxServerAlarmCondition*>(node.get());
            ASSERT_NE(alarm, nullptr);
            KwCmnPointer<QxServerTwoStateVariable> enabled = alarm->getEnabledStateVar();
            KwCmnPointer<QxServerTwoStateVariable> active = alarm->getActiveStateVar();
            ASSERT_FALSE(active.isNull());
            // Every alarm keeps the alarm condition's defaults: ActiveState below EnabledState, inactive.
            links.push_back({enabled.get(), active.get(), 9004});
            bool isActive = true;
            EXPECT_EQ(code(active->getId_API(&isActive)), OpcUa_Good);
            EXPECT_FALSE(isActive);
            QxServerOffNormalAlarm* offNormal = dynamic_cast<QxServerOffNormalAlarm*>(node.get());
            // Checks both directions at once: alarms of the off-normal kind must have a
            // NormalState, and the others must not even be of that class.
            EXPECT_EQ(offNormal != nullptr && !offNormal->getNormalStateVar().isNull(), row.kind == OffNormal);
            QxServerLimitAlarm* limit = dynamic_cast<QxServerLimitAlarm*>(node.get());
            if (limit != nullptr) {
                // LimitAlarmType declares the four limits (Optional).
                EXPECT_FALSE(limit->getHighHighLimitVar().isNull());
                EXPECT_FALSE(limit->getHighLimitVar().isNull());
                EXPECT_FALSE(limit->getLowLimitVar().isNull());
                EXPECT_FALSE(limit->getLowLowLimitVar().isNull());
            }
            QxServerExclusiveLimitAlarm* exclusive = dynamic_cast<QxServerExclusiveLimitAlarm*>(node.get());
            EXPECT_EQ(exclusive != nullptr, row.kind == Exclusive);
            if (exclusive != nullptr) {
                machine = exclusive->getLimitState();
                ASSERT_FALSE(machine.isNull());
                // The machine hangs below ActiveState, not below EnabledState as in the case of
                // ShelvingState. Its own eight links are added further down, together with those
                // of a machine built alone.
                links.push_back({active.get(), machine.get(), 9004});
            }
            QxServerNonExclusiveLimitAlarm* nonExclusive = dynamic_cast<QxServerNonExclusiveLimitAlarm*>(node.get());
            EXPECT_EQ(nonExclusive != nullptr, row.kind == NonExclusive);
            if (nonExclusive != nullptr) {
                for (QxServerBaseNode* state :
                     {static_cast<QxServerBaseNode*>(nonExclusive->getHighHighStateVar().get()),
                      static_cast<QxServerBaseNode*>(nonExclusive->getHighStateVar().get()),
                      static_cast<QxServerBaseNode*>(nonExclusive->getLowStateVar().get()),
                      static_cast<QxServerBaseNode*>(nonExclusive->getLowLowStateVar().get())}) {
                    ASSERT_NE(state, nullptr);
                    links.push_back({active.get(), state, 9004});
                }
            }
        }
        if (!machine.isNull()) {
            const std::vector<Link> machineLinks = MachineLinks(machine.get());
            ASSERT_EQ(machineLinks.size(), 8u);
            links.insert(links.end(), machineLinks.begin(), machineLinks.end());
        }
        // One initialisation made each link once; a second run of the defaults adds none.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            for (const Link& link : links) EXPECT_EQ(Links(link.source, link.target, link.type), 1u);
            // The first round looks at what the build made, the second at the state after
            // initDefault has run again. The loop ends here because no third comparison follows.
            if (run == 2) break;
            EXPECT_EQ(code(node->initDefault()), OpcUa_Good);
            // A machine inside an alarm is a node of its own, and its defaults are repeated
            // separately. For the row that builds the machine alone, both pointers are the same
            // node, which has just been done.
            if (!machine.isNull() && machine.get() != node.get()) {
                EXPECT_EQ(code(machine->initDefault()), OpcUa_Good);
            }
        }
    }
}

// Checks the full order of writes, including the Number variables. The states count from the
// bottom up, LowLow 1 to HighHigh 4, while the transitions have their own numbers, so LowLowToLow
// is 2 and LowToLowLow is 1.
TEST_F(LimitAlarms, LimitStateWalksWithTheNumbersOfItsStatesAndTransitions) {
    KwCmnPointer<QxServerExclusiveLevelAlarm> alarm = build<QxServerExclusiveLevelAlarm>("Level");
    KwCmnPointer<QxServerExclusiveLimitStateMachine> machine = alarm->getLimitState();
    ASSERT_FALSE(machine.isNull());
    KwCmnPointer<QxServerFiniteStateVariable> current = machine->getCurrentStateVar();
    KwCmnPointer<QxServerFiniteTransitionVariable> last = machine->getLastTransitionVar();
    ASSERT_FALSE(current.isNull());
    ASSERT_FALSE(last.isNull());
    watch(current.get(), "CS");
    watch(current->getNumberVar().get(), "CS.N");
    watch(last.get(), "LT");
    watch(last->getNumberVar().get(), "LT.N");
    KwCmnPointer<QxServerState> highHigh = machine->getHighHigh(), high = machine->getHigh(), low = machine->getLow(),
                                lowLow = machine->getLowLow();
    // The steps form one walk: each starts where the one before ended, so rows cannot be moved or
    // left out without changing the expected writes. The bare target pointers are covered by the
    // four state pointers above.
    const struct {
        QxServerState* target;
        std::vector<std::string> writes;
    } steps[] = {
        // From no state: entered, LastTransition left alone.
        {lowLow.get(), {"CS='LowLow'", "CS.N=1"}},
        {low.get(), {"LT='LowLowToLow'", "LT.N=2", "CS='Low'", "CS.N=2"}},
        // Within all limits: no state, no transition.
        {nullptr, {"CS=''", "CS.N=0", "LT.N=0", "LT=''"}},
        {high.get(), {"CS='High'", "CS.N=3"}},
        {highHigh.get(), {"LT='HighToHighHigh'", "LT.N=4", "CS='HighHigh'", "CS.N=4"}},
        {high.get(), {"LT='HighHighToHigh'", "LT.N=3", "CS='High'", "CS.N=3"}},
        // No transition links High and Low: LastTransition reset, the state entered all the same.
        {low.get(), {"LT.N=0", "LT=''", "CS='Low'", "CS.N=2"}},
        {lowLow.get(), {"LT='LowToLowLow'", "LT.N=1", "CS='LowLow'", "CS.N=1"}},
        {high.get(), {"LT.N=0", "LT=''", "CS='High'", "CS.N=3"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.target != nullptr ? ValueRecording::TextOf(*step.target->getDisplayNameHandle_API())
                                            : std::string("none"));
        m_log.clear();
        ASSERT_EQ(code(machine->changeState_API(step.target)), OpcUa_Good);
        EXPECT_EQ(m_log, step.writes);
        NodeIdStruct id;
        ASSERT_EQ(code(current->getId_API(&id)), OpcUa_Good);
        // With no target the Id must equal a default NodeId, which is null. For the other steps it
        // is the NodeId of the state just entered.
        EXPECT_EQ(id, step.target != nullptr ? step.target->getNodeId() : NodeIdStruct());
    }
}

// Two ways for the defaults to fall short. A missing member is logged and answered with Good, and
// nothing is set up. A refused link is logged and its status returned, and what was done before it
// stays.
TEST_F(LimitAlarms, LimitStateMachineWithAMissingMemberOrARefusedLink) {
    const char* const source = "QxServerExclusiveLimitStateMachine";
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "missing");
        // A machine of the plain finite type, assembled by hand.
        KwCmnPointer<QxServerExclusiveLimitStateMachine> machine =
            build<QxServerExclusiveLimitStateMachine>("LimitState", 2771);
        KwCmnPointer<QxServerState> hh = component<QxServerState>(machine.get(), "HighHigh", 2307),
                                    h = component<QxServerState>(machine.get(), "High", 2307),
                                    l = component<QxServerState>(machine.get(), "Low", 2307),
                                    ll = component<QxServerState>(machine.get(), "LowLow", 2307);
        KwCmnPointer<QxServerTransition> llToL = component<QxServerTransition>(machine.get(), "LowLowToLow", 2310),
                                         lToLl = component<QxServerTransition>(machine.get(), "LowToLowLow", 2310);
        KwCmnPointer<alarm_shelving_test::RefusingTransition> hhToH =
            component<alarm_shelving_test::RefusingTransition>(machine.get(), "HighHighToHigh", 2310);
        // Set after the node has been initialised and linked to its machine, so the first
        // reference it refuses is the one the defaults try to add.
        hhToH->m_refuse = refused;
        KwCmnPointer<QxServerTransition> hToHh;
        if (refused) {
            hToHh = component<QxServerTransition>(machine.get(), "HighToHighHigh", 2310);
        } else {
            // In its place a variable of that name: missing all the same.
            component<QxServerVariable>(machine.get(), "HighToHighHigh", 63);
            EXPECT_EQ(machine->getHighToHighHigh_API(), nullptr);
        }

        // Started after the assembly. The build has already run the defaults on a machine without
        // members, and its message must not be counted with the one expected here.
        LogCapture log;
        const std::string missing = "Component missing in node " + machine->getNodeId().toString();
        const tagEnumStatusCode status = machine->initDefault();
        unsigned int number = 0;
        if (!refused) {
            EXPECT_EQ(code(status), OpcUa_Good);
            EXPECT_EQ(RecordsFrom(log, source, missing), 1u);
            // Nothing numbered, nothing linked.
            for (QxServerState* s : {hh.get(), h.get(), l.get(), ll.get()})
                EXPECT_FALSE(Numbered(s, number) && number != 0);
            EXPECT_EQ(Links(llToL.get(), ll.get(), 51), 0u);
            continue;
        }
        EXPECT_EQ(code(status), OpcUa_BadOutOfMemory);
        EXPECT_EQ(
            RecordsFrom(log, source, "An error occurred while initializing ExclusiveLimitStateMachine: BadOutOfMemory"),
            1u);
        // The numbers come first, all of them; the links before the refused one stay, none after it is made.
        const struct {
            bool isState;
            QxServerBaseNode* node;
            unsigned int number;
        } numbers[] = {{true, ll.get(), 1},     {true, l.get(), 2},      {true, h.get(), 3},
                       {true, hh.get(), 4},     {false, lToLl.get(), 1}, {false, llToL.get(), 2},
                       {false, hhToH.get(), 3}, {false, hToHh.get(), 4}};
        // All eight numbers are expected even though a link failed, including that of
        // HighToHighHigh, whose links were never reached. Numbers are therefore set before the
        // first link is tried.
        for (const auto& n : numbers) {
            number = 0;
            EXPECT_TRUE(n.isState ? Numbered(static_cast<QxServerState*>(n.node), number)
                                  : Numbered(static_cast<QxServerTransition*>(n.node), number));
            EXPECT_EQ(number, n.number);
        }
        // The transitions are linked in a fixed order: those between LowLow and Low come before
        // HighHighToHigh, which refuses, and HighToHighHigh comes after it. So the first two have
        // their four links and the last has none.
        EXPECT_EQ(Links(llToL.get(), ll.get(), 51) + Links(llToL.get(), l.get(), 52) + Links(lToLl.get(), l.get(), 51) +
                      Links(lToLl.get(), ll.get(), 52),
                  4u);
        EXPECT_EQ(Links(hToHh.get(), h.get(), 51) + Links(hToHh.get(), hh.get(), 52), 0u);
    }
    // A state member that is a plain object, or a variable, is no state.
    KwCmnPointer<QxServerExclusiveLimitStateMachine> odd = build<QxServerExclusiveLimitStateMachine>("Odd", 2771);
    component<QxServerObject>(odd.get(), "High", 58);
    component<QxServerVariable>(odd.get(), "Low", 63);
    EXPECT_TRUE(odd->getHigh().isNull());
    EXPECT_EQ(odd->getHigh_API(), nullptr);
    EXPECT_TRUE(odd->getLow().isNull());
}

TEST_F(LimitAlarms, LimitSubStateLinksNeedEveryMemberAndReportARefusal) {
    using alarm_shelving_test::RefusingTwoState;
    const NodeIdStruct hasTrueSubState = Ns0(9004);
    // Built from LimitAlarmType, an exclusive alarm has no LimitState: logged, Good, no machine.
    {
        LogCapture log;
        // LimitAlarmType does not declare LimitState, so initialisation succeeds with the member
        // missing. The direct call of initDefault gives Good as well, unlike the bare alarm
        // condition, whose defaults return BadInvalidState.
        KwCmnPointer<QxServerExclusiveLimitAlarm> alarm = build<QxServerExclusiveLimitAlarm>("NoLimitState", 2955);
        EXPECT_EQ(RecordsFrom(log, "QxServerExclusiveLimitAlarm",
                              "Component missing in node " + alarm->getNodeId().toString()),
                  1u);
        EXPECT_EQ(alarm->getLimitState_API(), nullptr);
        EXPECT_EQ(code(alarm->initDefault()), OpcUa_Good);
    }
    // A non-exclusive alarm that lacks only LowLowState gets no link at all, not even the three it could make.
    {
        KwCmnPointer<QxServerNonExclusiveLimitAlarm> alarm = build<QxServerNonExclusiveLimitAlarm>("NoLowLow");
        KwCmnPointer<QxServerTwoStateVariable> active = alarm->getActiveStateVar();
        // Held in the array so that LowLowState still exists after it has been taken out of the
        // alarm and can be passed to Links.
        KwCmnPointer<QxServerTwoStateVariable> states[] = {alarm->getHighHighStateVar(), alarm->getHighStateVar(),
                                                           alarm->getLowStateVar(), alarm->getLowLowStateVar()};
        // The build has already linked the four states. The links are removed first, so that a
        // link found at the end can only come from the second initDefault.
        for (auto& state : states) {
            NodeIdStruct type(hasTrueSubState);
            ASSERT_EQ(code(active->removeReferenceTo(state.get(), &type)), OpcUa_Good);
        }
        dropComponent(alarm.get(), states[3].get());
        LogCapture log;
        EXPECT_EQ(code(alarm->initDefault()), OpcUa_Good);
        EXPECT_EQ(RecordsFrom(log, "QxServerNonExclusiveLimitAlarm",
                              "Component missing in node " + alarm->getNodeId().toString()),
                  1u);
        for (auto& state : states) EXPECT_EQ(Links(active.get(), state.get(), 9004), 0u);
    }
    // An ActiveState that refuses the link: logged with the status, which is the answer.
    const struct {
        const char* source;
        const char* text;
        std::function<KwCmnPointer<QxServerAlarmCondition>()> make;
    } branches[] = {
        {"QxServerExclusiveLimitAlarm", "An error occurred while initializing exclusive limit alarm: BadOutOfMemory",
         [this] { return made<QxServerAlarmCondition, QxServerExclusiveLimitAlarm>("Ex"); }},
        {"QxServerNonExclusiveLimitAlarm",
         "An error occurred while initializing NonExclusiveLimitAlarm: BadOutOfMemory",
         [this] { return made<QxServerAlarmCondition, QxServerNonExclusiveLimitAlarm>("NonEx"); }},
    };
    for (const auto& branch : branches) {
        SCOPED_TRACE(branch.source);
        KwCmnPointer<QxServerAlarmCondition> alarm = branch.make();
        dropComponent(alarm.get(), alarm->getActiveStateVar().get());
        // Takes the place of the member just removed, under the same browse name. It refuses
        // nothing until the alarm has been seen to find it.
        KwCmnPointer<RefusingTwoState> refusing = component<RefusingTwoState>(alarm.get(), "ActiveState", 8995);
        ASSERT_EQ(alarm->getActiveStateVar().get(), refusing.get());
        refusing->m_refuse = true;
        LogCapture log;
        // The link from EnabledState to ActiveState starts at the enabled state and is not
        // refused. What fails is the link from ActiveState to a sub-state, so the message comes
        // from the limit alarm's own class.
        EXPECT_EQ(code(alarm->initDefault()), OpcUa_BadOutOfMemory);
        EXPECT_EQ(RecordsFrom(log, branch.source, branch.text), 1u);
    }
}

TEST_F(LimitAlarms, LimitsAreDoublesInAnyOrder) {
    KwCmnPointer<QxServerLimitAlarm> alarm = build<QxServerLimitAlarm>("Limits");
    EXPECT_EQ(code(alarm->setHighLimit_API(80.5)), OpcUa_Good);
    double limit = 0;
    EXPECT_EQ(code(alarm->getHighLimit_API(&limit)), OpcUa_Good);
    EXPECT_EQ(limit, 80.5);
    // Not checked against each other: HighHigh below LowLow is taken as written.
    EXPECT_EQ(code(alarm->setHighHighLimit_API(-10)), OpcUa_Good);
    EXPECT_EQ(code(alarm->setLowLowLimit_API(10)), OpcUa_Good);
    EXPECT_EQ(code(alarm->setLowLimit_API(5)), OpcUa_Good);
    // The loop ends with LowLimit, so limit holds 5 afterwards. The other two getters are checked
    // for their status alone.
    for (auto get : {&QxServerLimitAlarm::getHighHighLimit_API, &QxServerLimitAlarm::getLowLowLimit_API,
                     &QxServerLimitAlarm::getLowLimit_API}) {
        EXPECT_EQ(code((alarm.get()->*get)(&limit)), OpcUa_Good);
    }
    EXPECT_EQ(limit, 5.0);
    EXPECT_EQ(code(alarm->getHighLimit_API(nullptr)), OpcUa_BadInvalidArgument);

    // Stored as anything but a scalar Double: not a limit, and the out-parameter is left alone.
    const struct {
        const char* what;
        std::function<void(ValueStruct&)> fill;
    } stored[] = {
        {"Float", [](ValueStruct& v) { v.setFloat(80.5f); }},
        {"Int32", [](ValueStruct& v) { v.setInt32(80); }},
        {"Duration",
         [](ValueStruct& v) {
             v.setDouble(80.5);
             // Changes the declared type and keeps the stored double, so this row differs from a
             // valid limit in the data type only. It is refused although MaxTimeShelved accepts a
             // Duration.
             v.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration);
         }},
        {"Double array",
         [](ValueStruct& v) {
             const double values[] = {80.5};
             v.setDoubleArray(values, 1);
         }},
    };
    KwCmnPointer<QxServerVariable> high = alarm->getHighLimitVar();
    ASSERT_FALSE(high.isNull());
    for (const auto& s : stored) {
        SCOPED_TRACE(s.what);
        DataValueStruct value;
        s.fill(value.m_value);
        ASSERT_EQ(code(high->setDataValue_API(&value)), OpcUa_Good);
        // A value that no row stores, so that a getter which writes before it checks would be
        // caught.
        limit = -1;
        EXPECT_EQ(code(alarm->getHighLimit_API(&limit)), OpcUa_BadInvalidState);
        EXPECT_EQ(limit, -1);
    }
    // An alarm whose type declares no limits.
    KwCmnPointer<QxServerLimitAlarm> bare = build<QxServerLimitAlarm>("Bare", 2915);
    // The same answer as for a value of the wrong type: a limit that is not declared and one that
    // cannot be read are both BadInvalidState. A null out-parameter is BadInvalidArgument instead.
    EXPECT_EQ(code(bare->getLowLimit_API(&limit)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(bare->setLowLimit_API(1)), OpcUa_BadInvalidState);
    EXPECT_EQ(bare->getLowLimitVar_API(), nullptr);
}

TEST_F(LimitAlarms, NonExclusiveStateSettersWriteTheTextNotTheId) {
    KwCmnPointer<QxServerNonExclusiveLevelAlarm> alarm = build<QxServerNonExclusiveLevelAlarm>("Level");
    KwCmnPointer<QxServerTwoStateVariable> high = alarm->getHighStateVar();
    ASSERT_FALSE(high.isNull());
    const LocalizedTextStruct text(std::string("High"), std::string("en"));
    EXPECT_EQ(code(alarm->setHighState_API(&text)), OpcUa_Good);
    LocalizedTextStruct read;
    EXPECT_EQ(code(alarm->getHighState_API(&read)), OpcUa_Good);
    EXPECT_EQ(ValueRecording::TextOf(read), "High");
    // Preset to true to make sure that the false is read. A caller who wants the state itself to
    // change has to set the Id as well, because the text alone leaves it false.
    bool id = true;
    EXPECT_EQ(code(high->getId_API(&id)), OpcUa_Good);
    EXPECT_FALSE(id);
}

TEST_F(LimitAlarms, DeviationAlarmsHoldOneReferenceOnTheirSetpoint) {
    const struct {
        const char* name;
        std::function<KwCmnPointer<QxServerAlarmCondition>()> make;
        // The setpoint methods belong to two separate classes, so each row wraps its own casts. A
        // row's set and get may be used only on an alarm of that row's class, since static_cast
        // does not check it.
        std::function<tagEnumStatusCode(QxServerAlarmCondition*, QxServerVariable*)> set;
        std::function<QxServerVariable*(QxServerAlarmCondition*)> get;
    } kinds[] = {
        {"exclusive",
         [this] { return made<QxServerAlarmCondition, QxServerExclusiveDeviationAlarm>("Ex"); },
         [](QxServerAlarmCondition* a, QxServerVariable* v) {
             return static_cast<QxServerExclusiveDeviationAlarm*>(a)->setSetpointVar_API(v);
         },
         [](QxServerAlarmCondition* a) {
             return static_cast<QxServerExclusiveDeviationAlarm*>(a)->getSetpointVar_API();
         }},
        {"non-exclusive",
         [this] { return made<QxServerAlarmCondition, QxServerNonExclusiveDeviationAlarm>("NonEx"); },
         [](QxServerAlarmCondition* a, QxServerVariable* v) {
             return static_cast<QxServerNonExclusiveDeviationAlarm*>(a)->setSetpointVar_API(v);
         },
         [](QxServerAlarmCondition* a) {
             return static_cast<QxServerNonExclusiveDeviationAlarm*>(a)->getSetpointVar_API();
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        KwCmnPointer<QxServerVariable> first = build<QxServerVariable>("First");
        KwCmnPointer<QxServerVariable> second = build<QxServerVariable>("Second");
        // The counts are taken before the alarm exists. A freshly built node may already be held
        // by more than the local pointer, so the checks compare with this base and not with 1.
        const long firstCount = first->getRefCount(), secondCount = second->getRefCount();
        KwCmnPointer<QxServerAlarmCondition> alarm = kind.make();
        EXPECT_EQ(kind.get(alarm.get()), nullptr);
        EXPECT_EQ(code(kind.set(alarm.get(), nullptr)), OpcUa_BadInvalidArgument);

        EXPECT_EQ(code(kind.set(alarm.get(), first.get())), OpcUa_Good);
        EXPECT_EQ(first->getRefCount(), firstCount + 1);
        // Null keeps the held one; the same one again changes nothing.
        EXPECT_EQ(code(kind.set(alarm.get(), nullptr)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code(kind.set(alarm.get(), first.get())), OpcUa_Good);
        EXPECT_EQ(first->getRefCount(), firstCount + 1);
        QxServerVariable* handed = kind.get(alarm.get());
        EXPECT_EQ(handed, first.get());
        // The getter hands out a reference of its own: one for the alarm, one for the caller. The
        // caller must give it back with release(), or the variable would outlive its owners.
        EXPECT_EQ(first->getRefCount(), firstCount + 2);
        handed->release();

        // Replacing must release the old setpoint and take the new one. The first count is back at
        // its base, and the second is one above its own.
        EXPECT_EQ(code(kind.set(alarm.get(), second.get())), OpcUa_Good);
        EXPECT_EQ(first->getRefCount(), firstCount);
        EXPECT_EQ(second->getRefCount(), secondCount + 1);
    }
    // The held reference goes with the alarm (one never initialised: no member refers back to it).
    KwCmnPointer<QxServerVariable> setpoint = build<QxServerVariable>("Setpoint");
    const long count = setpoint->getRefCount();
    for (QxServerAlarmCondition* alarm : std::vector<QxServerAlarmCondition*>{
             new QxServerExclusiveDeviationAlarm(), new QxServerNonExclusiveDeviationAlarm()}) {
        KwCmnPointer<QxServerAlarmCondition> held(alarm);
        // Picks the setter that fits the class, as the casts inside demand. The base pointer alone
        // does not tell which of the two alarms it is.
        const auto set = alarm->getApiObjectType() == ApiClassType_ServerExclusiveDeviationAlarm ? kinds[0].set
                                                                                                  : kinds[1].set;
        EXPECT_EQ(code(set(alarm, setpoint.get())), OpcUa_Good);
        EXPECT_EQ(setpoint->getRefCount(), count + 1);
        // Drops the last reference to the alarm, so its destructor runs here, and the count must
        // be back at its base immediately.
        held = nullptr;
        EXPECT_EQ(setpoint->getRefCount(), count);
    }
}

TEST_F(LimitAlarms, NormalStateOfOffNormalAndTripAlarmsIsANodeId) {
    for (unsigned int type : {10637u, 10751u}) {
        SCOPED_TRACE(type);
        KwCmnPointer<QxServerOffNormalAlarm> alarm =
            type == 10637u ? build<QxServerOffNormalAlarm>("OffNormal")
                           : KwCmnPointer<QxServerOffNormalAlarm>(build<QxServerTripAlarm>("Trip").get());
        NodeIdStruct normal, read;
        // The test makes no node with this NodeId. The setter takes it all the same, so
        // NormalState is stored as a value and not resolved to a node.
        normal.setNumeric_API(1, 4711);
        EXPECT_EQ(code(alarm->setNormalState_API(&normal)), OpcUa_Good);
        EXPECT_EQ(code(alarm->getNormalState_API(&read)), OpcUa_Good);
        EXPECT_EQ(read, normal);
        EXPECT_EQ(code(alarm->setNormalState_API(nullptr)), OpcUa_BadInvalidArgument);

        DataValueStruct text;
        ASSERT_EQ(code(text.m_value.setString("Normal")), OpcUa_Good);
        KwCmnPointer<QxServerVariable> member = alarm->getNormalStateVar();
        ASSERT_FALSE(member.isNull());
        ASSERT_EQ(code(member->setDataValue_API(&text)), OpcUa_Good);
        EXPECT_EQ(code(alarm->getNormalState_API(&read)), OpcUa_BadInvalidState);
        // The failed read leaves the out-parameter alone, so it still holds the NodeId from the
        // successful read before.
        EXPECT_EQ(read, normal);
    }
    // Built from the discrete type, an off-normal alarm has no NormalState.
    KwCmnPointer<QxServerOffNormalAlarm> bare = build<QxServerOffNormalAlarm>("Bare", 10523);
    NodeIdStruct normal;
    // The argument is a valid pointer to a null NodeId, so the refusal concerns the missing
    // member: BadInvalidState, where a null pointer gave BadInvalidArgument above.
    EXPECT_EQ(code(bare->setNormalState_API(&normal)), OpcUa_BadInvalidState);
    EXPECT_EQ(bare->getNormalStateVar_API(), nullptr);
}
