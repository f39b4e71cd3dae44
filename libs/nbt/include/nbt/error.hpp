/*
 * NbtError is one value type for every failure of NBT reading, writing and conversion. It holds a
 * Kind with a text, two byte slots and an I/O error kind. The full constructor is private, so each
 * kind is built by its own static factory, which fills only the slots that kind uses. Accessors
 * read those slots, message() builds the display text from them, and the fmt formatter prints that
 * text.
 */
#pragma once
// The error of the NBT reader, writer and conversions.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tarn_binutils/error.hpp"

namespace nbt {

class NbtError {
public:
    enum class Kind { Io, Utf8, InvalidTagId, UnexpectedTag, Eof, Message, TrailingBytes };

    // The member initializers make this a Message error with empty text.
    NbtError() = default;

    // Keeps the IoError's text and kind, so io_error() can rebuild an equal IoError.
    static NbtError io(tarn::IoError e) { return NbtError(Kind::Io, std::move(e.text), 0, 0, e.kind); }
    static NbtError utf8(std::string description) { return NbtError(Kind::Utf8, std::move(description)); }
    // The id goes into a_, and b_ stays 0.
    static NbtError invalid_tag_id(std::uint8_t id) { return NbtError(Kind::InvalidTagId, {}, id); }
    static NbtError unexpected_tag(std::uint8_t expected, std::uint8_t found) {
        return NbtError(Kind::UnexpectedTag, {}, expected, found);
    }
    static NbtError eof() { return NbtError(Kind::Eof); }
    // The Message kind: a text of the reader, writer, conversions or their callers.
    static NbtError custom(std::string text) { return NbtError(Kind::Message, std::move(text)); }
    static NbtError trailing_bytes() { return NbtError(Kind::TrailingBytes); }

    Kind kind() const noexcept { return kind_; }
    // The carried text (Io, Utf8, Message).
    const std::string& text() const noexcept { return text_; }
    // The carried I/O error (Io).
    tarn::IoError io_error() const { return tarn::IoError{io_kind_, text_}; }
    // InvalidTagId: the id; UnexpectedTag: the expected id.
    std::uint8_t tag_id() const noexcept { return a_; }
    // expected() and tag_id() read the same slot; the kind decides which meaning holds.
    std::uint8_t expected() const noexcept { return a_; }
    std::uint8_t found() const noexcept { return b_; }

    // The display text.
    std::string message() const {
        // Every Kind has a case here, so the final return is reached only with a value outside the
        // enum.
        switch (kind_) {
            case Kind::Io: return fmt::format("IO error: {}", text_);
            case Kind::Utf8: return fmt::format("UTF-8 error: {}", text_);
            // fmt prints a uint8_t as a number, so id 13 gives "Invalid tag ID: 13".
            case Kind::InvalidTagId: return fmt::format("Invalid tag ID: {}", a_);
            case Kind::UnexpectedTag: return fmt::format("Unexpected tag: expected {}, found {}", a_, b_);
            case Kind::Eof: return "Unexpected EOF";
            case Kind::Message: return fmt::format("Custom error: {}", text_);
            case Kind::TrailingBytes: return "Trailing bytes";
        }
        return {};
    }

    // The defaulted comparison covers all five members, so two errors of the same kind with
    // different texts are not equal.
    friend bool operator==(const NbtError&, const NbtError&) = default;

private:
    // The defaults let each factory pass only the slots its kind uses.
    NbtError(Kind k, std::string text = {}, std::uint8_t a = 0, std::uint8_t b = 0,
             tarn::IoErrorKind io_kind = tarn::IoErrorKind::Other)
        : kind_(k), io_kind_(io_kind), a_(a), b_(b), text_(std::move(text)) {}

    Kind kind_ = Kind::Message;
    tarn::IoErrorKind io_kind_ = tarn::IoErrorKind::Other;
    std::uint8_t a_ = 0;
    std::uint8_t b_ = 0;
    std::string text_;
};

}  // namespace nbt

template <>
struct fmt::formatter<nbt::NbtError> : fmt::formatter<std::string_view> {
    // The message goes to the string_view formatter, so format specs such as width apply to the
    // message text.
    auto format(const nbt::NbtError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
