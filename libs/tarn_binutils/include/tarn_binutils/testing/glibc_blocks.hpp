#pragma once
// How the tests meet glibc's allocator: whether the program allocates through it at all, and
// making it map the blocks a test means to be mapped.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace tarn::testing {

// Whether this program allocates through a sanitizer's allocator instead of glibc's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

// While it lives, glibc maps every block of `bytes` (from 128 KiB) by itself, as in a process that
// has freed no larger mapped block and whose heap has no free room for one: the mapping threshold
// is pinned at its least (glibc raises it past any mapped block that is freed, for the rest of the
// run), and the heap's free room for such a block is held until one is mapped. `mapped()` gives
// the bytes glibc mapped for that block, 0 when none was (under a sanitizer's allocator nothing is
// done).
class MappedBlocks {
public:
    explicit MappedBlocks(std::size_t bytes) {
        if (kSanitizerAllocator) return;
        ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
        while (mapped_ == 0 && held_.size() < 4096) {
            const auto before = ::mallinfo2().hblkhd;
            void* p = std::malloc(bytes);
            mapped_ = ::mallinfo2().hblkhd - before;
            held_.push_back(p);
        }
    }
    ~MappedBlocks() {
        for (void* p : held_) std::free(p);
    }
    MappedBlocks(const MappedBlocks&) = delete;
    MappedBlocks& operator=(const MappedBlocks&) = delete;

    std::size_t mapped() const noexcept { return mapped_; }

private:
    std::size_t mapped_ = 0;
    std::vector<void*> held_;
};

}  // namespace tarn::testing
