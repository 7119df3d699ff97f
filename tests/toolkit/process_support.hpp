#pragma once

// Shared by the child-process and server-launch unit tests: stand-in programs written as shell scripts, a
// bounded wait for what a child leaves behind, and the file helpers all tests share.

#include "support/files.hpp"
#include "toolkit/process/facility.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace process_support {

using test_support::read_file;
using test_support::ScratchDir;
using test_support::split_nul;
using test_support::write_file;

inline void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Polls for a file a child writes; the bound only keeps a broken run from hanging, it measures nothing.
inline bool wait_for_file(const std::filesystem::path& path) {
    for (int polls = 0; polls < 600; ++polls) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A facility whose "running executable" sits in dir, so sidecars are looked up there.
inline toolkit::ProcessFacility facility_in(const std::filesystem::path& dir) {
    auto facility = toolkit::ProcessFacility::create(
        [dir]() -> toolkit::Result<std::filesystem::path> { return dir / "arvelle"; });
    return std::move(facility).value();
}

} // namespace process_support
