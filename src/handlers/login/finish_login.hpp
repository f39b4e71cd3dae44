#pragma once
// The end of the login state: compression, login success and, for clients without a
// configuration phase, the join sequence.

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Appends to `queue`, in order: the compression packet and the switch that turns compression on
// (from 1.8, when compression is configured; both from the same settings), the login success
// with the profile's name and UUID (never its property), and, before 1.20.2, the join sequence
// after requesting the keep-alive. Stores the profile on the connection and, when nothing failed,
// marks the login as succeeded.
// Fails with the forwarded "failed to cast int" when the threshold does not fit 32 bits, or with
// the join sequence's failure.
tarn::Result<void, server::HandlerError> finish_login(server::OutgoingQueue& queue, server::ClientState& client,
                                                      const server_state::ServerState& state,
                                                      server::GameProfile profile);

}  // namespace vellorin::handlers
