/*
 * Builds throwaway TLS fixtures for tests that talk HTTPS. TestCertificates runs a shell script of
 * openssl commands in a fresh temporary directory and exposes the resulting PEM paths.
 * TlsTestServer loads one certificate and key, then serves loopback connections on a background
 * thread with a fixed CannedReply. run_beside_ticker drives an asio coroutine next to a periodic
 * timer to measure how late the timer fires. The server's counters and last request line are
 * written by the serving thread and read by the test thread, so they are atomic or mutex-guarded.
 */
#pragma once
// A local HTTPS service for tests: certificates made with the openssl command at test time and
// a one-thread TLS server that answers every request with canned bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace vellorin::test_support {

// A certificate authority, a server certificate for 127.0.0.1 signed by it, a certificate for
// another host signed by it, and an unrelated authority; removed with the object.
struct TestCertificates {
    // Root of the mkdtemp directory; every other path is a file inside it, and the destructor
    // removes the whole tree.
    std::filesystem::path dir;
    std::filesystem::path ca;
    // A self-signed authority that signs nothing in the script, so a client trusting only it must
    // reject both leaf certificates.
    std::filesystem::path other_ca;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    // Leaf whose subjectAltName is DNS:elsewhere.invalid, signed by ca, so it chains correctly but
    // does not match 127.0.0.1.
    std::filesystem::path elsewhere_cert;
    std::filesystem::path elsewhere_key;

    TestCertificates() {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // std::string and dir is taken from it afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "vellorin-tls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        ca = dir / "ca.pem";
        other_ca = dir / "other-ca.pem";
        server_cert = dir / "server.pem";
        server_key = dir / "server.key";
        elsewhere_cert = dir / "elsewhere.pem";
        elsewhere_key = dir / "elsewhere.key";
        const std::string script = fmt::format(
            "cd '{}' && "
            "K='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes' && "
            "openssl req -x509 $K -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test CA' && "
            "openssl req -x509 $K -keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Other CA' && "
            "for h in server:IP:127.0.0.1 elsewhere:DNS:elsewhere.invalid; do n=${{h%%:*}}; "
            "printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\n' \"${{h#*:}}\" > $n.ext && "
            "openssl req $K -keyout $n.key -out $n.csr -subj \"/CN=$n\" && "
            "openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $n.ext "
            "-out $n.pem || exit 1; done",
            dir.string());
        // The parentheses run the script in a subshell so the redirect covers every command, the
        // loop's exit included; all output lands in openssl.log inside the directory.
        const std::string command = "(" + script + ") >'" + (dir / "openssl.log").string() + "' 2>&1";
        // A throwing constructor does not run the destructor, so on this path the directory and
        // its log remain for inspection.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed; see " + dir.string());
    }
    ~TestCertificates() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
};

// What the server does with each connection.
struct CannedReply {
    std::string bytes;                       // written after the request's head has arrived
    std::chrono::milliseconds pause{0};      // when set, the bytes are written one at a time
    bool tls = true;                         // false: accept the connection and never answer
};

