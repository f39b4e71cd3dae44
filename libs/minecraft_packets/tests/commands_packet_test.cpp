/*
 * Checks how build_command_tree turns four names and a transfer switch into nodes, and how
 * CommandsPacket writes that tree for each version. payload writes a tree to bytes, and node
 * spells out one expected node: flags, child count, child indices, then its name and parser bytes.
 * A whole packet is the node count, then the nodes, then a trailing root index 0. The tests fix
 * the node order, the dropping of empty names, and the parser ids, which change from string names
 * to VarInt ids and then to ids that include the string type.
 */
#include "minecraft_packets/encode.hpp"
#include "minecraft_packets/play/commands.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using tarn::testing::var_int;
using PV = ProtocolVersion;

// Name order matters: spawn, fly and flyspeed become root children 1 to 3, and flyspeed's speed
// argument takes index 4.
const CommandNames kDefaultNames{"spawn", "fly", "flyspeed", "transfer"};

Bytes payload(const CommandTree& tree, PV v) {
    Bytes out;
    // A failure is recorded with the version, and the bytes written so far are still returned.
    EXPECT_TRUE(CommandsPacket{std::make_shared<const CommandTree>(tree)}.write(out, v).has_value()) << v;
    return out;
}

// One node as written: flags, children, then its name and parser bytes.
Bytes node(std::uint8_t flags, std::initializer_list<std::uint8_t> children, Bytes rest = {}) {
    // The child count is one byte here, which equals its VarInt form while there are fewer than
    // 128 children.
    Bytes out{flags, static_cast<std::uint8_t>(children.size())};
    out.insert(out.end(), children.begin(), children.end());
    return concat({out, rest});
}

// A flags byte 0x03, then min 0.0 and max 1.0 as big-endian floats (0x3F800000 is 1.0f).
const Bytes kFloatRange = {0x03, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};
// The same shape with big-endian ints: min 0 and max 65535.
const Bytes kPortRange = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};

TEST(CommandsPacket, DefaultTreeWithoutTransfer) {
    const CommandTree tree = build_command_tree(kDefaultNames, false);
    ASSERT_EQ(tree.nodes.size(), 5u);
    // Five nodes: the literals carry flags 0x05, and the speed argument carries 0x06 with the
    // float parser as VarInt 1 at 1.20.3.
    EXPECT_EQ(payload(tree, PV::V1_20_3),
              concat({{0x05}, node(0x00, {1, 2, 3}), node(0x05, {}, str("spawn")), node(0x05, {}, str("fly")),
                      node(0x05, {4}, str("flyspeed")), node(0x06, {}, concat({str("speed"), var_int(1), kFloatRange})),
                      {0x00}}));
}

