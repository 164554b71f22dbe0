/*
 * Surrounds a NodeSet2 import with default answers to its callbacks, the set-up and tear-down of
 * the import library, and the entry points that start it. The shorter importNodes forms lead to
 * the longest, which hands the work to runImport together with initializeImport and
 * uninitializeImport as functions. The set-up registers the callbacks before it starts the import
 * library, and the tear-down withdraws them before it shuts that library down.
 */
#include <string>
#include <vector>

#include "api/monitoringupcalls.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "nodeset2/MCNodeSet2Import.h"

namespace Velquin {
namespace Server {

// By default a reported import error is ignored; nothing is logged or kept.
void AddressSpaceRoot::onImportNodesError(const std::string&, int, tagEnumTraceLevel, tagEnumModelDesignerStatus,
                                          const std::string&) {}

// Each duplicate gets the same answer, since none of the arguments is looked at.
unsigned int AddressSpaceRoot::onImportDuplicateNode(ObjectPointer<BaseNode>,
                                                     const NodeSet2Import::ImportUANodeDescription*,
                                                     const ByteString&) {
    return 13;
}

tagEnumStatusCode AddressSpaceRoot::initializeImport() {
    const tagEnumModelDesignerStatus started = MCErrorReportInitialize();
    // started keeps the first result while status moves on, because the clean-up below must know
    // whether the error report was started here.
    tagEnumModelDesignerStatus status = started;
    if (status == ModelDesignerStatus_Good) status = globals_modeldesigner_register_callbacks();
    if (status == ModelDesignerStatus_Good) status = globals_modeldesigner_register_duplicate_node_callbacks();
    if (status == ModelDesignerStatus_Good) {
        MCNodeSet2ImportInitialize();
        return static_cast<tagEnumStatusCode>(status);
    }
    /* Neither callback stays when one could not be registered, and a report
     * this set-up started is ended again; one that was in use already (its
     * start failed) is left to whoever started it. */
    globals_modeldesigner_unregister_callbacks();
    globals_modeldesigner_unregister_duplicate_node_callbacks();
    if (started == ModelDesignerStatus_Good) MCErrorReportUninitialize();
    return static_cast<tagEnumStatusCode>(status);
}

// All four steps run even if an early one fails; the first callback status that is not Good is
// returned.
tagEnumStatusCode AddressSpaceRoot::uninitializeImport() {
    const tagEnumModelDesignerStatus first = globals_modeldesigner_unregister_callbacks();
    const tagEnumModelDesignerStatus second = globals_modeldesigner_unregister_duplicate_node_callbacks();
    MCErrorReportUninitialize();
    MCNodeSet2ImportUninitialize();
    return static_cast<tagEnumStatusCode>(first != ModelDesignerStatus_Good ? first : second);
}

unsigned int AddressSpaceRoot::importNodes(const std::string& fileName) {
    return importNodes(fileName, ApiObjectCreation_AllExceptDefaultNodes);
}

// The extensions, version and date are collected in locals and dropped, for callers that do not
// need them.
unsigned int AddressSpaceRoot::importNodes(const std::string& fileName, tagEnumApiObjectCreation creation) {
    std::vector<ByteString> extensions;
    std::string version;
    DateTime lastModified;
    return importNodes(fileName, creation, extensions, version, lastModified);
}

unsigned int AddressSpaceRoot::importNodes(const std::string& fileName, tagEnumApiObjectCreation creation,
                                           std::vector<ByteString>& extensions, std::string& version,
                                           DateTime& lastModified) {
    return ModelDesigner::NodeSet2Import::runImport(
        fileName, creation, extensions, version, lastModified,
        [this] { return static_cast<unsigned int>(initializeImport()); }, [this] { uninitializeImport(); });
}

}  // namespace Server
}  // namespace Velquin
