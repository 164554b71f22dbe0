/* The diagnostics switches and the update of the diagnostics nodes, on the
 * standard address space: scripted sessions and subscriptions through the
 * diagnostics hooks, then the nodes, references, values and access levels
 * checked after runs, switches and removals; the update interval and its
 * scheduled action (driven with chosen ticks, never run by the clock); the
 * two switch variables as a client's write reaches them; the bound on
 * request-driven refreshes. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxserverupdatediagnostics.h"
#include "core/server/qxserverupdatediagnosticsslices.h"
#include "core/server/qxservervariable.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/relativepathstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "nalto_logger.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_sharedtext.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"
#include "value_recording.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator replaces the C library's, whose statistics then stay empty.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define DIAGNOSTICS_TEST_ASAN_HEAP 1
#endif

namespace diagnosticsupdate_test {

using ValueRecording::Ns0;
using ValueRecording::TextOf;

namespace {

uint64_t g_tick = 1000000;
uint64_t ChosenTick() { return g_tick; }

class DiagnosticsUpdate : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        NaltoUtil::Timer::setTickSource(&ChosenTick);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:server");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        // A scheduler whose thread never starts: its actions run only when a test makes a pass.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        QxServerDiagnostics::setInstance(nullptr);
        d = QxServerDiagnostics::instance();
        d->setMinimumRefreshAge_API(0);
        m_ns = QxServerNodeIdManager::getOstrikNamespaceIndex();
        log.clear();
    }
    void TearDown() override {
        if (!d.isNull()) d->onServerStopped();
        d = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        Scheduler::destroy();
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        NaltoUtil::Timer::setTickSource(nullptr);
        Statics::uninit();
    }

    NodeIdStruct session(unsigned int number) {
        NodeIdStruct id;
        id.setNumeric_API(m_ns, number);
        return id;
    }
    void create(unsigned int number, const char* name) {
        ApplicationDescriptionStruct client;
        client.setApplicationUri("urn:client");
        ByteStringStruct certificate;
        d->onSessionCreated(session(number), name, client, "urn:server", "opc.tcp://host:4840", 30000, 65536,
                            "UA Binary", "TCP", 1, "http://opcfoundation.org/UA/SecurityPolicy#None", certificate, 0);
        d->onSessionActivated(session(number), {"en"}, "operator", "Anonymous");
    }
    void subscribe(unsigned int number, unsigned int id) {
        d->onSubscriptionCreated(session(number), id, 0, 500, 10, 30, 0, true);
    }
    void run() { d->updateNodes(); }

    KwCmnPointer<QxServerBaseNode> node(const NodeIdStruct& id) { return m_root->getNodeInternal(&id); }
    KwCmnPointer<QxServerVariable> variable(const NodeIdStruct& id) {
        KwCmnPointer<QxServerBaseNode> n = node(id);
        return KwCmnPointer<QxServerVariable>(n.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(n.get()));
    }
    DataValueStruct value(const NodeIdStruct& id) {
        DataValueStruct out;
        KwCmnPointer<QxServerVariable> v = variable(id);
        if (!v.isNull()) v->getValue(&out);
        return out;
    }
    int arrayLength(unsigned int number) { return value(Ns0(number)).m_value.getArrayLength(); }
    unsigned int uint32(unsigned int number) { return value(Ns0(number)).m_value.getUInt32(); }
    // The forward HasComponent targets of the node.
    std::vector<NodeIdStruct> components(const NodeIdStruct& id) {
        std::vector<NodeIdStruct> found;
        KwCmnPointer<QxServerBaseNode> n = node(id);
        if (n.isNull()) return found;
        QxBuildDeferredMembers(n.get());  // as a Browse of the node does first
        for (const auto& entry : n->getReferences()) {
            const NodeReference* r = entry.second.get();
            if (r->m_sourceNode != n.get() || r->m_referenceType.isNull()) continue;
            if (r->m_referenceType->getNodeId() != Ns0(47)) continue;
            found.push_back(r->m_targetNode->getNodeId());
        }
        return found;
    }
    bool linked(const NodeIdStruct& source, const NodeIdStruct& target) {
        for (const NodeIdStruct& id : components(source))
            if (id == target) return true;
        return false;
    }
    NodeIdStruct sessionVariable(unsigned int number) {
        NodeIdStruct diagnostics, security;
        d->getSessionVariableIds(session(number), diagnostics, security);
        return diagnostics;
    }
    NodeIdStruct securityVariable(unsigned int number) {
        NodeIdStruct diagnostics, security;
        d->getSessionVariableIds(session(number), diagnostics, security);
        return security;
    }
    NodeIdStruct subscriptionVariable(unsigned int id) {
        NodeIdStruct variableId;
        d->getSubscriptionVariableId(id, variableId);
        return variableId;
    }
    // The value of the component of that BrowseName below the variable.
    DataValueStruct component(const NodeIdStruct& parent, const char* name) {
        KwCmnPointer<QxServerBaseNode> p = node(parent);
        if (p.isNull()) return DataValueStruct();
        KwCmnPointer<QxServerBaseNode> child = p->getVariable(name);
        return child.isNull() ? DataValueStruct() : value(child->getNodeId());
    }
    std::vector<std::string> messages(unsigned int level) {
        std::vector<std::string> out;
        for (const CapturedRecord& r : log.records())
            // The diagnostics' own records (QxServerDiagnostics, QxServerUpdateDiagnostics...).
            if (r.level == level && r.source.rfind("QxServer", 0) == 0 &&
                r.source.find("Diagnostics") != std::string::npos)
                out.push_back(r.message);
        log.clear();
        return out;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void start() {
        ASSERT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
        ASSERT_EQ(code(d->onServerStarted()), OpcUa_Good);
    }

    LogCapture log;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<QxServerDiagnostics> d;
    unsigned short m_ns = 0;
};

const unsigned int cReadable[] = {2275, 2276, 2277, 2278, 2279, 3705, 2281, 2282,
                                  2284, 2285, 2286, 2287, 2288, 2290, 3707, 3708};

/* Switched on before the start: nothing is made until the start, which makes
 * every session's and subscription's nodes at once, with their names, types,
 * references and values; switched off, every one of them goes and the
 * standard variables become unreadable. */
