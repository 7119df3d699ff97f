#pragma once

// File helpers that unit and end-to-end tests share: a scratch directory that goes with everything in it,
// whole-file reads and writes, and NUL-separated records as stand-in programs leave them.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace test_support {

// A fresh directory under the temporary directory, removed with everything in it when the value goes. With a
// leaf, path() is that subdirectory, so a case can choose the last component's name.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& leaf = "") {
        std::string pattern = (std::filesystem::temp_directory_path() / "arvelle-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_root = pattern;
        m_path = leaf.empty() ? m_root : m_root / leaf;
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        // A case may have made parts read-only; give them back before removing.
        for (auto it = fs::recursive_directory_iterator(m_root, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the file, creating its parent directories.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Splits NUL-terminated records (printf '%s\0' ...).
inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace test_support
