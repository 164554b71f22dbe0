/* The public address space root: one per process, kept in its singleton
 * cell while the library is loaded. It finds nodes by NodeId, keeps the
 * namespace and server tables, brackets model and semantic changes, sets
 * many values at once, and through its virtual operations lets the
 * application decide NodeIds, the classes of object instances, NodeSet2
 * import questions and the texts of the standard two-state values. */
#ifndef VELQUIN_SERVER_ADDRESSSPACEROOT_H_
#define VELQUIN_SERVER_ADDRESSSPACEROOT_H_

#include <string>
#include <vector>

#include "../common.h"
#include <ostrikua/types.h>
#include "../value.h"
#include "../values/bytestring.h"
#include "../values/datetime.h"
#include "../values/nodeid.h"
#include "../values/stringtable.h"
#include "../velquinbase.h"

namespace Velquin {

class DataTypeDescription;
class IDataValue;
class ILocalizedText;
class INodeId;

namespace Server {

class BaseNode;
class DataType;
class Method;
class Object;
class ObjectType;
class ReferenceType;
class Session;
class Variable;
class VariableType;
namespace NodeSet2Import {
class ImportUANodeDescription;
}  // namespace NodeSet2Import
namespace NodeSet2Export {
class ExportCustomNodesTransaction;
}  // namespace NodeSet2Export

class OSTRIK_EXPORT AddressSpaceRoot : public Base {
public:
    /* Both take the core root (made when there is none), put themselves
     * into the singleton cell (releasing another root held there) and
     * register with the core root; the pointer is not used. */
    AddressSpaceRoot();
    explicit AddressSpaceRoot(void* handle);
    // The handle alone, for subclasses.
    explicit AddressSpaceRoot(bool);
    ~AddressSpaceRoot() override;

    /* The root from its cell, made through the Creator in force when empty;
     * empty when the library is not loaded or the Creator made none. */
    static ObjectPointer<AddressSpaceRoot> instance();
    static ObjectPointer<const AddressSpaceRoot> constInstance();
    /* BadInvalidState (0x80AF0000) when not loaded; Good when the root
     * exists or was made; 0x80020000 when the Creator made none. */
    static tagEnumStatusCode create();
    // Empties the cell and releases the root; 0x80AF0000 when not loaded or empty.
    static tagEnumStatusCode destroy();

    // ---- the application's decisions
    // A new unique NodeId of that identifier type in that namespace.
    virtual tagEnumStatusCode createNodeId(NodeId& id, tagEnumIdentifierType identifierType,
                                           unsigned short namespaceIndex);
    // Such a NodeId given to node.
    virtual tagEnumStatusCode createNodeId(BaseNode* node, tagEnumIdentifierType identifierType,
                                           unsigned short namespaceIndex);
    /* The public object for an instance of type: the library's class of the
     * nearest standard supertype that has one (conditions, alarms, state
     * machines, ...), made through the Creator, neither initialised nor
     * inserted. A type without such a supertype: BadInternalError (the
     * caller makes a plain Object); a null type: BadInvalidArgument. */
    virtual tagEnumStatusCode createObjectInstance(ObjectType* type, ObjectPointer<Object>& object);
    /* During exportNodes: the application may write nodes of its own
     * through the transaction and must complete it, here or later on any
     * thread (exportNodes waits until then). Completes it with Good. */
    virtual void handleExportCustomNodes(ObjectPointer<NodeSet2Export::ExportCustomNodesTransaction> transaction);
    /* An error of a NodeSet2 import: the file and line where it was found
     * ("" and 0 when the import knows none). Does nothing. */
    virtual void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                                    tagEnumModelDesignerStatus status, const std::string& message);
    /* The import met a node that exists already: the existing node's twin
     * (empty when it has none), a view of the new node for its node class
     * (null for a node class without one) and the new node's extension
     * text. The answer goes to the import unchanged; this one answers 13. */
    virtual unsigned int onImportDuplicateNode(ObjectPointer<BaseNode> existingNode,
                                               const NodeSet2Import::ImportUANodeDescription* description,
                                               const ByteString& extension);
    // Before a model designer method runs; a non-zero answer refuses it. Answers 0.
    virtual unsigned int onModelDesignerMethod(const INodeId* methodId, const std::vector<Value>& inputArguments);
    // The ResetAddressSpace method's work; its answer is the method's. Answers 0.
    virtual unsigned int onResetAddressSpace();
    /* The texts of the standard two-state values (Acknowledged, Confirmed,
     * Active, Suppressed, Enabled, True and their opposites) with the empty
     * locale; stops at the first bad status and answers it. */
    virtual tagEnumStatusCode defineTranslations();
    /* Before a GeneralModelChangeEvent goes out: the changed nodes, null for
     * one that has left the address space. Does nothing. */
    virtual void onIncrementNodeVersion(const std::vector<BaseNode*>& nodes);
    // A check of the address space failed at nodeId; does nothing.
    virtual void onValidateError(const INodeId* nodeId, unsigned short kind, const std::string& text);

