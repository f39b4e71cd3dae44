/*
 * Encodes a Packet variant by sending each alternative to its own encode_packet_into overload,
 * either into a caller's buffer or into a new one.
 */
#include "minecraft_packets/encode.hpp"

namespace minecraft_packets {

std::string PacketEncodeError::message() const {
    switch (kind_) {
        case Kind::VersionNotSupported:
            return fmt::format("Encode error: Version {} does not support packet {}", version_, identifier_);
        case Kind::CannotBeEncoded: return "Encode error: This packet cannot be encoded";
        case Kind::WriteFailed: return "Failed to write packet";
    }
    return {};
}

EncodeResult encode_packet_into(tarn::Buffer& out, const Packet& packet, ProtocolVersion version) {
    return std::visit([&](const auto& p) { return encode_packet_into(out, p, version); }, packet);
}

tarn::Result<tarn::Buffer, PacketEncodeError> encode_packet(const Packet& packet, ProtocolVersion version) {
    tarn::Buffer body;
    // On error the encode error is passed on unchanged and the partly written buffer is dropped.
    if (auto r = encode_packet_into(body, packet, version); !r) return tarn::unexpected(std::move(r).error());
    return body;
}

}  // namespace minecraft_packets
