#pragma once
// The way out of one connection. Frames are gathered and written together, several to a system
// call: the connection's own frames, encoded in place into one buffer, and frames shared with
// other connections, written from where they are kept. A write that has to wait for a slow peer
// is given up, and the connection reset, when the peer has taken nothing for the stall timeout,
// counted from the last bytes it took of any write (the connection's OutputClock): the kernel then
// drops at once what it still holds for the peer (PacketStream::abandon). And a
// connection with much to send lets the others run after a bounded amount of output work, as the
// input side does: a chunk stream of any length never holds the thread for long.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/frame_codec.hpp"
#include "server/client_data.hpp"
#include "server/deadline_queue.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/shared_frames.hpp"

namespace vellorin::server {

class PausedWriters;

class FrameWriter {
public:
    // Output work of one turn (output_work, plus the bytes written), and frames. With these
    // limits a turn takes well under a millisecond of encoding and writing (2 MiB goes to a
    // local socket in about 0.4 ms), or about as long compressing 32 KiB at zlib's default
    // level, plus the packet that spent the budget. A join of an empty or small view fits one
    // turn: spread over many turns, every join's transient state interleaves on the heap with
    // the objects that connections keep, which then stay scattered over pages held for good.
    static constexpr std::size_t kTurnWork = 2 * 1024 * 1024;
    static constexpr std::uint32_t kTurnFrames = 1024;
    // The connection's own frames gathered before they are written.
    static constexpr std::size_t kGatherBytes = 64 * 1024;
    // Pieces (frames, or the two parts of one) written by one system call.
    static constexpr std::size_t kMaxPieces = 32;

    // With `shared`, the packets that many connections send alike go out as frames compressed
    // once for all of them.
    FrameWriter(ClientData& client, std::chrono::milliseconds stall_timeout,
                server_state::SharedFrames* shared = nullptr);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Why a packet was not added: it could not be encoded for the version, or its frame could not
    // go out (too large); the message is the error's text.
    struct Refused {
        bool encoding = false;
        std::string message;
    };

    // Encodes `packet` for `version` and frames it by the stream's current compression, to be
    // written with what is gathered.
    tarn::Result<void, Refused> add_packet(const Packet& packet, minecraft_packets::ProtocolVersion version);
    // A packet encoded ahead (its id and fields), which other connections share: framed here,
    // by the stream's compression, without copying it when it goes uncompressed.
    tarn::Result<void, Refused> add_encoded(std::shared_ptr<const std::vector<std::uint8_t>> body);
    // A frame built elsewhere (shared with other connections, or built for this one); `work` is
    // what building it cost here (output_work).
    void add_frame(std::shared_ptr<const net::EncodedFrame> frame, std::size_t work);
    // Bytes already framed: the end of a frame that went out in part.
    void add_bytes(std::span<const std::uint8_t> bytes);

    // Writes what is gathered once there is enough of it, and lets the other connections run
    // once this turn's work is spent.
    asio::awaitable<tarn::Result<void, ProcessError>> pace();
    // Writes everything gathered, waiting for the socket as long as it takes bytes.
    asio::awaitable<tarn::Result<void, ProcessError>> flush();

private:
    struct Piece {
        const std::uint8_t* data;  // null: `offset` into the gathered bytes
        std::size_t offset;
        std::size_t size;
    };
    std::vector<std::uint8_t>& gathered() noexcept { return own_ ? *own_ : shared_buffer(); }
    static std::vector<std::uint8_t>& shared_buffer();
    void add_piece(const std::uint8_t* data, std::size_t offset, std::size_t size);
    // The frame end_frame left from `offset` to the end of the gathered bytes, after `mark`.
    void add_gathered(std::size_t mark, std::size_t offset);
    void reset() noexcept;
    // Keeps the unwritten gathered bytes in a buffer of this writer's own, before a wait.
    void keep_own();
    // The runtime's writers that wait, for their socket or for their next turn, are listed: each
    // looks at what its peer acknowledged when it runs again, which a thread busy with other
    // connections puts off, so the writers that write meanwhile look for them, once every
    // kLookForOthers. The stall clock then runs from within that much of the peer's last
    // acknowledgement, however busy the thread.
    static constexpr std::chrono::milliseconds kLookForOthers{100};
    PausedWriters& paused_writers();
    void list_paused();
    void unlist_paused() noexcept;
    void look_for_paused(std::chrono::steady_clock::time_point now);

    ClientData& client_;
    std::chrono::milliseconds stall_timeout_;
    server_state::SharedFrames* shared_;
    // The gathered frames live in one buffer of the thread, free again after every flush, unless
    // a write had to wait: then they move to a buffer of this writer's own until they are written.
    std::unique_ptr<std::vector<std::uint8_t>> own_;
    std::array<Piece, kMaxPieces> pieces_;
    // What keeps the bytes of pieces kept elsewhere alive until they are written.
    std::array<std::shared_ptr<const void>, kMaxPieces> owners_;
    std::size_t count_ = 0;
    std::size_t first_ = 0;  // the first piece not yet written, and the bytes written of it
    std::size_t first_done_ = 0;
    std::size_t work_ = 0;
    std::uint32_t frames_ = 0;
    std::optional<DeadlineWaiter> waiter_;
    PausedWriters* paused_writers_ = nullptr;
    FrameWriter* paused_prev_ = nullptr;
    FrameWriter* paused_next_ = nullptr;
    bool paused_ = false;
};

// From the write failure of a stream: Disconnect when the peer is gone, otherwise its text.
ProcessError write_failure(const net::PacketReadError& error);

// The frame of a packet that many connections send alike (registry data, tags, the login packet
// with its registry codec, the command tree), compressed once for every connection whose stream
// compresses with `compression`: for a packet of such a kind whose encoded `body` is large enough
// to be compressed. Nothing for any other packet, without compression or without `shared`.
// Counts the compressing in `work` when it happens here.
std::shared_ptr<const net::EncodedFrame> frame_sent_alike(const std::optional<net::CompressionSettings>& compression,
                                                          server_state::SharedFrames* shared,
                                                          minecraft_packets::PacketKind kind,
                                                          std::span<const std::uint8_t> body, std::size_t& work);

// Sends what the socket takes of `frame` at once; the bytes it does not take go into `rest`.
tarn::Result<void, net::PacketReadError> send_frame_now(net::PacketStream& stream, const net::EncodedFrame& frame,
                                                       net::Payload& rest);

}  // namespace vellorin::server
