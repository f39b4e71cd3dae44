/*
 * Tests the sending side: frame_packet builds a frame as a head and a tail, compared here by
 * flattening them into the bytes the peer gets. begin_frame and end_frame frame a body in place at
 * the end of an output buffer and must give the same bytes as frame_packet, also when the body's
 * end is held apart. Bodies too long to send, or to be read or inflated by the peer, are refused,
 * and a refused end_frame restores the buffer. Each PacketReadError kind maps to a fixed text and
 * fatality, and I/O errors meaning the peer left format to no message.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include "net/frame_codec.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "test_support.hpp"

namespace net {
namespace {

using testing::Bytes;
using testing::concat;

// Head then tail is exactly what goes on the wire, whichever way the frame is split between them.
Bytes flatten(const FramedPacket& f) {
    Bytes out(f.head().begin(), f.head().end());
    out.insert(out.end(), f.tail().begin(), f.tail().end());
    return out;
}

TEST(FramePacket, UncompressedIsLengthThenTheCallersBody) {
    const Bytes body = {0x2A, 0x01, 0x02};
    auto f = frame_packet(body, std::nullopt);
    ASSERT_TRUE(f.has_value());
    // Only the length prefix is added; 0x03 is the body's size.
    EXPECT_EQ(flatten(*f), (Bytes{0x03, 0x2A, 0x01, 0x02}));
    EXPECT_EQ(f->tail().data(), body.data());  // sent from the caller's buffer, not a copy
}

TEST(FramePacket, BelowThresholdCarriesDataLengthZero) {
    const Bytes body = {0x2A, 0x01, 0x02};
    auto f = frame_packet(body, CompressionSettings{256, 6});
    ASSERT_TRUE(f.has_value());
    // 3 bytes is below threshold 256, so a data length of 0 precedes the raw body and the frame
    // length grows to 4.
    EXPECT_EQ(flatten(*f), (Bytes{0x04, 0x00, 0x2A, 0x01, 0x02}));
    EXPECT_EQ(f->tail().data(), body.data());
}

TEST(FramePacket, AtThresholdIsOneZlibStream) {
    struct Case {
        std::int64_t threshold;
        std::int32_t level;
        std::size_t size;
    };
    // Sizes equal to the threshold (64, 256) are compressed, so compression starts at size >=
    // threshold; threshold 0 compresses even 3 bytes; levels 12 and -7 lie outside -1..9 and still
    // give a frame.
    for (auto c : {Case{0, 6, 3}, Case{64, 1, 64}, Case{64, 6, 300}, Case{256, 1, 256}, Case{256, 6, 100'000},
                   Case{256, 12, 1000}, Case{256, -7, 1000}}) {
        const Bytes body = testing::chunk_like(c.size);
        auto f = frame_packet(body, CompressionSettings{c.threshold, c.level});
        ASSERT_TRUE(f.has_value()) << c.size;
        Bytes wire = flatten(*f);
        tarn::ByteReader r(wire);
        auto frame_length = r.read_var_int();
        ASSERT_TRUE(frame_length.has_value());
        // The frame length counts every byte after itself: the data-length var int plus the zlib
        // stream.
        EXPECT_EQ(static_cast<std::size_t>(*frame_length), r.remaining());
        auto data_length = r.read_var_int();
        ASSERT_TRUE(data_length.has_value());
        EXPECT_EQ(static_cast<std::size_t>(*data_length), c.size);
        auto rest = r.remaining_bytes();
        EXPECT_EQ(testing::zlib_inflate(Bytes(rest.begin(), rest.end()), c.size), body);
    }
}

TEST(FramePacket, OversizeBodies) {
    const Bytes just_too_long(kMaxFrameLength + 1, 0);
    // Uncompressed: refused before anything is sent.
    auto plain = frame_packet(just_too_long, std::nullopt);
    // One byte over kMaxFrameLength is a length the peer's decoder rejects, so sending is refused,
    // as a non-fatal error.
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message(), "packet_in length is too large");
    EXPECT_FALSE(plain.error().is_fatal());

    // Compressed, the same body fits easily.
    auto squeezed = frame_packet(just_too_long, CompressionSettings{256, 6});
    ASSERT_TRUE(squeezed.has_value());
    // kMaxFrameLength + 1 zeros shrink to under 10 000 bytes, far below the frame limit.
    EXPECT_LT(squeezed->size(), 10'000u);

    // A compressed frame the peer could not read is refused too.
    auto noise = frame_packet(testing::random_bytes(kMaxFrameLength + 100), CompressionSettings{256, 6});
    ASSERT_FALSE(noise.has_value());
    EXPECT_EQ(noise.error().message(), "packet_in length is too large");

    // Below a huge threshold the body goes uncompressed, one byte longer.
    auto big_threshold = frame_packet(Bytes(kMaxFrameLength, 0), CompressionSettings{1 << 30, 6});
    ASSERT_FALSE(big_threshold.has_value());
    EXPECT_EQ(big_threshold.error().message(), "packet_in length is too large");
    EXPECT_TRUE(frame_packet(Bytes(kMaxFrameLength - 1, 0), CompressionSettings{1 << 30, 6}).has_value());
}

TEST(FramePacket, RoundTripsThroughTheDecoder) {
    const std::optional<CompressionSettings> settings[] = {std::nullopt, CompressionSettings{64, 1},
                                                           CompressionSettings{256, 6}, CompressionSettings{0, 1}};
    for (const auto& s : settings) {
        FrameDecoder d;
        std::vector<Bytes> bodies;
        // Sizes straddle thresholds 64 and 256; odd sizes are random data seeded by their size,
        // even ones chunk_like. All frames go into one decoder before any is taken, so they are
        // also cut from a shared buffer.
        for (std::size_t size : {1, 2, 63, 64, 65, 255, 256, 257, 4096, 100'000, 600'000})
            bodies.push_back(size % 2 ? testing::random_bytes(size, static_cast<std::uint32_t>(size)) : testing::chunk_like(size));
        for (const auto& b : bodies) {
            auto f = frame_packet(b, s);
            ASSERT_TRUE(f.has_value());
            d.append(f->head());
            d.append(f->tail());
        }
        for (const auto& b : bodies) {
            // take_frame is told whether compression is on, matching the sender's settings.
            auto got = d.take_frame(s.has_value());
            ASSERT_TRUE(got && got->has_value());
            EXPECT_EQ(got->value(), b);
        }
    }
}

// Framing in place gives the bytes frame_packet gives, also for a body whose end (the tail) is
// kept elsewhere: compressed together with the body, or else sent after it as it is.
TEST(EndFrame, SameBytesAsFramePacket) {
    const std::optional<CompressionSettings> settings[] = {std::nullopt, CompressionSettings{256, 1},
                                                           CompressionSettings{256, 6}, CompressionSettings{0, 9}};
    for (const auto& s : settings) {
        for (std::size_t size : {1, 3, 255, 256, 5000, 100'000}) {
            for (std::size_t tail_size : {std::size_t{0}, std::size_t{1}, size / 2}) {
                const Bytes whole = testing::chunk_like(size + tail_size, static_cast<std::uint32_t>(size));
                const Bytes tail(whole.end() - static_cast<std::ptrdiff_t>(tail_size), whole.end());
                auto expected = frame_packet(whole, s);
                ASSERT_TRUE(expected.has_value());

                Bytes out = {0xAA, 0xBB};  // a frame gathered before
                // begin_frame reserves kFramePrefixRoom bytes after what out already holds and
                // returns where the body starts.
                const std::size_t body_start = begin_frame(out);
                ASSERT_EQ(body_start, 2 + kFramePrefixRoom);
                out.insert(out.end(), whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(tail_size));
                // end_frame fills in the prefix and, when compressing, replaces the body with its
                // zlib stream; the frame then runs from framed->offset to the end of out.
                auto framed = end_frame(out, body_start, s, tail);
                ASSERT_TRUE(framed.has_value()) << size << " " << tail_size;
                EXPECT_GE(framed->offset, 2u);
                Bytes wire(out.begin() + static_cast<std::ptrdiff_t>(framed->offset), out.end());
                // With tail_apart the tail goes out after the frame unchanged; otherwise it was
                // compressed with the body and out already holds everything.
                if (framed->tail_apart) wire.insert(wire.end(), tail.begin(), tail.end());
                EXPECT_EQ(wire, flatten(*expected)) << size << " " << tail_size << " " << s.has_value();
                // The tail stays apart exactly when nothing is compressed: no settings, or the
                // whole body below the threshold.
                EXPECT_EQ(framed->tail_apart, !s || whole.size() < static_cast<std::size_t>(s->threshold));
                EXPECT_EQ(out[0], 0xAA);
                EXPECT_EQ(out[1], 0xBB);
            }
        }
    }
}

// A frame that cannot go out leaves the buffer as it was before begin_frame.
TEST(EndFrame, RefusedFrameLeavesTheBufferAsItWas) {
    struct Case {
        std::optional<CompressionSettings> compression;
        Bytes body;
    };
    // Too long uncompressed, incompressible and too long compressed, and zeros that compress well
    // but announce a data length above kMaxDataLength.
    const Case cases[] = {
        {std::nullopt, Bytes(kMaxFrameLength + 1, 0)},
        {CompressionSettings{256, 6}, testing::random_bytes(kMaxFrameLength + 100)},
        // More than any peer inflates, however well it compresses.
        {CompressionSettings{256, 6}, Bytes(kMaxDataLength + 1, 0)},
    };
    for (const auto& c : cases) {
        Bytes out = {0x01, 0x02, 0x03};
        const std::size_t body_start = begin_frame(out);
        out.insert(out.end(), c.body.begin(), c.body.end());
        auto framed = end_frame(out, body_start, c.compression);
        ASSERT_FALSE(framed.has_value());
        EXPECT_EQ(framed.error().message(), "packet_in length is too large");
        // The reserved room and the body are gone again, leaving only the three earlier bytes.
        EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03}));
    }
    // frame_packet draws the same line: kMaxDataLength zeros frame, one more does not.
    EXPECT_FALSE(frame_packet(Bytes(kMaxDataLength + 1, 0), CompressionSettings{256, 6}).has_value());
    EXPECT_TRUE(frame_packet(Bytes(kMaxDataLength, 0), CompressionSettings{256, 6}).has_value());
}

TEST(PacketReadErrorText, EveryKind) {
    struct Case {
        PacketReadError error;
        const char* text;
        bool fatal;
    };
    // Fatal are I/O, exceeds_maximum, decompression, size mismatch, negative length,
    // length_too_large(true) and an overlong var int; the other kinds report not fatal.
    const Case cases[] = {
        {PacketReadError::io(asio::error::eof), "End of file", true},
        {PacketReadError::empty_frame(), "received a packet with length 0", false},
        {PacketReadError::exceeds_maximum(9'000'000, 8'388'608),
         "received packet with length 9000000 which exceeds the maximum of 8388608", true},
        {PacketReadError::missing_packet_id(), "packet is missing a packet ID", false},
        {PacketReadError::reader(tarn::BinutilsError::unexpected_eof()), "unexpected eof", false},
        {PacketReadError::reader(tarn::BinutilsError::var_int_too_big()), "var int too big", false},
        {PacketReadError::decompression("incorrect header check"), "failed to decompress packet data: incorrect header check",
         true},
        {PacketReadError::size_mismatch(10, 9), "decompressed size mismatch: expected 10, got 9", true},
        {PacketReadError::negative_data_length(), "number too small to fit in target type", false},
        {PacketReadError::integer_too_large(), "number too large to fit in target type", false},
        {PacketReadError::negative_length(), "packet_in length cannot be negative", true},
        {PacketReadError::length_too_large(true), "packet_in length is too large", true},
        {PacketReadError::var_int_too_long(), "var int is too long", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // Formatting through fmt gives the same text as message().
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(c.error.is_fatal(), c.fatal) << c.text;
    }
}

TEST(PacketReadErrorText, PeerGoneHasNoMessage) {
    // End of file and connection reset give no message, while broken_pipe gives its system error
    // text and other kinds their usual message.
    EXPECT_EQ(fmt_packet_read_error(PacketReadError::io(asio::error::eof)), std::nullopt);
    EXPECT_EQ(fmt_packet_read_error(PacketReadError::io(asio::error::connection_reset)), std::nullopt);
    EXPECT_EQ(fmt_packet_read_error(PacketReadError::io(asio::error::broken_pipe)),
              std::optional<std::string>(std::error_code(asio::error::broken_pipe).message()));
    EXPECT_EQ(fmt_packet_read_error(PacketReadError::empty_frame()),
              std::optional<std::string>("received a packet with length 0"));
}

}  // namespace
}  // namespace net
