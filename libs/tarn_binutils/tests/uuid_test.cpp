#include "tarn_binutils/uuid.hpp"

#include <gtest/gtest.h>

namespace {

using tarn::Uuid;

TEST(Uuid, TextFormsAndParsing) {
    Uuid u = Uuid::from_u64_pair(0x0011223344556677ull, 0x8899AABBCCDDEEFFull);
    EXPECT_EQ(u.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(u.to_compact_string(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(fmt::format("{}", u), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(u.most_significant(), 0x0011223344556677ull);
    EXPECT_EQ(u.least_significant(), 0x8899AABBCCDDEEFFull);

    EXPECT_EQ(Uuid::parse("00112233445566778899aabbccddeeff"), u);
    EXPECT_EQ(Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF"), u);
    const char* bad[] = {"", "0011223344556677889aabbccddeeff", "00112233445566778899aabbccddeefg",
                         "00112233-4455-6677-8899aabbccddeeff0", "0011223-34455-6677-8899-aabbccddeeff"};
    for (auto* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
    EXPECT_TRUE(Uuid::nil().is_nil());
    EXPECT_FALSE(u.is_nil());
}

TEST(Uuid, OfflinePlayerIsNameBasedMd5) {
    // The well-known offline UUID of the name "Notch".
    EXPECT_EQ(Uuid::offline_player("Notch").to_string(), "b50ad385-829d-3141-a216-7e7d7539ba7f");
    EXPECT_EQ(Uuid::offline_player("Notch").version(), 3);
}

TEST(Uuid, RandomIsVersion4) {
    Uuid a = Uuid::random_v4();
    Uuid b = Uuid::random_v4();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), 4);
    EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);
}

}  // namespace
