/*
 * Checks the Floodgate settings at start-up and decodes the encrypted payload that announces a
 * Bedrock player. load_floodgate_settings validates both username prefixes and reads the 16-byte
 * key file. is_floodgate_payload picks out candidate address parts, and decode_floodgate_payload
 * checks the header and size bounds, decodes the IV and ciphertext from Base64, decrypts with
 * AES-128-GCM, checks UTF-8 and splits the NUL-separated fields. floodgate_profile then turns the
 * kept fields into a name and a UUID. Every failure is a FloodgateError, and its text comes only
 * from fmt_floodgate_error.
 */
#include "handlers/floodgate.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include "tarn_binutils/log.hpp"
#include "tarn_binutils/utf8.hpp"
#include "tarn_binutils/uuid.hpp"

namespace vellorin::handlers::floodgate {
namespace {

using Kind = FloodgateError::Kind;

// Both limits count bytes, so a prefix made of multibyte characters reaches them in fewer
// characters.
constexpr std::size_t kMaxPrefixBytes = 16;
constexpr std::size_t kMaxNameBytes = 16;
// The version character of the only payload version understood (0), and the value the version
// number is counted from.
constexpr char kVersionZero = '>';
// A version character is reported as its byte value minus this base, so '>' reports 0 and the next
// character up reports 1.
constexpr int kVersionBase = 0x3E;
// The two accepted lengths of the NUL-separated field list; the field indexes below are zero-based
// positions in that list.
constexpr std::size_t kOrdinaryFieldCount = 12;
constexpr std::size_t kEducationFieldCount = 15;
constexpr std::size_t kUserNameField = 1;
constexpr std::size_t kXuidField = 2;
constexpr std::size_t kProxyFlagField = 9;
constexpr std::size_t kEducationFlagField = 12;
constexpr std::size_t kEducationIdField = 13;
// The first half of every education player's UUID.
constexpr std::array<std::uint8_t, 8> kEducationUuidHigh = {0, 0, 0, 1, 0, 0, 0, 1};

// Each helper starts from a bare error of the given kind and fills the one field that
// fmt_floodgate_error reads for that kind.
FloodgateError with_text(Kind kind, std::string text) {
    auto e = FloodgateError::of(kind);
    e.text = std::move(text);
    return e;
}

FloodgateError with_number(Kind kind, std::int64_t number) {
    auto e = FloodgateError::of(kind);
    e.number = number;
    return e;
}

tarn::Result<void, FloodgateError> check_prefix(std::string_view prefix, std::string_view name) {
    // Length is checked before NUL, so a long prefix that also contains NUL reports PrefixTooLong;
    // `name` is the setting's display name used in the message.
    if (prefix.size() > kMaxPrefixBytes) return tarn::unexpected(with_text(Kind::PrefixTooLong, std::string(name)));
    if (prefix.find('\0') != std::string_view::npos)
        return tarn::unexpected(with_text(Kind::PrefixContainsNul, std::string(name)));
    return {};
}

// Reads the key file, keeping its first 16 bytes and counting the rest without holding them, so
// that a wrong path to a large file costs no memory. Every buffer that held key bytes is wiped.
tarn::Result<std::array<std::uint8_t, 16>, FloodgateError> read_key(const std::string& path) {
    // Wraps an error code as a KeyRead error, with the path as its text and the code's message as
    // its detail.
    auto read_error = [&](std::error_code ec) {
        auto e = with_text(Kind::KeyRead, path);
        e.detail = ec.message();
        return tarn::unexpected(std::move(e));
    };
    std::error_code ec;
    // A directory is refused before opening, and the error carries the is_a_directory message
    // rather than whatever the stream would report.
    if (std::filesystem::is_directory(path, ec)) return read_error(std::make_error_code(std::errc::is_a_directory));
    // Cleared so that the code read after a failed open comes from this open; EIO is used when the
    // stream set none.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return read_error(std::error_code(errno ? errno : EIO, std::generic_category()));

    std::array<std::uint8_t, 16> key{};
    std::array<char, 4096> buffer{};
    std::uint64_t size = 0;
    // A read of the final partial chunk fails but still sets gcount, so the second condition keeps
    // that chunk. The loop ends when a read yields nothing.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        // Only bytes within the file's first 16 are copied. For example, a 4100-byte file fills
        // the key from the first chunk, and the rest is only counted.
        for (std::size_t i = 0; i < got && size + i < key.size(); ++i)
            key[static_cast<std::size_t>(size) + i] = static_cast<std::uint8_t>(buffer[i]);
        size += got;
    }
    // Only bad() counts as failure, because the loop always ends on a failed read that sets eof
    // and fail.
    const bool failed = in.bad();
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (failed) {
        OPENSSL_cleanse(key.data(), key.size());
        return read_error(std::make_error_code(std::errc::io_error));
    }
    // Any size other than 16 fails, with the size capped to int64 for the message. A 17-byte file
    // reports 17, and an empty file reports 0.
    if (size != key.size()) {
        OPENSSL_cleanse(key.data(), key.size());
        return tarn::unexpected(with_number(Kind::KeyLength, static_cast<std::int64_t>(
                                                                  std::min<std::uint64_t>(size, INT64_MAX))));
    }
    return key;
}

// Maps a character of the standard alphabet to its 6-bit value, and anything else, "=" included,
// to -1.
int base64_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with its padding: a multiple of four characters of the standard alphabet,
// with one or two "=" only at the very end. OpenSSL does the decoding once the text is known to
// be of that form (its own decoder skips blanks and is loose about padding).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last one or two characters can count as padding; an "=" anywhere else fails the
    // alphabet check below.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (base64_value(text[i]) < 0) return std::nullopt;
    // An empty text is valid and decodes to no bytes without calling OpenSSL.
    if (text.empty()) return std::vector<std::uint8_t>{};
    // EVP_DecodeBlock writes three bytes for every group of four, padding included, so a complete
    // write must equal this size. The padding count is then trimmed: for example, eight characters
    // ending in one "=" decode to 6 bytes and keep 5.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0 || static_cast<std::size_t>(written) != out.size()) return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

// The deleter frees the cipher context on every return path.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

// AES-128-GCM without additional data; the last 16 bytes of `sealed` are the tag.
tarn::Result<std::vector<std::uint8_t>, FloodgateError> decrypt(const std::array<std::uint8_t, 16>& key,
                                                               const std::vector<std::uint8_t>& iv,
                                                               const std::vector<std::uint8_t>& sealed) {
    // Anything shorter than a tag cannot authenticate, so it is refused as AuthenticationFailed.
    if (sealed.size() < kTagSize) return tarn::unexpected(FloodgateError::of(Kind::AuthenticationFailed));
    const std::size_t body = sealed.size() - kTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    // The IV length is set between the two inits, so the key and IV are loaded only after the
    // cipher knows the IV size. A failure at any step reports InvalidAesKey.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1)
        return tarn::unexpected(FloodgateError::of(Kind::InvalidAesKey));
    std::vector<std::uint8_t> plain(body);
    int length = 0;
    // When the input is only a tag (body 0), no update runs, and the result is empty if the tag
    // checks.
    if (body > 0 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &length, sealed.data(), static_cast<int>(body)) != 1)
        return tarn::unexpected(FloodgateError::of(Kind::AuthenticationFailed));
    // The tag is only read by OpenSSL; the cast is for its interface.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + body);
    int final_length = 0;
    // The tag is set before the final step, which verifies it. A mismatch reports
    // AuthenticationFailed, and the decrypted bytes are not returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &final_length) != 1)
        return tarn::unexpected(FloodgateError::of(Kind::AuthenticationFailed));
    // Trims the buffer to the bytes actually produced by the update and the final step together.
    plain.resize(static_cast<std::size_t>(length + final_length));
    return plain;
}

