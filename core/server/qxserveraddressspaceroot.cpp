#include "core/server/qxserveraddressspaceroot.h"

#include "core/server/qxserverbasenode.h"
#include "opcua_statuscodes.h"

KwCmnPointer<QxServerAddressSpaceRoot> QxServerAddressSpaceRoot::m_instance;

QxServerAddressSpaceRoot::QxServerAddressSpaceRoot() {}

QxServerAddressSpaceRoot::~QxServerAddressSpaceRoot() {}

KwCmnPointer<QxServerAddressSpaceRoot> QxServerAddressSpaceRoot::instance() {
    NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
    if (m_instance.isNull()) m_instance = new QxServerAddressSpaceRoot();
    return m_instance;
}

void QxServerAddressSpaceRoot::create() { instance(); }

void QxServerAddressSpaceRoot::destroy() {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    {
        NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
        root = m_instance;
        m_instance = nullptr;
    }
    // The last reference, when it is this one, goes outside the lock.
}

tagEnumStatusCode QxServerAddressSpaceRoot::initialize(bool) { return QxStatus(OpcUa_Good); }

tagEnumApiClassType QxServerAddressSpaceRoot::getApiObjectType() const { return ApiClassType_ServerAddressSpaceRoot; }

bool QxServerAddressSpaceRoot::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ServerAddressSpaceRoot;
}

tagEnumStatusCode QxServerAddressSpaceRoot::setStandardValue(tagEnumNumericNodeId, const DataValueStruct&) {
    return QxStatus(OpcUa_BadNotImplemented);
}

tagEnumStatusCode QxServerAddressSpaceRoot::setServerRedundancyConfiguration(tagEnumRedundancySupport, unsigned int,
                                                                             const char* const*) {
    return QxStatus(OpcUa_BadNotImplemented);
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getNodeInternal(const NodeIdStruct*) {
    return KwCmnPointer<QxServerBaseNode>();
}

// ---- namespaces, dictionaries and variables (stand-in) ----------------------

#include <new>

#include "core/types/qxdictionary.h"
#include "core/types/qxstringtable.h"

KwCmnPointer<QxStringTable> QxServerAddressSpaceRoot::getNamespaceTable() {
    NaltoUtil::SyncLock guard(m_standInSync);
    if (m_standInNamespaceTable.isNull()) m_standInNamespaceTable = new (std::nothrow) QxStringTable();
    return m_standInNamespaceTable;
}

std::vector<KwCmnPointer<QxDictionary>> QxServerAddressSpaceRoot::getDictionaries() {
    NaltoUtil::SyncLock guard(m_standInSync);
    return m_standInDictionaries;
}

tagEnumStatusCode QxServerAddressSpaceRoot::addDictionary(KwCmnPointer<QxDictionary> dictionary) {
    if (dictionary.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_standInSync);
    for (const KwCmnPointer<QxDictionary>& known : m_standInDictionaries)
        if (known.get() == dictionary.get()) return QxStatus(OpcUa_BadEntryExists);
    m_standInDictionaries.push_back(dictionary);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeDictionary(KwCmnPointer<QxDictionary> dictionary) {
    KwCmnPointer<QxDictionary> removed;  // released outside the lock
    NaltoUtil::SyncLock guard(m_standInSync);
    for (auto it = m_standInDictionaries.begin(); it != m_standInDictionaries.end(); ++it) {
        if (it->get() != dictionary.get()) continue;
        removed = *it;
        m_standInDictionaries.erase(it);
        return QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_BadNoEntryExists);
}

tagEnumStatusCode QxServerAddressSpaceRoot::addNode(QxServerBaseNode* node) {
    if (node == nullptr || node->getNodeId().isNull_API()) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_standInSync);
    for (const KwCmnPointer<QxServerBaseNode>& known : m_standInNodes)
        if (known->getNodeId().compare(&node->getNodeId()) == 0) return QxStatus(OpcUa_BadNodeIdExists);
    m_standInNodes.emplace_back(node);
    return QxStatus(OpcUa_Good);
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getVariable(const NodeIdStruct& id) {
    KwCmnPointer<QxServerBaseNode> node;
    {
        NaltoUtil::SyncLock guard(m_standInSync);
        for (const KwCmnPointer<QxServerBaseNode>& known : m_standInNodes)
            if (known->getNodeId().compare(&id) == 0) node = known;
    }
    if (node.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Could not find node " << id.toString() << " node");
        return node;
    }
    if (node->getNodeClass_API() != 2) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Node " << id.toString() << " is not a variable");
        return KwCmnPointer<QxServerBaseNode>();
    }
    return node;
}
