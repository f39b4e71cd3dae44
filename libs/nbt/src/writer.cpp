/*
 * Turns an NBT tag tree into its binary form, appended to a caller's byte vector. write_nbt writes
 * the root's kind byte and, unless the options ask for a nameless root, an empty name, then hands
 * the root to write_payload. write_payload dispatches on the tag's variant and recurses through
 * write_list and compound entries, with strings going through write_string. Errors travel back up
 * through TARN_TRY, and write_nbt cuts the vector back to its starting length so no partial tag
 * stays behind. payload_size counts a tag's payload bytes without writing them, and
 * network_options turns a protocol number into the two option flags.
 */
#include "nbt/writer.hpp"

#include "mutf8.hpp"
#include "tarn_binutils/writers.hpp"

namespace nbt {

namespace {

// 1.20.2: the first protocol with a nameless network root.
constexpr std::int32_t kNamelessRootProtocol = 764;
// 1.21.5: the first protocol whose clients read lists of mixed kinds.
constexpr std::int32_t kDynamicListsProtocol = 770;

constexpr std::size_t kMaxCount = 0x7FFFFFFF;

using Out = std::vector<std::uint8_t>;
using R = tarn::Result<void, NbtError>;

// The length is checked before the cast to 16 bits, so a longer string is refused rather than
// given a truncated prefix.
R write_string(Out& out, std::string_view s) {
    // Text that is already valid modified UTF-8 is copied byte for byte; anything else is measured
    // first, because the length prefix goes ahead of the converted bytes.
    if (detail::utf8_is_modified_utf8(s)) {
        if (s.size() > kMaxStringBytes) return tarn::unexpected(NbtError::custom("String too large (exceeds 65535 bytes)"));
        tarn::write_u16(out, static_cast<std::uint16_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        return {};
    }
    std::size_t n = modified_utf8_size(s);
    if (n > kMaxStringBytes) return tarn::unexpected(NbtError::custom("String too large (exceeds 65535 bytes)"));
    tarn::write_u16(out, static_cast<std::uint16_t>(n));
    detail::append_modified_utf8(out, s);
    return {};
}

template <class T>
R write_array(Out& out, const std::vector<T>& values, const char* too_large) {
    // The count is written as a signed 32-bit number, so anything above kMaxCount is refused
    // before the cast.
    if (values.size() > kMaxCount) return tarn::unexpected(NbtError::custom(too_large));
    tarn::write_i32(out, static_cast<std::int32_t>(values.size()));
    // Single-byte elements have no byte order, so they are copied as they are.
    if constexpr (sizeof(T) == 1) {
        out.insert(out.end(), values.begin(), values.end());
    } else {
        // The vector is grown once, and each element is then written most significant byte first
        // through the unsigned type, which keeps the shifts defined: an int16 of -1 becomes 0xFFFF
        // and is written as FF FF.
        std::size_t at = out.size();
        out.resize(at + values.size() * sizeof(T));
        std::uint8_t* p = out.data() + at;
        for (T v : values) {
            auto u = static_cast<std::make_unsigned_t<T>>(v);
            for (std::size_t k = 0; k < sizeof(T); ++k) *p++ = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - k)));
        }
    }
    return {};
}

// Declared ahead because lists and compounds recurse back into it.
R write_payload(Out& out, const NbtTag& tag, const NbtOptions& options);

R write_list(Out& out, const NbtList& list, const NbtOptions& options) {
    if (list.empty()) {
        // An empty list is written as kind 0 followed by a zero count, whatever the options say.
        out.insert(out.end(), {0, 0, 0, 0, 0});
        return {};
    }
    if (list.size() > kMaxCount) return tarn::unexpected(NbtError::custom("List too large"));
    // The list counts as homogeneous only when every element shares the first one's kind, and the
    // scan stops at the first mismatch.
    const std::uint8_t first = list.front().id();
    bool homogeneous = true;
    for (const auto& e : list)
        if (e.id() != first) {
            homogeneous = false;
            break;
        }
    // Only the shared kind is written, once, so each element contributes its payload alone.
    if (homogeneous) {
        out.push_back(first);
        tarn::write_i32(out, static_cast<std::int32_t>(list.size()));
        for (const auto& e : list) TARN_TRY(write_payload(out, e, options));
        return {};
    }
    // When this fails, write_nbt discards whatever bytes the enclosing tags have already written.
    if (!options.dynamic_lists)
        return tarn::unexpected(NbtError::custom(
            "Heterogeneous lists are not supported in binary NBT unless dynamic_lists option is enabled"));
    // A mixed list is declared as a list of compounds. Compound elements are written as they
    // stand.
    out.push_back(static_cast<std::uint8_t>(TagKind::Compound));
    tarn::write_i32(out, static_cast<std::int32_t>(list.size()));
    for (const auto& e : list) {
        if (e.kind() == TagKind::Compound) {
            TARN_TRY(write_payload(out, e, options));
        } else {
            // Wrapped as a compound with one entry under the empty name.
            out.push_back(e.id());
            // These two zero bytes are the 16-bit length of the empty name.
            out.push_back(0);
            out.push_back(0);
            TARN_TRY(write_payload(out, e, options));
            // This is the end byte that closes the one-entry wrapper compound.
            out.push_back(0);
        }
    }
    return {};
}

