#pragma once
// Which handler answers which decoded packet.

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Runs the handler of the packet's kind; kinds without one answer the forwarded failure
// "Unhandled packet". A packet of the configuration or play state on a connection whose login has
// not succeeded is refused with a reported warning, which closes the connection.
server::HandlerResult handle_packet(minecraft_packets::Packet packet, server::ClientState& client,
                                    const server_state::ServerState& state);

}  // namespace vellorin::handlers
