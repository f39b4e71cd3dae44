#pragma once
// The socket-free half of the packet stream: cutting received bytes into frames (with the
// per-connection receive buffer) and framing one packet body for sending.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/packet_read_error.hpp"
#include "tarn_binutils/result.hpp"

namespace net {

// Largest frame length read or written: what a three-byte VarInt holds.
inline constexpr std::size_t kMaxFrameLength = 0x1FFFFF;
// Largest uncompressed size a compressed frame may announce; larger ones are refused before
// any inflating (the limit the game's own peers apply).
inline constexpr std::size_t kMaxDataLength = 8'388'608;
// Largest value a length or data length can hold on the wire.
inline constexpr std::size_t kMaxWireInt = 0x7FFFFFFF;

struct CompressionSettings {
    // Payloads of at least this many bytes are compressed when written.
    std::int64_t threshold = 0;
    // zlib level, -1 (zlib's default) to 9.
    std::int32_t level = -1;

    friend bool operator==(const CompressionSettings&, const CompressionSettings&) = default;
};

using Payload = std::vector<std::uint8_t>;
using FrameResult = tarn::Result<Payload, PacketReadError>;

// A received frame's body: a view of the receive buffer, or the inflated bytes of a compressed
// frame, which it owns. A view lasts until the next receive of any stream of the same thread:
// read it before anything else can run.
class FrameBody {
public:
    explicit FrameBody(std::span<const std::uint8_t> view) noexcept : view_(view) {}
    // Moving a vector keeps its storage, so the view stays valid when the body moves.
    explicit FrameBody(Payload inflated) noexcept : inflated_(std::move(inflated)), view_(inflated_) {}
    FrameBody(FrameBody&&) noexcept = default;
    FrameBody& operator=(FrameBody&&) noexcept = default;

    std::span<const std::uint8_t> bytes() const noexcept { return view_; }
    std::size_t size() const noexcept { return view_.size(); }
    // The bytes as a payload of their own.
    Payload to_payload() && {
        if (!inflated_.empty()) return std::move(inflated_);
        return Payload(view_.begin(), view_.end());
    }

private:
    Payload inflated_;
    std::span<const std::uint8_t> view_;
};
using FrameBodyResult = tarn::Result<FrameBody, PacketReadError>;

// Inflates `data` (one zlib stream) that announces `announced` bytes of output. Output never
// grows past the announced size: more output is a size mismatch, reported with the count at
// which inflating stopped.
FrameResult decompress_frame(std::span<const std::uint8_t> data, std::size_t announced);

// A compressed frame inflated a piece at a time, so that a frame announcing megabytes does not
// hold the thread for the whole of its inflating. Keeps its own copy of the compressed data and
// its own zlib stream (about 40 KiB) while it lasts.
class FrameInflater {
public:
    FrameInflater(std::span<const std::uint8_t> data, std::size_t announced);
    ~FrameInflater();
    FrameInflater(const FrameInflater&) = delete;
    FrameInflater& operator=(const FrameInflater&) = delete;

    // Inflates at most `max_output` more bytes: the payload or an error (as decompress_frame
    // gives them) once the frame is done, nothing while output remains.
    std::optional<FrameResult> step(std::size_t max_output);
    std::size_t produced() const noexcept { return produced_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> input_;
    Payload out_;
    std::size_t produced_ = 0;
    std::size_t announced_;
};

// The receive buffer of one connection. Bytes come in through prepare()/commit(); whole frames
// go out through take_frame(). While it holds no bytes, the decoder receives into a landing
// area that every decoder of the thread shares, and cuts frames out of it in place: an idle
// connection keeps no buffer, and frames that arrive whole are never copied. Bytes left in the
// landing area are copied into a buffer of the decoder's own only when another decoder of the
// thread receives, or when more bytes must be appended. Its own buffer starts small, grows only
// as bytes arrive (never from an announced length) and shrinks back once a large frame has been
// taken.
class FrameDecoder {
public:
    static constexpr std::size_t kInitialCapacity = 512;
    static constexpr std::size_t kShrinkAbove = 16 * 1024;
    static constexpr std::size_t kLandingSize = 16 * 1024;

    FrameDecoder() = default;
    ~FrameDecoder();
    FrameDecoder(FrameDecoder&& other) noexcept;
    FrameDecoder& operator=(FrameDecoder&& other) noexcept;

    // Free room at the end of the buffer to receive into; never empty. Views of frames taken
    // earlier end here.
    std::span<std::uint8_t> prepare();
    // Marks `n` bytes of the room from prepare() as received.
    void commit(std::size_t n) noexcept { end_ += n; }
    // Copies bytes in (tests and benchmarks).
    void append(std::span<const std::uint8_t> bytes);

    // The next whole frame's payload, an error for a bad frame, or nothing while the frame is
    // incomplete. A frame with an error is consumed whole when its boundary is known; after a
    // fatal error (PacketReadError::is_fatal) the buffer is emptied.
    std::optional<FrameResult> take_frame(bool compressed);
    // As take_frame, but a compressed frame announcing more than `inflate_at_once` bytes is
    // handed over through `large` to be inflated step by step (nothing is returned then).
    std::optional<FrameResult> take_frame(bool compressed, std::size_t inflate_at_once,
                                          std::unique_ptr<FrameInflater>* large);
    // As take_frame, but the body of an uncompressed frame (or of a compressed one sent below
    // the threshold) is a view of the received bytes instead of a copy.
    std::optional<FrameBodyResult> take_frame_view(bool compressed, std::size_t inflate_at_once,
                                                   std::unique_ptr<FrameInflater>* large);

