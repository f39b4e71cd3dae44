#pragma once
// The states a connection passes through and the two directions a packet travels.

#include <fmt/format.h>

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace minecraft_packets {

enum class ConnectionState : std::uint8_t {
    Handshake = 0,
    Status = 1,
    Login = 2,
    Configuration = 3,
    Play = 4,
    // Named by a handshake with intent 3; nothing is decoded in it.
    Transfer = 5,
};

inline constexpr std::size_t kConnectionStateCount = 6;

// "handshake", "status", "login", "configuration", "play", "transfer"; what "{}" prints.
std::string_view display_name(ConnectionState state) noexcept;
// The variant name: "Handshake", "Configuration", ...
std::string_view debug_name(ConnectionState state) noexcept;

// Clientbound changes the outbound state of a connection, Serverbound its inbound state.
enum class PacketDirection : std::uint8_t { Clientbound, Serverbound };

// "Clientbound" or "Serverbound".
std::string_view debug_name(PacketDirection direction) noexcept;

std::ostream& operator<<(std::ostream& os, ConnectionState state);
std::ostream& operator<<(std::ostream& os, PacketDirection direction);

}  // namespace minecraft_packets

template <>
struct fmt::formatter<minecraft_packets::ConnectionState> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(minecraft_packets::ConnectionState s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(minecraft_packets::display_name(s), ctx);
    }
};

template <>
struct fmt::formatter<minecraft_packets::PacketDirection> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(minecraft_packets::PacketDirection d, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(minecraft_packets::debug_name(d), ctx);
    }
};
