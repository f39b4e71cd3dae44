/*
 * Maps packet kinds to wire ids per packet-id group, in both directions, using tables built at
 * compile time from rows of spans. Each row names a kind and spans of consecutive groups that
 * share one id. build_clientbound spreads the rows into a kind-by-group id table.
 * build_serverbound spreads them into a group-by-state-by-id table of kinds. Static assertions
 * reject rows whose spans collide, and at run time the two lookups only find the version's group
 * and index a table.
 */
#include "minecraft_packets/packet_ids.hpp"

#include "packet_id_groups.hpp"

namespace minecraft_packets {
namespace {

using K = PacketKind;
using enum ProtocolVersion;

// One run of groups (from the first to the last named, in group order) sharing an id.
struct IdSpan {
    // Both ends are heads from kGroupHeads, inclusive by group index, so {V1_20_2, V1_20_3} covers
    // groups 20 and 21. A version that is not a head maps to the Any index, 33. As from, that
    // leaves the span empty unless to also maps there; as to, it stretches the span through the
    // Any group.
    ProtocolVersion from = Any;
    ProtocolVersion to = Any;
    // Spans left out of a row's initialiser keep -1, and both builders skip them.
    std::int16_t id = -1;  // -1: unused slot
};

// One kind with up to 24 spans. TabList uses all 24, and a row with more fails to compile as
// having too many initialisers.
struct IdRow {
    PacketKind kind;
    IdSpan spans[24];
};

// Clientbound ids by kind. A group that a row does not name has no id for that kind; the
// Unsupported/Any group has only the two status replies.
constexpr IdRow kClientboundRows[] = {
    {K::StatusResponse, {{V1_7_2, V26_4, 0x00}, {Any, Any, 0x00}}},
    {K::PongResponse, {{V1_7_2, V26_4, 0x01}, {Any, Any, 0x01}}},
    {K::CustomQuery, {{V1_7_2, V26_4, 0x04}}},
    {K::LoginFinished, {{V1_21_2, V26_4, 0x02}}},
    {K::GameProfile, {{V1_7_2, V1_21, 0x02}}},
    {K::LoginDisconnect, {{V1_7_2, V26_4, 0x00}}},
    {K::LoginCompression, {{V1_8, V26_4, 0x03}}},
    {K::ConfigurationCustomPayload, {{V1_20_2, V1_20_3, 0x00}, {V1_20_5, V26_4, 0x01}}},
    {K::ClientboundKnownPacks, {{V1_20_5, V26_2, 0x0E}, {V26_3, V26_4, 0x0F}}},
    {K::RegistryData, {{V1_20_2, V1_20_3, 0x05}, {V1_20_5, V26_4, 0x07}}},
    {K::UpdateTags, {{V1_21, V26_2, 0x0D}, {V26_3, V26_4, 0x0E}}},
    {K::ConfigurationKeepAlive, {{V1_20_2, V1_20_3, 0x03}, {V1_20_5, V26_4, 0x04}}},
    {K::FinishConfiguration, {{V1_20_2, V1_20_3, 0x02}, {V1_20_5, V26_4, 0x03}}},
    {K::ConfigurationDisconnect, {{V1_20_2, V1_20_3, 0x01}, {V1_20_5, V26_4, 0x02}}},
    {K::JoinGame, {{V1_7_2, V1_8, 0x01}, {V1_9, V1_12_1, 0x23}, {V1_13, V1_14, 0x25}, {V1_15, V1_15, 0x26}, {V1_16, V1_16, 0x25}, {V1_16_2, V1_16_2, 0x24}, {V1_17, V1_18, 0x26}, {V1_19, V1_19, 0x23}, {V1_19_1, V1_19_1, 0x25}, {V1_19_3, V1_19_3, 0x24}, {V1_19_4, V1_20, 0x28}, {V1_20_2, V1_20_3, 0x29}, {V1_20_5, V1_21, 0x2B}, {V1_21_2, V1_21_4, 0x2C}, {V1_21_5, V1_21_6, 0x2B}, {V1_21_9, V1_21_9, 0x30}, {V26_1, V26_2, 0x31}, {V26_3, V26_3, 0x32}, {V26_4, V26_4, 0x33}}},
    {K::PlayerPosition, {{V1_7_2, V1_8, 0x08}, {V1_9, V1_12, 0x2E}, {V1_12_1, V1_12_1, 0x2F}, {V1_13, V1_13, 0x32}, {V1_14, V1_14, 0x35}, {V1_15, V1_15, 0x36}, {V1_16, V1_16, 0x35}, {V1_16_2, V1_16_2, 0x34}, {V1_17, V1_18, 0x38}, {V1_19, V1_19, 0x36}, {V1_19_1, V1_19_1, 0x39}, {V1_19_3, V1_19_3, 0x38}, {V1_19_4, V1_20, 0x3C}, {V1_20_2, V1_20_3, 0x3E}, {V1_20_5, V1_21, 0x40}, {V1_21_2, V1_21_4, 0x42}, {V1_21_5, V1_21_6, 0x41}, {V1_21_9, V1_21_9, 0x46}, {V26_1, V26_2, 0x48}, {V26_3, V26_3, 0x49}, {V26_4, V26_4, 0x4A}}},
    {K::SetDefaultSpawnPosition, {{V1_16_2, V1_16_2, 0x42}, {V1_17, V1_18, 0x4B}, {V1_19, V1_19, 0x4A}, {V1_19_1, V1_19_1, 0x4D}, {V1_19_3, V1_19_3, 0x4C}, {V1_19_4, V1_20, 0x50}, {V1_20_2, V1_20_2, 0x52}, {V1_20_3, V1_20_3, 0x54}, {V1_20_5, V1_21, 0x56}, {V1_21_2, V1_21_4, 0x5B}, {V1_21_5, V1_21_6, 0x5A}, {V1_21_9, V1_21_9, 0x5F}, {V26_1, V26_2, 0x61}, {V26_3, V26_3, 0x63}, {V26_4, V26_4, 0x64}}},
    {K::Commands, {{V1_13, V1_14, 0x11}, {V1_15, V1_15, 0x12}, {V1_16, V1_16, 0x11}, {V1_16_2, V1_16_2, 0x10}, {V1_17, V1_18, 0x12}, {V1_19, V1_19_1, 0x0F}, {V1_19_3, V1_19_3, 0x0E}, {V1_19_4, V1_20, 0x10}, {V1_20_2, V1_21_4, 0x11}, {V1_21_5, V26_3, 0x10}, {V26_4, V26_4, 0x11}}},
    {K::GameEvent, {{V1_20_3, V1_20_3, 0x20}, {V1_20_5, V1_21, 0x22}, {V1_21_2, V1_21_4, 0x23}, {V1_21_5, V1_21_6, 0x22}, {V1_21_9, V26_2, 0x26}, {V26_3, V26_3, 0x27}, {V26_4, V26_4, 0x28}}},
    {K::SetChunkCacheCenter, {{V1_14, V1_14, 0x40}, {V1_15, V1_15, 0x41}, {V1_16, V1_16_2, 0x40}, {V1_17, V1_18, 0x49}, {V1_19, V1_19, 0x48}, {V1_19_1, V1_19_1, 0x4B}, {V1_19_3, V1_19_3, 0x4A}, {V1_19_4, V1_20, 0x4E}, {V1_20_2, V1_20_2, 0x50}, {V1_20_3, V1_20_3, 0x52}, {V1_20_5, V1_21, 0x54}, {V1_21_2, V1_21_4, 0x58}, {V1_21_5, V1_21_6, 0x57}, {V1_21_9, V1_21_9, 0x5C}, {V26_1, V26_2, 0x5E}, {V26_3, V26_3, 0x60}, {V26_4, V26_4, 0x61}}},
    {K::LevelChunkWithLight, {{V1_13, V1_13, 0x22}, {V1_14, V1_14, 0x21}, {V1_15, V1_15, 0x22}, {V1_16, V1_16, 0x21}, {V1_16_2, V1_16_2, 0x20}, {V1_17, V1_18, 0x22}, {V1_19, V1_19, 0x1F}, {V1_19_1, V1_19_1, 0x21}, {V1_19_3, V1_19_3, 0x20}, {V1_19_4, V1_20, 0x24}, {V1_20_2, V1_20_3, 0x25}, {V1_20_5, V1_21, 0x27}, {V1_21_2, V1_21_4, 0x28}, {V1_21_5, V1_21_6, 0x27}, {V1_21_9, V1_21_9, 0x2C}, {V26_1, V26_2, 0x2D}, {V26_3, V26_3, 0x2E}, {V26_4, V26_4, 0x2F}}},
    {K::LightUpdate, {{V1_14, V1_14, 0x24}, {V1_15, V1_15, 0x25}, {V1_16, V1_16, 0x24}, {V1_16_2, V1_16_2, 0x23}, {V1_17, V1_17, 0x25}, {V1_21, V1_21, 0x2A}, {V1_21_2, V1_21_4, 0x2B}, {V1_21_5, V1_21_6, 0x2A}, {V1_21_9, V1_21_9, 0x2F}, {V26_1, V26_2, 0x30}, {V26_3, V26_3, 0x31}, {V26_4, V26_4, 0x32}}},
    {K::PlayCustomPayload, {{V1_13, V1_13, 0x19}, {V1_14, V1_14, 0x18}, {V1_15, V1_15, 0x19}, {V1_16, V1_16, 0x18}, {V1_16_2, V1_16_2, 0x17}, {V1_17, V1_18, 0x18}, {V1_19, V1_19, 0x15}, {V1_19_1, V1_19_1, 0x16}, {V1_19_3, V1_19_3, 0x15}, {V1_19_4, V1_20, 0x17}, {V1_20_2, V1_20_3, 0x18}, {V1_20_5, V1_21_4, 0x19}, {V1_21_5, V26_3, 0x18}, {V26_4, V26_4, 0x19}}},
    {K::SystemChat, {{V1_19, V1_19, 0x5F}, {V1_19_1, V1_19_1, 0x62}, {V1_19_3, V1_19_3, 0x60}, {V1_19_4, V1_20, 0x64}, {V1_20_2, V1_20_2, 0x67}, {V1_20_3, V1_20_3, 0x69}, {V1_20_5, V1_21, 0x6C}, {V1_21_2, V1_21_4, 0x73}, {V1_21_5, V1_21_6, 0x72}, {V1_21_9, V1_21_9, 0x77}, {V26_1, V26_2, 0x79}, {V26_3, V26_3, 0x7C}, {V26_4, V26_4, 0x7D}}},
    {K::LegacyChatMessage, {{V1_7_2, V1_8, 0x02}, {V1_9, V1_12_1, 0x0F}, {V1_13, V1_14, 0x0E}, {V1_15, V1_15, 0x0F}, {V1_16, V1_16_2, 0x0E}, {V1_17, V1_18, 0x0F}}},
    {K::PlayKeepAlive, {{V1_7_2, V1_8, 0x00}, {V1_9, V1_12_1, 0x1F}, {V1_13, V1_13, 0x21}, {V1_14, V1_14, 0x20}, {V1_15, V1_15, 0x21}, {V1_16, V1_16, 0x20}, {V1_16_2, V1_16_2, 0x1F}, {V1_17, V1_18, 0x21}, {V1_19, V1_19, 0x1E}, {V1_19_1, V1_19_1, 0x20}, {V1_19_3, V1_19_3, 0x1F}, {V1_19_4, V1_20, 0x23}, {V1_20_2, V1_20_3, 0x24}, {V1_20_5, V1_21, 0x26}, {V1_21_2, V1_21_4, 0x27}, {V1_21_5, V1_21_6, 0x26}, {V1_21_9, V1_21_9, 0x2B}, {V26_1, V26_2, 0x2C}, {V26_3, V26_3, 0x2D}, {V26_4, V26_4, 0x2E}}},
    {K::PlayDisconnect, {{V1_7_2, V1_8, 0x40}, {V1_9, V1_12_1, 0x1A}, {V1_13, V1_13, 0x1B}, {V1_14, V1_14, 0x1A}, {V1_15, V1_15, 0x1B}, {V1_16, V1_16, 0x1A}, {V1_16_2, V1_16_2, 0x19}, {V1_17, V1_18, 0x1A}, {V1_19, V1_19, 0x17}, {V1_19_1, V1_19_1, 0x19}, {V1_19_3, V1_19_3, 0x17}, {V1_19_4, V1_20, 0x1A}, {V1_20_2, V1_20_3, 0x1B}, {V1_20_5, V1_21_4, 0x1D}, {V1_21_5, V1_21_6, 0x1C}, {V1_21_9, V26_3, 0x20}, {V26_4, V26_4, 0x21}}},
    {K::SetTime, {{V1_7_2, V1_8, 0x03}, {V1_9, V1_11, 0x44}, {V1_12, V1_12, 0x46}, {V1_12_1, V1_12_1, 0x47}, {V1_13, V1_13, 0x4A}, {V1_14, V1_14, 0x4E}, {V1_15, V1_15, 0x4F}, {V1_16, V1_16_2, 0x4E}, {V1_17, V1_17, 0x58}, {V1_18, V1_19, 0x59}, {V1_19_1, V1_19_1, 0x5C}, {V1_19_3, V1_19_3, 0x5A}, {V1_19_4, V1_20, 0x5E}, {V1_20_2, V1_20_2, 0x60}, {V1_20_3, V1_20_3, 0x62}, {V1_20_5, V1_21, 0x64}, {V1_21_2, V1_21_4, 0x6B}, {V1_21_5, V1_21_6, 0x6A}, {V1_21_9, V1_21_9, 0x6F}, {V26_1, V26_2, 0x71}, {V26_3, V26_3, 0x73}, {V26_4, V26_4, 0x74}}},
    {K::TabList, {{V1_8, V1_8, 0x47}, {V1_9, V1_9, 0x48}, {V1_9_3, V1_11, 0x47}, {V1_12, V1_12, 0x49}, {V1_12_1, V1_12_1, 0x4A}, {V1_13, V1_13, 0x4E}, {V1_14, V1_14, 0x53}, {V1_15, V1_15, 0x54}, {V1_16, V1_16_2, 0x53}, {V1_17, V1_17, 0x5E}, {V1_18, V1_18, 0x5F}, {V1_19, V1_19, 0x60}, {V1_19_1, V1_19_1, 0x63}, {V1_19_3, V1_19_3, 0x61}, {V1_19_4, V1_20, 0x65}, {V1_20_2, V1_20_2, 0x68}, {V1_20_3, V1_20_3, 0x6A}, {V1_20_5, V1_21, 0x6D}, {V1_21_2, V1_21_4, 0x74}, {V1_21_5, V1_21_6, 0x73}, {V1_21_9, V1_21_9, 0x78}, {V26_1, V26_2, 0x7A}, {V26_3, V26_3, 0x7D}, {V26_4, V26_4, 0x7E}}},
    {K::PlayerInfoUpdate, {{V1_7_2, V1_8, 0x38}, {V1_9, V1_12, 0x2D}, {V1_12_1, V1_12_1, 0x2E}, {V1_13, V1_13, 0x30}, {V1_14, V1_14, 0x33}, {V1_15, V1_15, 0x34}, {V1_16, V1_16, 0x33}, {V1_16_2, V1_16_2, 0x32}, {V1_17, V1_18, 0x36}, {V1_19, V1_19, 0x34}, {V1_19_1, V1_19_1, 0x37}, {V1_19_3, V1_19_3, 0x36}, {V1_19_4, V1_20, 0x3A}, {V1_20_2, V1_20_3, 0x3C}, {V1_20_5, V1_21, 0x3E}, {V1_21_2, V1_21_4, 0x40}, {V1_21_5, V1_21_6, 0x3F}, {V1_21_9, V1_21_9, 0x44}, {V26_1, V26_2, 0x46}, {V26_3, V26_3, 0x47}, {V26_4, V26_4, 0x48}}},
    {K::SetEntityData, {{V1_7_2, V1_8, 0x1C}, {V1_9, V1_11, 0x39}, {V1_12, V1_12, 0x3B}, {V1_12_1, V1_12_1, 0x3C}, {V1_13, V1_13, 0x3F}, {V1_14, V1_14, 0x43}, {V1_15, V1_16_2, 0x44}, {V1_17, V1_19, 0x4D}, {V1_19_1, V1_19_1, 0x50}, {V1_19_3, V1_19_3, 0x4E}, {V1_19_4, V1_20, 0x52}, {V1_20_2, V1_20_2, 0x54}, {V1_20_3, V1_20_3, 0x56}, {V1_20_5, V1_21, 0x58}, {V1_21_2, V1_21_4, 0x5D}, {V1_21_5, V1_21_6, 0x5C}, {V1_21_9, V1_21_9, 0x61}, {V26_1, V26_2, 0x63}, {V26_3, V26_3, 0x65}, {V26_4, V26_4, 0x66}}},
    {K::BossEvent, {{V1_9, V1_14, 0x0C}, {V1_15, V1_15, 0x0D}, {V1_16, V1_16_2, 0x0C}, {V1_17, V1_18, 0x0D}, {V1_19, V1_19_3, 0x0A}, {V1_19_4, V1_20, 0x0B}, {V1_20_2, V1_21_4, 0x0A}, {V1_21_5, V26_3, 0x09}, {V26_4, V26_4, 0x0A}}},
    {K::SetTitleText, {{V1_17, V1_17, 0x59}, {V1_18, V1_19, 0x5A}, {V1_19_1, V1_19_1, 0x5D}, {V1_19_3, V1_19_3, 0x5B}, {V1_19_4, V1_20, 0x5F}, {V1_20_2, V1_20_2, 0x61}, {V1_20_3, V1_20_3, 0x63}, {V1_20_5, V1_21, 0x65}, {V1_21_2, V1_21_4, 0x6C}, {V1_21_5, V1_21_6, 0x6B}, {V1_21_9, V1_21_9, 0x70}, {V26_1, V26_2, 0x72}, {V26_3, V26_3, 0x74}, {V26_4, V26_4, 0x75}}},
    {K::SetTitlesAnimation, {{V1_17, V1_17, 0x5A}, {V1_18, V1_19, 0x5B}, {V1_19_1, V1_19_1, 0x5E}, {V1_19_3, V1_19_3, 0x5C}, {V1_19_4, V1_20, 0x60}, {V1_20_2, V1_20_2, 0x62}, {V1_20_3, V1_20_3, 0x64}, {V1_20_5, V1_21, 0x66}, {V1_21_2, V1_21_4, 0x6D}, {V1_21_5, V1_21_6, 0x6C}, {V1_21_9, V1_21_9, 0x71}, {V26_1, V26_2, 0x73}, {V26_3, V26_3, 0x75}, {V26_4, V26_4, 0x76}}},
    {K::SetSubtitleText, {{V1_17, V1_17, 0x57}, {V1_18, V1_19, 0x58}, {V1_19_1, V1_19_1, 0x5B}, {V1_19_3, V1_19_3, 0x59}, {V1_19_4, V1_20, 0x5D}, {V1_20_2, V1_20_2, 0x5F}, {V1_20_3, V1_20_3, 0x61}, {V1_20_5, V1_21, 0x63}, {V1_21_2, V1_21_4, 0x6A}, {V1_21_5, V1_21_6, 0x69}, {V1_21_9, V1_21_9, 0x6E}, {V26_1, V26_2, 0x70}, {V26_3, V26_3, 0x72}, {V26_4, V26_4, 0x73}}},
    {K::LegacySetTitle, {{V1_8, V1_11, 0x45}, {V1_12, V1_12, 0x47}, {V1_12_1, V1_12_1, 0x48}, {V1_13, V1_13, 0x4B}, {V1_14, V1_14, 0x4F}, {V1_15, V1_15, 0x50}, {V1_16, V1_16_2, 0x4F}}},
    {K::SetActionBarText, {{V1_17, V1_18, 0x41}, {V1_19, V1_19, 0x40}, {V1_19_1, V1_19_1, 0x43}, {V1_19_3, V1_19_3, 0x42}, {V1_19_4, V1_20, 0x46}, {V1_20_2, V1_20_2, 0x48}, {V1_20_3, V1_20_3, 0x4A}, {V1_20_5, V1_21, 0x4C}, {V1_21_2, V1_21_4, 0x51}, {V1_21_5, V1_21_6, 0x50}, {V1_21_9, V1_21_9, 0x55}, {V26_1, V26_2, 0x57}, {V26_3, V26_3, 0x59}, {V26_4, V26_4, 0x5A}}},
    {K::Transfer, {{V1_20_5, V1_21, 0x73}, {V1_21_2, V1_21_6, 0x7A}, {V1_21_9, V1_21_9, 0x7F}, {V26_1, V26_2, 0x81}, {V26_3, V26_3, 0x84}, {V26_4, V26_4, 0x85}}},
    {K::ClientboundPlayerAbilities, {{V1_7_2, V1_8, 0x39}, {V1_9, V1_12, 0x2B}, {V1_12_1, V1_12_1, 0x2C}, {V1_13, V1_13, 0x2E}, {V1_14, V1_14, 0x31}, {V1_15, V1_15, 0x32}, {V1_16, V1_16, 0x31}, {V1_16_2, V1_16_2, 0x30}, {V1_17, V1_18, 0x32}, {V1_19, V1_19, 0x2F}, {V1_19_1, V1_19_1, 0x31}, {V1_19_3, V1_19_3, 0x30}, {V1_19_4, V1_20, 0x34}, {V1_20_2, V1_20_3, 0x36}, {V1_20_5, V1_21, 0x38}, {V1_21_2, V1_21_4, 0x3A}, {V1_21_5, V1_21_6, 0x39}, {V1_21_9, V1_21_9, 0x3E}, {V26_1, V26_2, 0x40}, {V26_3, V26_3, 0x41}, {V26_4, V26_4, 0x42}}},
};

// Serverbound ids by kind; the state of each kind is in packet_kind_info. No other id is
// decoded in any state, and nothing at all in the transfer state.
constexpr IdRow kServerboundRows[] = {
    {K::Intention, {{V1_7_2, V26_4, 0x00}, {Any, Any, 0x00}}},
    {K::StatusRequest, {{V1_7_2, V26_4, 0x00}, {Any, Any, 0x00}}},
    {K::PingRequest, {{V1_7_2, V26_4, 0x01}, {Any, Any, 0x01}}},
    {K::Hello, {{V1_7_2, V26_4, 0x00}}},
    {K::CustomQueryAnswer, {{V1_7_2, V26_4, 0x02}}},
    {K::LoginAcknowledged, {{V1_7_2, V26_4, 0x03}}},
    {K::ServerboundFinishConfiguration, {{V1_20_2, V1_20_3, 0x02}, {V1_20_5, V26_4, 0x03}}},
    {K::ServerboundKnownPacks, {{V1_20_5, V26_4, 0x07}}},
    {K::ChatCommand, {{V1_19, V1_19, 0x03}, {V1_19_1, V1_21, 0x04}, {V1_21_2, V1_21_5, 0x05}, {V1_21_6, V1_21_9, 0x06}, {V26_1, V26_4, 0x07}}},
    {K::Chat, {{V1_7_2, V1_8, 0x01}, {V1_9, V1_11, 0x02}, {V1_12, V1_12, 0x03}, {V1_12_1, V1_13, 0x02}, {V1_14, V1_18, 0x03}, {V1_19, V1_19, 0x04}, {V1_19_1, V1_20_3, 0x05}, {V1_20_5, V1_21, 0x06}, {V1_21_2, V1_21_5, 0x07}, {V1_21_6, V1_21_9, 0x08}, {V26_1, V26_4, 0x09}}},
    {K::MovePlayerPos, {{V1_7_2, V1_8, 0x04}, {V1_9, V1_11, 0x0C}, {V1_12, V1_12, 0x0E}, {V1_12_1, V1_12_1, 0x0D}, {V1_13, V1_13, 0x10}, {V1_14, V1_15, 0x11}, {V1_16, V1_16_2, 0x12}, {V1_17, V1_18, 0x11}, {V1_19, V1_19, 0x13}, {V1_19_1, V1_19_1, 0x14}, {V1_19_3, V1_19_3, 0x13}, {V1_19_4, V1_20, 0x14}, {V1_20_2, V1_20_2, 0x16}, {V1_20_3, V1_20_3, 0x17}, {V1_20_5, V1_21, 0x1A}, {V1_21_2, V1_21_5, 0x1C}, {V1_21_6, V1_21_9, 0x1D}, {V26_1, V26_4, 0x1E}}},
    {K::MovePlayerPosRot, {{V1_7_2, V1_8, 0x06}, {V1_9, V1_11, 0x0D}, {V1_12, V1_12, 0x0F}, {V1_12_1, V1_12_1, 0x0E}, {V1_13, V1_13, 0x11}, {V1_14, V1_15, 0x12}, {V1_16, V1_16_2, 0x13}, {V1_17, V1_18, 0x12}, {V1_19, V1_19, 0x14}, {V1_19_1, V1_19_1, 0x15}, {V1_19_3, V1_19_3, 0x14}, {V1_19_4, V1_20, 0x15}, {V1_20_2, V1_20_2, 0x17}, {V1_20_3, V1_20_3, 0x18}, {V1_20_5, V1_21, 0x1B}, {V1_21_2, V1_21_5, 0x1D}, {V1_21_6, V1_21_9, 0x1E}, {V26_1, V26_4, 0x1F}}},
    {K::ServerboundPlayerAbilities, {{V1_7_2, V1_8, 0x13}, {V1_9, V1_11, 0x12}, {V1_12, V1_12_1, 0x13}, {V1_13, V1_13, 0x17}, {V1_14, V1_14, 0x19}, {V1_15, V1_15, 0x19}, {V1_16, V1_16_2, 0x1A}, {V1_17, V1_18, 0x19}, {V1_19, V1_19, 0x1B}, {V1_19_1, V1_19_1, 0x1C}, {V1_19_3, V1_19_3, 0x1B}, {V1_19_4, V1_20, 0x1C}, {V1_20_2, V1_20_2, 0x1F}, {V1_20_3, V1_20_3, 0x20}, {V1_20_5, V1_21, 0x23}, {V1_21_2, V1_21_2, 0x25}, {V1_21_4, V1_21_5, 0x26}, {V1_21_6, V1_21_9, 0x27}, {V26_1, V26_4, 0x28}}},
};

// ids[kind][group] holds the clientbound id, or -1 where the kind has none in that group.
struct ClientboundTable {
    std::int16_t ids[kPacketKindCount][kGroupCount];
    // Set when two spans of one kind cover the same group; checked by a static_assert.
    bool overlapping = false;
};

constexpr ClientboundTable build_clientbound() {
    ClientboundTable t{};
    // Every slot starts at -1, so kinds without a row here, such as Intention or Hello, have no
    // clientbound id.
    for (auto& row : t.ids)
        for (auto& id : row) id = -1;
    for (const IdRow& row : kClientboundRows) {
        for (const IdSpan& span : row.spans) {
            if (span.id < 0) continue;
            // Fills every group index from the first head to the last. For example, JoinGame's
            // {V1_9, V1_12_1, 0x23} fills groups 2 to 7.
            for (std::size_t g = group_index(span.from); g <= group_index(span.to); ++g) {
                auto& slot = t.ids[static_cast<std::size_t>(row.kind)][g];
                // Only repeats within one kind are caught. Different kinds may share an id in a
                // group, as StatusResponse and LoginDisconnect both use 0x00.
                if (slot >= 0) t.overlapping = true;
                slot = span.id;
            }
        }
    }
    return t;
}

// Kind + 1 by group, state and id; 0 when no kind has that id.
struct ServerboundTable {
    // Indexed by group, state and id. Every span id must be below 0x80, since a larger one would
    // index past the last dimension and fail constant evaluation.
    std::uint8_t kinds[kGroupCount][kConnectionStateCount][0x80];
    // Set when two spans, of one kind or of two, claim the same group, state and id.
    bool overlapping = false;
};

constexpr ServerboundTable build_serverbound() {
    // Zero-initialised, so every slot starts empty and overlapping starts false.
    ServerboundTable t{};
    for (const IdRow& row : kServerboundRows) {
        // The kind's state picks the plane. Intention, StatusRequest and Hello all use 0x00 across
        // the same groups, so the overlap check holds only if kind_state gives them different
        // states.
        auto state = static_cast<std::size_t>(kind_state(row.kind));
        for (const IdSpan& span : row.spans) {
            if (span.id < 0) continue;
            for (std::size_t g = group_index(span.from); g <= group_index(span.to); ++g) {
                auto& slot = t.kinds[g][state][span.id];
                if (slot != 0) t.overlapping = true;
                // Kind + 1 keeps 0 as the empty marker, so a kind's index must stay below 255 to
                // fit in the byte.
                slot = static_cast<std::uint8_t>(static_cast<std::size_t>(row.kind) + 1);
            }
        }
    }
    return t;
}

// Both tables are constant-initialised, so lookups need no setup at run time.
constexpr ClientboundTable kClientbound = build_clientbound();
constexpr ServerboundTable kServerbound = build_serverbound();
// Without these checks, a later span would silently overwrite an earlier one in the same slot.
static_assert(!kClientbound.overlapping, "a clientbound kind has two ids in one group");
static_assert(!kServerbound.overlapping, "two serverbound kinds share an id in one group");

}  // namespace

// Looks up a kind's id in the group of the given version. For a version in group V1_19_4, JoinGame
// gives 0x28. GameProfile gives nothing in any group after V1_21, where LoginFinished uses 0x02.
// The Any group has ids only for StatusResponse and PongResponse.
std::optional<std::uint32_t> clientbound_packet_id(PacketKind kind, ProtocolVersion version) noexcept {
    auto k = static_cast<std::size_t>(kind);
    // A kind value past the table yields no id instead of reading out of range.
    if (k >= kPacketKindCount) return std::nullopt;
    // group_index_of_version goes through the version's table row and yields at most
    // kAnyGroupIndex, which keeps the index in range.
    std::int16_t id = kClientbound.ids[k][group_index_of_version(version)];
    if (id < 0) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

// Reverses the serverbound table: the version's group, the state and the id select a slot holding
// kind + 1. For example, Chat's span {V1_12, V1_12, 0x03} fills group 6, so id 0x03 in Chat's
// state for a version in that group returns Chat. The Any group decodes only Intention,
// StatusRequest and PingRequest.
std::optional<PacketKind> serverbound_packet_kind(ProtocolVersion version, ConnectionState state,
                                                  std::uint8_t id) noexcept {
    auto s = static_cast<std::size_t>(state);
    // States past the table and ids of 0x80 or more have no entry. decode_packet relies on the id
    // bound when it reads the id as one byte.
    if (s >= kConnectionStateCount || id >= 0x80) return std::nullopt;
    std::uint8_t k = kServerbound.kinds[group_index_of_version(version)][s][id];
    // Zero is the empty marker left by zero-initialisation.
    if (k == 0) return std::nullopt;
    return static_cast<PacketKind>(k - 1);
}

}  // namespace minecraft_packets
