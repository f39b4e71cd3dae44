#pragma once
// The layout of the generated registry tables (generated/registry_tables.cpp). Rows refer to each
// other by index; documents are slices of one pool of network NBT.

#include "minecraft_packets/protocol_version.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace minecraft_packets::registry_tables {

struct Slice {
    std::uint32_t offset;
    std::uint32_t size;
};

struct EntryRow {
    std::string_view id;
    std::uint32_t offset;
    std::uint32_t size;
};

// A registry (or a tag registry): its rows are [first, first + count) of the entry (tag) rows.
struct RegistryRow {
    std::string_view id;
    std::uint32_t first;
    std::uint32_t count;
};

// The registries (tag registries) of one version key.
struct ListRow {
    ProtocolVersion key;
    std::uint32_t first;
    std::uint32_t count;
};

struct TagRow {
    std::string_view name;
    std::uint32_t first_id;
    std::uint32_t id_count;
};

struct DocumentRow {
    ProtocolVersion key;
    std::uint32_t offset;
    std::uint32_t size;
};

// Overworld, the end, the nether.
struct DimensionDocumentsRow {
    ProtocolVersion key;
    Slice documents[3];
};

struct Tables {
    std::span<const std::uint8_t> pool;
    std::span<const EntryRow> entries;
    std::span<const RegistryRow> registries;
    std::span<const ListRow> registry_lists;
    std::span<const std::int32_t> tag_ids;
    std::span<const TagRow> tags;
    std::span<const RegistryRow> tag_registries;
    std::span<const ListRow> tag_lists;
    std::span<const DocumentRow> codecs;
    std::span<const DimensionDocumentsRow> dimension_documents;
};

const Tables& tables() noexcept;

}  // namespace minecraft_packets::registry_tables
