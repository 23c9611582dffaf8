// The varek executable, started on private XDG folders with one account in
// its store, keeps that account's INBOX in step with the kit's Dovecot; and on
// a display, it shows what its store holds.

#include "varek/foundation/BlockingPool.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/startup/StoreStartup.h"
#include "varek/platform/AppPaths.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/runtime/NotificationServicePreferences.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "AppProcess.h"

#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/ImapScriptServer.h"
#include "support/KitPinningStore.h"
#include "support/NotificationServer.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace varek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MailRuntimeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        notifications_.start();
        server_.start();
        user_ = server_.users().front();
    }

    // What a finished account setup leaves behind: the account row, its
    // password in the Secret Service and the kit's CA pinned for the host;
    // and new-mail notifications turned on, showing sender and subject.
    void addAccount() {
        addAccount(server_.host(), server_.imapsPort(), server_.caCertPath(), user_.address, user_.login,
                   user_.password);
    }
    void addAccount(const std::string& host, int imapsPort, const std::string& caCertPath, const std::string& address,
                    const std::string& login, const std::string& password) {
        using Keys = services::NotificationPreferenceKeys;
        const auto defaults = pinCertificate(host, caCertPath);
        defaults->set(Keys::showNotifications, true);
        defaults->set(Keys::bannersWhileActive, true);
        defaults->set(Keys::previewStyle, services::rawValue(services::NotificationPreviewStyle::senderAndSubject));
        store::PersistenceController::Options options;
        options.storeLocation = folders_.storeLocation();
        foundation::BlockingPool pool(1);
        model::PostLoadMaintenance maintenance(pool);
        auto persistence = model::StoreStartup::open(options, maintenance);
        ASSERT_EQ(persistence->loadError(), nullptr);
        auto& context = *persistence->container().viewContext;
        auto account = model::EmailAccount::insert(context);
        account.setDisplayName("Kit");
        account.setEmailAddress(address);
        account.setUsername(login);
        account.setImapHost(host);
        account.setImapPort(imapsPort);
        account.setSmtpHost(host);
        account.setSmtpPort(server_.submissionsPort());
        account.setUseSSL(true);
        context.save();
        services::KeychainService::makeStandard()->saveCredentials({login, password}, account.id());
    }

    // The CA of `host` pinned in the user defaults, as a user who pins a
    // private server does; the defaults are returned for more settings.
    std::shared_ptr<platform::UserDefaults> pinCertificate(const std::string& host, const std::string& caCertPath) {
        // The defaults of this test's folders: the process's standard ones
        // stay with the folders of the first test that asked for them.
        platform::AppPaths::ensureAll();
        auto defaults = std::make_shared<platform::UserDefaults>(platform::AppPaths::configDirectory() /
                                                                 platform::UserDefaults::fileName);
        defaults->set(platform::TLSPinningStore::defaultsKey, {{host, testkit::KitPinningStore(caCertPath).pemText()}});
        return defaults;
    }

    // Subjects of the INBOX messages the application has stored so far.
    std::set<std::string> storedInboxSubjects() {
        if (!store_) {
            if (!fs::exists(folders_.storeLocation())) return {};
            store_ = store::PersistentStore::open(
                store::CoreDataModel::sharedModel(),
                store::PersistenceController::protectedStoreOptions(folders_.storeLocation()));
        }
        auto context =
            store_->newContext(store::ContextOptions("reader", std::nullopt, store::MergePolicy::error, false));
        std::set<std::string> subjects;
        for (const auto& row : context->fetch(store::FetchRequest(std::string(model::Message::entityName)))) {
            const model::Message message(*row);
            if (const auto mailbox = message.mailbox(); mailbox && mailbox->path() == "INBOX")
                subjects.insert(message.subject());
        }
        return subjects;
    }

    // Whether `doveadm who` lists an IMAP session of the user.
    bool userIsConnected() const {
        const auto who = testkit::runCommand({"doveadm", "-c", server_.configPath(), "who"});
        std::istringstream lines(who.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(user_.login + " ", 0) == 0 && line.find("imap") != std::string::npos) return true;
        }
        return false;
    }

    // Whether the desktop was shown a notification mentioning `text`.
    bool notified(const std::string& text) const {
        for (const auto& notification : notifications_.notifications()) {
            if (notification.summary.find(text) != std::string::npos ||
                notification.body.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // What the desktop was shown, for a failure's message.
    std::string shownNotifications() const {
        std::string shown;
        for (const auto& notification : notifications_.notifications())
            shown += "notification: " + notification.summary + " / " + notification.body + "\n";
        return shown;
    }

    PrivateFolders folders_;
    testkit::NotificationServer notifications_;
    testkit::DovecotServer server_;
    testkit::MailUser user_;
    std::shared_ptr<store::PersistentStore> store_;
};

TEST_F(MailRuntimeEndToEndTest, SyncsTheInboxAtStartAndReceivesNewMailThroughIdle) {
    const std::set<std::string> waiting{"Waiting 1", "Waiting 2", "Waiting 3"};
    for (const auto& subject : waiting)
        server_.append(user_.login, "INBOX", message(user_.address, subject));
    addAccount();

    RunningApplication application(folders_.path() / "varek.log");
    ASSERT_TRUE(testing::waitUntil([&] { return storedInboxSubjects() == waiting; }, 120s)) << application.output();
    ASSERT_TRUE(testing::waitUntil([&] { return userIsConnected(); }, 60s)) << application.output();

    // Well inside the two-minute poll and the five-minute periodic sync:
    // only the IDLE session hears of this delivery in time.
    server_.append(user_.login, "INBOX", message(user_.address, "Arrived while idle"));
    EXPECT_TRUE(testing::waitUntil([&] { return storedInboxSubjects().contains("Arrived while idle"); }, 60s))
        << application.output();
    EXPECT_TRUE(testing::waitUntil([&] { return notified("Arrived while idle"); }, 30s))
        << shownNotifications() << application.output();

    EXPECT_TRUE(application.isRunning());
    EXPECT_EQ(application.terminate(), 0) << application.output();
    EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
}

// SIGTERM while the start-up sign-in still waits for the server's answer:
// the quit cancels the sign-in, the sync waiting on it ends before the
// services do, and the application exits cleanly. The signal goes only once
// the server has the LOGIN, so the sign-in is held every time.
TEST_F(MailRuntimeEndToEndTest, SigtermDuringAHeldStartUpSignInExitsCleanly) {
    testkit::ImapScriptServer held({{"S:* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] scripted", "C:LOGIN", "HOLD"}});
    addAccount(held.host(), held.port(), held.caCertPath(), "held@example.org", "held", "secret");

    RunningApplication application(folders_.path() / "varek.log");
    ASSERT_TRUE(testing::waitUntil([&] { return held.sawCommand("LOGIN"); }, 120s)) << application.output();
    EXPECT_EQ(application.terminate(), 0) << application.output();
    EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
}

// SIGTERM while the start-up sync waits for both of its mailboxes, held by
// the server: INBOX on the account's connection, the other on one of its
// own. The sync is cancelled and ends before the services do, and nothing
// of it is left behind at exit.
TEST_F(MailRuntimeEndToEndTest, SigtermDuringAHeldStartUpSyncExitsCleanly) {
    const std::vector<std::string> signIn{"S:* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] scripted", "C:LOGIN",
                                          "S:{tag} OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] signed in"};
    auto account = signIn;
    for (const auto* verb : {"LIST", "LSUB"}) {
        account.insert(account.end(), {std::string("C:") + verb,
                                       std::string("S:* ") + verb + " (\\HasNoChildren) \"/\" INBOX",
                                       std::string("S:* ") + verb + " (\\HasNoChildren) \"/\" Held",
                                       "S:{tag} OK done"});
    }
    account.push_back("HOLD");
    auto transient = signIn;
    transient.push_back("HOLD");
    testkit::ImapScriptServer held({account, transient});
    addAccount(held.host(), held.port(), held.caCertPath(), "held@example.org", "held", "secret");

    RunningApplication application(folders_.path() / "varek.log");
    const auto statusRequests = [&] {
        const auto lines = held.clientLines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find(" STATUS ") != std::string::npos; });
    };
    ASSERT_TRUE(testing::waitUntil([&] { return statusRequests() == 2; }, 120s)) << application.output();
    EXPECT_EQ(application.terminate(), 0) << application.output();
    EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
}

