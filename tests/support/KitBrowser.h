#pragma once
// The user's browser for OAuth2 sign-ins against the kit's provider: opens
// the authorisation page signed in as `login` and follows the redirect to
// the application's loopback listener, on a thread of its own as a real
// browser would.

#include "varek/platform/URLLauncher.h"

#include "support/OAuthProvider.h"

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

namespace varek::testkit {

class KitBrowser : public varek::platform::URLLauncher {
public:
    explicit KitBrowser(const OAuthProvider& provider, std::string login = "alice@varek.test")
        : provider_(provider), login_(std::move(login)) {}

    bool open(const std::string& url) override {
        std::lock_guard guard(lock_);
        visit_ = std::async(std::launch::async, [this, url] { return provider_.browse(url, login_); });
        return true;
    }
    // Waits for the last visit to end.
    OAuthProvider::BrowserVisit lastVisit() {
        std::lock_guard guard(lock_);
        return visit_.get();
    }

private:
    const OAuthProvider& provider_;
    const std::string login_;
    std::mutex lock_;
    std::future<OAuthProvider::BrowserVisit> visit_;
};

// The loopback listener's callback address named in an authorisation URL.
inline std::string listenerCallback(const std::string& authorizationURL) {
    const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    const auto at = authorizationURL.find(marker);
    if (at == std::string::npos) throw std::runtime_error("no loopback redirect in " + authorizationURL);
    return "http://127.0.0.1:" + std::to_string(std::stoi(authorizationURL.substr(at + marker.size()))) +
           "/oauth2callback";
}

} // namespace varek::testkit
