/*
 * Turns registries and tags into packet bodies for the configuration and play states. A packet
 * carries a span of bytes plus an optional shared owner of them. Those bytes come from one of
 * three places: caller-owned codec bytes, a fresh shared buffer per call, or a process-wide cache
 * keyed by registry group and omit flag. The cache is filled once under a mutex and then only
 * read, so the spans it hands out stay valid for the life of the process. UpdateTagsPacket writes
 * its nested registry, tag and id lists directly.
 */
#include "minecraft_packets/registry_packets.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace minecraft_packets {
namespace {

// The prebuilt bodies of one registry group, with or without the entry documents.
struct PrebuiltGroup {
    // Owns the bytes that the spans in packets point at. It is sized once before any payload is
    // written, so its elements never move afterwards.
    std::vector<std::vector<std::uint8_t>> payloads;
    // Reserved to the full count first, so push_back never reallocates while the group is being
    // built.
    std::vector<RegistryDataPacket> packets;
};

struct PrebuiltCache {
    std::mutex mutex;
    // Node-based, so a group's packets never move once built.
    std::map<std::pair<ProtocolVersion, bool>, PrebuiltGroup> groups;
};

PrebuiltCache& prebuilt_cache() {
    static PrebuiltCache cache;
    return cache;
}

}  // namespace

// A Codec packet writes its bytes only from kRegistryCodecPacketVersion up to, but not including,
// kPerRegistryPacketVersion. A Registry packet writes only from kPerRegistryPacketVersion on. In
// any other case nothing is written and the result is still success.
tarn::WriteResult RegistryDataPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    const bool sends_codec = p >= kRegistryCodecPacketVersion && p < kPerRegistryPacketVersion;
    const bool sends_registry = p >= kPerRegistryPacketVersion;
    if ((form == Form::Codec && sends_codec) || (form == Form::Registry && sends_registry))
        tarn::write_bytes(out, payload);
    return {};
}

RegistryDataPacket registry_codec_packet(std::span<const std::uint8_t> codec) {
    // The packet holds no owner, so the caller must keep the codec bytes alive for as long as the
    // packet is used.
    return RegistryDataPacket{RegistryDataPacket::Form::Codec, codec, nullptr};
}

tarn::WriteResult write_registry_payload(tarn::Buffer& out, std::string_view registry,
                                         std::span<const RegistryEntry> entries, bool omit_data) {
    // Marks the buffer end so that a failed write can be rolled back. Without it, a half-written
    // registry would stay in front of whatever is written next.
    const std::size_t start = out.size();
    auto written = [&]() -> tarn::WriteResult {
        TARN_TRY(tarn::write_display_string(out, registry));
        TARN_TRY(tarn::write_length(out, entries.size()));
        for (const RegistryEntry& entry : entries) {
            TARN_TRY(tarn::write_display_string(out, entry.id));
            // The flag says whether entry data follows. With omit_data set, each entry is sent as
            // its id followed by false.
            tarn::write_bool(out, !omit_data);
            if (!omit_data) tarn::write_bytes(out, entry.data);
        }
        return {};
    }();
    if (!written) out.resize(start);
    return written;
}

tarn::Result<RegistryDataPacket, tarn::WriteError> registry_data_packet(const Registry& registry, bool omit_data) {
    // Shared ownership keeps the bytes alive for the span in the returned packet and in every copy
    // of it.
    auto body = std::make_shared<std::vector<std::uint8_t>>();
    TARN_TRY(write_registry_payload(*body, registry.id, registry.entries, omit_data));
    std::span<const std::uint8_t> payload(*body);
    return RegistryDataPacket{RegistryDataPacket::Form::Registry, payload, std::move(body)};
}

tarn::Result<std::span<const RegistryDataPacket>, RegistryError> prebuilt_registry_data_packets(
    ProtocolVersion group, bool omit_data) {
    // Looked up before taking the lock, so an unknown group returns its error and leaves the cache
    // untouched.
    auto registries = TARN_TRY(registry_data_for_version(group));
    PrebuiltCache& cache = prebuilt_cache();
    std::lock_guard lock(cache.mutex);
    // The key is (group, omit_data), so each pair is built only once. Later calls find the
    // existing node and skip straight to returning its packets.
    auto [it, inserted] = cache.groups.try_emplace({group, omit_data});
    PrebuiltGroup& built = it->second;
    if (inserted) {
        built.payloads.resize(registries.size());
        built.packets.reserve(registries.size());
        for (std::size_t i = 0; i < registries.size(); ++i) {
            // The embedded documents are far below the writer's 2^31 limits.
            (void)write_registry_payload(built.payloads[i], registries[i].id, registries[i].entries, omit_data);
            built.packets.push_back(
                RegistryDataPacket{RegistryDataPacket::Form::Registry, built.payloads[i], nullptr});
        }
    }
    return std::span<const RegistryDataPacket>(built.packets);
}

// The version is not used. The layout is the registry count, then for each registry its id and tag
// count, then for each tag its name, id count and ids as VarInts.
tarn::WriteResult UpdateTagsPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    TARN_TRY(tarn::write_length(out, registries.size()));
    for (const TagRegistry& registry : registries) {
        TARN_TRY(tarn::write_display_string(out, registry.id));
        TARN_TRY(tarn::write_length(out, registry.tags.size()));
        for (const Tag& tag : registry.tags) {
            TARN_TRY(tarn::write_display_string(out, tag.name));
            TARN_TRY(tarn::write_length(out, tag.ids.size()));
            for (std::int32_t id : tag.ids) tarn::write_var_int(out, id);
        }
    }
    return {};
}

}  // namespace minecraft_packets
