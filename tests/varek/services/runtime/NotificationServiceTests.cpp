#include "varek/services/runtime/NotificationService.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"

#include "../sync/ActionsStoreFixture.h"
#include "support/NotificationServer.h"
#include "support/QtCoreApplication.h"
#include "support/SecretServiceControl.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace varek::services {
namespace {

using foundation::HeadlessMainExecutor;
using testkit::NotificationServer;
using Keys = NotificationPreferenceKeys;

struct Routed {
    std::string kind;
    std::string messageIdentifier;
    std::optional<std::string> accountIdentifier;
    friend bool operator==(const Routed&, const Routed&) = default;
};

// The store holds one enabled account with its inbox, for reconciliation.
class NotificationServiceTests : public testing::ActionsStoreFixture {
protected:
    void SetUp() override {
        if (!testkit::hasPrivateSecretService()) {
            GTEST_SKIP() << "needs the private session bus of tests/support/with-secret-service";
        }
        ActionsStoreFixture::SetUp();
        accountID = account().id().toUpperString();
        testkit::ensureQtCoreApplication();
        server.start();
        defaults->set(Keys::showNotifications, true);
        service = std::make_shared<NotificationService>(true, defaults, pool);
    }

    void run(asio::awaitable<void> work) { testing::runOnMain(main, std::move(work)); }

    void installHandlers() {
        const auto record = [this](std::string kind) {
            return [this, kind](const std::string& message, const std::optional<std::string>& account) {
                routed.push_back({kind, message, account});
            };
        };
        service->setOnMarkReadMessage(record("markRead"));
        service->setOnArchiveMessage(record("archive"));
        service->setOnReplyToMessage(record("reply"));
        service->setOnOpenMessage(record("open"));
    }

    NewMailNotification batch(std::size_t count) const {
        NewMailNotification notification{accountID, "Work", true, std::nullopt, false, {}};
        for (std::size_t i = 0; i < count; ++i) {
            notification.messages.push_back({store::Uuid::random(), "Ada", "Subject " + std::to_string(i), ""});
        }
        return notification;
    }

    NewMailNotification single(std::string messageID) const {
        return {accountID, "Work",
                false,     std::move(messageID),
                false,     {{store::Uuid::random(), "Ada Lovelace", "Engines", "The analytical engine weaves"}}};
    }

    HeadlessMainExecutor main;
    NotificationServer server;
    testkit::TempDir folder;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(folder / "defaults.json");
    foundation::BlockingPool pool{2};
    std::shared_ptr<NotificationService> service;
    std::vector<Routed> routed;
    std::string accountID;
};

TEST_F(NotificationServiceTests, SeveralNewMessagesMakeOneSummaryThatTheNextReplaces) {
    defaults->set(Keys::previewStyle, "senderAndSubject");
    run(service->postNewMailNotification(batch(3)));

    auto posted = server.notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].appName, "Varek");
    EXPECT_EQ(posted[0].summary, "Work");
    EXPECT_EQ(posted[0].body, "3 new messages");
    // A summary opens the app; it offers no per-message actions.
    EXPECT_EQ(posted[0].actions, (std::vector<std::string>{"default", "Open"}));

    run(service->postNewMailNotification(batch(2)));
    posted = server.notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].replacesID, posted[0].id);
    EXPECT_EQ(posted[1].body, "2 new messages");
}

TEST_F(NotificationServiceTests, ContentFollowsThePreviewStyle) {
    struct Case {
        const char* style;
        const char* summary;
        const char* body;
    };
    for (const auto& [style, summary, body] :
         {Case{"hidden", "Varek", "New message"}, Case{"senderAndSubject", "Ada Lovelace", "Engines"},
          Case{"full", "Ada Lovelace", "Engines\nThe analytical engine weaves"}}) {
        server.clear();
        defaults->set(Keys::previewStyle, style);
        run(service->postNewMailNotification(single("<m1@example.org>")));
        const auto posted = server.notifications();
        ASSERT_EQ(posted.size(), 1u) << style;
        EXPECT_EQ(posted[0].summary, summary) << style;
        EXPECT_EQ(posted[0].body, body) << style;
        EXPECT_EQ(posted[0].actions, (std::vector<std::string>{"default", "Open", "MARK_READ", "Mark as Read",
                                                               "ARCHIVE", "Archive", "REPLY", "Reply"}));
    }
}

