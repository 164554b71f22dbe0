/*
 * Flat C entry points for single nodes: naming and class attributes, creation, references,
 * insertion and removal, searches and general attribute access. They resolve the node handle,
 * convert other object handles among the arguments, call the core method and hand nodes back as
 * handles. The QxFlat shape chosen decides how the outcome is reported: get, set and setter return
 * the status, operation writes it through a status pointer, and listGetter returns what the lambda
 * answers after it has filled the out-parameter. Bare nodes come from the three create functions,
 * which need no existing node; the caller then connects them with references and inserts them as
 * separate steps.
 */
#include "capi/QxServerBaseNodeApi.h"

#include "capi/QxEventParts.h"
#include "capi/QxFlatShapes.h"
#include "core/server/ievent.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/types/datavaluestruct.h"
#include "core/types/qualifiednamestruct.h"

namespace {

constexpr const char* cClassServerBaseNodeApi = "BaseNode";
typedef QxServerBaseNode Node;

// Several core methods take a plain pointer where the flat interface promises const. The cast is
// sound only while those methods do not write through it: changing an id that was defined const is
// undefined behaviour.
NodeIdStruct* mutableIdServerBaseNodeApi(const NodeIdStruct* id) { return const_cast<NodeIdStruct*>(id); }

// Binds the node type and the trace class, so a caller supplies just the method name and the work.
// The result of call ends in *status, not in the return value.
template <typename F>
unsigned int operationServerBaseNodeApi(const char* method, void* node, unsigned int* status, F call) {
    return QxFlat::operation<Node>(cClassServerBaseNodeApi, method, node, status, call);
}

// A list getter that hands out one node (with its reference) or null; answers 0.
template <typename F>
unsigned int nodeGetter(const char* method, void* node, void** out, F find) {
    // A search without a hit counts as success: *out becomes null and the answer is 0, so callers
    // have to test the node and not only the return value.
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, method, node, out, [&](Node* n) {
        *out = QxFlat::handle(find(n));
        return 0u;
    });
}

/* The three create functions: the null answers without a record; the out
 * node null before the core runs and unless it answers Good; the error
 * record with "(...) ". The core writes the node's address, which is that of
 * its ApiObject part (the first base of every node). */
template <typename F>
unsigned int create(const char* method, void** out, F call) {
    *out = nullptr;
    // The core writes here and not to *out, so an address left behind by a failed creation never
    // reaches the caller.
    void* made = nullptr;
    const unsigned int status = QxApiTrace::result(cClassServerBaseNodeApi, method, QxFlat::code(call(&made)));
    // Tests the bad bit only: 0 and an uncertain 0x40000000 hand the node out, 0x80000000 and
    // above leave the null written at the start. QxFlat::handle is not needed, since made already
    // is the address of the ApiObject part.
    if ((status & 0x80000000u) == 0) *out = made;
    return status;
}

}  // namespace

// ---------------------------------------------------------------- untraced accessors

unsigned int QxSBaseNodeGetUserData(void* node, void** userData) {
    return QxFlat::get<Node>(node, userData, [](Node* n) { return n->getUserData_API(); });
}

// There is no status in this form: null is all the caller learns about a handle that gives no
// node. The other handle getters below work the same way.
QualifiedNameStruct* QxSBaseNodeGetBrowseNameHandle(void* node) {
    Node* n = QxFlat::core<Node>(node);
    return n == nullptr ? nullptr : n->getBrowseNameHandle_API();
}

unsigned int QxSBaseNodeSetBrowseName(void* node, const QualifiedNameStruct* browseName) {
    // The capture by reference is fine because the shape runs the lambda before it returns the
    // status; a shape that stored the call for later would break it.
    return QxFlat::set<Node>(node, [&](Node* n) { return n->setBrowseName_API(browseName); });
}

LocalizedTextStruct* QxSBaseNodeGetDisplayNameHandle(void* node) {
    Node* n = QxFlat::core<Node>(node);
    return n == nullptr ? nullptr : n->getDisplayNameHandle_API();
}

unsigned int QxSBaseNodeSetDisplayName(void* node, const LocalizedTextStruct* displayName) {
    return QxFlat::set<Node>(node, [&](Node* n) { return n->setDisplayName_API(displayName); });
}

