// HTTPS requests driven by the event loop, against a local TLS server.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "https_test_service.hpp"
#include "server/https_client.hpp"

using namespace vellorin;
using server::HttpsError;
using server::HttpsGetOptions;
using server::HttpsResponse;
using test_support::CannedReply;
using test_support::http_reply;
using test_support::TlsTestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using Outcome = tarn::Result<HttpsResponse, HttpsError>;

// Certificates shared by the whole suite live in certs_, and each test starts its own
// TlsTestServer from them, then sends requests through get or its own event loop.
class HttpsClientTest : public ::testing::Test {
protected:
    // Made once before the first test of the suite and deleted after the last, so every test in
    // between can read certs_.
    static void SetUpTestSuite() { certs_ = new test_support::TestCertificates(); }
    static void TearDownTestSuite() {
        // Reset to null so that nothing reads the deleted certificates through certs_ afterwards.
        delete certs_;
        certs_ = nullptr;
    }

    // Options that trust the test authority through ca_file, so the local server's certificate
    // verifies; the defaults are 5 s and 65,536 bytes of body (64 * 1024), and tests of the body
    // bound pass smaller limits such as 1000.
    HttpsGetOptions trusting(std::chrono::milliseconds timeout = 5s, std::size_t max_body = 64 * 1024) const {
        HttpsGetOptions options;
        options.timeout = timeout;
        options.max_body_bytes = max_body;
        options.ca_file = certs_->ca.string();
        return options;
    }

    // Runs one request on a fresh event loop.
    static Outcome get(const std::string& url, HttpsGetOptions options) {
        // A fresh context for each call, so no handler or socket from an earlier request is left
        // on it; run() returns once the spawned coroutine ends, since nothing else is queued.
        asio::io_context context;
        std::optional<Outcome> outcome;
        asio::co_spawn(
            context, [&]() -> asio::awaitable<void> { outcome.emplace(co_await server::https_get(url, options)); },
            asio::detached);
        context.run();
        // The dereference relies on https_get having completed inside run(), which is what fills
        // outcome.
        return std::move(*outcome);
    }

    // Inline, so it needs no definition outside the class; it is null before SetUpTestSuite and
    // after TearDownTestSuite.
    static inline test_support::TestCertificates* certs_ = nullptr;
};

// A not-found status is still a successful outcome: the status comes back in the response, not as
// an error, and the path with its query goes out unchanged in the request line.
TEST_F(HttpsClientTest, ReturnsTheStatusAndBodyOfAnAnswer) {
    for (int status : {200, 404}) {
        TlsTestServer server(certs_->server_cert, certs_->server_key, {http_reply(status, R"({"a":1})")});
        auto outcome = get(server.url("/session/x?unsigned=false"), trusting());
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->status, status);
        EXPECT_EQ(outcome->body, R"({"a":1})");
        EXPECT_EQ(server.request_line(), "GET /session/x?unsigned=false HTTP/1.1");
    }
}

// The bound is inclusive: with a limit of 1000, a body of 1000 bytes is read whole and one of 1001
// gives BodyTooLarge, both with a length and with chunked encoding.
TEST_F(HttpsClientTest, BodyUpToItsBoundIsReadAndOneByteMoreFails) {
    const std::string fits(1000, 'x');
    const std::string over(1001, 'x');
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        {
            TlsTestServer server(certs_->server_cert, certs_->server_key, {http_reply(200, fits, chunked)});
            auto outcome = get(server.url("/"), trusting(5s, 1000));
            ASSERT_TRUE(outcome) << outcome.error().message;
            EXPECT_EQ(outcome->body, fits);
        }
        {
            TlsTestServer server(certs_->server_cert, certs_->server_key, {http_reply(200, over, chunked)});
            auto outcome = get(server.url("/"), trusting(5s, 1000));
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, HttpsError::Kind::BodyTooLarge);
        }
    }
}

