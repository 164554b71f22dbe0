/* What the type node classes (object types, variable types) share: their
 * HasSubtype links keep the type map in step, a type with instances below it
 * cannot be removed, and a type in use keeps its NodeId. */
#include <set>

#include "core/server/qxserveraddressspaceroot.h"

#include "core/server/standardnodeids.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferencetype.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

using QxIds::Numeric;

using QxIds::HasSubtypeId;

const NodeIdStruct& HasTypeDefinitionId() {
    static const NodeIdStruct id = Numeric(QxIds::HasTypeDefinition);
    return id;
}

bool NullArguments(const void* target, const void* referenceTypeId, tagEnumStatusCode& status) {
    if (referenceTypeId == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid node specified as reference type.");
        status = QxStatus(OpcUa_BadReferenceTypeIdInvalid);
        return true;
    }
    if (target == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid node specified as target node.");
        status = QxStatus(OpcUa_BadNodeIdInvalid);
        return true;
    }
    return false;
}

}  // namespace

tagEnumStatusCode QxServerBaseNode::addTypeReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                                     bool allowExisting, tagEnumApiClassType subtypeClass) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (NullArguments(target, referenceTypeId, status)) return status;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    /* A HasSubtype to a type that has a supertype already replaces the old
     * link (GoodEntryReplaced); the old supertype's removal takes the old map
     * entry out, so the new one is entered here. */
    const tagEnumStatusCode result = QxServerBaseNode::addReference(target, referenceTypeId, allowExisting);
    if (QxStatusIsBad(result) || !target->isOfType(subtypeClass)) return result;
    if (!isOfUAType(*referenceTypeId, &HasSubtypeId(), true)) return result;
    const tagEnumStatusCode registered = registerChildParentTypeRel(target->getNodeId(), m_nodeId);
    return QxStatusIsBad(registered) ? registered : result;
}

tagEnumStatusCode QxServerBaseNode::removeTypeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId,
                                                          tagEnumApiClassType subtypeClass) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (NullArguments(target, referenceTypeId, status)) return status;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerBaseNode> keep(target);  // it may be erased with its last reference
    const tagEnumStatusCode result = QxServerBaseNode::removeReferenceTo(target, referenceTypeId);
    if (QxStatusIsBad(result) || !target->isOfType(subtypeClass)) return result;
    if (isOfUAType(*referenceTypeId, &HasSubtypeId(), true))
        unregisterChildParentTypeRel(target->getNodeId(), m_nodeId);
    return result;
}

tagEnumStatusCode QxServerBaseNode::removeTypeNode(bool removeTree) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    std::set<QxServerBaseNode*> branch;
    if (!isTypeBranchWithoutInstances(branch)) return QxStatus(OpcUa_BadInvalidState);
    return QxServerBaseNode::remove_API(removeTree);
}

tagEnumStatusCode QxServerBaseNode::setTypeNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_nodeId.isNull_API() && m_references.empty())
        return QxServerBaseNode::setNodeId(nodeId, allowStringIdInNamespace0);
    /* Instances name their type by NodeId: a type that some node holds as its
     * type definition keeps the NodeId it is known by. */
    for (const auto& entry : m_references) {
        const NodeReference* reference = entry.second.get();
        if (reference->m_sourceNode == this || reference->m_sourceNode == nullptr) continue;
        if (reference->m_targetNode.get() != this || reference->m_referenceType.isNull()) continue;
        if (isOfUAType(reference->m_referenceType->getNodeId(), &HasTypeDefinitionId(), true))
            return QxStatus(OpcUa_BadInvalidState);
    }
    return QxServerBaseNode::setNodeId(nodeId, allowStringIdInNamespace0);
}

KwCmnPointer<QxServerBaseNode> QxServerBaseNode::findBaseType(unsigned int nodeClass) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    ServerReferenceFindData findData;
    if (QxStatusIsBad(findFirstNode(QxBrowseDirection::Inverse, &HasSubtypeId(), false, 0, &findData)))
        return KwCmnPointer<QxServerBaseNode>();
    QxServerBaseNode* parent = findData.getTargetNode();
    if (parent == nullptr || parent->getNodeClass_API() != nodeClass) return KwCmnPointer<QxServerBaseNode>();
    return KwCmnPointer<QxServerBaseNode>(parent);
}
