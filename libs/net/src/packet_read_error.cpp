/*
 * Builds PacketReadError values through named factory functions, each setting a kind, whether the
 * error is fatal, and the fields that kind's message reads: a_ and b_ for two counts, io_,
 * reader_, detail_ or the writing_ flag. message() turns the kind and those fields into text.
 * fmt_packet_read_error returns nothing for an end of stream or a connection reset, and the
 * message for every other error.
 */
#include "net/packet_read_error.hpp"

#include <asio/error.hpp>

namespace net {

PacketReadError PacketReadError::io(std::error_code ec, bool fatal) {
    PacketReadError e(Kind::Io, fatal);
    e.io_ = ec;
    return e;
}

// Not fatal: the decoder has already moved past the empty frame's prefix, so reading can go on
// with the next frame.
PacketReadError PacketReadError::empty_frame() { return {Kind::EmptyFrame, false}; }

PacketReadError PacketReadError::exceeds_maximum(std::uint64_t length, std::uint64_t maximum) {
    PacketReadError e(Kind::ExceedsMaximum, true);
    e.a_ = length;
    e.b_ = maximum;
    return e;
}

// Not fatal: it is raised before any inflating starts, when an uncompressed body in a compressed
// stream holds no bytes.
PacketReadError PacketReadError::missing_packet_id() { return {Kind::MissingPacketId, false}; }

PacketReadError PacketReadError::reader(tarn::BinutilsError r) {
    PacketReadError e(Kind::Reader, false);
    e.reader_ = std::move(r);
    return e;
}

PacketReadError PacketReadError::decompression(std::string detail) {
    PacketReadError e(Kind::Decompression, true);
    e.detail_ = std::move(detail);
    return e;
}

PacketReadError PacketReadError::size_mismatch(std::uint64_t expected, std::uint64_t obtained) {
    PacketReadError e(Kind::SizeMismatch, true);
    e.a_ = expected;
    e.b_ = obtained;
    return e;
}

// Shares the IntegerConversion kind with integer_too_large; writing_ stays false here, so
// message() reports a number too small.
PacketReadError PacketReadError::negative_data_length() { return {Kind::IntegerConversion, false}; }

PacketReadError PacketReadError::integer_too_large() {
    PacketReadError e(Kind::IntegerConversion, false);
    // This flag alone makes message() say the number is too large rather than too small.
    e.writing_ = true;
    return e;
}

PacketReadError PacketReadError::negative_length() { return {Kind::NegativeLength, true}; }
// The caller decides fatality: the frame decoder passes true for a received length and the sending
// side passes false.
PacketReadError PacketReadError::length_too_large(bool fatal) { return {Kind::LengthTooLarge, fatal}; }
PacketReadError PacketReadError::var_int_too_long() { return {Kind::VarIntTooLong, true}; }

// Only end of stream and connection reset count as the peer being gone; any other I/O error, and
// every other kind, gives false.
bool PacketReadError::is_peer_gone() const noexcept {
    return kind_ == Kind::Io && (io_ == asio::error::eof || io_ == asio::error::connection_reset);
}

std::string PacketReadError::message() const {
    switch (kind_) {
        case Kind::Io: return io_.message();
        case Kind::EmptyFrame: return "received a packet with length 0";
        case Kind::ExceedsMaximum:
            return fmt::format("received packet with length {} which exceeds the maximum of {}", a_, b_);
        case Kind::MissingPacketId: return "packet is missing a packet ID";
        case Kind::Reader: return reader_.message();
        case Kind::Decompression: return fmt::format("failed to decompress packet data: {}", detail_);
        case Kind::SizeMismatch: return fmt::format("decompressed size mismatch: expected {}, got {}", a_, b_);
        case Kind::IntegerConversion:
            return writing_ ? "number too large to fit in target type" : "number too small to fit in target type";
        case Kind::NegativeLength: return "packet_in length cannot be negative";
        case Kind::LengthTooLarge: return "packet_in length is too large";
        case Kind::VarIntTooLong: return "var int is too long";
    }
    // Reached only when kind_ holds a value outside the listed kinds; the text is then empty.
    return {};
}

std::optional<std::string> fmt_packet_read_error(const PacketReadError& e) {
    if (e.is_peer_gone()) return std::nullopt;
    return e.message();
}

}  // namespace net
