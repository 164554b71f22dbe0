/* Path helpers on "/"-separated paths. */
#ifndef NALTO_FILESYSTEM_H_
#define NALTO_FILESYSTEM_H_

#include <list>
#include <string>

#include "ostrik_export.h"

namespace NaltoUtil {

struct OSTRIK_EXPORT FileSystem {
    // All entry names in directory order, "." and ".." included. On failure
    // the list stays untouched and the answer is false.
    static bool listDir(const std::string& dir, std::list<std::string>& list);
    // Renames oldPath to newPath (note the order: target first).
    static bool rename(const std::string& newPath, const std::string& oldPath);
    static void remove(const std::string& path);
    // name when dir is empty; otherwise dir and name joined by one "/".
    static std::string filePath(const std::string& dir, const std::string& name);
    // Everything before the last "/": "." for a bare name, "/" for a name
    // directly under the root.
    static std::string getDir(const std::string& path);
    // Everything after the last "/"; the whole path when that part is empty.
    static std::string getFileName(const std::string& path);
    // The file name without its last "." and what follows.
    static std::string getBaseName(const std::string& path);
    // True for a directory (isFile false) or a regular file (isFile true).
    static bool isFileOrDirectory(const std::string& path, bool& isFile);
};

}  // namespace NaltoUtil

#endif
