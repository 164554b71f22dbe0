/*
 * Carries out timed and one-shot shelving of an alarm and ends it when a timer falls due.
 * timeShelve(), shelve(), unshelve() and expire() all go through request(), which checks, sets the
 * timer and changes state in one hold of s_LifeTimeSemaphore, then hands back the alarm to report.
 * Sending that report is left to the caller: the three shelving calls do it once request() has let
 * the lock go, while expire() queues a work item for it. States, transitions and methods are
 * looked up by name at each call, so null has to be handled at each use. Nested calls take the
 * lock again on the same thread, so it must be re-entrant.
 */
#include "core/server/qxservershelvedstatemachine.h"

#include <cmath>
#include <new>
#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserveralarmcondition.h"
#include "core/server/qxservermembers.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "nalto_log.h"
#include "nalto_workitem.h"
#include "opcua_statuscodes.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace {

// Numeric node ids in namespace 0: the default type for init_API(), and the FromState and ToState
// reference types that initDefault() puts on the transitions.
const unsigned int cShelvedStateMachineType = 2929;
const unsigned int cFromState = 51;
const unsigned int cToState = 52;

const char* const cSource = "QxServerShelvedStateMachine";

void LogError(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, text);
}

void LogDebug(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource, text);
}

// Answers an empty string where the look-up gives null, because callers append the result to a
// std::string and appending a null pointer is undefined.
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

tagEnumStatusCode Status(unsigned int code) { return QxStatus(code); }

// Finds an object member by name and hands it out only if both its class code and its C++ type
// fit. A missing name, a wrong class code and a failed cast all end as a null pointer, so callers
// need just one isNull() test.
template <class T>
KwCmnPointer<T> ObjectMember(const QxServerBaseNode& owner, const char* name, tagEnumApiClassType classCode) {
    KwCmnPointer<QxServerBaseNode> found = owner.getObject(std::string(name));
    if (found.isNull() || !found->isOfType(classCode)) return KwCmnPointer<T>();
    return KwCmnPointer<T>(dynamic_cast<T*>(found.get()));
}

// The counterpart of ObjectMember for methods. The result type is QxServerMethod for all three of
// them, so only the class code tells whether the node found is the one wanted.
KwCmnPointer<QxServerMethod> MethodMember(const QxServerBaseNode& owner, const char* name,
                                          tagEnumApiClassType classCode) {
    KwCmnPointer<QxServerBaseNode> found = owner.getMethod(std::string(name));
    if (found.isNull() || !found->isOfType(classCode)) return KwCmnPointer<QxServerMethod>();
    return KwCmnPointer<QxServerMethod>(dynamic_cast<QxServerMethod*>(found.get()));
}

/* Stamps the alarm with the time of its shelving change: a report carries
 * the time its change occurred, not that of the alarm's last report. Both
 * fields in one hold of the lifetime lock, taken with the change itself by
 * a request: a report or a ConditionRefresh reads an item's fields under
 * that lock, so it never shows the new state with the old Time, or a Time
 * of one change with the ReceiveTime of another. */
void StampChange(QxServerAlarmCondition* alarm) {
    if (alarm == nullptr) return;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const DateTimeStruct now = DateTimeStruct::utcNow();
    alarm->setTime_API(&now);
    alarm->setReceiveTime_API(&now);
}

// Reports the alarm from its source node (the Server object when it has none).
tagEnumStatusCode ReportAlarm(QxServerAlarmCondition* alarm) {
    if (alarm == nullptr) return Status(OpcUa_Bad);
    NodeIdStruct sourceId;
    KwCmnPointer<QxServerBaseNode> source;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    // If the source id can't be read or there is no address space root, source stays null and
    // report_API() is called with null.
    if (!QxStatusIsBad(alarm->getSourceNode_API(&sourceId)) && !root.isNull())
        source = root->getNodeInternal(&sourceId);
    return alarm->report_API(source.get());
}

// The report of an expiry, carried out by the server's worker without the lifetime lock.
class ShelvingReportWI : public NaltoUtil::WorkItem {
public:
    explicit ShelvingReportWI(QxServerAlarmCondition* alarm) : m_alarm(alarm) { setName("ShelvingReport"); }
    void execute() override { ReportAlarm(m_alarm.get()); }

private:
    KwCmnPointer<QxServerAlarmCondition> m_alarm;
};

}  // namespace

