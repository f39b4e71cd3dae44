#include "tarn_binutils/writers.hpp"

namespace tarn {

namespace {
// 1.7.6: the first protocol that writes the hyphenated text.
constexpr std::int32_t kHyphenatedUuidProtocol = 5;
// 1.16: the first protocol that writes the 16 raw bytes.
constexpr std::int32_t kRawUuidProtocol = 735;
// 26.3: the first protocol that writes a bit set as its trimmed little-endian bytes.
constexpr std::int32_t kByteBitSetProtocol = 777;
}  // namespace

void write_versioned_uuid(Buffer& out, const Uuid& uuid, std::int32_t protocol) {
    if (protocol < kHyphenatedUuidProtocol) {
        char text[32];
        uuid.format_compact(text);
        out.push_back(32);
        out.insert(out.end(), text, text + 32);
    } else if (protocol < kRawUuidProtocol) {
        char text[36];
        uuid.format_hyphenated(text);
        out.push_back(36);
        out.insert(out.end(), text, text + 36);
    } else {
        write_uuid(out, uuid);
    }
}

WriteResult write_bit_set(Buffer& out, std::span<const std::uint64_t> words, std::int32_t protocol) {
    if (protocol < kByteBitSetProtocol) {
        if (words.size() > kMaxLength) return unexpected(WriteError::length_too_large());
        write_var_int(out, static_cast<std::int32_t>(words.size()));
        out.reserve(out.size() + words.size() * 8);
        for (auto w : words) write_u64(out, w);
        return {};
    }
    // Trim trailing zero words, then trailing zero bytes of the last word.
    std::size_t n_words = words.size();
    while (n_words > 0 && words[n_words - 1] == 0) --n_words;
    std::size_t n_bytes = 0;
    if (n_words > 0) {
        std::uint64_t last = words[n_words - 1];
        std::size_t last_bytes = 8;
        while ((last >> (8 * (last_bytes - 1))) == 0) --last_bytes;
        n_bytes = (n_words - 1) * 8 + last_bytes;
    }
    if (n_bytes > kMaxLength) return unexpected(WriteError::length_too_large());
    write_var_int(out, static_cast<std::int32_t>(n_bytes));
    out.reserve(out.size() + n_bytes);
    for (std::size_t j = 0; j < n_bytes; ++j) out.push_back(static_cast<std::uint8_t>(words[j / 8] >> (8 * (j % 8))));
    return {};
}

}  // namespace tarn
