#pragma once

#include "varek/foundation/Async.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace varek::integration {

// A line-based client for talking to the kit's servers: plain TCP, TLS from
// the first byte, or a STARTTLS upgrade in place. TLS verifies the server
// certificate against one CA file and the host connected to. Every read
// has a deadline so that a silent server fails the test instead of hanging it.
// Not thread-safe: one coroutine drives it.
class LineClient {
public:
    LineClient(asio::any_io_executor executor, const std::string& caCertPath);

    asio::awaitable<void> connect(const std::string& host, std::uint16_t port);
    asio::awaitable<void> connectTls(const std::string& host, std::uint16_t port);
    asio::awaitable<void> startTls();

    // Sends `line` with CRLF appended.
    asio::awaitable<void> writeLine(std::string_view line);
    // The next line without its CRLF.
    asio::awaitable<std::string> readLine();
    // Reads lines until one starts with `prefix`; returns that line.
    asio::awaitable<std::string> readUntil(std::string_view prefix);

    bool isTls() const { return tls_; }

    static constexpr std::chrono::seconds readDeadline{10};

private:
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
    bool tls_ = false;
};

} // namespace varek::integration
