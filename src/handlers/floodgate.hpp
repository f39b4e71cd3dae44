#pragma once
// Floodgate: the key and username prefixes checked at start-up, and the encrypted payload with
// which a proxy announces a Bedrock player in the handshake's address field.
//
// The key is a secret: nothing here logs it, and no message shows it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/config.hpp"
#include "server/client_state.hpp"
#include "tarn_binutils/result.hpp"

namespace vellorin::handlers::floodgate {

// What start-up keeps of an enabled `floodgate` table.
struct FloodgateSettings {
    std::string username_prefix = ".";
    std::string education_username_prefix = "+";
    std::array<std::uint8_t, 16> key{};
    bool replace_spaces = true;
    bool education = false;
    bool education_uuid_legacy = false;
};

// Every way a Floodgate check fails; `fmt_floodgate_error` gives each its message.
struct FloodgateError {
    enum class Kind : std::uint8_t {
        KeyRead = 0,                 // "Failed to read Floodgate key '{}': {}"
        KeyLength = 1,               // "Floodgate key must contain exactly 16 raw AES-128 bytes, got {} bytes"
        PrefixTooLong = 2,           // "{} must be at most 16 bytes"
        PrefixContainsNul = 3,       // "{} must not contain NUL bytes"
        UnsupportedVersion = 4,      // "Unsupported Floodgate data version: {}"
        MultiplePayloads = 5,        // "Multiple Floodgate payloads were provided"
        EducationDisabled = 6,       // "Education Floodgate data was received but education support is disabled"
        InvalidHeader = 7,           // "Invalid Floodgate header"
        PayloadTooLarge = 8,         // "Floodgate payload is too large"
        InvalidPayload = 9,          // "Invalid Floodgate payload"
        InvalidIvEncoding = 10,      // "Invalid Floodgate IV encoding"
        InvalidCiphertextEncoding = 11,  // "Invalid Floodgate ciphertext encoding"
        InvalidIvLength = 12,        // "Invalid Floodgate IV length"
        InvalidCiphertextLength = 13,  // "Invalid Floodgate ciphertext length"
        InvalidAesKey = 14,          // "Invalid Floodgate AES key"
        AuthenticationFailed = 15,   // "Floodgate authentication failed"
        InvalidUtf8 = 16,            // "Floodgate data is not valid UTF-8"
        InvalidFieldCount = 17,      // "Invalid Floodgate data field count: {}"
        InvalidProxyFlag = 18,       // "Invalid Floodgate proxy flag"
        InvalidEducationFlag = 19,   // "Invalid Education Floodgate flag"
        InvalidXuid = 20,            // "Floodgate xuid is not a valid 64-bit integer"
        InvalidEducationXuid = 21,   // "EduFloodgate xuid is not a valid Entra OID: {}"
    };
    Kind kind = Kind::InvalidPayload;
    // KeyRead: the key file's path; PrefixTooLong, PrefixContainsNul: the setting's display name;
    // InvalidEducationXuid: the UUID parser's message.
    std::string text;
    // KeyRead: the I/O error's text.
    std::string detail;
    // KeyLength: the file's size; UnsupportedVersion: the version number; InvalidFieldCount: the
    // number of fields.
    std::int64_t number = 0;
    // InvalidUtf8: the decrypted bytes.
    std::vector<std::uint8_t> plaintext;

    static FloodgateError of(Kind kind) { return FloodgateError{kind, {}, {}, 0, {}}; }
};

// The message of an error, the only form in which one is logged or shown.
std::string fmt_floodgate_error(const FloodgateError& error);

// The start-up checks: both prefixes at most 16 bytes without NUL, then the key file read whole
// (relative to the working directory) and exactly 16 bytes long.
tarn::Result<FloodgateSettings, FloodgateError> load_floodgate_settings(
    const configuration::EnabledFloodgateConfig& config);

// "^Floodgate^" followed by the version character.
inline constexpr std::string_view kPayloadMarker = "^Floodgate^";
inline constexpr std::size_t kHeaderSize = 12;
// Limits checked before anything is decoded or decrypted.
inline constexpr std::size_t kMaxPayloadAfterHeader = 8192;
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kMaxCiphertextSize = 4096;
inline constexpr std::size_t kTagSize = 16;

// Whether one NUL-separated part of the address field is a Floodgate payload: at least 12 bytes
// beginning with "^Floodgate^".
bool is_floodgate_payload(std::string_view part) noexcept;

// Fails with UnsupportedVersion unless the payload's version character is ">" (version 0).
tarn::Result<void, FloodgateError> check_payload_version(std::string_view part);

// The fields of a decrypted payload that a profile is built from.
struct FloodgateData {
    std::string user_name;     // field 1
    std::string xuid;          // field 2
    bool education = false;    // field 12 of the 15-field form is "1"
    std::string education_id;  // field 13, education players only
};

// Checks, decodes and decrypts one payload (a part for which `is_floodgate_payload` holds), then
// checks its fields. Refuses education data when `education` is off.
tarn::Result<FloodgateData, FloodgateError> decode_floodgate_payload(std::string_view part,
                                                                       const FloodgateSettings& settings);

// The player's name (prefix and cut Bedrock name, spaces replaced when configured) and UUID.
tarn::Result<server::GameProfile, FloodgateError> floodgate_profile(const FloodgateData& data,
                                                                     const FloodgateSettings& settings);

// The name part: at most `limit` bytes of `name`, cut before a character that would cross it.
std::string_view cut_name(std::string_view name, std::size_t limit) noexcept;

}  // namespace vellorin::handlers::floodgate
