/*
 * Builds what the server sends during the configuration phase. queue_configuration_data chooses by
 * protocol version between a single registry codec packet and a RegistryDataStream that yields one
 * prebuilt packet per registry. It then appends tags where the version has them, the finish packet
 * and the switch of the outbound state to play. select_known_packs runs it with whether the
 * client's known packs include the core pack, and finish_configuration hands over to join_game.
 * Both return a fresh queue, or the first error with that queue dropped.
 */
#include "handlers/configuration.hpp"

#include "handlers/play/join_game.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::handlers {
namespace {

namespace mp = minecraft_packets;
using mp::ConnectionState;
using mp::ProtocolVersion;
using server::HandlerError;

constexpr const char* kTarget = "vellorin_lib::handlers::login::login_acknowledged";

// Turns a registry lookup failure into a forwarded handler error that carries the registry's own
// error text.
HandlerError lookup_failure(mp::RegistryError error) {
    return HandlerError::forwarded(mp::registry_error_text(error));
}

}  // namespace

mp::ConfigurationCustomPayloadPacket brand_packet() {
    mp::ConfigurationCustomPayloadPacket packet;
    packet.channel = tarn::Identifier{"minecraft", "brand"};
    // The encoder puts the byte count in front, so the brand arrives as a length-prefixed string.
    packet.data.assign(kServerBrand.begin(), kServerBrand.end());
    return packet;
}

std::optional<server::Packet> RegistryDataStream::next() {
    if (next_ >= packets_.size()) return std::nullopt;
    // The post-increment moves the counter past this packet before it is returned. registries_ and
    // packets_ are read at the same index, and the first is used only for the trace line.
    const std::size_t i = next_++;
    TARN_TRACE(kTarget, "Sending registry data registry_id={}", registries_[i].id);
    return server::Packet{packets_[i]};
}

tarn::Result<void, HandlerError> queue_configuration_data(server::OutgoingQueue& queue, ProtocolVersion version,
                                                          bool knows_core_pack) {
    // Lookups use the version's registry group, while the thresholds below compare against the
    // exact version.
    const ProtocolVersion group = mp::registry_version_group(version);
    if (version < mp::kPerRegistryPacketVersion) {
        auto codec = mp::registry_codec_for_version(group);
        if (!codec) return tarn::unexpected(lookup_failure(codec.error()));
        queue.push_packet(mp::registry_codec_packet(*codec));
    } else {
        auto registries = mp::registry_data_for_version(group);
        if (!registries) return tarn::unexpected(lookup_failure(registries.error()));
        // Data is left out only when both hold: the version is at or past the omit threshold and
        // the client reported the core pack.
        const bool omit_data = version >= mp::kOmitKnownRegistryDataVersion && knows_core_pack;
        auto packets = mp::prebuilt_registry_data_packets(group, omit_data);
        if (!packets) return tarn::unexpected(lookup_failure(packets.error()));
        queue.push_stream(std::make_unique<RegistryDataStream>(*registries, *packets));

        if (version >= mp::kConfigurationTagsVersion) {
            auto tags = mp::secondary_registry_data_for_version(group);
            if (!tags) return tarn::unexpected(lookup_failure(tags.error()));
            queue.push_packet(mp::UpdateTagsPacket{*tags});
        }
    }
    // Pushed after all registry data and any tags, so the finish packet goes out before the
    // outbound direction changes to play.
    queue.push_packet(mp::FinishConfigurationPacket{});
    queue.push_state(ConnectionState::Play, mp::PacketDirection::Clientbound);
    return {};
}

server::HandlerResult select_known_packs(const mp::ServerboundKnownPacksPacket& packet, server::ClientState& client) {
    server::OutgoingQueue queue;
    // On failure TARN_TRY returns the error, and the partly filled local queue is dropped.
    TARN_TRY(queue_configuration_data(queue, client.protocol_version, mp::has_core_pack(packet.known_packs)));
    return queue;
}

server::HandlerResult finish_configuration(server::ClientState& client, const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    TARN_TRY(join_game(queue, client, state));
    return queue;
}

}  // namespace vellorin::handlers
