#include "handlers/play/commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "handlers/play/player_session.hpp"
#include "minecraft_packets/play/connection.hpp"
#include "minecraft_packets/play/player_state.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::handlers {
namespace {

namespace mp = minecraft_packets;

constexpr const char* kTarget = "vellorin_lib::handlers::play::commands";

// The first version that can be sent on to another server.
constexpr mp::ProtocolVersion kTransferVersion = mp::ProtocolVersion::V1_20_5;
// The largest vertical step of a move that still counts as walking off the boundary (a fall of
// one tick at terminal velocity); larger jumps are left alone.
constexpr double kMaxBoundaryStep = 3.8855;
// The field-of-view modifier sent with every abilities packet.
constexpr float kWalkingSpeed = 0.1f;
constexpr std::string_view kDefaultFlySpeed = "0.05";
constexpr std::string_view kDefaultPort = "25565";

// The length of the UTF-8 sequence at `i` when it encodes a white-space code point, else 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80) {
        const unsigned b2 = byte(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The words of `text`, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        if (std::size_t n = white_space_at(text, i)) {
            if (in_word) words.push_back(text.substr(start, i - start));
            in_word = false;
            i += n;
            continue;
        }
        if (!in_word) start = i;
        in_word = true;
        ++i;
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number: optional sign, digits with an optional point (at least one digit), an
// optional exponent. Infinity and not-a-number are not accepted; a finite decimal too large for
// a float gives an infinity of its sign, which the caller clamps.
std::optional<float> parse_decimal_float(std::string_view s) {
    std::string_view rest = s;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    const std::size_t e = rest.find_first_of("eE");
    std::string_view mantissa = rest.substr(0, e);
    const std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if ((!whole.empty() && !all_digits(whole)) || (!fraction.empty() && !all_digits(fraction))) return std::nullopt;
    if (e != std::string_view::npos) {
        std::string_view exponent = rest.substr(e + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
        if (!all_digits(exponent)) return std::nullopt;
    }
    // The text is plain ASCII decimal now; strtof reads it the same in the "C" locale, and gives
    // an infinity or zero when it lies outside the float range.
    const std::string copy(s);
    return std::strtof(copy.c_str(), nullptr);
}

// A signed 32-bit decimal: optional sign, digits only, no overflow.
std::optional<std::int32_t> parse_int32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::uint8_t ability_flags(bool may_fly, bool flying) {
    return static_cast<std::uint8_t>((may_fly ? mp::ClientboundPlayerAbilitiesPacket::kMayFly : 0) |
                                     (flying ? mp::ClientboundPlayerAbilitiesPacket::kFlying : 0));
}

void queue_abilities(server::OutgoingQueue& queue, std::uint8_t flags, float speed) {
    mp::ClientboundPlayerAbilitiesPacket abilities;
    abilities.flags = flags;
    abilities.flying_speed = speed;
    abilities.walking_speed = kWalkingSpeed;
    queue.push_packet(abilities);
}

void toggle_fly(server::ClientState& client, server::OutgoingQueue& queue) {
    const bool may_fly = client.may_fly;
    // Switching off clears both flags; switching on allows flight and keeps the player's own
    // report of flying in the packet.
    queue_abilities(queue, may_fly ? 0 : ability_flags(true, client.flying), client.fly_speed);
    client.may_fly = !may_fly;
    client.flying = !may_fly;
}

void set_fly_speed(server::ClientState& client, std::string_view word, server::OutgoingQueue& queue) {
    auto parsed = parse_decimal_float(word);
    if (!parsed) return;
    const float speed = std::clamp(*parsed, 0.0f, 1.0f);
    queue_abilities(queue, ability_flags(client.may_fly, client.flying), speed);
    client.fly_speed = speed;
}

void transfer(const server::ClientState& client, std::string_view host, std::string_view port_word,
              server::OutgoingQueue& queue) {
    auto port = parse_int32(port_word);
    if (!port) return;
    const auto name = tarn::log::escape(server::player_name(client));
    if (client.protocol_version < kTransferVersion) {
        TARN_WARN(kTarget, "{} tried to transfer servers on unsupported version {}", name,
                  mp::release_name(client.protocol_version));
        return;
    }
    TARN_INFO(kTarget, "Transferring {} to {}:{}", name, tarn::log::escape(host), *port);
    queue.push_packet(mp::TransferPacket{std::string(host), static_cast<std::uint32_t>(*port)});
}

// An empty configured name switches its command off.
bool is_command(std::string_view word, const std::string& configured) {
    return !configured.empty() && word == configured;
}

}  // namespace

mp::CommandsPacket command_tree_packet(const server_state::ServerState& state, mp::ProtocolVersion version) {
    const bool with_transfer = version >= kTransferVersion;
    auto tree = with_transfer ? state.command_tree_with_transfer : state.command_tree;
    if (!tree) {
        // A state put together without its trees (tests): build this one now.
        const auto& c = state.commands;
        tree = std::make_shared<const mp::CommandTree>(
            mp::build_command_tree({c.spawn, c.fly, c.fly_speed, c.transfer}, with_transfer));
    }
    return mp::CommandsPacket{std::move(tree)};
}

void run_command(server::ClientState& client, const server_state::ServerState& state, std::string_view command,
                 server::OutgoingQueue& queue) {
    TARN_INFO(kTarget, "{} issued server command: /{}", tarn::log::escape(server::player_name(client)),
              tarn::log::escape(command));
    const auto words = split_words(command);
    if (words.empty()) return;
    const auto word = [&](std::size_t i, std::string_view fallback) { return i < words.size() ? words[i] : fallback; };
    const auto& names = state.commands;
    if (is_command(words[0], names.spawn)) {
        teleport_to_spawn(client, state, queue);
    } else if (is_command(words[0], names.fly)) {
        toggle_fly(client, queue);
    } else if (is_command(words[0], names.fly_speed)) {
        set_fly_speed(client, word(1, kDefaultFlySpeed), queue);
    } else if (is_command(words[0], names.transfer)) {
        if (words.size() < 2) return;
        transfer(client, words[1], word(2, kDefaultPort), queue);
    }
}

server::HandlerResult move_player(double y, server::ClientState& client, const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    if (!state.boundaries) return queue;
    const double previous = client.last_y;
    client.last_y = y;
    const auto min_y = static_cast<double>(state.boundaries->min_y);
    // Comparisons with a NaN are false, so a NaN height on either side never triggers.
    if (y < min_y && std::fabs(previous - y) <= kMaxBoundaryStep && previous >= min_y) {
        teleport_to_spawn(client, state, queue);
        if (state.boundaries->teleport_message)
            queue_chat_message(queue, *state.boundaries->teleport_message, client.protocol_version);
    }
    return queue;
}

server::HandlerResult chat_command(const mp::ChatCommandPacket& packet, server::ClientState& client,
                                   const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    run_command(client, state, packet.command, queue);
    return queue;
}

server::HandlerResult chat_message(const mp::ChatPacket& packet, server::ClientState& client,
                                   const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    if (!packet.message.empty() && packet.message.front() == '/')
        run_command(client, state, std::string_view(packet.message).substr(1), queue);
    return queue;
}

server::HandlerResult player_abilities(const mp::ServerboundPlayerAbilitiesPacket& packet, server::ClientState& client) {
    client.flying = packet.flying();
    return server::OutgoingQueue{};
}

}  // namespace vellorin::handlers