TEST_F(NotificationServiceTests, ActionsReachTheirHandlersAndWaitForThem) {
    run(service->postNewMailNotification(single("<m1@example.org>")));
    const auto id = server.notifications().at(0).id;

    // Before the runtime installs its handlers the action is kept.
    server.invokeAction(id, "ARCHIVE");
    ASSERT_TRUE(main.runUntil([&] { return service->actionRouter().pendingRouteCount() == 1; }));
    installHandlers();
    for (const auto* key : {"MARK_READ", "REPLY", "default", "dismiss-or-unknown"})
        server.invokeAction(id, key);
    ASSERT_TRUE(main.runUntil([&] { return routed.size() == 4; }));
    const std::vector<Routed> expected{{"archive", "<m1@example.org>", accountID},
                                       {"markRead", "<m1@example.org>", accountID},
                                       {"reply", "<m1@example.org>", accountID},
                                       {"open", "<m1@example.org>", accountID}};
    EXPECT_EQ(routed, expected);

    // A click on a summary opens the account's inbox: no message, the account.
    run(service->postNewMailNotification(batch(3)));
    server.invokeAction(server.notifications().back().id, "default");
    ASSERT_TRUE(main.runUntil([&] { return routed.size() == 5; }));
    EXPECT_EQ(routed.back(), (Routed{"open", "", accountID}));
}

TEST(NotificationActionRouterTests, KeepsOnlyTheNewestWaitingActions) {
    NotificationActionRouter router;
    for (int i = 1; i <= 33; ++i)
        router.route({NotificationActionRouter::Kind::open, std::to_string(i), std::nullopt});
    std::vector<std::string> handled;
    router.setHandler(NotificationActionRouter::Kind::markRead, [](auto&, auto&) { FAIL() << "wrong handler"; });
    EXPECT_EQ(router.pendingRouteCount(), 32u);
    router.setHandler(
        NotificationActionRouter::Kind::open,
        [&](const std::string& message, const std::optional<std::string>&) { handled.push_back(message); });
    ASSERT_EQ(handled.size(), 32u);
    EXPECT_EQ(handled.front(), "2");
    EXPECT_EQ(handled.back(), "33");
}

TEST_F(NotificationServiceTests, NothingIsPostedWhenSwitchedOffMutedOrWithoutSystemInteraction) {
    const auto postAll = [&](NotificationService& target) {
        run(target.postNewMailNotification(batch(3)));
        run(target.postNewMailNotification(single("<m1@example.org>")));
        run(target.postSyncErrorNotification("IMAP login failed"));
    };
    defaults->remove(Keys::showNotifications);
    postAll(*service);

    defaults->set(Keys::showNotifications, true);
    defaults->set(Keys::newMessages, false);
    defaults->set(Keys::syncErrors, false);
    postAll(*service);

    defaults->remove(Keys::newMessages);
    defaults->set(Keys::mutedAccountIdentifiers, nlohmann::json::array({accountID}));
    run(service->postNewMailNotification(batch(3)));

    auto inert = std::make_shared<NotificationService>(false, defaults, pool);
    defaults->remove(Keys::mutedAccountIdentifiers);
    defaults->remove(Keys::syncErrors);
    postAll(*inert);
    run(inert->writeBadgeCount(7));
    inert->withdrawMessageNotifications("<m1@example.org>", accountID);

    EXPECT_TRUE(server.notifications().empty());
    EXPECT_TRUE(server.launcherUpdates().empty());

    // A VIP sender still gets through a muted account.
    defaults->set(Keys::mutedAccountIdentifiers, nlohmann::json::array({accountID}));
    auto vip = single("<vip@example.org>");
    vip.vipOverrodeAccountMute = true;
    run(service->postNewMailNotification(vip));
    EXPECT_EQ(server.notifications().size(), 1u);
}

// What the onboarding asks when the user allows notifications: whether a
// notification server answers on the bus, asked again each time; a run that
// may not touch the desktop never asks.
TEST_F(NotificationServiceTests, ServerAvailabilityFollowsTheBusAndIsNotAskedWithoutSystemInteraction) {
    run(service->refreshSystemStatus());
    EXPECT_TRUE(service->isServerAvailable());
    server.stop();
    run(service->refreshSystemStatus());
    EXPECT_FALSE(service->isServerAvailable());
    server.start();
    run(service->refreshSystemStatus());
    EXPECT_TRUE(service->isServerAvailable());

    auto inert = std::make_shared<NotificationService>(false, defaults, pool);
    run(inert->refreshSystemStatus());
    EXPECT_FALSE(inert->isServerAvailable());
}