unsigned int QxSBaseNodeGetNodeClass(void* node, unsigned int* nodeClass) {
    // The value goes out through nodeClass and the return value stays free for the status, unlike
    // in the handle getters around it.
    return QxFlat::get<Node>(node, nodeClass, [](Node* n) { return n->getNodeClass_API(); });
}

NodeIdStruct* QxSBaseNodeGetNodeIdHandle(void* node) {
    Node* n = QxFlat::core<Node>(node);
    return n == nullptr ? nullptr : n->getNodeIdHandle_API();
}

unsigned int QxSBaseNodeSetNodeId(void* node, const NodeIdStruct* nodeId) {
    return QxFlat::set<Node>(node, [&](Node* n) { return n->setNodeId_API(nodeId); });
}

unsigned int QxSBaseNodeGetWriteMask(void* node, unsigned int* writeMask) {
    return QxFlat::get<Node>(node, writeMask, [](Node* n) { return n->getWriteMask_API(); });
}

LocalizedTextStruct* QxSBaseNodeGetDescriptionHandle(void* node) {
    Node* n = QxFlat::core<Node>(node);
    return n == nullptr ? nullptr : n->getDescriptionHandle_API();
}

unsigned int QxSBaseNodeSetDescription(void* node, const LocalizedTextStruct* description) {
    return QxFlat::set<Node>(node, [&](Node* n) { return n->setDescription_API(description); });
}

// ---------------------------------------------------------------- bare nodes

unsigned int QxSBaseNodeCreateVariableInstance(const NodeIdStruct* nodeId, const NodeIdStruct* typeDefinition,
                                               void** node, bool allowNullType) {
    // create writes through its out-pointer as its first step, so a null node has to be stopped
    // here.
    if (nodeId == nullptr || typeDefinition == nullptr || node == nullptr) return OpcUa_BadInvalidArgument;
    // There is no node handle to resolve yet, so the shapes that start from one do not fit; the
    // lambda calls a static core function instead.
    return create("createVariableInstance", node, [&](void** made) {
        return Node::createVariableInstance_API(nodeId, typeDefinition, made, allowNullType);
    });
}

// Unlike for a variable, no node id is passed in, only the type.
unsigned int QxSBaseNodeCreateObjectInstance(const NodeIdStruct* typeDefinition, void** node, bool allowNullType) {
    // The out-pointer is left untouched by this refusal; it is set to null only once create runs.
    if (typeDefinition == nullptr || node == nullptr) return OpcUa_BadInvalidArgument;
    return create("createObjectInstance", node, [&](void** made) {
        return Node::createObjectInstance_API(typeDefinition, made, allowNullType);
    });
}

// Takes the id of the method and no type definition, hence no allowNullType either.
unsigned int QxSBaseNodeCreateMethodInstance(const NodeIdStruct* methodId, void** node) {
    if (methodId == nullptr || node == nullptr) return OpcUa_BadInvalidArgument;
    return create("createMethodInstance", node,
                  [&](void** made) { return Node::createMethodInstance_API(methodId, made); });
}

// ---------------------------------------------------------------- references, insertion, removal

unsigned int QxSBaseNodeAddReference(void* node, const NodeIdStruct* referenceTypeId, void* target,
                                     unsigned int* status) {
    return operationServerBaseNodeApi("addReference", node, status, [&](Node* n) {
        // The final false is acceptExisting; QxSBaseNodeAddReferenceEx leaves that choice to the
        // caller. The target is converted but not tested, so a null one reaches the core as null
        // and the core's answer becomes the status.
        return n->addReference_API(mutableIdServerBaseNodeApi(referenceTypeId), QxFlat::core<Node>(target), false);
    });
}

unsigned int QxSBaseNodeAddReferenceEx(void* node, const NodeIdStruct* referenceTypeId, void* target,
                                       bool acceptExisting, unsigned int* status) {
    return operationServerBaseNodeApi("addReferenceEx", node, status, [&](Node* n) {
        return n->addReference_API(mutableIdServerBaseNodeApi(referenceTypeId), QxFlat::core<Node>(target), acceptExisting);
    });
}

// The target comes before the reference type, the reverse of addReference. As target is a void
// pointer, a non-const id passed in its place by mistake would still compile.
unsigned int QxSBaseNodeRemoveReferenceTo(void* node, void* target, const NodeIdStruct* referenceTypeId,
                                          unsigned int* status) {
    return operationServerBaseNodeApi("removeReferenceTo", node, status, [&](Node* n) {
        return n->removeReferenceTo_API(QxFlat::core<Node>(target), mutableIdServerBaseNodeApi(referenceTypeId));
    });
}

