#pragma once
// A mail runtime over a store on disk and a coordinator without servers,
// whose coordinator operations and services are recording stand-ins: each
// call is written to a journal, and a sync or an IDLE start can be held in
// flight until the test lets it go. Runtime work runs on the one-thread
// "main" executor through onMain().
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/runtime/SyncServices.h"

#include "../sync/SyncTestSupport.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <boost/asio/async_result.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace varek::services::testing {

// Once armed, suspends whoever waits on it until released (main executor
// only). Unarmed, it lets everyone through.
class Hold {
public:
    void arm() { armed_ = true; }
    asio::awaitable<void> wait() {
        if (!armed_) co_return;
        ++waiting_;
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) { resumptions_.push_back(foundation::detail::makeResumption<>(std::move(handler))); },
            asio::use_awaitable);
        --waiting_;
    }
    void release() {
        armed_ = false;
        auto waiting = std::move(resumptions_);
        for (auto& resumption : waiting)
            resumption->resume();
    }
    std::size_t waiting() const { return waiting_; }

private:
    bool armed_ = false;
    std::size_t waiting_ = 0;
    std::vector<std::unique_ptr<foundation::detail::Resumption<>>> resumptions_;
};

using Journal = std::vector<std::string>;

inline std::int64_t countOf(const Journal& journal, const std::string& entry) {
    return std::count(journal.begin(), journal.end(), entry);
}
inline std::int64_t countContaining(const Journal& journal, const std::string& text) {
    return std::count_if(journal.begin(), journal.end(),
                         [&](const std::string& entry) { return entry.find(text) != std::string::npos; });
}

// An activity row as stored: category, outcome and code texts.
using LoggedActivity = std::tuple<std::string, std::string, std::string>;
inline LoggedActivity loggedActivity(const model::RedactedActivitySnapshot& entry) {
    return {std::string(model::rawValue(entry.category)), std::string(model::rawValue(entry.outcome)),
            std::string(model::rawValue(entry.code))};
}

class RecordingNotifications final : public MailRuntimeNotificationServicing {
public:
    enum Handler { markRead, archive, reply, open };

    void setOnMarkReadMessage(NotificationMessageAction handler) override { assign(markRead, std::move(handler)); }
    void setOnArchiveMessage(NotificationMessageAction handler) override { assign(archive, std::move(handler)); }
    void setOnReplyToMessage(NotificationMessageAction handler) override { assign(reply, std::move(handler)); }
    void setOnOpenMessage(NotificationMessageAction handler) override { assign(open, std::move(handler)); }
    bool systemInteractionEnabled() const override { return systemInteraction; }
    void scheduleReconciliation(std::shared_ptr<store::ObjectContext>) override { ++reconciliations; }
    asio::awaitable<void> writeBadgeCount(std::int64_t count) override {
        badgeCounts.push_back(count);
        co_return;
    }
    asio::awaitable<void> refreshSystemStatus() override {
        ++statusRefreshes;
        co_return;
    }
    asio::awaitable<void> postSyncErrorNotification(std::string text) override {
        syncErrors.push_back(std::move(text));
        co_return;
    }
    std::set<std::string> mutedAccountIdentifiers() const override { return muted; }
    asio::awaitable<void> postNewMailNotification(NewMailNotification notification) override {
        posted.push_back(std::move(notification));
        co_return;
    }
    void withdrawMessageNotifications(const std::string& messageIdentifier,
                                      const std::optional<std::string>&) override {
        withdrawn.push_back(messageIdentifier);
    }

    std::array<NotificationMessageAction, 4> handlers;
    std::vector<std::pair<Handler, bool>> assignments; // which handler, set or cleared
    bool systemInteraction = true;
    int reconciliations = 0;
    int statusRefreshes = 0;
    std::vector<std::int64_t> badgeCounts;
    std::vector<std::string> syncErrors;
    std::set<std::string> muted;
    std::vector<NewMailNotification> posted;
    std::vector<std::string> withdrawn;

private:
    void assign(Handler which, NotificationMessageAction handler) {
        assignments.emplace_back(which, handler != nullptr);
        handlers[which] = std::move(handler);
    }
};

// One token per account, as the services keep them; `refuse` makes the next
// reservations fail.
struct RecordedReservations {
    std::map<store::Uuid, store::Uuid> tokens;
    bool refuse = false;
    // Appended to the journal entry of a release, when set.
    std::function<std::string()> releaseNote;

