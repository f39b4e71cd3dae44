#include "net/packet_stream.hpp"

#include <algorithm>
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

PacketStream::PacketStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    // Reads and writes are first tried at once; only when the socket cannot take or give
    // bytes does the stream wait for it.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
}

void PacketStream::set_compression(CompressionSettings settings) {
    settings.level = std::clamp<std::int32_t>(settings.level, -1, 9);
    compression_ = settings;
}

void PacketStream::shut_down() {
    shut_down_ = true;
    decoder_.clear();
    inflating_.reset();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

std::optional<FrameResult> PacketStream::try_take_frame() {
    if (shut_down_) return std::nullopt;
    std::optional<FrameResult> frame;
    if (inflating_) {
        frame = inflating_->step(kInflateStep);
        if (!frame) return std::nullopt;
        inflating_.reset();
    } else {
        if (decoder_.buffered() == 0) return std::nullopt;
        frame = decoder_.take_frame(compression_.has_value(), kInflateStep, &inflating_);
    }
    if (frame && !frame->has_value() && frame->error().is_fatal()) shut_down();
    return frame;
}

asio::awaitable<void> PacketStream::wait_readable() {
    if (shut_down_) co_return;
    co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
}

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::fill() {
    for (;;) {
        if (shut_down_) co_return tarn::unexpected(PacketReadError::io(asio::error::eof));
        auto room = decoder_.prepare();
        std::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
        if (!ec) {
            decoder_.commit(n);
            co_return tarn::Result<void, PacketReadError>{};
        }
        if (ec == asio::error::interrupted) continue;
        if (!would_block(ec)) {
            shut_down();
            co_return tarn::unexpected(PacketReadError::io(ec));
        }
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

asio::awaitable<tarn::Result<void, PacketReadError>> PacketStream::write_packet(std::span<const std::uint8_t> body) {
    if (shut_down_) co_return tarn::unexpected(PacketReadError::io(asio::error::broken_pipe));
    auto framed = frame_packet(body, compression_);
    if (!framed) co_return tarn::unexpected(std::move(framed).error());

    std::array<asio::const_buffer, 2> pieces{asio::buffer(framed->head().data(), framed->head().size()),
                                             asio::buffer(framed->tail().data(), framed->tail().size())};
    const std::size_t total = framed->size();
    std::error_code ec;
    std::size_t sent = socket_.write_some(pieces, ec);
    if (!ec && sent == total) co_return tarn::Result<void, PacketReadError>{};
    if (ec && !would_block(ec) && ec != asio::error::interrupted) {
        shut_down();
        co_return tarn::unexpected(PacketReadError::io(ec));
    }
    if (ec) sent = 0;
    for (auto& piece : pieces) {
        std::size_t skip = std::min(sent, piece.size());
        piece += skip;
        sent -= skip;
    }
    auto [write_ec, written] = co_await asio::async_write(socket_, pieces, kNoThrow);
    (void)written;
    if (write_ec) {
        // Part of the frame may be on the wire: the peer can no longer find the next frame.
        shut_down();
        co_return tarn::unexpected(PacketReadError::io(write_ec));
    }
    co_return tarn::Result<void, PacketReadError>{};
}

}  // namespace net
