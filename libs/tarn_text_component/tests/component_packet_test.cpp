/*
 * Checks the NBT form and the packet field writer: JSON text with a VarInt length below protocol
 * 765, and network NBT from 765 on. Each packet case is written through both write_component
 * overloads, from the component and from its prebuilt forms, and both must give the same bytes.
 * Further tests cover appending after earlier bytes, a two-byte length prefix, and the NBT string
 * length limit, where a failed write leaves the buffer unchanged.
 */
#include <tarn_text_component/component.hpp>

#include <nbt/writer.hpp>
#include <tarn_binutils/testing/bytes.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample_components.hpp"

namespace {

using tarn::text::Component;
using tarn::text::testing::sample;
using tarn::text::testing::text;
using tarn::testing::Bytes;
using tarn::testing::bytes_of;
using tarn::testing::concat;

// The network NBT of `sample()` at 1.20.3: a nameless root Compound.
const Bytes kSampleNbt = concat({
    {0x0A},
    {0x08, 0x00, 0x04}, bytes_of("text"), {0x00, 0x01}, bytes_of("a"),
    {0x08, 0x00, 0x05}, bytes_of("color"), {0x00, 0x03}, bytes_of("red"),
    {0x01, 0x00, 0x04}, bytes_of("bold"), {0x01},
    {0x01, 0x00, 0x0A}, bytes_of("underlined"), {0x01},
    {0x09, 0x00, 0x05}, bytes_of("extra"), {0x0A, 0x00, 0x00, 0x00, 0x01},
        {0x08, 0x00, 0x04}, bytes_of("text"), {0x00, 0x01}, bytes_of("b"), {0x00},
    {0x00},
});

TEST(ComponentNbt, EntriesInFieldOrderUnderTheRuleOfOmission) {
    EXPECT_EQ(tarn::text::component_to_nbt(text("hi")), nbt::NbtTag(nbt::NbtCompound{{"text", nbt::NbtTag("hi")}}));

    Component all = text("x");
    all.color = "gold";
    all.bold = all.italic = all.underlined = all.strikethrough = all.obfuscated = true;
    all.extra.push_back(text("y"));
    // Flags are expected as byte tags holding 1, which is what component_to_nbt writes through
    // bool_tag(true); extra is a list of compounds.
    nbt::NbtCompound expected{
        {"text", nbt::NbtTag("x")},
        {"color", nbt::NbtTag("gold")},
        {"bold", nbt::byte_tag(1)},
        {"italic", nbt::byte_tag(1)},
        {"underlined", nbt::byte_tag(1)},
        {"strikethrough", nbt::byte_tag(1)},
        {"obfuscated", nbt::byte_tag(1)},
        {"extra", nbt::list_tag({nbt::NbtTag(nbt::NbtCompound{{"text", nbt::NbtTag("y")}})})},
    };
    EXPECT_EQ(tarn::text::component_to_nbt(all), nbt::NbtTag(expected));
}

TEST(ComponentPacket, JsonTextBelow765AndNetworkNbtFrom765) {
    struct Case {
        const char* name;
        Component component;
        std::int32_t protocol;
        Bytes bytes;
    };
    // In the NBT cases each compound entry is a type byte, a two-byte name length, the name and
    // the payload. Strings carry a two-byte length, the list an element type and a four-byte
    // count, and each compound ends with 0x00. So "empty, 765" is the root type, one string entry
    // "text" of length 0, then the end byte. The JSON prefixes are byte counts: 0x0D is 13 for
    // {"text":"hi"}, and 0x0F is 11 plus the emoji's four bytes.
    const Case cases[] = {
        {"text only, 764", text("hi"), 764, concat({{0x0D}, bytes_of(R"({"text":"hi"})")})},
        {"text only, 1.7.2", text("hi"), 4, concat({{0x0D}, bytes_of(R"({"text":"hi"})")})},
        {"empty, 765", text(""), 765, {0x0A, 0x08, 0x00, 0x04, 0x74, 0x65, 0x78, 0x74, 0x00, 0x00, 0x00}},
        {"sample, 764", sample(), 764,
         concat({{0x4F},
                 bytes_of(R"({"text":"a","color":"red","bold":true,"underlined":true,"extra":[{"text":"b"}]})")})},
        {"sample, 765", sample(), 765, kSampleNbt},
        {"sample, 770", sample(), 770, kSampleNbt},
        // Clients read NBT strings as modified UTF-8: a character outside the BMP goes as its
        // two surrogates, each in three bytes.
        {"emoji, 765", text("\xF0\x9F\x98\x80"), 765,
         concat({{0x0A, 0x08, 0x00, 0x04}, bytes_of("text"), {0x00, 0x06, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0x00}})},
        {"emoji, 764", text("\xF0\x9F\x98\x80"), 764,
         concat({{0x0F}, bytes_of("{\"text\":\"\xF0\x9F\x98\x80\"}")})},
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(tarn::text::write_component(c.component, out, c.protocol).has_value()) << c.name;
        EXPECT_EQ(out, c.bytes) << c.name;

        Bytes from_forms;
        auto forms = tarn::text::component_json_and_nbt(c.component);
        ASSERT_TRUE(tarn::text::write_component(forms, from_forms, c.protocol).has_value()) << c.name;
        EXPECT_EQ(from_forms, c.bytes) << c.name;
    }
}

TEST(ComponentPacket, AppendsAfterEarlierFields) {
    for (std::int32_t protocol : {764, 765}) {
        // These two bytes stand for earlier fields, which must stay in front unchanged.
        Bytes out{0xAA, 0xBB};
        ASSERT_TRUE(tarn::text::write_component(text("hi"), out, protocol).has_value());
        Bytes alone;
        ASSERT_TRUE(tarn::text::write_component(text("hi"), alone, protocol).has_value());
        EXPECT_EQ(out, concat({{0xAA, 0xBB}, alone})) << protocol;
    }
}

TEST(ComponentPacket, LongJsonTextGetsATwoByteLengthPrefix) {
    Component c = text(std::string(200, 'x'));
    Bytes out;
    ASSERT_TRUE(tarn::text::write_component(c, out, 764).has_value());
    // {"text":"…"} is 11 + 200 = 211 bytes: VarInt D3 01.
    ASSERT_EQ(out.size(), 2u + 211u);
    // 211 is 1*128 + 83, so the first byte is 83 (0x53) with the continuation bit set, giving
    // 0xD3, and the second byte is 1.
    EXPECT_EQ(out[0], 0xD3);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(std::string(out.begin() + 2, out.end()), tarn::text::component_to_json(c));
}

TEST(ComponentPacket, NbtStringLimitFailsTheFieldAndLeavesTheBufferAlone) {
    // 65535 is the largest value a two-byte string length can hold, so this is the longest text
    // that still goes out as NBT.
    Component at_limit = text(std::string(65535, 'a'));
    Bytes ok;
    ASSERT_TRUE(tarn::text::write_component(at_limit, ok, 765).has_value());
    // One root type byte, three for the entry's type and name length, four for "text", two for the
    // string length, 65535 text bytes and the end byte.
    EXPECT_EQ(ok.size(), 1u + 3u + 4u + 2u + 65535u + 1u);

    Component long_text = text(std::string(65536, 'a'));
    Component long_color = text("a");
    long_color.color = std::string(65536, 'c');
    Component long_child = text("a");
    long_child.extra.push_back(long_text);
    // The text, the colour or a child's text is too long in turn; each must fail with the NBT
    // error and leave the two earlier bytes as they were.
    for (const Component* c : {&long_text, &long_color, &long_child}) {
        Bytes out{0x01, 0x02};
        auto result = tarn::text::write_component(*c, out, 765);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), tarn::WriteError::nbt());
        EXPECT_EQ(out, (Bytes{0x01, 0x02}));
    }

    // The JSON text has no such limit.
    Bytes json;
    EXPECT_TRUE(tarn::text::write_component(long_text, json, 764).has_value());
}

TEST(ComponentForms, HoldBothFormsOfTheSameComponent) {
    auto forms = tarn::text::component_json_and_nbt(sample());
    EXPECT_EQ(forms.json, tarn::text::component_to_json(sample()));
    EXPECT_EQ(forms.nbt, tarn::text::component_to_nbt(sample()));
}

}  // namespace
