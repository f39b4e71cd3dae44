#pragma once
// The identity a proxy forwards in the handshake's address field: BungeeCord legacy forwarding
// (optionally guarded by BungeeGuard tokens) and Floodgate payloads for Bedrock players.
//
// The address field is cut at every NUL byte into parts. BungeeCord puts the host, the client's
// address, the player's UUID and optionally a JSON array of properties there; Floodgate adds one
// encrypted part. Tokens and the Floodgate key are secrets: nothing here logs them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// The refusal text of missing or invalid legacy fields and of a failed token check.
inline constexpr std::string_view kProxyRejection = "You must connect through a proxy.";
// The property that carries a BungeeGuard token.
inline constexpr std::string_view kBungeeGuardTokenProperty = "bungeeguard-token";

// Why the address field was refused.
struct ForwardingFailure {
    std::string message;
    // The legacy fields were missing or invalid, or the token check failed: the message is also
    // the connection's disconnect reason.
    bool proxy_rejection = false;
};

// Reads what the address field forwards, with no connection involved (it can be driven on raw
// bytes). With Floodgate on, a Floodgate payload wins over the legacy fields; otherwise, in Legacy
// and BungeeGuard mode, the legacy fields give a profile with an empty name (the login start
// supplies it). Nothing forwarded gives no profile.
tarn::Result<std::optional<server::GameProfile>, ForwardingFailure> read_handshake_forwarding(
    std::string_view address, const server_state::ForwardingMode& forwarding,
    const std::optional<server_state::FloodgateSettings>& floodgate);

// One element of the properties array of legacy forwarding.
struct BungeeCordHandshakeProperty {
    std::string name;
    std::string value;
    std::optional<std::string> signature;
    friend bool operator==(const BungeeCordHandshakeProperty&, const BungeeCordHandshakeProperty&) = default;
};

// A JSON array of objects with the texts "name" and "value" and an optional text "signature"
// (null counts as absent); other members are ignored, blanks around the array allowed. Nothing
// when the text is not of that form.
std::optional<std::vector<BungeeCordHandshakeProperty>> read_bungeecord_properties(std::string_view json);

// Whether `value` equals one of the tokens byte for byte. Every token is compared, and each
// comparison takes the same time whatever the bytes and their lengths.
bool bungee_guard_token_matches(std::string_view value, const std::vector<std::string>& tokens);

// Called by the handshake for login intents: refuses unsupported versions, then stores the
// forwarded profile, if any. Every failure is reported with a warning and ends the connection.
tarn::Result<void, server::HandlerError> apply_handshake_forwarding(server::ClientState& client,
                                                                    const server_state::ServerState& state,
                                                                    std::string_view address);

}  // namespace vellorin::handlers
