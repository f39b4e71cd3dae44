/*
 * Handles a connection's first packet. It resolves the announced protocol number to a version,
 * stores it on the client and maps the intent to the next state, which it queues as a state
 * change. A status request is answered only when replying to status is enabled. An accepted
 * transfer queues a further switch to Login, and every login path then applies forwarding from the
 * address field before the queue is returned.
 */
#include "handlers/handshake.hpp"

#include "handlers/forwarding.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::handlers {

using minecraft_packets::ConnectionState;
using minecraft_packets::ProtocolVersion;
using server::HandlerError;

namespace {
constexpr const char* kTarget = "vellorin_lib::handlers::handshake";
}

ProtocolVersion resolve_protocol_version(std::int32_t number, bool allow_unsupported_versions) {
    // A number of -1 maps to Any.
    if (number == -1) return ProtocolVersion::Any;
    auto [unknown, n] = minecraft_packets::is_unknown_protocol_version(number);
    if (!unknown) return *minecraft_packets::protocol_version_from_number(n);
    if (!allow_unsupported_versions) return ProtocolVersion::Unsupported;
    // When allowed, an unknown number takes the nearest end: below V1_7_2's number it becomes
    // V1_7_2, otherwise V26_4.
    return n < minecraft_packets::protocol_number(ProtocolVersion::V1_7_2) ? ProtocolVersion::V1_7_2
                                                                            : ProtocolVersion::V26_4;
}

server::HandlerResult handshake(const minecraft_packets::IntentionPacket& packet, server::ClientState& client,
                                const server_state::ServerState& state) {
    auto version = resolve_protocol_version(packet.protocol_version, state.allow_unsupported_versions);
    TARN_DEBUG(kTarget, "Client requested protocol version {}", minecraft_packets::version_name(version));
    // Stored before the intent is checked, because apply_handshake_forwarding reads it to refuse
    // Unsupported.
    client.protocol_version = version;

    ConnectionState next;
    switch (packet.intent) {
        case 1: next = ConnectionState::Status; break;
        case 2: next = ConnectionState::Login; break;
        case 3: next = ConnectionState::Transfer; break;
        default:
            return tarn::unexpected(HandlerError::reported(fmt::format("Unsupported next state {}", packet.intent), true));
    }

    server::OutgoingQueue queue;
    server::queue_state_change(queue, next);
    if (next == ConnectionState::Status) {
        if (!state.reply_to_status) return tarn::unexpected(HandlerError::reported("Ignoring status request", false));
        return queue;
    }
    if (next == ConnectionState::Transfer) {
        if (!state.accept_transfers) return tarn::unexpected(HandlerError::reported("Transfers disabled", false));
        // A transfer queues two state changes in order: Transfer, then Login.
        server::queue_state_change(queue, ConnectionState::Login);
    }
    // Login: the address field may carry the identity a proxy forwards.
    TARN_TRY(apply_handshake_forwarding(client, state, packet.server_address));
    return queue;
}

}  // namespace vellorin::handlers
