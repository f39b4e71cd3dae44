// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "handlers/play/fetch_minecraft_profile.hpp"

#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "minecraft_packets/play/tab_list.hpp"
#include "server/https_client.hpp"

namespace vellorin::handlers {
namespace {

using nlohmann::json;

// Reads an environment variable, treating an unset variable and one set to the empty string alike
// as absent, so either case keeps the caller's default.
std::optional<std::string> environment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Tracks the members of every object while the answer is parsed, to find a repeated member
// among those that are read: "properties" at the top, and the members of its elements.
class RepeatedMembers {
public:
    // True once a key event has named a member that is both repeated within its own object and one
    // of the members the deserializer reads; a repeat anywhere else, such as a second "id", leaves
    // it false.
    bool found() const { return found_; }

    // Parser callback: each object or array start opens a frame and each end closes one, so
    // frames_ mirrors the current nesting. Each key is recorded in the innermost frame. It always
    // returns true, so every value is kept and the callback only observes the parse.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: frames_.push_back({true, {}, {}}); break;
            case json::parse_event_t::array_start: frames_.push_back({false, {}, {}}); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end: frames_.pop_back(); break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                frame.key = parsed.get<std::string>();
                // insert fails on the second occurrence of a name in the same object. The name is
                // also kept as frame.key so that is_read, and frames opened later, know which
                // member the current value belongs to.
                if (!frame.keys.insert(frame.key).second && is_read(frame.key)) found_ = true;
                break;
            }
            case json::parse_event_t::value: break;
        }
        return true;
    }

private:
    // One open object or array: key is the member most recently named in it, keys every name seen
    // in it so far.
    struct Frame {
        bool object;
        std::string key;
        std::set<std::string> keys;
    };

    // Depth decides. With one frame, the key belongs to the top-level object, where only
    // "properties" is read. With three, as in {"properties":[{"name":…}]}, the key belongs to an
    // element object inside an array that is the "properties" member of the top object;
    // frames_[0].key still reads "properties" then, because no later key has been seen at the top.
    bool is_read(const std::string& key) const {
        if (frames_.size() == 1) return key == "properties";
        return frames_.size() == 3 && frames_[0].key == "properties" && !frames_[1].object &&
               (key == "name" || key == "value" || key == "signature");
    }

    std::vector<Frame> frames_;
    bool found_ = false;
};

// Both required members are checked before either is read, so the error names the first one
// missing or not text. The loop has confirmed that both exist before the lookups below. An absent
// or null signature leaves it unset rather than failing.
tarn::Result<server::ProfileProperty, std::string> read_property(const json& element) {
    if (!element.is_object()) return tarn::unexpected(std::string("a property is not an object"));
    server::ProfileProperty property;
    for (const char* member : {"name", "value"}) {
        auto it = element.find(member);
        if (it == element.end()) return tarn::unexpected(std::string("missing field `") + member + "`");
        if (!it->is_string()) return tarn::unexpected(std::string("`") + member + "` is not a string");
    }
    property.name = element["name"].get<std::string>();
    property.value = element["value"].get<std::string>();
    if (auto it = element.find("signature"); it != element.end() && !it->is_null()) {
        if (!it->is_string()) return tarn::unexpected(std::string("`signature` is not a string"));
        property.signature = it->get<std::string>();
    }
    return property;
}

// The first "textures" property the service answers; nothing on any failure.
asio::awaitable<std::optional<server::ProfileProperty>> fetch_textures(const SessionService& service,
                                                                       const tarn::Uuid& uuid) {
    // The request is bounded by the fixed timeout and body cap. ca_file, when the environment set
    // one, is passed as the trust source. A transport failure, a parse error or an answer with no
    // "textures" element all give nullopt; with several, only the first is returned.
    server::HttpsGetOptions options;
    options.timeout = kProfileFetchTimeout;
    options.max_body_bytes = kProfileMaxBodyBytes;
    options.ca_file = service.ca_file;
    auto answer = co_await server::https_get(profile_url(service, uuid), std::move(options));
    if (!answer) co_return std::nullopt;
    auto properties = deserialize_profile(answer->body);
    if (!properties) co_return std::nullopt;
    for (auto& property : *properties)
        if (property.name == "textures") co_return std::move(property);
    co_return std::nullopt;
}

