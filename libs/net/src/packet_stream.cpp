/*
 * Turns a TCP socket into a stream of length-prefixed packet frames, optionally compressed. Reads
 * call recv with MSG_DONTWAIT into room the FrameDecoder prepares, and frames are then taken from
 * the decoder; a frame announcing more than kInflateStep bytes is handed to a FrameInflater kept
 * in inflating_ and inflated one step per call. Writes frame the body with frame_packet and push
 * its head and tail through sendmsg, waiting for writability only when the kernel takes nothing.
 * Once shut_down_ is set, the read and write calls return early, and any fatal frame error sets
 * it.
 */
#include "net/packet_stream.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <array>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>

namespace net {

namespace {

// Awaited operations hand back their error code in a tuple instead of throwing, so waits can
// inspect or ignore a failure.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

// Reads and writes are first tried at once, without blocking whatever the socket's own mode;
// only when the socket cannot take or give bytes does the stream wait for it.
PacketStream::PacketStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void PacketStream::set_compression(CompressionSettings settings) {
    // Keeps the level within zlib's range, -1 being its default; a level of 12 becomes 9.
    settings.level = std::clamp<std::int32_t>(settings.level, -1, 9);
    compression_ = settings;
}

void PacketStream::shut_down(bool socket_failed) {
    shut_down_ = true;
    // Dropping buffered bytes and any half-inflated frame makes later takes return nothing.
    decoder_.clear();
    inflating_.reset();
    // A socket that failed or whose peer is gone has nothing left to shut.
    if (socket_failed) return;
    // A failing shutdown is ignored: the stream counts as shut either way.
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void PacketStream::abandon() {
    // Not shut down: that would queue a FIN behind what the kernel holds for the peer.
    shut_down(true);
    // A zero linger timeout makes the close abortive. Set past Asio: a linger option set through
    // it is cleared again when the socket is closed by its destructor.
    const ::linger reset{1, 0};
    (void)::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void PacketStream::abandon_if_unacknowledged() {
    // Where the queue cannot be queried this counts as 0, so the connection is then never
    // abandoned.
    if (unacknowledged().value_or(0) > 0) abandon();
}

std::optional<FrameBodyResult> PacketStream::try_take_frame_view() {
    if (shut_down_) return std::nullopt;
    std::optional<FrameBodyResult> frame;
    if (inflating_) {
        // nullopt means the frame is not complete yet; each step adds at most kInflateStep bytes
        // of output.
        auto inflated = inflating_->step(kInflateStep);
        if (!inflated) return std::nullopt;
        // Once a result arrives, success or error, the inflater has finished its frame and is
        // released.
        inflating_.reset();
        if (*inflated) frame.emplace(FrameBody(std::move(*inflated).value()));
        else frame.emplace(tarn::unexpected(std::move(*inflated).error()));
    } else {
        // With no bytes held, the decoder could only report an incomplete frame.
        if (decoder_.buffered() == 0) return std::nullopt;
        // For a large compressed frame, the decoder stores a new inflater in inflating_ and
        // returns nullopt; the next call begins stepping it.
        frame = decoder_.take_frame_view(compression_.has_value(), kInflateStep, &inflating_);
    }
    // Bad prefixes, oversized frames, decompression failures and size mismatches end the stream;
    // an empty frame or a missing packet ID leaves it readable.
    if (frame && !frame->has_value() && frame->error().is_fatal()) shut_down();
    return frame;
}

std::optional<FrameResult> PacketStream::try_take_frame() {
    auto frame = try_take_frame_view();
    if (!frame) return std::nullopt;
    if (!*frame) return FrameResult(tarn::unexpected(std::move(*frame).error()));
    // The view may point into the decoder's buffer, so it becomes a payload before that buffer is
    // allowed to shrink.
    FrameResult copy(std::move(**frame).to_payload());
    decoder_.shrink_if_large();
    return copy;
}

asio::awaitable<void> PacketStream::wait_readable() {
    if (shut_down_) co_return;
    co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
}

tarn::Result<PacketStream::Receive, PacketReadError> PacketStream::receive() {
    for (;;) {
        // After shutdown every receive reports end of stream, which is_peer_gone treats as the
        // peer leaving.
        if (shut_down_) return tarn::unexpected(PacketReadError::io(asio::error::eof));
        // Room is the thread's landing area when nothing is held, otherwise free space at the end
        // of the decoder's own buffer.
        auto room = decoder_.prepare();
        const auto n = ::recv(socket_.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
        if (n > 0) {
            decoder_.commit(static_cast<std::size_t>(n));
            return Receive::Received;
        }
        // Zero bytes from recv means the peer closed its side, so there is nothing left to shut.
        if (n == 0) {
            shut_down(true);
            return tarn::unexpected(PacketReadError::io(asio::error::eof));
        }
        const int error_number = errno;
        if (error_number == EINTR) continue;
        // No bytes right now: Empty tells fill to wait for readability.
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) return Receive::Empty;
        shut_down(true);
        return tarn::unexpected(PacketReadError::io(std::error_code(error_number, asio::error::get_system_category())));
    }
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::fill() {
    for (;;) {
        auto received = receive();
        if (!received) co_return tarn::unexpected(std::move(received).error());
        if (*received == Receive::Received) co_return tarn::Result<void, PacketReadError>{};
        auto [wait_ec] = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
        // Only a cancelled wait ends fill, and as a non-fatal error.
        if (wait_ec == asio::error::operation_aborted)
            co_return tarn::unexpected(PacketReadError::io(wait_ec, false));
        // Any other wait failure shows itself on the next read.
    }
}

asio::awaitable<FrameResult> PacketStream::read_frame() {
    for (;;) {
        if (auto frame = try_take_frame()) co_return std::move(*frame);
        // While an inflater holds a frame, keep stepping it without touching the socket.
        if (inflating_) continue;
        auto filled = co_await fill();
        if (!filled) co_return tarn::unexpected(std::move(filled).error());
    }
}

tarn::Result<std::size_t, PacketReadError> PacketStream::send_some(std::span<const std::span<const std::uint8_t>> pieces) {
    if (shut_down_) return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    // At most kMaxPieces buffers go into one sendmsg; empty pieces take no slot and pieces past
    // the limit wait for a later call.
    std::array<iovec, kMaxPieces> iov;
    std::size_t count = 0;
    for (auto piece : pieces) {
        if (count == iov.size()) break;
        if (!piece.empty()) iov[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
    }
    if (count == 0) return std::size_t{0};
    msghdr message{};
    message.msg_iov = iov.data();
    message.msg_iovlen = count;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            // sent_ records whether any byte has ever gone out; written_ totals every byte sent.
            sent_ = sent_ || n > 0;
            written_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        const int error_number = errno;
        if (error_number == EINTR) continue;
        // A full send buffer is reported as 0 bytes sent, so callers wait for writability.
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) return std::size_t{0};
        shut_down(true);
        return tarn::unexpected(PacketReadError::io(std::error_code(error_number, asio::error::get_system_category())));
    }
}

asio::awaitable<void> PacketStream::wait_writable() {
    if (shut_down_) co_return;
    co_await socket_.async_wait(asio::socket_base::wait_write, kNoThrow);
}

std::optional<std::size_t> PacketStream::unacknowledged() {
#if defined(__linux__) && defined(SIOCOUTQ)
    int held = 0;
    // The count is the bytes still held in the socket's send queue.
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &held) == 0 && held >= 0) return static_cast<std::size_t>(held);
#endif
    return std::nullopt;
}

namespace {

// Drops the first `sent` bytes of the pieces.
template <std::size_t N>
void skip_sent(std::array<std::span<const std::uint8_t>, N>& pieces, std::size_t sent) {
    // Pieces of 3 and 5 bytes with 4 sent: the first becomes empty, and the second drops 1 and
    // keeps 4.
    for (auto& piece : pieces) {
        const std::size_t skip = std::min(sent, piece.size());
        piece = piece.subspan(skip);
        sent -= skip;
    }
}

}  // namespace

template <std::size_t N>
asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::send_all(std::array<std::span<const std::uint8_t>, N> pieces) {
    for (;;) {
        auto sent = send_some(pieces);
        if (!sent) co_return tarn::unexpected(std::move(sent).error());
        skip_sent(pieces, *sent);
        // Done only when every piece is empty; otherwise wait until the socket can take more and
        // send the rest.
        if (std::all_of(pieces.begin(), pieces.end(), [](auto piece) { return piece.empty(); }))
            co_return tarn::Result<void, PacketReadError>{};
        co_await wait_writable();
    }
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::write_packet(std::span<const std::uint8_t> body) {
    if (shut_down_) co_return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    auto framed = frame_packet(body, compression_);
    if (!framed) co_return tarn::unexpected(std::move(framed).error());
    // framed lives in the coroutine frame until send_all finishes, so its head view stays valid;
    // the tail still views the caller's body.
    co_return co_await send_all(std::array{framed->head(), framed->tail()});
}

tarn::Result<std::size_t, PacketReadError> PacketStream::write_packet_now(std::span<const std::uint8_t> body,
                                                                         std::size_t& frame_size, Payload& rest) {
    // Zeroed first, so an early error reports no frame size.
    frame_size = 0;
    if (shut_down_) return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    auto framed = frame_packet(body, compression_);
    if (!framed) return tarn::unexpected(std::move(framed).error());
    frame_size = framed->size();
    std::array pieces{framed->head(), framed->tail()};
    auto sent = send_some(pieces);
    if (!sent) return sent;
    // A frame of 100 bytes with 60 sent leaves its last 40 bytes in rest; when all is sent, rest
    // is untouched.
    if (*sent < frame_size) {
        // Copied, so the caller's body need not outlive the write.
        skip_sent(pieces, *sent);
        rest.clear();
        rest.reserve(frame_size - *sent);
        for (auto piece : pieces) rest.insert(rest.end(), piece.begin(), piece.end());
    }
    return sent;
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::write_bytes(std::span<const std::uint8_t> bytes) {
    if (shut_down_) co_return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    // The bytes go out exactly as given, with no prefix or compression.
    co_return co_await send_all(std::array{bytes});
}

}  // namespace net
