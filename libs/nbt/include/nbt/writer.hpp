#pragma once
// The binary NBT writer and its network form per protocol version.
//
// Strings are written in the modified UTF-8 that clients read: U+0000 as C0 80 and a character
// outside the Basic Multilingual Plane as its two surrogates, each a 3-byte sequence; the
// 65,535-byte limit applies to that encoded length.

#include <cstdint>
#include <vector>

#include "nbt/error.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"

namespace nbt {

struct NbtOptions {
    bool nameless_root = false;  // the root tag has no name on the wire
    bool dynamic_lists = false;  // lists of mixed kinds are written as lists of wrapped compounds
    friend bool operator==(const NbtOptions&, const NbtOptions&) = default;
};

// The options of the network form: the root is named (with an empty name) up to 1.20 (763),
// nameless from 1.20.2 (764); lists of mixed kinds are allowed from 1.21.5 (770).
NbtOptions network_options(std::int32_t protocol) noexcept;

// Appends the root tag: its id, the empty name unless the root is nameless, its payload.
// On failure `out` is left as it was.
tarn::Result<void, NbtError> write_nbt(std::vector<std::uint8_t>& out, const NbtTag& root, NbtOptions options);

// Appends the root in the network form of the protocol. On failure the packet buffer is left
// unchanged and the result is the Nbt kind of WriteError.
tarn::Result<void, tarn::WriteError> write_network_nbt(const NbtTag& root, std::vector<std::uint8_t>& out,
                                                       std::int32_t protocol);

// The most bytes a String takes as written, in modified UTF-8: its length is 16-bit.
inline constexpr std::size_t kMaxStringBytes = 65535;

// The byte length of a text in modified UTF-8.
std::size_t modified_utf8_size(std::string_view text) noexcept;

// The bytes the payload of `tag` (without its id and name) takes as written, counted without
// writing or copying anything. A list of mixed kinds, which only the dynamic form writes (and
// then with wrapped elements), counts as if its elements were written bare: never more than any
// form writes. Texts and arrays past the writer's limits are counted all the same.
std::uint64_t payload_size(const NbtTag& tag) noexcept;

}  // namespace nbt
