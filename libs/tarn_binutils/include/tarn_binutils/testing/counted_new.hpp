#pragma once
// A replaced global operator new for test programs that link tarn_binutils_counted_new: it
// counts the allocations made while `counting` is set, and keeps the bytes held at once with
// their peak.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarn::testing {

extern std::atomic<bool> counting;
extern std::atomic<std::size_t> allocations;

// Bytes held through operator new now.
std::int64_t held_bytes() noexcept;
// Starts a new peak at what is held now; the most held since then.
void reset_peak() noexcept;
std::int64_t peak_bytes() noexcept;

// The most held at once while `f` runs, beyond what was held when it started.
template <class F>
std::int64_t peak_while(F&& f) {
    const auto before = held_bytes();
    reset_peak();
    f();
    return peak_bytes() - before;
}

}  // namespace tarn::testing
