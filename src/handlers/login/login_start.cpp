#include "handlers/login/login_start.hpp"

#include "handlers/login/finish_login.hpp"
#include "handlers/login/velocity.hpp"

namespace vellorin::handlers {

tarn::Uuid offline_uuid(std::string_view name) { return tarn::Uuid::offline_player(name); }

server::HandlerResult login_start(const minecraft_packets::HelloPacket& hello, server::ClientState& client,
                                  const server_state::ServerState& state) {
    if (state.forwarding.method == configuration::ForwardingMethod::Modern)
        return request_velocity_player_info(client);

    server::GameProfile profile;
    if (client.game_profile) {
        // Forwarded at the handshake: its UUID and property stay; legacy forwarding carries no
        // name, so the login start's name fills it in.
        profile = *client.game_profile;
        if (profile.name.empty()) profile.name = hello.name;
    } else {
        tarn::Uuid uuid = hello.uuid.value_or(tarn::Uuid::nil());
        if (uuid.is_nil()) uuid = offline_uuid(hello.name);
        profile = server::GameProfile{hello.name, uuid, std::nullopt};
    }

    server::OutgoingQueue queue;
    TARN_TRY(finish_login(queue, client, state, std::move(profile)));
    return queue;
}

}  // namespace vellorin::handlers
