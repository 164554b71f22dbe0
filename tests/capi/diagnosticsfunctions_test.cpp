/* The flat functions of the diagnostics singleton, the dictionary variable,
 * the aggregate configuration getter and the event filter evaluation, on a
 * standard address space: each function's null answers, the update interval
 * against the application's bounds, the switch before and while the server
 * runs, the interval's writability applied when its variable is made, the
 * dictionary registered once, and filters evaluated through slots 38 and 39
 * of a registered server table. */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "capi/QxApiTrace.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxEventFilterEvaluator.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "core/server/filter_builder.h"
#include "core/server/qxserveraggregates.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxservervariable.h"
#include "core/types/qxdictionary.h"
#include "capi/flat_nodes_fixture.h"
#include "qx_scheduler.h"

namespace diagnosticsfunctions_test {

using namespace flat_nodes_fixture;

namespace {

// The bare Bad code, expected from the aggregate configuration getter for null arguments and from
// the filter evaluation when a slot fails with another bad code.
constexpr unsigned int cBad = OpcUa_Bad;

// The references the object holds now (one added and dropped again to read the count).
long References(void* handle) {
    // The cast back from void* is right just for a pointer that was an ApiObject* when it became
    // void*, which is why the tests cast objects to ApiObject* before using them as handles.
    ApiObject* object = static_cast<ApiObject*>(handle);
    // addCoreRef answers the count after adding, so with two holders it returns 3 and the
    // subtraction gives 2.
    const long count = object->addCoreRef() - 1;
    object->releaseCoreRef();
    return count;
}

// Surrounds each test with a fresh diagnostics singleton and a scheduler without a running thread.
// No update runs in the background, so run counts and values change through the test's own calls.
class FlatDiagnostics : public FlatNodes {
protected:
    void SetUp() override {
        FlatNodes::SetUp();
        // A fatal assertion in the base SetUp leaves that function but not this one, so the
        // failure has to be asked for before going on.
        if (HasFatalFailure()) return;
        // A scheduler whose thread never starts: the update action is scheduled but never runs.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        // The singleton is made again, after the application, as a server makes it.
        QxServerDiagnostics::setInstance(nullptr);
        // With false no reference is added: the handle is borrowed from the installed singleton,
        // and TearDown therefore has nothing to release for it.
        m_handle = QxSDiagnosticsGetHandle(false);
        ASSERT_NE(m_handle, nullptr);
    }
    void TearDown() override {
        // Null when SetUp stopped early, hence the check below. The stop call comes while the
        // scheduler still exists, so an update action left by a test is ended before its scheduler
        // goes.
        KwCmnPointer<QxServerDiagnostics> installed = QxServerDiagnostics::installedInstance();
        if (!installed.isNull()) installed->onServerStopped();
        // Drops this function's own reference first, so that it does not keep the singleton alive
        // past the reset on the next line and into the destruction of the scheduler.
        installed = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        Scheduler::destroy();
        FlatNodes::TearDown();
    }
    // Answers null both for an unknown id and for a node that is no variable, so a test can use it
    // to check that a variable does not exist yet.
    KwCmnPointer<QxServerVariable> variable(const NodeIdStruct& id) {
        KwCmnPointer<QxServerBaseNode> node = m_root->getNodeInternal(&id);
        return KwCmnPointer<QxServerVariable>(node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get()));
    }
    // A missing variable gives a default-made value instead of a failure. A test that compares two
    // values must therefore check first that the variable exists, or two defaults would compare
    // equal.
    DataValueStruct value(const NodeIdStruct& id) {
        DataValueStruct out;
        KwCmnPointer<QxServerVariable> v = variable(id);
        if (!v.isNull()) v->getValue(&out);
        return out;
    }
    // The namespace index is asked for at the time of the call, not stored in the fixture.
    NodeIdStruct updateIntervalId() {
        NodeIdStruct id;
        id.setString_API(QxServerNodeIdManager::getOstrikNamespaceIndex(), QxServerNodeIdManager::cUpdateInterval);
        return id;
    }
    // A failed read marks the test as failed but lets it go on, with whatever the call left in the
    // variable, which starts at 0.
    unsigned int interval() {
        unsigned int milliseconds = 0;
        EXPECT_EQ(QxSDiagnosticsGetUpdateInterval(m_handle, &milliseconds), cGood);
        return milliseconds;
    }
    bool enabled() {
        bool on = false;
        EXPECT_EQ(QxSDiagnosticsIsEnabled(m_handle, &on), cGood);
        return on;
    }
    // Api and Core records of a level whose source is the flat interface's.
    std::vector<std::string> apiRecords(unsigned int level) {
        // The search below starts at position 0 going backwards, so it can match at the start of
        // the source alone: it is a prefix test, not a search for CApi anywhere in the text.
        std::vector<std::string> texts;
        for (const CapturedRecord& record : m_log.records())
            if (record.level == level && record.source.rfind("CApi", 0) == 0) texts.push_back(record.message);
        return texts;
    }

