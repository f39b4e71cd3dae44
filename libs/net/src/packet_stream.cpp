#include "net/packet_stream.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <array>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace net {

namespace {

bool would_block(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

// Reads and writes are first tried at once, without blocking whatever the socket's own mode;
// only when the socket cannot take or give bytes does the stream wait for it.
PacketStream::PacketStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void PacketStream::set_compression(CompressionSettings settings) {
    settings.level = std::clamp<std::int32_t>(settings.level, -1, 9);
    compression_ = settings;
}

void PacketStream::shut_down(bool socket_failed) {
    shut_down_ = true;
    decoder_.clear();
    inflating_.reset();
    // A socket that failed or whose peer is gone has nothing left to shut.
    if (socket_failed) return;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

std::optional<FrameBodyResult> PacketStream::try_take_frame_view() {
    if (shut_down_) return std::nullopt;
    std::optional<FrameBodyResult> frame;
    if (inflating_) {
        auto inflated = inflating_->step(kInflateStep);
        if (!inflated) return std::nullopt;
        inflating_.reset();
        if (*inflated) frame.emplace(FrameBody(std::move(*inflated).value()));
        else frame.emplace(tarn::unexpected(std::move(*inflated).error()));
    } else {
        if (decoder_.buffered() == 0) return std::nullopt;
        frame = decoder_.take_frame_view(compression_.has_value(), kInflateStep, &inflating_);
    }
    if (frame && !frame->has_value() && frame->error().is_fatal()) shut_down();
    return frame;
}

std::optional<FrameResult> PacketStream::try_take_frame() {
    auto frame = try_take_frame_view();
    if (!frame) return std::nullopt;
    if (!*frame) return FrameResult(tarn::unexpected(std::move(*frame).error()));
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
        if (shut_down_) return tarn::unexpected(PacketReadError::io(asio::error::eof));
        auto room = decoder_.prepare();
        const auto n = ::recv(socket_.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
        if (n > 0) {
            decoder_.commit(static_cast<std::size_t>(n));
            return Receive::Received;
        }
        if (n == 0) {
            shut_down(true);
            return tarn::unexpected(PacketReadError::io(asio::error::eof));
        }
        const int error_number = errno;
        if (error_number == EINTR) continue;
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
        if (wait_ec == asio::error::operation_aborted)
            co_return tarn::unexpected(PacketReadError::io(wait_ec, false));
        // Any other wait failure shows itself on the next read.
    }
}

asio::awaitable<FrameResult> PacketStream::read_frame() {
    for (;;) {
        if (auto frame = try_take_frame()) co_return std::move(*frame);
        if (inflating_) continue;
        auto filled = co_await fill();
        if (!filled) co_return tarn::unexpected(std::move(filled).error());
    }
}

tarn::Result<std::size_t, PacketReadError> PacketStream::send_now(std::span<const asio::const_buffer> pieces) {
    iovec iov[2] = {};
    std::size_t count = 0;
    for (const auto& piece : pieces.first(std::min<std::size_t>(pieces.size(), 2)))
        if (piece.size() > 0) iov[count++] = {const_cast<void*>(piece.data()), piece.size()};
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    ssize_t n;
    do n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<std::size_t>(n);
    const std::error_code ec(errno, asio::error::get_system_category());
    if (would_block(ec)) return std::size_t{0};
    shut_down(true);
    return tarn::unexpected(PacketReadError::io(ec));
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::send_rest(std::span<asio::const_buffer> pieces,
                                                                             std::size_t sent) {
    for (auto& piece : pieces) {
        std::size_t skip = std::min(sent, piece.size());
        piece += skip;
        sent -= skip;
    }
    auto [write_ec, written] = co_await asio::async_write(socket_, pieces, kNoThrow);
    (void)written;
    if (write_ec) {
        // Part of the frame may be on the wire: the peer can no longer find the next frame.
        shut_down(true);
        co_return tarn::unexpected(PacketReadError::io(write_ec));
    }
    co_return tarn::Result<void, PacketReadError>{};
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::write_packet(std::span<const std::uint8_t> body) {
    if (shut_down_) co_return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    auto framed = frame_packet(body, compression_);
    if (!framed) co_return tarn::unexpected(std::move(framed).error());

    std::array<asio::const_buffer, 2> pieces{asio::buffer(framed->head().data(), framed->head().size()),
                                             asio::buffer(framed->tail().data(), framed->tail().size())};
    auto sent = send_now(pieces);
    if (!sent) co_return tarn::unexpected(std::move(sent).error());
    if (*sent == framed->size()) co_return tarn::Result<void, PacketReadError>{};
    co_return co_await send_rest(pieces, *sent);
}

tarn::Result<std::size_t, PacketReadError> PacketStream::write_packet_now(std::span<const std::uint8_t> body,
                                                                         std::size_t& frame_size, Payload& rest) {
    frame_size = 0;
    if (shut_down_) return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    auto framed = frame_packet(body, compression_);
    if (!framed) return tarn::unexpected(std::move(framed).error());
    frame_size = framed->size();
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(framed->head().data(), framed->head().size()),
                                                   asio::buffer(framed->tail().data(), framed->tail().size())};
    auto sent = send_now(pieces);
    if (!sent) return sent;
    if (*sent < frame_size) {
        // Copied, so the caller's body need not outlive the write.
        rest.clear();
        rest.reserve(frame_size - *sent);
        std::size_t skip = *sent;
        for (std::span<const std::uint8_t> part : {framed->head(), framed->tail()}) {
            const std::size_t k = std::min(skip, part.size());
            rest.insert(rest.end(), part.begin() + static_cast<std::ptrdiff_t>(k), part.end());
            skip -= k;
        }
    }
    return sent;
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::write_bytes(std::span<const std::uint8_t> bytes) {
    if (shut_down_) co_return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    std::array<asio::const_buffer, 1> pieces{asio::buffer(bytes.data(), bytes.size())};
    auto sent = send_now(pieces);
    if (!sent) co_return tarn::unexpected(std::move(sent).error());
    if (*sent == bytes.size()) co_return tarn::Result<void, PacketReadError>{};
    co_return co_await send_rest(pieces, *sent);
}

}  // namespace net