R write_payload(Out& out, const NbtTag& tag, const NbtOptions& options) {
    // The scalar branches fall through to the shared success return, while the other branches
    // return their own helper's result.
    return std::visit(
        [&](const auto& v) -> R {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int8_t>) {
                tarn::write_i8(out, v);
            } else if constexpr (std::is_same_v<T, std::int16_t>) {
                tarn::write_i16(out, v);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                tarn::write_i32(out, v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                tarn::write_i64(out, v);
            } else if constexpr (std::is_same_v<T, float>) {
                tarn::write_f32(out, v);
            } else if constexpr (std::is_same_v<T, double>) {
                tarn::write_f64(out, v);
            } else if constexpr (std::is_same_v<T, ByteArray>) {
                return write_array(out, v, "ByteArray too large");
            } else if constexpr (std::is_same_v<T, IntArray>) {
                return write_array(out, v, "IntArray too large");
            } else if constexpr (std::is_same_v<T, LongArray>) {
                return write_array(out, v, "LongArray too large");
            } else if constexpr (std::is_same_v<T, std::string>) {
                return write_string(out, v);
            } else if constexpr (std::is_same_v<T, NbtList>) {
                return write_list(out, v, options);
            } else {
                static_assert(std::is_same_v<T, NbtCompound>);
                // Each entry is written as its kind byte, its name and its payload, in the
                // compound's iteration order, and a 0 byte closes the compound.
                for (const auto& [name, value] : v) {
                    out.push_back(value.id());
                    TARN_TRY(write_string(out, name));
                    TARN_TRY(write_payload(out, value, options));
                }
                out.push_back(0);
            }
            return {};
        },
        tag.value());
}

}  // namespace

std::size_t modified_utf8_size(std::string_view text) noexcept { return detail::modified_utf8_length(text); }

// Sizes are summed in 64 bits. A compound holding only {"a": byte 1} counts 1 end byte plus 3
// (kind and name length) plus 1 name byte plus 1 payload byte, which makes 6.
std::uint64_t payload_size(const NbtTag& tag) noexcept {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T>) {
                return sizeof(T);
            } else if constexpr (std::is_same_v<T, ByteArray> || std::is_same_v<T, IntArray> ||
                                 std::is_same_v<T, LongArray>) {
                // An IntArray of three elements counts 4 + 3 × 4 = 16.
                return 4 + std::uint64_t{v.size()} * sizeof(typename T::value_type);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return 2 + std::uint64_t{modified_utf8_size(v)};
            } else if constexpr (std::is_same_v<T, NbtList>) {
                std::uint64_t size = 5;  // the element kind and the count
                for (const auto& e : v) size += payload_size(e);
                return size;
            } else {
                static_assert(std::is_same_v<T, NbtCompound>);
                std::uint64_t size = 1;  // the end byte
                for (const auto& [name, value] : v) size += 3 + std::uint64_t{modified_utf8_size(name)} + payload_size(value);
                return size;
            }
        },
        tag.value());
}

NbtOptions network_options(std::int32_t protocol) noexcept {
    // For example, protocol 765 gives a nameless root but no dynamic lists.
    return NbtOptions{protocol >= kNamelessRootProtocol, protocol >= kDynamicListsProtocol};
}

tarn::Result<void, NbtError> write_nbt(Out& out, const NbtTag& root, NbtOptions options) {
    // The starting length is kept so that a failure at any depth truncates only this tag's bytes
    // and leaves the caller's earlier bytes in place.
    const std::size_t start = out.size();
    out.push_back(root.id());
    if (!options.nameless_root) {
        // A named root gets an empty name, written as a zero 16-bit length.
        out.push_back(0);
        out.push_back(0);
    }
    auto r = write_payload(out, root, options);
    if (!r) out.resize(start);
    return r;
}

tarn::Result<void, tarn::WriteError> write_network_nbt(const NbtTag& root, Out& out, std::int32_t protocol) {
    // Written in place and cut back on failure: the packet buffer never keeps a partial tag.
    if (!write_nbt(out, root, network_options(protocol))) return tarn::unexpected(tarn::WriteError::nbt());
    return {};
}

}  // namespace nbt
