#include "tarn_binutils/heap_block.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "tarn_binutils/testing/glibc_blocks.hpp"

namespace {

// What glibc holds for a block, as it reports it: the pages it maps for the block, else the
// chunk (the usable bytes and the 8-byte header). Sizes about the least mapping threshold and
// about page edges: chunks just below 128 KiB; chunks that reach it though their bytes do not
// (131,049 to 131,071); chunks whose pages leave no room for the mapping's 8 bytes more, which
// take a page beyond their bytes and 16 (135,145 to 135,152).
TEST(HeapBlock, IsWhatGlibcHoldsForTheBlock) {
    if (tarn::testing::kSanitizerAllocator) GTEST_SKIP() << "a sanitizer's allocator serves the blocks";
    for (const std::size_t n : {1, 24, 25, 1000, 131032, 131048}) {
        void* p = std::malloc(n);
        EXPECT_EQ(tarn::heap_block(n), ::malloc_usable_size(p) + 8) << n;
        std::free(p);
    }
    for (const std::size_t n : {131049, 131071, 131072, 135136, 135145, 135152, 135153, 1 << 20}) {
        const tarn::testing::MappedBlocks blocks(n);
        EXPECT_EQ(tarn::heap_block(n), blocks.mapped()) << n;
    }
    EXPECT_EQ(tarn::heap_block(0), 0u);
}

}  // namespace
