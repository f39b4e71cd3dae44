// What loading a schematic allocates, measured: every operator new of this test program is
// counted (tarn_binutils/testing/counted_new.hpp), and the tests compare the peak of what was
// held at once with what the file or the volume accounts for. A small compressed file must not make the loader hold more than its
// decompressed content, and the build must never hold more than its own estimate.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "nbt/writer.hpp"
#include "tarn_binutils/testing/counted_new.hpp"
#include "tarn_binutils/testing/silence_log.hpp"
#include "tarn_structures/testing/deflate.hpp"
#include "tarn_structures/testing/mixed_volume.hpp"
#include "tarn_structures/testing/schematic_file.hpp"
#include "tarn_structures/world_loading.hpp"

namespace tarn::structures {
namespace {

using nbt::NbtCompound;
using nbt::NbtTag;
namespace fs = std::filesystem;

using tarn::testing::peak_while;

class MemoryBoundTest : public ::testing::Test {
protected:
    fs::path dir_ = fs::temp_directory_path() / ("memory_bound_test_" + std::to_string(::getpid()));
    void SetUp() override {
        tarn::log::silence();
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `root` gzip-compressed; `plain_size` receives its decompressed size.
    fs::path write(const std::string& name, const NbtTag& root, std::size_t* plain_size = nullptr) {
        std::vector<std::uint8_t> plain;
        EXPECT_TRUE(nbt::write_nbt(plain, root, nbt::NbtOptions{}));
        if (plain_size) *plain_size = plain.size();
        const auto packed = testing::deflated(plain, 31, Z_BEST_COMPRESSION);
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
        return path;
    }

    // The most loading the cube with `key` set to `value` holds at once beyond what loading the
    // cube alone holds; `loads` says whether that load succeeds, `plain_size` receives the
    // file's decompressed size.
    std::int64_t peak_beyond_the_cube(const char* key, const NbtTag& value, bool loads = true, std::size_t* plain_size = nullptr);

private:
    std::optional<std::int64_t> cube_peak_;
};

std::int64_t MemoryBoundTest::peak_beyond_the_cube(const char* key, const NbtTag& value, bool loads, std::size_t* plain_size) {
    if (!cube_peak_) {
        auto path = write("cube.schem", NbtTag(testing::stone_cube_keys()));
        cube_peak_ = peak_while([&] { EXPECT_TRUE(load_world(path)); });
    }
    auto keys = testing::stone_cube_keys();
    keys.insert(key, value);
    auto path = write("bulk.schem", NbtTag(std::move(keys)), plain_size);
    const auto peak = peak_while([&] {
        auto world = load_world(path);
        EXPECT_EQ(world.has_value(), loads) << (world ? std::string() : world.error().message());
    });
    return peak - *cube_peak_;
}

// Bulk that a file may carry beyond its volume (surplus block data, entities, biomes) costs the
// loader no more than holding it once as read, never a decoded or converted copy of it.
TEST_F(MemoryBoundTest, BulkBeyondTheVolumeIsHeldOnlyAsRead) {
    constexpr std::size_t kBulk = 8 << 20;
    struct Case {
        const char* what;
        const char* key;
        NbtTag value;
    };
    const std::vector<Case> cases = {
        {"surplus block data", "BlockData", NbtTag(nbt::ByteArray(kBulk, 1))},
        {"surplus block data as a LongArray of bytes", "BlockData", NbtTag(nbt::LongArray(kBulk / 8, 1))},
        {"entities as a LongArray", "Entities", NbtTag(nbt::LongArray(kBulk / 8, 7))},
        {"biome data", "BiomeData", NbtTag(nbt::ByteArray(kBulk, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t plain_size = 0;
        const auto extra = peak_beyond_the_cube(c.key, c.value, true, &plain_size);
        // The bulk as read (an array is held once, in room reserved whole), and nothing made from it.
        EXPECT_LE(extra, static_cast<std::int64_t>(plain_size + (1 << 20))) << "bulk " << plain_size;
    }
}

// What the loader takes from the file's tree it moves, never copies while the tree holds the
// original: a block entity's data, palette keys, a text it refuses as too long for a name or an
// id, a list it reads and drops. Each costs about its own size as read (an array or list is held
// once, in room reserved whole), not twice or three times (a list grown by doubling holds three
// times its elements at its last growth when their count is just past a power of two).
TEST_F(MemoryBoundTest, ValuesReadFromTheFileAreMovedNotCopied) {
    constexpr std::size_t kBulk = 8 << 20;
    const auto entity = [](NbtTag id, NbtCompound data) {
        data.insert("Pos", NbtTag(nbt::IntArray{1, 1, 1}));
        data.insert("Id", std::move(id));
        return NbtTag(nbt::NbtList{NbtTag(std::move(data))});
    };
    NbtCompound long_keys{{"minecraft:stone", nbt::int_tag(1)}};
    constexpr std::size_t kKeyBytes = 32 << 10;
    for (int i = 0; i < static_cast<int>(kBulk / kKeyBytes); ++i)
        long_keys.insert(fmt::format("minecraft:stone[{}", i) + std::string(kKeyBytes - 24, 'a') + "]", nbt::int_tag(i + 2));
    constexpr std::size_t kListSize = (1 << 17) + 1;  // just past a power of two, where doubling overshoots most
    struct Case {
        const char* what;
        const char* key;
        NbtTag value;
        std::size_t bulk;  // what the value takes in the tree
        bool loads;
    };
    const std::vector<Case> cases = {
        {"a block entity's data", "BlockEntities",
         entity(NbtTag("minecraft:chest"), NbtCompound{{"Items", NbtTag(nbt::ByteArray(kBulk, 1))}}), kBulk, true},
        {"a block entity id as long as the data", "BlockEntities", entity(NbtTag(nbt::ByteArray(kBulk, 'a')), {}), kBulk, false},
        {"a metadata name as long as the data", "Metadata", NbtTag(NbtCompound{{"Name", NbtTag(nbt::ByteArray(kBulk, 'a'))}}), kBulk,
         false},
        {"palette keys of 32 KiB", "Palette", NbtTag(long_keys), kBulk, true},
        {"an unused list of bytes", "Unused", NbtTag(nbt::NbtList(kListSize, nbt::byte_tag(0))), kListSize * sizeof(NbtTag), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LE(peak_beyond_the_cube(c.key, c.value, c.loads), static_cast<std::int64_t>(c.bulk + (1 << 20)))
            << "bulk " << c.bulk;
    }
}

// Block entities piled on one position, many small ones or a few large ones: loading them holds,
// beyond the file's tree as read, no more than the positions it compares (16 bytes an element),
// never a converted copy of the list beside the read one; the world keeps only the last of them.
TEST_F(MemoryBoundTest, BlockEntitiesAtOnePositionCostTheirReadAndAreNotKept) {
    const auto list_of = [](std::size_t count, const char* id, NbtCompound data) {
        data.insert("Pos", NbtTag(nbt::IntArray{0, 0, 0}));
        data.insert("Id", NbtTag(id));
        return NbtTag(nbt::NbtList(count, NbtTag(std::move(data))));
    };
    const NbtTag line(R"({"text":")" + std::string(2000 - 11, 'a') + R"("})");
    const NbtTag face(NbtCompound{{"messages", NbtTag(nbt::NbtList(4, line))}});
    struct Case {
        const char* what;
        std::size_t count;
        NbtTag list;
    };
    constexpr std::size_t kChests = (1 << 15) + 1;  // just past a power of two, where doubling overshoots most
    const std::vector<Case> cases = {
        {"chests of a position and an id", kChests, list_of(kChests, "minecraft:chest", {})},
        {"signs of eight lines of 2,000 characters", 64,
         list_of(64, "minecraft:sign", {{"front_text", face}, {"back_text", face}})},
    };
    auto registry = block_data::decode_block_state_registry();
    ASSERT_TRUE(registry);
    // One block: its world is small beside the list.
    auto block = testing::stone_cube_keys();
    for (const char* size : {"Width", "Height", "Length"}) block.insert(size, nbt::short_tag(1));
    block.insert("BlockData", NbtTag(nbt::ByteArray{1}));
    // The most loading `list` beside the block holds at once beyond the tree as read, and what its
    // world holds.
    const auto load = [&](const NbtTag* list, std::int64_t& peak, std::int64_t& held) {
        const auto start = tarn::testing::held_bytes();
        NbtCompound keys = block;
        if (list) keys.insert("BlockEntities", *list);
        NbtTag root(std::move(keys));
        std::optional<World> world;
        peak = peak_while([&] {
            auto loaded = loaded_schematic_from(std::move(root), *registry);
            ASSERT_TRUE(loaded) << loaded.error().message();
            auto built = build_world(std::move(*loaded));
            ASSERT_TRUE(built) << built.error().message();
            world = std::move(*built);
        });
        held = tarn::testing::held_bytes() - start;
        if (world && list) EXPECT_EQ(world->column_block_entities(0, 0).size(), 1u);
    };
    std::int64_t block_peak = 0, block_held = 0;
    load(nullptr, block_peak, block_held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t peak = 0, held = 0;
        load(&c.list, peak, held);
        EXPECT_LE(peak, block_peak + static_cast<std::int64_t>(16 * c.count) + (16 << 10)) << block_peak;
        // One block entity of the list, whichever its size, and nothing else of it.
        EXPECT_LE(held, block_held + (20 << 10)) << block_held;
    }
}

// Palette indices cost by the entries present: an index near 2^20 (the largest accepted) or one of
// 2^31 - 1 (refused) adds no more than a small one.
TEST_F(MemoryBoundTest, PaletteIndicesCostByTheEntriesPresent) {
    std::vector<std::int64_t> peaks;
    for (std::int32_t index : {2, (1 << 20) - 1, 1 << 30, 2147483647}) {
        SCOPED_TRACE(index);
        auto keys = testing::stone_cube_keys();
        keys.insert("PaletteMax", nbt::int_tag(2147483647));
        keys.insert("Palette", NbtTag(NbtCompound{{"minecraft:air", nbt::int_tag(0)}, {"minecraft:stone", nbt::int_tag(index)}}));
        auto path = write("palette.schem", NbtTag(std::move(keys)));
        peaks.push_back(peak_while([&] {
            auto world = load_world(path);
            ASSERT_TRUE(world) << world.error().message();
        }));
    }
    for (auto p : peaks) EXPECT_LE(p, peaks[0] + (64 << 10)) << peaks[0];
}

// What the build holds at its peak stays within its estimate, for volumes that push each part:
// paletted and direct sections, light sources everywhere, shadows everywhere, block entities.
TEST_F(MemoryBoundTest, TheBuildStaysWithinItsEstimate) {
    using block_data::BlockStateInfo;
    auto volume = [](std::int32_t w, std::int32_t h, std::int32_t l, auto&& block) {
        LoadedSchematic s;
        s.width = w;
        s.height = h;
        s.length = l;
        s.default_state = {0, 0x10};
        for (std::uint16_t id = 0; id < 600; ++id)
            s.palette.push_back(BlockStateInfo{id, static_cast<std::uint8_t>(id % 3 == 0 ? 0x10 | (id % 16) : id % 16)});
        s.blocks.resize(static_cast<std::size_t>(std::int64_t{w} * h * l));
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t z = 0; z < l; ++z)
                for (std::int64_t x = 0; x < w; ++x) s.blocks[static_cast<std::size_t>((y * l + z) * w + x)] = block(x, y, z);
        return s;
    };
    struct Case {
        const char* what;
        LoadedSchematic schematic;
    };
    std::vector<Case> cases;
    cases.push_back({"direct sections", volume(64, 48, 64, [](auto x, auto y, auto z) {
                         return static_cast<std::int32_t>(testing::hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                                                        static_cast<std::uint32_t>(z)) % 600);
                     })});
    cases.push_back({"emitting blocks that stop sky light everywhere", volume(64, 48, 64, [](auto, auto, auto) { return 15; })});
    cases.push_back({"transparent emitters beside dark air", volume(64, 48, 64, [](auto x, auto, auto z) { return (x + z) % 2 ? 3 * 5 : 1; })});
    cases.push_back({"a roof over every other column", volume(64, 48, 64, [](auto x, auto y, auto) { return y == 47 && x % 2 ? 1 : 0; })});
    cases.push_back({"the mixed volume", testing::mixed_schematic(96, 64, 96)});
    cases.push_back({"block data for half the height", [&] {
                         auto s = volume(48, 64, 48, [](auto, auto, auto) { return 5; });
                         s.blocks.resize(s.blocks.size() / 2);
                         return s;
                     }()});
    auto with_entities = volume(32, 16, 32, [](auto, auto, auto) { return 0; });
    for (std::int32_t i = 0; i < 2000; ++i)
        with_entities.block_entities.push_back(InternalBlockEntity{
            i % 32, 0, (i / 32) % 32, OtherKind{"minecraft:a_rather_long_identifier"},
            GenericData{NbtTag(NbtCompound{{"Items", NbtTag(nbt::ByteArray(500, 1))}, {"CustomName", NbtTag(std::string(40, 'n'))}})}});
    cases.push_back({"block entities", with_entities});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto copied_estimate = estimate_world_build_memory(c.schematic, true);
        const auto copied = peak_while([&] { ASSERT_TRUE(build_world(c.schematic)); });
        EXPECT_LE(copied, static_cast<std::int64_t>(copied_estimate));
        const auto estimate = estimate_world_build_memory(c.schematic);
        const auto moved = peak_while([&] { ASSERT_TRUE(build_world(std::move(c.schematic))); });
        EXPECT_LE(moved, static_cast<std::int64_t>(estimate));
        // An estimate, not a guess: within a few times what is held, besides every worker's
        // buffers (a small volume keeps few of the workers busy).
        EXPECT_LE(estimate, 3 * static_cast<std::uint64_t>(moved) + (3 << 20)) << moved;
    }
}

}  // namespace
}  // namespace tarn::structures
