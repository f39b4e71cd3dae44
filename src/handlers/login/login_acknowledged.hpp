#pragma once
// The client's acknowledgement of the login success (1.20.2 and later): the start of the
// configuration phase.

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Requests the keep-alive and switches both directions to the configuration state, then queues
// the brand and either the whole configuration data (1.20.2, 1.20.3) or the known packs, whose
// answer brings the data (1.20.5 and later). Older clients are refused with the reported
// warning "Configuration state not supported for this version".
server::HandlerResult login_acknowledged(server::ClientState& client, const server_state::ServerState& state);

}  // namespace vellorin::handlers
