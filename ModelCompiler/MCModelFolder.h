/* The model designer's file folder: the one place on the server's file
 * system where its methods read and write files named by a client. A name
 * is taken relative to the folder that the application set with
 * AddressSpaceRoot::setModelDesignerFileFolder, resolved with realpath and
 * refused when it leads out of the folder. Clients cannot make symbolic
 * links in the folder, so a link found there is the application's own; one
 * that leads out is refused all the same. */
#ifndef MODELCOMPILER_MCMODELFOLDER_H_
#define MODELCOMPILER_MCMODELFOLDER_H_

#include <string>

namespace Velquin {
namespace Server {
namespace ModelDesigner {

// The result text of a name that lies outside the folder (Status 3).
extern const char* const cOutsideModelFolderText;
// No client's file name longer than this is looked at (Status 3).
constexpr size_t cMaxModelFileNameLength = 1024;

enum class ModelFileUse { Read, Write };

struct ModelFile {
    /* 0; 27 when no folder is set; 3 for a name that is empty, too long,
     * absolute, holds ".." or a NUL byte, or leads out of the folder; 11
     * when the file (Read) or its directory (Write) does not exist, or the
     * name is that of something other than a regular file. */
    unsigned int status = 0;
    // The resolved absolute path (empty unless status is 0).
    std::string path;
};

/* Resolves a client's name. For Write the file need not exist; its
 * directory must, and neither the file nor the staging names "<file>.temp"
 * and "<file>.temp.temp" may be a symbolic link leading out. */
ModelFile resolveModelFile(const std::string& name, ModelFileUse use);

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
