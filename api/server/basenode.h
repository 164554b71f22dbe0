/* The public handle of one node of the server's address space.
 *
 * The node itself (attributes, references, place in the address space) is a
 * core object; the handle holds one core reference on it, forwards every
 * operation to it and keeps views on the core's records of BrowseName,
 * DisplayName, NodeId and Description. A view reflects later changes of its
 * record and is bound again after every setter of its attribute, since the
 * core may replace the record; do not keep a view beyond the handle's life.
 *
 * The handle pattern of the node classes (and the other server handles):
 *  - X() makes the core object with the handle as its twin, registers with
 *    it and binds the views; X::create() does so in an ObjectPointer;
 *  - X(void* core) wraps a core object the core made (the Creator uses it);
 *  - X(bool) builds only the handle, for subclasses that make their core
 *    object themselves.
 * When the last reference goes the handle unregisters from its core object
 * and is deleted; the node lives on in the address space and the next time
 * the core hands it out a new twin is made through the installed Creator.
 * An application whose overrides must be reached keeps a reference to its
 * handle, or installs a Creator that builds its class.
 *
 * Handles have no lock of their own; the core takes the lifetime lock inside
 * each operation. */
#ifndef VELQUIN_SERVER_BASENODE_H_
#define VELQUIN_SERVER_BASENODE_H_

#include <string>
#include <vector>

#include "../values/bytestring.h"
#include "../values/localizedtext.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../velquinbase.h"
#include "nodeviews.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class IDataValue;

namespace Server {

class EventNotification;
class Method;
class Object;
class ReadRequest;
class ReadTransaction;
class ReferenceIterator;
class Variable;
class WriteRequest;
class WriteTransaction;

class OSTRIK_EXPORT BaseNode : public Base {
public:
    // The handle alone: no core object (a concrete class makes it).
    BaseNode();
    explicit BaseNode(bool);
    ~BaseNode() override;

    /* Initialises the core node with its type definition (null: none): a
     * node without NodeId gets a generated one, the node enters the address
     * space, and an object or variable gets its HasTypeDefinition reference
     * and the type's members. */
    virtual tagEnumStatusCode init(const INodeId* typeDefinitionId);
    /* Serves one Read request of this node. Default: the attribute read
     * into the request (a node without the attribute gives the result the
     * status BadAttributeIdInvalid), time stamps as asked, the request
     * completed; answers Good, the outcome travels in the request. */
    virtual tagEnumStatusCode handleReadRequest(ReadTransaction* transaction, ReadRequest* request);
    /* Serves one Write request of this node. Default: an attribute the node
     * lacks is BadAttributeIdInvalid; else the value is written with the
     * WriteMask check, an index range merged into the current value first;
     * the request takes the status and is completed; answers Good. */
    virtual tagEnumStatusCode handleWriteRequest(WriteTransaction* transaction, WriteRequest* request);

