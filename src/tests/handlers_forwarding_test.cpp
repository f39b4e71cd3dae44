/*
 * Checks how the handshake address is turned into a stored game profile under legacy forwarding,
 * BungeeGuard and Floodgate, and when it is refused. Most cases go through `apply_address`, which
 * runs `apply_handshake_forwarding` on a fresh client and reduces the result to a one-line outcome
 * string. On every failure it also checks that the error is a reported warning and that no profile
 * was stored. A few tests drive the full `handshake` handler, to check logging, intents and the
 * disconnect reason.
 */
#include <gtest/gtest.h>

#include "handlers/forwarding.hpp"
#include "handlers/handshake.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tests/handlers_floodgate_test_support.hpp"
#include "tests/handlers_test_support.hpp"

using namespace vellorin;
using namespace vellorin::test_support;
using configuration::ForwardingMethod;
using handlers::BungeeCordHandshakeProperty;
using minecraft_packets::ProtocolVersion;

namespace {

// The same UUID in its 32-digit and dashed forms; a stored profile always prints in the dashed
// form.
constexpr std::string_view kUuid32 = "069a79f444e94726a5befca90e38aaf5";
constexpr std::string_view kUuid36 = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
constexpr std::string_view kTokenA = "token-alpha-0123456789";
constexpr std::string_view kTokenB = "token-bravo-9876543210";
// The message every refusal of the legacy or BungeeGuard fields carries, both as the error and as
// the disconnect reason.
const std::string kProxyText = "You must connect through a proxy.";

// Joins the parts with NUL the way the address carries them; empty parts still add separators, so
// {"", "", x} gives "\0\0x".
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (auto p : parts) {
        if (!first) out += '\0';
        out += p;
        first = false;
    }
    return out;
}

server_state::ServerState state_with(ForwardingMethod method, std::vector<std::string> tokens = {}) {
    server_state::ServerState state;
    state.forwarding.method = method;
    state.forwarding.tokens = std::move(tokens);
    return state;
}

// BungeeGuard with two accepted tokens, so the tests can check that each one is accepted, not just
// the first.
server_state::ServerState bungee_guard() {
    return state_with(ForwardingMethod::BungeeGuard, {std::string(kTokenA), std::string(kTokenB)});
}

// Puts the token property first and the textures property second; an empty token leaves the token
// property out, so ("", false) gives "[]".
std::string properties_json(std::string_view token, bool with_textures = true) {
    std::string out = "[";
    if (!token.empty()) out += R"({"name":"bungeeguard-token","value":")" + std::string(token) + R"(","signature":null})";
    if (with_textures) {
        if (!token.empty()) out += ",";
        out += R"({"name":"textures","value":"skin-value","signature":"skin-signature"})";
    }
    return out + "]";
}

// What applying the address gives: "stored <name>|<uuid>|<property name>", "nothing", or
// "failed <message>".
struct Applied {
    // The reduced result, for example "stored |069a79f4-…|textures" for a legacy login with
    // textures, where the name is empty.
    std::string outcome;
    server::ClientState client;
};

// Starts a client at `version` so that the version check inside the forwarding code can be tested
// as well.
Applied apply_address(const server_state::ServerState& state, std::string_view address,
              ProtocolVersion version = ProtocolVersion::V1_21) {
    Applied out{{}, client_at(version)};
    auto result = handlers::apply_handshake_forwarding(out.client, state, address);
    if (!result) {
        EXPECT_EQ(result.error().kind, server::HandlerError::Kind::Reported);
        EXPECT_TRUE(result.error().warning);
        EXPECT_FALSE(out.client.game_profile.has_value()) << "no profile is stored on failure";
        out.outcome = "failed " + result.error().message;
    } else if (!out.client.game_profile) {
        out.outcome = "nothing";
    } else {
        const auto& p = *out.client.game_profile;
        // The property name is empty when no property was kept, which is why legacy outcomes end
        // in "|".
        out.outcome = "stored " + p.name + "|" + p.uuid.to_string() + "|" + (p.property ? p.property->name : "");
    }
    return out;
}

}  // namespace

