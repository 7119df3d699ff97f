#pragma once

// Shared by the child-process and server-launch unit tests: stand-in programs written as shell scripts,
// bounded waits for what a child or another thread brings about, and the file helpers all tests share.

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

} // namespace process_support
