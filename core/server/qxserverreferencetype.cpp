/*
 * Models a reference type as a node and keeps two side structures in step with it: the
 * child-to-parent type map and the root's registry of reference types. addReference lets the base
 * class make the link first and then enters the target, taking the map entry back when the
 * registry refuses; removeReferenceTo goes the same way to take the entries out. remove_API and
 * setNodeId search the index for nodes that still use the type and refuse while one is found.
 * These structural changes hold the lifetime lock from their check to their last step, while the
 * two flags are atomics stored without it.
 */
#include "core/server/qxserverreferencetype.h"

#include "core/server/standardnodeids.h"

#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/datavaluestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

using QxIds::Numeric;

using QxIds::HasSubtypeId;

// Accepts a node with an entry, of either direction, whose reference type has the NodeId given.
class ReferenceTypeHolderFilter : public NodeFilter {
public:
    // Keeps a reference to the NodeId and not a copy, so the NodeId must outlive the filter.
    // setNodeId passes the node's own m_nodeId to a temporary that ends with the search, before
    // the NodeId is changed.
    explicit ReferenceTypeHolderFilter(const NodeIdStruct& typeId) : m_typeId(typeId) {}
    bool filter(const KwCmnPointer<QxServerBaseNode>& node) const override {
        if (node.isNull()) return false;
        const ReferenceMultimap& references = node->getReferences();
        // The multimap is keyed by type and direction together, so two lookups settle a node, the
        // forward key first and then the inverse one, without a walk over its references.
        for (bool inverse : {false, true})
            if (references.find(QxReferenceKey(m_typeId, inverse)) != references.end()) return true;
        return false;
    }

private:
    const NodeIdStruct& m_typeId;
};

}  // namespace

QxServerReferenceType::QxServerReferenceType() : QxServerBaseNode() { initReferenceType(); }

QxServerReferenceType::QxServerReferenceType(void* twin) : QxServerBaseNode(twin) { initReferenceType(); }

QxServerReferenceType::~QxServerReferenceType() {
    // The type map holds the address of m_nodeId: no entry may outlive the node.
    removeTypeDependencies();
}

void QxServerReferenceType::initReferenceType() {
    m_isAbstract = true;
    m_isSymmetric = true;
    m_inverseName.m_mergeOnCopy = 1;
}

// The map and registry entries go first and the base class's clear comes last, all in one hold, so
// no other holder of the lifetime lock meets a half-cleared type that can still be found. Without
// a root there is no registry to leave, which is no error here.
void QxServerReferenceType::clear() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    removeTypeDependencies();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull() && root->isRegisteredReferenceType(this)) root->unregisterReferenceType(this);
    QxServerBaseNode::clear();
}

// Attributes 8, 9 and 10 are IsAbstract, Symmetric and InverseName; the base class answers the
// others. Each case clears out before it sets the value, so nothing of an earlier read stays in
// it.
tagEnumStatusCode QxServerReferenceType::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    switch (static_cast<unsigned int>(attributeId)) {
    case 8:
        out->clear();
        out->m_value.setBoolean(m_isAbstract);
        return QxStatus(OpcUa_Good);
    case 9:
        out->clear();
        out->m_value.setBoolean(m_isSymmetric);
        return QxStatus(OpcUa_Good);
    case 10: {
        out->clear();
        // Copied under the lock its stores hold: a store frees the text it replaces.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // Answers the stored record itself, also for a concrete symmetric type, where
        // getInverseNameHandle_API gives the DisplayName instead.
        out->m_value.setLocalizedText(m_inverseName, false);
        return QxStatus(OpcUa_Good);
    }
    default: return QxServerBaseNode::getAttribute_API(attributeId, out);
    }
}

bool QxServerReferenceType::hasAttribute_API(tagEnumAttributeId attributeId) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id >= 8 && id <= 10) return true;
    return QxServerBaseNode::hasAttribute_API(attributeId);
}

// The checks come before the store: a missing value, an array or a value of another data type is
// refused with the attribute unchanged and nothing reported.
tagEnumStatusCode QxServerReferenceType::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                                      bool flag) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id < 8 || id > 10) return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    const bool scalar = v.getArrayType() == ValueStruct::ArrayTypeScalar;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (id == 10) {
        if (!scalar || v.getDataType() != ValueStruct::DataTypeLocalizedText || v.getScalarRecord() == nullptr)
            return QxStatus(OpcUa_BadTypeMismatch);
        // No copy of the stored text is asked for (the null argument), because dataChanged below
        // gets the caller's own value; setInverseName_API, which has none, passes a record for it.
        status = storeText(m_inverseName, *static_cast<const LocalizedTextStruct*>(v.getScalarRecord()), nullptr);
        if (QxStatusIsBad(status)) return status;
    } else {
        // Only 8 and 9 come here: 10 took the branch above and the ids outside 8 to 10 went to the
        // base class. So the choice below needs to test for 8 alone.
        if (!scalar || v.getDataType() != ValueStruct::DataTypeBoolean) return QxStatus(OpcUa_BadTypeMismatch);
        (id == 8 ? m_isAbstract : m_isSymmetric) = v.getBoolean();
    }
    dataChanged(attributeId, *value);
    return status;
}