TEST_F(NotificationServiceTests, BadgeSendsTheCountAndHidesItWhenZeroOrSwitchedOff) {
    run(service->writeBadgeCount(5));
    run(service->writeBadgeCount(0));
    defaults->set(Keys::showBadgeCount, false);
    run(service->writeBadgeCount(9));
    ASSERT_TRUE(main.runUntil([&] { return server.launcherUpdates().size() == 3; }));
    const auto updates = server.launcherUpdates();
    EXPECT_EQ(updates[0].applicationURI, "application://varek.desktop");
    EXPECT_EQ(std::pair(updates[0].count, updates[0].countVisible), std::pair(std::int64_t{5}, true));
    EXPECT_EQ(std::pair(updates[1].count, updates[1].countVisible), std::pair(std::int64_t{0}, false));
    EXPECT_EQ(std::pair(updates[2].count, updates[2].countVisible), std::pair(std::int64_t{0}, false));
}

TEST_F(NotificationServiceTests, WithdrawingAMessageClosesOnlyItsNotification) {
    run(service->postNewMailNotification(single("<m1@example.org>")));
    run(service->postNewMailNotification(single("<m2@example.org>")));
    const auto posted = server.notifications();
    ASSERT_EQ(posted.size(), 2u);

    // The scope as a notification action hands it over: untrimmed, any case.
    std::string lower = accountID;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    service->withdrawMessageNotifications("  <m1@example.org>\n", lower);
    service->withdrawMessageNotifications("   ", accountID);
    service->withdrawMessageNotifications("<m2@example.org>", std::string("not-a-uuid"));
    ASSERT_TRUE(main.runUntil([&] { return !server.closedIDs().empty(); }));
    EXPECT_EQ(server.closedIDs(), std::vector<std::uint32_t>{posted[0].id});
}

TEST_F(NotificationServiceTests, AWithdrawalDropsTheMessagesDeliveryStillWaiting) {
    // The first delivery holds the queue while the server keeps its reply.
    server.holdReplies();
    auto first = foundation::spawnTask(main.executor(), service->postNewMailNotification(single("<m0@example.org>")));
    ASSERT_TRUE(main.runUntil([&] { return server.notifications().size() == 1; }));
    auto second = foundation::spawnTask(main.executor(), service->postNewMailNotification(single("<m1@example.org>")));
    main.context().restart();
    main.context().poll(); // the second is admitted and waits in the queue
    service->withdrawMessageNotifications("<m1@example.org>", accountID);
    server.releaseReplies();
    ASSERT_TRUE(main.runUntil([&] { return first.isDone() && second.isDone(); }));

    run(service->postNewMailNotification(single("<m2@example.org>")));
    EXPECT_EQ(server.notifications().size(), 2u); // m0 and m2
    EXPECT_TRUE(server.closedIDs().empty());
}

TEST_F(NotificationServiceTests, SyncErrorsReplaceEachOtherAndRevealTheTextOnlyInFullPreview) {
    run(service->postSyncErrorNotification("Login failed for ada@example.org"));
    defaults->set(Keys::previewStyle, "full");
    run(service->postSyncErrorNotification(std::string(300, 'x')));
    const auto posted = server.notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].summary, "Sync Failed");
    EXPECT_EQ(posted[0].body, "Open Varek for details.");
    EXPECT_EQ(posted[1].replacesID, posted[0].id);
    EXPECT_EQ(posted[1].body, std::string(240, 'x'));
}

TEST_F(NotificationServiceTests, ReconciliationWithdrawsWhatTheSettingsNoLongerAllow) {
    defaults->set(Keys::previewStyle, "senderAndSubject");
    run(service->postNewMailNotification(single("<m1@example.org>")));
    defaults->set(Keys::previewStyle, "full");
    run(service->postSyncErrorNotification("offline"));
    const auto posted = server.notifications();
    ASSERT_EQ(posted.size(), 2u);

    // A notification may stay while it reveals no more than the style now
    // allows: the full-text one goes first, the other once previews are off.
    defaults->set(Keys::previewStyle, "senderAndSubject");
    service->scheduleReconciliation(nullptr);
    ASSERT_TRUE(main.runUntil([&] { return server.closedIDs().size() == 1; }));
    EXPECT_EQ(server.closedIDs(), std::vector<std::uint32_t>{posted[1].id});

    defaults->set(Keys::previewStyle, "hidden");
    service->scheduleReconciliation(nullptr);
    ASSERT_TRUE(main.runUntil([&] { return server.closedIDs().size() == 2; }));
    EXPECT_EQ(server.closedIDs().back(), posted[0].id);
}

