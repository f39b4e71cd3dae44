#include "nbt/reader.hpp"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>

#include "mutf8.hpp"
#include "tarn_binutils/heap_block.hpp"

namespace nbt {

namespace {

template <class T>
using R = tarn::Result<T, NbtError>;

constexpr std::size_t kBufferSize = 8192;

NbtError short_input() {
    return NbtError::io(tarn::IoError{tarn::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
}

NbtError too_many_tags(std::uint64_t limit) {
    return NbtError::custom(fmt::format("NBT data holds more than {} tags, the reader's limit", limit));
}

NbtError too_much_memory(std::uint64_t limit) {
    return NbtError::custom(fmt::format("NBT data needs more than {} bytes of memory, the reader's limit", limit));
}

using tarn::heap_block;

// The heap bytes of a vector's room.
template <class V>
std::uint64_t room_bytes(const V& v) {
    return heap_block(std::uint64_t{v.capacity()} * sizeof(typename V::value_type));
}

// The heap bytes of a text (none while it sits in the text object itself).
std::uint64_t heap_bytes(const std::string& text) {
    const auto* object = reinterpret_cast<const char*>(&text);
    const bool in_object = text.data() >= object && text.data() < object + sizeof(std::string);
    return in_object ? 0 : heap_block(text.capacity() + 1);
}

// The memory one read holds, counted against its limit before it is allocated.
class HeldMemory {
public:
    explicit HeldMemory(std::uint64_t max) : max_(max) {}

    // Counts `n` more bytes; past the limit, fails and counts nothing.
    R<void> take(std::uint64_t n) {
        if (n > max_ - held_) return tarn::unexpected(too_much_memory(max_));
        held_ += n;
        return {};
    }
    void give(std::uint64_t n) noexcept { held_ -= n; }
    std::uint64_t max() const noexcept { return max_; }

private:
    std::uint64_t max_;
    std::uint64_t held_ = 0;
};

NbtError too_many_bytes(std::uint64_t limit) {
    return NbtError::custom(fmt::format("NBT data is longer than {} bytes, the reader's limit", limit));
}

NbtError os_error(int err) {
    return NbtError::io(tarn::IoError{tarn::IoErrorKind::Other, fmt::format("{} (os error {})", std::strerror(err), err)});
}

NbtError out_of_memory() { return NbtError::io(tarn::IoError{tarn::IoErrorKind::Other, "out of memory"}); }

// Where the bytes come from: a stream or a span.
class RawInput {
public:
    virtual ~RawInput() = default;
    // Up to `n` bytes; 0 at the end.
    virtual R<std::size_t> read(std::uint8_t* dst, std::size_t n) = 0;
};

class StreamInput final : public RawInput {
public:
    explicit StreamInput(std::istream& in) : in_(in) {}
    R<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
        if (!in_.good()) return std::size_t{0};
        errno = 0;
        in_.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
        if (in_.bad()) return tarn::unexpected(os_error(errno != 0 ? errno : EIO));
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::istream& in_;
};

class SpanInput final : public RawInput {
public:
    explicit SpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    R<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
        std::size_t k = std::min(n, bytes_.size() - pos_);
        if (k == 0) return k;
        std::memcpy(dst, bytes_.data() + pos_, k);
        pos_ += k;
        return k;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The chosen source: the raw bytes, or their zlib or gzip decompression.
class Source {
public:
    enum class Form { Plain, Zlib, Gzip };

    Source(RawInput& raw, std::uint64_t max_bytes, HeldMemory& memory) : raw_(raw), max_bytes_(max_bytes), memory_(memory) {}
    ~Source() {
        if (inflating_) inflateEnd(&zs_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // One read of the input decides the form.
    R<void> open() {
        TARN_TRY(fill());
        if (len_ >= 2 && buf_[0] == 0x1F && buf_[1] == 0x8B)
            form_ = Form::Gzip;
        else if (len_ >= 1 && buf_[0] == 0x78)
            form_ = Form::Zlib;
        else
            form_ = Form::Plain;
        if (form_ != Form::Plain) {
            std::memset(&zs_, 0, sizeof(zs_));
            zs_.zalloc = &Source::zlib_alloc;
            zs_.zfree = &Source::zlib_free;
            zs_.opaque = this;
            if (inflateInit2(&zs_, form_ == Form::Gzip ? 15 + 16 : 15) != Z_OK) return tarn::unexpected(memory_error());
            inflating_ = true;
            zs_.next_in = buf_.data();
            zs_.avail_in = static_cast<uInt>(len_);
        }
        return {};
    }

    // Whether `n` more bytes stay within the limit.
    bool can_take(std::uint64_t n) const noexcept { return n <= max_bytes_ - taken_; }
    std::uint64_t max_bytes() const noexcept { return max_bytes_; }

    // Exactly `n` bytes, or the short-input error.
    R<void> read_exact(std::uint8_t* dst, std::size_t n) {
        if (!can_take(n)) return tarn::unexpected(too_many_bytes(max_bytes_));
        taken_ += n;
        if (form_ == Form::Plain) {
            while (n > 0) {
                if (pos_ == len_) {
                    TARN_TRY(fill());
                    if (len_ == 0) return tarn::unexpected(short_input());
                }
                std::size_t k = std::min(n, len_ - pos_);
                std::memcpy(dst, buf_.data() + pos_, k);
                pos_ += k;
                dst += k;
                n -= k;
            }
            return {};
        }
        while (n > 0) {
            uInt chunk = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
            std::size_t got = TARN_TRY(inflate_some(dst, chunk));
            if (got == 0) return tarn::unexpected(short_input());
            dst += got;
            n -= got;
        }
        return {};
    }

    // Decompresses what is left of a compressed stream so that its trailer is checked.
    // The data itself is dropped; an input cut short at this point is not an error.
    R<void> finish() {
        if (form_ == Form::Plain) return {};
        std::array<std::uint8_t, kBufferSize> scratch;
        while (!stream_end_) {
            std::size_t got = TARN_TRY(inflate_some(scratch.data(), scratch.size()));
            if (got == 0) break;
            // What follows the root inflates too, and counts against the same limit.
            if (!can_take(got)) return tarn::unexpected(too_many_bytes(max_bytes_));
            taken_ += got;
        }
        return {};
    }

private:
    // zlib's state and window are the reader's buffers too, counted as they are allocated. Both
    // are freed together at the end of the read, so what they take is not given back before.
    static voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
        auto& self = *static_cast<Source*>(opaque);
        const std::uint64_t n = std::uint64_t{items} * size;
        if (!self.memory_.take(heap_block(n))) {
            self.past_memory_limit_ = true;
            return Z_NULL;
        }
        return std::malloc(static_cast<std::size_t>(n));
    }
    static void zlib_free(voidpf, voidpf p) { std::free(p); }

    NbtError memory_error() const { return past_memory_limit_ ? too_much_memory(memory_.max()) : out_of_memory(); }

    R<void> fill() {
        pos_ = 0;
        len_ = TARN_TRY(raw_.read(buf_.data(), buf_.size()));
        return {};
    }

    // Up to `n` decompressed bytes; 0 only at the end of the stream or of the input.
    R<std::size_t> inflate_some(std::uint8_t* dst, uInt n) {
        zs_.next_out = dst;
        zs_.avail_out = n;
        while (zs_.avail_out == n && !stream_end_) {
            if (zs_.avail_in == 0) {
                TARN_TRY(fill());
                if (len_ == 0) break;
                zs_.next_in = buf_.data();
                zs_.avail_in = static_cast<uInt>(len_);
            }
            int ret = inflate(&zs_, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                stream_end_ = true;
            } else if (ret == Z_OK || (ret == Z_BUF_ERROR && zs_.avail_in == 0)) {
                continue;
            } else if (ret == Z_MEM_ERROR) {
                return tarn::unexpected(memory_error());
            } else {
                return tarn::unexpected(corrupt());
            }
        }
        return static_cast<std::size_t>(n - zs_.avail_out);
    }

    NbtError corrupt() const {
        std::string_view msg = zs_.msg ? zs_.msg : "";
        const char* text = "corrupt deflate stream";
        if (form_ == Form::Gzip) {
            if (msg == "incorrect data check" || msg == "incorrect length check")
                text = "corrupt gzip stream does not have a matching checksum";
            else if (msg == "incorrect header check" || msg == "unknown compression method" ||
                     msg == "unknown header flags set" || msg == "header crc mismatch")
                text = "invalid gzip header";
        }
        return NbtError::io(tarn::IoError{tarn::IoErrorKind::InvalidInput, text});
    }

    RawInput& raw_;
    std::uint64_t max_bytes_;
    HeldMemory& memory_;
    bool past_memory_limit_ = false;  // zlib asked for memory past the limit
    std::uint64_t taken_ = 0;  // NBT bytes handed out so far
    std::array<std::uint8_t, kBufferSize> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    Form form_ = Form::Plain;
    z_stream zs_;
    bool inflating_ = false;
    bool stream_end_ = false;
};

class Reader {
public:
    Reader(Source& src, NbtOptions options, const ReadLimits& limits, HeldMemory& memory)
        : src_(src), options_(options), max_tags_(limits.max_tags), memory_(memory) {}

    R<NbtTag> root() {
        std::uint8_t id = TARN_TRY(u8());
        if (!options_.nameless_root) TARN_TRY(string());
        TARN_TRY(memory_.take(sizeof(NbtTag)));
        return payload(id);
    }

private:
    R<std::uint8_t> u8() {
        std::uint8_t b;
        TARN_TRY(src_.read_exact(&b, 1));
        return b;
    }

    template <class T>
    R<T> be() {
        std::uint8_t b[sizeof(T)];
        TARN_TRY(src_.read_exact(b, sizeof(T)));
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<decltype(v)>((v << 8) | b[i]);
        return static_cast<T>(v);
    }

    R<std::string> string() {
        std::uint16_t len = TARN_TRY(be<std::uint16_t>());
        if (len > scratch_.capacity()) TARN_TRY(replace_room(scratch_, len));
        scratch_.resize(len);
        TARN_TRY(src_.read_exact(scratch_.data(), len));
        // The text is no longer than its modified UTF-8, and a string reserves at most twice what
        // it is asked for: counted so before it is decoded, then as it is held.
        const std::uint64_t most = len == 0 ? 0 : heap_block(2 * std::uint64_t{len} + 1);
        TARN_TRY(memory_.take(most));
        std::string text;
        tarn::Utf8Error error;
        if (!detail::decode_modified_utf8(scratch_, text, error))
            return tarn::unexpected(NbtError::custom("UTF-8 error: " + error.message()));
        const std::uint64_t held = heap_bytes(text);
        if (held > most) TARN_TRY(memory_.take(held - most));
        memory_.give(most - std::min(most, held));
        return text;
    }

    // Gives `v` room for `room` elements, counted; the old room is given back once it is freed.
    template <class V>
    R<void> replace_room(V& v, std::size_t room) {
        const std::uint64_t old = room_bytes(v);
        TARN_TRY(memory_.take(heap_block(std::uint64_t{room} * sizeof(typename V::value_type))));
        v.reserve(room);
        memory_.give(old);
        return {};
    }

    // Counts the room of `total` elements and reserves it whole, so that it is held once, never
    // beside a smaller room its elements move from. A count announced by a short input takes
    // address space more than memory: the room's pages are written only as its elements arrive.
    template <class V>
    R<void> reserve_counted(V& v, std::size_t total) {
        TARN_TRY(memory_.take(heap_block(std::uint64_t{total} * sizeof(typename V::value_type))));
        v.reserve(total);
        return {};
    }

    // Counts `n` more tags against the limit.
    R<void> take_tags(std::uint64_t n) {
        if (n > max_tags_ - tags_) return tarn::unexpected(too_many_tags(max_tags_));
        tags_ += n;
        return {};
    }

    // Reads `count` big-endian values, a chunk at a time.
    template <class T>
    R<std::vector<T>> array(std::int32_t count) {
        std::vector<T> v;
        const std::size_t total = static_cast<std::size_t>(count);
        if (!src_.can_take(std::uint64_t{total} * sizeof(T))) return tarn::unexpected(too_many_bytes(src_.max_bytes()));
        TARN_TRY(reserve_counted(v, total));
        constexpr std::size_t kChunk = 65536 / sizeof(T);
        std::size_t done = 0;
        while (done < total) {
            std::size_t k = std::min(kChunk, total - done);
            v.resize(done + k);
            TARN_TRY(src_.read_exact(reinterpret_cast<std::uint8_t*>(v.data() + done), k * sizeof(T)));
            if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::little) {
                for (std::size_t i = done; i < done + k; ++i) {
                    using U = std::make_unsigned_t<T>;
                    v[i] = static_cast<T>(byteswap(static_cast<U>(v[i])));
                }
            }
            done += k;
        }
        return v;
    }

    template <class U>
    static U byteswap(U v) {
        U r = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            r = static_cast<U>((r << 8) | (v & 0xFF));
            v = static_cast<U>(v >> 8);
        }
        return r;
    }

    R<NbtTag> payload(std::uint8_t id);

    Source& src_;
    NbtOptions options_;
    std::uint64_t max_tags_;
    std::uint64_t tags_ = 0;  // tags read so far
    HeldMemory& memory_;      // the tags read so far, the buffers below and the source's
    int depth_ = 0;
    std::vector<std::uint8_t> scratch_;  // the bytes of the string being read
    // The entries of the compound being read at each depth, gathered before it is built with the
    // room of exactly their number (a compound grown entry by entry would hold up to
    // twice the room it needs). Each keeps its room for the next compound at its depth.
    std::vector<std::vector<NbtCompound::Entry>> pending_;
};

R<NbtTag> Reader::payload(std::uint8_t id) {
    TARN_TRY(take_tags(1));
    switch (id) {
        case 1: return NbtTag(TARN_TRY(be<std::int8_t>()));
        case 2: return NbtTag(TARN_TRY(be<std::int16_t>()));
        case 3: return NbtTag(TARN_TRY(be<std::int32_t>()));
        case 4: return NbtTag(TARN_TRY(be<std::int64_t>()));
        case 5: return NbtTag(std::bit_cast<float>(TARN_TRY(be<std::uint32_t>())));
        case 6: return NbtTag(std::bit_cast<double>(TARN_TRY(be<std::uint64_t>())));
        case 7: {
            std::int32_t count = TARN_TRY(be<std::int32_t>());
            if (count < 0) return tarn::unexpected(NbtError::custom("Invalid array length"));
            return NbtTag(TARN_TRY(array<std::uint8_t>(count)));
        }
        case 8: return NbtTag(TARN_TRY(string()));
        case 11: {
            std::int32_t count = TARN_TRY(be<std::int32_t>());
            if (count < 0) return tarn::unexpected(NbtError::custom("Invalid int array length"));
            return NbtTag(TARN_TRY(array<std::int32_t>(count)));
        }
        case 12: {
            std::int32_t count = TARN_TRY(be<std::int32_t>());
            if (count < 0) return tarn::unexpected(NbtError::custom("Invalid long array length"));
            return NbtTag(TARN_TRY(array<std::int64_t>(count)));
        }
        case 9:
        case 10: break;
        default: return tarn::unexpected(NbtError::invalid_tag_id(id));
    }
    if (depth_ >= kMaxReadDepth)
        return tarn::unexpected(NbtError::custom(fmt::format("NBT nested deeper than {} levels", kMaxReadDepth)));
    ++depth_;
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};

    if (id == 9) {
        std::uint8_t element = TARN_TRY(u8());
        std::int32_t count = TARN_TRY(be<std::int32_t>());
        if (count < 0) return tarn::unexpected(NbtError::custom("Invalid list length"));
        // Every element is a tag of its own: a list announcing more than the limit leaves fails at once.
        if (static_cast<std::uint64_t>(count) > max_tags_ - tags_) return tarn::unexpected(too_many_tags(max_tags_));
        // The elements' tags themselves; what each holds besides is counted as it is read.
        NbtList list;
        TARN_TRY(reserve_counted(list, static_cast<std::size_t>(count)));
        for (std::int32_t i = 0; i < count; ++i) {
            NbtTag e = TARN_TRY(payload(element));
            if (options_.dynamic_lists) {
                // A wrapped element: a compound of one entry under the empty name.
                if (auto* c = e.get_if<NbtCompound>(); c && c->size() == 1) {
                    if (NbtTag* inner = c->find("")) {
                        NbtTag value = std::move(*inner);
                        e = std::move(value);
                    }
                }
            }
            list.push_back(std::move(e));
        }
        return NbtTag(std::move(list));
    }

    // Empty: the last compound at this depth took its entries. Taken anew after each value, whose
    // compounds may have added depths (and so moved this one).
    const auto level = static_cast<std::size_t>(depth_ - 1);
    if (pending_.size() <= level) {
        if (level >= pending_.capacity()) TARN_TRY(replace_room(pending_, std::max<std::size_t>(8, 2 * (level + 1))));
        pending_.resize(level + 1);
    }
    for (;;) {
        std::uint8_t entry = TARN_TRY(u8());
        if (entry == 0) break;
        std::string name = TARN_TRY(string());
        NbtTag value = TARN_TRY(payload(entry));
        auto& pending = pending_[level];
        if (pending.size() == pending.capacity()) TARN_TRY(replace_room(pending, std::max<std::size_t>(4, 2 * pending.size())));
        pending.emplace_back(std::move(name), std::move(value));
    }
    // The compound: its entries and their name index, each in a block of its own.
    auto& pending = pending_[level];
    const std::size_t n = pending.size();
    const std::uint64_t index = NbtCompound::index_bytes(n);
    TARN_TRY(memory_.take(heap_block(std::uint64_t{n} * sizeof(NbtCompound::Entry)) + heap_block(index)));
    NbtCompound compound;
    compound.reserve(n);
    for (auto& [name, value] : pending) compound.insert(std::move(name), std::move(value));
    pending.clear();
    return NbtTag(std::move(compound));
}

R<NbtTag> read_from(RawInput& raw, NbtOptions options, ReadLimits limits) {
    HeldMemory memory(limits.max_memory);
    Source src(raw, limits.max_bytes, memory);
    TARN_TRY(src.open());
    Reader reader(src, options, limits, memory);
    NbtTag root = TARN_TRY(reader.root());
    TARN_TRY(src.finish());
    return root;
}

}  // namespace

tarn::Result<NbtTag, NbtError> read_nbt_file(std::istream& file, NbtOptions options, ReadLimits limits) {
    StreamInput in(file);
    return read_from(in, options, limits);
}

tarn::Result<NbtTag, NbtError> read_nbt_file(const std::filesystem::path& path, NbtOptions options,
                                             ReadLimits limits) {
    // Opened close-on-exec: a process the host starts does not inherit it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tarn::unexpected(os_error(errno != 0 ? errno : ENOENT));
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in | std::ios::binary);  // closes the descriptor
    std::istream file(&buffer);
    return read_nbt_file(file, options, limits);
}

tarn::Result<NbtTag, NbtError> read_nbt_bytes(std::span<const std::uint8_t> bytes, NbtOptions options,
                                              ReadLimits limits) {
    SpanInput in(bytes);
    return read_from(in, options, limits);
}

}  // namespace nbt
