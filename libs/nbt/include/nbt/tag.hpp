#pragma once
// NbtTag: an NBT value of one of twelve kinds. There is no End kind: the byte 0 only ends a
// Compound, or types an empty List, on the wire.

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nbt {

// The tag ids of the wire format.
enum class TagKind : std::uint8_t {
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    ByteArray = 7,
    String = 8,
    List = 9,
    Compound = 10,
    IntArray = 11,
    LongArray = 12,
};

class NbtTag;
using ByteArray = std::vector<std::uint8_t>;
using IntArray = std::vector<std::int32_t>;
using LongArray = std::vector<std::int64_t>;
// A List holds its elements only; its element type is derived when it is written.
using NbtList = std::vector<NbtTag>;

// An ordered map from names to tags. Entries keep the order of their first insertion;
// inserting under a present name replaces the value in place.
class NbtCompound {
public:
    using Entry = std::pair<std::string, NbtTag>;
    using const_iterator = std::vector<Entry>::const_iterator;

    NbtCompound() = default;
    NbtCompound(std::initializer_list<Entry> entries);
    NbtCompound(const NbtCompound& other);
    NbtCompound(NbtCompound&&) noexcept = default;
    NbtCompound& operator=(const NbtCompound& other);
    NbtCompound& operator=(NbtCompound&&) noexcept = default;
    ~NbtCompound() = default;

    // Inserts or replaces; returns the stored value (valid until the next insertion).
    NbtTag& insert(std::string name, NbtTag value);
    // Chained building: compound.with("a", x).with("b", y).
    NbtCompound& with(std::string name, NbtTag value) &;
    NbtCompound&& with(std::string name, NbtTag value) &&;

    const NbtTag* find(std::string_view name) const;
    NbtTag* find(std::string_view name);
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    bool erase(std::string_view name);
    // Takes the entry out and moves the last entry into its place (the other entries keep
    // their order). Nothing when the name is absent.
    std::optional<NbtTag> swap_remove(std::string_view name);

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    // Room for `n` entries, and for their names in the index when they will need one: inserting
    // up to `n` entries then allocates nothing more. The index always has room for the entries
    // present, however small `n`.
    void reserve(std::size_t n);
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // Calls `f(name, value)` for the entries in order, the value open to change (or to be moved
    // out) and the name not, until `f` returns false; gives false then, else true. `f` must not
    // add or remove entries of this compound.
    template <class F>
    bool visit_entries(F&& f);
    // Moves every entry out, leaving the compound empty.
    std::vector<Entry> release() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    friend bool operator==(const NbtCompound& a, const NbtCompound& b);

    // Compounds up to this size are searched linearly; larger ones keep a name index.
    static constexpr std::size_t kIndexThreshold = 16;
    // The heap bytes of the name index of a compound of `entries` entries built at once (a copy's,
    // or one reserved for them): none up to kIndexThreshold, else a table of 4-byte slots at most
    // half full and its size.
    static std::size_t index_bytes(std::size_t entries) noexcept;

private:
    // The entry named `name`, or -1; then, with an index, `free_slot` receives the slot where the
    // name's probe ended, which a new entry of that name takes.
    std::ptrdiff_t position(std::string_view name, std::size_t* free_slot = nullptr) const;
    // A table sized for `room` entries, or for the present ones where they are more (none up to
    // kIndexThreshold), holding the present ones.
    void rebuild_index(std::size_t room);
    void rebuild_index();  // for the present entries
    void index_entry(std::size_t i) noexcept;

    std::vector<Entry> entries_;
    // The name index: an open-addressed table whose size is a power of two, held in element 0,
    // followed by the slots, each empty (0) or an entry's position + 1; a name's first slot comes
    // from its keyed hash, then the next ones in turn. It keeps no names of its own: a slot's name
    // is its entry's, so a large compound's names cost their bytes once.
    std::unique_ptr<std::uint32_t[]> index_;
};

class NbtTag {
public:
    // Alternatives in tag-id order: index + 1 is the tag id.
    using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double, ByteArray,
                               std::string, NbtList, NbtCompound, IntArray, LongArray>;

    template <class T>
    static constexpr bool is_alternative =
        std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
        std::is_same_v<T, std::int64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
        std::is_same_v<T, ByteArray> || std::is_same_v<T, std::string> || std::is_same_v<T, NbtList> ||
        std::is_same_v<T, NbtCompound> || std::is_same_v<T, IntArray> || std::is_same_v<T, LongArray>;

    // An empty Compound.
    NbtTag() : value_(std::in_place_type<NbtCompound>) {}
    // From a value of exactly one of the twelve held types.
    template <class T>
        requires is_alternative<std::remove_cvref_t<T>>
    NbtTag(T&& v) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(v)) {}
    NbtTag(const char* s) : value_(std::in_place_type<std::string>, s) {}
    NbtTag(std::string_view s) : value_(std::in_place_type<std::string>, s) {}

    TagKind kind() const noexcept { return static_cast<TagKind>(value_.index() + 1); }
    std::uint8_t id() const noexcept { return static_cast<std::uint8_t>(value_.index() + 1); }

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value_); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value_); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&value_); }
    template <class T>
    const T& get() const { assert(is<T>()); return *std::get_if<T>(&value_); }
    template <class T>
    T& get() { assert(is<T>()); return *std::get_if<T>(&value_); }

    const Value& value() const noexcept { return value_; }
    Value& value() noexcept { return value_; }

    friend bool operator==(const NbtTag& a, const NbtTag& b) { return a.value_ == b.value_; }

