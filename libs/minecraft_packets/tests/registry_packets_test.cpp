/*
 * Tests pin down the byte layout of registry payloads and update-tags bodies, which protocol
 * versions write the payload for each registry form, and how prebuilt registry packets are cached
 * per version group and form. Expected bytes are either spelled out literally or rebuilt with
 * write_registry_payload from registry_data_for_version, so those functions and the prebuilt
 * packets must stay in agreement.
 */
#include "minecraft_packets/registry_packets.hpp"

#include <gtest/gtest.h>

#include "minecraft_packets/encode.hpp"
#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using PV = ProtocolVersion;

// A failed encode records its error message as a non-fatal failure and returns an empty Bytes, so
// the caller's EXPECT_EQ also fails instead of dereferencing an empty result.
Bytes encoded(const Packet& packet, PV version) {
    auto r = encode_packet(packet, version);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : Bytes{};
}

// Copies the span so payloads can be compared by value with EXPECT_EQ against Bytes.
Bytes as_bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(RegistryDataPacket, RegistryFormLayout) {
    const std::uint8_t doc_a[] = {0x0A, 0x00};
    const std::uint8_t doc_b[] = {0x0A, 0x01, 0x00, 0x01, 'x', 0x07, 0x00};
    const RegistryEntry entries[] = {{"minecraft:a", doc_a}, {"minecraft:b", doc_b}};

    Bytes with_data;
    // With the last argument false, the registry id is followed by the entry count 0x02, and each
    // entry is its name, the byte 0x01 and then its document bytes copied unchanged.
    ASSERT_TRUE(write_registry_payload(with_data, "minecraft:r", entries, false));
    EXPECT_EQ(with_data, concat({str("minecraft:r"), {0x02}, str("minecraft:a"), {0x01, 0x0A, 0x00},
                                 str("minecraft:b"), {0x01, 0x0A, 0x01, 0x00, 0x01, 'x', 0x07, 0x00}}));

    Bytes without_data;
    // With true, each entry's 0x01 and document are replaced by a single 0x00, so only the names
    // remain.
    ASSERT_TRUE(write_registry_payload(without_data, "minecraft:r", entries, true));
    EXPECT_EQ(without_data,
              concat({str("minecraft:r"), {0x02}, str("minecraft:a"), {0x00}, str("minecraft:b"), {0x00}}));

    Bytes empty;
    // An empty entry list still writes the id, followed by a count of zero.
    ASSERT_TRUE(write_registry_payload(empty, "minecraft:r", {}, false));
    EXPECT_EQ(empty, concat({str("minecraft:r"), {0x00}}));
}