TEST_F(DiagnosticsUpdate, StartMakesAllNodesAndSwitchingOffRemovesThem) {
    create(7, "Panel A");
    create(9, "Panel B");
    subscribe(7, 101);
    subscribe(7, 102);
    subscribe(9, 201);
    ASSERT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
    EXPECT_EQ(d->getRunCount(), 0u);
    EXPECT_TRUE(node(session(7)).isNull());
    EXPECT_EQ(d->getUpdateAction(), nullptr);

    ASSERT_EQ(code(d->onServerStarted()), OpcUa_Good);
    EXPECT_TRUE(has(messages(NaltoUtil::TraceLevel::Info), "Started server diagnostics"));
    ASSERT_NE(d->getUpdateAction(), nullptr);
    EXPECT_EQ(d->getUpdateAction()->getDueTick(), static_cast<unsigned int>(g_tick) + 5000u);
    EXPECT_TRUE(value(Ns0(2294)).m_value.getBoolean());
    for (unsigned int number : cReadable) EXPECT_EQ(variable(Ns0(number))->getAccessLevel_API(), 1) << number;
    // SamplingIntervalDiagnosticsArray is never filled: unreadable when the model has it.
    if (!variable(Ns0(2289)).isNull()) {
        EXPECT_EQ(variable(Ns0(2289))->getAccessLevel_API(), 0);
    }

    // The session's object: its NodeId, names, type and the three children.
    KwCmnPointer<QxServerBaseNode> object = node(session(7));
    ASSERT_FALSE(object.isNull());
    EXPECT_EQ(object->getNodeClass_API(), QxServerObject::cNodeClass);
    EXPECT_STREQ(object->getBrowseNameHandle_API()->getName(), "Panel A");
    EXPECT_EQ(object->getBrowseNameHandle_API()->getNamespaceIndex(), m_ns);
    EXPECT_EQ(TextOf(*object->getDisplayNameHandle_API()), "Session 7");
    NodeIdStruct type;
    ASSERT_EQ(code(object->getTypeAddress_API(&type)), OpcUa_Good);
    EXPECT_EQ(type, Ns0(2029));
    EXPECT_TRUE(linked(Ns0(3706), session(7)));
    const NodeIdStruct diagnostics = sessionVariable(7), security = securityVariable(7);
    ASSERT_FALSE(node(diagnostics).isNull());
    ASSERT_FALSE(node(security).isNull());
    for (const NodeIdStruct* id : {&diagnostics, &security}) {
        EXPECT_EQ(id->getIdentifierType(), NodeIdStruct::IdentifierGuid);
        EXPECT_EQ(id->m_namespaceIndex, m_ns);
    }
    EXPECT_TRUE(linked(session(7), diagnostics));
    EXPECT_TRUE(linked(session(7), security));
    EXPECT_TRUE(linked(Ns0(3707), diagnostics));
    EXPECT_TRUE(linked(Ns0(3708), security));
    EXPECT_EQ(TextOf(*node(diagnostics)->getDisplayNameHandle_API()), "SessionDiagnostics (Session 7)");
    EXPECT_EQ(variable(diagnostics)->getDataTypeHandle_API()->getNumeric(), 865u);
    EXPECT_EQ(variable(security)->getDataTypeHandle_API()->getNumeric(), 868u);
    EXPECT_EQ(variable(diagnostics)->getAccessLevel_API(), 1);

    // Its values: the record and each field in its component.
    EXPECT_EQ(value(diagnostics).m_value.getDataType(), ValueStruct::DataTypeSessionDiagnosticsDataType);
    EXPECT_STREQ(component(diagnostics, "SessionName").m_value.getString(), "Panel A");
    EXPECT_EQ(component(diagnostics, "CurrentSubscriptionsCount").m_value.getUInt32(), 2u);
    EXPECT_STREQ(component(security, "ClientUserIdOfSession").m_value.getString(), "operator");
    EXPECT_EQ(component(security, "SecurityMode").m_value.getInt32(), 1);

    // The subscriptions: named by id, reachable from 2290 and from their session's array.
    const NodeIdStruct sub = subscriptionVariable(102);
    ASSERT_FALSE(node(sub).isNull());
    EXPECT_STREQ(node(sub)->getBrowseNameHandle_API()->getName(), "102");
    EXPECT_EQ(variable(sub)->getDataTypeHandle_API()->getNumeric(), 874u);
    EXPECT_TRUE(linked(Ns0(2290), sub));
    KwCmnPointer<QxServerBaseNode> array = object->getVariable("SubscriptionDiagnosticsArray");
    ASSERT_FALSE(array.isNull());
    EXPECT_TRUE(linked(array->getNodeId(), sub));
    EXPECT_FALSE(linked(array->getNodeId(), subscriptionVariable(201)));
    EXPECT_EQ(value(array->getNodeId()).m_value.getArrayLength(), 2);
    EXPECT_EQ(component(sub, "SubscriptionId").m_value.getUInt32(), 102u);
    EXPECT_EQ(component(sub, "PublishingInterval").m_value.getDouble(), 500.0);

    // The standard nodes.
    EXPECT_EQ(uint32(2277), 2u);
    EXPECT_EQ(uint32(2285), 3u);
    EXPECT_EQ(arrayLength(3707), 2);
    EXPECT_EQ(arrayLength(3708), 2);
    EXPECT_EQ(arrayLength(2290), 3);

    // Off: the action, every per-session and per-subscription node and the readability go.
    const NodeIdStruct arrayId = array->getNodeId();
    array = nullptr;
    object = nullptr;
    ASSERT_EQ(code(d->setEnabled_API(false)), OpcUa_Good);
    EXPECT_TRUE(has(messages(NaltoUtil::TraceLevel::Info), "Stopped server diagnostics"));
    EXPECT_EQ(d->getUpdateAction(), nullptr);
    EXPECT_EQ(Scheduler::instance(false)->timerThread().scheduledCount(), 0u);
    for (const NodeIdStruct& gone : {session(7), session(9), diagnostics, security, sub, arrayId, sessionVariable(9),
                                     subscriptionVariable(101), subscriptionVariable(201)})
        EXPECT_TRUE(node(gone).isNull()) << gone.toString();
    EXPECT_TRUE(node(Ns0(3706))->getReferences().size() > 0);
    EXPECT_FALSE(linked(Ns0(3707), diagnostics));
    EXPECT_TRUE(components(Ns0(2290)).empty());
    for (unsigned int number : cReadable) EXPECT_EQ(variable(Ns0(number))->getAccessLevel_API(), 0) << number;
    EXPECT_FALSE(value(Ns0(2294)).m_value.getBoolean());
    EXPECT_FALSE(d->isEnabled_API());
    // The counters stay in memory.
    EXPECT_EQ(d->getCurrentSessionCount(), 2u);
}

/* Runs follow what the hooks report: nodes come at the first run after a
 * creation and go at the first run after the end; a session created and
 * closed between two runs never gets nodes and causes no record. */
TEST_F(DiagnosticsUpdate, RunsFollowSessionsAndSubscriptions) {
    start();
    // No sessions: the summary and three empty arrays.
    EXPECT_EQ(uint32(2277), 0u);
    EXPECT_EQ(value(Ns0(3707)).m_value.getDataType(), ValueStruct::DataTypeSessionDiagnosticsDataType);
    EXPECT_EQ(arrayLength(3707), 0);
    EXPECT_EQ(arrayLength(3708), 0);
    EXPECT_EQ(arrayLength(2290), 0);
    EXPECT_EQ(value(Ns0(2275)).m_value.getDataType(), ValueStruct::DataTypeServerDiagnosticsSummaryDataType);

    create(3, "Gone soon");
    subscribe(3, 31);
    d->onSubscriptionRemoved(session(3), 31);
    d->onSessionClosed(session(3));
    log.clear();
    run();
    EXPECT_TRUE(node(session(3)).isNull());
    EXPECT_TRUE(messages(NaltoUtil::TraceLevel::Error).empty());

    create(4, "Stays");
    subscribe(4, 41);
    run();
    const NodeIdStruct sub = subscriptionVariable(41);
    ASSERT_FALSE(node(sub).isNull());
    EXPECT_EQ(uint32(2277), 1u);
    // A counter that changes between runs shows at the next.
    d->onSubscriptionIsLate(session(4), 41);
    run();
    EXPECT_EQ(component(sub, "LatePublishRequestCount").m_value.getUInt32(), 1u);

    d->onSubscriptionRemoved(session(4), 41);
    run();
    EXPECT_TRUE(node(sub).isNull());
    EXPECT_TRUE(components(Ns0(2290)).empty());
    EXPECT_FALSE(node(session(4)).isNull());

    // A SessionDiagnostics variable removed by hand: named at the session's end, its entry kept.
    const NodeIdStruct diagnostics = sessionVariable(4), security = securityVariable(4);
    ASSERT_EQ(code(variable(diagnostics)->remove_API(true)), OpcUa_Good);
    run();  // the missing variable is skipped without a record
    for (const std::string& line : messages(NaltoUtil::TraceLevel::Error)) ADD_FAILURE() << line;
    d->onSessionClosed(session(4));
    run();
    const std::vector<std::string> errors = messages(NaltoUtil::TraceLevel::Error);
    EXPECT_TRUE(has(errors, "SessionDiagnosticsVariable is no longer present"));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(sessionVariable(4), diagnostics);
    EXPECT_TRUE(node(security).isNull());
    EXPECT_TRUE(node(session(4)).isNull());
    EXPECT_EQ(uint32(2277), 0u);
    EXPECT_EQ(uint32(2278), 2u);
}

