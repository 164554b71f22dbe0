/*
 * Keeps a type dictionary and the address space node that publishes it in step. The constructors
 * make the dictionary; registerDictionary_API or initialize gives it the node's NodeId and a
 * namespace URI and puts it into the address space root's list, and the destructor takes it out
 * again. updateValue turns the dictionary into XML and stores that as the node's value. A full
 * registration works step by step and undoes its own steps when a later one fails.
 */
#include "core/server/qxserverdictionaryvariable.h"

#include <new>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxstringtable.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Numeric identifiers from namespace 0, the namespace of the OPC UA standard itself; Ns0 turns
// them into NodeIds.
constexpr unsigned int kByteString = 15;
constexpr unsigned int kHasComponent = 47;
constexpr unsigned int kDataTypeDictionaryType = 72;
constexpr unsigned int kOpcBinary = 93;

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

void LogError(const char* text) {
    NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerDictionaryVariable", __LINE__,
                 text);
}

QxDictionary* NewServerDictionary() {
    // Without memory this gives null instead of throwing. A constructor has no status to answer,
    // so the methods below test m_dictionary for null before they use it.
    QxDictionary* dictionary = new (std::nothrow) QxDictionary();
    if (dictionary != nullptr) dictionary->setIsServerDictionary(true);
    return dictionary;
}

}  // namespace

QxServerDictionaryVariable::QxServerDictionaryVariable() : m_dictionary(NewServerDictionary()) {}

QxServerDictionaryVariable::QxServerDictionaryVariable(void* twin)
    : QxServerVariable(twin, ApiClassType_ServerVariable), m_dictionary(NewServerDictionary()) {}

QxServerDictionaryVariable::~QxServerDictionaryVariable() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
    // The root's list holds counted pointers, so without this call the dictionary would stay
    // listed after its variable is gone. When no root exists there is nothing to leave.
    if (!root.isNull() && !m_dictionary.isNull()) root->removeDictionary(m_dictionary);
}

tagEnumStatusCode QxServerDictionaryVariable::init_API(NodeIdStruct* typeDefinition) {
    NodeIdStruct dictionaryType = Ns0(kDataTypeDictionaryType);
    return QxServerBaseNode::init_API(typeDefinition != nullptr ? typeDefinition : &dictionaryType);
}

bool QxServerDictionaryVariable::isRegistered_API() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
    if (root.isNull() || m_dictionary.isNull()) return false;
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    // A dictionary without NodeId never counts as registered.
    if (m_dictionary->getDictionaryId().isNull_API()) return false;
    // The comparison is by NodeId and not by object: a different dictionary listed under the same
    // NodeId counts as registered too, which is why the error text in registerDictionary_API names
    // both cases.
    for (const KwCmnPointer<QxDictionary>& known : root->getDictionaries())
        if (!known.isNull() && known->getDictionaryId() == m_dictionary->getDictionaryId()) return true;
    return false;
}

