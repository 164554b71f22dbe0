// The value and event paths of the address space: setDataValue_API of an
// Int32 on a variable watched by 1, 100 and 10000 data-change items that only
// count, an event reported at the end of a HasNotifier chain of 10 to 1000
// objects with 1000 Disabled event items at the Server object, and events
// through event items that filter and queue them: one item with a
// 10-element where clause and 5 select clauses, and 1000 such items on one
// Object, drained every 100 events; a base event node (its fields property
// variables) and a condition reported with a few fields changed, next to a
// node-less notification doing the same. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/server/addressspaceenums.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariabletype.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/recordlist.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Set-up steps go through this check, which also works in builds where assert is compiled out. The
// first failure prints its step and aborts the whole process, so no figures are reported for a
// space that was only partly built. The calls inside its argument have effects of their own, so
// they must stay evaluated in every build.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "event bench set-up failed: %s\n", what);
        std::abort();
    }
}

// Overrides the delivery call with a bare increment, so a write measured through these items
// carries the cost of finding and calling each item, and nothing of what the base class does with
// a value.
class CountingItem : public QxServerDataChangeMonitoredItem {
public:
    tagEnumStatusCode dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) override {
        ++count;
        return QxStatus(OpcUa_Good);
    }
    unsigned long long count = 0;
};

NodeIdStruct Numeric(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The small address space a benchmark runs on: the library's statics, a root and five reference
// types. Each benchmark declares it first, so it is destroyed last, after the nodes, items and
// events that the later locals hold.
struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    // Filled in the order of the constructor's rows, so types[i] is the type described by rows[i].
    // The subtype pass relies on this.
    std::vector<KwCmnPointer<QxServerReferenceType>> types;

    // Statics::init comes before anything else is made, and the root is put in as the static
    // instance before the first node is inserted. Unlike a root filled by initialize, this one
    // holds only what is added here and by the benchmark.
    Space() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        root = new QxServerAddressSpaceRoot();
        QxServerAddressSpaceRoot::m_instance = root.get();
        // References, NonHierarchicalReferences, HasEventSource, HasNotifier, HasSubtype.
        const unsigned int rows[][2] = {{31, 0}, {32, 31}, {45, 31}, {36, 32}, {48, 36}};
        // Each row is a type's number and its parent's, both in namespace 0. All five types are
        // inserted before any is linked, because the links are themselves HasSubtype references
        // and that type is one of the rows.
        for (const auto& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            Check(!QxStatusIsBad(type->setNodeId(Numeric(0, row[0]), false)), "type id");
            type->setIsAbstract_API(row[0] == 31 || row[0] == 32);
            type->setIsSymmetric_API(false);
            Check(!QxStatusIsBad(root->addNode(type.get())), "type insert");
            types.push_back(type);
        }
        const NodeIdStruct hasSubtype = Numeric(0, 45);
        // Starts at 1 because row 0, References, has no parent. The parent is found by comparing
        // NodeIds: for i = 4 the row is {48, 36}, so the scan stops at nothing until types[3],
        // whose id is 36, and adds HasNotifier below HasEventSource. A parent number that matches
        // no row would add no link and raise no failure, so a new row needs its parent in the
        // table.
        for (size_t i = 1; i < types.size(); ++i)
            for (const auto& parent : types)
                if (parent->getNodeId() == Numeric(0, rows[i][1]))
                    Check(!QxStatusIsBad(parent->addReference(types[i].get(), &hasSubtype, false)), "subtype");
    }
    // The Server object, notifying events.
    KwCmnPointer<QxServerObject> serverObject() {
        // Inserts a new node with the fixed id i=2253 at each call, so call it once per Space. The
        // Space keeps no pointer of its own to it: the caller holds the result and clears it
        // before the Space goes.
        KwCmnPointer<QxServerObject> server(new QxServerObject());
        server->m_nodeId.setNumeric_API(0, 2253);
        // Bit 0 of EventNotifier is SubscribeToEvents, which marks the object as a source of
        // events that clients can subscribe to.
        server->setEventNotifier(1);
        Check(!QxStatusIsBad(root->addNode(server.get())), "server");
        return server;
    }
    // The order matters: the type pointers go first, then the static instance, then this root
    // pointer, and the statics last. Members are released only after a destructor's body, so
    // without the explicit clear and null the types and the root would still be held when
    // Statics::uninit runs.
    ~Space() {
        types.clear();
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Statics::uninit();
    }
};

