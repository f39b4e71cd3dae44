#pragma once
// The binary NBT reader. The input may be plain, zlib- or gzip-compressed; the form is chosen by
// its first bytes. Strings are read as modified UTF-8 (plain 4-byte UTF-8 sequences are taken
// as they are) and come back as UTF-8.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>

#include "nbt/error.hpp"
#include "nbt/tag.hpp"
#include "nbt/writer.hpp"
#include "tarn_binutils/result.hpp"

namespace nbt {

// Lists and Compounds nested deeper than this fail instead of exhausting the stack.
inline constexpr int kMaxReadDepth = 512;

// The total work one read may do. Files come from anyone, and a few kilobytes of compressed
// input can announce billions of tags or bytes; the defaults lie far above any real schematic
// (whose block data is one array and whose palette and block entities are thousands of tags).
struct ReadLimits {
    std::uint64_t max_tags = std::uint64_t{1} << 24;   // tags of every kind, list elements included
    std::uint64_t max_bytes = std::uint64_t{1} << 30;  // bytes of NBT read, after decompression
    // Bytes of memory the read holds at once: every tag, its text or array, a compound's names and
    // name index, and the reader's own buffers (zlib's among them), each block as the allocator
    // holds it (tarn::heap_block: its bytes and an 8-byte header rounded up to 16, at least 32
    // bytes, or from 128 KiB the whole pages it may be mapped in). A list or array is held once,
    // in room reserved whole when its length arrives, so one may take all that the limit leaves;
    // the room's pages are written only as its elements arrive, so a short input announcing a
    // long array takes address space rather than memory. A tag takes more memory than its bytes
    // on the wire (a one-byte array in a list 5 bytes there, 72 here), so the bytes alone do not
    // bound it.
    std::uint64_t max_memory = std::uint64_t{768} << 20;
};

// Reads the root tag (its name, when present, is dropped). Bytes after the root are ignored.
// A read that would pass a limit fails with a message naming it, before the excess is allocated.
tarn::Result<NbtTag, NbtError> read_nbt_file(std::istream& file, NbtOptions options, ReadLimits limits = {});
tarn::Result<NbtTag, NbtError> read_nbt_file(const std::filesystem::path& path, NbtOptions options,
                                             ReadLimits limits = {});
tarn::Result<NbtTag, NbtError> read_nbt_bytes(std::span<const std::uint8_t> bytes, NbtOptions options,
                                              ReadLimits limits = {});

}  // namespace nbt
