#pragma once
// The first packet of every connection.

#include <cstdint>
#include <string>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"

namespace minecraft_packets {

struct IntentionPacket {
    static constexpr PacketKind kind = PacketKind::Intention;

    // The raw number the client sent; it may be one that no ProtocolVersion lists.
    std::int32_t protocol_version = 0;
    // A view of the received frame, which outlives the handler.
    tarn::ReadText server_address;
    std::uint16_t server_port = 0;
    // 1 status, 2 login, 3 transfer.
    std::int32_t intent = 0;

    static tarn::Result<IntentionPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const IntentionPacket&, const IntentionPacket&) = default;
};

}  // namespace minecraft_packets
