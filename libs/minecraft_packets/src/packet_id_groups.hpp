#pragma once
// The packet-id groups in table order, for the id tables.

#include <array>
#include <cstddef>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "version_table.hpp"

namespace minecraft_packets {

// The first version of every packet-id group, in ascending protocol order; the group of
// Unsupported and Any comes last so that a run "from 1.7.2 to 26.4-rc-2" leaves it out.
inline constexpr std::array kGroupHeads{
    ProtocolVersion::V1_7_2,  ProtocolVersion::V1_8,     ProtocolVersion::V1_9,
    ProtocolVersion::V1_9_3,  ProtocolVersion::V1_10,    ProtocolVersion::V1_11,
    ProtocolVersion::V1_12,   ProtocolVersion::V1_12_1,  ProtocolVersion::V1_13,
    ProtocolVersion::V1_14,   ProtocolVersion::V1_15,    ProtocolVersion::V1_16,
    ProtocolVersion::V1_16_2, ProtocolVersion::V1_17,    ProtocolVersion::V1_18,
    ProtocolVersion::V1_19,   ProtocolVersion::V1_19_1,  ProtocolVersion::V1_19_3,
    ProtocolVersion::V1_19_4, ProtocolVersion::V1_20,    ProtocolVersion::V1_20_2,
    ProtocolVersion::V1_20_3, ProtocolVersion::V1_20_5,  ProtocolVersion::V1_21,
    ProtocolVersion::V1_21_2, ProtocolVersion::V1_21_4,  ProtocolVersion::V1_21_5,
    ProtocolVersion::V1_21_6, ProtocolVersion::V1_21_9,  ProtocolVersion::V26_1,
    ProtocolVersion::V26_2,   ProtocolVersion::V26_3,    ProtocolVersion::V26_4,
    ProtocolVersion::Any,
};
inline constexpr std::size_t kGroupCount = kGroupHeads.size();
inline constexpr std::size_t kAnyGroupIndex = kGroupCount - 1;

// Index of a group head in kGroupHeads (the Any group for anything else).
constexpr std::size_t group_index(ProtocolVersion head) noexcept {
    std::size_t lo = 0, hi = kAnyGroupIndex;  // heads [0, hi) are sorted
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kGroupHeads[mid] < head) lo = mid + 1;
        else hi = mid;
    }
    return lo < kAnyGroupIndex && kGroupHeads[lo] == head ? lo : kAnyGroupIndex;
}

// The packet-id group index of every row of the version table.
constexpr std::array<std::uint8_t, version_table::kVersions.size()> make_row_groups() {
    std::array<std::uint8_t, version_table::kVersions.size()> groups{};
    for (std::size_t r = 0; r < groups.size(); ++r)
        groups[r] = static_cast<std::uint8_t>(group_index(version_table::kVersions[r].packet_id_group));
    return groups;
}
inline constexpr auto kRowGroups = make_row_groups();

// Index of the packet-id group that a version belongs to.
constexpr std::size_t group_index_of_version(ProtocolVersion version) noexcept {
    const auto& row = version_table::row_of(version);
    return kRowGroups[static_cast<std::size_t>(&row - version_table::kVersions.data())];
}

constexpr ConnectionState kind_state(PacketKind kind) noexcept {
    return kPacketKinds[static_cast<std::size_t>(kind)].state;
}

}  // namespace minecraft_packets
