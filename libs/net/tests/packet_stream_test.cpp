/*
 * Tests PacketStream over a connected loopback socket pair, running a writer and a reader
 * coroutine together through Loopback::run. Covered are round trips under several compression
 * settings, writes larger than the socket buffers, frames trickled in tiny pieces through the
 * try_take_frame, wait_readable and fill loop, waits abandoned to timers, peer close and reset,
 * framing errors that shut the stream down, refused and failed writes, partial gathered writes
 * with send_some, and clamping of the compression level.
 */
#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "net/packet_stream.hpp"
#include "test_support.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::Bytes;
using testing::Loopback;

// With as_tuple, awaited operations hand back their error code in a tuple instead of throwing, so
// a cancelled timer or failed socket call does not throw out of a test coroutine.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Waits d; when it loses an || race and is cancelled, the error stays in the tuple and the
// coroutine just returns.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(kNoThrow);
}

// Eleven sizes from 1 byte to 1.2 MB, around thresholds 64 and 256; odd sizes are random data
// seeded by their size, even ones chunk_like.
std::vector<Bytes> sample_bodies() {
    std::vector<Bytes> out;
    for (std::size_t size : {1, 3, 63, 64, 200, 255, 256, 300, 5000, 100'000, 1'200'000})
        out.push_back(size % 2 ? testing::random_bytes(size, static_cast<std::uint32_t>(size)) : testing::chunk_like(size));
    return out;
}

TEST(PacketStream, RoundTripsOverLoopback) {
    const std::optional<CompressionSettings> settings[] = {std::nullopt, CompressionSettings{64, 1},
                                                           CompressionSettings{256, 6}, CompressionSettings{256, 1},
                                                           CompressionSettings{64, 6}, CompressionSettings{0, 6}};
    const auto bodies = sample_bodies();
    for (const auto& s : settings) {
        Loopback net;
        // server writes and client reads; both get the same settings, since the reader must know
        // whether frames carry a data length.
        PacketStream writer(std::move(net.server)), reader(std::move(net.client));
        if (s) {
            writer.set_compression(*s);
            reader.set_compression(*s);
        }
        net.run(
            [&]() -> asio::awaitable<void> {
                for (const auto& b : bodies) {
                    auto r = co_await writer.write_packet(b);
                    EXPECT_TRUE(r.has_value()) << r.error().message();
                }
            }(),
            [&]() -> asio::awaitable<void> {
                for (const auto& b : bodies) {
                    auto got = co_await reader.read_frame();
                    if (!got) {
                        ADD_FAILURE() << got.error().message();
                        co_return;
                    }
                    EXPECT_EQ(*got, b);
                }
                // Even after the 1.2 MB frame, the receive buffer is back within its initial size.
                EXPECT_LE(reader.receive_capacity(), FrameDecoder::kInitialCapacity);
            }());
    }
}

TEST(PacketStream, WritesLargerThanTheSocketBuffersComplete) {
    // Small socket buffers make each 1 MB write wait for the reader to drain.
    Loopback net(/*small_buffers=*/true);
    PacketStream writer(std::move(net.server)), reader(std::move(net.client));
    std::vector<Bytes> bodies;
    for (std::uint32_t i = 0; i < 3; ++i) bodies.push_back(testing::random_bytes(1'000'000, i));
    net.run(
        [&]() -> asio::awaitable<void> {
            for (const auto& b : bodies) {
                auto r = co_await writer.write_packet(b);
                EXPECT_TRUE(r.has_value());
            }
        }(),
        [&]() -> asio::awaitable<void> {
            co_await pause(20ms);  // let the writer fill the socket and wait
            for (const auto& b : bodies) {
                auto got = co_await reader.read_frame();
                EXPECT_TRUE(got.has_value());
                if (got) { EXPECT_EQ(*got, b); }
            }
        }());
}

TEST(PacketStream, FramesSplitAcrossManySmallWrites) {
    for (bool compressed : {false, true}) {
        Loopback net;
        PacketStream reader(std::move(net.client));
        std::optional<CompressionSettings> s;
        if (compressed) s = CompressionSettings{64, 6};
        if (s) reader.set_compression(*s);
        const auto bodies = sample_bodies();
        Bytes wire;
        for (std::size_t i = 0; i < 8; ++i) {
            // Only the first eight bodies, 1 to 300 bytes, are framed into one wire buffer.
            auto f = frame_packet(bodies[i], s);
            ASSERT_TRUE(f.has_value());
            wire.insert(wire.end(), f->head().begin(), f->head().end());
            wire.insert(wire.end(), f->tail().begin(), f->tail().end());
        }
        net.run(
            [&]() -> asio::awaitable<void> {
                // step runs 1, 2, ..., 7, 1 through step % 7 + 1, so frame edges fall at varied
                // offsets within writes; pausing 0 ms whenever at is a multiple of 5 lets the
                // reader run between pieces.
                std::size_t at = 0, step = 1;
                while (at < wire.size()) {
                    std::size_t n = std::min(step, wire.size() - at);
                    co_await asio::async_write(net.server, asio::buffer(wire.data() + at, n), kNoThrow);
                    at += n;
                    step = step % 7 + 1;
                    if (at % 5 == 0) co_await pause(0ms);
                }
            }(),
            [&]() -> asio::awaitable<void> {
                // The loop a connection task runs: take buffered frames, else wait and fill.
                for (std::size_t i = 0; i < 8;) {
                    // try_take_frame only looks at what is already buffered; waiting and filling
                    // happen only when no complete frame is there.
                    if (auto frame = reader.try_take_frame()) {
                        EXPECT_TRUE(frame->has_value());
                        if (frame->has_value()) { EXPECT_EQ(frame->value(), bodies[i]); }
                        ++i;
                        continue;
                    }
                    co_await reader.wait_readable();
                    // fill moves what the socket holds into the decoder; the loop then tries
                    // again.
                    auto filled = co_await reader.fill();
                    if (!filled) {
                        ADD_FAILURE() << filled.error().message();
                        co_return;
                    }
                }
            }());
    }
}

TEST(PacketStream, AbandonedWaitsLoseNoBytes) {
    Loopback net;
    PacketStream reader(std::move(net.client));
    // Length 4 and four body bytes, sent as 2 then 3 bytes 30 ms apart, so the reader has to wait
    // across several timer ticks.
    const Bytes frame = {0x04, 0x2A, 0x01, 0x02, 0x03};
    int ticks = 0;
    net.run(
        [&]() -> asio::awaitable<void> {
            co_await pause(30ms);
            co_await asio::async_write(net.server, asio::buffer(frame.data(), 2), kNoThrow);
            co_await pause(30ms);
            co_await asio::async_write(net.server, asio::buffer(frame.data() + 2, 3), kNoThrow);
        }(),
        [&]() -> asio::awaitable<void> {
            for (;;) {
                if (auto f = reader.try_take_frame()) {
                    EXPECT_EQ(f->value(), (Bytes{0x2A, 0x01, 0x02, 0x03}));
                    co_return;
                }
                // A keep-alive tick racing both the readiness wait and a fill.
                auto first = co_await (reader.wait_readable() || pause(5ms));
                // Index 1 means the 5 ms timer won and wait_readable was abandoned; a fill then
                // races another timer and may be abandoned as well.
                if (first.index() == 1) {
                    ++ticks;
                    auto second = co_await (reader.fill() || pause(5ms));
                    if (second.index() == 1) ++ticks;
                    continue;
                }
                auto filled = co_await reader.fill();
                EXPECT_TRUE(filled.has_value());
            }
        }());
    // At least one timer must have won, so the intact frame shows that abandoned waits and fills
    // dropped no bytes.
    EXPECT_GE(ticks, 1);
}

TEST(PacketStream, PeerClosingIsEndOfFileWithoutMessage) {
    struct Case {
        const char* name;
        Bytes sent;
        bool reset;
    };
    for (const auto& c : {Case{"before sending anything", {}, false}, Case{"in the middle of a frame", {0x05, 0x01, 0x02}, false},
                          Case{"in the middle of the length", {0x80}, false}, Case{"reset", {0x05, 0x01}, true}}) {
        Loopback net;
        PacketStream reader(std::move(net.client));
        // Bytes are written and the socket closed before run, so the reader meets them followed by
        // the close.
        asio::write(net.server, asio::buffer(c.sent));
        // Closing with a zero linger makes TCP send a reset instead of a normal end of stream.
        if (c.reset) net.server.set_option(asio::socket_base::linger(true, 0));
        net.server.close();
        net.run([&]() -> asio::awaitable<void> {
            auto got = co_await reader.read_frame();
            EXPECT_FALSE(got.has_value()) << c.name;
            if (got) co_return;
            // Whether nothing, part of a frame or part of a length arrived, or the peer reset, the
            // result is an Io error counted as the peer leaving, with no message to log.
            EXPECT_EQ(got.error().kind(), PacketReadError::Kind::Io) << c.name;
            EXPECT_TRUE(got.error().is_peer_gone()) << c.name;
            EXPECT_EQ(fmt_packet_read_error(got.error()), std::nullopt) << c.name;
        }());
    }
}

TEST(PacketStream, LostFrameBoundaryEndsTheConnection) {
    Loopback net;
    PacketStream reader(std::move(net.client));
    // A bad length, then bytes that would look like a frame if reading went on.
    asio::write(net.server, asio::buffer(Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x2A}));
    net.run([&]() -> asio::awaitable<void> {
        auto got = co_await reader.read_frame();
        EXPECT_FALSE(got.has_value());
        if (got) co_return;
        EXPECT_EQ(got.error().message(), "var int is too long");
        EXPECT_TRUE(got.error().is_fatal());
        // A fatal framing error shuts the stream down by itself; the next read fails as if the
        // peer were gone and never parses 0x01 0x2A.
        EXPECT_TRUE(reader.is_shut_down());
        auto next = co_await reader.read_frame();
        EXPECT_FALSE(next.has_value());
        if (!next) { EXPECT_TRUE(next.error().is_peer_gone()); }
        // The peer sees the connection end.
        Bytes one(1);
        auto [ec, n] = co_await asio::async_read(net.server, asio::buffer(one), kNoThrow);
        // The reader's shutdown reaches the server as end of file.
        EXPECT_EQ(ec, asio::error::eof);
    }());
}

TEST(PacketStream, EmptyFrameKeepsTheConnection) {
    Loopback net;
    PacketStream reader(std::move(net.client));
    asio::write(net.server, asio::buffer(Bytes{0x00, 0x01, 0x2A}));
    net.run([&]() -> asio::awaitable<void> {
        auto got = co_await reader.read_frame();
        // Only the empty frame's byte is consumed, so the next read yields the one-byte frame
        // 0x2A.
        EXPECT_EQ(got.error().message(), "received a packet with length 0");
        auto next = co_await reader.read_frame();
        EXPECT_TRUE(next.has_value());
        if (next) { EXPECT_EQ(*next, Bytes{0x2A}); }
    }());
}

TEST(PacketStream, RefusedWriteSendsNothing) {
    Loopback net;
    PacketStream writer(std::move(net.server)), reader(std::move(net.client));
    const Bytes too_long(kMaxFrameLength + 1, 0);
    const Bytes small = {0x2A};
    net.run(
        [&]() -> asio::awaitable<void> {
            auto refused = co_await writer.write_packet(too_long);
            EXPECT_FALSE(refused.has_value());
            if (!refused) { EXPECT_EQ(refused.error().message(), "packet_in length is too large"); }
            // The refusal happens before any byte is written, and the stream stays up.
            EXPECT_FALSE(writer.is_shut_down());
            auto ok = co_await writer.write_packet(small);
            EXPECT_TRUE(ok.has_value());
        }(),
        [&]() -> asio::awaitable<void> {
            auto got = co_await reader.read_frame();
            EXPECT_TRUE(got.has_value());
            // The first frame the reader gets is small, so nothing of the refused frame reached
            // the socket.
            if (got) { EXPECT_EQ(*got, small); }
        }());
}

TEST(PacketStream, FailedWriteShutsTheStreamDown) {
    Loopback net;
    PacketStream writer(std::move(net.server));
    // The peer resets the connection.
    net.client.set_option(asio::socket_base::linger(true, 0));
    net.client.close();
    const Bytes body = testing::random_bytes(200'000);
    net.run([&]() -> asio::awaitable<void> {
        tarn::Result<void, PacketReadError> r;
        // Early writes can land in the local socket buffer before the reset is noticed, so up to
        // 100 writes of 200 KB are tried until one fails; the loop runs only if r starts out
        // holding a value.
        for (int i = 0; i < 100 && r.has_value(); ++i) r = co_await writer.write_packet(body);
        EXPECT_FALSE(r.has_value());
        if (r) co_return;
        EXPECT_EQ(r.error().kind(), PacketReadError::Kind::Io);
        EXPECT_TRUE(r.error().is_fatal());
        // A write failure on the socket is fatal and shuts the stream down, so a later write fails
        // too.
        EXPECT_TRUE(writer.is_shut_down());
        const Bytes small = {0x2A};
        auto again = co_await writer.write_packet(small);
        EXPECT_FALSE(again.has_value());
    }());
}

// Pieces are written in order by one call, as far as the socket takes them; the caller waits
// for room and goes on with the rest.
TEST(PacketStream, SendSomeWritesPiecesInOrderAsFarAsTheSocketTakesThem) {
    Loopback net;
    // 64 KiB buffers on both ends, so 3 MB cannot be taken in one call.
    net.server.set_option(asio::socket_base::send_buffer_size(64 * 1024));
    net.client.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    PacketStream writer(std::move(net.server));
    const Bytes a = testing::random_bytes(3'000'000, 1), b = {0x01, 0x02}, c = testing::random_bytes(5000, 2);
    const Bytes expected = testing::concat({a, b, c});
    Bytes received;
    net.run(
        [&]() -> asio::awaitable<void> {
            // An empty piece sits between a and b; send_some has to pass over it.
            std::array<std::span<const std::uint8_t>, 4> pieces{std::span<const std::uint8_t>(a), {},
                                                                std::span<const std::uint8_t>(b),
                                                                std::span<const std::uint8_t>(c)};
            std::size_t left = expected.size();
            bool waited = false;
            while (left > 0) {
                // send_some does not suspend; it returns how many bytes the socket took, counted
                // across the pieces in order.
                auto sent = writer.send_some(pieces);
                EXPECT_TRUE(sent.has_value());
                if (!sent) co_return;
                left -= *sent;
                // Drops the sent count from the front of the pieces: 70 000 sent leaves
                // a.subspan(70000); once a is used up, the empty piece takes 0 and the count goes
                // on into b and c.
                for (std::size_t n = *sent; auto& piece : pieces) {
                    const std::size_t skip = std::min(n, piece.size());
                    piece = piece.subspan(skip);
                    n -= skip;
                }
                if (left > 0) {
                    waited = true;
                    // Resumes once the socket can take more, then sends what is left.
                    co_await writer.wait_writable();
                }
            }
            EXPECT_TRUE(waited);  // 3 MB do not fit the socket's buffers at once
        }(),
        [&]() -> asio::awaitable<void> {
            received.resize(expected.size());
            // Reads exactly the total, so received holds a, b and c in that order.
            auto [ec, n] = co_await asio::async_read(net.client, asio::buffer(received), kNoThrow);
            EXPECT_FALSE(ec);
            EXPECT_EQ(n, expected.size());
        }());
    EXPECT_EQ(received, expected);
}

TEST(PacketStream, CompressionLevelIsKeptInRange) {
    Loopback net;
    PacketStream s(std::move(net.client));
    s.set_compression({256, 12});
    // Level 12 is clamped to 9 and -3 to -1, while the threshold is kept as given.
    EXPECT_EQ(s.compression(), (CompressionSettings{256, 9}));
    s.set_compression({0, -3});
    EXPECT_EQ(s.compression(), (CompressionSettings{0, -1}));
}

}  // namespace
}  // namespace net
