#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "tarn_binutils/testing/counted_new.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "tarn_binutils/heap_block.hpp"
#include "tarn_binutils/testing/glibc_blocks.hpp"

namespace tarn::testing {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
// A nonzero value arms a single failure: the next allocation of exactly that many bytes returns
// null and sets this back to 0.
std::atomic<std::size_t> fail_allocation_of{0};

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> held_blocks{0};
std::atomic<std::int64_t> peak_blocks{0};

// A block's size as the allocator reports it, the same at allocation and at release.
std::int64_t size_of(void* p) noexcept { return static_cast<std::int64_t>(::malloc_usable_size(p)); }

// What the allocator holds for the block. glibc reports its chunk less the 8-byte header, or the
// pages of a mapped chunk less 16 (a chunk is a multiple of 16, at least 32 bytes). A sanitizer's
// allocator reports the bytes asked for: what glibc would hold for them, a block it may map
// counted as mapped.
std::int64_t block_of(void* p) noexcept {
    // On glibc: the usable bytes plus the 8-byte header, rounded up to 16 and at least 32. So 24
    // usable bytes give 47 & ~15 = 32, and 40 give 63 & ~15 = 48.
    if constexpr (kSanitizerAllocator)
        return static_cast<std::int64_t>(tarn::heap_block(static_cast<std::uint64_t>(size_of(p))));
    else
        return std::max<std::int64_t>(32, (size_of(p) + 8 + 15) & ~std::int64_t{15});
}

void add(std::atomic<std::int64_t>& now, std::atomic<std::int64_t>& top, std::int64_t n) noexcept {
    // fetch_add returns the old total, so after is the new one. The loop raises top only while
    // after exceeds it; a failed compare_exchange_weak reloads seen, so a higher peak written by
    // another thread ends the loop.
    const auto after = now.fetch_add(n, std::memory_order_relaxed) + n;
    for (auto seen = top.load(std::memory_order_relaxed); after > seen && !top.compare_exchange_weak(seen, after);) {
    }
}

// Null when memory runs out, or once for the size `fail_allocation_of` names.
void* try_allocate(std::size_t n, std::size_t align = 0) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // compare_exchange_strong matches only when the armed size equals n, and it disarms in the
    // same step, so just one allocation fails even across threads. A request of 0 is never
    // matched, since 0 means unarmed.
    if (std::size_t failing = n; failing != 0 && fail_allocation_of.compare_exchange_strong(failing, 0)) return nullptr;
    // A zero-byte request still gets a block of its own, so null means only failure.
    if (n == 0) n = 1;
    // aligned_alloc is used only above max_align_t, and it needs a size that is a multiple of the
    // alignment: 100 bytes at 64 become (163 / 64) * 64 = 128.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                 : std::malloc(n);
    if (!p) return nullptr;
    add(held, peak, size_of(p));
    add(held_blocks, peak_blocks, block_of(p));
    return p;
}

void* allocate(std::size_t n, std::size_t align = 0) {
    if (void* p = try_allocate(n, align)) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (!p) return;
    // The sizes are read before free, from the same allocator query as at allocation, so held and
    // held_blocks drop by exactly what this block added.
    held.fetch_sub(size_of(p), std::memory_order_relaxed);
    held_blocks.fetch_sub(block_of(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

std::int64_t held_bytes() noexcept { return held.load(); }
std::int64_t held_block_bytes() noexcept { return held_blocks.load(); }
void reset_peak() noexcept {
    // Starts a new peak window at the current totals, so later peaks show the most held since this
    // call.
    peak.store(held.load());
    peak_blocks.store(held_blocks.load());
}
std::int64_t peak_bytes() noexcept { return peak.load(); }
std::int64_t peak_block_bytes() noexcept { return peak_blocks.load(); }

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
// The sized and aligned forms ignore their extra arguments: sizes come from the allocator, and
// free also releases aligned_alloc blocks.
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
