/*
 * Runs each HTTPS GET on a worker thread of its own and passes the decoded body to the caller
 * through a bounded buffer. http_get builds the header list, starts a Transfer and blocks until
 * the response head is complete or the transfer has ended; the Transfer then lives on inside the
 * ResponseBody. From there the caller's read and libcurl's on_write take turns on the buffer,
 * sharing one mutex and one condition variable. Time limits are enforced in the callbacks, which
 * abort the transfer and leave a flag from which the failure text is made. Destroying the body
 * cancels and joins the worker.
 */
#include "update-library/Fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "update-library/ResponseHead.hpp"

namespace brivane::update {

namespace {

using Clock = std::chrono::steady_clock;

// The transfer thread waits while this much decoded body is unread, so a fast or highly
// compressed response never piles up in memory.
constexpr std::size_t kBufferCapacity = std::size_t{64} * 1024;

// A field value may not carry control characters other than tab: no header injection.
bool valid_header_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the range test; as
        // unsigned values they pass.
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

// Whole seconds are shown as seconds: 30000 ms gives "30 seconds", 1500 ms gives "1500
// milliseconds".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms == 1000) return "1 second";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " milliseconds";
}

}  // namespace

// One request on its own thread: libcurl runs there and hands the decoded body over through a
// bounded buffer. Every libcurl call of the transfer happens on that thread except the wake-up.
class Transfer {
  public:
    // Takes ownership of `headers`, which the destructor frees. `url` is needed only during
    // construction, since libcurl copies string options.
    Transfer(const HttpsClient& client, const std::string& url, curl_slist* headers,
             bool offer_gzip)
        : limits_(client.limits()),
          headers_(headers),
          multi_(curl_multi_init()),
          easy_(curl_easy_init()) {
        if (!multi_ || !easy_) throw std::bad_alloc();
        error_text_[0] = '\0';
        configure(client, url, offer_gzip);
        // The thread starts last, in the body: worker_ is declared before the mutex and the
        // buffer, so starting it in the initializer list would let run() use members not yet
        // constructed.
        worker_ = std::thread([this] { run(); });
    }

