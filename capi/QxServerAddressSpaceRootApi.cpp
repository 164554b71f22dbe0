#include "capi/QxServerAddressSpaceRootApi.h"

#include "core/server/qxserveraddressspaceroot.h"

void* QxSAddressSpaceRootGetHandle(bool addReference) {
    if (addReference) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        if (root.isNull()) return nullptr;
        root->addCoreRef();
    }
    // The singleton's own reference keeps the root while the caller uses the handle.
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    return root.isNull() ? nullptr : static_cast<ApiObject*>(root.get());
}

void QxSAddressSpaceRootReleaseHandle(void* root) {
    if (root != nullptr) static_cast<ApiObject*>(root)->releaseCoreRef();
}

void QxSAddressSpaceRootCreate(void) { QxServerAddressSpaceRoot::create(); }

unsigned int QxSAddressSpaceRootDestroy(void) { return QxServerAddressSpaceRoot::destroy(); }
