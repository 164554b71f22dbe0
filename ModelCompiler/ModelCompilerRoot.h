/* The model designer: the root object that enabling modeling puts below a
 * node the application chooses, its LastAction variable and status
 * enumeration, and the frame every model designer method runs a call in.
 * Methods are denied by default: only sessions whose user the application
 * lists with AddressSpaceRoot::setModelDesignerUsers may run them (an
 * anonymous session never), and then the application's
 * onModelDesignerMethod decides. */
#ifndef MODELCOMPILER_MODELCOMPILERROOT_H_
#define MODELCOMPILER_MODELCOMPILERROOT_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "ModelCompiler/MCStatus.h"
#include "api/enumnames.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/value.h"
#include "api/values/nodeid.h"

namespace Velquin {
class ByteString;
class DateTime;
class IExpandedNodeId;
class Value;
namespace Server {
class ReferenceType;
class Session;
namespace NodeSet2Import {
class ImportUANodeDescription;
}  // namespace NodeSet2Import
namespace ModelDesigner {

/* One argument of a method row: the data type is a numeric NodeId of
 * namespace 0. An argument that sets an attribute of the node the method
 * makes or changes carries the attribute id (else 0) and is named after it;
 * it may be null (the attribute is left alone), and a mistyped one is left
 * out without failing the call. Value rank -2 takes any value. */
struct MethodArgumentRow {
    const char* name;
    unsigned int dataType;
    int valueRank;
    const char* description;
    unsigned int attributeId;
};
// One method as enabling makes it; outputs are those after Status and Results.
struct MethodRow {
    const char* name;
    const char* description;
    const MethodArgumentRow* inputs;
    unsigned int inputCount;
    const MethodArgumentRow* outputs;
    unsigned int outputCount;
};
// The methods in the order enabling makes them.
const MethodRow* methodRows(unsigned int* count);

class ModelDesignerRoot : public Object {
public:
    // The locale of every text in a method's Results.
    static const char* const c_errorLocale;
    static ObjectPointer<ModelDesignerRoot> create();
    ModelDesignerRoot();
    ~ModelDesignerRoot() override;

    /* Makes the root below parent with the status enumeration and the
     * LastAction variable: 0; 5 without BaseObjectType; 6 when the root
     * cannot be inserted or referenced. */
    unsigned int initialize(ObjectPointer<BaseNode> parent, unsigned int accessPatternKey);
    NodeId getEnumModelDesignerStatusTypeId() const;
    /* "Session: <name>[, user: <id>], Action: <method's DisplayName>,
     * Message: <message>" traced and written into LastAction; a null
     * session is "null", a null methodId "enableModelDesigner", a NodeId
     * naming no Method node "null". */
    void setModelDesignerLastAction(const Session* session, const NodeId& methodId, const std::string& message);
    void initModelDesignerLastAction(unsigned short ns, ObjectPointer<Object> root, unsigned int accessPatternKey);
    void initModelDesignerStatusEnumeration(unsigned short ns);
    // Keeps a method's twin alive while the root lives, so that calls reach it.
    void holdMethod(ObjectPointer<Method> method);
    /* Room for one more node of a creating method under the limit
     * (AddressSpaceRoot::setModelDesignerNodeLimit): true holds it until
     * endCreatedNode; at the limit the record first forgets nodes that have
     * left the address space. endCreatedNode records a non-null NodeId as
     * made. */
    bool reserveCreatedNode();
    void endCreatedNode(const NodeId& made);

