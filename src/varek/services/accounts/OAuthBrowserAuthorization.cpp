#include "varek/services/accounts/OAuthBrowserAuthorization.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/VarekError.h"

#include <boost/asio/associated_cancellation_slot.hpp>

namespace varek::services {

using foundation::CancellationError;
using foundation::VarekError;

namespace {

std::exception_ptr oauthFailure(std::string context) {
    return std::make_exception_ptr(
        VarekError(VarekError::Domain::authentication, VarekError::Code::oauthFailed, std::move(context)));
}

} // namespace

std::shared_ptr<OAuthBrowserAuthorization> OAuthBrowserAuthorization::create() {
    return std::shared_ptr<OAuthBrowserAuthorization>(new OAuthBrowserAuthorization());
}

asio::awaitable<std::string> OAuthBrowserAuthorization::wait(SessionFactory makeSession) {
    // The frame holds the object, so that the caller need not keep it.
    return run(shared_from_this(), std::move(makeSession));
}

asio::awaitable<std::string> OAuthBrowserAuthorization::run(std::shared_ptr<OAuthBrowserAuthorization> self,
                                                            SessionFactory makeSession) {
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        throw CancellationError();
    }
    // The initiation holds plain and weak pointers only: the frame owns the
    // object, and g++ 12 mis-counts owning copies captured by an initiation
    // that use_awaitable runs.
    auto url = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::string)>(
        [raw = self.get(), &makeSession](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([weak = raw->weak_from_this()](asio::cancellation_type) {
                    if (auto alive = weak.lock()) alive->cancelForTask();
                });
            }
            raw->begin(foundation::detail::makeResumption<std::exception_ptr, std::string>(std::move(handler)),
                       makeSession);
        },
        asio::use_awaitable);
    // A URL that raced with the caller's cancellation is not handed out.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        throw CancellationError();
    }
    co_return url;
}

void OAuthBrowserAuthorization::begin(std::unique_ptr<Continuation> continuation, const SessionFactory& makeSession) {
    continuation_ = std::move(continuation);
    std::weak_ptr<OAuthBrowserAuthorization> weak = weak_from_this();
    auto session = makeSession([weak](std::optional<std::string> url, std::exception_ptr error) {
        foundation::MainExecutor::post([weak, url = std::move(url), error]() mutable {
            if (auto alive = weak.lock()) alive->handleCompletion(std::move(url), error);
        });
    });
    if (finished_) {
        // The caller's cancellation won while the factory ran.
        if (session) session->cancel();
        return;
    }
    session_ = session;
    if (!session || !session->start()) {
        finish({oauthFailure("Unable to start the browser authentication session"), {}}, false);
    }
}

void OAuthBrowserAuthorization::handleCompletion(std::optional<std::string> url, std::exception_ptr error) {
    Outcome outcome;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const OAuthBrowserSessionError& sessionError) {
            outcome.error = sessionError.code() == OAuthBrowserSessionError::userCancelledCode
                                ? std::make_exception_ptr(VarekError(VarekError::Domain::authentication,
                                                                     VarekError::Code::userCancelled))
                                : oauthFailure(sessionError.what());
        } catch (...) {
            outcome.error = oauthFailure(foundation::describeError(error));
        }
    } else if (!url) {
        outcome.error = oauthFailure("No callback URL");
    } else {
        outcome.url = std::move(*url);
    }
    finish(std::move(outcome), false);
}

void OAuthBrowserAuthorization::cancelForTask() {
    // The slot fires on the caller's executor; the object's state belongs
    // to the main thread.
    foundation::MainExecutor::post([self = shared_from_this()] {
        self->finish({std::make_exception_ptr(CancellationError()), {}}, true);
    });
}

void OAuthBrowserAuthorization::finish(Outcome outcome, bool cancelSession) {
    if (finished_) return;
    finished_ = true;
    auto session = std::move(session_);
    auto continuation = std::move(continuation_);
    session_.reset();
    if (session && cancelSession) session->cancel();
    if (continuation) continuation->resume(std::move(outcome.error), std::move(outcome.url));
}

} // namespace varek::services
