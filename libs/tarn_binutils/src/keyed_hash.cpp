#include "tarn_binutils/keyed_hash.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace tarn {

SipKey draw_hash_key() noexcept {
    std::uint64_t words[2] = {0, 0};
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    std::size_t got = 0;
    while (got < sizeof(words)) {
        const ssize_t n = ::getrandom(bytes + got, sizeof(words) - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (got < sizeof(words)) {
        // No getrandom (a kernel before 3.17): the system's random device, and should even that
        // fail, what differs between processes (the clock, and where the stack sits).
        words[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        words[1] = reinterpret_cast<std::uintptr_t>(&words) * 0x9E3779B97F4A7C15ull;
        try {
            std::random_device device;
            for (auto& word : words) word ^= (std::uint64_t{device()} << 32) ^ device();
        } catch (...) {
        }
    }
    return SipKey{words[0], words[1]};
}

}  // namespace tarn
