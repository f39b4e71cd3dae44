/*
 * Handles Velocity modern forwarding. request_velocity_player_info sends a player-info request
 * under a random message id and stores that id on the client. velocity_answer accepts only the
 * answer carrying that id and clears it. It then checks an HMAC-SHA256 signature in the first 32
 * bytes over the rest, keyed by the configured secret, and reads the forwarding version and player
 * info. Finally it finishes the login with the proxy's profile. Any invalid answer sets the
 * rejection as the disconnect reason and returns an empty queue.
 */
#include "handlers/login/velocity.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <random>

#include "handlers/login/finish_login.hpp"

namespace vellorin::handlers {
namespace {

using minecraft_packets::ProtocolVersion;

constexpr std::size_t kSignatureSize = 32;
// Velocity forwards players of 1.13 and later only.
constexpr ProtocolVersion kVelocityOldestVersion = ProtocolVersion::V1_13;

std::uint32_t random_message_id() {
    std::uint32_t id = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
        // Falls back to a per-thread engine when RAND_bytes fails, so a request id is still
        // produced.
        thread_local std::mt19937 engine{std::random_device{}()};
        id = static_cast<std::uint32_t>(engine());
    }
    return id;
}

server::HandlerResult reject(server::ClientState& client) {
    client.disconnect_reason = std::string(kVelocityRejection);
    return server::OutgoingQueue{};
}

}  // namespace

// Field order: client address, 16 UUID bytes, name, then a byte; only when that byte is 1 is one
// property read, and it is kept only if it is "textures".
tarn::Result<ForwardedPlayerInfo, tarn::BinutilsError> read_forwarded_player_info(tarn::ByteReader& in) {
    ForwardedPlayerInfo info;
    info.client_address = TARN_TRY(in.read_length_prefixed_string());
    auto uuid = TARN_TRY(in.read_bytes(16));
    std::copy(uuid.begin(), uuid.end(), info.uuid.bytes.begin());
    info.user_name = TARN_TRY(in.read_length_prefixed_string());
    if (TARN_TRY(in.read_u8()) == 1) {
        auto property = TARN_TRY(minecraft_packets::read_profile_property(in));
        if (property.name == "textures")
            info.property = server::ProfileProperty{std::move(property.name), std::move(property.value),
                                                    std::move(property.signature)};
    }
    return info;
}

bool velocity_signature_valid(std::span<const std::uint8_t> data, std::string_view secret) {
    if (data.size() < kSignatureSize) return false;
    // Layout: 32 signature bytes, then the signed part. For example a 40-byte answer is signed
    // over bytes 32 to 39, and the MAC is compared with bytes 0 to 31.
    const auto signed_part = data.subspan(kSignatureSize);
    // HMAC() wants a key pointer even for an empty key.
    static const unsigned char kEmptyKey[1] = {0};
    const void* key = secret.empty() ? static_cast<const void*>(kEmptyKey) : static_cast<const void*>(secret.data());
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    // A MAC whose size is not 32 is refused rather than compared.
    if (HMAC(EVP_sha256(), key, static_cast<int>(secret.size()), signed_part.data(), signed_part.size(), mac.data(),
             &mac_size) == nullptr ||
        mac_size != kSignatureSize)
        return false;
    return CRYPTO_memcmp(mac.data(), data.data(), kSignatureSize) == 0;
}

server::HandlerResult request_velocity_player_info(server::ClientState& client) {
    if (client.protocol_version < kVelocityOldestVersion) {
        client.disconnect_reason = std::string(kVelocityTooOld);
        return server::OutgoingQueue{};
    }
    std::uint32_t id = random_message_id();
    // The marker of "no request outstanding" is never handed out.
    while (static_cast<std::int32_t>(id) == kNoVelocityRequest) id = random_message_id();
    client.velocity_message_id = static_cast<std::int32_t>(id);
    server::OutgoingQueue queue;
    queue.push_packet(minecraft_packets::velocity_player_info_request(id));
    return queue;
}

server::HandlerResult velocity_answer(const minecraft_packets::CustomQueryAnswerPacket& answer,
                                      server::ClientState& client, const server_state::ServerState& state) {
    // Stale answers, answers to other ids, and answers when Modern forwarding is off are ignored
    // with an empty queue rather than rejected.
    if (state.forwarding.method != configuration::ForwardingMethod::Modern ||
        client.velocity_message_id == kNoVelocityRequest || answer.message_id != client.velocity_message_id)
        return server::OutgoingQueue{};
    // The request is answered: a repeated answer finds nothing outstanding.
    client.velocity_message_id = kNoVelocityRequest;

    if (!velocity_signature_valid(answer.data, state.forwarding.secret)) return reject(client);
    // The signature check above has already ensured at least 32 bytes, so the subspan stays in
    // range.
    tarn::ByteReader in(std::span<const std::uint8_t>(answer.data).subspan(kSignatureSize));
    auto version = in.read_var_int();
    if (!version || *version != kVelocityForwardingVersion) return reject(client);
    auto info = read_forwarded_player_info(in);
    if (!info) return reject(client);

    // The proxy in front is the authority on who this player is: its verified answer replaces
    // whatever the handshake stored (a Floodgate profile, when both are configured), so the login
    // success and everything after it carry one name and one UUID.
    client.game_profile.reset();
    server::OutgoingQueue queue;
    TARN_TRY(finish_login(queue, client, state,
                          server::new_game_profile(info->user_name, info->uuid, std::move(info->property))));
    return queue;
}

}  // namespace vellorin::handlers
