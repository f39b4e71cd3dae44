#pragma once

#include <cstdint>
#include <vector>

#include "embedded_tables.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"

namespace block_data::detail {

// Inflates an embedded table; damaged data gives an I/O error.
tarn::Result<std::vector<std::uint8_t>, tarn::BinutilsError> inflate_table(const embedded::CompressedTable& table);

}  // namespace block_data::detail
