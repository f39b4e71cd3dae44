/*
 * Builds, at compile time, one id map per list from a single master table of block-entity types,
 * where each column gives a type's id in one list. build_list keeps a column's present rows in row
 * order as `by_id` and sorts a copy by name as `by_name`. A static_assert checks that every list's
 * ids run 0 to n-1 and its names are unique. At run time block_entity_type_ids picks a list from
 * the protocol ranges, and find binary-searches that list's names.
 */
#include "block_data/block_entity_type_ids.hpp"

#include <algorithm>
#include <array>

namespace block_data {

namespace {

// The block-entity types of every list in one master order, with each type's id in the lists
// A to J (-1: not in that list). Every list is the master order with some types left out.
// 1.19.3 registers hanging_sign and chiseled_bookshelf (behind an experiment that keeps the
// registry ids), and 1.19.4 adds suspicious_sand and decorated_pot at the end: both need lists of
// their own (D3, D4), or every id from mob_spawner on would be one too low.
constexpr int kListCount = 12;
// The enumerators index both the columns of Row::ids and kMaps, so their order must match the
// column order of kRows.
enum List { A, B, C, D, D3, D4, E, F, G, H, I, J };
// Marks a type as absent from a list; build_list skips any negative id.
constexpr int _ = -1;

struct Row {
    std::string_view identifier;
    std::array<int, kListCount> ids;
};

constexpr Row kRows[] = {
    //                                    A   B   C   D  D3  D4   E   F   G   H   I   J
    {"minecraft:furnace",                { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}},
    {"minecraft:chest",                  { 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1}},
    {"minecraft:trapped_chest",          { 2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2}},
    {"minecraft:ender_chest",            { 3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3}},
    {"minecraft:jukebox",                { 4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4}},
    {"minecraft:dispenser",              { 5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5}},
    {"minecraft:dropper",                { 6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6}},
    {"minecraft:sign",                   { 7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7}},
    {"minecraft:hanging_sign",           { _,  _,  _,  _,  8,  8,  8,  8,  8,  8,  8,  8}},
    {"minecraft:mob_spawner",            { 8,  8,  8,  8,  9,  9,  9,  9,  9,  9,  9,  9}},
    {"minecraft:creaking_heart",         { _,  _,  _,  _,  _,  _,  _,  _, 10, 10, 10, 10}},
    {"minecraft:piston",                 { 9,  9,  9,  9, 10, 10, 10, 10, 11, 11, 11, 11}},
    {"minecraft:brewing_stand",          {10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12}},
    {"minecraft:enchanting_table",       {11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13}},
    {"minecraft:end_portal",             {12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14}},
    {"minecraft:beacon",                 {13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15}},
    {"minecraft:skull",                  {14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16}},
    {"minecraft:daylight_detector",      {15, 15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17}},
    {"minecraft:hopper",                 {16, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18}},
    {"minecraft:comparator",             {17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19}},
    {"minecraft:banner",                 {18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20}},
    {"minecraft:structure_block",        {19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21}},
    {"minecraft:end_gateway",            {20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22}},
    {"minecraft:command_block",          {21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23}},
    {"minecraft:shulker_box",            {22, 22, 22, 22, 23, 23, 23, 23, 24, 24, 24, 24}},
    {"minecraft:bed",                    {23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25,  _}},
    {"minecraft:conduit",                {24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26, 25}},
    {"minecraft:barrel",                 {25, 25, 25, 25, 26, 26, 26, 26, 27, 27, 27, 26}},
    {"minecraft:smoker",                 {26, 26, 26, 26, 27, 27, 27, 27, 28, 28, 28, 27}},
    {"minecraft:blast_furnace",          {27, 27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 28}},
    {"minecraft:lectern",                {28, 28, 28, 28, 29, 29, 29, 29, 30, 30, 30, 29}},
    {"minecraft:bell",                   {29, 29, 29, 29, 30, 30, 30, 30, 31, 31, 31, 30}},
    {"minecraft:jigsaw",                 {30, 30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 31}},
    {"minecraft:campfire",               {31, 31, 31, 31, 32, 32, 32, 32, 33, 33, 33, 32}},
    {"minecraft:beehive",                { _, 32, 32, 32, 33, 33, 33, 33, 34, 34, 34, 33}},
    {"minecraft:sculk_sensor",           { _,  _, 33, 33, 34, 34, 34, 34, 35, 35, 35, 34}},
    {"minecraft:calibrated_sculk_sensor",{ _,  _,  _,  _,  _,  _, 35, 35, 36, 36, 36, 35}},
    {"minecraft:sculk_catalyst",         { _,  _,  _, 34, 35, 35, 36, 36, 37, 37, 37, 36}},
    {"minecraft:sculk_shrieker",         { _,  _,  _, 35, 36, 36, 37, 37, 38, 38, 38, 37}},
    {"minecraft:chiseled_bookshelf",     { _,  _,  _,  _, 37, 37, 38, 38, 39, 39, 39, 38}},
    {"minecraft:shelf",                  { _,  _,  _,  _,  _,  _,  _,  _,  _,  _, 40, 39}},
    {"minecraft:brushable_block",        { _,  _,  _,  _,  _,  _, 39, 39, 40, 40, 41, 40}},
    {"minecraft:suspicious_sand",        { _,  _,  _,  _,  _, 38,  _,  _,  _,  _,  _,  _}},
    {"minecraft:decorated_pot",          { _,  _,  _,  _,  _, 39, 40, 40, 41, 41, 42, 41}},
    {"minecraft:crafter",                { _,  _,  _,  _,  _,  _,  _, 41, 42, 42, 43, 42}},
    {"minecraft:trial_spawner",          { _,  _,  _,  _,  _,  _,  _, 42, 43, 43, 44, 43}},
    {"minecraft:vault",                  { _,  _,  _,  _,  _,  _,  _, 43, 44, 44, 45, 44}},
    {"minecraft:test_block",             { _,  _,  _,  _,  _,  _,  _,  _,  _, 45, 46, 45}},
    {"minecraft:test_instance_block",    { _,  _,  _,  _,  _,  _,  _,  _,  _, 46, 47, 46}},
    {"minecraft:copper_golem_statue",    { _,  _,  _,  _,  _,  _,  _,  _,  _,  _, 48, 47}},
    {"minecraft:potent_sulfur",          { _,  _,  _,  _,  _,  _,  _,  _,  _,  _,  _, 48}},
};
// Each built list reserves this many slots, enough for a list that holds every row.
constexpr std::size_t kRowCount = std::size(kRows);

// Which list a protocol number selects: the last range whose first protocol is not above it;
// numbers below the first range (versions before 1.14) take the newest list.
struct Range {
    std::int32_t first_protocol;
    List list;
};
// Must stay in ascending first_protocol, because block_entity_type_ids keeps the last range whose
// start is not above the protocol. For example, 765 passes 763 (E) but not 767, so it gets E.
constexpr Range kRanges[] = {
    {477, A},  // 1.14
    {573, B},  // 1.15
    {755, C},  // 1.17
    {759, D},  // 1.19
    {761, D3},  // 1.19.3
    {762, D4},  // 1.19.4
    {763, E},  // 1.20
    {767, F},  // 1.21
    {768, G},  // 1.21.2
    {770, H},  // 1.21.5
    {773, I},  // 1.21.9
    {776, J},  // 26.2
};
// The starting choice for the scan: protocols below 477 match no range and keep J, the list
// without bed.
constexpr List kBeforeFirstRange = J;

// Fixed-size arrays let the lists be built in constant evaluation. Only the first `size` entries
// are meaningful; the rest stay value-initialised.
struct BuiltList {
    std::array<BlockEntityType, kRowCount> by_id{};
    std::array<BlockEntityType, kRowCount> by_name{};
    std::size_t size = 0;
};

// by_id comes out in id order only because each column rises down the rows, which the
// static_assert checks. by_name is a copy of it sorted by identifier.
constexpr BuiltList build_list(int list) {
    BuiltList built;
    for (const Row& row : kRows) {
        if (row.ids[list] < 0) continue;
        built.by_id[built.size++] = BlockEntityType{row.identifier, row.ids[list]};
    }
    // Copies all slots, but only the first `size` are sorted and later exposed.
    built.by_name = built.by_id;
    std::sort(built.by_name.begin(), built.by_name.begin() + built.size,
              [](const BlockEntityType& a, const BlockEntityType& b) { return a.identifier < b.identifier; });
    return built;
}

constexpr std::array<BuiltList, kListCount> build_lists() {
    std::array<BuiltList, kListCount> lists;
    for (int list = 0; list < kListCount; ++list) lists[list] = build_list(list);
    return lists;
}

// Static storage for the whole run, so the spans in kMaps never dangle.
constexpr std::array<BuiltList, kListCount> kLists = build_lists();

// Each list's ids are its positions 0 to n-1, without gaps or repeats, and its names are unique.
constexpr bool ids_are_positions() {
    for (const BuiltList& list : kLists) {
        for (std::size_t i = 0; i < list.size; ++i) {
            if (list.by_id[i].id != static_cast<std::int32_t>(i)) return false;
            if (i > 0 && !(list.by_name[i - 1].identifier < list.by_name[i].identifier)) return false;
        }
    }
    return true;
}
// A table edit that leaves a gap, repeats an id or repeats a name stops compilation here.
static_assert(ids_are_positions());

constexpr BlockEntityTypeIds map_of(int list) {
    const BuiltList& built = kLists[list];
    // The spans cover only the `size` filled entries, so size() and entries() ignore the unused
    // slots.
    return BlockEntityTypeIds({built.by_id.data(), built.size}, {built.by_name.data(), built.size});
}

// Listed in List order, because block_entity_type_ids indexes this array with a List value.
constexpr BlockEntityTypeIds kMaps[kListCount] = {map_of(A),  map_of(B), map_of(C), map_of(D), map_of(D3), map_of(D4),
                                                  map_of(E),  map_of(F), map_of(G), map_of(H), map_of(I),  map_of(J)};

}  // namespace

std::optional<std::int32_t> BlockEntityTypeIds::find(std::string_view identifier) const noexcept {
    // Requires by_name to be sorted by identifier, which ids_are_positions guarantees. lower_bound
    // gives the first name not below the one sought.
    auto it = std::lower_bound(by_name_.begin(), by_name_.end(), identifier,
                               [](const BlockEntityType& e, std::string_view name) { return e.identifier < name; });
    // Absent when the search runs off the end or lands on a different name. For example,
    // "minecraft:suspicious_sand" in list E lands on another name and returns none.
    if (it == by_name_.end() || it->identifier != identifier) return std::nullopt;
    return it->id;
}

const BlockEntityTypeIds& block_entity_type_ids(std::int32_t protocol) noexcept {
    List list = kBeforeFirstRange;
    // Scans every range without stopping early, so later matching ranges override earlier ones.
    for (const Range& range : kRanges) {
        if (protocol >= range.first_protocol) list = range.list;
    }
    return kMaps[list];
}

}  // namespace block_data
