// The NBT form of a component and the packet field that picks JSON or NBT by protocol.

#include "json_emit.hpp"

#include <tarn_text_component/component.hpp>

#include <nbt/writer.hpp>
#include <tarn_binutils/writers.hpp>

#include <algorithm>
#include <cstring>

namespace tarn::text {

// Entries go in the same order as the JSON form, and each flag appears only when set.
nbt::NbtTag component_to_nbt(const Component& component) {
    nbt::NbtCompound compound;
    // Eight is the most entries a component can have: text, colour, five flags and extra.
    compound.reserve(8);
    compound.insert("text", nbt::NbtTag(component.text));
    if (component.color) compound.insert("color", nbt::NbtTag(*component.color));
    if (component.bold) compound.insert("bold", nbt::bool_tag(true));
    if (component.italic) compound.insert("italic", nbt::bool_tag(true));
    if (component.underlined) compound.insert("underlined", nbt::bool_tag(true));
    if (component.strikethrough) compound.insert("strikethrough", nbt::bool_tag(true));
    if (component.obfuscated) compound.insert("obfuscated", nbt::bool_tag(true));
    if (!component.extra.empty()) {
        nbt::NbtList children;
        children.reserve(component.extra.size());
        for (const Component& child : component.extra) children.push_back(component_to_nbt(child));
        compound.insert("extra", nbt::NbtTag(std::move(children)));
    }
    return nbt::NbtTag(std::move(compound));
}

ComponentForms component_json_and_nbt(const Component& component) {
    // Both forms are built once, so the forms overload of write_component can send either one by
    // protocol without rebuilding it.
    return ComponentForms{component_to_json(component), component_to_nbt(component)};
}

tarn::Result<void, tarn::WriteError> write_component(const Component& component, std::vector<std::uint8_t>& out,
                                                     std::int32_t protocol) {
    // From kNbtComponentProtocol on (765 in the tests) the field is network NBT; older protocols
    // get a length-prefixed JSON string.
    if (protocol >= kNbtComponentProtocol) return nbt::write_network_nbt(component_to_nbt(component), out, protocol);

    // The JSON text goes straight into the packet buffer behind its length prefix, which is
    // known up front from a counting pass.
    const std::size_t size = detail::json_size(component);
    // Checked before out is touched, so a failure leaves the buffer as it was.
    if (size > tarn::kMaxLength) return tarn::unexpected(tarn::WriteError::length_too_large());
    const tarn::VarIntBytes prefix = tarn::var_int_bytes(static_cast<std::int32_t>(size));
    const std::size_t start = out.size();
    const std::size_t needed = prefix.size() + size;
    // When room is short, the buffer grows to at least twice its old capacity rather than to just
    // the size needed.
    if (out.capacity() - start < needed) out.reserve(std::max(out.capacity() * 2, start + needed));
    out.resize(start + needed);
    std::memcpy(out.data() + start, prefix.data(), prefix.size());
    // The JSON goes right after the VarInt prefix, e.g. 211 bytes of JSON after the two prefix
    // bytes D3 01.
    detail::write_json_at(reinterpret_cast<char*>(out.data() + start + prefix.size()), size, component);
    return {};
}

tarn::Result<void, tarn::WriteError> write_component(const ComponentForms& forms, std::vector<std::uint8_t>& out,
                                                     std::int32_t protocol) {
    if (protocol >= kNbtComponentProtocol) return nbt::write_network_nbt(forms.nbt, out, protocol);
    // Reuses the prebuilt JSON text; the tests expect the same bytes as the overload that builds
    // from the component.
    return tarn::write_display_string(out, forms.json);
}

}  // namespace tarn::text
