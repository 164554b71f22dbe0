#include "ModelCompiler/MCImportMethod.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ModelCompiler/MCModelFolder.h"
#include "api/enumnames.h"
#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
constexpr const char* cImportSource = "ModelCompiler/MCImportMethod";

Value xmlElementsMCImportMethod(const std::vector<ByteString>& elements) {
    Value value;
    (void)value.setXmlElementArray(elements);
    return value;
}

// The file name as the client gave it, only when both arguments came and the name is a text.
std::string fileNameOf(const std::vector<Value>& inputs) {
    if (inputs.size() < 2 || inputs[0].getArrayType() != 0 || static_cast<unsigned int>(inputs[0].getDataType()) != 12)
        return std::string();
    return inputs[0].getString();
}

/* One collected import error as a result line: "<level>: <file>(<line>)
 * <status name>: <message>". The file is named as the client named it: the
 * import read it by its resolved path, which stays the server's own. */
std::string resultLine(const ModelDesignerRoot::MCImportError& error, const std::string& path,
                       const std::string& clientName) {
    char line[32];
    std::snprintf(line, sizeof(line), "(%d) ", error.line);
    const std::string file = !error.fileName.empty() && error.fileName == path ? clientName : error.fileName;
    return std::string(getEnumTraceLevelString(error.level)) + ": " + file + line +
           MCGetEnumModelDesignerStatusString(error.status) + ": " + error.message;
}
}  // namespace

std::vector<Value> ImportMethod::initialOutputs() const { return {xmlElementsMCImportMethod({})}; }
unsigned int ImportMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int ImportMethod::missingArgumentsStatus() const { return EnumModelDesignerStatus_BadArgumentsMissing; }

tagEnumStatusCode ImportMethod::argumentResult(size_t index, const Value& value, bool& refuses) const {
    tagEnumStatusCode result = ModelDesignerMethod::argumentResult(index, value, refuses);
    unsigned short handling = 0;
    // Only the three handlings the import knows are taken; any other is not a handling at all.
    if (index == 1 && static_cast<unsigned int>(result) == OpcUa_Good &&
        (static_cast<unsigned int>(value.getUInt16(&handling)) != OpcUa_Good || handling > 2))
        result = static_cast<tagEnumStatusCode>(OpcUa_BadTypeMismatch);
    return result;
}

void ImportMethod::act(Call& call) {
    const std::string name = call.inputs[0].getString();
    const unsigned short handling = call.inputs[1].getUInt16();
    const ModelFile file = resolveModelFile(name, ModelFileUse::Read);
    ObjectPointer<ModelDesignerRoot> root = modelDesignerRootInstance();
    unsigned int status = file.status;
    if (status == 0 && root.get() == nullptr) status = ModelDesignerStatus_BadInvalidState;
    if (status != 0) {
        call.status = status;
        call.results.push_back(file.status == ModelDesignerStatus_BadInvalidArgument
                                   ? cOutsideModelFolderText
                                   : MCGetEnumModelDesignerStatusDescription(
                                         static_cast<tagEnumModelDesignerStatus>(status)));
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::ModelDesignerImport, cImportSource, 100,
                     call.results.back());
        return;
    }
    std::vector<ByteString> extensions;
    std::string version;
    DateTime lastModified;
    std::vector<ModelDesignerRoot::MCImportError> errors;
    size_t uncollected = 0;
    // The handling and the error list travel with this import: a call waiting for its turn cannot change them.
    status = root->importNodes(file.path, ApiObjectCreation_AllExceptDefaultNodes, handling, extensions, version,
                               lastModified, errors, uncollected);
    call.status = status;
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status)));
    // Bounded lines, a bounded count of them: the Status must always reach the client.
    for (const ModelDesignerRoot::MCImportError& error : errors)
        call.results.push_back(boundedClientText(resultLine(error, file.path, name), cMaxResultLineLength));
    if (uncollected != 0) call.results.push_back("... and " + std::to_string(uncollected) + " more");
    call.outputs = {xmlElementsMCImportMethod(extensions)};
    call.message = "Content of " + name + " was imported";
}

std::string ImportMethod::failureMessage(const Call& call) const {
    return "Error: FAILED to import " + fileNameOf(call.inputs);
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
