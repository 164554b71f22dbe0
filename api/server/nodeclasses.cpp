/*
 * Ties each node class handle to its core node and moves attribute values between the two. A
 * default constructor builds a core node for the new handle, the void* form wraps an existing one,
 * and both leave the handle's views pointing at records inside the core. Getters then read through
 * those views or ask the core, while setters of viewed attributes also pass the view and its
 * handle getter, so that the view can be bound anew. The reference iterator follows the same
 * pattern, with one view that shows whichever reference the walk has reached.
 */
#include "api/server/nodeclasses.h"

#include <new>

#include "api/datatypedescription.h"
#include "api/server/nodetwins.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerHistoryReadApi.h"
#include "capi/QxServerNodeClassApi.h"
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
using NodeTwins::rebind;
using NodeTwins::setViewed;

// A new handle of class T with its own core node, in an ObjectPointer; null when memory is exhausted.
template <class T>
ObjectPointer<T> made() {
    // With nothrow a failed allocation gives a null pointer and the constructor is not run, so
    // callers of create() must test the result.
    return ObjectPointer<T>(new (std::nothrow) T());
}

// Shared by the const and non-const getBaseType, which differ only in T. The status of get is
// dropped: base stays null when there is no core node or get writes nothing, and adopt then
// receives null.
template <class T>
ObjectPointer<T> baseTypeOf(unsigned int (*get)(void*, void**), void* core) {
    void* base = nullptr;
    if (core != nullptr) get(core, &base);
    return adopt<T>(base);
}

// The record still belongs to id, so the result is good only while id lives. A null id gives null
// instead of a virtual call through a null pointer.
const NodeIdStruct* nodeIdRecord(const INodeId* id) {
    return id == nullptr ? nullptr : static_cast<const NodeIdStruct*>(id->getInternHandle());
}

}  // namespace

// ---------------------------------------------------------------- Object

Object::Object() : BaseNode(true) { adoptCore(QxSObject_Internal_Construct(this, false)); }
Object::Object(void* core) : BaseNode(core) { initMembers(); }
// The bool only selects this overload; its value is ignored. A derived class that uses it has to
// attach its own core node and then bind the views, as no core call is made here.
Object::Object(bool) : BaseNode(true) {}
Object::~Object() {}
ObjectPointer<Object> Object::create() { return made<Object>(); }
void Object::initMembers() { BaseNode::initMembers(); }

tagEnumStatusCode Object::getTypeNodeId(NodeId* out) const {
    // Tested first because the record of out is fetched by a virtual call on it.
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Starts as a bad status, so a core call that fails before writing it cannot look like
    // success. outcome receives both the call's own result and this status.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call =
        QxSBaseNodeGetTypeNode(getCoreHandle(), static_cast<NodeIdStruct*>(out->getInternHandle()), &status);
    return outcome(call, status);
}

