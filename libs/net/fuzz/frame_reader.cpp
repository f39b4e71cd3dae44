// The receive buffer of a connection fed with whatever a peer sends: the first byte chooses
// compressed framing and how many bytes arrive per read, the rest is the byte stream. Frames are
// taken after every read, as the connection task does, until a fatal error ends the stream.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "net/frame_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool compressed = (data[0] & 1) != 0;
    const std::size_t per_read = (data[0] >> 1) + 1u;
    std::span<const std::uint8_t> rest(data + 1, size - 1);

    net::FrameDecoder decoder;
    while (!rest.empty()) {
        auto room = decoder.prepare();
        const std::size_t n = std::min({per_read, rest.size(), room.size()});
        std::memcpy(room.data(), rest.data(), n);
        decoder.commit(n);
        rest = rest.subspan(n);
        while (auto frame = decoder.take_frame(compressed)) {
            if (!frame->has_value() && frame->error().is_fatal()) return 0;
        }
    }
    return 0;
}
