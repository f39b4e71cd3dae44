/*
 * Checks the embedded registry data against tables written out here. It covers which registries
 * each registry group sends and in what order, their entry names and counts, and the NBT document
 * behind each entry. It also covers the dimension numbers, the older codec and dimension-type
 * documents, the plains biome id, the tags and the error codes. A small strict NBT reader parses
 * the embedded documents so their fields can be inspected. kGroups, kCounts and kNames share one
 * group column index, so the order of kGroups must match the column order of every counts row.
 */
#include "minecraft_packets/registry/registry_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace minecraft_packets {
namespace {

using PV = ProtocolVersion;
using Bytes = std::span<const std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// A strict reader of binary NBT, enough to look inside the embedded documents.

struct Nbt {
    // Tag type id as read; it is 0 in the empty Nbt that parse returns on failure.
    std::uint8_t type = 0;
    std::int64_t number = 0;  // Byte, Short, Int, Long
    double real = 0;          // Float, Double
    std::string text;
    // Elements of a list tag, in order.
    std::vector<std::shared_ptr<Nbt>> list;
    // Fields of a compound in document order; get returns the first field with the name, or
    // nullptr.
    std::vector<std::pair<std::string, std::shared_ptr<Nbt>>> fields;

    const Nbt* get(std::string_view name) const {
        for (const auto& [n, v] : fields) {
            if (n == name) return v.get();
        }
        return nullptr;
    }
};

// Reads by moving pos_ through b_ and clears ok_ at the first malformed or missing byte. Once ok_
// is false every later read yields zeros, so ok_ only needs checking at the end.
class NbtReader {
public:
    explicit NbtReader(Bytes b) : b_(b) {}

