// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/this_coro.hpp>

#include "handlers/dispatch.hpp"
#include "minecraft_packets/decode.hpp"
#include "minecraft_packets/encode.hpp"
#include "server/frame_writer.hpp"
#include "server/network.hpp"
#include "tarn_binutils/log.hpp"
#include "tarn_text_component/component.hpp"

namespace vellorin::server {
namespace {

using minecraft_packets::ProtocolVersion;
using Result = tarn::Result<void, ProcessError>;

constexpr const char* kTarget = "vellorin_lib::server::network";

// A packet whose frame cannot go out (too large for the protocol) is left out with a warning,
// and the rest of the queue goes on. Such a packet is mostly the same for every join (a text of
// the configuration), so the warning is given once for the run.
void warn_left_out(const SharedServerState& state, std::string_view identifier, const std::string& reason) {
    if (state->shared_frames && !state->shared_frames->first_notice(identifier, reason)) return;
    TARN_WARN(kTarget, "Could not send packet {}: {}; it is left out", identifier, reason);
}

// Logs the packet and encodes it into `out` (emptied first).
Result encode_for_sending(tarn::Buffer& out, const Packet& packet, ProtocolVersion version) {
    TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(packet));
    out.clear();
    if (auto encoded = minecraft_packets::encode_packet_into(out, packet, version); !encoded)
        return tarn::unexpected(ProcessError::text(minecraft_packets::fmt_encode_error(encoded.error())));
    return {};
}

// Where the packets written at once are encoded: one buffer for the thread, as nothing waits
// between the encoding and the write.
tarn::Buffer& encode_buffer() {
    thread_local tarn::Buffer buffer;
    return buffer;
}

// Sends `body` as far as the socket takes it at once; what it does not take goes into `rest`.
Result write_now(ClientData& client, const SharedServerState& state, std::span<const std::uint8_t> body,
                 minecraft_packets::PacketKind kind, net::Payload& rest) {
    std::size_t work = 0;
    if (auto alike = frame_sent_alike(client.packet_stream.compression(), state->shared_frames.get(), kind, body, work)) {
        if (auto sent = send_frame_now(client.packet_stream, *alike, rest); !sent)
            return tarn::unexpected(write_failure(sent.error()));
        return {};
    }
    std::size_t frame_size = 0;
    auto sent = client.packet_stream.write_packet_now(body, frame_size, rest);
    if (sent) return {};
    // Nothing was sent of a frame that cannot go out.
    if (sent.error().kind() != net::PacketReadError::Kind::Io) {
        warn_left_out(state, minecraft_packets::packet_identifier(kind), sent.error().message());
        return {};
    }
    return tarn::unexpected(write_failure(sent.error()));
}

// Adds one packet to what the writer gathers. An encoding failure ends the drain.
Result add_packet(FrameWriter& writer, const SharedServerState& state, const Packet& packet, ProtocolVersion version) {
    TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(packet));
    auto added = writer.add_packet(packet, version);
    if (added) return {};
    if (added.error().encoding) return tarn::unexpected(ProcessError::text(std::move(added.error().message)));
    warn_left_out(state, minecraft_packets::packet_identifier(packet), added.error().message);
    return {};
}

// Sends the stored reason in the form the outbound state allows, then ends the connection.
asio::awaitable<void> send_disconnect(ClientData& client, const std::string& reason, FrameWriter& writer) {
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
    if (!writer.add_packet(*packet, version)) co_return;
    if (auto written = co_await writer.flush(); written) (void)shutdown_client(client);
}

void change_state(ClientState& cs, const ChangeState& change) {
    TARN_TRACE(kTarget, "Changing state direction={} new_state={}", minecraft_packets::debug_name(change.direction),
               minecraft_packets::debug_name(change.state));
    if (change.direction == PacketDirection::Clientbound) cs.outbound_state = change.state;
    else cs.inbound_state = change.state;
}

void enable_compression(ClientData& client, const SharedServerState& state, const EnableCompression& enable) {
    const auto& settings = enable.settings ? enable.settings : state->compression;
    if (settings) client.packet_stream.set_compression(*settings);
    else TARN_WARN(kTarget, "compression enabled but no settings were found");
}

// The keep-alive a handler asked for starts once its queue has gone out.
void start_requested_keep_alive(ClientData& client) {
    auto& cs = client.client_state;
    if (cs.keep_alive_state != KeepAliveState::Requested) return;
    if (cs.protocol_version <= ProtocolVersion::V1_7_6)
        client.keep_alive.start_at(ControllableInterval::Clock::now() + std::chrono::seconds(2), std::chrono::seconds(2));
    else
        client.keep_alive.start(client.keep_alive_period);
    cs.keep_alive_state = KeepAliveState::Running;
}

