#pragma once
// HTTPS requests that never hold the runtime's thread: libcurl's multi interface is driven by
// the event loop (its sockets are watched through Asio, its timeouts are Asio timers), and every
// request is bounded in time and in the size of its body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tarn_binutils/result.hpp"

namespace vellorin::server {

struct HttpsGetOptions {
    // The whole request, from the name lookup to the last byte of the body.
    std::chrono::milliseconds timeout{5000};
    // A longer body fails the request.
    std::size_t max_body_bytes = 64 * 1024;
    // A PEM file of certificate authorities to trust instead of the system's store.
    std::optional<std::string> ca_file;
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

struct HttpsError {
    enum class Kind : std::uint8_t {
        Setup,         // the request could not be prepared
        Transfer,      // name lookup, connection, TLS or HTTP failed
        TimedOut,      // the time bound was reached
        BodyTooLarge,  // the body exceeded its bound
    };
    Kind kind = Kind::Transfer;
    std::string message;
};

// GETs `url` over HTTPS (plain HTTP is refused, also on redirects; the peer's certificate and
// host name are always verified). Other connections go on while it waits. When the calling
// coroutine is destroyed before the request ends, the request is dropped with it.
asio::awaitable<tarn::Result<HttpsResponse, HttpsError>> https_get(std::string url, HttpsGetOptions options = {});

}  // namespace vellorin::server
