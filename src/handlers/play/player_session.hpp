#pragma once
// The two small queue operations that the join sequence and the in-game handlers share: a chat
// line to the player, and the teleport back to the spawn.

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"
#include "tarn_text_component/component.hpp"

namespace vellorin::handlers {

// One system chat line: the chat packet with the system position before 1.19, the system
// message (not an overlay) from 1.19.
void queue_chat_message(server::OutgoingQueue& queue, const tarn::text::Component& message,
                        minecraft_packets::ProtocolVersion version);

// The teleport to the spawn position and rotation, all coordinates absolute; the player's last
// known height becomes the spawn's.
void teleport_to_spawn(server::ClientState& client, const server_state::ServerState& state,
                       server::OutgoingQueue& queue);

}  // namespace vellorin::handlers
