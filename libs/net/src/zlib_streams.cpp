/*
 * Keeps one zlib inflate stream and up to eleven deflate streams for each thread, one per
 * compression level, each created on first use and then reused, so callers reset a stream rather
 * than set one up. A setup failure throws bad_alloc.
 */
#include "zlib_streams.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace net::detail {

namespace {

struct Inflater {
    z_stream zs{};
    Inflater() {
        // Window bits of 15 give the zlib format with the largest window.
        if (inflateInit2(&zs, 15) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&zs); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

struct Deflater {
    z_stream zs{};
    explicit Deflater(int level) {
        if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&zs); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

z_stream& inflater() {
    // Created on the thread's first call and ended when the thread exits.
    thread_local Inflater instance;
    return instance.zs;
}

z_stream& deflater(std::int32_t level) {
    // Slot 0 is zlib's default level (-1), slots 1 to 10 the levels 0 to 9.
    thread_local std::array<std::unique_ptr<Deflater>, 11> instances;
    int clamped = std::clamp<std::int32_t>(level, -1, 9);
    auto& slot = instances[static_cast<std::size_t>(clamped + 1)];
    // Only levels actually requested on this thread get a deflater.
    if (!slot) slot = std::make_unique<Deflater>(clamped);
    return slot->zs;
}

}  // namespace net::detail
