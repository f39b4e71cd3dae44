#pragma once
// The join sequence: what a player receives on entering the world.

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Appends the join sequence to `queue`. So far it holds only the switch of both directions to
// the play state; the world packets are still to come.
tarn::Result<void, server::HandlerError> join_game(server::OutgoingQueue& queue, server::ClientState& client,
                                                   const server_state::ServerState& state);

}  // namespace vellorin::handlers
