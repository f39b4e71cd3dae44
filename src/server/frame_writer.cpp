// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "server/frame_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>

#include "minecraft_packets/encode.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::server {
namespace {

constexpr const char* kTarget = "vellorin_lib::server::network";

// A frame this small is moved up against the one before it, so that a run of small frames goes
// out as one piece.
constexpr std::size_t kJoinBelow = 16 * 1024;
// The thread's buffer is given back after a flush once it has grown past this.
constexpr std::size_t kKeepCapacity = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// The stall clock of a connection's writes. Where the platform tells what of the bytes written
// the peer has not acknowledged yet, the clock runs from the last look that saw the peer
// acknowledge bytes, or found nothing held for it. The kernel taking bytes into the send buffer
// is not progress: Linux reports a socket writable only once a third of its buffer is free, and
// grows the buffer as memory allows, so a writer finds room there long after the peer stopped
// reading. The clock is the connection's: every flush looks, after every call of the socket, and
// a new flush goes on from where the last one left it.

// Looks, at `now`, at what the peer has acknowledged: the moment from which it has taken nothing
// (`now` when the socket holds nothing for it). Nothing where the platform does not tell.
std::optional<Clock::time_point> look_at_peer(ClientData& client, Clock::time_point now) {
    const auto held = client.packet_stream.unacknowledged();
    if (!held) return std::nullopt;
    auto& clock = client.output_clock;
    const std::uint64_t written = client.packet_stream.written();
    const std::uint64_t acknowledged = written > *held ? written - *held : 0;
    if (*held == 0) clock.since = {};
    else if (clock.since == Clock::time_point{} || acknowledged != clock.acknowledged) clock.since = now;
    clock.acknowledged = acknowledged;
    return clock.since == Clock::time_point{} ? now : clock.since;
}

// The looks of one flush. Where the platform does not tell what the peer acknowledged, progress
// is the socket taking bytes, counted from the start of the flush.
class StallClock {
public:
    // How often a waiting writer looks at what the peer took, so that it knows when the peer
    // stopped within this much of the stall timeout.
    static constexpr int kLooksPerTimeout = 16;
    static constexpr std::chrono::milliseconds kLongestLook{1000};

    explicit StallClock(ClientData& client) : client_(client) {}

    // After a call of the socket that took `sent` bytes, at `now`: the moment from which the
    // peer has taken nothing.
    Clock::time_point look(std::size_t sent, Clock::time_point now) {
        const bool first = std::exchange(first_, false);
        const auto since = look_at_peer(client_, now);
        tells_ = since.has_value();
        if (since) return *since;
        if (first || sent > 0) since_ = now;
        return since_;
    }
    // Whether the writer looks while it waits, rather than only at its deadline.
    bool looks() const noexcept { return tells_; }

private:
    ClientData& client_;
    Clock::time_point since_{};
    bool first_ = true;
    bool tells_ = false;
};

}  // namespace

// The paused writers of a runtime: a service of its execution context, so that every connection
// of the runtime finds the same list, for as long as the runtime lives (writers dropped with the
// runtime leave it while it is shut down).
class PausedWriters : public asio::execution_context::service {
public:
    using key_type = PausedWriters;
    static asio::execution_context::id id;

    explicit PausedWriters(asio::execution_context& context) : asio::execution_context::service(context) {}

    static PausedWriters& of(const asio::any_io_executor& executor) {
        return asio::use_service<PausedWriters>(asio::query(executor, asio::execution::context));
    }

    FrameWriter* first = nullptr;
    Clock::time_point last_look{};

private:
    void shutdown() override {}
};

asio::execution_context::id PausedWriters::id;

ProcessError write_failure(const net::PacketReadError& error) {
    auto text = net::fmt_packet_read_error(error);
    return text ? ProcessError::text(std::move(*text)) : ProcessError::disconnect();
}

std::vector<std::uint8_t>& FrameWriter::shared_buffer() {
    thread_local std::vector<std::uint8_t> buffer;
    return buffer;
}

// Packets sent alike by every connection of a version.
bool sent_alike(minecraft_packets::PacketKind kind) {
    using K = minecraft_packets::PacketKind;
    return kind == K::RegistryData || kind == K::UpdateTags || kind == K::JoinGame || kind == K::Commands;
}

std::shared_ptr<const net::EncodedFrame> frame_sent_alike(const std::optional<net::CompressionSettings>& compression,
                                                          server_state::SharedFrames* shared,
                                                          minecraft_packets::PacketKind kind,
                                                          std::span<const std::uint8_t> body, std::size_t& work) {
    // Only a body that is compressed: below the threshold a frame costs no more than a copy.
    if (!shared || !compression || !sent_alike(kind) ||
        body.size() < static_cast<std::uint64_t>(std::max<std::int64_t>(compression->threshold, 0)))
        return nullptr;
    return shared->frame_alike(body, *compression, work);
}

