#include "handlers/play/join_game.hpp"

namespace vellorin::handlers {

tarn::Result<void, server::HandlerError> join_game(server::OutgoingQueue& queue, server::ClientState&,
                                                   const server_state::ServerState&) {
    server::queue_state_change(queue, minecraft_packets::ConnectionState::Play);
    return {};
}

}  // namespace vellorin::handlers