    // ---- attributes
    const INodeId* getNodeId() const { return &m_nodeId; }
    /* Views on the core's records (nodeviews.h): each call of a view reads or
     * changes its record under the core's lifetime lock, as every other
     * writer does (a client's Write, the model designer, an import), so
     * view->getName() and the like answer a copy. A value class that copies
     * from a view (QualifiedName(*view), set(view)) reads the raw record
     * (getInternHandle) without it: while other threads may rename the node,
     * copy with the static getters below, getAttribute, or under
     * QxLockLifetimeSemaphore. The NodeId view takes no lock: while another
     * thread may change the NodeId (setNodeId, ModifyAttributes), read it
     * under QxLockLifetimeSemaphore or copy it with getNodeId(core, out). */
    const IQualifiedName* getBrowseName() const { return &m_browseName; }
    const ILocalizedText* getDisplayName() const { return &m_displayName; }
    const ILocalizedText* getDescription() const { return &m_description; }
    /* Copies the core node's record into out under the lifetime lock; a null
     * core or out: BadInvalidArgument. */
    static tagEnumStatusCode getNodeId(void* core, INodeId* out);
    static tagEnumStatusCode getBrowseName(void* core, IQualifiedName* out);
    static tagEnumStatusCode getDisplayName(void* core, ILocalizedText* out);
    static tagEnumStatusCode getDescription(void* core, ILocalizedText* out);
    // A null argument: BadInvalidArgument; the view is bound again afterwards.
    tagEnumStatusCode setNodeId(const INodeId* nodeId);
    tagEnumStatusCode setNodeId(const INodeId& nodeId);
    tagEnumStatusCode setBrowseName(const IQualifiedName* browseName);
    tagEnumStatusCode setBrowseName(const IQualifiedName& browseName);
    tagEnumStatusCode setDisplayName(const ILocalizedText* displayName);
    tagEnumStatusCode setDisplayName(const ILocalizedText& displayName);
    tagEnumStatusCode setDescription(const ILocalizedText* description);
    tagEnumStatusCode setDescription(const ILocalizedText& description);
    // 1 Object, 2 Variable, 4 Method, 8 ObjectType, 16 VariableType, 32 ReferenceType, 64 DataType, 128 View.
    tagEnumNodeClass getNodeClass() const;
    unsigned int getWriteMask() const;
    tagEnumStatusCode setWriteMask(unsigned int writeMask);
    // 0 for a null core.
    static unsigned int getWriteMask(void* core);
    void* getUserData() const;
    tagEnumStatusCode setUserData(void* userData);
    /* Any attribute into out: the status of the read, while an attribute the
     * node lacks is reported in out's status (BadAttributeIdInvalid) with
     * the answer Good. A null out: BadInvalidArgument. */
    tagEnumStatusCode getAttribute(tagEnumAttributeId attributeId, IDataValue* out) const;
    static tagEnumStatusCode getAttribute(void* core, tagEnumAttributeId attributeId, IDataValue* out);
    bool hasAttribute(tagEnumAttributeId attributeId) const;
    static bool hasAttribute(void* core, tagEnumAttributeId attributeId);
    // Writes the attribute after the core's WriteMask check (skipped on request).
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const IDataValue* value);
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const IDataValue* value, bool skipWriteMaskCheck);
    // The node's NodeSet2 "Extension" elements, kept by the handle only; all answer Good.
    tagEnumStatusCode getExtensions(std::vector<ByteString>& extensions) const;
    tagEnumStatusCode setExtensions(const std::vector<ByteString>& extensions);
    tagEnumStatusCode addExtension(const ByteString& extension);
    tagEnumStatusCode clear();

    // ---- references and the tree
    // A forward reference of that type to target (null passes no node).
    tagEnumStatusCode addReference(const INodeId* referenceTypeId, BaseNode* target);
    tagEnumStatusCode removeReferenceTo(ObjectPointer<BaseNode> target, const INodeId* referenceTypeId);
    tagEnumStatusCode removeReferencesTo(ObjectPointer<BaseNode> target);
    tagEnumStatusCode insert();
    tagEnumStatusCode insertTree();
    tagEnumStatusCode remove();
    tagEnumStatusCode removeTree();
    /* False: the node and the nodes the core marks with it leave the
     * address space; true: the node and its whole child tree. */
    tagEnumStatusCode remove(bool withTree);
    /* The node copied with its subtree; *copy holds the copy's twin on
     * success (BadInternalError when the core gave no status). */
    tagEnumStatusCode copyTree(ObjectPointer<BaseNode>* copy);
    tagEnumStatusCode copyAttributeValues(BaseNode* target) const;

    // ---- look-ups below this node; null when nothing is found
    // path: qualified names in text form separated by "/".
    ObjectPointer<Variable> getVariable(const std::string& path);
    ObjectPointer<const Variable> getVariable(const std::string& path) const;
    ObjectPointer<Method> getMethod(const std::string& path);
    ObjectPointer<const Method> getMethod(const std::string& path) const;
    ObjectPointer<Object> getObject(const std::string& path);
    ObjectPointer<const Object> getObject(const std::string& path) const;
    ObjectPointer<Variable> getVariable(const std::vector<QualifiedName>& path);
    ObjectPointer<const Variable> getVariable(const std::vector<QualifiedName>& path) const;
    ObjectPointer<Method> getMethod(const std::vector<QualifiedName>& path);
    ObjectPointer<const Method> getMethod(const std::vector<QualifiedName>& path) const;
    ObjectPointer<Object> getObject(const std::vector<QualifiedName>& path);
    ObjectPointer<const Object> getObject(const std::vector<QualifiedName>& path) const;
    ObjectPointer<Variable> getVariable(const QualifiedName& name);
    ObjectPointer<const Variable> getVariable(const QualifiedName& name) const;
    ObjectPointer<Method> getMethod(const QualifiedName& name);
    ObjectPointer<const Method> getMethod(const QualifiedName& name) const;
    ObjectPointer<Object> getObject(const QualifiedName& name);
    ObjectPointer<const Object> getObject(const QualifiedName& name) const;
    // The Variable at the text path takes value; none: BadInvalidState.
    tagEnumStatusCode setPropertyValue(const std::string& path, const IDataValue* value);
    // The child Variable of that browse name takes value; a null value or none: BadInvalidArgument.
    tagEnumStatusCode setPropertyValue(const QualifiedName& name, const IDataValue* value);
    /* The nodes reached over references of the type (or its subtypes):
     * forward, each target once in the order of the node's references,
     * those of that browse name (any name when its text is empty); inverse,
     * at most one source. A direction other than forward or inverse, a null
     * reference type or a null browse name finds nothing. */
    ObjectPointer<BaseNode> findNode(tagEnumBrowseDirection direction, const INodeId* referenceTypeId,
                                     bool includeSubtypes, const IQualifiedName* browseName);
    ObjectPointer<const BaseNode> findNode(tagEnumBrowseDirection direction, const INodeId* referenceTypeId,
                                           bool includeSubtypes, const IQualifiedName* browseName) const;
    std::vector<ObjectPointer<BaseNode>> findNodes(tagEnumBrowseDirection direction, const INodeId* referenceTypeId,
                                                   bool includeSubtypes, const IQualifiedName* browseName);
    std::vector<ObjectPointer<const BaseNode>> findNodes(tagEnumBrowseDirection direction,
                                                         const INodeId* referenceTypeId, bool includeSubtypes,
                                                         const IQualifiedName* browseName) const;
    ObjectPointer<ReferenceIterator> getReferenceIterator(tagEnumBrowseDirection direction,
                                                          const INodeId* referenceTypeId, bool includeSubtypes,
                                                          unsigned int nodeClassMask, unsigned int resultMask) const;
    // Every node class (mask 0) and every field (result mask 63).
    ObjectPointer<ReferenceIterator> getReferenceIterator(tagEnumBrowseDirection direction,
                                                          const INodeId* referenceTypeId,
                                                          bool includeSubtypes) const;
    /* A type node: whether it is that type (with the flag, or a subtype);
     * a null type id answers true. Objects, Variables, Methods and Views
     * answer false. */
    bool isOfUaType(const INodeId* typeId, bool includeSubtypes) const;
    bool isInstanceOfUaType(const INodeId* typeId, bool includeSubtypes) const;
    /* Reports the event that the holder holds from this node: the event's
     * SourceNode becomes this node, then it reports with this node as its
     * source. An empty holder, or one that holds an event Object whose twin
     * is no BaseEvent: BadInvalidState. */
    tagEnumStatusCode reportEvent(const EventNotification& event);

    // ---- versions and translations
    // Whether the node has a "NodeVersion" Variable.
    bool isVersioned() const;
    /* Adds the NodeVersion property (a String Variable of the PropertyType,
     * "NodeVersion" in namespace 0, readable, with a GUID NodeId in
     * namespace 1) holding version. BadInvalidState when there is one; a
     * failure leaves no half-made property behind. */
    tagEnumStatusCode setVersioned(const std::string& version);
    /* Not versioned: BadInvalidState; a value that is not a String:
     * BadInvalidArgument, out unchanged. */
    tagEnumStatusCode getNodeVersion(std::string& out) const;
    // Not versioned: BadInvalidState; else the new text with the source time stamp now.
    tagEnumStatusCode setNodeVersion(const std::string& version);
    /* Adds the translation of text for locale to the DisplayName (4) or
     * Description (5) of any node, or to the LocalizedText Value (13) of a
     * Variable or VariableType (another node class, or another value type:
     * BadInvalidArgument). Another attribute changes nothing and answers
     * Good; an unknown node BadNodeIdUnknown. Holds the lifetime lock over
     * the read, change and write. */
    static tagEnumStatusCode defineTranslation(const INodeId& nodeId, tagEnumAttributeId attributeId,
                                               const std::string& text, const std::string& locale);

protected:
    /* The (void*) form of the concrete classes: stands for the core object
     * and binds the base views. */
    explicit BaseNode(void* core);
    /* Makes this handle the twin of a core object that its constructor
     * made, registering it and binding the base views. */
    void adoptCore(void* core);
    // Binds BrowseName, DisplayName, NodeId and Description, in this order.
    void initMembers();

private:
    NodeQualifiedNameView m_browseName;
    NodeLocalizedTextView m_displayName;
    InnerNodeId m_nodeId;
    NodeLocalizedTextView m_description;
    std::vector<ByteString> m_extensions;
};

}  // namespace Server
}  // namespace Velquin

#endif
