#include "clientsessionnodecache.h"

tagEnumStatusCode ClientSessionNodeCache::findNode(const QualifiedNameStruct& browseName, NodeIdStruct& nodeId) const {
    nodeId.clear();
    const auto found = m_referenceTypes.find(browseName);
    if (found == m_referenceTypes.end()) return QxStatus(OpcUa_BadNodeIdUnknown);
    return nodeId.set(found->second);
}

tagEnumStatusCode ClientSessionNodeCache::addReferenceType(const QualifiedNameStruct& browseName,
                                                           const NodeIdStruct& nodeId) {
    QualifiedNameStruct key;
    tagEnumStatusCode status = key.set(browseName);
    if (QxStatusIsBad(status)) return status;
    NodeIdStruct value;
    status = value.set(nodeId);
    if (QxStatusIsBad(status)) return status;
    m_referenceTypes[key] = value;
    return QxStatus(OpcUa_Good);
}