    template <typename Reservation>
    Reservation take(Journal& journal, const std::string& name, const store::Uuid& accountID) {
        journal.push_back(name + ".reserve");
        if (refuse || tokens.contains(accountID)) throw std::runtime_error(name + " refused");
        Reservation reservation{accountID, store::Uuid::random()};
        tokens[accountID] = reservation.token;
        return reservation;
    }
    template <typename Reservation>
    void give(Journal& journal, const std::string& name, const Reservation& reservation) {
        journal.push_back(name + ".release" + (releaseNote ? ":" + releaseNote() : ""));
        if (auto found = tokens.find(reservation.accountID);
            found != tokens.end() && found->second == reservation.token)
            tokens.erase(found);
    }
};

class RecordingOutbox final : public MailRuntimeOutboxProcessing {
public:
    explicit RecordingOutbox(Journal& journal) : journal_(journal) {}
    void configure(std::shared_ptr<store::ObjectContext>) override { journal_.push_back("outbox.configure"); }
    void startProcessing() override { journal_.push_back("outbox.start"); }
    void stopProcessing() override { journal_.push_back("outbox.stop"); }
    OutboxAccountRemovalReservation reserveAccountForRemoval(const store::Uuid& accountID) override {
        return reservations.take<OutboxAccountRemovalReservation>(journal_, "outbox", accountID);
    }
    void releaseAccountRemovalReservation(const OutboxAccountRemovalReservation& reservation) override {
        reservations.give(journal_, "outbox", reservation);
    }
    RecordedReservations reservations;

private:
    Journal& journal_;
};

class RecordingDraftCleanup final : public MailRuntimeRemoteDraftCleanup {
public:
    explicit RecordingDraftCleanup(Journal& journal) : journal_(journal) {}
    void startProcessing() override { journal_.push_back("cleanup.start"); }
    void stopProcessing() override { journal_.push_back("cleanup.stop"); }
    RemoteDraftCleanupAccountRemovalReservation reserveAccountRemoval(const store::Uuid& accountID) override {
        return reservations.take<RemoteDraftCleanupAccountRemovalReservation>(journal_, "cleanup", accountID);
    }
    void endAccountRemovalReservation(const RemoteDraftCleanupAccountRemovalReservation& reservation) override {
        reservations.give(journal_, "cleanup", reservation);
    }
    asio::awaitable<void> processQueue() override {
        journal_.push_back("cleanup.process");
        co_return;
    }
    RecordedReservations reservations;

private:
    Journal& journal_;
};

class RecordingContacts final : public ContactsDirectoryServicing {
public:
    explicit RecordingContacts(Journal& journal) : journal_(journal) {}
    asio::awaitable<void> sync(std::shared_ptr<store::ObjectContext>,
                               std::vector<model::EmailAccount> accounts) override {
        journal_.push_back("contacts.sync:" + std::to_string(accounts.size()));
        co_return;
    }

private:
    Journal& journal_;
};

class MailRuntimeTest : public SyncStoreTest {
protected:
    ~MailRuntimeTest() override { tearDownRuntime(); }

    // The stand-ins of the coordinator operations; sleeps are the real ones
    // (on a test's manual clock when one is installed).
    MailRuntimeOperations recordingOperations() {
        auto operations = MailRuntimeOperations::live();
        operations.configureCoordinator = [this](SyncCoordinator&, std::shared_ptr<store::ObjectContext>) {
            journal.push_back("configure");
        };
        operations.syncAll = [this](std::shared_ptr<SyncCoordinator>, SyncMode mode) {
            return recordedSync(this, mode);
        };
        operations.startIdleMonitoring = [this](std::shared_ptr<SyncCoordinator>) {
            return recordedIdleCall(this, "idle.start", &startHold);
        };
        operations.stopIdleMonitoring = [this](std::shared_ptr<SyncCoordinator>) {
            return recordedIdleCall(this, "idle.stop", nullptr);
        };
        operations.stopIdleMonitoringForAccount = [this](std::shared_ptr<SyncCoordinator>, model::EmailAccount) {
            return recordedIdleCall(this, "idle.stopAccount", nullptr);
        };
        return operations;
    }