TEST(LegacyForwarding, StoresTheForwardedUuidAndTexturesWithoutAName) {
    const auto legacy = state_with(ForwardingMethod::Legacy);
    const std::string stored = "stored |" + std::string(kUuid36) + "|";
    struct Case { std::string address; std::string outcome; };
    // The accepted UUID forms are 32 digits, dashed, braced and "urn:uuid:"; a trailing space, a
    // missing third part, or the UUID in the second part are refused.
    for (const auto& c : std::vector<Case>{
             {joined({"host", "127.0.0.1", kUuid32}), stored},
             {joined({"host", "127.0.0.1", kUuid36}), stored},
             {joined({"host", "127.0.0.1", "{" + std::string(kUuid36) + "}"}), stored},
             {joined({"host", "127.0.0.1", "urn:uuid:" + std::string(kUuid36)}), stored},
             {joined({"host", "127.0.0.1", kUuid32, "[]"}), stored},
             // A properties text that is not JSON means no properties in plain legacy mode.
             {joined({"host", "127.0.0.1", kUuid32, "not json"}), stored},
             {joined({"host", "127.0.0.1", kUuid32, "[] trailing"}), stored},
             {joined({"host", "127.0.0.1", kUuid32, properties_json("")}), stored + "textures"},
             // Parts after the fourth are not read; empty parts count as parts.
             {joined({"host", "127.0.0.1", kUuid32, properties_json(""), "extra"}), stored + "textures"},
             {joined({"", "", kUuid32}), stored},
             {joined({"host", "127.0.0.1"}), "failed " + kProxyText},
             {"host", "failed " + kProxyText},
             {"", "failed " + kProxyText},
             {joined({"host", "127.0.0.1", "not-a-uuid"}), "failed " + kProxyText},
             {joined({"host", "127.0.0.1", std::string(kUuid32) + " "}), "failed " + kProxyText},
             {joined({"host", kUuid32, "127.0.0.1"}), "failed " + kProxyText},
         }) {
        // Each case starts from a fresh client, so no profile or reason carries over between
        // cases.
        auto applied = apply_address(legacy, c.address);
        EXPECT_EQ(applied.outcome, c.outcome) << c.address;
        // Only a refusal of the proxy fields is also the disconnect reason.
        EXPECT_EQ(applied.client.disconnect_reason.has_value(), c.outcome.starts_with("failed"));
        // When a reason is set, it must be the proxy text exactly.
        if (applied.client.disconnect_reason) {
            EXPECT_EQ(*applied.client.disconnect_reason, kProxyText);
        }
    }
}

// With textures listed twice, the first one is kept whole, signature included, and the other name
// is skipped.
TEST(LegacyForwarding, KeepsTheFirstTexturesPropertyWhole) {
    auto applied = apply_address(state_with(ForwardingMethod::Legacy),
                         joined({"host", "127.0.0.1", kUuid32,
                                 R"([{"name":"other","value":"x"},{"name":"textures","value":"v1","signature":"s1"},)"
                                 R"({"name":"textures","value":"v2"}])"}));
    ASSERT_TRUE(applied.client.game_profile);
    const auto& property = applied.client.game_profile->property;
    ASSERT_TRUE(property);
    EXPECT_EQ(property->name, "textures");
    EXPECT_EQ(property->value, "v1");
    EXPECT_EQ(property->signature, "s1");
}

