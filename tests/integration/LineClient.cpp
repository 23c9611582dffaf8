#include "LineClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

namespace varek::integration {

using namespace asio::experimental::awaitable_operators;

LineClient::LineClient(asio::any_io_executor executor, const std::string& caCertPath)
    : context_(asio::ssl::context::tls_client), stream_(executor, context_) {
    context_.load_verify_file(caCertPath);
    stream_.set_verify_mode(asio::ssl::verify_peer);
}

asio::awaitable<void> LineClient::connect(const std::string& host, std::uint16_t port) {
    asio::ip::tcp::resolver resolver(stream_.get_executor());
    const auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    co_await asio::async_connect(stream_.next_layer(), endpoints, asio::use_awaitable);
    stream_.set_verify_callback(asio::ssl::host_name_verification(host));
}

asio::awaitable<void> LineClient::connectTls(const std::string& host, std::uint16_t port) {
    co_await connect(host, port);
    co_await startTls();
}

asio::awaitable<void> LineClient::startTls() {
    // Bytes the server sent before the upgrade would be a protocol fault
    // (a STARTTLS injection); refuse to carry them into the TLS session.
    if (!buffer_.empty()) {
        throw std::runtime_error("unexpected plain text before the TLS handshake");
    }
    co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    tls_ = true;
}

asio::awaitable<void> LineClient::writeLine(std::string_view line) {
    std::string data(line);
    data += "\r\n";
    if (tls_) {
        co_await asio::async_write(stream_, asio::buffer(data), asio::use_awaitable);
    } else {
        co_await asio::async_write(stream_.next_layer(), asio::buffer(data), asio::use_awaitable);
    }
}

asio::awaitable<std::string> LineClient::readLine() {
    asio::steady_timer timer(stream_.get_executor(), readDeadline);
    auto buffer = asio::dynamic_buffer(buffer_);
    auto read = tls_ ? asio::async_read_until(stream_, buffer, "\r\n", asio::use_awaitable)
                     : asio::async_read_until(stream_.next_layer(), buffer, "\r\n", asio::use_awaitable);
    const auto result = co_await (std::move(read) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 1) {
        throw std::runtime_error("no line from the server within the deadline");
    }
    const std::size_t length = std::get<0>(result);
    std::string line = buffer_.substr(0, length - 2);
    buffer_.erase(0, length);
    co_return line;
}

asio::awaitable<std::string> LineClient::readUntil(std::string_view prefix) {
    for (;;) {
        std::string line = co_await readLine();
        if (line.starts_with(prefix)) {
            co_return line;
        }
    }
}

} // namespace varek::integration
