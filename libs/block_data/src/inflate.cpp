/*
 * Inflates one embedded zlib table into a buffer of its recorded size. It reports an error unless
 * zlib succeeds, fills that size exactly and consumes every input byte.
 */
#include "inflate.hpp"

#include <fmt/format.h>
#include <zlib.h>

namespace block_data::detail {

tarn::Result<std::vector<std::uint8_t>, tarn::BinutilsError> inflate_table(const embedded::CompressedTable& table) {
    std::vector<std::uint8_t> out(table.inflated_size);
    uLongf out_len = static_cast<uLongf>(out.size());
    uLong in_len = static_cast<uLong>(table.size);
    // uncompress2 overwrites out_len with the bytes produced and in_len with the bytes consumed.
    // The check below compares both against the recorded sizes, so short output or unused input is
    // rejected.
    int rc = uncompress2(out.data(), &out_len, table.data, &in_len);
    if (rc != Z_OK || out_len != out.size() || in_len != table.size) {
        // zError names the zlib failure code; otherwise the sizes differ and are reported.
        std::string why = rc != Z_OK ? zError(rc) : fmt::format("inflated to {} bytes, expected {}", out_len, out.size());
        return tarn::unexpected(tarn::BinutilsError::io(
            tarn::IoError{tarn::IoErrorKind::InvalidData, fmt::format("damaged embedded block data: {}", why)}));
    }
    return out;
}

}  // namespace block_data::detail
