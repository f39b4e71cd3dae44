#pragma once
// The configuration state (from 1.20.2): brand, known packs, registry data, tags, the finish and
// its acknowledgement, keep-alive and disconnect.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "minecraft_packets/registry_packets.hpp"  // RegistryDataPacket, UpdateTagsPacket
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// A data pack both sides know: the server announces "minecraft" / "core" at the client's release.
struct KnownPack {
    std::string namespace_;  // `namespace` is a C++ keyword
    std::string id;
    std::string version;

    friend bool operator==(const KnownPack&, const KnownPack&) = default;
};

// One "minecraft" / "core" pack per release name, in order.
std::vector<KnownPack> core_known_packs(std::span<const std::string_view> release_names);

// Whether some pack is exactly "minecraft" / "core", whatever its version.
bool has_core_pack(std::span<const KnownPack> packs) noexcept;

// The client acknowledges the end of configuration.
struct ServerboundFinishConfigurationPacket {
    static constexpr PacketKind kind = PacketKind::ServerboundFinishConfiguration;
    static tarn::Result<ServerboundFinishConfigurationPacket, tarn::BinutilsError> read(tarn::ByteReader&,
                                                                                       ProtocolVersion) {
        return ServerboundFinishConfigurationPacket{};
    }
    friend bool operator==(const ServerboundFinishConfigurationPacket&,
                           const ServerboundFinishConfigurationPacket&) = default;
};

// The packs the client has of those the server announced.
struct ServerboundKnownPacksPacket {
    static constexpr PacketKind kind = PacketKind::ServerboundKnownPacks;
    std::vector<KnownPack> known_packs;

    static tarn::Result<ServerboundKnownPacksPacket, tarn::BinutilsError> read(tarn::ByteReader& in,
                                                                              ProtocolVersion p);
    friend bool operator==(const ServerboundKnownPacksPacket&, const ServerboundKnownPacksPacket&) = default;
};

struct ConfigurationCustomPayloadPacket : CustomPayload {
    static constexpr PacketKind kind = PacketKind::ConfigurationCustomPayload;
};

struct ClientboundKnownPacksPacket {
    static constexpr PacketKind kind = PacketKind::ClientboundKnownPacks;
    std::vector<KnownPack> known_packs;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

struct ConfigurationKeepAlivePacket : KeepAlive {
    static constexpr PacketKind kind = PacketKind::ConfigurationKeepAlive;
};

// The server ends configuration; no fields.
struct FinishConfigurationPacket {
    static constexpr PacketKind kind = PacketKind::FinishConfiguration;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

struct ConfigurationDisconnectPacket : Disconnect {
    static constexpr PacketKind kind = PacketKind::ConfigurationDisconnect;
};

}  // namespace minecraft_packets
