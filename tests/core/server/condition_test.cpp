/* Conditions built from the standard namespace-0 types: enabling and
 * disabling with the application's slots, typed members, branches,
 * acknowledgeable defaults, and ConditionRefresh through the Call
 * transaction into event items of a subscription. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxServerNodeClassApi.h"
#include "core/application/qxapplication.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverconditionrefresh.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/structhelpers.h"
#include "filter_builder.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_service_application.h"
#include "test_status.h"

namespace condition_test {

namespace {

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

std::string TextOf(const LocalizedTextStruct& text) {
    std::string value, locale;
    text.getTranslation(value, locale);
    return value;
}

// Counts messages that begin with the text, so a caller can stop before a part that varies:
// "WorkItem 52 took " matches whatever duration follows. A message shorter than the text does not
// count.
size_t Count(LogCapture& log, unsigned int level, const std::string& text) {
    size_t n = 0;
    for (const CapturedRecord& r : log.records()) n += r.level == level && r.message.compare(0, text.size(), text) == 0;
    return n;
}

int g_stackContext;  // its address stands for the stack's handle of a pending call

// Answers that it is open although no test opens it, so code that asks for an open endpoint before
// working with a session goes on.
class EndpointInOpenState : public QxServerEndpoint {
public:
    bool getIsOpen_API() override { return true; }
};

// The numeric ids of RefreshStartEventType and RefreshEndEventType in namespace 0, by which
// drain() tells the two marks from the events of a condition.
constexpr unsigned int cRefreshStart = 2787, cRefreshEnd = 2788;

// What reached an item: "RS", "RE" or "c" (any other event), its EventId bytes and SourceNode.
struct Seen {
    std::string label;
    std::string eventId;
    NodeIdStruct source;
};

// Sets up a server within the test process: library statics, application, address space root with
// the standard types, and recording callbacks. Much of this is process-wide state, so TearDown has
// to take it down again for the next test to find the same start. Sessions, subscriptions and
// event items made by the helpers below are kept in vectors for that purpose, which also means a
// test may ignore the returned pointer without losing the object.
class Conditions : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // Without a work item processor a refresh is carried out and answered inside the call.
        // Tests that read the response directly after callRefresh() rely on that, so a processor
        // left over from another test has to stop this one here.
        ASSERT_FALSE(ServerWorkItemProcessor::exists());
        // The lock may already have been created elsewhere in the process. m_ownsSync remembers
        // whether this fixture made it and therefore has to delete it.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownsSync = true;
        }
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:server");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        unsigned short ns = 0;
        ASSERT_EQ(code(m_root->addNamespace("urn:test:conditions", &ns)), OpcUa_Good);
        // The tests write namespace index 2 as a literal in their ids, so the setup stops if the
        // URI is given another one. Index 0 belongs to the OPC UA standard and 1 to the server
        // itself.
        ASSERT_EQ(ns, 2);
        TestServiceApplication::install();
    }
    void TearDown() override {
        // Items leave their nodes first, while nodes and subscriptions still exist. After that the
        // subscriptions are taken apart, and finally the sessions.
        for (KwCmnPointer<QxServerEventMonitoredItem>& item : m_items) item->disconnectFromNode();
        m_items.clear();
        for (KwCmnPointer<QxServerSubscription>& made : m_subscriptions) {
            // A subscription was entered at the endpoint and at its session, so it is taken out of
            // the endpoint by id, closed, and its link back to the session cut before the vectors
            // let go of both.
            if (!m_endpoint.isNull()) m_endpoint->removeSubscription(made->getSubscriptionId());
            made->close(false);
            made->setSession(nullptr);
        }
        m_subscriptions.clear();
        m_sessions.clear();
        m_endpoint = nullptr;
        TestServiceApplication::uninstall();
        EventRegistry::destroy();
        // The fixture gives up its own reference before destroy() takes the address space down.
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        // A lock that SetUp found already in place is left alone, since its creator still counts
        // on it.
        if (m_ownsSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
        Statics::uninit();
    }

    // A node of class T in namespace 2 with the members of its type (the class's default for null).
    template <class T>
    KwCmnPointer<T> build(unsigned int number, const char* name, unsigned int type = 0) {
        // Id and browse name are set before init_API, which completes the node from its type. A
        // failure there is an EXPECT and not an ASSERT, so the caller still gets a node and the
        // name in the message tells which one went wrong.
        KwCmnPointer<T> node(new T());
        node->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        node->setBrowseName_API(&browseName);
        NodeIdStruct typeId = Id(0, type);
        EXPECT_EQ(code(node->init_API(type != 0 ? &typeId : nullptr)), OpcUa_Good) << name;
        return node;
    }
    // An Object of namespace 2 that events may be reported at.
    KwCmnPointer<QxServerObject> notifier(unsigned int number, const char* name) {
        KwCmnPointer<QxServerObject> o(new QxServerObject());
        o->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        o->setBrowseName_API(&browseName);
        // 1 is the SubscribeToEvents bit of the EventNotifier attribute, which lets event items be
        // placed at the object.
        o->setEventNotifier(1);
        EXPECT_EQ(code(m_root->addNode(o.get())), OpcUa_Good);
        return o;
    }
    static bool IdOf(const QxServerTwoStateVariable* state) {
        bool id = false;
        EXPECT_EQ(code(state->getId_API(&id)), OpcUa_Good);
        return id;
    }
    // Checks the data type before casting. A value of another type gives "?", so a comparison
    // fails with readable text instead of reading a foreign record.
    static std::string ValueText(const QxServerVariable* variable) {
        DataValueStruct value;
        variable->getValue(&value);
        const LocalizedTextStruct* text = value.m_value.getDataType() == ValueStruct::DataTypeLocalizedText
                                              ? static_cast<const LocalizedTextStruct*>(value.m_value.getScalarRecord())
                                              : nullptr;
        return text != nullptr ? TextOf(*text) : "?";
    }
    // Forward references of that type from source to target.
    static size_t Links(QxServerBaseNode* source, QxServerBaseNode* target, unsigned int type) {
        size_t n = 0;
        for (const auto& entry : source->getReferences()) {
            const NodeReference* r = entry.second.get();
            // Counts instead of stopping at the first match, so a link entered twice shows up as
            // 2. The source is compared too, which leaves out an entry that runs in the other
            // direction.
            n += r->m_sourceNode == source && r->m_targetNode.get() == target && r->m_referenceType->getNodeId() == Id(0, type);
        }
        return n;
    }
    // Reduces the recorded callback calls to their slot numbers in the order they came. In the
    // tests 30 stands for enable, 31 for disable and 32 for a changed variable.
    std::vector<int> slots() const {
        std::vector<int> out;
        for (const auto& call : TestServiceApplication::conditionCalls()) out.push_back(call.slot);
        return out;
    }

    // ---- sessions, subscriptions and event items ----
    KwCmnPointer<QxServerSession> session(unsigned int number) {
        // The first session creates the endpoint and later ones share it. Subscriptions of
        // different sessions therefore sit in the same endpoint and need different ids, such as 9
        // and 21 in the refresh tests.
        if (m_endpoint.isNull()) m_endpoint = new EndpointInOpenState();
        KwCmnPointer<QxServerSession> made(new QxServerSession());
        made->setEndpoint(m_endpoint.get());
        made->setSessionNumber(number);
        made->setActivated(true);
        m_sessions.push_back(made);
        return made;
    }
    // Needs a session made by session() beforehand, because it uses m_endpoint without checking
    // it. The subscription is entered twice, at the owner and at the endpoint, which is what
    // allows a refresh to find an id that exists but belongs to another session.
    KwCmnPointer<QxServerSubscription> subscription(QxServerSession* owner, unsigned int id) {
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = 500;
        KwCmnPointer<QxServerSubscription> made(new QxServerSubscription(id, parameters));
        made->setSession(owner);
        EXPECT_EQ(code(owner->addSubscription(made.get())), OpcUa_Good);
        EXPECT_EQ(code(m_endpoint->addSubscription(made.get())), OpcUa_Good);
        m_subscriptions.push_back(made);
        return made;
    }
    // An event item of the subscription on node, selecting EventType, EventId and SourceNode.
    KwCmnPointer<QxServerEventMonitoredItem> eventItem(QxServerSubscription* target, QxServerBaseNode* node,
                                                       QxServerEventMonitoredItem* made = nullptr) {
        EventFilterStruct filter;
        // The order of these names is a contract with drain(), which reads the fields of a
        // notification by position: type first, then id, then source.
        for (const char* field : {"EventType", "EventId", "SourceNode"}) {
            const FilterOperandStruct op = fb::Field(field, 0);
            SimpleAttributeOperandStruct clause;
            clause.set(*static_cast<const SimpleAttributeOperandStruct*>(op.m_pOperand));
            EXPECT_EQ(code(filter.addSelectClause(clause)), OpcUa_Good);
        }
        OpcUa_ReadValueId itemToMonitor;
        OpcUa_MonitoringParameters parameters;
        OpcUa_ExtensionObject filterResult;
        OpcUa_ReadValueId_Initialize(&itemToMonitor);
        OpcUa_MonitoringParameters_Initialize(&parameters);
        OpcUa_ExtensionObject_Initialize(&filterResult);
        node->getNodeId().get(itemToMonitor.NodeId);
        // 12 is the EventNotifier attribute, the one an event item monitors instead of a value.
        itemToMonitor.AttributeId = 12;
        parameters.ClientHandle = static_cast<unsigned int>(m_items.size()) + 1;  // distinct: a repeated one replaces
        // Large enough that nothing is discarded: the racing test queues the most, 20 reports plus
        // one refreshed condition and its two marks, which makes 23 entries.
        parameters.QueueSize = 100;
        parameters.DiscardOldest = OpcUa_True;
        EXPECT_EQ(code(filter.getOpcUaExtensionObject(parameters.Filter, {})), OpcUa_Good);
        const OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Reporting;
        // A test may pass an item of its own subclass. The raw pointer is taken over here, so the
        // caller must not delete it.
        KwCmnPointer<QxServerEventMonitoredItem> item(made != nullptr ? made : new QxServerEventMonitoredItem());
        // The 3 is the value Neither of TimestampsToReturn; events carry their times in fields, so
        // no timestamps are asked for.
        EXPECT_EQ(code(item->create(target, node, static_cast<tagEnumTimestampsToReturn>(3), itemToMonitor, mode,
                                    parameters, filterResult)),
                  OpcUa_Good);
        // These are C structures without destructors. The node id and the filter put into them own
        // memory, so they have to be cleared by hand.
        OpcUa_ReadValueId_Clear(&itemToMonitor);
        OpcUa_MonitoringParameters_Clear(&parameters);
        OpcUa_ExtensionObject_Clear(&filterResult);
        EXPECT_EQ(code(target->addMonitoredItem(item.get())), OpcUa_Good);
        m_items.push_back(item);
        return item;
    }
    // Takes what the item queued, oldest first.
    static std::vector<Seen> drain(QxServerEventMonitoredItem* item) {
        std::vector<Seen> seen;
        QxServerEventMonitoredItem::EventFieldList* entry = nullptr;
        // Stops when the item has nothing ready to report, which is not the same as nothing
        // pending: entries held back behind an unfinished report stay and come with a later
        // drain().
        while (item->hasEventNotificationsToReport() && item->dequeueEventNotification(&entry) == OpcUa_Good) {
            Seen s;
            // Follows the linked list of the three selected fields. Each step checks the one
            // before, so a list that is too short leaves the remaining parts empty instead of
            // following a null pointer.
            const ValueReport* type = entry->fields().first();
            const ValueReport* id = type != nullptr ? type->m_pNext : nullptr;
            const ValueReport* source = id != nullptr ? id->m_pNext : nullptr;
            const NodeIdStruct* typeId = type != nullptr && type->m_value.getDataType() == ValueStruct::DataTypeNodeId
                                             ? static_cast<const NodeIdStruct*>(type->m_value.getScalarRecord())
                                             : nullptr;
            const unsigned int number = typeId != nullptr ? typeId->getNumeric() : 0;
            // A type field that is missing or holds no NodeId gives number 0 and so the label "c",
            // the same as the event of a condition.
            s.label = number == cRefreshStart ? "RS" : number == cRefreshEnd ? "RE" : "c";
            const ByteStringStruct* bytes = id != nullptr && id->m_value.getDataType() == ValueStruct::DataTypeByteString
                                                ? static_cast<const ByteStringStruct*>(id->m_value.getScalarRecord())
                                                : nullptr;
            if (bytes != nullptr && bytes->getLength() > 0)
                s.eventId.assign(reinterpret_cast<const char*>(bytes->getData()), bytes->getLength());
            if (source != nullptr && source->m_value.getDataType() == ValueStruct::DataTypeNodeId)
                s.source.set(*static_cast<const NodeIdStruct*>(source->m_value.getScalarRecord()));
            seen.push_back(s);
            // Done last, because type, id and source point into the entry. What the test needs has
            // been copied to s by then.
            s_EventFieldListServer->releaseItem(entry);
        }
        return seen;
    }
    static std::vector<std::string> labels(const std::vector<Seen>& seen) {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.label);
        return out;
    }
    // The getter allocates the bytes for the caller, so they are copied into a string and then
    // freed with QxFreeMemory. A string serves as a container here; the bytes may include zeros.
    static std::string EventIdOf(const QxServerBaseEvent* event) {
        unsigned int length = 0;
        unsigned char* bytes = nullptr;
        EXPECT_EQ(code(event->getEventId_API(&length, &bytes)), OpcUa_Good);
        std::string out(reinterpret_cast<const char*>(bytes), length);
        QxFreeMemory(bytes);
        return out;
    }

    /* One ConditionRefresh call by caller with these arguments through a Call
     * transaction; the flat status of the execution. The response is in
     * TestServiceApplication::records() once the refresh completed it. */
    unsigned int callRefresh(QxServerSession* caller, const std::vector<ValueStruct>& arguments) {
        KwCmnPointer<QxServerMethodCallTransaction> transaction(
            new QxServerMethodCallTransaction(caller, nullptr, &g_stackContext, 44, "", 0, 0));
        caller->onStartAsyncRequestProcessing(transaction.get());
        CallMethodRequestStruct call;
        // The object need not exist. The method object is created below and executed directly, so
        // no test has to provide a node for this id.
        call.m_objectId = Id(2, 100);
        // 3875 is the ConditionRefresh method that the standard defines on ConditionType.
        call.m_methodId = Id(0, 3875);
        for (const ValueStruct& argument : arguments) EXPECT_EQ(code(call.addInputArgument(argument)), OpcUa_Good);
        KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(transaction.get(), call));
        transaction->addRequest(request.get());
        KwCmnPointer<QxServerConditionRefresh> method(new QxServerConditionRefresh());
        unsigned int status = 0;
        // Three results have to be kept apart: the return value 0 says that the call could be
        // made, status says how its execution went, and the outcome of the refresh itself is found
        // in the recorded response. A refused refresh therefore still gives Good here.
        EXPECT_EQ(QxSMethodExecuteRequest(method.get(), transaction.get(), request.get(), &status), 0u);
        return status;
    }
    // The only Call response so far, with its one result.
    static ServerResponseRecord onlyResponse() {
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        EXPECT_EQ(records.size(), 1u);
        // Without a record an empty one is returned, so the caller's own size check or at(0) fails
        // instead of reading past an empty vector.
        if (records.empty()) return ServerResponseRecord();
        EXPECT_EQ(records[0].callResults.size(), 1u);
        return records[0];
    }
    static ValueStruct UInt32(unsigned int value) {
        ValueStruct v;
        v.setUInt32(value);
        return v;
    }

    // Declared first among the members, so it is constructed before the others and destroyed after
    // them: objects that use the stack are gone before it is shut down.
    StackTest::StackUp m_stack;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    std::vector<KwCmnPointer<QxServerSession>> m_sessions;
    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> m_items;
    bool m_ownsSync = false;
};

}  // namespace

