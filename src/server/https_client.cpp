// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "server/https_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace vellorin::server {
namespace {

using Outcome = tarn::Result<HttpsResponse, HttpsError>;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpsError failure(HttpsError::Kind kind, std::string message) { return HttpsError{kind, std::move(message)}; }

// One request on its own multi handle. curl tells which sockets to watch and when it next needs
// a call; Asio waits for both on the runtime's thread and hands each event back to curl. The
// descriptors only lend curl's sockets to Asio: they are released, never closed, since curl owns
// them. Completion handlers hold a weak reference, so a request dropped by its caller is not
// touched afterwards.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    // Both timers are bound to the caller's executor, so every completion handler of this request
    // runs on that executor.
    Transfer(const asio::any_io_executor& executor, HttpsGetOptions options)
        : executor_(executor), options_(std::move(options)), curl_timer_(executor), finished_(executor) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // A Transfer is destroyed when its awaiting coroutine is dropped. close() then releases the
    // watched descriptors and frees curl's handles. After result() has already closed, this does
    // nothing.
    ~Transfer() { close(); }

    // Sets the request up and hands it to curl; the reason when that fails.
    std::optional<std::string> start(const std::string& url) {
        // Both handles are stored even when only one could be made, because close() frees
        // whichever is non-null.
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        if (multi_ == nullptr || easy_ == nullptr) return "cannot create a request";

        // The callbacks get `this` as their user pointer. mc stays CURLM_OK only while every
        // earlier option succeeded, so the first failure skips the rest and its text is returned.
        CURLMcode mc = curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Transfer::on_socket);
        if (mc == CURLM_OK) mc = curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        if (mc == CURLM_OK) mc = curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transfer::on_timer);
        if (mc == CURLM_OK) mc = curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        if (mc != CURLM_OK) return curl_multi_strerror(mc);

        // The same bound goes to curl, for the whole transfer and for connecting, and to the
        // finished_ timer. Whichever runs out first ends the request.
        const auto timeout_ms = static_cast<long>(options_.timeout.count());
        CURLcode rc = CURLE_OK;
        // Like mc above, rc keeps the first failing option: once one set call fails, the later
        // ones do nothing, so one check after the list suffices.
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // With a CA file given, CAPATH is cleared so that only that file's authorities are
        // trusted.
        if (options_.ca_file) {
            set(CURLOPT_CAINFO, options_.ca_file->c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        set(CURLOPT_TIMEOUT_MS, timeout_ms);
        set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
        set(CURLOPT_NOSIGNAL, 1L);
        // A name lookup still running when the request ends is left to finish on its own thread
        // rather than waited for on this one.
        set(CURLOPT_QUICK_EXIT, 1L);
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_close_socket);
        set(CURLOPT_CLOSESOCKETDATA, this);
        set(CURLOPT_ERRORBUFFER, error_text_);
        if (rc != CURLE_OK) return curl_easy_strerror(rc);

        // The outer bound starts before curl begins. result() waits on this timer, which act()
        // cancels when curl reports the transfer done.
        finished_.expires_after(options_.timeout);
        if (mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) return curl_multi_strerror(mc);
        // attached_ tells close() to remove the easy handle from the multi before freeing either.
        attached_ = true;
        return std::nullopt;
    }

    // Waits until curl is done or the time bound is reached, then closes the request.
    asio::awaitable<Outcome> result() {
        // The wait ends at expiry or by act()'s cancel. as_tuple turns the cancellation into a
        // value instead of an exception, and done_ then tells which of the two happened.
        if (!done_) co_await finished_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (!done_) {
            // The unfinished transfer is dropped here. Its sockets are released from Asio before
            // curl closes them.
            close();
            co_return tarn::unexpected(
                failure(HttpsError::Kind::TimedOut, fmt::format("no answer within {} ms", options_.timeout.count())));
        }
        // The status is read before close() frees the easy handle, and it stays 0 when no response
        // arrived.
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        const CURLcode code = code_;
        // curl's error buffer holds a more specific message than the generic text for the code. It
        // is empty when curl wrote nothing.
        std::string detail = error_text_[0] != '\0' ? std::string(error_text_) : std::string(curl_easy_strerror(code));
        close();
        // When on_body refuses bytes, curl ends the transfer with a write error, so the flag is
        // checked before the code. curl's own size limit ends with CURLE_FILESIZE_EXCEEDED, and
        // both become BodyTooLarge.
        if (body_too_large_ || code == CURLE_FILESIZE_EXCEEDED)
            co_return tarn::unexpected(failure(HttpsError::Kind::BodyTooLarge,
                                               fmt::format("body longer than {} bytes", options_.max_body_bytes)));
        if (code == CURLE_OPERATION_TIMEDOUT)
            co_return tarn::unexpected(failure(HttpsError::Kind::TimedOut, std::move(detail)));
        if (code != CURLE_OK) co_return tarn::unexpected(failure(HttpsError::Kind::Transfer, std::move(detail)));
        // Any HTTP status is returned as a response; judging it is left to the caller.
        co_return HttpsResponse{status, std::move(body_)};
    }

