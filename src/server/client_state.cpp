/*
 * Builds and stores the player's profile on a connection's `ClientState`. Names are cut to 16
 * bytes unless the cut would split a UTF-8 character. A stored profile keeps its UUID and
 * property, and later calls only rename it.
 */
#include "server/client_state.hpp"

#include "tarn_binutils/log.hpp"

namespace vellorin::server {
namespace {
constexpr const char* kTarget = "vellorin_lib::server::client_state";
constexpr std::size_t kMaxNameBytes = 16;
}  // namespace

GameProfile new_game_profile(std::string_view name, const tarn::Uuid& uuid, std::optional<ProfileProperty> property) {
    if (name.size() > kMaxNameBytes) {
        // The byte after the 16th is checked: a continuation byte (10xxxxxx) means the cut would
        // split a character, so the whole longer name is kept.
        auto next = static_cast<unsigned char>(name[kMaxNameBytes]);
        bool continuation = (next & 0xC0) == 0x80;
        if (!continuation) name = name.substr(0, kMaxNameBytes);
    }
    return GameProfile{std::string(name), uuid, std::move(property)};
}

std::optional<GameProfile> game_profile(const ClientState& state) { return state.game_profile; }

std::string player_name(const ClientState& state) {
    return state.game_profile ? state.game_profile->name : std::string("Anonymous");
}

void set_game_profile(ClientState& state, GameProfile profile) {
    // The first profile's UUID and property stay for the connection's life.
    if (!state.game_profile) state.game_profile = std::move(profile);
    else state.game_profile->name = std::move(profile.name);
    const auto& stored = *state.game_profile;
    if (!stored.name.empty())
        TARN_INFO(kTarget, "UUID of player {} is {}", tarn::log::escape(stored.name), stored.uuid);
}

}  // namespace vellorin::server
