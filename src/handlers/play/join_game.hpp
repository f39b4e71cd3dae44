#pragma once
// The join sequence: what a player receives on entering the world.

#include <optional>

#include "minecraft_packets/protocol_version.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Appends the join sequence to `queue`: the switch to the play state, the join game packet,
// abilities, spawn position and teleport, command tree, brand, welcome message, time, action bar,
// the player's tab-list entry, entity data, tab list, titles, boss bar, the chunk-cache centre and
// the chunks around the spawn, each to the versions that have it. Stores the abilities it sends
// and the spawn height in `client`. On failure the caller drops the whole queue.
tarn::Result<void, server::HandlerError> join_game(server::OutgoingQueue& queue, server::ClientState& client,
                                                   const server_state::ServerState& state);

// The chunk column of a block coordinate, floor(v / 16); absent when it is not finite or the
// column number does not fit 32 bits.
std::optional<std::int32_t> chunk_coordinate(double v);

}  // namespace vellorin::handlers
