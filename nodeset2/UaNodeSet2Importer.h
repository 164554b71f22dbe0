/* One NodeSet2 import as a transaction over the server's address space.
 *
 * The importer drives the document reader through one pass at a time:
 * the creation pass merges the file's namespace and server URI tables into
 * the server's, keeps the header data and creates, fills and inserts one
 * node per node element (the application decides about nodes that exist
 * already); the reference pass connects the nodes and creates their public
 * objects. commitTransaction makes the result final; rollbackTransaction
 * takes it back out: the inserted nodes, the references added to nodes that
 * were there before, nodes the application replaced (the replacement goes,
 * the earlier node comes back with its attributes and references), and the
 * namespace and server URIs the import added (each only while the table
 * still holds that URI as its last entry).
 *
 * Nodes, the root and the tables are reached only through the flat server
 * functions. Used on one thread; no lock of its own. Hidden from
 * applications. */
#ifndef NODESET2_UANODESET2IMPORTER_H_
#define NODESET2_UANODESET2IMPORTER_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "api/enumnames.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "nodeset2/UaNodeSet2Decoder.h"

namespace ModelDesigner {
namespace NodeSet2Import {

class XmlParser;
struct XmlParserContext;

// Orders owned NodeId keys by QxNodeIdCompare.
struct NodeIdPointerLess {
    bool operator()(const NodeIdStruct* first, const NodeIdStruct* second) const;
};
/* NodeId of a node that existed before the import -> its references at
 * that moment, direction seen from that node. Keys are allocator copies. */
typedef std::map<NodeIdStruct*, std::vector<ReferenceStruct>, NodeIdPointerLess> ReferenceMap;

// Clears the entry's references, frees its key and erases it; no entry: nothing.
void ReferenceMap_RemoveEntry(ReferenceMap& referenceMap, const NodeIdStruct* nodeId);
void ReferenceMap_Clear(ReferenceMap& referenceMap);

// The server index of a reference's NodeId is 0.
bool isLocalNodeId(const ExpandedNodeIdStruct* id);
// No namespace URI (none or an empty text).
bool isResolvedLocalNodeId(const ExpandedNodeIdStruct* id);
/* The NodeId of id with the server's index of its namespace URI, which must
 * be one of the file's URIs (BadNoMatch otherwise, and for an empty list).
 * Null arguments or an already resolved id: BadInvalidArgument. */
tagEnumModelDesignerStatus resolveLocalNodeId(const ExpandedNodeIdStruct* id, const std::vector<std::string>& uris,
                                              NodeIdStruct* out);

class UaNodeSet2Importer {
public:
    // A node the application removed for a duplicate and the node created in its place.
    struct ReplacedNode {
        void* previous;     // one reference held; out of the address space
        void* replacement;  // one reference held; null until created
    };

    explicit UaNodeSet2Importer(XmlParser& parser);
    ~UaNodeSet2Importer();
    UaNodeSet2Importer(const UaNodeSet2Importer&) = delete;
    UaNodeSet2Importer& operator=(const UaNodeSet2Importer&) = delete;

    // BadInvalidState when a transaction is active.
    tagEnumModelDesignerStatus beginTransaction();
    /* One pass over the parser's file: the records of passFlags; node
     * records are created (create) and/or connected (references). The map
     * is the file's namespace index map: built by the pass that asks for
     * NamespaceUris (it must come in empty), handed back when the pass
     * ends without failure, untouched otherwise. A failure is reported
     * once with the element's file and line. */
    tagEnumModelDesignerStatus import(unsigned int passFlags, NamespaceMap& namespaceIndexMap, bool create,
                                      bool references);
    tagEnumModelDesignerStatus commitTransaction();
    tagEnumModelDesignerStatus rollbackTransaction();

    /* What one transaction may add to the server, since the file may come
     * from a client: the nodes it creates (replacements included) and the
     * references it adds. The next one past a bound fails its pass with
     * BadImportError. A bound of 0 allows nothing. */
    static constexpr unsigned int DefaultMaxNodes = 500000;
    static constexpr unsigned int DefaultMaxReferences = 5000000;
    void setMaxNodes(unsigned int maxNodes) { m_maxNodes = maxNodes; }
    unsigned int getMaxNodes() const { return m_maxNodes; }
    void setMaxReferences(unsigned int maxReferences) { m_maxReferences = maxReferences; }
    unsigned int getMaxReferences() const { return m_maxReferences; }
    /* The namespace URIs one file may add that the server does not know
     * yet (URIs it knows are only mapped). The server's table keeps what a
     * committed import added, and a NamespaceUris element may list 65,535
     * URIs, so one file could fill it. Companion models name a handful
     * (a model and the few it builds on: the collection node-opcua-nodesets
     * ships lists at most 6), so 256 leaves them forty times that. A file past it fails its creation
     * pass with BadImportError naming the bound, before any URI is added.
     * Every URI the file lists is added, used by a node or not: users keep a
     * file's table whole, and indexes of later files may count on it. */
    static constexpr unsigned int DefaultMaxNewNamespaceUris = 256;
    void setMaxNewNamespaceUris(unsigned int maxUris) { m_maxNewNamespaceUris = maxUris; }
    unsigned int getMaxNewNamespaceUris() const { return m_maxNewNamespaceUris; }