// A flag is exactly one character, "0" or "1"; "", "01" and "true" all fail.
bool is_flag(std::string_view field) noexcept { return field == "0" || field == "1"; }

// An optional "+" or "-", then one or more decimal digits and nothing else, within 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign with no digits after it is refused, and so is an empty text.
    if (text.empty()) return std::nullopt;
    // Digits are checked here so that from_chars sees nothing but digits.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side allows one more than the int64 maximum, so "-9223372036854775808" is
    // accepted while the same digits with "+" are refused. Magnitudes beyond 64 bits were already
    // refused by from_chars.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // Two's complement negation of the magnitude, which also gives the smallest value.
    return static_cast<std::int64_t>(~magnitude + 1);
}

// Hashes "<education id>:<user name>" with SHA-256 and places the first 8 digest bytes after the
// fixed first half of the UUID.
tarn::Uuid sha256_education_uuid(const FloodgateData& data) {
    std::string input;
    input.reserve(data.education_id.size() + 1 + data.user_name.size());
    input += data.education_id;
    input += ':';
    input += data.user_name;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
    tarn::Uuid uuid;
    std::copy(kEducationUuidHigh.begin(), kEducationUuidHigh.end(), uuid.bytes.begin());
    std::copy(digest, digest + 8, uuid.bytes.begin() + 8);
    return uuid;
}

