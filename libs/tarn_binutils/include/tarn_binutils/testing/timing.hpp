#pragma once
// Timing for the tests that bound one run of work against a control timed in the same run.

#include <algorithm>
#include <chrono>

namespace tarn::testing {

// The shortest of `runs` runs of `f`, in seconds.
template <class F>
double fastest_run(int runs, F&& f) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace tarn::testing
