/*
 * Keeps the server's clock variable current in two stages. The action's run does the base class's
 * work and hands a short-lived item to the worker; the item then writes the time and has
 * ServerStatus refreshed. Both stages share one static flag, raised by the item's constructor and
 * lowered by its destructor, so deleting an item, run or refused, is what lets a later cycle queue
 * another.
 */
#include "core/application/updateserveraction.h"

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_workitemprocessor.h"

std::atomic<bool> UpdateServerWorkItem::m_isExecuting(false);

UpdateServerAction::UpdateServerAction() : m_node(findCurrentTimeNode()) {}

UpdateServerAction::~UpdateServerAction() {}

KwCmnPointer<QxServerBaseNode> UpdateServerAction::findCurrentTimeNode() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return KwCmnPointer<QxServerBaseNode>();
    const NodeIdStruct nodeId(static_cast<tagEnumNumericNodeId>(CurrentTimeNodeId));
    return root->getNodeInternal(&nodeId);
}

tagEnumStatusCode UpdateServerAction::pushWorkItem(NaltoUtil::WorkItem* item) {
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire();
    if (processor == nullptr) return QxStatus(OpcUa_BadInvalidState);
    return processor->addWorkItem(item);
}

void UpdateServerAction::execute() {
    MemoryReleaseAction::execute();
    if (UpdateServerWorkItem::m_isExecuting.load()) return;
    UpdateServerWorkItem* item = new UpdateServerWorkItem(m_node);
    const tagEnumStatusCode status = pushWorkItem(item);
    // Only an exact Good hands the item over; any other status, an uncertain one too, leaves it to
    // be deleted here.
    if (static_cast<unsigned int>(status) == OpcUa_Good) return;
    delete item;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "UpdateServerAction",
                  "Failed to push UpdateServerWorkItem: " << QxGetEnumStatusCodeString(status));
}

UpdateServerWorkItem::UpdateServerWorkItem(const KwCmnPointer<QxServerBaseNode>& node) : m_node(node) {
    setName("UpdateServer");
    m_isExecuting.store(true);
}

UpdateServerWorkItem::~UpdateServerWorkItem() { m_isExecuting.store(false); }

void UpdateServerWorkItem::execute() {
    if (m_node.isNull()) {
        // The node may have appeared after the action was built. What is found stays in this item,
        // so the action's own pointer remains null and later items look again.
        m_node = UpdateServerAction::findCurrentTimeNode();
        if (m_node.isNull()) return;
    }
    // Class 2 is Variable; the cast still yields null if the object is of another C++ type.
    QxServerVariable* variable =
        m_node->getNodeClass_API() == 2 ? dynamic_cast<QxServerVariable*>(m_node.get()) : nullptr;
    if (variable == nullptr) return;
    DataValueStruct value;
    value.m_statusCode = QxStatus(OpcUa_Good);
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    value.m_value.setDateTime(value.m_sourceTimestamp);
    variable->setDataValue_API(&value);
    // ServerStatus shows CurrentTime (and State) as the variables below it hold them.
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) QxRefreshServerStatus(*root);
}
