/*
 * Keeps one process-wide folder in resolved form and turns a client's relative name into an
 * absolute path below it. The setter runs realpath once, so the later prefix comparisons work on
 * paths without links or dots. resolveModelFile copies the folder under the lock and touches the
 * file system without it: it tests the text of the name first, then the resolved directory, then
 * the file itself. A refusal is logged and comes back as a status with an empty path.
 */
#include "ModelCompiler/MCModelFolder.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "ModelCompiler/MCStatus.h"
#include "api/server/addressspaceroot.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

constexpr const char* cFolderSource = "ModelCompiler/MCModelFolder";
constexpr unsigned int cTraceGroup = NaltoUtil::TraceGroup::ModelDesignerImport;

// Lock order: taken alone, only to copy or replace the folder.
std::mutex s_folderLock;
std::string s_folder;

// The resolved path of an existing name; empty when realpath fails.
std::string realPath(const std::string& name) {
    // With a null second argument realpath allocates the result itself, so it is freed here once
    // it has been copied.
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string path(resolved);
    std::free(resolved);
    return path;
}

// Compares text only, so both paths must be resolved already. The slash added to the folder keeps
// a sibling out: for "/srv/model" the prefix is "/srv/model/", which "/srv/model/a.xml" has and
// "/srv/models/a.xml" has not. The root folder ends in its slash already.
bool inside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

bool isLink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// lstat also finds a link that leads nowhere, so such a name goes through the link checks below
// instead of passing as a new file.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// An empty folder clears the setting, and resolveModelFile then refuses with BadDenied. A folder
// that cannot be used leaves the earlier one in place.
tagEnumStatusCode AddressSpaceRoot::setModelDesignerFileFolder(const std::string& folder) {
    std::string resolved;
    if (!folder.empty()) {
        // realpath takes a C string: a NUL would cut the name short and resolve another folder
        // than the one given.
        resolved = folder.find('\0') == std::string::npos ? realPath(folder) : std::string();
        struct stat info;
        if (resolved.empty() || ::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroup, cFolderSource,
                          "setModelDesignerFileFolder: the folder is not an existing directory");
            return static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
        }
    }
    std::lock_guard<std::mutex> guard(s_folderLock);
    s_folder = resolved;
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

std::string AddressSpaceRoot::getModelDesignerFileFolder() const {
    std::lock_guard<std::mutex> guard(s_folderLock);
    return s_folder;
}

namespace ModelDesigner {

const char* const cOutsideModelFolderText = "The file name lies outside the model folder.";

namespace {
ModelFile refused(unsigned int status, const char* why) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroup, cFolderSource, "File name refused: " << why);
    ModelFile file;
    file.status = status;
    return file;
}
}  // namespace

ModelFile resolveModelFile(const std::string& name, ModelFileUse use) {
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(s_folderLock);
        folder = s_folder;
    }
    if (folder.empty()) return refused(ModelDesignerStatus_BadDenied, "no model folder is set");
    if (name.empty() || name.size() > cMaxModelFileNameLength || name.find('\0') != std::string::npos)
        return refused(ModelDesignerStatus_BadInvalidArgument, "empty, too long or holding a NUL byte");
    if (name[0] == '/') return refused(ModelDesignerStatus_BadInvalidArgument, "an absolute name");
    // Split into directory components and the file's own name; ".." is never taken.
    std::string directory = folder, base;
    // "sub/./a.xml" gives the parts "sub", "." and "a.xml": the first extends directory, the
    // second is dropped, the third becomes base. The loop also runs with start equal to the size,
    // so "sub/" ends in an empty base and is refused below.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return refused(ModelDesignerStatus_BadInvalidArgument, "a \"..\" component");
        if (end == name.size()) {
            base = part;
        } else if (!part.empty() && part != ".") {
            directory += "/" + part;
        }
        start = end + 1;
    }
    if (base.empty() || base == ".") return refused(ModelDesignerStatus_BadInvalidArgument, "no file name");
    // The directory is resolved apart from the file, because realpath fails for a file that is yet
    // to be written.
    const std::string realDirectory = realPath(directory);
    if (realDirectory.empty()) return refused(ModelDesignerStatus_BadFileOpenError, "the directory does not exist");
    if (!inside(realDirectory, folder))
        return refused(ModelDesignerStatus_BadInvalidArgument, "the directory lies outside the model folder");
    std::string path = realDirectory + "/" + base;
    if (use == ModelFileUse::Read || exists(path)) {
        const std::string real = realPath(path);
        if (real.empty()) {
            // A link that leads nowhere is refused like one that leads out: it could be made to.
            if (isLink(path)) return refused(ModelDesignerStatus_BadInvalidArgument, "a dangling symbolic link");
            return refused(ModelDesignerStatus_BadFileOpenError, "the file does not exist");
        }
        if (!inside(real, folder) || real == folder)
            return refused(ModelDesignerStatus_BadInvalidArgument, "the file lies outside the model folder");
        struct stat info;
        if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return refused(ModelDesignerStatus_BadFileOpenError, "not a regular file");
        // From here on a link inside the folder is replaced by its target, so the staging names
        // tested next lie beside the real file.
        path = real;
    }
    // The export writes through staging files beside the target; the writer would follow a link there.
    if (use == ModelFileUse::Write && (isLink(path + ".temp") || isLink(path + ".temp.temp")))
        return refused(ModelDesignerStatus_BadInvalidArgument, "a staging name is a symbolic link");
    ModelFile file;
    file.path = path;
    return file;
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
