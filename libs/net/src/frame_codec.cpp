#include "net/frame_codec.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <new>

#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"
#include "zlib_streams.hpp"

namespace net {

// ---------------------------------------------------------------------------------------------
// Inflating

namespace {

// Inflates from `zs` (input already set) into `out` until the stream ends, its input runs out,
// or `produced` reaches `limit`; nothing in that last case while output may remain. Room grows
// with the output instead of trusting the announced size up front, and output never grows past
// the announced size: more output is a size mismatch, reported with the count at which
// inflating stopped.
std::optional<FrameResult> inflate_until(z_stream& zs, Payload& out, std::size_t& produced, std::size_t announced,
                                         std::size_t limit) {
    int rc = Z_OK;
    while (true) {
        if (produced == out.size()) {
            if (out.size() == announced) break;
            if (produced >= limit) return std::nullopt;
            out.resize(std::min(announced, std::max<std::size_t>(out.size() * 2, 256)));
        }
        if (produced >= limit) return std::nullopt;
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(std::min(out.size(), limit) - produced);
        const auto room = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the data ended early
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return FrameResult(tarn::unexpected(PacketReadError::decompression(zs.msg ? zs.msg : zError(rc))));
    }

    if (produced == announced && rc != Z_STREAM_END) {
        // The announced size is reached: look for one more piece of output, but no further.
        // Output may be pending even when every input byte has been taken.
        std::uint8_t probe[64];
        zs.next_out = probe;
        zs.avail_out = sizeof probe;
        rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t extra = sizeof probe - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return FrameResult(tarn::unexpected(PacketReadError::decompression(zs.msg ? zs.msg : zError(rc))));
        produced += extra;
    }
    if (produced != announced)
        return FrameResult(tarn::unexpected(PacketReadError::size_mismatch(announced, produced)));
    out.resize(produced);
    return FrameResult(std::move(out));
}

}  // namespace

FrameResult decompress_frame(std::span<const std::uint8_t> data, std::size_t announced) {
    z_stream& zs = detail::inflater();
    if (inflateReset(&zs) != Z_OK) return tarn::unexpected(PacketReadError::decompression("inflate reset failed"));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    Payload out(std::min(announced, std::max<std::size_t>(4 * data.size(), 256)));
    std::size_t produced = 0;
    return *inflate_until(zs, out, produced, announced, announced);
}

struct FrameInflater::Stream {
    z_stream zs{};
    bool ready = false;
    ~Stream() {
        if (ready) inflateEnd(&zs);
    }
};

FrameInflater::FrameInflater(std::span<const std::uint8_t> data, std::size_t announced)
    : stream_(std::make_unique<Stream>()), input_(data.begin(), data.end()), announced_(announced) {
    stream_->ready = inflateInit2(&stream_->zs, 15) == Z_OK;
    stream_->zs.next_in = input_.data();
    stream_->zs.avail_in = static_cast<uInt>(input_.size());
}

FrameInflater::~FrameInflater() = default;

std::optional<FrameResult> FrameInflater::step(std::size_t max_output) {
    if (!stream_->ready) return FrameResult(tarn::unexpected(PacketReadError::decompression("out of memory")));
    const std::size_t limit = max_output >= announced_ - std::min(produced_, announced_) ? announced_ : produced_ + max_output;
    return inflate_until(stream_->zs, out_, produced_, announced_, limit);
}

// ---------------------------------------------------------------------------------------------
// Receiving

namespace {

// The landing area of the thread, and the decoder whose bytes are in it.
struct LandingArea {
    alignas(64) std::array<std::uint8_t, FrameDecoder::kLandingSize> bytes;
    FrameDecoder* holder = nullptr;
};

LandingArea& landing_area() {
    thread_local LandingArea area;
    return area;
}

}  // namespace

FrameDecoder::~FrameDecoder() { clear(); }

FrameDecoder::FrameDecoder(FrameDecoder&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      cap_(std::exchange(other.cap_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)) {
    if (borrowed_ && landing_area().holder == &other) landing_area().holder = this;
}

FrameDecoder& FrameDecoder::operator=(FrameDecoder&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        cap_ = std::exchange(other.cap_, 0);
        begin_ = std::exchange(other.begin_, 0);
        end_ = std::exchange(other.end_, 0);
        borrowed_ = std::exchange(other.borrowed_, false);
        if (borrowed_ && landing_area().holder == &other) landing_area().holder = this;
    }
    return *this;
}

void FrameDecoder::keep_own_copy() {
    auto& area = landing_area();
    if (area.holder == this) area.holder = nullptr;
    borrowed_ = false;
    const std::size_t n = end_ - begin_;
    if (n == 0) {
        data_ = nullptr;
        cap_ = begin_ = end_ = 0;
        return;
    }
    const std::size_t cap = std::max(kInitialCapacity, n);
    auto* own = new std::uint8_t[cap];
    std::memcpy(own, data_ + begin_, n);
    data_ = own;
    cap_ = static_cast<std::uint32_t>(cap);
    begin_ = 0;
    end_ = static_cast<std::uint32_t>(n);
}

std::span<std::uint8_t> FrameDecoder::prepare() {
    if (begin_ == end_) {
        // Nothing held: receive into the landing area, after its holder keeps what it has.
        clear();
        auto& area = landing_area();
        if (area.holder) area.holder->keep_own_copy();
        area.holder = this;
        data_ = area.bytes.data();
        cap_ = static_cast<std::uint32_t>(area.bytes.size());
        borrowed_ = true;
        return {data_, cap_};
    }
    if (borrowed_) keep_own_copy();
    shrink_if_large();
    if (begin_ > 0 && cap_ - end_ < cap_ / 4) {
        std::memmove(data_, data_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == cap_) {
        // Full of received bytes: doubling keeps the buffer at most twice what has arrived,
        // and no larger than the frame being received needs.
        std::size_t cap = std::size_t{cap_} * 2;
        if (std::size_t total = frame_total(); total > cap_) cap = std::min(cap, total);
        auto* bigger = new std::uint8_t[cap];
        std::memcpy(bigger, data_, end_);
        delete[] data_;
        data_ = bigger;
        cap_ = static_cast<std::uint32_t>(cap);
    }
    return {data_ + end_, cap_ - end_};
}

std::size_t FrameDecoder::frame_total() const noexcept {
    // Bytes the frame at the front takes, length prefix included; 0 while the prefix is
    // incomplete or invalid (take_frame reports those).
    std::uint32_t length = 0;
    for (std::size_t k = 0; k < 5 && begin_ + k < end_; ++k) {
        std::uint8_t b = data_[begin_ + k];
        length |= static_cast<std::uint32_t>(b & (k < 4 ? 0x7F : 0x0F)) << (7 * k);
        if ((b & 0x80) == 0) return length <= kMaxFrameLength ? k + 1 + length : 0;
    }
    return 0;
}

void FrameDecoder::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto room = prepare();
        std::size_t n = std::min(room.size(), bytes.size());
        std::memcpy(room.data(), bytes.data(), n);
        commit(n);
        bytes = bytes.subspan(n);
    }
}

