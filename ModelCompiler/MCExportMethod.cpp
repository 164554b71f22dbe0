#include "ModelCompiler/MCExportMethod.h"

#include <cstdio>
#include <functional>
#include <string>

#include "ModelCompiler/MCModelFolder.h"
#include "api/server/addressspaceroot.h"
#include "api/server/transactions.h"
#include "nalto_log.h"
#include "nodeset2/UaNodeSet2Exporter.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
constexpr const char* cExportSource = "ModelCompiler/MCExportMethod";
constexpr const char* cTimeoutText =
    "The export timed out: the application did not complete its nodes within the call's timeout hint.";

// The arguments as read: only when the URI list and the file name are of their types.
bool argumentsRead(const std::vector<Value>& inputs) {
    return inputs.size() >= 3 && inputs[0].getArrayType() != 0 && static_cast<unsigned int>(inputs[0].getDataType()) == 12 &&
           inputs[1].getArrayType() == 0 && static_cast<unsigned int>(inputs[1].getDataType()) == 12;
}

// The indexes of the URIs in the server's namespace table, in input order ("0" for one it lacks).
std::string indexList(const std::vector<std::string>& uris) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = space.get() != nullptr ? space->getNamespaces() : ObjectPointer<StringTable>();
    std::string list;
    for (const std::string& uri : uris) {
        unsigned short index = 0;
        if (table.get() == nullptr || static_cast<unsigned int>(table->getIndex(uri, index)) != 0) index = 0;
        if (!list.empty()) list += ", ";
        list += std::to_string(index);
    }
    return list;
}
}  // namespace

std::vector<Value> ExportMethod::initialOutputs() const { return {}; }
unsigned int ExportMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int ExportMethod::missingArgumentsStatus() const { return EnumModelDesignerStatus_BadArgumentsMissing; }

void ExportMethod::act(Call& call) {
    const std::vector<std::string> uris = call.inputs[0].getStringArray();
    const std::string name = call.inputs[1].getString();
    const std::vector<ByteString> extensions = call.inputs[2].getXmlElementArray();
    const ModelFile file = resolveModelFile(name, ModelFileUse::Write);
    unsigned int status = file.status;
    bool timedOut = false;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (status == 0 && space.get() == nullptr) status = ModelDesignerStatus_BadInvalidState;
    if (status == 0) {
        // The export's own target is the staging file; only a finished file replaces the client's.
        const std::string staging = file.path + ".temp";
        /* The application's part of the export may take its time, but not
         * past the call's timeout hint: once the call is cancelled nobody
         * waits for the answer, and the export is abandoned. */
        MethodCallTransaction* transaction = call.transaction;
        std::function<bool()> giveUp;
        if (transaction != nullptr)
            giveUp = [transaction, &timedOut]() { return timedOut = transaction->isCancelled(); };
        status = NodeSet2Export::UaNodeSet2Exporter::run(*space, uris, staging, extensions, giveUp);
        if (status == 0 && std::rename(staging.c_str(), file.path.c_str()) != 0) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cExportSource,
                          "Export: the finished file could not replace the target");
            status = ModelDesignerStatus_BadFileOpenError;
        }
        if (status != 0) std::remove(staging.c_str());
    }
    if (status != 0) {
        const char* text = file.status == ModelDesignerStatus_BadInvalidArgument
                               ? cOutsideModelFolderText
                               : MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status));
        call.status = status;
        call.results.push_back(text);
        if (timedOut) call.results.push_back(cTimeoutText);
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::ModelDesignerImport, cExportSource, 100, text);
        return;
    }
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "Namespaces " + indexList(uris) + " exported to file: " + name;
}

std::string ExportMethod::failureMessage(const Call& call) const {
    if (!argumentsRead(call.inputs)) return "Error: Failed to export namespaces  to file: ";
    return "Error: Failed to export namespaces " + indexList(call.inputs[0].getStringArray()) +
           " to file: " + call.inputs[1].getString();
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
