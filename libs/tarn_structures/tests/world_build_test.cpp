#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "tarn_binutils/testing/capture_log.hpp"
#include "tarn_structures/light.hpp"
#include "tarn_structures/worker_pool.hpp"
#include "tarn_structures/world_loading.hpp"

namespace tarn::structures {
namespace {

using block_data::BlockStateInfo;

constexpr BlockStateInfo kAir{0, 0x10};
constexpr BlockStateInfo kStone{1, 0x00};

LoadedSchematic schematic_of(std::int32_t w, std::int32_t h, std::int32_t l) {
    LoadedSchematic s;
    s.width = w;
    s.height = h;
    s.length = l;
    s.palette = {kAir, kStone};
    s.blocks.assign(static_cast<std::size_t>(std::int64_t{w} * h * l), 1);
    s.default_state = kAir;
    return s;
}

InternalBlockEntity entity_at(std::int32_t x, std::int32_t y, std::int32_t z, std::string id) {
    return InternalBlockEntity{x, y, z, OtherKind{std::move(id)}, GenericData{nbt::NbtTag(nbt::NbtCompound{})}};
}

TEST(WorldBuildTest, CountsColumnsSectionsAndLightArrays) {
    struct Case {
        std::int32_t w, h, l;
        std::int32_t wc, hs, lc;
    };
    for (auto c : {Case{16, 16, 16, 1, 1, 1}, Case{17, 1, 1, 2, 1, 1}, Case{0, 5, 5, 0, 1, 1}, Case{5, 5, 0, 1, 1, 0},
                   Case{20, 0, 33, 2, 0, 3}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.l);
        auto world = build_world(schematic_of(c.w, c.h, c.l));
        ASSERT_TRUE(world) << world.error().message();
        EXPECT_EQ(world->width_chunks, c.wc);
        EXPECT_EQ(world->height_sections, c.hs);
        EXPECT_EQ(world->length_chunks, c.lc);
        const auto columns = static_cast<std::size_t>(c.wc * c.lc);
        EXPECT_EQ(world->sections.size(), columns * static_cast<std::size_t>(c.hs));
        ASSERT_EQ(world->sky_light.size(), columns);
        ASSERT_EQ(world->block_light.size(), columns);
        ASSERT_EQ(world->block_entities.size(), columns);
        for (std::size_t a = 0; a < columns; ++a) {
            EXPECT_EQ(world->sky_light[a].size(), static_cast<std::size_t>(c.hs));
            EXPECT_EQ(world->block_light[a].size(), static_cast<std::size_t>(c.hs));
        }
        EXPECT_FALSE(world->has_column(c.wc, 0));
        EXPECT_FALSE(world->has_column(0, -1));
    }
}

TEST(WorldBuildTest, SeventeenBlocksWideHasAirBeyond) {
    auto world = build_world(schematic_of(17, 1, 1));
    ASSERT_TRUE(world);
    const auto& first = std::get<PalettedSection>(*world->section(0, 0, 0));
    EXPECT_EQ(first.palette, (std::vector<std::uint16_t>{1, 0}));
    const auto& second = std::get<PalettedSection>(*world->section(1, 0, 0));
    EXPECT_EQ(second.palette, (std::vector<std::uint16_t>{1, 0}));
    // The margin is air and receives light like air.
    EXPECT_EQ(light_at(world->column_sky_light(1, 0)[0], 5, 0, 0), 15);
    EXPECT_EQ(light_at(world->column_sky_light(1, 0)[0], 0, 0, 0), 0);
}

TEST(WorldBuildTest, BlockEntitiesGoToTheirColumnsInOrder) {
    auto s = schematic_of(16, 4, 40);
    s.block_entities.push_back(entity_at(3, 1, 20, "a:first"));
    s.block_entities.push_back(entity_at(-1, 1, 2, "a:negative_x"));
    s.block_entities.push_back(entity_at(16, 1, 2, "a:past_width"));
    s.block_entities.push_back(entity_at(0, 0, 47, "a:margin_of_length"));
    s.block_entities.push_back(entity_at(15, 3, 31, "a:second"));
    s.block_entities.push_back(entity_at(2, 2, -3, "a:negative_z"));
    auto world = build_world(s);
    ASSERT_TRUE(world);
    auto ids = [&](int z) {
        std::vector<std::string> out;
        for (const auto& e : world->column_block_entities(0, z)) out.push_back(std::get<OtherKind>(e.kind).identifier);
        return out;
    };
    EXPECT_TRUE(ids(0).empty());
    EXPECT_EQ(ids(1), (std::vector<std::string>{"a:first", "a:second"}));
    EXPECT_EQ(ids(2), (std::vector<std::string>{"a:margin_of_length"}));
    EXPECT_TRUE(world->column_block_entities(1, 0).empty());
}

TEST(WorldBuildTest, RefusesALightGridOfTwoToTheThirtyOneCells) {
    for (auto size : {std::array{1290, 1290, 1290}, std::array{65535, 65535, 65535}, std::array{2048, 512, 2048}}) {
        LoadedSchematic s;
        s.width = size[0];
        s.height = size[1];
        s.length = size[2];
        s.palette = {kAir};
        s.default_state = kAir;
        auto world = build_world(s);
        ASSERT_FALSE(world);
        EXPECT_EQ(world.error().kind(), WorldLoadError::Kind::TooLarge);
        EXPECT_NE(world.error().message().find(fmt::format("{} x {} x {} blocks", size[0], size[1], size[2])), std::string::npos)
            << world.error().message();
    }
}

// A volume of air whose build needs gigabytes.
LoadedSchematic huge_volume() {
    LoadedSchematic s;
    s.width = 1280;
    s.height = 1024;
    s.length = 1280;
    s.palette = {kAir};
    s.default_state = kAir;
    return s;
}

TEST(WorldBuildTest, RefusesAVolumeThatDoesNotFitTheMachine) {
    auto s = huge_volume();
    const std::uint64_t estimate = estimate_world_build_memory(s);
    // Three one-byte grids per cell while the light spreads, or two grids and two half-byte light
    // arrays per cell while the arrays are filled, at the least.
    EXPECT_GE(estimate, 3ull * 1280 * 1024 * 1280);
    // The message names the bound: the machine's memory, the process's memory limit or what its
    // address-space limit leaves.
    for (const auto& [bound, named] :
         {std::pair{MemoryBound(std::uint64_t{4} << 30), "the machine has 4096"},
          std::pair{MemoryBound::process_limit_of(std::uint64_t{2} << 30), "the process's memory limit allows 2048"},
          std::pair{MemoryBound(std::uint64_t{1} << 30, MemoryBound::Source::AddressSpace),
                    "the process's address-space limit leaves 1024"}}) {
        auto world = build_world(s, bound);
        ASSERT_FALSE(world);
        EXPECT_EQ(world.error().kind(), WorldLoadError::Kind::OutOfMemory);
        EXPECT_EQ(world.error().message(),
                  fmt::format("The schematic is too large for this machine: building its world of 1280 x 1024 x 1280 "
                              "blocks needs about {} MiB, but {} MiB of memory",
                              (estimate + (1 << 20) - 1) >> 20, named));
    }
    // Block data counts: sections it reaches may need their largest form; so do the palette, the
    // block entities and, when they are copied, their data.
    const auto cube = [](std::uint64_t blocks, std::uint64_t palette, std::uint64_t entities) {
        return estimate_world_build_memory(WorldBuildInputs{64, 64, 64, blocks, palette, entities, 0, 1});
    };
    EXPECT_GT(cube(64 * 64 * 64, 1, 0), cube(0, 1, 0));
    EXPECT_GT(cube(0, 1'000'000, 0), cube(0, 1, 0) + 2'000'000);
    EXPECT_GT(cube(0, 1, 1000), cube(0, 1, 0) + 1000 * sizeof(InternalBlockEntity));
    s.width = s.height = s.length = 16;
    s.block_entities.push_back(entity_at(0, 0, 0, "minecraft:chest"));
    std::get<GenericData>(s.block_entities[0].data).tag = nbt::NbtTag(nbt::ByteArray(100'000));
    EXPECT_GT(estimate_world_build_memory(s, true), estimate_world_build_memory(s, false) + 100'000);
}

// The process's memory limit read from made-up cgroup mounts: v2 and v1 groups, nested limits,
// "max" and the v1 "unlimited", missing files and a container that shows only its own group.
TEST(WorldBuildTest, ReadsTheProcessMemoryLimitFromItsControlGroups) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("cgroup_limit_test_" + std::to_string(::getpid()));
    const fs::path v2 = dir / "v2", v1 = dir / "v1", container = dir / "container";
    const auto limit_file = [](const fs::path& file, std::string_view value) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << value << "\n";
    };
    limit_file(v2 / "user.slice/memory.max", "4096");
    limit_file(v2 / "user.slice/app/memory.max", "max");
    limit_file(v2 / "system.slice/memory.max", "8192");
    limit_file(v2 / "system.slice/svc/memory.max", "2048");
    limit_file(v2 / "odd/memory.max", "12 MiB");
    limit_file(v1 / "memory/memory.limit_in_bytes", "9223372036854771712");
    limit_file(v1 / "memory/docker/memory.limit_in_bytes", "9223372036854771712");
    limit_file(v1 / "memory/docker/c1/memory.limit_in_bytes", "1024");
    limit_file(v1 / "cpu,cpuacct/docker/c1/memory.limit_in_bytes", "1");  // not the memory controller's
    limit_file(v1 / "memory.max", "512");
    // A container's mount: its own group is the root.
    limit_file(container / "memory/memory.limit_in_bytes", "3072");
    limit_file(container / "memory.max", "100");
    struct Case {
        const char* name;
        fs::path root;
        const char* cgroups;
        std::optional<std::uint64_t> limit;
    };
    const Case cases[] = {
        {"v2 group under a smaller ancestor", v2, "0::/user.slice/app\n", 4096},
        {"v2 group smaller than its ancestors", v2, "0::/system.slice/svc\n", 2048},
        {"v2 value not a number", v2, "0::/odd\n", std::nullopt},
        {"v2 in a container", container, "0::/docker/c9\n", 100},
        {"v2 without files", dir / "none", "0::/c2/deep\n", std::nullopt},
        {"v1 memory controller", v1, "5:cpu,cpuacct:/docker/c1\n4:memory:/docker/c1\n1:name=systemd:/\n", 1024},
        {"v1 unlimited", v1, "4:memory:/docker\n", std::nullopt},
        {"v1 and v2 together", v1, "4:memory:/docker/c1\n0::/\n", 512},
        {"v1 in a container", container, "4:memory:/docker/c9\n", 3072},
        {"no memory controller", v1, "3:cpuset:/\n", std::nullopt},
        {"no text", v1, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cgroup_memory_limit(c.cgroups, c.root), c.limit);
    }
    fs::remove_all(dir);
}

// Under an address-space bound each pool thread besides the calling one also counts the 64 MiB
// its allocator arena reserves: the build runs on the threads whose arenas the room holds, with a
// warning, and is refused only when the calling thread alone does not fit.
TEST(WorldBuildTest, AnAddressSpaceBoundLimitsTheThreadsThatBuild) {
    constexpr std::uint64_t kArena = std::uint64_t{64} << 20;
    const auto s = schematic_of(64, 64, 64);
    with_worker_pool(8u, [&] {
        const auto alone = [&] {
            const WorkerLimit one(1);
            return estimate_world_build_memory(s);
        }();
        for (const unsigned threads : {8u, 3u, 1u}) {
            SCOPED_TRACE(threads);
            tarn::log::CaptureLog log;
            const MemoryBound room(alone + (threads - 1) * kArena + (threads - 1) * (4 << 20), MemoryBound::Source::AddressSpace);
            EXPECT_TRUE(build_world(s, room));
            const std::string warned = log.events.size() == 1 ? log.events[0].message : "";
            EXPECT_EQ(log.events.size(), threads == 8 ? 0u : 1u);
            if (threads < 8)
                EXPECT_NE(warned.find(fmt::format("room for the world's build on {} of the worker pool's 8 threads", threads)),
                          std::string::npos)
                    << warned;
        }
        EXPECT_FALSE(build_world(s, MemoryBound(alone - 1, MemoryBound::Source::AddressSpace)));
    });
}

// The bound is the smallest of the machine's memory, the process's memory limit and what its
// address-space limit leaves beyond the address space it holds.
TEST(WorldBuildTest, BoundByTheMachineOrTheProcessLimits) {
    constexpr std::uint64_t G = std::uint64_t{1} << 30;
    using Source = MemoryBound::Source;
    struct Case {
        const char* name;
        ProcessMemory process;
        std::uint64_t bytes;
        Source source;
    };
    const Case cases[] = {
        {"machine alone", {8 * G}, 8 * G, Source::Machine},
        {"nothing known", {}, 0, Source::Machine},
        {"memory limit below the machine", {8 * G, 2 * G}, 2 * G, Source::MemoryLimit},
        {"memory limit above the machine", {8 * G, 16 * G}, 8 * G, Source::Machine},
        {"address space left below the memory limit", {8 * G, 4 * G, 5 * G, 2 * G}, 3 * G, Source::AddressSpace},
        {"address space left above the memory limit", {8 * G, 2 * G, 5 * G, G}, 2 * G, Source::MemoryLimit},
        {"address space left, the machine unknown", {0, std::nullopt, 2 * G, G / 2}, 3 * G / 2, Source::AddressSpace},
        {"address space all held", {8 * G, std::nullopt, G, 2 * G}, 1, Source::AddressSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bound = memory_bound(c.process);
        EXPECT_EQ(bound.bytes, c.bytes);
        EXPECT_EQ(bound.source, c.source);
    }
}

// Under an address-space limit (ulimit -v) that leaves 512 MiB beyond what the process spans,
// builds the huge volume and writes the outcome to standard error.
[[noreturn]] void build_with_512_mib_of_address_space() {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{pages * static_cast<rlim_t>(::sysconf(_SC_PAGE_SIZE)) + (rlim_t{512} << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const auto world = build_world(huge_volume());
    std::fprintf(stderr, "%s\n", world ? "built" : world.error().message().c_str());
    std::_Exit(0);
}

// Under a real address-space limit the build is refused before it allocates when the room the
// limit leaves cannot hold it.
TEST(WorldBuildDeathTest, RefusesWhatTheAddressSpaceLimitCannotHold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_with_512_mib_of_address_space(), ::testing::ExitedWithCode(0),
                "needs about [0-9]+ MiB, but the process's address-space limit leaves (4[0-9][0-9]|5[01][0-9]) MiB of "
                "memory");
}

TEST(WorldBuildTest, ErrorTexts) {
    EXPECT_EQ(WorldLoadError::air_not_found().message(), "Air internal ID not found");
    EXPECT_EQ(WorldLoadError::nbt_decode(nbt::NbtError::custom("Missing Blocks compound")).message(),
              "Error decoding NBT data: Custom error: Missing Blocks compound");
}

}  // namespace
}  // namespace tarn::structures
