/*
 * Tests the per-version block mappings, each a vector indexed by the registry's internal state id
 * that holds that version's state id. Versions that share a table must decode to equal mappings.
 * The tests check the shape of every table, the ids of known states, versions without a table, and
 * that shared_block_mapping hands out one object per table. They also cover read_u16_table, which
 * reads a count followed by big-endian 16-bit values. States are found by name and properties in
 * the test registry, not through the code under test.
 */
#include "block_data/block_mapping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "block_data/block_state_registry.hpp"
#include "decoded_registry.hpp"

namespace block_data {
namespace {

using block_data::testing::Properties;
using block_data::testing::registry;

// Linear search over every block and state. Properties must match exactly, including their order.
// On no match it records a failure and returns 0 so that the test keeps running.
std::size_t internal_id(std::string_view name, const Properties& properties) {
    for (const RegistryBlock& b : registry().blocks) {
        if (b.name != name) continue;
        for (const RegistryState& s : b.states) {
            if (s.properties == properties) return s.internal_id;
        }
    }
    ADD_FAILURE() << "no such state of " << name;
    return 0;
}

// load_block_mapping gives a result whose value is itself optional: an error for damaged data, and
// an empty optional for a version without a table. Both cases are reported as failures and yield
// an empty mapping.
BlockMapping mapping_of(std::int32_t protocol) {
    auto r = load_block_mapping(protocol);
    EXPECT_TRUE(r.has_value()) << protocol << ": " << r.error().message();
    if (!r.has_value() || !r->has_value()) {
        ADD_FAILURE() << "no mapping for " << protocol;
        return {};
    }
    // **r unwraps both layers, the result and the optional inside it.
    return std::move(**r);
}

// A group of protocols that share one table, with the largest protocol id that table assigns.
struct Table {
    std::vector<std::int32_t> protocols;
    std::uint16_t largest;
};

// Every version with a mapping, grouped by the table it shares, with the table's largest id.
const std::vector<Table> kTables = {
    {{393, 401}, 8581},   {{404}, 8598},       {{477, 480, 485, 490, 498}, 11270}, {{573, 575, 578}, 11336},
    {{735, 736}, 17103},  {{751, 753, 754}, 17111}, {{755, 756, 757, 758}, 20341}, {{759, 760}, 21447},
    {{761}, 23231},       {{762}, 23724},      {{763}, 24134},  {{764}, 24275},  {{765}, 26643},
    {{766, 767}, 26683},  {{768}, 27317},      {{769}, 27865},  {{770}, 27913},  {{771, 772}, 27945},
    {{773, 774}, 29670},  {{775}, 29872},      {{776}, 32365},
};

// Worked example for the 393/401 group, whose largest id is 8581. hits has 8582 slots; hits[0]
// must be 1 (air), each of slots 2 to 8581 must be 1, and hits[1] must be state_count - 8581. That
// is because air plus the 8580 states on ids 2 to 8581 make 8581 states, and all the rest fall on
// 1.
TEST(BlockMapping, EveryTableIsABijectionOntoTheVersionsIds) {
    const std::size_t air = internal_id("minecraft:air", {});
    const std::size_t stone = internal_id("minecraft:stone", {});
    const std::size_t state_count = registry().state_count();
    for (const Table& table : kTables) {
        const BlockMapping first = mapping_of(table.protocols.front());
        // One slot per internal id, so every registry state has an entry.
        ASSERT_EQ(first.size(), state_count);
        EXPECT_EQ(first[air], 0);
        EXPECT_EQ(first[stone], 1);
        // Air alone maps to 0; every id from 2 to the largest is the image of exactly one state;
        // everything else (stone and the states the version lacks) maps to 1.
        std::vector<std::size_t> hits(table.largest + 1u, 0);
        for (std::uint16_t id : first) {
            // An id above largest would index past the end of hits, so ASSERT stops the test
            // before ++hits[id] runs.
            ASSERT_LE(id, table.largest) << table.protocols.front();
            ++hits[id];
        }
        EXPECT_EQ(hits[0], 1u) << table.protocols.front();
        EXPECT_EQ(hits[1], state_count - table.largest) << table.protocols.front();
        EXPECT_TRUE(std::all_of(hits.begin() + 2, hits.end(), [](std::size_t n) { return n == 1; }))
            << table.protocols.front();
        // Every protocol in the group, the first included, must report a table and decode to
        // exactly the same vector.
        for (std::int32_t protocol : table.protocols) {
            EXPECT_TRUE(has_block_mapping(protocol)) << protocol;
            EXPECT_EQ(mapping_of(protocol), first) << protocol << " and " << table.protocols.front() << " differ";
        }
    }
}

// Each row lists one state's id in the six protocols in order, and v picks the column. An id of 1
// marks a state the version lacks: the lantern without waterlogged exists only in 477 and 735, the
// one with it only from 763.
TEST(BlockMapping, KnownStatesHaveTheirVersionsIds) {
    // Protocol ids in 1.13, 1.14, 1.16, 1.20, 1.20.5 and 1.21.5.
    const std::vector<std::int32_t> protocols = {393, 477, 735, 763, 766, 770};
    struct Row {
        std::string name;
        Properties properties;
        std::vector<std::uint16_t> ids;
    };
    const std::vector<Row> rows = {
        {"minecraft:stripped_spruce_wood", {{"axis", "x"}}, {129, 129, 130, 216, 216, 228}},
        {"minecraft:air", {}, {0, 0, 0, 0, 0, 0}},
        {"minecraft:stone", {}, {1, 1, 1, 1, 1, 1}},
        {"minecraft:glass", {}, {230, 230, 231, 519, 519, 562}},
        {"minecraft:lantern", {{"hanging", "false"}}, {1, 11215, 14887, 1, 1, 1}},
        {"minecraft:lantern", {{"hanging", "false"}, {"waterlogged", "false"}}, {1, 1, 1, 18365, 18506, 19529}},
    };
    for (std::size_t v = 0; v < protocols.size(); ++v) {
        const BlockMapping mapping = mapping_of(protocols[v]);
        ASSERT_FALSE(mapping.empty());
        for (const Row& row : rows) {
            EXPECT_EQ(mapping[internal_id(row.name, row.properties)], row.ids[v]) << row.name << " in " << protocols[v];
        }
    }
}

TEST(BlockMapping, StatesOf26_2HaveItsIds) {
    // Ids of 26.2 from its published blocks.json (the last property varies fastest); the sulfur
    // blocks are new in 26.2, so 26.1 does not have them.
    struct Row {
        std::string name;
        Properties properties;
        std::uint16_t id_26_2;
        std::uint16_t id_26_1;
    };
    const std::vector<Row> rows = {
        {"minecraft:air", {}, 0, 0},
        {"minecraft:stone", {}, 1, 1},
        {"minecraft:glass", {}, 562, 562},
        {"minecraft:lantern", {{"hanging", "false"}, {"waterlogged", "false"}}, 20840, 20840},
        {"minecraft:oak_stairs",
         {{"facing", "north"}, {"half", "bottom"}, {"shape", "straight"}, {"waterlogged", "false"}},
         3918,
         3918},
        {"minecraft:sulfur", {}, 24687, 1},
        {"minecraft:sulfur_slab", {{"type", "bottom"}, {"waterlogged", "false"}}, 24696, 1},
    };
    // 776 and 775 are checked row by row. Sulfur states map to 1 in 775, the value every absent
    // state gets.
    const BlockMapping v26_2 = mapping_of(776);
    const BlockMapping v26_1 = mapping_of(775);
    ASSERT_FALSE(v26_2.empty());
    for (const Row& row : rows) {
        const std::size_t internal = internal_id(row.name, row.properties);
        EXPECT_EQ(v26_2[internal], row.id_26_2) << row.name;
        EXPECT_EQ(v26_1[internal], row.id_26_1) << row.name;
    }
}

TEST(BlockMapping, VersionsWithoutATableHaveNone) {
    // Before 1.13, between listed versions, the non-versions, and 26.3 and 26.4-rc-2, whose
    // block data is not published.
    for (std::int32_t protocol : {340, 392, 402, 752, 0, -1, -2, 777, 0x40000161, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(has_block_mapping(protocol)) << protocol;
        // With no table, none of the three entry points reports an error. has_block_mapping is
        // false, load_block_mapping succeeds with an empty optional, and shared_block_mapping
        // succeeds with a null pointer.
        auto r = load_block_mapping(protocol);
        ASSERT_TRUE(r.has_value()) << protocol;
        EXPECT_FALSE(r->has_value()) << protocol;
        auto shared = shared_block_mapping(protocol);
        ASSERT_TRUE(shared.has_value()) << protocol;
        EXPECT_EQ(*shared, nullptr) << protocol;
    }
}

// 751 and 754 share a table, so both calls return the same pointer, and its contents equal a fresh
// decode for 753. 755 belongs to the next table and gets a different object.
TEST(BlockMapping, SharedMappingIsDecodedOncePerTable) {
    auto a = shared_block_mapping(751);
    auto b = shared_block_mapping(754);
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_NE(*a, nullptr);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(**a, mapping_of(753));
    auto c = shared_block_mapping(755);
    ASSERT_TRUE(c.has_value());
    EXPECT_NE(a->get(), c->get());
}

// Each case gives the bytes, the values expected and the reader position after the call. The
// position shows that reading stops right after the last value and leaves any trailing bytes for
// the caller.
TEST(ReadU16Table, ReadsACountAndBigEndianValues) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint16_t> values;
        std::size_t end;
    };
    for (const Case& c : {
             Case{{0x00}, {}, 1},
             Case{{0x02, 0x12, 0x34, 0xAB, 0xCD}, {0x1234, 0xABCD}, 5},
             Case{{0x01, 0x93, 0xCF, 0x99}, {37839}, 3},  // unsigned above 32,767; the last byte is left
         }) {
        tarn::ByteReader reader(c.bytes);
        auto r = read_u16_table(reader);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, c.values);
        EXPECT_EQ(reader.pos(), c.end);
    }
}

// Each failure carries the reader's own message, whether the count is cut short, out of range or
// too long, or a value is cut short.
TEST(ReadU16Table, FailsWithTheReadersError) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    for (const Case& c : {
             Case{{}, "unexpected eof"},
             Case{{0x80}, "unexpected eof"},
             Case{{0x02, 0x12, 0x34, 0xAB}, "unexpected eof"},  // one byte short of the second value
             Case{{0xF8, 0xB1, 0x02, 0x00, 0x00}, "unexpected eof"},
             Case{{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "Invalid length: negative or too large for usize"},
             Case{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "var int too big"},
         }) {
        tarn::ByteReader reader(c.bytes);
        auto r = read_u16_table(reader);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A table whose values are cut short fails, and it leaves the reader at the end, with the
    // bytes it did get consumed.
    const std::vector<std::uint8_t> short_values = {0x03, 0x00, 0x01, 0x00};
    tarn::ByteReader reader(short_values);
    EXPECT_FALSE(read_u16_table(reader).has_value());
    EXPECT_TRUE(reader.at_end());
}

}  // namespace
}  // namespace block_data