    // Borrowed from the singleton, without a reference of its own; it is good until the singleton
    // is replaced.
    void* m_handle = nullptr;
};

}  // namespace

TEST_F(FlatDiagnostics, NullHandlesAndOutParametersAnswerBadInvalidArgument) {
    // The start values differ from what a successful call would write: diagnostics are off, so a
    // written flag would turn false, and cUnset stands for an untouched number.
    bool flag = true;
    unsigned int number = cUnset;
    unsigned int status = cUnset;
    struct Row {
        const char* name;
        unsigned int answer;
    };
    // The calls run here, in the order of the rows, while the array is filled; the loop afterwards
    // just compares the stored answers.
    const Row rows[] = {
        {"IsEnabled null handle", QxSDiagnosticsIsEnabled(nullptr, &flag)},
        {"IsEnabled null out", QxSDiagnosticsIsEnabled(m_handle, nullptr)},
        {"SetEnabled null handle", QxSDiagnosticsSetEnabled(nullptr, true, &status)},
        {"SetEnabled null status", QxSDiagnosticsSetEnabled(m_handle, true, nullptr)},
        {"GetUpdateInterval null handle", QxSDiagnosticsGetUpdateInterval(nullptr, &number)},
        {"GetUpdateInterval null out", QxSDiagnosticsGetUpdateInterval(m_handle, nullptr)},
        {"SetUpdateInterval null handle", QxSDiagnosticsSetUpdateInterval(nullptr, 1000, &status)},
        {"SetUpdateInterval null status", QxSDiagnosticsSetUpdateInterval(m_handle, 1000, nullptr)},
        {"SetUpdateIntervalWritable null handle", QxSDiagnosticsSetUpdateIntervalWritable(nullptr, true)},
    };
    for (const Row& row : rows) EXPECT_EQ(row.answer, cInvalidArgument) << row.name;
    // Nothing was written, and nothing was changed by the calls with a null status.
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, cUnset);
    EXPECT_EQ(status, cUnset);
    // The calls with a null status asked for true and 1000. Diagnostics still off and the default
    // interval show that the arguments are checked before anything is applied.
    EXPECT_FALSE(enabled());
    EXPECT_EQ(interval(), QxApplication::cDefaultDiagnosticsUpdateInterval);
    QxSDiagnosticsReleaseHandle(nullptr);  // ignored
    // None of the diagnostics functions writes a trace record.
    EXPECT_TRUE(apiRecords(NaltoUtil::TraceLevel::Info).empty());
    EXPECT_TRUE(apiRecords(NaltoUtil::TraceLevel::Error).empty());
}

TEST_F(FlatDiagnostics, HandleIsTheSingletonAndOnlyTheFlagAddsAReference) {
    // Compared as ApiObject*, the same base the handle was made from, since a pointer to the
    // derived class may have another address.
    EXPECT_EQ(m_handle, static_cast<ApiObject*>(QxServerDiagnostics::installedInstance().get()));
    // The number of holders is not fixed by this test, so the counts are compared with this
    // starting count rather than with a literal.
    const long before = References(m_handle);
    EXPECT_EQ(QxSDiagnosticsGetHandle(false), m_handle);
    EXPECT_EQ(References(m_handle), before);
    void* counted = QxSDiagnosticsGetHandle(true);
    EXPECT_EQ(counted, m_handle);
    EXPECT_EQ(References(m_handle), before + 1);
    QxSDiagnosticsReleaseHandle(counted);
    EXPECT_EQ(References(m_handle), before);
}