    ~Transfer() {
        {
            // Setting the flag under the mutex keeps on_write from missing it between testing its
            // condition and going to sleep.
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        // The worker may be asleep in either of two places: the notification ends a wait for
        // buffer room in on_write, the wake-up ends curl_multi_poll. The join must come before the
        // clean-up because the worker uses the handles until it returns.
        changed_.notify_all();
        curl_multi_wakeup(multi_);
        worker_.join();
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Waits until the headers are in or the transfer has ended; the failure text when it ended
    // without a response.
    std::optional<std::string> wait_for_headers(std::uint16_t& status,
                                                std::optional<std::string>& etag) {
        std::unique_lock lock(mutex_);
        // A complete head counts even if the transfer has failed since; that failure then reaches
        // the caller through read().
        changed_.wait(lock, [&] { return head_.is_complete() || finished_; });
        if (!head_.is_complete()) return failure_;
        status = head_.status();
        etag = head_.etag();
        return std::nullopt;
    }

    // Hands out buffered bytes before it reports a failure, so what arrived ahead of a broken
    // connection is still delivered. A return of 0 for a non-zero `size` means that the body ended
    // without error.
    Result<std::size_t> read(char* buffer, std::size_t size) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return unread() > 0 || finished_; });
        if (unread() > 0) {
            const std::size_t n = std::min(size, unread());
            std::memcpy(buffer, buffer_.data() + read_position_, n);
            read_position_ += n;
            lock.unlock();
            // The space just freed may be what on_write is waiting for.
            changed_.notify_all();
            return n;
        }
        if (failure_) return tl::unexpected(UpdateError::Unreachable{*failure_});
        return 0;
    }

  private:
    // libcurl keeps only pointers to the header list, the error buffer and this object, so all
    // three must outlive the easy handle. The root certificates are copied because of
    // CURL_BLOB_COPY, which lets `roots` be a local.
    void configure(const HttpsClient& client, const std::string& url, bool offer_gzip) {
        // curl_easy_setopt is variadic and converts nothing, so numeric options must arrive as
        // long; hence the 1L literals and the casts.
        const auto set = [this](CURLoption option, auto value) {
            curl_easy_setopt(easy_, option, value);
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
        set(CURLOPT_USERAGENT, kUserAgent.data());
        // A server may ignore Range when it compresses, so a range request asks for identity.
        if (offer_gzip) set(CURLOPT_ACCEPT_ENCODING, "gzip");
        set(CURLOPT_HTTPHEADER, headers_);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, error_text_);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));

        // Only the compiled-in roots: without CAPATH NULL libcurl also trusts the system's.
        curl_blob roots{const_cast<char*>(client.root_certificates().data()),
                        client.root_certificates().size(), CURL_BLOB_COPY};
        set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_CAINFO_BLOB, &roots);
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
        set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
        set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));

        // Empty strings keep libcurl from reading the environment by its own rules.
        set(CURLOPT_PROXY, client.proxy().c_str());
        set(CURLOPT_NOPROXY, client.no_proxy().c_str());
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_PREREQFUNCTION, &Transfer::on_request);
        set(CURLOPT_PREREQDATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        set(CURLOPT_XFERINFODATA, this);
    }

    // The worker's whole life: drives the transfer until it ends or is cancelled, then publishes
    // the outcome. finished_ is set on every path, since both waiting methods rely on it to
    // return.
    void run() {
        CURLcode result = CURLE_OK;
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
        } else {
            int running = 1;
            while (running) {
                if (curl_multi_perform(multi_, &running) != CURLM_OK) {
                    result = CURLE_OUT_OF_MEMORY;
                    break;
                }
                if (!running || cancelled()) break;
                // The one-second cap returns control to curl_multi_perform on an idle connection,
                // so that on_progress can notice an expired limit.
                curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            // Leaving the loop with the transfer still running means cancellation; without this it
            // would look like a body that ended normally.
            if (running && result == CURLE_OK) result = CURLE_ABORTED_BY_CALLBACK;
        }
        std::lock_guard lock(mutex_);
        if (result != CURLE_OK) {
            failure_ = describe(result);
        } else if (!head_.is_complete()) {
            // A response without a body (a 304, say) is complete only now.
            head_.complete(response_code());
        }
        finished_ = true;
        changed_.notify_all();
    }

    // The time-out flags go first because libcurl itself knows only that a callback aborted or a
    // write failed. Its detailed message comes next, the generic text for the code last. Called
    // under the lock.
    std::string describe(CURLcode result) const {
        if (timed_out_headers_)
            return "no response headers within " + seconds_text(limits_.headers);
        if (timed_out_body_)
            return "response body not received within " + seconds_text(limits_.body);
        if (error_text_[0] != '\0') return error_text_;
        return curl_easy_strerror(result);
    }

    std::uint16_t response_code() const {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
    }

    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // Bytes received but not yet handed out; the caller must hold the mutex.
    std::size_t unread() const { return buffer_.size() - read_position_; }

    // The caller may go on with status and entity tag; called under the lock.
    void headers_complete() {
        // When on_header has just set the time it stays; it is filled in here only when on_write
        // is what completes the head.
        if (!headers_at_) headers_at_ = Clock::now();
        changed_.notify_all();
    }

    // libcurl passes 1 as the element size, so the third argument alone is the byte count. Any
    // return value other than that count aborts the transfer.
    static size_t on_write(char* data, size_t, size_t size, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        std::unique_lock lock(transfer.mutex_);
        // Body bytes can only follow the final header block, so their arrival settles a head that
        // was still open.
        if (!transfer.head_.is_complete()) {
            transfer.head_.complete(transfer.response_code());
            transfer.headers_complete();
        }
        // The deadline is fixed from the end of the headers and not renewed per chunk, so time the
        // caller spends without reading counts against the body limit too.
        const auto deadline = *transfer.headers_at_ + transfer.limits_.body;
        // With 60000 bytes unread, a chunk of 16384 would make 76384, above 65536, and has to
        // wait. An empty buffer takes a chunk of any size, since one larger than the capacity
        // could otherwise never enter.
        const bool room = transfer.changed_.wait_until(lock, deadline, [&] {
            return transfer.cancelled_ || transfer.unread() == 0 ||
                   transfer.unread() + size <= kBufferCapacity;
        });
        if (transfer.cancelled_) return 0;
        if (!room) {
            transfer.timed_out_body_ = true;
            return 0;
        }
        // Dropping the bytes already read moves the rest to the front, so the string does not grow
        // with the length of the whole body.
        transfer.buffer_.erase(0, transfer.read_position_);
        transfer.read_position_ = 0;
        transfer.buffer_.append(data, size);
        lock.unlock();
        transfer.changed_.notify_all();
        return size;
    }

    static size_t on_header(char* data, size_t, size_t size, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        std::lock_guard lock(transfer.mutex_);
        // The end of a final block stops the header clock and starts the body clock; a followed
        // redirect has on_request restart both.
        switch (transfer.head_.line(std::string_view(data, size), transfer.response_code())) {
            case ResponseHead::Step::none:
                break;
            case ResponseHead::Step::ended:
                transfer.headers_at_ = Clock::now();
                break;
            case ResponseHead::Step::complete:
                transfer.headers_at_ = Clock::now();
                transfer.headers_complete();
                break;
        }
        return size;
    }

    // libcurl calls this once the connection is up and before the request goes out, so connecting
    // is left to its own limit. It runs again for each redirect followed.
    static int on_request(void* self, char*, char*, int, int) {
        auto& transfer = *static_cast<Transfer*>(self);
        std::lock_guard lock(transfer.mutex_);
        transfer.request_sent_ = Clock::now();
        transfer.headers_at_.reset();
        return CURL_PREREQFUNC_OK;
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& transfer = *static_cast<Transfer*>(self);
        std::lock_guard lock(transfer.mutex_);
        if (transfer.cancelled_) return 1;
        const auto now = Clock::now();
        // No end of headers yet means the header clock applies, and only once a request has gone
        // out; afterwards the body clock does. A non-zero return makes libcurl abort.
        if (!transfer.headers_at_) {
            if (transfer.request_sent_ &&
                now - *transfer.request_sent_ > transfer.limits_.headers) {
                transfer.timed_out_headers_ = true;
                return 1;
            }
        } else if (now - *transfer.headers_at_ > transfer.limits_.body) {
            transfer.timed_out_body_ = true;
            return 1;
        }
        return 0;
    }

    const HttpsClient::Limits limits_;
    curl_slist* headers_;
    CURLM* multi_;
    CURL* easy_;
    char error_text_[CURL_ERROR_SIZE];
    std::thread worker_;

    // Guards every field declared below it, which the caller's thread and the worker share.
    std::mutex mutex_;
    // Serves both directions, data for the reader and room for the writer, so each change is
    // announced with notify_all.
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool finished_ = false;
    std::optional<std::string> failure_;
    ResponseHead head_;
    std::optional<Clock::time_point> request_sent_;
    std::optional<Clock::time_point> headers_at_;  // when the final header block ended
    bool timed_out_headers_ = false;
    bool timed_out_body_ = false;
    std::string buffer_;
    std::size_t read_position_ = 0;
};

