#include "ViewModelStoreFixture.h"

#include "varek/model/outbox/OutboxItem.h"
#include "varek/platform/UserDefaults.h"
#include "varek/viewmodels/SidebarModel.h"
#include "varek/viewmodels/StoreChangeFeed.h"
#include "varek/viewmodels/UnifiedInboxCounter.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace varek;
using namespace varek::viewmodels;
using Kind = SidebarSelection::Kind;

namespace {

class SidebarModelTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        folder_ = std::filesystem::temp_directory_path() / ("varek-sidebar-" + store::Uuid::random().toUpperString());
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        defaults = std::make_shared<platform::UserDefaults>(folder_ / "defaults.json");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::unique_ptr<SidebarModel> makeSidebar(std::vector<model::EmailAccount> accounts) {
        context().save();
        auto sidebar = std::make_unique<SidebarModel>(
            SidebarModel::Dependencies{&state, context_, defaults, mainExecutor(), nullptr});
        sidebar->setAccounts(std::move(accounts));
        sidebar->appear();
        return sidebar;
    }
    // Rows of the account sections, by title, depth first.
    static const SidebarRow* find(const std::vector<SidebarRow>& rows, const std::string& title) {
        for (const auto& row : rows) {
            if (row.title == title) return &row;
            if (const auto* found = find(row.children, title)) return found;
        }
        return nullptr;
    }
    static std::vector<std::string> titles(const std::vector<SidebarMenuItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items)
            result.push_back((item.enabled ? "" : "-") + item.title);
        return result;
    }

    AppState state;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::filesystem::path folder_;
};

TEST_F(SidebarModelTest, SelectionReachesTheApplicationStateAndComesBack) {
    auto owner = account("a");
    auto inbox = mailbox(owner, "INBOX", "inbox", 3);
    auto folder = smartFolder("Receipts");
    auto sidebar = makeSidebar({owner});
    ASSERT_EQ(sidebar->selection(), SidebarSelection::mailbox(inbox.id())) << "the first account's inbox by default";

    struct Case {
        std::optional<SidebarSelection> selection;
        bool unified;
        bool hasSmartFolder, hasMailbox, hasAccount;
    };
    const std::vector<Case> cases{
        {std::nullopt, false, false, false, false},
        {SidebarSelection::unifiedInbox(), true, false, false, false},
        {SidebarSelection::outbox(), false, false, false, false},
        {SidebarSelection::smartFolder(folder.id()), false, true, false, false},
        {SidebarSelection::mailbox(inbox.id()), false, false, true, true},
        {SidebarSelection::mailbox(store::Uuid::random()), false, false, false, false},
    };
    for (const auto& c : cases) {
        sidebar->select(c.selection);
        EXPECT_EQ(state.showUnifiedInbox(), c.unified);
        EXPECT_EQ(state.selectedSmartFolder().has_value(), c.hasSmartFolder);
        EXPECT_EQ(state.selectedMailbox().has_value(), c.hasMailbox);
        EXPECT_EQ(state.selectedAccount().has_value(), c.hasAccount);
    }

    // The outbox stays selected while the state holds no object.
    sidebar->select(SidebarSelection::outbox());
    EXPECT_EQ(sidebar->selection(), SidebarSelection::outbox());
    // Made elsewhere (a link, a command), a selection shows in the list.
    state.setShowUnifiedInbox(true);
    EXPECT_EQ(sidebar->selection(), SidebarSelection::unifiedInbox());
    state.setShowUnifiedInbox(false);
    EXPECT_FALSE(sidebar->selection());
    state.setSelectedMailbox(inbox);
    EXPECT_EQ(sidebar->selection(), SidebarSelection::mailbox(inbox.id()));
    EXPECT_TRUE(state.selectedAccount().has_value()) << "a derived selection is applied back whole";
    state.setShowUnifiedInbox(true);
    EXPECT_FALSE(state.selectedMailbox().has_value()) << "the unified inbox lets go of the mailbox it replaces";
    EXPECT_FALSE(state.selectedAccount().has_value());
}

