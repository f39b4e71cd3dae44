#include "server_state/shared_frames.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vellorin::server_state {
namespace {

// What keeping a frame costs besides its bytes: the frame record, its counted reference and its
// entry in the look-up by content.
constexpr std::size_t kFrameOverhead = sizeof(net::EncodedFrame) + 96;
// A position of a sequence.
constexpr std::size_t kSlot = sizeof(std::shared_ptr<const net::EncodedFrame>);

// A look-up key for bytes: their size and both ends, enough to tell apart the frames of one
// sequence (a column's coordinates come first) and cheap for frames of megabytes. Bytes with the
// same key are told apart by comparing them.
std::uint64_t sampled_hash(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kEnds = 256;
    const auto text = [](std::span<const std::uint8_t> b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    const std::size_t n = std::min(bytes.size(), kEnds);
    return std::hash<std::string_view>{}(text(bytes.first(n))) ^
           (std::hash<std::string_view>{}(text(bytes.last(n))) << 1) ^ (bytes.size() * 0x9E3779B97F4A7C15ull);
}

// The bytes of a frame that is one piece: kept frames hold theirs in a block (as the tail, owned
// by the block), frames built for a connection in their own buffer.
std::span<const std::uint8_t> one_piece(const net::EncodedFrame& frame) {
    return frame.tail.empty() ? frame.head() : frame.tail;
}

bool same_bytes(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace

// Kept bytes, several frames to a block. A block of kBlockSize is aligned to its size and offered
// to the kernel for huge pages where it has them: the frames the first joins keep come to tens of
// megabytes, and touching them one small page at a time costs more than building them.
class SharedFrames::Block {
public:
    explicit Block(std::size_t size)
        : size_(size),
          aligned_(size % kBlockSize == 0),
          data_(static_cast<std::uint8_t*>(aligned_ ? ::operator new(size, std::align_val_t{kBlockSize})
                                                    : ::operator new(size))) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (aligned_) ::madvise(data_, size_, MADV_HUGEPAGE);
#endif
    }
    ~Block() {
        if (aligned_) ::operator delete(data_, std::align_val_t{kBlockSize});
        else ::operator delete(data_);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::size_t size() const noexcept { return size_; }
    std::uint8_t* data() noexcept { return data_; }

private:
    std::size_t size_;
    bool aligned_;
    std::uint8_t* data_;
};

SharedFrames::Sequence& SharedFrames::sequence(const Key& key) {
    std::lock_guard lock(mutex_);
    auto& sequence = sequences_[key];
    if (!sequence) sequence = std::make_unique<Sequence>();
    return *sequence;
}

std::shared_ptr<const net::EncodedFrame> SharedFrames::find(Sequence& sequence, std::size_t position) const {
    std::lock_guard lock(mutex_);
    return position < sequence.frames_.size() ? sequence.frames_[position] : nullptr;
}

std::shared_ptr<const net::EncodedFrame> SharedFrames::keep(Sequence& sequence, std::size_t position,
                                                            net::EncodedFrame frame, std::size_t* allowance) {
    std::lock_guard lock(mutex_);
    auto& slots = sequence.frames_;
    if (position < slots.size() && slots[position]) return slots[position];
    const std::size_t slots_cost = position < slots.size() ? 0 : (position + 1 - slots.size()) * kSlot;
    auto alone = [&] { return std::make_shared<const net::EncodedFrame>(std::move(frame)); };
    // What keeping it would cost is known before anything is done with its bytes: a frame that
    // cannot be kept costs no more than one built for this connection alone.
    if (held_ + slots_cost + kFrameOverhead > budget_) return alone();
    auto place = [&](std::shared_ptr<const net::EncodedFrame> kept) {
        if (slots_cost) slots.resize(position + 1);
        held_ += slots_cost;
        return slots[position] = std::move(kept);
    };

    // What the caller may still add.
    auto allowed = [&](std::size_t cost) {
        if (!allowance) return true;
        if (cost > *allowance) return false;
        *allowance -= cost;
        return true;
    };

    // Frames with a tail are small heads of bytes kept elsewhere: kept as they are.
    if (!frame.tail.empty()) {
        const std::size_t cost = frame.bytes.size() + kFrameOverhead;
        if (held_ + cost + slots_cost > budget_ || !allowed(cost)) return alone();
        frame.bytes.shrink_to_fit();
        held_ += cost;
        ++kept_;
        return place(alone());
    }

    // Bytes kept under another key (another version whose frames come out the same) are shared.
    const auto bytes = frame.head();
    const std::uint64_t hash = sampled_hash(bytes);
    auto [first, last] = by_content_.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (same_bytes(one_piece(*it->second), bytes)) return place(it->second);

    // Into the current block, or a new one as large as the blocks before it together (from
    // kFirstBlockSize up to kBlockSize, and within what room the budget has left), so that what
    // blocks hold beyond their frames stays small beside them.
    const std::size_t room = budget_ - held_ - slots_cost - kFrameOverhead;
    const bool new_block = !block_ || block_->size() - block_used_ < bytes.size();
    const std::size_t grown = std::clamp(blocks_size_, kFirstBlockSize, kBlockSize);
    const std::size_t block_size = new_block ? std::max(bytes.size(), std::min(grown, room)) : 0;
    if (block_size > room || !allowed(bytes.size() + kFrameOverhead)) return alone();
    if (new_block) {
        block_ = std::make_shared<Block>(block_size);
        block_used_ = 0;
        blocks_size_ += block_size;
        held_ += block_size;
    }
    std::uint8_t* at = block_->data() + block_used_;
    std::memcpy(at, bytes.data(), bytes.size());
    block_used_ += bytes.size();
    held_ += kFrameOverhead;
    ++kept_;
    net::EncodedFrame kept;
    kept.tail_owner = block_;
    kept.tail = std::span<const std::uint8_t>(at, bytes.size());
    auto made = std::make_shared<const net::EncodedFrame>(std::move(kept));
    by_content_.emplace(hash, made);
    return place(std::move(made));
}

namespace {

// A look-up key for a body and the compression it is framed with.
std::uint64_t alike_key(std::span<const std::uint8_t> body, const net::CompressionSettings& compression) {
    std::uint64_t h = sampled_hash(body);
    h ^= static_cast<std::uint64_t>(compression.threshold) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint64_t>(compression.level + 2) << 56;
    return h;
}

}  // namespace

std::shared_ptr<const net::EncodedFrame> SharedFrames::frame_alike(std::span<const std::uint8_t> body,
                                                                   const net::CompressionSettings& compression,
                                                                   std::size_t& work) {
    const std::uint64_t key = alike_key(body, compression);
    auto find = [&]() -> std::shared_ptr<const net::EncodedFrame> {
        auto [first, last] = alike_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            const Alike& a = it->second;
            if (a.compression == compression && a.body.size() == body.size() &&
                std::memcmp(a.body.data(), body.data(), body.size()) == 0)
                return a.frame;
        }
        return nullptr;
    };
    {
        std::lock_guard lock(mutex_);
        if (auto found = find()) return found;
    }
    net::EncodedFrame frame;
    const std::size_t body_start = net::begin_frame(frame.bytes);
    frame.bytes.insert(frame.bytes.end(), body.begin(), body.end());
    auto framed = net::end_frame(frame.bytes, body_start, compression);
    if (!framed) return nullptr;
    work += net::output_work(body.size(), !framed->tail_apart);
    frame.start = framed->offset;
    frame.bytes.shrink_to_fit();

    std::lock_guard lock(mutex_);
    if (auto found = find()) return found;
    auto made = std::make_shared<const net::EncodedFrame>(std::move(frame));
    const std::size_t cost = body.size() + made->bytes.capacity() + 2 * kFrameOverhead;
    if (held_ + cost > budget_) return made;
    held_ += cost;
    ++kept_;
    alike_.emplace(key, Alike{compression, std::vector<std::uint8_t>(body.begin(), body.end()), made});
    return made;
}

bool SharedFrames::first_notice(std::int32_t x, std::int32_t z) {
    std::lock_guard lock(mutex_);
    return noticed_.emplace(x, z).second;
}

bool SharedFrames::first_notice(std::string_view packet, std::string_view reason) {
    std::lock_guard lock(mutex_);
    return noticed_packets_.emplace(std::string(packet), std::string(reason)).second;
}

std::size_t SharedFrames::held_bytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t SharedFrames::kept_frames() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

}  // namespace vellorin::server_state
