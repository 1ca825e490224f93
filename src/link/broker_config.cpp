/*
 * Performs one blocking HTTP request with libcurl and turns the answer into JSON or an error text.
 * During the transfer curl calls on_header and on_body, which record the current response in a
 * shared Exchange; fetch_securities reads it afterwards to tell how far a failed request got and
 * which charset to decode with. The coroutine wrapper moves that blocking call onto a thread pool
 * so that the awaiting executor stays free.
 */
#include "link/broker_config.hpp"

#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "link/messages.hpp"
#include "link/text_decoding.hpp"

namespace mabrint::link {
namespace {

struct Exchange {
    // Has to stay the first field: both places that build an Exchange set only this one by
    // position and leave the rest at their defaults.
    std::size_t max_body = 0;
    bool body_too_large = false;
    std::string body;
    long status = 0;
    bool redirecting = false;      // the current response is a redirect curl will follow
    bool head_complete = false;    // the final response's head has arrived
    std::optional<std::string> content_type;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive from curl with their line ending, so CR and LF are stripped at this end
    // as well.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Only the line's letters are lowered, so name must be given in lower case. The colon must follow
// directly, which keeps a longer header name with the same beginning from matching.
bool header_name_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char a = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
        if (a != name[i]) return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response head (after a redirect or an interim answer).
        *ex = Exchange{ex->max_body};
        const auto space = line.find(' ');
        if (space != std::string_view::npos) ex->status = std::strtol(line.data() + space + 1, nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        // The blank line ends a head. Interim 1xx answers and redirects about to be followed do
        // not count, so a later failure is still reported as a failed request and not as a failed
        // read.
        if (ex->status >= 200 && !ex->redirecting) ex->head_complete = true;
    } else if (header_name_is(line, "content-type")) {
        // The first Content-Type of a response wins. The 13 skipped characters are "content-type"
        // and its colon.
        if (!ex->content_type) ex->content_type = std::string(trim(line.substr(13)));
    } else if (header_name_is(line, "location") && ex->status >= 300 && ex->status < 400) {
        ex->redirecting = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    // Catches a body that grows past the cap without having stated its length. A body of exactly
    // max_body bytes is accepted.
    if (ex->body.size() + size * count > ex->max_body) {
        ex->body_too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    ex->body.append(data, size * count);
    return size * count;
}

// Whole seconds are shortened: 10000 gives "10 s", while 1500 stays "1500 ms".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string mib_text(std::size_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB" : std::to_string(bytes) + " bytes";
}

// A missing header, a byte outside printable ASCII and tab, a missing charset and an unknown label
// all end in UTF-8, so a bad header never fails the request.
std::string encoding_of(const std::optional<std::string>& content_type) {
    if (!content_type) return "UTF-8";
    for (const char c : *content_type) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 || u > 0x7E) && u != '\t') return "UTF-8";
    }
    const auto label = charset_of_content_type(*content_type);
    if (!label) return "UTF-8";
    return encoding_for_label(*label).value_or("UTF-8");
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

Result<nlohmann::json> fetch_securities(const std::string& url, const BrokerFetchLimits& limits) {
    // A function-local static is initialised once even when several pool threads arrive together,
    // and a failed initialisation is remembered for every later call.
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, CurlFree> curl(curl_ready ? curl_easy_init() : nullptr);
    if (!curl) return make_error("请求券商配置失败: builder error");

    Exchange ex{limits.max_body_bytes};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // A stated length over the cap is refused before the body is read.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    // Keeps curl from using signals for timeouts, which do not mix with calls from several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // A broker list is fetched over HTTP(S) only; other schemes (file:, ...)
    // would let a page-given address read local files.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &ex);

    const CURLcode rc = curl_easy_perform(curl.get());
    char* effective = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
    // After redirects this names the address curl last used, not the one passed in. The text is
    // copied because curl owns the pointer.
    const std::string for_url = " for url (" + std::string(effective ? effective : url.c_str()) + ")";
    if (rc != CURLE_OK) {
        switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return make_error("请求券商配置失败: builder error");
        case CURLE_TOO_MANY_REDIRECTS:
            return make_error("请求券商配置失败: error following redirect" + for_url);
        case CURLE_BAD_CONTENT_ENCODING:
            return make_error("读取券商配置响应失败: error decoding response body" + for_url);
        case CURLE_FILESIZE_EXCEEDED:
            return make_error("读取券商配置响应失败: 响应超过 " + mib_text(limits.max_body_bytes) + for_url);
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected_after = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connected_after);
            // A connect time of zero means no connection was made, so the connect limit is the one
            // named. Otherwise the total limit ran out, and head_complete decides between a failed
            // request and a failed read.
            if (connected_after == 0)
                return make_error("请求券商配置失败: 连接超时（" + seconds_text(limits.connect) + "）" + for_url);
            const char* step = ex.head_complete ? "读取券商配置响应失败" : "请求券商配置失败";
            return make_error(std::string(step) + ": 请求超时（" + seconds_text(limits.total) + "）" + for_url);
        }
        case CURLE_WRITE_ERROR:
            // curl reports the same code for any refused write, so the flag set by on_body is what
            // identifies an oversized body.
            if (ex.body_too_large)
                return make_error("读取券商配置响应失败: 响应超过 " + mib_text(limits.max_body_bytes) + for_url);
            return make_error("读取券商配置响应失败: request or response body error" + for_url);
        default:
            if (ex.head_complete) return make_error("读取券商配置响应失败: request or response body error" + for_url);
            return make_error("请求券商配置失败: error sending request" + for_url);
        }
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

    // The whole body is read before the status counts: a failed read of an
    // error answer is reported as a failed read.
    const std::string text = decode_text(ex.body, encoding_of(ex.content_type));
    if (status < 200 || status > 299) return make_error("券商配置接口返回错误: HTTP " + std::to_string(status));
    auto value = parse_json_document(text);
    if (!value) return make_error("券商配置 JSON 解析失败: " + value.error());
    return std::move(value.value());
}

namespace {

// co_spawn default-constructs the result when the coroutine throws; the optional makes that
// possible whatever Result itself allows.
boost::asio::awaitable<std::optional<Result<nlohmann::json>>> fetch_here(std::string url) {
    co_return fetch_securities(url);
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> fetch_securities_on(boost::asio::thread_pool& pool, std::string url) {
    auto result = co_await boost::asio::co_spawn(pool, fetch_here(std::move(url)), boost::asio::use_awaitable);
    // An exception is rethrown by the co_await above, so the optional holds a value once this line
    // is reached.
    co_return std::move(*result);
}

}  // namespace mabrint::link
