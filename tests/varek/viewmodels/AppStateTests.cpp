#include "ViewModelStoreFixture.h"

#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/MainWindowModel.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::viewmodels;
using Availability = model::MessageRelocationAvailability;

namespace {

class AppStateTest : public fixtures::ViewModelStoreFixture {
protected:
    AppState state;

    // Counts the emissions of one signal.
    template <typename Signal>
    std::shared_ptr<int> count(Signal signal) {
        auto counter = std::make_shared<int>(0);
        QObject::connect(&state, signal, [counter] { ++*counter; });
        return counter;
    }
    model::Message message(const std::optional<model::Mailbox>& box, std::int64_t uid) {
        return makeMessage(box, uid);
    }
};

TEST_F(AppStateTest, AccountAvailabilityCountsLiveAccountsAndNetworkOnesThatAreEnabled) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<std::string>, bool>> accounts; // kind, enabled
        bool deleteAll;
        bool any, network;
    };
    const std::vector<Case> cases{
        {"none", {}, false, false, false},
        {"local archive only", {{"localArchive", true}}, false, true, false},
        {"disabled network account", {{"imap", false}}, false, true, false},
        {"missing kind counts as network", {{std::nullopt, true}}, false, true, true},
        {"deleted accounts are ignored", {{"imap", true}}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<model::EmailAccount> rows;
        for (const auto& [kind, enabled] : c.accounts) {
            auto row = account("a", enabled);
            row.setAccountKindRaw(kind);
            rows.push_back(row);
        }
        if (c.deleteAll)
            for (auto& row : rows)
                context().deleteObject(row.object());
        state.updateAccountAvailability(rows);
        EXPECT_EQ(state.hasMailAccounts(), c.any);
        EXPECT_EQ(state.hasNetworkMailAccounts(), c.network);
    }
}

TEST_F(AppStateTest, SignalsFireOnlyOnRealChangesExceptForErrors) {
    const auto selection = count(&AppState::sidebarSelectionChanged);
    const auto search = count(&AppState::searchTextChanged);
    const auto focus = count(&AppState::requestedFocusChanged);
    const auto command = count(&AppState::mailCommandRequestChanged);
    const auto error = count(&AppState::presentedErrorChanged);
    const auto mailboxCount = count(&AppState::selectedMailboxChanged);

    const auto id = store::Uuid::random();
    state.setSidebarSelection(SidebarSelection::mailbox(id));
    state.setSidebarSelection(SidebarSelection::mailbox(id));
    state.setSearchText("x");
    state.setSearchText("x");
    state.setRequestedFocus(AppFocusArea::list);
    state.setRequestedFocus(AppFocusArea::list);
    const auto request = MailCommandRequest::make(MailCommand::archive);
    state.setMailCommandRequest(request);
    state.setMailCommandRequest(request);
    state.setMailCommandRequest(MailCommandRequest::make(MailCommand::archive));
    state.presentError("T", "M");
    state.presentError("T", "M");
    const auto box = mailbox(account("a"), "INBOX", "inbox");
    state.setSelectedMailbox(box);
    state.setSelectedMailbox(box);

    EXPECT_EQ(*selection, 1);
    EXPECT_EQ(*search, 1);
    EXPECT_EQ(*focus, 1);
    EXPECT_EQ(*command, 2) << "a new request for the same command notifies again";
    EXPECT_EQ(*error, 2);
    EXPECT_EQ(*mailboxCount, 1);

    // A deleted object reads and is stored as none.
    context().deleteObject(box.object());
    EXPECT_FALSE(state.selectedMailbox());
    state.setSelectedMailbox(box);
    EXPECT_EQ(*mailboxCount, 2);
}

TEST_F(AppStateTest, RetryButtonNeedsBothItsTitleAndItsAction) {
    PresentedAppError error{store::Uuid::random(), "T", "M", "Retry", nullptr};
    EXPECT_FALSE(error.offersAction());
    error.action = [] {};
    EXPECT_TRUE(error.offersAction());
    error.actionTitle.reset();
    EXPECT_FALSE(error.offersAction());
}