private:
    // A Watch is kept per socket curl asked to watch. generation tells a completion for this Watch
    // apart from one left by an earlier Watch of the same descriptor number. reading and writing
    // mark a wait of that kind as pending, so arm never queues a second one.
    struct Watch {
        explicit Watch(const asio::any_io_executor& executor) : descriptor(executor) {}
        asio::posix::stream_descriptor descriptor;
        std::uint64_t generation = 0;
        int wanted = 0;  // CURL_POLL_IN and/or CURL_POLL_OUT
        bool reading = false;
        bool writing = false;
    };

    // CURL_POLL_REMOVE means curl no longer needs the socket. Any other value is the new interest
    // set, which replaces the previous one.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        auto* self = static_cast<Transfer*>(user);
        if (what == CURL_POLL_REMOVE) self->unwatch(fd);
        else self->watch(fd, what);
        return 0;
    }

    // A negative timeout means curl wants no timer. Otherwise expires_after cancels any pending
    // wait, whose handler sees operation_aborted and returns, so only the newest deadline reaches
    // act(). Calls made during close() are ignored.
    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* self = static_cast<Transfer*>(user);
        if (self->closing_) return 0;
        if (timeout_ms < 0) {
            self->curl_timer_.cancel();
            return 0;
        }
        self->curl_timer_.expires_after(std::chrono::milliseconds(timeout_ms));
        self->curl_timer_.async_wait([weak = self->weak_from_this()](const std::error_code& ec) {
            if (ec == asio::error::operation_aborted) return;
            if (auto transfer = weak.lock()) transfer->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    // Comparing n with the room left, instead of adding n to the size, cannot overflow, because
    // only chunks that fit are ever appended. With a 64 KiB limit and 60 KiB received, a 5 KiB
    // chunk (5120 > 4096 bytes of room) is refused whole.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (n > self->options_.max_body_bytes - self->body_.size()) {
            self->body_too_large_ = true;
            return 0;  // curl ends the transfer with a write error
        }
        self->body_.append(data, n);
        return n;
    }

    // curl closes its sockets through this callback. The Watch is dropped first, so no Asio
    // descriptor still refers to the number after it is closed.
    static int on_close_socket(void* user, curl_socket_t fd) {
        static_cast<Transfer*>(user)->unwatch(fd);
        return ::close(fd);
    }

    // The Watch is created the first time a socket is seen. Then the interest set is updated and
    // waits are armed for any kind not already pending. A kind dropped from `what` keeps its
    // pending wait, and on_ready ignores it when it completes.
    void watch(curl_socket_t fd, int what) {
        if (closing_) return;
        auto& slot = watches_[fd];
        if (!slot) {
            slot = std::make_unique<Watch>(executor_);
            std::error_code ec;
            slot->descriptor.assign(fd, ec);
            if (ec) {
                // curl then sees no progress on this socket and ends at its time bound.
                watches_.erase(fd);
                return;
            }
            // Generations are unique for the life of the Transfer, so a late completion meant for
            // an earlier Watch of a reused descriptor number fails the match in on_ready.
            slot->generation = ++generations_;
        }
        slot->wanted = what;
        arm(fd, *slot);
    }

    // release() hands the descriptor back without closing it, and its pending waits complete with
    // operation_aborted. An unknown descriptor is ignored.
    void unwatch(curl_socket_t fd) {
        auto it = watches_.find(fd);
        if (it == watches_.end()) return;
        (void)it->second->descriptor.release();
        watches_.erase(it);
    }

    // Starts a read wait, a write wait, or both, as curl wants. Each completion carries fd,
    // generation and its kind, so on_ready can check that it still applies.
    void arm(curl_socket_t fd, Watch& w) {
        auto wait = [&](asio::posix::descriptor_base::wait_type type, bool reading) {
            w.descriptor.async_wait(type, [weak = weak_from_this(), fd, generation = w.generation,
                                           reading](const std::error_code& ec) {
                if (ec == asio::error::operation_aborted) return;
                if (auto transfer = weak.lock()) transfer->on_ready(fd, generation, reading, ec);
            });
        };
        if ((w.wanted & CURL_POLL_IN) != 0 && !w.reading) {
            w.reading = true;
            wait(asio::posix::descriptor_base::wait_read, true);
        }
        if ((w.wanted & CURL_POLL_OUT) != 0 && !w.writing) {
            w.writing = true;
            wait(asio::posix::descriptor_base::wait_write, false);
        }
    }

    void on_ready(curl_socket_t fd, std::uint64_t generation, bool reading, const std::error_code& ec) {
        // The lookup is repeated rather than kept, because act() may remove or replace the Watch.
        auto current = [&]() -> Watch* {
            auto it = watches_.find(fd);
            return it != watches_.end() && it->second->generation == generation ? it->second.get() : nullptr;
        };
        Watch* w = current();
        if (w == nullptr) return;  // curl has let go of this socket meanwhile
        (reading ? w->reading : w->writing) = false;
        // curl may have dropped this kind meanwhile; the event is then not passed on.
        if ((w->wanted & (reading ? CURL_POLL_IN : CURL_POLL_OUT)) == 0) return;
        // An error from the wait goes to curl as CURL_CSELECT_ERR, so curl handles the failed
        // socket itself.
        act(fd, ec ? CURL_CSELECT_ERR : (reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
        if (done_ || closing_) return;
        // The wait is rearmed only if a Watch of the same generation is still present after curl
        // ran.
        if ((w = current()) != nullptr) arm(fd, *w);
    }

    // Hands a socket event, or a timeout as CURL_SOCKET_TIMEOUT, to curl, then reads curl's
    // messages to learn whether this transfer ended. The result code is kept for result(), and
    // cancelling finished_ wakes the coroutine waiting there.
    void act(curl_socket_t fd, int events) {
        if (closing_ || done_) return;
        int running = 0;
        curl_multi_socket_action(multi_, fd, events, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                code_ = message->data.result;
                done_ = true;
                finished_.cancel();
            }
        }
    }

    // Lets go of every socket before curl closes them, then frees curl's handles.
    void close() {
        // The second call, from result() and then from the destructor, does nothing.
        if (closing_) return;
        closing_ = true;
        // Once closing_ is set, watch() and on_timer ignore whatever curl asks for during cleanup.
        // Cancelling the timer stops a pending curl timeout from reaching act().
        curl_timer_.cancel();
        // The descriptors are released, not closed. curl's close-socket callback then finds no
        // Watch and only closes the socket.
        for (auto& [fd, w] : watches_) (void)w->descriptor.release();
        watches_.clear();
        if (attached_) curl_multi_remove_handle(multi_, easy_);
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
        attached_ = false;
        easy_ = nullptr;
        multi_ = nullptr;
    }

    asio::any_io_executor executor_;
    HttpsGetOptions options_;
    asio::steady_timer curl_timer_;
    asio::steady_timer finished_;  // expires at the time bound; cancelled when curl is done
    std::map<curl_socket_t, std::unique_ptr<Watch>> watches_;
    // Incremented before use, so the first Watch has generation 1.
    std::uint64_t generations_ = 0;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    bool attached_ = false;
    // Set once curl reports this easy handle finished; from then on act() ignores events.
    bool done_ = false;
    bool closing_ = false;
    bool body_too_large_ = false;
    CURLcode code_ = CURLE_OK;
    std::string body_;
    // Zeroed, so a zero first byte means curl left no message.
    char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

// The Transfer is shared so that its completion handlers can hold weak references. When this
// coroutine frame is destroyed, the last strong owner goes, and the destructor closes the request.
asio::awaitable<Outcome> https_get(std::string url, HttpsGetOptions options) {
    init_curl_once();
    auto transfer = std::make_shared<Transfer>(co_await asio::this_coro::executor, std::move(options));
    // On a setup failure, ~Transfer frees whatever handles were created.
    if (auto failed = transfer->start(url)) co_return tarn::unexpected(failure(HttpsError::Kind::Setup, std::move(*failed)));
    co_return co_await transfer->result();
}

}  // namespace vellorin::server