tarn::Result<void, net::PacketReadError> send_frame_now(net::PacketStream& stream, const net::EncodedFrame& frame,
                                                       net::Payload& rest) {
    std::array pieces{frame.head(), frame.tail};
    auto sent = stream.send_some(pieces);
    if (!sent) return tarn::unexpected(std::move(sent).error());
    for (std::size_t n = *sent; auto& piece : pieces) {
        const std::size_t skip = std::min(n, piece.size());
        rest.insert(rest.end(), piece.begin() + static_cast<std::ptrdiff_t>(skip), piece.end());
        n -= skip;
    }
    return {};
}

FrameWriter::FrameWriter(ClientData& client, std::chrono::milliseconds stall_timeout, server_state::SharedFrames* shared)
    : client_(client), stall_timeout_(stall_timeout), shared_(shared) {}

FrameWriter::~FrameWriter() {
    unlist_paused();
    // Only a writer that never had to wait keeps bytes in the thread's buffer, and only between
    // two of its suspension points, where nothing else runs.
    if (!own_ && count_ > 0) shared_buffer().clear();
}

void FrameWriter::add_piece(const std::uint8_t* data, std::size_t offset, std::size_t size) {
    pieces_[count_++] = Piece{data, offset, size};
}

tarn::Result<void, FrameWriter::Refused> FrameWriter::add_packet(const Packet& packet,
                                                                  minecraft_packets::ProtocolVersion version) {
    auto& out = gathered();
    const std::size_t mark = out.size();
    const std::size_t body_start = net::begin_frame(out);
    if (auto encoded = minecraft_packets::encode_packet_into(out, packet, version); !encoded) {
        out.resize(mark);
        return tarn::unexpected(Refused{true, minecraft_packets::fmt_encode_error(encoded.error())});
    }
    const std::size_t body = out.size() - body_start;
    std::size_t work = 0;
    if (auto alike = frame_sent_alike(client_.packet_stream.compression(), shared_, minecraft_packets::packet_kind(packet),
                                      std::span<const std::uint8_t>(out).subspan(body_start), work)) {
        out.resize(mark);
        add_frame(std::move(alike), work + body);
        return {};
    }
    auto framed = net::end_frame(out, body_start, client_.packet_stream.compression());
    if (!framed) return tarn::unexpected(Refused{false, framed.error().message()});
    work_ += net::output_work(body, !framed->tail_apart);
    ++frames_;
    add_gathered(mark, framed->offset);
    return {};
}

void FrameWriter::add_gathered(std::size_t mark, std::size_t offset) {
    auto& out = gathered();
    const std::size_t size = out.size() - offset;
    if (offset > mark && size <= kJoinBelow) {
        std::memmove(out.data() + mark, out.data() + offset, size);
        out.resize(mark + size);
        offset = mark;
    }
    // Right after the gathered frame before it: one piece with it.
    if (count_ > first_ && pieces_[count_ - 1].data == nullptr &&
        pieces_[count_ - 1].offset + pieces_[count_ - 1].size == offset) {
        pieces_[count_ - 1].size += size;
        return;
    }
    add_piece(nullptr, offset, size);
}

tarn::Result<void, FrameWriter::Refused> FrameWriter::add_encoded(std::shared_ptr<const std::vector<std::uint8_t>> body) {
    auto& out = gathered();
    const std::size_t mark = out.size();
    const std::size_t body_start = net::begin_frame(out);
    auto framed = net::end_frame(out, body_start, client_.packet_stream.compression(), *body);
    if (!framed) return tarn::unexpected(Refused{false, framed.error().message()});
    work_ += net::output_work(body->size(), !framed->tail_apart);
    ++frames_;
    add_gathered(mark, framed->offset);
    if (framed->tail_apart) {
        add_piece(body->data(), 0, body->size());
        owners_[count_ - 1] = std::move(body);
    }
    return {};
}

void FrameWriter::add_frame(std::shared_ptr<const net::EncodedFrame> frame, std::size_t work) {
    work_ += work + frame->size();
    ++frames_;
    const auto head = frame->head();
    const auto tail = frame->tail;
    if (!head.empty()) add_piece(head.data(), 0, head.size());
    if (!tail.empty()) add_piece(tail.data(), 0, tail.size());
    owners_[count_ - 1] = std::move(frame);
}

void FrameWriter::add_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    auto& out = gathered();
    const std::size_t mark = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
    work_ += bytes.size();
    add_gathered(mark, mark);
}

void FrameWriter::reset() noexcept {
    for (std::size_t i = 0; i < count_; ++i) owners_[i].reset();
    count_ = first_ = first_done_ = 0;
    // A buffer of its own served one wait; what is gathered next goes to the thread's buffer
    // again, so a long stream keeps no buffer between its waits.
    own_.reset();
    auto& out = shared_buffer();
    out.clear();
    if (out.capacity() > kKeepCapacity) out.shrink_to_fit();
}

