#pragma once

// Counts the calls of the global operator new made by the calling thread, and the bytes it holds at most, so
// that a benchmark can show how many allocations and how much memory one operation costs. Linking
// allocation_count.cpp replaces operator new for the binary.

#include <cstddef>

namespace bench {

std::size_t allocation_count() noexcept;

// The most bytes the calling thread held through operator new since the last reset, above what it held then.
std::size_t peak_allocated_bytes() noexcept;
void reset_peak_allocated_bytes() noexcept;

} // namespace bench
