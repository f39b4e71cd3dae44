/*
 * Maps connection states and packet directions to names for display and debug output, and streams
 * them through operator<<.
 */
#include "minecraft_packets/connection_state.hpp"

#include <ostream>

namespace minecraft_packets {

// Lower-case names, used by the state's operator<<. A value outside the enumerators gives unknown.
std::string_view display_name(ConnectionState state) noexcept {
    switch (state) {
        case ConnectionState::Handshake: return "handshake";
        case ConnectionState::Status: return "status";
        case ConnectionState::Login: return "login";
        case ConnectionState::Configuration: return "configuration";
        case ConnectionState::Play: return "play";
        case ConnectionState::Transfer: return "transfer";
    }
    return "unknown";
}

// Capitalised names for debug output, with Unknown as the fallback.
std::string_view debug_name(ConnectionState state) noexcept {
    switch (state) {
        case ConnectionState::Handshake: return "Handshake";
        case ConnectionState::Status: return "Status";
        case ConnectionState::Login: return "Login";
        case ConnectionState::Configuration: return "Configuration";
        case ConnectionState::Play: return "Play";
        case ConnectionState::Transfer: return "Transfer";
    }
    return "Unknown";
}

std::string_view debug_name(PacketDirection direction) noexcept {
    // Any value other than Clientbound prints as Serverbound.
    return direction == PacketDirection::Clientbound ? "Clientbound" : "Serverbound";
}

std::ostream& operator<<(std::ostream& os, ConnectionState state) {
    return os << display_name(state);
}

// Streams the debug name, unlike the state overload, which streams the display name.
std::ostream& operator<<(std::ostream& os, PacketDirection direction) {
    return os << debug_name(direction);
}

}  // namespace minecraft_packets