// ---------------------------------------------------------------- the timer

QxServerShelvedStateMachine::UnshelveAction::UnshelveAction() : NaltoUtil::ScheduledAction(false, 1000), m_machine(nullptr) {}

// m_machine is null until armTimer() first sets it and again once the destructor has run, hence
// the test. The work is done by the machine's expire(), on the thread that runs the scheduler's
// pass.
void QxServerShelvedStateMachine::UnshelveAction::execute() {
    if (m_machine != nullptr) m_machine->expire();
}

// ---------------------------------------------------------------- the machine

QxServerShelvedStateMachine::QxServerShelvedStateMachine() {}

QxServerShelvedStateMachine::QxServerShelvedStateMachine(void* twin) : QxServerFiniteStateMachine(twin) {}

QxServerShelvedStateMachine::~QxServerShelvedStateMachine() {
    // The scheduler refers to the action by address: it must be out before the machine goes.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Removal and the reset of m_machine share one hold of the lock that the scheduler's passes
    // also take, so no pass can be inside execute() while the machine goes away.
    disarmTimer();
    m_unshelveAction.m_machine = nullptr;
}

// The local id only has to live until the base init_API() returns. A type given by the caller is
// passed on as it is, so a subtype keeps its own id.
tagEnumStatusCode QxServerShelvedStateMachine::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    if (typeId == nullptr) type.setNumeric_API(0, cShelvedStateMachineType);
    return QxServerFiniteStateMachine::init_API(typeId != nullptr ? typeId : &type);
}

void QxServerShelvedStateMachine::clear() {
    {
        // The inner block lets the lock go before the base class clears the node; only the timer's
        // removal needs it here.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        disarmTimer();
    }
    QxServerFiniteStateMachine::clear();
}

// Name serves twice: as part of the accessor's name and, through #Name, as the text searched for
// in the node. Renaming an accessor therefore also changes which member it finds. Each use defines
// a counted getter and an _API getter that passes the same result through QxMembers::handed().
#define QX_SHELVING_STATE(Name)                                                                            \
    KwCmnPointer<QxServerState> QxServerShelvedStateMachine::get##Name() const {                          \
        return ObjectMember<QxServerState>(*this, #Name, ApiClassType_ServerState);                        \
    }                                                                                                      \
    QxServerState* QxServerShelvedStateMachine::get##Name##_API() const { return QxMembers::handed(get##Name()); }
#define QX_SHELVING_TRANSITION(Name)                                                                       \
    KwCmnPointer<QxServerTransition> QxServerShelvedStateMachine::get##Name() const {                     \
        return ObjectMember<QxServerTransition>(*this, #Name, ApiClassType_ServerTransition);              \
    }                                                                                                      \
    QxServerTransition* QxServerShelvedStateMachine::get##Name##_API() const {                            \
        return QxMembers::handed(get##Name());                                                             \
    }
// Takes the class code as a second argument because each shelving method has a code of its own,
// whereas the states share one code and so do the transitions.
#define QX_SHELVING_METHOD(Name, Code)                                                                     \
    KwCmnPointer<QxServerMethod> QxServerShelvedStateMachine::get##Name() const {                         \
        return MethodMember(*this, #Name, Code);                                                           \
    }                                                                                                      \
    QxServerMethod* QxServerShelvedStateMachine::get##Name##_API() const { return QxMembers::handed(get##Name()); }

// QX_SHELVING_STATE(Unshelved), for example, defines getUnshelved() and getUnshelved_API(), both
// looking for the member "Unshelved". The names must match the accessors declared in the class and
// the members of the node.
QX_SHELVING_STATE(Unshelved)
QX_SHELVING_STATE(TimedShelved)
QX_SHELVING_STATE(OneShotShelved)
QX_SHELVING_TRANSITION(UnshelvedToTimedShelved)
QX_SHELVING_TRANSITION(TimedShelvedToUnshelved)
QX_SHELVING_TRANSITION(UnshelvedToOneShotShelved)
QX_SHELVING_TRANSITION(OneShotShelvedToUnshelved)
QX_SHELVING_TRANSITION(OneShotShelvedToTimedShelved)
QX_SHELVING_TRANSITION(TimedShelvedToOneShotShelved)
QX_SHELVING_METHOD(TimedShelve, ApiClassType_ServerShelvedStateMachineTimedShelve)
QX_SHELVING_METHOD(OneShotShelve, ApiClassType_ServerShelvedStateMachineOneShotShelve)
QX_SHELVING_METHOD(Unshelve, ApiClassType_ServerShelvedStateMachineUnshelve)

