#pragma once
// The two packets that carry the registry data of the configuration phase: "minecraft:registry_data"
// and "minecraft:update_tags".
//
// The registry data of a new client is tens of kilobytes of NBT and identical for every client of
// the same registry group, so its packet bodies are built once per group (with and without the
// entry documents) and every connection sends views of them.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "minecraft_packets/registry/registry_data.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// 1.20.2 and 1.20.3 receive the whole registry codec in one packet.
inline constexpr ProtocolVersion kRegistryCodecPacketVersion = ProtocolVersion::V1_20_2;
// From 1.20.5 every registry is a packet of its own, after the known packs were exchanged.
inline constexpr ProtocolVersion kPerRegistryPacketVersion = ProtocolVersion::V1_20_5;
// From 1.21.5 a client that holds the core pack gets the entries without their documents.
inline constexpr ProtocolVersion kOmitKnownRegistryDataVersion = ProtocolVersion::V1_21_5;
// From 1.21.6 the configuration phase also sends the tags.
inline constexpr ProtocolVersion kConfigurationTagsVersion = ProtocolVersion::V1_21_6;

struct RegistryDataPacket {
    static constexpr PacketKind kind = PacketKind::RegistryData;

    enum class Form : std::uint8_t {
        // The whole codec document, written as it is (1.20.2, 1.20.3).
        Codec,
        // One registry: its identifier, the entry count and the entries (from 1.20.5).
        Registry,
    };

    Form form = Form::Registry;
    // The payload exactly as it follows the packet id. It points into data that lives for the
    // whole run (the embedded tables or the prebuilt bodies) or into `owner`.
    std::span<const std::uint8_t> payload;
    std::shared_ptr<const std::vector<std::uint8_t>> owner;

    // Writes the payload when the version sends this form, nothing otherwise.
    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The codec form over a document that lives for the whole run.
RegistryDataPacket registry_codec_packet(std::span<const std::uint8_t> codec);

// The registry form's payload: the registry identifier as a string, a VarInt entry count, then
// per entry its identifier as a string and either 1 and the document as it is, or 0 when the
// document is left out.
tarn::WriteResult write_registry_payload(tarn::Buffer& out, std::string_view registry,
                                         std::span<const RegistryEntry> entries, bool omit_data);

// The registry form of one registry, with a payload of its own.
tarn::Result<RegistryDataPacket, tarn::WriteError> registry_data_packet(const Registry& registry, bool omit_data);

// One registry-form packet per registry of the group's registry list, in list order, built on
// first use and kept for the run. Fails with the lookup's error when the group has no list.
tarn::Result<std::span<const RegistryDataPacket>, RegistryError> prebuilt_registry_data_packets(
    ProtocolVersion group, bool omit_data);

struct UpdateTagsPacket {
    static constexpr PacketKind kind = PacketKind::UpdateTags;

    // Tag registries in the order sent; views of data that lives for the whole run.
    std::span<const TagRegistry> registries;

    // A VarInt registry count; per registry its identifier and a VarInt tag count; per tag its
    // name, a VarInt id count and the ids as VarInts.
    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

}  // namespace minecraft_packets