unsigned int QxSBaseNodeInsert(void* node, unsigned int* status) {
    return operationServerBaseNodeApi("insert", node, status, [](Node* n) { return n->insert_API(); });
}

unsigned int QxSBaseNodeRemove(void* node, bool withChildren, unsigned int* status) {
    return operationServerBaseNodeApi("remove", node, status, [&](Node* n) { return n->remove_API(withChildren); });
}

unsigned int QxSBaseNodeInsertTree(void* node, unsigned int* status) {
    return operationServerBaseNodeApi("insertTree", node, status, [](Node* n) { return n->insertTree_API(); });
}

unsigned int QxSBaseNodeCopyTree(void* node, void** copy, unsigned int* status) {
    return operationServerBaseNodeApi("copyTree", node, status, [&](Node* n) {
        // Refused before the core runs, because the finished copy could not be handed to anyone.
        if (copy == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        *copy = nullptr;
        // Starts as null because it is converted whatever the result: when a failed copy leaves it
        // alone, the caller gets null. A local is needed since the core writes a Node pointer and
        // the caller expects a handle.
        Node* made = nullptr;
        // Kept and not returned at once, because the copy still has to be stored for the caller.
        const tagEnumStatusCode result = n->copyTree_API(&made);
        *copy = QxFlat::handle(made);
        return result;
    });
}

unsigned int QxSBaseNodeCopyAttributeValues(void* node, void* source, unsigned int* status) {
    // source is a node handle like node itself and is converted the same way; the core decides
    // about a null one.
    return operationServerBaseNodeApi("copyAttributeValues", node, status,
                     [&](Node* n) { return n->copyAttributeValues_API(QxFlat::core<Node>(source)); });
}

// No reference type is given here, so the target alone selects the references, whereas
// QxSBaseNodeRemoveReferenceTo also names the type.
unsigned int QxSBaseNodeRemoveReferencesTo(void* node, void* target, unsigned int* status) {
    return operationServerBaseNodeApi("removeReferencesTo", node, status,
                     [&](Node* n) { return n->removeReferencesTo_API(QxFlat::core<Node>(target)); });
}

// ---------------------------------------------------------------- searches

unsigned int QxSBaseNodeGetReferenceIterator(void* node, unsigned int direction, const NodeIdStruct* referenceTypeId,
                                             bool includeSubtypes, unsigned int nodeClassMask,
                                             unsigned int resultMask, void** iterator) {
    // direction is a plain number in the flat interface and is cast without a range test, so
    // judging an unknown value is left to the core.
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "getReferenceIterator", node, iterator, [&](Node* n) {
        *iterator = QxFlat::handle(n->getReferenceIterator_API(static_cast<tagEnumBrowseDirection>(direction),
                                                               mutableIdServerBaseNodeApi(referenceTypeId), includeSubtypes,
                                                               nodeClassMask, resultMask));
        // The answer is 0 even if the core returned no iterator; the caller recognises that by the
        // null.
        return 0u;
    });
}

// Differs from QxSBaseNodeGetReferenceIterator only in the slice passed on as last argument. Both
// use the same method name for the trace, so their records cannot be told apart by it.
unsigned int QxFlat::referenceIteratorInSlices(void* node, unsigned int direction, const NodeIdStruct* referenceTypeId,
                                               bool includeSubtypes, unsigned int nodeClassMask,
                                               unsigned int resultMask, unsigned int slice, void** iterator) {
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "getReferenceIterator", node, iterator, [&](Node* n) {
        *iterator = QxFlat::handle(n->getReferenceIterator_API(static_cast<tagEnumBrowseDirection>(direction),
                                                               mutableIdServerBaseNodeApi(referenceTypeId),
                                                               includeSubtypes, nodeClassMask, resultMask, slice));
        return 0u;
    });
}

