#include "core/client/qxclientredundantsession.h"

#include "core/application/qxlocalizedtextmanager.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

QxClientRedundantSession::QxClientRedundantSession() : m_targetState(SessionStateDisconnected) {
    if (QxLocalizedTextManager::instance() != nullptr)
        QxLocalizedTextManager::instance()->getDefaultLocales(m_preferredLocales);
}

QxClientRedundantSession::~QxClientRedundantSession() {}

tagEnumApiClassType QxClientRedundantSession::getApiObjectType() const { return ApiClassType_ClientRedundantSession; }

bool QxClientRedundantSession::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ClientRedundantSession;
}

unsigned int QxClientRedundantSession::getTargetState_API() {
    SyncLock guard(m_lock);
    return m_targetState;
}

void QxClientRedundantSession::setTargetState(unsigned int state) {
    SyncLock guard(m_lock);
    m_targetState = state;
}

tagEnumStatusCode QxClientRedundantSession::disconnect_API() {
    setTargetState(SessionStateDisconnected);
    return QxStatus(OpcUa_Good);
}

void QxClientRedundantSession::clear() {}

std::vector<std::string> QxClientRedundantSession::getPreferredLocales() {
    SyncLock guard(m_lock);
    return m_preferredLocales;
}