/* A failed write is named and the run goes on with the next one. */
TEST_F(DiagnosticsUpdate, FailedWriteIsLoggedAndTheRunGoesOn) {
    start();
    create(5, "Five");
    // CurrentSessionCount is gone: its write fails.
    ASSERT_EQ(code(variable(Ns0(2277))->remove_API(false)), OpcUa_Good);
    log.clear();
    run();
    const std::vector<std::string> errors = messages(NaltoUtil::TraceLevel::Error);
    EXPECT_TRUE(has(errors, "Skipped updating Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount: "
                            "BadInternalError"))
        << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(uint32(2278), 1u);
    EXPECT_EQ(arrayLength(3707), 1);
    EXPECT_FALSE(node(sessionVariable(5)).isNull());
}

/* Switching on again resets the sessions' request counters but not the summary. */
TEST_F(DiagnosticsUpdate, SwitchingOnResetsSessionRequestCounters) {
    create(6, "Six");
    d->onRequestReceived(session(6), ServiceType_Read, 0);
    d->onRequestFailed(session(6), ServiceType_Read, QxStatus(OpcUa_BadUserAccessDenied));
    start();
    SessionDiagnosticsDataTypeStruct record;
    ASSERT_TRUE(d->getSessionRecord(session(6), record));
    EXPECT_EQ(record.m_readCount.m_totalCount, 0u);
    EXPECT_EQ(record.m_totalRequestCount.m_errorCount, 0u);
    EXPECT_EQ(record.m_unauthorizedRequestCount, 0u);
    EXPECT_EQ(uint32(2288), 1u);
    EXPECT_EQ(uint32(2287), 1u);
    // The same value again: Good and nothing runs.
    const unsigned int runs = d->getRunCount();
    EXPECT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
    EXPECT_EQ(d->getRunCount(), runs);
}

/* The interval's bounds; a rejected one leaves the action and the variable; a
 * change while running makes the next run due one new interval later. */
TEST_F(DiagnosticsUpdate, UpdateIntervalBoundsAndRestart) {
    d->createOstrikSpecificVariables();
    start();
    NodeIdStruct id;
    id.setString_API(m_ns, "UpdateInterval");
    KwCmnPointer<QxServerVariable> property = variable(id);
    ASSERT_FALSE(property.isNull());
    EXPECT_EQ(value(id).m_value.getUInt32(), 5000u);
    NaltoUtil::ScheduledAction* action = d->getUpdateAction();
    ASSERT_NE(action, nullptr);
    const struct {
        unsigned int interval;
        unsigned int status;
        unsigned int held;
    } cases[] = {{100, OpcUa_Good, 100},
                 {99, OpcUa_BadInvalidArgument, 100},
                 {86400000, OpcUa_Good, 86400000},
                 {86400001, OpcUa_BadInvalidArgument, 86400000}};
    for (const auto& c : cases) {
        g_tick += 7;
        const unsigned int dueBefore = action->getDueTick();
        EXPECT_EQ(code(d->setUpdateInterval_API(c.interval)), c.status) << c.interval;
        EXPECT_EQ(d->getUpdateInterval_API(), c.held) << c.interval;
        EXPECT_EQ(value(id).m_value.getUInt32(), c.held) << c.interval;
        EXPECT_EQ(d->getUpdateAction(), action);
        if (c.status == OpcUa_Good)
            EXPECT_EQ(action->getDueTick(), static_cast<unsigned int>(g_tick) + c.interval);
        else
            EXPECT_EQ(action->getDueTick(), dueBefore);
    }
    EXPECT_EQ(Scheduler::instance(false)->timerThread().scheduledCount(), 1u);
}

/* The property: its attributes, its reference, and AccessLevel 3 when
 * writability was asked for before it was made. */
TEST_F(DiagnosticsUpdate, UpdateIntervalPropertyMadeOnceAtTheFirstEndpoint) {
    EXPECT_EQ(code(d->setUpdateIntervalWritable_API(true)), OpcUa_Good);
    d->createOstrikSpecificVariables();
    d->createOstrikSpecificVariables();
    NodeIdStruct id;
    id.setString_API(m_ns, "UpdateInterval");
    KwCmnPointer<QxServerVariable> property = variable(id);
    ASSERT_FALSE(property.isNull());
    EXPECT_NE(dynamic_cast<QxServerDiagnosticsUpdateIntervalVariable*>(property.get()), nullptr);
    EXPECT_EQ(property->getAccessLevel_API(), 3);
    EXPECT_STREQ(property->getBrowseNameHandle_API()->getName(), "UpdateInterval");
    EXPECT_EQ(property->getBrowseNameHandle_API()->getNamespaceIndex(), m_ns);
    EXPECT_EQ(TextOf(*property->getDescriptionHandle_API()),
              "The interval in milliseconds that the server uses to update diagnostic information");
    EXPECT_EQ(property->getDataTypeHandle_API()->getNumeric(), 7u);
    NodeIdStruct type;
    ASSERT_EQ(code(property->getTypeAddress_API(&type)), OpcUa_Good);
    EXPECT_EQ(type, Ns0(68));
    KwCmnPointer<QxServerBaseNode> server = node(Ns0(2274));
    int properties = 0;
    for (const auto& entry : server->getReferences()) {
        const NodeReference* r = entry.second.get();
        if (r->m_sourceNode == server.get() && r->m_targetNode == property.get() &&
            r->m_referenceType->getNodeId() == Ns0(46))
            ++properties;
    }
    EXPECT_EQ(properties, 1);
    EXPECT_EQ(code(d->setUpdateIntervalWritable_API(false)), OpcUa_Good);
    EXPECT_EQ(property->getAccessLevel_API(), 1);
}

/* What a client's write does to the two switches: only the right scalar type
 * of the Value is taken; a value the switch refuses is not stored. */