// A token must match one configured token exactly; prefixes, extensions, a missing or empty token
// property, and a bad UUID are all refused.
TEST(BungeeGuard, OnlyAConfiguredTokenLogsIn) {
    const std::string stored = "stored |" + std::string(kUuid36) + "|";
    const std::string refused = "failed " + kProxyText;
    struct Case { server_state::ServerState state; std::string address; std::string outcome; };
    for (const auto& c : std::vector<Case>{
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, properties_json(kTokenA)}), stored + "textures"},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, properties_json(kTokenB, false)}), stored},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, properties_json("token-wrong")}), refused},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, properties_json(std::string(kTokenA) + "x")}),
              refused},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, properties_json(std::string(kTokenA).substr(1))}),
              refused},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, properties_json("")}), refused},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, "[]"}), refused},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32}), refused},
             {bungee_guard(), joined({"host", "127.0.0.1", kUuid32, "not json"}), refused},
             {bungee_guard(), joined({"host", "127.0.0.1", "bad", properties_json(kTokenA)}), refused},
             // Only the first token property counts.
             {bungee_guard(),
              joined({"host", "127.0.0.1", kUuid32,
                      R"([{"name":"bungeeguard-token","value":"wrong"},{"name":"bungeeguard-token","value":")" +
                          std::string(kTokenA) + R"("}])"}),
              refused},
             {state_with(ForwardingMethod::BungeeGuard), joined({"host", "127.0.0.1", kUuid32, properties_json(kTokenA)}),
              refused},
             {state_with(ForwardingMethod::BungeeGuard, {""}),
              joined({"host", "127.0.0.1", kUuid32, properties_json("")}), refused},
         }) {
        // The last two cases show that no configured tokens, or a single empty configured token,
        // refuse every address.
        EXPECT_EQ(apply_address(c.state, c.address).outcome, c.outcome) << c.address;
    }
}

// Runs the full handshake with a good token and a bad one; both tokens start with "token-", so
// that text must not appear in any logged message.
TEST(BungeeGuard, TokensAreNeverLogged) {
    tarn::log::CaptureLog log;
    const auto state = bungee_guard();
    for (auto token : {kTokenA, std::string_view("token-wrong-secret")}) {
        server::ClientState client = client_at(ProtocolVersion::V1_21, minecraft_packets::ConnectionState::Handshake);
        minecraft_packets::IntentionPacket packet{767, joined({"host", "127.0.0.1", kUuid32, properties_json(token)}),
                                                  25565, 2};
        (void)handlers::handshake(packet, client, state);
    }
    // Requires some logging, so the check below cannot pass just because nothing was logged.
    ASSERT_FALSE(log.events.empty());
    for (const auto& e : log.events) {
        EXPECT_EQ(e.message.find("token-"), std::string::npos) << e.message;
    }
}

// The comparison is exact: letter case matters, a trailing NUL is not stripped, and an empty token
// list matches nothing.
TEST(BungeeGuard, TokenComparison) {
    const std::vector<std::string> tokens = {"first", "second"};
    EXPECT_TRUE(handlers::bungee_guard_token_matches("first", tokens));
    EXPECT_TRUE(handlers::bungee_guard_token_matches("second", tokens));
    EXPECT_FALSE(handlers::bungee_guard_token_matches("Second", tokens));
    EXPECT_FALSE(handlers::bungee_guard_token_matches("secon", tokens));
    EXPECT_FALSE(handlers::bungee_guard_token_matches(std::string_view("second\0", 7), tokens));
    EXPECT_FALSE(handlers::bungee_guard_token_matches(std::string_view("first\0", 6), tokens));
    EXPECT_FALSE(handlers::bungee_guard_token_matches("", tokens));
    EXPECT_FALSE(handlers::bungee_guard_token_matches("first", {}));
}

