#include <new>

#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/diagnostics.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

BaseNode::BaseNode(void* handle) { attachCore(handle); }
BaseNode::~BaseNode() {}
void BaseNode::getExtensions(std::vector<ByteString>& extensions) const { extensions = m_extensions; }
void BaseNode::addExtension(const ByteString& extension) { m_extensions.push_back(extension); }

AddressSpaceRoot::AddressSpaceRoot(void* handle) {
    if (handle != nullptr) {
        attachCore(handle);
        return;
    }
    void* root = QxSAddressSpaceRootGetHandle(false);
    attachCore(root);
}
AddressSpaceRoot::~AddressSpaceRoot() {}
void AddressSpaceRoot::defineTranslations() {}
void AddressSpaceRoot::onIncrementNodeVersion(const std::vector<BaseNode*>&) {}
void AddressSpaceRoot::onValidateError(const INodeId*, unsigned short, const std::string&) {}

Diagnostics::Diagnostics(void* handle) { attachCore(handle); }
Diagnostics::~Diagnostics() {}

}  // namespace Server
}  // namespace Velquin
