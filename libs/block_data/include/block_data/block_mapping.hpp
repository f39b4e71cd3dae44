#pragma once
// Block mappings: for one protocol version (from 1.13), the protocol block-state id of every
// internal block-state id. Air maps to 0, every state that the version does not have maps to 1
// (stone, in every version), and each other protocol id of the version is the image of exactly
// one internal id.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"

namespace block_data {

// Indexed by internal block-state id.
using BlockMapping = std::vector<std::uint16_t>;

// A VarInt count, then that many big-endian unsigned 16-bit values.
tarn::Result<std::vector<std::uint16_t>, tarn::BinutilsError> read_u16_table(tarn::ByteReader& reader);

// Whether the protocol number has a block mapping: every version from 1.13 whose block data is
// embedded. Versions before 1.13, numbers that name no version, and versions whose block data
// was not published when the data was generated have none.
bool has_block_mapping(std::int32_t protocol) noexcept;

// The block mapping of a protocol version, decoded afresh into a new list: an empty optional when
// the version has none, or the decode error of damaged embedded data.
tarn::Result<std::optional<BlockMapping>, tarn::BinutilsError> load_block_mapping(std::int32_t protocol);

// As `load_block_mapping`, with a null pointer when the version has none, but the versions that
// share a table share one mapping, decoded on first use and kept for the rest of the run. Safe to
// call from any thread.
tarn::Result<std::shared_ptr<const BlockMapping>, tarn::BinutilsError> shared_block_mapping(std::int32_t protocol);

}  // namespace block_data
