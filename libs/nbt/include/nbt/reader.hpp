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

// Reads the root tag (its name, when present, is dropped). Bytes after the root are ignored.
tarn::Result<NbtTag, NbtError> read_nbt_file(std::istream& file, NbtOptions options);
tarn::Result<NbtTag, NbtError> read_nbt_file(const std::filesystem::path& path, NbtOptions options);
tarn::Result<NbtTag, NbtError> read_nbt_bytes(std::span<const std::uint8_t> bytes, NbtOptions options);

}  // namespace nbt