    void setApiObjectCreateOption(tagEnumApiObjectCreation option) { m_apiObjectCreateOption = option; }
    tagEnumApiObjectCreation getApiObjectCreateOption() const { return m_apiObjectCreateOption; }
    std::string getNodeSetVersion() const { return m_version; }
    // Deep copies from the allocator (an array also for a count of 0); the caller owns them.
    tagEnumModelDesignerStatus getGlobalExtensions(ByteStringStruct** out, unsigned int* count) const;
    tagEnumModelDesignerStatus getModels(ByteStringStruct** out, unsigned int* count) const;
    tagEnumModelDesignerStatus getNodeSetLastModified(DateTimeStruct* out) const;

    tagEnumModelDesignerStatus addNamespaceUris(const std::vector<std::string>& uris, NamespaceMap& namespaceIndexMap,
                                                std::string* message);
    tagEnumModelDesignerStatus addServerUris(const std::vector<std::string>& uris, std::string* message);

    tagEnumModelDesignerStatus createObject(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createVariable(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createMethod(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createView(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createObjectType(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createVariableType(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createDataType(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus createReferenceType(XmlParserContext* record, void** node);
    tagEnumModelDesignerStatus setNodeAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setInstanceAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setObjectAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setVariableAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setMethodAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setViewAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setObjectTypeAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setVariableTypeAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setDataTypeAttributes(void* node, XmlParserContext* record);
    tagEnumModelDesignerStatus setReferenceTypeAttributes(void* node, XmlParserContext* record);
    // The first forward HasTypeDefinition target on this server; stays null without one.
    tagEnumModelDesignerStatus getTypeDefinitionId(const std::vector<ReferenceStruct*>& references,
                                                   NodeIdStruct* out);
    tagEnumModelDesignerStatus insertNode(void* node, XmlParserContext* record);
    /* What a pass does with one node record: create, fill and insert its
     * node (or let the application decide about an existing one); connect
     * it and give it its public object. root: the address space root. */
    tagEnumModelDesignerStatus creationSteps(void* root, XmlParserContext* record);
    tagEnumModelDesignerStatus referenceSteps(void* root, XmlParserContext* record);
    /* Adds the record's references to node and checks a variable's data
     * type. A reference that would take the place of a reference that a
     * node which was there before holds only once (its type definition or
     * modelling rule, its supertype through an inverse HasSubtype) fails
     * the pass with BadReferenceNotAllowed, naming both ends, the type and
     * the reference it would replace; nothing is added then. */
    tagEnumModelDesignerStatus setReferences(void* node, XmlParserContext* record);
    /* The pass before the creation pass: reads every node element's NodeId,
     * BrowseName and parent (its ParentNodeId, an inverse HasComponent,
     * HasProperty or HasOrderedComponent, or another element's forward one:
     * members, whose BrowseName is unique below their parent), then decides
     * which of the file's nodes are the server's live children under another
     * NodeId: a node whose NodeId the server does not know, whose parent is
     * (or is taken as) a live node that has a child of the same BrowseName
     * by another NodeId that the file does not name. Such a node is taken as
     * that child in both passes (the handling of existing nodes decides what
     * becomes of it, and the creation pass warns naming both NodeIds), and
     * every reference of the file to it reaches the child. The namespace
     * tables are merged here as the creation pass would. Left out for a
     * file whose every namespace URI is new to the server. */
    tagEnumModelDesignerStatus identificationPass(unsigned int passFlags);
    // The live child that the file's NodeId is taken as; null when it is none.
    const NodeIdStruct* liveChildFor(const NodeIdStruct& fileId) const;

    const std::vector<void*>& insertedNodes() const { return m_insertedNodes; }
    const ReferenceMap& referenceMap() const { return m_referenceMap; }
    const std::vector<ReplacedNode>& replacedNodes() const { return m_replacedNodes; }
    const std::vector<unsigned short>& addedNamespaceIndexes() const { return m_addedNamespaceIndexes; }
    const std::vector<unsigned short>& addedServerUriIndexes() const { return m_addedServerUriIndexes; }
    bool transactionActive() const { return m_transactionActive; }
    /* How often the reference pass compared two references of one node
     * element to find the file's repeats (only those sharing a hash bucket),
     * since the importer was made: about one per reference, not their square. */
    unsigned long long referenceComparisons() const { return m_referenceComparisons; }

private:
    tagEnumModelDesignerStatus createNode(XmlParserContext* record, void** node);
    void identifySteps(XmlParserContext* record);
    // The file lists a namespace URI (other than the standard one) that the server has already.
    bool namesKnownNamespace();
    void decideLiveChildren(void* root);
    /* The record's NodeId replaced by the live child it is taken as (with
     * the creation pass's warning naming both); false when it is none. */
    bool takeAsLiveChild(XmlParserContext* record, bool warn);
    tagEnumModelDesignerStatus decideDuplicate(void* root, void* existing, XmlParserContext* record,
                                               bool* createNode, bool* replaced);
    tagEnumModelDesignerStatus checkDataType(void* root, void* node, XmlParserContext* record);
    // The value of a node this import made against its DataType; a misfit is a warning and a NULL value.
    tagEnumModelDesignerStatus checkValueType(void* node, XmlParserContext* record);
    /* Copies node's references into referenceMap under id, unless id has an
     * entry already; *recorded tells whether this call made the entry. */
    tagEnumModelDesignerStatus recordReferences(void* root, void* node, const NodeIdStruct& id,
                                                ReferenceMap& referenceMap, bool* recorded);
    /* Adds the recorded references back. beforeRemoval: only between nodes
     * that stay (not imported ones), and without reporting missing nodes. */
    void restoreRecordedReferences(void* root, const ReferenceMap& referenceMap, bool beforeRemoval);
    void removeAddedReferences(void* root, const ReferenceMap& referenceMap);
    void removeInsertedNodes(void* root);
    void reinsertReplacedNodes();
    void removeAddedUris(void* root, bool namespaces);
    void releaseKeptNodes();
    void releaseLeftOutNodes();
    /* Good when the reference of typeId from source to target replaces no
     * unique reference of a node that was there before; else the message
     * and BadReferenceNotAllowed. replaced: the core answered that it
     * replaced one (the check after the addition, for the reference types
     * the check before it does not know). */
    tagEnumModelDesignerStatus checkUniqueReference(void* root, void* source, void* target, const NodeIdStruct& typeId,
                                                    bool replaced, XmlParserContext* record);
    void freeHeaderData();
    void reportRollback(const std::string& text, tagEnumModelDesignerStatus status) const;

    XmlParser& m_parser;
    std::vector<void*> m_insertedNodes;
    ReferenceMap m_referenceMap;
    bool m_transactionActive = false;
    ByteStringStruct* m_extensions = nullptr;
    unsigned int m_extensionCount = 0;
    ByteStringStruct* m_models = nullptr;
    unsigned int m_modelCount = 0;
    std::string m_version;
    DateTimeStruct m_lastModified;
    std::vector<unsigned short> m_addedNamespaceIndexes;
    std::vector<unsigned short> m_addedServerUriIndexes;
    tagEnumApiObjectCreation m_apiObjectCreateOption = ApiObjectCreation_AllExceptDefaultNodes;
    // The URIs behind the added indexes, so rollback removes only what it added.
    std::vector<std::string> m_addedNamespaceUris;
    std::vector<std::string> m_addedServerUris;
    std::vector<ReplacedNode> m_replacedNodes;
    // Nodes held alive until the end of the pass (targets met while recording references).
    std::vector<void*> m_keptNodes;
    /* The references, at their first reference from the file, of the nodes
     * that were there before and that the file does not name, so that a
     * rollback puts them back as they were. The file may add references to
     * such a node but never take the place of one it holds only once (its
     * type definition, modelling rule or supertype): setReferences refuses
     * that, so a commit finds them as they were too. */
    ReferenceMap m_targetReferenceMap;
    /* The existing nodes whose file record the duplicate-node callback left
     * out (the record's leftOut): the reference pass leaves them alone. One
     * reference held each, released at the end of the transaction. */
    std::set<void*> m_leftOutNodes;
    // The nodes this transaction put into the address space (created or a duplicate's replacement).
    std::set<void*> m_importedNodes;
    unsigned int m_maxNodes = DefaultMaxNodes;
    unsigned int m_maxReferences = DefaultMaxReferences;
    unsigned int m_maxNewNamespaceUris = DefaultMaxNewNamespaceUris;
    // What the transaction created and added so far, against the bounds above.
    unsigned int m_createdNodes = 0;
    unsigned int m_addedReferences = 0;
    unsigned long long m_referenceComparisons = 0;
    // The identification pass: one entry per node element, then the file's NodeIds taken as live children.
    struct Identity {
        NodeIdStruct id;
        QualifiedNameStruct browseName;
        NodeIdStruct parent;
    };
    bool m_identifying = false;
    std::vector<Identity> m_identities;
    std::map<std::string, NodeIdStruct> m_parentsByChild;  // from the parents' forward references
    std::map<std::string, NodeIdStruct> m_liveChildren;    // the file's NodeId (text) -> the live child's
};

}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