// ---------------------------------------------------------------- enable and disable

TEST_F(Conditions, ANewConditionIsDisabledAndEachSwitchTellsTheApplicationOnce) {
    KwCmnPointer<QxServerCondition> condition = build<QxServerCondition>(100, "Condition");
    EXPECT_EQ(condition->getApiObjectType(), ApiClassType_ServerCondition);
    for (unsigned int c : {12u, 42u, 43u}) EXPECT_TRUE(condition->isOfType(static_cast<tagEnumApiClassType>(c))) << c;
    EXPECT_FALSE(condition->isOfType(ApiClassType_ServerAcknowledgeableCondition));
    KwCmnPointer<QxServerTwoStateVariable> enabled = condition->getEnabledStateVar();
    ASSERT_FALSE(enabled.isNull());
    EXPECT_FALSE(IdOf(enabled.get()));
    LocalizedTextStruct falseText;
    ASSERT_EQ(code(enabled->getFalseState_API(&falseText)), OpcUa_Good);
    // The displayed value has to be the FalseState text of the variable, whatever wording that
    // has, so it is read from the node and not written into the test.
    EXPECT_EQ(ValueText(enabled.get()), TextOf(falseText));
    EXPECT_TRUE(TestServiceApplication::conditionCalls().empty());

    struct Step {
        bool enable;
        unsigned int status;
        bool idAfter;
        // The whole list of calls so far and not just the new ones, so a refused step has to
        // repeat the list of the step before.
        std::vector<int> slotsAfter;
    };
    // 0x80CC0000 is BadConditionAlreadyEnabled and 0x80980000 is BadConditionAlreadyDisabled. The
    // steps visit both refusals and both real switches, and the last one enables again to show
    // that a condition can go round more than once.
    const Step steps[] = {
        {false, OpcUa_BadConditionAlreadyDisabled, false, {}},
        {true, OpcUa_Good, true, {30}},
        {true, 0x80CC0000u, true, {30}},
        {false, OpcUa_Good, false, {30, 31}},
        {false, 0x80980000u, false, {30, 31}},
        {true, OpcUa_Good, true, {30, 31, 30}},
    };
    for (const Step& step : steps) {
        DataValueStruct before;
        // Kept for its source timestamp: a write of the same state would leave Id and text
        // unchanged, but it would give the value a new time.
        enabled->getValue(&before);
        EXPECT_EQ(code(step.enable ? condition->enable_API() : condition->disable_API()), step.status);
        EXPECT_EQ(IdOf(enabled.get()), step.idAfter);
        EXPECT_EQ(slots(), step.slotsAfter);
        if (QxStatusIsBad(static_cast<tagEnumStatusCode>(step.status))) {
            // A refused switch writes nothing.
            DataValueStruct after;
            enabled->getValue(&after);
            EXPECT_TRUE(after.m_sourceTimestamp == before.m_sourceTimestamp);
        }
    }
    // The callbacks receive the condition itself as their handle and run inside enable_API or
    // disable_API, on the thread of the caller.
    for (const auto& call : TestServiceApplication::conditionCalls()) {
        EXPECT_EQ(call.condition, static_cast<void*>(condition.get()));
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
    LocalizedTextStruct trueText;
    ASSERT_EQ(code(enabled->getTrueState_API(&trueText)), OpcUa_Good);
    EXPECT_EQ(ValueText(enabled.get()), TextOf(trueText));
    // The display text alone does not change the state.
    LocalizedTextStruct other(std::string("Other"), std::string("en"));
    EXPECT_EQ(code(condition->setEnabledState_API(&other)), OpcUa_Good);
    EXPECT_TRUE(IdOf(enabled.get()));
}

TEST_F(Conditions, DisablingAnAlarmClearsSuppressedOrShelvedEvenWhenItWasDisabled) {
    // Built as 2915, AlarmConditionType, so that it gets the SuppressedOrShelved member looked up
    // next.
    KwCmnPointer<QxServerAlarmCondition> alarm = build<QxServerAlarmCondition>(101, "Alarm", 2915);
    KwCmnPointer<QxServerBaseNode> found = alarm->getVariable(std::string("SuppressedOrShelved"));
    QxServerVariable* suppressed = dynamic_cast<QxServerVariable*>(found.get());
    ASSERT_NE(suppressed, nullptr);
    // The first round calls disable on an alarm that is still disabled and gets
    // BadConditionAlreadyDisabled, the second one enables it before and gets Good. The flag must
    // be cleared in both, so the clearing may not depend on whether the switch succeeded.
    for (bool enabledFirst : {false, true}) {
        if (enabledFirst) {
            ASSERT_EQ(code(alarm->enable_API()), OpcUa_Good);
        }
        DataValueStruct on;
        on.m_value.setBoolean(true);
        on.m_statusCode = QxStatus(0x00960000u);  // kept: only the Boolean changes
        ASSERT_EQ(code(suppressed->setDataValue_API(&on)), OpcUa_Good);
        EXPECT_EQ(code(alarm->disable_API()), enabledFirst ? OpcUa_Good : OpcUa_BadConditionAlreadyDisabled);
        // Starts from the status 0x00960000 (GoodLocalOverride) set above. It survives just if the
        // old value is taken over with its status and the Boolean in it replaced; writing a fresh
        // value would reset the status to Good.
        DataValueStruct after;
        suppressed->getValue(&after);
        EXPECT_FALSE(after.m_value.getBoolean()) << enabledFirst;
        EXPECT_EQ(code(after.m_statusCode), 0x00960000u) << enabledFirst;
    }
}

TEST_F(Conditions, WithoutMembersTheOperationsAreRefusedAndInitDefaultOnlyLogs) {
    // A condition entered without its type's members.
    KwCmnPointer<QxServerCondition> bare(new QxServerCondition());
    bare->m_nodeId.setNumeric_API(2, 102);
    ASSERT_EQ(code(m_root->addNode(bare.get())), OpcUa_Good);
    LogCapture log;
    // Returns Good in spite of the missing component, so code that relies on a usable condition
    // has to notice the gap elsewhere: the operations below answer BadInvalidState.
    EXPECT_EQ(code(bare->initDefault()), OpcUa_Good);
    EXPECT_EQ(Count(log, NaltoUtil::TraceLevel::Error, "Component EnabledState missing in node ns=2;i=102"), 1u);
    EXPECT_EQ(code(bare->enable_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(code(bare->disable_API()), OpcUa_BadInvalidState);
    bool retain = true;
    EXPECT_EQ(code(bare->getRetain_API(&retain)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(bare->setRetain_API(true)), OpcUa_BadInvalidState);
    // Lookups of members answer with null instead of a status, so their callers have to test the
    // pointer.
    EXPECT_TRUE(bare->getEnable().isNull());
    EXPECT_EQ(bare->getConditionRefresh_API(), nullptr);
    // The missing state is noticed before the application is told anything, so a refused enable or
    // disable leaves no callback behind.
    EXPECT_TRUE(TestServiceApplication::conditionCalls().empty());
}

TEST_F(Conditions, EmptySlotsAreLoggedAndChangeNoResult) {
    KwCmnPointer<QxServerAcknowledgeableCondition> condition =
        build<QxServerAcknowledgeableCondition>(103, "Condition");
    // Replaces the callback table by one in which each pointer is null, after the condition was
    // built with the usual table. From here on the five callbacks of an acknowledgeable condition
    // find nothing to call.
    QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
    LogCapture log;
    EXPECT_EQ(code(condition->enable_API()), OpcUa_Good);
    EXPECT_EQ(code(condition->disable_API()), OpcUa_Good);
    condition->onVariableChanged_Callback(nullptr, nullptr);
    condition->onAcknowledge_callback();
    condition->onConfirm_callback();
    for (const char* slot : {"m_QxSConditionOnEnable", "m_QxSConditionOnDisable", "m_QxSConditionOnVariableChanged",
                             "m_QxSAcknowledgeableConditionOnAcknowledge", "m_QxSAcknowledgeableConditionOnConfirm"})
        EXPECT_EQ(Count(log, NaltoUtil::TraceLevel::Error, std::string("Invalid callback handle for ") + slot + "!"), 1u)
            << slot;
    // Starts as true so that a getter which writes nothing would be noticed. Enable followed by
    // disable must end at false, which shows that the state was switched although nobody could be
    // told.
    bool id = true;
    ASSERT_EQ(code(condition->getEnabledStateVar()->getId_API(&id)), OpcUa_Good);
    EXPECT_FALSE(id);
}

TEST_F(Conditions, AWriteOfAFeedingVariableReachesTheConditionOnTheWritingThread) {
    KwCmnPointer<QxServerCondition> condition = build<QxServerCondition>(104, "Condition");
    KwCmnPointer<QxServerVariable> level(new QxServerVariable());
    level->m_nodeId.setNumeric_API(2, 105);
    ASSERT_EQ(code(m_root->addNode(level.get())), OpcUa_Good);
    // 9006 is HasCondition. This forward reference from the variable to the condition is what
    // makes a write of the variable reach the condition.
    const NodeIdStruct hasCondition = Id(0, 9006);
    ASSERT_EQ(code(level->addReference(condition.get(), &hasCondition, false)), OpcUa_Good);
    DataValueStruct value;
    value.m_value.setDouble(81.5);
    std::thread::id writer;
    // A thread of its own does the write, to tell "on the writing thread" from "on the test's
    // thread". The join orders the assignment of writer before the comparison at the end.
    std::thread([&] {
        writer = std::this_thread::get_id();
        EXPECT_EQ(code(level->setDataValue_API(&value)), OpcUa_Good);
    }).join();
    const std::vector<TestServiceApplication::ConditionCall> calls = TestServiceApplication::conditionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 32);
    EXPECT_EQ(calls[0].condition, static_cast<void*>(condition.get()));
    // The callback is handed the written variable along with the value, which an application needs
    // when several variables feed one condition.
    EXPECT_EQ(calls[0].variable, static_cast<void*>(level.get()));
    EXPECT_EQ(calls[0].value.getDouble(), 81.5);
    EXPECT_EQ(calls[0].thread, writer);
}

TEST_F(Conditions, TypedMembersReadBackAndRefuseOtherTypes) {
    KwCmnPointer<QxServerCondition> condition = build<QxServerCondition>(106, "Condition");
    EXPECT_EQ(code(condition->setRetain_API(true)), OpcUa_Good);
    // 0x40000000 is the plain Uncertain status. Being neither Good nor zero, it cannot be mistaken
    // for a default when read back.
    EXPECT_EQ(code(condition->setQuality_API(QxStatus(0x40000000u))), OpcUa_Good);
    EXPECT_EQ(code(condition->setLastSeverity_API(700)), OpcUa_Good);
    LocalizedTextStruct comment(std::string("checked"), std::string("en"));
    EXPECT_EQ(code(condition->setComment_API(&comment)), OpcUa_Good);
    EXPECT_EQ(code(condition->setClientUserId_API("operator")), OpcUa_Good);
    const NodeIdStruct branch = Id(2, 9);
    EXPECT_EQ(code(condition->setBranchId_API(&branch)), OpcUa_Good);

    // The variables start with other values than those written, so a getter that reports Good but
    // fills in nothing is caught by the comparisons.
    bool retain = false;
    tagEnumStatusCode quality = QxStatus(OpcUa_Good);
    unsigned short severity = 0;
    LocalizedTextStruct readComment;
    NodeIdStruct readBranch;
    ASSERT_EQ(code(condition->getRetain_API(&retain)), OpcUa_Good);
    ASSERT_EQ(code(condition->getQuality_API(&quality)), OpcUa_Good);
    ASSERT_EQ(code(condition->getLastSeverity_API(&severity)), OpcUa_Good);
    ASSERT_EQ(code(condition->getComment_API(&readComment)), OpcUa_Good);
    ASSERT_EQ(code(condition->getBranchId_API(&readBranch)), OpcUa_Good);
    EXPECT_TRUE(retain);
    EXPECT_EQ(code(quality), 0x40000000u);
    EXPECT_EQ(severity, 700u);
    EXPECT_EQ(TextOf(readComment), "checked");
    EXPECT_TRUE(readBranch == branch);
    // The out-parameter's old text is freed (the sanitizer sees a leak otherwise).
    char* user = nullptr;
    StructHelpers::CopyString(user, "previous");
    ASSERT_EQ(code(condition->getClientUserId_API(&user)), OpcUa_Good);
    EXPECT_STREQ(user, "operator");
    StructHelpers::ReleaseString(user);

    // Retain holding an Int32: refused, the out-parameter untouched.
    QxServerVariable* retainVar = condition->getRetainVar().get();
    DataValueStruct wrong;
    wrong.m_value.setInt32(1);
    ASSERT_EQ(code(retainVar->setDataValue_API(&wrong)), OpcUa_Good);
    // If the getter converted the Int32 1 to a Boolean, it would turn this into true. It has to
    // refuse any type but Boolean and leave the caller's variable as it was.
    retain = false;
    EXPECT_EQ(code(condition->getRetain_API(&retain)), OpcUa_BadInvalidState);
    EXPECT_FALSE(retain);
    // The instance methods of ConditionType are found by name and class.
    const std::pair<const char*, QxServerMethod*> methods[] = {{"Enable", condition->getEnable_API()},
                                                              {"Disable", condition->getDisable_API()},
                                                              {"AddComment", condition->getAddComment_API()}};
    for (const auto& method : methods) {
        EXPECT_NE(method.second, nullptr) << method.first;
        // A getter with the _API ending hands out a reference that the caller must release, unlike
        // getEnable() below, whose smart pointer takes care of that.
        if (method.second != nullptr) method.second->release();
    }
    EXPECT_TRUE(condition->getEnable()->isOfType(ApiClassType_ServerConditionEnable));
    // ConditionRefresh belongs to the type (i=3875 on i=2782): an instance has none.
    EXPECT_EQ(condition->getConditionRefresh_API(), nullptr);
    const NodeIdStruct refreshId = Id(0, 3875);
    // The method is looked up in the address space by its standard id, which also shows that the
    // node there was created as the class that implements the refresh and not as a plain method.
    KwCmnPointer<QxServerBaseNode> refresh = m_root->getNodeInternal(&refreshId);
    ASSERT_FALSE(refresh.isNull());
    EXPECT_TRUE(refresh->isOfType(ApiClassType_ServerConditionRefresh));
}

// ---------------------------------------------------------------- branches

TEST_F(Conditions, BranchesAreNumberedInTheTrunksNamespaceAndDeletedWithTheirNodes) {
    KwCmnPointer<QxServerCondition> trunk = build<QxServerCondition>(110, "Trunk");
    KwCmnPointer<QxServerCondition> first = build<QxServerCondition>(111, "First");
    KwCmnPointer<QxServerCondition> second = build<QxServerCondition>(112, "Second");
    // Made with new instead of build(), so it has no members and in particular no BranchId to
    // write the new id to.
    KwCmnPointer<QxServerCondition> withoutBranchId(new QxServerCondition());

    NodeIdStruct id;
    ASSERT_EQ(code(trunk->addBranch_API(first.get(), &id)), OpcUa_Good);
    // The trunk counts its branches from 1 and uses its own namespace index, giving ns=2;i=1. This
    // is the id of the branch and has nothing to do with the node id 111 of the condition.
    EXPECT_TRUE(id == Id(2, 1));
    // The same id is stored in the BranchId of the branch, so it can be identified from either
    // side.
    NodeIdStruct written;
    ASSERT_EQ(code(first->getBranchId_API(&written)), OpcUa_Good);
    EXPECT_TRUE(written == Id(2, 1));
    // A branch without BranchId is refused and uses its number up.
    EXPECT_EQ(code(trunk->addBranch_API(withoutBranchId.get(), &id)), OpcUa_BadInvalidState);
    ASSERT_EQ(code(trunk->addBranch_API(second.get(), &id)), OpcUa_Good);
    EXPECT_TRUE(id == Id(2, 3));
    EXPECT_EQ(trunk->getBranchCount(), 2u);
    EXPECT_FALSE(m_root->getNodeInternal(&first->getNodeId()).isNull());

    unsigned int count = 0;
    NodeIdStruct* ids = nullptr;
    ASSERT_EQ(code(trunk->getBranches_API(&count, &ids)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(ids[0] == Id(2, 1));
    EXPECT_TRUE(ids[1] == Id(2, 3));
    // The array and the ids in it are owned by the caller. An id can own memory of its own, so the
    // entries are cleared before the array is freed.
    for (unsigned int i = 0; i < count; ++i) ids[i].clear();
    QxFreeMemory(ids);

    QxServerCondition* found = nullptr;
    const NodeIdStruct one = Id(2, 1);
    ASSERT_EQ(code(trunk->getBranch_API(&one, &found)), OpcUa_Good);
    EXPECT_EQ(found, first.get());
    found->release();
    // Branches are found by branch id. The node id ns=2;i=111 belongs to the same condition, but
    // is unknown as a branch.
    EXPECT_EQ(code(trunk->getBranch_API(&first->getNodeId(), &found)), OpcUa_BadNodeIdUnknown);
    QxServerCondition* up = nullptr;
    ASSERT_EQ(code(first->getTrunk_API(&up)), OpcUa_Good);
    EXPECT_EQ(up, trunk.get());
    up->release();
    // A condition that is no branch answers with itself, so callers get a usable condition in
    // either case and have to release it in both.
    ASSERT_EQ(code(trunk->getTrunk_API(&up)), OpcUa_Good);
    EXPECT_EQ(up, trunk.get());
    up->release();

    // Copied before the deletion, since the member can no longer be asked for its id afterwards.
    // Finding nothing under it later shows that the node tree went and not just the top node.
    const NodeIdStruct enabledOfFirst = first->getEnabledStateVar()->getNodeId();
    EXPECT_EQ(code(trunk->deleteBranch_API(&one)), OpcUa_Good);
    // A second deletion finds the id gone and says so; it has no effect on the branch that is
    // left.
    EXPECT_EQ(code(trunk->deleteBranch_API(&one)), OpcUa_BadNodeIdUnknown);
    EXPECT_TRUE(m_root->getNodeInternal(&first->getNodeId()).isNull());
    EXPECT_TRUE(m_root->getNodeInternal(&enabledOfFirst).isNull());

    // Clearing the trunk deletes the rest.
    trunk->clear_API();
    EXPECT_EQ(trunk->getBranchCount(), 0u);
    EXPECT_TRUE(m_root->getNodeInternal(&second->getNodeId()).isNull());
    // No branches is a normal answer: Good with count 0, not an error.
    ASSERT_EQ(code(trunk->getBranches_API(&count, &ids)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    QxFreeMemory(ids);
}

// Membership is checked for the branch as a whole and not just in the list of the trunk that is
// asked. A refused call leaves the counts and the existing link to the trunk as they were.
TEST_F(Conditions, ABranchHasOneTrunk) {
    KwCmnPointer<QxServerCondition> trunkA = build<QxServerCondition>(120, "TrunkA");
    KwCmnPointer<QxServerCondition> trunkB = build<QxServerCondition>(121, "TrunkB");
    KwCmnPointer<QxServerCondition> branch = build<QxServerCondition>(122, "Branch");
    NodeIdStruct id;
    ASSERT_EQ(code(trunkA->addBranch_API(branch.get(), &id)), OpcUa_Good);
    // Listed by both, deleting it from one would remove nodes that the other still lists.
    NodeIdStruct other;
    EXPECT_EQ(code(trunkB->addBranch_API(branch.get(), &other)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(trunkB->getBranchCount(), 0u);
    // Nor twice by one trunk, nor the trunk by itself.
    EXPECT_EQ(code(trunkA->addBranch_API(branch.get(), &other)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(trunkA->getBranchCount(), 1u);
    EXPECT_EQ(code(trunkA->addBranch_API(trunkA.get(), &other)), OpcUa_BadInvalidArgument);
    QxServerCondition* up = nullptr;
    ASSERT_EQ(code(branch->getTrunk_API(&up)), OpcUa_Good);
    EXPECT_EQ(up, trunkA.get());
    up->release();
    EXPECT_EQ(code(trunkA->deleteBranch_API(&id)), OpcUa_Good);
    EXPECT_EQ(trunkA->getBranchCount(), 0u);
    /* Deleted there, it is listed nowhere and no longer refused; it went
     * with its node tree, BranchId included, which the other trunk finds missing. */
    EXPECT_EQ(code(trunkB->addBranch_API(branch.get(), &other)), OpcUa_BadInvalidState);
}

// ---------------------------------------------------------------- acknowledgeable conditions

TEST_F(Conditions, AnAcknowledgeableConditionStartsAcknowledgedAndConfirmedBelowEnabledState) {
    KwCmnPointer<QxServerAcknowledgeableCondition> condition =
        build<QxServerAcknowledgeableCondition>(130, "Acknowledgeable");
    EXPECT_EQ(static_cast<unsigned int>(condition->getApiObjectType()), 52u);
    EXPECT_TRUE(condition->isOfType(ApiClassType_ServerCondition));
    KwCmnPointer<QxServerTwoStateVariable> enabled = condition->getEnabledStateVar();
    KwCmnPointer<QxServerTwoStateVariable> acked = condition->getAckedStateVar();
    KwCmnPointer<QxServerTwoStateVariable> confirmed = condition->getConfirmedStateVar();
    ASSERT_FALSE(enabled.isNull() || acked.isNull() || confirmed.isNull());
    ASSERT_NE(condition->getAcknowledge().get(), nullptr);
    ASSERT_NE(condition->getConfirm().get(), nullptr);
    // The first round looks at the defaults set during build(), the second at those set by an
    // explicit initDefault() after both states were switched off.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(IdOf(enabled.get())) << round;
        EXPECT_TRUE(IdOf(acked.get())) << round;
        EXPECT_TRUE(IdOf(confirmed.get())) << round;
        // 9004 is HasTrueSubState: acknowledged and confirmed are substates that belong to the
        // enabled state. The count must stay 1 in the second round, so initDefault() has to look
        // for the link before adding one.
        EXPECT_EQ(Links(enabled.get(), acked.get(), 9004), 1u) << round;
        EXPECT_EQ(Links(enabled.get(), confirmed.get(), 9004), 1u) << round;
        LocalizedTextStruct trueText;
        ASSERT_EQ(code(acked->getTrueState_API(&trueText)), OpcUa_Good);
        LocalizedTextStruct shown;
        // Reads the displayed text, which has to follow the Id: it equals the TrueState text as
        // long as the state is true.
        ASSERT_EQ(code(condition->getAckedState_API(&shown)), OpcUa_Good);
        EXPECT_EQ(TextOf(shown), TextOf(trueText));
        // A new occurrence; the defaults again switch both back and add no second link.
        ASSERT_EQ(code(acked->disable()), OpcUa_Good);
        ASSERT_EQ(code(confirmed->disable()), OpcUa_Good);
        EXPECT_EQ(code(condition->initDefault()), OpcUa_Good);
    }
    DataValueStruct text;
    // A String with a plausible text is still not a LocalizedText, so the getter has to judge the
    // data type and not the content.
    text.m_value.setString("Acknowledged");
    ASSERT_EQ(code(acked->setDataValue_API(&text)), OpcUa_Good);
    LocalizedTextStruct shown;
    EXPECT_EQ(code(condition->getAckedState_API(&shown)), OpcUa_BadInvalidState);
}

// ---------------------------------------------------------------- ConditionRefresh

class Refresh : public Conditions {
protected:
    // Puts two event items of one subscription in place, A at the source of the condition and B at
    // an unrelated object, so a test can see where a refresh sends what. The base fixture has to
    // come first, as the helpers need its root and endpoint.
    void SetUp() override {
        Conditions::SetUp();
        m_source = notifier(200, "Source");
        m_elsewhere = notifier(201, "Elsewhere");
        m_session = session(7);
        m_subscription = subscription(m_session.get(), 9);
        m_itemA = eventItem(m_subscription.get(), m_source.get());
        m_itemB = eventItem(m_subscription.get(), m_elsewhere.get());
        ASSERT_LT(m_itemA->getMonitoredItemId(), m_itemB->getMonitoredItemId());
        m_condition = build<QxServerCondition>(202, "Condition");
        // SourceNode decides which items a refresh reaches with this condition: A sits at that
        // node, B does not and gets just the two marks.
        ASSERT_EQ(code(m_condition->setSourceNode_API(&m_source->getNodeId())), OpcUa_Good);
        ASSERT_EQ(code(m_condition->setRetain_API(true)), OpcUa_Good);
        // The report registers the condition, without which a refresh would not find it. Its own
        // event is drained in the next line, and A and B begin the test with empty queues.
        ASSERT_EQ(code(m_condition->report_API(m_source.get())), OpcUa_Good);
        ASSERT_EQ(labels(drain(m_itemA.get())), std::vector<std::string>{"c"});
        ASSERT_TRUE(drain(m_itemB.get()).empty());
        // Forgets what the setup recorded, because onlyResponse() expects exactly one response.
        TestServiceApplication::reset();
    }
    void TearDown() override {
        m_condition = nullptr;
        // The references of this class are dropped before the base fixture takes the server apart.
        // Held any longer, they would keep items, session and nodes alive beyond the root they
        // belong to.
        m_itemA = m_itemB = nullptr;
        m_subscription = nullptr;
        m_session = nullptr;
        m_source = m_elsewhere = nullptr;
        Conditions::TearDown();
    }

    KwCmnPointer<QxServerObject> m_source, m_elsewhere;
    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
    KwCmnPointer<QxServerEventMonitoredItem> m_itemA, m_itemB;
    KwCmnPointer<QxServerCondition> m_condition;
};

TEST_F(Refresh, EachEventItemGetsStartTheRetainedConditionsItReachesAndEnd) {
    // Retain false: not sent.
    KwCmnPointer<QxServerCondition> quiet = build<QxServerCondition>(203, "Quiet");
    ASSERT_EQ(code(quiet->setSourceNode_API(&m_source->getNodeId())), OpcUa_Good);
    ASSERT_EQ(code(quiet->setRetain_API(false)), OpcUa_Good);
    ASSERT_EQ(code(quiet->report_API(m_source.get())), OpcUa_Good);
    // Removes the event of the report above. What remains to be seen at item A is then the work of
    // the refresh alone.
    drain(m_itemA.get());
    // Read before the refresh, since a refresh has to send the condition again under the id of its
    // last report: a client recognizes a known state by it.
    const std::string lastEventId = EventIdOf(m_condition.get());
    ASSERT_EQ(lastEventId.size(), 4u);

    LogCapture log;
    EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
    const ServerResponseRecord response = onlyResponse();
    ASSERT_EQ(response.callResults.size(), 1u);
    const CallMethodResultStruct& result = response.callResults[0];
    EXPECT_EQ(result.m_statusCode, OpcUa_Good);
    // One argument was passed, so there is one result for it, separate from the status of the
    // call.
    ASSERT_EQ(result.m_noOfInputArgumentResults, 1u);
    EXPECT_EQ(result.m_inputArgumentResults[0], OpcUa_Good);

    const std::vector<Seen> a = drain(m_itemA.get());
    const std::vector<Seen> b = drain(m_itemB.get());
    EXPECT_EQ(labels(a), (std::vector<std::string>{"RS", "c", "RE"}));
    // An item that reaches no retained condition still gets both marks, so its client learns that
    // the refresh is complete and found nothing.
    EXPECT_EQ(labels(b), (std::vector<std::string>{"RS", "RE"}));
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    // The condition keeps the EventId of its last report.
    EXPECT_EQ(a[1].eventId, lastEventId);
    EXPECT_EQ(EventIdOf(m_condition.get()), lastEventId);
    // Start and end carry the item's node and 4-byte EventIds of their own.
    EXPECT_TRUE(a[0].source == m_source->getNodeId());
    EXPECT_TRUE(b[1].source == m_elsewhere->getNodeId());
    EXPECT_EQ(a[0].eventId.size(), 4u);
    EXPECT_EQ(a[2].eventId.size(), 4u);
    EXPECT_NE(a[0].eventId, a[2].eventId);
    // The refresh counts as in progress until RefreshEnd has been taken from the item's queue,
    // which drain() did above.
    EXPECT_FALSE(m_itemA->refeshInProgress());
    EXPECT_EQ(Count(log, NaltoUtil::TraceLevel::Info, "WorkItem 52 took "), 1u);
}

/* A report whose walk reached item A before the refresh but whose where
 * clause is still being evaluated (its turn is reserved, not ended) holds
 * back what comes after it: the refreshed condition and RefreshEnd wait and
 * then follow in order, RefreshEnd last. */
TEST_F(Refresh, AReportInProgressHoldsBackTheConditionAndRefreshEndInOrder) {
    // Takes a place in the item's order without delivering anything yet, as a report does while
    // its where clause is evaluated. What is queued for later turns has to wait for it.
    const unsigned long long reportInProgress = m_itemA->reserveEventTurn();
    EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
    // The method answers Good although the events are still held back: the response says that the
    // refresh was carried out, not that the notifications have left the item.
    EXPECT_EQ(onlyResponse().callResults.at(0).m_statusCode, OpcUa_Good);
    EXPECT_EQ(labels(drain(m_itemA.get())), (std::vector<std::string>{"RS"}));
    EXPECT_TRUE(m_itemA->refeshInProgress());
    // Gives the turn back without an event, as for a report that the filter rejected. The waiting
    // entries move up, so "c" and "RE" become ready, and no additional "c" appears.
    m_itemA->abandonEventTurn(reportInProgress);
    EXPECT_EQ(labels(drain(m_itemA.get())), (std::vector<std::string>{"c", "RE"}));
    EXPECT_FALSE(m_itemA->refeshInProgress());
    // Turns are counted per item: B was not held up by the unfinished report at A.
    EXPECT_EQ(labels(drain(m_itemB.get())), (std::vector<std::string>{"RS", "RE"}));
}

TEST_F(Refresh, ACheckThatFailsAnswersItsStatusAndQueuesNothing) {
    KwCmnPointer<QxServerSession> other = session(8);
    // This subscription exists at the same endpoint and is valid in itself. Its owner is the one
    // thing that separates it from 9, so the status must come from the check of ownership.
    subscription(other.get(), 21);
    ValueStruct twoAndAHalf;
    twoAndAHalf.setDouble(2.5);
    struct Case {
        const char* name;
        std::vector<ValueStruct> arguments;
        unsigned int status;
        unsigned int inputResults;
        const char* logged;
    };
    // The cases follow the order of the checks. A wrong number of arguments gives no result per
    // argument; a wrong type gives one, with BadInvalidArgument; a well-formed id that is refused
    // gives Good for the argument and the error for the call. 0x80280000 is
    // BadSubscriptionIdInvalid and 0x801F0000 is BadUserAccessDenied.
    const Case cases[] = {
        {"no argument", {}, OpcUa_BadInvalidArgument, 0, nullptr},
        {"two arguments", {UInt32(9), UInt32(9)}, OpcUa_BadInvalidArgument, 0, nullptr},
        {"a Double", {twoAndAHalf}, OpcUa_BadInvalidArgument, 1, nullptr},
        {"no such subscription", {UInt32(77)}, 0x80280000u, 1, "Invalid subscription id: 77"},
        {"another session's subscription", {UInt32(21)}, 0x801F0000u, 1, "Invalid subscription id: 21"},
    };
    for (const Case& c : cases) {
        // One response per round, as onlyResponse() counts all that were recorded since the last
        // reset.
        TestServiceApplication::reset();
        LogCapture log;
        EXPECT_EQ(callRefresh(m_session.get(), c.arguments), OpcUa_Good) << c.name;  // the response carries it
        const ServerResponseRecord response = onlyResponse();
        ASSERT_EQ(response.callResults.size(), 1u) << c.name;
        const CallMethodResultStruct& result = response.callResults[0];
        EXPECT_EQ(result.m_statusCode, c.status) << c.name;
        ASSERT_EQ(result.m_noOfInputArgumentResults, c.inputResults) << c.name;
        if (c.inputResults == 1) {
            EXPECT_EQ(result.m_inputArgumentResults[0],
                      c.status == OpcUa_BadInvalidArgument ? OpcUa_BadInvalidArgument : OpcUa_Good)
                << c.name;
        }
        if (c.logged != nullptr) {
            EXPECT_EQ(Count(log, NaltoUtil::TraceLevel::Error, c.logged), 1u) << c.name;
        }
        EXPECT_TRUE(drain(m_itemA.get()).empty()) << c.name;
        EXPECT_TRUE(drain(m_itemB.get()).empty()) << c.name;
    }
    // While a refresh is still queued at an item, the next one is refused and adds nothing.
    TestServiceApplication::reset();
    // Deliberately not drained, so that the items still hold this refresh when the next call
    // comes.
    ASSERT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
    TestServiceApplication::reset();
    EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
    // 0x80970000 is BadRefreshInProgress. The two drains after it find the notifications of the
    // first call once and nothing from the second.
    EXPECT_EQ(onlyResponse().callResults.at(0).m_statusCode, 0x80970000u);
    EXPECT_EQ(labels(drain(m_itemA.get())), (std::vector<std::string>{"RS", "c", "RE"}));
    EXPECT_EQ(labels(drain(m_itemB.get())), (std::vector<std::string>{"RS", "RE"}));
}

TEST_F(Refresh, TheCallIsAnsweredFromTheWorkerThread) {
    // With a processor in place the refresh goes to its worker thread instead of running inside
    // the call, so this test cannot expect a response as soon as callRefresh() returns.
    ServerWorkItemProcessor* processor = ServerWorkItemProcessor::instance();
    ASSERT_NE(processor, nullptr);
    ASSERT_EQ(code(processor->start()), OpcUa_Good);
    {
        // The worker waits for the session while the test holds it: the call returns unanswered.
        NaltoUtil::SyncLock held(m_session->getLock());
        EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
        EXPECT_TRUE(TestServiceApplication::records().empty());
    }
    // Waits at most 1000 times 10 ms, about ten seconds, so a missing answer ends in a failed
    // check and not in a test that hangs.
    for (int i = 0; i < 1000 && TestServiceApplication::records().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ServerResponseRecord response = onlyResponse();
    ASSERT_EQ(response.callResults.size(), 1u);
    EXPECT_EQ(response.callResults[0].m_statusCode, OpcUa_Good);
    // Removed by the test itself, since TearDown does not do it and the SetUp of the next test
    // insists that no processor exists.
    ServerWorkItemProcessor::destroy();
    EXPECT_EQ(labels(drain(m_itemA.get())), (std::vector<std::string>{"RS", "c", "RE"}));
}

/* An event item that says when a delivery reaches it and holds the
 * delivering thread there until it is let go. */
class HeldEventItem : public QxServerEventMonitoredItem {
public:
    // Announces the arrival, waits, and then delivers as the base class does. The wait tests
    // m_released, so a release that came before the delivery is not missed and a spurious wakeup
    // does no harm. The mutex is let go before the base call, so it is not held during the real
    // delivery.
    tagEnumStatusCode reportEvent(IEvent* event) override {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return m_released; });
        guard.unlock();
        return QxServerEventMonitoredItem::reportEvent(event);
    }
    // Returns false after 30 seconds without a delivery, which lets the test fail and clean up
    // instead of blocking for good.
    bool waitReached() {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [this] { return m_reached; });
    }
    // The flag stays set, so deliveries that arrive later pass without waiting.
    void release() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

/* While a refresh hands the retained conditions to the items (each where
 * clause is a client's expression) the session's lock is free: the session's
 * other requests take the endpoint's lock and then the session's, so a held
 * session lock there would stall every session's monitored item services. */
TEST_F(Refresh, TheConditionsAreHandedToTheItemsWithoutTheSessionsLock) {
    // Kept as a raw pointer of the derived class for waitReached() and release(); the item
    // returned by eventItem() is the same object and keeps it alive.
    HeldEventItem* held = new HeldEventItem();
    KwCmnPointer<QxServerEventMonitoredItem> item = eventItem(m_subscription.get(), m_source.get(), held);
    // The refresh needs a thread of its own because it will stand still inside the held item until
    // the test lets it go.
    std::thread refresher([&] { EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good); });
    const bool reached = held->waitReached();
    bool sessionFree = false;
    if (reached) {
        NaltoUtil::Sync* lock = m_session->getLock();
        // Tried from the test's thread while the refresher stands in the delivery. Success shows
        // that the refresher does not hold the lock; it is given back at once because the
        // refresher may need it to finish.
        sessionFree = lock->tryLock();
        if (sessionFree) lock->unlock();
    }
    // Comes before the checks and also when the delivery was not reached. Otherwise the refresher
    // could not be joined, and destroying a thread that is still joinable ends the whole program.
    held->release();
    refresher.join();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(sessionFree);
    EXPECT_EQ(onlyResponse().callResults.at(0).m_statusCode, OpcUa_Good);
    EXPECT_EQ(labels(drain(item.get())), (std::vector<std::string>{"RS", "c", "RE"}));
    // Item A sits at the same source and gets the full sequence as well, so the held item has
    // delayed the others but not cost them anything.
    EXPECT_EQ(labels(drain(m_itemA.get())), (std::vector<std::string>{"RS", "c", "RE"}));
}

/* A subscription without event items is answered Good without a walk of
 * the retained conditions under the lifetime lock: a retained condition
 * whose source is not a NodeId, which the walk reports when it reads it, is
 * not read. */
TEST_F(Refresh, ASubscriptionWithoutEventItemsIsAnsweredWithoutAWalk) {
    KwCmnPointer<QxServerSubscription> bare = subscription(m_session.get(), 10);
    KwCmnPointer<QxServerCondition> orphan = build<QxServerCondition>(204, "Orphan");
    ASSERT_EQ(code(orphan->setRetain_API(true)), OpcUa_Good);
    ASSERT_EQ(code(orphan->report_API(m_elsewhere.get())), OpcUa_Good);  // a reported condition is registered
    drain(m_itemB.get());
    DataValueStruct notANode;
    notANode.m_value.setDouble(2.5);
    // The report above has already registered the condition, so it can be made unreadable now: a
    // Double in SourceNode makes the walk log an error whenever it gets to this condition.
    ASSERT_EQ(code(orphan->setVariableValue("SourceNode", notANode)), OpcUa_Good);
    const char* const unreadable = "Invalid value for the 'SourceNode' property of the condition.";
    {
        // The walk of a subscription with items reads it.
        LogCapture log;
        EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
        // The counter-check. It shows that the message does appear when the conditions are walked,
        // without which the count of 0 at the end would prove nothing.
        EXPECT_EQ(Count(log, NaltoUtil::TraceLevel::Error, unreadable), 1u);
    }
    TestServiceApplication::reset();
    // A new capture after the first one has ended, so the error of the refresh of subscription 9
    // is not counted here.
    LogCapture log;
    EXPECT_EQ(callRefresh(m_session.get(), {UInt32(10)}), OpcUa_Good);
    EXPECT_EQ(onlyResponse().callResults.at(0).m_statusCode, OpcUa_Good);
    EXPECT_EQ(Count(log, NaltoUtil::TraceLevel::Error, unreadable), 0u);
}

/* Reports of the condition on one thread while two refreshes of the
 * subscription race on two others: one refresh is carried out and the other
 * refused (or both carried out, one after the other), every report reaches
 * the item once, and each refresh's delivery of the condition lies between
 * its RefreshStart and RefreshEnd. */
TEST_F(Refresh, RacingReportsAndASecondRefresh) {
    const int reports = 20;
    // The three threads spin on this flag, so they start at about the same time instead of one
    // being done before the next is created.
    std::atomic<bool> go(false);

    std::thread reporter([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < reports; ++i) EXPECT_EQ(code(m_condition->report_API(m_source.get())), OpcUa_Good);
    });
    std::vector<std::thread> refreshers;
    for (int r = 0; r < 2; ++r)
        refreshers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            EXPECT_EQ(callRefresh(m_session.get(), {UInt32(9)}), OpcUa_Good);
        });
    go = true;
    reporter.join();
    for (std::thread& t : refreshers) t.join();
    const std::vector<ServerResponseRecord> responses = TestServiceApplication::records();
    ASSERT_EQ(responses.size(), 2u);
    int done = 0;
    for (const ServerResponseRecord& response : responses) {
        ASSERT_EQ(response.callResults.size(), 1u);
        const unsigned int status = response.callResults[0].m_statusCode;
        // Either answer is right for a single refresh, since which of the two comes first is left
        // to chance; the sum is checked after the loop.
        EXPECT_TRUE(status == OpcUa_Good || status == 0x80970000u) << status;
        done += status == OpcUa_Good;
    }
    // The first refresh's notifications are still queued when the second one checks.
    EXPECT_EQ(done, 1);

    const std::vector<std::string> a = labels(drain(m_itemA.get()));
    // Reads the sequence like brackets: open is 1 between "RS" and "RE", and inside counts the
    // conditions seen there. For c, RS, c, c, RE the loop ends with conditions 3, starts 1 and
    // open 0, and inside was 2 when "RE" was reached.
    int conditions = 0, starts = 0, open = 0, inside = 0;
    for (const std::string& label : a) {
        if (label == "RS") ++starts, ++open;
        if (label == "RE") {
            EXPECT_EQ(open, 1);
            // At least one and not exactly one, because ordinary reports may also fall between the
            // two marks.
            EXPECT_GE(inside, 1);
            --open;
            inside = 0;
        }
        if (label == "c") ++conditions, inside += open;
    }
    EXPECT_EQ(starts, done);
    EXPECT_EQ(open, 0);
    // The 20 reports plus the one delivery of the successful refresh make 21. Fewer would mean a
    // lost event, more a doubled one.
    EXPECT_EQ(conditions, reports + done);
    // Item B sees neither the reports nor the condition, just the two marks of the refresh that
    // was carried out.
    EXPECT_EQ(labels(drain(m_itemB.get())).size(), static_cast<size_t>(2 * done));
}

}  // namespace condition_test
