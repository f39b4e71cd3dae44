// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/this_coro.hpp>

#include "handlers/dispatch.hpp"
#include "minecraft_packets/decode.hpp"
#include "minecraft_packets/encode.hpp"
#include "server/log_text.hpp"
#include "server/network.hpp"
#include "tarn_binutils/log.hpp"
#include "tarn_text_component/component.hpp"

namespace vellorin::server {
namespace {

using minecraft_packets::ProtocolVersion;
using Result = tarn::Result<void, ProcessError>;

constexpr const char* kTarget = "vellorin_lib::server::network";

ProcessError from_write_error(const net::PacketReadError& error) {
    auto text = net::fmt_packet_read_error(error);
    return text ? ProcessError::text(std::move(*text)) : ProcessError::disconnect();
}

asio::awaitable<Result> send_packet(ClientData& client, const Packet& packet, ProtocolVersion version,
                                    tarn::Buffer& scratch) {
    TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(packet));
    scratch.clear();
    if (auto encoded = minecraft_packets::encode_packet_into(scratch, packet, version); !encoded)
        co_return tarn::unexpected(ProcessError::text(minecraft_packets::fmt_encode_error(encoded.error())));
    if (auto written = co_await client.packet_stream.write_packet(scratch); !written)
        co_return tarn::unexpected(from_write_error(written.error()));
    co_return Result{};
}

// Sends the stored reason in the form the outbound state allows, then ends the connection.
asio::awaitable<void> send_disconnect(ClientData& client, const std::string& reason) {
    const auto version = client.client_state.protocol_version;
    tarn::text::Component component;
    component.text = reason;
    std::optional<Packet> packet;
    switch (client.client_state.outbound_state) {
        case ConnectionState::Login:
            TARN_DEBUG(kTarget, "Login disconnect");
            packet.emplace(minecraft_packets::LoginDisconnectPacket{tarn::text::component_to_json(component)});
            break;
        case ConnectionState::Configuration:
            TARN_DEBUG(kTarget, "Configuration disconnect");
            packet.emplace(minecraft_packets::ConfigurationDisconnectPacket{{std::move(component)}});
            break;
        case ConnectionState::Play:
            TARN_DEBUG(kTarget, "Play disconnect");
            packet.emplace(minecraft_packets::PlayDisconnectPacket{{std::move(component)}});
            break;
        default:
            TARN_DEBUG(kTarget, "A user was disconnected from a state where no packet can be sent");
            co_return;
    }
    auto bytes = minecraft_packets::encode_packet(*packet, version);
    if (!bytes) co_return;
    if (auto written = co_await client.packet_stream.write_packet(*bytes); written) (void)shutdown_client(client);
}

}  // namespace

asio::awaitable<tarn::Result<void, ProcessError>> process_packet(ClientData& client, const SharedServerState& state,
                                                                 net::Payload body, bool& joined) {
    auto& cs = client.client_state;
    auto decoded = minecraft_packets::decode_packet(cs.protocol_version, cs.inbound_state, body);
    if (!decoded) {
        const auto& e = decoded.error();
        // The connection's own protocol number, not the one of the id table its version shares.
        if (e.kind() == minecraft_packets::PacketDecodeError::Kind::PacketNotFound)
            co_return tarn::unexpected(ProcessError::unknown_packet(minecraft_packets::protocol_number(cs.protocol_version),
                                                                    e.state(), e.packet_id()));
        co_return tarn::unexpected(ProcessError::text(e.message()));
    }
    TARN_TRACE(kTarget, "Packet received packet_name={}", minecraft_packets::packet_identifier(*decoded));

    auto handled = handlers::handle_packet(std::move(decoded).value(), cs, *state);
    if (!handled) {
        auto& error = handled.error();
        if (error.kind == HandlerError::Kind::Forwarded) co_return tarn::unexpected(ProcessError::text(std::move(error.message)));
        if (error.warning) TARN_WARN(kTarget, "{}", error.message);
        else TARN_DEBUG(kTarget, "{}", error.message);
        co_return tarn::unexpected(ProcessError::disconnect());
    }
    OutgoingQueue queue = std::move(handled).value();
    const auto version = cs.protocol_version;

    if (cs.inbound_state == ConnectionState::Play && !joined) {
        joined = true;
        state->online_players->fetch_add(1, std::memory_order_relaxed);
        auto name = escape_for_log(player_name(cs));
        TARN_DEBUG(kTarget, "{} joined using version {}", name, minecraft_packets::release_name(version));
        TARN_INFO(kTarget, "{} joined the game", name);
    }

    tarn::Buffer scratch;
    while (!queue.empty()) {
        OutgoingEntry entry = queue.take();
        if (auto* packet = std::get_if<Packet>(&entry)) {
            if (auto sent = co_await send_packet(client, *packet, version, scratch); !sent) co_return sent;
        } else if (auto* job = std::get_if<std::unique_ptr<DeferredJob>>(&entry)) {
            Packet produced = co_await (*job)->run();
            if (auto sent = co_await send_packet(client, produced, version, scratch); !sent) co_return sent;
        } else if (auto* source = std::get_if<std::unique_ptr<PacketSource>>(&entry)) {
            while (auto next = (*source)->next()) {
                if (auto sent = co_await send_packet(client, *next, version, scratch); !sent) co_return sent;
            }
        } else if (auto* change = std::get_if<ChangeState>(&entry)) {
            TARN_TRACE(kTarget, "Changing state direction={} new_state={}", minecraft_packets::debug_name(change->direction),
                       minecraft_packets::debug_name(change->state));
            if (change->direction == PacketDirection::Clientbound) cs.outbound_state = change->state;
            else cs.inbound_state = change->state;
        } else {
            const auto& enable = std::get<EnableCompression>(entry);
            const auto& settings = enable.settings ? enable.settings : state->compression;
            if (settings) client.packet_stream.set_compression(*settings);
            else TARN_WARN(kTarget, "compression enabled but no settings were found");
        }
    }

    if (cs.disconnect_reason) {
        co_await send_disconnect(client, *cs.disconnect_reason);
        co_return tarn::unexpected(ProcessError::disconnect());
    }

    if (cs.keep_alive_state == KeepAliveState::Requested) {
        if (cs.protocol_version <= ProtocolVersion::V1_7_6)
            client.keep_alive.start_at(ControllableInterval::Clock::now() + std::chrono::seconds(2), std::chrono::seconds(2));
        else
            client.keep_alive.start(client.keep_alive_period);
        cs.keep_alive_state = KeepAliveState::Running;
    }
    co_return Result{};
}

}  // namespace vellorin::server
