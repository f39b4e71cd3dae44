/*
 * Reads the handshake intention in wire order: protocol version, server address, port and intent.
 * The first field that fails ends the read with its error.
 */
#include "minecraft_packets/handshake.hpp"

namespace minecraft_packets {

tarn::Result<IntentionPacket, tarn::BinutilsError> IntentionPacket::read(tarn::ByteReader& in, ProtocolVersion) {
    IntentionPacket p;
    p.protocol_version = TARN_TRY(in.read_var_int());
    p.server_address = TARN_TRY(in.read_length_prefixed_text());
    p.server_port = TARN_TRY(in.read_u16());
    p.intent = TARN_TRY(in.read_var_int());
    return p;
}

}  // namespace minecraft_packets
