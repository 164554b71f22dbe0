// A fresh directory under the system's temporary folder, removed with all its
// contents when the test ends.
#ifndef TESTS_UTILS_TEMP_DIR_H_
#define TESTS_UTILS_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// Owns one directory for as long as the object lives: the constructor creates it under a unique
// name, and the destructor removes it recursively. An empty path() means creation failed, so check
// it before writing, as TestPki does.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrik_test_XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern's own buffer, so pattern is the real
        // name only after success.
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        // With an error_code, a failed removal is not thrown out of the destructor.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

#endif