// The object id's 64 bits after its first 48, without the version nibble and the variant bits.
tarn::Uuid oid_education_uuid(const tarn::Uuid& oid) {
    const auto& b = oid.bytes;
    tarn::Uuid uuid;
    std::copy(kEducationUuidHigh.begin(), kEducationUuidHigh.end(), uuid.bytes.begin());
    // Bytes 8 to 13 take the id's first six bytes. Bytes 14 and 15 take the low nibble of byte 6,
    // all of byte 7 and bits 5 to 2 of byte 8, skipping byte 6's high nibble and byte 8's top two
    // bits.
    std::copy(b.begin(), b.begin() + 6, uuid.bytes.begin() + 8);
    uuid.bytes[14] = static_cast<std::uint8_t>(((b[6] & 0x0F) << 4) | (b[7] >> 4));
    uuid.bytes[15] = static_cast<std::uint8_t>(((b[7] & 0x0F) << 4) | ((b[8] >> 2) & 0x0F));
    return uuid;
}

}  // namespace

std::string fmt_floodgate_error(const FloodgateError& e) {
    switch (e.kind) {
        case Kind::KeyRead:
            return fmt::format("Failed to read Floodgate key {}: {}", tarn::log::quote(e.text, "'", "'"),
                               e.detail);
        case Kind::KeyLength:
            return fmt::format("Floodgate key must contain exactly 16 raw AES-128 bytes, got {} bytes", e.number);
        case Kind::PrefixTooLong: return fmt::format("{} must be at most 16 bytes", e.text);
        case Kind::PrefixContainsNul: return fmt::format("{} must not contain NUL bytes", e.text);
        case Kind::UnsupportedVersion: return fmt::format("Unsupported Floodgate data version: {}", e.number);
        case Kind::MultiplePayloads: return "Multiple Floodgate payloads were provided";
        case Kind::EducationDisabled:
            return "Education Floodgate data was received but education support is disabled";
        case Kind::InvalidHeader: return "Invalid Floodgate header";
        case Kind::PayloadTooLarge: return "Floodgate payload is too large";
        case Kind::InvalidPayload: return "Invalid Floodgate payload";
        case Kind::InvalidIvEncoding: return "Invalid Floodgate IV encoding";
        case Kind::InvalidCiphertextEncoding: return "Invalid Floodgate ciphertext encoding";
        case Kind::InvalidIvLength: return "Invalid Floodgate IV length";
        case Kind::InvalidCiphertextLength: return "Invalid Floodgate ciphertext length";
        case Kind::InvalidAesKey: return "Invalid Floodgate AES key";
        case Kind::AuthenticationFailed: return "Floodgate authentication failed";
        case Kind::InvalidUtf8: return "Floodgate data is not valid UTF-8";
        case Kind::InvalidFieldCount: return fmt::format("Invalid Floodgate data field count: {}", e.number);
        case Kind::InvalidProxyFlag: return "Invalid Floodgate proxy flag";
        case Kind::InvalidEducationFlag: return "Invalid Education Floodgate flag";
        case Kind::InvalidXuid: return "Floodgate xuid is not a valid 64-bit integer";
        case Kind::InvalidEducationXuid: return fmt::format("EduFloodgate xuid is not a valid Entra OID: {}", e.text);
    }
    // Reached only for a kind value outside the enumerators, which falls back to the generic
    // message.
    return "Invalid Floodgate payload";
}

