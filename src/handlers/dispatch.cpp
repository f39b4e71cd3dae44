#include "handlers/dispatch.hpp"

#include "handlers/configuration.hpp"
#include "handlers/handshake.hpp"
#include "handlers/login/login_acknowledged.hpp"
#include "handlers/login/login_start.hpp"
#include "handlers/login/velocity.hpp"
#include "handlers/status.hpp"

namespace vellorin::handlers {

using namespace minecraft_packets;
using server::HandlerError;

server::HandlerResult handle_packet(Packet packet, server::ClientState& client, const server_state::ServerState& state) {
    switch (packet_kind(packet)) {
        case PacketKind::Intention:
            return handshake(std::get<IntentionPacket>(packet), client, state);
        case PacketKind::StatusRequest:
            return status_reply(client, state);
        case PacketKind::PingRequest:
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
        default:
            return tarn::unexpected(HandlerError::forwarded("Unhandled packet"));
    }
}

}  // namespace vellorin::handlers
