#include "nbt/tag.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>

#include "tarn_binutils/testing/counted_new.hpp"

namespace {

using nbt::NbtCompound;

// A compound whose index rebuild ran out of memory keeps its entries without an index. Reserving
// room for fewer entries than it holds then indexes all of them, in a table they leave half free,
// never one they overfill (where a probe for a free slot would not end: the child that reserves
// is stopped after 10 seconds).
TEST(NbtCompound, ReserveBelowItsEntriesIndexesThemAll) {
    NbtCompound c;
    for (int i = 0; i < 64; ++i) c.insert(fmt::format("k{}", i), nbt::int_tag(i));
    // The 65th entry doubles the index.
    tarn::testing::fail_allocation_of = NbtCompound::index_bytes(65);
    EXPECT_THROW(c.insert("k64", nbt::int_tag(64)), std::bad_alloc);
    tarn::testing::fail_allocation_of = 0;
    ASSERT_EQ(c.size(), 65u);
    const auto all_found = [&] {
        for (const auto& [name, value] : c.entries())
            if (c.find(name) != &value) return false;
        return c.find("absent") == nullptr;
    };
    ASSERT_TRUE(all_found());  // searched without the index
    ASSERT_EXIT(
        {
            ::alarm(10);
            c.reserve(20);
            ::_exit(all_found() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    c.reserve(20);
    EXPECT_TRUE(all_found());
    // And the compound goes on growing.
    for (int i = 65; i < 200; ++i) c.insert(fmt::format("k{}", i), nbt::int_tag(i));
    EXPECT_EQ(c.size(), 200u);
    EXPECT_TRUE(all_found());
}

}  // namespace
