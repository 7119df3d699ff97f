#include "allocation_count.hpp"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

thread_local std::size_t allocations = 0;
thread_local std::size_t held = 0;
thread_local std::size_t held_at_reset = 0;
thread_local std::size_t peak = 0;

} // namespace

namespace bench {

std::size_t allocation_count() noexcept {
    return allocations;
}

std::size_t peak_allocated_bytes() noexcept {
    return peak > held_at_reset ? peak - held_at_reset : 0;
}

void reset_peak_allocated_bytes() noexcept {
    held_at_reset = held;
    peak = held;
}

} // namespace bench

// The library's other forms (array, nothrow) forward to these. A block freed on another thread than the one
// that took it skews both threads' figures; the benchmarks that read them stay on one thread.
void* operator new(std::size_t size) {
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        held += malloc_usable_size(block);
        peak = held > peak ? held : peak;
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    if (block) {
        held -= malloc_usable_size(block);
    }
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
