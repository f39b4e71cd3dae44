/*
 * Compresses the whole input in a single Z_FINISH call into one buffer sized up front, then trims
 * it to what was written.
 */
#pragma once
// Compressing a test's schematic bytes: gzip (window bits 31) or zlib (15).

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tarn::structures::testing {

inline std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& in, int window_bits,
                                          int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound's worst case for this input, plus 32 spare bytes, so one Z_FINISH
    // call has room to finish the stream.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out counts the compressed bytes written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace tarn::structures::testing
