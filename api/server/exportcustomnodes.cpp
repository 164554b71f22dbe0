/*
 * Lets an application add its own nodes to a running node set export and then end that export
 * once. The transaction holds a reference on a shared UaNodeSet2Exporter. The exportCustom calls
 * pass their nodes straight to it and are refused once complete has run or the exporter is
 * abandoned. complete then writes the nodes out if its status is Good, stores the result and
 * signals the end. If the transaction is destroyed without complete, the destructor ends the
 * export with a bad status, so a waiting caller still gets an answer.
 */
#include "exportcustomnodes.h"

#include "nodeset2/UaNodeSet2Exporter.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

// Takes a reference that the destructor gives back, so the exporter outlives the transaction. A
// null exporter is accepted: every export call and complete then answer BadInvalidState.
ExportCustomNodesTransaction::ExportCustomNodesTransaction(UaNodeSet2Exporter* exporter)
    : m_exporter(exporter), m_completed(false) {
    if (m_exporter != nullptr) m_exporter->addRef();
}

ExportCustomNodesTransaction::~ExportCustomNodesTransaction() {
    // Must come before release, because complete still uses the exporter. The bad status means
    // exportNodes is not run.
    if (!m_completed) complete(ModelDesignerStatus_BadInvalidState);
    if (m_exporter != nullptr) m_exporter->release();
}

// Needs no open transaction: it also answers after complete. Without an exporter the list is
// empty.
std::vector<std::string> ExportCustomNodesTransaction::getNamespacesToExport() const {
    return m_exporter != nullptr ? m_exporter->getNamespaces() : std::vector<std::string>();
}

// Works once: a second call answers BadInvalidState and leaves the stored result alone. Otherwise
// the answer is the status stored for the waiting caller. For example, Good passed in with a
// failing exportNodes stores and returns the failure, not Good.
tagEnumModelDesignerStatus ExportCustomNodesTransaction::complete(tagEnumModelDesignerStatus status) {
    if (m_completed || m_exporter == nullptr) return ModelDesignerStatus_BadInvalidState;
    // Set before the claim, so a lost claim is final too and the destructor does not try again. It
    // also shuts out further exportCustom calls while exportNodes runs.
    m_completed = true;
    // The exporter's caller gave up waiting: nothing is written any more.
    if (!m_exporter->claimEnd()) return ModelDesignerStatus_BadInvalidState;
    // A bad status from the application skips the writing and reaches the waiting caller
    // unchanged.
    if (status == ModelDesignerStatus_Good) status = m_exporter->exportNodes();
    // The result is stored before the one signal, so the waiting caller always reads the final one.
    m_exporter->setCustomExportResult(status);
    m_exporter->endExport();
    return status;
}

// Opens each exportCustom method: it returns from that method when the transaction can take no
// more nodes, else declares the local e. Being several statements, it must stand by itself at the
// top of the body, not under an if without braces.
#define OSTRIK_EXPORTER_OR_STATE                                                          \
    if (m_completed || m_exporter == nullptr || m_exporter->isAbandoned()) return ModelDesignerStatus_BadInvalidState; \
    UaNodeSet2Exporter& e = *m_exporter

tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomObject(
    const NodeId& nodeId, const NodeId& parentNodeId, const QualifiedName& browseName,
    const LocalizedText& displayName, const LocalizedText& description, unsigned int writeMask,
    unsigned char eventNotifier, const References& references, const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportObject(nodeId, browseName, writeMask, parentNodeId, displayName, description, references,
                          extensions, eventNotifier);
}

tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomUaMethod(
    const NodeId& nodeId, const NodeId& parentNodeId, const QualifiedName& browseName,
    const LocalizedText& displayName, const LocalizedText& description, unsigned int writeMask, bool executable,
    const References& references, const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportMethod(nodeId, browseName, writeMask, parentNodeId, displayName, description, references,
                          extensions, executable);
}

// The exporter takes containsNoLoops before eventNotifier, the reverse of the order here. Bool and
// unsigned char convert silently, so a swap would still compile.
tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomUaView(
    const NodeId& nodeId, const NodeId& parentNodeId, const QualifiedName& browseName,
    const LocalizedText& displayName, const LocalizedText& description, unsigned int writeMask,
    unsigned char eventNotifier, bool containsNoLoops, const References& references, const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportView(nodeId, browseName, writeMask, parentNodeId, displayName, description, references,
                        extensions, containsNoLoops, eventNotifier);
}

// The exporter's order differs here too: accessLevel and valueRank come before dataType, and value
// goes last. value is handed on as the pointer it is, null included, without a check here.
tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomVariable(
    const NodeId& nodeId, const NodeId& parentNodeId, const QualifiedName& browseName,
    const LocalizedText& displayName, const LocalizedText& description, unsigned int writeMask,
    const NodeId& dataType, int valueRank, const std::vector<unsigned int>& arrayDimensions, const IValue* value,
    unsigned char accessLevel, double minimumSamplingInterval, bool historizing, const References& references,
    const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportVariable(nodeId, browseName, writeMask, parentNodeId, displayName, description, references,
                            extensions, accessLevel, valueRank, dataType, arrayDimensions, minimumSamplingInterval,
                            historizing, value);
}

// The type methods from here on have no parentNodeId, unlike those for objects, methods, views and
// variables.
tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomObjectType(
    const NodeId& nodeId, const QualifiedName& browseName, const LocalizedText& displayName,
    const LocalizedText& description, unsigned int writeMask, bool isAbstract, const References& references,
    const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportObjectType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                              isAbstract);
}

tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomDataType(
    const NodeId& nodeId, const QualifiedName& browseName, const LocalizedText& displayName,
    const LocalizedText& description, unsigned int writeMask, bool isAbstract, const References& references,
    const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportDataType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                            isAbstract);
}

tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomReferenceType(
    const NodeId& nodeId, const QualifiedName& browseName, const LocalizedText& displayName,
    const LocalizedText& description, unsigned int writeMask, bool isAbstract, bool symmetric,
    const LocalizedText& inverseName, const References& references, const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportReferenceType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                 isAbstract, symmetric, inverseName);
}

tagEnumModelDesignerStatus ExportCustomNodesTransaction::exportCustomVariableType(
    const NodeId& nodeId, const QualifiedName& browseName, const LocalizedText& displayName,
    const LocalizedText& description, unsigned int writeMask, const NodeId& dataType, int valueRank,
    const std::vector<unsigned int>& arrayDimensions, const IValue* value, bool isAbstract,
    const References& references, const Extensions& extensions) {
    OSTRIK_EXPORTER_OR_STATE;
    return e.exportVariableType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                isAbstract, valueRank, dataType, arrayDimensions, value);
}

#undef OSTRIK_EXPORTER_OR_STATE

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
