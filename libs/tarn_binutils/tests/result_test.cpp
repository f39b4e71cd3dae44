/*
 * Checks that Result carries either a value or an error and can hold move-only values. Also checks
 * that TARN_TRY unwraps a success or returns the error from the enclosing function, including one
 * that returns Result<void>.
 */
#include "tarn_binutils/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

tarn::Result<int, std::string> parse_positive(int v) {
    if (v < 0) return tarn::unexpected(std::string("negative"));
    return v;
}

tarn::Result<int, std::string> doubled(int v) {
    // For a negative v this returns "negative" at once, and x * 2 is never reached.
    int x = TARN_TRY(parse_positive(v));
    return x * 2;
}

tarn::Result<void, std::string> check(int v) {
    TARN_TRY(parse_positive(v));
    return {};
}

}  // namespace

TEST(Result, CarriesValueOrErrorAndPropagates) {
    EXPECT_EQ(*doubled(21), 42);
    auto bad = doubled(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "negative");
    EXPECT_TRUE(check(1));
    EXPECT_EQ(check(-5).error(), "negative");
}

TEST(Result, HoldsMoveOnlyValues) {
    tarn::Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(7);
    ASSERT_TRUE(r);
    auto p = std::move(r).value();
    EXPECT_EQ(*p, 7);
}
