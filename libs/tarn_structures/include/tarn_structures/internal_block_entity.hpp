#pragma once
// The block entities of the loaded world: signs, hanging signs, skulls and every other kind,
// each with its position relative to the schematic's first block and its data.

#include <cstdint>
#include <string>
#include <variant>

#include "nbt/tag.hpp"

namespace tarn::structures {

struct SignKind {
    friend bool operator==(const SignKind&, const SignKind&) = default;
};
struct HangingSignKind {
    friend bool operator==(const HangingSignKind&, const HangingSignKind&) = default;
};
// Any other namespaced identifier; never "minecraft:sign" or "minecraft:hanging_sign".
struct OtherKind {
    std::string identifier;
    friend bool operator==(const OtherKind&, const OtherKind&) = default;
};
using BlockEntityKind = std::variant<SignKind, HangingSignKind, OtherKind>;

// A sign's compound; the lines are NBT text components when `lines_are_components`, else JSON
// text in strings.
struct SignData {
    nbt::NbtTag compound;
    bool lines_are_components = false;
};
struct SkullData {
    nbt::NbtTag tag;
};
struct GenericData {
    nbt::NbtTag tag;
};
using BlockEntityData = std::variant<SignData, SkullData, GenericData>;

struct InternalBlockEntity {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    BlockEntityKind kind;
    BlockEntityData data;
};

}  // namespace tarn::structures