#undef QX_SHELVING_STATE
#undef QX_SHELVING_TRANSITION
#undef QX_SHELVING_METHOD

KwCmnPointer<QxServerVariable> QxServerShelvedStateMachine::getUnshelveTimeVar() const {
    return QxMembers::find<QxServerVariable>(*this, "UnshelveTime", ApiClassType_ServerVariable);
}
QxServerVariable* QxServerShelvedStateMachine::getUnshelveTimeVar_API() const {
    return QxMembers::handed(getUnshelveTimeVar());
}
// Writes to out only after a read that isn't Bad, so on failure the caller's value stays as it
// was.
tagEnumStatusCode QxServerShelvedStateMachine::getUnshelveTime_API(double* out) const {
    if (out == nullptr) return Status(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(getUnshelveTimeVar().get(), ValueStruct::DataTypeDouble, value);
    if (QxStatusIsBad(status)) return status;
    *out = value.getDouble();
    return Status(OpcUa_Good);
}
tagEnumStatusCode QxServerShelvedStateMachine::setUnshelveTime_API(double value) {
    ValueStruct written;
    written.setDouble(value);
    return QxMembers::write(getUnshelveTimeVar().get(), written);
}

// The lifetime lock covers both finding the parent and taking a pointer to it, so the parent can't
// go away between the two steps. A parent of another kind gives null, just like no parent.
KwCmnPointer<QxServerAlarmCondition> QxServerShelvedStateMachine::getAlarmCondition() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxServerBaseNode* parent = findComponentParent();
    if (parent == nullptr || !parent->isOfType(ApiClassType_ServerAlarmCondition))
        return KwCmnPointer<QxServerAlarmCondition>();
    return KwCmnPointer<QxServerAlarmCondition>(dynamic_cast<QxServerAlarmCondition*>(parent));
}
QxServerAlarmCondition* QxServerShelvedStateMachine::getAlarmCondition_API() {
    return QxMembers::handed(getAlarmCondition());
}

// A missing alarm, a missing EnabledState and an unreadable Id all count as disabled. request()
// thus answers BadInvalidState in each of these cases without telling them apart.
bool QxServerShelvedStateMachine::isAlarmEnabled() {
    KwCmnPointer<QxServerAlarmCondition> alarm = getAlarmCondition();
    if (alarm.isNull()) return false;
    KwCmnPointer<QxServerTwoStateVariable> enabled = alarm->getEnabledStateVar();
    bool id = false;
    return !enabled.isNull() && !QxStatusIsBad(enabled->getId_API(&id)) && id;
}

// Compares node ids, not pointers. A null state is no error: the answer is Good and isCurrent
// stays as it was, so the caller must set isCurrent to false beforehand.
tagEnumStatusCode QxServerShelvedStateMachine::checkCurrentState(KwCmnPointer<QxServerState> state, bool& isCurrent) {
    KwCmnPointer<QxServerFiniteStateVariable> current = getCurrentStateVar();
    if (current.isNull()) {
        LogError("CurrentState variable has not been found.");
        return Status(OpcUa_BadInvalidState);
    }
    NodeIdStruct currentId;
    const tagEnumStatusCode status = current->getId_API(&currentId);
    if (QxStatusIsBad(status)) {
        LogError(std::string("Unable to obtain ID of FiniteStateVariable:") + StatusName(status));
        return status;
    }
    if (!state.isNull() && currentId == state->getNodeId()) isCurrent = true;
    return Status(OpcUa_Good);
}

// StampChange() takes and releases the lifetime lock itself, so the report goes out after it. Both
// helpers accept a null alarm, and ReportAlarm() turns it into Bad.
tagEnumStatusCode QxServerShelvedStateMachine::reportShelvingState() {
    KwCmnPointer<QxServerAlarmCondition> alarm = getAlarmCondition();
    StampChange(alarm.get());
    return ReportAlarm(alarm.get());
}

