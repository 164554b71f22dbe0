/*
 * Implements the C++ side of an address space node on top of a core node reached through a handle.
 * Calls pass C++ arguments on as core records, and results come back as a status, a copy or an
 * adopted pointer. The node's names, NodeId and description are views on the core's own records,
 * so whatever replaces such a record has to put the view on the new one, and copies are made under
 * the lifetime lock. On top of this sit the default read and write handling, translations and the
 * NodeVersion property, which the NodeTwins helpers at the end build and read.
 */
#include "api/server/basenode.h"
#include "api/server/method.h"

#include <new>

#include "api/server/addressspaceroot.h"
#include "api/server/nodetwins.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/numericrange.h"
#include "api/values/readvalueid.h"
#include "api/values/writevalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

using NodeTwins::adopt;
using NodeTwins::adoptAll;
using NodeTwins::numeric;
using NodeTwins::outcome;
using NodeTwins::recordOf;
using NodeTwins::rebind;
using NodeTwins::setViewed;

// The node classes that carry a Value attribute; translateValue refuses the others. The constants
// that follow are the OPC UA numbers for attributes, data types and standard nodes used further
// down.
constexpr unsigned int cNodeClassVariable = 2;
constexpr unsigned int cNodeClassVariableType = 16;
constexpr unsigned int cIdentifierGuid = 2;
constexpr unsigned int cAttributeDisplayName = 4;
constexpr unsigned int cAttributeDescription = 5;
constexpr unsigned int cAttributeValue = 13;
constexpr unsigned int cDataTypeString = 12;
constexpr unsigned int cDataTypeLocalizedText = 21;
constexpr unsigned int cVariableTypePropertyType = 68;
constexpr unsigned int cReferenceTypeHasProperty = 46;
// The property gets the read bit and no write bit, so clients can read NodeVersion while the
// server changes it through setNodeVersion.
constexpr unsigned char cAccessLevelCurrentRead = 1;
const char* const cNodeVersion = "NodeVersion";



// The records of a browse path, in order; empty for an empty path.
std::vector<const QualifiedNameStruct*> recordsOf(const std::vector<QualifiedName>& path) {
    // The pointers lead into the elements of path, so path has to stay alive and unchanged for as
    // long as the result is used. Both live until the core call in atPath is over.
    std::vector<const QualifiedNameStruct*> records;
    records.reserve(path.size());
    for (const QualifiedName& name : path) records.push_back(recordOf<QualifiedNameStruct>(&name));
    return records;
}

// Looks up a child by a text path. The status of the core call is dropped; found starts as null
// and stays so if the core gives no node. isVersioned and getNodeVersion take an empty result to
// mean that there is no such child.
template <class T>
ObjectPointer<T> atPath(unsigned int (*get)(void*, const char*, void**), void* core, const std::string& path) {
    void* found = nullptr;
    if (core != nullptr) get(core, path.c_str(), &found);
    return adopt<T>(found);
}

// The same for a path of qualified names. The signature of the core function passed in decides
// between the two overloads. An empty path is answered here with an empty pointer and does not
// reach the core.
template <class T>
ObjectPointer<T> atPath(unsigned int (*get)(void*, const QualifiedNameStruct**, unsigned int, void**), void* core,
                        const std::vector<QualifiedName>& path) {
    if (core == nullptr || path.empty()) return ObjectPointer<T>();
    // Has to be a named local: the core reads the array through records.data() during the call.
    std::vector<const QualifiedNameStruct*> records = recordsOf(path);
    void* found = nullptr;
    get(core, records.data(), static_cast<unsigned int>(records.size()), &found);
    return adopt<T>(found);
}

// Answers 0 when the core writes nothing, a value that matches neither of the two classes
// translateValue accepts.
unsigned int nodeClassOf(void* core) {
    unsigned int nodeClass = 0;
    QxSBaseNodeGetNodeClass(core, &nodeClass);
    return nodeClass;
}

// The core node with that NodeId, one core reference for the caller; null when none.
void* findCore(const INodeId& nodeId) {
    // Without a root there is nothing to search and the answer stays null. The caller owns the
    // reference it gets and gives it back with QxBRelease, as defineTranslation does.
    void* root = QxSAddressSpaceRootGetHandle(false);
    void* node = nullptr;
    if (root != nullptr) QxSAddressSpaceRootGetNode(root, recordOf<NodeIdStruct>(&nodeId), &node);
    return node;
}

// A NodeId for the NodeVersion property: a GUID in namespace 1, as the application's root decides NodeIds.
tagEnumStatusCode versionNodeId(NodeId& id) {
    // The application's root is asked first, so an overridden createNodeId decides the id. With no
    // root the core generates one and writes it straight into the record behind id. The id
    // argument is filled in place on both paths.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    const tagEnumIdentifierType guid = static_cast<tagEnumIdentifierType>(cIdentifierGuid);
    return root.get() != nullptr
               ? root->createNodeId(id, guid, 1)
               : QxStatus(QxCreateNodeId(static_cast<NodeIdStruct*>(id.getInternHandle()), guid, 1));
}

}  // namespace

