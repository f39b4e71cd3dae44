/*
 * Checks the protocol version table: which protocol numbers are known, how versions fold into
 * packet-id and registry groups, their order, their display and release names, and the known-pack
 * lists. The group tests take a map from a group's head number to its member numbers. Each member
 * must map to its head, and every unlisted supported version must map to itself. A version added
 * without updating these lists therefore fails here.
 */
#include "minecraft_packets/protocol_version.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace minecraft_packets {
namespace {

using PV = ProtocolVersion;

// Looks up a number that must be known. A miss records a failure and returns Unsupported, so the
// caller's checks still run.
ProtocolVersion listed(std::int32_t n) {
    auto v = protocol_version_from_number(n);
    EXPECT_TRUE(v.has_value()) << n;
    return v.value_or(PV::Unsupported);
}

// Group lists by protocol number: each group is keyed by its first member.
using Groups = std::map<std::int32_t, std::vector<std::int32_t>>;

void expect_groups(const Groups& groups, ProtocolVersion (*group_of)(ProtocolVersion)) {
    std::set<std::int32_t> grouped;
    for (const auto& [head, members] : groups) {
        for (std::int32_t m : members) {
            // Each member number is turned into a version, the chosen grouping function is
            // applied, and the protocol number of the result must equal the group key.
            EXPECT_EQ(protocol_number(group_of(listed(m))), head) << "member " << m;
            grouped.insert(m);
        }
    }
    // Every version not in a listed group is a group of its own.
    for (ProtocolVersion v : supported_protocol_versions()) {
        // Any supported version whose number appears in no member list must map to itself.
        if (!grouped.count(protocol_number(v))) {
            EXPECT_EQ(group_of(v), v) << v;
        }
    }
}

TEST(ProtocolVersionTable, PacketIdGroupsFollowTheGroupLists) {
    // The head need not be the smallest number: -2 and -1 both map to the version numbered -1.
    const Groups groups{
        {4, {4, 5}},          {107, {107, 108, 109}}, {315, {315, 316}},
        {338, {338, 340}},    {393, {393, 401, 404}}, {477, {477, 480, 485, 490, 498}},
        {573, {573, 575, 578}}, {735, {735, 736}},    {751, {751, 753, 754}},
        {755, {755, 756}},    {757, {757, 758}},      {771, {771, 772}},
        {773, {773, 774}},    {-1, {-2, -1}},
    };
    expect_groups(groups, packet_id_version_group);
}

TEST(ProtocolVersionTable, RegistryGroupsFollowTheGroupLists) {
    const Groups groups{
        {735, {735, 736}}, {751, {751, 753, 754}}, {755, {755, 756}},
        {760, {760, 761}}, {764, {764, 765}}, {771, {771, 772, 773}},
    };
    expect_groups(groups, registry_version_group);
    // The two marker values pass through registry grouping unchanged.
    EXPECT_EQ(registry_version_group(PV::Unsupported), PV::Unsupported);
    EXPECT_EQ(registry_version_group(PV::Any), PV::Any);
}

TEST(ProtocolVersionTable, GroupEdgeCases) {
    // Packet-id and registry grouping differ. 1.21.9 shares 1.21.6's registries but has its own
    // packet-id group, while 1.21.11 shares packet ids with 1.21.9 but has its own registries.
    EXPECT_EQ(packet_id_version_group(PV::V1_21_7), PV::V1_21_6);
    EXPECT_EQ(packet_id_version_group(PV::V1_21_11), PV::V1_21_9);
    EXPECT_EQ(packet_id_version_group(PV::V1_7_6), PV::V1_7_2);
    EXPECT_EQ(registry_version_group(PV::V1_21_9), PV::V1_21_6);
    EXPECT_EQ(registry_version_group(PV::V1_21_11), PV::V1_21_11);
    EXPECT_EQ(registry_version_group(PV::V1_7_6), PV::V1_7_6);
}

TEST(ProtocolVersionTable, ListHasEveryVersionOnceInAscendingOrder) {
    auto all = supported_protocol_versions();
    // Strictly ascending order also proves that no version appears twice.
    ASSERT_EQ(all.size(), 53u);
    EXPECT_EQ(all.front(), kOldestVersion);
    EXPECT_EQ(all.back(), kNewestVersion);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]);
}

