#include "handlers/status.hpp"

#include "minecraft_packets/status.hpp"

namespace vellorin::handlers {

using minecraft_packets::ProtocolVersion;

std::string unsupported_version_name() {
    return fmt::format("Vellorin {}-{}", minecraft_packets::release_name(minecraft_packets::kOldestVersion),
                       minecraft_packets::release_name(minecraft_packets::kNewestVersion));
}

std::string status_json(ProtocolVersion version, const server_state::ServerState& state) {
    std::string name;
    std::int32_t protocol = -1;
    if (version != ProtocolVersion::Unsupported && version != ProtocolVersion::Any) {
        name = std::string(minecraft_packets::release_name(version));
        protocol = minecraft_packets::protocol_number(version);
    } else {
        name = unsupported_version_name();
    }
    std::uint32_t online = state.show_online_player_count ? state.online_players->load(std::memory_order_relaxed) : 0;
    auto response = minecraft_packets::new_status_response(std::move(name), protocol, state.message_of_the_day, online,
                                                           state.max_players, state.favicon);
    return minecraft_packets::status_response_json(response);
}

server::HandlerResult status_reply(const server::ClientState& client, const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    queue.push_packet(minecraft_packets::StatusResponsePacket{status_json(client.protocol_version, state)});
    return queue;
}

}  // namespace vellorin::handlers
