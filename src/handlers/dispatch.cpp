#include "handlers/dispatch.hpp"

#include "handlers/handshake.hpp"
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
        default:
            return tarn::unexpected(HandlerError::forwarded("Unhandled packet"));
    }
}

}  // namespace vellorin::handlers
