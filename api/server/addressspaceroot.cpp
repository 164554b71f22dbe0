/*
 * Puts an object interface over the core's address space root: node look-ups, creation of typed
 * instances, change brackets, bulk value writes and NodeSet2 export all pass through its core
 * handle. Public value objects go down as their internal records, and core objects that come back
 * are turned into typed twins by adopt. Constructing the root attaches the core's root and enters
 * the object in the singleton cell, which exists only while the library is loaded. New instances
 * are made in two steps, first the core object and then its twin through the Creator in force.
 * Statuses of the core are answered as tagEnumStatusCode.
 */
#include "api/server/addressspaceroot.h"

#include <new>

#include "api/creator.h"
#include "api/datatypedescription.h"
#include "api/pelluxstate.h"
#include "api/server/alarms.h"
#include "api/server/basenode.h"
#include "api/server/condition.h"
#include "api/server/shelving.h"
#include "api/server/history.h"
#include "api/server/nodeclasses.h"
#include "api/server/nodetwins.h"
#include "api/server/standins.h"
#include "api/server/variable.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "api/server/exportcustomnodes.h"
#include "nodeset2/UaNodeSet2Exporter.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

using NodeTwins::adopt;
using NodeTwins::outcome;

// Numeric identifier, in namespace 0, of the variable that setServiceLevel writes.
constexpr unsigned int cServiceLevel = 2267;

// The record still belongs to id, so the pointer is good only as long as id lives. Null passes
// through as null.
const NodeIdStruct* recordOf(const INodeId* id) {
    return id == nullptr ? nullptr : static_cast<const NodeIdStruct*>(id->getInternHandle());
}

// The node of that NodeId if its node class is nodeClass (0: any), as a twin of class T.
template <class T>
ObjectPointer<T> nodeOf(void* root, const INodeId* nodeId, unsigned int nodeClass) {
    // Stays null when there is no root, no id or no such node; all three end in the same null
    // answer, so a caller cannot tell them apart.
    void* node = nullptr;
    if (root != nullptr && nodeId != nullptr) QxSAddressSpaceRootGetNode(root, recordOf(nodeId), &node);
    if (node == nullptr) return ObjectPointer<T>();
    // Starts at 0, so if the core leaves it unset, a request for a particular class is refused and
    // not matched by accident.
    unsigned int found = 0;
    QxSBaseNodeGetNodeClass(node, &found);
    if (nodeClass != 0 && found != nodeClass) {
        // The look-up handed out a reference. On a mismatch no twin takes it over, so it has to be
        // given back here or the node would never be freed.
        QxBRelease(node);
        return ObjectPointer<T>();
    }
    return adopt<T>(node);
}

// For nodes the core has a getter of its own for, so neither a NodeId nor a node class is checked.
// Without a root the getter is not called and adopt receives null, which it therefore has to
// accept.
template <class T>
ObjectPointer<T> standard(unsigned int (*get)(void*, void**), void* root) {
    void* node = nullptr;
    if (root != nullptr) get(root, &node);
    return adopt<T>(node);
}

// The standard types whose instances have a class of their own, with the core and public makers.
struct InstanceClass {
    // Numeric identifier of the type in namespace 0; instanceClassOf compares it only after
    // checking the namespace and the identifier kind.
    unsigned int typeId;
    // Makes the bare core object; makeInstance calls it before the twin exists.
    void* (*construct)(void*, bool);
    // Wraps that core object through the Creator, so an application's own Creator decides which
    // class the twin has.
    Base* (*make)(Creator&, void*);
};

