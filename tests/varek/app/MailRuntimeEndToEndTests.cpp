// The varek executable, started on private XDG folders with one account in
// its store, keeps that account's INBOX in step with the kit's Dovecot.

#include "varek/foundation/BlockingPool.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/startup/StoreStartup.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/runtime/NotificationServicePreferences.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/ImapScriptServer.h"
#include "support/KitPinningStore.h"
#include "support/NotificationServer.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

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

// The XDG folders of this process, and so of the application it starts.
class PrivateFolders {
public:
    PrivateFolders() {
        for (const auto& [variable, name] :
             {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
              std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
            fs::create_directories(root_ / name);
            fs::permissions(root_ / name, fs::perms::owner_all);
            ::setenv(variable, (root_ / name).c_str(), 1);
        }
    }
    fs::path storeLocation() const { return root_ / "data/varek" / store::PersistenceController::storeFileName; }
    fs::path path() const { return root_.path(); }

private:
    testkit::TempDir root_{"varek-app-"};
};

// Whether a sanitizer of the Debug build reported anything in `output`.
bool sanitizerReported(const std::string& output) {
    return output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos;
}

std::string message(const std::string& to, const std::string& subject) {
    return "From: Sender <sender@example.org>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           std::to_string(std::hash<std::string>{}(subject)) +
           "@example.org>\r\nDate: Thu, 17 Dec 2026 08:00:00 +0000\r\n\r\nHello.\r\n";
}

// The running executable, ended with SIGTERM; its output goes to a file that
// a failing test prints.
class RunningApplication {
public:
    explicit RunningApplication(const fs::path& log) : log_(log) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = testkit::spawnProcess({VAREK_EXECUTABLE}, input, output, output, false);
        ::close(input);
        ::close(output);
    }
    ~RunningApplication() {
        if (pid_ > 0) terminate();
    }
    bool isRunning() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The exit status after SIGTERM; -1 when it died of a signal, -2 when it
    // was still running at the deadline (it is killed then).
    int terminate(std::chrono::steady_clock::duration deadline = 60s) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = testing::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (!ended) return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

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
        const auto defaults = platform::UserDefaults::standard();
        defaults->set(Keys::showNotifications, true);
        defaults->set(Keys::bannersWhileActive, true);
        defaults->set(Keys::previewStyle, services::rawValue(services::NotificationPreviewStyle::senderAndSubject));
        defaults->set(platform::TLSPinningStore::defaultsKey, {{host, testkit::KitPinningStore(caCertPath).pemText()}});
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
// the session, held on the network threads, ends with the rest of the
// services and the application exits cleanly. The signal goes only once the
// server has the LOGIN, so the sign-in is held every time.
TEST_F(MailRuntimeEndToEndTest, DISABLED_SigtermDuringAHeldStartUpSignInExitsCleanly) {
    testkit::ImapScriptServer held({{"S:* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] scripted", "C:LOGIN", "HOLD"}});
    addAccount(held.host(), held.port(), held.caCertPath(), "held@example.org", "held", "secret");

    RunningApplication application(folders_.path() / "varek.log");
    ASSERT_TRUE(testing::waitUntil([&] { return held.sawCommand("LOGIN"); }, 120s)) << application.output();
    EXPECT_EQ(application.terminate(), 0) << application.output();
    EXPECT_FALSE(sanitizerReported(application.output())) << application.output();
}

} // namespace
} // namespace varek
