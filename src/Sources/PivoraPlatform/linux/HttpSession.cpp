#include "PivoraPlatform/HttpSession.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>
#include <system_error>
#include <thread>

namespace pivora::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

void initializeCurlOnce() {
    // curl_global_init is not thread-safe itself; run it once, before the first transfer.
    static const bool initialized = [] {
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    (void)initialized;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Tracks when bytes last moved in either direction, for the idle limit: body bytes through the
// progress counters, and every TLS record and header line through the debug trace, so a
// response head that arrives slowly counts as data too.
struct Activity {
    std::chrono::milliseconds limit;
    SteadyClock::time_point last = SteadyClock::now();
    curl_off_t down = -1;
    curl_off_t up = -1;
    bool expired = false;
};

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* activity = static_cast<Activity*>(user);
    const auto now = SteadyClock::now();
    if (down != activity->down || up != activity->up) {
        activity->down = down;
        activity->up = up;
        activity->last = now;
        return 0;
    }
    if (now - activity->last < activity->limit) return 0;
    activity->expired = true;
    return 1;  // aborts the transfer
}

int onTrace(CURL*, curl_infotype type, char*, std::size_t, void* user) {
    if (type != CURLINFO_TEXT) static_cast<Activity*>(user)->last = SteadyClock::now();
    return 0;
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

CURLcode addRoots(CURL*, void* sslContext, void* user) {
    const auto* file = static_cast<const std::filesystem::path*>(user);
    BIO* bio = BIO_new_file(file->c_str(), "r");
    if (!bio) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, certificate) == 1) ++added;
        X509_free(certificate);
    }
    ERR_clear_error();  // the read loop ends on an "no start line" error
    BIO_free(bio);
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::string headerLine(const std::string& name, const std::string& value) {
    // "Name;" is how libcurl sends a header with an empty value.
    return value.empty() ? name + ";" : name + ": " + value;
}

HttpResult perform(const HttpPost& request) {
    HttpResult result;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        result.error = "cannot start a transfer";
        return result;
    }

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto append = [&headers](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers)
        append(headerLine(name, value));
    // libcurl's own defaults would add headers the caller did not ask for.
    append("Accept:");
    append("Expect:");

    Activity activity{request.idleTimeout};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // No authentication scheme at all: user names in the URL or a redirect are never sent.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &activity);
    // The trace goes to onTrace only; it is how libcurl tells of bytes that are not body.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onTrace);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &activity);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    if (!request.additionalRootCertificates.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addRoots);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &request.additionalRootCertificates);
    }

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        result.status = static_cast<int>(status);
    } else if (activity.expired) {
        result.error =
            "timed out: no data for " + std::to_string(request.idleTimeout.count()) + " ms";
    } else {
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    return result;
}

}  // namespace

bool isValidUrl(std::string_view text) {
    initializeCurlOnce();  // usually first called at start-up, well before any transfer
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    const std::string copy(text);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    const bool hasHost =
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    return hasHost;
}

void postEphemeral(HttpPost request, std::function<void(HttpResult)> completion) {
    initializeCurlOnce();  // on the caller's thread, before the transfer's own starts
    auto work = [request = std::move(request), completion = std::move(completion)]() {
        completion(perform(request));
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        // No thread to be had: the completion still runs once, here.
        completion(HttpResult{0, std::string("cannot start a thread: ") + error.what()});
    }
}

}  // namespace pivora::platform
