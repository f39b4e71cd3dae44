// What a Velocity proxy answers after the forwarding version: address, UUID, name, properties.
// The signature is checked before this is read, but the reader must hold against any bytes.

#include <cstdint>

#include "handlers/login/velocity.hpp"
#include "tarn_binutils/byte_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarn::ByteReader in(data, size);
    (void)vellorin::handlers::read_forwarded_player_info(in);
    return 0;
}