TEST_F(FlatDiagnostics, UpdateIntervalWithinTheApplicationsBoundsBothIncluded) {
    // The bounds belong to the application, and the diagnostics functions are expected to follow
    // them as changed here, without a restart.
    ASSERT_EQ(code(m_app->setMinDiagnosticsUpdateInterval_API(250)), cGood);
    ASSERT_EQ(code(m_app->setMaxDiagnosticsUpdateInterval_API(60000)), cGood);
    struct Row {
        unsigned int interval;
        unsigned int status;
        unsigned int held;  // the interval afterwards
    };
    // The order of the rows matters, as the held interval carries over. 249 is refused and leaves
    // the starting 5000, 250 is taken, and 60001 is refused and leaves the 60000 of the row
    // before. The last row leaves 1000, on which the second table builds.
    const Row rows[] = {
        {249, cInvalidArgument, 5000}, {250, cGood, 250},       {60000, cGood, 60000},
        {60001, cInvalidArgument, 60000}, {0, cInvalidArgument, 60000}, {0xFFFFFFFFu, cInvalidArgument, 60000},
        {1000, cGood, 1000},
    };
    for (const Row& row : rows) {
        // Set anew for each row, so a call that writes no status cannot pass with the status of
        // the row before.
        unsigned int status = cUnset;
        // The out-status form returns Good also when the status it writes is bad.
        EXPECT_EQ(QxSDiagnosticsSetUpdateInterval(m_handle, row.interval, &status), cGood) << row.interval;
        EXPECT_EQ(status, row.status) << row.interval;
        EXPECT_EQ(interval(), row.held) << row.interval;
    }
    // The default bounds when the application leaves them: 100 and 86400000.
    ASSERT_EQ(code(m_app->setMinDiagnosticsUpdateInterval_API(QxApplication::cMinDiagnosticsUpdateInterval)), cGood);
    ASSERT_EQ(code(m_app->setMaxDiagnosticsUpdateInterval_API(QxApplication::cMaxDiagnosticsUpdateInterval)), cGood);
    // Continues from the 1000 left above: 99 is refused and keeps it, 100 and 86400000 are taken
    // as the bounds themselves, and 86400001 keeps 86400000.
    for (const Row& row : {Row{99, cInvalidArgument, 1000}, Row{100, cGood, 100}, Row{86400000, cGood, 86400000},
                           Row{86400001, cInvalidArgument, 86400000}}) {
        unsigned int status = cUnset;
        EXPECT_EQ(QxSDiagnosticsSetUpdateInterval(m_handle, row.interval, &status), cGood) << row.interval;
        EXPECT_EQ(status, row.status) << row.interval;
        EXPECT_EQ(interval(), row.held) << row.interval;
    }
}