tagEnumStatusCode QxServerReferenceType::addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                                      bool allowExisting) {
    if (referenceTypeId == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid node specified as reference type.");
        return QxStatus(OpcUa_BadReferenceTypeIdInvalid);
    }
    if (target == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid node specified as target node.");
        return QxStatus(OpcUa_BadNodeIdInvalid);
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The link comes first. When the base class refuses it, or the target is of another node
    // class, the type map and the registry are not touched.
    const tagEnumStatusCode result = QxServerBaseNode::addReference(target, referenceTypeId, allowExisting);
    if (QxStatusIsBad(result) || !target->isOfType(ApiClassType_ServerReferenceType)) return result;
    // True for HasSubtype itself and for a type derived from it. The answer is kept because the
    // undo below may take back only a map entry that was made here.
    const bool subtype = isOfUAType(*referenceTypeId, &HasSubtypeId(), true);
    if (subtype) {
        const tagEnumStatusCode registered = registerChildParentTypeRel(target->getNodeId(), m_nodeId);
        if (QxStatusIsBad(registered)) return registered;
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    const tagEnumStatusCode entered = root.isNull() ? QxStatus(OpcUa_BadOutOfMemory)
                                                    : root->registerReferenceType(static_cast<QxServerReferenceType*>(target));
    if (QxStatusIsBad(entered)) {
        // Without this the type map would go on naming a subtype that the registry does not know.
        if (subtype) unregisterChildParentTypeRel(target->getNodeId(), m_nodeId);
        return entered;
    }
    return result;
}

tagEnumStatusCode QxServerReferenceType::removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) {
    if (referenceTypeId == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid node specified as reference type.");
        return QxStatus(OpcUa_BadReferenceTypeIdInvalid);
    }
    if (target == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid node specified as target node.");
        return QxStatus(OpcUa_BadNodeIdInvalid);
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The target may be erased with its last reference: keep it for the bookkeeping below.
    KwCmnPointer<QxServerBaseNode> keep(target);
    // Removed first, so that a link the base class could not remove keeps its entries in the map
    // and the registry.
    const tagEnumStatusCode result = QxServerBaseNode::removeReferenceTo(target, referenceTypeId);
    if (QxStatusIsBad(result) || !target->isOfType(ApiClassType_ServerReferenceType)) return result;
    if (isOfUAType(*referenceTypeId, &HasSubtypeId(), true))
        unregisterChildParentTypeRel(target->getNodeId(), m_nodeId);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) root->unregisterReferenceType(static_cast<QxServerReferenceType*>(target));
    return result;
}

tagEnumStatusCode QxServerReferenceType::remove_API(bool removeTree) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxNodeIdOrderedSet branch;
    // The search covers the whole branch: for a type A with a subtype B, one reference of type B
    // is enough to refuse the removal of A. Collecting, searching and removing share one hold of
    // the lifetime lock.
    const tagEnumStatusCode collected = getAllTypeIdsOfBranch(branch);
    if (QxStatusIsBad(collected)) return collected;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    if (root->hasNodeWithCondition(UsedReferenceTypeNodeFilter(&branch))) return QxStatus(OpcUa_BadInvalidState);
    return QxServerBaseNode::remove_API(removeTree);
}

tagEnumStatusCode QxServerReferenceType::setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // A fresh node with neither NodeId nor references skips the search over the index, so building
    // an address space does not pay for one with each new type.
    if (!m_nodeId.isNull_API() || !m_references.empty()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
        /* Every node of the index, not only those below the Root folder: a
         * reference held anywhere keys its entries by this NodeId. A node
         * outside the index that holds one shares it with an indexed node,
         * whose entry of the other direction is seen. */
        if (root->hasNodeWithCondition(ReferenceTypeHolderFilter(m_nodeId))) return QxStatus(OpcUa_BadInvalidState);
    }
    return QxServerBaseNode::setNodeId(nodeId, allowStringIdInNamespace0);
}

// Returns the address of the node's own record, which a later store changes. A new type is
// abstract and symmetric and gives its InverseName; made concrete it gives the DisplayName; made
// asymmetric as well it gives the InverseName again.
LocalizedTextStruct* QxServerReferenceType::getInverseNameHandle_API() {
    if (!m_isAbstract && m_isSymmetric) return &m_displayName;
    return &m_inverseName;
}

tagEnumStatusCode QxServerReferenceType::setInverseName_API(const LocalizedTextStruct* text) {
    if (text == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = storeText(m_inverseName, *text, &value);
    // Reported after the store's hold, as every setter reports.
    if (!QxStatusIsBad(status)) reportAttributeChange(QxAttributeId::InverseName, value);
    return status;
}

// Stored first and reported second, so whoever reads the attribute because of the report finds the
// new value. setIsSymmetric_API keeps the same order.
tagEnumStatusCode QxServerReferenceType::setIsAbstract_API(bool isAbstract) {
    m_isAbstract = isAbstract;
    ValueStruct value;
    value.setBoolean(isAbstract);
    reportAttributeChange(QxAttributeId::IsAbstract, value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerReferenceType::setIsSymmetric_API(bool isSymmetric) {
    m_isSymmetric = isSymmetric;
    ValueStruct value;
    value.setBoolean(isSymmetric);
    reportAttributeChange(QxAttributeId::Symmetric, value);
    return QxStatus(OpcUa_Good);
}

bool QxServerReferenceType::isHierarchical(const NodeIdStruct& typeId) {
    // Built once, at the first call. The language makes this initialisation thread-safe, and
    // afterwards the record is only read.
    static const NodeIdStruct hierarchical = Numeric(QxIds::HierarchicalReferences);
    return QxServerBaseNode::isOfUAType(typeId, &hierarchical, true);
}