unsigned int QxSBaseNodeFindNode(void* node, unsigned int direction, const NodeIdStruct* referenceTypeId,
                                 bool includeSubtypes, const QualifiedNameStruct* browseName, void*** nodes,
                                 unsigned long long* count) {
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "findNode", node, nodes, [&](Node* n) {
        // The shape is given only nodes, so count needs its own test. The cast makes this return
        // unsigned int like the one at the end, as the lambda must have a single return type.
        if (count == nullptr) return static_cast<unsigned int>(OpcUa_BadInvalidArgument);
        // No name given: the empty name, which matches any.
        const QualifiedNameStruct anyName;
        // With these starting values a search that fails without writing anything delivers null
        // and 0, and the conversion loop does not run.
        unsigned long found = 0;
        void** array = nullptr;
        const tagEnumStatusCode status =
            n->findNode_API(static_cast<tagEnumBrowseDirection>(direction), referenceTypeId, includeSubtypes,
                            browseName != nullptr ? browseName : &anyName, &array, &found);
        // The core's array holds node addresses: hand out their ApiObject parts.
        for (unsigned long i = 0; i < found; ++i) array[i] = QxFlat::handle(static_cast<Node*>(array[i]));
        *nodes = array;
        *count = found;
        // Returned last because the array and count are handed over whatever the status is, unlike
        // in QxSAddressSpaceRootGetNodesFromNamespaces, which holds them back on a bad one.
        return QxFlat::code(status);
    });
}

unsigned int QxSBaseNodeReportEvent(void* node, void* event, unsigned int* status) {
    return operationServerBaseNodeApi("reportEvent", node, status, [&](Node* n) {
        // The handle of an event node or notification; any other object is refused, never cast.
        IEvent* part = QxEventParts::of(event);
        // The event does not go through QxFlat::core like other handles, because the core wants
        // its IEvent part, which QxEventParts looks up. Null from there ends as the status and
        // nothing is reported.
        if (part == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        return n->reportEvent_API(part);
    });
}

// ---------------------------------------------------------------- attributes

unsigned int QxSBaseNodeGetAttribute(void* node, unsigned int attributeId, DataValueStruct* value,
                                     unsigned int* status) {
    return operationServerBaseNodeApi("getAttribute", node, status, [&](Node* n) {
        // The caller owns the value object and the core fills it in place, so there has to be one.
        if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        return n->getAttribute_API(static_cast<tagEnumAttributeId>(attributeId), value);
    });
}

// Two answers are kept apart: 0 with *hasAttribute false means the node lacks the attribute, while
// a nonzero return means the question was not answered.
unsigned int QxSBaseNodeHasAttribute(void* node, unsigned int attributeId, bool* hasAttribute) {
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "hasAttribute", node, hasAttribute, [&](Node* n) {
        *hasAttribute = n->hasAttribute_API(static_cast<tagEnumAttributeId>(attributeId));
        return 0u;
    });
}

// value is not const here, unlike in the property setters below, so its type does not promise the
// caller that it stays unchanged.
unsigned int QxSBaseNodeSetAttribute(void* node, unsigned int attributeId, DataValueStruct* value,
                                     bool ignoreWriteMask, unsigned int* status) {
    return operationServerBaseNodeApi("setAttribute", node, status, [&](Node* n) {
        if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        return n->setAttribute_API(static_cast<tagEnumAttributeId>(attributeId), value, ignoreWriteMask);
    });
}

unsigned int QxSBaseNodeInit(void* node, const NodeIdStruct* typeDefinition, unsigned int* status) {
    // The conversion is only for the core's non-const parameter; typeDefinition is not tested
    // here.
    return operationServerBaseNodeApi("init", node, status, [&](Node* n) { return n->init_API(mutableIdServerBaseNodeApi(typeDefinition)); });
}

unsigned int QxSBaseNodeClear(void* node) {
    // The shape wants an out-pointer and this function has none, so node is passed a second time.
    // It is null only when the node itself is null and adds no case of its own.
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "clear", node, node, [](Node* n) {
        n->clear_API();
        return 0u;
    });
}

unsigned int QxSBaseNodeGetMethod(void* node, const char* name, void** method) {
    return nodeGetter("getMethod", node, method, [&](Node* n) { return n->getMethod_API(name); });
}

// Picks the overload that takes a path of length entries. It is traced as getMethod just like the
// search by name, so the trace does not show which form was called.
unsigned int QxSBaseNodeGetMethodByBrowsePath(void* node, const QualifiedNameStruct** path, unsigned int length,
                                              void** method) {
    return nodeGetter("getMethod", node, method, [&](Node* n) { return n->getMethod_API(path, length); });
}