TEST_F(FlatDiagnostics, SwitchIsStoredBeforeTheServerRunsAndShownWhileItRuns) {
    const NodeIdStruct enabledFlag = Numeric(0, 2294);
    // Needed for the comparisons below: the value helper answers a default for a missing variable,
    // and two defaults would look like an untouched flag.
    ASSERT_FALSE(variable(enabledFlag).isNull());
    const DataValueStruct initial = value(enabledFlag);
    unsigned int status = cUnset;

    // The current value: Good and nothing else.
    EXPECT_EQ(QxSDiagnosticsSetEnabled(m_handle, false, &status), cGood);
    EXPECT_EQ(status, cGood);
    EXPECT_FALSE(enabled());
    // Before the server runs only the wish is kept: no update, EnabledFlag untouched.
    status = cUnset;
    EXPECT_EQ(QxSDiagnosticsSetEnabled(m_handle, true, &status), cGood);
    EXPECT_EQ(status, cGood);
    EXPECT_TRUE(enabled());
    // No action means nothing has been handed to the scheduler yet, although the switch already
    // reads as on.
    EXPECT_EQ(QxServerDiagnostics::installedInstance()->getUpdateAction(), nullptr);
    EXPECT_EQ(value(enabledFlag).compare(&initial), 0);

    // The server starts: updating runs and EnabledFlag says so.
    ASSERT_EQ(code(QxServerDiagnostics::installedInstance()->onServerStarted()), cGood);
    ASSERT_NE(QxServerDiagnostics::installedInstance()->getUpdateAction(), nullptr);
    // The whole data value is kept, not just its Boolean, so that the comparison after the
    // repeated call covers more than the flag itself.
    const DataValueStruct shown = value(enabledFlag);
    EXPECT_TRUE(shown.m_value.getBoolean());
    // Read after the start, because starting may itself count as a run; the repeated call is then
    // measured against this number.
    const unsigned int runs = QxServerDiagnostics::installedInstance()->getRunCount();

    // The same value again while running: Good, no run, no new write.
    status = cUnset;
    EXPECT_EQ(QxSDiagnosticsSetEnabled(m_handle, true, &status), cGood);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxServerDiagnostics::installedInstance()->getRunCount(), runs);
    EXPECT_EQ(value(enabledFlag).compare(&shown), 0);

    // Off while running: the action goes and EnabledFlag shows false.
    status = cUnset;
    EXPECT_EQ(QxSDiagnosticsSetEnabled(m_handle, false, &status), cGood);
    EXPECT_EQ(status, cGood);
    EXPECT_FALSE(enabled());
    EXPECT_EQ(QxServerDiagnostics::installedInstance()->getUpdateAction(), nullptr);
    EXPECT_FALSE(value(enabledFlag).m_value.getBoolean());
    EXPECT_EQ(value(enabledFlag).m_statusCode, QxStatus(OpcUa_Good));
}

TEST_F(FlatDiagnostics, WritabilityChosenEarlyIsAppliedWhenTheIntervalVariableIsMade) {
    unsigned int status = cUnset;
    // Both the interval and the writability are chosen before the variable exists, so the checks
    // after its creation show that neither choice is lost. 2500 also differs from the default,
    // which could otherwise pass by chance.
    ASSERT_EQ(QxSDiagnosticsSetUpdateInterval(m_handle, 2500, &status), cGood);
    ASSERT_EQ(status, cGood);
    // Before an endpoint opened there is no variable: the choice is kept.
    ASSERT_TRUE(variable(updateIntervalId()).isNull());
    EXPECT_EQ(QxSDiagnosticsSetUpdateIntervalWritable(m_handle, true), cGood);
    ASSERT_TRUE(variable(updateIntervalId()).isNull());

    // What opening the first endpoint does.
    QxServerDiagnostics::installedInstance()->createOstrikSpecificVariables();
    // Holds the variable for the rest of the test, so its access level can be read directly and
    // the object outlives its removal from the address space at the end.
    KwCmnPointer<QxServerVariable> made = variable(updateIntervalId());
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made->getAccessLevel_API(), 3u);  // CurrentRead and CurrentWrite
    EXPECT_EQ(value(updateIntervalId()).m_value.getUInt32(), 2500u);

    // Afterwards each call reaches the AccessLevel at once, and the interval its value.
    EXPECT_EQ(QxSDiagnosticsSetUpdateIntervalWritable(m_handle, false), cGood);
    // Just the CurrentRead bit is left: the level goes from 3 (1 for reading plus 2 for writing)
    // to 1.
    EXPECT_EQ(made->getAccessLevel_API(), 1u);
    EXPECT_EQ(QxSDiagnosticsSetUpdateIntervalWritable(m_handle, true), cGood);
    EXPECT_EQ(made->getAccessLevel_API(), 3u);
    ASSERT_EQ(QxSDiagnosticsSetUpdateInterval(m_handle, 4000, &status), cGood);
    EXPECT_EQ(value(updateIntervalId()).m_value.getUInt32(), 4000u);

    // Once made, a missing variable is an internal fault, not a silent success.
    ASSERT_EQ(code(made->remove_API(false)), cGood);
    EXPECT_EQ(QxSDiagnosticsSetUpdateIntervalWritable(m_handle, false), cInternal);
}

// ---------------------------------------------------------------- aggregate configuration