tarn::Result<FloodgateSettings, FloodgateError> load_floodgate_settings(
    const configuration::EnabledFloodgateConfig& config) {
    // Both prefixes are checked before the key file is touched, so a bad prefix fails without any
    // file access.
    TARN_TRY(check_prefix(config.username_prefix, "Floodgate username prefix"));
    TARN_TRY(check_prefix(config.education_username_prefix, "Education username prefix"));
    FloodgateSettings settings;
    // TARN_TRY returns a read or length error unchanged; on success the key is copied into the
    // settings.
    settings.key = TARN_TRY(read_key(config.key_file));
    settings.username_prefix = config.username_prefix;
    settings.education_username_prefix = config.education_username_prefix;
    settings.replace_spaces = config.replace_spaces;
    settings.education = config.education;
    settings.education_uuid_legacy = config.education_uuid_legacy;
    return settings;
}

bool is_floodgate_payload(std::string_view part) noexcept {
    // The marker is 11 bytes and the header 12, so a part that passes always has a version
    // character at index 11.
    return part.size() >= kHeaderSize && part.substr(0, kPayloadMarker.size()) == kPayloadMarker;
}

tarn::Result<void, FloodgateError> check_payload_version(std::string_view part) {
    // The length is checked here as well, so a part that was never tested by is_floodgate_payload
    // is still read safely.
    if (part.size() < kHeaderSize) return tarn::unexpected(FloodgateError::of(Kind::InvalidHeader));
    const char version = part[kPayloadMarker.size()];
    if (version != kVersionZero)
        return tarn::unexpected(
            with_number(Kind::UnsupportedVersion, static_cast<std::int64_t>(static_cast<unsigned char>(version)) - kVersionBase));
    return {};
}

