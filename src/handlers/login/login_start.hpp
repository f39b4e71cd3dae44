#pragma once
// The client's login start ("minecraft:hello").

#include <string_view>

#include "minecraft_packets/login.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Without Velocity forwarding: logs the player in under the profile the handshake's forwarding
// stored, or under the sent name and UUID (the offline UUID when none or the nil one was sent).
// With Velocity forwarding: asks the proxy for the player (1.13 and later) or disconnects.
server::HandlerResult login_start(const minecraft_packets::HelloPacket& hello, server::ClientState& client,
                                  const server_state::ServerState& state);

// The name-based (version 3) UUID of "OfflinePlayer:" followed by the name.
tarn::Uuid offline_uuid(std::string_view name);

}  // namespace vellorin::handlers