TEST_F(SidebarModelTest, RepairAndDefaultSelectionAsAccountsComeAndGo) {
    auto sidebar = makeSidebar({});
    EXPECT_FALSE(sidebar->selection());

    // An account without inbox: its first mailbox in sidebar order.
    auto first = account("first");
    mailbox(first, "Zeta");
    auto drafts = mailbox(first, "Drafts", "drafts");
    mailbox(first, "Sent", "sent");
    auto second = account("second");
    mailbox(second, "INBOX", "inbox");
    context().save();
    sidebar->setAccounts({first, second});
    EXPECT_EQ(sidebar->selection(), SidebarSelection::mailbox(drafts.id()));

    // The selected mailbox goes: the default is chosen again.
    auto inbox = mailbox(first, "INBOX", "inbox");
    context().deleteObject(drafts.object());
    context().save();
    sidebar->reload();
    EXPECT_EQ(sidebar->selection(), SidebarSelection::mailbox(inbox.id()));

    // A selected smart mailbox goes: the same.
    auto folder = smartFolder("Receipts");
    context().save();
    sidebar->reload();
    sidebar->select(SidebarSelection::smartFolder(folder.id()));
    context().deleteObject(folder.object());
    context().save();
    sidebar->reload();
    EXPECT_EQ(sidebar->selection(), SidebarSelection::mailbox(inbox.id()));

    // The unified inbox with no account left: nothing.
    sidebar->select(SidebarSelection::unifiedInbox());
    sidebar->setAccounts({});
    EXPECT_FALSE(sidebar->selection());
    EXPECT_FALSE(state.showUnifiedInbox());

    // A first account without mailboxes selects nothing, whatever follows.
    auto empty = account("empty");
    context().save();
    sidebar->setAccounts({empty, second});
    EXPECT_FALSE(sidebar->selection());
}

TEST_F(SidebarModelTest, RowsShowPlainNamesBadgesAndFolding) {
    auto owner = account("<b>Work</b>");
    owner.setSyncError(std::string());
    mailbox(owner, "INBOX", "inbox", 4);
    mailbox(owner, "Projects/Old/2024", "", 0);
    mailbox(owner, "Projects/New", "", 1);
    auto other = account("other", false);
    other.setSyncError(std::string("boom"));
    mailbox(other, "INBOX", "inbox", 7);
    auto outboxItem = model::OutboxItem::insert(context());
    outboxItem.setAccountId(owner.id());
    outboxItem.setCreatedAt(store::now());
    outboxItem.object().set("subject", std::string());
    outboxItem.object().set("body", std::string());
    auto sidebar = makeSidebar({owner, other});

    const auto& rows = sidebar->rows();
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].children[1].badge, 1);
    EXPECT_EQ(rows[0].children[1].accessibleValue, "1 message");
    const auto* work = find(rows, "<b>Work</b>");
    ASSERT_NE(work, nullptr) << "names stay as typed";
    EXPECT_EQ(work->statusSymbol, "exclamationmark.triangle.fill") << "an empty error still warns";
    EXPECT_EQ(work->accessibleValue, "Account sync error: ");
    EXPECT_EQ(find(rows, "other")->statusSymbol, "pause.circle.fill") << "disabled wins over its error";
    EXPECT_EQ(find(rows, "other")->accessibleValue, "Account disabled");
    const auto* projects = find(work->children, "Projects");
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->kind, SidebarRow::Kind::group);
    EXPECT_FALSE(projects->tag) << "a group cannot be selected";
    const auto* old = find(projects->children, "Old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->foldKey, owner.id().toUpperString() + ":/:Projects/Old");
    EXPECT_EQ(find(work->children, "2024")->accessibleValue, "No unread messages");
    EXPECT_EQ(find(work->children, "New")->badge, 1);

    // Unified count: enabled accounts' inboxes only, summed off the main loop.
    boost::asio::thread_pool pool(1);
    std::optional<std::int64_t> counted;
    UnifiedInboxCounter counter(store_, pool.get_executor(), mainExecutor(), [&](std::int64_t n) { counted = n; });
    counter.refresh();
    counter.refresh(); // coalesced behind the running count
    ASSERT_TRUE(runUntil([&] { return counted && !counter.isCounting(); }));
    EXPECT_EQ(*counted, 4);
    sidebar->setUnifiedInboxUnreadCount(*counted);
    EXPECT_EQ(sidebar->rows()[0].children[0].badge, 4);
    pool.join();
}