    // ---- look-ups; null when not found or of another node class
    ObjectPointer<BaseNode> getNode(const INodeId* nodeId);
    ObjectPointer<const BaseNode> getNode(const INodeId* nodeId) const;
    ObjectPointer<Object> getObject(const INodeId* nodeId);
    ObjectPointer<const Object> getObject(const INodeId* nodeId) const;
    ObjectPointer<Variable> getVariable(const INodeId* nodeId);
    ObjectPointer<const Variable> getVariable(const INodeId* nodeId) const;
    ObjectPointer<Method> getMethod(const INodeId* nodeId);
    ObjectPointer<const Method> getMethod(const INodeId* nodeId) const;
    ObjectPointer<ObjectType> getObjectType(const INodeId* nodeId);
    ObjectPointer<const ObjectType> getObjectType(const INodeId* nodeId) const;
    ObjectPointer<VariableType> getVariableType(const INodeId* nodeId);
    ObjectPointer<const VariableType> getVariableType(const INodeId* nodeId) const;
    ObjectPointer<ReferenceType> getReferenceType(const INodeId* nodeId);
    ObjectPointer<const ReferenceType> getReferenceType(const INodeId* nodeId) const;
    ObjectPointer<DataType> getDataType(const INodeId* nodeId);
    ObjectPointer<const DataType> getDataType(const INodeId* nodeId) const;
    ObjectPointer<DataTypeDescription> getDataTypeDescription(const INodeId& dataTypeId) const;
    // The reported event (condition) with that EventId.
    ObjectPointer<BaseNode> getEvent(const ByteString& eventId);
    ObjectPointer<BaseNode> getRoot();
    ObjectPointer<const BaseNode> getRoot() const;
    ObjectPointer<Object> getObjectsFolder();
    ObjectPointer<const Object> getObjectsFolder() const;
    ObjectPointer<Object> getServerObject();
    ObjectPointer<const Object> getServerObject() const;
    // createObjectInstance's object; null for any answer but Good.
    ObjectPointer<Object> createObject(ObjectType* type);

    // ---- namespaces and servers
    // Null unless the core answers Good.
    ObjectPointer<StringTable> getNamespaces() const;
    tagEnumStatusCode addNamespace(const std::string& uri, unsigned short* index);
    ObjectPointer<StringTable> getServerUris() const;
    tagEnumStatusCode addServerUri(const std::string& uri, unsigned short* index);
    // The index of the library's own namespace.
    tagEnumStatusCode getOstrikNamespaceIndex(unsigned short* index) const;

    // ---- changes, validation and values
    tagEnumStatusCode beginModelChange();
    // Reports the changes since beginModelChange in one event; a null message: BadInvalidArgument.
    tagEnumStatusCode endModelChange(const ILocalizedText* message, unsigned short severity);
    tagEnumStatusCode beginSemanticsChange();
    tagEnumStatusCode endSemanticsChange(const ILocalizedText* message, unsigned short severity);
    // Checks every Object and Variable against its type; problems reach onValidateError.
    tagEnumStatusCode validate();
    /* Sets many variables' DataValues in one call: vectors of unequal
     * length or a null entry: BadInvalidArgument, nothing written. results,
     * when given, is emptied and receives one status per entry. */
    tagEnumStatusCode setVariableDataValues(const std::vector<const INodeId*>& nodeIds,
                                            const std::vector<const IDataValue*>& values,
                                            std::vector<tagEnumStatusCode>* results);
    tagEnumStatusCode setVariableDataValues(const std::vector<Variable*>& variables,
                                            const std::vector<const IDataValue*>& values,
                                            std::vector<tagEnumStatusCode>* results);
    /* The Byte level into the ServiceLevel variable (i=2267) with the
     * source time stamp now; no such Variable: BadInternalError. */
    tagEnumStatusCode setServiceLevel(unsigned char level);
    // The lifetime lock, recursive per thread.
    void lock() const;
    void unlock() const;

