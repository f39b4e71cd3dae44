#pragma once
// Protocol versions at which the form of a field changes for several packets at once.

#include "minecraft_packets/protocol_version.hpp"

namespace minecraft_packets {

// Numbers and lengths written as VarInts instead of fixed-width values.
inline constexpr ProtocolVersion kVarIntFieldsVersion = ProtocolVersion::V1_8;
// Profile properties sent with the player's profile.
inline constexpr ProtocolVersion kProfilePropertiesVersion = ProtocolVersion::V1_19;
// Text components written as network NBT instead of JSON text.
inline constexpr ProtocolVersion kNbtComponentVersion = ProtocolVersion::V1_20_3;

}  // namespace minecraft_packets
