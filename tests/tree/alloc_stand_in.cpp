// Every replaceable form of operator new and operator delete but the aligned
// ones, all on malloc and free, so that whichever form allocates, the matching
// form frees. The aligned forms stay the library's: they pair with each other.
//
// The stand-in has a translation unit of its own so that the compiler never
// inlines a delete into code whose new it sees only as a call: it would then
// take free() on the result of operator new for a mismatch.
#include "alloc_stand_in.h"

#include <cstdlib>
#include <new>

std::atomic<bool> alloc_armed{false};
std::atomic<long> alloc_seen{0};
std::atomic<long> alloc_fail_first{-1};
std::atomic<long> alloc_fail_span{0};

namespace {

void* allocate(std::size_t size) noexcept {
    if (alloc_armed.load(std::memory_order_relaxed) && size >= ALLOC_ARMED_LIMIT) {
        return nullptr;
    }
    const long first = alloc_fail_first.load(std::memory_order_relaxed);
    if (first >= 0) {
        const long seen = alloc_seen.fetch_add(1, std::memory_order_relaxed);
        if (seen >= first && seen - first < alloc_fail_span.load(std::memory_order_relaxed)) {
            return nullptr;
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
    if (void* block = allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}

void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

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

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