// The sidebar row titled `title` below the row titled `parent`, from a report.
nlohmann::json rowBelow(const nlohmann::json& shown, const std::string& parent, const std::string& title) {
    if (!shown.is_object()) return nullptr;
    int parentDepth = -1;
    for (const auto& row : shown["rows"]) {
        const int depth = row["depth"];
        if (parentDepth >= 0 && depth <= parentDepth) parentDepth = -1;
        if (row["title"] == parent) {
            parentDepth = depth;
        } else if (parentDepth >= 0 && row["title"] == title) {
            return row;
        }
    }
    return nullptr;
}

// Empty folders: the welcome screen, in the desktop's colours or, when asked
// for (a test run), the dark ones. Only the normal run clears the attachment
// files an earlier run left; a test run leaves them to the run they may
// belong to.
TEST(ApplicationLaunchTest, EmptyFoldersShowTheWelcomeScreen) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "desktop colours");
        PrivateFolders folders;
        const auto report = folders.path() / "shown.json";
        const auto stale = folders.path() / "run/varek/varek-attachments";
        fs::create_directories(stale);
        fs::permissions(stale.parent_path(), fs::perms::owner_all);
        RunningApplication application(
            folders.path() / "varek.log",
            underXvfb(report, dark ? std::vector<std::string>{"--ui-testing", "--ui-testing-dark-mode"} : std::vector<std::string>{}));
        ASSERT_TRUE(testing::waitUntil([&] { return shownState(report).is_object(); }, 120s)) << application.output();
        const auto shown = shownState(report);
        EXPECT_EQ(shown["welcome"], true) << shown.dump(2);
        EXPECT_EQ(shown["databaseError"], false);
        EXPECT_EQ(shown["dark"], dark);
        EXPECT_EQ(fs::exists(stale), dark) << "cleared by the normal run only";
        const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
        fs::create_directories(shots);
        fs::copy_file(report.string() + ".png", shots / (dark ? "launch-welcome-dark.png" : "launch-welcome.png"),
                      fs::copy_options::overwrite_existing);
        EXPECT_EQ(application.terminate(), 0) << application.output();
        EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
    }
}