// The properties text must be a single JSON array of objects with string "name" and "value" and an
// optional string-or-null "signature". Unknown members may hold any value, a repeated key keeps
// its last value, and any other shape gives no list at all.
TEST(BungeeGuard, PropertiesJson) {
    using P = BungeeCordHandshakeProperty;
    using List = std::vector<P>;
    struct Case { std::string json; std::optional<List> properties; };
    for (const auto& c : std::vector<Case>{
             {"[]", List{}},
             {" \n[ ]\t", List{}},
             {R"([{"name":"a","value":"b"}])", List{P{"a", "b", std::nullopt}}},
             {R"([{"name":"a","value":"b","signature":null}])", List{P{"a", "b", std::nullopt}}},
             {R"([{"name":"a","value":"b","signature":"s"}])", List{P{"a", "b", "s"}}},
             {R"([{"value":"b","extra":{"deep":[1,[2,{"name":3}]]},"name":"a","more":[]}])", List{P{"a", "b", std::nullopt}}},
             {R"([{"name":"a","value":"b"},{"name":"c","value":"d","signature":"e"}])",
              List{P{"a", "b", std::nullopt}, P{"c", "d", "e"}}},
             {R"([{"name":5,"name":"a","value":"b"}])", List{P{"a", "b", std::nullopt}}},  // the last one counts
             {R"([{"name":"a"}])", std::nullopt},
             {R"([{"value":"b"}])", std::nullopt},
             {R"([{"name":"a","value":1}])", std::nullopt},
             {R"([{"name":"a","value":"b","signature":1}])", std::nullopt},
             {R"([{"name":"a","value":"b","signature":{}}])", std::nullopt},
             {R"([{"name":["a"],"value":"b"}])", std::nullopt},
             {R"([{"name":null,"value":"b"}])", std::nullopt},
             {R"([1])", std::nullopt},
             {R"([[]])", std::nullopt},
             {R"({"name":"a","value":"b"})", std::nullopt},
             {R"("text")", std::nullopt},
             {"", std::nullopt},
             {"[] []", std::nullopt},
             {"[", std::nullopt},
             {R"([{"name":"a","value":"b"},])", std::nullopt},
         }) {
        // std::nullopt means the whole text is rejected, not just the bad entry.
        EXPECT_EQ(handlers::read_bungeecord_properties(c.json), c.properties) << c.json;
    }
    // Deep nesting inside an ignored member costs no recursion.
    std::string deep = R"([{"name":"a","value":"b","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
    // 100000 nested brackets inside an ignored member must still parse to the one property.
    EXPECT_EQ(handlers::read_bungeecord_properties(deep), (List{P{"a", "b", std::nullopt}}));
}

// The Floodgate name gets a "." prefix with the space replaced by "_", and the UUID comes from the
// xuid: 42 is 0x2a in the lowest digits.
TEST(FloodgateForwarding, APayloadWinsOverTheLegacyFields) {
    auto state = state_with(ForwardingMethod::Legacy);
    state.floodgate = floodgate_settings();
    const auto payload = payload_of(floodgate_fields("Player One", "42"));
    EXPECT_EQ(apply_address(state, joined({"host", payload})).outcome,
              "stored .Player_One|00000000-0000-0000-0000-00000000002a|");
    // Under BungeeGuard too: the payload is proven by the key instead of a token.
    state.forwarding = bungee_guard().forwarding;
    // The legacy fields here carry "[]" with no token, yet the payload alone is enough to log in.
    EXPECT_EQ(apply_address(state, joined({"host", "127.0.0.1", kUuid32, "[]", payload})).outcome,
              "stored .Player_One|00000000-0000-0000-0000-00000000002a|");
    // Without a payload the legacy fields count as usual.
    state.forwarding.method = ForwardingMethod::Legacy;
    EXPECT_EQ(apply_address(state, joined({"host", "127.0.0.1", kUuid32})).outcome, "stored |" + std::string(kUuid36) + "|");
    EXPECT_EQ(apply_address(state, "host").outcome, "failed " + kProxyText);
}

