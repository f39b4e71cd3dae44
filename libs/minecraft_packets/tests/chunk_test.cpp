/*
 * Checks how encode_chunk_body, the chunk packet and the light-update packet lay out a column's
 * bytes for each protocol version. Helpers build a column with one section and rebuild its
 * expected body field by field from the version, so each test supplies only the section bytes and
 * compares them with encode_chunk_body through body_of. Later tests fix the 1.18+ heightmap,
 * block-entity and light layout. They also check that LevelChunkWithLightPacket writes the same
 * bytes from a record or from a pre-encoded body, and check the two LightUpdate forms and the
 * default light and heightmap pieces.
 */
#include "minecraft_packets/play/chunk.hpp"

#include <gtest/gtest.h>

#include "minecraft_packets/encode.hpp"
#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using tarn::testing::var_int;
using PV = ProtocolVersion;

Bytes repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

// An empty heightmaps compound in the network form of p.
Bytes empty_compound(PV p) { return p >= PV::V1_20_2 ? Bytes{0x0A, 0x00} : Bytes{0x0A, 0x00, 0x00, 0x00}; }

// A column of one section (mask 1), no biomes, no block entities, no light.
ChunkColumnData one_section_column(PalettedContainer states) {
    ChunkColumnData c;
    c.primary_bit_mask = 1;
    // Both mask forms are set to one section, so the column matches every head that
    // one_section_body builds.
    c.primary_bit_mask_words = {1};
    c.heightmaps = nbt::compound_tag(nbt::NbtCompound{});
    PacketSection s;
    s.block_states = std::move(states);
    // The single biome value 1 is what appears from 1.18 as the trailing 0x00 0x01 of each
    // expected section, plus a zero word count below 1.21.5.
    s.biomes = PalettedContainer::single(1);
    c.sections = {s};
    return c;
}

// The body of such a column around its section data, field by field.
Bytes one_section_body(PV p, const Bytes& section) {
    Bytes head;
    // Before 1.17 the head is 0x01, then an extra 0x00 only for 1.16 and 1.16.1, then 0x01; 1.17
    // writes the mask words as a count of 1 followed by the big-endian 64-bit word 1.
    if (p < PV::V1_17) head = concat({{0x01}, (p == PV::V1_16 || p == PV::V1_16_1) ? Bytes{0x00} : Bytes{}, {0x01}});
    else if (p < PV::V1_18) head = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01};
    if (p >= PV::V1_21_5) head.push_back(0x00);  // no heightmap entries
    else if (p >= PV::V1_14) head = concat({head, empty_compound(p)});
    if (p >= PV::V1_16_2 && p < PV::V1_18) head.push_back(0x00);  // an empty biome list
    Bytes tail{0x00};                                              // no block entities
    if (p >= PV::V1_18) {
        if (p < PV::V1_20) tail.push_back(0x01);  // trust edges
        // Six zero counts follow because the column has no light; they match the six counts of the
        // light layout spelled out in LightAndBlockEntitiesFrom1_18.
        tail = concat({tail, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
    }
    // The section bytes follow their length as a VarInt; for example, a 2055-byte section is
    // written 0x87 0x10.
    return concat({head, var_int(static_cast<std::uint32_t>(section.size())), section, tail});
}

// A failed encode is recorded as a test failure and yields empty bytes, so the caller's comparison
// fails instead of dereferencing an empty result.
Bytes body_of(const ChunkColumnData& c, PV p) {
    auto body = encode_chunk_body(c, p);
    EXPECT_TRUE(body.has_value());
    return body ? body->bytes : Bytes{};
}

// A single value has no zero-bit form before 1.18: below it, every version gets the 4-bit
// palette of one entry and 256 zero words (the 1.16 and 1.17 clients too).
TEST(ChunkPacket, SingleValueContainerPerVersion) {
    // Value 5 expanded: 4 bits per entry, a palette of one entry 5, and 0x80 0x02 = 256 words; 256
    // words of 64 bits hold 4096 four-bit entries, which is 2048 zero bytes.
    const Bytes expanded = concat({{0x04, 0x01, 0x05, 0x80, 0x02}, repeat(2048, 0)});
    struct Case {
        PV version;
        Bytes section;
    };
    // From 1.18 a container is a zero-bit value with no words; below 1.21.5 each container ends in
    // a zero word count, which 1.21.5 drops, so its section is two bytes shorter.
    const Case cases[] = {
        {PV::V1_13_2, expanded},
        {PV::V1_14, concat({{0x00, 0x00}, expanded})},
        {PV::V1_15_2, concat({{0x00, 0x00}, expanded})},
        {PV::V1_16, concat({{0x00, 0x00}, expanded})},
        {PV::V1_16_4, concat({{0x00, 0x00}, expanded})},
        {PV::V1_17_1, concat({{0x00, 0x00}, expanded})},
        {PV::V1_18, {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00}},
        {PV::V1_20, {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00}},
        {PV::V1_21_5, {0x00, 0x00, 0x00, 0x05, 0x00, 0x01}},
        {PV::V26_1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_of(one_section_column(PalettedContainer::single(5)), c.version),
                  one_section_body(c.version, c.section))
            << c.version;
    }
}

TEST(ChunkPacket, IndirectAndDirectContainersCarryTheirWordsWithACountBelow1_21_5) {
    // The same two words back both containers below.
    auto words = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0x0102030405060708, 1});
    PalettedContainer indirect{PalettedContainer::Form::Indirect, 4, 0, {9, 300}, SharedWords::of(words)};
    PalettedContainer direct{PalettedContainer::Form::Direct, 15, 0, {}, SharedWords::of(words)};
    const Bytes packed = concat({be64(0x0102030405060708), be64(1)});
    // At 1.20 the bytes are: two leading zero bytes, 4 bits, a palette of 2 entries 9 and 300
    // (VarInt 0xAC 0x02, since 300 = 44 + 2 × 128), word count 2, the two words, then the biome
    // container 0x00 0x01 0x00.
    EXPECT_EQ(body_of(one_section_column(indirect), PV::V1_20),
              one_section_body(PV::V1_20, concat({{0x00, 0x00, 0x04, 0x02, 0x09, 0xAC, 0x02, 0x02}, packed,
                                                  {0x00, 0x01, 0x00}})));
    // 1.21.5 writes the same bytes without either word count.
    EXPECT_EQ(body_of(one_section_column(indirect), PV::V1_21_5),
              one_section_body(PV::V1_21_5, concat({{0x00, 0x00, 0x04, 0x02, 0x09, 0xAC, 0x02}, packed, {0x00, 0x01}})));
    // The direct form at 1.13 has no palette: 15 bits, word count 2, then the words.
    EXPECT_EQ(body_of(one_section_column(direct), PV::V1_13),
              one_section_body(PV::V1_13, concat({{0x0F, 0x02}, packed})));
}

