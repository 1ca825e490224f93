#pragma once
// A test CA made at run time, and an HTTP(S) server on 127.0.0.1 that serves
// scripted routes: a status, a body, an optional delay and, on request, a
// chunked body without a length.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace update_test {

struct TestPki {
    std::string ca_pem;
    std::string server_cert_pem;  // leaf followed by nothing else; the CA is trusted separately
    std::string server_key_pem;
};

// A CA and a server certificate it signs for the given subject-alternative
// name ("IP:127.0.0.1" by default).
TestPki make_test_pki(const std::string& server_san = "IP:127.0.0.1");
// One for 127.0.0.1, made once per test program.
const TestPki& shared_test_pki();

struct Route {
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool chunked = false;  // no Content-Length
};

class TestServer {
public:
    // TLS with the given certificate, or plain HTTP without one.
    explicit TestServer(const TestPki* pki);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void set(const std::string& path, Route route);
    // "https://127.0.0.1:<port><path>" (or http).
    std::string url(const std::string& path) const;
    // The paths requested so far, in order.
    std::vector<std::string> requests() const;

private:
    boost::asio::awaitable<void> accept_loop();
    template <class Stream>
    boost::asio::awaitable<void> serve(Stream& stream);
    Route route_for(const std::string& path);

    boost::asio::io_context io_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace update_test
