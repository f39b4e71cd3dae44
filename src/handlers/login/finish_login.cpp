#include "handlers/login/finish_login.hpp"

#include <limits>

#include "handlers/play/join_game.hpp"
#include "minecraft_packets/login.hpp"

namespace vellorin::handlers {
namespace {

using minecraft_packets::ProtocolVersion;
using server::HandlerError;

// Clients from 1.8 accept compressed frames.
constexpr ProtocolVersion kCompressionVersion = ProtocolVersion::V1_8;
// Login success is "minecraft:login_finished" from 1.21.2, "minecraft:game_profile" before.
constexpr ProtocolVersion kLoginFinishedVersion = ProtocolVersion::V1_21_2;
// From 1.20.2 the client acknowledges the login and a configuration phase follows.
constexpr ProtocolVersion kConfigurationPhaseVersion = ProtocolVersion::V1_20_2;

}  // namespace

tarn::Result<void, HandlerError> finish_login(server::OutgoingQueue& queue, server::ClientState& client,
                                              const server_state::ServerState& state, server::GameProfile profile) {
    const auto version = client.protocol_version;
    // A negative threshold would tell the client that compression stays off: then neither the
    // packet nor the switch is queued.
    if (version >= kCompressionVersion && state.compression && state.compression->threshold >= 0) {
        // The packet and the switch come from one copy of the settings, so the threshold the
        // client is told is the one the stream applies.
        const net::CompressionSettings settings = *state.compression;
        if (settings.threshold > std::numeric_limits<std::int32_t>::max())
            return tarn::unexpected(HandlerError::forwarded("failed to cast int"));
        queue.push_packet(minecraft_packets::LoginCompressionPacket{static_cast<std::int32_t>(settings.threshold)});
        queue.push_enable_compression(settings);
    }

    if (version >= kLoginFinishedVersion) {
        queue.push_packet(minecraft_packets::LoginFinishedPacket{profile.uuid, profile.name, {}, tarn::Uuid::random_v4(), 0});
    } else {
        queue.push_packet(minecraft_packets::GameProfilePacket{profile.uuid, profile.name, {}, 0});
    }

    server::set_game_profile(client, std::move(profile));

    if (version < kConfigurationPhaseVersion) {
        if (client.keep_alive_state == server::KeepAliveState::Off)
            client.keep_alive_state = server::KeepAliveState::Requested;
        TARN_TRY(join_game(queue, client, state));
    }
    // Every caller has made its checks by now: this is the one place a login succeeds.
    client.login_succeeded = true;
    return {};
}

}  // namespace vellorin::handlers
