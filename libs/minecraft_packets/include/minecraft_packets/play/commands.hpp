#pragma once
// The command tree (from 1.13).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// The kind of value an argument takes, with its properties.
struct ArgumentParser {
    enum class Kind : std::uint8_t { Float = 0, Integer = 1, Text = 2 };
    enum class StringType : std::uint8_t { SingleWord = 0, QuotablePhrase = 1, GreedyPhrase = 2 };

    static constexpr std::uint8_t kHasMin = 0x01;
    static constexpr std::uint8_t kHasMax = 0x02;

    Kind parser = Kind::Text;
    std::uint8_t number_flags = 0;   // Float and Integer
    std::optional<std::uint32_t> min;  // Float: the float's bits
    std::optional<std::uint32_t> max;
    StringType string_type = StringType::SingleWord;  // Text

    static ArgumentParser float_range(float min, float max);
    static ArgumentParser integer_range(std::int32_t min, std::int32_t max);
    static ArgumentParser text(StringType type);

    friend bool operator==(const ArgumentParser&, const ArgumentParser&) = default;
};

namespace command_node {
struct Root {
    friend bool operator==(const Root&, const Root&) = default;
};
struct Literal {
    std::string name;
    friend bool operator==(const Literal&, const Literal&) = default;
};
struct Argument {
    std::string name;
    ArgumentParser parser;
    friend bool operator==(const Argument&, const Argument&) = default;
};
}  // namespace command_node

struct CommandNode {
    static constexpr std::uint8_t kRoot = 0x00;
    static constexpr std::uint8_t kLiteral = 0x01;
    static constexpr std::uint8_t kArgument = 0x02;
    static constexpr std::uint8_t kExecutable = 0x04;

    std::uint8_t flags = kRoot;
    std::vector<std::uint32_t> children;
    std::variant<command_node::Root, command_node::Literal, command_node::Argument> node_kind;

    friend bool operator==(const CommandNode&, const CommandNode&) = default;
};

// A tree's nodes (a node's index is its position) and the index of its root.
struct CommandTree {
    std::vector<CommandNode> nodes;
    std::uint32_t root_index = 0;
};

// The server's commands under their configured names (empty: left out).
struct CommandNames {
    std::string_view spawn;
    std::string_view fly;
    std::string_view fly_speed;
    std::string_view transfer;
};

// The server's tree: the root, then spawn, fly, fly speed (with its "speed" argument) and, when
// `with_transfer` is set (clients from 1.20.5), transfer with "hostname" and "port".
CommandTree build_command_tree(const CommandNames& names, bool with_transfer);

// The command tree. The tree is the same for every player of a version group, so it is built
// once and shared.
struct CommandsPacket {
    static constexpr PacketKind kind = PacketKind::Commands;
    std::shared_ptr<const CommandTree> tree;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

}  // namespace minecraft_packets
