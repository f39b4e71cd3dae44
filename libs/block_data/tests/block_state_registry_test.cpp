/*
 * Tests the block state registry. It checks the embedded table's integrity: unique names, each
 * internal id used once, and defaults that are among their block's states. It also checks
 * per-block flags, the parsing of block state texts into states, the errors for bad texts, and how
 * long a very long text takes. Decoding of the binary layout is checked with a hand-written table,
 * including truncated and oversized input. The helpers look states up directly in the decoded
 * registry, so expected ids never depend on resolve_block_state.
 */
#include "block_data/block_state_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decoded_registry.hpp"
#include "tarn_binutils/testing/timing.hpp"

namespace block_data {
namespace {

using Kind = BlockStateLookupError::Kind;
using block_data::testing::Properties;
using block_data::testing::registry;

// Finds a block by exact name. A miss records a failure and returns a static empty block, so
// callers loop over no states instead of dereferencing end().
const RegistryBlock& block(std::string_view name) {
    auto it = std::find_if(registry().blocks.begin(), registry().blocks.end(),
                           [&](const RegistryBlock& b) { return b.name == name; });
    static const RegistryBlock missing{};
    if (it == registry().blocks.end()) {
        ADD_FAILURE() << "no block " << name;
        return missing;
    }
    return *it;
}

// The internal id of the state with exactly these properties, found without resolve_block_state.
std::uint16_t state_id(std::string_view name, const Properties& properties) {
    for (const RegistryState& s : block(name).states) {
        if (s.properties == properties) return s.internal_id;
    }
    ADD_FAILURE() << "no such state of " << name;
    // 0xFFFF is returned only after a failure has been recorded, and it keeps the test running.
    return 0xFFFF;
}

// seen counts how often each internal id is used. After the loop every slot must be exactly 1, so
// ids cover 0 to state_count - 1 with no duplicates.
TEST(BlockStateRegistry, EmbeddedRegistryNumbersEveryStateOnce) {
    const auto& blocks = registry().blocks;
    ASSERT_GT(blocks.size(), 1000u);
    std::vector<int> seen(registry().state_count(), 0);
    std::set<std::string> names;
    for (const RegistryBlock& b : blocks) {
        EXPECT_TRUE(b.name.starts_with("minecraft:")) << b.name;
        EXPECT_TRUE(names.insert(b.name).second) << b.name << " listed twice";
        ASSERT_FALSE(b.states.empty()) << b.name;
        bool default_listed = false;
        std::set<Properties> property_sets;
        for (const RegistryState& s : b.states) {
            ASSERT_LT(s.internal_id, seen.size()) << b.name;
            ++seen[s.internal_id];
            // Flags belong to the block: every state must carry its first state's flags, with the
            // top three bits clear.
            EXPECT_EQ(s.flags, b.states.front().flags) << b.name << ": flags differ between states";
            EXPECT_EQ(s.flags & 0xE0, 0) << b.name;
            // Properties are sorted by name with no name repeated, so two states with the same
            // settings compare equal as vectors.
            EXPECT_TRUE(std::is_sorted(s.properties.begin(), s.properties.end())) << b.name;
            EXPECT_TRUE(std::adjacent_find(s.properties.begin(), s.properties.end(), [](const auto& x, const auto& y) {
                            return x.first == y.first;
                        }) == s.properties.end())
                << b.name << ": property named twice";
            EXPECT_TRUE(property_sets.insert(s.properties).second) << b.name << ": state listed twice";
            // The default is matched on internal id and flags, the two fields that BlockStateInfo
            // compares.
            if (s.internal_id == b.default_state.internal_id && s.flags == b.default_state.flags) default_listed = true;
        }
        EXPECT_TRUE(default_listed) << b.name << ": default state is not one of its states";
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

// Every state of each listed block, and its default, must carry the listed flags.
TEST(BlockStateRegistry, FlagsCarryLightEmissionAndSkyLight) {
    struct Case {
        const char* name;
        std::uint8_t flags;
    };
    for (const Case& c : {Case{"minecraft:air", 0x10}, Case{"minecraft:stone", 0x00}, Case{"minecraft:glass", 0x10},
                          Case{"minecraft:torch", 0x1E}, Case{"minecraft:glowstone", 0x0F},
                          Case{"minecraft:lantern", 0x1F}, Case{"minecraft:water", 0x00}, Case{"minecraft:lava", 0x0F},
                          Case{"minecraft:oak_leaves", 0x00}}) {
        for (const RegistryState& s : block(c.name).states) EXPECT_EQ(s.flags, c.flags) << c.name;
        EXPECT_EQ(block(c.name).default_state.flags, c.flags) << c.name;
    }
    // Flags 0x1E give an emission of 14 and let sky light through. 0x0F, the flags of glowstone
    // and lava, do not let it through.
    EXPECT_EQ(light_emission(0x1E), 14);
    EXPECT_TRUE(lets_sky_light_through(0x1E));
    EXPECT_FALSE(lets_sky_light_through(0x0F));
}

// The lantern keeps states both with and without waterlogged, six property sets side by side.
// Sorting them makes the comparison independent of registry order.
TEST(BlockStateRegistry, LanternKeepsBothPropertySets) {
    const RegistryBlock& lantern = block("minecraft:lantern");
    std::vector<Properties> sets;
    for (const auto& s : lantern.states) sets.push_back(s.properties);
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<Properties>{
                        {{"hanging", "false"}},
                        {{"hanging", "false"}, {"waterlogged", "false"}},
                        {{"hanging", "false"}, {"waterlogged", "true"}},
                        {{"hanging", "true"}},
                        {{"hanging", "true"}, {"waterlogged", "false"}},
                        {{"hanging", "true"}, {"waterlogged", "true"}},
                    }));
}

// Resolution ignores whitespace around names and values inside the brackets, including Unicode
// spaces such as the no-break and ideographic space. It takes properties in any order, and a
// repeated property takes its last value. A bare oak_slab resolves to the bottom, dry slab, and
// empty brackets act like none.
TEST(BlockStateRegistry, ResolvesBlockStateTexts) {
    const std::uint16_t stone = state_id("minecraft:stone", {});
    const std::uint16_t slab_top_dry = state_id("minecraft:oak_slab", {{"type", "top"}, {"waterlogged", "false"}});
    const std::uint16_t slab_default = state_id("minecraft:oak_slab", {{"type", "bottom"}, {"waterlogged", "false"}});
    struct Case {
        std::string text;
        std::uint16_t id;
    };
    for (const Case& c : {
             Case{"minecraft:stone", stone},
             Case{"minecraft:stone[]", stone},
             Case{"minecraft:oak_slab", slab_default},
             Case{"minecraft:oak_slab[ type = top , waterlogged=false ]", slab_top_dry},
             Case{"minecraft:oak_slab[waterlogged=false,type=top]", slab_top_dry},
             Case{"minecraft:oak_slab[type=bottom,waterlogged=false,type=top]", slab_top_dry},
             Case{"minecraft:oak_slab[\u00A0type\u3000=\ttop\u2003,waterlogged=false\u205F]", slab_top_dry},
             Case{"minecraft:lantern[hanging=true]", state_id("minecraft:lantern", {{"hanging", "true"}})},
             Case{"minecraft:lantern[waterlogged=false,hanging=false]",
                  state_id("minecraft:lantern", {{"hanging", "false"}, {"waterlogged", "false"}})},
         }) {
        auto r = resolve_block_state(registry(), c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r->internal_id, c.id) << c.text;
    }
    // A resolved state carries the block's flags as well as its id.
    EXPECT_EQ(resolve_block_state(registry(), "minecraft:lantern")->flags, 0x1F);
}

TEST(BlockStateRegistry, ReportsWhyATextNamesNoState) {
    struct Case {
        std::string text;
        BlockStateLookupError error;
    };
    for (const Case& c : {
             // The detail depends on the kind: the block name for no matching state, the property
             // name for a missing value, the whole text for an unknown block, and empty for a
             // malformed text. Properties are not filled in from the default, so type=top alone
             // fails. Names outside the brackets are not trimmed, and a blank entry such as " "
             // counts as a property name without a value.
             Case{"minecraft:oak_slab[type=top]", {Kind::NoMatchingState, "minecraft:oak_slab"}},
             Case{"minecraft:oak_slab[type=sideways,waterlogged=false]", {Kind::NoMatchingState, "minecraft:oak_slab"}},
             Case{"minecraft:stone[", {Kind::Malformed, ""}},
             Case{"minecraft:oak_slab[type=top", {Kind::Malformed, ""}},
             Case{"minecraft:oak_slab[type]", {Kind::MissingValue, "type"}},
             Case{"minecraft:oak_slab[type=top,,waterlogged=false]", {Kind::MissingValue, ""}},
             Case{"minecraft:oak_slab[type=top,waterlogged=false,]", {Kind::MissingValue, ""}},
             Case{"minecraft:oak_slab[ ]", {Kind::MissingValue, " "}},
             Case{"oak_slab", {Kind::NoSuchBlock, "oak_slab"}},
             Case{" minecraft:stone", {Kind::NoSuchBlock, " minecraft:stone"}},
             Case{"minecraft:stone ", {Kind::NoSuchBlock, "minecraft:stone "}},
             Case{"minecraft:stone]", {Kind::NoSuchBlock, "minecraft:stone]"}},
             Case{"", {Kind::NoSuchBlock, ""}},
             // A missing value is reported before an unknown block.
             Case{"oak_slab[type=top,waterlogged]", {Kind::MissingValue, "waterlogged"}},
         }) {
        auto r = resolve_block_state(registry(), c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Resolving takes about linear time in the text's length, however many distinct properties it
// names and whether or not its block exists: a text naming 30,000 distinct properties takes about
// as long as one of the same length naming one property 30,000 times.
TEST(BlockStateRegistry, ResolvingALongTextTakesAboutLinearTime) {
    // Builds a text of 30,000 properties, each set to 1, named either all p00000 or p00000 to
    // p29999. Both texts have the same length because the number is zero-padded to five digits.
    const auto text = [](std::string_view block, bool distinct) {
        std::string t(block);
        t += '[';
        for (int i = 0; i < 30000; ++i) t += fmt::format("{}p{:05}=1", i == 0 ? "" : ",", distinct ? i : 0);
        return t + ']';
    };
    // Times the resolution with fastest_run over 3 runs, and each run also checks the error kind.
    const auto seconds = [](const std::string& t, Kind expected) -> double {
        return tarn::testing::fastest_run(3, [&] {
            auto r = resolve_block_state(registry(), t);
            EXPECT_EQ(r.has_value() ? std::optional<Kind>() : r.error().kind, expected);
        });
    };
    // Covers a known block, whose properties match no state, and an unknown block, so the bound
    // holds whether or not the name is found.
    for (const auto& [block, expected] : {std::pair{"minecraft:stone", Kind::NoMatchingState}, std::pair{"minecraft:no_such_block", Kind::NoSuchBlock}}) {
        SCOPED_TRACE(block);
        const double repeated = seconds(text(block, false), expected);
        const double distinct = seconds(text(block, true), expected);
        // Distinct names may take at most ten times as long plus 0.05 s. Comparing each property
        // with all earlier ones would cost about 30,000² / 2 = 450 million comparisons against
        // 30,000 for the repeated text.
        EXPECT_LT(distinct, 10 * repeated + 0.05) << "one property repeated: " << repeated << " s";
    }
}

// A registry table of one block, "minecraft:lantern" with two states, written out byte by byte.
const std::vector<std::uint8_t> kLanternTable = {
    0x01,                                                  // one block
    0x11, 'm', 'i', 'n', 'e', 'c', 'r', 'a', 'f', 't', ':', 'l', 'a', 'n', 't', 'e', 'r', 'n',
    0x02,                                                  // two states
    0x2A, 0x21, 0x1F, 0x01,                                // id 10785, flags 0x1F, one property
    0x07, 'h', 'a', 'n', 'g', 'i', 'n', 'g', 0x04, 't', 'r', 'u', 'e',
    0x2A, 0x22, 0x1F, 0x01,                                // id 10786
    0x07, 'h', 'a', 'n', 'g', 'i', 'n', 'g', 0x05, 'f', 'a', 'l', 's', 'e',
    0x2A, 0x22, 0x1F,                                      // default: 10786, flags 0x1F
};

// Decoding must consume the table exactly. States keep their table order, and the default is read
// after the states.
TEST(BlockStateRegistry, DecodesTheTableLayout) {
    tarn::ByteReader reader(kLanternTable);
    auto r = decode_block_state_registry(reader);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(reader.at_end());
    ASSERT_EQ(r->blocks.size(), 1u);
    const RegistryBlock& b = r->blocks[0];
    EXPECT_EQ(b.name, "minecraft:lantern");
    ASSERT_EQ(b.states.size(), 2u);
    EXPECT_EQ(b.states[0].internal_id, 10785);
    EXPECT_EQ(b.states[0].flags, 0x1F);
    EXPECT_EQ(b.states[0].properties, (Properties{{"hanging", "true"}}));
    EXPECT_EQ(b.states[1].properties, (Properties{{"hanging", "false"}}));
    EXPECT_EQ(b.default_state, (BlockStateInfo{10786, 0x1F}));

    auto resolved = resolve_block_state(*r, "minecraft:lantern[hanging=true]");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, (BlockStateInfo{10785, 0x1F}));
    // Without its name order (a registry built by hand) names are found by a scan.
    r->by_name.clear();
    EXPECT_EQ(*resolve_block_state(*r, "minecraft:lantern[hanging=true]"), *resolved);
    EXPECT_EQ(resolve_block_state(*r, "minecraft:lanterns").error().kind, Kind::NoSuchBlock);
}

TEST(BlockStateRegistry, DamagedTableFailsWithTheReadersError) {
    // Every prefix of the table, from empty to one byte short, must fail with eof, so the decoder
    // never returns a partial registry as a success.
    for (std::size_t cut = 0; cut < kLanternTable.size(); ++cut) {
        std::vector<std::uint8_t> truncated(kLanternTable.begin(), kLanternTable.begin() + cut);
        tarn::ByteReader reader(truncated);
        auto r = decode_block_state_registry(reader);
        ASSERT_FALSE(r.has_value()) << "cut at " << cut;
        EXPECT_EQ(r.error().message(), "unexpected eof") << "cut at " << cut;
    }
    // A block count of -1 (a VarInt whose fifth byte has bit 3 set).
    const std::vector<std::uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    tarn::ByteReader reader(negative);
    auto r = decode_block_state_registry(reader);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid length: negative or too large for usize");
    // A huge state count with nothing behind it must not allocate for that count.
    const std::vector<std::uint8_t> huge = {0x01, 0x01, 'x', 0xFF, 0xFF, 0xFF, 0xFF, 0x07};
    tarn::ByteReader huge_reader(huge);
    auto h = decode_block_state_registry(huge_reader);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message(), "unexpected eof");
}

}  // namespace
}  // namespace block_data
