#pragma once
// PacketStream: the framed TCP stream of one client connection.
//
// Reading never abandons a frame half-way: the stream keeps its own receive buffer, takes
// whatever the socket has, and cuts whole frames out of it. A caller that races the next frame
// against something else (the keep-alive tick) waits only for readability, which takes no
// bytes, and then calls fill():
//
//     for (;;) {
//         if (auto frame = stream.try_take_frame()) { handle(*frame); continue; }
//         if (/* race of stream.wait_readable() and the tick: tick won */) { ...; continue; }
//         if (auto r = co_await stream.fill(); !r) { handle(r.error()); }
//     }
//
// Writing frames one encoded packet body with one gathered write, compressed by the stream's
// current settings. Every I/O failure, and every read error that loses the frame boundary,
// shuts the socket down: later reads report end of file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "net/frame_codec.hpp"
#include "net/packet_read_error.hpp"
#include "tarn_binutils/result.hpp"

namespace net {

class PacketStream {
public:
    explicit PacketStream(asio::ip::tcp::socket socket);

    PacketStream(PacketStream&&) noexcept = default;
    PacketStream& operator=(PacketStream&&) noexcept = default;

    asio::ip::tcp::socket& socket() noexcept { return socket_; }

    const std::optional<CompressionSettings>& compression() const noexcept { return compression_; }
    // Switches compression on for both directions from the next frame on. The level is kept
    // within zlib's range (above 9 gives 9, below -1 gives -1).
    void set_compression(CompressionSettings settings);

    // Largest output inflated in one go: a compressed frame announcing more is inflated over
    // several calls of try_take_frame.
    static constexpr std::size_t kInflateStep = 64 * 1024;

    // The next whole frame already received, or an error for a bad one; nothing when no whole
    // frame is buffered, or while a large compressed frame is still being inflated (inflating()
    // tells; each call then inflates at most kInflateStep bytes more). Does no I/O.
    std::optional<FrameResult> try_take_frame();
    // As try_take_frame, with the body as a view of the received bytes where it can be one
    // (FrameBody tells how long the view lasts).
    std::optional<FrameBodyResult> try_take_frame_view();
    bool inflating() const noexcept { return inflating_ != nullptr; }

    // Completes when the socket has bytes (or end of file, or an error) to take, or at once
    // when the stream is already shut down. Takes nothing, so it may be abandoned at any time.
    asio::awaitable<void> wait_readable();

    // Takes what the socket has into the receive buffer without waiting: Received, or Empty
    // when the socket has nothing yet (wait for readability, then call again). End of file and
    // socket failures are errors, after which the stream is shut down.
    enum class Receive : std::uint8_t { Received, Empty };
    tarn::Result<Receive, PacketReadError> receive();

    // Takes what the socket has into the receive buffer, waiting when it has nothing yet.
    // May be abandoned while waiting: bytes are only taken when they can be kept.
    asio::awaitable<tarn::Result<void, PacketReadError>> fill();

    // The next frame's payload: try_take_frame() and fill() until one is whole.
    asio::awaitable<FrameResult> read_frame();

    // Frames `body` (a packet id and its fields) and writes it. The body must stay alive until
    // the write completes; it is not copied (only compressed when it reaches the threshold).
    asio::awaitable<tarn::Result<void, PacketReadError>> write_packet(std::span<const std::uint8_t> body);

    // Frames `body` and sends what the socket takes at once, without waiting. Nothing waits in
    // the stream afterwards: when the socket did not take the whole frame, `rest` receives the
    // bytes still to send (write_bytes sends them), and nothing else may be written before
    // them. Gives the bytes of the frame that went, out of its whole size in `frame_size`.
    tarn::Result<std::size_t, PacketReadError> write_packet_now(std::span<const std::uint8_t> body,
                                                               std::size_t& frame_size, Payload& rest);

    // Writes bytes already framed (the rest that write_packet_now left).
    asio::awaitable<tarn::Result<void, PacketReadError>> write_bytes(std::span<const std::uint8_t> bytes);

    // Writes what the socket takes of `pieces` (frames or parts of frames, in order) without
    // waiting, in one system call: the number of bytes taken, 0 when the socket takes nothing now
    // (wait_writable, then call again with the rest). A failure shuts the stream down. At most
    // kMaxPieces pieces are looked at.
    static constexpr std::size_t kMaxPieces = 64;
    tarn::Result<std::size_t, PacketReadError> send_some(std::span<const std::span<const std::uint8_t>> pieces);

    // Completes when the socket can take bytes (or has failed), or at once when the stream is
    // shut down. Takes nothing, so it may be abandoned (cancelled) at any time.
    asio::awaitable<void> wait_writable();

    // Bytes written to the socket that the peer has not acknowledged yet, sent or still waiting
    // to be sent: what the kernel holds for the peer. Nothing where the platform does not tell
    // (SIOCOUTQ on Linux), or when asking fails. One system call.
    std::optional<std::size_t> unacknowledged();
    // Bytes written to the socket since it was opened.
    std::uint64_t written() const noexcept { return written_; }

    // Gives the stream up for a peer that takes nothing of what is written to it: nothing more is
    // read or written (a write that cannot finish leaves the peer without the frame boundaries),
    // and the socket's close resets the connection. The kernel then drops at once what it still
    // holds for the peer, instead of trying for minutes to deliver it behind the peer's zero
    // window, and a FIN after it (FIN_WAIT1). The socket is not shut down first: that would queue
    // the FIN behind those bytes. Every other end of the stream closes gracefully.
    void abandon();
    // Abandons the stream when the peer has not acknowledged all that was written to it, for a
    // close that sends no message: nothing it would still get is lost by the reset. A peer that
    // took everything (or a platform that does not tell) gets the graceful close.
    void abandon_if_unacknowledged();

    // True once an I/O failure or a fatal read error shut the stream down.
    bool is_shut_down() const noexcept { return shut_down_; }

    // Bytes received and not yet taken as frames.
    std::size_t buffered() const noexcept { return decoder_.buffered(); }
    std::span<const std::uint8_t> buffered_bytes() const noexcept { return decoder_.peek(); }

    // Receive buffer in use (bytes reserved).
    std::size_t receive_capacity() const noexcept { return decoder_.capacity(); }

    // Whether bytes went out since the last call.
    bool take_sent() noexcept { return std::exchange(sent_, false); }

private:
    // `socket_failed`: the socket itself failed or the peer is gone, so it is not shut down.
    void shut_down(bool socket_failed = false);
    // Sends the pieces whole, waiting for the socket as long as it takes.
    template <std::size_t N>
    asio::awaitable<tarn::Result<void, PacketReadError>> send_all(std::array<std::span<const std::uint8_t>, N> pieces);

    asio::ip::tcp::socket socket_;
    std::optional<CompressionSettings> compression_;
    FrameDecoder decoder_;
    std::unique_ptr<FrameInflater> inflating_;
    std::uint64_t written_ = 0;
    bool shut_down_ = false;
    bool sent_ = false;
};

}  // namespace net
