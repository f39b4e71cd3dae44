/*
 * Splits the configured bind text into a host and a port, using 25565 wherever no usable port is
 * given, and lets a port override replace whatever port the text gave.
 */
#include "server/server_address.hpp"

namespace vellorin::server {
namespace {

constexpr std::uint16_t kDefaultPort = 25565;

// A non-empty run of decimal digits, optionally after one "+", that fits 16 bits unsigned.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // One leading plus is allowed, so "+80" gives 80, while "+" alone is left empty and rejected.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum from overflowing: "65536" fails at its last
        // digit, and "080" gives 80.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

ServerAddress split_bind(std::string_view bind) {
    if (bind.empty()) return {"localhost", kDefaultPort};
    // "[::1]:8080" gives host "::1" and port 8080; a missing or invalid port after the bracket
    // keeps 25565, and text with no closing bracket falls through to the colon split.
    if (bind.front() == '[') {
        auto close = bind.find(']');
        if (close != std::string_view::npos) {
            ServerAddress address{std::string(bind.substr(1, close - 1)), kDefaultPort};
            auto rest = bind.substr(close + 1);
            if (!rest.empty() && rest.front() == ':') {
                if (auto port = parse_port(rest.substr(1))) address.port = *port;
            }
            return address;
        }
    }
    auto colon = bind.rfind(':');
    if (colon != std::string_view::npos) {
        auto host = bind.substr(0, colon);
        auto port = parse_port(bind.substr(colon + 1));
        // A host with a colon of its own is a bare IPv6 literal such as "::1", so its last group
        // is not taken as a port.
        if (port && host.find(':') == std::string_view::npos) return {std::string(host), *port};
    }
    return {std::string(bind), kDefaultPort};
}

}  // namespace

ServerAddress parse_server_address(std::string_view bind, std::optional<std::uint16_t> port_override) {
    auto address = split_bind(bind);
    if (port_override) address.port = *port_override;
    return address;
}

}  // namespace vellorin::server