tagEnumStatusCode QxServerShelvedStateMachine::changeState_API(QxServerState* target) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAlarmCondition> alarm = getAlarmCondition();
    // Tested before the state moves, so a machine without an alarm keeps its state instead of
    // changing with no SuppressedOrShelved to follow it.
    if (alarm.isNull()) {
        LogError("Parent alarm of ShelvedStateMachine not found.");
        return Status(OpcUa_BadInvalidState);
    }
    // The qualified call runs the base version; an unqualified one would enter this override
    // again.
    const tagEnumStatusCode status = QxServerFiniteStateMachine::changeState_API(target);
    if (QxStatusIsBad(status)) return status;
    KwCmnPointer<QxServerState> unshelved = getUnshelved();
    // The target is compared by address with the Unshelved node: TimedShelved and OneShotShelved
    // give true, Unshelved gives false.
    return alarm->setShelved(target != unshelved.get());
}

tagEnumStatusCode QxServerShelvedStateMachine::activate_API() {
    QxServerFiniteStateMachine::activate_API();
    KwCmnPointer<QxServerState> unshelved = getUnshelved();
    if (unshelved.isNull()) {
        LogError("Unshelved state has not been found.");
        return Status(OpcUa_BadInvalidState);
    }
    // Goes through changeState_API() rather than only setting the state, so the alarm's shelved
    // flag is set to false in the same step.
    return changeState_API(unshelved.get());
}

tagEnumStatusCode QxServerShelvedStateMachine::initDefault() {
    KwCmnPointer<QxServerFiniteStateVariable> current = getCurrentStateVar();
    KwCmnPointer<QxServerState> unshelved = getUnshelved(), oneShot = getOneShotShelved(), timed = getTimedShelved();
    // One row for each transition: its node, the states it joins and its number. The raw state
    // pointers are borrowed from the local pointers above, which hold the nodes until the function
    // returns.
    struct Link {
        KwCmnPointer<QxServerTransition> transition;
        QxServerState* from;
        QxServerState* to;
        unsigned int number;
    } links[] = {
        {getUnshelvedToTimedShelved(), unshelved.get(), timed.get(), 2},
        {getTimedShelvedToUnshelved(), timed.get(), unshelved.get(), 5},
        {getUnshelvedToOneShotShelved(), unshelved.get(), oneShot.get(), 1},
        {getOneShotShelvedToUnshelved(), oneShot.get(), unshelved.get(), 3},
        {getOneShotShelvedToTimedShelved(), oneShot.get(), timed.get(), 4},
        {getTimedShelvedToOneShotShelved(), timed.get(), oneShot.get(), 6},
    };
    // Everything is tested before the first write, so an incomplete machine is left without any
    // numbers or references, and the loops below can use each pointer without a test.
    bool complete = !current.isNull() && !unshelved.isNull() && !oneShot.isNull() && !timed.isNull();
    for (const Link& link : links) complete = complete && !link.transition.isNull();
    if (!complete) {
        LogError("Component missing in node " + getNodeId().toString());
        return Status(OpcUa_Good);
    }
    unshelved->setStateNumber_API(1);
    oneShot->setStateNumber_API(2);
    timed->setStateNumber_API(3);
    for (const Link& link : links) link.transition->setTransitionNumber_API(link.number);

    NodeIdStruct fromState, toState;
    fromState.setNumeric_API(0, cFromState);
    toState.setNumeric_API(0, cToState);
    // Gives each transition two references, twelve in all. Number 2, for instance, gets FromState
    // to Unshelved and ToState to TimedShelved.
    for (const Link& link : links) {
        QxServerTransition* transition = link.transition.get();
        const struct {
            const NodeIdStruct* type;
            QxServerState* state;
        } ends[] = {{&fromState, link.from}, {&toState, link.to}};
        for (const auto& end : ends) {
            // A reference that is already there is skipped, so running the initialization again
            // adds no second one.
            if (transition->hasReference(&end.state->getNodeId(), end.type, true)) continue;
            const tagEnumStatusCode status = transition->addReference(end.state, end.type, false);
            if (QxStatusIsBad(status)) {
                LogError(std::string("An error occurred while initializing shelved state machine: ") +
                         StatusName(status));
                return status;
            }
        }
    }
    // Enters the state directly rather than by changeState_API(), which would answer
    // BadInvalidState for a machine that has no parent alarm.
    return enterState(*current, *unshelved);
}

