/*
 * Writes the tab list header and footer, and player info updates in two layouts chosen by version.
 * From kActionSetVersion on, the packet carries a one-byte action bit set, and each entry writes
 * the data for its entry_actions in vector order. Before that, the packet carries a VarInt action,
 * and every entry writes the full add-player layout from add_player, adding a chat session only
 * from kChatSessionVersion. Both public writers roll the buffer back on failure. player_info_add
 * fills both layouts so one packet serves every version.
 */
#include "minecraft_packets/play/tab_list.hpp"
#include "minecraft_packets/version_thresholds.hpp"

namespace minecraft_packets {
namespace {

// Entries carry the player's chat session (1.19 and 1.19.1 only).
constexpr ProtocolVersion kChatSessionVersion = ProtocolVersion::V1_19;
// Entries are written action by action, with a bit set of actions in front.
constexpr ProtocolVersion kActionSetVersion = ProtocolVersion::V1_19_3;

// Writes a length prefix, then the raw bytes.
tarn::WriteResult write_bytes_with_length(tarn::Buffer& out, const std::vector<std::uint8_t>& bytes) {
    TARN_TRY(tarn::write_length(out, bytes.size()));
    tarn::write_bytes(out, bytes);
    return {};
}

// Each property is its name and value, a bool saying whether a signature is present, and then the
// signature when it is.
tarn::WriteResult write_name_and_properties(tarn::Buffer& out, const AddPlayerData& d) {
    TARN_TRY(tarn::write_display_string(out, d.name));
    TARN_TRY(tarn::write_length(out, d.properties.size()));
    for (const PlayerProperty& prop : d.properties) {
        TARN_TRY(tarn::write_display_string(out, prop.name));
        TARN_TRY(tarn::write_display_string(out, prop.value));
        tarn::write_bool(out, prop.signature.has_value());
        if (prop.signature) TARN_TRY(tarn::write_display_string(out, *prop.signature));
    }
    return {};
}

// Called only below kActionSetVersion. It ignores entry_actions and the packet's legacy action,
// and always writes the add-player fields.
tarn::WriteResult write_legacy_entry(tarn::Buffer& out, const PlayerInfoEntry& e, ProtocolVersion p) {
    const AddPlayerData& d = e.add_player;
    tarn::write_uuid(out, e.uuid);
    TARN_TRY(write_name_and_properties(out, d));
    tarn::write_var_int(out, static_cast<std::int32_t>(d.game_mode));
    tarn::write_var_int(out, static_cast<std::int32_t>(d.latency));
    tarn::write_bool(out, d.display_name.has_value());
    if (d.display_name) TARN_TRY(tarn::text::write_component(*d.display_name, out, protocol_number(p)));
    // Together with the caller's range check, this limits the chat session to 1.19 and 1.19.1.
    if (p >= kChatSessionVersion) {
        tarn::write_bool(out, d.chat_session.has_value());
        if (d.chat_session) {
            tarn::write_i64(out, d.chat_session->expires_at);
            TARN_TRY(write_bytes_with_length(out, d.chat_session->public_key));
            TARN_TRY(write_bytes_with_length(out, d.chat_session->key_signature));
        }
    }
    return {};
}

// Only AddPlayer and UpdateListed are written. The bytes match the bit set in front only if
// entry_actions lists the same actions in the same order.
tarn::WriteResult write_entry(tarn::Buffer& out, const PlayerInfoEntry& e) {
    tarn::write_uuid(out, e.uuid);
    for (const PlayerInfoAction& action : e.entry_actions) {
        if (const auto* add = std::get_if<player_info_action::AddPlayer>(&action)) {
            TARN_TRY(write_name_and_properties(out, add->data));
        } else {
            tarn::write_bool(out, std::get<player_info_action::UpdateListed>(action).listed);
        }
    }
    return {};
}

tarn::WriteResult write_entries(tarn::Buffer& out, const PlayerInfoUpdatePacket& packet, ProtocolVersion p) {
    // From 1.19.3 the actions are one byte of bits, while earlier versions send a single VarInt
    // action number.
    if (p >= kActionSetVersion) tarn::write_u8(out, packet.actions);
    else tarn::write_var_int(out, static_cast<std::int32_t>(packet.legacy_action));
    TARN_TRY(tarn::write_length(out, packet.entries.size()));
    for (const PlayerInfoEntry& e : packet.entries) {
        if (p >= kActionSetVersion) TARN_TRY(write_entry(out, e));
        else TARN_TRY(write_legacy_entry(out, e, p));
    }
    return {};
}

}  // namespace

// The footer is tried only if the header succeeded. Either failure truncates the buffer back to
// its start.
tarn::WriteResult TabListPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    const std::size_t start = out.size();
    auto written = tarn::text::write_component(header, out, protocol_number(p));
    if (written) written = tarn::text::write_component(footer, out, protocol_number(p));
    if (!written) out.resize(start);
    return written;
}

tarn::WriteResult PlayerInfoUpdatePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    const std::size_t start = out.size();
    auto written = write_entries(out, *this, p);
    if (!written) out.resize(start);
    return written;
}

// The name and properties are copied into the AddPlayer action before data is moved into
// add_player. Swapping these two steps would leave the action with an empty moved-from name.
// Latency is fixed at 1, and the legacy action is 0.
PlayerInfoUpdatePacket player_info_add(std::string name, tarn::Uuid uuid, std::vector<PlayerProperty> properties,
                                       std::uint8_t game_mode, bool listed) {
    AddPlayerData data;
    data.name = std::move(name);
    data.properties = std::move(properties);
    data.game_mode = game_mode;
    data.latency = 1;
    PlayerInfoEntry entry;
    entry.uuid = uuid;
    entry.entry_actions.emplace_back(player_info_action::AddPlayer{data});
    entry.entry_actions.emplace_back(player_info_action::UpdateListed{listed});
    entry.add_player = std::move(data);
    PlayerInfoUpdatePacket packet;
    packet.legacy_action = 0;
    packet.actions = PlayerInfoUpdatePacket::kAddPlayer | PlayerInfoUpdatePacket::kUpdateListed;
    packet.entries.push_back(std::move(entry));
    return packet;
}

}  // namespace minecraft_packets