// Carries out the queue's entries in order through the writer.
asio::awaitable<Result> drain_entries(ClientData& client, const SharedServerState& state, OutgoingQueue& queue,
                                      ProtocolVersion version, FrameWriter& writer) {
    while (!queue.empty()) {
        OutgoingEntry entry = queue.take();
        if (auto* packet = std::get_if<Packet>(&entry)) {
            if (auto added = add_packet(writer, state, *packet, version); !added) co_return added;
        } else if (auto* ready = std::get_if<EncodedPacket>(&entry)) {
            TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(ready->kind));
            if (auto added = writer.add_encoded(ready->body); !added)
                warn_left_out(state, minecraft_packets::packet_identifier(ready->kind), added.error().message);
        } else if (auto* job = std::get_if<std::unique_ptr<DeferredJob>>(&entry)) {
            // What is gathered goes out before the wait: the packets before the job are not held up.
            if (auto flushed = co_await writer.flush(); !flushed) co_return flushed;
            Packet produced = co_await (*job)->run();
            if (auto added = add_packet(writer, state, produced, version); !added) co_return added;
        } else if (auto* source = std::get_if<std::unique_ptr<PacketSource>>(&entry)) {
            while (auto next = (*source)->next_for(version, client.packet_stream.compression())) {
                if (auto* frame = std::get_if<ReadyFrame>(&*next)) {
                    TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(frame->kind));
                    writer.add_frame(std::move(frame->frame), frame->work);
                } else if (auto added = add_packet(writer, state, std::get<Packet>(*next), version); !added) {
                    co_return added;
                }
                if (auto paced = co_await writer.pace(); !paced) co_return paced;
            }
            continue;
        } else if (auto* change = std::get_if<ChangeState>(&entry)) {
            change_state(client.client_state, *change);
        } else {
            enable_compression(client, state, std::get<EnableCompression>(entry));
        }
        if (auto paced = co_await writer.pace(); !paced) co_return paced;
    }
    co_return Result{};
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
        if (e.closes_connection()) {
            TARN_DEBUG(kTarget, "Error processing packet: {}", e.message());
            return tarn::unexpected(ProcessError::disconnect());
        }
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
        auto name = tarn::log::escape(player_name(cs));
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
            if (encoded) encoded = write_now(client, state, buffer, minecraft_packets::packet_kind(*packet), rest);
            // A buffer that a large packet grew is not kept for the thread's life.
            if (buffer.capacity() > 64 * 1024) tarn::Buffer().swap(buffer);
            (void)queue.take();
            if (!encoded) return encoded;
            if (!rest.empty()) return std::nullopt;
        } else if (auto* ready = std::get_if<EncodedPacket>(&entry)) {
            TARN_TRACE(kTarget, "Sending packet packet_name={}", minecraft_packets::packet_identifier(ready->kind));
            auto written = write_now(client, state, *ready->body, ready->kind, rest);
            (void)queue.take();
            if (!written) return written;
            if (!rest.empty()) return std::nullopt;
        } else if (auto* change = std::get_if<ChangeState>(&entry)) {
            change_state(cs, *change);
            (void)queue.take();
        } else if (auto* enable = std::get_if<EnableCompression>(&entry)) {
            enable_compression(client, state, *enable);
            (void)queue.take();
        } else {
            return std::nullopt;  // a job or a stream: they wait
        }
    }

    if (cs.disconnect_reason) return std::nullopt;  // sent by drain
    start_requested_keep_alive(client);
    return Result{};
}

asio::awaitable<tarn::Result<void, ProcessError>> drain(ClientData& client, const SharedServerState& state,
                                                        OutgoingQueue queue, net::Payload rest,
                                                        std::chrono::milliseconds stall_timeout) {
    FrameWriter writer(client, stall_timeout, state->shared_frames.get());
    // The end of a frame the socket did not take whole goes first.
    writer.add_bytes(rest);
    auto drained = co_await drain_entries(client, state, queue, client.client_state.protocol_version, writer);
    // What went out before a failure is written; the rest of the queue is dropped.
    auto flushed = co_await writer.flush();
    if (!drained) co_return drained;
    if (!flushed) co_return flushed;

    if (const auto& reason = client.client_state.disconnect_reason) {
        co_await send_disconnect(client, *reason, writer);
        co_return tarn::unexpected(ProcessError::disconnect());
    }
    start_requested_keep_alive(client);
    co_return Result{};
}

asio::awaitable<tarn::Result<void, ProcessError>> process_packet(ClientData& client, const SharedServerState& state,
                                                                 net::Payload body, bool& joined,
                                                                 std::chrono::milliseconds stall_timeout) {
    auto queue = take_packet(client, state, body, joined);
    if (!queue) co_return tarn::unexpected(std::move(queue).error());
    net::Payload rest;
    if (auto done = drain_now(client, state, *queue, rest)) co_return std::move(*done);
    co_return co_await drain(client, state, std::move(*queue), std::move(rest), stall_timeout);
}

}  // namespace vellorin::server