// ---------------------------------------------------------------- shelving

bool QxServerShelvedStateMachine::usableMaximum(double& maximum) {
    // On false, maximum is left untouched and request() works without a limit: a timed shelve is
    // then bounded only by the tick range, and a one-shot shelve gets no timer.
    KwCmnPointer<QxServerAlarmCondition> alarm = getAlarmCondition();
    if (alarm.isNull()) return false;
    KwCmnPointer<QxServerVariable> member = alarm->getMaxTimeShelvedVar();
    if (member.isNull()) return false;
    DataValueStruct current;
    // The whole status code must equal Good, so an Uncertain value is turned down as well as a Bad
    // one.
    if (QxStatusIsBad(member->getValue(&current)) || static_cast<unsigned int>(current.m_statusCode) != OpcUa_Good)
        return false;
    const ValueStruct& value = current.m_value;
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar ||
        (value.getDataType() != ValueStruct::DataTypeDouble && value.getDataType() != ValueStruct::DataTypeDuration))
        return false;
    // Written as a negated comparison so that NaN fails too. A value of 0.5 is refused, 1.0 is
    // accepted, and a value beyond the tick range passes here and is cut in armTimer().
    if (!(value.getDouble() >= 1.0)) return false;
    maximum = value.getDouble();
    return true;
}

// Called whether or not the timer was ever armed, the destructor being one such caller. Without a
// scheduler there is nothing to take out.
void QxServerShelvedStateMachine::disarmTimer() {
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr) scheduler->removeAction(&m_unshelveAction);
}

// The time must not be negative, as it is cast to unsigned. request() ensures this: it passes
// either a checked shelving time above 0 or a maximum of at least 1.
tagEnumStatusCode QxServerShelvedStateMachine::armTimer(double milliseconds) {
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr) {
        LogError("No scheduler for the unshelve timer.");
        return Status(OpcUa_BadInternalError);
    }
    // The action is taken out first, so its ticks change only while the scheduler doesn't hold it.
    // This also makes a second call replace the old timer instead of adding to it.
    scheduler->removeAction(&m_unshelveAction);
    // The ticks express less than 2^31 ms ahead; a longer maximum is cut to that.
    const double bounded = milliseconds < cLongestTimer ? milliseconds : cLongestTimer;
    const unsigned int start = NaltoUtil::Timer::currentTickCount();
    m_unshelveAction.setStartTick(start);
    // The fraction is dropped, so 1500.9 ms becomes 1500 ticks. The unsigned sum may wrap: a start
    // of 4294967000 plus 1000 gives a due tick of 704.
    m_unshelveAction.setDueTick(start + static_cast<unsigned int>(bounded));
    m_unshelveAction.m_machine = this;
    return scheduler->addAction(&m_unshelveAction);
}

