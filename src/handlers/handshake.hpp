#pragma once
// The first packet of a connection: fixes its protocol version and its next state.

#include "minecraft_packets/handshake.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// The version a connection speaks for the number its handshake announced.
minecraft_packets::ProtocolVersion resolve_protocol_version(std::int32_t number, bool allow_unsupported_versions);

server::HandlerResult handshake(const minecraft_packets::IntentionPacket& packet, server::ClientState& client,
                                const server_state::ServerState& state);

}  // namespace vellorin::handlers
