#pragma once

// Counts the calls of the global operator new made by the calling thread, so that a benchmark can show how
// many allocations one operation costs. Linking allocation_count.cpp replaces operator new for the binary.

#include <cstddef>

namespace bench {

std::size_t allocation_count() noexcept;

} // namespace bench
