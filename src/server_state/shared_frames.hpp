#pragma once
// Frames that are the same for every connection of a protocol version and compression setting:
// the chunk columns and light updates of the join's spiral (the world is fixed and every join
// starts at the same spawn), the registry data and the like. Each is built, compressed where
// compression applies, on first need and then written for every later connection as it is,
// without encoding, compressing or copying it again.
//
// Frames are kept in sequences, by key and position; bytes identical to a frame kept before,
// under any key, are kept once, several frames to a block. What is kept stays for the run. The
// bytes kept are bounded by a budget: beyond it, frames are built per connection as they would be
// without sharing, and cost no more. One join adds at most an allowance to them. The budget is a
// constant rather than a setting: it bounds what sharing may cost, and within it sharing only
// ever saves work.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/frame_codec.hpp"

namespace vellorin::server_state {

// The most the shared frames may hold (their bytes, and what keeping them costs besides).
inline constexpr std::size_t kSharedFrameBudget = 64 * 1024 * 1024;
// The most one join's stream adds to them. Keeping a frame costs memory that the process has not
// touched before, which costs more than building the frame did: the first joins share that work
// (at view distance 32, uncompressed, sixteen of them fill the budget) instead of the first one
// doing all of it.
inline constexpr std::size_t kJoinKeepAllowance = 4 * 1024 * 1024;

class SharedFrames {
public:
    // Everything the frames of one sequence depend on but their position: which sequence it is,
    // the protocol version, the compression, the data encoded (`source`, which must outlive the
    // frames, or live for the run) and the sequence's own settings.
    struct Key {
        std::uint8_t kind = 0;
        std::int32_t protocol = 0;
        std::optional<net::CompressionSettings> compression;
        const void* source = nullptr;
        std::array<std::int64_t, 12> values{};

        auto tie() const {
            return std::tuple(kind, protocol, compression.has_value(), compression ? compression->threshold : 0,
                              compression ? compression->level : 0, source, values);
        }
        bool operator<(const Key& other) const { return tie() < other.tie(); }
    };

    // The frames of one key, by position.
    class Sequence {
    private:
        friend class SharedFrames;
        std::vector<std::shared_ptr<const net::EncodedFrame>> frames_;
    };

    explicit SharedFrames(std::size_t budget = kSharedFrameBudget, std::size_t join_allowance = kJoinKeepAllowance)
        : budget_(budget), join_allowance_(join_allowance) {}
    SharedFrames(const SharedFrames&) = delete;
    SharedFrames& operator=(const SharedFrames&) = delete;

    // The sequence of `key`, empty at first; it lives as long as this object.
    Sequence& sequence(const Key& key);

    // The frame kept at `position`, if any.
    std::shared_ptr<const net::EncodedFrame> find(Sequence& sequence, std::size_t position) const;

    // Keeps `frame` at `position` when the budget allows it (a frame with the same bytes kept
    // before is shared instead of a second copy), and returns the frame to write: the one kept,
    // the one found there already, or, beyond the budget, `frame` itself for this connection only.
    // With `allowance`, it is kept only when its bytes fit that too, and they are taken from it.
    // A frame that is not kept costs no more than building it did.
    std::shared_ptr<const net::EncodedFrame> keep(Sequence& sequence, std::size_t position, net::EncodedFrame frame,
                                                  std::size_t* allowance = nullptr);

    // The compressed frame of a packet body that many connections send alike (registry data,
    // tags, the login packet with its registry codec), found by its bytes: compressed once for
    // every connection that compresses with `compression`, and kept within the budget. Counts
    // the compressing in `work` when it happens here. Nothing when the frame cannot go out.
    std::shared_ptr<const net::EncodedFrame> frame_alike(std::span<const std::uint8_t> body,
                                                         const net::CompressionSettings& compression, std::size_t& work);

    // True only the first time a chunk column is named: what is said about a column is said once
    // for the run, not once per join.
    bool first_notice(std::int32_t x, std::int32_t z);
    // The same for a packet that cannot go out, named by its identifier and the reason.
    bool first_notice(std::string_view packet, std::string_view reason);

    // What the kept frames hold, as counted against the budget (their blocks whole), and how
    // many are kept.
    std::size_t held_bytes() const;
    std::size_t kept_frames() const;
    std::size_t budget() const noexcept { return budget_; }
    std::size_t join_allowance() const noexcept { return join_allowance_; }

private:
    class Block;
    // Kept frames' bytes go into blocks, the first of kFirstBlockSize, growing to kBlockSize.
    static constexpr std::size_t kFirstBlockSize = 64 * 1024;
    static constexpr std::size_t kBlockSize = 2 * 1024 * 1024;

    mutable std::mutex mutex_;
    const std::size_t budget_;
    const std::size_t join_allowance_;
    std::size_t held_ = 0;
    std::size_t kept_ = 0;
    std::map<Key, std::unique_ptr<Sequence>> sequences_;
    std::unordered_multimap<std::uint64_t, std::shared_ptr<const net::EncodedFrame>> by_content_;
    // The block kept frames' bytes go into, how much of it they take, and the size of every block.
    std::shared_ptr<Block> block_;
    std::size_t block_used_ = 0;
    std::size_t blocks_size_ = 0;
    // Frames of packets sent alike, by the bytes they were compressed from.
    struct Alike {
        net::CompressionSettings compression;
        std::vector<std::uint8_t> body;
        std::shared_ptr<const net::EncodedFrame> frame;
    };
    std::unordered_multimap<std::uint64_t, Alike> alike_;
    std::set<std::pair<std::int32_t, std::int32_t>> noticed_;
    std::set<std::pair<std::string, std::string>, std::less<>> noticed_packets_;
};

}  // namespace vellorin::server_state