tarn::Result<FloodgateData, FloodgateError> decode_floodgate_payload(std::string_view part,
                                                                       const FloodgateSettings& settings) {
    // The header is checked again here, so a part with a wrong marker fails as InvalidHeader even
    // when it is passed in directly.
    if (!is_floodgate_payload(part)) return tarn::unexpected(FloodgateError::of(Kind::InvalidHeader));
    TARN_TRY(check_payload_version(part));

    // Sizes first: nothing is decoded or decrypted beyond these bounds.
    const std::string_view payload = part.substr(kHeaderSize);
    if (payload.size() > kMaxPayloadAfterHeader) return tarn::unexpected(FloodgateError::of(Kind::PayloadTooLarge));
    // The payload is "<IV>!<ciphertext>", split at the first "!". A later "!" lands in the
    // ciphertext text and fails its Base64 check.
    const auto bang = payload.find('!');
    if (payload.empty() || bang == std::string_view::npos)
        return tarn::unexpected(FloodgateError::of(Kind::InvalidPayload));

    auto iv = decode_base64(payload.substr(0, bang));
    if (!iv) return tarn::unexpected(FloodgateError::of(Kind::InvalidIvEncoding));
    auto sealed = decode_base64(payload.substr(bang + 1));
    if (!sealed) return tarn::unexpected(FloodgateError::of(Kind::InvalidCiphertextEncoding));
    // Lengths are checked only after both decodes, so a bad ciphertext encoding is reported ahead
    // of a wrong IV length.
    if (iv->size() != kIvSize) return tarn::unexpected(FloodgateError::of(Kind::InvalidIvLength));
    // Limits the ciphertext, tag included, to 4096 bytes before decryption; an empty ciphertext is
    // refused here rather than in decrypt.
    if (sealed->empty() || sealed->size() > kMaxCiphertextSize)
        return tarn::unexpected(FloodgateError::of(Kind::InvalidCiphertextLength));

    auto plain = TARN_TRY(decrypt(settings.key, *iv, *sealed));
    // When check_utf8 reports a problem, the decrypted bytes are carried in the error's plaintext
    // field.
    if (tarn::check_utf8(std::span<const std::uint8_t>(plain))) {
        auto e = FloodgateError::of(Kind::InvalidUtf8);
        e.plaintext = std::move(plain);
        return tarn::unexpected(std::move(e));
    }

    // The fields are counted before any is kept.
    const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    // There is one more field than NULs, so 11 NULs give the ordinary 12 fields and 14 give the
    // education 15. An empty plaintext counts as one field and fails.
    const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')) + 1;
    if (count != kOrdinaryFieldCount && count != kEducationFieldCount)
        return tarn::unexpected(with_number(Kind::InvalidFieldCount, static_cast<std::int64_t>(count)));
    std::array<std::string_view, kEducationFieldCount> fields{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The last field has no NUL after it, so find returns npos and the min turns it into the
        // text's end.
        const auto end = std::min(text.find('\0', start), text.size());
        fields[i] = text.substr(start, end - start);
        start = end + 1;
    }
    // The proxy flag is checked in both forms. The education flag exists only in the 15-field
    // form, so a 12-field payload is never education data.
    if (!is_flag(fields[kProxyFlagField])) return tarn::unexpected(FloodgateError::of(Kind::InvalidProxyFlag));
    bool education = false;
    if (count == kEducationFieldCount) {
        if (!is_flag(fields[kEducationFlagField]))
            return tarn::unexpected(FloodgateError::of(Kind::InvalidEducationFlag));
        education = fields[kEducationFlagField] == "1";
    }

    FloodgateData data;
    data.user_name = std::string(fields[kUserNameField]);
    data.xuid = std::string(fields[kXuidField]);
    data.education = education;
    if (education) data.education_id = std::string(fields[kEducationIdField]);
    // Education data is refused only after every field is checked, so malformed flags report their
    // own kind first.
    if (education && !settings.education) return tarn::unexpected(FloodgateError::of(Kind::EducationDisabled));
    return data;
}

std::string_view cut_name(std::string_view name, std::size_t limit) noexcept {
    // A name within the limit is returned unchanged.
    if (name.size() <= limit) return name;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

tarn::Result<server::GameProfile, FloodgateError> floodgate_profile(const FloodgateData& data,
                                                                     const FloodgateSettings& settings) {
    const std::string& prefix = data.education ? settings.education_username_prefix : settings.username_prefix;
    // The room is 16 bytes minus the prefix: 15 for a one-byte prefix, and 0 for a 16-byte prefix,
    // which leaves only the prefix.
    const std::size_t room = prefix.size() >= kMaxNameBytes ? 0 : kMaxNameBytes - prefix.size();
    std::string name = prefix;
    name += cut_name(data.user_name, room);
    // The replacement runs over the whole name, so spaces in the prefix are replaced as well.
    if (settings.replace_spaces) std::replace(name.begin(), name.end(), ' ', '_');

    tarn::Uuid uuid;
    if (!data.education) {
        auto xuid = parse_signed_decimal(data.xuid);
        if (!xuid) return tarn::unexpected(FloodgateError::of(Kind::InvalidXuid));
        // The signed xuid keeps its two's-complement bits, so "-1" sets all 64 bits; the other
        // half of the pair is 0.
        const auto bits = static_cast<std::uint64_t>(*xuid);
        uuid = tarn::Uuid::from_u64_pair(0, bits);
    } else if (settings.education_uuid_legacy) {
        uuid = sha256_education_uuid(data);
    } else {
        auto oid = tarn::Uuid::parse_text(data.xuid);
        if (!oid) return tarn::unexpected(with_text(Kind::InvalidEducationXuid, std::move(oid).error()));
        uuid = oid_education_uuid(*oid);
    }
    // The profile's third member is left empty.
    return server::GameProfile{std::move(name), uuid, std::nullopt};
}

}  // namespace vellorin::handlers::floodgate