    /* ---- model rule checks. They keep no state, change nothing and take no
     * lock of their own; a check that refuses appends exactly one text (the
     * status value's description) to results and answers the value. A
     * target that is remote, in an unknown namespace or not in the address
     * space is skipped. */
    // The parents of a node, each once, keyed by the parent's handle.
    using ParentNodes = std::map<const BaseNode*, ObjectPointer<BaseNode>>;
    // ObjectType, VariableType, ReferenceType or DataType.
    static bool isTypeNode(ObjectPointer<BaseNode> node);
    /* The local NodeId of a reference target: null for a null id, a server
     * index other than 0 or a namespace URI the server lacks; a URI the
     * server holds gives its index. */
    static NodeId expandedNodeIdToLocalNodeId(const IExpandedNodeId* id);
    /* Whether an ObjectType or VariableType, or a subtype of it at any
     * depth, is the type definition of some node; false for other classes. */
    static bool nodeIsObjectTypeOrVariablTypeInUse(ObjectPointer<BaseNode> type);
    // 28 when the node is a type in use; else 0.
    static unsigned int performAddNodeTests(ObjectPointer<BaseNode> node, std::vector<std::string>& results);
    static unsigned int performRemoveNodeTests(ObjectPointer<BaseNode> node, std::vector<std::string>& results);
    /* 6 for no reference type; 33 for HasTypeDefinition or a subtype of it;
     * else 0. The flag does not change the outcome. */
    static unsigned int performAddReferenceTests(ObjectPointer<ReferenceType> referenceType, bool flag,
                                                 std::vector<std::string>& results);
    // The sources of the node's inverse HasChild and Organizes references (and subtypes), Views left out.
    static ParentNodes getParentNodes(ObjectPointer<BaseNode> node);
    // Whether parent reaches node by a forward HasChild or Organizes reference (or a subtype).
    static bool isParentOfNode(ObjectPointer<BaseNode> parent, ObjectPointer<BaseNode> node);
    /* Whether a parent's type definition, or one of its supertypes, declares
     * a child of the node's BrowseName with the modelling rule Mandatory;
     * a type node never is. */
    static bool isMandatoryComponent(ObjectPointer<BaseNode> node);
    /* Asked for each parent a node is taken from: 6 for no parent (no
     * text), 28 when the parent is a type in use, 36 when the node is a
     * mandatory component; else 0. */
    static unsigned int performRemoveNodeFromParentTests(ObjectPointer<BaseNode> parent, ObjectPointer<BaseNode> node,
                                                         std::vector<std::string>& results);
    /* Writes the attributes (parallel lists) into the node past its
     * WriteMask: Value after ValueRank and ArrayDimensions, which are written
     * only when they agree, InverseName before Symmetric, and a symmetric
     * type made asymmetric without an inverse name gets "Inverse_" + its
     * DisplayName. Every attribute it cannot write, and with reportAdapted
     * every one the server changed of itself, appends a "Warning: " text. */
    static void setAttributes(BaseNode& node, const std::vector<unsigned int>& attributeIds,
                              const std::vector<Value>& values, bool reportAdapted, std::vector<std::string>& results);
    /* Nodes of namespace 0 and of the library's own namespace are the
     * server's and the model designer's: no model designer method removes
     * or changes them. A null node or NodeId counts as protected. */
    static bool isProtectedNodeId(const INodeId* nodeId);
    static bool isProtectedNode(ObjectPointer<BaseNode> node);
    /* Whether the node or a node below it (forward hierarchical references,
     * at any depth) is protected: removing the node could take that one
     * along. */
    static bool holdsProtectedNode(ObjectPointer<BaseNode> node);

