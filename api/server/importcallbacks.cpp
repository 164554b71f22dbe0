#include <string>

#include "api/monitoringupcalls.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"

namespace Velquin {
namespace Server {

void AddressSpaceRoot::onImportNodesError(const std::string&, int, tagEnumTraceLevel, tagEnumModelDesignerStatus,
                                          const std::string&) {}

unsigned int AddressSpaceRoot::onImportDuplicateNode(ObjectPointer<BaseNode>,
                                                     const NodeSet2Import::ImportUANodeDescription*,
                                                     const ByteString&) {
    return 13;
}

tagEnumStatusCode AddressSpaceRoot::initializeImport() {
    tagEnumModelDesignerStatus status = MCErrorReportInitialize();
    if (status == ModelDesignerStatus_Good) status = globals_modeldesigner_register_callbacks();
    if (status == ModelDesignerStatus_Good) status = globals_modeldesigner_register_duplicate_node_callbacks();
    if (status != ModelDesignerStatus_Good) {
        // Neither callback stays when one could not be registered.
        globals_modeldesigner_unregister_callbacks();
        globals_modeldesigner_unregister_duplicate_node_callbacks();
    }
    return static_cast<tagEnumStatusCode>(status);
}

tagEnumStatusCode AddressSpaceRoot::uninitializeImport() {
    const tagEnumModelDesignerStatus first = globals_modeldesigner_unregister_callbacks();
    const tagEnumModelDesignerStatus second = globals_modeldesigner_unregister_duplicate_node_callbacks();
    MCErrorReportUninitialize();
    return static_cast<tagEnumStatusCode>(first != ModelDesignerStatus_Good ? first : second);
}

}  // namespace Server
}  // namespace Velquin