TEST(RegistryDataPacket, EachFormIsWrittenOnlyByTheVersionsThatSendIt) {
    const std::uint8_t payload[] = {0xAB, 0xCD};
    const RegistryDataPacket codec = registry_codec_packet(payload);
    // Built directly with a null owner; the payload span borrows the local array, which outlives
    // every encode below.
    const RegistryDataPacket registry{RegistryDataPacket::Form::Registry, payload, nullptr};
    struct Case {
        PV version;
        Bytes codec;
        Bytes registry;
    };
    // For 1.20.2 and 1.20.3 only the codec form carries the payload, and the registry form writes
    // just its leading byte; from 1.20.5 on this is reversed, with a different leading byte.
    const Case cases[] = {
        {PV::V1_20_2, {0x05, 0xAB, 0xCD}, {0x05}},
        {PV::V1_20_3, {0x05, 0xAB, 0xCD}, {0x05}},
        {PV::V1_20_5, {0x07}, {0x07, 0xAB, 0xCD}},
        {PV::V26_4, {0x07}, {0x07, 0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(codec, c.version), c.codec) << c.version;
        EXPECT_EQ(encoded(registry, c.version), c.registry) << c.version;
    }
}

TEST(RegistryDataPacket, A1_20_2ClientGetsExactlyTheCodecDocument) {
    // The encoded body is the leading byte followed directly by the codec document, with no length
    // or other wrapping.
    auto codec = registry_codec_for_version(registry_version_group(PV::V1_20_3));
    ASSERT_TRUE(codec.has_value());
    const Bytes body = encoded(registry_codec_packet(*codec), PV::V1_20_3);
    EXPECT_EQ(body, concat({{0x05}, as_bytes(*codec)}));
}

TEST(RegistryDataPacket, PrebuiltPacketsOf1_20_5CarryEveryDocument) {
    auto packets = prebuilt_registry_data_packets(PV::V1_20_5, false);
    ASSERT_TRUE(packets.has_value());
    auto registries = registry_data_for_version(PV::V1_20_5);
    ASSERT_TRUE(registries.has_value());
    // There are four registries in this order with entry counts 45, 3, 1 and 1. Each prebuilt
    // payload must equal one freshly written with documents kept.
    ASSERT_EQ(packets->size(), 4u);
    const std::string_view names[] = {"minecraft:damage_type", "minecraft:dimension_type", "minecraft:wolf_variant",
                                      "minecraft:worldgen/biome"};
    const std::size_t counts[] = {45, 3, 1, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& registry = (*registries)[i];
        EXPECT_EQ(registry.id, names[i]);
        EXPECT_EQ(registry.entries.size(), counts[i]);
        Bytes expected;
        ASSERT_TRUE(write_registry_payload(expected, registry.id, registry.entries, false));
        EXPECT_EQ(as_bytes((*packets)[i].payload), expected) << names[i];
    }
}

TEST(RegistryDataPacket, PrebuiltPacketsAreBuiltOncePerGroupAndForm) {
    // Repeated calls with the same version and form yield the same addresses, for both the list
    // and the payload. The form that keeps documents has separate storage.
    auto first = prebuilt_registry_data_packets(PV::V26_1, true);
    auto again = prebuilt_registry_data_packets(PV::V26_1, true);
    auto with_data = prebuilt_registry_data_packets(PV::V26_1, false);
    ASSERT_TRUE(first && again && with_data);
    ASSERT_FALSE(first->empty());
    EXPECT_EQ(first->data(), again->data());
    EXPECT_EQ((*first)[0].payload.data(), (*again)[0].payload.data());
    EXPECT_NE((*first)[0].payload.data(), (*with_data)[0].payload.data());
    // Without documents every entry ends in the byte 0.
    auto registries = registry_data_for_version(PV::V26_1);
    Bytes expected;
    ASSERT_TRUE(write_registry_payload(expected, (*registries)[0].id, (*registries)[0].entries, true));
    EXPECT_EQ(as_bytes((*first)[0].payload), expected);
    // Stripping documents must shorten the first registry's payload.
    EXPECT_LT((*first)[0].payload.size(), (*with_data)[0].payload.size());
}

TEST(RegistryDataPacket, BuiltForOneRegistryMatchesThePrebuiltBody) {
    auto registries = registry_data_for_version(PV::V1_21_11);
    auto prebuilt = prebuilt_registry_data_packets(PV::V1_21_11, false);
    ASSERT_TRUE(registries && prebuilt);
    for (std::size_t i = 0; i < registries->size(); ++i) {
        // Each packet built for a single registry has a non-null owner for its own storage and
        // must match the prebuilt payload at the same index byte for byte.
        auto own = registry_data_packet((*registries)[i], false);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(as_bytes(own->payload), as_bytes((*prebuilt)[i].payload));
        EXPECT_NE(own->owner, nullptr);
    }
}

TEST(RegistryDataPacket, AGroupWithoutAListFailsWithItsCode) {
    // V1_8 has no registry list, and its error must map to the text code REG_016.
    auto r = prebuilt_registry_data_packets(PV::V1_8, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(registry_error_text(r.error()), "REG_016");
}

TEST(UpdateTagsPacket, Layout) {
    // 300 is written as 0xAC 0x02. Its low seven bits 0x2C gain the continuation bit to give 0xAC,
    // and 300 >> 7 = 2 gives 0x02. The body is 0x0D, the registry count, then for each registry
    // its id and tag count, and for each tag its name, id count and ids.
    const std::int32_t ids[] = {0, 300};
    const Tag tags[] = {{"minecraft:x", ids}, {"minecraft:pattern_item/globe", {}}};
    const TagRegistry registries[] = {{"minecraft:r", tags}, {"minecraft:s", {}}};
    EXPECT_EQ(encoded(UpdateTagsPacket{registries}, PV::V1_21_6),
              concat({{0x0D, 0x02}, str("minecraft:r"), {0x02}, str("minecraft:x"), {0x02, 0x00, 0xAC, 0x02},
                      str("minecraft:pattern_item/globe"), {0x00}, str("minecraft:s"), {0x00}}));
    // With no registries, only the leading byte and a zero count are written.
    EXPECT_EQ(encoded(UpdateTagsPacket{}, PV::V1_21_6), (Bytes{0x0D, 0x00}));
}

TEST(UpdateTagsPacket, The1_21_6TagsAreDamageTypeWithoutTagsAndTwoEmptyDialogTags) {
    // The expected body has two registries: damage_type with zero tags, followed by dialog with
    // two tags.
    auto tags = secondary_registry_data_for_version(registry_version_group(PV::V1_21_9));
    ASSERT_TRUE(tags.has_value());
    const Bytes body = encoded(UpdateTagsPacket{*tags}, PV::V1_21_9);
    const Bytes dialog = concat({str("minecraft:dialog"), {0x02}});
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 2), (Bytes{0x0D, 0x02}));
    const Bytes head = concat({{0x0D, 0x02}, str("minecraft:damage_type"), {0x00}, dialog});
    ASSERT_GE(body.size(), head.size());
    EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    // Two tags of no ids each follow (their order carries no meaning).
    const Bytes rest(body.begin() + static_cast<std::ptrdiff_t>(head.size()), body.end());
    // Either order of the two dialog tags is accepted, since the test does not require a fixed
    // order.
    const Bytes a = concat({str("minecraft:pause_screen_additions"), {0x00}, str("minecraft:quick_actions"), {0x00}});
    const Bytes b = concat({str("minecraft:quick_actions"), {0x00}, str("minecraft:pause_screen_additions"), {0x00}});
    EXPECT_TRUE(rest == a || rest == b);
}

}  // namespace
}  // namespace minecraft_packets