TEST_F(DiagnosticsUpdate, ClientWritesOfTheSwitches) {
    d->createOstrikSpecificVariables();
    start();
    KwCmnPointer<QxServerVariable> flag = variable(Ns0(2294));
    ASSERT_NE(dynamic_cast<QxServerDiagnosticsEnabledFlagVariable*>(flag.get()), nullptr);
    EXPECT_EQ(flag->getAccessLevel_API(), 3);
    NodeIdStruct id;
    id.setString_API(m_ns, "UpdateInterval");
    KwCmnPointer<QxServerVariable> interval = variable(id);
    ASSERT_FALSE(interval.isNull());
    const tagEnumAttributeId valueAttribute = static_cast<tagEnumAttributeId>(13);

    DataValueStruct text, boolean, uint32, array;
    text.m_value.setString("true");
    boolean.m_value.setBoolean(true);
    uint32.m_value.setUInt32(250);
    const unsigned int two[] = {1, 2};
    array.m_value.setUInt32Array(two, 2);
    const struct {
        QxServerVariable* variable;
        tagEnumAttributeId attribute;
        DataValueStruct* written;
        unsigned int status;
    } refused[] = {{flag.get(), valueAttribute, &text, OpcUa_BadTypeMismatch},
                   {flag.get(), valueAttribute, &uint32, OpcUa_BadTypeMismatch},
                   {flag.get(), valueAttribute, nullptr, OpcUa_BadTypeMismatch},
                   {flag.get(), static_cast<tagEnumAttributeId>(4), &boolean, OpcUa_BadTypeMismatch},
                   {interval.get(), valueAttribute, &boolean, OpcUa_BadTypeMismatch},
                   {interval.get(), valueAttribute, &array, OpcUa_BadTypeMismatch}};
    for (const auto& c : refused)
        EXPECT_EQ(code(c.variable->setAttribute_API(c.attribute, c.written, true)), c.status);
    EXPECT_TRUE(d->isEnabled_API());

    // True while enabled: Good, nothing runs.
    const unsigned int runs = d->getRunCount();
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &boolean, true)), OpcUa_Good);
    EXPECT_EQ(d->getRunCount(), runs);

    EXPECT_EQ(code(interval->setAttribute_API(valueAttribute, &uint32, true)), OpcUa_Good);
    EXPECT_EQ(d->getUpdateInterval_API(), 250u);
    DataValueStruct tooShort;
    tooShort.m_value.setUInt32(5);
    EXPECT_EQ(code(interval->setAttribute_API(valueAttribute, &tooShort, true)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(value(id).m_value.getUInt32(), 250u);

    DataValueStruct off;
    off.m_value.setBoolean(false);
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &off, true)), OpcUa_Good);
    EXPECT_FALSE(d->isEnabled_API());
    EXPECT_FALSE(value(Ns0(2294)).m_value.getBoolean());
    EXPECT_EQ(variable(Ns0(2277))->getAccessLevel_API(), 0);
}

/* Switching on resets every session's counters and rebuilds their nodes, so
 * a client switches on at most once per interval (chosen ticks); switching
 * off, writing the state already held and the application's own switch are
 * not limited. Without an access group on it the flag is read-only to every
 * user, and each session's security record knows its session. */
TEST_F(DiagnosticsUpdate, ClientSwitchOnsAreRateLimitedAndTheFlagNeedsAGrant) {
    create(7, "Panel A");
    start();
    run();
    KwCmnPointer<QxServerVariable> flag = variable(Ns0(2294));
    ASSERT_FALSE(flag.isNull());
    const tagEnumAttributeId valueAttribute = static_cast<tagEnumAttributeId>(13);
    DataValueStruct on, off;
    on.m_value.setBoolean(true);
    off.m_value.setBoolean(false);
    EXPECT_EQ(d->getMinimumClientSwitchOnInterval_API(), 10000u);
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &off, true)), OpcUa_Good);
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &on, true)), OpcUa_Good) << "the first switch-on";
    EXPECT_TRUE(d->isEnabled_API());
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &on, true)), OpcUa_Good) << "already on: nothing to limit";
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &off, true)), OpcUa_Good) << "off is not limited";
    log.clear();
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &on, true)), OpcUa_BadTooManyOperations);
    EXPECT_FALSE(d->isEnabled_API());
    EXPECT_FALSE(value(Ns0(2294)).m_value.getBoolean()) << "a refused switch stores nothing";
    EXPECT_TRUE(has(messages(NaltoUtil::TraceLevel::Warning),
                    "A client switched the diagnostics on again within 10000 ms: refused (BadTooManyOperations)"));
    g_tick += 9999;
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &on, true)), OpcUa_BadTooManyOperations);
    g_tick += 1;
    EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &on, true)), OpcUa_Good) << "one interval later";
    EXPECT_TRUE(d->isEnabled_API());
    // The application's own switch is not limited; an interval of 0 lets every client switch through.
    ASSERT_EQ(code(d->setEnabled_API(false)), OpcUa_Good);
    EXPECT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
    d->setMinimumClientSwitchOnInterval_API(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &off, true)), OpcUa_Good);
        EXPECT_EQ(code(flag->setAttribute_API(valueAttribute, &on, true)), OpcUa_Good);
    }
    run();

    // No access group on the flag: nobody may write it, whatever its AccessLevel.
    EXPECT_EQ(flag->getAccessLevel_API(), 3);
    EXPECT_EQ(flag->getUserAccessLevel_API(0), 1);
    EXPECT_EQ(code(m_app->checkUserPermission(flag.get(), valueAttribute, 0, 2)), OpcUa_BadUserAccessDenied);
    EXPECT_FALSE(QxServerDiagnostics::isDiagnosticsAdministrator(0));
    // The application grants user group 1.
    AccessPatternStruct group;
    group.m_key = 0x4447;
    const unsigned char bytes[] = {0x01, 0x03};
    group.setAccessField(2, bytes);
    ASSERT_EQ(code(m_app->setAccessGroup_API(&group)), OpcUa_Good);
    ASSERT_EQ(code(flag->setAccessGroupKey_API(group.m_key)), OpcUa_Good);
    EXPECT_EQ(code(m_app->checkUserPermission(flag.get(), valueAttribute, 0, 2)), OpcUa_BadUserAccessDenied);
    EXPECT_EQ(code(m_app->checkUserPermission(flag.get(), valueAttribute, 1, 2)), OpcUa_Good);
    EXPECT_TRUE(QxServerDiagnostics::isDiagnosticsAdministrator(1));

    // The session's security record: its own session reads it, another only when granted; so for the array.
    KwCmnPointer<QxServerBaseNode> security = node(securityVariable(7));
    ASSERT_FALSE(security.isNull());
    const QxServerSessionSecurityVariable* own = dynamic_cast<const QxServerSessionSecurityVariable*>(security.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getSessionNumber(), 7u);
    KwCmnPointer<QxServerBaseNode> array = node(Ns0(3708));
    ASSERT_FALSE(array.isNull());
    const struct {
        QxServerBaseNode* node;
        unsigned int reader;  // the reading session's number, 0 for none
        unsigned int group;
        unsigned int status;
    } reads[] = {{security.get(), 7, 0, OpcUa_Good},
                 {security.get(), 9, 0, OpcUa_BadUserAccessDenied},
                 {security.get(), 0, 0, OpcUa_BadUserAccessDenied},
                 {security.get(), 9, 1, OpcUa_Good},
                 {array.get(), 7, 0, OpcUa_BadUserAccessDenied},
                 {array.get(), 7, 1, OpcUa_Good},
                 {flag.get(), 9, 0, OpcUa_Good}};
    for (const auto& r : reads)
        EXPECT_EQ(code(QxServerDiagnostics::checkSecurityDiagnosticsRead(r.node, r.reader, r.group)), r.status)
            << r.node->getNodeId().toString() << " by session " << r.reader << " of group " << r.group;
}