// Measures one write to a variable as the number of its data-change items grows. Registration
// happens before the timed loop and removal after it, so only setDataValue_API and the deliveries
// it makes are timed.
void ValueWrite(benchmark::State& state) {
    Space space;
    const int itemCount = static_cast<int>(state.range(0));
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(1, 1);
    Check(!QxStatusIsBad(space.root->addNode(variable.get())), "variable");
    std::vector<KwCmnPointer<CountingItem>> items;
    for (int i = 0; i < itemCount; ++i) {
        items.emplace_back(new CountingItem());
        Check(!QxStatusIsBad(variable->registerDataChangeMonitoredItem(items.back().get())), "item");
    }
    DataValueStruct value;
    int n = 0;
    for (auto _ : state) {
        // Counting up makes each write a change from the one before it, starting with 1, so a
        // write never repeats the value the variable already has.
        value.m_value.setInt32(++n);
        benchmark::DoNotOptimize(variable->setDataValue_API(&value));
    }
    // Items are deliveries, not writes: 1000 iterations with 100 items count as 100000. This lets
    // the cost per item be compared between the arguments.
    state.SetItemsProcessed(state.iterations() * itemCount);
    // The variable was given plain pointers, and the vector, declared after the variable, is
    // destroyed before it. Taking the items off here ends the registrations while both sides still
    // exist.
    for (auto& item : items) variable->unregisterDataChangeMonitoredItem(item.get());
}
BENCHMARK(ValueWrite)->Arg(1)->Arg(100)->Arg(10000);

