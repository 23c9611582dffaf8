#pragma once
// One browser sign-in as a single suspending call: the callback URL, or a
// user cancellation, a session failure or the caller's cancellation, and the
// caller resumed exactly once whatever arrives first or later.

#include "varek/foundation/Async.h"
#include "varek/foundation/Resumption.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace varek::services {

// What the authorisation needs of a browser session.
class OAuthBrowserSession {
public:
    virtual ~OAuthBrowserSession() = default;
    // Shows the session; false when it could not be started.
    virtual bool start() = 0;
    // Dismisses it.
    virtual void cancel() = 0;
};

// The error a browser session reports. Code 1 means the user cancelled the
// sign-in; the description of any other code is shown to the user.
class OAuthBrowserSessionError : public std::runtime_error {
public:
    static constexpr int userCancelledCode = 1;

    OAuthBrowserSessionError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Called once by a session when it ends, from any thread: the callback URL,
// or the error, or neither.
using OAuthBrowserCompletion = std::function<void(std::optional<std::string> callbackURL, std::exception_ptr error)>;

// A main-thread object (foundation::MainExecutor); one per authorisation.
class OAuthBrowserAuthorization : public std::enable_shared_from_this<OAuthBrowserAuthorization> {
public:
    using SessionFactory = std::function<std::shared_ptr<OAuthBrowserSession>(OAuthBrowserCompletion)>;

    static std::shared_ptr<OAuthBrowserAuthorization> create();

    // Runs on the main executor. `makeSession` returns a new, not yet
    // started session that will call the given completion once. Returns the
    // callback URL; throws CancellationError, or VarekError (authentication:
    // userCancelled, or oauthFailed with the session's description,
    // "Unable to start the browser authentication session" or
    // "No callback URL").
    asio::awaitable<std::string> wait(SessionFactory makeSession);

private:
    OAuthBrowserAuthorization() = default;

    static asio::awaitable<std::string> run(std::shared_ptr<OAuthBrowserAuthorization> self,
                                            SessionFactory makeSession);

    using Continuation = foundation::detail::Resumption<std::exception_ptr, std::string>;
    struct Outcome {
        std::exception_ptr error;
        std::string url;
    };

    void begin(std::unique_ptr<Continuation> continuation, const SessionFactory& makeSession);
    void finish(Outcome outcome, bool cancelSession);
    void handleCompletion(std::optional<std::string> url, std::exception_ptr error);
    void cancelForTask();

    std::shared_ptr<OAuthBrowserSession> session_;
    std::unique_ptr<Continuation> continuation_;
    bool finished_ = false;
};

} // namespace varek::services