// Before 1.14 a section carries its own light: block light, then sky light where there is sky;
// the 256 biome ids follow the last section inside the data.
TEST(ChunkPacket, SectionLightAndLegacyBiomesBefore1_14) {
    auto c = one_section_column(PalettedContainer::single(0));
    // With sky, the block data is followed by 2048 bytes of zero block light and 2048 bytes of
    // 0xFF sky light, as the expected bytes below show.
    c.sections[0] = empty_packet_section(1, true);
    c.biomes.assign(256, 1);
    Bytes biomes;
    // Each biome id is a big-endian int, so 256 × 4 = 1024 bytes follow the section.
    for (int i = 0; i < 256; ++i) biomes = concat({biomes, {0, 0, 0, 1}});
    const Bytes section = concat({{0x04, 0x01, 0x00, 0x80, 0x02}, repeat(2048, 0), repeat(2048, 0), repeat(2048, 0xFF)});
    EXPECT_EQ(body_of(c, PV::V1_13_2), one_section_body(PV::V1_13_2, concat({section, biomes})));

    // Without sky the last 2048-byte array is left out.
    c.sections[0] = empty_packet_section(1, false);
    const Bytes no_sky = concat({{0x04, 0x01, 0x00, 0x80, 0x02}, repeat(2048, 0), repeat(2048, 0)});
    EXPECT_EQ(body_of(c, PV::V1_13), one_section_body(PV::V1_13, concat({no_sky, biomes})));
}

