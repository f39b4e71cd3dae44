/*
 * Test helpers that build sealed Floodgate handshake payloads and matching server settings from
 * one fixed key and IV, so the forwarding tests can check exact results. `floodgate_fields` makes
 * the plain text, `seal` encrypts it and appends the tag, and `payload_of` adds the header and the
 * Base64 parts. `floodgate_settings` gives the server the same key, so a payload built here can be
 * opened by the handler under test.
 */
#pragma once
// Builds Floodgate payloads the way the proxy does: the fields joined by NUL, sealed with
// AES-128-GCM under the key, the IV and the sealed bytes in Base64 after the header.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/floodgate.hpp"

namespace vellorin::test_support {

// Fixed key and IV bytes, so every sealed payload is the same from run to run;
// `floodgate_settings` installs the same key on the server side.
inline constexpr std::array<std::uint8_t, 16> kFloodgateKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                                               0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
inline constexpr std::array<std::uint8_t, 12> kFloodgateIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

inline std::string base64(std::string_view bytes) {
    // Room for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes; for
    // example, the 12-byte IV needs 16 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count excludes the NUL, so resizing to it drops the terminator.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::string as_text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The ciphertext followed by its 16-byte tag.
inline std::string seal(std::string_view plain, const std::array<std::uint8_t, 16>& key = kFloodgateKey,
                        const std::array<std::uint8_t, 12>& iv = kFloodgateIv) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM adds no padding, so the ciphertext is exactly as long as the plain text, and the 16
    // extra bytes hold the tag.
    std::vector<unsigned char> out(plain.size() + 16);
    int length = 0;
    int final_length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), iv.data());
    // An empty input skips the update and leaves `length` at 0, so the final call and the tag
    // start at the front of `out`.
    if (!plain.empty())
        EVP_EncryptUpdate(ctx, out.data(), &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length);
    // The tag is written straight after the ciphertext at offset `plain.size()`, which fills the
    // buffer exactly.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return as_text(out.data(), out.size());
}

inline std::string payload_of(std::string_view plain, const std::array<std::uint8_t, 16>& key = kFloodgateKey) {
    // The IV part always comes from `kFloodgateIv`, the same IV `seal` uses by default, so only
    // the key can be varied here.
    return "^Floodgate^>" + base64(as_text(kFloodgateIv.data(), kFloodgateIv.size())) + "!" + base64(seal(plain, key));
}

// The fields of an ordinary player (12) or, with `education_flag`, of the 15-field form.
inline std::string floodgate_fields(std::string_view name, std::string_view xuid, std::string_view proxy_flag = "0",
                                    std::optional<std::string_view> education_flag = std::nullopt,
                                    std::string_view education_id = "tenant-7") {
    // The name is the second field, the xuid the third and `proxy_flag` the tenth; the eleventh is
    // left empty.
    std::vector<std::string> fields = {"1.20.80", std::string(name), std::string(xuid), "7", "en_US", "0",
                                       "0", "0", "Linked", std::string(proxy_flag), "", "127.0.0.1"};
    // Three more fields turn the 12-field form into the 15-field form.
    if (education_flag) {
        fields.emplace_back(*education_flag);
        fields.emplace_back(education_id);
        fields.emplace_back("0");
    }
    std::string out;
    // NUL goes between fields and not after the last one, so an empty field still takes its own
    // slot.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '\0';
        out += fields[i];
    }
    return out;
}

inline handlers::floodgate::FloodgateSettings floodgate_settings(bool education = false, bool legacy = false) {
    handlers::floodgate::FloodgateSettings s;
    s.key = kFloodgateKey;
    s.education = education;
    s.education_uuid_legacy = legacy;
    return s;
}

}  // namespace vellorin::test_support
