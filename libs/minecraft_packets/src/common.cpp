/*
 * Writes three packets shared across states: a custom payload with a length-prefixed body, a
 * keep-alive whose width depends on version, and a disconnect reason as a text component.
 */
#include "minecraft_packets/common.hpp"

#include "minecraft_packets/version_thresholds.hpp"
#include "tarn_text_component/component.hpp"

namespace minecraft_packets {
namespace {

// The keep-alive id as a long.
constexpr ProtocolVersion kLongKeepAliveVersion = ProtocolVersion::V1_12_2;

}  // namespace

tarn::WriteResult CustomPayload::write(tarn::Buffer& out, ProtocolVersion) const {
    TARN_TRY(tarn::write_identifier(out, channel));
    TARN_TRY(tarn::write_length(out, data.size()));
    tarn::write_bytes(out, data);
    return {};
}

tarn::WriteResult KeepAlive::write(tarn::Buffer& out, ProtocolVersion p) const {
    // There are three encodings: 64-bit from 1.12.2, a var-int from kVarIntFieldsVersion, and a
    // 32-bit int before that.
    if (p >= kLongKeepAliveVersion) tarn::write_i64(out, id64());
    else if (p >= kVarIntFieldsVersion) tarn::write_var_int(out, id);
    else tarn::write_i32(out, id);
    return {};
}

tarn::WriteResult Disconnect::write(tarn::Buffer& out, ProtocolVersion p) const {
    return tarn::text::write_component(reason, out, protocol_number(p));
}

}  // namespace minecraft_packets
