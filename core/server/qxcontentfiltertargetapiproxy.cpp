/*
 * Forwards questions about one application event to the application through the server callback
 * table. Both methods take the same path: fetch the slot, log and answer an internal error if it
 * is empty, otherwise call it with the stored handle and hand its status back. The handle is the
 * only state, so the methods may be called in any order.
 */
#include "core/server/qxcontentfiltertargetapiproxy.h"

#include "capi/QxCallbackTables.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {
const char* const kSourceContentFilterTargetApiProxy = "QxContentFilterTargetApiProxy";
}

tagEnumStatusCode QxContentFilterTargetApiProxy::getTypeDefinitionId(NodeIdStruct* typeId) const {
    QxSIContentFilterTargetGetTypeDefinitionIdFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSIContentFilterTargetGetTypeDefinitionId);
    // The slot was fetched once into a local, so the pointer tested here is the one called below.
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kSourceContentFilterTargetApiProxy,
                      "Invalid callback handle for m_QxSIContentFilterTargetGetTypeDefinitionId!");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(slot(m_handle, typeId));
}

tagEnumStatusCode QxContentFilterTargetApiProxy::getAttributeValue(const QualifiedNameStruct* names,
                                                                   unsigned int count,
                                                                   tagEnumAttributeId attributeId,
                                                                   ValueStruct* value) const {
    QxSIContentFilterTargetGetAttributeValueFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSIContentFilterTargetGetAttributeValue);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kSourceContentFilterTargetApiProxy,
                      "Invalid callback handle for m_QxSIContentFilterTargetGetAttributeValue!");
        return QxStatus(OpcUa_BadInternalError);
    }
    // The callback takes the attribute id as a plain unsigned int, hence the cast.
    return QxStatus(slot(m_handle, names, count, static_cast<unsigned int>(attributeId), value));
}