tagEnumStatusCode Object::handleHistoryReadEventRequest(HistoryReadEventTransaction*,
                                                        HistoryReadEventRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The status goes into the request before complete() finishes it. The client's result is this
    // GoodNoData; the Good returned below only tells the caller that the request was dealt with.
    QxSHistoryReadEventRequestSetStatusCode(request->getCoreHandle(), OpcUa_GoodNoData);
    request->complete();
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- ObjectType

ObjectType::ObjectType() : BaseNode(true) { adoptCore(QxSObjectType_Internal_Construct(this, false)); }
ObjectType::ObjectType(void* core) : BaseNode(core) { initMembers(); }
ObjectType::ObjectType(bool) : BaseNode(true) {}
ObjectType::~ObjectType() {}
ObjectPointer<ObjectType> ObjectType::create() { return made<ObjectType>(); }
void ObjectType::initMembers() { BaseNode::initMembers(); }

ObjectPointer<ObjectType> ObjectType::getBaseType() {
    return baseTypeOf<ObjectType>(QxSObjectTypeGetBaseType, getCoreHandle());
}
ObjectPointer<const ObjectType> ObjectType::getBaseType() const {
    return baseTypeOf<const ObjectType>(QxSObjectTypeGetBaseType, getCoreHandle());
}

// ---------------------------------------------------------------- DataType

DataType::DataType() : BaseNode(true) { adoptCore(QxSDataType_Internal_Construct(this, false)); }
DataType::DataType(void* core) : BaseNode(core) { initMembers(); }
DataType::DataType(bool) : BaseNode(true) {}
DataType::~DataType() {}
ObjectPointer<DataType> DataType::create() { return made<DataType>(); }
void DataType::initMembers() { BaseNode::initMembers(); }

ObjectPointer<DataTypeDescription> DataType::getDataTypeDescription() const {
    void* description = nullptr;
    // Without a core node the call is skipped and description stays null, the same answer as for a
    // data type that has none.
    if (getCoreHandle() != nullptr) QxSDataTypeGetDataTypeDescription(getCoreHandle(), &description);
    return adopt<DataTypeDescription>(description);
}

// A null description is handed to the core as a null handle rather than dereferenced here. The
// four ids are references, so their records are always fetched. status starts as BadInternalError
// for the case that the core never writes it.
tagEnumStatusCode DataType::setDataTypeDescription(ObjectPointer<DataTypeDescription> description,
                                                   const INodeId& descriptionId, const INodeId& encodingId,
                                                   const INodeId& dictionaryId, const INodeId& enumValuesId) {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSDataTypeSetDataTypeDescription(
        getCoreHandle(), description.get() == nullptr ? nullptr : description->getCoreHandle(),
        nodeIdRecord(&descriptionId), nodeIdRecord(&encodingId), nodeIdRecord(&dictionaryId),
        nodeIdRecord(&enumValuesId), &status);
    return outcome(call, status);
}

tagEnumStatusCode DataType::removeDataTypeDescription() {
    return QxStatus(QxSDataTypeRemoveDataTypeDescription(getCoreHandle()));
}

// ---------------------------------------------------------------- ReferenceType

ReferenceType::ReferenceType() : BaseNode(true) {
    // The core node must be attached first, since bindInverseName asks getCoreHandle() for the
    // record to view.
    adoptCore(QxSReferenceType_Internal_Construct(this, false));
    bindInverseName();
}
ReferenceType::ReferenceType(void* core) : BaseNode(core) { bindInverseName(); }
ReferenceType::ReferenceType(bool) : BaseNode(true) {}
ReferenceType::~ReferenceType() {}
ObjectPointer<ReferenceType> ReferenceType::create() { return made<ReferenceType>(); }

// For a derived class that began with the bool constructor: call it once the core node is
// attached, or m_inverseName stays unbound.
void ReferenceType::initMembers() {
    BaseNode::initMembers();
    bindInverseName();
}

// The core may answer a null handle here; the view is then left without a record, and
// getInverseName tests for that.
void ReferenceType::bindInverseName() { m_inverseName.initInner(QxSReferenceTypeGetInverseNameHandle(getCoreHandle())); }

// The pointer answered is to the member itself, so it lives as long as this handle, but its text
// can change with a later setInverseName.
const ILocalizedText* ReferenceType::getInverseName() const {
    return m_inverseName.getInternHandle() == nullptr ? nullptr : &m_inverseName;
}

tagEnumStatusCode ReferenceType::setInverseName(const ILocalizedText* inverseName) {
    // The handle getter and the view go along with the setter because the core may hold the name
    // in another record after the change.
    return setViewed(getCoreHandle(), inverseName, QxSReferenceTypeSetInverseName,
                     QxSReferenceTypeGetInverseNameHandle, m_inverseName);
}
tagEnumStatusCode ReferenceType::setInverseName(const ILocalizedText& inverseName) {
    return setInverseName(&inverseName);
}

// ---------------------------------------------------------------- VariableType

VariableType::VariableType() : BaseNode(true) {
    // Attach, then bind: initMembers reads the handles of the value and the data type from the
    // core node attached here.
    adoptCore(QxSVariableType_Internal_Construct(this, false));
    initMembers();
}
VariableType::VariableType(void* core) : BaseNode(core) { initMembers(); }
VariableType::VariableType(bool) : BaseNode(true) {}
VariableType::~VariableType() {}
ObjectPointer<VariableType> VariableType::create() { return made<VariableType>(); }

void VariableType::initMembers() {
    BaseNode::initMembers();
    m_dataValue.initInner(QxSVariableTypeGetDataValueHandle(getCoreHandle()));
    m_dataType.initInner(QxSVariableTypeGetDataTypeHandle(getCoreHandle()));
}

ObjectPointer<VariableType> VariableType::getBaseType() {
    return baseTypeOf<VariableType>(QxSVariableTypeGetBaseType, getCoreHandle());
}
ObjectPointer<const VariableType> VariableType::getBaseType() const {
    return baseTypeOf<const VariableType>(QxSVariableTypeGetBaseType, getCoreHandle());
}

// Answers the view as last bound, by initMembers or setDataValue; unlike getDataType it does not
// ask the core for the handle again.
const IDataValue* VariableType::getDataValue() const { return &m_dataValue; }

tagEnumStatusCode VariableType::setDataValue(const IDataValue* dataValue) {
    return setViewed(getCoreHandle(), dataValue, QxSVariableTypeSetDataValue, QxSVariableTypeGetDataValueHandle,
                     m_dataValue);
}
tagEnumStatusCode VariableType::setDataValue(const IDataValue& dataValue) { return setDataValue(&dataValue); }

// Takes the core's current handle at each call, which is why this getter is not const. The same
// member is answered every time, so a caller that wants to keep the old NodeId across a change
// must copy it.
const INodeId* VariableType::getDataType() {
    rebind(m_dataType, QxSVariableTypeGetDataTypeHandle(getCoreHandle()));
    return &m_dataType;
}

// The lambda fixes the core setter's third argument to true, giving it the two-argument form of
// the other setters. The unary plus turns it into a plain function pointer, which works only while
// it captures nothing.
tagEnumStatusCode VariableType::setDataType(const INodeId* dataType) {
    // The core checks that the NodeId names a DataType node.
    return setViewed(getCoreHandle(), dataType,
                     +[](void* core, const NodeIdStruct* id) { return QxSVariableTypeSetDataType(core, id, true); },
                     QxSVariableTypeGetDataTypeHandle, m_dataType);
}
tagEnumStatusCode VariableType::setDataType(const INodeId& dataType) { return setDataType(&dataType); }

tagEnumStatusCode VariableType::setArrayDimensions(const std::vector<unsigned int>& dimensions) {
    return NodeTwins::setDimensions(getCoreHandle(), dimensions, QxSVariableTypeSetArrayDimensions);
}

std::vector<unsigned int> VariableType::getArrayDimensions() const {
    return NodeTwins::getDimensions(getCoreHandle(), QxSVariableTypeGetArrayDimensions);
}

// ---------------------------------------------------------------- View

View::View() : BaseNode(true) { adoptCore(QxSView_Internal_Construct(this, false)); }
View::View(void* core) : BaseNode(core) { initMembers(); }
View::View(bool) : BaseNode(true) {}
View::~View() {}
ObjectPointer<View> View::create() { return made<View>(); }
void View::initMembers() { BaseNode::initMembers(); }

// ---------------------------------------------------------------- ReferenceIterator

ReferenceIterator::ReferenceIterator() {
    // The iterator derives from Base, not BaseNode, so it uses attachCore; as with the nodes, the
    // view can be bound only afterwards.
    attachCore(QxSReferenceIterator_Internal_Construct(this, false));
    initMembers();
}
ReferenceIterator::ReferenceIterator(void* core) {
    attachCore(core);
    initMembers();
}
// Leaves the iterator without a core object and m_reference unbound until a derived class attaches
// one and calls initMembers.
ReferenceIterator::ReferenceIterator(bool) {}
ReferenceIterator::~ReferenceIterator() {}
ObjectPointer<ReferenceIterator> ReferenceIterator::create() { return made<ReferenceIterator>(); }

void ReferenceIterator::initMembers() {
    // Bound once for the whole walk. moveNext does not bind again, which relies on the core
    // rewriting this one record in place.
    m_reference.initInner(QxSReferenceIteratorGetReferenceDescriptionHandle(getCoreHandle()));
}

bool ReferenceIterator::isEnd() const {
    // Starts as true, so if the core writes nothing, a loop that tests isEnd() stops instead of
    // running on without end.
    bool end = true;
    QxSReferenceIteratorIsEnd(getCoreHandle(), &end);
    return end;
}

// After a step, a pointer from an earlier getReferenceDescription() shows the new reference; copy
// what is needed before moving on.
tagEnumStatusCode ReferenceIterator::moveNext() { return QxStatus(QxSReferenceIteratorMoveNext(getCoreHandle())); }

}  // namespace Server
}  // namespace Velquin
