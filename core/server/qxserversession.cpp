#include "core/server/qxserversession.h"

#include "core/server/qxserverendpoint.h"
#include "qx_statics.h"

QxServerSession::QxServerSession() : m_userGroupIndex(0) {}

QxServerSession::~QxServerSession() {}

KwCmnPointer<QxServerEndpoint> QxServerSession::getEndpoint() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_endpoint;
}

void QxServerSession::setEndpoint(QxServerEndpoint* endpoint) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_endpoint = endpoint;
}