    /* ---- NodeSet2 import of the Import method. The root runs its imports
     * with callbacks of its own: the application's import callbacks are not
     * reached, errors of the import group are collected here and existing
     * nodes are decided by the stored handling. */
    // One collected import error; an error of the commit or rollback step has no file and line 0.
    struct MCImportError {
        MCImportError(const std::string& fileName, int line, tagEnumTraceLevel level,
                      tagEnumModelDesignerStatus status, const std::string& message);
        std::string fileName;
        int line;
        tagEnumTraceLevel level;
        tagEnumModelDesignerStatus status;
        std::string message;
    };
    /* Imports fileName holding the import slot (a concurrent import waits;
     * no mutex is held meanwhile) with an error report of its own: set-up,
     * load, tear-down. extensions, version and
     * lastModified are emptied first and receive the file's global
     * extensions, version and LastModified. Answers the load's status, or
     * the set-up's failing one (5 when the error report is in use outside an
     * import, or when called from inside an import's callback). */
    unsigned int importNodes(const std::string& fileName, tagEnumApiObjectCreation creation,
                             std::vector<ByteString>& extensions, std::string& version, DateTime& lastModified);
    /* The same with the import's own duplicate handling and error list:
     * both are taken inside the import slot, so that a call waiting for its
     * turn changes nothing of the import that runs. The handling is stored
     * in the root (getImportDuplicateNodesHandling) and the collected errors
     * are copied into it (getImportErrors) when the import ends; errors
     * receives this import's errors alone, at most
     * AddressSpaceRoot::getModelDesignerResultLimit of them, and
     * uncollected the count of those beyond. */
    unsigned int importNodes(const std::string& fileName, tagEnumApiObjectCreation creation, unsigned short handling,
                             std::vector<ByteString>& extensions, std::string& version, DateTime& lastModified,
                             std::vector<MCImportError>& errors, size_t& uncollected);
    /* Starts the error report, registers the root's two callbacks and sets
     * up the XML reader library; a failure undoes all and answers its
     * status. uninitializeImport undoes a successful set-up. importNodes
     * calls both holding the import slot, on the import's own report. */
    unsigned int initializeImport();
    void uninitializeImport();
    /* How an existing node is handled by the imports that follow: 0 the
     * import fails (13, the start value), 1 the existing node is kept, 2 it
     * is removed and the file's node made; any other value acts as 1. */
    void setImportDuplicateNodesHandling(unsigned short handling);
    unsigned short getImportDuplicateNodesHandling() const;
    /* The decision about an existing node, from the import's handling. 2
     * removes the node alone: a neighbour that hung only on it is held until
     * the import ends, so that the node's replacement takes over its
     * references. A protected node (isProtectedNode) is never removed: it is
     * kept (answer 0) with a Warning of status 13 in the import's errors.
     * The description gives only the file and line of that warning. */
    unsigned int onImportDuplicateNode(ObjectPointer<BaseNode> existingNode,
                                       const NodeSet2Import::ImportUANodeDescription* description,
                                       const ByteString& xmlElement);
    void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                            tagEnumModelDesignerStatus status, const std::string& message);
    void clearImportErrors();
    // The collected errors in report order.
    std::vector<MCImportError> getImportErrors() const;

private:
    NodeId m_statusTypeId;
    NodeId m_dictionaryId;
    NodeId m_lastActionId;
    std::vector<ObjectPointer<Method>> m_methods;
    /* The nodes the creating methods made and the calls that hold room for
     * one. Lock order: m_createdLock is taken alone; node look-ups run
     * outside it. */
    std::mutex m_createdLock;
    std::vector<NodeId> m_created;
    size_t m_pending = 0;
    /* The import errors and the handlings, under m_importErrorsLock (taken
     * alone: the callback appends while the import runs, a reader may ask
     * from another thread). While an import of importNodes with its own
     * handling runs (m_running, set and cleared inside the import slot), the
     * decision reads m_runningHandling and the errors go to m_runningErrors. */
    mutable std::mutex m_importErrorsLock;
    std::vector<MCImportError> m_importErrors;
    unsigned short m_duplicateNodesHandling = 0;
    bool m_running = false;
    unsigned short m_runningHandling = 0;
    std::vector<MCImportError> m_runningErrors;
    size_t m_runningLimit = 0;
    size_t m_runningUncollected = 0;
    /* Between a successful initializeImport and uninitializeImport (inside
     * the import slot, on the import's thread): the neighbours of replaced
     * nodes held by a reference from the root. */
    bool m_importSetUp = false;
    std::vector<NodeId> m_parked;
    void parkLoneNeighbours(BaseNode& node);
    void releaseParkedNeighbours();
};

// The root's callbacks at the error report while its import runs.
void onModelerModelDesignerError(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status,
                                 const char* message, const MCErrorContext* context);
unsigned int onModelerModelDesignerDuplicateNode(void* existingCoreNode, void* parsedRecord,
                                                 ByteStringStruct* xmlElement);

/* Good for a null attribute argument or one of its row's type (a scalar for
 * value rank -1, a one-dimensional array for 1, anything for other ranks);
 * BadTypeMismatch otherwise. */
tagEnumStatusCode attributeArgumentResult(const Value& value, const MethodArgumentRow& row);

// The model designer root while modeling is enabled; null otherwise.
ObjectPointer<ModelDesignerRoot> modelDesignerRootInstance();

/* Client text as the LastAction line and the log take it: backslash and
 * control characters escaped ("\\", "\n", "\r", "\t", "\xHH"), so that
 * no client starts a line of its own, and cut to bound bytes at a
 * character's start, followed by "... (<size> bytes)". */
std::string boundedClientText(const std::string& text, size_t bound);
// The LastAction message of every failed call of a session without the model designer grant.
extern const char* const cNotGrantedMessage;
// The bound of one line of a method's Results that carries text of a file or a client.
constexpr size_t cMaxResultLineLength = 1024;
// The bounds of the session name and user, and of the message, in a LastAction line.
constexpr size_t cMaxLastActionNameLength = 256;
constexpr size_t cMaxLastActionMessageLength = 1024;

/* The frame of every model designer method: entry trace, argument count
 * and types against the method's row, the grant, the method's own checks,
 * the application's decision, then the method's action, the outputs
 * Status and Results before the method's own, and the LastAction line. */
class ModelDesignerMethod : public Method {
public:
    explicit ModelDesignerMethod(const MethodRow& row);
    ~ModelDesignerMethod() override;

