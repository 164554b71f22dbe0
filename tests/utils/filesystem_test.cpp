/*
 * Checks FileSystem's path splitting, path joining and directory operations. The first two tests
 * only compare returned strings. The last one builds a small tree in a TempDir and lists,
 * classifies, renames and removes its entries, each step relying on what the earlier ones left
 * there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <string>

#include "nalto_filesystem.h"
#include "temp_dir.h"

namespace filesystem_test {

using namespace NaltoUtil;

TEST(FileSystem, PathParts) {
    struct Case {
        const char* path;
        const char* dir;
        const char* fileName;
        const char* baseName;
    };
    // Only a dot in the last path part starts an extension: "logs.d/app" keeps base name "app",
    // while ".log" is all extension and has an empty one.
    const Case cases[] = {
        {"logs/app.txt", "logs", "app.txt", "app"},
        {"app.log", ".", "app.log", "app"},
        {"/app.log", "/", "app.log", "app"},  // root, not the working directory
        {"/var/log/a.b.log", "/var/log", "a.b.log", "a.b"},
        {".log", ".", ".log", ""},
        {"dir/", "dir", "dir/", "dir/"},
        {"logs.d/app", "logs.d", "app", "app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystem::getDir(c.path), c.dir) << c.path;
        EXPECT_EQ(FileSystem::getFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(FileSystem::getBaseName(c.path), c.baseName) << c.path;
    }
}

TEST(FileSystem, FilePathJoinsWithOneSeparator) {
    EXPECT_EQ(FileSystem::filePath("", "a"), "a");
    EXPECT_EQ(FileSystem::filePath("/", "a"), "/a");
    EXPECT_EQ(FileSystem::filePath("d/", "a"), "d/a");
    EXPECT_EQ(FileSystem::filePath("d", "a"), "d/a");
}

TEST(FileSystem, DirectoryEntriesKindsRenameAndRemove) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    dir.write("one", "1");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);

    // The "stale" entry shows that a successful listing replaces the list; "kept" below shows that
    // a failed one leaves it alone. Sorting is needed because directory order is not fixed.
    std::list<std::string> names{"stale"};
    ASSERT_TRUE(FileSystem::listDir(dir.path(), names));
    names.sort();
    EXPECT_EQ(names, (std::list<std::string>{".", "..", "one", "sub"}));
    std::list<std::string> kept{"kept"};
    EXPECT_FALSE(FileSystem::listDir(dir.file("missing"), kept));
    EXPECT_EQ(kept, std::list<std::string>{"kept"});

    bool isFile = true;
    EXPECT_TRUE(FileSystem::isFileOrDirectory(dir.file("sub"), isFile));
    EXPECT_FALSE(isFile);
    EXPECT_TRUE(FileSystem::isFileOrDirectory(dir.file("one"), isFile));
    EXPECT_TRUE(isFile);
    // The flag was true from the line before, so this also proves that a missing path resets it.
    EXPECT_FALSE(FileSystem::isFileOrDirectory(dir.file("missing"), isFile));
    EXPECT_FALSE(isFile);
    EXPECT_FALSE(FileSystem::isFileOrDirectory("/dev/null", isFile));

    EXPECT_TRUE(FileSystem::rename(dir.file("two"), dir.file("one")));  // target first
    EXPECT_EQ(dir.read("two"), "1");
    // The first rename moved "one" away, so the source no longer exists.
    EXPECT_FALSE(FileSystem::rename(dir.file("three"), dir.file("one")));
    FileSystem::remove(dir.file("two"));
    EXPECT_FALSE(FileSystem::isFileOrDirectory(dir.file("two"), isFile));
}

}  // namespace filesystem_test
