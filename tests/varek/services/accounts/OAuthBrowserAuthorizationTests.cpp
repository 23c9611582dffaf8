// The browser step as one call: whichever of completion, failed start and
// the caller's cancellation comes first decides, exactly once.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/OAuthBrowserAuthorization.h"

#include <gtest/gtest.h>

#include <thread>

using varek::foundation::CancellationError;
using varek::foundation::HeadlessMainExecutor;
using varek::foundation::spawnTask;
using varek::foundation::Task;
using varek::foundation::VarekError;
using varek::services::OAuthBrowserAuthorization;
using varek::services::OAuthBrowserCompletion;
using varek::services::OAuthBrowserSession;
using varek::services::OAuthBrowserSessionError;

namespace {

struct FakeSession : OAuthBrowserSession {
    explicit FakeSession(bool starts) : starts(starts) {}
    bool start() override {
        ++startCalls;
        return starts;
    }
    void cancel() override { ++cancelCalls; }
    bool starts;
    int startCalls = 0;
    int cancelCalls = 0;
    OAuthBrowserCompletion complete;
};

class OAuthBrowserAuthorizationTest : public ::testing::Test {
protected:
    // Starts a wait on the main executor with a session that `starts` or not.
    Task<std::string> begin(bool starts = true) {
        session = std::make_shared<FakeSession>(starts);
        auto authorization = OAuthBrowserAuthorization::create();
        auto factory = [this](OAuthBrowserCompletion completion) {
            ++factoryCalls;
            session->complete = std::move(completion);
            return session;
        };
        return spawnTask(main.executor(), authorization->wait(factory));
    }

    // Runs the main thread until `task` ends and returns its failure.
    std::exception_ptr failureOf(const Task<std::string>& task) {
        EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
        try {
            task.result();
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the wait succeeded";
        return nullptr;
    }

    static void expectVarekError(std::exception_ptr error, VarekError::Code code,
                                 std::optional<std::string> context) {
        try {
            std::rethrow_exception(error);
        } catch (const VarekError& varek) {
            EXPECT_EQ(varek.domain(), VarekError::Domain::authentication);
            EXPECT_EQ(varek.code(), code);
            EXPECT_EQ(varek.context(), context);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a VarekError: " << other.what();
        }
    }

    void drainMain() {
        main.context().restart();
        main.context().poll();
    }

    HeadlessMainExecutor main;
    std::shared_ptr<FakeSession> session;
    int factoryCalls = 0;
};

TEST_F(OAuthBrowserAuthorizationTest, TheFirstCompletionGivesTheURLAndALaterOneChangesNothing) {
    auto task = begin();
    ASSERT_TRUE(main.runUntil([&] { return session->startCalls == 1; }));
    // From another thread, as a session may; twice, as a faulty one might.
    std::thread([&] { session->complete("http://127.0.0.1:1/oauth2callback?code=c", nullptr); }).join();
    session->complete(std::nullopt, std::make_exception_ptr(std::runtime_error("late")));
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result(), "http://127.0.0.1:1/oauth2callback?code=c");
    drainMain();
    EXPECT_EQ(session->cancelCalls, 0);
}

TEST_F(OAuthBrowserAuthorizationTest, CancellingTheCallerDismissesTheSessionOnce) {
    auto task = begin();
    ASSERT_TRUE(main.runUntil([&] { return session->startCalls == 1; }));
    task.cancel();
    auto error = failureOf(task);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_EQ(session->cancelCalls, 1);
    // A completion after the cancellation is dropped.
    session->complete("http://127.0.0.1:1/oauth2callback", nullptr);
    drainMain();
    EXPECT_EQ(session->cancelCalls, 1);
}

TEST_F(OAuthBrowserAuthorizationTest, AnAlreadyCancelledCallerNeverMakesASession) {
    auto authorization = OAuthBrowserAuthorization::create();
    auto task = spawnTask(main.executor(), [&]() -> asio::awaitable<std::string> {
        try {
            co_await varek::foundation::sleepFor(std::chrono::hours(1));
        } catch (const CancellationError&) {
        }
        co_return co_await authorization->wait([&](OAuthBrowserCompletion) {
            ++factoryCalls;
            return std::make_shared<FakeSession>(true);
        });
    }());
    task.cancel();
    EXPECT_THROW(std::rethrow_exception(failureOf(task)), CancellationError);
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(OAuthBrowserAuthorizationTest, ASessionThatDoesNotStartIsReportedAndNotCancelled) {
    auto task = begin(false);
    expectVarekError(failureOf(task), VarekError::Code::oauthFailed,
                     "Unable to start the browser authentication session");
    EXPECT_EQ(session->cancelCalls, 0);
}

TEST_F(OAuthBrowserAuthorizationTest, SessionEndingsBecomeTheirErrors) {
    const struct {
        const char* what;
        std::exception_ptr error;
        VarekError::Code code;
        std::optional<std::string> context;
    } cases[] = {
        {"user cancelled", std::make_exception_ptr(OAuthBrowserSessionError(1, "The user cancelled")),
         VarekError::Code::userCancelled, std::nullopt},
        {"other session error", std::make_exception_ptr(OAuthBrowserSessionError(2, "No window to show in")),
         VarekError::Code::oauthFailed, "No window to show in"},
        {"any other error", std::make_exception_ptr(std::runtime_error("listener failed")),
         VarekError::Code::oauthFailed, "listener failed"},
        {"neither URL nor error", nullptr, VarekError::Code::oauthFailed, "No callback URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = begin();
        ASSERT_TRUE(main.runUntil([&] { return session->startCalls == 1; }));
        session->complete(std::nullopt, c.error);
        expectVarekError(failureOf(task), c.code, c.context);
        EXPECT_EQ(session->cancelCalls, 0);
    }
}

} // namespace
