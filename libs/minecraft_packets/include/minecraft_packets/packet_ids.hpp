#pragma once
// The packet ids of every kind in every packet-id group. Versions that share a group
// (packet_id_version_group) share every id of both directions.

#include <cstdint>
#include <optional>

#include "minecraft_packets/connection_state.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"

namespace minecraft_packets {

// The id of a clientbound kind for this version, or nothing when the version has none
// (serverbound kinds have none).
std::optional<std::uint32_t> clientbound_packet_id(PacketKind kind, ProtocolVersion version) noexcept;

// The serverbound kind that a packet id names for this version in this inbound state, or nothing.
std::optional<PacketKind> serverbound_packet_kind(ProtocolVersion version, ConnectionState state,
                                                  std::uint8_t id) noexcept;

}  // namespace minecraft_packets
