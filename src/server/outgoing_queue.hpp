#pragma once
// What a handler hands back to the dispatcher: the ordered entries to carry out, or a failure.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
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

// A frame ready to write instead of a packet to encode: shared with other connections, or built
// for this one.
struct ReadyFrame {
    minecraft_packets::PacketKind kind;  // named in the "Sending packet" line
    std::shared_ptr<const net::EncodedFrame> frame;
    // What building it cost here (net::output_work); 0 for a frame that was ready.
    std::size_t work = 0;
};

// Packets produced one at a time, each only when the previous one has been written.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    virtual std::optional<Packet> next() = 0;

    // The next packet for a connection of `version` whose stream frames by `compression`: a frame
    // where the source builds or shares frames itself, otherwise the packet of next().
    using Item = std::variant<Packet, ReadyFrame>;
    virtual std::optional<Item> next_for(minecraft_packets::ProtocolVersion version,
                                         const std::optional<net::CompressionSettings>& compression) {
        (void)version;
        (void)compression;
        auto packet = next();
        if (!packet) return std::nullopt;
        return Item(std::in_place_type<Packet>, std::move(*packet));
    }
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

// A packet encoded ahead (its id and fields), whose bytes other connections share.
struct EncodedPacket {
    std::shared_ptr<const std::vector<std::uint8_t>> body;
    minecraft_packets::PacketKind kind;
};

using OutgoingEntry = std::variant<Packet, std::unique_ptr<DeferredJob>, std::unique_ptr<PacketSource>, ChangeState,
                                   EnableCompression, EncodedPacket>;

// Entries are appended at the back and carried out from the front, never reordered. The first
// few live inside the queue itself: the queues of the server-list exchange (state changes, one
// reply) need no memory of their own.
class OutgoingQueue {
public:
    static constexpr std::size_t kInline = 4;

    OutgoingQueue() noexcept = default;
    OutgoingQueue(OutgoingQueue&& other) noexcept { take_from(other); }
    OutgoingQueue& operator=(OutgoingQueue&& other) noexcept {
        if (this != &other) {
            destroy_inline();
            more_.clear();
            take_from(other);
        }
        return *this;
    }
    ~OutgoingQueue() { destroy_inline(); }

    template <class P>
    void push_packet(P packet) {
        emplace(std::in_place_type<Packet>, std::move(packet));
    }
    void push_encoded(EncodedPacket packet) { emplace(std::move(packet)); }
    void push_deferred(std::unique_ptr<DeferredJob> job) { emplace(std::move(job)); }
    void push_stream(std::unique_ptr<PacketSource> source) { emplace(std::move(source)); }
    void push_state(ConnectionState state, PacketDirection direction) { emplace(ChangeState{state, direction}); }
    void push_enable_compression() { emplace(EnableCompression{}); }
    void push_enable_compression(net::CompressionSettings settings) { emplace(EnableCompression{settings}); }

    bool empty() const { return next_ == count(); }
    std::size_t size() const { return count() - next_; }
    // Takes the front entry; the queue must not be empty.
    OutgoingEntry take() { return std::move(slot(next_++)); }
    // The entries not yet taken, front first.
    const OutgoingEntry& at(std::size_t i) const { return const_cast<OutgoingQueue*>(this)->slot(next_ + i); }
    OutgoingEntry& front() { return slot(next_); }

private:
    std::size_t count() const { return inline_count_ + more_.size(); }
    OutgoingEntry* inline_entries() { return std::launder(reinterpret_cast<OutgoingEntry*>(inline_)); }
    OutgoingEntry& slot(std::size_t i) { return i < inline_count_ ? inline_entries()[i] : more_[i - inline_count_]; }

    template <class... A>
    void emplace(A&&... args) {
        if (inline_count_ < kInline && more_.empty())
            new (inline_ + inline_count_++ * sizeof(OutgoingEntry)) OutgoingEntry(std::forward<A>(args)...);
        else
            more_.emplace_back(std::forward<A>(args)...);
    }
    void destroy_inline() noexcept {
        for (std::size_t i = 0; i < inline_count_; ++i) inline_entries()[i].~OutgoingEntry();
        inline_count_ = 0;
        next_ = 0;
    }
    void take_from(OutgoingQueue& other) noexcept {
        for (std::size_t i = 0; i < other.inline_count_; ++i)
            new (inline_ + i * sizeof(OutgoingEntry)) OutgoingEntry(std::move(other.inline_entries()[i]));
        inline_count_ = other.inline_count_;
        next_ = other.next_;
        more_ = std::move(other.more_);
        other.destroy_inline();
        other.more_.clear();
    }

    alignas(OutgoingEntry) std::byte inline_[kInline * sizeof(OutgoingEntry)];
    std::vector<OutgoingEntry> more_;
    std::size_t inline_count_ = 0;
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