    // A runtime whose defaults hold `storedInterval` (none: no key).
    void makeRuntime(std::optional<nlohmann::json> storedInterval = std::nullopt) {
        if (storedInterval) defaults->set(MailRuntimeController::syncIntervalKey, *storedInterval);
        onMain([&] {
            if (!coordinator) {
                SyncCoordinator::Dependencies dependencies;
                dependencies.blockingPool = &blocking_;
                dependencies.mainExecutor = main_.executor();
                coordinator = makeSyncServices(std::move(dependencies));
            }
            MailRuntimeController::Dependencies dependencies;
            dependencies.coordinator = coordinator;
            dependencies.modelContext = view_;
            dependencies.defaults = defaults;
            dependencies.operations = recordingOperations();
            dependencies.notificationService = notifications;
            dependencies.outboxService = outbox;
            dependencies.remoteDraftCleanupProcessor = cleanup;
            dependencies.contactsService = std::make_shared<RecordingContacts>(journal);
            dependencies.scheduleAutomaticCaching = [this](store::Uuid) { journal.push_back("caching"); };
            dependencies.now = [this] { return now; };
            dependencies.mainExecutor = main_.executor();
            runtime = MailRuntimeController::create(std::move(dependencies));
            return 0;
        });
    }

    void start() {
        onMain([&] {
            runtime->start();
            return 0;
        });
    }

    // The journal as the main thread sees it now.
    Journal calls() {
        return onMain([&] { return journal; });
    }
    bool eventually(const std::function<bool()>& condition) {
        return varek::testing::waitUntil([&] { return onMain([&] { return condition(); }); });
    }
    bool journalHas(const std::string& entry) {
        return eventually([&] { return std::find(journal.begin(), journal.end(), entry) != journal.end(); });
    }
    // Runs `work` as a task of its own on the main executor.
    foundation::Task<void> spawnOnMain(asio::awaitable<void> work) {
        return foundation::spawnTask(main_.executor(), std::move(work), nullptr);
    }

    // Saved rows of the view context (call on main).
    model::EmailAccount localAccount(const std::string& name, bool enabled = true) {
        auto account = model::EmailAccount::insert(*view_);
        account.setDisplayName(name);
        account.setEmailAddress(name + "@varek.test");
        account.setUsername(name);
        account.setImapHost("127.0.0.1");
        account.setImapPort(993);
        account.setSmtpHost("127.0.0.1");
        account.setSmtpPort(465);
        account.setUseSSL(true);
        account.setIsEnabled(enabled);
        view_->save();
        return account;
    }
    model::Mailbox localMailbox(const model::EmailAccount& account, const std::string& role, std::int64_t unread = 0) {
        auto mailbox = model::Mailbox::insert(*view_);
        mailbox.setName(role);
        mailbox.setPath(role);
        mailbox.setDelimiter("/");
        mailbox.setSpecialUseRaw(role);
        mailbox.setUnreadCount(unread);
        mailbox.setAccount(account);
        view_->save();
        return mailbox;
    }

    // An unread message of the mailbox, not yet saved, named by its subject.
    model::Message localMessage(const model::Mailbox& mailbox, const std::string& subject) {
        auto message = model::Message::insert(*view_);
        message.setUid(++lastUID_);
        message.setSubject(subject);
        message.setFromAddress(subject + "@varek.test");
        message.setMessageId("<" + subject + "@varek.test>");
        message.setSnippet("About " + subject);
        message.setDate(now);
        message.setReceivedDate(now);
        message.setMailbox(mailbox);
        return message;
    }

    void tearDownRuntime() {
        if (!runtime) return;
        onMain([&] {
            startHold.release();
            syncHold.release();
            return 0;
        });
        onMainAwait(runtime->shutdown());
        std::weak_ptr<MailRuntimeController> released = runtime;
        onMain([&] {
            runtime.reset();
            coordinator.reset();
            return 0;
        });
        EXPECT_TRUE(varek::testing::waitUntil([&] { return released.expired(); }));
    }

    testkit::TempDir folder;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(folder / "defaults.json");
    Journal journal;
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>(journal);
    std::shared_ptr<RecordingDraftCleanup> cleanup = std::make_shared<RecordingDraftCleanup>(journal);
    bool syncSucceeds = true;
    Hold syncHold;
    Hold startHold;
    store::Date now = store::Date(std::chrono::hours(24 * 365 * 56));
    std::shared_ptr<SyncCoordinator> coordinator;
    std::shared_ptr<MailRuntimeController> runtime;

private:
    std::int64_t lastUID_ = 0;

    static asio::awaitable<bool> recordedSync(MailRuntimeTest* test, SyncMode mode) {
        test->journal.push_back(mode == SyncMode::full ? "sync.full" : "sync.quick");
        co_await test->syncHold.wait();
        co_return test->syncSucceeds;
    }
    static asio::awaitable<void> recordedIdleCall(MailRuntimeTest* test, std::string name, Hold* hold) {
        test->journal.push_back(std::move(name));
        if (hold) co_await hold->wait();
    }
};

} // namespace varek::services::testing