// An account at the kit's Dovecot: its mailbox tree with INBOX selected, and
// INBOX's badge is what the server counts as unseen.
TEST_F(MailRuntimeEndToEndTest, ShowsTheAccountsMailboxTreeWithInboxSelectedAndItsUnreadCount) {
    for (const auto* subject : {"Waiting 1", "Waiting 2", "Opened"})
        server_.append(user_.login, "INBOX", message(user_.address, subject));
    server_.append(user_.login, "Projects/2026", message(user_.address, "Filed"));
    const auto seen = testkit::runCommand({"doveadm", "-c", server_.configPath(), "flags", "add", "-u", user_.login,
                                          "\\Seen", "mailbox", "INBOX", "HEADER", "Subject", "Opened"});
    ASSERT_EQ(seen.exitStatus, 0) << seen.output;
    const auto status = testkit::runCommand(
        {"doveadm", "-c", server_.configPath(), "-f", "flow", "mailbox", "status", "-u", user_.login, "unseen", "INBOX"});
    ASSERT_EQ(status.exitStatus, 0) << status.output;
    const auto unseen = std::stoll(status.output.substr(status.output.find("unseen=") + 7));
    ASSERT_EQ(unseen, 2) << status.output;
    addAccount();

    const auto report = folders_.path() / "shown.json";
    RunningApplication application(folders_.path() / "varek.log", underXvfb(report));
    // The badge appears once the first sync has counted INBOX.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            const auto inbox = rowBelow(shownState(report), "Kit", "INBOX");
            return inbox.is_object() && inbox["badge"] == unseen;
        },
        120s))
        << shownState(report).dump(2) << application.output();
    const auto shown = shownState(report);
    EXPECT_EQ(shown["welcome"], false);
    EXPECT_EQ(rowBelow(shown, "Kit", "INBOX")["selected"], true) << shown.dump(2);
    ASSERT_TRUE(testing::waitUntil([&] { return rowBelow(shownState(report), "Projects", "2026").is_object(); }, 60s))
        << "the tree below the account: " << shownState(report).dump(2);
    EXPECT_TRUE(testing::waitUntil(
        [&] { return rowBelow(shownState(report), "Favorites", "Unified Inbox")["badge"] == unseen; }, 30s))
        << "the unified inbox counts the one account's inbox: " << shownState(report).dump(2);
    const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    fs::copy_file(report.string() + ".png", shots / "launch-account-tree.png", fs::copy_options::overwrite_existing);
    // Ended once the start-up sync is over (IDLE is up): a quit in the
    // middle of it is another test's matter.
    ASSERT_TRUE(testing::waitUntil([&] { return userIsConnected(); }, 60s)) << application.output();
    EXPECT_EQ(application.terminate(), 0) << application.output();
    EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
}