TEST(ChunkPacket, BiomeFormsBetween1_15And1_17) {
    auto c = one_section_column(PalettedContainer::single(0));
    c.biomes.assign(1024, 3);
    // 1.15 to 1.16.1: 1024 ints with no count, before the data.
    auto b15 = body_of(c, PV::V1_15);
    const Bytes heightmaps = empty_compound(PV::V1_15);
    // The 2 head bytes, the 4-byte compound and the 4096 bytes of biome ints (1024 × 4) must come
    // before the data length; this assert keeps the indexing below in range.
    ASSERT_GT(b15.size(), 2 + heightmaps.size() + 4096);
    EXPECT_EQ(Bytes(b15.begin() + 2 + heightmaps.size(), b15.begin() + 2 + heightmaps.size() + 4), (Bytes{0, 0, 0, 3}));
    EXPECT_EQ(b15[2 + heightmaps.size() + 4096], 0x87);  // the data length (2055) follows the ints
    // 1.16.2 to 1.17.1: a VarInt count of VarInts.
    auto b16 = body_of(c, PV::V1_16_2);
    // 0x80 0x08 is VarInt 1024 (8 × 128), followed by the first biome 3 as one byte.
    EXPECT_EQ(Bytes(b16.begin() + 2 + heightmaps.size(), b16.begin() + 2 + heightmaps.size() + 3), (Bytes{0x80, 0x08, 3}));
    // From 1.18 the biomes live in the sections.
    EXPECT_EQ(body_of(c, PV::V1_18), one_section_body(PV::V1_18, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST(ChunkPacket, LightAndBlockEntitiesFrom1_18) {
    ChunkColumnData c;
    // The expected heightmaps below are one entry 0x04 with 0x25 = 37 zero longs, as
    // empty_heightmap_list yields here.
    c.heightmap_list = empty_heightmap_list();
    // A 256-high column gets 18 light sections: the masks 0x3FFFF set 18 bits, and each kind has
    // 0x12 = 18 arrays of 0x80 0x10 = 2048 bytes.
    c.light = new_light_data(256);
    c.block_entities.push_back(ChunkBlockEntity{0x3C, -2, 7, nbt::compound_tag(nbt::NbtCompound{})});
    auto body = body_of(c, PV::V1_21_5);
    Bytes heightmaps{0x01, 0x04, 0x25};
    heightmaps = concat({heightmaps, repeat(37 * 8, 0)});
    Bytes light = concat({{0x01}, be64(0x3FFFF), {0x01}, be64(0x3FFFF), {0x00, 0x00}, {0x12}});
    for (int i = 0; i < 18; ++i) light = concat({light, {0x80, 0x10}, repeat(2048, 0xFF)});
    light.push_back(0x12);
    for (int i = 0; i < 18; ++i) light = concat({light, {0x80, 0x10}, repeat(2048, 0)});
    // Between the heightmaps and the light come a zero section-data length and one block entity,
    // written as 0x3C, then -2 as the big-endian 16-bit 0xFFFE, then type 7, then an empty
    // compound 0x0A 0x00.
    EXPECT_EQ(body, concat({heightmaps, {0x00}, {0x01, 0x3C, 0xFF, 0xFE, 0x07, 0x0A, 0x00}, light}));
}

TEST(ChunkPacket, PacketWritesPositionThenBodyAndRefusesABodyOfAnotherVersion) {
    // Both packets have x = -1 and z = 2; one holds the column record and the other a body already
    // encoded for 1.20, and both must write identical bytes.
    auto c = std::make_shared<const ChunkColumnData>(one_section_column(PalettedContainer::single(5)));
    auto encoded = std::make_shared<const EncodedChunkBody>(*encode_chunk_body(*c, PV::V1_20));
    LevelChunkWithLightPacket from_record{-1, 2, c, nullptr};
    LevelChunkWithLightPacket from_bytes{-1, 2, nullptr, encoded};
    tarn::Buffer a, b;
    ASSERT_TRUE(from_record.write(a, PV::V1_20).has_value());
    ASSERT_TRUE(from_bytes.write(b, PV::V1_20).has_value());
    EXPECT_EQ(a, b);
    // The position comes first as two big-endian ints: -1 as FF FF FF FF, then 2.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}));
    tarn::Buffer c2{0x55};
    // A body encoded for 1.20 is refused at 1.20.2, and the buffer keeps its earlier byte 0x55
    // untouched.
    EXPECT_FALSE(from_bytes.write(c2, PV::V1_20_2).has_value());
    EXPECT_EQ(c2, (Bytes{0x55}));
    // encode_packet puts the packet id first, which is 0x24 at 1.20.
    EXPECT_EQ(encode_packet(Packet{from_bytes}, PV::V1_20)->front(), 0x24);
}

// The light update of a column: 18 sections of full sky light, no block light.
TEST(LightUpdatePacket, NumberFormWithTrustEdgesFrom1_16) {
    // light_update_for_column picks the number form for 1.15 and the bit-set form for 1.17, as the
    // asserts show.
    auto light = std::make_shared<const LightUpdate>(light_update_for_column(PV::V1_15));
    ASSERT_EQ(light->form, LightUpdate::Form::Numbers);
    Bytes arrays;
    for (int i = 0; i < 18; ++i) arrays = concat({arrays, {0x80, 0x10}, repeat(2048, 0xFF)});
    // The masks as VarInts: sky 0x3FFFF (FF FF 0F, 18 bits), block 0, empty sky 0, empty block
    // 0x3FFFF.
    const Bytes masks{0xFF, 0xFF, 0x0F, 0x00, 0x00, 0xFF, 0xFF, 0x0F};
    tarn::Buffer out;
    ASSERT_TRUE((LightUpdatePacket{3, -1, light}.write(out, PV::V1_15)).has_value());
    // x is 3 as a VarInt and z is -1 as the five-byte VarInt FF FF FF FF 0F; from 1.16 a 0x01
    // trust byte follows them.
    EXPECT_EQ(out, concat({{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, masks, arrays}));
    out.clear();
    ASSERT_TRUE((LightUpdatePacket{3, -1, light}.write(out, PV::V1_16)).has_value());
    EXPECT_EQ(out, concat({{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}, masks, arrays}));
}

// The bit-set form carries the trust-edges byte only below 1.20.
TEST(LightUpdatePacket, BitSetFormTrustEdgesOnlyBelow1_20) {
    auto light = std::make_shared<const LightUpdate>(light_update_for_column(PV::V1_17));
    ASSERT_EQ(light->form, LightUpdate::Form::BitSets);
    // The sky arrays are the count 0x12 = 18 and the full arrays; the trailing 0x00 is an empty
    // block-array list.
    Bytes arrays{0x12};
    for (int i = 0; i < 18; ++i) arrays = concat({arrays, {0x80, 0x10}, repeat(2048, 0xFF)});
    arrays.push_back(0x00);
    // Each bit set is a count of one long: sky 0x3FFFF, block 0, empty sky 0, empty block 0x3FFFF.
    const Bytes masks = concat({{0x01}, be64(0x3FFFF), {0x01}, be64(0), {0x01}, be64(0), {0x01}, be64(0x3FFFF)});
    for (PV v : {PV::V1_17, PV::V1_19_4, PV::V1_20, PV::V1_21_11}) {
        tarn::Buffer out;
        ASSERT_TRUE((LightUpdatePacket{0, 1, light}.write(out, v)).has_value());
        const Bytes trust = v < PV::V1_20 ? Bytes{0x01} : Bytes{};
        EXPECT_EQ(out, concat({{0x00, 0x01}, trust, masks, arrays})) << v;
    }
}

TEST(ChunkPacket, DefaultPieces) {
    // A 384-high column gets 26 light sections, with 0x3FFFFFF setting 26 bits; together with 256
    // giving 18, both cases match height / 16 + 2.
    auto light = new_light_data(384);
    EXPECT_EQ(light.sky_mask, (std::vector<std::uint64_t>{0x3FFFFFF}));
    EXPECT_EQ(light.block_mask, (std::vector<std::uint64_t>{0x3FFFFFF}));
    EXPECT_TRUE(light.empty_sky_mask.empty());
    ASSERT_EQ(light.sky_arrays.size(), 26u);
    ASSERT_EQ(light.block_arrays.size(), 26u);
    EXPECT_EQ(light.sky_arrays[25].view[2047], 0xFF);
    EXPECT_EQ(light.block_arrays[0].view[0], 0x00);
    // The empty MOTION_BLOCKING array grows from 36 longs at 1.15.2 to 37 at 1.16.
    const auto h15 = empty_heightmaps(PV::V1_15_2);
    const auto h16 = empty_heightmaps(PV::V1_16);
    const auto* old = h15.get<nbt::NbtCompound>().find("MOTION_BLOCKING");
    const auto* now = h16.get<nbt::NbtCompound>().find("MOTION_BLOCKING");
    ASSERT_TRUE(old && now);
    EXPECT_EQ(old->get<nbt::LongArray>().size(), 36u);
    EXPECT_EQ(now->get<nbt::LongArray>().size(), 37u);
}

}  // namespace
}  // namespace minecraft_packets