TEST_F(AppStateTest, SelectionShapesAndTheirRules) {
    auto owner = account("a");
    auto inbox = mailbox(owner, "INBOX", "inbox");
    auto archive = mailbox(owner, "Archive", "archive");
    auto m1 = message(inbox, 1);
    auto m2 = message(inbox, 2);
    auto m3 = message(inbox, 3);
    auto archived = message(archive, 4);
    context().save();

    // A deleted message selects nothing.
    auto gone = message(inbox, 9);
    context().deleteObject(gone.object());
    state.selectSingleMessage(gone);
    EXPECT_TRUE(state.selectedMessageIDs().empty());
    EXPECT_FALSE(state.selectedMessage());

    // A thread counts each live id once; a primary outside it selects itself.
    auto deletedMember = message(inbox, 10);
    context().deleteObject(deletedMember.object());
    state.selectThread(m1, {m1, m2, m2, deletedMember});
    EXPECT_TRUE(state.isThreadSelectionActive());
    EXPECT_EQ(state.selectedThreadMessageIDs(), (std::set{m1.id(), m2.id()}));
    EXPECT_EQ(state.selectedThreadArchiveAvailability(), Availability::available);
    EXPECT_TRUE(state.canArchiveSelection());
    state.selectThread(m3, {m1, m2});
    EXPECT_FALSE(state.isThreadSelectionActive());
    EXPECT_EQ(state.selectedMessageIDs(), std::set{m3.id()});

    // One message already archived makes the thread unarchivable.
    state.selectThread(m1, {m1, archived});
    EXPECT_EQ(state.selectedThreadArchiveAvailability(), Availability::alreadyAtDestination);
    EXPECT_FALSE(state.canArchiveSelection());
    // Assigning other ids ends the thread; exactly its ids keep it.
    state.setSelectedMessageIDs({m1.id(), archived.id()});
    EXPECT_TRUE(state.isThreadSelectionActive());
    state.setSelectedMessageIDs({m1.id()});
    EXPECT_FALSE(state.isThreadSelectionActive());
    // A message outside the thread ends it.
    state.selectThread(m1, {m1, m2});
    state.setSelectedMessage(m3);
    EXPECT_FALSE(state.isThreadSelectionActive());
    EXPECT_EQ(state.selectedMessageIDs(), std::set{m3.id()});

    // Several messages survive losing the shown one; one id does not.
    state.setSelectedMessageIDs({m1.id(), m2.id(), m3.id()});
    state.setSelectedMessage(std::nullopt);
    EXPECT_EQ(state.selectedMessageIDs().size(), 3U);
    EXPECT_FALSE(state.canArchiveSelection()) << "no mailbox selected";
    EXPECT_FALSE(state.canDeleteSelection());
    state.setSelectedMailbox(archive);
    EXPECT_FALSE(state.canArchiveSelection()) << "the selected mailbox is the archive";
    state.setSelectedMailbox(inbox);
    EXPECT_TRUE(state.canArchiveSelection());
    EXPECT_TRUE(state.canDeleteSelection());
    state.selectSingleMessage(m1);
    state.setSelectedMessage(std::nullopt);
    EXPECT_TRUE(state.selectedMessageIDs().empty());
    EXPECT_EQ(state.selectedMessageCount(), 0);

    // Reply: never for drafts; fine without a mailbox.
    auto loose = message(std::nullopt, 11);
    state.selectSingleMessage(loose);
    EXPECT_TRUE(state.canRespondToSelection());
    EXPECT_FALSE(state.canDeleteSelection()) << "no mailbox to delete from";
    auto drafts = mailbox(owner, "Drafts", "drafts");
    state.selectSingleMessage(message(drafts, 12));
    EXPECT_FALSE(state.canRespondToSelection());
}

TEST_F(AppStateTest, RevalidationAfterSyncKeepsWhatIsLeft) {
    auto owner = account("a");
    auto inbox = mailbox(owner, "INBOX", "inbox");
    auto m1 = message(inbox, 1);
    auto m2 = message(inbox, 2);
    auto m3 = message(inbox, 3);
    context().save();

    // The shown message of three selected goes: the three ids stay.
    state.setSelectedMessageIDs({m1.id(), m2.id(), m3.id()});
    state.setSelectedMessage(m1);
    context().deleteObject(m1.object());
    context().save();
    state.revalidateSelection(context());
    EXPECT_EQ(state.selectedMessageIDs().size(), 3U);
    EXPECT_FALSE(state.selectedMessage());

    // Another message of a selected thread goes: nothing stays.
    auto m4 = message(inbox, 4);
    context().save();
    state.selectThread(m2, {m2, m3, m4});
    context().deleteObject(m4.object());
    context().save();
    state.revalidateSelection(context());
    EXPECT_TRUE(state.selectedMessageIDs().empty());
    EXPECT_FALSE(state.selectedMessage());

    // The shown message of a thread goes: its ids stay as several messages.
    state.selectThread(m2, {m2, m3});
    context().deleteObject(m2.object());
    context().save();
    state.revalidateSelection(context());
    EXPECT_EQ(state.selectedMessageIDs().size(), 2U);
    EXPECT_FALSE(state.isThreadSelectionActive());
    EXPECT_FALSE(state.selectedMessage());
}

TEST_F(AppStateTest, SearchPromptAndScopesFollowTheSidebar) {
    MainWindowModel window(state, context_);
    auto owner = account("a");
    auto work = mailbox(owner, "Work", "");
    auto folder = smartFolder("Receipts");
    context().save();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string prompt;
        std::size_t scopes;
    };
    const std::vector<Case> cases{
        {"nothing", [] {}, "Search Mail", 4},
        {"mailbox", [&] { state.setSelectedMailbox(work); }, "Search Work", 4},
        {"smart folder before mailbox", [&] { state.setSelectedSmartFolder(folder); }, "Search Receipts", 4},
        {"unified inbox before a selection",
         [&] { state.setShowUnifiedInbox(true); },
         "Search All Inboxes",
         4},
        {"outbox before everything",
         [&] { state.setSidebarSelection(SidebarSelection::outbox()); },
         "Search Outbox",
         1},
        {"deleted smart folder falls through to the mailbox",
         [&] {
             state.setSidebarSelection(std::nullopt);
             state.setShowUnifiedInbox(false);
             context().deleteObject(folder.object());
         },
         "Search Work",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(window.searchPrompt(), c.prompt);
        EXPECT_EQ(window.searchScopeOptions().size(), c.scopes);
    }
}

TEST_F(AppStateTest, WelcomeWhileOnlyUncommittedArchivesExist) {
    MainWindowModel window(state, context_);
    auto staged = account("staged");
    staged.setAccountKindRaw("localArchive");
    staged.setArchiveImportStateRaw("staging");
    context().save();
    window.reloadAccounts();
    EXPECT_TRUE(window.showsWelcome());

    auto b = account("b");
    auto a = account("a");
    context().save();
    EXPECT_TRUE(window.reloadAccounts());
    ASSERT_EQ(window.accounts().size(), 2U);
    EXPECT_EQ(window.accounts()[0].displayName(), "a");
    EXPECT_TRUE(state.hasNetworkMailAccounts());

    context().deleteObject(a.object());
    context().deleteObject(b.object());
    context().save();
    window.reloadAccounts();
    EXPECT_TRUE(window.showsWelcome());
    EXPECT_FALSE(state.hasMailAccounts());
}

} // namespace
