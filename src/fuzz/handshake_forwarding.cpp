// The handshake's address field as a proxy (or anyone) may fill it: BungeeCord legacy fields,
// BungeeGuard token properties and Floodgate payloads. The first byte chooses the mode; in the
// last mode the rest is a Floodgate plaintext, sealed here with the test key so that the fields
// behind the decryption are reached too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "handlers/forwarding.hpp"
#include "server_state/server_state.hpp"
#include "tarn_binutils/testing/silence_log.hpp"

namespace {

using vellorin::configuration::ForwardingMethod;
using vellorin::server_state::FloodgateSettings;
using vellorin::server_state::ForwardingMode;

// The same test key is put into the Floodgate settings below, so that what sealed_payload encrypts
// can be decrypted by the reader.
constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Twelve bytes, the IV length that AES-GCM uses by default with these OpenSSL calls.
constexpr std::array<std::uint8_t, 12> kIv{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Both username prefixes are set, and education is on, so the code that reads them is exercised
// too.
FloodgateSettings floodgate_settings() {
    FloodgateSettings settings;
    settings.username_prefix = ".";
    settings.education_username_prefix = "#";
    settings.key = kKey;
    settings.education = true;
    return settings;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL:
    // 12 bytes need 16 characters, so the buffer holds 17.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    // Trims the buffer to the returned length, which leaves the NUL out.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// "^Floodgate^>" + base64(iv) + "!" + base64(ciphertext + tag) under the test key.
std::optional<std::string> sealed_payload(const std::uint8_t* plain, std::size_t size) {
    // GCM adds no padding, so the ciphertext is as long as the plaintext; the extra 16 bytes hold
    // the tag.
    std::vector<std::uint8_t> sealed(size + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int total = 0;
    bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kKey.data(), kIv.data()) == 1 &&
              EVP_EncryptUpdate(ctx, sealed.data(), &len, plain, static_cast<int>(size)) == 1;
    total = len;
    // The ciphertext length is written into `total` before Final, because Final writes into `len`
    // again.
    ok = ok && EVP_EncryptFinal_ex(ctx, sealed.data() + total, &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // If any OpenSSL step fails, the input is dropped and no call is made.
    if (!ok) return std::nullopt;
    return "^Floodgate^>" + base64(kIv.data(), kIv.size()) + "!" +
           base64(sealed.data(), static_cast<std::size_t>(total) + 16);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarn::log::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Empty inputs are skipped because the mode byte is needed. Inputs over 8192 bytes are skipped
    // to keep each run short.
    if (size == 0 || size > 8192) return 0;
    // Any first byte maps to one of four modes; every value from 3 up to 255 lands in the
    // sealed-payload case when its remainder is 3.
    const std::uint8_t mode = data[0] % 4;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Built once on first use and shared by all later runs.
    static const std::optional<FloodgateSettings> floodgate = floodgate_settings();
    static const std::optional<FloodgateSettings> no_floodgate;
    switch (mode) {
        case 0:
            (void)vellorin::handlers::read_handshake_forwarding(rest, ForwardingMode{ForwardingMethod::Legacy, {}, {}},
                                                                no_floodgate);
            break;
        case 1:
            (void)vellorin::handlers::read_handshake_forwarding(
                rest, ForwardingMode{ForwardingMethod::BungeeGuard, {"token-one", "token-two"}, {}}, no_floodgate);
            break;
        case 2:
            (void)vellorin::handlers::read_handshake_forwarding(rest, ForwardingMode{}, floodgate);
            break;
        default:
            if (auto payload = sealed_payload(data + 1, size - 1))
                (void)vellorin::handlers::read_handshake_forwarding(std::string("localhost\0", 10) + *payload,
                                                                    ForwardingMode{}, floodgate);
            break;
    }
    return 0;
}