// ---------------------------------------------------------------- the handle pattern

ViewHold::ViewHold() { QxLockLifetimeSemaphore(); }
// Runs at the end of the scope on every return path, so the semaphore cannot stay locked after an
// early return. A view on a core record must not be used beyond that point.
ViewHold::~ViewHold() { QxUnlockLifetimeSemaphore(); }

// This constructor and the one with the bool attach no core node. adoptCore has to follow before
// the methods that pass getCoreHandle() on can reach a node; the bool itself is not read.
BaseNode::BaseNode() {}
BaseNode::BaseNode(bool) {}
BaseNode::BaseNode(void* core) { adoptCore(core); }
BaseNode::~BaseNode() {}

// The handle is attached first because initMembers reads it back through getCoreHandle.
void BaseNode::adoptCore(void* core) {
    attachCore(core);
    initMembers();
}

// Puts the four member views on the records inside the core node. They are not copies: a change to
// the record shows through them, and a record that the core replaces has to be bound again, as the
// setters and init do through their helpers.
void BaseNode::initMembers() {
    void* core = getCoreHandle();
    m_browseName.initInner(QxSBaseNodeGetBrowseNameHandle(core));
    m_displayName.initInner(QxSBaseNodeGetDisplayNameHandle(core));
    m_nodeId.initInner(QxSBaseNodeGetNodeIdHandle(core));
    m_description.initInner(QxSBaseNodeGetDescriptionHandle(core));
}

// ---------------------------------------------------------------- attributes

