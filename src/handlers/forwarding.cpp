/*
 * Reads the identity a proxy forwards in the handshake's address field and stores it on the
 * connection. apply_handshake_forwarding first refuses unsupported versions, then calls
 * read_handshake_forwarding to scan the NUL-separated parts. When Floodgate settings exist,
 * exactly one Floodgate payload becomes the profile. Otherwise, in Legacy or BungeeGuard mode,
 * read_legacy_fields takes the UUID from the third part and the properties from the fourth, which
 * PropertiesReader parses event by event. In BungeeGuard mode a token property must also match a
 * configured token. Each failure carries a flag that says whether its message becomes the
 * disconnect reason.
 */
#include "handlers/forwarding.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <nlohmann/json.hpp>

#include "handlers/floodgate.hpp"

namespace vellorin::handlers {
namespace {

using configuration::ForwardingMethod;
using floodgate::FloodgateError;

// Calls `visit(part)` for each NUL-separated part of the address field, in order, until it
// returns false. Empty parts count. Nothing is allocated.
template <class Visit>
void for_each_part(std::string_view address, Visit&& visit) {
    std::size_t start = 0;
    for (;;) {
        const auto end = address.find('\0', start);
        // A part runs up to the next NUL or to the end. For example "a\0\0b" visits "a", "" and
        // "b", and an empty address visits one empty part.
        if (!visit(address.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// Floodgate errors are not proxy rejections, so apply_handshake_forwarding reports their message
// but does not set it as the disconnect reason.
ForwardingFailure floodgate_failure(const FloodgateError& error) {
    return ForwardingFailure{floodgate::fmt_floodgate_error(error), false};
}

// The true flag makes apply_handshake_forwarding also show kProxyRejection to the client as the
// disconnect reason.
ForwardingFailure proxy_rejection() { return ForwardingFailure{std::string(kProxyRejection), true}; }

// Reads the properties array event by event, keeping only what a property needs. Members other
// than name, value and signature may hold anything and are skipped; as in an object read whole,
// the last of two members of the same name counts.
class PropertiesReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Filled by end_object, one entry per valid element, in array order; read only after a
    // successful parse.
    std::vector<BungeeCordHandshakeProperty> properties;

    bool null() override { return scalar(Value::Null, {}); }
    bool boolean(bool) override { return scalar(Value::Other, {}); }
    bool number_integer(number_integer_t) override { return scalar(Value::Other, {}); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Value::Other, {}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value::Other, {}); }
    bool string(string_t& text) override { return scalar(Value::Text, std::move(text)); }
    bool binary(binary_t&) override { return scalar(Value::Other, {}); }
    // Only keys directly inside a property object select a member. Keys deeper down belong to
    // skipped values and leave member_ unchanged.
    bool key(string_t& name) override {
        if (depth_ == kPropertyDepth) member_ = member_of(name);
        return true;
    }
    // depth_ is 0 outside the array, 1 inside it, 2 inside a property object, and more inside a
    // member's value. Each new element resets the pending fields, so nothing carries over from the
    // previous one.
    bool start_object(std::size_t) override {
        if (depth_ == 0) return false;  // not an array
        if (depth_ == 1) {
            current_ = Pending{};
            member_ = Member::Other;
        } else {
            nested_value();
        }
        ++depth_;
        return true;
    }
    // After the decrement, depth 1 means a property object just closed. It needs text name and
    // value, and its signature must be absent, null or text. Returning false stops the parse, so
    // one bad element fails the whole read.
    bool end_object() override {
        --depth_;
        if (depth_ != 1) return true;
        if (current_.name.state != State::Text || current_.value.state != State::Text) return false;
        if (current_.signature.state == State::Bad) return false;
        properties.push_back(BungeeCordHandshakeProperty{
            std::move(current_.name.text), std::move(current_.value.text),
            current_.signature.state == State::Text ? std::optional<std::string>(std::move(current_.signature.text))
                                                     : std::nullopt});
        return true;
    }
    // Depth 0 is the top-level array itself; depth 1 would make an element an array, which is
    // refused.
    bool start_array(std::size_t) override {
        if (depth_ == 1) return false;  // an element that is not an object
        if (depth_ > 1) nested_value();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Returning false makes sax_parse return false, so read_bungeecord_properties gives nothing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr int kPropertyDepth = 2;
    enum class Member : std::uint8_t { Name, Value, Signature, Other };
    enum class Value : std::uint8_t { Null, Text, Other };
    enum class State : std::uint8_t { Absent, Null, Text, Bad };
    struct Field {
        State state = State::Absent;
        std::string text;
    };
    struct Pending {
        Field name, value, signature;
    };

    static Member member_of(std::string_view name) {
        if (name == "name") return Member::Name;
        if (name == "value") return Member::Value;
        if (name == "signature") return Member::Signature;
        return Member::Other;
    }

    Field* field() {
        switch (member_) {
            case Member::Name: return &current_.name;
            case Member::Value: return &current_.value;
            case Member::Signature: return &current_.signature;
            case Member::Other: return nullptr;
        }
        return nullptr;
    }

    // A later duplicate member overwrites the earlier one. For example
    // {"name":"a","name":null,"value":"v"} leaves name as Null, and end_object then refuses the
    // element.
    bool scalar(Value kind, std::string text) {
        if (depth_ == 0 || depth_ == 1) return false;  // not an array, or an element that is not an object
        if (depth_ > kPropertyDepth) return true;       // inside a skipped member
        Field* f = field();
        if (!f) return true;
        f->text.clear();
        if (kind == Value::Text) {
            f->state = State::Text;
            f->text = std::move(text);
        } else {
            f->state = kind == Value::Null ? State::Null : State::Bad;
        }
        return true;
    }

    // An object or array as a member's value: skipped for other members, a wrong type for the
    // three read ones.
    void nested_value() {
        // Only a value that sits directly at member level is judged; anything deeper lies inside a
        // value already skipped or marked Bad.
        if (depth_ != kPropertyDepth) return;
        if (Field* f = field()) {
            f->state = State::Bad;
            f->text.clear();
        }
    }

    int depth_ = 0;
    Member member_ = Member::Other;
    Pending current_;
};

// SHA-256 always gives 32 bytes, so the reported size is not checked.
std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

// The legacy fields: the UUID of part 2, the properties of part 3, the BungeeGuard check.
tarn::Result<std::optional<server::GameProfile>, ForwardingFailure> read_legacy_fields(
    std::string_view address, const server_state::ForwardingMode& forwarding) {
    // The lambda stops after counting a fifth part, so count is at most 5. For example
    // "host\0addr\0uuid" gives count 3 and no properties.
    std::array<std::string_view, 4> parts{};
    std::size_t count = 0;
    for_each_part(address, [&](std::string_view part) {
        if (count < parts.size()) parts[count] = part;
        ++count;
        return count < parts.size() + 1;  // parts after the fourth are not read
    });
    // With fewer than three parts there is no UUID field.
    if (count < 3) return tarn::unexpected(proxy_rejection());
    auto uuid = tarn::Uuid::parse_text(parts[2]);
    if (!uuid) return tarn::unexpected(proxy_rejection());

    const bool guarded = forwarding.method == ForwardingMethod::BungeeGuard;
    std::vector<BungeeCordHandshakeProperty> properties;
    // In Legacy mode an unreadable properties part is dropped. In BungeeGuard mode it is refused,
    // since the token would be unreadable too.
    if (count > 3) {
        auto read = read_bungeecord_properties(parts[3]);
        if (read) properties = std::move(*read);
        else if (guarded) return tarn::unexpected(proxy_rejection());
    }

    if (guarded) {
        const BungeeCordHandshakeProperty* token = nullptr;
        for (const auto& p : properties)
            if (p.name == kBungeeGuardTokenProperty) {
                token = &p;
                break;
            }
        // Only the first token property is checked, and an empty token list always refuses.
        if (!token || forwarding.tokens.empty() || !bungee_guard_token_matches(token->value, forwarding.tokens))
            return tarn::unexpected(proxy_rejection());
    }

    // Only the first "textures" property goes into the profile; every other property, the token
    // included, is dropped.
    std::optional<server::ProfileProperty> textures;
    for (auto& p : properties)
        if (p.name == "textures") {
            textures = server::ProfileProperty{std::move(p.name), std::move(p.value), std::move(p.signature)};
            break;
        }
    // The name stays empty here; login_start fills it from the login start packet.
    return std::optional<server::GameProfile>(server::GameProfile{std::string(), *uuid, std::move(textures)});
}

}  // namespace

// Anything other than an array of objects, including a parse error, gives nothing. "[]" gives an
// empty vector.
std::optional<std::vector<BungeeCordHandshakeProperty>> read_bungeecord_properties(std::string_view json) {
    PropertiesReader reader;
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
    return std::move(reader.properties);
}

bool bungee_guard_token_matches(std::string_view value, const std::vector<std::string>& tokens) {
    // Digests first, so that neither the length nor the content of a token shows in the time
    // taken; only a token whose digest matches is then compared byte for byte.
    const auto digest = sha256(value);
    // Matches are OR-ed in rather than returned early, so every token is hashed and compared
    // whatever an earlier one gave.
    unsigned int matched = 0;
    for (const auto& token : tokens) {
        const auto token_digest = sha256(token);
        const bool same_digest = CRYPTO_memcmp(digest.data(), token_digest.data(), digest.size()) == 0;
        if (same_digest && token.size() == value.size() &&
            CRYPTO_memcmp(token.data(), value.data(), value.size()) == 0)
            matched |= 1u;
    }
    return matched != 0;
}

tarn::Result<std::optional<server::GameProfile>, ForwardingFailure> read_handshake_forwarding(
    std::string_view address, const server_state::ForwardingMode& forwarding,
    const std::optional<server_state::FloodgateSettings>& floodgate) {
    if (floodgate) {
        std::optional<floodgate::FloodgateData> decoded;
        std::optional<FloodgateError> failure;
        for_each_part(address, [&](std::string_view part) {
            // Parts that are not Floodgate payloads are skipped, so the host and legacy parts can
            // sit beside a payload.
            if (!floodgate::is_floodgate_payload(part)) return true;
            // Each payload's version is checked before the duplicate check, so a second payload
            // with a bad version reports the version error.
            if (auto version = floodgate::check_payload_version(part); !version) {
                failure = version.error();
                return false;
            }
            // A second payload fails before it is decoded, even if the first decoded fine.
            if (decoded) {
                failure = FloodgateError::of(FloodgateError::Kind::MultiplePayloads);
                return false;
            }
            auto data = floodgate::decode_floodgate_payload(part, *floodgate);
            if (!data) {
                failure = std::move(data).error();
                return false;
            }
            decoded = std::move(data).value();
            return true;  // a second payload is looked for
        });
        if (failure) return tarn::unexpected(floodgate_failure(*failure));
        // With Floodgate on but no payload found, the legacy fields below still apply.
        if (decoded) {
            auto profile = floodgate::floodgate_profile(*decoded, *floodgate);
            if (!profile) return tarn::unexpected(floodgate_failure(profile.error()));
            return std::optional<server::GameProfile>(std::move(profile).value());
        }
    }
    // Every other mode, Modern included, ignores the address field here and forwards no profile.
    if (forwarding.method != ForwardingMethod::Legacy && forwarding.method != ForwardingMethod::BungeeGuard)
        return std::optional<server::GameProfile>();
    return read_legacy_fields(address, forwarding);
}

tarn::Result<void, server::HandlerError> apply_handshake_forwarding(server::ClientState& client,
                                                                    const server_state::ServerState& state,
                                                                    std::string_view address) {
    // Unsupported comes from resolve_protocol_version for an unknown number when unsupported
    // versions are not allowed.
    if (client.protocol_version == minecraft_packets::ProtocolVersion::Unsupported)
        return tarn::unexpected(server::HandlerError::reported(
            fmt::format("Unsupported protocol version {}", minecraft_packets::version_name(client.protocol_version)), true));
    auto forwarded = read_handshake_forwarding(address, state.forwarding, state.floodgate);
    if (!forwarded) {
        auto& failure = forwarded.error();
        // Every failure ends the connection, but only a proxy rejection's message reaches the
        // client as the disconnect reason.
        if (failure.proxy_rejection) client.disconnect_reason = failure.message;
        return tarn::unexpected(server::HandlerError::reported(std::move(failure.message), true));
    }
    // When nothing was forwarded, the client's stored profile stays as it was.
    if (*forwarded) server::set_game_profile(client, std::move(**forwarded));
    return {};
}

}  // namespace vellorin::handlers