    /* Writes every node of the namespaces named (namespace 0: those with
     * numeric NodeIds), after the application's own nodes given through
     * handleExportCustomNodes, into a NodeSet2 file, by way of fileName
     * followed by ".temp". Waits without a time limit until the
     * application completes its part. Answers a tagEnumModelDesignerStatus:
     * 3 for no namespace, 16 for a URI the server lacks, 6 for one named
     * twice, 11 when a file cannot be created; a failed copy leaves no file
     * under fileName. */
    unsigned int exportNodes(const std::vector<std::string>& namespaceUris, const std::string& fileName);
    unsigned int exportNodes(const std::vector<std::string>& namespaceUris, const std::string& fileName,
                             const std::vector<ByteString>& extensions);

    /* ---- NodeSet2 import: the file as one transaction (a failure leaves the
     * address space as before), with the callbacks of initializeImport, so
     * that errors reach onImportNodesError and existing nodes
     * onImportDuplicateNode. One import runs at a time in the process (the
     * model designer's included): a second waits for the first to end; one
     * started from inside an import callback answers 5 (BadInvalidState).
     * Answers a tagEnumModelDesignerStatus: 0, 11 for a file that cannot be
     * opened, 13 for a refused existing node, the reader's and importer's
     * statuses otherwise. The default creation is AllExceptDefaultNodes. */
    unsigned int importNodes(const std::string& fileName);
    unsigned int importNodes(const std::string& fileName, tagEnumApiObjectCreation creation);
    // Empties extensions, version and lastModified first, then fills them from the file.
    unsigned int importNodes(const std::string& fileName, tagEnumApiObjectCreation creation,
                             std::vector<ByteString>& extensions, std::string& version, DateTime& lastModified);
    /* Makes the model designer root and its methods below parent: 0; 5
     * (and a new LastAction line) when enabled already; 3 for a null parent
     * or one not in the address space; 5 or 6 when making a node failed,
     * with everything made removed again. */
    unsigned int enableModeling(ObjectPointer<BaseNode> parent, unsigned int accessPatternKey);
    // Removes the root's tree: 0; 5 when not enabled or the removal failed.
    unsigned int disableModeling();
    /* The model designer's root object (NodeId "ModelDesignerRoot" in the
     * library's namespace, with LastAction and the methods below it) while
     * modeling is enabled; empty otherwise. */
    ObjectPointer<Object> modelDesignerRootInstance() const;
    /* The user names (of user name tokens) whose sessions may run the model
     * designer methods; empty by default, so nobody may. Anonymous and
     * other tokens are never granted. Without the grant a call answers
     * Status 27 before onModelDesignerMethod is asked. */
    void setModelDesignerUsers(const std::vector<std::string>& users);
    bool isModelDesignerUser(const Session* session) const;
    /* The folder (an existing directory) whose files the model designer's
     * Export and Import methods may write and read. A client's file name is
     * taken relative to it and must stay inside it (no absolute name, no
     * "..", no symbolic link leading out). Unset (empty, the default): those
     * methods answer Status 27. An empty folder unsets it; a folder that is
     * not an existing directory: BadInvalidArgument, the setting unchanged. */
    tagEnumStatusCode setModelDesignerFileFolder(const std::string& folder);
    // The folder in force, resolved (realpath); empty when unset.
    std::string getModelDesignerFileFolder() const;
    /* How many nodes made by the model designer's creating methods may be
     * in the address space at a time (the members their types give them
     * not counted); 10000 by default, 0 lets none be made. A call beyond
     * it answers Status 4 and makes nothing. */
    void setModelDesignerNodeLimit(unsigned int limit);
    unsigned int getModelDesignerNodeLimit() const;
    /* How many import error lines the model designer's Import method keeps
     * and answers in its Results (1000 by default): the errors beyond it are
     * only counted, and Results end with "... and <count> more". */
    void setModelDesignerResultLimit(unsigned int limit);
    unsigned int getModelDesignerResultLimit() const;

    /* Before an import: starts the error report, registers the error and
     * duplicate-node callbacks that reach the two operations above and sets
     * up the XML reader library; when a step fails what it did is undone
     * (a report found in use is left alone) and its status answered. After
     * the import uninitializeImport unregisters both and ends the report.
     * importNodes calls both holding the import slot, on the import's own
     * error report. */
    tagEnumStatusCode initializeImport();
    tagEnumStatusCode uninitializeImport();

private:
    void takeCoreRoot();
};

}  // namespace Server
}  // namespace Velquin

#endif