unsigned int QxSBaseNodeGetVariable(void* node, const char* name, void** variable) {
    return nodeGetter("getVariable", node, variable, [&](Node* n) { return n->getVariable_API(name); });
}

unsigned int QxSBaseNodeGetVariableByBrowsePath(void* node, const QualifiedNameStruct** path, unsigned int length,
                                                void** variable) {
    return nodeGetter("getVariable", node, variable, [&](Node* n) { return n->getVariable_API(path, length); });
}

// Shares the trace name getVariable with the two forms above although it calls a different core
// method.
unsigned int QxSBaseNodeGetQualifiedVariable(void* node, const QualifiedNameStruct* browseName, void** variable) {
    return nodeGetter("getVariable", node, variable,
                      [&](Node* n) { return n->getQualifiedVariable_API(browseName); });
}

// The name form: the call is dispatched as usual, and neither name nor value is tested before the
// core gets them.
unsigned int QxSBaseNodeSetPropertyValue(void* node, const char* name, const DataValueStruct* value,
                                         unsigned int* status) {
    return operationServerBaseNodeApi("setPropertyValue", node, status, [&](Node* n) { return n->setPropertyValue_API(name, value); });
}

unsigned int QxSBaseNodeSetPropertyValueByQualifiedName(void* node, const QualifiedNameStruct* browseName,
                                                        const DataValueStruct* value, unsigned int* status) {
    // The qualified call Node:: turns off virtual dispatch, so QxServerBaseNode's own version runs
    // even for a node whose class overrides it. Dropping the qualifier could change which code is
    // reached.
    return operationServerBaseNodeApi("setPropertyValue", node, status,
                     [&](Node* n) { return n->Node::setPropertyValue_API(browseName, value); });
}

unsigned int QxSBaseNodeGetObject(void* node, const char* name, void** object) {
    return nodeGetter("getObject", node, object, [&](Node* n) { return n->getObject_API(name); });
}

// length must match the number of entries in path, as nothing here can check it.
unsigned int QxSBaseNodeGetObjectByBrowsePath(void* node, const QualifiedNameStruct** path, unsigned int length,
                                              void** object) {
    return nodeGetter("getObject", node, object, [&](Node* n) { return n->getObject_API(path, length); });
}

unsigned int QxSBaseNodeIsOfUaType(void* node, const NodeIdStruct* typeId, bool includeSubtypes, bool* answer) {
    // answer is the out-parameter of the shape, so a null one is its business and the lambda can
    // write without a test.
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "isOfUaType", node, answer, [&](Node* n) {
        *answer = n->isOfUaType_API(mutableIdServerBaseNodeApi(typeId), includeSubtypes);
        return 0u;
    });
}

// Same shape as QxSBaseNodeIsOfUaType but another core question; *answer means something only when
// the call returned 0.
unsigned int QxSBaseNodeIsInstanceOfUaType(void* node, const NodeIdStruct* typeId, bool includeSubtypes,
                                           bool* answer) {
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "isInstanceOfUaType", node, answer, [&](Node* n) {
        *answer = n->isInstanceOfUaType_API(mutableIdServerBaseNodeApi(typeId), includeSubtypes);
        return 0u;
    });
}

unsigned int QxSBaseNodeGetTypeNode(void* node, NodeIdStruct* typeDefinition, unsigned int* status) {
    // status takes the place of the out-parameter. The lambda answers 0, so a bad status from the
    // core is found in *status and not in the return value.
    return QxFlat::listGetter<Node>(cClassServerBaseNodeApi, "getTypeNode", node, status, [&](Node* n) {
        *status = QxFlat::code(n->getTypeAddress_API(typeDefinition));
        return 0u;
    });
}

// The status is the return value here, with no status pointer. Setting is traced by name, while
// QxSBaseNodeGetUserData passes no method name.
unsigned int QxSBaseNodeSetUserData(void* node, void* userData) {
    return QxFlat::setter<Node>(cClassServerBaseNodeApi, "setUserData", node, [&](Node* n) { return n->setUserData_API(userData); });
}

// Replaces the whole mask with the given number; a caller that wants to change one bit reads the
// mask first and passes back the combined value.
unsigned int QxSBaseNodeSetWriteMask(void* node, unsigned int writeMask) {
    return QxFlat::setter<Node>(cClassServerBaseNodeApi, "setWriteMask", node,
                                [&](Node* n) { return n->setWriteMask_API(writeMask); });
}
