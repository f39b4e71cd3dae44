/*
 * Writes the chat, title and boss bar packets in the form each protocol version expects. Text goes
 * out through write_component or, for system chat, as one of two forms prepared once by
 * SystemChatPacket::of. Version thresholds decide which fields are written and how action numbers
 * are counted. The title and boss event writers emit a variant's action number and then its
 * fields, and they trim `out` back to where it started when a text write fails, so a failed packet
 * leaves no partial bytes.
 */
#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/version_thresholds.hpp"
#include "nbt/writer.hpp"

namespace minecraft_packets {
namespace {

using tarn::text::Component;
using tarn::text::write_component;

// The chat packet carries its position (1.8) and its sender (1.16).
constexpr ProtocolVersion kChatPositionVersion = ProtocolVersion::V1_8;
constexpr ProtocolVersion kChatSenderVersion = ProtocolVersion::V1_16;
// 1.19 system messages carry a chat-type id; from 1.19.1 the overlay flag.
constexpr ProtocolVersion kSystemChatOverlayVersion = ProtocolVersion::V1_19_1;
// The title packet gains the action-bar action, which moves the later actions up by one.
constexpr ProtocolVersion kTitleActionBarVersion = ProtocolVersion::V1_11;

tarn::WriteResult write_text(const Component& text, tarn::Buffer& out, ProtocolVersion p) {
    return write_component(text, out, protocol_number(p));
}

// Fade-in, stay and fade-out as three 32-bit integers in that order; shared by the animation
// packet and the legacy title's times action.
void write_times(tarn::Buffer& out, const TitleTimes& t) {
    tarn::write_i32(out, t.fade_in);
    tarn::write_i32(out, t.stay);
    tarn::write_i32(out, t.fade_out);
}

// Returned for an action-bar title sent to a client older than 1.11, whose title packet has no
// such action; the caller discards anything already written.
tarn::WriteResult no_action_bar_action() {
    return tarn::unexpected(
        tarn::WriteError::io(tarn::IoError{tarn::IoErrorKind::Other, "no action-bar title action before 1.11"}));
}

}  // namespace

// Both text forms are built here once, so write only picks one per version and needs no conversion
// per client.
SystemChatPacket SystemChatPacket::of(const Component& content, bool overlay) {
    auto forms = tarn::text::component_json_and_nbt(content);
    return SystemChatPacket{std::move(forms.json), std::move(forms.nbt), overlay};
}

// From kNbtComponentVersion the content is network NBT, before it a JSON string. Below 1.19.1 the
// overlay flag becomes a chat-type id: kGameInfoChatTypeId for an overlay, kSystemChatTypeId
// otherwise.
tarn::WriteResult SystemChatPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    if (p >= kNbtComponentVersion) {
        TARN_TRY(nbt::write_network_nbt(content_nbt, out, protocol_number(p)));
    } else {
        TARN_TRY(tarn::write_display_string(out, content_json));
    }
    if (p >= kSystemChatOverlayVersion) tarn::write_bool(out, overlay);
    else tarn::write_var_int(out, overlay ? kGameInfoChatTypeId : kSystemChatTypeId);
    return {};
}

// A 1.7 client gets the JSON message alone; the position byte is added from 1.8 and the sender
// UUID from 1.16.
tarn::WriteResult LegacyChatMessagePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    TARN_TRY(tarn::write_display_string(out, message));
    if (p >= kChatPositionVersion) tarn::write_u8(out, position);
    if (p >= kChatSenderVersion) tarn::write_uuid(out, sender);
    return {};
}

// The component is flattened to legacy text and quoted by append_json_string inside {"text":...}.
// It is sent with the nil UUID as sender, in the game-info position.
LegacyChatMessagePacket legacy_text_json(const Component& component) {
    std::string json = "{\"text\":";
    tarn::text::append_json_string(json, tarn::text::component_to_legacy_text(component));
    json.push_back('}');
    return LegacyChatMessagePacket{std::move(json), tarn::Uuid::nil(), kChatPositionGameInfo};
}

