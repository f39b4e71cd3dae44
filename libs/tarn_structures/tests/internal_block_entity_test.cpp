/*
 * Tests how schematic block entities become InternalBlockEntity values and how those go out for
 * each client protocol. block_entity_from_schematic picks the kind (sign, skull or other) from the
 * id, strips the id and position entries and records whether sign lines are text components.
 * block_entity_to_nbt then rewrites signs and skulls into each protocol's layout, and
 * append_chunk_block_entity writes the chunk packet form or reports Skipped or Invalid.
 * measure_least_encoded_sizes records a lower bound, per layout, on the NBT bytes a client
 * receives; the tests measure an entity before calling least_encoded_size and check that bound
 * against what is actually written.
 */
#include "tarn_structures/internal_block_entity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nbt/reader.hpp"
#include "nbt/writer.hpp"
#include "tarn_binutils/testing/capture_log.hpp"

namespace tarn::structures {
namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;

// Converts through block_entity_from_schematic and flags a failed conversion, returning a default
// entity so the test can go on and report more failures.
InternalBlockEntity from(std::vector<std::int32_t> pos, std::string id, NbtCompound data, bool has_version = false,
                         std::int32_t version = 0) {
    auto e = block_entity_from_schematic(SchematicBlockEntity{std::move(pos), std::move(id), NbtTag(std::move(data))},
                                         has_version, version);
    EXPECT_TRUE(e.has_value());
    return e ? std::move(*e) : InternalBlockEntity{};
}

// Converts for one protocol, prints the conversion error on failure, and returns an empty tag in
// that case.
NbtTag to_nbt(const InternalBlockEntity& e, std::int32_t protocol) {
    auto r = block_entity_to_nbt(e, protocol);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : NbtTag();
}

// Short builders for the tag literals in the expectations.
NbtTag s(std::string text) { return NbtTag(std::move(text)); }
NbtTag list(NbtList l) { return NbtTag(std::move(l)); }
NbtTag compound(NbtCompound c) { return NbtTag(std::move(c)); }

TEST(BlockEntityFromSchematic, KindDataAndSkips) {
    struct Case {
        std::string id;
        std::string identifier;
        const char* variant;
    };
    // Ids without a namespace gain "minecraft:", even the empty one, and only the exact lower-case
    // sign, hanging_sign and skull names pick a special kind, so "Sign" stays generic.
    for (const Case& c : {Case{"sign", "minecraft:sign", "sign"}, Case{"minecraft:sign", "minecraft:sign", "sign"},
                          Case{"hanging_sign", "minecraft:hanging_sign", "sign"}, Case{"Sign", "minecraft:Sign", "generic"},
                          Case{"skull", "minecraft:skull", "skull"}, Case{"minecraft:chest", "minecraft:chest", "generic"},
                          Case{"", "minecraft:", "generic"}, Case{"mod:thing", "mod:thing", "generic"}}) {
        // The id and keepPacked entries are not part of the entity's own data, and x and z come
        // from the position list rather than from the data.
        InternalBlockEntity e = from({1, 2, 3}, c.id, {{"id", s("x")}, {"keepPacked", nbt::byte_tag(0)}, {"Items", list({})}});
        EXPECT_EQ(block_entity_id(e.kind), c.identifier) << c.id;
        const char* variant = std::holds_alternative<SignData>(e.data)    ? "sign"
                              : std::holds_alternative<SkullData>(e.data) ? "skull"
                                                                          : "generic";
        EXPECT_STREQ(variant, c.variant) << c.id;
        EXPECT_EQ(e.x, 1);
        EXPECT_EQ(e.z, 3);
    }
    // Pos and x are dropped from a generic entity's data while Items is kept.
    InternalBlockEntity generic = from({0, 0, 0}, "chest", {{"Pos", list({})}, {"Items", list({})}, {"x", nbt::int_tag(1)}});
    EXPECT_EQ(std::get<GenericData>(generic.data).tag, compound({{"Items", list({})}}));
    // A position needs exactly three coordinates and the data must be a compound; either failure
    // gives no entity.
    for (auto pos : {std::vector<std::int32_t>{}, {1, 2}, {1, 2, 3, 4}})
        EXPECT_FALSE(block_entity_from_schematic(SchematicBlockEntity{pos, "sign", NbtTag()}, false, 0));
    EXPECT_FALSE(block_entity_from_schematic(SchematicBlockEntity{{1, 2, 3}, "sign", nbt::int_tag(1)}, false, 0));
    // The data version decides whether sign lines are components.
    EXPECT_FALSE(std::get<SignData>(from({0, 0, 0}, "sign", {}, true, 4324).data).lines_are_components);
    EXPECT_TRUE(std::get<SignData>(from({0, 0, 0}, "sign", {}, true, 4325).data).lines_are_components);
    EXPECT_FALSE(std::get<SignData>(from({0, 0, 0}, "sign", {}, false, 5000).data).lines_are_components);
}

// A default sign face around the given lines: black text, no glow.
NbtTag face(NbtList messages) {
    return compound({{"color", s("black")}, {"has_glowing_text", nbt::byte_tag(0)}, {"messages", list(std::move(messages))}});
}

TEST(BlockEntityToNbt, SignsInEveryClientLayout) {
    // A flat sign with only its first line, stored as JSON text.
    const InternalBlockEntity flat = from({0, 0, 0}, "minecraft:sign", {{"Text1", s("\"Hi\"")}});
    // For 770 the lines become components, so the JSON string "Hi" is parsed to the plain string
    // Hi and missing lines are empty; the back face and is_waxed are filled with defaults.
    EXPECT_EQ(to_nbt(flat, 770), compound({{"front_text", face({s("Hi"), s(""), s(""), s("")})},
                                           {"back_text", face({s(""), s(""), s(""), s("")})},
                                           {"is_waxed", nbt::byte_tag(0)}}));
    // For 765 the faced layout keeps lines as JSON text, so each missing line is the JSON empty
    // string.
    EXPECT_EQ(to_nbt(flat, 765), compound({{"front_text", face({s("\"Hi\""), s("\"\""), s("\"\""), s("\"\"")})},
                                           {"back_text", face({s("\"\""), s("\"\""), s("\"\""), s("\"\"")})},
                                           {"is_waxed", nbt::byte_tag(0)}}));
    // For 762 the flat layout stays, with Text2 to Text4 filled in.
    EXPECT_EQ(to_nbt(flat, 762),
              compound({{"Text1", s("\"Hi\"")}, {"Text2", s("\"\"")}, {"Text3", s("\"\"")}, {"Text4", s("\"\"")}}));

    // A flat sign's colour, glow and filtered lines move into the front face.
    const InternalBlockEntity coloured = from({0, 0, 0}, "sign",
                                              {{"Color", s("red")}, {"GlowingText", nbt::byte_tag(1)}, {"FilteredText2", s("\"f\"")}});
    // 764 uses the faced layout: Color becomes color, GlowingText becomes has_glowing_text, and
    // the filtered line lands at index 1 of filtered_messages with the other lines empty JSON.
    NbtTag lifted = to_nbt(coloured, 764);
    const NbtCompound& front = lifted.get<NbtCompound>().find("front_text")->get<NbtCompound>();
    EXPECT_EQ(*front.find("color"), s("red"));
    EXPECT_EQ(*front.find("has_glowing_text"), nbt::byte_tag(1));
    EXPECT_EQ(*front.find("filtered_messages"), list({s("\"\""), s("\"f\""), s("\"\""), s("\"\"")}));

    // A faced sign stored with components, sent to 1.19.4: the front face flattened to JSON.
    const InternalBlockEntity faced = from(
        {0, 0, 0}, "sign",
        {{"front_text", compound({{"color", s("blue")},
                                  {"messages", list({compound({{"text", s("a")}}), s("b"), s("c"), s("d"), s("e"), s("f")})}})},
         {"back_text", compound({{"messages", list({s("z")})}})},
         {"is_waxed", nbt::byte_tag(1)}},
        true, 4325);
    NbtTag old = to_nbt(faced, 762);
    const NbtCompound& o = old.get<NbtCompound>();
    // Six entries, Color, GlowingText and Text1 to Text4: is_waxed, the back face and lines past
    // the fourth have no place in the flat layout, and the missing glow defaults to 0.
    EXPECT_EQ(o.size(), 6u);
    EXPECT_EQ(*o.find("Color"), s("blue"));
    EXPECT_EQ(*o.find("GlowingText"), nbt::byte_tag(0));
    // The component compound is written as JSON text, and the plain string d as the JSON string
    // "d".
    EXPECT_EQ(*o.find("Text1"), s("{\"text\":\"a\"}"));
    EXPECT_EQ(*o.find("Text4"), s("\"d\""));
    // The same sign for 1.21.5 keeps components and drops lines past the fourth.
    NbtTag now = to_nbt(faced, 770);
    EXPECT_EQ(*now.get<NbtCompound>().find("front_text")->get<NbtCompound>().find("messages"),
              list({compound({{"text", s("a")}}), s("b"), s("c"), s("d")}));
    EXPECT_EQ(*now.get<NbtCompound>().find("is_waxed"), nbt::byte_tag(1));

    // A back face that is not a compound fails from 1.20 on, and is fine before.
    const InternalBlockEntity bad = from({0, 0, 0}, "hanging_sign", {{"front_text", compound({})}, {"back_text", s("x")}});
    for (std::int32_t p : {763, 770, 775}) {
        auto r = block_entity_to_nbt(bad, p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), "Custom error: Expected sign face compound");
    }
    // The flat layout never reads the back face, so 762 converts.
    EXPECT_TRUE(block_entity_to_nbt(bad, 762));
}