// Each case fails as Transfer, and the server records an empty request line, so no request was
// ever read from the client.
TEST_F(HttpsClientTest, UntrustedOrMismatchedCertificatesAndPlainHttpFail) {
    struct Case {
        const char* name;
        bool elsewhere_cert;
        bool other_ca;
        const char* scheme;
    };
    for (const Case& c : {Case{"unknown authority", false, true, "https"},
                          Case{"certificate for another host", true, false, "https"},
                          Case{"system store only", false, false, "https"},
                          Case{"plain http", false, false, "http"}}) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(c.elsewhere_cert ? certs_->elsewhere_cert : certs_->server_cert,
                             c.elsewhere_cert ? certs_->elsewhere_key : certs_->server_key,
                             {http_reply(200, "{}")});
        HttpsGetOptions options = trusting();
        if (c.other_ca) options.ca_file = certs_->other_ca.string();
        // With ca_file reset, the client has no file that names the test authority.
        if (std::string(c.name) == "system store only") options.ca_file.reset();
        // The URL is built by hand, not with server.url(), so that the scheme can vary while the
        // port stays the server's.
        auto outcome = get(fmt::format("{}://127.0.0.1:{}/", c.scheme, server.port()), options);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, HttpsError::Kind::Transfer) << outcome.error().message;
        EXPECT_EQ(server.request_line(), "");
    }
}

// A refused connection and a TLS answer that is not HTTP both end as Transfer, not as a status or
// a body.
TEST_F(HttpsClientTest, RefusedConnectionsAndAnswersThatAreNotHttpFail) {
    auto refused = get(fmt::format("https://127.0.0.1:{}/", test_support::closed_port()), trusting());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpsError::Kind::Transfer);

    TlsTestServer server(certs_->server_cert, certs_->server_key, {"this is not http at all\r\n\r\n"});
    auto garbage = get(server.url("/"), trusting());
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind, HttpsError::Kind::Transfer);
}

// A service that never answers, or answers one byte at a time (some 14 s for the whole answer), is
// given up on at the bound, while the event loop keeps serving everything else: a request that
// held it would hold it for all of its 3 s, where a loaded machine delays the loop for a
// fraction of a second now and then.
TEST_F(HttpsClientTest, SlowServicesAreBoundedInTotalAndNeverHoldTheEventLoop) {
    constexpr auto timeout = 3000ms;
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "never answers" : "drips its answer");
        // Both cases build the same 200-byte reply with a 50 ms step; only the last field differs,
        // set from silent.
        CannedReply reply{http_reply(200, std::string(200, 'x')), 50ms, !silent};
        TlsTestServer server(certs_->server_cert, certs_->server_key, reply);

        asio::io_context context;
        std::optional<Outcome> outcome;
        Clock::duration elapsed{};
        // The request runs on the same context as a ticker every 20 ms, so any time the request
        // held the loop shows as late or missing ticks.
        const auto ticking = test_support::run_beside_ticker(context, 20ms, [&]() -> asio::awaitable<void> {
            const auto start = Clock::now();
            outcome.emplace(co_await server::https_get(server.url("/"), trusting(timeout)));
            elapsed = Clock::now() - start;
        });

        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().kind, HttpsError::Kind::TimedOut) << outcome->error().message;
        // The bound holds within noise: with 3000 ms, elapsed must fall between 2900 ms and 6000
        // ms.
        EXPECT_GE(elapsed, timeout - 100ms);
        EXPECT_LT(elapsed, 2 * timeout);
        // Three seconds of 20 ms ticks give about 150; more than 30, with none later than 1500 ms,
        // shows that the loop kept running.
        EXPECT_GT(ticking.ticks, 30);
        EXPECT_LT(ticking.worst_lateness, timeout / 2);
    }
}

// The runtime may end while a request waits: the request is dropped with it, and the socket
// curl opened is closed once, by curl, while the descriptors Asio used are only let go.
TEST_F(HttpsClientTest, ARequestDroppedWithItsEventLoopLetsGoCleanly) {
    // A server that accepts the connection and never sends anything.
    TlsTestServer silent(certs_->server_cert, certs_->server_key, {"", 0ms, false});
    bool finished = false;
    {
        asio::io_context context;
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                (void)co_await server::https_get(silent.url("/"), trusting());
                finished = true;
            },
            asio::detached);
        // 300 ms is enough for the connection to be accepted; the context is then destroyed at the
        // end of the block, with the request still suspended.
        context.run_for(300ms);
        EXPECT_EQ(silent.connections(), 1);
    }
    // The coroutine was destroyed, never resumed, so the line after the await never ran.
    EXPECT_FALSE(finished);
    // Polls for up to one second (100 × 10 ms) for the server to see the connection closed.
    for (int i = 0; i < 100 && silent.closed_by_peer() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(silent.closed_by_peer(), 1);

    // A second request on a fresh loop shows that the client still works after the dropped one.
    TlsTestServer server(certs_->server_cert, certs_->server_key, {http_reply(200, "{}")});
    auto outcome = get(server.url("/again"), trusting());
    EXPECT_TRUE(outcome) << outcome.error().message;
}

}  // namespace
