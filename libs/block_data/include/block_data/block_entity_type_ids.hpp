#pragma once
// Block-entity type ids: the number by which a chunk packet names a block entity's type (from
// 1.18), its position in the version's block-entity type registry. A block entity whose type is
// not in its version's map is not sent at all, for every version.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace block_data {

struct BlockEntityType {
    std::string_view identifier;  // "minecraft:" and the type name
    std::int32_t id;
};

// One version's map from identifier to type id; the ids are 0 to size() - 1.
class BlockEntityTypeIds {
public:
    constexpr BlockEntityTypeIds(std::span<const BlockEntityType> by_id, std::span<const BlockEntityType> by_name) noexcept
        : by_id_(by_id), by_name_(by_name) {}

    // The id of a full identifier ("minecraft:chest"); none for a type the version lacks.
    std::optional<std::int32_t> find(std::string_view identifier) const noexcept;
    std::size_t size() const noexcept { return by_id_.size(); }
    // Every entry, in id order.
    std::span<const BlockEntityType> entries() const noexcept { return by_id_; }

private:
    std::span<const BlockEntityType> by_id_;
    std::span<const BlockEntityType> by_name_;
};

// The map of a protocol number. Built once for the whole run; cannot fail. Versions before 1.14
// and numbers outside every range get the newest list, so that the types they know pass and a
// bed's block entity (which they cannot take) does not.
const BlockEntityTypeIds& block_entity_type_ids(std::int32_t protocol) noexcept;

}  // namespace block_data