namespace {

// A copy of the core node's record through a view on it, under the lock its stores hold.
template <class InnerView, class Out, class Record>
tagEnumStatusCode copyOut(void* core, Out* out, Record* (*handle)(void*)) {
    // The shared body of the four static getters: it takes a bare core handle, so a caller needs
    // no BaseNode object. The handle function names the record and InnerView the matching view
    // class.
    if (core == nullptr || out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Declared before the view, so the view is destroyed first and the lock is released last. The
    // copy in the return statement is also finished before the lock goes, so a concurrent store
    // cannot replace the record halfway through.
    ViewHold hold;
    InnerView view;
    view.initInner(handle(core));
    // A core node that has no such record gives the same status as a null argument, and out is
    // left as it was.
    if (view.getInternHandle() == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(&view);
}

}  // namespace

tagEnumStatusCode BaseNode::getNodeId(void* core, INodeId* out) {
    return copyOut<InnerNodeId>(core, out, QxSBaseNodeGetNodeIdHandle);
}
tagEnumStatusCode BaseNode::getBrowseName(void* core, IQualifiedName* out) {
    return copyOut<InnerQualifiedName>(core, out, QxSBaseNodeGetBrowseNameHandle);
}
tagEnumStatusCode BaseNode::getDisplayName(void* core, ILocalizedText* out) {
    return copyOut<InnerLocalizedText>(core, out, QxSBaseNodeGetDisplayNameHandle);
}
tagEnumStatusCode BaseNode::getDescription(void* core, ILocalizedText* out) {
    return copyOut<InnerLocalizedText>(core, out, QxSBaseNodeGetDescriptionHandle);
}

// setViewed gets the core's setter, the function that returns the current record, and the member
// view. All three belong together: storing a value may give the node a new record, and the view
// would otherwise stay on the old one. The setters for browse name, display name and description
// work the same way.
tagEnumStatusCode BaseNode::setNodeId(const INodeId* nodeId) {
    return setViewed(getCoreHandle(), nodeId, QxSBaseNodeSetNodeId, QxSBaseNodeGetNodeIdHandle, m_nodeId);
}
tagEnumStatusCode BaseNode::setNodeId(const INodeId& nodeId) { return setNodeId(&nodeId); }
tagEnumStatusCode BaseNode::setBrowseName(const IQualifiedName* browseName) {
    return setViewed(getCoreHandle(), browseName, QxSBaseNodeSetBrowseName, QxSBaseNodeGetBrowseNameHandle,
                     m_browseName);
}
tagEnumStatusCode BaseNode::setBrowseName(const IQualifiedName& browseName) { return setBrowseName(&browseName); }
tagEnumStatusCode BaseNode::setDisplayName(const ILocalizedText* displayName) {
    return setViewed(getCoreHandle(), displayName, QxSBaseNodeSetDisplayName, QxSBaseNodeGetDisplayNameHandle,
                     m_displayName);
}
tagEnumStatusCode BaseNode::setDisplayName(const ILocalizedText& displayName) { return setDisplayName(&displayName); }
tagEnumStatusCode BaseNode::setDescription(const ILocalizedText* description) {
    return setViewed(getCoreHandle(), description, QxSBaseNodeSetDescription, QxSBaseNodeGetDescriptionHandle,
                     m_description);
}
tagEnumStatusCode BaseNode::setDescription(const ILocalizedText& description) { return setDescription(&description); }

// A null core gives mask 0, which reads as no attribute being writable.
unsigned int BaseNode::getWriteMask(void* core) {
    unsigned int mask = 0;
    if (core != nullptr) QxSBaseNodeGetWriteMask(core, &mask);
    return mask;
}

tagEnumStatusCode BaseNode::getAttribute(tagEnumAttributeId attributeId, IDataValue* out) const {
    return getAttribute(getCoreHandle(), attributeId, out);
}

tagEnumStatusCode BaseNode::getAttribute(void* core, tagEnumAttributeId attributeId, IDataValue* out) {
    if (core == nullptr || out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Core calls in this class tend to give two results: the return value of the call itself and
    // the status of the operation. outcome joins them. Starting from BadInternalError keeps a call
    // that returns without writing the status from looking like a success.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeGetAttribute(core, attributeId,
                                                      static_cast<DataValueStruct*>(out->getInternHandle()), &status);
    return outcome(call, status);
}

bool BaseNode::hasAttribute(tagEnumAttributeId attributeId) const { return hasAttribute(getCoreHandle(), attributeId); }

// Answers false for a null core and also when the core call leaves the flag unwritten, so a false
// does not tell the two cases apart.
bool BaseNode::hasAttribute(void* core, tagEnumAttributeId attributeId) {
    bool has = false;
    if (core != nullptr) QxSBaseNodeHasAttribute(core, attributeId, &has);
    return has;
}

// Leaves the write mask check switched on. handleWriteRequest comes through this form, so a
// client's write is subject to the mask.
tagEnumStatusCode BaseNode::setAttribute(tagEnumAttributeId attributeId, const IDataValue* value) {
    return setAttribute(attributeId, value, false);
}

// Passing true for skipWriteMaskCheck is for code that may change an attribute whatever the mask
// says. The const_cast below is needed because the core function takes a pointer to a non-const
// record.
tagEnumStatusCode BaseNode::setAttribute(tagEnumAttributeId attributeId, const IDataValue* value,
                                         bool skipWriteMaskCheck) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call =
        QxSBaseNodeSetAttribute(getCoreHandle(), attributeId,
                                const_cast<DataValueStruct*>(recordOf<DataValueStruct>(value)), skipWriteMaskCheck,
                                &status);
    return outcome(call, status);
}

// The extensions are stored in this C++ object and not in the core node: these three methods make
// no core call and cannot fail with a bad status. setExtensions replaces the list, while
// addExtension appends without looking for duplicates.
tagEnumStatusCode BaseNode::getExtensions(std::vector<ByteString>& extensions) const {
    extensions = m_extensions;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode BaseNode::setExtensions(const std::vector<ByteString>& extensions) {
    m_extensions = extensions;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode BaseNode::addExtension(const ByteString& extension) {
    m_extensions.push_back(extension);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode BaseNode::clear() {
    QxSBaseNodeClear(getCoreHandle());
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- references and the tree

tagEnumStatusCode BaseNode::init(const INodeId* typeDefinitionId) {
    // The view is bound again before the status is evaluated, so m_nodeId follows the core's
    // record after a failed init as well.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeInit(getCoreHandle(), recordOf<NodeIdStruct>(typeDefinitionId), &status);
    // A generated NodeId replaced the record.
    rebind(m_nodeId, QxSBaseNodeGetNodeIdHandle(getCoreHandle()));
    return outcome(call, status);
}

// A null target is passed on as a null handle and left for the core to answer; here it is merely
// kept from being dereferenced. The removal methods and copyAttributeValues do the same.
tagEnumStatusCode BaseNode::addReference(const INodeId* referenceTypeId, BaseNode* target) {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call =
        QxSBaseNodeAddReference(getCoreHandle(), recordOf<NodeIdStruct>(referenceTypeId),
                                target == nullptr ? nullptr : target->getCoreHandle(), &status);
    return outcome(call, status);
}

tagEnumStatusCode BaseNode::removeReferenceTo(ObjectPointer<BaseNode> target, const INodeId* referenceTypeId) {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call =
        QxSBaseNodeRemoveReferenceTo(getCoreHandle(), target.get() == nullptr ? nullptr : target->getCoreHandle(),
                                     recordOf<NodeIdStruct>(referenceTypeId), &status);
    return outcome(call, status);
}

// Takes no reference type, in contrast to removeReferenceTo, which names the one to remove. The
// ObjectPointer parameter keeps the target alive during the call.
tagEnumStatusCode BaseNode::removeReferencesTo(ObjectPointer<BaseNode> target) {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeRemoveReferencesTo(
        getCoreHandle(), target.get() == nullptr ? nullptr : target->getCoreHandle(), &status);
    return outcome(call, status);
}

tagEnumStatusCode BaseNode::insert() {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeInsert(getCoreHandle(), &status);
    return outcome(call, status);
}

tagEnumStatusCode BaseNode::insertTree() {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeInsertTree(getCoreHandle(), &status);
    return outcome(call, status);
}

tagEnumStatusCode BaseNode::remove() { return remove(false); }
tagEnumStatusCode BaseNode::removeTree() { return remove(true); }

// Both remove() and removeTree() end here; the flag decides whether the core takes the nodes below
// along.
tagEnumStatusCode BaseNode::remove(bool withTree) {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeRemove(getCoreHandle(), withTree, &status);
    return outcome(call, status);
}

tagEnumStatusCode BaseNode::copyTree(ObjectPointer<BaseNode>* copy) {
    void* made = nullptr;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeCopyTree(getCoreHandle(), &made, &status);
    // Adopted before any status is examined, so the new node has an owner on every path. If the
    // result is bad or the caller passed no copy pointer, twin gives it up when the method
    // returns.
    ObjectPointer<BaseNode> twin = adopt<BaseNode>(made);
    const tagEnumStatusCode result = outcome(call, status);
    // An uncertain status still delivers the copy; a bad one leaves the caller's pointer as it
    // was.
    if (copy != nullptr && !QxStatusIsBad(result)) *copy = twin;
    return result;
}

tagEnumStatusCode BaseNode::copyAttributeValues(BaseNode* target) const {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeCopyAttributeValues(
        getCoreHandle(), target == nullptr ? nullptr : target->getCoreHandle(), &status);
    return outcome(call, status);
}

// ---------------------------------------------------------------- look-ups

ObjectPointer<Variable> BaseNode::getVariable(const std::string& path) {
    // These look-ups differ in the core function and the node type alone. The const versions wrap
    // the same core node as a pointer to const.
    return atPath<Variable>(QxSBaseNodeGetVariable, getCoreHandle(), path);
}
ObjectPointer<const Variable> BaseNode::getVariable(const std::string& path) const {
    return atPath<const Variable>(QxSBaseNodeGetVariable, getCoreHandle(), path);
}
ObjectPointer<Method> BaseNode::getMethod(const std::string& path) {
    return atPath<Method>(QxSBaseNodeGetMethod, getCoreHandle(), path);
}
ObjectPointer<const Method> BaseNode::getMethod(const std::string& path) const {
    return atPath<const Method>(QxSBaseNodeGetMethod, getCoreHandle(), path);
}
ObjectPointer<Object> BaseNode::getObject(const std::string& path) {
    return atPath<Object>(QxSBaseNodeGetObject, getCoreHandle(), path);
}
ObjectPointer<const Object> BaseNode::getObject(const std::string& path) const {
    return atPath<const Object>(QxSBaseNodeGetObject, getCoreHandle(), path);
}
ObjectPointer<Variable> BaseNode::getVariable(const std::vector<QualifiedName>& path) {
    return atPath<Variable>(QxSBaseNodeGetVariableByBrowsePath, getCoreHandle(), path);
}
ObjectPointer<const Variable> BaseNode::getVariable(const std::vector<QualifiedName>& path) const {
    return atPath<const Variable>(QxSBaseNodeGetVariableByBrowsePath, getCoreHandle(), path);
}
ObjectPointer<Method> BaseNode::getMethod(const std::vector<QualifiedName>& path) {
    return atPath<Method>(QxSBaseNodeGetMethodByBrowsePath, getCoreHandle(), path);
}
ObjectPointer<const Method> BaseNode::getMethod(const std::vector<QualifiedName>& path) const {
    return atPath<const Method>(QxSBaseNodeGetMethodByBrowsePath, getCoreHandle(), path);
}
ObjectPointer<Object> BaseNode::getObject(const std::vector<QualifiedName>& path) {
    return atPath<Object>(QxSBaseNodeGetObjectByBrowsePath, getCoreHandle(), path);
}
ObjectPointer<const Object> BaseNode::getObject(const std::vector<QualifiedName>& path) const {
    return atPath<const Object>(QxSBaseNodeGetObjectByBrowsePath, getCoreHandle(), path);
}
// A single name becomes a browse path with one element, so it shares the code of the path look-up,
// including its empty result when nothing is found.
ObjectPointer<Variable> BaseNode::getVariable(const QualifiedName& name) {
    return getVariable(std::vector<QualifiedName>{name});
}
ObjectPointer<const Variable> BaseNode::getVariable(const QualifiedName& name) const {
    return getVariable(std::vector<QualifiedName>{name});
}
ObjectPointer<Method> BaseNode::getMethod(const QualifiedName& name) { return getMethod(std::vector<QualifiedName>{name}); }
ObjectPointer<const Method> BaseNode::getMethod(const QualifiedName& name) const {
    return getMethod(std::vector<QualifiedName>{name});
}
ObjectPointer<Object> BaseNode::getObject(const QualifiedName& name) { return getObject(std::vector<QualifiedName>{name}); }
ObjectPointer<const Object> BaseNode::getObject(const QualifiedName& name) const {
    return getObject(std::vector<QualifiedName>{name});
}

tagEnumStatusCode BaseNode::setPropertyValue(const std::string& path, const IDataValue* value) {
    // Refused here because a null value has no record to give the core. The text form is resolved
    // by path; the overload below passes a QualifiedName and thus the namespace index as well.
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call =
        QxSBaseNodeSetPropertyValue(getCoreHandle(), path.c_str(), recordOf<DataValueStruct>(value), &status);
    return outcome(call, status);
}

tagEnumStatusCode BaseNode::setPropertyValue(const QualifiedName& name, const IDataValue* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSBaseNodeSetPropertyValueByQualifiedName(
        getCoreHandle(), recordOf<QualifiedNameStruct>(&name), recordOf<DataValueStruct>(value), &status);
    return outcome(call, status);
}

namespace {
template <class T>
std::vector<ObjectPointer<T>> found(void* core, tagEnumBrowseDirection direction, const INodeId* referenceTypeId,
                                    bool includeSubtypes, const IQualifiedName* browseName) {
    if (core == nullptr) return std::vector<ObjectPointer<T>>();
    // A missing name is the empty one: any name forward, only an empty one inverse.
    QualifiedName anyName;
    // The core supplies both the array and its length. They stay null and 0 if it writes nothing.
    void** nodes = nullptr;
    unsigned long long count = 0;
    const unsigned int status =
        QxSBaseNodeFindNode(core, static_cast<unsigned int>(direction), recordOf<NodeIdStruct>(referenceTypeId),
                            includeSubtypes, recordOf<QualifiedNameStruct>(browseName != nullptr ? browseName : &anyName),
                            &nodes, &count);
    // The array and the nodes in it are handed to adoptAll together with the result of the search.
    // The test is for exactly OpcUa_Good, so an uncertain status counts as a failed search here,
    // although other methods let it pass.
    return adoptAll<T>(nodes, count, status == OpcUa_Good);
}
}  // namespace

std::vector<ObjectPointer<BaseNode>> BaseNode::findNodes(tagEnumBrowseDirection direction,
                                                         const INodeId* referenceTypeId, bool includeSubtypes,
                                                         const IQualifiedName* browseName) {
    return found<BaseNode>(getCoreHandle(), direction, referenceTypeId, includeSubtypes, browseName);
}

std::vector<ObjectPointer<const BaseNode>> BaseNode::findNodes(tagEnumBrowseDirection direction,
                                                               const INodeId* referenceTypeId, bool includeSubtypes,
                                                               const IQualifiedName* browseName) const {
    return found<const BaseNode>(getCoreHandle(), direction, referenceTypeId, includeSubtypes, browseName);
}

// Collects the complete list of matches and keeps the first, so the order in which the core
// returns nodes decides which one that is. Use findNodes where several matches matter. The empty
// test is needed since front() on an empty vector is undefined.
ObjectPointer<BaseNode> BaseNode::findNode(tagEnumBrowseDirection direction, const INodeId* referenceTypeId,
                                           bool includeSubtypes, const IQualifiedName* browseName) {
    std::vector<ObjectPointer<BaseNode>> nodes = findNodes(direction, referenceTypeId, includeSubtypes, browseName);
    return nodes.empty() ? ObjectPointer<BaseNode>() : nodes.front();
}

ObjectPointer<const BaseNode> BaseNode::findNode(tagEnumBrowseDirection direction, const INodeId* referenceTypeId,
                                                 bool includeSubtypes, const IQualifiedName* browseName) const {
    std::vector<ObjectPointer<const BaseNode>> nodes =
        findNodes(direction, referenceTypeId, includeSubtypes, browseName);
    return nodes.empty() ? ObjectPointer<const BaseNode>() : nodes.front();
}

ObjectPointer<ReferenceIterator> BaseNode::getReferenceIterator(tagEnumBrowseDirection direction,
                                                                const INodeId* referenceTypeId, bool includeSubtypes,
                                                                unsigned int nodeClassMask,
                                                                unsigned int resultMask) const {
    // Stays null if the core creates no iterator; its status is dropped, so the caller has to test
    // the returned pointer before using it.
    void* iterator = nullptr;
    QxSBaseNodeGetReferenceIterator(getCoreHandle(), static_cast<unsigned int>(direction),
                                    recordOf<NodeIdStruct>(referenceTypeId), includeSubtypes, nodeClassMask,
                                    resultMask, &iterator);
    return adopt<ReferenceIterator>(iterator);
}

ObjectPointer<ReferenceIterator> BaseNode::getReferenceIterator(tagEnumBrowseDirection direction,
                                                                const INodeId* referenceTypeId,
                                                                bool includeSubtypes) const {
    // The short form sets no node class bit, and 63 sets the six lowest bits of the result mask
    // (32+16+8+4+2+1).
    return getReferenceIterator(direction, referenceTypeId, includeSubtypes, 0, 63);
}

bool BaseNode::isOfUaType(const INodeId* typeId, bool includeSubtypes) const {
    // The answer starts as false and the call's status is dropped, so a failed query reads as not
    // being of that type. isInstanceOfUaType behaves likewise.
    bool answer = false;
    QxSBaseNodeIsOfUaType(getCoreHandle(), recordOf<NodeIdStruct>(typeId), includeSubtypes, &answer);
    return answer;
}

bool BaseNode::isInstanceOfUaType(const INodeId* typeId, bool includeSubtypes) const {
    bool answer = false;
    QxSBaseNodeIsInstanceOfUaType(getCoreHandle(), recordOf<NodeIdStruct>(typeId), includeSubtypes, &answer);
    return answer;
}

// ---------------------------------------------------------------- versions and translations

bool BaseNode::isVersioned() const { return getVariable(std::string(cNodeVersion)).get() != nullptr; }

tagEnumStatusCode BaseNode::setVersioned(const std::string& version) {
    // A cheap first test, so that no NodeId is drawn for a node that already has the property. It
    // does not replace the second one below, as another thread may add the property in between.
    if (isVersioned()) return QxStatus(OpcUa_BadInvalidState);
    // Drawn before the lock: the root's createNodeId may be the application's.
    NodeId id;
    const tagEnumStatusCode status = versionNodeId(id);
    if (QxStatusIsBad(status)) return status;
    void* made = nullptr;
    // This preset is the answer for the caller that loses the race: the test under the lock finds
    // the property and addStringProperty is skipped.
    tagEnumStatusCode added = QxStatus(OpcUa_BadInvalidState);
    {
        // Checked again and made in one hold: of two callers, the second finds the first one's property.
        NodeTwins::NodeChangeLock lock;
        if (!NodeTwins::hasChildVariable(getCoreHandle(), cNodeVersion))
            added = NodeTwins::addStringProperty(getCoreHandle(), *recordOf<NodeIdStruct>(&id), cNodeVersion, version,
                                                 true, &made);
    }
    // addStringProperty hands over a reference that is not needed here, because the property now
    // hangs below this node in the address space. It is given back after the block has released
    // the change lock.
    if (made != nullptr) QxBRelease(made);
    return added;
}

tagEnumStatusCode BaseNode::getNodeVersion(std::string& out) const {
    // Searches afresh on each call, as the property is not remembered in a member. Without it the
    // answer is BadInvalidState. A value that is not a single String gives BadInvalidArgument and
    // leaves out unchanged.
    ObjectPointer<const Variable> variable = getVariable(std::string(cNodeVersion));
    if (variable.get() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    return NodeTwins::stringValueOf(variable->getCoreHandle(), out);
}

tagEnumStatusCode BaseNode::setNodeVersion(const std::string& version) {
    if (!isVersioned()) return QxStatus(OpcUa_BadInvalidState);
    // Stamped with the current time, so readers can see when the version changed. The property
    // must exist already: this method does not create it, setVersioned does.
    DataValue value;
    value.getValue()->setString(version);
    value.setSourceTimestamp(DateTime::getUtcNow());
    return setPropertyValue(std::string(cNodeVersion), &value);
}

namespace {

tagEnumStatusCode translateName(void* node, unsigned int attributeId, const std::string& text,
                                const std::string& locale) {
    // Picks the attribute once for both the read and the write below; the caller lets nothing but
    // display name and description through. It also holds the lifetime lock, which keeps current
    // valid while it is copied.
    const bool display = attributeId == cAttributeDisplayName;
    const LocalizedTextStruct* current =
        display ? QxSBaseNodeGetDisplayNameHandle(node) : QxSBaseNodeGetDescriptionHandle(node);
    InnerLocalizedText view;
    view.initInner(const_cast<LocalizedTextStruct*>(current));
    // A deep copy: the core's record shares its translations with its copies.
    LocalizedText copy;
    // With no record to start from, the translation is added to an empty text.
    if (current != nullptr) copy.set(&view);
    // Works on the copy, so a translation that is refused leaves the node's text as it was.
    const tagEnumStatusCode status = copy.defineTranslation(text, locale);
    if (QxStatusIsBad(status)) return status;
    const LocalizedTextStruct* record = recordOf<LocalizedTextStruct>(&copy);
    display ? QxSBaseNodeSetDisplayName(node, record) : QxSBaseNodeSetDescription(node, record);
    return status;
}

tagEnumStatusCode translateValue(void* node, const std::string& text, const std::string& locale) {
    const unsigned int nodeClass = nodeClassOf(node);
    if (nodeClass != cNodeClassVariable && nodeClass != cNodeClassVariableType)
        return QxStatus(OpcUa_BadInvalidArgument);
    // Variables and variable types have separate core functions for reading and storing their
    // value; this flag keeps the two calls on the same side.
    const bool variable = nodeClass == cNodeClassVariable;
    const DataValueStruct* current =
        variable ? QxSVariableGetDataValueHandle(node) : QxSVariableTypeGetDataValueHandle(node);
    DataValue copy;
    // The core's record is copied into the struct below the DataValue wrapper. initMembers has to
    // follow before getValue() is used, so that the wrapper's members fit the new content.
    if (current != nullptr) static_cast<DataValueStruct*>(copy.getInternHandle())->set(*current);
    copy.initMembers();
    LocalizedText translated;
    const unsigned int type = copy.getValue()->getDataType();
    // Three cases: a single LocalizedText is loaded and extended; an empty value, type 0, starts
    // from an empty text; the rest is refused. A String, type 12, fails on its type, and an array
    // of LocalizedText has type 21 but a non-zero array type, so it also ends in the else branch.
    if (type == cDataTypeLocalizedText && copy.getValue()->getArrayType() == 0) {
        copy.getValue()->getLocalizedText(translated);
    } else if (type != 0) {
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    tagEnumStatusCode status = translated.defineTranslation(text, locale);
    if (QxStatusIsBad(status)) return status;
    // The Value inside the copy is replaced and the complete DataValue is stored below, so what
    // else was copied from the old record goes back with it.
    status = copy.getValue()->setLocalizedText(&translated);
    if (QxStatusIsBad(status)) return status;
    const DataValueStruct* record = recordOf<DataValueStruct>(&copy);
    return QxStatus(variable ? QxSVariableSetDataValue(node, record) : QxSVariableTypeSetDataValue(node, record));
}

}  // namespace

tagEnumStatusCode BaseNode::defineTranslation(const INodeId& nodeId, tagEnumAttributeId attributeId,
                                              const std::string& text, const std::string& locale) {
    // The look-up hands over a core reference that keeps the node alive until the release at the
    // end, even if it is removed from the address space in the meantime.
    void* node = findCore(nodeId);
    if (node == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        // Held across reading, changing and storing. The helpers read the current text and write
        // back a changed copy, so without the lock two translations added at the same time could
        // lose one.
        NodeTwins::LifetimeLock lock;
        const unsigned int id = static_cast<unsigned int>(attributeId);
        if (id == cAttributeDisplayName || id == cAttributeDescription)
            status = translateName(node, id, text, locale);
        else if (id == cAttributeValue)
            status = translateValue(node, text, locale);
    }
    // Released once, after the lock's block is closed. The helpers report failure through status
    // instead of leaving this method, so those paths come by here too.
    QxBRelease(node);
    return status;
}

// ---------------------------------------------------------------- default request handling

tagEnumStatusCode BaseNode::handleReadRequest(ReadTransaction* transaction, ReadRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    void* core = request->getCoreHandle();
    InnerReadValueId item;
    item.initInner(QxSReadRequestGetValueIdHandle(core));
    // A request without a ReadValueId gives attribute id 0, which then goes through getAttribute
    // like a normal id and gets its status there.
    const tagEnumAttributeId attributeId =
        item.getInternHandle() != nullptr ? item.getAttributeId() : static_cast<tagEnumAttributeId>(0);
    DataValue value;
    const tagEnumStatusCode status = getAttribute(attributeId, &value);
    // A failed read is reported to the client inside the DataValue. The method itself still
    // returns Good, which here means that the request has been answered.
    if (QxStatusIsBad(status)) value.setStatusCode(status);
    DataValueStruct* record = static_cast<DataValueStruct*>(value.getInternHandle());
    // The transaction is needed for the time stamps alone; without one the value goes out with the
    // stamps it already has.
    if (transaction != nullptr) {
        unsigned int stamped = 0;
        QxSReadTransactionUpdateTimeStamps(transaction->getCoreHandle(), record, attributeId, &stamped);
    }
    // The result has to be in the request before complete() is called, since completing it ends
    // the handling of this item.
    QxSReadRequestSetDataValue(core, record);
    request->complete();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode BaseNode::handleWriteRequest(WriteTransaction*, WriteRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    void* core = request->getCoreHandle();
    InnerWriteValue item;
    item.initInner(QxSWriteRequestGetWriteValueHandle(core));
    // This is the answer if the request has no write value or the node lacks the attribute; in
    // both cases nothing is written.
    tagEnumStatusCode result = QxStatus(OpcUa_BadAttributeIdInvalid);
    const tagEnumAttributeId attributeId =
        item.getInternHandle() != nullptr ? item.getAttributeId() : static_cast<tagEnumAttributeId>(0);
    if (item.getInternHandle() != nullptr && hasAttribute(attributeId)) {
        // The value to write is taken as an object of its own, which both the range write and the
        // plain write can pass on.
        DataValue written(item.getValue());
        const NumericRangeStruct& range = NodeTwins::rangeOf(item.getIndexRange());
        // With an index range, part of the current value is replaced by writeRange; otherwise
        // setAttribute stores the value as a whole and checks the write mask.
        result = QxServerValueRange::isRange(range) ? NodeTwins::writeRange(*this, attributeId, range, written)
                                                    : setAttribute(attributeId, &written);
    }
    // As with reads, the outcome goes into the request first and complete() comes after. The
    // return value Good says that the request was dealt with, not that the write succeeded.
    QxSWriteRequestSetStatusCode(core, result);
    request->complete();
    return QxStatus(OpcUa_Good);
}


// ---------------------------------------------------------------- String properties

namespace NodeTwins {

namespace {
// The property's attributes and value, before it enters the address space.
tagEnumStatusCode describeProperty(void* variable, const NodeIdStruct& id, const char* name,
                                   const std::string& value, bool typed) {
    // The NodeId comes first and a refused one ends the work at once. None of these steps touches
    // the address space, so a failure here leaves nothing to take out again.
    tagEnumStatusCode status = QxStatus(QxSBaseNodeSetNodeId(variable, &id));
    if (QxStatusIsBad(status)) return status;
    LocalizedText displayName(name, "");
    QualifiedName browseName(name, 0);
    // A chain in which a bad status skips the remaining steps, so the first failure is the one
    // returned.
    status = QxStatus(QxSBaseNodeSetDisplayName(variable, recordOf<LocalizedTextStruct>(&displayName)));
    if (!QxStatusIsBad(status)) status = QxStatus(QxSBaseNodeSetBrowseName(variable, recordOf<QualifiedNameStruct>(&browseName)));
    if (!QxStatusIsBad(status)) status = QxStatus(QxSVariableSetAccessLevel(variable, cAccessLevelCurrentRead));
    if (QxStatusIsBad(status)) return status;
    // Typed properties declare String and value rank -1, a scalar in OPC UA, which is what
    // stringValueOf expects when it reads the value. Untyped ones keep the data type and rank the
    // new variable came with.
    if (typed) {
        const NodeIdStruct stringType = numeric(cDataTypeString);
        QxSVariableSetDataType(variable, &stringType, false);
        QxSVariableSetValueRank(variable, -1);
    }
    return setStringValue(variable, value);
}
}  // namespace

// Replaces the complete DataValue of the variable, with the current time as source time stamp. If
// the string cannot be set, the variable keeps its old value.
tagEnumStatusCode setStringValue(void* variable, const std::string& value) {
    DataValue written;
    const tagEnumStatusCode status = written.getValue()->setString(value);
    if (QxStatusIsBad(status)) return status;
    written.setSourceTimestamp(DateTime::getUtcNow());
    return QxStatus(QxSVariableSetDataValue(variable, recordOf<DataValueStruct>(&written)));
}

tagEnumStatusCode addStringProperty(void* parent, const NodeIdStruct& id, const char* name, const std::string& value,
                                    bool typed, void** made) {
    *made = nullptr;
    // The caller's pointer is null from here on until the very end, so after a failure it holds
    // nothing to release. setVersioned relies on this when it tests made.
    void* variable = QxSVariable_Internal_Construct(nullptr, true, ApiClassType_ServerVariable);
    if (variable == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    tagEnumStatusCode status = describeProperty(variable, id, name, value, typed);
    if (!QxStatusIsBad(status)) {
        // The order matters: init gives the variable its type and inserts it, then the parent gets
        // its HasProperty reference. Until that second step the property is in the address space
        // without a parent.
        const NodeIdStruct propertyType = numeric(cVariableTypePropertyType);
        unsigned int written = OpcUa_BadInternalError;
        unsigned int call = QxSBaseNodeInit(variable, &propertyType, &written);
        status = outcome(call, written);
        if (!QxStatusIsBad(status)) {
            const NodeIdStruct hasProperty = numeric(cReferenceTypeHasProperty);
            // Reset because written still holds the status of init. A Good left over from there
            // could hide a reference call that wrote no status.
            written = OpcUa_BadInternalError;
            call = QxSBaseNodeAddReference(parent, &hasProperty, variable, &written);
            status = outcome(call, written);
        }
        // Reached when init failed as well as when the reference failed. The result of the removal
        // is not looked at, since the caller should get the status of the original failure.
        if (QxStatusIsBad(status)) {
            /* init inserted the property: left there it would hold its
             * NodeId with nothing pointing at it. */
            unsigned int removed = 0;
            QxSBaseNodeRemove(variable, true, &removed);
        }
    }
    // On failure the reference from the construction is released here. On success it passes to the
    // caller through made, and the caller has to release it.
    if (QxStatusIsBad(status)) {
        QxBRelease(variable);
        return status;
    }
    *made = variable;
    return status;
}

tagEnumStatusCode stringValueOf(void* variable, std::string& out) {
    DataValue value;
    {
        // Covers just the copying of the record; the type test and the string conversion below
        // work on our own copy and need no lock.
        NodeTwins::LifetimeLock lock;
        const DataValueStruct* record = variable != nullptr ? QxSVariableGetDataValueHandle(variable) : nullptr;
        if (record != nullptr) static_cast<DataValueStruct*>(value.getInternHandle())->set(*record);
    }
    value.initMembers();
    std::string text;
    // Accepts a single String. A null variable or one without a record leaves the DataValue empty,
    // so it fails this type test and gives BadInvalidArgument too.
    if (value.getValue()->getDataType() != cDataTypeString || value.getValue()->getArrayType() != 0 ||
        QxStatusIsBad(value.getValue()->getString(text)))
        return QxStatus(OpcUa_BadInvalidArgument);
    // Assigned last from the local text, so a failed call does not disturb the caller's string.
    out = text;
    return QxStatus(OpcUa_Good);
}

}  // namespace NodeTwins

}  // namespace Server
}  // namespace Velquin
