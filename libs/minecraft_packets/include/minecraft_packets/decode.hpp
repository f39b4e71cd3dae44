#pragma once
// Decoding a serverbound packet from a received frame body.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>

#include "minecraft_packets/connection_state.hpp"
#include "minecraft_packets/packet.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"

namespace minecraft_packets {

class PacketDecodeError {
public:
    enum class Kind { MissingPacketId, PacketNotFound, ReadFailed };

    static PacketDecodeError missing_packet_id() { return PacketDecodeError(Kind::MissingPacketId); }
    static PacketDecodeError packet_not_found(std::int32_t group_version, ConnectionState state,
                                              std::uint8_t packet_id) {
        PacketDecodeError e(Kind::PacketNotFound);
        e.version_ = group_version;
        e.state_ = state;
        e.packet_id_ = packet_id;
        return e;
    }
    static PacketDecodeError read_failed(tarn::BinutilsError error) {
        PacketDecodeError e(Kind::ReadFailed);
        e.read_error_ = std::move(error);
        return e;
    }

    Kind kind() const noexcept { return kind_; }
    // For PacketNotFound: the protocol number of the version's packet-id group, the state and
    // the id.
    std::int32_t version() const noexcept { return version_; }
    ConnectionState state() const noexcept { return state_; }
    std::uint8_t packet_id() const noexcept { return packet_id_; }
    // For ReadFailed: the field reader's error.
    const tarn::BinutilsError& read_error() const noexcept { return read_error_; }
    // A field beyond the limit the protocol sets (a player name of more than 16 characters): no
    // game client sends one, so the connection is closed rather than read on.
    bool closes_connection() const noexcept {
        return kind_ == Kind::ReadFailed && read_error_.kind() == tarn::BinutilsError::Kind::StringTooLong;
    }

    // "Decode error: Packet id is missing from the payload", "Decode error: Packet not found
    // version={} state={} packet_id={}" or "Failed to read packet".
    std::string message() const;

    friend bool operator==(const PacketDecodeError&, const PacketDecodeError&) = default;

private:
    explicit PacketDecodeError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::int32_t version_ = 0;
    ConnectionState state_ = ConnectionState::Handshake;
    std::uint8_t packet_id_ = 0;
    tarn::BinutilsError read_error_ = tarn::BinutilsError::unexpected_eof();
};

// Decodes one frame body (its first byte is the packet id) received in `state` from a client of
// `version`. Bytes after the last field of a kind are ignored.
tarn::Result<Packet, PacketDecodeError> decode_packet(ProtocolVersion version, ConnectionState state,
                                                      std::span<const std::uint8_t> body);

}  // namespace minecraft_packets

template <>
struct fmt::formatter<minecraft_packets::PacketDecodeError> : fmt::formatter<std::string_view> {
    auto format(const minecraft_packets::PacketDecodeError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