    std::size_t buffered() const noexcept { return end_ - begin_; }
    // The received bytes not yet taken.
    std::span<const std::uint8_t> peek() const noexcept { return {data_ + begin_, end_ - begin_}; }
    // Bytes of a buffer of the decoder's own (the shared landing area does not count).
    std::size_t capacity() const noexcept { return borrowed_ ? 0 : cap_; }
    void clear() noexcept;
    // Gives back a large buffer that an earlier frame needed, once what is left fits a small
    // one. Views of frames taken earlier end here.
    void shrink_if_large();

private:
    std::size_t frame_total() const noexcept;
    // Copies the bytes held in the landing area into a buffer of the decoder's own.
    void keep_own_copy();

    std::uint8_t* data_ = nullptr;
    std::uint32_t cap_ = 0;
    std::uint32_t begin_ = 0;
    std::uint32_t end_ = 0;
    // data_ is the thread's landing area, not a buffer of the decoder's own.
    bool borrowed_ = false;
};

// One packet body framed for sending: the prefix (frame length, and the data length when
// compressed) followed by the body itself or its compressed form. Holds a view of the caller's
// body, which must outlive it.
class FramedPacket {
public:
    // The bytes to send, in order: one or two pieces.
    std::span<const std::uint8_t> head() const noexcept;
    std::span<const std::uint8_t> tail() const noexcept { return tail_; }
    std::size_t size() const noexcept { return head().size() + tail_.size(); }

private:
    friend tarn::Result<FramedPacket, PacketReadError> frame_packet(std::span<const std::uint8_t>,
                                                                     const std::optional<CompressionSettings>&);
    std::array<std::uint8_t, 10> prefix_{};
    std::uint8_t prefix_len_ = 0;
    std::vector<std::uint8_t> compressed_;  // prefix and compressed data, contiguous from head_start_
    std::size_t head_start_ = 0;
    std::span<const std::uint8_t> tail_{};
};

// Frames `body` by the given compression. Refuses, before anything is sent, a frame whose
// length would exceed 2,097,151 bytes or a compressed body of more than 8 MiB, which no peer
// inflates ("packet_in length is too large"), and a length that does not fit the wire
// ("number too large to fit in target type").
tarn::Result<FramedPacket, PacketReadError> frame_packet(std::span<const std::uint8_t> body,
                                                         const std::optional<CompressionSettings>& compression);

// ---------------------------------------------------------------------------------------------
// Frames built in place, and frames kept to be written by many connections

// Bytes kept free in front of a packet body for the prefix its frame gets in place: the frame
// length and, below the compression threshold, the data length 0.
inline constexpr std::size_t kFramePrefixRoom = 4;

// Starts a frame at the end of `out`: reserves the prefix room and returns where the packet body
// (its id and fields, appended next by the caller) starts.
std::size_t begin_frame(std::vector<std::uint8_t>& out);

// Where end_frame left the frame: its bytes run from `offset` to the end of the buffer, followed
// by the tail when `tail_apart` (the tail was not compressed into them).
struct FrameInPlace {
    std::size_t offset = 0;
    bool tail_apart = false;
};

// Frames in place the packet body that fills `out` from `body_start` (see begin_frame) to its
// end and goes on with `tail`, bytes kept elsewhere. A body at or above the compression
// threshold is replaced by its compressed form, tail included; otherwise the prefix goes in the
// room and the tail stays a piece of its own, sent after the frame's bytes. Checks as
// frame_packet; on failure the room and the body are taken off `out` again.
tarn::Result<FrameInPlace, PacketReadError> end_frame(std::vector<std::uint8_t>& out, std::size_t body_start,
                                                      const std::optional<CompressionSettings>& compression,
                                                      std::span<const std::uint8_t> tail = {});

// Output work as a connection counts it to share the thread fairly: bytes encoded or written,
// and bytes compressed counted kCompressWeight times more (deflating a byte at the default level
// costs about a hundred times what copying it to a socket does, at level 1 about thirty).
inline constexpr std::size_t kCompressWeight = 63;
constexpr std::size_t output_work(std::size_t bytes, bool compressed) noexcept {
    return compressed ? bytes * (1 + kCompressWeight) : bytes;
}

// One frame ready to write, kept for as long as a connection still sends it (and, when many
// connections send the same bytes, shared by them): its bytes from `start` on, then `tail`,
// bytes owned elsewhere (often shared by many frames) that `tail_owner` keeps alive.
struct EncodedFrame {
    std::vector<std::uint8_t> bytes;
    std::size_t start = 0;
    std::shared_ptr<const void> tail_owner;
    std::span<const std::uint8_t> tail;

    std::span<const std::uint8_t> head() const noexcept {
        return std::span<const std::uint8_t>(bytes).subspan(start);
    }
    std::size_t size() const noexcept { return bytes.size() - start + tail.size(); }
};

}  // namespace net