TEST_F(FlatDiagnostics, AggregateConfigurationIsHandedOutWithAReference) {
    // Of its standard type, the configuration gets its AggregateConfiguration member.
    KwCmnPointer<QxServerHistoricalDataConfiguration> history(new QxServerHistoricalDataConfiguration());
    history->m_nodeId.setNumeric_API(1, 7001);
    QualifiedNameStruct historyName("HA Configuration", 1);
    history->setBrowseName_API(&historyName);
    ASSERT_EQ(code(history->init_API(nullptr)), cGood);
    void* handle = static_cast<ApiObject*>(history.get());

    // A marker that is neither null nor a real object. It tells an out parameter left alone, as
    // for the null handle here, from one set to null, as for the bare configuration further down.
    void* found = reinterpret_cast<void*>(0x1);
    // Null arguments give the plain Bad here, unlike the diagnostics and dictionary functions,
    // which answer BadInvalidArgument.
    EXPECT_EQ(QxSHistoricalDataConfigurationGetAggregateConfiguration(nullptr, &found), cBad);
    EXPECT_EQ(found, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(QxSHistoricalDataConfigurationGetAggregateConfiguration(handle, nullptr), cBad);

    EXPECT_EQ(QxSHistoricalDataConfigurationGetAggregateConfiguration(handle, &found), cGood);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(QxBGetObjectType(found), ApiClassType_ServerAggregateConfiguration);
    // This count already includes the reference of the first hand-out, so the second one must
    // raise it by exactly one.
    const long held = References(found);
    void* again = nullptr;
    EXPECT_EQ(QxSHistoricalDataConfigurationGetAggregateConfiguration(handle, &again), cGood);
    EXPECT_EQ(again, found);
    EXPECT_EQ(References(found), held + 1);  // one reference per hand-out
    // Both pointers name the same object, but each hand-out added its own reference, so two
    // releases are needed.
    QxBRelease(again);
    QxBRelease(found);

    // Of another type it has none: Good and null.
    KwCmnPointer<QxServerHistoricalDataConfiguration> bare(new QxServerHistoricalDataConfiguration());
    bare->m_nodeId.setNumeric_API(1, 7002);
    // BaseObjectType, which defines no AggregateConfiguration member. Passing it to init_API
    // replaces the default type that the null pointer selected above.
    NodeIdStruct baseObjectType = Numeric(0, 58);
    ASSERT_EQ(code(bare->init_API(&baseObjectType)), cGood);
    found = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(QxSHistoricalDataConfigurationGetAggregateConfiguration(static_cast<ApiObject*>(bare.get()), &found),
              cGood);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(apiRecords(NaltoUtil::TraceLevel::Info).empty());
}

// ---------------------------------------------------------------- dictionary variable

TEST_F(FlatDiagnostics, DictionaryRegisteredOnceWithEntryAndErrorRecords) {
    unsigned short ns = 0;
    unsigned int status = cUnset;
    ASSERT_EQ(QxSAddressSpaceRootAddNamespace(root(), "urn:test:flat:types", &ns, &status), 0u);
    ASSERT_EQ(status, cGood);
    // The test owns this variable through the handle and gives it back with QxBRelease at the end.
    void* variable = QxSDictionaryVariable_Internal_Construct(nullptr, true);
    ASSERT_NE(variable, nullptr);
    const NodeIdStruct id = Numeric(ns, 5000);
    ASSERT_EQ(QxSBaseNodeSetNodeId(variable, &id), cGood);
    // Drops the records of the preparing calls, because the entry records are compared below as a
    // complete list.
    m_log.clear();

    // Starts as true so that the first answer of false must really have been written.
    bool registered = true;
    struct Row {
        const char* name;
        unsigned int answer;
        unsigned int status;  // written to the status pointer; cUnset when none is
        bool registered;
        const char* error;    // the error record, "" for none
    };
    std::vector<Row> rows;
    status = cUnset;
    // Initialisers in braces are evaluated from left to right, so the call has finished before
    // status is copied into the row. The same order would not be promised for function arguments
    // in parentheses.
    rows.push_back({"null handle", QxSDictionaryVariableRegisterDictionary(nullptr, &status), status, false, ""});
    rows.push_back({"null status", QxSDictionaryVariableRegisterDictionary(variable, nullptr), cUnset, false, ""});
    // Asked between the null calls and the first real registration, to show that the refused calls
    // registered nothing.
    EXPECT_EQ(QxSDictionaryVariableIsRegistered(variable, &registered), cGood);
    EXPECT_FALSE(registered);
    status = cUnset;
    rows.push_back({"first", QxSDictionaryVariableRegisterDictionary(variable, &status), status, true, ""});
    status = cUnset;
    // The refusal is reported through the status alone: the return value stays 0, and the trace
    // gets an error record.
    rows.push_back({"second", QxSDictionaryVariableRegisterDictionary(variable, &status), status, true,
                    "Error result from API call DictionaryVariable::registerDictionary() BadInvalidState"});
    // Return value and written status for each row, in the order the rows were added; cUnset means
    // that the status was left alone.
    const unsigned int expected[][2] = {{cInvalidArgument, cUnset},
                                        {cInvalidArgument, cUnset},
                                        {0, cGood},
                                        {0, OpcUa_BadInvalidState}};
    std::vector<std::string> errors;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].answer, expected[i][0]) << rows[i].name;
        EXPECT_EQ(rows[i].status, expected[i][1]) << rows[i].name;
        if (*rows[i].error != '\0') errors.push_back(rows[i].error);
    }
    EXPECT_EQ(QxSDictionaryVariableIsRegistered(variable, &registered), cGood);
    EXPECT_TRUE(registered);
    EXPECT_EQ(QxSDictionaryVariableIsRegistered(nullptr, &registered), cInvalidArgument);
    EXPECT_EQ(QxSDictionaryVariableIsRegistered(variable, nullptr), cInvalidArgument);

    // Every call wrote its entry record first, the null ones too; only the refusal an error record.
    std::vector<std::string> entries = apiRecords(NaltoUtil::TraceLevel::Info);
    // The list follows the order of the calls: two null registrations, one query, the two real
    // registrations, then three queries, of which the last two had null arguments.
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "DictionaryVariable::registerDictionary()", "DictionaryVariable::registerDictionary()",
                           "DictionaryVariable::isRegistered()", "DictionaryVariable::registerDictionary()",
                           "DictionaryVariable::registerDictionary()", "DictionaryVariable::isRegistered()",
                           "DictionaryVariable::isRegistered()", "DictionaryVariable::isRegistered()"}));
    EXPECT_EQ(apiRecords(NaltoUtil::TraceLevel::Error), errors);
    QxBRelease(variable);
}

