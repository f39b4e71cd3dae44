/*
 * Builds the length, text, string and UUID reads on the reader's VarInt and raw-byte reads,
 * passing each failure up unchanged. Text whose bytes are not UTF-8 does not fail: its bytes are
 * still consumed, a warning is logged and a replacement text is returned.
 */
#include "tarn_binutils/byte_reader.hpp"

#include "tarn_binutils/log.hpp"
#include "tarn_binutils/utf8.hpp"

namespace tarn {

namespace {
// 1.16: the first protocol that carries UUIDs as 16 raw bytes.
constexpr std::int32_t kRawUuidProtocol = 735;
}  // namespace

Result<std::size_t, BinutilsError> ByteReader::read_length() {
    auto v = read_var_int();
    if (!v) return unexpected(std::move(v).error());
    // A VarInt whose top bit is set, such as the five-byte encoding of -1, reads as a negative
    // int32 and cannot be a length.
    if (*v < 0)
        return unexpected(BinutilsError::io(
            IoError{IoErrorKind::InvalidData, "Invalid length: negative or too large for usize"}));
    return static_cast<std::size_t>(*v);
}

Result<ReadText, BinutilsError> ByteReader::read_text(std::size_t len) {
    auto bytes = read_bytes(len);
    if (!bytes) return unexpected(std::move(bytes).error());
    if (!check_utf8(*bytes)) return ReadText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    TARN_WARN("tarn_binutils::length_prefixed::reader", "Invalid string of length {} ended at index {}", len, pos_);
    std::string text;
    // One U+FFFD, three bytes, per byte read, so 4 bad bytes give 12 bytes of text.
    text.reserve(len * 3);
    for (std::size_t i = 0; i < len; ++i) text += "\xEF\xBF\xBD";
    return ReadText::owning(std::move(text));
}

Result<ReadText, BinutilsError> ByteReader::read_length_prefixed_text() {
    auto len = read_length();
    if (!len) return unexpected(std::move(len).error());
    return read_text(*len);
}

Result<std::string, BinutilsError> ByteReader::read_length_prefixed_string() {
    auto text = read_length_prefixed_text();
    if (!text) return unexpected(std::move(text).error());
    return std::string(text->view());
}

Result<std::string, BinutilsError> ByteReader::read_length_prefixed_string(std::size_t max_chars) {
    auto len = read_length();
    if (!len) return unexpected(std::move(len).error());
    // No character takes more than 3 bytes per UTF-16 code unit.
    if (*len > max_chars * 3) return unexpected(BinutilsError::string_too_long());
    auto text = read_text(*len);
    if (!text) return unexpected(std::move(text).error());
    // The byte bound alone lets too much through: with max_chars 1, "ab" is 2 bytes, within 3, but
    // 2 UTF-16 units.
    if (utf16_length(text->view()) > max_chars) return unexpected(BinutilsError::string_too_long());
    return std::string(text->view());
}

Result<Uuid, BinutilsError> ByteReader::read_uuid(std::int32_t protocol) noexcept {
    // Older protocols fail before any read, so no bytes are consumed.
    if (protocol < kRawUuidProtocol) return unexpected(BinutilsError::custom());
    auto bytes = read_bytes(16);
    if (!bytes) return unexpected(std::move(bytes).error());
    Uuid u;
    std::memcpy(u.bytes.data(), bytes->data(), 16);
    return u;
}

}  // namespace tarn