TEST_F(SidebarModelTest, FoldedStateIsStoredSortedAndReadBackForgivingly) {
    auto owner = account("a");
    mailbox(owner, "A/B/C");
    auto sidebar = makeSidebar({owner});
    const std::string key = owner.id().toUpperString() + ":/:A/B";
    sidebar->setContainerCollapsed(key, true);
    sidebar->toggleAccountCollapsed(owner.id());
    EXPECT_TRUE(find(sidebar->rows(), "a")->isCollapsed);
    EXPECT_EQ(defaults->object(SidebarModel::collapsedContainersKey), nlohmann::json::array({key}));

    // Restored by a new sidebar (a restart).
    auto again = makeSidebar({owner});
    EXPECT_EQ(again->collapsedContainerKeys(), std::set{key});
    EXPECT_EQ(again->collapsedAccounts(), std::set{owner.id()});
    EXPECT_TRUE(find(again->rows(), "B")->isCollapsed);

    // Collapsing and expanding again leaves the set as it was.
    again->setContainerCollapsed(key, false);
    again->setContainerCollapsed(key, true);
    EXPECT_EQ(again->collapsedContainerKeys(), std::set{key});

    struct Case {
        const char* name;
        nlohmann::json stored;
        std::size_t restored;
    };
    const std::vector<Case> cases{
        {"not an array", nlohmann::json("x"), 0},
        {"not all strings", nlohmann::json::array({owner.id().toUpperString(), 3}), 0},
        {"an entry that is no id", nlohmann::json::array({"nope", owner.id().toUpperString()}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set(SidebarModel::collapsedAccountsKey, c.stored);
        auto restored = makeSidebar({owner});
        EXPECT_EQ(restored->collapsedAccounts().size(), c.restored);
    }
    EXPECT_EQ(defaults->object(SidebarModel::collapsedAccountsKey),
              nlohmann::json::array({owner.id().toUpperString()}))
        << "rewritten without the entry that was no id";

    // An account that goes leaves the stored array; its groups stay.
    auto second = account("b");
    context().save();
    again->setAccounts({owner, second});
    context().deleteObject(owner.object());
    context().save();
    again->setAccounts({second});
    EXPECT_EQ(defaults->object(SidebarModel::collapsedAccountsKey), nlohmann::json::array());
    EXPECT_EQ(defaults->object(SidebarModel::collapsedContainersKey), nlohmann::json::array({key}));
}

TEST_F(SidebarModelTest, MenusOfferWhatEachMailboxAndAccountAllows) {
    auto owner = account("a");
    auto inbox = mailbox(owner, "INBOX", "inbox", 2);
    auto work = mailbox(owner, "Work", "", 0);
    work.setIsSubscribedRaw(true);
    auto odd = mailbox(owner, "Odd", "weird", 1);
    auto disabled = account("d", false);
    auto disabledBox = mailbox(disabled, "Box", "", 1);
    auto archive = account("z");
    archive.setAccountKindRaw("localArchive");
    auto archived = mailbox(archive, "Imported", "", 1);
    auto sidebar = makeSidebar({owner, disabled, archive});
    const auto menuOf = [&](const std::string& title) { return titles(sidebar->menu(*find(sidebar->rows(), title))); };

    using V = std::vector<std::string>;
    EXPECT_EQ(menuOf("INBOX"), (V{"Mark All as Read", "Refresh", "New Subfolder…"})) << "a system mailbox";
    EXPECT_EQ(menuOf("Work"),
              (V{"-Mark All as Read", "Refresh", "New Subfolder…", "Rename Mailbox…", "Unsubscribe", "Delete Mailbox…"}));
    EXPECT_EQ(menuOf("Odd"), (V{"Mark All as Read", "Refresh", "New Subfolder…", "Rename Mailbox…", "Delete Mailbox…"}))
        << "an unknown role is a plain mailbox; no stored subscription, no item";
    EXPECT_EQ(menuOf("Box"), (V{"-Mark All as Read", "-Refresh", "-New Subfolder…", "-Rename Mailbox…",
                                "-Delete Mailbox…"}));
    EXPECT_EQ(menuOf("Imported"), (V{"Mark All as Read"}));
    EXPECT_EQ(menuOf("a"), (V{"Account Settings…", "New Mailbox…", "Sync Now", "Disable Account"}));
    EXPECT_EQ(menuOf("d"), (V{"Account Settings…", "-New Mailbox…", "-Sync Now", "Enable Account"}));
    EXPECT_EQ(menuOf("z"), (V{"Account Settings…", "Disable Account"}));
    (void)inbox;
    (void)odd;
    (void)disabledBox;
    (void)archived;

    // A local archive marks read in the store; a network account without a
    // runtime reports that mailbox work is unavailable.
    auto unreadMessage = makeMessage(archived, 1);
    unreadMessage.setIsRead(false);
    context().save();
    sidebar->perform(SidebarAction::markAllAsRead, *find(sidebar->rows(), "Imported"));
    EXPECT_TRUE(unreadMessage.isRead());
    EXPECT_EQ(archived.unreadCount(), 0);
    auto networkUnread = makeMessage(work, 2);
    networkUnread.setIsRead(false);
    context().save();
    sidebar->perform(SidebarAction::markAllAsRead, *find(sidebar->rows(), "Work"));
    ASSERT_TRUE(state.presentedError());
    EXPECT_EQ(state.presentedError()->title, "Messages Not Marked as Read");
    EXPECT_EQ(state.presentedError()->message, "Mailbox management is not available right now.");

    // The menus only ask; the sheet request carries what the sheet shows.
    sidebar->perform(SidebarAction::rename, *find(sidebar->rows(), "Work"));
    ASSERT_TRUE(sidebar->mailboxEditorRequest);
    EXPECT_EQ(sidebar->mailboxEditorRequest->title(), "Rename Mailbox");
    EXPECT_EQ(sidebar->mailboxEditorRequest->initialName(), "Work");
    sidebar->perform(SidebarAction::newSubfolder, *find(sidebar->rows(), "Work"));
    EXPECT_EQ(sidebar->mailboxEditorRequest->title(), "New Subfolder");
    EXPECT_EQ(sidebar->mailboxEditorRequest->delimiter(), "/");
}

TEST_F(SidebarModelTest, DeletingTheSelectedSmartMailboxFallsBackToTheInbox) {
    auto owner = account("a");
    auto inbox = mailbox(owner, "INBOX", "inbox");
    auto folder = smartFolder("Receipts");
    auto sidebar = makeSidebar({owner});
    sidebar->select(SidebarSelection::smartFolder(folder.id()));
    sidebar->deleteConfirmedSmartFolder(folder);
    EXPECT_EQ(sidebar->selection(), SidebarSelection::mailbox(inbox.id()));
    EXPECT_EQ(context().count(store::FetchRequest("SmartFolder")), 0);
    EXPECT_FALSE(state.presentedError());
}

TEST_F(SidebarModelTest, StoreChangesOfEveryContextArriveOncePerBurst) {
    StoreChangeFeed feed(context_, mainExecutor());
    std::vector<std::set<std::string>> bursts;
    feed.listen([&](const std::set<std::string>& entities) { bursts.push_back(entities); });

    auto owner = account("a");
    context().save(); // the main context's own save
    auto other = store_->newContext(store::ContextOptions("other"));
    auto row = model::SmartFolder::create(*other, "S", "gearshape", {});
    (void)row;
    other->save();
    ASSERT_TRUE(runUntil([&] { return !bursts.empty(); }));
    drain();
    ASSERT_EQ(bursts.size(), 1U);
    EXPECT_EQ(bursts[0], (std::set<std::string>{"EmailAccount", "SmartFolder"}));
    EXPECT_EQ(context().count(store::FetchRequest("SmartFolder")), 1) << "merged before the listeners ran";
}

} // namespace