TEST(BlockEntityToNbt, SkullOwnersPerProtocol) {
    // The int array holds the UUID's 128 bits as four 32-bit words in order, as the literals show.
    const NbtCompound owner{{"Name", s("Steve")}, {"Id", s("8667ba71-b85a-4004-af54-457a9734eed7")}};
    const nbt::IntArray ints{static_cast<std::int32_t>(0x8667ba71), static_cast<std::int32_t>(0xb85a4004),
                             static_cast<std::int32_t>(0xaf54457a), static_cast<std::int32_t>(0x9734eed7)};
    const InternalBlockEntity skull = from({0, 0, 0}, "skull", {{"SkullOwner", compound(owner)}});
    // 578 keeps the Owner form with its Id as a string, 754 renames it to SkullOwner with an
    // int-array Id, and 767 writes a lower-case profile.
    EXPECT_EQ(to_nbt(skull, 578), compound({{"Owner", compound(owner)}}));
    EXPECT_EQ(to_nbt(skull, 754), compound({{"SkullOwner", compound({{"Name", s("Steve")}, {"Id", NbtTag(ints)}})}}));
    EXPECT_EQ(to_nbt(skull, 767), compound({{"profile", compound({{"name", s("Steve")}, {"id", NbtTag(ints)}})}}));

    // A profile (as stored by newer versions) back to older clients, with its properties.
    const InternalBlockEntity modern = from(
        {0, 0, 0}, "minecraft:skull",
        {{"profile", compound({{"name", s("Alex")},
                               {"id", NbtTag(ints)},
                               {"properties", list({compound({{"name", s("textures")}, {"value", s("v")}, {"signature", s("g")}}),
                                                    compound({{"name", nbt::int_tag(1)}}), nbt::int_tag(3)})}})}});
    // The property whose name is not a string and the one that is not a compound are dropped; the
    // textures property becomes a Properties entry keyed by its name, holding Value and Signature.
    NbtTag old = to_nbt(modern, 578);
    // Each rename takes the entry out (the last entry moves into its place) and appends it.
    EXPECT_EQ(old, compound({{"Owner", compound({{"Id", s("8667ba71-b85a-4004-af54-457a9734eed7")},
                                                 {"Name", s("Alex")},
                                                 {"Properties", compound({{"textures", list({compound({{"Value", s("v")},
                                                                                                       {"Signature", s("g")}})})}})}})}}));
    // ... and forth again to a 1.20.5 client.
    const InternalBlockEntity stored_old = from({0, 0, 0}, "skull", old.get<NbtCompound>());
    // 766 writes a profile: the string Id becomes an int array, and Properties goes back to a list
    // of named entries.
    NbtTag again = to_nbt(stored_old, 766);
    const NbtCompound& profile = again.get<NbtCompound>().find("profile")->get<NbtCompound>();
    EXPECT_EQ(*profile.find("id"), NbtTag(ints));
    EXPECT_EQ(*profile.find("properties"),
              list({compound({{"value", s("v")}, {"signature", s("g")}, {"name", s("textures")}})}));

    // A profile that is only a string is taken as the player name.
    EXPECT_EQ(to_nbt(from({0, 0, 0}, "skull", {{"profile", s("Notch")}}), 760),
              compound({{"SkullOwner", compound({{"Name", s("Notch")}})}}));
    // With both Owner and SkullOwner present, SkullOwner wins and Owner is dropped.
    EXPECT_EQ(to_nbt(from({0, 0, 0}, "skull", {{"Owner", s("a")}, {"SkullOwner", s("b")}}), 760),
              compound({{"SkullOwner", s("b")}}));
    // An Id that does not parse as a UUID is kept as the string it was.
    EXPECT_EQ(to_nbt(from({0, 0, 0}, "skull", {{"SkullOwner", compound({{"Id", s("not-a-uuid")}})}}), 760),
              compound({{"SkullOwner", compound({{"Id", s("not-a-uuid")}})}}));
    // UUIDs without dashes, in braces, or with a urn:uuid: prefix all parse to the same int array.
    for (const char* form : {"8667ba71b85a4004af54457a9734eed7", "{8667ba71-b85a-4004-af54-457a9734eed7}",
                             "urn:uuid:8667ba71-b85a-4004-af54-457a9734eed7"})
        EXPECT_EQ(to_nbt(from({0, 0, 0}, "skull", {{"SkullOwner", compound({{"Id", s(form)}})}}), 760),
                  compound({{"SkullOwner", compound({{"Id", NbtTag(ints)}})}}))
            << form;
}

