#pragma once

// clang 14 on libstdc++ 12 has no __builtin_source_location, so <source_location> declares nothing there. The
// fuzz build only needs the type to exist; locations read as unknown.

#include <cstdint>
#include <source_location>

#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
    static constexpr source_location current() noexcept { return {}; }
    constexpr const char* file_name() const noexcept { return "?"; }
    constexpr const char* function_name() const noexcept { return "?"; }
    constexpr uint_least32_t line() const noexcept { return 0; }
    constexpr uint_least32_t column() const noexcept { return 0; }
};
} // namespace std
#endif
