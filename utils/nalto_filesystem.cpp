/*
 * Wraps a few POSIX file calls and splits or joins paths purely as text. The path functions never
 * touch the disk, so they work for files that do not exist yet. The rolling log appender combines
 * them to list, name, delete and rename its backups.
 */
#include "nalto_filesystem.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NaltoUtil {

bool FileSystem::listDir(const std::string& dir, std::list<std::string>& list) {
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) return false;
    std::list<std::string> names;
    while (struct dirent* entry = readdir(handle)) names.emplace_back(entry->d_name);
    closedir(handle);
    // Replaces whatever the caller's list held before.
    list.swap(names);
    return true;
}

bool FileSystem::rename(const std::string& newPath, const std::string& oldPath) {
    // An existing file at newPath is replaced without notice, so callers that must keep it check
    // first.
    return ::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

// The result is ignored, and a directory is not removed by unlink.
void FileSystem::remove(const std::string& path) { ::unlink(path.c_str()); }

std::string FileSystem::filePath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string FileSystem::getDir(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A file directly under the root lives in "/", not in the working directory.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileSystem::getFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    return path.substr(slash + 1);
}

std::string FileSystem::getBaseName(const std::string& path) {
    std::string name = getFileName(path);
    size_t dot = name.rfind('.');
    // Only the last dot counts: "app.tar.gz" gives "app.tar", and ".log" gives an empty name.
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool FileSystem::isFileOrDirectory(const std::string& path, bool& isFile) {
    isFile = false;
    struct stat status;
    // stat follows symbolic links, so a link is judged by its target and a dangling one answers
    // false.
    if (::stat(path.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) return true;
    if (S_ISREG(status.st_mode)) {
        isFile = true;
        return true;
    }
    return false;
}

}  // namespace NaltoUtil