TEST_F(FlatDiagnostics, RegistrationErrorRecordAlsoForUncertainStatuses) {
    struct Row {
        unsigned int status;
        bool recorded;
    };
    // 0x00000400 has Good severity but is not equal to OpcUa_Good, so its missing record shows
    // that the severity decides, not equality with zero. An uncertain status is recorded like a
    // bad one.
    for (const Row& row : {Row{OpcUa_Good, false}, Row{0x00000400u, false}, Row{OpcUa_UncertainInitialValue, true},
                           Row{OpcUa_BadNodeIdExists, true}}) {
        // Without this the error count of a row would include the records of the rows before it.
        m_log.clear();
        EXPECT_EQ(QxApiTrace::setterResultUnlessGood("DictionaryVariable", "registerDictionary", row.status), row.status);
        const std::vector<std::string> errors = apiRecords(NaltoUtil::TraceLevel::Error);
        ASSERT_EQ(errors.size(), row.recorded ? 1u : 0u) << std::hex << row.status;
        if (row.recorded) {
            EXPECT_EQ(errors[0], std::string("Error result from API call DictionaryVariable::registerDictionary() ") +
                                     QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(row.status)));
        }
    }
}

// ---------------------------------------------------------------- event filter evaluation

namespace {

// The application's event object: its type and its fields by browse name.
struct AppEvent {
    NodeIdStruct type;
    std::map<std::string, ValueStruct> fields;
    // Any value other than Good makes the field callback fail with it, standing for an application
    // that cannot deliver its data.
    unsigned int fieldAnswer = OpcUa_Good;
};

// The slots are plain function pointers with no place for a fixture, so the calls are noted in
// globals, which must be cleared between checks.
std::vector<void*> g_typeCalls;
std::vector<void*> g_fieldCalls;

unsigned int AppType(void* target, NodeIdStruct* typeId) {
    g_typeCalls.push_back(target);
    typeId->set(static_cast<AppEvent*>(target)->type);
    return OpcUa_Good;
}

unsigned int AppField(void* target, const QualifiedNameStruct* names, unsigned int count, unsigned int attributeId,
                      ValueStruct* value) {
    // Noted before any early return, so an ask that is then refused still counts as one call.
    g_fieldCalls.push_back(target);
    AppEvent* event = static_cast<AppEvent*>(target);
    if (event->fieldAnswer != OpcUa_Good) return event->fieldAnswer;
    // Answers a path of one name and one attribute; every other request is reported as not found.
    if (count != 1 || names == nullptr || attributeId != 13) return OpcUa_BadNotFound;
    // Looked up by the name text alone; the namespace index of the browse name plays no part.
    auto found = event->fields.find(names[0].getName());
    if (found == event->fields.end()) return OpcUa_BadNotFound;
    *value = found->second;
    return OpcUa_Good;
}

class FlatEventFilter : public FlatNodes {
protected:
    void SetUp() override {
        FlatNodes::SetUp();
        // The lists are globals and would otherwise still hold the targets of the test before.
        g_typeCalls.clear();
        g_fieldCalls.clear();
        m_event.type = Numeric(0, 2130);  // SystemEventType, a BaseEventType
        m_event.fields["Severity"] = fb::UInt16(700);
        m_event.fields["Message"] = fb::Text("Boiler hot");
    }
    void TearDown() override {
        // The registered table outlives a single test, so it is replaced by one with empty slots;
        // otherwise later code could still reach these callbacks after the fixture's event is
        // gone.
        QxServerCallbackFunctions empty = {};
        QxServerAdvise(&empty);
        FlatNodes::TearDown();
    }
    // With false a table is still registered, but its slots are null. That is how the missing
    // callbacks are tested, as opposed to no registration.
    void advise(bool withSlots) {
        QxServerCallbackFunctions table = {};
        if (withSlots) {
            table.m_QxSIContentFilterTargetGetTypeDefinitionId = &AppType;
            table.m_QxSIContentFilterTargetGetAttributeValue = &AppField;
        }
        ASSERT_EQ(QxServerAdvise(&table), 0u);
    }
    std::vector<CapturedRecord> recordsFrom(const char* source) {
        std::vector<CapturedRecord> found;
        for (const CapturedRecord& record : m_log.records())
            if (record.source.rfind(source, 0) == 0) found.push_back(record);
        return found;
    }

