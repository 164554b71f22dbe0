#include "core/server/qxserverendpoint.h"

#include "core/application/qxapplication.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

QxServerEndpoint::QxServerEndpoint() : m_endpointHandle(this), m_isOpen(false) {}

QxServerEndpoint::~QxServerEndpoint() {}

tagEnumApiClassType QxServerEndpoint::getApiObjectType() const { return ApiClassType_ServerEndpoint; }

bool QxServerEndpoint::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ServerEndpoint; }

void* QxServerEndpoint::getEndpointHandle() const {
    SyncLock guard(m_lock);
    return m_endpointHandle;
}

void QxServerEndpoint::setEndpointHandle(void* handle) {
    SyncLock guard(m_lock);
    m_endpointHandle = handle;
}

tagEnumStatusCode QxServerEndpoint::setUrl_API(const char* url) {
    SyncLock guard(m_lock);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    m_url = url != nullptr ? url : "";
    return QxStatus(OpcUa_Good);
}

std::string QxServerEndpoint::getUrl_API() {
    SyncLock guard(m_lock);
    return m_url;
}

tagEnumStatusCode QxServerEndpoint::open_API() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull() || !application->isStarted()) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = application->addOpenEndpoint(this);
    if (QxStatusIsBad(status)) return status;
    SyncLock guard(m_lock);
    m_isOpen = true;
    return status;
}

void QxServerEndpoint::close() {
    {
        SyncLock guard(m_lock);
        m_isOpen = false;
    }
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (!application.isNull()) application->removeOpenEndpoint(this);
}

tagEnumStatusCode QxServerEndpoint::close_API() {
    close();
    return QxStatus(OpcUa_Good);
}

bool QxServerEndpoint::getIsOpen_API() {
    SyncLock guard(m_lock);
    return m_isOpen;
}