TEST_F(NotificationServiceTests, ReconciliationWithdrawsNotificationsOfMessagesNoLongerNew) {
    auto fresh = addMessage(1);
    fresh.setMessageId("<fresh@example.org>");
    auto read = addMessage(2);
    read.setMessageId("<read@example.org>");
    read.setIsRead(true);
    context->save();
    run(service->postNewMailNotification(single("<fresh@example.org>")));
    run(service->postNewMailNotification(single("<read@example.org>")));
    run(service->postNewMailNotification(single("<gone@example.org>")));
    const auto posted = server.notifications();
    ASSERT_EQ(posted.size(), 3u);

    service->scheduleReconciliation(context);
    ASSERT_TRUE(main.runUntil([&] { return server.closedIDs().size() == 2; }));
    const auto closed = server.closedIDs();
    EXPECT_EQ(std::set<std::uint32_t>(closed.begin(), closed.end()), (std::set{posted[1].id, posted[2].id}));

    // The context given once is kept for later passes.
    fresh.setIsRead(true);
    context->save();
    service->scheduleReconciliation(nullptr);
    ASSERT_TRUE(main.runUntil([&] { return server.closedIDs().size() == 3; }));
    EXPECT_EQ(server.closedIDs().back(), posted[0].id);
}

TEST(NotificationPreferencesSnapshotTests, ReadsEverySettingWithItsDefault) {
    testkit::TempDir folder;
    platform::UserDefaults defaults(folder / "defaults.json");
    NotificationPreferencesSnapshot expected;
    EXPECT_EQ(NotificationPreferencesSnapshot::load(defaults), expected);
    EXPECT_FALSE(expected.notificationsEnabled);
    EXPECT_EQ(expected.previewStyle, NotificationPreviewStyle::hidden);

    struct Case {
        std::string_view key;
        nlohmann::json value;
        std::function<void(NotificationPreferencesSnapshot&)> change;
    };
    const std::vector<Case> cases{
        {Keys::showNotifications, true, [](auto& s) { s.notificationsEnabled = true; }},
        {Keys::syncErrors, false, [](auto& s) { s.syncErrorNotificationsEnabled = false; }},
        {Keys::sound, 0, [](auto& s) { s.soundEnabled = false; }},
        {Keys::showBadgeCount, "NO", [](auto& s) { s.badgeEnabled = false; }},
        {Keys::bannersWhileActive, "YES", [](auto& s) { s.bannersWhileActiveEnabled = true; }},
        // The legacy switch decides when no valid style is stored, and a
        // style differing only in case is not a valid one.
        {Keys::legacyPreview, true, [](auto& s) { s.previewStyle = NotificationPreviewStyle::full; }},
        {Keys::previewStyle, "Full", [](auto& s) { s.previewStyle = NotificationPreviewStyle::full; }},
        {Keys::previewStyle, "senderAndSubject",
         [](auto& s) { s.previewStyle = NotificationPreviewStyle::senderAndSubject; }},
        {Keys::mutedAccountIdentifiers, nlohmann::json::array({"A", "B", "A"}),
         [](auto& s) {
             s.mutedAccountIdentifiers = {"A", "B"};
         }},
        {Keys::mutedAccountIdentifiers, nlohmann::json::array({"A", 3}),
         [](auto& s) { s.mutedAccountIdentifiers = {}; }},
    };
    for (const auto& [key, value, change] : cases) {
        defaults.set(key, value);
        change(expected);
        EXPECT_EQ(NotificationPreferencesSnapshot::load(defaults), expected) << key << " = " << value.dump();
    }
    defaults.remove(Keys::syncErrors);
    EXPECT_TRUE(NotificationPreferencesSnapshot::load(defaults).syncErrorNotificationsEnabled);

    // A defaults file that cannot be read keeps notifications off.
    std::ofstream(folder / "defaults.json", std::ios::trunc) << "{ not json";
    EXPECT_EQ(NotificationPreferencesSnapshot::load(defaults), NotificationPreferencesSnapshot{});
}

TEST(NotificationServiceSetupTests, SystemInteractionIsOffInTestsAndUITestRuns) {
    const auto environment = [](std::vector<std::string> arguments, std::string variable) {
        return platform::LaunchEnvironment{std::move(arguments),
                                           [variable](const char* name) { return variable == name; }};
    };
    EXPECT_TRUE(NotificationService::allowsSystemInteraction(environment({"varek"}, "")));
    EXPECT_FALSE(NotificationService::allowsSystemInteraction(environment({"varek", "--ui-testing"}, "")));
    EXPECT_FALSE(NotificationService::allowsSystemInteraction(
        environment({"varek"}, platform::LaunchEnvironment::unitTestHostVariable)));
    EXPECT_FALSE(NotificationService::allowsSystemInteraction(
        environment({"varek"}, platform::LaunchEnvironment::previewVariable)));
}

} // namespace
} // namespace varek::services
