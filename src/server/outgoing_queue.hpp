#pragma once
// What a handler hands back to the dispatcher: the ordered entries to carry out, or a failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "minecraft_packets/connection_state.hpp"
#include "minecraft_packets/packet.hpp"
#include "net/frame_codec.hpp"

namespace vellorin::server {

using minecraft_packets::ConnectionState;
using minecraft_packets::Packet;
using minecraft_packets::PacketDirection;

// A one-shot job whose computation yields exactly one packet (the profile fetch).
class DeferredJob {
public:
    virtual ~DeferredJob() = default;
    virtual asio::awaitable<Packet> run() = 0;
};

// Packets produced one at a time, each only when the previous one has been written.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    virtual std::optional<Packet> next() = 0;
};

struct ChangeState {
    ConnectionState state;
    PacketDirection direction;
};

struct EnableCompression {
    // The settings announced by the compression packet queued before this entry; when absent,
    // the server's configured settings apply.
    std::optional<net::CompressionSettings> settings;
};

using OutgoingEntry =
    std::variant<Packet, std::unique_ptr<DeferredJob>, std::unique_ptr<PacketSource>, ChangeState, EnableCompression>;

// Entries are appended at the back and carried out from the front, never reordered.
class OutgoingQueue {
public:
    template <class P>
    void push_packet(P packet) {
        entries_.emplace_back(std::in_place_type<Packet>, std::move(packet));
    }
    void push_deferred(std::unique_ptr<DeferredJob> job) { entries_.emplace_back(std::move(job)); }
    void push_stream(std::unique_ptr<PacketSource> source) { entries_.emplace_back(std::move(source)); }
    void push_state(ConnectionState state, PacketDirection direction) {
        entries_.emplace_back(ChangeState{state, direction});
    }
    void push_enable_compression() { entries_.emplace_back(EnableCompression{}); }
    void push_enable_compression(net::CompressionSettings settings) {
        entries_.emplace_back(EnableCompression{settings});
    }

    bool empty() const { return next_ == entries_.size(); }
    std::size_t size() const { return entries_.size() - next_; }
    // Takes the front entry; the queue must not be empty.
    OutgoingEntry take() { return std::move(entries_[next_++]); }
    // The entries not yet taken, front first (tests).
    const OutgoingEntry& at(std::size_t i) const { return entries_[next_ + i]; }

private:
    std::vector<OutgoingEntry> entries_;
    std::size_t next_ = 0;
};

// Appends the change for both directions: outbound first, then inbound.
inline void queue_state_change(OutgoingQueue& queue, ConnectionState state) {
    queue.push_state(state, PacketDirection::Clientbound);
    queue.push_state(state, PacketDirection::Serverbound);
}

// A queue holding the pong that answers a ping with `payload`.
OutgoingQueue pong_queue(std::int64_t payload);

// A handler's failure. Reported: logged (WARN when `warning`, else DEBUG), then the connection
// ends without a packet. Forwarded: handed to the connection task, which logs it and goes on.
struct HandlerError {
    enum class Kind : std::uint8_t { Reported, Forwarded };
    Kind kind = Kind::Forwarded;
    std::string message;
    bool warning = false;

    static HandlerError reported(std::string message, bool warning) {
        return {Kind::Reported, std::move(message), warning};
    }
    static HandlerError forwarded(std::string message) { return {Kind::Forwarded, std::move(message), false}; }
};

using HandlerResult = tarn::Result<OutgoingQueue, HandlerError>;

// What processing one frame gave instead of success.
struct ProcessError {
    enum class Kind : std::uint8_t { Disconnect, UnknownPacket, Message };
    Kind kind = Kind::Disconnect;
    std::int32_t version = 0;                          // UnknownPacket
    ConnectionState state = ConnectionState::Handshake;  // UnknownPacket
    std::uint8_t packet_id = 0;                        // UnknownPacket
    std::string message;                               // Message

    static ProcessError disconnect() { return {}; }
    static ProcessError unknown_packet(std::int32_t version, ConnectionState state, std::uint8_t id) {
        return {Kind::UnknownPacket, version, state, id, {}};
    }
    static ProcessError text(std::string message) {
        return {Kind::Message, 0, ConnectionState::Handshake, 0, std::move(message)};
    }
};

}  // namespace vellorin::server
