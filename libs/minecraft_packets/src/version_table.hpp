/*
 * Holds the compile-time table of every protocol version row, in strictly ascending protocol
 * order. Each row gives the version's display name, its release text, the version whose packet-id
 * table it shares, the version whose registry data it shares, and its known-pack release names.
 * From the table the header derives, at compile time, the list of supported versions and a dense
 * number-to-row index. find_row uses that index, falling back to a linear scan for numbers outside
 * its range. row_of sends anything unlisted to the Unsupported row, so a lookup never fails.
 */
#pragma once
// The version table itself, shared by the version functions and the packet-id tables.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "minecraft_packets/protocol_version.hpp"

namespace minecraft_packets::version_table {

using PV = ProtocolVersion;
using namespace std::string_view_literals;

// Known-pack release names, shared by the rows that announce them.
inline constexpr std::array kPacks1_20_5{"1.20.5"sv, "1.20.6"sv};
inline constexpr std::array kPacks1_21{"1.21"sv, "1.21.1"sv};
inline constexpr std::array kPacks1_21_2{"1.21.2"sv, "1.21.3"sv};
inline constexpr std::array kPacks1_21_4{"1.21.4"sv};
inline constexpr std::array kPacks1_21_5{"1.21.5"sv};
inline constexpr std::array kPacks1_21_6{"1.21.6"sv};
inline constexpr std::array kPacks1_21_7{"1.21.7"sv, "1.21.8"sv};
inline constexpr std::array kPacks1_21_9{"1.21.9"sv, "1.21.10"sv};
inline constexpr std::array kPacks1_21_11{"1.21.11"sv};
inline constexpr std::array kPacks26_1{"26.1"sv, "26.1.1"sv, "26.1.2"sv};
inline constexpr std::array kPacks26_2{"26.2"sv};
inline constexpr std::array kPacks26_3{"26.3"sv};
// Used by every row before V1_20_5, by the Unsupported and Any rows, and by V26_4.
inline constexpr std::array kPacksFallback{"26.4-rc-2"sv};

struct VersionRow {
    PV version;
    std::string_view name;
    std::string_view release;
    // Rows that share a packet-id group share packet ids, for example V1_9_1 and V1_9_2 both use
    // V1_9.
    PV packet_id_group;
    // This is independent of the packet-id group. For example, V1_19_3 has its own packet ids but
    // uses V1_19_1's registry group.
    PV registry_group;
    // Points at one of the static arrays above, so it stays valid for the whole program.
    std::span<const std::string_view> known_packs;
};

// In ascending protocol order; looked up by binary search on the number.
inline constexpr std::array<VersionRow, 55> kVersions{{
    {PV::Unsupported, "Unsupported", "Unsupported", PV::Any, PV::Unsupported, kPacksFallback},
    {PV::Any, "Any", "Any", PV::Any, PV::Any, kPacksFallback},
    {PV::V1_7_2, "V1_7_2", "1.7.2", PV::V1_7_2, PV::V1_7_2, kPacksFallback},
    {PV::V1_7_6, "V1_7_6", "1.7.6", PV::V1_7_2, PV::V1_7_6, kPacksFallback},
    {PV::V1_8, "V1_8", "1.8", PV::V1_8, PV::V1_8, kPacksFallback},
    {PV::V1_9, "V1_9", "1.9", PV::V1_9, PV::V1_9, kPacksFallback},
    {PV::V1_9_1, "V1_9_1", "1.9.1", PV::V1_9, PV::V1_9_1, kPacksFallback},
    {PV::V1_9_2, "V1_9_2", "1.9.2", PV::V1_9, PV::V1_9_2, kPacksFallback},
    {PV::V1_9_3, "V1_9_3", "1.9.3", PV::V1_9_3, PV::V1_9_3, kPacksFallback},
    {PV::V1_10, "V1_10", "1.10", PV::V1_10, PV::V1_10, kPacksFallback},
    {PV::V1_11, "V1_11", "1.11", PV::V1_11, PV::V1_11, kPacksFallback},
    {PV::V1_11_1, "V1_11_1", "1.11.1", PV::V1_11, PV::V1_11_1, kPacksFallback},
    {PV::V1_12, "V1_12", "1.12", PV::V1_12, PV::V1_12, kPacksFallback},
    {PV::V1_12_1, "V1_12_1", "1.12.1", PV::V1_12_1, PV::V1_12_1, kPacksFallback},
    {PV::V1_12_2, "V1_12_2", "1.12.2", PV::V1_12_1, PV::V1_12_2, kPacksFallback},
    {PV::V1_13, "V1_13", "1.13", PV::V1_13, PV::V1_13, kPacksFallback},
    {PV::V1_13_1, "V1_13_1", "1.13.1", PV::V1_13, PV::V1_13_1, kPacksFallback},
    {PV::V1_13_2, "V1_13_2", "1.13.2", PV::V1_13, PV::V1_13_2, kPacksFallback},
    {PV::V1_14, "V1_14", "1.14", PV::V1_14, PV::V1_14, kPacksFallback},
    {PV::V1_14_1, "V1_14_1", "1.14.1", PV::V1_14, PV::V1_14_1, kPacksFallback},
    {PV::V1_14_2, "V1_14_2", "1.14.2", PV::V1_14, PV::V1_14_2, kPacksFallback},
    {PV::V1_14_3, "V1_14_3", "1.14.3", PV::V1_14, PV::V1_14_3, kPacksFallback},
    {PV::V1_14_4, "V1_14_4", "1.14.4", PV::V1_14, PV::V1_14_4, kPacksFallback},
    {PV::V1_15, "V1_15", "1.15", PV::V1_15, PV::V1_15, kPacksFallback},
    {PV::V1_15_1, "V1_15_1", "1.15.1", PV::V1_15, PV::V1_15_1, kPacksFallback},
    {PV::V1_15_2, "V1_15_2", "1.15.2", PV::V1_15, PV::V1_15_2, kPacksFallback},
    {PV::V1_16, "V1_16", "1.16", PV::V1_16, PV::V1_16, kPacksFallback},
    {PV::V1_16_1, "V1_16_1", "1.16.1", PV::V1_16, PV::V1_16, kPacksFallback},
    {PV::V1_16_2, "V1_16_2", "1.16.2", PV::V1_16_2, PV::V1_16_2, kPacksFallback},
    {PV::V1_16_3, "V1_16_3", "1.16.3", PV::V1_16_2, PV::V1_16_2, kPacksFallback},
    {PV::V1_16_4, "V1_16_4", "1.16.4", PV::V1_16_2, PV::V1_16_2, kPacksFallback},
    {PV::V1_17, "V1_17", "1.17", PV::V1_17, PV::V1_17, kPacksFallback},
    {PV::V1_17_1, "V1_17_1", "1.17.1", PV::V1_17, PV::V1_17, kPacksFallback},
    {PV::V1_18, "V1_18", "1.18", PV::V1_18, PV::V1_18, kPacksFallback},
    {PV::V1_18_2, "V1_18_2", "1.18.2", PV::V1_18, PV::V1_18_2, kPacksFallback},
    {PV::V1_19, "V1_19", "1.19", PV::V1_19, PV::V1_19, kPacksFallback},
    {PV::V1_19_1, "V1_19_1", "1.19.1", PV::V1_19_1, PV::V1_19_1, kPacksFallback},
    {PV::V1_19_3, "V1_19_3", "1.19.3", PV::V1_19_3, PV::V1_19_1, kPacksFallback},
    {PV::V1_19_4, "V1_19_4", "1.19.4", PV::V1_19_4, PV::V1_19_4, kPacksFallback},
    {PV::V1_20, "V1_20", "1.20", PV::V1_20, PV::V1_20, kPacksFallback},
    {PV::V1_20_2, "V1_20_2", "1.20.2", PV::V1_20_2, PV::V1_20_2, kPacksFallback},
    {PV::V1_20_3, "V1_20_3", "1.20.3", PV::V1_20_3, PV::V1_20_2, kPacksFallback},
    {PV::V1_20_5, "V1_20_5", "1.20.5", PV::V1_20_5, PV::V1_20_5, kPacks1_20_5},
    {PV::V1_21, "V1_21", "1.21", PV::V1_21, PV::V1_21, kPacks1_21},
    {PV::V1_21_2, "V1_21_2", "1.21.2", PV::V1_21_2, PV::V1_21_2, kPacks1_21_2},
    {PV::V1_21_4, "V1_21_4", "1.21.4", PV::V1_21_4, PV::V1_21_4, kPacks1_21_4},
    {PV::V1_21_5, "V1_21_5", "1.21.5", PV::V1_21_5, PV::V1_21_5, kPacks1_21_5},
    {PV::V1_21_6, "V1_21_6", "1.21.6", PV::V1_21_6, PV::V1_21_6, kPacks1_21_6},
    {PV::V1_21_7, "V1_21_7", "1.21.7", PV::V1_21_6, PV::V1_21_6, kPacks1_21_7},
    {PV::V1_21_9, "V1_21_9", "1.21.9", PV::V1_21_9, PV::V1_21_6, kPacks1_21_9},
    {PV::V1_21_11, "V1_21_11", "1.21.11", PV::V1_21_9, PV::V1_21_11, kPacks1_21_11},
    {PV::V26_1, "V26_1", "26.1", PV::V26_1, PV::V26_1, kPacks26_1},
    {PV::V26_2, "V26_2", "26.2", PV::V26_2, PV::V26_2, kPacks26_2},
    {PV::V26_3, "V26_3", "26.3", PV::V26_3, PV::V26_3, kPacks26_3},
    {PV::V26_4, "V26_4", "26.4-rc-2", PV::V26_4, PV::V26_4, kPacksFallback},
}};

// The check is strict, so two equal neighbours fail too. A duplicate would make the dense index
// keep only the later row.
constexpr bool rows_are_sorted() {
    for (std::size_t i = 1; i < kVersions.size(); ++i)
        if (kVersions[i - 1].version >= kVersions[i].version) return false;
    return true;
}
// Adding or moving a row out of order stops the build here rather than breaking lookups at run
// time.
static_assert(rows_are_sorted(), "version rows must be in ascending protocol order");

// Drops the first two rows, Unsupported and Any. The 55 rows therefore give 53 supported versions,
// in table order.
constexpr std::array<ProtocolVersion, kVersions.size() - 2> make_supported() {
    std::array<ProtocolVersion, kVersions.size() - 2> out{};
    for (std::size_t i = 2; i < kVersions.size(); ++i) out[i - 2] = kVersions[i].version;
    return out;
}
inline constexpr auto kSupported = make_supported();

// Row index by protocol number, for the numbers 0 to 777; kNoRow where nothing is listed.
inline constexpr std::uint8_t kNoRow = 0xFF;
// Covers the protocol numbers 0 through 777.
inline constexpr std::int32_t kDenseLimit = 778;

// Entries are one byte wide, and 0xFF means "no row", so the table must stay below 255 rows.
constexpr std::array<std::uint8_t, kDenseLimit> make_dense_index() {
    std::array<std::uint8_t, kDenseLimit> index{};
    // This filling is needed because value-initialised zeros would map every unlisted number to
    // row 0.
    for (auto& i : index) i = kNoRow;
    for (std::size_t r = 0; r < kVersions.size(); ++r) {
        // Numbers outside [0, kDenseLimit) are not indexed; find_row finds them by scanning.
        std::int32_t n = protocol_number(kVersions[r].version);
        if (n >= 0 && n < kDenseLimit) index[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(r);
    }
    return index;
}
inline constexpr auto kDenseIndex = make_dense_index();

// The row of a listed protocol number, or null.
constexpr const VersionRow* find_row(std::int32_t number) noexcept {
    // Numbers in range are resolved with one array read. For example, a number with no row reads
    // kNoRow and returns null.
    if (number >= 0 && number < kDenseLimit) {
        std::uint8_t r = kDenseIndex[static_cast<std::size_t>(number)];
        return r == kNoRow ? nullptr : &kVersions[r];
    }
    for (const VersionRow& row : kVersions) {  // the few numbers outside the dense range
        std::int32_t n = protocol_number(row.version);
        if ((n < 0 || n >= kDenseLimit) && n == number) return &row;
    }
    return nullptr;
}

// Every ProtocolVersion value that code can hold is listed; anything else (a cast from an
// unchecked number) is treated as Unsupported rather than read out of bounds.
constexpr const VersionRow& row_of(ProtocolVersion v) noexcept {
    const VersionRow* row = find_row(protocol_number(v));
    // kVersions[0] is the Unsupported row.
    return row ? *row : kVersions[0];
}

}  // namespace minecraft_packets::version_table
