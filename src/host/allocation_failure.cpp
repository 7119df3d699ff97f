// A failed allocation cannot be unwound safely (unwinding may itself allocate), so it reports the size it
// asked for and aborts at once, without releasing anything.

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

// Formats into a stack buffer and writes straight to file descriptor 2, so reporting needs no
// heap. The longest message is 21 + 20 digits + 14 = 55 characters, which fits in 80. A negative
// `length` from a formatting error skips the write.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
    char line[80];
    int length = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    if (length > 0) {
        (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    }
    std::abort();
}

void* allocate(std::size_t size) noexcept {
    // A zero-byte request asks for one byte, so `new` still gets a distinct non-null block.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) {
        allocation_failed(size);
    }
    return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = nullptr;
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign needs at least pointer alignment, so a request for 4 is raised to
    // sizeof(void*).
    if (align < sizeof(void*)) {
        align = sizeof(void*);
    }
    // A nonzero result means failure, and `block` is then left unset.
    if (::posix_memalign(&block, align, size == 0 ? 1 : size) != 0) {
        allocation_failed(size);
    }
    return block;
}

} // namespace

// Never throws std::bad_alloc: running out of memory aborts inside `allocate`.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The nothrow forms keep their promise: their callers check for null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Returns null on failure instead of aborting.
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
// Every delete uses std::free, which matches both malloc and posix_memalign. Size and alignment
// arguments are ignored.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