private:
    Value value_;
};

// Typed constructors, for call sites where the C++ type of a literal would be ambiguous.
inline NbtTag byte_tag(std::int8_t v) { return NbtTag(v); }
inline NbtTag bool_tag(bool v) { return NbtTag(static_cast<std::int8_t>(v ? 1 : 0)); }
inline NbtTag short_tag(std::int16_t v) { return NbtTag(v); }
inline NbtTag int_tag(std::int32_t v) { return NbtTag(v); }
inline NbtTag long_tag(std::int64_t v) { return NbtTag(v); }
inline NbtTag float_tag(float v) { return NbtTag(v); }
inline NbtTag double_tag(double v) { return NbtTag(v); }
inline NbtTag string_tag(std::string v) { return NbtTag(std::move(v)); }
inline NbtTag byte_array_tag(ByteArray v) { return NbtTag(std::move(v)); }
inline NbtTag int_array_tag(IntArray v) { return NbtTag(std::move(v)); }
inline NbtTag long_array_tag(LongArray v) { return NbtTag(std::move(v)); }
inline NbtTag list_tag(NbtList v) { return NbtTag(std::move(v)); }
inline NbtTag compound_tag(NbtCompound v) { return NbtTag(std::move(v)); }

// ---- NbtCompound members that need the complete NbtTag (inside the class body it is not) ----

inline NbtCompound::NbtCompound(std::initializer_list<Entry> entries) {
    reserve(entries.size());
    for (const auto& e : entries) insert(e.first, e.second);
}

inline bool operator==(const NbtCompound& a, const NbtCompound& b) { return a.entries_ == b.entries_; }

inline std::size_t NbtCompound::size() const noexcept { return entries_.size(); }
inline bool NbtCompound::empty() const noexcept { return entries_.empty(); }
inline NbtCompound::const_iterator NbtCompound::begin() const noexcept { return entries_.begin(); }
inline NbtCompound::const_iterator NbtCompound::end() const noexcept { return entries_.end(); }

inline std::vector<NbtCompound::Entry> NbtCompound::release() noexcept {
    index_.reset();
    return std::move(entries_);
}

inline NbtCompound& NbtCompound::with(std::string name, NbtTag value) & {
    insert(std::move(name), std::move(value));
    return *this;
}

inline NbtCompound&& NbtCompound::with(std::string name, NbtTag value) && {
    insert(std::move(name), std::move(value));
    return std::move(*this);
}

template <class F>
bool NbtCompound::visit_entries(F&& f) {
    for (auto& entry : entries_)
        if (!f(std::as_const(entry.first), entry.second)) return false;
    return true;
}

inline const NbtTag* NbtCompound::find(std::string_view name) const {
    auto i = position(name);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

inline NbtTag* NbtCompound::find(std::string_view name) {
    auto i = position(name);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

}  // namespace nbt