TEST(AppendChunkBlockEntity, WritesEachPacketFormOrNothing) {
    // x 17 and z 35 sit at 1 and 3 within their chunk.
    const InternalBlockEntity sign = from({17, 70, 35}, "sign", {{"Text1", s("\"Hi\"")}});
    const std::vector<std::uint8_t> prefix{0xAB};

    // From 1.18: packed xz, y, type id, then the network NBT.
    std::vector<std::uint8_t> out = prefix;
    // The type id comes from the table for the same protocol.
    ASSERT_EQ(append_chunk_block_entity(out, sign, 757, block_data::block_entity_type_ids(757)), ChunkBlockEntity::Appended);
    ASSERT_GE(out.size(), 5u);
    // The first byte packs the in-chunk x into the high nibble and z into the low one, (17 & 15)
    // << 4 | (35 & 15); y follows in two bytes, 0 then 70.
    EXPECT_EQ(out[1], (1 << 4) | 3);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 70);
    EXPECT_EQ(out[4], 7);  // minecraft:sign
    auto nbt_757 = nbt::read_nbt_bytes(std::span(out).subspan(5), nbt::network_options(757));
    ASSERT_TRUE(nbt_757);
    // The position travels in the packet header, so the NBT carries no x.
    EXPECT_FALSE(nbt_757->get<NbtCompound>().contains("x"));

    // Before 1.18: the compound with its identifier and position, offset added.
    out = prefix;
    // The offset {100, 0, -10} moves the written position: x 17 + 100 = 117, z 35 - 10 = 25.
    ASSERT_EQ(append_chunk_block_entity(out, sign, 756, block_data::block_entity_type_ids(756), {100, 0, -10}),
              ChunkBlockEntity::Appended);
    auto nbt_756 = nbt::read_nbt_bytes(std::span(out).subspan(1), nbt::network_options(756));
    ASSERT_TRUE(nbt_756);
    const NbtCompound& c = nbt_756->get<NbtCompound>();
    EXPECT_EQ(*c.find("id"), s("minecraft:sign"));
    EXPECT_EQ(*c.find("x"), nbt::int_tag(117));
    EXPECT_EQ(*c.find("y"), nbt::int_tag(70));
    EXPECT_EQ(*c.find("z"), nbt::int_tag(25));

    // A skull and a banner carry their own ids for 1.19.4; a hanging sign none for 1.19.2.
    for (auto [id, type] : {std::pair{"skull", 15}, std::pair{"banner", 19}}) {
        // With no prefix, index 3 is the type id, after the xz byte and the two y bytes.
        out.clear();
        ASSERT_EQ(append_chunk_block_entity(out, from({0, 0, 0}, id, {}), 762, block_data::block_entity_type_ids(762)),
                  ChunkBlockEntity::Appended);
        EXPECT_EQ(out[3], type) << id;
    }
    out = prefix;
    // The 760 table has no hanging sign type, so the entity is skipped and nothing is written.
    EXPECT_EQ(append_chunk_block_entity(out, from({0, 0, 0}, "hanging_sign", {}), 760, block_data::block_entity_type_ids(760)),
              ChunkBlockEntity::Skipped);
    // A sign that fails to convert leaves the buffer unchanged.
    EXPECT_EQ(append_chunk_block_entity(out, from({0, 0, 0}, "sign", {{"back_text", s("x")}}), 763,
                                        block_data::block_entity_type_ids(763)),
              ChunkBlockEntity::Invalid);
    EXPECT_EQ(out, prefix);
    // Data that converts but cannot be written is left out with the same warning; data that is no
    // compound before 1.18 has nowhere to put its position, and is left out without one.
    const tarn::log::CaptureLog log;
    // A 70,000-byte name converts, but no NBT String holds more than 65535 bytes, so writing
    // fails.
    const InternalBlockEntity long_name{0, 0, 0, OtherKind{"minecraft:chest"},
                                        GenericData{compound({{"CustomName", s(std::string(70'000, 'n'))}})}};
    EXPECT_EQ(append_chunk_block_entity(out, long_name, 765, block_data::block_entity_type_ids(765)), ChunkBlockEntity::Invalid);
    const InternalBlockEntity text{0, 0, 0, OtherKind{"minecraft:chest"}, GenericData{s("x")}};
    // Before 1.18 a non-compound has no entry to take the id and position, so it is skipped.
    EXPECT_EQ(append_chunk_block_entity(out, text, 756, block_data::block_entity_type_ids(756)), ChunkBlockEntity::Skipped);
    EXPECT_EQ(out, prefix);
    // Only the long name warns; the skipped text entity logs nothing.
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].message, "Skipping invalid block entity data error=Custom error: String too large (exceeds "
                                     "65535 bytes) entity_type=minecraft:chest");
}

// The size measured at load is never more than the NBT any version's chunk packet carries for
// the entity (whatever its conversion adds, moves or drops), and counts what every version sends
// unchanged: all of a generic entity's data, a sign's or skull's other entries.
TEST(LeastEncodedSize, NeverAboveWhatAnyVersionSends) {
    const tarn::log::CaptureLog log;  // a mixed list cannot be written before 1.21.5, and warns
    // The bulk's 1000 bytes go out unchanged in every layout, so they set each case's minimum.
    const NbtTag bulk(nbt::ByteArray(1000, 7));
    const NbtTag line(std::string(3000, 'a'));
    struct Case {
        const char* what;
        InternalBlockEntity entity;
        std::uint64_t at_least;  // the bytes of the entries that go out unchanged
    };
    // A chest's own x entry is not required to count, since before 1.18 the position is written
    // into x; a profile's entries are all rewritten, so they are not required to count either.
    const Case cases[] = {
        {"chest", from({0, 0, 0}, "chest", {{"Items", list({compound({{"Slot", nbt::byte_tag(1)}})})}, {"Bulk", bulk}}), 1000},
        {"chest with its own x", InternalBlockEntity{0, 0, 0, OtherKind{"minecraft:chest"}, GenericData{compound({{"x", bulk}})}}, 0},
        {"mixed list", from({0, 0, 0}, "chest", {{"Mixed", list({nbt::int_tag(1), s("x"), bulk})}}), 1000},
        {"flat sign", from({0, 0, 0}, "sign", {{"Text1", line}, {"Color", line}, {"FilteredText1", line}, {"Bulk", bulk}}), 1000},
        {"faced sign",
         from({0, 0, 0}, "hanging_sign",
              {{"front_text", compound({{"messages", list({line, line})}, {"filtered_messages", list({line})}})},
               {"back_text", compound({{"color", line}})},
               {"Bulk", bulk}},
              true, 4325),
         1000},
        {"skull", from({0, 0, 0}, "skull", {{"Owner", compound({{"Name", line}})}, {"ExtraType", line}, {"Bulk", bulk}}), 1000},
        {"skull profile",
         from({0, 0, 0}, "skull",
              {{"profile", compound({{"name", line}, {"properties", list({compound({{"name", s("textures")}, {"value", line}})})}})}}),
         0},
    };
    for (auto c : cases) {
        // Records the sizes in the entity and returns a figure that must cover at least the bytes
        // every version sends unchanged.
        const std::uint64_t least = measure_least_encoded_sizes(c.entity);
        EXPECT_GE(least, c.at_least) << c.what;
        // Protocols across every layout, including ones where the entity is skipped or invalid;
        // those are passed over.
        for (std::int32_t p : {4, 578, 735, 756, 757, 762, 763, 764, 765, 766, 769, 770, 775}) {
            std::vector<std::uint8_t> out;
            if (append_chunk_block_entity(out, c.entity, p, block_data::block_entity_type_ids(p)) != ChunkBlockEntity::Appended)
                continue;
            // From 1.18 the NBT follows at least four bytes: packed xz, y and the type id.
            const std::size_t nbt_bytes = p >= 757 ? out.size() - 4 : out.size();
            EXPECT_LE(least_encoded_size(c.entity, p), nbt_bytes) << c.what << " for " << p;
        }
    }
    // A generic entity's data goes out as it is: exact where the root is nameless (1.20.2 on).
    std::vector<std::uint8_t> written;
    const auto& chest = cases[0].entity;
    // 764 is 1.20.2, where the network root is nameless, so the generic tag's written size is the
    // exact figure.
    ASSERT_TRUE(nbt::write_network_nbt(std::get<GenericData>(chest.data).tag, written, 764));
    EXPECT_EQ(least_encoded_size_of(chest), written.size());
}

// The NBT bytes of the entity for `protocol`, none when it does not convert or cannot be written.
std::optional<std::size_t> written_size(const InternalBlockEntity& e, std::int32_t protocol) {
    auto converted = block_entity_to_nbt(e, protocol);
    std::vector<std::uint8_t> out;
    // Either a failed conversion or a failed write, such as a String over 65535 bytes, gives no
    // size, so callers compare only what a client could receive.
    if (!converted || !nbt::write_network_nbt(*converted, out, protocol)) return std::nullopt;
    return out.size();
}

// Protocols that cover all three layouts, each compared on its own.
constexpr std::int32_t kLayoutProtocols[] = {578, 735, 757, 762, 763, 764, 765, 766, 769, 770, 775};

// Each layout's size counts the bulk of the data wherever that layout's conversion keeps it, and
// never more than it writes: a line that would be JSON text longer than a String holds fails to
// convert, and counts nothing.
TEST(LeastEncodedSize, CountsWhatEachLayoutKeeps) {
    const tarn::log::CaptureLog log;  // the conversions that fail warn
    constexpr std::size_t kBulk = 40'000;  // its JSON text takes more than a String holds
    const NbtTag bulk(nbt::ByteArray(kBulk, 7));
    const NbtTag line = compound({{"text", s("a")}, {"extra", bulk}});  // a text component with the bulk
    const NbtTag profile_property = compound({{"name", s("textures")}, {"value", bulk}});
    // The same bulk inside each owner form's properties: a profile property and a SkullOwner
    // Properties compound.
    const NbtTag owner_properties = compound({{"textures", list({compound({{"Value", bulk}})})}});
    struct Case {
        const char* what;
        InternalBlockEntity entity;
        std::array<bool, kBlockEntityLayouts> kept;  // whether the bulk goes out: up to 1.19.4, 1.20 to 1.21.4, from 1.21.5
    };
    // Each row tells in which layouts the bulk survives conversion: the fifth line is dropped
    // everywhere, a back face and a face's other entries have no place in the flat layout, and
    // component lines fail as JSON text before 1.21.5.
    const Case cases[] = {
        {"front face messages", from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({line})}})}}), {true, true, true}},
        {"front face components", from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({line})}})}}, true, 4325),
         {false, false, true}},
        {"front face filtered messages",
         from({0, 0, 0}, "sign", {{"front_text", compound({{"filtered_messages", list({s("\"a\""), line})}})}}), {true, true, true}},
        {"back face messages", from({0, 0, 0}, "sign", {{"back_text", compound({{"messages", list({line})}})}}), {false, true, true}},
        {"front face entry", from({0, 0, 0}, "sign", {{"front_text", compound({{"extra", bulk}})}}), {false, true, true}},
        {"front face colour", from({0, 0, 0}, "sign", {{"front_text", compound({{"color", bulk}})}}), {true, true, true}},
        {"fifth line", from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({s(""), s(""), s(""), s(""), line})}})}}),
         {false, false, false}},
        {"flat line", from({0, 0, 0}, "sign", {{"Text2", line}}), {true, true, true}},
        {"flat filtered line", from({0, 0, 0}, "hanging_sign", {{"FilteredText3", line}}), {true, true, true}},
        {"flat colour", from({0, 0, 0}, "sign", {{"Color", bulk}}), {true, true, true}},
        {"flat line beside faces", from({0, 0, 0}, "sign", {{"front_text", compound({})}, {"Text1", line}}), {false, true, true}},
        {"profile properties",
         from({0, 0, 0}, "skull", {{"profile", compound({{"name", s("n")}, {"properties", list({profile_property})}})}}),
         {true, true, true}},
        {"profile entry", from({0, 0, 0}, "skull", {{"profile", compound({{"extra", bulk}})}}), {true, true, true}},
        {"SkullOwner properties", from({0, 0, 0}, "skull", {{"SkullOwner", compound({{"Properties", owner_properties}})}}),
         {true, true, true}},
        {"Owner", from({0, 0, 0}, "skull", {{"Owner", compound({{"Name", s("n")}, {"Extra", bulk}})}}), {true, true, true}},
        {"Owner beside SkullOwner", from({0, 0, 0}, "skull", {{"Owner", bulk}, {"SkullOwner", s("b")}}), {false, false, false}},
        {"SkullOwner beside profile", from({0, 0, 0}, "skull", {{"profile", s("a")}, {"SkullOwner", bulk}}), {false, false, true}},
        {"SkullOwner properties not a compound",
         from({0, 0, 0}, "skull", {{"SkullOwner", compound({{"Properties", list({bulk})}})}}), {true, true, false}},
    };
    for (auto c : cases) {
        // One size per layout, index 0 being the oldest.
        const auto sizes = least_encoded_sizes_of(c.entity);
        for (std::size_t layout = 0; layout < kBlockEntityLayouts; ++layout)
            EXPECT_EQ(sizes[layout] >= kBulk, c.kept[layout]) << c.what << ", layout " << layout;
        // Records the sizes so that least_encoded_size can read them for each protocol.
        measure_least_encoded_sizes(c.entity);
        for (std::int32_t p : kLayoutProtocols) {
            const auto written = written_size(c.entity, p);
            // Only protocols whose output could be written bound the size.
            if (written) EXPECT_LE(least_encoded_size(c.entity, p), *written) << c.what << " for " << p;
        }
    }
}

