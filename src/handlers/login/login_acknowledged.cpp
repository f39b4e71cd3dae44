#include "handlers/login/login_acknowledged.hpp"

#include "handlers/configuration.hpp"
#include "minecraft_packets/configuration.hpp"

namespace vellorin::handlers {

using minecraft_packets::ConnectionState;

server::HandlerResult login_acknowledged(server::ClientState& client, const server_state::ServerState&) {
    const auto version = client.protocol_version;
    if (version < minecraft_packets::kRegistryCodecPacketVersion)
        return tarn::unexpected(
            server::HandlerError::reported("Configuration state not supported for this version", true));

    // Only a login success can be acknowledged. Without this check a client could skip the login
    // start, and with it the proxy's signed answer, and still reach the configuration phase. A
    // stored profile proves nothing: the handshake's forwarding stores one (with its name, for a
    // Floodgate player) before any check of the login itself.
    if (!client.login_succeeded)
        return tarn::unexpected(server::HandlerError::reported(std::string(kLoginNotFinished), true));

    if (client.keep_alive_state == server::KeepAliveState::Off)
        client.keep_alive_state = server::KeepAliveState::Requested;

    server::OutgoingQueue queue;
    server::queue_state_change(queue, ConnectionState::Configuration);
    queue.push_packet(brand_packet());
    if (version < minecraft_packets::kPerRegistryPacketVersion) {
        TARN_TRY(queue_configuration_data(queue, version, false));
    } else {
        auto names = minecraft_packets::known_pack_versions(version);
        queue.push_packet(minecraft_packets::ClientboundKnownPacksPacket{minecraft_packets::core_known_packs(names)});
    }
    return queue;
}

}  // namespace vellorin::handlers
