#pragma once
// The generated block data (src/generated/*.cpp, written by generator/generate.js).

#include <cstddef>
#include <cstdint>
#include <span>

namespace block_data::embedded {

// A zlib stream and the size of what it inflates to.
struct CompressedTable {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t inflated_size;
};

// Which mapping table a protocol number uses.
struct VersionTable {
    std::int32_t protocol;
    std::size_t table;
};

// The registry table: the blocks with their states, ids, flags and default states.
extern const CompressedTable registry_table;
extern const std::size_t registry_block_count;
// The number of internal ids, which is also the length of every mapping.
extern const std::size_t registry_state_count;

// The mapping tables. Each inflates to a VarInt count followed by that many big-endian 16-bit
// values, where each value is stored as its difference to the one before it (modulo 2^16, the
// first against 0); undoing that gives the protocol id of every internal id.
extern const std::span<const CompressedTable> mapping_tables;

// Sorted by protocol number; protocols without block data are absent.
extern const std::span<const VersionTable> version_tables;

}  // namespace block_data::embedded
