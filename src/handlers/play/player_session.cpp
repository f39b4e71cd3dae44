/*
 * Builds one packet from its arguments and appends it to the caller's queue; the teleport also
 * updates the client's stored height.
 */
#include "handlers/play/player_session.hpp"

#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/play/player_state.hpp"

namespace vellorin::handlers {

namespace mp = minecraft_packets;

void queue_chat_message(server::OutgoingQueue& queue, const tarn::text::Component& message, mp::ProtocolVersion version) {
    if (version >= mp::ProtocolVersion::V1_19) {
        queue.push_packet(mp::SystemChatPacket::of(message, false));
    } else {
        // Before 1.19 the text goes as a JSON string, with the nil UUID as sender.
        queue.push_packet(
            mp::LegacyChatMessagePacket{tarn::text::component_to_json(message), tarn::Uuid::nil(), mp::kChatPositionSystem});
    }
}

void teleport_to_spawn(server::ClientState& client, const server_state::ServerState& state,
                       server::OutgoingQueue& queue) {
    mp::PlayerPositionPacket teleport;
    teleport.x = state.spawn_position[0];
    teleport.y = state.spawn_position[1];
    teleport.z = state.spawn_position[2];
    teleport.yaw = state.spawn_rotation[0];
    teleport.pitch = state.spawn_rotation[1];
    queue.push_packet(teleport);
    // Set here so the stored height matches where this teleport places the player, even before any
    // movement arrives.
    client.last_y = state.spawn_position[1];
}

}  // namespace vellorin::handlers