// Only size makes the least size large: a part that fails to convert (a face that is no compound,
// a line that is no NBT or too long as JSON text) counts nothing, the rest of the entity counts as
// usual, and the conversion gives the error that leaves the entity out of its packet with a warning.
TEST(LeastEncodedSize, APartThatFailsToConvertCountsNothing) {
    const tarn::log::CaptureLog log;  // the conversions that fail warn
    const NbtTag bulk(nbt::ByteArray(100'000, 7));
    const NbtTag odd = s("\"Odd\"");
    // Text components whose JSON text passes a String: 70,000 Bytes count 140,001 bytes at least;
    // 20,000 Longs count 40,001 but take about 300,000.
    const NbtTag bytes_line = compound({{"text", s("a")}, {"extra", NbtTag(nbt::ByteArray(70'000, 1))}});
    const NbtTag longs_line = compound({{"text", s("a")}, {"extra", NbtTag(nbt::LongArray(20'000, -1234567890123))}});
    // The exact error messages each failure must give.
    const std::string face = "Custom error: Expected sign face compound";
    const std::string json = "Custom error: Text component too large as JSON text (exceeds 65535 bytes)";
    const std::string null = "Custom error: JSON null is not supported in NBT";
    // A valid front face beside a back face that is a String, which faced layouts reject and the
    // flat one ignores.
    const InternalBlockEntity back_text = from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({odd})}})},
                                                                   {"back_text", s("x")}});
    // The front face itself is a List.
    const InternalBlockEntity front_text = from({0, 0, 0}, "hanging_sign", {{"front_text", list({odd})}});
    const InternalBlockEntity bulky_back_text = from({0, 0, 0}, "sign", {{"back_text", s("x")}, {"Bulk", bulk}});
    // Built directly with String data, which no sign conversion accepts and which counts nothing.
    const InternalBlockEntity not_compound{0, 0, 0, SignKind{}, SignData{s("x"), false}};
    // " null" parses as JSON null, which has no NBT form once lines become components at 770,
    // while 765 keeps the text as it is.
    const InternalBlockEntity null_line =
        from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({odd, s(" null")})}})}});
    // With components, a 70,000-byte array is at least 140,001 bytes of JSON text, too long for
    // every layout but 1.21.5, which keeps it as NBT.
    const InternalBlockEntity bytes_face =
        from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({bytes_line})}})}}, true, 4325);
    const InternalBlockEntity bytes_flat = from({0, 0, 0}, "sign", {{"Text3", bytes_line}}, true, 4325);
    // As NBT, 20,000 Longs take 20,000 × 8 = 160,000 bytes, the figure the 770 case expects.
    const InternalBlockEntity longs_face =
        from({0, 0, 0}, "sign", {{"front_text", compound({{"messages", list({longs_line})}})}}, true, 4325);
    struct Case {
        const char* what;
        const InternalBlockEntity& entity;
        std::int32_t protocol;
        std::string error;  // none: it converts
        std::uint64_t least_from, least_to;
    };
    // A failing part counts nothing, but the rest still does: the bulk beside a bad back face
    // keeps the least size near 100,000 whether or not that layout converts.
    const Case cases[] = {
        {"back face a String", back_text, 765, face, 1, 1000},
        {"back face a String", back_text, 770, face, 1, 1000},
        {"back face a String", back_text, 762, "", 1, 1000},
        {"front face a List", front_text, 765, face, 1, 1000},
        {"back face a String beside bulk", bulky_back_text, 765, face, 100'000, 101'000},
        {"back face a String beside bulk", bulky_back_text, 762, "", 100'000, 101'000},
        {"data no compound", not_compound, 762, "Custom error: Expected sign compound", 0, 0},
        {"data no compound", not_compound, 765, "Custom error: Expected sign compound", 0, 0},
        {"null line", null_line, 770, null, 1, 1000},
        {"null line", null_line, 765, "", 1, 1000},
        {"70,000 Bytes", bytes_face, 762, json, 1, 1000},
        {"70,000 Bytes", bytes_face, 765, json, 1, 1000},
        {"70,000 Bytes", bytes_face, 770, "", 70'000, 71'000},
        {"70,000 Bytes flat", bytes_flat, 762, json, 1, 1000},
        {"70,000 Bytes flat", bytes_flat, 765, json, 1, 1000},
        {"20,000 Longs", longs_face, 765, json, 40'001, 41'000},
        {"20,000 Longs", longs_face, 770, "", 160'000, 161'000},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("{} for {}", c.what, c.protocol);
        // A modifiable copy, since the cases hold const references and measuring is done on the
        // copy.
        InternalBlockEntity e = c.entity;
        measure_least_encoded_sizes(e);
        const std::uint64_t least = least_encoded_size(e, c.protocol);
        EXPECT_GE(least, c.least_from) << what;
        EXPECT_LE(least, c.least_to) << what;
        const auto converted = block_entity_to_nbt(e, c.protocol);
        // An empty expected error means the conversion must succeed.
        EXPECT_EQ(converted ? std::string() : converted.error().message(), c.error) << what;
        if (converted) {
            // Whatever converts must also be writable, so no error escapes conversion only to fail
            // at the writer.
            EXPECT_TRUE(written_size(e, c.protocol)) << what;
        }
    }
}