tagEnumStatusCode QxServerDictionaryVariable::registerDictionary_API() {
    // Held for the whole registration, rollback included. isRegistered_API takes s_dataTypeLock
    // inside it, so the order is lifetime lock first, then data type lock.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
    if (root.isNull() || m_dictionary.isNull()) return QxStatus(OpcUa_BadInternalError);
    if (isRegistered_API()) {
        LogError("The data type dictionary is already registered or the NodeId is already used by another data type "
                 "dictionary");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // These two flags record what this call itself did, so that the rollback leaves alone a node
    // that was in the index before.
    bool inserted = false;
    bool stored = false;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const NodeIdStruct byteString = Ns0(kByteString);
    // A block that runs once: every break leads to the rollback below, and the way past it is the
    // return of Good at the block's end.
    do {
        if (!(*getDataTypeHandle_API() == byteString)) {
            status = setDataType_API(&byteString, false);
            if (QxStatusIsBad(status)) break;
        }
        // A value rank of -1 means scalar in OPC UA.
        status = setValueRank_API(-1);
        if (QxStatusIsBad(status)) break;
        // Readable whatever else the level says; the bit goes in without losing a concurrent set.
        status = addAccessLevelBits_API(1);
        if (QxStatusIsBad(status)) break;
        if (getTypeAddress() == nullptr) {
            const NodeIdStruct dictionaryType = Ns0(kDataTypeDictionaryType);
            status = setVariableType_API(&dictionaryType);
            if (QxStatusIsBad(status)) break;
        }
        // Three outcomes: no holder means the node is inserted below, this node as holder means it
        // is in the index and the insertion is skipped, and any other holder ends the call.
        KwCmnPointer<QxServerBaseNode> holder = root->getNodeInternal(&m_nodeId);
        if (!holder.isNull() && holder.get() != this) {
            LogError("The NodeId of the data type dictionary is already used by another node");
            status = QxStatus(OpcUa_BadNodeIdExists);
            break;
        }
        if (holder.isNull()) {
            status = insert_API();
            if (QxStatusIsBad(status)) break;
            inserted = true;
        }
        status = m_dictionary->setDictionaryId(m_nodeId);
        if (QxStatusIsBad(status)) break;
        std::string uri;
        KwCmnPointer<QxStringTable> namespaces = root->getNamespaceTable();
        if (namespaces.isNull()) {
            status = QxStatus(OpcUa_BadInternalError);
            break;
        }
        // The NodeId's namespace index selects the URI: a NodeId in namespace 2 gives its
        // dictionary the URI of entry 2.
        if (QxStatusIsBad(namespaces->getEntry_API(m_nodeId.m_namespaceIndex, uri))) {
            LogError("The namespaceIndex of the Dictionary is not known to the namespace table");
            status = QxStatus(OpcUa_BadNodeIdInvalid);
            break;
        }
        status = m_dictionary->setNamespaceUri(uri);
        if (QxStatusIsBad(status)) break;
        status = root->addDictionary(m_dictionary);
        if (QxStatusIsBad(status)) break;
        // Set after the root took the dictionary, so a refused addDictionary is not followed by a
        // removal.
        stored = true;
        status = updateValue();
        if (QxStatusIsBad(status)) break;
        const NodeIdStruct opcBinaryId = Ns0(kOpcBinary);
        KwCmnPointer<QxServerBaseNode> opcBinary = root->getNodeInternal(&opcBinaryId);
        if (opcBinary.isNull()) {
            LogError("The data type system 'OPC Binary' does not exist.");
            status = QxStatus(OpcUa_BadNodeIdUnknown);
            break;
        }
        const NodeIdStruct hasComponent = Ns0(kHasComponent);
        // The reference is the last step that can fail. Nothing after it needs undoing, so the
        // rollback has no reference to take away.
        status = opcBinary->addReference(this, &hasComponent, true);
        if (QxStatusIsBad(status)) break;
        return QxStatus(OpcUa_Good);
    } while (false);

    // The cleared dictionary leaves the root's list again and keeps its
    // server mark, so that a later registration can succeed and rewrite the value.
    if (stored) root->removeDictionary(m_dictionary);
    // By now the dictionary has left the root's list, still carrying the id it was added under;
    // clear() empties it only after that.
    if (inserted) remove_API(true);
    m_dictionary->clear();
    m_dictionary->setIsServerDictionary(true);
    return status;
}

// Unlike registerDictionary_API, this neither writes the value nor adds a reference from "OPC
// Binary"; updateValue has to be called separately for the node to carry the XML.
tagEnumStatusCode QxServerDictionaryVariable::initialize(const NodeIdStruct& nodeId, const std::string& namespaceUri) {
    if (m_dictionary.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // Through setNodeId: a variable the node index holds already is filed again under the new NodeId.
    tagEnumStatusCode status = setNodeId(nodeId, true);
    if (QxStatusIsBad(status)) return status;
    m_dictionary->clear();
    status = m_dictionary->setDictionaryId(nodeId);
    if (QxStatusIsBad(status)) return status;
    status = m_dictionary->setNamespaceUri(namespaceUri);
    if (QxStatusIsBad(status)) return status;
    // Marked again because clear() ran above.
    m_dictionary->setIsServerDictionary(true);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // Initialised again, the variable is in the index and its dictionary registered already.
    if (root->getNodeInternal(&m_nodeId).get() != this) {
        status = root->addNode(this);
        if (QxStatusIsBad(status)) return status;
    }
    status = root->addDictionary(m_dictionary);
    // An entry that exists already counts as success, so a second call with the same NodeId does
    // not fail on the list.
    return static_cast<unsigned int>(status) == OpcUa_BadEntryExists ? QxStatus(OpcUa_Good) : status;
}

tagEnumStatusCode QxServerDictionaryVariable::updateValue() {
    if (m_dictionary.isNull()) return QxStatus(OpcUa_BadInvalidState);
    ByteStringStruct xml;
    tagEnumStatusCode status = m_dictionary->generateXml(&xml);
    if (QxStatusIsBad(status)) return status;
    DataValueStruct value;
    // The XML is complete before the node is touched: the node changes in the last statement,
    // after every step that could fail on the way there.
    status = value.m_value.setByteString(xml.m_length, xml.m_pData);
    if (QxStatusIsBad(status)) return status;
    value.m_statusCode = QxStatus(OpcUa_Good);
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    return setDataValue_API(&value);
}
