#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "tarn_binutils/testing/counted_new.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace tarn::testing {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

// A block's size as the allocator reports it, the same at allocation and at release.
std::int64_t size_of(void* p) noexcept { return static_cast<std::int64_t>(::malloc_usable_size(p)); }

// Null when memory runs out.
void* try_allocate(std::size_t n, std::size_t align = 0) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (n == 0) n = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                 : std::malloc(n);
    if (!p) return nullptr;
    const auto now = held.fetch_add(size_of(p), std::memory_order_relaxed) + size_of(p);
    for (auto top = peak.load(std::memory_order_relaxed); now > top && !peak.compare_exchange_weak(top, now);) {
    }
    return p;
}

void* allocate(std::size_t n, std::size_t align = 0) {
    if (void* p = try_allocate(n, align)) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (!p) return;
    held.fetch_sub(size_of(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

std::int64_t held_bytes() noexcept { return held.load(); }
void reset_peak() noexcept { peak.store(held.load()); }
std::int64_t peak_bytes() noexcept { return peak.load(); }

}  // namespace tarn::testing

using tarn::testing::allocate;
using tarn::testing::release;
using tarn::testing::try_allocate;

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return try_allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return try_allocate(n); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return try_allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return try_allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