// Holds a job for the outgoing queue to run later; run hands the job by move to fetch_profile.
class ProfileFetch final : public server::DeferredJob {
public:
    explicit ProfileFetch(ProfileFetchJob job) : job_(std::move(job)) {}
    asio::awaitable<minecraft_packets::Packet> run() override { return fetch_profile(std::move(job_)); }

private:
    ProfileFetchJob job_;
};

}  // namespace

// Starts from SessionService's defaults: base_url changes only when its variable is non-empty, and
// ca_file stays empty unless its variable is non-empty.
SessionService session_service_from_environment() {
    SessionService service;
    if (auto url = environment(kSessionServiceUrlVariable)) service.base_url = std::move(*url);
    service.ca_file = environment(kSessionServiceCaFileVariable);
    return service;
}

std::string profile_url(const SessionService& service, const tarn::Uuid& uuid) {
    std::string_view base = service.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/session/minecraft/profile/" + uuid.to_compact_string() + "?unsigned=false";
}

// Parsing runs without exceptions, and malformed text yields a discarded value. The repeat check
// comes before the shape checks, so a repeated read member fails even an otherwise well-formed
// answer. TARN_TRY returns the first bad element's error and drops the properties read before it.
tarn::Result<std::vector<server::ProfileProperty>, std::string> deserialize_profile(std::string_view body) {
    RepeatedMembers repeated;
    json document = json::parse(body.begin(), body.end(), std::ref(repeated), /*allow_exceptions=*/false);
    if (document.is_discarded()) return tarn::unexpected(std::string("not JSON"));
    if (repeated.found()) return tarn::unexpected(std::string("a member is repeated"));
    if (!document.is_object()) return tarn::unexpected(std::string("not an object"));
    auto it = document.find("properties");
    if (it == document.end()) return tarn::unexpected(std::string("missing field `properties`"));
    if (!it->is_array()) return tarn::unexpected(std::string("`properties` is not an array"));
    std::vector<server::ProfileProperty> properties;
    properties.reserve(it->size());
    for (const auto& element : *it) properties.push_back(TARN_TRY(read_property(element)));
    return properties;
}

// A property the job already holds wins, and no request is made. The service is asked only when
// there is none and fetching is on. The entry then carries zero or one property, whose fields are
// moved in.
asio::awaitable<minecraft_packets::Packet> fetch_profile(ProfileFetchJob job) {
    std::optional<server::ProfileProperty> property = std::move(job.property);
    if (!property && job.fetch_player_skins) property = co_await fetch_textures(job.service, job.uuid);
    std::vector<minecraft_packets::PlayerProperty> properties;
    if (property)
        properties.push_back({std::move(property->name), std::move(property->value), std::move(property->signature)});
    co_return minecraft_packets::Packet(
        minecraft_packets::player_info_add(std::move(job.name), job.uuid, std::move(properties), job.game_mode,
                                           job.player_listed));
}

std::unique_ptr<server::DeferredJob> deferred_profile_fetch(ProfileFetchJob job) {
    return std::make_unique<ProfileFetch>(std::move(job));
}

// Clients before 1.8, and connections without a profile or with a nil UUID, get no entry. The
// environment is read only when a request can happen, that is, when fetching is on and the profile
// has no property. Otherwise job.service keeps its defaults and fetch_profile never uses it.
std::unique_ptr<server::DeferredJob> profile_fetch_for(const server::ClientState& client,
                                                       const server_state::ServerState& state,
                                                       std::uint8_t game_mode) {
    if (client.protocol_version < minecraft_packets::ProtocolVersion::V1_8) return nullptr;
    if (!client.game_profile || client.game_profile->uuid.is_nil()) return nullptr;
    const auto& profile = *client.game_profile;
    ProfileFetchJob job{server::player_name(client), profile.property, profile.uuid, state.fetch_player_skins,
                        state.player_listed, game_mode, {}};
    if (job.fetch_player_skins && !job.property) job.service = session_service_from_environment();
    return deferred_profile_fetch(std::move(job));
}

}  // namespace vellorin::handlers
