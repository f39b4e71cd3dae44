#include "tarn_binutils/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The round function against the published SipHash-2-4 vectors (key 00 01 .. 0f, messages
// 00 01 .. of each length); SipHash-1-3 differs only in the number of rounds.
TEST(KeyedHash, SipHashMatchesItsPublishedVectors) {
    const tarn::SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    std::string message;
    for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
    const auto first = [&](std::size_t n) { return tarn::sip_hash<2, 4>(key, std::string_view(message).substr(0, n)); };
    EXPECT_EQ(first(0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(first(1), 0x74f839c593dc67fdull);
    EXPECT_EQ(first(7), 0xab0200f58b01d137ull);
    EXPECT_EQ(first(8), 0x93f5f5799a932462ull);
    EXPECT_EQ(first(15), 0xa129ca6149be45e5ull);
}

}  // namespace
