#pragma once
// One zlib stream per direction and thread, reset for every frame. Each frame is compressed or
// inflated whole without suspending, so every connection served by a thread can share them;
// a connection itself holds no compressor state (a deflate stream alone is about 256 KiB).

#include <zlib.h>

#include <cstdint>

namespace net::detail {

z_stream& inflater();
// The compressor for `level` (-1 to 9; values outside are clamped).
z_stream& deflater(std::int32_t level);

}  // namespace net::detail
