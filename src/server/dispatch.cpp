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

// Logs the packet and encodes it into `out` (emptied first).
Result encode_for_sending(tarn::Buffer& out, const Packet& packet, ProtocolVersion version) {
    TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(packet));
    out.clear();
    if (auto encoded = minecraft_packets::encode_packet_into(out, packet, version); !encoded)
        return tarn::unexpected(ProcessError::text(minecraft_packets::fmt_encode_error(encoded.error())));
    return {};
}

asio::awaitable<Result> send_packet(ClientData& client, const Packet& packet, ProtocolVersion version,
                                    tarn::Buffer& scratch) {
    if (auto encoded = encode_for_sending(scratch, packet, version); !encoded) co_return encoded;
    if (auto written = co_await client.packet_stream.write_packet(scratch); !written)
        co_return tarn::unexpected(from_write_error(written.error()));
    co_return Result{};
}

// Where the packets written at once are encoded: one buffer for the thread, as nothing waits
// between the encoding and the write.
tarn::Buffer& encode_buffer() {
    thread_local tarn::Buffer buffer;
    return buffer;
}

// Sends `body` as far as the socket takes it at once; what it does not take goes into `rest`.
Result write_now(ClientData& client, std::span<const std::uint8_t> body, net::Payload& rest) {
    std::size_t frame_size = 0;
    auto sent = client.packet_stream.write_packet_now(body, frame_size, rest);
    if (!sent) return tarn::unexpected(from_write_error(sent.error()));
    return {};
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

tarn::Result<OutgoingQueue, ProcessError> take_packet(ClientData& client, const SharedServerState& state,
                                                      std::span<const std::uint8_t> body, bool& joined) {
    auto& cs = client.client_state;
    auto decoded = minecraft_packets::decode_packet(cs.protocol_version, cs.inbound_state, body);
    if (!decoded) {
        const auto& e = decoded.error();
        // The connection's own protocol number, not the one of the id table its version shares.
        if (e.kind() == minecraft_packets::PacketDecodeError::Kind::PacketNotFound)
            return tarn::unexpected(ProcessError::unknown_packet(minecraft_packets::protocol_number(cs.protocol_version),
                                                                 e.state(), e.packet_id()));
        return tarn::unexpected(ProcessError::text(e.message()));
    }
    TARN_TRACE(kTarget, "Packet received packet_name={}", minecraft_packets::packet_identifier(*decoded));

    auto handled = handlers::handle_packet(std::move(decoded).value(), cs, *state);
    if (!handled) {
        auto& error = handled.error();
        if (error.kind == HandlerError::Kind::Forwarded) return tarn::unexpected(ProcessError::text(std::move(error.message)));
        if (error.warning) TARN_WARN(kTarget, "{}", error.message);
        else TARN_DEBUG(kTarget, "{}", error.message);
        return tarn::unexpected(ProcessError::disconnect());
    }

    if (cs.inbound_state == ConnectionState::Play && !joined) {
        joined = true;
        state->online_players->fetch_add(1, std::memory_order_relaxed);
        auto name = escape_for_log(player_name(cs));
        TARN_DEBUG(kTarget, "{} joined using version {}", name, minecraft_packets::release_name(cs.protocol_version));
        TARN_INFO(kTarget, "{} joined the game", name);
    }
    return std::move(handled).value();
}

std::optional<tarn::Result<void, ProcessError>> drain_now(ClientData& client, const SharedServerState& state,
                                                          OutgoingQueue& queue, net::Payload& rest) {
    auto& cs = client.client_state;
    const auto version = cs.protocol_version;
    while (!queue.empty()) {
        auto& entry = queue.front();
        if (auto* packet = std::get_if<Packet>(&entry)) {
            auto& buffer = encode_buffer();
            auto encoded = encode_for_sending(buffer, *packet, version);
            if (encoded) encoded = write_now(client, buffer, rest);
            // A buffer that a large packet grew is not kept for the thread's life.
            if (buffer.capacity() > 64 * 1024) tarn::Buffer().swap(buffer);
            (void)queue.take();
            if (!encoded) return encoded;
            if (!rest.empty()) return std::nullopt;
        } else if (auto* ready = std::get_if<EncodedPacket>(&entry)) {
            TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(ready->kind));
            auto written = write_now(client, *ready->body, rest);
            (void)queue.take();
            if (!written) return written;
            if (!rest.empty()) return std::nullopt;
        } else if (auto* change = std::get_if<ChangeState>(&entry)) {
            TARN_TRACE(kTarget, "Changing state direction={} new_state={}", minecraft_packets::debug_name(change->direction),
                       minecraft_packets::debug_name(change->state));
            if (change->direction == PacketDirection::Clientbound) cs.outbound_state = change->state;
            else cs.inbound_state = change->state;
            (void)queue.take();
        } else if (auto* enable = std::get_if<EnableCompression>(&entry)) {
            const auto& settings = enable->settings ? enable->settings : state->compression;
            if (settings) client.packet_stream.set_compression(*settings);
            else TARN_WARN(kTarget, "compression enabled but no settings were found");
            (void)queue.take();
        } else {
            return std::nullopt;  // a job or a stream: they wait
        }
    }

    if (cs.disconnect_reason) return std::nullopt;  // sent by drain

    if (cs.keep_alive_state == KeepAliveState::Requested) {
        if (cs.protocol_version <= ProtocolVersion::V1_7_6)
            client.keep_alive.start_at(ControllableInterval::Clock::now() + std::chrono::seconds(2), std::chrono::seconds(2));
        else
            client.keep_alive.start(client.keep_alive_period);
        cs.keep_alive_state = KeepAliveState::Running;
    }
    return Result{};
}

asio::awaitable<tarn::Result<void, ProcessError>> drain(ClientData& client, const SharedServerState& state,
                                                        OutgoingQueue queue, net::Payload rest) {
    const auto version = client.client_state.protocol_version;
    tarn::Buffer scratch;
    for (;;) {
        if (!rest.empty()) {
            if (auto written = co_await client.packet_stream.write_bytes(rest); !written)
                co_return tarn::unexpected(from_write_error(written.error()));
            rest.clear();
        }
        if (auto done = drain_now(client, state, queue, rest)) co_return std::move(*done);
        if (!rest.empty()) continue;
        if (queue.empty()) {
            co_await send_disconnect(client, *client.client_state.disconnect_reason);
            co_return tarn::unexpected(ProcessError::disconnect());
        }
        OutgoingEntry entry = queue.take();
        if (auto* job = std::get_if<std::unique_ptr<DeferredJob>>(&entry)) {
            Packet produced = co_await (*job)->run();
            if (auto sent = co_await send_packet(client, produced, version, scratch); !sent) co_return sent;
        } else if (auto* source = std::get_if<std::unique_ptr<PacketSource>>(&entry)) {
            while (auto next = (*source)->next()) {
                if (auto sent = co_await send_packet(client, *next, version, scratch); !sent) co_return sent;
            }
        }
    }
}

asio::awaitable<tarn::Result<void, ProcessError>> process_packet(ClientData& client, const SharedServerState& state,
                                                                 net::Payload body, bool& joined) {
    auto queue = take_packet(client, state, body, joined);
    if (!queue) co_return tarn::unexpected(std::move(queue).error());
    net::Payload rest;
    if (auto done = drain_now(client, state, *queue, rest)) co_return std::move(*done);
    co_return co_await drain(client, state, std::move(*queue), std::move(rest));
}

}  // namespace vellorin::server