inline std::string http_reply(int status, const std::string& body, bool chunked = false) {
    std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nConnection: close\r\n", status);
    if (chunked) return head + fmt::format("Transfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body);
    return head + fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

class TlsTestServer {
public:
    // Loads the chain and key, binds a loopback port chosen by the kernel, and starts the serving
    // thread last, after every other member is ready.
    TlsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key, CannedReply reply)
        : reply_(std::move(reply)) {
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the test certificate");
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // In/out length for getsockname, which rewrites addr with the port actually assigned to
        // the port-0 bind.
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ makes serve leave its loop at the next check; join waits for any connection in
    // progress, and the listener and context are released only once the thread no longer uses
    // them.
    ~TlsTestServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
    // The first line of the last request, e.g. "GET /path HTTP/1.1".
    std::string request_line() const {
        std::lock_guard lock(mutex_);
        return request_line_;
    }
    // Counts every accepted connection in either mode, incremented before the connection is
    // handled.
    int connections() const { return connections_; }
    // Connections of a server that never answers which the peer has closed.
    int closed_by_peer() const { return closed_by_peer_; }

private:
    // Handles one connection at a time, so a slow client delays every later one. The 20 ms poll
    // keeps accept from blocking, so stop_ is rechecked regularly.
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            if (reply_.tls) answer(fd);
            else wait_for_close(fd);
            ::close(fd);
        }
    }

    // Reads nothing back; counts the connection when the peer closes it.
    void wait_for_close(int fd) {
        // Returns on data, error or EOF; only a zero-byte recv, the orderly close, is counted. If
        // stop_ is set first, the connection stays uncounted.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[512];
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) ++closed_by_peer_;
            if (n <= 0) return;
        }
    }

    // The 10 s receive timeout bounds SSL_accept and SSL_read against a client that connects and
    // sends nothing, so the serving thread gets back to checking stop_.
    void answer(int fd) {
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buf[4096];
            // Reads until the blank line that ends the headers, and any body is ignored. On error
            // or EOF the head gathered so far is kept, possibly empty, which gives an empty
            // request line.
            while (head.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                // When there is no CRLF, find gives npos and substr takes the whole head.
                request_line_ = head.substr(0, head.find("\r\n"));
            }
            if (reply_.pause.count() == 0) {
                SSL_write(ssl, reply_.bytes.data(), static_cast<int>(reply_.bytes.size()));
            } else {
                // With a pause, each byte is its own TLS record followed by a sleep: a 50-byte
                // reply at 20 ms takes about a second. Stopping or a failed write ends it early.
                for (char c : reply_.bytes) {
                    if (stop_ || SSL_write(ssl, &c, 1) != 1) break;
                    std::this_thread::sleep_for(reply_.pause);
                }
            }
            // Sends close_notify before serve closes the descriptor.
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // Empties this thread's OpenSSL error queue so a failed handshake leaves nothing behind
        // for the next connection's calls.
        ERR_clear_error();
    }

    // Only read by the serving thread after construction, so it takes no lock.
    CannedReply reply_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_by_peer_{0};
    // Guards request_line_ alone; it is mutable so the const getter can lock it.
    mutable std::mutex mutex_;
    std::string request_line_;
    std::thread thread_;
};

// A loopback port on which nothing listens.
inline std::uint16_t closed_port() {
    // Binding port 0 makes the kernel pick a free port. Closing without listen frees it again, so
    // connecting to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// How a periodic timer on the same event loop fared while a request ran: how late it fired at
// worst, and how often.
struct Ticking {
    // The largest gap, over all ticks, between actual wake time and due time; it stays zero if the
    // timer never fired.
    std::chrono::steady_clock::duration worst_lateness{};
    int ticks = 0;
};

// Runs `request` (a callable giving an asio::awaitable<void>) on `context` beside a timer of
// `period`, until the request ends.
template <class Request>
Ticking run_beside_ticker(asio::io_context& context, std::chrono::milliseconds period, Request request) {
    // Shared by both coroutines on the same context. The ticker checks it only when it wakes, so
    // it waits out one more period after the request ends.
    bool done = false;
    Ticking ticking;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            co_await request();
            done = true;
        },
        asio::detached);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer tick(context);
            while (!done) {
                // Each deadline is taken from now rather than from the previous deadline, so
                // lateness does not accumulate. With a 10 ms period, a tick due at t=100 that
                // fires at t=103 records 3 ms, and the next is due near 113.
                const auto due = std::chrono::steady_clock::now() + period;
                tick.expires_at(due);
                co_await tick.async_wait(asio::use_awaitable);
                ticking.worst_lateness = std::max(ticking.worst_lateness, std::chrono::steady_clock::now() - due);
                ++ticking.ticks;
            }
        },
        asio::detached);
    // Blocks until both coroutines end. On a context that is already stopped, run returns at once
    // unless it is restarted first.
    context.run();
    return ticking;
}

}  // namespace vellorin::test_support