// The order matters: the checks come first, then the timer, then the state. A refused request thus
// leaves a running timer alone, and a timer that can't be armed leaves the state unchanged.
// Returns from the checks leave report null, which tells the callers that there is nothing to
// report.
tagEnumStatusCode QxServerShelvedStateMachine::request(Request what, double shelvingTime,
                                                       KwCmnPointer<QxServerAlarmCondition>& report) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (!isAlarmEnabled()) return Status(OpcUa_BadInvalidState);
    KwCmnPointer<QxServerState> target = what == Request::TimedShelve     ? getTimedShelved()
                                         : what == Request::OneShotShelve ? getOneShotShelved()
                                                                          : getUnshelved();
    if (target.isNull()) {
        LogError(std::string(what == Request::TimedShelve     ? "TimedShelved"
                             : what == Request::OneShotShelve ? "OneShotShelved"
                                                              : "Unshelved") +
                 " state has not been found.");
        return Status(OpcUa_BadInvalidState);
    }
    // Must start as false, because checkCurrentState() only ever sets it to true.
    bool isCurrent = false;
    tagEnumStatusCode status = checkCurrentState(target, isCurrent);
    if (QxStatusIsBad(status)) return status;
    // Only the same state is refused. TimedShelved to OneShotShelved and back are real changes and
    // go on below.
    if (isCurrent) {
        if (what == Request::Unshelve) {
            LogDebug("Condition is unshelved.");
            return Status(OpcUa_BadConditionNotShelved);
        }
        LogDebug("Condition is already shelved.");
        return Status(OpcUa_BadConditionAlreadyShelved);
    }

    double maximum = 0;
    const bool hasMaximum = usableMaximum(maximum);
    status = Status(OpcUa_Good);
    // With a maximum of 60000, a time of 60000 is accepted and 60001 refused. Without one the
    // limit is 2147483648: 2147483647.5 still passes and armTimer() cuts it to 2147483647.
    if (what == Request::TimedShelve) {
        // NaN, no time at all and times the ticks cannot express are refused like times above the maximum.
        if (!(shelvingTime > 0.0) || shelvingTime >= cLongestTimer + 1.0 || (hasMaximum && shelvingTime > maximum))
            return Status(OpcUa_BadShelvingTimeOutOfRange);
        status = armTimer(shelvingTime);
    } else if (what == Request::OneShotShelve) {
        // An older timer must not unshelve the one-shot shelving.
        disarmTimer();
        // Limits a one-shot shelving to the alarm's maximum. Without a usable maximum the status
        // stays Good and the alarm stays shelved until a request ends it.
        if (hasMaximum) status = armTimer(maximum);
    } else {
        // Reached by unshelve() and by expire() alike. It keeps a timer from a finished shelving
        // from ending a later one early.
        disarmTimer();
    }
    // Takes the lifetime lock again inside this hold, so no other thread sees the timer set and
    // the state not yet changed.
    if (!QxStatusIsBad(status)) status = changeState_API(target.get());
    report = getAlarmCondition();
    StampChange(report.get());
    return status;
}

// request() has released its lock by the time the alarm is reported. The status returned is that
// of the request; the outcome of the report is not passed on.
tagEnumStatusCode QxServerShelvedStateMachine::timeShelve(double shelvingTime) {
    KwCmnPointer<QxServerAlarmCondition> report;
    const tagEnumStatusCode status = request(Request::TimedShelve, shelvingTime, report);
    if (!report.isNull()) ReportAlarm(report.get());
    return status;
}
tagEnumStatusCode QxServerShelvedStateMachine::timeShelve_API(double shelvingTime) { return timeShelve(shelvingTime); }

tagEnumStatusCode QxServerShelvedStateMachine::shelve() {
    KwCmnPointer<QxServerAlarmCondition> report;
    // The time of 0 is a filler: request() reads shelvingTime only for a timed shelve.
    const tagEnumStatusCode status = request(Request::OneShotShelve, 0, report);
    if (!report.isNull()) ReportAlarm(report.get());
    return status;
}
tagEnumStatusCode QxServerShelvedStateMachine::shelve_API() { return shelve(); }

tagEnumStatusCode QxServerShelvedStateMachine::unshelve() {
    KwCmnPointer<QxServerAlarmCondition> report;
    const tagEnumStatusCode status = request(Request::Unshelve, 0, report);
    if (!report.isNull()) ReportAlarm(report.get());
    return status;
}
tagEnumStatusCode QxServerShelvedStateMachine::unshelve_API() { return unshelve(); }

void QxServerShelvedStateMachine::expire() {
    KwCmnPointer<QxServerAlarmCondition> report;
    request(Request::Unshelve, 0, report);
    // Null when the checks refused the unshelving, for example because the alarm was disabled in
    // the meantime. Nothing changed then, so nothing is reported.
    if (report.isNull()) return;
    // The non-throwing form gives null when memory runs out, so the failure is logged here and no
    // exception leaves through the scheduler's pass.
    ShelvingReportWI* work = new (std::nothrow) ShelvingReportWI(report.get());
    if (work == nullptr) {
        LogError("The alarm's unshelving could not be reported: out of memory.");
        return;
    }
    {
        ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire(false);
        if (processor != nullptr) {
            // An accepted item belongs to the processor and must not be touched again. A refused
            // one is still owned here and is deleted below.
            if (!QxStatusIsBad(processor->addWorkItem(work))) return;
            delete work;
            LogError("The alarm's unshelving could not be reported: the work item processor refused it.");
            return;
        }
    }
    // No server worker at all (the core without a running server): reported here.
    work->execute();
    // No processor took the item on this path, so it is freed here after its run.
    delete work;
}
