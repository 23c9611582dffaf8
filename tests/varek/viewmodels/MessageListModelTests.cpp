#include "varek/viewmodels/MessageListModel.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/MailRuntimeListActions.h"

#include "ViewModelStoreFixture.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace varek;
using namespace varek::viewmodels;
using model::SearchScope;

namespace {

class MessageListModelTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        owner_ = account("ana");
        inbox_ = mailbox(*owner_, "INBOX", "inbox");
        archive_ = mailbox(*owner_, "Archive", "archive");
        context().save();
    }
    void TearDown() override {
        list_.reset();
        pool_.join();
    }

    MessageListModel& makeList(std::shared_ptr<platform::UserDefaults> defaults = nullptr) {
        MessageListModel::Dependencies dependencies;
        dependencies.appState = &state;
        dependencies.modelContext = context_;
        dependencies.blockingExecutor = pool_.executor();
        dependencies.mainExecutor = mainExecutor();
        dependencies.defaults = std::move(defaults);
        dependencies.fetchMessages = [this](store::ObjectContext& context, const store::FetchRequest& request) {
            ++fetches_;
            lastLimit_ = request.limit;
            return context.fetchIds(request);
        };
        list_ = std::make_unique<MessageListModel>(std::move(dependencies));
        return *list_;
    }

    model::Message message(const std::string& subject, const std::optional<model::Mailbox>& box = std::nullopt) {
        auto row = makeMessage(box ? box : inbox_, ++uid_);
        row.setSubject(subject);
        row.setDate(store::now() - std::chrono::seconds(uid_));
        return row;
    }

    bool settle() {
        drain();
        return runUntil([&] { return !list_->dataSource().isLoading().peek(); });
    }
    // A list of the inbox with its first page loaded.
    MessageListModel& showInbox() {
        auto& list = makeList();
        list.setMailbox(inbox_);
        EXPECT_TRUE(settle());
        return list;
    }
    void loadNextPage() {
        list_->dataSource().loadMore(MessageListModel::pageSize);
        EXPECT_TRUE(settle());
    }
    std::set<std::string> shownSubjects() const {
        std::set<std::string> subjects;
        for (const auto& row : list_->dataSource().messages().peek())
            subjects.insert(row.subject());
        return subjects;
    }

    AppState state;
    foundation::BlockingPool pool_{2};
    std::unique_ptr<MessageListModel> list_;
    std::optional<model::EmailAccount> owner_;
    std::optional<model::Mailbox> inbox_;
    std::optional<model::Mailbox> archive_;
    std::int64_t uid_ = 0;
    std::atomic<int> fetches_{0};
    std::atomic<std::size_t> lastLimit_{0};
};

TEST_F(MessageListModelTest, ThePredicateShowsWhatTheListShouldAndTreatsSearchTextAsText) {
    const auto now = store::now();
    message("plain");
    message("deleted").setIsDeletedFlag(true);
    auto pending = message("pending delete");
    pending.setPendingActionRaw("delete");
    pending.setPendingActionStatusRaw("pending");
    auto failed = message("failed delete");
    failed.setPendingActionRaw("delete");
    failed.setPendingActionStatusRaw("failed");
    message("pending move").setPendingActionRaw("move");
    message("snoozed past").setSnoozedUntil(now - std::chrono::minutes(1));
    message("snoozed future").setSnoozedUntil(now + std::chrono::minutes(1));
    message("read").setIsRead(true);
    message("flagged").setIsFlagged(true);
    message("attachment").setHasAttachments(true);
    message("100% sure");
    message("snake_case");
    message("back\\slash");
    auto sender = message("from Zoë");
    sender.setFromName("Zoë 50%_off");
    message("body").setTextBody("the word a_b\\c is here");
    message("in the archive", archive_);
    context().save();

    const std::set<std::string> visible{"plain",      "failed delete", "pending move", "snoozed past",
                                        "read",       "flagged",       "attachment",   "100% sure",
                                        "snake_case", "back\\slash",   "from Zoë",     "body"};
    auto without = [&](std::set<std::string> set, const std::set<std::string>& out) {
        for (const auto& subject : out)
            set.erase(subject);
        return set;
    };
    struct Case {
        const char* name;
        MessageFilter filter;
        std::string search;
        SearchScope scope;
        std::set<std::string> shown;
    };
    const std::vector<Case> cases{
        {"everything listable", MessageFilter::all, "", SearchScope::all, visible},
        {"blank search is none", MessageFilter::all, "  \n ", SearchScope::all, visible},
        {"unread", MessageFilter::unread, "", SearchScope::all, without(visible, {"read"})},
        {"flagged", MessageFilter::flagged, "", SearchScope::all, {"flagged"}},
        {"attachments", MessageFilter::attachments, "", SearchScope::all, {"attachment"}},
        {"percent in subject", MessageFilter::all, "%", SearchScope::subject, {"100% sure"}},
        {"underscore in subject", MessageFilter::all, "_", SearchScope::subject, {"snake_case"}},
        {"backslash in subject", MessageFilter::all, "\\", SearchScope::subject, {"back\\slash"}},
        {"sender, folded", MessageFilter::all, "zoe 50%_", SearchScope::sender, {"from Zoë"}},
        {"content", MessageFilter::all, "a_b\\c", SearchScope::content, {"body"}},
        {"content ignores subjects", MessageFilter::all, "snake", SearchScope::content, {}},
        {"quote and comment", MessageFilter::all, "'; --", SearchScope::all, {}},
        {"search and filter", MessageFilter::flagged, "sure", SearchScope::all, {}},
    };
    auto& list = showInbox();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.setFilter(c.filter);
        state.setSearchText(c.search);
        state.setSearchScope(c.scope);
        list.reloadMessages(false);
        ASSERT_TRUE(settle());
        EXPECT_EQ(shownSubjects(), c.shown);
    }
}