// These members are defined here because unique_ptr needs the complete Transfer to destroy it, and
// the header only declares that class.
ResponseBody::ResponseBody() = default;
ResponseBody::ResponseBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
ResponseBody::ResponseBody(ResponseBody&&) noexcept = default;
ResponseBody& ResponseBody::operator=(ResponseBody&&) noexcept = default;
ResponseBody::~ResponseBody() = default;

Result<std::size_t> ResponseBody::read(char* buffer, std::size_t size) {
    if (!transfer_ || size == 0) return 0;
    return transfer_->read(buffer, size);
}

Result<FetchResponse> http_get(const HttpsClient& client, std::string_view url,
                               const std::optional<std::string>& if_none_match,
                               std::optional<std::uint64_t> range_start) {
    curl_slist* headers = nullptr;
    const auto add = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers, line.c_str());
        if (!grown) throw std::bad_alloc();
        headers = grown;
    };
    if (if_none_match) {
        if (!valid_header_value(*if_none_match)) {
            curl_slist_free_all(headers);
            return tl::unexpected(UpdateError::Unreachable{"invalid If-None-Match header value"});
        }
        add("If-None-Match: " + *if_none_match);
    }
    if (range_start) add("Range: bytes=" + std::to_string(*range_start) + "-");
    // libcurl takes a C string and would stop at the zero byte, requesting a shortened URL.
    if (url.find('\0') != std::string_view::npos) {
        curl_slist_free_all(headers);
        return tl::unexpected(
            UpdateError::Unreachable{"URL using bad/illegal format or missing URL"});
    }

    // From here the Transfer owns the header list, so the returns below do not free it.
    auto transfer =
        std::make_unique<Transfer>(client, std::string(url), headers, !range_start.has_value());
    FetchResponse response;
    if (auto failure = transfer->wait_for_headers(response.status, response.etag))
        return tl::unexpected(UpdateError::Unreachable{std::move(*failure)});
    response.body = ResponseBody(std::move(transfer));
    return response;
}

// Taking `body` by value means that its destructor stops the transfer on return, even when the
// limit was hit midway.
Result<std::string> read_body_limited(ResponseBody body, std::uint64_t limit) {
    return read_limited([&body](char* buffer, std::size_t size) { return body.read(buffer, size); },
                        limit);
}

Result<std::string> read_limited(const BodyReader& read, std::uint64_t limit) {
    // The one extra byte tells a body of exactly `limit` bytes from a longer one: with limit 10,
    // keep is 11, so 10 bytes followed by the end are returned, while an 11th byte ends the loop
    // as too large. At the maximum, adding 1 would wrap to 0.
    const std::uint64_t keep =
        limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    std::string bytes;
    // One exact allocation for the small documents, so no growth step ever holds more.
    constexpr std::uint64_t kReserveUpTo = std::uint64_t{16} * 1024 * 1024;
    if (keep <= kReserveUpTo) bytes.reserve(static_cast<std::size_t>(keep));
    char chunk[16 * 1024];
    while (bytes.size() < keep) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, keep - bytes.size()));
        auto n = read(chunk, wanted);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return bytes;
        bytes.append(chunk, *n);
    }
    return tl::unexpected(UpdateError::InvalidManifest{"response too large"});
}

}  // namespace brivane::update
