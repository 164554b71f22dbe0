/* The root of the server's address space: a process-wide singleton that will
 * hold the node index and the standard namespace-0 model. What exists of it
 * so far is the singleton and the write of a standard variable's value, which
 * answers BadNotImplemented until the nodes exist. */
#ifndef QXSERVERADDRESSSPACEROOT_H_
#define QXSERVERADDRESSSPACEROOT_H_

#include <vector>

#include "core/application/ApiObject.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class DataValueStruct;
class NodeIdStruct;
class QxServerBaseNode;
class QxDictionary;
class QxServerBaseNode;
class QxStringTable;
enum tagEnumNumericNodeId : unsigned int;
enum tagEnumRedundancySupport : unsigned int;

class OSTRIK_EXPORT QxServerAddressSpaceRoot : public ApiObject {
public:
    QxServerAddressSpaceRoot();
    ~QxServerAddressSpaceRoot() override;

    /* The singleton, made when missing; read and made under the type
     * dependency map's lock, so that concurrent first calls make one root. */
    static KwCmnPointer<QxServerAddressSpaceRoot> instance();
    // Makes the singleton when there is none; otherwise nothing.
    static void create();
    // Drops the singleton's reference; a holder keeps its root alive.
    static void destroy();
    /* Builds the standard namespace-0 model when create is true (the
     * application suppresses it otherwise); a status. Nothing is built yet:
     * Good. */
    virtual tagEnumStatusCode initialize(bool create);
    static KwCmnPointer<QxServerAddressSpaceRoot> m_instance;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // Writes the value of a standard namespace-0 variable.
    virtual tagEnumStatusCode setStandardValue(tagEnumNumericNodeId nodeId, const DataValueStruct& value);

    /* Makes the Server object's ServerRedundancy component one of the type
     * the mode asks for (ServerRedundancyType for None, NonTransparent for
     * Cold, Warm and Hot, Transparent for Transparent) with RedundancySupport
     * the mode and, for Cold, Warm and Hot, ServerUriArray the count URIs.
     * BadNotImplemented until the nodes exist. */
    virtual tagEnumStatusCode setServerRedundancyConfiguration(tagEnumRedundancySupport mode, unsigned int count,
                                                               const char* const* serverUris);

    /* The node with that NodeId, null when there is none (a null NodeId
     * included). The node index arrives with the nodes: until then no node
     * is found. */
    virtual KwCmnPointer<QxServerBaseNode> getNodeInternal(const NodeIdStruct* nodeId);
    /* ---- namespaces, dictionaries and variables ----
     * A small stand-in until the node index exists: the namespace table,
     * the registered dictionaries and the nodes found by getVariable. */
    // The server's namespace table, made on first use; null only when memory is exhausted.
    KwCmnPointer<QxStringTable> getNamespaceTable();
    // A copy of the registered dictionaries, in registration order.
    std::vector<KwCmnPointer<QxDictionary>> getDictionaries();
    // BadInvalidArgument for null, BadEntryExists when registered already.
    tagEnumStatusCode addDictionary(KwCmnPointer<QxDictionary> dictionary);
    // BadNoEntryExists when not registered.
    tagEnumStatusCode removeDictionary(KwCmnPointer<QxDictionary> dictionary);
    // Inserts a node; BadInvalidArgument for null or a null NodeId, BadNodeIdExists when taken.
    tagEnumStatusCode addNode(QxServerBaseNode* node);
    /* The Variable node with that NodeId, or null (logged) when there is no
     * node of that NodeId or it is no Variable. */
    KwCmnPointer<QxServerBaseNode> getVariable(const NodeIdStruct& id);

private:
    NaltoUtil::Sync m_standInSync;
    KwCmnPointer<QxStringTable> m_standInNamespaceTable;
    std::vector<KwCmnPointer<QxDictionary>> m_standInDictionaries;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_standInNodes;
};

#endif