// One name yields both makers: (2041, BaseEvent) becomes the identifier 2041,
// QxSBaseEvent_Internal_Construct and a call of createServerBaseEvent. The lambda captures
// nothing, so it converts to a plain function pointer, and its stated return type Base* gives
// every entry the same signature although the Creator's functions may return different classes.
#define INSTANCE_CLASS(id, name) \
    {id, QxS##name##_Internal_Construct, [](Creator& c, void* h) -> Base* { return c.createServer##name(h); }}
// Searched by exact identifier, so the order of entries carries no meaning. Two types may share a
// class, as 2307 and 2309 both make a State. A type left out here gets no class of its own from
// createObjectInstance.
const InstanceClass cInstanceClasses[] = {
    INSTANCE_CLASS(2041, BaseEvent),
    INSTANCE_CLASS(2299, StateMachine),
    INSTANCE_CLASS(2307, State),
    INSTANCE_CLASS(2309, State),
    INSTANCE_CLASS(2310, Transition),
    INSTANCE_CLASS(2318, HistoricalDataConfiguration),
    INSTANCE_CLASS(2340, AggregateFunction),
    INSTANCE_CLASS(2771, FiniteStateMachine),
    INSTANCE_CLASS(2782, Condition),
    INSTANCE_CLASS(2881, AcknowledgeableCondition),
    INSTANCE_CLASS(2915, AlarmCondition),
    INSTANCE_CLASS(2929, ShelvedStateMachine),
    INSTANCE_CLASS(2955, LimitAlarm),
    INSTANCE_CLASS(9318, ExclusiveLimitStateMachine),
    INSTANCE_CLASS(9341, ExclusiveLimitAlarm),
    INSTANCE_CLASS(9482, ExclusiveLevelAlarm),
    INSTANCE_CLASS(9623, ExclusiveRateOfChangeAlarm),
    INSTANCE_CLASS(9764, ExclusiveDeviationAlarm),
    INSTANCE_CLASS(9906, NonExclusiveLimitAlarm),
    INSTANCE_CLASS(10060, NonExclusiveLevelAlarm),
    INSTANCE_CLASS(10214, NonExclusiveRateOfChangeAlarm),
    INSTANCE_CLASS(10368, NonExclusiveDeviationAlarm),
    INSTANCE_CLASS(10523, DiscreteAlarm),
    INSTANCE_CLASS(10637, OffNormalAlarm),
    INSTANCE_CLASS(10751, TripAlarm),
    INSTANCE_CLASS(11187, AggregateConfiguration),
};
#undef INSTANCE_CLASS

// Finds an entry for exactly this type and knows nothing of subtypes; createObjectInstance does
// the climbing. Identifier type 0 is numeric, so string, GUID and opaque identifiers are turned
// away before a number is asked for.
const InstanceClass* instanceClassOf(const INodeId* typeId) {
    if (typeId == nullptr || typeId->getNamespaceIndex() != 0 || typeId->getIdentifierType() != 0) return nullptr;
    unsigned int number = 0;
    if (QxStatusIsBad(typeId->getNumericIdentifier(&number))) return nullptr;
    for (const InstanceClass& c : cInstanceClasses)
        if (c.typeId == number) return &c;
    return nullptr;
}

/* The Object twin of a new core object of that class; null when the
 * Creator made none or one that is not an Object (the core object then
 * goes with the refused twin). */
ObjectPointer<Object> makeInstance(const InstanceClass& c) {
    Creator* creator = PelluxState::creator();
    // The core object is made even when no Creator is in force; the release further down then lets
    // it go.
    void* core = c.construct(nullptr, false);
    if (core == nullptr) return ObjectPointer<Object>();
    QxBAddRef(core);  // held while the Creator works
    Base* made = creator == nullptr ? nullptr : c.make(*creator, core);
    // The twin gets an owner before the cast. If it is not an Object, the cast gives null and this
    // pointer is what still releases the refused twin.
    ObjectPointer<Base> held(made);
    ObjectPointer<Object> object(dynamic_cast<Object*>(made));
    // Drops only the reference taken above; from here on the core object lives through its twin.
    QxBRelease(core);
    return object;
}

// The two-state texts in the order they are defined.
const struct {
    // Identifier in namespace 0 of the node whose text this is. Each pair lists the text of the
    // false state before that of the true one, as 9101 before 9100.
    unsigned int nodeId;
    const char* text;
} cTwoStateTexts[] = {
    {9101, "Unacknowledged"}, {9100, "Acknowledged"}, {9110, "Unconfirmed"}, {9109, "Confirmed"},
    {9168, "Inactive"},       {9167, "Active"},       {9177, "Unsuppressed"}, {9176, "Suppressed"},
    {9019, "Disabled"},       {9018, "Enabled"},      {11111, "False"},       {11110, "True"},
};

// The statuses the core handed back (freed here) into results, in input order.
void takeResults(unsigned int* statuses, size_t count, std::vector<tagEnumStatusCode>* results) {
    // Results stay as they are when the core handed back no array, so after setMany has cleared
    // them an empty list means there are no single statuses.
    if (results != nullptr && statuses != nullptr)
        for (size_t i = 0; i < count; ++i) results->push_back(QxStatus(statuses[i]));
    // Runs even when the caller wanted no results, since the array belongs to this side once the
    // core has handed it over.
    QxFreeMemory(statuses);
}

// Shared by the writes by NodeId and by variable: Entry is what the caller passes, Core is what
// the core's function takes for it, and coreOf converts one into the other. Entries and values
// pair up by index, so two lists of different length are refused before anything is written.
template <class Entry, class Core, class CoreOf>
tagEnumStatusCode setMany(void* root, const std::vector<Entry*>& entries, const std::vector<const IDataValue*>& values,
                          std::vector<tagEnumStatusCode>* results, CoreOf coreOf,
                          unsigned int (*set)(void*, unsigned int, Core*, const DataValueStruct**, unsigned int**)) {
    // Cleared before the checks, so a refused call leaves no statuses of an earlier one behind.
    if (results != nullptr) results->clear();
    if (entries.size() != values.size()) return QxStatus(OpcUa_BadInvalidArgument);
    // A null entry would reach the core as a record it reads: nothing is written then.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == nullptr || values[i] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const size_t n = entries.size();
    // An empty request still asks for one element: an allocator may answer null for zero bytes,
    // which would look like being out of memory. With 3 entries both arrays have 3 places; with
    // none they have 1 unused place and the core is called with a count of 0.
    Core* cores = static_cast<Core*>(QxAllocateMemory(sizeof(Core) * (n == 0 ? 1 : n)));
    const DataValueStruct** records =
        static_cast<const DataValueStruct**>(QxAllocateMemory(sizeof(DataValueStruct*) * (n == 0 ? 1 : n)));
    if (cores == nullptr || records == nullptr) {
        // One of the two may have succeeded, so both are freed; the other is null, which
        // QxFreeMemory has to accept.
        QxFreeMemory(cores);
        QxFreeMemory(records);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    for (size_t i = 0; i < n; ++i) {
        // Both arrays only borrow pointers into the caller's objects, so entries and values must
        // stay alive and unchanged until the core's call returns.
        cores[i] = coreOf(entries[i]);
        records[i] = static_cast<const DataValueStruct*>(values[i]->getInternHandle());
    }
    unsigned int* statuses = nullptr;
    // The core gets a place for the status array only when the caller wants results; with null
    // there is nothing to hand back or free.
    const tagEnumStatusCode status =
        QxStatus(set(root, static_cast<unsigned int>(n), cores, records, results != nullptr ? &statuses : nullptr));
    takeResults(statuses, n, results);
    // Only the arrays go; the records and handles they pointed to still belong to the caller's
    // objects.
    QxFreeMemory(cores);
    QxFreeMemory(records);
    return status;
}

}  // namespace

// ---------------------------------------------------------------- the singleton

AddressSpaceRoot::AddressSpaceRoot() { takeCoreRoot(); }
// The handle is ignored: there is one core root, and both this constructor and the default one
// attach to it.
AddressSpaceRoot::AddressSpaceRoot(void*) { takeCoreRoot(); }
// Leaves out takeCoreRoot, so such an object neither attaches the core's root here nor replaces
// the singleton.
AddressSpaceRoot::AddressSpaceRoot(bool) {}
AddressSpaceRoot::~AddressSpaceRoot() {}

// Attaches first and publishes second, so the cell does not receive a root that has yet to get its
// core handle. Storing releases the root held before, and instance() then finds this object in the
// cell and does not store it again. When the library is not loaded the cell is null and only the
// attaching happens.
void AddressSpaceRoot::takeCoreRoot() {
    attachCore(QxSAddressSpaceRootGetHandle(false));
    PelluxState::store(PelluxState::addressSpaceRootCell(), this);
}

// Goes through instance(), so even read-only access creates the root when there is none yet. The
// answer is null when the library is not loaded or no root could be made.
ObjectPointer<const AddressSpaceRoot> AddressSpaceRoot::constInstance() {
    return ObjectPointer<const AddressSpaceRoot>(instance().get());
}

// ---------------------------------------------------------------- the application's decisions

tagEnumStatusCode AddressSpaceRoot::createNodeId(NodeId& id, tagEnumIdentifierType identifierType,
                                                 unsigned short namespaceIndex) {
    // The core writes the new identifier straight into id's own record, so whatever id held before
    // is replaced.
    return QxStatus(QxCreateNodeId(static_cast<NodeIdStruct*>(id.getInternHandle()),
                                   static_cast<unsigned int>(identifierType), namespaceIndex));
}

// Generates the identifier in a local NodeId first, so the node keeps its old one when generation
// fails. The status of setNodeId is answered as it is.
tagEnumStatusCode AddressSpaceRoot::createNodeId(BaseNode* node, tagEnumIdentifierType identifierType,
                                                 unsigned short namespaceIndex) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NodeId id;
    const tagEnumStatusCode status = createNodeId(id, identifierType, namespaceIndex);
    if (QxStatusIsBad(status)) return status;
    return node->setNodeId(id);
}

