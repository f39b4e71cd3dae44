#pragma once
// The server-list reply and the pong.

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// The version name shown to clients whose version is not supported.
std::string unsupported_version_name();

// The reply's JSON text for a client of `version`.
std::string status_json(minecraft_packets::ProtocolVersion version, const server_state::ServerState& state);

server::HandlerResult status_reply(const server::ClientState& client, const server_state::ServerState& state);

}  // namespace vellorin::handlers