    // A whole document: a root compound, named (empty name) or nameless, and nothing after it.
    std::optional<Nbt> document(bool nameless) {
        // 10 is the compound tag. The named form follows it with a two-byte name length that must
        // be zero, and any byte left after the root fails the document.
        if (u8() != 10) return std::nullopt;
        if (!nameless && (u8() != 0 || u8() != 0)) return std::nullopt;
        Nbt root = payload(10, 0);
        if (!ok_ || pos_ != b_.size()) return std::nullopt;
        return root;
    }

private:
    // Reading past the end returns 0 and clears ok_ instead of indexing outside b_.
    std::uint8_t u8() {
        if (pos_ >= b_.size()) {
            ok_ = false;
            return 0;
        }
        return b_[pos_++];
    }
    // Big-endian unsigned read of n bytes, the byte order NBT numbers use.
    std::uint64_t be(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | u8();
        return v;
    }
    // Reads a two-byte length, then that many raw bytes. A length running past the end clears ok_
    // and leaves pos_ unmoved.
    std::string str() {
        const std::size_t n = be(2);
        if (!ok_ || b_.size() - pos_ < n) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    // Reads the payload of one tag of the given type, recursing for lists and compounds. Nesting
    // deeper than 64 fails the document, which bounds the recursion.
    Nbt payload(std::uint8_t type, int depth) {
        Nbt t;
        t.type = type;
        if (depth > 64 || !ok_) {
            ok_ = false;
            return t;
        }
        switch (type) {
        // The raw value is cast to the signed width first, so negative numbers sign-extend into
        // number.
        case 1: t.number = static_cast<std::int8_t>(be(1)); break;
        case 2: t.number = static_cast<std::int16_t>(be(2)); break;
        case 3: t.number = static_cast<std::int32_t>(be(4)); break;
        case 4: t.number = static_cast<std::int64_t>(be(8)); break;
        case 5: {
            // Floats and doubles are read as big-endian bits and copied into the floating type.
            const auto bits = static_cast<std::uint32_t>(be(4));
            float f;
            std::memcpy(&f, &bits, 4);
            t.real = f;
            break;
        }
        case 6: {
            const auto bits = be(8);
            std::memcpy(&t.real, &bits, 8);
            break;
        }
        case 7: case 11: case 12: {
            const auto n = static_cast<std::int32_t>(be(4));
            // Byte, int and long arrays (types 7, 11 and 12) are only checked and skipped; their
            // contents are not kept.
            const int width = type == 7 ? 1 : type == 11 ? 4 : 8;
            // The count times the element width must fit in the bytes left, and a negative count
            // fails.
            if (n < 0 || b_.size() - pos_ < static_cast<std::size_t>(n) * width) ok_ = false;
            else pos_ += static_cast<std::size_t>(n) * width;
            break;
        }
        case 8: t.text = str(); break;
        case 9: {
            const std::uint8_t element = u8();
            const auto n = static_cast<std::int32_t>(be(4));
            // A list of end tags (element 0) is allowed only when empty, and element types above
            // 12 are not NBT types.
            if (n < 0 || (element == 0 && n != 0) || element > 12) {
                ok_ = false;
                break;
            }
            for (std::int32_t i = 0; i < n && ok_; ++i) {
                t.list.push_back(std::make_shared<Nbt>(payload(element, depth + 1)));
            }
            break;
        }
        case 10:
            // Fields repeat until an end tag (0); each field is a type byte, a name and a payload.
            for (std::uint8_t id = u8(); ok_ && id != 0; id = u8()) {
                if (id > 12) {
                    ok_ = false;
                    break;
                }
                std::string name = str();
                t.fields.emplace_back(std::move(name), std::make_shared<Nbt>(payload(id, depth + 1)));
            }
            break;
        default: ok_ = false;
        }
        return t;
    }

    Bytes b_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// A failed parse records a test failure and returns an empty Nbt, so later lookups simply find
// nothing.
Nbt parse(Bytes b, bool nameless) {
    auto doc = NbtReader(b).document(nameless);
    EXPECT_TRUE(doc.has_value()) << "not a " << (nameless ? "nameless" : "named") << " NBT document";
    return doc.value_or(Nbt{});
}

// Returns -1 when the field is missing, after recording a failure.
std::int64_t int_field(const Nbt& compound, std::string_view name) {
    const Nbt* v = compound.get(name);
    EXPECT_NE(v, nullptr) << name;
    return v ? v->number : -1;
}

// ---------------------------------------------------------------------------------------------
// The groups that send registry data, in order.

struct GroupColumn {
    const char* label;
    PV key;
};
// Column order for the kCounts rows and the indices used by groups_of; each label matches the
// release of its key.
const GroupColumn kGroups[] = {
    {"1.20.5", PV::V1_20_5}, {"1.21", PV::V1_21},       {"1.21.2", PV::V1_21_2}, {"1.21.4", PV::V1_21_4},
    {"1.21.5", PV::V1_21_5}, {"1.21.6", PV::V1_21_6},   {"1.21.11", PV::V1_21_11}, {"26.1", PV::V26_1},
    {"26.2", PV::V26_2},     {"26.3", PV::V26_3},       {"26.4", PV::V26_4},
};
// Must equal the number of kGroups entries and the width of each counts row.
constexpr int kGroupCount = 11;

// An unknown label records a failure and falls back to column 0.
int group_index(std::string_view label) {
    for (int i = 0; i < kGroupCount; ++i) {
        if (label == kGroups[i].label) return i;
    }
    ADD_FAILURE() << "no group " << label;
    return 0;
}

// "a-b" (inclusive) or a comma list of such ranges.
std::set<int> groups_of(std::string_view spec) {
    // For example "26.1-26.2,26.4" gives columns 7, 8 and 10. Labels have dots but no dashes, so
    // the first dash splits a range.
    std::set<int> out;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        std::string_view part = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        const auto dash = part.find('-');
        const int a = group_index(part.substr(0, dash));
        const int b = dash == std::string_view::npos ? a : group_index(part.substr(dash + 1));
        for (int i = a; i <= b; ++i) out.insert(i);
    }
    return out;
}

// Splits on whitespace, turning the long name strings into words.
std::vector<std::string> split(std::string_view s) {
    std::istringstream in{std::string(s)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Entry counts per registry and group (-1: not sent), in the order the registries are sent.
struct CountRow {
    const char* registry;
    int counts[kGroupCount];
};
// For example, cat_variant at 26.1 holds 11 entries: red plus the ten names that kNames lists for
// 26.1-26.4.
const CountRow kCounts[] = {
    // 1.20.5 1.21 1.21.2 1.21.4 1.21.5 1.21.6 1.21.11 26.1 26.2 26.3 26.4
    {"banner_pattern", {-1, -1, -1, -1, -1, -1, -1, 43, 43, 43, 43}},
    {"block_transformer", {-1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 4}},
    {"cat_sound_variant", {-1, -1, -1, -1, -1, -1, -1, 2, 2, 2, 2}},
    {"cat_variant", {-1, -1, -1, -1, 1, 1, 1, 11, 11, 11, 11}},
    {"chicken_sound_variant", {-1, -1, -1, -1, -1, -1, -1, 2, 2, 2, 2}},
    {"chicken_variant", {-1, -1, -1, -1, 1, 1, 1, 3, 3, 3, 3}},
    {"cow_sound_variant", {-1, -1, -1, -1, -1, -1, -1, 2, 2, 2, 2}},
    {"cow_variant", {-1, -1, -1, -1, 1, 1, 1, 3, 3, 3, 3}},
    {"damage_type", {45, 47, 49, 49, 49, 49, 50, 50, 51, 51, 51}},
    {"dialog", {-1, -1, -1, -1, -1, 3, 3, 3, 3, 3, 3}},
    {"decorated_pot_pattern", {-1, -1, -1, -1, -1, -1, -1, -1, -1, 23, 23}},
    {"dimension_type", {3, 3, 3, 3, 3, 3, 3, 4, 4, 3, 4}},
    {"dispense_behavior", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 27}},
    {"frog_variant", {-1, -1, -1, -1, 1, 1, 1, 3, 3, 3, 3}},
    {"instrument", {-1, -1, -1, -1, -1, -1, -1, 8, 8, 8, 8}},
    {"jukebox_song", {-1, -1, -1, -1, -1, -1, -1, 21, 22, 22, 23}},
    {"painting_variant", {-1, 1, 1, 1, 1, 1, 1, 51, 51, 51, 51}},
    {"pig_sound_variant", {-1, -1, -1, -1, -1, -1, -1, 3, 3, 3, 3}},
    {"pig_variant", {-1, -1, -1, -1, 1, 1, 1, 3, 3, 3, 3}},
    {"timeline", {-1, -1, -1, -1, -1, -1, 4, 4, 4, 4, 4}},
    {"trim_material", {-1, -1, -1, -1, -1, -1, -1, 11, 11, 11, 11}},
    {"wolf_sound_variant", {-1, -1, -1, -1, 1, 1, 1, 7, 7, 7, 7}},
    {"wolf_variant", {1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9}},
    {"world_clock", {-1, -1, -1, -1, -1, -1, -1, 2, 2, 2, 2}},
    {"worldgen/biome", {1, 1, 1, 1, 1, 1, 1, 65, 66, 1, 68}},
    {"zombie_nautilus_variant", {-1, -1, -1, -1, -1, -1, 1, 2, 2, 2, 2}},
};

// Entry names per registry: names with the groups that have them (nullptr: every group that
// sends the registry).
struct NamesRow {
    const char* registry;
    std::vector<std::pair<const char*, const char*>> names;
};
// A registry's names in one column are its unconditional list plus every list whose group spec
// contains that column. For example, dimension_type at 26.3 leaves out overworld_caves, giving the
// 3 in kCounts.
const NamesRow kNames[] = {
    {"banner_pattern",
     {{"base border bricks circle creeper cross curly_border diagonal_left diagonal_right diagonal_up_left "
       "diagonal_up_right flow flower globe gradient gradient_up guster half_horizontal half_horizontal_bottom "
       "half_vertical half_vertical_right mojang piglin rhombus skull small_stripes square_bottom_left "
       "square_bottom_right square_top_left square_top_right straight_cross stripe_bottom stripe_center "
       "stripe_downleft stripe_downright stripe_left stripe_middle stripe_right stripe_top triangle_bottom "
       "triangle_top triangles_bottom triangles_top",
       nullptr}}},
    {"block_transformer", {{"axe hoe shovel", nullptr}, {"honeycomb", "26.4"}}},
    {"cat_sound_variant", {{"classic royal", nullptr}}},
    {"cat_variant",
     {{"red", nullptr},
      {"all_black black british_shorthair calico jellie persian ragdoll siamese tabby white", "26.1-26.4"}}},
    {"chicken_sound_variant", {{"classic picky", nullptr}}},
    {"chicken_variant", {{"temperate", nullptr}, {"cold warm", "26.1-26.4"}}},
    {"cow_sound_variant", {{"classic moody", nullptr}}},
    {"cow_variant", {{"temperate", nullptr}, {"cold warm", "26.1-26.4"}}},
    {"damage_type",
     {{"arrow bad_respawn_point cactus cramming dragon_breath drown dry_out explosion fall falling_anvil "
       "falling_block falling_stalactite fireball fireworks fly_into_wall freeze generic generic_kill hot_floor "
       "in_fire in_wall indirect_magic lava lightning_bolt magic mob_attack mob_attack_no_aggro mob_projectile "
       "on_fire out_of_world outside_border player_attack player_explosion sonic_boom spit stalagmite starve "
       "sting sweet_berry_bush thorns thrown trident unattributed_fireball wither wither_skull",
       nullptr},
      {"campfire wind_charge", "1.21-26.4"},
      {"ender_pearl mace_smash", "1.21.2-26.4"},
      {"spear", "1.21.11-26.4"},
      {"sulfur_cube_hot", "26.2-26.4"}}},
    {"dialog", {{"custom_options quick_actions server_links", nullptr}}},
    {"decorated_pot_pattern",
     {{"angler archer arms_up blade brewer burn danger explorer flow friend guster heart heartbreak howl miner "
       "mourner plenty prize scrape sheaf shelter skull snort",
       nullptr}}},
    {"dimension_type", {{"overworld the_end the_nether", nullptr}, {"overworld_caves", "26.1-26.2,26.4"}}},
    {"dispense_behavior",
     {{"armor_stand boat bone_meal brush carved_pumpkin chest default default_projectile dropper empty_bucket "
       "equipment filled_bucket fire_charge firework_rocket flint_and_steel glass_bottle glowstone honeycomb "
       "minecart potion shears shulker_box spawn_egg thrown_potion tnt wind_charge wither_skeleton_skull",
       nullptr}}},
    {"frog_variant", {{"temperate", nullptr}, {"cold warm", "26.1-26.4"}}},
    {"instrument",
     {{"admire_goat_horn call_goat_horn dream_goat_horn feel_goat_horn ponder_goat_horn seek_goat_horn "
       "sing_goat_horn yearn_goat_horn",
       nullptr}}},
    {"jukebox_song",
     {{"11 13 5 blocks cat chirp creator creator_music_box far lava_chicken mall mellohi otherside pigstep "
       "precipice relic stal strad tears wait ward",
       nullptr},
      {"bounce", "26.2-26.4"},
      {"flurry", "26.4"}}},
    {"painting_variant",
     {{"fire", nullptr},
      {"alban aztec aztec2 backyard baroque bomb bouquet burning_skull bust cavebird changing cotan courbet "
       "creebet dennis donkey_kong earth endboss fern fighters finding graham humble kebab lowmist match "
       "meditative orb owlemons passage pigscene plant pointer pond pool prairie_ride sea skeleton "
       "skull_and_roses stage sunflowers sunset tides unpacked void wanderer wasteland water wind wither",
       "26.1-26.4"}}},
    {"pig_sound_variant", {{"big classic mini", nullptr}}},
    {"pig_variant", {{"temperate", nullptr}, {"cold warm", "26.1-26.4"}}},
    {"timeline", {{"day early_game moon villager_schedule", nullptr}}},
    {"trim_material",
     {{"amethyst copper diamond emerald gold iron lapis netherite quartz redstone resin", nullptr}}},
    {"wolf_sound_variant", {{"classic", nullptr}, {"angry big cute grumpy puglin sad", "26.1-26.4"}}},
    {"wolf_variant",
     {{"pale", nullptr}, {"ashen black chestnut rusty snowy spotted striped woods", "26.1-26.4"}}},
    {"world_clock", {{"overworld the_end", nullptr}}},
    {"worldgen/biome",
     {{"plains", nullptr},
      {"badlands bamboo_jungle basalt_deltas beach birch_forest cherry_grove cold_ocean crimson_forest "
       "dark_forest deep_cold_ocean deep_dark deep_frozen_ocean deep_lukewarm_ocean deep_ocean desert "
       "dripstone_caves end_barrens end_highlands end_midlands eroded_badlands flower_forest forest frozen_ocean "
       "frozen_peaks frozen_river grove ice_spikes jagged_peaks jungle lukewarm_ocean lush_caves mangrove_swamp "
       "meadow mushroom_fields nether_wastes ocean old_growth_birch_forest old_growth_pine_taiga "
       "old_growth_spruce_taiga pale_garden river savanna savanna_plateau small_end_islands snowy_beach "
       "snowy_plains snowy_slopes snowy_taiga soul_sand_valley sparse_jungle stony_peaks stony_shore "
       "sunflower_plains swamp taiga the_end the_void warm_ocean warped_forest windswept_forest "
       "windswept_gravelly_hills windswept_hills windswept_savanna wooded_badlands",
       "26.1-26.2,26.4"},
      {"sulfur_caves", "26.2,26.4"},
      {"dappled_forest ice_caves", "26.4"}}},
    {"zombie_nautilus_variant", {{"temperate", nullptr}, {"warm", "26.1-26.4"}}},
};

// A missing registry records a failure and returns the first row, so the comparison that follows
// also fails.
const NamesRow& names_of(std::string_view registry) {
    for (const NamesRow& row : kNames) {
        if (registry == row.registry) return row;
    }
    ADD_FAILURE() << "no names for " << registry;
    return kNames[0];
}

// The names the registry has in group g, in ascending byte order.
std::vector<std::string> expected_names(std::string_view registry, int g) {
    // Names get the minecraft: prefix before sorting, so the order is the byte order of the full
    // identifiers.
    std::vector<std::string> out;
    for (const auto& [list, only] : names_of(registry).names) {
        if (only && !groups_of(only).count(g)) continue;
        for (auto& w : split(list)) out.push_back("minecraft:" + w);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An error records a failure and yields an empty span.
std::span<const Registry> registries_of(PV v) {
    auto r = registry_data_for_version(v);
    EXPECT_TRUE(r.has_value()) << v;
    return r.has_value() ? *r : std::span<const Registry>{};
}

// Linear search by full identifier; returns nullptr when the list has no such registry.
const Registry* find_registry(std::span<const Registry> list, std::string_view id) {
    for (const Registry& r : list) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

// Index of the entry in the registry list, which the dimension and biome ids are checked against;
// -1 when absent.
std::int32_t position_of(const Registry& r, std::string_view entry) {
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        if (r.entries[i].id == entry) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Registry lists

TEST(RegistryData, EveryGroupSendsThePartsRegistriesInRowOrderWithTheirCounts) {
    // The registry ids must come in the order of the rows that have a count in this column; after
    // that, each registry's entry count is checked.
    for (int g = 0; g < kGroupCount; ++g) {
        SCOPED_TRACE(kGroups[g].label);
        std::vector<std::string> expected_order;
        for (const CountRow& row : kCounts) {
            if (row.counts[g] >= 0) expected_order.push_back(std::string("minecraft:") + row.registry);
        }
        std::vector<std::string> got_order;
        for (const Registry& r : registries_of(kGroups[g].key)) got_order.emplace_back(r.id);
        EXPECT_EQ(got_order, expected_order);

        for (const CountRow& row : kCounts) {
            if (row.counts[g] < 0) continue;
            const Registry* r = find_registry(registries_of(kGroups[g].key), std::string("minecraft:") + row.registry);
            ASSERT_NE(r, nullptr) << row.registry;
            EXPECT_EQ(static_cast<int>(r->entries.size()), row.counts[g]) << row.registry;
        }
    }
}

TEST(RegistryData, EntriesAreTheNamedOnesInByteOrder) {
    for (int g = 0; g < kGroupCount; ++g) {
        for (const Registry& r : registries_of(kGroups[g].key)) {
            SCOPED_TRACE(std::string(kGroups[g].label) + " " + std::string(r.id));
            std::vector<std::string> got;
            for (const RegistryEntry& e : r.entries) got.emplace_back(e.id);
            // substr(10) drops the minecraft: prefix to find the row in kNames.
            EXPECT_EQ(got, expected_names(r.id.substr(10), g));
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        }
    }
}

TEST(RegistryData, EveryEntryCarriesOneNamelessCompound) {
    std::size_t documents = 0;
    for (const GroupColumn& group : kGroups) {
        for (const Registry& r : registries_of(group.key)) {
            for (const RegistryEntry& e : r.entries) {
                SCOPED_TRACE(std::string(group.label) + " " + std::string(e.id));
                // Each document must start with the compound tag 0x0A and parse as one whole
                // nameless document.
                ASSERT_FALSE(e.data.empty());
                EXPECT_EQ(e.data[0], 0x0A);
                EXPECT_TRUE(NbtReader(e.data).document(/*nameless=*/true).has_value());
                ++documents;
            }
        }
    }
    // More than 1000 documents across all groups shows the loops actually reached the data.
    EXPECT_GT(documents, 1000u);
}

TEST(RegistryData, DocumentsAreWrittenInTheNetworkFormAsTheyAre) {
    // An empty compound without a root name.
    const Registry* clocks = find_registry(registries_of(PV::V26_1), "minecraft:world_clock");
    // entries[0] exists because world_clock is sent with two entries at 26.1.
    ASSERT_NE(clocks, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(clocks->entries[0].data.begin(), clocks->entries[0].data.end()),
              (std::vector<std::uint8_t>{0x0A, 0x00}));
    // One string field: tag 8, name length 8, "asset_id", value length 32, the value, end.
    const Registry* pots = find_registry(registries_of(PV::V26_3), "minecraft:decorated_pot_pattern");
    ASSERT_NE(pots, nullptr);
    std::vector<std::uint8_t> angler = {0x0A, 0x08, 0x00, 0x08};
    for (char c : std::string_view("asset_id")) angler.push_back(static_cast<std::uint8_t>(c));
    angler.insert(angler.end(), {0x00, 0x20});
    for (char c : std::string_view("minecraft:angler_pottery_pattern")) angler.push_back(static_cast<std::uint8_t>(c));
    angler.push_back(0x00);
    // angler comes first because entries are in byte order.
    EXPECT_EQ(pots->entries[0].id, "minecraft:angler");
    EXPECT_EQ(std::vector<std::uint8_t>(pots->entries[0].data.begin(), pots->entries[0].data.end()), angler);
}

TEST(RegistryData, VersionsOfAGroupShareItsListAndOlderKeysHoldNone) {
    const auto v1_21_6 = registries_of(PV::V1_21_6);
    // Versions in one registry group return views of the same storage, so their data pointers are
    // equal; 1.21.11 is a group of its own.
    EXPECT_EQ(registries_of(PV::V1_21_7).data(), v1_21_6.data());
    EXPECT_EQ(registries_of(PV::V1_21_9).data(), v1_21_6.data());
    EXPECT_NE(registries_of(PV::V1_21_11).data(), v1_21_6.data());
    // These versions succeed but hold an empty list.
    for (PV v : {PV::V1_16, PV::V1_16_1, PV::V1_19_3, PV::V1_20_2, PV::V1_20_3}) {
        EXPECT_TRUE(registries_of(v).empty()) << v;
    }
    // Built once: a second lookup hands out the same views.
    EXPECT_EQ(registries_of(PV::V26_1).data(), registries_of(PV::V26_1).data());
}

TEST(RegistryData, FirstEntriesOf1_20_5AreTheDocumentsOfTheirNames) {
    const auto list = registries_of(PV::V1_20_5);
    // Column 0 sends damage_type, dimension_type, wolf_variant and worldgen/biome in that order,
    // so index 2 is wolf_variant with its single entry, pale.
    ASSERT_EQ(list.size(), 4u);
    const Nbt pale = parse(list[2].entries[0].data, true);
    EXPECT_EQ(list[2].entries[0].id, "minecraft:pale");
    ASSERT_NE(pale.get("wild_texture"), nullptr);
    EXPECT_EQ(pale.get("wild_texture")->text, "minecraft:entity/wolf/wolf");
    // From 1.21.5 the wolf variants carry their textures in "assets".
    const Registry* wolves = find_registry(registries_of(PV::V1_21_5), "minecraft:wolf_variant");
    ASSERT_NE(wolves, nullptr);
    EXPECT_NE(parse(wolves->entries[0].data, true).get("assets"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Dimension data and the documents that must agree with it

struct DimensionCase {
    // Version key and the dimension index asked for, followed by the expected type identifier,
    // heights, and the value both id and id_byte must hold.
    PV key;
    std::int32_t index;
    const char* type;
    std::int32_t height, min_y, id;
};

TEST(DimensionData, ThePartsNumbersForEveryGroup) {
    // The id is the type's position in its group's list. At 26.1, overworld_caves sorts before
    // the_end, pushing the_end to 2 and the_nether to 3. At 26.3 there is no overworld_caves, so
    // the_end is 1. Indices 7 and -1 fall back to the nether.
    const DimensionCase cases[] = {
        {PV::V1_16, 0, "minecraft:overworld", 256, 0, 0},
        {PV::V1_16, 1, "minecraft:the_end", 256, 0, 2},
        {PV::V1_16, 2, "minecraft:the_nether", 256, 0, 3},
        {PV::V1_21, 2, "minecraft:the_nether", 256, 0, 2},
        {PV::V1_21_4, 0, "minecraft:overworld", 256, 0, 0},
        {PV::V1_21_5, 0, "minecraft:overworld", 384, -64, 0},
        {PV::V1_21_5, 1, "minecraft:the_end", 256, 0, 1},
        {PV::V26_1, 1, "minecraft:the_end", 256, 0, 2},
        {PV::V26_1, 2, "minecraft:the_nether", 256, 0, 3},
        {PV::V26_3, 1, "minecraft:the_end", 256, 0, 1},
        {PV::V26_4, 7, "minecraft:the_nether", 256, 0, 3},
        {PV::V26_4, -1, "minecraft:the_nether", 256, 0, 3},
    };
    for (const DimensionCase& c : cases) {
        auto d = dimension_data_for_version(c.key, c.index);
        ASSERT_TRUE(d.has_value()) << c.key;
        EXPECT_EQ(d->dimension_type, c.type) << c.key << " " << c.index;
        EXPECT_EQ(d->height, c.height) << c.key << " " << c.index;
        EXPECT_EQ(d->min_y, c.min_y) << c.key << " " << c.index;
        EXPECT_EQ(d->id, c.id) << c.key << " " << c.index;
        EXPECT_EQ(d->id_byte, c.id) << c.key << " " << c.index;
    }
}

TEST(DimensionData, IdentifierOfAnIndex) {
    // Index 0 is the overworld and 1 is the end; the other values tried here, 2, 3 and -5, all
    // give the nether.
    EXPECT_EQ(dimension_identifier(0), "minecraft:overworld");
    EXPECT_EQ(dimension_identifier(1), "minecraft:the_end");
    EXPECT_EQ(dimension_identifier(2), "minecraft:the_nether");
    EXPECT_EQ(dimension_identifier(3), "minecraft:the_nether");
    EXPECT_EQ(dimension_identifier(-5), "minecraft:the_nether");
}

// The heights the client reads from a dimension type document, checked against the dimension
// data of its group (the nether's logical height is 128).
void expect_heights(const Nbt& element, const DimensionData& d, bool has_height) {
    // Documents without height and min_y, as in the 1.16 codec, are checked only for
    // logical_height.
    if (has_height) {
        EXPECT_EQ(int_field(element, "height"), d.height);
        EXPECT_EQ(int_field(element, "min_y"), d.min_y);
    }
    const std::int64_t logical = d.dimension_type == "minecraft:the_nether" ? 128 : d.height;
    EXPECT_EQ(int_field(element, "logical_height"), logical);
}

TEST(DimensionData, RegistryListsPlaceAndSizeTheDimensionTypesAsTheDataSays) {
    for (const GroupColumn& group : kGroups) {
        SCOPED_TRACE(group.label);
        const Registry* types = find_registry(registries_of(group.key), "minecraft:dimension_type");
        ASSERT_NE(types, nullptr);
        for (std::int32_t index : {0, 1, 2}) {
            auto d = dimension_data_for_version(group.key, index);
            ASSERT_TRUE(d.has_value());
            // Each type must sit at the position the dimension data gives as its id, and its
            // document must carry the matching heights.
            const std::int32_t at = position_of(*types, d->dimension_type);
            ASSERT_EQ(at, d->id) << d->dimension_type;
            expect_heights(parse(types->entries[at].data, true), *d, true);
        }
    }
}

// The "value" list of one registry inside a codec document.
std::vector<std::pair<std::string, std::int64_t>> codec_ids(const Nbt& codec, std::string_view registry) {
    // Checks that the registry's type field names the registry itself, then collects each value
    // entry's name and id in list order.
    std::vector<std::pair<std::string, std::int64_t>> out;
    const Nbt* reg = codec.get(registry);
    EXPECT_NE(reg, nullptr) << registry;
    if (!reg) return out;
    EXPECT_EQ(reg->get("type") ? reg->get("type")->text : "", registry);
    const Nbt* value = reg->get("value");
    EXPECT_NE(value, nullptr);
    if (!value) return out;
    for (const auto& e : value->list) out.emplace_back(e->get("name")->text, e->get("id")->number);
    return out;
}

// Returns the element compound of the value entry with that name, or nullptr when the registry,
// its value list or the entry is missing.
const Nbt* codec_element(const Nbt& codec, std::string_view registry, std::string_view name) {
    const Nbt* reg = codec.get(registry);
    if (!reg || !reg->get("value")) return nullptr;
    for (const auto& e : reg->get("value")->list) {
        if (e->get("name") && e->get("name")->text == name) return e->get("element");
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Codec documents

TEST(RegistryCodec, KeysAndRootForms) {
    // Only these ten versions have a codec. The bool marks a nameless root, which only 1.20.2
    // uses.
    const std::map<PV, bool> keys = {  // key -> nameless root
        {PV::V1_16, false},   {PV::V1_16_2, false}, {PV::V1_17, false}, {PV::V1_18, false}, {PV::V1_18_2, false},
        {PV::V1_19, false},   {PV::V1_19_1, false}, {PV::V1_19_4, false}, {PV::V1_20, false},
        {PV::V1_20_2, true},
    };
    for (PV v : supported_protocol_versions()) {
        auto codec = registry_codec_for_version(v);
        const auto it = keys.find(v);
        if (it == keys.end()) {
            ASSERT_FALSE(codec.has_value()) << v;
            EXPECT_EQ(codec.error(), RegistryError::CodecVersion);
            continue;
        }
        ASSERT_TRUE(codec.has_value()) << v;
        const Bytes b = *codec;
        ASSERT_GE(b.size(), 4u);
        EXPECT_EQ(b[0], 0x0A) << v;
        if (it->second) {
            // Without a root name, the second byte is already the first field's tag.
            EXPECT_NE(b[1], 0x00) << v << ": the 1.20.2 codec has no root name";
        } else {
            EXPECT_EQ(b[1], 0x00) << v;
            EXPECT_EQ(b[2], 0x00) << v;
        }
        EXPECT_TRUE(NbtReader(b).document(it->second).has_value()) << v;
    }
    // The first registry behind the root: tag 10 and the 21-byte name "minecraft:damage_type",
    // after an empty root name up to 1.20.1 and right after the root tag in 1.20.2.
    const std::vector<std::uint8_t> named = {0x0A, 0x00, 0x00, 0x0A, 0x00, 0x15, 'm'};
    const std::vector<std::uint8_t> nameless = {0x0A, 0x0A, 0x00, 0x15, 'm'};
    const Bytes v1_20 = *registry_codec_for_version(PV::V1_20);
    const Bytes v1_20_2 = *registry_codec_for_version(PV::V1_20_2);
    EXPECT_EQ(std::vector<std::uint8_t>(v1_20.begin(), v1_20.begin() + 7), named);
    EXPECT_EQ(std::vector<std::uint8_t>(v1_20_2.begin(), v1_20_2.begin() + 5), nameless);
    // The two extra bytes are the empty root name's length field.
    EXPECT_EQ(v1_20.size(), v1_20_2.size() + 2);
    // 1.16.2, 1.17 and 1.18 share one document.
    EXPECT_EQ(registry_codec_for_version(PV::V1_17)->data(), registry_codec_for_version(PV::V1_16_2)->data());
    EXPECT_EQ(registry_codec_for_version(PV::V1_18)->data(), registry_codec_for_version(PV::V1_16_2)->data());
}

TEST(RegistryCodec, The1_16DimensionListOrderAndHeights) {
    const Nbt codec = parse(*registry_codec_for_version(PV::V1_16), false);
    // The 1.16 codec has one field, dimension, a list of four entries. expect_heights indexes that
    // list by id, so id is a position in this list.
    ASSERT_EQ(codec.fields.size(), 1u);
    const Nbt* dims = codec.get("dimension");
    ASSERT_NE(dims, nullptr);
    std::vector<std::string> names;
    for (const auto& d : dims->list) names.push_back(d->get("name")->text);
    EXPECT_EQ(names, (std::vector<std::string>{"minecraft:overworld", "minecraft:overworld_caves",
                                               "minecraft:the_end", "minecraft:the_nether"}));
    for (std::int32_t index : {0, 1, 2}) {
        auto d = *dimension_data_for_version(PV::V1_16, index);
        expect_heights(*dims->list.at(d.id), d, false);
    }
}

TEST(RegistryCodec, RegistriesIdsAndHeightsFrom1_16_2To1_20_2) {
    struct Case {
        PV key;
        std::size_t damage_types;  // 0: no damage_type registry
    };
    const Case cases[] = {{PV::V1_16_2, 0}, {PV::V1_18_2, 0}, {PV::V1_19, 0},    {PV::V1_19_1, 0},
                          {PV::V1_19_4, 42}, {PV::V1_20, 44}, {PV::V1_20_2, 44}};
    using Ids = std::vector<std::pair<std::string, std::int64_t>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.key));
        // Only the 1.20.2 codec has a nameless root.
        const Nbt codec = parse(*registry_codec_for_version(c.key), c.key == PV::V1_20_2);
        std::vector<std::string> registries;
        for (const auto& [name, _] : codec.fields) registries.push_back(name);
        std::vector<std::string> expected = {"minecraft:dimension_type", "minecraft:worldgen/biome"};
        // damage_type leads from 1.19.4 on, and chat_type leads only in 1.19.
        if (c.damage_types) expected.insert(expected.begin(), "minecraft:damage_type");
        if (c.key == PV::V1_19) expected.insert(expected.begin(), "minecraft:chat_type");
        EXPECT_EQ(registries, expected);
        EXPECT_EQ(codec_ids(codec, "minecraft:dimension_type"),
                  (Ids{{"minecraft:overworld", 0}, {"minecraft:the_end", 1}, {"minecraft:the_nether", 2}}));
        EXPECT_EQ(codec_ids(codec, "minecraft:worldgen/biome"), (Ids{{"minecraft:plains", 0}}));
        if (c.damage_types) {
            const Ids damage = codec_ids(codec, "minecraft:damage_type");
            ASSERT_EQ(damage.size(), c.damage_types);
            // Damage type ids must run 0, 1, 2 and so on in list order.
            for (std::size_t i = 0; i < damage.size(); ++i) EXPECT_EQ(damage[i].second, static_cast<std::int64_t>(i));
        }
        for (std::int32_t index : {0, 1, 2}) {
            auto d = *dimension_data_for_version(c.key, index);
            const Nbt* element = codec_element(codec, "minecraft:dimension_type", d.dimension_type);
            ASSERT_NE(element, nullptr);
            expect_heights(*element, d, true);
        }
    }
}

// 1.19 clients look up the chat type of every system message: the codec carries the game's own
// chat types with the system message at 1 and the game-info line at 2.
TEST(RegistryCodec, ChatTypesOf1_19) {
    using Ids = std::vector<std::pair<std::string, std::int64_t>>;
    // Codecs are looked up by registry group, so the group of 1.19 is asked for.
    const Nbt codec = parse(*registry_codec_for_version(registry_version_group(PV::V1_19)), false);
    const Ids ids = codec_ids(codec, "minecraft:chat_type");
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(Ids(ids.begin(), ids.begin() + 3),
              (Ids{{"minecraft:chat", 0}, {"minecraft:system", 1}, {"minecraft:game_info", 2}}));
    for (PV v : {PV::V1_19_1, PV::V1_19_3}) {
        const Nbt later = parse(*registry_codec_for_version(registry_version_group(v)), false);
        // From 1.19.1 the codec carries no chat_type registry.
        EXPECT_EQ(later.get("minecraft:chat_type"), nullptr) << v;
    }
}

TEST(DimensionTypeDocuments, KeysDocumentsAndHeights) {
    // Only these four versions have dimension type documents; every other version must return
    // DimensionTypeVersion.
    const std::set<PV> keys = {PV::V1_16_2, PV::V1_17, PV::V1_18, PV::V1_18_2};
    for (PV v : supported_protocol_versions()) {
        auto doc = dimension_type_nbt_for_version(v, 0);
        if (!keys.count(v)) {
            ASSERT_FALSE(doc.has_value()) << v;
            EXPECT_EQ(doc.error(), RegistryError::DimensionTypeVersion);
            continue;
        }
        // Index 9 is accepted too. It is checked against the dimension data for 9 and the codec
        // entry that dimension_identifier(9) names.
        for (std::int32_t index : {0, 1, 2, 9}) {
            auto bytes = dimension_type_nbt_for_version(v, index);
            ASSERT_TRUE(bytes.has_value());
            const Nbt element = parse(*bytes, /*nameless=*/false);
            expect_heights(element, *dimension_data_for_version(v, index), true);
            // The same settings as the codec of the group carries for that dimension.
            const Nbt codec = parse(*registry_codec_for_version(v), false);
            const Nbt* in_codec = codec_element(codec, "minecraft:dimension_type", dimension_identifier(index));
            ASSERT_NE(in_codec, nullptr);
            EXPECT_EQ(element.fields.size(), in_codec->fields.size());
            EXPECT_EQ(element.get("effects")->text, in_codec->get("effects")->text);
        }
        const Nbt end = parse(*dimension_type_nbt_for_version(v, 1), false);
        // The end carries fixed_time, and the overworld does not.
        EXPECT_NE(end.get("fixed_time"), nullptr) << v;
        EXPECT_EQ(parse(*dimension_type_nbt_for_version(v, 0), false).get("fixed_time"), nullptr) << v;
    }
    // 1.18.2 names its infiniburn blocks by tag.
    EXPECT_EQ(parse(*dimension_type_nbt_for_version(PV::V1_18_2, 0), false).get("infiniburn")->text,
              "#minecraft:infiniburn_overworld");
    // Up to 1.18 the same value has no # prefix.
    EXPECT_EQ(parse(*dimension_type_nbt_for_version(PV::V1_18, 0), false).get("infiniburn")->text,
              "minecraft:infiniburn_overworld");
}

TEST(DimensionTypeDocuments, CarryExactlyTheDimensionTypeSettings) {
    // These fifteen settings are in every document, with fixed_time added for the end and the
    // nether. The names are compared sorted, so their order in the document does not matter.
    const std::vector<std::string> settings = split(
        "ambient_light bed_works coordinate_scale effects has_ceiling has_raids has_skylight height infiniburn "
        "logical_height min_y natural piglin_safe respawn_anchor_works ultrawarm");
    for (PV v : {PV::V1_16_2, PV::V1_17, PV::V1_18, PV::V1_18_2}) {
        // The end and the nether fix the time of day; the overworld does not.
        for (const auto& [index, fixed_time] : {std::pair{0, false}, std::pair{1, true}, std::pair{2, true}}) {
            const Nbt element = parse(*dimension_type_nbt_for_version(v, index), /*nameless=*/false);
            std::vector<std::string> names;
            for (const auto& [name, _] : element.fields) names.push_back(name);
            std::sort(names.begin(), names.end());
            std::vector<std::string> expected = settings;
            if (fixed_time) expected.push_back("fixed_time");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected) << v << " " << index;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Plains biome id

TEST(BiomeId, PlainsPerGroupMatchesItsPositionInTheRegistries) {
    // Plains is 0 where it is the first or only biome, 40 at 26.1 and 26.2, and 42 at 26.4.
    // Versions not listed here, such as 1.16, must return BiomeVersion.
    const std::map<PV, std::int32_t> expected = {
        {PV::V1_16_2, 0}, {PV::V1_17, 0},   {PV::V1_18, 0},   {PV::V1_18_2, 0}, {PV::V1_19, 0},
        {PV::V1_19_1, 0}, {PV::V1_19_4, 0}, {PV::V1_20, 0},   {PV::V1_20_2, 0}, {PV::V1_20_5, 0}, {PV::V1_21, 0},
        {PV::V1_21_2, 0}, {PV::V1_21_4, 0}, {PV::V1_21_5, 0}, {PV::V1_21_6, 0}, {PV::V1_21_11, 0},
        {PV::V26_1, 40},  {PV::V26_2, 40},  {PV::V26_3, 0},   {PV::V26_4, 42},
    };
    for (PV v : supported_protocol_versions()) {
        auto id = biome_id_for_version(v, "minecraft:plains");
        const auto it = expected.find(v);
        if (it == expected.end()) {
            ASSERT_FALSE(id.has_value()) << v;
            EXPECT_EQ(id.error(), RegistryError::BiomeVersion) << v;
            continue;
        }
        ASSERT_TRUE(id.has_value()) << v;
        EXPECT_EQ(*id, it->second) << v;
        // From 1.20.5 the id must equal plains' position in the registry list; before that, it
        // must equal the id of the first biome in the codec.
        if (v >= PV::V1_20_5) {
            const Registry* biomes = find_registry(registries_of(v), "minecraft:worldgen/biome");
            ASSERT_NE(biomes, nullptr);
            EXPECT_EQ(position_of(*biomes, "minecraft:plains"), *id) << v;
        } else {
            const Nbt codec = parse(*registry_codec_for_version(v), v == PV::V1_20_2);
            EXPECT_EQ(codec_ids(codec, "minecraft:worldgen/biome").at(0).second, *id) << v;
        }
    }
}

TEST(BiomeId, TheIdentifierIsCheckedFirst) {
    // An unknown identifier gives UnknownBiome even for versions with no biome ids at all, so the
    // identifier is checked before the version.
    for (PV v : {PV::V1_16, PV::V26_1, PV::Unsupported}) {
        for (std::string_view biome : {"minecraft:desert", "plains", "other:plains", ""}) {
            auto id = biome_id_for_version(v, biome);
            ASSERT_FALSE(id.has_value());
            EXPECT_EQ(id.error(), RegistryError::UnknownBiome) << v << " " << biome;
        }
    }
    // A known identifier on a version without ids gives BiomeVersion.
    EXPECT_EQ(biome_id_for_version(PV::V1_16, "minecraft:plains").error(), RegistryError::BiomeVersion);

    // The Identifier overload accepts minecraft_identifier("plains"), while the bare string
    // "plains" above is rejected. A namespace other than minecraft is unknown.
    EXPECT_EQ(*biome_id_for_version(PV::V26_4, tarn::minecraft_identifier("plains")), 42);
    EXPECT_EQ(biome_id_for_version(PV::V26_4, tarn::Identifier{"other", "plains"}).error(), RegistryError::UnknownBiome);
    EXPECT_EQ(biome_id_for_version(PV::V1_16, tarn::minecraft_identifier("desert")).error(), RegistryError::UnknownBiome);
}

// ---------------------------------------------------------------------------------------------
// Tags

TEST(Tags, RegistriesAndTagCountsPerGroup) {
    using Counts = std::vector<std::pair<std::string, std::size_t>>;
    // 1.21.5 returns an empty list rather than an error. From 1.21.6 the tag registries appear in
    // the listed order with these tag counts.
    const std::pair<PV, Counts> cases[] = {
        {PV::V1_21_5, {}},
        {PV::V1_21_6, {{"damage_type", 0}, {"dialog", 2}}},
        {PV::V1_21_7, {{"damage_type", 0}, {"dialog", 2}}},
        {PV::V1_21_9, {{"damage_type", 0}, {"dialog", 2}}},
        {PV::V1_21_11, {{"damage_type", 0}, {"dialog", 2}, {"timeline", 4}}},
        {PV::V26_1, {{"banner_pattern", 11}, {"damage_type", 33}, {"dialog", 2}, {"timeline", 4}}},
        // The block, entity_type and item tags of 26.2 and later are not embedded.
        {PV::V26_2, {{"banner_pattern", 11}, {"damage_type", 34}, {"dialog", 2}, {"timeline", 4}}},
        {PV::V26_3, {{"banner_pattern", 11}, {"damage_type", 36}, {"dialog", 2}, {"timeline", 4}}},
        {PV::V26_4, {{"banner_pattern", 11}, {"damage_type", 38}, {"dialog", 2}, {"timeline", 4}}},
    };
    for (const auto& [v, expected] : cases) {
        auto tags = secondary_registry_data_for_version(v);
        ASSERT_TRUE(tags.has_value()) << v;
        Counts got;
        // substr(10) strips minecraft:, so the ids compare against the short names listed.
        for (const TagRegistry& t : *tags) got.emplace_back(std::string(t.id.substr(10)), t.tags.size());
        EXPECT_EQ(got, expected) << v;
        // Every tag registry id must begin with the prefix that substr(10) removes.
        for (const TagRegistry& t : *tags) EXPECT_EQ(t.id.substr(0, 10), "minecraft:");
    }
}

TEST(Tags, DamageTypeTagNamesPerGroup) {
    // The tags of 26.1, then those added later with the groups that have them.
    const char* const first =
        "always_hurts_ender_dragons always_kills_armor_stands always_most_significant_fall "
        "always_triggers_silverfish avoids_guardian_thorns burn_from_stepping burns_armor_stands bypasses_armor "
        "bypasses_effects bypasses_enchantments bypasses_invulnerability bypasses_resistance bypasses_shield "
        "bypasses_wolf_armor can_break_armor_stand damages_helmet ignites_armor_stands is_drowning is_explosion "
        "is_fall is_fire is_freezing is_lightning is_player_attack is_projectile mace_smash no_anger no_impact "
        "no_knockback panic_causes panic_environmental_causes witch_resistant_to wither_immune_to";
    const std::pair<const char*, const char*> later[] = {
        {"sulfur_cube_with_block_immune_to", "26.2-26.4"},
        {"bypasses_cooldown no_wolf_retaliation", "26.3-26.4"},
        {"cannot_hurt_perching_ender_dragon no_hurt_sound", "26.4"},
    };
    // Starts at the 1.21.6 column. Columns before 26.1 expect no names, matching their damage_type
    // tag registry with zero tags.
    for (int g = group_index("1.21.6"); g < kGroupCount; ++g) {
        std::set<std::string> expected;
        // For example, 26.3 expects the 33 first names, sulfur_cube_with_block_immune_to, and the
        // two names added at 26.3: 36 in all, as in the counts test.
        if (g >= group_index("26.1")) {
            for (const auto& w : split(first)) expected.insert("minecraft:" + w);
            for (const auto& [names, groups] : later) {
                if (!groups_of(groups).count(g)) continue;
                for (const auto& w : split(names)) expected.insert("minecraft:" + w);
            }
        }
        std::set<std::string> got;
        std::size_t count = 0;
        auto tags = secondary_registry_data_for_version(kGroups[g].key);
        ASSERT_TRUE(tags.has_value()) << kGroups[g].label;
        for (const TagRegistry& t : *tags) {
            if (t.id != "minecraft:damage_type") continue;
            for (const Tag& tag : t.tags) {
                got.emplace(tag.name);
                ++count;
            }
        }
        EXPECT_EQ(got, expected) << kGroups[g].label;
        // The set collapses duplicates, so comparing the raw count catches a tag listed twice.
        EXPECT_EQ(count, expected.size()) << kGroups[g].label << ": a tag named twice";
    }
}

// Tag name -> member entry names, for one registry of one group.
std::map<std::string, std::vector<std::string>> members(PV v, std::string_view registry) {
    // Tag ids are positions in the same group's registry list. Each id must be in range, and
    // in-range ids become entry names without the prefix.
    std::map<std::string, std::vector<std::string>> out;
    const Registry* reg = find_registry(registries_of(v), registry);
    EXPECT_NE(reg, nullptr) << registry;
    const auto tags = secondary_registry_data_for_version(v);
    EXPECT_TRUE(tags.has_value()) << v;
    for (const TagRegistry& t : tags.value_or(std::span<const TagRegistry>{})) {
        if (t.id != registry) continue;
        for (const Tag& tag : t.tags) {
            auto& list = out[std::string(tag.name)];
            // An out-of-range id records failures but is left out of the member list.
            for (std::int32_t id : tag.ids) {
                EXPECT_GE(id, 0);
                EXPECT_LT(static_cast<std::size_t>(id), reg ? reg->entries.size() : 0u);
                if (reg && id >= 0 && static_cast<std::size_t>(id) < reg->entries.size()) {
                    list.emplace_back(reg->entries[id].id.substr(10));
                }
            }
        }
    }
    return out;
}

TEST(Tags, ContentsNameEntriesOfTheSameGroup) {
    using Members = std::map<std::string, std::vector<std::string>>;
    // The dialog tags exist but list no members.
    const Members dialog = {{"minecraft:pause_screen_additions", {}}, {"minecraft:quick_actions", {}}};
    const Members timeline = {{"minecraft:universal", {"villager_schedule"}},
                              {"minecraft:in_nether", {"villager_schedule"}},
                              {"minecraft:in_end", {"villager_schedule"}},
                              {"minecraft:in_overworld", {"villager_schedule", "day", "moon", "early_game"}}};
    for (PV v : {PV::V1_21_6, PV::V1_21_11, PV::V26_1, PV::V26_4}) {
        EXPECT_EQ(members(v, "minecraft:dialog"), dialog) << v;
    }
    for (PV v : {PV::V1_21_11, PV::V26_1, PV::V26_2, PV::V26_3, PV::V26_4}) {
        EXPECT_EQ(members(v, "minecraft:timeline"), timeline) << v;
    }
    for (PV v : {PV::V26_1, PV::V26_2, PV::V26_3, PV::V26_4}) {
        const Members banners = members(v, "minecraft:banner_pattern");
        ASSERT_EQ(banners.size(), 11u);
        EXPECT_EQ(banners.at("minecraft:pattern_item/bordure_indented"), std::vector<std::string>{"curly_border"});
        EXPECT_EQ(banners.at("minecraft:pattern_item/field_masoned"), std::vector<std::string>{"bricks"});
        EXPECT_EQ(banners.at("minecraft:pattern_item/globe"), std::vector<std::string>{"globe"});
        const auto& free = banners.at("minecraft:no_item_required");
        // 32 patterns need no item; base and curly_border are not among them.
        EXPECT_EQ(free.size(), 32u);
        EXPECT_EQ(std::count(free.begin(), free.end(), "base"), 0);
        EXPECT_EQ(std::count(free.begin(), free.end(), "curly_border"), 0);
        EXPECT_EQ(std::count(free.begin(), free.end(), "border"), 1);

        const Members damage = members(v, "minecraft:damage_type");
        EXPECT_EQ(damage.at("minecraft:is_drowning"), std::vector<std::string>{"drown"});
        EXPECT_EQ(damage.at("minecraft:mace_smash"), std::vector<std::string>{"mace_smash"});
        // A tag naming another tag holds that tag's members.
        EXPECT_EQ(damage.at("minecraft:always_hurts_ender_dragons"), damage.at("minecraft:is_explosion"));
    }
    const Members later = members(PV::V26_4, "minecraft:damage_type");
    for (const char* name : {"minecraft:sulfur_cube_with_block_immune_to", "minecraft:bypasses_cooldown",
                             "minecraft:no_wolf_retaliation", "minecraft:cannot_hurt_perching_ender_dragon"}) {
        EXPECT_TRUE(later.count(name)) << name;
    }
    // At 26.4, no_hurt_sound exists with no members.
    EXPECT_TRUE(later.at("minecraft:no_hurt_sound").empty());
    EXPECT_FALSE(members(PV::V26_2, "minecraft:damage_type").count("minecraft:bypasses_cooldown"));
}

// ---------------------------------------------------------------------------------------------
// Keys and failure codes over every version

TEST(RegistryLookups, KeysAndCodesOverEveryVersion) {
    // Every supported version plus the two marker values. from_1_16 relies on the marker values
    // sorting below every real version.
    std::vector<PV> all(supported_protocol_versions().begin(), supported_protocol_versions().end());
    all.push_back(PV::Unsupported);
    all.push_back(PV::Any);
    const std::set<PV> dimension_keys = {PV::V1_16,   PV::V1_16_2, PV::V1_17,    PV::V1_18,  PV::V1_18_2,
                                         PV::V1_19,   PV::V1_19_1, PV::V1_19_4,  PV::V1_20,  PV::V1_20_2,
                                         PV::V1_20_5,
                                         PV::V1_21,   PV::V1_21_2, PV::V1_21_4,  PV::V1_21_5, PV::V1_21_6,
                                         PV::V1_21_11, PV::V26_1,  PV::V26_2,    PV::V26_3,  PV::V26_4};
    // Counts the versions from 1.16 on, expected to be 29.
    int list_keys = 0;
    for (PV v : all) {
        const bool from_1_16 = v >= PV::V1_16;
        auto lists = registry_data_for_version(v);
        auto tags = secondary_registry_data_for_version(v);
        EXPECT_EQ(lists.has_value(), from_1_16) << v;
        EXPECT_EQ(tags.has_value(), from_1_16) << v;
        if (!from_1_16) {
            EXPECT_EQ(lists.error(), RegistryError::RegistryDataVersion);
            EXPECT_EQ(tags.error(), RegistryError::TagVersion);
        } else {
            ++list_keys;
        }
        auto data = dimension_data_for_version(v, 0);
        // Dimension data exists only for the 21 registry group keys listed. Other versions,
        // including grouped ones such as 1.21.7, return DimensionDataVersion.
        EXPECT_EQ(data.has_value(), dimension_keys.count(v) == 1) << v;
        if (!data.has_value()) {
            EXPECT_EQ(data.error(), RegistryError::DimensionDataVersion);
        }
        if (v == PV::Unsupported || v == PV::Any) {
            EXPECT_EQ(registry_codec_for_version(v).error(), RegistryError::CodecVersion) << v;
            EXPECT_EQ(dimension_type_nbt_for_version(v, 0).error(), RegistryError::DimensionTypeVersion) << v;
            EXPECT_EQ(biome_id_for_version(v, "minecraft:plains").error(), RegistryError::BiomeVersion) << v;
        }
        // What the callers ask for, the registry group of every version from 1.16, is always there.
        if (from_1_16) {
            // Callers pass the registry group, so every version from 1.16 must reach a group that
            // has dimension data.
            EXPECT_TRUE(dimension_data_for_version(registry_version_group(v), 2).has_value()) << v;
        }
    }
    EXPECT_EQ(list_keys, 29);
    EXPECT_EQ(dimension_keys.size(), 21u);
}

TEST(RegistryLookups, ErrorTexts) {
    // Each error maps to a fixed code text.
    const std::pair<RegistryError, const char*> cases[] = {
        {RegistryError::UnknownBiome, "REG_011"},         {RegistryError::BiomeVersion, "REG_012"},
        {RegistryError::DimensionTypeVersion, "REG_013"}, {RegistryError::CodecVersion, "REG_014"},
        {RegistryError::DimensionDataVersion, "REG_015"}, {RegistryError::RegistryDataVersion, "REG_016"},
        {RegistryError::TagVersion, "REG_017"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(registry_error_text(e), text);
    // dimension_type_nbt_for_version fails for 1.19 with DimensionTypeVersion, whose text is
    // REG_013.
    EXPECT_EQ(registry_error_text(dimension_type_nbt_for_version(PV::V1_19, 0).error()), "REG_013");
}

}  // namespace
}  // namespace minecraft_packets