void FrameWriter::keep_own() {
    if (own_) return;
    own_ = std::make_unique<std::vector<std::uint8_t>>(shared_buffer());
    shared_buffer().clear();
}

PausedWriters& FrameWriter::paused_writers() {
    if (!paused_writers_) paused_writers_ = &PausedWriters::of(client_.packet_stream.socket().get_executor());
    return *paused_writers_;
}

void FrameWriter::list_paused() {
    auto& writers = paused_writers();
    paused_prev_ = nullptr;
    paused_next_ = writers.first;
    if (writers.first) writers.first->paused_prev_ = this;
    writers.first = this;
    paused_ = true;
}

void FrameWriter::unlist_paused() noexcept {
    if (!paused_) return;
    if (paused_prev_) paused_prev_->paused_next_ = paused_next_;
    else paused_writers_->first = paused_next_;
    if (paused_next_) paused_next_->paused_prev_ = paused_prev_;
    paused_prev_ = paused_next_ = nullptr;
    paused_ = false;
}

void FrameWriter::look_for_paused(Clock::time_point now) {
    auto& writers = paused_writers();
    if (!writers.first || now - writers.last_look < kLookForOthers) return;
    writers.last_look = now;
    for (FrameWriter* writer = writers.first; writer; writer = writer->paused_next_)
        (void)look_at_peer(writer->client_, now);
}

asio::awaitable<tarn::Result<void, ProcessError>> FrameWriter::flush() {
    auto& stream = client_.packet_stream;
    StallClock clock(client_);
    const auto look_every = std::clamp<std::chrono::milliseconds>(stall_timeout_ / StallClock::kLooksPerTimeout,
                                                                  std::chrono::milliseconds(1), StallClock::kLongestLook);
    while (first_ < count_) {
        std::array<std::span<const std::uint8_t>, kMaxPieces> spans;
        const auto& out = gathered();
        std::size_t n = 0;
        for (std::size_t i = first_; i < count_; ++i) {
            const Piece& p = pieces_[i];
            std::span<const std::uint8_t> bytes(p.data ? p.data : out.data() + p.offset, p.size);
            spans[n++] = i == first_ ? bytes.subspan(first_done_) : bytes;
        }
        auto sent = stream.send_some(std::span(spans.data(), n));
        if (!sent) {
            reset();
            co_return tarn::unexpected(write_failure(sent.error()));
        }
        for (std::size_t left = *sent; left > 0;) {
            const std::size_t rest = pieces_[first_].size - first_done_;
            if (left < rest) {
                first_done_ += left;
                break;
            }
            left -= rest;
            owners_[first_].reset();
            ++first_;
            first_done_ = 0;
        }
        // Looked at after every write, also one that had not to wait: the peer's last
        // acknowledgement is then known even when the socket filled up flushes later.
        const auto now = Clock::now();
        const auto deadline = clock.look(*sent, now) + stall_timeout_;
        look_for_paused(now);
        if (first_ == count_) break;

        // The socket is full: wait until it takes more, for as long as the peer takes bytes at
        // all within the stall timeout.
        if (now >= deadline) {
            TARN_DEBUG(kTarget, "Closing a connection whose output made no progress within {} ms",
                       stall_timeout_.count());
            // Reset rather than closed gracefully: a FIN queued behind the bytes that the
            // peer does not take would keep them in the kernel for minutes.
            stream.abandon();
            reset();
            co_return tarn::unexpected(ProcessError::disconnect());
        }
        // Nor does a client that has not logged in keep its connection past the login deadline
        // by reading slowly.
        const auto login_deadline = pending_login_deadline(client_);
        if (login_deadline && now >= *login_deadline) {
            close_at_login_timeout(client_);
            reset();
            co_return tarn::unexpected(ProcessError::disconnect());
        }
        keep_own();
        if (!waiter_) waiter_.emplace(stream.socket().get_executor(), stream.socket());
        auto wake = clock.looks() ? std::min(deadline, now + look_every) : deadline;
        if (login_deadline) wake = std::min(wake, *login_deadline);
        waiter_->arm(wake);
        waiter_->set_waiting(true);
        list_paused();
        co_await stream.wait_writable();
        unlist_paused();
        waiter_->set_waiting(false);
    }
    if (waiter_) waiter_->disarm();
    reset();
    co_return tarn::Result<void, ProcessError>{};
}

asio::awaitable<tarn::Result<void, ProcessError>> FrameWriter::pace() {
    const bool turn_spent = work_ >= kTurnWork || frames_ >= kTurnFrames;
    if (turn_spent || count_ + 2 > kMaxPieces || gathered().size() >= kGatherBytes) {
        if (auto flushed = co_await flush(); !flushed) co_return flushed;
    }
    if (turn_spent) {
        list_paused();
        co_await asio::post(client_.packet_stream.socket().get_executor(), asio::use_awaitable);
        unlist_paused();
        work_ = 0;
        frames_ = 0;
    }
    co_return tarn::Result<void, ProcessError>{};
}

}  // namespace vellorin::server