    AppEvent m_event;
};

// The operator numbers of the OPC UA FilterOperator enumeration, limited to those used here.
enum : int { Equals = 0, GreaterThan = 2, LessThan = 3, Cast = 12 };

}  // namespace

TEST_F(FlatEventFilter, WhereClausesThroughSlots38And39) {
    advise(true);
    using namespace fb;
    struct Row {
        const char* name;
        ContentFilterStruct filter;
        unsigned int fieldAnswer;
        unsigned int status;
        bool passes;
    };
    // Severity is 700, so above 500 passes and below 500 does not, though the field is a UInt16
    // and the literal an Int32. The cast to Int32 (type id 6) yields a number and no Boolean,
    // which counts as not passed with a Good status. A failing field callback gives plain Bad, not
    // the application's own code.
    const Row rows[] = {
        {"a field above a literal", Filter({Element(GreaterThan, {Field("Severity"), Lit(Int32(500))})}), OpcUa_Good,
         cGood, true},
        {"a field below a literal", Filter({Element(LessThan, {Field("Severity"), Lit(Int32(500))})}), OpcUa_Good,
         cGood, false},
        {"a text field", Filter({Element(Equals, {Field("Message"), Lit(Text("Boiler hot"))})}), OpcUa_Good, cGood,
         true},
        {"a value that is no Boolean", Filter({Element(Cast, {Field("Severity"), Lit(NodeId(0, 6))})}), OpcUa_Good,
         cGood, false},
        {"the application cannot answer", Filter({Element(GreaterThan, {Field("Severity"), Lit(Int32(500))})}),
         OpcUa_BadOutOfMemory, cBad, false},
    };
    for (const Row& row : rows) {
        m_event.fieldAnswer = row.fieldAnswer;
        g_typeCalls.clear();
        g_fieldCalls.clear();
        // Starts as the opposite of the expected result, so each call has to write it, also the
        // one that fails.
        bool passes = !row.passes;
        EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&row.filter, &m_event, &passes), row.status) << row.name;
        EXPECT_EQ(passes, row.passes) << row.name;
        // Each slot was asked with the application's object first.
        EXPECT_EQ(g_typeCalls, std::vector<void*>{&m_event}) << row.name;
        // Comparing with a list of one element checks the number of calls as well: one per
        // evaluation, with the event object as target.
        EXPECT_EQ(g_fieldCalls, std::vector<void*>{&m_event}) << row.name;
    }
    // A field of another event type is not asked for: the clause sees Null, Good and false.
    m_event.type = Numeric(0, 58);
    // The last row left a failing answer behind; with Good restored, the false result below cannot
    // come from a failing callback.
    m_event.fieldAnswer = OpcUa_Good;
    g_fieldCalls.clear();
    const ContentFilterStruct severe = Filter({Element(GreaterThan, {Field("Severity"), Lit(Int32(500))})});
    bool passes = true;
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&severe, &m_event, &passes), cGood);
    EXPECT_FALSE(passes);
    EXPECT_TRUE(g_fieldCalls.empty());

    const std::vector<CapturedRecord> entries = recordsFrom("CApi");
    // One entry record for each row and one for the extra evaluation with the other type, so six
    // in all.
    ASSERT_EQ(entries.size(), std::size(rows) + 1);
    for (const CapturedRecord& record : entries) {
        // The blank after the closing bracket is part of the expected text.
        EXPECT_EQ(record.message, "EventFilterEvaluator::evaluate(...) ");
        EXPECT_EQ(record.level, static_cast<unsigned int>(NaltoUtil::TraceLevel::Info));
    }
}

