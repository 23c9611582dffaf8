// The sidebar's mailbox menus against the kit's Dovecot, through the sync
// coordinator: what the menus and the name sheet ask for is what
// `doveadm mailbox list` shows afterwards.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/viewmodels/MainWindowModel.h"
#include "varek/viewmodels/SidebarModel.h"

#include "KitDovecot.h"
#include "ViewModelStoreFixture.h"
#include "support/KitPinningStore.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace varek;
using namespace varek::viewmodels;

namespace {

class SidebarDovecotTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        auto& server = fixtures::kitDovecot();
        manager_ = services::EmailAccountManager::create(
            network_.executor(),
            std::make_shared<testkit::KitPinningStore>(server.caCertPath()),
            [&server](model::EmailAccountSnapshot account) -> asio::awaitable<services::AccountAuthentication> {
                co_return services::AccountAuthentication::password(
                    {account.username, server.user(account.username).password});
            });
        services::SyncCoordinator::Dependencies dependencies;
        dependencies.accountManager = manager_;
        dependencies.connectionPool = std::make_shared<services::IMAPConnectionPool>(manager_);
        dependencies.blockingPool = &blocking_;
        dependencies.mainExecutor = mainExecutor();
        coordinator_ = services::makeSyncServices(std::move(dependencies));
        coordinator_->configure(context_);

        // A runtime that leaves the syncing to the test: its start does not
        // sync, watch or wake on its own.
        services::MailRuntimeController::Dependencies runtime;
        runtime.coordinator = coordinator_;
        runtime.modelContext = context_;
        runtime.mainExecutor = mainExecutor();
        runtime.operations.configureCoordinator = [](services::SyncCoordinator&, auto) {};
        runtime.operations.syncAll = [](auto, services::SyncMode) -> asio::awaitable<bool> { co_return false; };
        runtime.operations.startIdleMonitoring = [](auto) -> asio::awaitable<void> { co_return; };
        runtime.operations.stopIdleMonitoring = [](auto) -> asio::awaitable<void> { co_return; };
        runtime.operations.stopIdleMonitoringForAccount = [](auto, model::EmailAccount) -> asio::awaitable<void> {
            co_return;
        };
        runtime.operations.sleep = [](std::chrono::steady_clock::duration) -> asio::awaitable<void> {
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
            co_await never.async_wait(asio::use_awaitable);
        };
        runtime_ = services::MailRuntimeController::create(std::move(runtime));
        state.attachMailRuntime(runtime_);

        login_ = "bob";
        account_ = makeAccount(server.user(login_).address);
        account_->setDisplayName("Bob");
        account_->setUsername(login_);
        account_->setImapHost(server.host());
        account_->setImapPort(server.imapsPort());
        account_->setIsEnabled(true);
        auto inbox = mailbox(*account_, "INBOX", "inbox");
        inbox.setIsSubscribedRaw(true);
        context().save();
        sidebar_ = std::make_unique<SidebarModel>(
            SidebarModel::Dependencies{&state, context_, nullptr, mainExecutor(), nullptr});
        sidebar_->setAccounts({*account_});
        sidebar_->appear();
    }

    void TearDown() override {
        bool stopped = false;
        foundation::spawnTask(mainExecutor(), [](auto runtime, bool* done) -> asio::awaitable<void> {
            co_await runtime->shutdown();
            *done = true;
        }(runtime_, &stopped));
        EXPECT_TRUE(runUntil([&] { return stopped; }));
        sidebar_.reset();
        state.attachMailRuntime(nullptr);
        runtime_.reset();
        coordinator_.reset();
        bool disconnected = false;
        foundation::spawnTask(mainExecutor(), [](auto manager, store::Uuid id, bool* done) -> asio::awaitable<void> {
            co_await manager->disconnectAccount(id);
            *done = true;
        }(manager_, account_->id(), &disconnected));
        runUntil([&] { return disconnected; });
        drain();
    }

    std::set<std::string> serverMailboxes(bool subscribedOnly = false) {
        return fixtures::kitDovecot().mailboxNames(login_, subscribedOnly);
    }

    const SidebarRow& row(const std::string& title) {
        sidebar_->reload();
        const auto find = [&](const auto& self, const std::vector<SidebarRow>& rows) -> const SidebarRow* {
            for (const auto& r : rows) {
                if (r.title == title) return &r;
                if (const auto* found = self(self, r.children)) return found;
            }
            return nullptr;
        };
        const auto* found = find(find, sidebar_->rows());
        if (!found) throw std::runtime_error("no row " + title);
        return *found;
    }

    // Answers the name sheet the menu item asked for; true when it closed.
    bool answerNameSheet(SidebarAction action, const std::string& rowTitle, const std::string& name) {
        sidebar_->perform(action, row(rowTitle));
        if (!sidebar_->mailboxEditorRequest) return false;
        const auto request = *std::exchange(sidebar_->mailboxEditorRequest, std::nullopt);
        MailboxNameEditorModel sheet(request.title(), request.initialName(), request.actionTitle(),
                                     request.delimiter(), sidebar_->editorAction(request), mainExecutor());
        bool closed = false;
        sheet.dismiss = [&] { closed = true; };
        sheet.setName(name);
        sheet.submit();
        EXPECT_TRUE(runUntil([&] { return closed || !sheet.isWorking(); }));
        if (!closed) ADD_FAILURE() << sheet.errorMessage().value_or("");
        return closed;
    }

    // Its own, and gone before the main loop: nothing on its threads may
    // outlive the loop its work resumes on.
    foundation::NetworkRuntime network_{1};
    foundation::BlockingPool blocking_{2};
    std::shared_ptr<services::EmailAccountManager> manager_;
    std::shared_ptr<services::SyncCoordinator> coordinator_;
    std::shared_ptr<services::MailRuntimeController> runtime_;
    AppState state;
    std::unique_ptr<SidebarModel> sidebar_;
    std::optional<model::EmailAccount> account_;
    std::string login_;
};