// Random signs and skulls, built from the entries their conversions look at: each layout's size is
// never more than what a version of that layout writes.
TEST(LeastEncodedSize, NeverAboveWhatItsLayoutWrites) {
    const tarn::log::CaptureLog log;  // the conversions that fail warn
    // A fixed seed keeps the 600 random entities the same on every run.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&](std::uint64_t n) {
        // A 64-bit linear congruential step; next(n) takes the high bits modulo n.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    // Picks one of the given names with the generator.
    const auto pick = [&](std::initializer_list<const char*> names) { return std::string(names.begin()[next(names.size())]); };
    std::function<NbtTag(int)> value = [&](int depth) -> NbtTag {
        // Past depth 2 only the eight scalar cases are drawn, so compounds and lists stop nesting
        // and the recursion ends.
        switch (next(depth > 2 ? 8 : 11)) {
            case 0: return nbt::byte_tag(1);
            case 1: return nbt::long_tag(-1234567890123);
            case 2: return nbt::double_tag(0.5);
            // Strings that are JSON, padded JSON, arrays of lines, broken JSON, JSON null, and
            // non-ASCII bytes, so that each text parsing path is reached.
            case 3: return s(pick({"", "\"a\"", "  {\"text\":\"b\"}  ", "[{},[],[],[]]", "[1,2,300]", "{", "null", "\u00e9\xff"}));
            case 4: return s("8667ba71-b85a-4004-af54-457a9734eed7");
            case 5: return NbtTag(nbt::IntArray{1, 2, 3, 4});
            case 6: return NbtTag(nbt::LongArray(next(3), 9));
            case 7: return NbtTag(nbt::ByteArray(next(40), 1));
            case 8:
            case 9: {
                NbtCompound c;
                // Keys are names the skull and sign conversions look for, plus one they ignore.
                for (std::uint64_t n = next(5); n > 0; --n)
                    c.insert(pick({"Name", "name", "Id", "id", "Properties", "properties", "Value", "value", "Signature",
                                   "signature", "messages", "filtered_messages", "color", "has_glowing_text", "text",
                                   "textures", "other"}),
                             value(depth + 1));
                return NbtTag(std::move(c));
            }
            default: {
                NbtList l;
                for (std::uint64_t n = next(6); n > 0; --n) l.push_back(value(depth + 1));
                return NbtTag(std::move(l));
            }
        }
    };
    for (int i = 0; i < 600; ++i) {
        // Every third entity is a skull, the rest are signs.
        const bool skull = i % 3 == 0;
        NbtCompound data;
        // Top-level entries are drawn from the names each conversion reads, in both schematic and
        // faced forms.
        for (std::uint64_t n = next(6); n > 0; --n)
            data.insert(skull ? pick({"Owner", "SkullOwner", "profile", "ExtraType", "other"})
                              : pick({"front_text", "back_text", "is_waxed", "Color", "GlowingText", "Text1", "Text4",
                                      "FilteredText2", "other"}),
                        value(0));
        // About half the entities get data version 4325, where sign lines are components.
        const bool components = next(2) == 0;
        InternalBlockEntity e = from({0, 0, 0}, skull ? "skull" : "sign", data, components, 4325);
        measure_least_encoded_sizes(e);
        for (std::int32_t p : kLayoutProtocols) {
            const auto written = written_size(e, p);
            if (written) EXPECT_LE(least_encoded_size(e, p), *written) << i << " for " << p;
        }
    }
}

}  // namespace
}  // namespace tarn::structures
