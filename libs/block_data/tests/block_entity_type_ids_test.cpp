/*
 * Checks the block entity type id lists that block_entity_type_ids picks by protocol number. It
 * covers point lookups of identifiers per version, and which list each protocol range selects,
 * told apart by the list's size and whether it has a bed. It also checks that every list numbers
 * its entries from 0 without gaps and finds only exact full identifiers. A lookup goes through the
 * returned list's find, which yields std::nullopt for a name the version lacks, so an absent type
 * and an unknown name look the same.
 */
#include "block_data/block_entity_type_ids.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace block_data {
namespace {

// Each case pairs a protocol, an identifier and the id expected, or std::nullopt when that version
// has no such type. For example, hanging_sign is absent at 757 and 760 but is 8 from 761 on, where
// mob_spawner moves up to 9.
TEST(BlockEntityTypeIds, LooksUpIdsOfTheClientsVersion) {
    struct Case {
        std::int32_t protocol;
        std::string identifier;
        std::optional<std::int32_t> id;
    };
    for (const Case& c : {
             Case{757, "minecraft:sign", 7},
             Case{757, "minecraft:sculk_sensor", 33},
             Case{757, "minecraft:hanging_sign", std::nullopt},
             Case{766, "minecraft:hanging_sign", 8},
             Case{766, "minecraft:mob_spawner", 9},
             Case{766, "minecraft:decorated_pot", 40},
             Case{773, "minecraft:bed", 25},
             Case{773, "minecraft:shelf", 40},
             Case{773, "minecraft:copper_golem_statue", 48},
             Case{776, "minecraft:bed", std::nullopt},
             Case{776, "minecraft:conduit", 25},
             Case{776, "minecraft:potent_sulfur", 48},
             Case{768, "minecraft:creaking_heart", 10},
             Case{768, "minecraft:piston", 11},
             Case{767, "minecraft:creaking_heart", std::nullopt},
             Case{477, "minecraft:campfire", 31},
             Case{477, "minecraft:beehive", std::nullopt},
             Case{340, "minecraft:bed", std::nullopt},
             Case{340, "minecraft:chest", 1},
             Case{775, "minecraft:unknown_thing", std::nullopt},
             // 1.19.3 and 1.19.4 have hanging signs and chiseled bookshelves, 1.19.4 also
             // suspicious sand and decorated pots: every id from mob_spawner on shifts.
             Case{760, "minecraft:skull", 14},
             Case{760, "minecraft:hanging_sign", std::nullopt},
             Case{761, "minecraft:hanging_sign", 8},
             Case{761, "minecraft:mob_spawner", 9},
             Case{761, "minecraft:skull", 15},
             Case{761, "minecraft:banner", 19},
             Case{761, "minecraft:sculk_shrieker", 36},
             Case{761, "minecraft:chiseled_bookshelf", 37},
             Case{761, "minecraft:calibrated_sculk_sensor", std::nullopt},
             Case{761, "minecraft:decorated_pot", std::nullopt},
             Case{761, "minecraft:suspicious_sand", std::nullopt},
             Case{762, "minecraft:skull", 15},
             Case{762, "minecraft:banner", 19},
             Case{762, "minecraft:chiseled_bookshelf", 37},
             Case{762, "minecraft:suspicious_sand", 38},
             Case{762, "minecraft:decorated_pot", 39},
             Case{762, "minecraft:brushable_block", std::nullopt},
             Case{763, "minecraft:suspicious_sand", std::nullopt},
             Case{763, "minecraft:brushable_block", 39},
             Case{775, "", std::nullopt},
         }) {
        // One loop runs every case, so the protocol and identifier are streamed after a failure to
        // show which case broke.
        EXPECT_EQ(block_entity_type_ids(c.protocol).find(c.identifier), c.id) << c.protocol << " " << c.identifier;
    }
}

// Protocols below 477 and from 776 up, including negatives, INT_MIN and INT_MAX, get a 49-entry
// list without a bed. Between those bounds each range gets its own list, growing from 32 entries
// at 477 to 49 at 773.
TEST(BlockEntityTypeIds, ProtocolRangesSelectTheirList) {
    struct Case {
        std::int32_t protocol;
        std::size_t entries;
        bool has_bed;
    };
    for (const Case& c : {
             Case{INT_MIN, 49, false}, Case{-2, 49, false}, Case{-1, 49, false}, Case{4, 49, false},
             Case{404, 49, false},     Case{476, 49, false}, Case{477, 32, true}, Case{572, 32, true},
             Case{573, 33, true},      Case{754, 33, true},  Case{755, 34, true}, Case{758, 34, true},
             Case{759, 36, true},      Case{760, 36, true},  Case{761, 38, true}, Case{762, 40, true},  Case{763, 41, true}, Case{766, 41, true},
             Case{767, 44, true},      Case{768, 45, true},  Case{769, 45, true}, Case{770, 47, true},
             Case{772, 47, true},      Case{773, 49, true},  Case{775, 49, true}, Case{776, 49, false},
             Case{777, 49, false},     Case{0x40000161, 49, false}, Case{INT_MAX, 49, false},
         }) {
        const BlockEntityTypeIds& ids = block_entity_type_ids(c.protocol);
        EXPECT_EQ(ids.size(), c.entries) << c.protocol;
        EXPECT_EQ(ids.find("minecraft:bed").has_value(), c.has_bed) << c.protocol;
    }
    // Comparing addresses shows that a protocol below the ranges and one far above return the same
    // list object, not two equal lists.
    EXPECT_EQ(&block_entity_type_ids(404), &block_entity_type_ids(0x40000161));
}

// Within a list, each entry's id must equal its position, so ids run 0, 1, 2 and so on with no
// gap. find on each entry's identifier must return that same id, which would fail if two entries
// shared an identifier.
TEST(BlockEntityTypeIds, EveryMapHasIdsWithoutGapsAndFullNamesOnly) {
    for (std::int32_t protocol : {340, 477, 573, 755, 759, 761, 762, 763, 767, 768, 770, 773, 776}) {
        const BlockEntityTypeIds& ids = block_entity_type_ids(protocol);
        std::int32_t expected = 0;
        for (const BlockEntityType& e : ids.entries()) {
            EXPECT_EQ(e.id, expected++) << protocol << " " << e.identifier;
            EXPECT_EQ(ids.find(e.identifier), e.id) << protocol << " " << e.identifier;
        }
        // Every list checked starts with furnace at id 0.
        EXPECT_EQ(ids.entries().front().identifier, "minecraft:furnace");
        // find matches only the exact full identifier: a bare name gets no namespace added, and a
        // trailing space is not trimmed.
        EXPECT_EQ(ids.find("chest"), std::nullopt) << protocol;
        EXPECT_EQ(ids.find("minecraft:chest "), std::nullopt) << protocol;
    }
}

}  // namespace
}  // namespace block_data
