/*
 * Performs one blocking GET per call on a fresh curl handle and gathers the whole body in memory.
 * While curl_easy_perform runs, curl calls on_body on the same thread, which fills the Transfer
 * and passes progress to the observer. The Transfer is shared between http_get and that callback
 * through a raw pointer, so it has to stay in place until the transfer ends.
 */
#include "update/transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <mutex>

namespace mabrint::update {

namespace {

// curl's global setup must happen before the first handle is made; the once flag keeps concurrent
// first requests from running it twice.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    const BodyObserver* observer = nullptr;
    CURL* curl = nullptr;
    bool started = false;
    bool notify = false;  // only a successful answer's body is reported

    // Runs its work once, at the first chunk, because the status is known by then. An error page
    // with status 404 leaves notify false, so its bytes are stored but not reported.
    void start() {
        if (started) return;
        started = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        notify = observer && status >= 200 && status < 300;
        if (!notify || !observer->started) return;
        // curl reports -1 when the length is unknown, which becomes nullopt; a real 0 is passed on
        // as 0.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        observer->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                      : std::nullopt);
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->start();
    t->body.append(data, n);
    if (t->notify && t->observer->chunk) t->observer->chunk(n);
    // Returning anything other than the number of bytes received would make curl abort the
    // transfer.
    return n;
}

// Adds the extra CA to the roots OpenSSL already trusts, rather than
// replacing them as CURLOPT_CAINFO would.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
    auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const TransportOptions& options, const BodyObserver* observer) {
    global_init();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return make_error("failed to start an HTTP request");
    Transfer transfer;
    transfer.observer = observer;
    transfer.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {0};
    const char* protocols = options.allow_http ? "http,https" : "https";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for timeouts, which matters when requests run outside the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "mabrint-updater");
    if (options.ca_file) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
        // curl keeps only this pointer, so the string in options must live until the transfer is
        // over.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*options.ca_file);
    }
    if (options.timeout) {
        // curl reads 0 as "no limit"; a zero limit expires at once instead.
        const auto ms = options.timeout->count();
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms < 1 ? 1 : (ms > LONG_MAX ? LONG_MAX : ms)));
    }
    const CURLcode rc = curl_easy_perform(c);
    // The buffer starts out empty, so a first character of zero means curl left no detail and the
    // generic text for the code is used.
    if (rc != CURLE_OK) return make_error(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    // An empty body never reaches on_body, so the observer's start is reported here; after a
    // non-empty body this call does nothing.
    transfer.start();
    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace mabrint::update
