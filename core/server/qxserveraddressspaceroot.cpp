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