TEST(ProtocolVersionTable, NamesAndReleaseNames) {
    struct Case {
        PV version;
        std::string_view name;
        std::string_view release;
    };
    const Case cases[] = {
        {PV::V1_7_2, "V1_7_2", "1.7.2"},     {PV::V1_8, "V1_8", "1.8"},
        {PV::V1_12_2, "V1_12_2", "1.12.2"},  {PV::V1_21_11, "V1_21_11", "1.21.11"},
        {PV::V26_1, "V26_1", "26.1"},        {PV::V26_4, "V26_4", "26.4-rc-2"},
        {PV::Unsupported, "Unsupported", "Unsupported"}, {PV::Any, "Any", "Any"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_name(c.version), c.name);
        EXPECT_EQ(fmt::format("{}", c.version), c.name);
        EXPECT_EQ(release_name(c.version), c.release);
    }
    // This is the same number as 0x40000161, which the unknown-number test below treats as known.
    EXPECT_EQ(protocol_number(PV::V26_4), 1073742177);
    // Every variant name is "V" + release name with dots as underscores.
    for (PV v : supported_protocol_versions()) {
        std::string expected("V");
        expected += release_name(v);
        for (char& ch : expected) if (ch == '.') ch = '_';
        // The release name of V26_4 carries a -rc-2 suffix, so its variant name cannot be derived
        // and is set by hand.
        if (v == PV::V26_4) expected = "V26_4";
        EXPECT_EQ(version_name(v), expected);
    }
}

TEST(ProtocolVersionTable, KnownPackVersions) {
    using Names = std::vector<std::string_view>;
    auto names = [](PV v) {
        auto s = known_pack_versions(v);
        return Names(s.begin(), s.end());
    };
    EXPECT_EQ(names(PV::V1_20_5), (Names{"1.20.5", "1.20.6"}));
    EXPECT_EQ(names(PV::V1_21), (Names{"1.21", "1.21.1"}));
    EXPECT_EQ(names(PV::V1_21_2), (Names{"1.21.2", "1.21.3"}));
    EXPECT_EQ(names(PV::V1_21_4), (Names{"1.21.4"}));
    EXPECT_EQ(names(PV::V1_21_5), (Names{"1.21.5"}));
    EXPECT_EQ(names(PV::V1_21_6), (Names{"1.21.6"}));
    EXPECT_EQ(names(PV::V1_21_7), (Names{"1.21.7", "1.21.8"}));
    EXPECT_EQ(names(PV::V1_21_9), (Names{"1.21.9", "1.21.10"}));
    EXPECT_EQ(names(PV::V1_21_11), (Names{"1.21.11"}));
    EXPECT_EQ(names(PV::V26_1), (Names{"26.1", "26.1.1", "26.1.2"}));
    EXPECT_EQ(names(PV::V26_2), (Names{"26.2"}));
    EXPECT_EQ(names(PV::V26_3), (Names{"26.3"}));
    EXPECT_EQ(names(PV::V26_4), (Names{"26.4-rc-2"}));
    // Versions without a list of their own, such as 1.20.3 and Unsupported, get the newest list.
    EXPECT_EQ(names(PV::V1_20_3), (Names{"26.4-rc-2"}));
    EXPECT_EQ(names(PV::Unsupported), (Names{"26.4-rc-2"}));
}

TEST(ProtocolVersionTable, UnknownNumbers) {
    for (std::int32_t n : {-2, -1, 4, 5, 47, 0x40000161}) {
        // The function returns the number unchanged next to a flag; false means known, as for 47
        // here.
        EXPECT_EQ(is_unknown_protocol_version(n), std::make_pair(false, n)) << n;
    }
    for (std::int32_t n : {0, 3, 6, 46, 48, 106, 111, 209, 211, 314, 317, 336, 339, 341, 392, 778,
                           0x40000160, 0x40000162, -3}) {
        EXPECT_EQ(is_unknown_protocol_version(n), std::make_pair(true, n)) << n;
        // Every unknown number must also fail conversion to a version.
        EXPECT_FALSE(protocol_version_from_number(n).has_value()) << n;
    }
}

TEST(ProtocolVersionTable, ReleaseCandidateComparesAboveEverything) {
    EXPECT_GT(PV::V26_4, PV::V26_3);
    EXPECT_GE(PV::V26_4, PV::V26_3);
    // Unsupported and Any sort below every real version, and V26_4 sorts above V26_3 despite its
    // release-candidate name.
    EXPECT_LT(PV::Unsupported, PV::Any);
    EXPECT_LT(PV::Any, PV::V1_7_2);
}

}  // namespace
}  // namespace minecraft_packets
