#pragma once
// The client's acknowledgement of the login success (1.20.2 and later): the start of the
// configuration phase.

#include <string_view>

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// Why an acknowledgement that no login success preceded is refused.
inline constexpr std::string_view kLoginNotFinished = "Login acknowledged before the login succeeded";

// Requests the keep-alive and switches both directions to the configuration state, then queues
// the brand and either the whole configuration data (1.20.2, 1.20.3) or the known packs, whose
// answer brings the data (1.20.5 and later). Older clients are refused with the reported
// warning "Configuration state not supported for this version"; an acknowledgement before the
// login succeeded (no login success was queued) with the reported warning kLoginNotFinished.
server::HandlerResult login_acknowledged(server::ClientState& client, const server_state::ServerState& state);

}  // namespace vellorin::handlers
