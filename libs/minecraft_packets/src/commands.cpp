/*
 * Builds a tree of chat commands and writes it for the commands packet, choosing between three
 * parser encodings by protocol version. build_command_tree puts a root at index 0. It then calls
 * add_command once per command, and each call appends a literal and a chain of argument nodes and
 * links them by vector index. CommandsPacket::write walks that flat vector through write_tree,
 * write_node and write_parser. Child links and the root index are positions in the vector, so
 * linked nodes must not be reordered or removed.
 */
#include "minecraft_packets/play/commands.hpp"

#include <bit>

namespace minecraft_packets {
namespace {

// Argument parsers are named by their identifier up to 1.18.2 and by a registry id from 1.19.
constexpr ProtocolVersion kParserIdVersion = ProtocolVersion::V1_19;
// The parser registry is renumbered, and the string parser split into one entry per string type.
constexpr ProtocolVersion kParserPerStringTypeVersion = ProtocolVersion::V26_4;

// Registry ids of the five parser forms in one numbering. The three string fields may hold the
// same value when the string type is written as a separate byte.
struct ParserIds {
    std::int32_t float_id;
    std::int32_t integer_id;
    std::int32_t word_id;
    std::int32_t quotable_id;
    std::int32_t greedy_id;
};
// Up to 26.4 all three string types map to id 5, and write_parser follows that id with the string
// type byte to tell them apart.
constexpr ParserIds kParserIds1_19{1, 3, 5, 5, 5};
constexpr ParserIds kParserIds26_4{15, 24, 62, 42, 20};

// Numbers are picked by kind and text by string type. The last return covers a string_type outside
// the three enumerators.
std::int32_t parser_id(const ArgumentParser& a, const ParserIds& ids) {
    switch (a.parser) {
        case ArgumentParser::Kind::Float: return ids.float_id;
        case ArgumentParser::Kind::Integer: return ids.integer_id;
        case ArgumentParser::Kind::Text: break;
    }
    switch (a.string_type) {
        case ArgumentParser::StringType::SingleWord: return ids.word_id;
        case ArgumentParser::StringType::QuotablePhrase: return ids.quotable_id;
        case ArgumentParser::StringType::GreedyPhrase: return ids.greedy_id;
    }
    return ids.word_id;
}

std::string_view parser_name(ArgumentParser::Kind kind) {
    switch (kind) {
        case ArgumentParser::Kind::Float: return "brigadier:float";
        case ArgumentParser::Kind::Integer: return "brigadier:integer";
        case ArgumentParser::Kind::Text: break;
    }
    return "brigadier:string";
}

// Writes the parser's name or id, then its properties. Text gets a string type byte unless the
// 26.4 id already carries it. Numbers get the flags byte, then min and max, each only when set.
// For example, the transfer port at 1.19 writes id 3, the flags, 0 and 65535.
tarn::WriteResult write_parser(tarn::Buffer& out, const ArgumentParser& a, ProtocolVersion p) {
    if (p >= kParserPerStringTypeVersion) tarn::write_var_int(out, parser_id(a, kParserIds26_4));
    else if (p >= kParserIdVersion) tarn::write_var_int(out, parser_id(a, kParserIds1_19));
    else TARN_TRY(tarn::write_display_string(out, parser_name(a.parser)));

    if (a.parser == ArgumentParser::Kind::Text) {
        if (p < kParserPerStringTypeVersion) tarn::write_u8(out, static_cast<std::uint8_t>(a.string_type));
        return {};
    }
    tarn::write_u8(out, a.number_flags);
    // Bounds are written as raw 32-bit patterns: float bits from float_range, two's-complement
    // values from integer_range.
    if (a.min) tarn::write_u32(out, *a.min);
    if (a.max) tarn::write_u32(out, *a.max);
    return {};
}

tarn::WriteResult write_node(tarn::Buffer& out, const CommandNode& node, ProtocolVersion p) {
    // Layout is flags, child count, child indices, then a name for literals and arguments, plus
    // the parser for arguments. The root has nothing after its children.
    tarn::write_u8(out, node.flags);
    TARN_TRY(tarn::write_length(out, node.children.size()));
    for (std::uint32_t child : node.children) tarn::write_var_int(out, static_cast<std::int32_t>(child));
    if (const auto* literal = std::get_if<command_node::Literal>(&node.node_kind)) {
        TARN_TRY(tarn::write_display_string(out, literal->name));
    } else if (const auto* argument = std::get_if<command_node::Argument>(&node.node_kind)) {
        TARN_TRY(tarn::write_display_string(out, argument->name));
        TARN_TRY(write_parser(out, argument->parser, p));
    }
    return {};
}

tarn::WriteResult write_tree(tarn::Buffer& out, const CommandTree& tree, ProtocolVersion p) {
    TARN_TRY(tarn::write_length(out, tree.nodes.size()));
    for (const CommandNode& node : tree.nodes) TARN_TRY(write_node(out, node, p));
    // The root index refers to the node order just written.
    tarn::write_var_int(out, static_cast<std::int32_t>(tree.root_index));
    return {};
}

// Appends a literal and its chain of arguments; the root gets the literal as a child.
void add_command(CommandTree& tree, std::string_view name, bool executable,
                 std::initializer_list<command_node::Argument> arguments) {
    // An empty name adds no node, which leaves that command out of the tree.
    if (name.empty()) return;
    auto index = static_cast<std::uint32_t>(tree.nodes.size());
    // Needs a root already at root_index. The new literal's index is the vector size taken before
    // push_back.
    tree.nodes[tree.root_index].children.push_back(index);
    tree.nodes.push_back(CommandNode{
        static_cast<std::uint8_t>(CommandNode::kLiteral | (executable ? CommandNode::kExecutable : 0)),
        {},
        command_node::Literal{std::string(name)}});
    for (const auto& argument : arguments) {
        const auto next = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes[index].children.push_back(next);
        // Every argument is marked executable, so the command runs after any prefix of its
        // arguments. For example, transfer runs with a hostname and no port.
        tree.nodes.push_back(CommandNode{CommandNode::kArgument | CommandNode::kExecutable, {}, argument});
        index = next;
    }
}

}  // namespace

// Stores the float bounds as their bit patterns so write_parser can emit them with write_u32. Both
// bound flags are set, and the string type is ignored for numbers.
ArgumentParser ArgumentParser::float_range(float min, float max) {
    return ArgumentParser{Kind::Float, kHasMin | kHasMax, std::bit_cast<std::uint32_t>(min),
                          std::bit_cast<std::uint32_t>(max), StringType::SingleWord};
}

ArgumentParser ArgumentParser::integer_range(std::int32_t min, std::int32_t max) {
    return ArgumentParser{Kind::Integer, kHasMin | kHasMax, static_cast<std::uint32_t>(min),
                          static_cast<std::uint32_t>(max), StringType::SingleWord};
}

ArgumentParser ArgumentParser::text(StringType type) {
    return ArgumentParser{Kind::Text, 0, std::nullopt, std::nullopt, type};
}

CommandTree build_command_tree(const CommandNames& names, bool with_transfer) {
    CommandTree tree;
    // With every name set and with_transfer true, the indices are: root 0, spawn 1, fly 2,
    // fly_speed 3 with speed 4, and transfer 5 with hostname 6 and port 7.
    tree.nodes.push_back(CommandNode{CommandNode::kRoot, {}, command_node::Root{}});
    tree.root_index = 0;
    add_command(tree, names.spawn, true, {});
    add_command(tree, names.fly, true, {});
    add_command(tree, names.fly_speed, true, {command_node::Argument{"speed", ArgumentParser::float_range(0.0f, 1.0f)}});
    if (with_transfer) {
        // A host is required, so the literal alone does not run the command.
        add_command(tree, names.transfer, false,
                    {command_node::Argument{"hostname", ArgumentParser::text(ArgumentParser::StringType::SingleWord)},
                     command_node::Argument{"port", ArgumentParser::integer_range(0, 65535)}});
    }
    return tree;
}

tarn::WriteResult CommandsPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    const std::size_t start = out.size();
    // A null tree is written as this one-node tree with root index 0, built once on first use.
    static const CommandTree kEmpty{{CommandNode{}}, 0};
    auto written = write_tree(out, tree ? *tree : kEmpty, p);
    // On failure the buffer is cut back to its starting size, so no partial tree stays in out.
    if (!written) out.resize(start);
    return written;
}

}  // namespace minecraft_packets
