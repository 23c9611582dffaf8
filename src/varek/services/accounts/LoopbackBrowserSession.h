#pragma once
// The browser step of an OAuth2 sign-in on Linux (RFC 8252): the system
// browser opens the authorisation page, and the provider's redirect comes
// back to a listener on 127.0.0.1 at an ephemeral port.

#include "varek/foundation/Async.h"
#include "varek/services/accounts/OAuthBrowserAuthorization.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace varek::platform {
class URLLauncher;
}

namespace varek::services {

// Takes the one redirect request of a sign-in. Requests for other paths get
// 404 and do not count (a browser may ask for more than the redirect), and so
// does a request of the callback path without this sign-in's state: any local
// program can reach the port, and its request must neither end the sign-in
// nor close the port before the browser comes back. The first GET of the
// callback path with the state is answered with a page telling the user to
// return to the application, its URL is handed on, and the listener closes.
// The code (and the state again) is checked by whoever reads the URL.
class LoopbackRedirectListener : public std::enable_shared_from_this<LoopbackRedirectListener> {
public:
    using Completion = OAuthBrowserCompletion;

    static constexpr const char* callbackPath = "/oauth2callback";
    // Bounds on a request that never completes or never ends.
    static constexpr std::size_t maximumRequestHeadBytes = 16 * 1024;
    static constexpr int requestTimeoutSeconds = 30;
    // Connections held open at once; a new one beyond it closes the oldest,
    // so that idle connections cannot pile up descriptors, nor keep the
    // browser's redirect out.
    static constexpr std::size_t maximumOpenConnections = 8;

    // Binds 127.0.0.1 on a port the system picks, waiting for a redirect
    // that carries `expectedState`. Throws boost::system::system_error when
    // it cannot.
    static std::shared_ptr<LoopbackRedirectListener> open(asio::any_io_executor networkExecutor,
                                                          std::string expectedState);
    ~LoopbackRedirectListener();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/oauth2callback": the redirect URI to send.
    std::string redirectURI() const;

    // Starts taking connections; `done` gets the callback URL of the first
    // redirect request with the state, or the error that stopped the
    // listener. Not called after close().
    void start(Completion done);
    // Stops listening and drops open connections. Idempotent, any thread.
    void close();

private:
    LoopbackRedirectListener(asio::any_io_executor executor, std::string expectedState);

    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(std::shared_ptr<asio::ip::tcp::socket> socket);
    void closeOnStrand();

    asio::strand<asio::any_io_executor> strand_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    const std::string expectedState_;
    Completion done_;
    bool closed_ = false;
    // Oldest first.
    std::list<std::shared_ptr<asio::ip::tcp::socket>> connections_;
};

// An OAuthBrowserSession over a listener that is already bound (the
// authorisation URL names its port) and a launcher for the browser.
class LoopbackBrowserSession final : public OAuthBrowserSession {
public:
    LoopbackBrowserSession(std::shared_ptr<LoopbackRedirectListener> listener,
                           std::shared_ptr<platform::URLLauncher> launcher, std::string authorizationURL,
                           OAuthBrowserCompletion completion);

    // Listens, then hands the URL to the browser; false (and closed) when
    // the browser could not be started.
    bool start() override;
    void cancel() override;

private:
    std::shared_ptr<LoopbackRedirectListener> listener_;
    std::shared_ptr<platform::URLLauncher> launcher_;
    std::string authorizationURL_;
    OAuthBrowserCompletion completion_;
};

} // namespace varek::services
