/*
 * Routes each decoded packet to the handler for its kind and returns that handler's queue or
 * error. Before any routing, it refuses a packet that arrives while the inbound state is
 * configuration or play unless the client's login has succeeded. No handler of those states
 * therefore runs for a connection that has not finished logging in.
 */
#include "handlers/dispatch.hpp"

#include <fmt/format.h>

#include "handlers/configuration.hpp"
#include "handlers/handshake.hpp"
#include "handlers/login/login_acknowledged.hpp"
#include "handlers/login/login_start.hpp"
#include "handlers/login/velocity.hpp"
#include "handlers/play/commands.hpp"
#include "handlers/status.hpp"

namespace vellorin::handlers {

using namespace minecraft_packets;
using server::HandlerError;

server::HandlerResult handle_packet(Packet packet, server::ClientState& client, const server_state::ServerState& state) {
    // The acknowledgement of the login is the only way into the configuration state, and it checks
    // the login itself; this holds whatever route a connection might find into a later state.
    const auto inbound = client.inbound_state;
    if (!client.login_succeeded && (inbound == ConnectionState::Configuration || inbound == ConnectionState::Play))
        return tarn::unexpected(HandlerError::reported(
            fmt::format("Packet of the {} state received before the login succeeded", inbound), true));
    // Each case takes the variant alternative with std::get, which relies on packet_kind naming
    // the alternative the packet actually holds; a mismatch would throw.
    switch (packet_kind(packet)) {
        case PacketKind::Intention:
            return handshake(std::get<IntentionPacket>(packet), client, state);
        case PacketKind::StatusRequest:
            return status_reply(client, state);
        case PacketKind::PingRequest:
            // The ping is answered directly with a pong carrying the same payload, without a
            // handler of its own.
            return server::pong_queue(std::get<PingRequestPacket>(packet).payload);
        case PacketKind::Hello:
            return login_start(std::get<HelloPacket>(packet), client, state);
        case PacketKind::CustomQueryAnswer:
            return velocity_answer(std::get<CustomQueryAnswerPacket>(packet), client, state);
        case PacketKind::LoginAcknowledged:
            return login_acknowledged(client, state);
        case PacketKind::ServerboundKnownPacks:
            return select_known_packs(std::get<ServerboundKnownPacksPacket>(packet), client);
        case PacketKind::ServerboundFinishConfiguration:
            return finish_configuration(client, state);
        // Both movement forms pass only their y coordinate, so the rotation in the second form is
        // not used here.
        case PacketKind::MovePlayerPos:
            return move_player(std::get<MovePlayerPosPacket>(packet).y, client, state);
        case PacketKind::MovePlayerPosRot:
            return move_player(std::get<MovePlayerPosRotPacket>(packet).y, client, state);
        case PacketKind::ChatCommand:
            return chat_command(std::get<ChatCommandPacket>(packet), client, state);
        case PacketKind::Chat:
            return chat_message(std::get<ChatPacket>(packet), client, state);
        case PacketKind::ServerboundPlayerAbilities:
            return player_abilities(std::get<ServerboundPlayerAbilitiesPacket>(packet), client);
        default:
            // Kinds without a case fall here, whatever their state, and get a forwarded failure
            // rather than a reported one.
            return tarn::unexpected(HandlerError::forwarded("Unhandled packet"));
    }
}

}  // namespace vellorin::handlers
