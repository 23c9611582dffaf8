#include "varek/services/accounts/LoopbackBrowserSession.h"

#include "varek/platform/URLLauncher.h"
#include "varek/services/accounts/OAuth2Protocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <string_view>

namespace varek::services {

namespace ip = asio::ip;

namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// The page never echoes anything of the request: the URL carries the code.
constexpr std::string_view donePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Varek</title></head>"
    "<body><p>Sign-in complete. You can close this window and return to Varek.</p></body></html>";
constexpr std::string_view strayPage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Varek</title></head>"
                                       "<body><p>This is not the sign-in Varek is waiting for.</p></body></html>";

std::string response(std::string_view status, std::string_view body) {
    std::string text = "HTTP/1.1 ";
    text += status;
    text += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: ";
    text += std::to_string(body.size());
    text += "\r\n\r\n";
    text += body;
    return text;
}

// The origin-form target of "GET <target> HTTP/1.x", or empty.
std::string getTarget(std::string_view head) {
    const auto lineEnd = head.find("\r\n");
    const auto line = head.substr(0, lineEnd);
    if (!line.starts_with("GET ")) return {};
    const auto targetEnd = line.find(' ', 4);
    if (targetEnd == std::string_view::npos || !line.substr(targetEnd + 1).starts_with("HTTP/1.")) return {};
    const auto target = line.substr(4, targetEnd - 4);
    if (target.empty() || target.front() != '/') return {};
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F) return {};
    }
    return std::string(target);
}

bool isCallbackPath(std::string_view target) {
    const auto path = target.substr(0, target.find_first_of("?#"));
    return path == LoopbackRedirectListener::callbackPath;
}

std::optional<std::string> queryOf(std::string_view target) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    const auto query = target.substr(mark + 1);
    return std::string(query.substr(0, query.find('#')));
}

} // namespace

LoopbackRedirectListener::LoopbackRedirectListener(asio::any_io_executor executor, std::string expectedState)
    : strand_(asio::make_strand(std::move(executor))), acceptor_(strand_), expectedState_(std::move(expectedState)) {}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

std::shared_ptr<LoopbackRedirectListener> LoopbackRedirectListener::open(asio::any_io_executor networkExecutor,
                                                                         std::string expectedState) {
    std::shared_ptr<LoopbackRedirectListener> listener(
        new LoopbackRedirectListener(std::move(networkExecutor), std::move(expectedState)));
    const ip::tcp::endpoint endpoint(ip::address_v4::loopback(), 0);
    listener->acceptor_.open(endpoint.protocol());
    listener->acceptor_.bind(endpoint);
    listener->acceptor_.listen();
    listener->port_ = listener->acceptor_.local_endpoint().port();
    return listener;
}

std::string LoopbackRedirectListener::redirectURI() const {
    return "http://127.0.0.1:" + std::to_string(port_) + callbackPath;
}

void LoopbackRedirectListener::start(Completion done) {
    asio::dispatch(strand_, [self = shared_from_this(), done = std::move(done)]() mutable {
        if (self->closed_) return;
        self->done_ = std::move(done);
        asio::co_spawn(self->strand_, self->acceptLoop(), asio::detached);
    });
}

void LoopbackRedirectListener::close() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

void LoopbackRedirectListener::closeOnStrand() {
    if (closed_) return;
    closed_ = true;
    done_ = nullptr;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : connections_) {
        connection->close(ignored);
    }
    connections_.clear();
}

asio::awaitable<void> LoopbackRedirectListener::acceptLoop() {
    auto self = shared_from_this();
    while (!closed_) {
        auto socket = std::make_shared<ip::tcp::socket>(strand_);
        auto [error] = co_await acceptor_.async_accept(*socket, useTuple);
        if (closed_) co_return;
        if (error) {
            auto done = std::move(done_);
            closeOnStrand();
            if (done) done(std::nullopt, std::make_exception_ptr(boost::system::system_error(error)));
            co_return;
        }
        if (connections_.size() >= maximumOpenConnections) {
            boost::system::error_code ignored;
            connections_.front()->close(ignored);
            connections_.pop_front();
        }
        connections_.push_back(socket);
        asio::co_spawn(strand_, serve(socket), asio::detached);
    }
}

asio::awaitable<void> LoopbackRedirectListener::serve(std::shared_ptr<ip::tcp::socket> socket) {
    auto self = shared_from_this();
    asio::steady_timer deadline(strand_, std::chrono::seconds(requestTimeoutSeconds));
    deadline.async_wait([socket](boost::system::error_code error) {
        if (!error) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    });
    asio::streambuf buffer(maximumRequestHeadBytes);
    auto [readError, headLength] = co_await asio::async_read_until(*socket, buffer, "\r\n\r\n", useTuple);
    deadline.cancel();
    if (closed_) co_return;
    std::string target;
    if (!readError) {
        target = getTarget(std::string_view(static_cast<const char*>(buffer.data().data()), headLength));
    }
    const bool isCallback = !target.empty() && isCallbackPath(target);
    const bool isRedirect = isCallback && OAuth2Protocol::carriesState(queryOf(target), expectedState_);
    if (!readError) {
        const auto reply = isRedirect   ? response("200 OK", donePage)
                           : isCallback ? response("400 Bad Request", strayPage)
                                        : response("404 Not Found", "");
        co_await asio::async_write(*socket, asio::buffer(reply), useTuple);
    }
    boost::system::error_code ignored;
    socket->shutdown(ip::tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    connections_.remove(socket);
    if (isRedirect && !closed_) {
        auto done = std::move(done_);
        closeOnStrand();
        if (done) done("http://127.0.0.1:" + std::to_string(port_) + target, nullptr);
    }
}

LoopbackBrowserSession::LoopbackBrowserSession(std::shared_ptr<LoopbackRedirectListener> listener,
                                               std::shared_ptr<platform::URLLauncher> launcher,
                                               std::string authorizationURL, OAuthBrowserCompletion completion)
    : listener_(std::move(listener)), launcher_(std::move(launcher)), authorizationURL_(std::move(authorizationURL)),
      completion_(std::move(completion)) {}

bool LoopbackBrowserSession::start() {
    listener_->start(completion_);
    if (launcher_ && launcher_->open(authorizationURL_)) return true;
    listener_->close();
    return false;
}

void LoopbackBrowserSession::cancel() { listener_->close(); }

} // namespace varek::services
