#include "ostrel/net/TlsStream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stdexcept>

namespace ostrel::net {

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;

X509Pointer readCertificate(const PinnedCertificate& pin) {
    if (pin.isPEM) {
        std::unique_ptr<BIO, decltype(&BIO_free)> input(
            BIO_new_mem_buf(pin.data.data(), static_cast<int>(pin.data.size())), &BIO_free);
        return X509Pointer(input ? PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(pin.data.data());
    return X509Pointer(d2i_X509(nullptr, &bytes, static_cast<long>(pin.data.size())));
}

// Runs `work` with a watchdog that closes `socket` when `timeout` passes
// first, and reports that as a time-out rather than as the abort it causes.
// (The awaitable "||" would wait for a success, so a failing handshake
// would only end with the timer.)
template <class T>
asio::awaitable<T> withDeadline(asio::awaitable<T> work, asio::ip::tcp::socket& socket, std::chrono::seconds timeout,
                                const char* what) {
    auto expired = std::make_shared<bool>(false);
    asio::steady_timer watchdog(co_await asio::this_coro::executor, timeout);
    watchdog.async_wait([expired, target = &socket](const boost::system::error_code& error) {
        if (error) return;
        *expired = true;
        boost::system::error_code ignored;
        target->close(ignored);
    });
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            watchdog.cancel();
            co_return;
        } else {
            auto value = co_await std::move(work);
            watchdog.cancel();
            co_return value;
        }
    } catch (...) {
        watchdog.cancel();
        if (!*expired) throw;
    }
    throw boost::system::system_error(asio::error::timed_out, what);
}

} // namespace

std::shared_ptr<asio::ssl::context> makeTlsContext(const TlsOptions& options) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_verify_mode(asio::ssl::verify_peer);
    if (options.pinnedCertificates.empty()) {
        context->set_default_verify_paths();
        return context;
    }
    // Pins replace the system roots: a chain that leads to no pin fails,
    // whichever public authority signed it.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) throw std::runtime_error("cannot create a certificate store");
    SSL_CTX_set_cert_store(context->native_handle(), store);
    for (const auto& pin : options.pinnedCertificates) {
        auto certificate = readCertificate(pin);
        if (!certificate) throw std::runtime_error("a pinned certificate cannot be read");
        X509_STORE_add_cert(store, certificate.get());
    }
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return context;
}

TlsStream::TlsStream(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> context, std::string host)
    : executor_(std::move(executor)), context_(std::move(context)), host_(std::move(host)),
      stream_(std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(executor_, *context_)) {}

asio::awaitable<void> TlsStream::connect(std::uint16_t port, bool implicitTls, std::chrono::seconds timeout) {
    asio::ip::tcp::resolver resolver(executor_);
    auto endpoints = co_await resolver.async_resolve(host_, std::to_string(port), asio::use_awaitable);
    auto& socket = stream_->next_layer();
    auto connecting = asio::async_connect(socket, endpoints, asio::use_awaitable);
    co_await withDeadline<asio::ip::tcp::endpoint>(std::move(connecting), socket, timeout, "TCP connect timed out");
    socket.set_option(asio::ip::tcp::no_delay(true));
    if (implicitTls) co_await handshake(timeout);
}

asio::awaitable<void> TlsStream::upgrade(std::shared_ptr<asio::ssl::context> context, std::chrono::seconds timeout) {
    auto socket = std::move(stream_->next_layer());
    context_ = std::move(context);
    stream_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(socket), *context_);
    co_await handshake(timeout);
}

asio::awaitable<void> TlsStream::handshake(std::chrono::seconds timeout) {
    SSL* ssl = stream_->native_handle();
    // SNI carries host names only (RFC 6066 3), never an address literal.
    boost::system::error_code notAnAddress;
    asio::ip::make_address(host_, notAnAddress);
    if (notAnAddress && !SSL_set_tlsext_host_name(ssl, host_.c_str())) {
        throw std::runtime_error("cannot set the TLS server name");
    }
    stream_->set_verify_callback(asio::ssl::host_name_verification(host_));
    auto shaking = stream_->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_await withDeadline<void>(std::move(shaking), stream_->next_layer(), timeout, "TLS handshake timed out");
    tls_ = true;
}

asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer buffer) {
    if (tls_) co_return co_await stream_->async_read_some(buffer, asio::use_awaitable);
    co_return co_await stream_->next_layer().async_read_some(buffer, asio::use_awaitable);
}

asio::awaitable<void> TlsStream::write(std::string_view bytes) {
    if (tls_) {
        co_await asio::async_write(*stream_, asio::buffer(bytes), asio::use_awaitable);
    } else {
        co_await asio::async_write(stream_->next_layer(), asio::buffer(bytes), asio::use_awaitable);
    }
}

void TlsStream::close() {
    boost::system::error_code ignored;
    auto& socket = stream_->lowest_layer();
    if (!socket.is_open()) return;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace ostrel::net