/* The action only queues the work item; a refused one is logged and the
 * action stays scheduled, so the next period refreshes again. */
TEST_F(DiagnosticsUpdate, RefusedWorkItemLeavesTheActionFiring) {
    start();
    NaltoUtil::ScheduledAction* action = d->getUpdateAction();
    ASSERT_NE(action, nullptr);
    log.clear();
    // No server work-item processor exists in this fixture: each queueing is refused.
    for (int period = 0; period < 2; ++period) {
        action->execute();
        EXPECT_TRUE(has(messages(NaltoUtil::TraceLevel::Error),
                        "Failed to queue the diagnostics update work item: BadInvalidState"));
        EXPECT_EQ(Scheduler::instance(false)->timerThread().scheduledCount(), 1u);
        EXPECT_EQ(d->getUpdateAction(), action);
    }

    // The work item itself runs the update and removes what it collected.
    create(8, "Eight");
    QxServerUpdateDiagnosticsWorkItem(d).execute();
    EXPECT_FALSE(node(session(8)).isNull());
    d->onSessionClosed(session(8));
    QxServerUpdateDiagnosticsWorkItem(d).execute();
    EXPECT_TRUE(node(session(8)).isNull());
}

/* Request-driven refreshes: none while disabled; new or gone sessions always
 * run; a refresh of values alone waits for the last run to age. */
TEST_F(DiagnosticsUpdate, RequestDrivenRefreshIsBounded) {
    d->onServerStarted();
    run();
    EXPECT_EQ(d->getRunCount(), 0u);
    ASSERT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
    const unsigned int afterStart = d->getRunCount();
    d->setMinimumRefreshAge_API(100);
    run();
    EXPECT_EQ(d->getRunCount(), afterStart);
    create(2, "Reader");
    run();  // a new session: runs at once, and the reader counts itself
    EXPECT_EQ(d->getRunCount(), afterStart + 1);
    EXPECT_EQ(uint32(2277), 1u);
    run();
    EXPECT_EQ(d->getRunCount(), afterStart + 1);
    g_tick += 100;
    run();
    EXPECT_EQ(d->getRunCount(), afterStart + 2);
    EXPECT_EQ(d->getNodeUpdateCount(), 5u);  // every call counts, run or not
}

/* Sessions and subscriptions come and go on two threads while a third asks
 * for refreshes and a fourth switches the diagnostics off and on, with the
 * process-wide locks the server takes. Afterwards one run leaves exactly the
 * nodes of what is still there: nothing of the gone ones. */