TEST_F(MessageListModelTest, ASearchOfTheAccountCoversItsOtherMailboxes) {
    message("inbox note");
    message("archived note", archive_);
    context().save();
    auto& list = showInbox();
    state.setSearchText("note");
    state.setSearchLocationScope(model::MailSearchLocationScope::currentAccount);
    list.reloadMessages(false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownSubjects(), (std::set<std::string>{"inbox note", "archived note"}));
}

TEST_F(MessageListModelTest, ServerResultsOfTheCurrentRequestSelectTheRows) {
    message("local hit");
    auto remote = message("found on the server");
    context().save();
    auto& list = makeList();
    list.setMailbox(inbox_);
    state.setSearchText("hit");
    const auto request = list.searchRequestIdentity();
    auto generation = list.serverSearchSession().beginSearch(request);
    ASSERT_TRUE(generation);
    list.serverSearchSession().mergeResults({remote.id()}, request);
    list.reloadMessages(false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownSubjects(), (std::set<std::string>{"found on the server"}));
}

TEST_F(MessageListModelTest, ANewFilterOrSortShowsTheFirstPageOfTheNewResult) {
    for (int i = 0; i < 250; ++i)
        message("m" + std::to_string(i)).setIsRead(i % 2 == 0);
    context().save();
    auto& list = showInbox();
    loadNextPage();
    loadNextPage();
    ASSERT_EQ(list.dataSource().messages().peek().size(), 250u);

    list.setFilter(MessageFilter::unread);
    ASSERT_TRUE(settle());
    const auto& rows = list.dataSource().messages().peek();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().subject(), "m1") << "newest unread first";
    EXPECT_TRUE(list.dataSource().hasMore().peek());

    list.setSortNewestFirst(false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(list.dataSource().messages().peek().front().subject(), "m249");
}

TEST_F(MessageListModelTest, RequiringTheSyncCoordinatorWithoutARuntimeFails) {
    auto& list = makeList();
    try {
        list.requireSyncCoordinator();
        FAIL() << "expected the list to refuse";
    } catch (const services::MailListActionSupport::Unavailable& error) {
        EXPECT_STREQ(error.what(), "Mail synchronization is not ready yet. Try again in a moment.");
    }
}

TEST_F(MessageListModelTest, TheThreadedChoiceSurvivesARestartButFilterAndSortDoNot) {
    testkit::TempDir folder("varek-list-");
    auto defaults = std::make_shared<platform::UserDefaults>(folder / "defaults.json");
    auto& first = makeList(defaults);
    first.setThreadedViewEnabled(true);
    first.setFilter(MessageFilter::flagged);
    first.setSortNewestFirst(false);
    auto& second = makeList(defaults);
    EXPECT_TRUE(second.threadedViewEnabled().peek());
    EXPECT_EQ(second.filter().peek(), MessageFilter::all);
    EXPECT_TRUE(second.sortNewestFirst().peek());
}