TEST(CommandsPacket, DefaultTreeWithTransfer) {
    const CommandTree tree = build_command_tree(kDefaultNames, true);
    ASSERT_EQ(tree.nodes.size(), 8u);
    // transfer is added after flyspeed's argument, so it sits at 5 with hostname 6 and port 7
    // chained below it; its literal has flags 0x01, not 0x05.
    EXPECT_EQ(tree.nodes[0].children, (std::vector<std::uint32_t>{1, 2, 3, 5}));
    EXPECT_EQ(tree.nodes[5], (CommandNode{0x01, {6}, command_node::Literal{"transfer"}}));
    EXPECT_EQ(tree.nodes[6].flags, 0x06);
    EXPECT_EQ(tree.nodes[6].children, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(tree.nodes[7].flags, 0x06);
    EXPECT_TRUE(tree.nodes[7].children.empty());
    // hostname uses parser 0x05 with string type 0; port uses parser 0x03 and the port range.
    const Bytes tail = concat({node(0x01, {6}, str("transfer")),
                               node(0x06, {7}, concat({str("hostname"), {0x05, 0x00}})),
                               node(0x06, {}, concat({str("port"), {0x03}, kPortRange})), {0x00}});
    const Bytes body = payload(tree, PV::V1_20_5);
    ASSERT_GE(body.size(), tail.size());
    // Only the tail is compared, since the transfer nodes are written last.
    EXPECT_EQ(Bytes(body.end() - static_cast<std::ptrdiff_t>(tail.size()), body.end()), tail);
}

TEST(CommandsPacket, EmptyNamesAreLeftOut) {
    // Dropping the empty fly name shifts the indices: flyspeed becomes 2 with its argument at 3,
    // and transfer takes 4, which leaves 7 nodes.
    const CommandTree tree = build_command_tree({"spawn", "", "flyspeed", "transfer"}, true);
    ASSERT_EQ(tree.nodes.size(), 7u);
    EXPECT_EQ(tree.nodes[0].children, (std::vector<std::uint32_t>{1, 2, 4}));
    EXPECT_EQ(tree.nodes[2].node_kind, (decltype(tree.nodes[2].node_kind){command_node::Literal{"flyspeed"}}));
    EXPECT_EQ(tree.nodes[2].children, (std::vector<std::uint32_t>{3}));
    // With every name empty, only the root remains.
    EXPECT_EQ(build_command_tree({"", "", "", ""}, true).nodes.size(), 1u);
}

TEST(CommandsPacket, ParserIdentificationByVersion) {
    const CommandTree speed_only = build_command_tree({"", "", "flyspeed", ""}, false);
    const Bytes head = concat({{0x03}, node(0x00, {1}), node(0x05, {2}, str("flyspeed"))});
    const auto speed = [&](Bytes parser) {
        return concat({head, node(0x06, {}, concat({str("speed"), parser, kFloatRange})), {0x00}});
    };
    // Before 1.19 parsers are named by strings; from 1.19 through 26.3 the float parser is VarInt
    // 1, and 26.4 uses 15.
    EXPECT_EQ(payload(speed_only, PV::V1_13), speed(str("brigadier:float")));
    EXPECT_EQ(payload(speed_only, PV::V1_18_2), speed(str("brigadier:float")));
    EXPECT_EQ(payload(speed_only, PV::V1_19), speed(var_int(1)));
    EXPECT_EQ(payload(speed_only, PV::V26_3), speed(var_int(1)));
    EXPECT_EQ(payload(speed_only, PV::V26_4), speed(var_int(15)));

    const CommandTree transfer_only = build_command_tree({"", "", "", "transfer"}, true);
    const Bytes thead = concat({{0x04}, node(0x00, {1}), node(0x01, {2}, str("transfer"))});
    const auto transfer = [&](Bytes host_parser, Bytes port_parser) {
        return concat({thead, node(0x06, {3}, concat({str("hostname"), host_parser})),
                       node(0x06, {}, concat({str("port"), port_parser, kPortRange})), {0x00}});
    };
    EXPECT_EQ(payload(transfer_only, PV::V1_18_2),
              transfer(concat({str("brigadier:string"), {0x00}}), str("brigadier:integer")));
    // At 26.3 the string parser is 0x05 followed by its type 0, and the integer parser is 0x03.
    EXPECT_EQ(payload(transfer_only, PV::V26_3), transfer({0x05, 0x00}, {0x03}));
    // The string type is part of the parser's id.
    EXPECT_EQ(payload(transfer_only, PV::V26_4), transfer({62}, {24}));
}

TEST(CommandsPacket, StringTypesOfTheNewestVersion) {
    using ST = ArgumentParser::StringType;
    // At 26.4 each string type has its own parser id, while 1.21 writes 0x05 plus the type's value
    // as one byte.
    for (auto [type, id] : {std::pair{ST::SingleWord, 62}, {ST::QuotablePhrase, 42}, {ST::GreedyPhrase, 20}}) {
        CommandTree tree;
        tree.nodes = {CommandNode{0x00, {1}, command_node::Root{}},
                      CommandNode{0x06, {}, command_node::Argument{"a", ArgumentParser::text(type)}}};
        const auto body = [&](Bytes parser) {
            return concat({{0x02}, node(0x00, {1}), node(0x06, {}, concat({str("a"), parser})), {0x00}});
        };
        EXPECT_EQ(payload(tree, PV::V26_4), body(var_int(static_cast<std::uint32_t>(id))));
        EXPECT_EQ(payload(tree, PV::V1_21), body({0x05, static_cast<std::uint8_t>(type)}));
    }
}

TEST(CommandsPacket, NoIdBefore1_13) {
    auto r = encode_packet(CommandsPacket{std::make_shared<const CommandTree>(build_command_tree(kDefaultNames, false))},
                           PV::V1_12_2);
    // Below 1.13 the packet has no id, so encoding fails with VersionNotSupported.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PacketEncodeError::Kind::VersionNotSupported);
}

}  // namespace
}  // namespace minecraft_packets