void FrameDecoder::clear() noexcept {
    if (borrowed_) {
        auto& area = landing_area();
        if (area.holder == this) area.holder = nullptr;
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    cap_ = begin_ = end_ = 0;
    borrowed_ = false;
}

void FrameDecoder::shrink_if_large() {
    std::size_t n = end_ - begin_;
    if (borrowed_ || cap_ <= kShrinkAbove || n > kInitialCapacity) return;
    auto* small = new std::uint8_t[kInitialCapacity];
    if (n) std::memcpy(small, data_ + begin_, n);
    delete[] data_;
    data_ = small;
    cap_ = kInitialCapacity;
    begin_ = 0;
    end_ = static_cast<std::uint32_t>(n);
}

std::optional<FrameResult> FrameDecoder::take_frame(bool compressed) { return take_frame(compressed, kMaxDataLength, nullptr); }

std::optional<FrameResult> FrameDecoder::take_frame(bool compressed, std::size_t inflate_at_once,
                                                    std::unique_ptr<FrameInflater>* large) {
    auto frame = take_frame_view(compressed, inflate_at_once, large);
    if (!frame) return std::nullopt;
    if (!*frame) return FrameResult(tarn::unexpected(std::move(*frame).error()));
    FrameResult copy(std::move(**frame).to_payload());
    shrink_if_large();
    return copy;
}

std::optional<FrameBodyResult> FrameDecoder::take_frame_view(bool compressed, std::size_t inflate_at_once,
                                                             std::unique_ptr<FrameInflater>* large) {
    // A large buffer that an earlier frame needed goes before the views of this one are made.
    shrink_if_large();
    const std::uint8_t* p = data_ + begin_;
    const std::size_t avail = end_ - begin_;

    // The frame length: a VarInt of at most five bytes, read by its own rules (no sixth byte).
    std::uint32_t length = 0;
    std::size_t head = 0;
    for (;; ++head) {
        if (head == avail) return std::nullopt;
        std::uint8_t b = p[head];
        if (head == 4) {
            if (b & 0x80) {
                clear();
                return FrameBodyResult(tarn::unexpected(PacketReadError::var_int_too_long()));
            }
            if (b & 0x08) {
                clear();
                return FrameBodyResult(tarn::unexpected(PacketReadError::negative_length()));
            }
            length |= static_cast<std::uint32_t>(b & 0x0F) << 28;
            ++head;
            break;
        }
        length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * head);
        if ((b & 0x80) == 0) {
            ++head;
            break;
        }
    }
    if (length > kMaxFrameLength) {
        clear();
        return FrameBodyResult(tarn::unexpected(PacketReadError::length_too_large(true)));
    }
    if (length == 0) {
        begin_ += static_cast<std::uint32_t>(head);
        return FrameBodyResult(tarn::unexpected(PacketReadError::empty_frame()));
    }
    if (avail - head < length) return std::nullopt;

    std::span<const std::uint8_t> body(p + head, length);
    begin_ += static_cast<std::uint32_t>(head + length);

    bool viewing = false;  // the result is a view of the buffer, which must stay as it is
    FrameBodyResult result = [&]() -> FrameBodyResult {
        viewing = true;
        if (!compressed) return FrameBody(body);
        tarn::ByteReader reader(body);
        auto data_length = reader.read_var_int();
        if (!data_length) return tarn::unexpected(PacketReadError::reader(std::move(data_length).error()));
        if (*data_length < 0) return tarn::unexpected(PacketReadError::negative_data_length());
        auto data = reader.remaining_bytes();
        if (*data_length == 0) {
            if (data.empty()) return tarn::unexpected(PacketReadError::missing_packet_id());
            return FrameBody(data);
        }
        viewing = false;
        auto announced = static_cast<std::size_t>(*data_length);
        if (announced > kMaxDataLength)
            return tarn::unexpected(PacketReadError::exceeds_maximum(announced, kMaxDataLength));
        if (large && announced > inflate_at_once) {
            *large = std::make_unique<FrameInflater>(data, announced);
            return FrameBody(std::span<const std::uint8_t>{});
        }
        auto inflated = decompress_frame(data, announced);
        if (!inflated) return tarn::unexpected(std::move(inflated).error());
        return FrameBody(std::move(inflated).value());
    }();
    if (large && *large) {
        shrink_if_large();
        return std::nullopt;
    }

    if (!result && result.error().is_fatal())
        clear();
    else if (!result || !viewing)
        shrink_if_large();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Sending

std::span<const std::uint8_t> FramedPacket::head() const noexcept {
    if (!compressed_.empty()) return std::span<const std::uint8_t>(compressed_).subspan(head_start_);
    return {prefix_.data(), prefix_len_};
}

namespace {

std::size_t put_var_int(std::uint8_t* at, std::uint32_t v) {
    auto b = tarn::var_int_bytes(static_cast<std::int32_t>(v));
    std::memcpy(at, b.data(), b.size());
    return b.size();
}

}  // namespace

namespace {

// The checks and the prefix of a frame sent without compressing its body: the frame length and,
// when the stream compresses, the data length 0. Nothing when it cannot go out.
tarn::Result<std::size_t, PacketReadError> plain_prefix(std::size_t n, bool compressed, std::uint8_t* prefix) {
    const std::size_t length = compressed ? n + 1 : n;
    if (compressed && length > kMaxWireInt) return tarn::unexpected(PacketReadError::integer_too_large());
    if (length > kMaxFrameLength) return tarn::unexpected(PacketReadError::length_too_large(false));
    std::size_t k = put_var_int(prefix, static_cast<std::uint32_t>(length));
    if (compressed) prefix[k++] = 0x00;
    return k;
}

bool below_threshold(std::size_t n, const std::optional<CompressionSettings>& compression) {
    return !compression || n < static_cast<std::uint64_t>(compression->threshold);
}

// Room kept in front of compressed data for the longest prefix.
constexpr std::size_t kCompressedRoom = 10;

// Compresses the pieces (one packet body) at `level` into `dest` after kCompressedRoom bytes and
// puts the frame's prefix right in front of the data: the frame runs from the returned offset to
// the end of `dest`. Output that would not fit in a frame the peer can read stops the
// compressor early.
tarn::Result<std::size_t, PacketReadError> compress_frame(std::span<const std::span<const std::uint8_t>> pieces,
                                                          std::int32_t level, std::vector<std::uint8_t>& dest) {
    std::size_t n = 0;
    for (auto piece : pieces) n += piece.size();
    if (n > kMaxWireInt) return tarn::unexpected(PacketReadError::integer_too_large());
    if (n > kMaxDataLength) return tarn::unexpected(PacketReadError::length_too_large(false));
    const auto data_length = tarn::var_int_bytes(static_cast<std::int32_t>(n));

    z_stream& zs = detail::deflater(level);
    if (deflateReset(&zs) != Z_OK)
        return tarn::unexpected(PacketReadError::io(std::make_error_code(std::errc::not_enough_memory), false));
    const std::size_t limit = kMaxFrameLength - data_length.size();
    const std::size_t room = std::min<std::size_t>(deflateBound(&zs, static_cast<uLong>(n)), limit + 1);
    dest.resize(kCompressedRoom + room);
    zs.next_out = dest.data() + kCompressedRoom;
    zs.avail_out = static_cast<uInt>(room);
    int rc = Z_OK;
    for (std::size_t i = 0; i < pieces.size() && rc == Z_OK; ++i) {
        zs.next_in = const_cast<Bytef*>(pieces[i].data());
        zs.avail_in = static_cast<uInt>(pieces[i].size());
        const bool last = i + 1 == pieces.size();
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (!last && rc == Z_BUF_ERROR) rc = Z_OK;  // an empty piece
        if (rc == Z_OK && zs.avail_in != 0) break;   // out of room
    }
    const std::size_t produced = room - zs.avail_out;
    if (rc != Z_STREAM_END) {
        if (produced > limit || zs.avail_out == 0) return tarn::unexpected(PacketReadError::length_too_large(false));
        return tarn::unexpected(PacketReadError::io(std::make_error_code(std::errc::not_enough_memory), false));
    }
    const std::size_t frame_length = data_length.size() + produced;
    if (frame_length > kMaxFrameLength) return tarn::unexpected(PacketReadError::length_too_large(false));

    const auto frame_prefix = tarn::var_int_bytes(static_cast<std::int32_t>(frame_length));
    const std::size_t start = kCompressedRoom - data_length.size() - frame_prefix.size();
    std::memcpy(dest.data() + start, frame_prefix.data(), frame_prefix.size());
    std::memcpy(dest.data() + start + frame_prefix.size(), data_length.data(), data_length.size());
    dest.resize(kCompressedRoom + produced);
    return start;
}

}  // namespace

tarn::Result<FramedPacket, PacketReadError> frame_packet(std::span<const std::uint8_t> body,
                                                         const std::optional<CompressionSettings>& compression) {
    FramedPacket f;
    if (below_threshold(body.size(), compression)) {
        f.prefix_len_ = static_cast<std::uint8_t>(TARN_TRY(plain_prefix(body.size(), compression.has_value(), f.prefix_.data())));
        f.tail_ = body;
        return f;
    }
    const std::span<const std::uint8_t> pieces[] = {body};
    f.head_start_ = TARN_TRY(compress_frame(pieces, compression->level, f.compressed_));
    return f;
}

std::size_t begin_frame(std::vector<std::uint8_t>& out) {
    out.resize(out.size() + kFramePrefixRoom);
    return out.size();
}

tarn::Result<FrameInPlace, PacketReadError> end_frame(std::vector<std::uint8_t>& out, std::size_t body_start,
                                                      const std::optional<CompressionSettings>& compression,
                                                      std::span<const std::uint8_t> tail) {
    const std::size_t room_start = body_start - kFramePrefixRoom;
    const std::size_t n = out.size() - body_start + tail.size();
    auto fail = [&](PacketReadError e) {
        out.resize(room_start);
        return tarn::unexpected(std::move(e));
    };
    if (below_threshold(n, compression)) {
        std::array<std::uint8_t, kFramePrefixRoom + 1> prefix{};
        auto k = plain_prefix(n, compression.has_value(), prefix.data());
        if (!k) return fail(std::move(k).error());
        std::memcpy(out.data() + body_start - *k, prefix.data(), *k);
        return FrameInPlace{body_start - *k, true};
    }
    // The compressed frame is written apart, then takes the place of the room and the body.
    thread_local std::vector<std::uint8_t> compressed;
    const std::span<const std::uint8_t> pieces[] = {std::span<const std::uint8_t>(out).subspan(body_start), tail};
    auto start = compress_frame(pieces, compression->level, compressed);
    if (!start) return fail(std::move(start).error());
    out.resize(room_start);
    out.insert(out.end(), compressed.begin() + static_cast<std::ptrdiff_t>(*start), compressed.end());
    return FrameInPlace{room_start, false};
}

}  // namespace net
