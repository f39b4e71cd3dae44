#pragma once
// ByteReader: a cursor over one received packet body. The bytes belong to the caller; the
// reader only borrows them. A read that finds too few bytes moves the reader to the end and
// fails with "unexpected eof".

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_binutils/uuid.hpp"

namespace tarn {

// Text read from a buffer: a view of the buffer's bytes, or a text of its own where the bytes
// were not UTF-8 and had to be replaced. A view lasts as long as the buffer.
class ReadText {
public:
    ReadText() = default;
    ReadText(std::string_view view) noexcept : view_(view) {}
    ReadText(const char* text) noexcept : view_(text) {}
    ReadText(const std::string& text) noexcept : view_(text) {}
    // A temporary text is kept, not viewed: a view of it would end with the statement.
    ReadText(std::string&& text) : ReadText(owning(std::move(text))) {}
    static ReadText owning(std::string text) {
        ReadText t;
        t.own_ = std::move(text);
        t.owns_ = true;
        t.view_ = t.own_;
        return t;
    }

    ReadText(const ReadText& other) : own_(other.own_), owns_(other.owns_) { view_ = owns_ ? own_ : other.view_; }
    ReadText(ReadText&& other) noexcept : own_(std::move(other.own_)), owns_(other.owns_) {
        view_ = owns_ ? own_ : other.view_;
    }
    ReadText& operator=(const ReadText& other) {
        if (this != &other) *this = ReadText(other);
        return *this;
    }
    ReadText& operator=(ReadText&& other) noexcept {
        own_ = std::move(other.own_);
        owns_ = other.owns_;
        view_ = owns_ ? own_ : other.view_;
        return *this;
    }

    std::string_view view() const noexcept { return view_; }
    operator std::string_view() const noexcept { return view_; }
    friend bool operator==(const ReadText& a, const ReadText& b) noexcept { return a.view_ == b.view_; }

private:
    std::string own_;
    std::string_view view_;
    bool owns_ = false;
};

class ByteReader {
public:
    template <class T>
    using R = Result<T, BinutilsError>;

    ByteReader() noexcept = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : data_(bytes) {}
    ByteReader(const std::uint8_t* data, std::size_t len) noexcept : data_(data, len) {}

    std::span<const std::uint8_t> data() const noexcept { return data_; }
    std::size_t len() const noexcept { return data_.size(); }
    std::size_t pos() const noexcept { return pos_; }
    void set_pos(std::size_t pos) noexcept { pos_ = pos; }
    std::size_t remaining() const noexcept { return data_.size() - (pos_ < data_.size() ? pos_ : data_.size()); }
    bool at_end() const noexcept { return remaining() == 0; }
    // A view of the unread bytes (nothing is consumed).
    std::span<const std::uint8_t> remaining_bytes() const noexcept { return data_.subspan(data_.size() - remaining()); }

    // One byte; true only when it is exactly 1.
    R<bool> read_bool() noexcept {
        auto b = read_u8();
        if (!b) return unexpected(std::move(b).error());
        return *b == 1;
    }

    // A VarInt: at most five bytes; a fifth byte with its continuation bit set makes the read
    // consume one more byte (when there is one) and fail with "var int too big".
    R<std::int32_t> read_var_int() noexcept {
        std::uint32_t value = 0;
        for (int k = 0; k < 5; ++k) {
            if (pos_ >= data_.size()) return eof();
            std::uint8_t b = data_[pos_++];
            // Byte k gives bits 7k..7k+6; of the fifth byte only the low 4 bits count.
            value |= static_cast<std::uint32_t>(b & (k < 4 ? 0x7F : 0x0F)) << (7 * k);
            if ((b & 0x80) == 0) return static_cast<std::int32_t>(value);
        }
        // The fifth byte still continues: consume one more byte, then fail.
        if (pos_ >= data_.size()) return eof();
        ++pos_;
        return unexpected(BinutilsError::var_int_too_big());
    }

    // A VarInt that must not be negative as a signed 32-bit number.
    R<std::size_t> read_length();

    // A length, then that many bytes of UTF-8. Invalid UTF-8 is not an error: it is logged and
    // the text becomes one U+FFFD per byte.
    R<std::string> read_length_prefixed_string();
    // The same as a view of the buffer's bytes where they are UTF-8.
    R<ReadText> read_length_prefixed_text();

    // A length-prefixed string for a field of at most `max_chars` characters, counted as the game
    // counts them (in UTF-16 code units: a character beyond U+FFFF counts twice, an invalid byte
    // once). A longer string fails with "string too long"; a length above 3 bytes per character is
    // refused before the bytes are looked at.
    R<std::string> read_length_prefixed_string(std::size_t max_chars);

    // 16 raw bytes; protocols below 735 (1.16) carry the UUID as text, and fail here.
    R<Uuid> read_uuid(std::int32_t protocol) noexcept;

    // Every remaining byte (possibly none); never fails.
    std::vector<std::uint8_t> read_remaining() {
        auto rest = remaining_bytes();
        pos_ = data_.size();
        return {rest.begin(), rest.end()};
    }

    // A view of the next `n` bytes.
    R<std::span<const std::uint8_t>> read_bytes(std::size_t n) noexcept {
        if (remaining() < n) return eof();
        const std::size_t start = data_.size() - remaining();
        pos_ = start + n;
        return data_.subspan(start, n);
    }

    R<std::uint8_t> read_u8() noexcept {
        if (pos_ >= data_.size()) return eof();
        return data_[pos_++];
    }
    R<std::int8_t> read_i8() noexcept { return read_be<std::int8_t>(); }
    R<std::uint16_t> read_u16() noexcept { return read_be<std::uint16_t>(); }
    R<std::int16_t> read_i16() noexcept { return read_be<std::int16_t>(); }
    R<std::uint32_t> read_u32() noexcept { return read_be<std::uint32_t>(); }
    R<std::int32_t> read_i32() noexcept { return read_be<std::int32_t>(); }
    R<std::uint64_t> read_u64() noexcept { return read_be<std::uint64_t>(); }
    R<std::int64_t> read_i64() noexcept { return read_be<std::int64_t>(); }
    R<float> read_f32() noexcept {
        auto v = read_be<std::uint32_t>();
        if (!v) return unexpected(std::move(v).error());
        return std::bit_cast<float>(*v);
    }
    R<double> read_f64() noexcept {
        auto v = read_be<std::uint64_t>();
        if (!v) return unexpected(std::move(v).error());
        return std::bit_cast<double>(*v);
    }

private:
    // `len` bytes of UTF-8 text (see read_length_prefixed_string).
    R<ReadText> read_text(std::size_t len);

    Unexpected<BinutilsError> eof() noexcept {
        pos_ = data_.size();
        return unexpected(BinutilsError::unexpected_eof());
    }

    template <class T>
    R<T> read_be() noexcept {
        using U = std::make_unsigned_t<T>;
        if (remaining() < sizeof(T)) return eof();
        U v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | data_[pos_ + i]);
        pos_ += sizeof(T);
        return static_cast<T>(v);
    }

    std::span<const std::uint8_t> data_{};
    std::size_t pos_ = 0;
};

}  // namespace tarn
