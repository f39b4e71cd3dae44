/*
 * Encodes the status exchange: reading the ping, writing the pong, and writing the status JSON
 * text. status_response_json assembles the response JSON by hand in a fixed member order, with
 * optional members emitted only when present. The free-form description is serialized by
 * append_json_value, which recurses through a JSON value. new_status_response fills a
 * StatusResponse with the description already turned into a JSON value, ready for that writer.
 */
#include "minecraft_packets/status.hpp"

#include <fmt/format.h>

namespace minecraft_packets {
namespace {

using tarn::text::append_json_string;

// Compact JSON with object members in stored order; strings escaped as in every other JSON
// text the server writes.
void append_json_value(std::string& out, const nlohmann::json& value) {
    // Any JSON type not handled below is written as null.
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                append_json_value(out, member);
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append_json_value(out, element);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        // Integers of both signs are formatted as plain decimal, and floats keep the library's own
        // dump() text.
        case nlohmann::json::value_t::number_integer: fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_float: out += value.dump(); break;
        default: out += "null"; break;
    }
}

}  // namespace

tarn::Result<PingRequestPacket, tarn::BinutilsError> PingRequestPacket::read(tarn::ByteReader& in, ProtocolVersion) {
    // The ping body is a single i64, and a short read returns the reader's error.
    return PingRequestPacket{TARN_TRY(in.read_i64())};
}

tarn::WriteResult StatusResponsePacket::write(tarn::Buffer& out, ProtocolVersion) const {
    return tarn::write_display_string(out, json);
}

tarn::WriteResult PongResponsePacket::write(tarn::Buffer& out, ProtocolVersion) const {
    // Echoes the ping's payload back to the client.
    tarn::write_i64(out, payload);
    return {};
}

// enforces_secure_chat is always false here, and players.sample is left as the type's default.
StatusResponse new_status_response(std::string version_name, std::int32_t protocol,
                                   const tarn::text::Component& description, std::uint32_t online,
                                   std::uint32_t max, std::optional<std::string> favicon) {
    StatusResponse r;
    r.version = {std::move(version_name), protocol};
    r.players.max = max;
    r.players.online = online;
    r.description = tarn::text::component_to_json_value(description);
    r.favicon = std::move(favicon);
    r.enforces_secure_chat = false;
    return r;
}

std::string status_response_json(const StatusResponse& response) {
    std::string out;
    out.reserve(128);
    out += "{\"version\":{\"name\":";
    append_json_string(out, response.version.name);
    // The doubled braces are fmt escapes. The first piece closes the version object, while the
    // players object is left open so a sample can be added after it. For example, protocol 5, max
    // 20, online 3 gives "protocol":5},"players":{"max":20,"online":3.
    fmt::format_to(std::back_inserter(out), ",\"protocol\":{}}},\"players\":{{\"max\":{},\"online\":{}",
                   response.version.protocol, response.players.max, response.players.online);
    // A present but empty sample is still written, as "sample":[].
    if (response.players.sample) {
        out += ",\"sample\":[";
        bool first = true;
        for (const auto& entry : *response.players.sample) {
            if (!first) out += ',';
            first = false;
            out += "{\"name\":";
            append_json_string(out, entry.name);
            out += ",\"id\":";
            append_json_string(out, entry.id);
            out += '}';
        }
        out += ']';
    }
    // Closes the players object that was left open above.
    out += "},\"description\":";
    append_json_value(out, response.description);
    // An absent favicon leaves the member out entirely, rather than writing null.
    if (response.favicon) {
        out += ",\"favicon\":";
        append_json_string(out, *response.favicon);
    }
    out += ",\"enforces_secure_chat\":";
    // The closing brace of the top-level object is part of each literal.
    out += response.enforces_secure_chat ? "true}" : "false}";
    return out;
}

}  // namespace minecraft_packets
