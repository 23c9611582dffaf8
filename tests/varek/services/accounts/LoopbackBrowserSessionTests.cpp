// The Linux browser step: the loopback listener takes the one redirect that
// carries the sign-in's state and closes, and the browser is started through xdg-open without a shell and
// without our descriptors.
#include "support/OAuthProvider.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/platform/URLLauncher.h"
#include "varek/services/accounts/LoopbackBrowserSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

using varek::services::LoopbackBrowserSession;
using varek::services::LoopbackRedirectListener;
using varek::testing::waitUntil;
using varek::testkit::kitHttpFetch;

namespace {

struct RecordingLauncher : varek::platform::URLLauncher {
    bool open(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    bool opens = true;
    std::vector<std::string> opened;
};

struct Outcome {
    std::mutex lock;
    int calls = 0;
    std::optional<std::string> url;
    std::exception_ptr error;
};

class LoopbackBrowserSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<LoopbackBrowserSession> makeSession(const std::shared_ptr<LoopbackRedirectListener>& listener) {
        return std::make_shared<LoopbackBrowserSession>(
            listener, launcher, "https://provider.invalid/authorize?x=1",
            [this](std::optional<std::string> url, std::exception_ptr error) {
                std::lock_guard guard(outcome.lock);
                ++outcome.calls;
                outcome.url = std::move(url);
                outcome.error = error;
            });
    }

    int calls() {
        std::lock_guard guard(outcome.lock);
        return outcome.calls;
    }

    static bool refusesConnections(std::uint16_t port) {
        return waitUntil([&] {
            try {
                kitHttpFetch("http://127.0.0.1:" + std::to_string(port) + "/oauth2callback", "");
                return false;
            } catch (const std::runtime_error&) {
                return true;
            }
        });
    }

    const std::string state = "x+y";
    varek::foundation::NetworkRuntime network{1};
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    Outcome outcome;
};

TEST_F(LoopbackBrowserSessionTest, TheFirstRedirectRequestIsTakenAndTheListenerCloses) {
    auto listener = LoopbackRedirectListener::open(network.executor(), state);
    EXPECT_EQ(listener->redirectURI(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/oauth2callback");
    auto session = makeSession(listener);
    ASSERT_TRUE(session->start());
    ASSERT_EQ(launcher->opened, std::vector<std::string>{"https://provider.invalid/authorize?x=1"});

    // A browser's idle pre-connection and a request for another path do not
    // end the wait.
    asio::io_context io;
    asio::ip::tcp::socket idle(io);
    idle.connect({asio::ip::address_v4::loopback(), listener->port()});
    const auto base = "http://127.0.0.1:" + std::to_string(listener->port());
    EXPECT_EQ(kitHttpFetch(base + "/favicon.ico", "").status, 404);
    EXPECT_EQ(calls(), 0);

    const auto page = kitHttpFetch(listener->redirectURI() + "?code=abc&state=x%2By", "");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("return to Varek"), std::string::npos);
    EXPECT_EQ(page.body.find("abc"), std::string::npos) << "the page never echoes the code";
    ASSERT_TRUE(waitUntil([&] { return calls() == 1; }));
    EXPECT_EQ(outcome.url, listener->redirectURI() + "?code=abc&state=x%2By");
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(refusesConnections(listener->port()));
    EXPECT_EQ(calls(), 1);
}

// Any local program can reach the port: what it sends without the state
// neither ends the sign-in nor closes the port, and idle connections cannot
// pile up nor keep the browser out.
TEST_F(LoopbackBrowserSessionTest, OnlyTheRedirectWithTheStateEndsTheWait) {
    auto listener = LoopbackRedirectListener::open(network.executor(), state);
    auto session = makeSession(listener);
    ASSERT_TRUE(session->start());
    for (const auto* query : {"?code=forged&state=other", "?code=forged", "?code=forged&state=x%2By&state=x%2By",
                              "?code=forged&state=X%2BY", ""}) {
        SCOPED_TRACE(query);
        const auto page = kitHttpFetch(listener->redirectURI() + query, "");
        EXPECT_EQ(page.status, 400);
        EXPECT_EQ(page.body.find("forged"), std::string::npos);
    }

    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
    for (int i = 0; i < 400; ++i) {
        idle.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        idle.back()->connect({asio::ip::address_v4::loopback(), listener->port()});
        idle.back()->non_blocking(true);
    }
    // The listener closes all but its last few at once, not after their
    // time-out.
    const auto closedByListener = [&] {
        std::size_t closed = 0;
        for (auto& socket : idle) {
            char byte;
            boost::system::error_code error;
            socket->read_some(asio::buffer(&byte, 1), error);
            if (error && error != asio::error::would_block) ++closed;
        }
        return closed;
    };
    EXPECT_TRUE(waitUntil(
        [&] { return closedByListener() >= idle.size() - LoopbackRedirectListener::maximumOpenConnections; }));
    EXPECT_EQ(calls(), 0);

    const auto page = kitHttpFetch(listener->redirectURI() + "?state=x%2By&code=real", "");
    EXPECT_EQ(page.status, 200);
    ASSERT_TRUE(waitUntil([&] { return calls() == 1; }));
    EXPECT_EQ(outcome.url, listener->redirectURI() + "?state=x%2By&code=real");
    EXPECT_TRUE(refusesConnections(listener->port()));
}

TEST_F(LoopbackBrowserSessionTest, CancelOrABrowserThatDoesNotStartClosesTheListener) {
    for (bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "browser not started");
        launcher->opens = cancelled;
        auto listener = LoopbackRedirectListener::open(network.executor(), state);
        auto session = makeSession(listener);
        EXPECT_EQ(session->start(), cancelled);
        if (cancelled) session->cancel();
        EXPECT_TRUE(refusesConnections(listener->port()));
        EXPECT_EQ(calls(), 0);
    }
}

TEST(XdgOpenLauncherTest, HandsTheURLOverAsOneArgumentWithoutOurDescriptors) {
    varek::testkit::TempDir folder("varek-xdg-open-");
    const auto record = folder / "record";
    {
        std::ofstream script(folder / "xdg-open");
        script << "#!/bin/sh\n"
               << "{ printf '%s\\n' \"$#\" \"$1\"; ls -l /proc/$$/fd | grep -c 'socket:'; } > '" << record.string() << ".tmp'\n"
               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (folder.path().string() + ":/usr/bin:/bin").c_str(), 1);

    varek::platform::XdgOpenLauncher launcher;
    const std::string url = "https://provider.invalid/authorize?a=1&b=two words;$(id)";
    // An open listening socket of ours must not reach the browser.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    const bool opened = launcher.open(url);
    const bool optionRefused = !launcher.open("--help");
    const bool recorded = waitUntil([&] { return std::filesystem::exists(record); });
    setenv("PATH", folder.path().string().c_str(), 1);
    std::filesystem::remove(folder / "xdg-open");
    const bool missingRefused = !launcher.open("https://provider.invalid/");
    setenv("PATH", savedPath.c_str(), 1);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(optionRefused);
    EXPECT_TRUE(missingRefused);
    ASSERT_TRUE(recorded);
    std::ifstream in(record);
    std::string count, argument, descriptors;
    std::getline(in, count);
    std::getline(in, argument);
    std::getline(in, descriptors);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, url);
    EXPECT_EQ(descriptors, "0") << "sockets open in the browser's process";
}

} // namespace