class MessageListTimingTest : public MessageListModelTest {
protected:
    int fetchesAfter(std::chrono::milliseconds step) {
        const int before = fetches_;
        clock_.advance(step);
        settle();
        return fetches_ - before;
    }

    varek::testing::ManualClock clock_;
};

TEST_F(MessageListTimingTest, TypingReloadsOnceForTheLastText) {
    message("apple");
    message("abacus");
    context().save();
    auto& list = showInbox();

    state.setSearchText("ap");
    EXPECT_EQ(fetchesAfter(std::chrono::milliseconds(100)), 0);
    state.setSearchText("ab");
    EXPECT_EQ(fetchesAfter(std::chrono::milliseconds(299)), 0) << "the wait starts again";
    EXPECT_EQ(fetchesAfter(std::chrono::milliseconds(1)), 1);
    EXPECT_EQ(shownSubjects(), (std::set<std::string>{"abacus"}));

    state.setSearchScope(SearchScope::sender);
    list.tearDown();
    EXPECT_EQ(fetchesAfter(std::chrono::milliseconds(300)), 0) << "a list that went away does not reload";
}

TEST_F(MessageListTimingTest, TheRefreshRereadsTheLoadedDepthEveryThirtySeconds) {
    for (int i = 0; i < 150; ++i)
        message("m" + std::to_string(i));
    context().save();
    auto& list = showInbox();
    loadNextPage();
    ASSERT_TRUE(runUntil([&] { return clock_.pendingAlarms() == 1; }));

    EXPECT_EQ(fetchesAfter(std::chrono::seconds(29)), 0);
    EXPECT_EQ(fetchesAfter(std::chrono::seconds(1)), 1);
    EXPECT_EQ(lastLimit_, 151u) << "the 150 rows loaded, not one page";
    ASSERT_TRUE(runUntil([&] { return clock_.pendingAlarms() == 1; })) << "the next sleep is armed";

    list.setMailbox(std::nullopt);
    EXPECT_FALSE(list.isRefreshing());
    EXPECT_EQ(fetchesAfter(std::chrono::seconds(30)), 0);
}

TEST(MessageFilterTest, RawValuesAreExact) {
    for (const auto filter : allMessageFilters)
        EXPECT_EQ(messageFilterFromRawValue(rawValue(filter)), filter);
    EXPECT_EQ(messageFilterFromRawValue("unread"), std::nullopt);
    EXPECT_EQ(messageFilterFromRawValue(""), std::nullopt);
}

TEST(MessageFilterTest, TheCountLineTakesTheSingularOnlyForOneAndNamesAFilter) {
    struct Case {
        MessageFilter filter;
        bool threaded;
        std::int64_t count;
        std::string text;
    };
    const std::vector<Case> cases{
        {MessageFilter::all, false, 0, "0 messages"},
        {MessageFilter::all, false, 1, "1 message"},
        {MessageFilter::all, true, 1, "1 thread"},
        {MessageFilter::all, true, 12, "12 threads"},
        {MessageFilter::unread, true, 3, "3 threads \u00B7 Unread"},
        {MessageFilter::attachments, false, 1, "1 message \u00B7 Attachments"},
    };
    for (const auto& c : cases) {
        const MessageListFilterToolbar toolbar{c.filter, true, c.threaded, c.count};
        EXPECT_EQ(toolbar.countText(), c.text);
    }
}

TEST(MessageFilterTest, TheUnifiedInboxOffersItsOwnLocations) {
    using Scope = model::MailSearchLocationScope;
    std::vector<std::string> titles;
    for (const auto scope : MailSearchLocationPicker::options(true))
        titles.push_back(MailSearchLocationPicker::optionTitle(scope, true));
    EXPECT_EQ(titles, (std::vector<std::string>{"All Inboxes", "All Accounts"}));
    titles.clear();
    for (const auto scope : MailSearchLocationPicker::options(false))
        titles.push_back(MailSearchLocationPicker::optionTitle(scope, false));
    EXPECT_EQ(titles, (std::vector<std::string>{"Current Mailbox", "Current Account", "All Accounts"}));
    EXPECT_EQ(MailSearchLocationPicker::optionTitle(Scope::currentAccount, true), "Current Account");
    EXPECT_FALSE(MailSearchLocationPicker::isShown(" \n\t"));
    EXPECT_TRUE(MailSearchLocationPicker::isShown(" x "));
}

} // namespace
