/*
 * Makes a throwaway certificate authority with one server certificate in memory, and runs a
 * scripted server on a loopback port. The constructor binds the port, spawns the accept coroutine
 * and gives the io_context to one background thread. Each connection then has its own coroutine,
 * which reads one request, looks up its route, answers and closes. Test code calls set and
 * requests from its own thread, so the route map and the request log are shared with the server
 * thread under one mutex.
 */
#include "test_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>

namespace update_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The extension value is text in OpenSSL's configuration syntax. "hash" is computed from the key
// of `cert`, and "keyid" is copied from `issuer`, so both must already hold what the value refers
// to.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a duplicate, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Returns a certificate without issuer, extensions or signature; the caller adds those in that
// order and frees it.
X509* make_cert(EVP_PKEY* key, const char* cn, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until a day from now, which leaves room for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the bytes are copied before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

// Each certificate is signed last, because the signature covers the names and extensions set
// before it. The CA key is not returned, so nothing more can be signed by this CA later.
TestPki make_test_pki(const std::string& server_san) {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    check(ca_key && server_key, "key generation");

    X509* ca = make_cert(ca_key, "mabrint test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "CA signature");

    X509* server = make_cert(server_key, "mabrint update server", 2);
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    add_ext(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(server, ca, NID_ext_key_usage, "serverAuth");
    add_ext(server, ca, NID_subject_alt_name, server_san.c_str());
    // Copies the CA's subject key identifier, so the CA must have been given its own first.
    add_ext(server, ca, NID_authority_key_identifier, "keyid");
    check(X509_sign(server, ca_key, EVP_sha256()) > 0, "server signature");

    TestPki pki{pem_of(ca), pem_of(server), pem_of(server_key)};
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);
    return pki;
}

const TestPki& shared_test_pki() {
    static const TestPki made = make_test_pki();
    return made;
}

// Port 0 lets the system pick a free port, which is read back below for url().
TestServer::TestServer(const TestPki* pki) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (pki) {
        tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        tls_->use_certificate_chain(asio::buffer(pki->server_cert_pem));
        tls_->use_private_key(asio::buffer(pki->server_key_pem), asio::ssl::context::pem);
    }
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the thread starts, so that run() finds work and does not return at once.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

TestServer::~TestServer() {
    // stop() makes run() return even with an accept or a delayed reply pending; the join must
    // finish before the members the thread uses are destroyed.
    io_.stop();
    thread_.join();
}

void TestServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::string TestServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Logs the path even when it has no route. The route is returned by value, so a delayed reply
// neither holds the lock nor changes when set() replaces the route. The whole target is the key:
// "/a?x=1" does not match "/a".
Route TestServer::route_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    auto it = routes_.find(path);
    if (it == routes_.end()) return Route{404, "not found"};
    return it->second;
}

asio::awaitable<void> TestServer::accept_loop() {
    while (true) {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        if (tls_) {
            asio::co_spawn(io_,
                           [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                               beast::ssl_stream<tcp::socket> stream(std::move(s), *tls_);
                               auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                                            asio::as_tuple(asio::use_awaitable));
                               // A failed handshake ends here, before any request is logged.
                               if (hec) co_return;
                               co_await serve(stream);
                           },
                           asio::detached);
        } else {
            asio::co_spawn(io_,
                           [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                               tcp::socket stream(std::move(s));
                               co_await serve(stream);
                           },
                           asio::detached);
        }
    }
}

template <class Stream>
asio::awaitable<void> TestServer::serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [rec, rn] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    Route route = route_for(std::string(request.target()));
    if (route.delay.count() > 0) {
        asio::steady_timer timer(io_, route.delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    http::response<http::string_body> response(static_cast<http::status>(route.status), 11);
    response.set(http::field::content_type, "application/octet-stream");
    response.keep_alive(false);
    response.body() = route.body;
    // A chunked response carries no length; otherwise prepare_payload sets Content-Length from the
    // body, 5 for "hello".
    if (route.chunked)
        response.chunked(true);
    else
        response.prepare_payload();
    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        boost::system::error_code ec;
        stream.shutdown(tcp::socket::shutdown_both, ec);
    } else {
        // Sends the TLS close_notify, so the client can tell a finished reply from one cut short.
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace update_test