// Floodgate is enabled while forwarding is off; any Floodgate failure is an error without a
// disconnect reason, and the cases pin down which error wins.
TEST(FloodgateForwarding, FailuresAreReportedWithoutADisconnectReason) {
    auto state = state_with(ForwardingMethod::None);
    state.floodgate = floodgate_settings();
    const auto good = payload_of(floodgate_fields("Steve", "1"));
    const auto bad_xuid = payload_of(floodgate_fields("Steve", "x"));
    struct Case { std::string address; std::string outcome; };
    // The payload may come first or later in the address; an unreadable xuid is only reported when
    // no second payload exists.
    for (const auto& c : std::vector<Case>{
             {joined({"host", good}), "stored .Steve|00000000-0000-0000-0000-000000000001|"},
             {joined({good, "host"}), "stored .Steve|00000000-0000-0000-0000-000000000001|"},
             {joined({"host", good, good}), "failed Multiple Floodgate payloads were provided"},
             // Two payloads are found before either's xuid is read.
             {joined({"host", bad_xuid, good}), "failed Multiple Floodgate payloads were provided"},
             {joined({"host", bad_xuid}), "failed Floodgate xuid is not a valid 64-bit integer"},
             // A bad version is found before the second payload counts.
             {joined({"host", good, "^Floodgate^?x"}), "failed Unsupported Floodgate data version: 1"},
             {joined({"host", "^Floodgate^"}), "nothing"},
             {joined({"host", "^Floodgate^>"}), "failed Invalid Floodgate payload"},
             {"host", "nothing"},
         }) {
        auto applied = apply_address(state, c.address);
        // The payloads are long, so only the first 40 characters of the address are shown on
        // failure.
        EXPECT_EQ(applied.outcome, c.outcome) << c.address.substr(0, 40);
        EXPECT_FALSE(applied.client.disconnect_reason.has_value());
    }
}

// With None or Modern, a well-formed legacy address and a Floodgate payload both leave the profile
// unset.
TEST(Forwarding, NothingIsStoredWithoutForwarding) {
    for (auto method : {ForwardingMethod::None, ForwardingMethod::Modern}) {
        auto state = state_with(method);
        EXPECT_EQ(apply_address(state, joined({"host", "127.0.0.1", kUuid32})).outcome, "nothing");
        // Without Floodgate a payload is just another part.
        EXPECT_EQ(apply_address(state, joined({"host", payload_of(floodgate_fields("Steve", "1"))})).outcome, "nothing");
    }
}

// The version check comes before the address is read, even the bare "host" that legacy would
// refuse.
TEST(Forwarding, UnsupportedVersionsAreRefusedFirst) {
    auto applied = apply_address(state_with(ForwardingMethod::None), "host", ProtocolVersion::Unsupported);
    EXPECT_EQ(applied.outcome, "failed Unsupported protocol version Unsupported");
    EXPECT_FALSE(applied.client.disconnect_reason.has_value());
}

// Login (2) and transfer (3) both read the forwarded address, and a transfer needs
// `accept_transfers`.
TEST(Forwarding, HandshakeAppliesItForLoginAndTransfer) {
    auto state = state_with(ForwardingMethod::Legacy);
    state.accept_transfers = true;
    const auto address = joined({"host", "127.0.0.1", kUuid32});
    for (std::int32_t intent : {2, 3}) {
        server::ClientState client;
        auto queue = handlers::handshake(minecraft_packets::IntentionPacket{767, address, 25565, intent}, client, state);
        ASSERT_TRUE(queue) << intent;
        ASSERT_TRUE(client.game_profile) << intent;
        EXPECT_EQ(client.game_profile->uuid.to_string(), kUuid36);
    }
    // Status requests never read the address.
    server::ClientState status;
    ASSERT_TRUE(handlers::handshake(minecraft_packets::IntentionPacket{767, "host", 25565, 1}, status, state));
    EXPECT_FALSE(status.game_profile);
    // A refusal fails the handshake, state changes and all.
    server::ClientState refused;
    // "host" has no forwarding fields, so legacy refuses it, but the protocol version is still
    // stored on the client.
    auto failed = handlers::handshake(minecraft_packets::IntentionPacket{767, "host", 25565, 2}, refused, state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, kProxyText);
    EXPECT_EQ(refused.protocol_version, ProtocolVersion::V1_21);
    // An unknown version that the server does not map is refused at a login.
    server::ClientState unknown;
    // 999 is not mapped unless unknown versions are allowed, so the version check fails before the
    // valid address is read.
    failed = handlers::handshake(minecraft_packets::IntentionPacket{999, address, 25565, 2}, unknown, state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Unsupported protocol version Unsupported");
}
