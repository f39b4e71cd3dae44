#include "minecraft_packets/decode.hpp"

#include <array>

#include "minecraft_packets/packet_ids.hpp"


namespace minecraft_packets {
namespace {

using Reader = tarn::Result<Packet, PacketDecodeError> (*)(tarn::ByteReader&, ProtocolVersion);

template <class P>
tarn::Result<Packet, PacketDecodeError> read_as(tarn::ByteReader& in, ProtocolVersion version) {
    if constexpr (ServerboundPacket<P>) {
        auto record = P::read(in, version);
        if (!record) return tarn::unexpected(PacketDecodeError::read_failed(std::move(record).error()));
        return Packet(std::in_place_type<P>, std::move(record).value());
    } else {
        // Never reached: the id tables name only serverbound kinds.
        return tarn::unexpected(PacketDecodeError::missing_packet_id());
    }
}

template <std::size_t... I>
constexpr std::array<Reader, kPacketKindCount> make_readers(std::index_sequence<I...>) {
    return {&read_as<std::variant_alternative_t<I, Packet>>...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<kPacketKindCount>{});

}  // namespace

std::string PacketDecodeError::message() const {
    switch (kind_) {
        case Kind::MissingPacketId: return "Decode error: Packet id is missing from the payload";
        case Kind::PacketNotFound:
            return fmt::format("Decode error: Packet not found version={} state={} packet_id={}", version_, state_,
                               packet_id_);
        case Kind::ReadFailed: return "Failed to read packet";
    }
    return {};
}

tarn::Result<Packet, PacketDecodeError> decode_packet(ProtocolVersion version, ConnectionState state,
                                                      std::span<const std::uint8_t> body) {
    if (body.empty()) return tarn::unexpected(PacketDecodeError::missing_packet_id());
    // The id is taken as one byte. serverbound_packet_kind accepts only values below 0x80, where a
    // one-byte var-int equals the byte.
    const std::uint8_t id = body[0];
    const auto kind = serverbound_packet_kind(version, state, id);
    if (!kind) {
        // The error reports the protocol number of the version's id group, not of the version
        // itself.
        return tarn::unexpected(PacketDecodeError::packet_not_found(
            protocol_number(packet_id_version_group(version)), state, id));
    }
    // The reader sees only the bytes after the id.
    tarn::ByteReader in(body.subspan(1));
    return kReaders[static_cast<std::size_t>(*kind)](in, version);
}

}  // namespace minecraft_packets