// A new user from the keyboard: empty folders show the welcome screen with
// the onboarding over it; "Add Mail Account…" opens the account setup, where
// alice's address, password and the kit's servers verify and save; the
// onboarding then runs to its end and the window shows her account, INBOX
// selected, with the server's count of unseen messages.
TEST_F(MailRuntimeEndToEndTest, ANewUserAddsAnAccountThroughOnboardingAndTheWizard) {
    for (const auto* subject : {"Waiting 1", "Waiting 2", "Opened"})
        server_.append(user_.login, "INBOX", message(user_.address, subject));
    const auto seen = testkit::runCommand({"doveadm", "-c", server_.configPath(), "flags", "add", "-u", user_.login,
                                           "\\Seen", "mailbox", "INBOX", "HEADER", "Subject", "Opened"});
    ASSERT_EQ(seen.exitStatus, 0) << seen.output;
    const auto status = testkit::runCommand({"doveadm", "-c", server_.configPath(), "-f", "flow", "mailbox", "status",
                                             "-u", user_.login, "unseen", "INBOX"});
    ASSERT_EQ(status.exitStatus, 0) << status.output;
    const auto unseen = std::stoll(status.output.substr(status.output.find("unseen=") + 7));
    ASSERT_EQ(unseen, 2) << status.output;
    pinCertificate(server_.host(), server_.caCertPath());

    const auto report = folders_.path() / "shown.json";
    RunningApplication application(folders_.path() / "varek.log",
                                   underXvfbWithKeyboard(report, folders_.path() / "display"));
    KeyboardUser user(folders_.path() / "display", report);
    const auto sheet = [](const nlohmann::json& state, const std::string& kind, int step) {
        return state["sheet"].is_object() && state["sheet"]["kind"] == kind && state["sheet"]["step"] == step;
    };
    const auto primary = [](const nlohmann::json& state) { return state["sheet"]["primary"]["text"]; };
    const auto trace = [&] { return user.shown().dump(2) + "\n" + application.output(); };

    ASSERT_TRUE(user.waitFor([&](const auto& state) { return sheet(state, "onboarding", 0); }, 120s)) << trace();
    EXPECT_EQ(user.shown()["welcome"], true);
    ASSERT_TRUE(user.tabTo("onboarding.addAccount")) << trace();
    user.press("space");

    // The account step.
    ASSERT_TRUE(user.waitFor([&](const auto& state) { return sheet(state, "accountSetup", 0); })) << trace();
    ASSERT_TRUE(user.waitForFocus("accountSetup.displayName")) << trace();
    user.type("Alice Example");
    ASSERT_TRUE(user.tabTo("accountSetup.email")) << trace();
    user.type(user_.address);
    ASSERT_TRUE(user.tabTo("accountSetup.username")) << trace();
    user.retype(user_.login);
    ASSERT_TRUE(user.tabTo("accountSetup.password")) << trace();
    user.type(user_.password);
    user.press("Return");

    // The servers step: the kit's host and its implicit-TLS ports.
    ASSERT_TRUE(user.waitFor([&](const auto& state) { return sheet(state, "accountSetup", 1); })) << trace();
    ASSERT_TRUE(user.waitForFocus("accountSetup.imapHost")) << trace();
    user.retype(server_.host());
    ASSERT_TRUE(user.tabTo("accountSetup.imapPort")) << trace();
    user.retype(std::to_string(server_.imapsPort()));
    ASSERT_TRUE(user.tabTo("accountSetup.smtpHost")) << trace();
    user.retype(server_.host());
    ASSERT_TRUE(user.tabTo("accountSetup.smtpPort")) << trace();
    user.retype(std::to_string(server_.submissionsPort()));
    user.press("Return");

    // Verify, then add the account.
    ASSERT_TRUE(user.waitFor([&](const auto& state) { return sheet(state, "accountSetup", 2); })) << trace();
    ASSERT_TRUE(user.waitFor([&](const auto& state) { return primary(state) == "Verify"; })) << trace();
    user.press("Return");
    ASSERT_TRUE(user.waitFor([&](const auto& state) { return primary(state) == "Add Account"; }, 120s)) << trace();
    user.press("Return");

    // Back on the onboarding, which now lets the user go on; Return walks
    // every page to the end.
    ASSERT_TRUE(user.waitFor(
        [&](const auto& state) {
            return sheet(state, "onboarding", 0) && state["sheet"]["primary"]["enabled"] == true;
        },
        60s))
        << trace();
    for (int page = 0; page < 8 && user.shown()["sheet"].is_object(); ++page) {
        const auto step = user.shown()["sheet"]["step"];
        user.press("Return");
        ASSERT_TRUE(user.waitFor([&](const auto& state) {
            return !state["sheet"].is_object() || state["sheet"]["step"] != step;
        })) << trace();
    }
    ASSERT_FALSE(user.shown()["sheet"].is_object()) << trace();

    // The account's INBOX, selected, with the server's count.
    ASSERT_TRUE(user.waitFor(
        [&](const auto& state) {
            const auto inbox = rowBelow(state, "Alice Example", "INBOX");
            return inbox.is_object() && inbox["badge"] == unseen && inbox["selected"] == true;
        },
        120s))
        << trace();
    EXPECT_EQ(user.shown()["welcome"], false);
    const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    fs::copy_file(report.string() + ".png", shots / "launch-account-added.png", fs::copy_options::overwrite_existing);
    // The password went to the keyring, not to the store file.
    for (const auto& file : {folders_.storeLocation().string(), folders_.storeLocation().string() + "-wal"}) {
        std::ifstream in(file, std::ios::binary);
        const std::string stored(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(stored.find(user_.password), std::string::npos) << file;
    }
    ASSERT_TRUE(testing::waitUntil([&] { return userIsConnected(); }, 60s)) << application.output();
    EXPECT_EQ(application.terminate(), 0) << application.output();
    EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
}

} // namespace
} // namespace varek