// Climbs from type through its base types until one has an entry in cInstanceClasses. A type in
// namespace 2 derived from 10637 finds nothing for itself, moves to its base type and yields an
// OffNormalAlarm. The object is emptied first, so a failure never leaves an earlier instance in
// it.
tagEnumStatusCode AddressSpaceRoot::createObjectInstance(ObjectType* type, ObjectPointer<Object>& object) {
    object = nullptr;
    if (type == nullptr || type->getNodeId()->isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    ObjectPointer<ObjectType> current(type);
    while (current.get() != nullptr) {
        const InstanceClass* c = instanceClassOf(current->getNodeId());
        if (c != nullptr) {
            object = makeInstance(*c);
            // When the Creator makes no usable twin the climb goes on, so a refused 10637 can
            // still end as an instance of a base type's class.
            if (object.get() != nullptr) return QxStatus(OpcUa_Good);
        } else if (current->getNodeId()->getNamespaceIndex() == 0 && current->getNodeId()->getIdentifierType() == 0) {
            // A standard type without a class of its own: the caller makes a plain Object.
            return QxStatus(OpcUa_BadInternalError);
        }
        // Reached by types outside the numeric identifiers of namespace 0 and by listed types
        // whose instance could not be made.
        current = current->getBaseType();
    }
    // The chain ended without a type that could be instantiated.
    return QxStatus(OpcUa_BadInternalError);
}

unsigned int AddressSpaceRoot::onModelDesignerMethod(const INodeId*, const std::vector<Value>&) { return 0; }
unsigned int AddressSpaceRoot::onResetAddressSpace() { return 0; }

tagEnumStatusCode AddressSpaceRoot::defineTranslations() {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (const auto& entry : cTwoStateTexts) {
        status = BaseNode::defineTranslation(NodeId(0, entry.nodeId), static_cast<tagEnumAttributeId>(13), entry.text,
                                             "");
        // Stops at the first bad status; the texts defined before it stay defined.
        if (QxStatusIsBad(status)) return status;
    }
    return status;
}

// Does nothing with the nodes; no version is changed here.
void AddressSpaceRoot::onIncrementNodeVersion(const std::vector<BaseNode*>&) {}
void AddressSpaceRoot::onValidateError(const INodeId*, unsigned short, const std::string&) {}

// ---------------------------------------------------------------- look-ups

ObjectPointer<BaseNode> AddressSpaceRoot::getNode(const INodeId* id) { return nodeOf<BaseNode>(getCoreHandle(), id, 0); }
// Same look-up as the other overload; only the twin handed out is const.
ObjectPointer<const BaseNode> AddressSpaceRoot::getNode(const INodeId* id) const {
    return nodeOf<const BaseNode>(getCoreHandle(), id, 0);
}
// The typed getters pass the node class as its OPC UA bit: 1 Object, 2 Variable, 4 Method, 8
// ObjectType, 16 VariableType, 32 ReferenceType, 64 DataType. Asking getObject for a variable's
// NodeId finds class 2 where 1 is wanted and answers null.
ObjectPointer<Object> AddressSpaceRoot::getObject(const INodeId* id) { return nodeOf<Object>(getCoreHandle(), id, 1); }
ObjectPointer<const Object> AddressSpaceRoot::getObject(const INodeId* id) const {
    return nodeOf<const Object>(getCoreHandle(), id, 1);
}
ObjectPointer<Variable> AddressSpaceRoot::getVariable(const INodeId* id) {
    return nodeOf<Variable>(getCoreHandle(), id, 2);
}
ObjectPointer<const Variable> AddressSpaceRoot::getVariable(const INodeId* id) const {
    return nodeOf<const Variable>(getCoreHandle(), id, 2);
}
ObjectPointer<Method> AddressSpaceRoot::getMethod(const INodeId* id) { return nodeOf<Method>(getCoreHandle(), id, 4); }
ObjectPointer<const Method> AddressSpaceRoot::getMethod(const INodeId* id) const {
    return nodeOf<const Method>(getCoreHandle(), id, 4);
}
ObjectPointer<ObjectType> AddressSpaceRoot::getObjectType(const INodeId* id) {
    return nodeOf<ObjectType>(getCoreHandle(), id, 8);
}
ObjectPointer<const ObjectType> AddressSpaceRoot::getObjectType(const INodeId* id) const {
    return nodeOf<const ObjectType>(getCoreHandle(), id, 8);
}
ObjectPointer<VariableType> AddressSpaceRoot::getVariableType(const INodeId* id) {
    return nodeOf<VariableType>(getCoreHandle(), id, 16);
}
ObjectPointer<const VariableType> AddressSpaceRoot::getVariableType(const INodeId* id) const {
    return nodeOf<const VariableType>(getCoreHandle(), id, 16);
}
ObjectPointer<ReferenceType> AddressSpaceRoot::getReferenceType(const INodeId* id) {
    return nodeOf<ReferenceType>(getCoreHandle(), id, 32);
}
ObjectPointer<const ReferenceType> AddressSpaceRoot::getReferenceType(const INodeId* id) const {
    return nodeOf<const ReferenceType>(getCoreHandle(), id, 32);
}
ObjectPointer<DataType> AddressSpaceRoot::getDataType(const INodeId* id) {
    return nodeOf<DataType>(getCoreHandle(), id, 64);
}
ObjectPointer<const DataType> AddressSpaceRoot::getDataType(const INodeId* id) const {
    return nodeOf<const DataType>(getCoreHandle(), id, 64);
}

// Null when the id names no node or one that is not a DataType, as getDataType has already sorted
// those out.
ObjectPointer<DataTypeDescription> AddressSpaceRoot::getDataTypeDescription(const INodeId& dataTypeId) const {
    ObjectPointer<const DataType> type = getDataType(&dataTypeId);
    return type.get() == nullptr ? ObjectPointer<DataTypeDescription>() : type->getDataTypeDescription();
}

// Looks up by event id and not by NodeId, so no node class is checked. The pointer stays null when
// there is no root or the core finds no event.
ObjectPointer<BaseNode> AddressSpaceRoot::getEvent(const ByteString& eventId) {
    void* event = nullptr;
    if (getCoreHandle() != nullptr)
        QxSAddressSpaceRootGetEvent(getCoreHandle(), static_cast<const ByteStringStruct*>(eventId.getInternHandle()),
                                    &event);
    return adopt<BaseNode>(event);
}

ObjectPointer<BaseNode> AddressSpaceRoot::getRoot() {
    return standard<BaseNode>(QxSAddressSpaceRootGetRoot, getCoreHandle());
}
ObjectPointer<const BaseNode> AddressSpaceRoot::getRoot() const {
    return standard<const BaseNode>(QxSAddressSpaceRootGetRoot, getCoreHandle());
}
ObjectPointer<Object> AddressSpaceRoot::getObjectsFolder() {
    return standard<Object>(QxSAddressSpaceRootGetObjectsFolder, getCoreHandle());
}
ObjectPointer<const Object> AddressSpaceRoot::getObjectsFolder() const {
    return standard<const Object>(QxSAddressSpaceRootGetObjectsFolder, getCoreHandle());
}
ObjectPointer<Object> AddressSpaceRoot::getServerObject() {
    return standard<Object>(QxSAddressSpaceRootGetServerObject, getCoreHandle());
}
ObjectPointer<const Object> AddressSpaceRoot::getServerObject() const {
    return standard<const Object>(QxSAddressSpaceRootGetServerObject, getCoreHandle());
}

// Folds every failure of createObjectInstance into null. Use that method directly where a bad
// argument has to be told from a type without a class.
ObjectPointer<Object> AddressSpaceRoot::createObject(ObjectType* type) {
    ObjectPointer<Object> object;
    if (createObjectInstance(type, object) != 0) return ObjectPointer<Object>();
    return object;
}

// ---------------------------------------------------------------- namespaces and servers

namespace {
// The namespace or server table; null unless the core answers Good.
ObjectPointer<StringTable> tableOf(unsigned int (*get)(void*, void**), void* root) {
    void* table = nullptr;
    // Anything but plain Good counts as failure, an uncertain status included. A table set in
    // spite of that is released, so its reference does not leak.
    if (get(root, &table) != OpcUa_Good) {
        QxBRelease(table);
        return ObjectPointer<StringTable>();
    }
    return adopt<StringTable>(table);
}

tagEnumStatusCode addTo(unsigned int (*add)(void*, const char*, unsigned short*, unsigned int*), void* root,
                        const std::string& uri, unsigned short* index) {
    unsigned short added = 0;
    // Preset to a bad status, so a call that returns without setting it is not taken for a
    // success.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = add(root, uri.c_str(), &added, &status);
    // Written on failure too: the index is then 0 unless the core set it. A caller that does not
    // need it passes null.
    if (index != nullptr) *index = added;
    return outcome(call, status);
}
}  // namespace

ObjectPointer<StringTable> AddressSpaceRoot::getNamespaces() const {
    return tableOf(QxSAddressSpaceRootGetNamespaces, getCoreHandle());
}
ObjectPointer<StringTable> AddressSpaceRoot::getServerUris() const {
    return tableOf(QxSAddressSpaceRootGetServerUris, getCoreHandle());
}
tagEnumStatusCode AddressSpaceRoot::addNamespace(const std::string& uri, unsigned short* index) {
    return addTo(QxSAddressSpaceRootAddNamespace, getCoreHandle(), uri, index);
}
tagEnumStatusCode AddressSpaceRoot::addServerUri(const std::string& uri, unsigned short* index) {
    return addTo(QxSAddressSpaceRootAddServerUri, getCoreHandle(), uri, index);
}

tagEnumStatusCode AddressSpaceRoot::getOstrikNamespaceIndex(unsigned short* index) const {
    return QxStatus(QxSAddressSpaceRootGetOstrikNamespaceIndex(getCoreHandle(), index));
}

// ---------------------------------------------------------------- changes, validation and values

tagEnumStatusCode AddressSpaceRoot::beginModelChange() {
    return QxStatus(QxSAddressSpaceRootBeginModelChange(getCoreHandle()));
}

namespace {
// The model and semantics changes differ only in the core function passed as end.
tagEnumStatusCode endChange(unsigned int (*end)(void*, const LocalizedTextStruct*, unsigned short), void* root,
                            const ILocalizedText* message, unsigned short severity) {
    // A refused null message never reaches the core, so the change begun earlier is not ended by
    // this call.
    if (message == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(end(root, static_cast<const LocalizedTextStruct*>(message->getInternHandle()), severity));
}
}  // namespace

tagEnumStatusCode AddressSpaceRoot::endModelChange(const ILocalizedText* message, unsigned short severity) {
    return endChange(QxSAddressSpaceRootEndModelChange, getCoreHandle(), message, severity);
}

// Opens a bracket separate from that of the model change; endSemanticsChange closes it and
// supplies the message and severity.
tagEnumStatusCode AddressSpaceRoot::beginSemanticsChange() {
    return QxStatus(QxSAddressSpaceRootBeginSemanticsChange(getCoreHandle()));
}

tagEnumStatusCode AddressSpaceRoot::endSemanticsChange(const ILocalizedText* message, unsigned short severity) {
    return endChange(QxSAddressSpaceRootEndSemanticsChange, getCoreHandle(), message, severity);
}

tagEnumStatusCode AddressSpaceRoot::validate() { return QxStatus(QxSAddressSpaceRootValidate(getCoreHandle())); }

tagEnumStatusCode AddressSpaceRoot::setVariableDataValues(const std::vector<const INodeId*>& nodeIds,
                                                          const std::vector<const IDataValue*>& values,
                                                          std::vector<tagEnumStatusCode>* results) {
    // Each NodeId is passed as its record, so the core finds the variables itself.
    return setMany<const INodeId, const NodeIdStruct*>(getCoreHandle(), nodeIds, values, results, recordOf,
                                                       QxSAddressSpaceSetVariableDataValues);
}

tagEnumStatusCode AddressSpaceRoot::setVariableDataValues(const std::vector<Variable*>& variables,
                                                          const std::vector<const IDataValue*>& values,
                                                          std::vector<tagEnumStatusCode>* results) {
    // Hands over the core handles the twins already hold, so no NodeId is involved.
    return setMany<Variable, void*>(
        getCoreHandle(), variables, values, results, [](Variable* v) -> void* { return v->getCoreHandle(); },
        QxSAddressSpaceSetVariableDataValuesByVar);
}

// Writes a complete DataValue to the core's variable, level and time together, so the new level
// carries the moment it was set. The look-up also checks the node class, and a missing node is
// answered with BadInternalError.
tagEnumStatusCode AddressSpaceRoot::setServiceLevel(unsigned char level) {
    const NodeId id(0, cServiceLevel);
    ObjectPointer<Variable> variable = getVariable(&id);
    if (variable.get() == nullptr) return QxStatus(OpcUa_BadInternalError);
    DataValue value;
    value.getValue()->setUInt8(level);
    // Source time is the current UTC time, taken at each call, even when the level is unchanged.
    value.setSourceTimestamp(DateTime::getUtcNow());
    return QxStatus(QxSVariableSetDataValue(variable->getCoreHandle(),
                                            static_cast<const DataValueStruct*>(value.getInternHandle())));
}

// Takes a lock of the core that receives no root handle, so it is not limited to this object.
// Every lock needs its unlock, on early returns and exceptions as well.
void AddressSpaceRoot::lock() const { QxLockLifetimeSemaphore(); }
void AddressSpaceRoot::unlock() const { QxUnlockLifetimeSemaphore(); }

// ---------------------------------------------------------------- NodeSet2 files and modeling

unsigned int AddressSpaceRoot::exportNodes(const std::vector<std::string>& namespaceUris, const std::string& fileName) {
    // Same export with no extensions to add.
    return exportNodes(namespaceUris, fileName, std::vector<ByteString>());
}
unsigned int AddressSpaceRoot::exportNodes(const std::vector<std::string>& namespaceUris, const std::string& fileName,
                                           const std::vector<ByteString>& extensions) {
    // The last argument is an empty std::function; calling one throws std::bad_function_call, so
    // the exporter has to test it before use.
    return NodeSet2Export::UaNodeSet2Exporter::run(*this, namespaceUris, fileName, extensions,
                                                   std::function<bool()>());
}

void AddressSpaceRoot::handleExportCustomNodes(
    ObjectPointer<NodeSet2Export::ExportCustomNodesTransaction> transaction) {
    // Completes the transaction at once with Good and adds no nodes of its own; a null transaction
    // is ignored.
    if (transaction.get() != nullptr) transaction->complete(ModelDesignerStatus_Good);
}

}  // namespace Server
}  // namespace Velquin
