#pragma once
// Encoding a clientbound packet: its id for the connection's version, then its payload.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "minecraft_packets/packet.hpp"
#include "minecraft_packets/packet_ids.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

class PacketEncodeError {
public:
    enum class Kind { VersionNotSupported, CannotBeEncoded, WriteFailed };

    PacketEncodeError() = default;  // CannotBeEncoded

    static PacketEncodeError version_not_supported(std::string_view identifier, ProtocolVersion version) {
        return PacketEncodeError(Kind::VersionNotSupported, identifier, version, {});
    }
    static PacketEncodeError cannot_be_encoded() {
        return PacketEncodeError(Kind::CannotBeEncoded, {}, ProtocolVersion::Any, {});
    }
    static PacketEncodeError write_failed(tarn::WriteError error) {
        return PacketEncodeError(Kind::WriteFailed, {}, ProtocolVersion::Any, std::move(error));
    }

    Kind kind() const noexcept { return kind_; }
    // For VersionNotSupported: the packet's identifier and the connection's version.
    std::string_view identifier() const noexcept { return identifier_; }
    ProtocolVersion version() const noexcept { return version_; }
    // For WriteFailed: the field writer's error.
    const tarn::WriteError& write_error() const noexcept { return write_error_; }

    // "Encode error: Version {} does not support packet {}", "Encode error: This packet cannot be
    // encoded" or "Failed to write packet".
    std::string message() const;

    friend bool operator==(const PacketEncodeError&, const PacketEncodeError&) = default;

private:
    PacketEncodeError(Kind kind, std::string_view identifier, ProtocolVersion version, tarn::WriteError error)
        : kind_(kind), identifier_(identifier), version_(version), write_error_(std::move(error)) {}

    Kind kind_ = Kind::CannotBeEncoded;
    std::string_view identifier_;  // static text
    ProtocolVersion version_ = ProtocolVersion::Any;
    tarn::WriteError write_error_ = tarn::WriteError::nbt();
};

inline std::string fmt_encode_error(const PacketEncodeError& error) { return error.message(); }

using EncodeResult = tarn::Result<void, PacketEncodeError>;

// Appends the packet's id (a VarInt) and payload to `out`. On failure `out` is left as it was.
// The payload is written before the id is looked up, so a failing field is reported as such
// even in a version that has no id for the kind.
template <ClientboundPacket P>
EncodeResult encode_packet_into(tarn::Buffer& out, const P& packet, ProtocolVersion version) {
    const std::size_t start = out.size();
    const auto id = clientbound_packet_id(P::kind, version);
    if (id) tarn::write_var_int(out, static_cast<std::int32_t>(*id));
    if (auto written = packet.write(out, version); !written) {
        out.resize(start);
        return tarn::unexpected(PacketEncodeError::write_failed(std::move(written).error()));
    }
    if (!id) {
        out.resize(start);
        return tarn::unexpected(PacketEncodeError::version_not_supported(packet_identifier(P::kind), version));
    }
    return {};
}

// A serverbound record cannot be encoded, whatever the version.
template <ServerboundPacket P>
EncodeResult encode_packet_into(tarn::Buffer&, const P&, ProtocolVersion) {
    return tarn::unexpected(PacketEncodeError::cannot_be_encoded());
}

EncodeResult encode_packet_into(tarn::Buffer& out, const Packet& packet, ProtocolVersion version);

// The frame body of one packet: its id followed by its payload.
tarn::Result<tarn::Buffer, PacketEncodeError> encode_packet(const Packet& packet, ProtocolVersion version);

}  // namespace minecraft_packets

template <>
struct fmt::formatter<minecraft_packets::PacketEncodeError> : fmt::formatter<std::string_view> {
    auto format(const minecraft_packets::PacketEncodeError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