TEST_F(FlatEventFilter, NullArgumentsAnswerBadInvalidArgumentAfterTheEntryRecord) {
    advise(true);
    const ContentFilterStruct filter =
        fb::Filter({fb::Element(GreaterThan, {fb::Field("Severity"), fb::Lit(fb::Int32(500))})});
    // Stays true to the end, unlike in a failed evaluation, which writes false: here the arguments
    // are refused before the result is touched.
    bool passes = true;
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(nullptr, &m_event, &passes), cInvalidArgument);
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&filter, nullptr, &passes), cInvalidArgument);
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&filter, &m_event, nullptr), cInvalidArgument);
    EXPECT_TRUE(passes);
    // The refusal comes before the application is asked for anything, even when the target itself
    // is given.
    EXPECT_TRUE(g_typeCalls.empty());
    EXPECT_EQ(recordsFrom("CApi").size(), 3u);
}

TEST_F(FlatEventFilter, EmptySlotsFailTheEvaluationWithTheirRecord) {
    advise(false);
    const ContentFilterStruct filter =
        fb::Filter({fb::Element(GreaterThan, {fb::Field("Severity"), fb::Lit(fb::Int32(500))})});
    bool passes = true;
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&filter, &m_event, &passes), cInternal);
    // The failure still writes the result, so a caller who ignores the status sees an event that
    // does not pass.
    EXPECT_FALSE(passes);
    std::vector<std::string> slotErrors;
    for (const CapturedRecord& record : recordsFrom("QxContentFilterTargetApiProxy"))
        if (record.level == static_cast<unsigned int>(NaltoUtil::TraceLevel::Error)) slotErrors.push_back(record.message);
    // One record although both slots are empty: the type is asked for first, and its failure ends
    // the evaluation before the field slot is needed.
    EXPECT_EQ(slotErrors,
              std::vector<std::string>{"Invalid callback handle for m_QxSIContentFilterTargetGetTypeDefinitionId!"});
    // No error record of the flat function itself.
    for (const CapturedRecord& record : recordsFrom("CApi"))
        EXPECT_NE(record.level, static_cast<unsigned int>(NaltoUtil::TraceLevel::Error));
}

}  // namespace diagnosticsfunctions_test
