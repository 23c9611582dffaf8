#pragma once

// The byte stream of a mail-protocol session: TCP that speaks TLS from the
// first byte, or plain TCP upgraded to TLS in place (STARTTLS). TLS always
// verifies the chain and the host name and sends the host as SNI; the trust
// anchors are the system's, or only the pinned certificates when an account
// has pins. Not thread-safe: the owning session's strand drives it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::net {

namespace asio = boost::asio;

// A pinned certificate: DER bytes, or PEM text.
struct PinnedCertificate {
    std::string data;
    bool isPEM = false;
};

struct TlsOptions {
    std::string host;
    // Present and non-empty: the only trust anchors (a pinned leaf or
    // intermediate counts as an anchor on its own); otherwise the system's.
    std::vector<PinnedCertificate> pinnedCertificates;
};

// A client context for `options`: full verification, the system's roots or
// only the pins. Throws std::runtime_error when a pin cannot be read or the
// system roots cannot be loaded.
std::shared_ptr<asio::ssl::context> makeTlsContext(const TlsOptions& options);

class TlsStream {
public:
    TlsStream(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> context, std::string host);

    // Resolves `host`, connects with TCP_NODELAY within `timeout`, and with
    // `implicitTls` shakes hands before returning.
    asio::awaitable<void> connect(std::uint16_t port, bool implicitTls, std::chrono::seconds timeout);
    // STARTTLS: switches the open plain connection to TLS (handshake with SNI
    // and verification). The caller guarantees that nothing the server sent
    // after its go-ahead has been read as plain text.
    asio::awaitable<void> upgrade(std::shared_ptr<asio::ssl::context> context, std::chrono::seconds timeout);

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer);
    asio::awaitable<void> write(std::string_view bytes);

    bool isTls() const { return tls_; }
    bool isOpen() const { return stream_->lowest_layer().is_open(); }
    // Closes both directions at once; never throws.
    void close();

private:
    asio::awaitable<void> handshake(std::chrono::seconds timeout);

    asio::any_io_executor executor_;
    std::shared_ptr<asio::ssl::context> context_;
    std::string host_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
    bool tls_ = false;
};

} // namespace ostrel::net
