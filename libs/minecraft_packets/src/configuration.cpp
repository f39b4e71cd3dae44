/*
 * Builds, checks, reads and writes lists of known packs for the configuration state. Each pack is
 * a namespace, an id and a version string, always in that order on the wire.
 */
#include "minecraft_packets/configuration.hpp"

#include <algorithm>

namespace minecraft_packets {

// Returns one pack per release name, all with namespace minecraft and id core. An empty span gives
// an empty list.
std::vector<KnownPack> core_known_packs(std::span<const std::string_view> release_names) {
    std::vector<KnownPack> packs;
    packs.reserve(release_names.size());
    for (auto name : release_names) packs.push_back(KnownPack{"minecraft", "core", std::string(name)});
    return packs;
}

// Matches on namespace and id only, whatever the version. An empty span gives false.
bool has_core_pack(std::span<const KnownPack> packs) noexcept {
    return std::any_of(packs.begin(), packs.end(),
                       [](const KnownPack& p) { return p.namespace_ == "minecraft" && p.id == "core"; });
}

tarn::Result<ServerboundKnownPacksPacket, tarn::BinutilsError> ServerboundKnownPacksPacket::read(
    tarn::ByteReader& in, ProtocolVersion) {
    // A count larger than the bytes can hold fails later, while the entries are read. Any failed
    // string discards the partly built packet.
    const std::size_t count = TARN_TRY(in.read_length());
    ServerboundKnownPacksPacket packet;
    // Each entry takes at least three bytes; reserve no more than the payload can hold.
    packet.known_packs.reserve(std::min(count, in.remaining() / 3));
    for (std::size_t i = 0; i < count; ++i) {
        KnownPack pack;
        pack.namespace_ = TARN_TRY(in.read_length_prefixed_string());
        pack.id = TARN_TRY(in.read_length_prefixed_string());
        pack.version = TARN_TRY(in.read_length_prefixed_string());
        packet.known_packs.push_back(std::move(pack));
    }
    return packet;
}

tarn::WriteResult ClientboundKnownPacksPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    TARN_TRY(tarn::write_length(out, known_packs.size()));
    for (const auto& pack : known_packs) {
        TARN_TRY(tarn::write_display_string(out, pack.namespace_));
        TARN_TRY(tarn::write_display_string(out, pack.id));
        TARN_TRY(tarn::write_display_string(out, pack.version));
    }
    return {};
}

}  // namespace minecraft_packets
