#pragma once

// Shared by the child-process and server-launch unit tests: a scratch directory, stand-in programs written as
// shell scripts, and bounded waits for what a child or another thread brings about. The end-to-end
// server-launch cases use its split_nul too.

#include "toolkit/process/facility.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace process_support {

class ScratchDir {
  public:
    explicit ScratchDir(const std::string& leaf = "") {
        std::string pattern = (std::filesystem::temp_directory_path() / "launch-test-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        m_path = leaf.empty() ? m_root : m_root / leaf;
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls a condition that another thread or process brings about; the bound only keeps a broken run from
// hanging, it measures nothing.
template <class Condition> bool wait_until(Condition condition) {
    for (int polls = 0; polls < 6000; ++polls) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Polls for a file a child writes.
inline bool wait_for_file(const std::filesystem::path& path) {
    return wait_until([&] { return std::filesystem::exists(path); });
}

// A facility whose "running executable" sits in dir, so sidecars are looked up there.
inline toolkit::ProcessFacility facility_in(const std::filesystem::path& dir) {
    auto facility = toolkit::ProcessFacility::create(
        [dir]() -> toolkit::Result<std::filesystem::path> { return dir / "arvelle"; });
    return std::move(facility).value();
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

} // namespace process_support
