#pragma once
// A replaced global operator new for test programs that link tarn_binutils_counted_new: it
// counts the allocations made while `counting` is set, and keeps the bytes held at once with
// their peak, both as the blocks' usable bytes and as what the allocator holds for the blocks
// (their headers and rounding too). It can also be told to fail one allocation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarn::testing {

extern std::atomic<bool> counting;
extern std::atomic<std::size_t> allocations;
// When not 0, the next allocation of exactly this many bytes fails (operator new throws
// std::bad_alloc), and this goes back to 0.
extern std::atomic<std::size_t> fail_allocation_of;

// Bytes held through operator new now.
std::int64_t held_bytes() noexcept;
// What the allocator holds now for the blocks held through operator new: each block's chunk, its
// usable bytes and an 8-byte header rounded up to 16, at least 32 bytes, or the pages of a mapped
// one (glibc on 64-bit machines; under a sanitizer, what glibc would hold for the bytes asked for,
// tarn::heap_block, a block it may map counted as mapped).
std::int64_t held_block_bytes() noexcept;
// Starts a new peak at what is held now (both measures); the most held since then.
void reset_peak() noexcept;
std::int64_t peak_bytes() noexcept;
std::int64_t peak_block_bytes() noexcept;

// The most held at once while `f` runs, beyond what was held when it started, in the measure
// `held` and `peak` give.
template <class F>
std::int64_t peak_beyond(std::int64_t (*held)() noexcept, std::int64_t (*peak)() noexcept, F&& f) {
    const auto before = held();
    reset_peak();
    f();
    return peak() - before;
}

// In usable bytes, and in the allocator's blocks.
template <class F>
std::int64_t peak_while(F&& f) {
    return peak_beyond(held_bytes, peak_bytes, std::forward<F>(f));
}
template <class F>
std::int64_t block_peak_while(F&& f) {
    return peak_beyond(held_block_bytes, peak_block_bytes, std::forward<F>(f));
}

}  // namespace tarn::testing