tarn::WriteResult SetTitleTextPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    return write_text(text, out, p);
}

tarn::WriteResult SetSubtitleTextPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    return write_text(text, out, p);
}

tarn::WriteResult SetActionBarTextPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    return write_text(text, out, p);
}

// The version is ignored: the times have the same form for every client that gets this packet.
tarn::WriteResult SetTitlesAnimationPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    write_times(out, TitleTimes{fade_in, stay, fade_out});
    return {};
}

// Action numbers from 1.11: title 0, subtitle 1, action bar 2, times 3, hide 4, the remaining
// action 5. Before 1.11 the action bar's slot does not exist and the last three move down by one,
// so on 1.10 later(4) gives 3 for hide.
tarn::WriteResult LegacySetTitlePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    namespace ta = title_action;
    const bool with_action_bar = p >= kTitleActionBarVersion;
    // The number of the actions after the action bar's slot.
    const auto later = [&](std::int32_t from_1_11) { return with_action_bar ? from_1_11 : from_1_11 - 1; };
    // Taken before the action number, so a refused action bar or a failed text write leaves `out`
    // exactly as it was.
    const std::size_t start = out.size();
    auto written = std::visit(
        [&](const auto& a) -> tarn::WriteResult {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ta::SetTitle>) {
                tarn::write_var_int(out, 0);
                return write_text(a.text, out, p);
            } else if constexpr (std::is_same_v<A, ta::SetSubtitle>) {
                tarn::write_var_int(out, 1);
                return write_text(a.text, out, p);
            } else if constexpr (std::is_same_v<A, ta::SetActionBar>) {
                if (!with_action_bar) return no_action_bar_action();
                tarn::write_var_int(out, 2);
                return write_text(a.text, out, p);
            } else if constexpr (std::is_same_v<A, ta::SetTimes>) {
                tarn::write_var_int(out, later(3));
                write_times(out, a.times);
                return {};
            } else if constexpr (std::is_same_v<A, ta::Hide>) {
                tarn::write_var_int(out, later(4));
                return {};
            } else {
                tarn::write_var_int(out, later(5));
                return {};
            }
        },
        action);
    if (!written) out.resize(start);
    return written;
}

tarn::WriteResult BossEventPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    namespace be = boss_event;
    const std::size_t start = out.size();
    tarn::write_uuid(out, uuid);
    // The operation number is the variant's index, so the order of the variant's alternatives must
    // match the protocol's numbering.
    tarn::write_var_int(out, static_cast<std::int32_t>(operation.index()));
    auto written = std::visit(
        [&](const auto& op) -> tarn::WriteResult {
            using O = std::decay_t<decltype(op)>;
            // Only these five alternatives write a body; any other alternative sends just the UUID
            // and its number.
            if constexpr (std::is_same_v<O, be::Add>) {
                TARN_TRY(write_text(op.title, out, p));
                tarn::write_f32(out, op.health);
                tarn::write_var_int(out, static_cast<std::int32_t>(op.color));
                tarn::write_var_int(out, static_cast<std::int32_t>(op.division));
                tarn::write_u8(out, op.flags);
            } else if constexpr (std::is_same_v<O, be::UpdateHealth>) {
                tarn::write_f32(out, op.health);
            } else if constexpr (std::is_same_v<O, be::UpdateTitle>) {
                TARN_TRY(write_text(op.title, out, p));
            } else if constexpr (std::is_same_v<O, be::UpdateStyle>) {
                tarn::write_var_int(out, static_cast<std::int32_t>(op.color));
                tarn::write_var_int(out, static_cast<std::int32_t>(op.division));
            } else if constexpr (std::is_same_v<O, be::UpdateFlags>) {
                tarn::write_u8(out, op.flags);
            }
            return {};
        },
        operation);
    // start was taken before the UUID, so on failure the UUID and number are removed too.
    if (!written) out.resize(start);
    return written;
}

}  // namespace minecraft_packets
