#pragma once
// PacketReadError: the failure of reading or writing one frame of a connection's packet stream.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "tarn_binutils/error.hpp"

namespace net {

class PacketReadError {
public:
    enum class Kind : std::uint8_t {
        Io,                 // the socket failed or the peer closed in the middle of a frame
        EmptyFrame,         // a frame length of 0
        ExceedsMaximum,     // an announced size above what this stream accepts
        MissingPacketId,    // an empty payload
        Reader,             // the data length of a compressed frame could not be read
        Decompression,      // inflating failed
        SizeMismatch,       // the inflated data is not as long as announced (fatal: no sound peer sends it)
        IntegerConversion,  // a negative data length read, or a length too large to write
        NegativeLength,     // the frame-length VarInt is negative
        LengthTooLarge,     // a frame length above 2,097,151
        VarIntTooLong,      // the frame-length VarInt runs past five bytes
    };

    PacketReadError() = default;

    static PacketReadError io(std::error_code ec, bool fatal = true);
    static PacketReadError empty_frame();
    static PacketReadError exceeds_maximum(std::uint64_t length, std::uint64_t maximum);
    static PacketReadError missing_packet_id();
    static PacketReadError reader(tarn::BinutilsError e);
    static PacketReadError decompression(std::string detail);
    static PacketReadError size_mismatch(std::uint64_t expected, std::uint64_t obtained);
    static PacketReadError negative_data_length();
    static PacketReadError integer_too_large();
    static PacketReadError negative_length();
    // `fatal` is false for a write refused before any byte went out.
    static PacketReadError length_too_large(bool fatal);
    static PacketReadError var_int_too_long();

    Kind kind() const noexcept { return kind_; }
    // The I/O error of the Io kind.
    const std::error_code& io_error() const noexcept { return io_; }
    // The field reader's error of the Reader kind.
    const tarn::BinutilsError& reader_error() const noexcept { return reader_; }
    // Expected/obtained of SizeMismatch; length/maximum of ExceedsMaximum.
    std::uint64_t first() const noexcept { return a_; }
    std::uint64_t second() const noexcept { return b_; }

    // True when the connection cannot go on after this error: the socket failed, or the frame
    // boundary was lost (a bad length prefix) or the peer sent data no sound client sends. The
    // stream has already shut its socket down; reading on only yields end of file.
    bool is_fatal() const noexcept { return fatal_; }

    // True for an I/O error meaning the peer has gone away (end of file, connection reset).
    bool is_peer_gone() const noexcept;

    std::string message() const;

    friend bool operator==(const PacketReadError&, const PacketReadError&) = default;

private:
    PacketReadError(Kind k, bool fatal) : kind_(k), fatal_(fatal) {}

    Kind kind_ = Kind::Io;
    bool fatal_ = false;
    bool writing_ = false;
    std::error_code io_{};
    tarn::BinutilsError reader_ = tarn::BinutilsError::unexpected_eof();
    std::string detail_{};
    std::uint64_t a_ = 0;
    std::uint64_t b_ = 0;
};

// The error's text for the log, or nothing when the peer simply went away (end of file or
// connection reset).
std::optional<std::string> fmt_packet_read_error(const PacketReadError& e);

}  // namespace net

template <>
struct fmt::formatter<net::PacketReadError> : fmt::formatter<std::string_view> {
    auto format(const net::PacketReadError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