TEST_F(SidebarDovecotTest, CreateRenameSubscribeAndDeleteFromTheMenusReachTheServer) {
    const auto name = "Side" + store::Uuid::random().toUpperString().substr(0, 8);
    ASSERT_TRUE(answerNameSheet(SidebarAction::newMailbox, "Bob", name));
    EXPECT_TRUE(serverMailboxes().contains(name));

    ASSERT_TRUE(serverMailboxes(true).contains(name)) << "a new mailbox is subscribed";
    const auto target = *sidebar_->mailboxWithID(*row(name).objectID);
    sidebar_->perform(SidebarAction::unsubscribe, row(name));
    ASSERT_TRUE(runUntilStoreChange([&] { return target.isSubscribedRaw() == false; }));
    EXPECT_FALSE(serverMailboxes(true).contains(name));
    sidebar_->perform(SidebarAction::subscribe, row(name));
    ASSERT_TRUE(runUntilStoreChange([&] { return target.isSubscribedRaw() == true; }));
    EXPECT_TRUE(serverMailboxes(true).contains(name));

    ASSERT_TRUE(answerNameSheet(SidebarAction::newSubfolder, name, "Child"));
    EXPECT_TRUE(serverMailboxes().contains(name + "/Child"));

    const auto renamed = name + "R";
    ASSERT_TRUE(answerNameSheet(SidebarAction::rename, name, renamed));
    auto names = serverMailboxes();
    EXPECT_TRUE(names.contains(renamed));
    EXPECT_TRUE(names.contains(renamed + "/Child")) << "children follow their parent";
    EXPECT_FALSE(names.contains(name));

    // Deleting the selected mailbox clears the selection at once.
    const auto child = *sidebar_->mailboxWithID(*row("Child").objectID);
    sidebar_->select(SidebarSelection::mailbox(child.id()));
    sidebar_->deleteConfirmedMailbox(child);
    EXPECT_FALSE(sidebar_->selection());
    ASSERT_TRUE(runUntilStoreChange([&] { return !child.isLive(); }));
    EXPECT_FALSE(serverMailboxes().contains(renamed + "/Child"));
    EXPECT_FALSE(state.presentedError());
}

TEST_F(SidebarDovecotTest, ARefusedDeleteShowsMailboxNotDeletedAndReselects) {
    // A row the server does not have: the server refuses to delete it.
    auto ghost = mailbox(*account_, "Ghost" + store::Uuid::random().toUpperString().substr(0, 8));
    context().save();
    sidebar_->reload();
    sidebar_->select(SidebarSelection::mailbox(ghost.id()));
    sidebar_->deleteConfirmedMailbox(ghost);
    EXPECT_FALSE(sidebar_->selection());
    ASSERT_TRUE(runUntil([&] { return state.presentedError().has_value(); }));
    EXPECT_EQ(state.presentedError()->title, "Mailbox Not Deleted");
    EXPECT_TRUE(ghost.isLive()) << "the row stays";
    EXPECT_EQ(sidebar_->selection(), SidebarSelection::mailbox(ghost.id())) << "nothing else was chosen meanwhile";
}

} // namespace

// The main window takes a notification's request from the running runtime
// once: it is brought forward, the message is selected, and the request is
// gone.
TEST_F(SidebarDovecotTest, MainWindowTakesTheRuntimesPresentationRequestOnce) {
    auto inbox = account_->mailboxes().front();
    auto message = makeMessage(inbox, 7);
    message.setMessageId("<hello@example.com>");
    context().save();
    int opened = 0;
    MainWindowModel::Reactions reactions;
    reactions.isPreview = false;
    reactions.mainExecutor = mainExecutor();
    reactions.openMainWindow = [&] { ++opened; };
    auto window = std::make_unique<MainWindowModel>(state, context_, std::move(reactions));
    window->observeRuntime();
    window->appear();
    EXPECT_EQ(opened, 0) << "nothing was pending";

    runtime_->presentFromNotification(
        {services::MailRuntimePresentationRoute::Kind::open, "<hello@example.com>", account_->id().toUpperString()});
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(runtime_->pendingPresentationRequest.peek()) << "consumed as it arrived";
    ASSERT_TRUE(runUntil([&] { return state.selectedMessage().has_value(); }));
    EXPECT_EQ(state.selectedMessage()->id(), message.id());
    EXPECT_EQ(state.sidebarSelection(), SidebarSelection::mailbox(inbox.id()));

    // A request that waited while the window was closed is taken when the
    // next one appears.
    window.reset();
    EXPECT_FALSE(runtime_->openMainWindow) << "a closed window cannot be opened through the runtime";
    state.setSidebarSelection(SidebarSelection::outbox());
    runtime_->pendingPresentationRequest.set(services::MailRuntimePresentationRequest{
        store::Uuid::random(), {services::MailRuntimePresentationRoute::Kind::open, std::nullopt, std::nullopt}});
    MainWindowModel::Reactions later;
    later.isPreview = true;
    later.openMainWindow = [&] { ++opened; };
    MainWindowModel reopened(state, context_, std::move(later));
    reopened.appear();
    EXPECT_EQ(opened, 2) << "the waiting request brings the window forward";
    EXPECT_FALSE(runtime_->pendingPresentationRequest.peek());
    EXPECT_EQ(state.sidebarSelection(), SidebarSelection::unifiedInbox());
}
