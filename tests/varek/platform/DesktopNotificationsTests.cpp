#include "varek/platform/DesktopNotifications.h"

#include "support/Command.h"
#include "support/NotificationServer.h"
#include "support/QtCoreApplication.h"
#include "support/SecretServiceControl.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace varek::platform;
using varek::testing::waitUntil;
using varek::testing::waitUntilSignalled;
using varek::testkit::NotificationServer;

namespace {

// What the bus thread reported, read from the test's thread.
struct SeenEvents {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> actions;
    std::vector<std::pair<std::uint32_t, DesktopNotificationCloseReason>> closed;

    DesktopNotifications::Events events() {
        return {[this](std::uint32_t id, const std::string& key) {
                    {
                        std::lock_guard lock(mutex);
                        actions.emplace_back(id, key);
                    }
                    varek::testing::notifyWaiters();
                },
                [this](std::uint32_t id, DesktopNotificationCloseReason reason) {
                    {
                        std::lock_guard lock(mutex);
                        closed.emplace_back(id, reason);
                    }
                    varek::testing::notifyWaiters();
                }};
    }
    template <typename T>
    std::size_t count(const T& list) {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

class DesktopNotificationsTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!varek::testkit::hasPrivateSecretService()) {
            GTEST_SKIP() << "needs the private session bus of tests/support/with-secret-service";
        }
        varek::testkit::ensureQtCoreApplication();
    }

    NotificationServer server;
};

DesktopNotification newMail(std::string summary, std::string body) {
    DesktopNotification notification;
    notification.summary = std::move(summary);
    notification.body = std::move(body);
    notification.actions = {{"default", "Open"}, {"MARK_READ", "Mark as Read"}};
    notification.category = "email.arrived";
    return notification;
}

TEST_F(DesktopNotificationsTests, PostsReplacesAndClosesOnTheServer) {
    server.start();
    SeenEvents seen;
    DesktopNotifications desktop(seen.events());
    ASSERT_TRUE(desktop.isServerAvailable());

    const auto first = desktop.notify(newMail("Ada <img src=x> & Co", "Lunch <b>today</b> & more"));
    ASSERT_TRUE(first);
    auto quiet = newMail("Ada", "second");
    quiet.replacesID = *first;
    quiet.playsSound = false;
    EXPECT_EQ(desktop.notify(quiet), first);

    const auto received = server.notifications();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].appName, "Varek");
    // The server reads markup, so message text and the sender's name arrive
    // escaped.
    EXPECT_EQ(received[0].summary, "Ada &lt;img src=x&gt; &amp; Co");
    EXPECT_EQ(received[0].body, "Lunch &lt;b&gt;today&lt;/b&gt; &amp; more");
    EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Open", "MARK_READ", "Mark as Read"}));
    EXPECT_EQ(received[0].hints.at("desktop-entry"), "varek");
    EXPECT_EQ(received[0].hints.at("category"), "email.arrived");
    EXPECT_FALSE(received[0].hints.contains("suppress-sound"));
    EXPECT_EQ(received[1].replacesID, *first);
    EXPECT_EQ(received[1].hints.at("suppress-sound"), "true");

    EXPECT_TRUE(desktop.close(*first));
    EXPECT_EQ(server.closedIDs(), std::vector<std::uint32_t>{*first});
    ASSERT_TRUE(waitUntilSignalled([&] { return seen.count(seen.closed) == 1; }));
    EXPECT_EQ(seen.closed[0], std::make_pair(*first, DesktopNotificationCloseReason::closedByCall));
}

TEST_F(DesktopNotificationsTests, PlainTextServerGetsSummaryAndBodyUnchanged) {
    server.start("actions,body");
    DesktopNotifications desktop;
    ASSERT_TRUE(desktop.notify(newMail("Ada <ada@x.test>", "a < b & c")));
    EXPECT_EQ(server.notifications().at(0).summary, "Ada <ada@x.test>");
    EXPECT_EQ(server.notifications().at(0).body, "a < b & c");
}

TEST_F(DesktopNotificationsTests, UserActionsAndDismissalsReachTheHandlers) {
    server.start();
    SeenEvents seen;
    DesktopNotifications desktop(seen.events());
    const auto id = desktop.notify(newMail("Ada", "Hello"));
    ASSERT_TRUE(id);

    server.invokeAction(*id, "MARK_READ");
    server.invokeAction(*id, "default");
    server.dismiss(*id);
    ASSERT_TRUE(waitUntilSignalled([&] { return seen.count(seen.actions) == 2 && seen.count(seen.closed) == 1; }));
    EXPECT_EQ(seen.actions[0], std::make_pair(*id, std::string("MARK_READ")));
    EXPECT_EQ(seen.actions[1], std::make_pair(*id, std::string("default")));
    EXPECT_EQ(seen.closed[0], std::make_pair(*id, DesktopNotificationCloseReason::dismissed));
}

TEST_F(DesktopNotificationsTests, LauncherEntryCarriesCountAndVisibility) {
    server.start();
    DesktopNotifications desktop;
    EXPECT_TRUE(desktop.updateLauncherEntry(42, true));
    EXPECT_TRUE(desktop.updateLauncherEntry(0, false));
    ASSERT_TRUE(waitUntil([&] { return server.launcherUpdates().size() == 2; }));
    const auto updates = server.launcherUpdates();
    EXPECT_EQ(updates[0].applicationURI, "application://varek.desktop");
    EXPECT_TRUE(updates[0].hasCount && updates[0].hasCountVisible);
    EXPECT_EQ(updates[0].count, 42);
    EXPECT_TRUE(updates[0].countVisible);
    EXPECT_EQ(updates[1].count, 0);
    EXPECT_FALSE(updates[1].countVisible);
}

TEST_F(DesktopNotificationsTests, WithoutServerEverythingReportsFailure) {
    DesktopNotifications desktop;
    EXPECT_TRUE(desktop.isConnected());
    EXPECT_FALSE(desktop.isServerAvailable());
    EXPECT_FALSE(desktop.notify(newMail("Ada", "Hello")));
    EXPECT_TRUE(desktop.serverCapabilities().empty());
    EXPECT_FALSE(desktop.close(1));
}

// libdbus reads the session bus address once per process, so the case
// without a bus runs in a child started without one.
TEST(DesktopNotificationsWithoutBusTests, EverythingReportsFailureAtOnce) {
    if (std::getenv("VAREK_TEST_INSIDE_CHILD_WITHOUT_BUS") != nullptr) {
        DesktopNotifications desktop;
        EXPECT_FALSE(desktop.isConnected());
        EXPECT_FALSE(desktop.isServerAvailable());
        EXPECT_FALSE(desktop.notify(newMail("Ada", "Hello")));
        EXPECT_FALSE(desktop.close(1));
        EXPECT_FALSE(desktop.updateLauncherEntry(3, true));
        return;
    }
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto result = varek::testkit::runCommand({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u",
                                                    "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=/nonexistent/varek-runtime",
                                                    "VAREK_TEST_INSIDE_CHILD_WITHOUT_BUS=1", self,
                                                    "--gtest_filter=DesktopNotificationsWithoutBusTests.*"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}

} // namespace