TEST_F(DiagnosticsUpdate, HooksRunsAndSwitchesOnManyThreads) {
    start();
    create(1, "Stays");
    subscribe(1, 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (unsigned int t = 0; t < 2; ++t) {
        churn.emplace_back([this, t]() {
            for (unsigned int i = 0; i < 60; ++i) {
                const unsigned int number = 100 + t * 1000 + i;
                create(number, "Churn");
                subscribe(number, number);
                d->onRequestReceived(session(number), ServiceType_Read, i);
                d->onSubscriptionRemoved(session(number), number);
                d->onSessionClosed(session(number));
            }
        });
    }
    std::thread reader([this, &done]() {
        while (!done.load()) d->updateNodes();
    });
    std::thread switcher([this, &done]() {
        for (int i = 0; i < 6 && !done.load(); ++i) {
            d->setEnabled_API(false);
            d->setEnabled_API(true);
        }
    });
    for (std::thread& t : churn) t.join();
    done.store(true);
    reader.join();
    switcher.join();
    ASSERT_EQ(code(d->setEnabled_API(true)), OpcUa_Good);
    run();
    // SessionsDiagnosticsSummary: its two arrays and the one session's object.
    EXPECT_EQ(components(Ns0(3706)).size(), 3u);
    EXPECT_TRUE(linked(Ns0(3706), session(1)));
    EXPECT_EQ(components(Ns0(2290)), std::vector<NodeIdStruct>{subscriptionVariable(1)});
    EXPECT_EQ(components(Ns0(3707)), std::vector<NodeIdStruct>{sessionVariable(1)});
    EXPECT_EQ(uint32(2277), 1u);
    EXPECT_EQ(arrayLength(2290), 1);
    NodeIdStruct none;
    for (unsigned int t = 0; t < 2; ++t)
        for (unsigned int i = 0; i < 60; ++i) EXPECT_FALSE(d->getSubscriptionVariableId(100 + t * 1000 + i, none));
}

// A condition fed by a variable: records whether each notice came with a process-wide lock held.
class WatchingCondition : public QxServerCondition {
public:
    void onVariableChanged_Callback(QxServerVariable*, DataValueStruct* value) override {
        ++notices;
        if (s_LifeTimeSemaphore->isOwnedByCurrentThread() || s_structAccessSync->isOwnedByCurrentThread())
            ++underLock;
        if (value != nullptr) last = value->m_value.getUInt32();
    }
    int notices = 0;
    int underLock = 0;
    unsigned int last = 0;
};

/* A condition that the application fed from a diagnostics variable hears of
 * each written value, but only after the run has released its locks: its
 * notice calls the application. */
TEST_F(DiagnosticsUpdate, ConditionsFedByDiagnosticsHearOfWritesWithoutLocks) {
    KwCmnPointer<WatchingCondition> condition(new WatchingCondition());
    NodeIdStruct conditionId;
    conditionId.setNumeric_API(m_ns, 777777);
    ASSERT_EQ(code(condition->setNodeId(conditionId, false)), OpcUa_Good);
    ASSERT_EQ(code(variable(Ns0(2277))->addConditionToNotify(KwCmnPointer<QxServerCondition>(condition.get()))),
              OpcUa_Good);
    start();
    create(1, "One");
    create(2, "Two");
    run();
    EXPECT_GE(condition->notices, 2);
    EXPECT_EQ(condition->underLock, 0);
    EXPECT_EQ(condition->last, 2u);
    variable(Ns0(2277))->removeConditionToNotify(KwCmnPointer<QxServerCondition>(condition.get()));
}

/* Runs over many sessions (making their nodes, writing them, collecting them
 * once the sessions closed) hold the lifetime lock and the records lock one
 * slice at a time and let a thread blocked on either take it before the next
 * slice: such a thread sees at most the slice under way and one begun just
 * before it blocked, however many sessions there are. Counted in slices, not
 * time: without the hand-over the run takes the free lock again before the
 * woken thread runs, and the thread waits out much of the run. */
TEST_F(DiagnosticsUpdate, AThreadBlockedOnTheRunsLocksWaitsOneSlice) {
    const unsigned int cSessions = 24;
    // A sample every few slices: each hand-over costs the run a wake-up of the sampling thread.
    const unsigned long long cSpacing = 8;
    start();
    for (unsigned int i = 1; i <= cSessions; ++i) {
        create(i, "Many");
        subscribe(i, i);
    }
    const unsigned long long slicesBefore = QxServerUpdateDiagnosticsSliceCount();
    std::atomic<bool> done{false};
    std::thread runner([this, &done]() {
        run();  // makes every session's and subscription's nodes
        run();  // writes them
        for (unsigned int i = 1; i <= cSessions; ++i) {
            d->onSubscriptionRemoved(session(i), i);
            d->onSessionClosed(session(i));
        }
        run();  // collects them
        done.store(true);
    });
    unsigned long long worst = 0;
    unsigned int samples = 0;
    unsigned long long next = slicesBefore;
    while (!done.load()) {
        if (QxServerUpdateDiagnosticsSliceCount() < next) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        for (NaltoUtil::Sync* lock : {s_LifeTimeSemaphore, s_structAccessSync}) {
            const unsigned long long before = QxServerUpdateDiagnosticsSliceCount();
            lock->lock();
            const unsigned long long waited = QxServerUpdateDiagnosticsSliceCount() - before;
            lock->unlock();
            worst = std::max(worst, waited);
            ++samples;
        }
        next = QxServerUpdateDiagnosticsSliceCount() + cSpacing;
    }
    runner.join();
    EXPECT_GE(QxServerUpdateDiagnosticsSliceCount() - slicesBefore, 3ull * cSessions);
    EXPECT_LE(worst, 2ull) << "slices passed while one of " << samples << " samples waited";
    EXPECT_EQ(components(Ns0(3706)).size(), 2u);  // the two arrays; every session's object gone
}


/* What the nodes of a session without subscriptions cost: the heap the first
 * run takes per session (the records exist before it), 56 nodes each, as
 * AddressSanitizer's allocator counts it (the blocks with their red zones; a
 * count, the same in every run): 138,103 bytes before the variable record
 * was packed and its rare fields moved aside, 135,007 right after, 135,635
 * to 135,895 once every core object carried its listing flag (8 bytes) and
 * every node its variable flag, 133,837 since the diagnostics' nodes hold the
 * kept copy of their names (their declarations' and the two session
 * variables' names; 134,579 when the test runs alone, as it does without the
 * kept names 135,635: what ran before in the process moves the count by
 * some hundred bytes); 131,723 since a record's components wait for the
 * first walk (4 nodes a session, not 56); the bound lies above. Other builds count the heap differently
 * (bench/diagnostics_update_bench measures the release build's). */
TEST_F(DiagnosticsUpdate, SessionNodesStayWithinTheirHeapBound) {
#ifndef DIAGNOSTICS_TEST_ASAN_HEAP
    GTEST_SKIP() << "the bound is AddressSanitizer's count";
#else
    const unsigned int cSessions = 200;
    start();
    for (unsigned int i = 0; i < cSessions; ++i) create(1000 + i, ("heap session " + std::to_string(i)).c_str());
    const size_t nodesBefore = m_root->getNodeCount();
    const size_t heapBefore = __sanitizer_get_current_allocated_bytes();
    run();
    const size_t heapAfter = __sanitizer_get_current_allocated_bytes();
    // Each session's object, its SubscriptionDiagnosticsArray and its two records, whose components wait for a walk.
    ASSERT_EQ(m_root->getNodeCount() - nodesBefore, 4u * cSessions);
    const double perSession = (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / cSessions;
    RecordProperty("heap_bytes_per_session", std::to_string(perSession));
    EXPECT_LT(perSession, 132500);
    // A walk of one session's records builds their 43 + 9 components.
    EXPECT_EQ(components(sessionVariable(1000)).size() + components(securityVariable(1000)).size(), 52u);
    EXPECT_EQ(m_root->getNodeCount() - nodesBefore, 4u * cSessions + 52u);
#endif
}

/* The record blocks of the installed allocator (values, texts, records) in
 * use, by the bytes asked for, and the most in use since the last reset: a
 * count of bytes, the same in every build and run. Blocks from before it was
 * installed are freed without being counted. */
namespace PeakHeap {
std::mutex g_lock;
std::unordered_map<void*, size_t> g_blocks;
size_t g_inUse = 0;
size_t g_peak = 0;

void Add(void* p, size_t size) {
    if (p == nullptr) return;
    g_blocks[p] = size;
    g_inUse += size;
    g_peak = std::max(g_peak, g_inUse);
}
void Remove(void* p) {
    auto found = g_blocks.find(p);
    if (found == g_blocks.end()) return;
    g_inUse -= found->second;
    g_blocks.erase(found);
}
void* Allocate(size_t size) {
    void* p = std::malloc(size > 0 ? size : 1);
    std::lock_guard<std::mutex> guard(g_lock);
    Add(p, size);
    return p;
}
void* Reallocate(void* p, size_t size) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto found = g_blocks.find(p);
    const bool counted = found != g_blocks.end();
    const size_t old = counted ? found->second : 0;
    Remove(p);
    void* q = std::realloc(p, size > 0 ? size : 1);
    if (q != nullptr)
        Add(q, size);
    else if (counted)
        Add(p, old);  // the block stays as it was
    return q;
}
void Free(void* p) {
    std::lock_guard<std::mutex> guard(g_lock);
    Remove(p);
    std::free(p);
}
// The counting allocator installed while it lives (the system heap after: the blocks are the C library's).
struct Installed {
    Installed() { QxInitializeMemorySystem(Allocate, Reallocate, Free); }
    ~Installed() {
        QxUninitializeMemorySystem();
        std::lock_guard<std::mutex> guard(g_lock);
        g_blocks.clear();
        g_inUse = g_peak = 0;
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    // The bytes in use now; the peak starts again from them.
    size_t restart() {
        std::lock_guard<std::mutex> guard(g_lock);
        g_peak = g_inUse;
        return g_inUse;
    }
    // The most in use since the restart, and the bytes in use now.
    std::pair<size_t, size_t> peakAndInUse() {
        std::lock_guard<std::mutex> guard(g_lock);
        return {g_peak, g_inUse};
    }
};
}  // namespace PeakHeap

/* What a refresh holds at once beyond the nodes' values, per session: the
 * records it copies and the two server-wide arrays built from them are
 * needed together, but a session's own field values (its record and each
 * field's value) are built for that session's write, taken by its variables
 * and what they replace released after it, not held for every session
 * through the run. Bytes asked of the installed allocator at the run's
 * peak, a count the same in every build: 2,063 per session while every
 * session's field values were built first and written as copies, 839 since;
 * the bound lies between. */
TEST_F(DiagnosticsUpdate, ARefreshHoldsOneSessionsFieldValuesAtATime) {
    const unsigned int cSessions = 50;
    start();
    for (unsigned int i = 0; i < cSessions; ++i) create(1000 + i, ("peak session " + std::to_string(i)).c_str());
    run();  // the nodes made
    PeakHeap::Installed counting;
    run();  // every value now a block of the counting allocator
    const size_t before = counting.restart();
    d->onRequestReceived(session(1000), ServiceType_Read, 0);
    run();
    const std::pair<size_t, size_t> after = counting.peakAndInUse();
    const double passing = (static_cast<double>(after.first) - static_cast<double>(before)) / cSessions;
    RecordProperty("passing_bytes_per_session", std::to_string(passing));
    EXPECT_LT(passing, 1400);
    // The values written are the records': what the run released, it replaced.
    EXPECT_LT(static_cast<double>(after.second), static_cast<double>(before) + 64.0 * cSessions);
    EXPECT_STREQ(component(sessionVariable(1000), "SessionName").m_value.getString(), "peak session 0");
    EXPECT_EQ(component(sessionVariable(1000), "ActualSessionTimeout").m_value.getDouble(), 30000.0);
}

/* Every session's nodes carry the same names: the nodes hold the process's one
 * kept copy of each instead of a copy per node. A name written through one
 * node's handle, as the flat interface and the value classes write it (the old
 * text freed, a new one put in), or set through the node, is that node's own:
 * the other session's node keeps the shared name. */
TEST_F(DiagnosticsUpdate, SessionNodesShareTheirNamesAndAWriteChangesOneNode) {
    create(1, "Panel A");
    create(2, "Panel B");
    start();
    KwCmnPointer<QxServerBaseNode> first = node(sessionVariable(1)), second = node(sessionVariable(2));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    KwCmnPointer<QxServerBaseNode> firstClient = first->getVariable("ClientDescription");
    KwCmnPointer<QxServerBaseNode> secondClient = second->getVariable("ClientDescription");
    KwCmnPointer<QxServerBaseNode> secondName = second->getVariable("SessionName");
    ASSERT_FALSE(firstClient.isNull());
    ASSERT_FALSE(secondClient.isNull());
    ASSERT_FALSE(secondName.isNull());
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        const char* kept = firstClient->getBrowseName().getName();
        EXPECT_TRUE(QxIsSharedText(kept));
        EXPECT_EQ(secondClient->getBrowseName().getName(), kept);
        EXPECT_EQ(second->getBrowseName().getName(), first->getBrowseName().getName());
        EXPECT_TRUE(QxIsSharedText(first->getBrowseName().getName()));
        EXPECT_STREQ(first->getBrowseName().getName(), "SessionDiagnostics");
        EXPECT_FALSE(QxIsSharedText(node(session(1))->getBrowseName().getName()));  // the session's own name

        QualifiedNameStruct* handle = firstClient->getBrowseNameHandle_API();
        QxFreeMemory(handle->m_name);
        handle->m_name = nullptr;
        ASSERT_EQ(code(handle->setName("Renamed")), OpcUa_Good);
        EXPECT_STREQ(firstClient->getBrowseName().getName(), "Renamed");
        EXPECT_EQ(secondClient->getBrowseName().getName(), kept);
        EXPECT_STREQ(kept, "ClientDescription");
    }
    const QualifiedNameStruct other("OtherName", 2);
    ASSERT_EQ(code(secondName->setBrowseName_API(&other)), OpcUa_Good);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    EXPECT_TRUE(secondName->getBrowseName() == other);
    EXPECT_FALSE(QxIsSharedText(secondName->getBrowseName().getName()));
    EXPECT_TRUE(QxIsSharedText(first->getVariable("SessionName")->getBrowseName().getName()));
    EXPECT_TRUE(secondClient->getBrowseName() == QualifiedNameStruct("ClientDescription", 0));
}

/* What a client meets in a session's two diagnostics records: the walk a
 * Browse of their forward references and a browse path through them make
 * finds every component their types declare, each holding its field of the
 * record the last refresh wrote, with the record's status and timestamps;
 * a data-change item on a component hears the next refresh's change; once
 * the session closed, no component is found by its NodeId. Until a walk
 * needs them the records hold no component nodes (most sessions' records
 * are never browsed), and a second walk builds none again. */
TEST_F(DiagnosticsUpdate, AWalkOfASessionsRecordsMeetsEveryComponentWithItsField) {
    create(7, "Panel A");
    start();
    KwCmnPointer<QxServerVariable> diagnostics = variable(sessionVariable(7)), security = variable(securityVariable(7));
    ASSERT_FALSE(diagnostics.isNull());
    ASSERT_FALSE(security.isNull());
    const size_t nodesBefore = m_root->getNodeCount();
    RelativePathElementStruct anyComponent;
    anyComponent.m_referenceTypeId.set(Ns0(47));
    std::list<ReferenceDescriptionStruct> sessionComponents, securityComponents;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        ASSERT_EQ(code(diagnostics->translateBrowsePathElement(anyComponent, sessionComponents, 1000)), OpcUa_Good);
        ASSERT_EQ(code(security->translateBrowsePathElement(anyComponent, securityComponents, 1000)), OpcUa_Good);
    }
    EXPECT_EQ(sessionComponents.size(), 43u);
    EXPECT_EQ(securityComponents.size(), 9u);
    EXPECT_EQ(m_root->getNodeCount() - nodesBefore, 52u);
    EXPECT_EQ(components(sessionVariable(7)).size(), 43u) << "a second walk builds nothing again";
    EXPECT_EQ(m_root->getNodeCount() - nodesBefore, 52u);
    for (const ReferenceDescriptionStruct& found : sessionComponents)
        EXPECT_FALSE(node(found.m_nodeId.m_nodeId).isNull()) << "each component is found by the NodeId the walk gave";

    const DataValueStruct record = value(sessionVariable(7));
    const struct {
        NodeIdStruct parent;
        const char* name;
        const char* text;
    } texts[] = {{sessionVariable(7), "SessionName", "Panel A"},
                 {sessionVariable(7), "ServerUri", "urn:server"},
                 {sessionVariable(7), "EndpointUrl", "opc.tcp://host:4840"},
                 {securityVariable(7), "ClientUserIdOfSession", "operator"},
                 {securityVariable(7), "AuthenticationMechanism", "Anonymous"},
                 {securityVariable(7), "SecurityPolicyUri", "http://opcfoundation.org/UA/SecurityPolicy#None"}};
    for (const auto& expected : texts) {
        const DataValueStruct field = component(expected.parent, expected.name);
        ASSERT_NE(field.m_value.getString(), nullptr) << expected.name;
        EXPECT_STREQ(field.m_value.getString(), expected.text) << expected.name;
        EXPECT_EQ(code(field.m_statusCode), OpcUa_Good) << expected.name;
        EXPECT_TRUE(field.m_sourceTimestamp == record.m_sourceTimestamp) << expected.name;
    }
    EXPECT_EQ(component(sessionVariable(7), "MaxResponseMessageSize").m_value.getUInt32(), 65536u);
    EXPECT_EQ(component(securityVariable(7), "SecurityMode").m_value.getInt32(), 1);

    std::vector<std::string> heard;
    KwCmnPointer<QxServerBaseNode> total = diagnostics->getVariable("TotalRequestCount");
    ASSERT_FALSE(total.isNull());
    KwCmnPointer<ValueRecording::RecordingValueItem> item(new ValueRecording::RecordingValueItem(&heard, "total"));
    ASSERT_EQ(code(item->attachToNode(total.get())), OpcUa_Good);
    heard.clear();
    d->onRequestReceived(session(7), ServiceType_Read, 1);
    run();
    EXPECT_FALSE(heard.empty()) << "the refresh writes a built component";
    const DataValueStruct counted = value(total->getNodeId());
    const ServiceCounterDataTypeStruct* counter =
        static_cast<const ServiceCounterDataTypeStruct*>(counted.m_value.getScalarRecord());
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->m_totalCount, 1u);

    const NodeIdStruct totalId = total->getNodeId(), name = sessionComponents.front().m_nodeId.m_nodeId;
    total = nullptr;
    item->clear();
    d->onSessionClosed(session(7));
    run();
    EXPECT_TRUE(node(totalId).isNull());
    EXPECT_TRUE(node(name).isNull());
    EXPECT_TRUE(node(sessionVariable(7)).isNull());
}