// Measures how the cost of a report grows with the distance between the reporting object and the
// Server object, where the items sit. The number of items is fixed at 1000, so a difference
// between the arguments comes from the chain's length.
void EventThroughNotifierChain(benchmark::State& state) {
    Space space;
    const int depth = static_cast<int>(state.range(0));
    KwCmnPointer<QxServerObject> server = space.serverObject();
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    for (int i = 0; i < 1000; ++i) {
        items.emplace_back(new QxServerEventMonitoredItem());
        Check(!QxStatusIsBad(items.back()->attachToNode(server.get())), "event item");
        // Taking nothing: the walk and the delivery are measured, not the queues.
        items.back()->setMonitoringMode(static_cast<tagEnumMonitoringMode>(0));
    }
    // Server -> 1 -> 2 -> ... -> depth, each a HasNotifier of the next.
    const NodeIdStruct hasNotifier = Numeric(0, 48);
    std::vector<KwCmnPointer<QxServerObject>> chain;
    // A plain pointer to the last link is enough, as the server pointer and the chain vector keep
    // the nodes alive. Growth of the vector moves its smart pointers, not the nodes they point to.
    QxServerObject* notifier = server.get();
    // Node i gets the id i in namespace 1 and is inserted in the root before it is referenced.
    // With depth 10, nodes 1 to 10 are made, the event is reported at node 10, and ten HasNotifier
    // steps lie between it and the Server object. The depth must be at least 1, because the
    // measured loop uses chain.back().
    for (int i = 1; i <= depth; ++i) {
        chain.emplace_back(new QxServerObject());
        chain.back()->m_nodeId.setNumeric_API(1, static_cast<unsigned int>(i));
        chain.back()->setEventNotifier(1);
        Check(!QxStatusIsBad(space.root->addNode(chain.back().get())), "chain node");
        Check(!QxStatusIsBad(notifier->addReference(chain.back().get(), &hasNotifier, false)), "HasNotifier");
        notifier = chain.back().get();
    }
    // One notification is made up front and reported again in every iteration, so building an
    // event is not part of the figure.
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    event->init_API(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(chain.back()->reportEvent_API(event.get()));
    // One item is one reported event, however many event items sit at the Server object, unlike
    // the count in ValueWrite.
    state.SetItemsProcessed(state.iterations());
    // The event items leave the Server object before any node is cleared. The chain and then the
    // server are cleared by hand while the Space, and with it the root, still exists.
    for (auto& item : items) item->disconnectFromNode();
    for (auto& node : chain) node->clear();
    server->clear();
}
BENCHMARK(EventThroughNotifierChain)->Arg(10)->Arg(100)->Arg(1000);

// ---- event items that filter and queue ----

FilterOperandStruct Field(const char* name) {
    // Names an event field the way a client does: a type definition (BaseEventType, i=2041), a
    // browse path of one name in namespace 0 from there, and the attribute to read, where 13 is
    // Value.
    SimpleAttributeOperandStruct operand;
    operand.m_typeDefinitionId = Numeric(0, 2041);
    operand.addBrowsePath(QualifiedNameStruct(name, 0));
    operand.m_attributeId = 13;
    FilterOperandStruct op;
    op.setSimpleAttributeOperand_API(&operand);
    return op;
}
FilterOperandStruct Literal(const ValueStruct& value) {
    LiteralOperandStruct literal;
    literal.m_value = value;
    FilterOperandStruct op;
    op.setLiteralOperand_API(&literal);
    return op;
}
// The index is a position in the where clause's element array, so it must be below the array's
// length. In MakeFilter each index is also higher than that of the element using it, which keeps
// the clause free of loops.
FilterOperandStruct Element(unsigned int index) {
    ElementOperandStruct element;
    element.m_index = index;
    FilterOperandStruct op;
    op.setElementOperand_API(&element);
    return op;
}
// Sizes the operand array to the list it is given, so the count and the allocation always agree.
// The array pointer is overwritten without releasing an earlier one, so call this once for each
// freshly allocated element.
void SetElement(ContentFilterElementStruct& element, int filterOperator, std::vector<FilterOperandStruct> operands) {
    element.m_filterOperator = filterOperator;
    element.m_filterOperands = RecordList::Allocate<FilterOperandStruct>(static_cast<unsigned int>(operands.size()));
    element.m_noOfFilterOperands = static_cast<unsigned int>(operands.size());
    for (size_t i = 0; i < operands.size(); ++i) element.m_filterOperands[i].set(operands[i]);
}

/* Five select clauses (EventId, EventType, SourceName, Time, Severity) and a
 * where clause of 10 elements that every benchmark event passes, a chain of
 * Ands over Severity >= 100, Severity < 1000, SourceName = "Boiler" and twice
 * not (Severity = 0). */
void MakeFilter(OpcUa_ExtensionObject& out) {
    EventFilterStruct filter;
    // The clauses have the same shape as the operands from Field. Their order fixes the order of
    // the fields in each queued event.
    for (const char* name : {"EventId", "EventType", "SourceName", "Time", "Severity"}) {
        SimpleAttributeOperandStruct clause;
        clause.m_typeDefinitionId = Numeric(0, 2041);
        clause.addBrowsePath(QualifiedNameStruct(name, 0));
        clause.m_attributeId = 13;
        Check(!QxStatusIsBad(filter.addSelectClause(clause)), "select clause");
    }
    ValueStruct low, high, zero, name;
    // The limits are UInt16 because that is the type of an event's Severity, so both sides of the
    // comparisons have the same type.
    low.setUInt16(100);
    high.setUInt16(1000);
    zero.setUInt16(0);
    name.setString("Boiler");
    ContentFilterStruct& where = filter.m_whereClause;
    where.m_elements = RecordList::Allocate<ContentFilterElementStruct>(10);
    where.m_noOfElements = 10;
    ContentFilterElementStruct* e = where.m_elements;
    // Element 0 is the root of the tree, and each And has a comparison or a Not on its left and
    // the rest of the chain on its right. For Severity 500 and SourceName "Boiler", elements 1, 3
    // and 5 are true, element 9 is false, and so 7 and 8 are true. As every left operand is true,
    // no And is decided by it alone, and the result depends on the whole chain.
    SetElement(e[0], EnumFilterOperator_And, {Element(1), Element(2)});
    SetElement(e[1], EnumFilterOperator_GreaterThanOrEqual, {Field("Severity"), Literal(low)});
    SetElement(e[2], EnumFilterOperator_And, {Element(3), Element(4)});
    SetElement(e[3], EnumFilterOperator_LessThan, {Field("Severity"), Literal(high)});
    SetElement(e[4], EnumFilterOperator_And, {Element(5), Element(6)});
    SetElement(e[5], EnumFilterOperator_Equals, {Field("SourceName"), Literal(name)});
    SetElement(e[6], EnumFilterOperator_And, {Element(7), Element(8)});
    SetElement(e[7], EnumFilterOperator_Not, {Element(9)});
    SetElement(e[8], EnumFilterOperator_Not, {Element(9)});
    // Shared by elements 7 and 8: an element may be named by more than one operand.
    SetElement(e[9], EnumFilterOperator_Equals, {Field("Severity"), Literal(zero)});
    // The filter is handed over as an extension object, the form setFilter takes. The caller
    // initializes it beforehand and clears it afterwards.
    Check(!QxStatusIsBad(filter.getOpcUaExtensionObject(out, PreferredLocales())), "filter record");
}

// Empties an item's queue and gives each entry back to the pool of field lists, since a dequeued
// entry belongs to the caller. The loop ends when nothing is left to report or when a dequeue
// returns anything but Good.
void Drain(QxServerEventMonitoredItem* item) {
    EventNotificationList::EventFieldList* entry = nullptr;
    while (item->hasEventNotificationsToReport() && item->dequeueEventNotification(&entry) == OpcUa_Good)
        SynchedReusableItemServer<EventNotificationList::EventFieldList>::giveBack(s_EventFieldListServer, entry);
}

// Measures events that are evaluated against the filter, have their fields selected and are
// queued. With one item the item is called directly; with more, the Server object hands the event
// to all of them.
void FilteredEvents(benchmark::State& state) {
    Space space;
    const int itemCount = static_cast<int>(state.range(0));
    KwCmnPointer<QxServerObject> server = space.serverObject();
    // BaseEventType, which the filter's operands name.
    KwCmnPointer<QxServerBaseNode> baseEventType(new QxServerBaseNode(QxNodeClass::ObjectType));
    baseEventType->m_nodeId.setNumeric_API(0, 2041);
    Check(!QxStatusIsBad(space.root->addNode(baseEventType.get())), "event type");
    OpcUa_ExtensionObject filter, result;
    // Both records live on the stack and must be initialized before use; they are cleared at the
    // end. The result record is reused for each setFilter call.
    OpcUa_ExtensionObject_Initialize(&filter);
    OpcUa_ExtensionObject_Initialize(&result);
    MakeFilter(filter);
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    for (int i = 0; i < itemCount; ++i) {
        items.emplace_back(new QxServerEventMonitoredItem());
        Check(!QxStatusIsBad(items.back()->attachToNode(server.get())), "event item");
        Check(items.back()->setFilter(filter, result) == OpcUa_Good, "filter");
        // At most 100 events arrive between two drains, so a queue of 1000 never fills and
        // overflow handling stays out of the figure.
        items.back()->setQueueSize(1000);
    }
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    const NodeIdStruct baseEvent = Numeric(0, 2041);
    // The event gets the type that the filter's operands name, and with the source name and
    // severity set below it passes the where clause.
    event->init_API(&baseEvent);
    event->setSourceName("Boiler");
    event->setSeverity(500);
    unsigned int n = 0;
    for (auto _ : state) {
        // One item alone is reached directly; many through the Object's delivery.
        if (itemCount == 1)
            benchmark::DoNotOptimize(items[0]->reportEvent_API(event.get(), true));
        else
            benchmark::DoNotOptimize(server->reportEvent_API(event.get()));
        // The counter is raised before the test, so draining happens after events 100, 200 and so
        // on. It lies inside the timed loop: its cost is spread over the events, and for 1000
        // items each drain visits every queue.
        if (++n % 100 == 0)
            for (auto& item : items) Drain(item.get());
    }
    // Up to 99 events can remain from after the last drain: 250 iterations leave 50. The check
    // therefore sets an upper limit on each queue and does not expect an empty one.
    for (auto& item : items) Check(item->getQueuedEventCount() <= 100, "every event passed and was drained");
    state.SetItemsProcessed(state.iterations());
    // Counts each item's share of an event, where items processed counts events: with 1000 items,
    // 500 events a second show as 500000 here.
    state.counters["item_events_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * itemCount, benchmark::Counter::kIsRate);
    for (auto& item : items) item->clear();
    server->clear();
    OpcUa_ExtensionObject_Clear(&filter);
    OpcUa_ExtensionObject_Clear(&result);
}
BENCHMARK(FilteredEvents)->Arg(1)->Arg(1000);

// ---- event nodes: a base event and a condition ----

/* The reference types that instantiation and property look-ups follow, and
 * BaseEventType (below BaseObjectType) with its nine Mandatory properties,
 * ConditionType below it; a NodeId manager for the members. */
struct EventTypes {
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    std::vector<KwCmnPointer<QxServerReferenceType>> types;
    // The root is given a plain pointer to this manager, so the benchmark sets the root's manager
    // to null before this struct is destroyed.
    KwCmnPointer<QxServerNodeIdManager> manager;

    explicit EventTypes(Space& space) {
        // HierarchicalReferences, HasChild, Aggregates, HasProperty, HasComponent, HasTypeDefinition,
        // HasModellingRule, with the parents they have among Space's types.
        const unsigned int rows[][2] = {{33, 31}, {34, 33}, {44, 34}, {46, 44}, {47, 44}, {40, 32}, {37, 32}};
        const NodeIdStruct hasSubtype = Numeric(0, 45);
        // A single pass is enough here because each row's parent exists already: 33, 40 and 37
        // hang below types that Space made, and 34, 44, 46 and 47 below an earlier row. For {46,
        // 44} the look-up finds Aggregates, added one row before. Keep parents ahead of children
        // when adding a row.
        for (const auto& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            Check(!QxStatusIsBad(type->setNodeId(Numeric(0, row[0]), false)), "type id");
            type->setIsAbstract_API(row[0] == 33 || row[0] == 34 || row[0] == 44);
            type->setIsSymmetric_API(false);
            Check(!QxStatusIsBad(space.root->addNode(type.get())), "type insert");
            types.push_back(type);
            const NodeIdStruct parentId = Numeric(0, row[1]);
            KwCmnPointer<QxServerBaseNode> parent = space.root->getNodeInternal(&parentId);
            Check(!parent.isNull(), "parent type");
            Check(!QxStatusIsBad(parent->addReference(type.get(), &hasSubtype, false)), "subtype");
        }
        // Node i=78 is the modelling rule Mandatory. It marks a declaration as one that each
        // instance of the type must have.
        KwCmnPointer<QxServerBaseNode> rule(new QxServerBaseNode(QxNodeClass::Object));
        rule->m_nodeId.setNumeric_API(0, 78);
        Check(!QxStatusIsBad(space.root->addNode(rule.get())), "rule");
        nodes.push_back(rule);
        KwCmnPointer<QxServerVariableType> propertyType(new QxServerVariableType());
        propertyType->m_nodeId.setNumeric_API(0, 68);
        Check(!QxStatusIsBad(space.root->addNode(propertyType.get())), "PropertyType");
        nodes.push_back(propertyType.get());
        // Built from the top down, since objectType links each type to a base that must already be
        // in the space.
        KwCmnPointer<QxServerBaseNode> baseObject = objectType(space, 58, nullptr);
        KwCmnPointer<QxServerBaseNode> baseEvent = objectType(space, 2041, baseObject.get());
        objectType(space, 2782, baseEvent.get());
        const struct {
            unsigned int id;
            const char* name;
        } properties[] = {{2042, "EventId"},   {2043, "EventType"}, {2044, "SourceNode"},
                          {2045, "SourceName"}, {2046, "Time"},      {2047, "ReceiveTime"},
                          {3190, "LocalTime"},  {2050, "Message"},   {2051, "Severity"}};
        const NodeIdStruct hasTypeDefinition = Numeric(0, 40), hasModellingRule = Numeric(0, 37),
                           hasProperty = Numeric(0, 46);
        // Each declaration is inserted first and then gets the three links that make it a
        // Mandatory property: its type definition PropertyType, its modelling rule, and
        // HasProperty from BaseEventType. ConditionType is given no declarations of its own and
        // relies on those of its supertype.
        for (const auto& p : properties) {
            KwCmnPointer<QxServerVariable> declaration(new QxServerVariable());
            declaration->m_nodeId.setNumeric_API(0, p.id);
            QualifiedNameStruct browseName(p.name, 0);
            declaration->setBrowseName_API(&browseName);
            Check(!QxStatusIsBad(space.root->addNode(declaration.get())), "declaration");
            Check(!QxStatusIsBad(declaration->addReference(propertyType.get(), &hasTypeDefinition, false)), "type");
            Check(!QxStatusIsBad(declaration->addReference(rule.get(), &hasModellingRule, false)), "rule");
            Check(!QxStatusIsBad(baseEvent->addReference(declaration.get(), &hasProperty, false)), "property");
            nodes.push_back(declaration.get());
        }
        manager = new QxServerNodeIdManager();
        Check(!QxStatusIsBad(manager->setIdentifierType(static_cast<tagEnumIdentifierType>(0))), "manager");
        // This must be done before an event node is initialized, because the property variables
        // made for the node need NodeIds.
        space.root->setNodeIdManager(manager.get());
    }
    // Inserts an object type and, unless base is null, links it below base. The nodes vector keeps
    // a pointer to it, so a caller may ignore the result, as is done for ConditionType.
    KwCmnPointer<QxServerBaseNode> objectType(Space& space, unsigned int number, QxServerBaseNode* base) {
        KwCmnPointer<QxServerObjectType> t(new QxServerObjectType());
        t->m_nodeId.setNumeric_API(0, number);
        Check(!QxStatusIsBad(space.root->addNode(t.get())), "object type");
        if (base != nullptr) {
            const NodeIdStruct hasSubtype = Numeric(0, 45);
            Check(!QxStatusIsBad(base->addReference(t.get(), &hasSubtype, false)), "object subtype");
        }
        nodes.push_back(t.get());
        return KwCmnPointer<QxServerBaseNode>(t.get());
    }
};

/* One report of an event with its Severity and Message changed first, from
 * an Object below the Server object whose 10 event items are Disabled (the
 * event's own fields and its way are measured, not the queues). Arg 0: a
 * node-less notification; 1: a base event node (fields are property
 * variables, the EventId a GUID kept from the first report); 2: a condition
 * (a new 4-byte EventId entered in the registry at each report) among 1000
 * registered ones. */
void EventNodeReport(benchmark::State& state) {
    // The Space and the Server object stay outside the inner block, so that the type nodes, the
    // source and the events are all gone before the server is cleared and the Space is taken down.
    Space space;
    KwCmnPointer<QxServerObject> server = space.serverObject();
    {
        // Declared first in the block and so destroyed last in it, after the events and items that
        // were made with its types.
        EventTypes types(space);
        KwCmnPointer<QxServerObject> source(new QxServerObject());
        source->m_nodeId.setNumeric_API(1, 1);
        source->setEventNotifier(1);
        Check(!QxStatusIsBad(space.root->addNode(source.get())), "source");
        const NodeIdStruct hasNotifier = Numeric(0, 48);
        Check(!QxStatusIsBad(server->addReference(source.get(), &hasNotifier, false)), "HasNotifier");
        std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
        for (int i = 0; i < 10; ++i) {
            items.emplace_back(new QxServerEventMonitoredItem());
            Check(!QxStatusIsBad(items.back()->attachToNode(server.get())), "event item");
            items.back()->setMonitoringMode(static_cast<tagEnumMonitoringMode>(0));
        }
        const int kind = static_cast<int>(state.range(0));
        std::vector<KwCmnPointer<QxServerCondition>> others;
        KwCmnPointer<QxServerBaseEventNotification> notification;
        KwCmnPointer<QxServerBaseEvent> node;
        if (kind == 0) {
            notification = new QxServerBaseEventNotification();
        } else if (kind == 1) {
            node = new QxServerBaseEvent();
            Check(!QxStatusIsBad(node->init_API(nullptr)), "base event");
        } else {
            // Each of these is reported once before the measurement, which enters its EventId in
            // the registry. The measured condition then works against a registry that is already
            // filled, and making the 1000 nodes is not timed.
            for (int i = 0; i < 1000; ++i) {
                others.emplace_back(new QxServerCondition());
                Check(!QxStatusIsBad(others.back()->init_API(nullptr)), "condition");
                Check(!QxStatusIsBad(others.back()->report_API(source.get())), "condition report");
            }
            // Held through the base event pointer, so the measured loop uses the same calls for a
            // base event and for a condition.
            node = new QxServerCondition();
            Check(!QxStatusIsBad(node->init_API(nullptr)), "condition");
        }
        const LocalizedTextStruct message("tick");
        unsigned short severity = 0;
        for (auto _ : state) {
            // Runs through 1 to 999, then 0, and starts again, so two reports in a row never have
            // the same severity and the value stays within the range the standard allows at the
            // top.
            severity = static_cast<unsigned short>((severity + 1) % 1000);
            if (kind == 0) {
                notification->setSeverity(severity);
                notification->setMessage(message);
                benchmark::DoNotOptimize(notification->report_API(source.get()));
            } else {
                node->setSeverity_API(severity);
                node->setMessage_API(&message);
                benchmark::DoNotOptimize(node->report_API(source.get()));
            }
        }
        state.SetItemsProcessed(state.iterations());
        // Read before the nodes are cleared below, so it shows the registry's size as it was
        // during the measurement.
        state.counters["registered"] = static_cast<double>(EventRegistry::instance()->getEventMap().size());
        for (auto& item : items) item->disconnectFromNode();
        // The pointer is null in the notification case, where no event node was made.
        if (!node.isNull()) node->clear();
        for (auto& other : others) other->clear();
        source->clear();
        // The manager belongs to the types struct, which ends with this block, while the root
        // lives on. The event nodes are cleared first, while the root still has its manager.
        space.root->setNodeIdManager(nullptr);
    }
    server->clear();
}
BENCHMARK(EventNodeReport)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