    // Makes the method node below parent: 0, or 6 with the node's tree removed.
    unsigned int initialize(ObjectPointer<BaseNode> parent, unsigned int accessPatternKey);
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) final;
    // UserExecutable is false for a session without the model designer grant.
    tagEnumStatusCode handleReadRequest(ReadTransaction* transaction, ReadRequest* request) override;

    // What a call carries through the frame.
    struct Call {
        const Session* session = nullptr;
        // The call's transaction (null in none): a long action gives up once it is cancelled.
        MethodCallTransaction* transaction = nullptr;
        std::vector<Value> inputs;
        unsigned int status = 0;
        std::vector<std::string> results;
        // The method's own outputs, after Status and Results.
        std::vector<Value> outputs;
        // The LastAction message of success.
        std::string message;
        // What a creating method's checks prepared for its action: the new node's NodeId and attributes.
        NodeId newNodeId;
        std::vector<unsigned int> attributeIds;
        std::vector<Value> attributeValues;
    };

protected:
    // The own outputs a call starts with (and keeps when it fails early).
    virtual std::vector<Value> initialOutputs() const = 0;
    // The Status of a call whose arguments are wrong.
    virtual unsigned int argumentErrorStatus() const = 0;
    // The Status of a call with too few arguments; non-zero adds its description. Default: 0.
    virtual unsigned int missingArgumentsStatus() const { return 0; }
    // Whether a call leaves a LastAction line. Default: true.
    virtual bool writesLastAction() const { return true; }
    /* Whether an argument of the expected type is acceptable as well; a
     * refused one gets BadInvalidArgument as its result and as the call
     * status (after the grant). Default: yes. */
    virtual bool acceptsArgument(size_t index, const Value& value) const;
    /* The method's checks, after the grant and before the application's
     * decision; a non-zero Status ends the call. Default: none. */
    virtual void check(Call& call);
    // The method's action; a non-zero Status is a failure.
    virtual void act(Call& call) = 0;
    // The LastAction message of a failed call.
    virtual std::string failureMessage(const Call& call) const = 0;
    /* The result of input argument index (below the row's count); refuses
     * tells whether a Bad result fails the call. Default: an attribute
     * argument as attributeArgumentResult says, never refusing; any other
     * must read as its row's type. */
    virtual tagEnumStatusCode argumentResult(size_t index, const Value& value, bool& refuses) const;
    const MethodRow& row() const { return m_row; }

private:
    const MethodRow& m_row;
};

// The method object of a row, made with its class (NotImplementedMethod for one that has none); null without memory.
ModelDesignerMethod* newMethod(const MethodRow& row);

// A method that has not landed: every call it is allowed to run answers Status 10.
class NotImplementedMethod : public ModelDesignerMethod {
public:
    explicit NotImplementedMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

// Removes a node with the tree below it, where the model rules and the protected namespaces allow.
class RemoveNodeMethod : public ModelDesignerMethod {
public:
    explicit RemoveNodeMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

// Enters a namespace URI into the server's namespace table and answers its index.
class AddNamespaceMethod : public ModelDesignerMethod {
public:
    // No URI longer than this is entered (Status 38).
    static constexpr size_t cMaxNamespaceUriLength = 4096;
    explicit AddNamespaceMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