/* A session closed before anyone walked its records: its nodes go as
 * before, and a walk of a record variable still held after its removal
 * builds nothing into the address space. */
TEST_F(DiagnosticsUpdate, ARecordNeverWalkedGoesWithItsSessionAndBuildsNothingAfter) {
    create(8, "Panel B");
    start();
    KwCmnPointer<QxServerVariable> diagnostics = variable(sessionVariable(8));
    ASSERT_FALSE(diagnostics.isNull());
    const NodeIdStruct id = sessionVariable(8);
    d->onSessionClosed(session(8));
    run();
    ASSERT_TRUE(node(id).isNull());
    const size_t nodes = m_root->getNodeCount();
    EXPECT_TRUE(diagnostics->getVariable("SessionName").isNull());
    EXPECT_EQ(m_root->getNodeCount(), nodes);
}

/* Only the diagnostics' own nodes share their names: a node an application
 * makes from the same type keeps names of its own, which it may write in
 * place through a handle without renaming any other node. */
TEST_F(DiagnosticsUpdate, NodesAnApplicationMakesFromATypeKeepNamesOfTheirOwn) {
    create(1, "Panel A");
    start();
    KwCmnPointer<QxServerVariable> made(new QxServerVariable());
    NodeIdStruct id;
    id.setNumeric_API(1, 4711);
    ASSERT_EQ(code(made->setNodeId(id, false)), OpcUa_Good);
    const QualifiedNameStruct name("MySessionRecord", 1);
    ASSERT_EQ(code(made->setBrowseName_API(&name)), OpcUa_Good);
    NodeIdStruct typeId = Ns0(2197);
    ASSERT_EQ(code(made->init_API(&typeId)), OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> own = made->getVariable("ClientDescription");
    KwCmnPointer<QxServerBaseNode> diagnostics = node(sessionVariable(1));
    ASSERT_FALSE(own.isNull());
    ASSERT_FALSE(diagnostics.isNull());
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    EXPECT_FALSE(QxIsSharedText(own->getBrowseName().getName()));
    EXPECT_TRUE(QxIsSharedText(diagnostics->getVariable("ClientDescription")->getBrowseName().getName()));
    // Written in place, as a C caller may through the handle: only this node changes.
    own->getBrowseNameHandle_API()->m_name[0] = 'c';
    EXPECT_STREQ(own->getBrowseName().getName(), "clientDescription");
    EXPECT_STREQ(diagnostics->getVariable("ClientDescription")->getBrowseName().getName(), "ClientDescription");
}

// ---------------------------------------------------------------- what a client reads and browses

/* A value as text. Times come from the clock: a time and the session's
 * record (which holds two) are compared by type and shape only. */
std::string ValueText(const DataValueStruct& value) {
    const ValueStruct& v = value.m_value;
    std::string text = "status " + std::to_string(static_cast<unsigned int>(value.m_statusCode)) + " type " +
                       std::to_string(v.getDataType()) + " rank " + std::to_string(v.getValueRank());
    if (v.getArrayType() == ValueStruct::ArrayTypeArray) text += " length " + std::to_string(v.getArrayLength());
    if (v.getDataType() == ValueStruct::DataTypeDateTime || v.getDataType() == ValueStruct::DataTypeSessionDiagnosticsDataType)
        return text;
    return text + v.toString();
}

/* The session's subtree as a client meets it: every node reached from the
 * session's object over forward hierarchical references (named by its path
 * of browse names, as its GUID NodeId differs from run to run), each
 * attribute a Read answers (status and value) and each reference a Browse
 * lists, in the order it lists them, the other end named by its path or its
 * NodeId. */
std::string SubtreeText(QxServerBaseNode& top) {
    std::map<const QxServerBaseNode*, std::string> paths;
    std::vector<QxServerBaseNode*> order{&top};
    paths[&top] = "session";
    const NodeIdStruct hasComponent = Ns0(47), hasProperty = Ns0(46);
    for (size_t i = 0; i < order.size(); ++i) {
        QxServerBaseNode* n = order[i];
        QxBuildDeferredMembers(n);  // as a Browse of the node does first
        for (const auto& entry : n->getReferences()) {
            const NodeReference* r = entry.second.get();
            if (r->m_sourceNode != n || r->m_referenceType.isNull()) continue;
            const NodeIdStruct& type = r->m_referenceType->getNodeId();
            if (type != hasComponent && type != hasProperty) continue;
            QxServerBaseNode* target = r->m_targetNode.get();
            if (target->getNodeId().m_namespaceIndex == 0 || paths.count(target) != 0) continue;
            const char* name = target->getBrowseName().getName();
            paths[target] = paths[n] + "/" + (name != nullptr ? name : "?");
            order.push_back(target);
        }
    }
    std::ostringstream out;
    for (QxServerBaseNode* n : order) {
        const NodeIdStruct& id = n->getNodeId();
        out << paths[n] << " (" << (id.getIdentifierType() == NodeIdStruct::IdentifierGuid ? "guid" : id.toString())
            << ")\n";
        for (unsigned int attribute = 2; attribute <= 22; ++attribute) {
            DataValueStruct value;
            const tagEnumStatusCode status = n->getAttribute_API(static_cast<tagEnumAttributeId>(attribute), &value);
            if (QxStatusIsBad(status)) continue;
            out << "  attribute " << attribute << ": " << ValueText(value) << "\n";
        }
        for (const auto& entry : n->getReferences()) {
            const NodeReference* r = entry.second.get();
            const bool forward = r->m_sourceNode == n;
            const QxServerBaseNode* other = forward ? r->m_targetNode.get() : r->m_sourceNode;
            auto known = paths.find(other);
            out << "  " << (forward ? "-> " : "<- ") << r->m_referenceType->getNodeId().toString() << " "
                << (known != paths.end() ? known->second : other->getNodeId().toString()) << "\n";
        }
    }
    return out.str();
}

/* The nodes of a session with a subscription read and browse as they did
 * before their records were made leaner: compared with the subtree the code
 * made then (tests/core/server/golden/session_diagnostics_subtree.txt). */
TEST_F(DiagnosticsUpdate, SessionSubtreeReadsAndBrowsesAsBefore) {
    create(7, "Panel A");
    subscribe(7, 101);
    start();
    KwCmnPointer<QxServerBaseNode> object = node(session(7));
    ASSERT_FALSE(object.isNull());
    std::string actual;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        actual = SubtreeText(*object);
    }
    const std::string path = std::string(OSTRIK_TEST_SOURCE_DIR) + "/core/server/golden/session_diagnostics_subtree.txt";
    std::ifstream file(path, std::ios::binary);
    std::stringstream expected;
    expected << file.rdbuf();
    if (actual != expected.str()) {
        const std::string written = testing::TempDir() + "session_diagnostics_subtree.txt";
        std::ofstream(written, std::ios::binary) << actual;
        ADD_FAILURE() << "the subtree differs from " << path << "; this run's is in " << written;
    }
}

}  // namespace

}  // namespace diagnosticsupdate_test
