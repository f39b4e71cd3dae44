#pragma once
// The address to listen on, worked out from the configured `bind` and the --port option.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tarn_binutils/log.hpp"

namespace vellorin::server {

struct ServerAddress {
    std::string host;  // host name or IP literal, without brackets
    std::uint16_t port = 25565;

    // host ":" port, without brackets even for an IPv6 literal; the host escaped as log lines
    // show a text from outside, a long one cut, with its full length.
    std::string display() const { return fmt::format("{}:{}", tarn::log::escape(host), port); }
};

ServerAddress parse_server_address(std::string_view bind, std::optional<std::uint16_t> port_override);

}  // namespace vellorin::server
