/*
 * Tests FrameDecoder, which cuts length-prefixed frames out of appended bytes and, with
 * compression on, reads a data length and inflates the rest. A table of cases gives the received
 * bytes and either the payload or the error text with its fatality. Each case is fed whole and
 * then one byte at a time, and the split run must report nothing before its last byte. Further
 * tests cover how errors consume input, how the buffer grows and shrinks, how far decompress_frame
 * inflates, and how decoders of one thread share a landing area for received bytes, also across
 * moves.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "net/frame_codec.hpp"
#include "test_support.hpp"

namespace net {
namespace {

using testing::Bytes;
using testing::concat;
using testing::var_int;
using testing::zlib_compress;

// fatal is compared only when outcome holds an error text; payload cases leave it false and check
// never reads it.
struct Expect {
    std::variant<Bytes, std::string> outcome;  // the payload, or the error text
    bool fatal = false;
};

struct Case {
    const char* name;
    bool compressed;
    Bytes incoming;
    Expect expect;
};

const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};
const Bytes kZerosWithoutEnd = {0x78, 0x9C, 0x63, 0x60, 0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C, 0x77, 0x00};

std::vector<Case> cases() {
    const Bytes nine(9, 0x41);
    const Bytes nine_z = zlib_compress(nine);
    const Bytes hello_z = zlib_compress(kHello);
    const Bytes junk = {'j', 'u', 'n', 'k', '!'};
    // Worked lengths: 0x80 0x80 0x80 0x01 is 1 << 21, one past 2^21 - 1, the largest three-byte
    // var int; a fifth byte 0x08 sets bit 31 and reads as negative; a fifth byte 0x10 shifts past
    // 32 bits and is dropped, leaving length 5 for kHello. Compressed: 0xFF 0xFF 0xFF 0xFF 0x0F is
    // data length -1; 0x0E = 14 counts two data-length bytes plus the twelve of kZerosWithoutEnd;
    // 0xE8 0x07 = 1000 and 0xE7 0x07 = 999; 0x81 0x80 0x80 0x04 = 1 + 4 * 2^21 = 8388609.
    return {
        {"empty frame", false, {0x00}, {std::string("received a packet with length 0")}},
        {"length too large", false, {0x80, 0x80, 0x80, 0x01}, {std::string("packet_in length is too large"), true}},
        {"five-byte length too large", false, {0x80, 0x80, 0x80, 0x80, 0x01}, {std::string("packet_in length is too large"), true}},
        {"negative length", false, {0x80, 0x80, 0x80, 0x80, 0x08}, {std::string("packet_in length cannot be negative"), true}},
        {"var int too long", false, {0x80, 0x80, 0x80, 0x80, 0x80}, {std::string("var int is too long"), true}},
        {"high bits of the fifth byte dropped", false, concat({{0x85, 0x80, 0x80, 0x80, 0x10}, kHello}), {kHello}},
        {"plain frame", false, {0x02, 0x2A, 0x07}, {Bytes{0x2A, 0x07}}},
        {"compressed: data length 0", true, {0x02, 0x00, 0x00}, {Bytes{0x00}}},
        {"compressed: nothing after data length", true, {0x01, 0x00}, {std::string("packet is missing a packet ID")}},
        {"compressed: data length cut off", true, {0x01, 0x80}, {std::string("unexpected eof")}},
        {"compressed: data length too long", true, {0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, {std::string("var int too big")}},
        {"compressed: negative data length", true, {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
         {std::string("number too small to fit in target type")}},
        {"compressed: inflates", true, concat({var_int(static_cast<std::uint32_t>(1 + hello_z.size())), {0x05}, hello_z}), {kHello}},
        {"compressed: inflates short", true, concat({var_int(static_cast<std::uint32_t>(1 + nine_z.size())), {0x0A}, nine_z}),
         {std::string("decompressed size mismatch: expected 10, got 9"), true}},
        {"compressed: inflates long", true, concat({var_int(static_cast<std::uint32_t>(1 + nine_z.size())), {0x08}, nine_z}),
         {std::string("decompressed size mismatch: expected 8, got 9"), true}},
        // A zlib stream whose end (and checksum) is missing, holding 1000 zero bytes: every
        // input byte is taken before the output is complete.
        {"compressed: a stream without its end, announced at its size", true,
         concat({{0x0E, 0xE8, 0x07}, kZerosWithoutEnd}), {Bytes(1000, 0x00)}},
        {"compressed: a stream without its end inflates past the announced size", true,
         concat({{0x0E, 0xE7, 0x07}, kZerosWithoutEnd}),
         {std::string("decompressed size mismatch: expected 999, got 1000"), true}},
        {"compressed: not zlib", true, concat({{0x06, 0x05}, junk}),
         {std::string("failed to decompress packet data: incorrect header check"), true}},
        {"compressed: data length above the cap", true, concat({{0x09, 0x81, 0x80, 0x80, 0x04}, junk}),
         {std::string("received packet with length 8388609 which exceeds the maximum of 8388608"), true}},
    };
}

// nullopt means the decoder still waits for bytes, which no case expects once all its bytes are
// in; on an unexpected error its message is printed.
void check(const Case& c, const std::optional<FrameResult>& got) {
    ASSERT_TRUE(got.has_value()) << c.name;
    if (auto* payload = std::get_if<Bytes>(&c.expect.outcome)) {
        ASSERT_TRUE(got->has_value()) << c.name << ": " << got->error().message();
        EXPECT_EQ(got->value(), *payload) << c.name;
    } else {
        ASSERT_FALSE(got->has_value()) << c.name;
        EXPECT_EQ(got->error().message(), std::get<std::string>(c.expect.outcome)) << c.name;
        EXPECT_EQ(got->error().is_fatal(), c.expect.fatal) << c.name;
    }
}

TEST(FrameDecoder, CutsFramesAndReportsEachError) {
    for (const auto& c : cases()) {
        FrameDecoder whole;
        whole.append(c.incoming);
        check(c, whole.take_frame(c.compressed));
        // Every case consumes all of its input: a payload or a non-fatal error removes its frame,
        // and a fatal error drops the rest.
        EXPECT_EQ(whole.buffered(), 0u) << c.name;

        // The same bytes one at a time: nothing until the deciding byte.
        FrameDecoder split;
        // Stops one byte short, so a one-byte case skips the loop; until the last byte, take_frame
        // must give nullopt, never an early error.
        for (std::size_t i = 0; i + 1 < c.incoming.size(); ++i) {
            split.append(std::span(&c.incoming[i], 1));
            ASSERT_FALSE(split.take_frame(c.compressed).has_value()) << c.name << " at byte " << i;
        }
        split.append(std::span(&c.incoming.back(), 1));
        check(c, split.take_frame(c.compressed));
    }
}

TEST(FrameDecoder, NonFatalErrorsConsumeOnlyTheirFrame) {
    FrameDecoder d;
    d.append(Bytes{0x00, 0x80, 0x00, 0x01, 0x2A});  // two empty frames (one- and two-byte zero), then a frame
    // EmptyFrame is not fatal and consumes only the zero length, so the next take reads the
    // two-byte zero and the third yields 0x2A.
    EXPECT_EQ(d.take_frame(false)->error().kind(), PacketReadError::Kind::EmptyFrame);
    EXPECT_EQ(d.take_frame(false)->error().kind(), PacketReadError::Kind::EmptyFrame);
    EXPECT_EQ(d.take_frame(false)->value(), Bytes{0x2A});
    EXPECT_FALSE(d.take_frame(false).has_value());
}

TEST(FrameDecoder, FatalErrorDropsEverythingBuffered) {
    FrameDecoder d;
    // Five continuation bytes lose the frame boundary; 0x01 0x2A behind them would parse as a
    // frame but is discarded with the rest.
    d.append(Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x2A});
    EXPECT_TRUE(d.take_frame(false)->error().is_fatal());
    EXPECT_EQ(d.buffered(), 0u);
}

TEST(FrameDecoder, TakesManyFramesFromOneBuffer) {
    FrameDecoder d;
    Bytes incoming;
    for (std::uint8_t i = 1; i <= 200; ++i) incoming.insert(incoming.end(), {0x03, i, 0x00, i});
    d.append(incoming);
    for (std::uint8_t i = 1; i <= 200; ++i) EXPECT_EQ(d.take_frame(false)->value(), (Bytes{i, 0x00, i}));
    EXPECT_FALSE(d.take_frame(false).has_value());
}

TEST(FrameDecoder, LargestFrameIsAccepted) {
    Bytes body = testing::random_bytes(kMaxFrameLength);
    FrameDecoder d;
    // 127 + 127 * 128 + 127 * 16384 = 2097151, followed by exactly kMaxFrameLength body bytes, so
    // the frame is complete right at the limit.
    d.append(Bytes{0xFF, 0xFF, 0x7F});
    d.append(body);
    auto got = d.take_frame(false);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(got->value(), body);
}

TEST(FrameDecoder, AnnouncedLengthCostsNothingUntilBytesArrive) {
    FrameDecoder d;
    d.append(Bytes{0xFF, 0xFF, 0x7F, 0x01, 0x02, 0x03});
    EXPECT_FALSE(d.take_frame(false).has_value());
    // The first bytes sit in the thread's landing area: no buffer of the decoder's own yet.
    EXPECT_EQ(d.capacity(), 0u);

    // The buffer grows with what arrives, at most to twice that.
    Bytes piece(4096, 0x55);
    // Six bytes so far, three of length and three of body; the whole frame is kMaxFrameLength + 3
    // bytes, and the loop adds 4096-byte pieces only while they fit within it.
    std::size_t received = 6;
    while (received + piece.size() <= kMaxFrameLength + 3) {
        d.append(piece);
        received += piece.size();
        // Capacity follows what has arrived, not the announced length, and never exceeds the
        // frame's full size.
        ASSERT_LE(d.capacity(), 2 * received);
        ASSERT_LE(d.capacity(), kMaxFrameLength + 3);
        ASSERT_FALSE(d.take_frame(false).has_value());
    }
    d.append(Bytes(kMaxFrameLength + 3 - received, 0x55));
    auto got = d.take_frame(false);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(got->value().size(), kMaxFrameLength);
    // Back to a small buffer once the large frame is gone.
    EXPECT_EQ(d.capacity(), FrameDecoder::kInitialCapacity);
}

TEST(FrameDecoder, CompressedFrameInflatesNoFurtherThanAnnounced) {
    // A megabyte of zeros squeezed into about a kilobyte, announced as 100 bytes.
    Bytes bomb = zlib_compress(Bytes(1 << 20, 0), 9);
    // The announced size caps inflation: 100 expected and at most 164 produced means inflating
    // stopped within 64 bytes past the announcement instead of yielding the whole megabyte.
    auto got = decompress_frame(bomb, 100);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), PacketReadError::Kind::SizeMismatch);
    EXPECT_EQ(got.error().first(), 100u);
    EXPECT_GT(got.error().second(), 100u);
    EXPECT_LE(got.error().second(), 164u);
}

TEST(FrameDecoder, LargestAnnouncedSizeWithTinyDataIsOnlyAMismatch) {
    Bytes tiny = zlib_compress(Bytes{1, 2, 3});
    // kMaxDataLength itself is an accepted announcement; the only failure is that 3 bytes came
    // out.
    auto got = decompress_frame(tiny, kMaxDataLength);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "decompressed size mismatch: expected 8388608, got 3");
}

TEST(FrameDecoder, StreamCutOffEarlyIsASizeMismatch) {
    Bytes body = testing::chunk_like(5000);
    Bytes z = zlib_compress(body);
    // With half the stream, inflation runs out of input short of body.size() and reports fewer
    // bytes, not a zlib error.
    z.resize(z.size() / 2);
    auto got = decompress_frame(z, body.size());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), PacketReadError::Kind::SizeMismatch);
    EXPECT_LT(got.error().second(), body.size());
}

TEST(FrameDecoder, CorruptChecksumIsADecompressionFailure) {
    Bytes z = zlib_compress(kHello);
    // A zlib stream ends with its Adler-32 checksum, so this corrupts the check while the data
    // still inflates.
    z.back() ^= 0xFF;
    auto got = decompress_frame(z, kHello.size());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "failed to decompress packet data: incorrect data check");
}

TEST(FrameDecoder, BytesInTheSharedLandingAreaSurviveOtherDecoders) {
    const Bytes first = {0x03, 0x2A, 0x01, 0x02};
    const Bytes second = {0x04, 0x2B, 0x05, 0x06, 0x07};
    FrameDecoder a;
    a.append(concat({first, Bytes(second.begin(), second.begin() + 2)}));
    // The frame that arrived whole is read in place, without a buffer of the decoder's own.
    auto whole = a.take_frame_view(false, kMaxDataLength, nullptr);
    ASSERT_TRUE(whole && whole->has_value());
    EXPECT_EQ(Bytes((*whole)->bytes().begin(), (*whole)->bytes().end()), (Bytes{0x2A, 0x01, 0x02}));
    EXPECT_EQ(a.capacity(), 0u);

    // Another decoder of the thread receives: the half frame is kept by its own decoder.
    {
        FrameDecoder other;
        other.append(Bytes{0x01, 0x63, 0x02, 0x64});
        EXPECT_EQ(other.take_frame(false)->value(), Bytes{0x63});
        // A decoder that goes away while it holds the landing area gives it up.
    }
    // After other has come and gone, a's buffered half frame must move with it; third's bytes and
    // the rest of the second frame then arrive interleaved, and each decoder yields only its own
    // frame.
    FrameDecoder moved(std::move(a));
    FrameDecoder third;
    third.append(Bytes{0x01, 0x65});
    moved.append(Bytes(second.begin() + 2, second.end()));
    EXPECT_EQ(moved.take_frame(false)->value(), (Bytes{0x2B, 0x05, 0x06, 0x07}));
    EXPECT_EQ(third.take_frame(false)->value(), Bytes{0x65});

    // A moved decoder that holds the landing area hands it over; the bytes stay its own.
    FrameDecoder holder;
    holder.append(Bytes{0x02, 0x66});
    FrameDecoder taker(std::move(holder));
    FrameDecoder next;
    next.append(Bytes{0x01, 0x67});
    taker.append(Bytes{0x68});
    // 0x66 from before the move joins 0x68 from after it, although next used the landing area in
    // between.
    EXPECT_EQ(taker.take_frame(false)->value(), (Bytes{0x66, 0x68}));
    EXPECT_EQ(next.take_frame(false)->value(), Bytes{0x67});
}

}  // namespace
}  // namespace net
