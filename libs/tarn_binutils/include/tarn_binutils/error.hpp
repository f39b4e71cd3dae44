#pragma once
// Errors of the field readers and writers.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace tarn {

// The kinds of I/O failure that the field codecs and their callers raise.
enum class IoErrorKind { InvalidInput, InvalidData, UnexpectedEof, Other };

// An I/O error: a kind and the text shown to people.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    const std::string& message() const noexcept { return text; }
    friend bool operator==(const IoError&, const IoError&) = default;
};

// The failure of a field read. The display text is what callers log or embed in their messages.
class BinutilsError {
public:
    enum class Kind { UnexpectedEof, Io, VarIntTooBig, Custom, StringTooLong };

    BinutilsError() = default;

    static BinutilsError unexpected_eof() { return BinutilsError(Kind::UnexpectedEof); }
    static BinutilsError var_int_too_big() { return BinutilsError(Kind::VarIntTooBig); }
    static BinutilsError custom() { return BinutilsError(Kind::Custom); }
    // A string beyond the limit its field allows.
    static BinutilsError string_too_long() { return BinutilsError(Kind::StringTooLong); }
    static BinutilsError io(IoError e) { return BinutilsError(Kind::Io, std::move(e)); }

    Kind kind() const noexcept { return kind_; }
    // The carried I/O error; meaningful only for the Io kind.
    const IoError& io_error() const noexcept { return io_; }

    std::string message() const {
        switch (kind_) {
            case Kind::UnexpectedEof: return "unexpected eof";
            case Kind::Io: return io_.text;
            case Kind::VarIntTooBig: return "var int too big";
            case Kind::Custom: return "custom error";
            case Kind::StringTooLong: return "string too long";
        }
        return {};
    }

    friend bool operator==(const BinutilsError&, const BinutilsError&) = default;

private:
    explicit BinutilsError(Kind k, IoError e = {}) : kind_(k), io_(std::move(e)) {}
    Kind kind_ = Kind::UnexpectedEof;
    IoError io_;
};

// The failure of a field writer: an I/O error (an over-long length) or a failed network NBT
// write, which carries no detail.
class WriteError {
public:
    enum class Kind { Io, Nbt };

    WriteError() = default;

    static WriteError io(IoError e) { return WriteError(Kind::Io, std::move(e)); }
    static WriteError nbt() { return WriteError(Kind::Nbt); }
    // The one I/O failure of the writers: a length of 2^31 or more.
    static WriteError length_too_large() {
        return io(IoError{IoErrorKind::InvalidInput, "Length exceeds i32::MAX"});
    }

    Kind kind() const noexcept { return kind_; }
    const IoError& io_error() const noexcept { return io_; }

    std::string message() const {
        switch (kind_) {
            case Kind::Io: return io_.text;
            case Kind::Nbt: return "nbt error";
        }
        return {};
    }

    friend bool operator==(const WriteError&, const WriteError&) = default;

private:
    explicit WriteError(Kind k, IoError e = {}) : kind_(k), io_(std::move(e)) {}
    Kind kind_ = Kind::Nbt;
    IoError io_;
};

}  // namespace tarn

template <>
struct fmt::formatter<tarn::IoError> : fmt::formatter<std::string_view> {
    auto format(const tarn::IoError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text, ctx);
    }
};

template <>
struct fmt::formatter<tarn::BinutilsError> : fmt::formatter<std::string_view> {
    auto format(const tarn::BinutilsError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};

template <>
struct fmt::formatter<tarn::WriteError> : fmt::formatter<std::string_view> {
    auto format(const tarn::WriteError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
