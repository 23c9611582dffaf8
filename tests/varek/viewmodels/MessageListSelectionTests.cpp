// The mailbox list's selection over a real store: single, multiple and
// thread selections kept across reloads, the threading switch, drafts,
// paging on the last row, scrolling only to rows off screen, and the reading
// moves through the published rows.
#include "varek/viewmodels/MessageListSelection.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/viewmodels/MessageListModel.h"

#include "ViewModelStoreFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

using namespace varek;
using namespace varek::viewmodels;
using Direction = ReadingNavigationDirection;

namespace {

class MessageListSelectionTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        owner_ = account("ana");
        inbox_ = mailbox(*owner_, "INBOX", "inbox");
        drafts_ = mailbox(*owner_, "Drafts", "drafts");
        context().save();
        state.setReadingShortcutGate([this] { return gateOpen_; });
    }
    void TearDown() override {
        selection_.reset();
        list_.reset();
        pool_.join();
    }

    // Newest first: the first message made is the top row.
    model::Message message(const std::string& subject, std::optional<std::string> thread = std::nullopt,
                           bool read = true) {
        auto row = makeMessage(inbox_, ++uid_);
        row.setSubject(subject);
        row.setDate(store::Date(std::chrono::seconds(1'800'000'000 - uid_ * 60)));
        row.setThreadId(std::move(thread));
        row.setIsRead(read);
        return row;
    }
    MessageListSelection& show(bool threaded = false) {
        selection_.reset();
        MessageListModel::Dependencies dependencies;
        dependencies.appState = &state;
        dependencies.modelContext = context_;
        dependencies.blockingExecutor = pool_.executor();
        dependencies.mainExecutor = mainExecutor();
        dependencies.fetchMessages = [this](store::ObjectContext& context, const store::FetchRequest& request) {
            if (failFetches_) throw std::runtime_error("The store is busy.");
            return context.fetchIds(request);
        };
        list_ = std::make_unique<MessageListModel>(std::move(dependencies));
        list_->setThreadedViewEnabled(threaded);
        MessageListSelection::Actions actions;
        actions.openCompose = [this](const model::ComposeRequest&) { ++composed_; };
        actions.continueServerDraft = [this](const model::Message& draft) { offered_.push_back(draft.id()); };
        actions.scrollToRow = [this](const ReadingRowID& row) { scrolledTo_.push_back(row); };
        selection_ = std::make_unique<MessageListSelection>(*list_, &state, std::move(actions));
        selection_->appear();
        list_->setMailbox(inbox_);
        EXPECT_TRUE(settle());
        return *selection_;
    }
    bool settle() {
        drain();
        return runUntil([&] { return !list_->dataSource().isLoading().peek(); });
    }
    void reload() {
        list_->reloadMessages(false);
        ASSERT_TRUE(settle());
    }
    std::optional<store::Uuid> selectedID() const {
        const auto selected = state.selectedMessage();
        return selected ? std::optional(selected->id()) : std::nullopt;
    }
    static std::set<store::Uuid> ids(std::initializer_list<model::Message> messages) {
        std::set<store::Uuid> result;
        for (const auto& message : messages)
            result.insert(message.id());
        return result;
    }

    AppState state;
    foundation::BlockingPool pool_{2};
    std::unique_ptr<MessageListModel> list_;
    std::unique_ptr<MessageListSelection> selection_;
    std::optional<model::EmailAccount> owner_;
    std::optional<model::Mailbox> inbox_;
    std::optional<model::Mailbox> drafts_;
    std::int64_t uid_ = 0;
    bool gateOpen_ = true;
    std::atomic<bool> failFetches_{false};
    int composed_ = 0;
    std::vector<store::Uuid> offered_;
    std::vector<ReadingRowID> scrolledTo_;
};

TEST_F(MessageListSelectionTest, SelectionsSurviveReloadsAndLoseOnlyWhatLeft) {
    auto a = message("a");
    auto b = message("b");
    auto c = message("c");
    context().save();
    auto& list = show();
    ASSERT_EQ(list.count(), 3);

    // One message: the reader follows it, and a reload keeps it.
    list.setSelectedMessageIDs(ids({b}));
    EXPECT_EQ(selectedID(), b.id());
    message("new").setDate(store::Date(std::chrono::seconds(1'900'000'000)));
    context().save();
    reload();
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(selectedID(), b.id());
    EXPECT_EQ(state.selectedMessageIDs(), ids({b}));

    // Several: no reader message; a reload that drops one keeps the others.
    list.setSelectedMessageIDs(ids({a, b, c}));
    EXPECT_EQ(selectedID(), std::nullopt);
    c.setIsDeletedFlag(true);
    context().save();
    reload();
    EXPECT_EQ(state.selectedMessageIDs(), ids({a, b}));

    // The one selected message leaves: nothing stays selected.
    list.setSelectedMessageIDs(ids({a}));
    a.setIsDeletedFlag(true);
    context().save();
    reload();
    EXPECT_EQ(selectedID(), std::nullopt);
    EXPECT_TRUE(state.selectedMessageIDs().empty());
}

TEST_F(MessageListSelectionTest, AThreadStaysSelectedWholeAcrossReloadsAndTheThreadingSwitch) {
    auto single = message("single");
    auto reply = message("Re: topic", "t");
    auto first = message("topic", "t");
    context().save();
    auto& list = show(true);
    ASSERT_EQ(list.count(), 2);
    ASSERT_EQ(list.threads().size(), 2u);

    const auto key = list.threads()[1].id;
    list.setSelectedThreadKey(key);
    EXPECT_EQ(selectedID(), reply.id()) << "the latest message stands for the thread";
    EXPECT_EQ(state.selectedMessageIDs(), ids({reply, first}));
    EXPECT_TRUE(state.isThreadSelectionActive());
    EXPECT_EQ(list.selectedThreadKey(), key);

    // A reply arrives: the selection grows to the whole thread again.
    auto later = message("Re: Re: topic", "t");
    later.setDate(store::Date(std::chrono::seconds(1'900'000'000)));
    context().save();
    reload();
    EXPECT_EQ(state.selectedMessageIDs(), ids({reply, first, later}));
    EXPECT_EQ(selectedID(), later.id());

    // Selected from outside on an older message: the thread is selected
    // with its representative.
    state.selectSingleMessage(first);
    EXPECT_EQ(selectedID(), later.id());
    EXPECT_TRUE(state.isThreadSelectionActive());

    // Off keeps just the message; on again selects its whole thread.
    list_->setThreadedViewEnabled(false);
    EXPECT_EQ(state.selectedMessageIDs(), ids({later}));
    EXPECT_FALSE(state.isThreadSelectionActive());
    list_->setThreadedViewEnabled(true);
    EXPECT_EQ(state.selectedMessageIDs(), ids({reply, first, later}));

    // On with a selection no thread holds clears it; off with only a
    // multi-selection clears it too.
    list_->setThreadedViewEnabled(false);
    list.setSelectedMessageIDs(ids({single, first}));
    list_->setThreadedViewEnabled(true);
    EXPECT_TRUE(state.selectedMessageIDs().empty()) << "no message was selected";
    state.setSelectedMessageIDs(ids({single, first}));
    list_->setThreadedViewEnabled(false);
    EXPECT_TRUE(state.selectedMessageIDs().empty()) << "several ids but no message";
    EXPECT_EQ(list.count(), 4);
}

TEST_F(MessageListSelectionTest, DraftsOpenInsteadOfBeingSelected) {
    auto plain = message("plain");
    auto local = message("local draft");
    local.setIsDraft(true);
    local.setUid(0);
    local.setMailbox(drafts_);
    auto server = message("server draft");
    server.setIsDraft(true);
    server.setMailbox(drafts_);
    context().save();
    auto& list = show();
    // The list shows the inbox; the drafts are selected from outside, as a
    // search over all mailboxes would list them.
    list.setSelectedMessageIDs(ids({plain}));
    state.setSelectedMessage(local);
    EXPECT_EQ(composed_, 1);
    EXPECT_EQ(selectedID(), std::nullopt);
    EXPECT_TRUE(state.selectedMessageIDs().empty());
    state.setSelectedMessage(server);
    EXPECT_EQ(offered_, std::vector<store::Uuid>{server.id()});
    EXPECT_EQ(selectedID(), std::nullopt);
    EXPECT_TRUE(MessageListSelection::isLocalDraft(local));
    EXPECT_FALSE(MessageListSelection::isLocalDraft(server));
    EXPECT_FALSE(MessageListSelection::isLocalDraft(plain));
}

TEST_F(MessageListSelectionTest, TheLastRowComingOnScreenLoadsTheNextPageAndScrollingSkipsShownRows) {
    {
        auto& empty = show();
        empty.setVisibleRows({});
        EXPECT_EQ(empty.count(), 0);
    }
    for (int i = 0; i < MessageListModel::pageSize + 1; ++i)
        message("m" + std::to_string(i));
    context().save();
    auto& list = show();
    ASSERT_EQ(list.count(), MessageListModel::pageSize);
    const auto& rows = list.rows();
    // Rows in the middle load nothing; the last one loads the next page.
    list.setVisibleRows({rows[10].id, rows[11].id});
    drain();
    EXPECT_FALSE(list_->dataSource().isLoading().peek());
    list.setVisibleRows({rows[98].id, rows[99].id});
    ASSERT_TRUE(settle());
    EXPECT_EQ(list.count(), MessageListModel::pageSize + 1);

    // A selection made elsewhere scrolls only to a row off screen.
    list.setVisibleRows({list.rows()[0].id, list.rows()[1].id});
    scrolledTo_.clear();
    state.selectSingleMessage(list.messages()[1]);
    EXPECT_TRUE(scrolledTo_.empty());
    state.selectSingleMessage(list.messages()[50]);
    EXPECT_EQ(scrolledTo_, std::vector<ReadingRowID>{ReadingRowID::message(list.messages()[50].id())});
}

TEST_F(MessageListSelectionTest, AFailedLoadShowsWhyUntilARetrySucceeds) {
    message("kept");
    context().save();
    failFetches_ = true;
    auto& list = show();
    ASSERT_TRUE(list.loadError());
    EXPECT_NE(list.loadError()->find("busy"), std::string::npos) << *list.loadError();
    EXPECT_EQ(list.count(), 0);
    failFetches_ = false;
    list.retry();
    ASSERT_TRUE(settle());
    EXPECT_EQ(list.loadError(), std::nullopt);
    EXPECT_EQ(list.count(), 1);
}

TEST_F(MessageListSelectionTest, ReadingMovesStepThroughThePublishedRowsAndStayAtTheEnds) {
    auto top = message("top", std::nullopt, false);
    auto middle = message("middle");
    auto bottom = message("bottom", std::nullopt, false);
    context().save();
    auto& list = show();
    ASSERT_EQ(state.activeReadingSurfaceID(), list_->readingSurfaceID());
    EXPECT_EQ(state.readingNavigationAvailability(), (ReadingNavigationAvailability{false, false, true}));

    struct Case {
        const char* name;
        std::optional<model::Message> from;
        Direction direction;
        std::optional<model::Message> to;
    };
    const std::vector<Case> cases{
        {"next unread from no selection: the first unread", std::nullopt, Direction::nextUnread, top},
        {"next from no selection: nothing", std::nullopt, Direction::next, std::nullopt},
        {"next", top, Direction::next, middle},
        {"previous", bottom, Direction::previous, middle},
        {"next at the end stays", bottom, Direction::next, bottom},
        {"previous at the top stays", top, Direction::previous, top},
        {"next unread skips read rows", top, Direction::nextUnread, bottom},
        {"next unread from the last unread stays, never wraps", bottom, Direction::nextUnread, bottom},
    };
    for (const auto& test : cases) {
        state.selectSingleMessage(test.from);
        state.navigateReading(test.direction);
        EXPECT_EQ(selectedID(), test.to ? std::optional(test.to->id()) : std::nullopt) << test.name;
    }

    // A closed gate (a text field has the focus) moves nothing.
    state.selectSingleMessage(top);
    gateOpen_ = false;
    state.navigateReading(Direction::next);
    EXPECT_EQ(selectedID(), top.id());
    gateOpen_ = true;

    // A target deleted meanwhile is not selected.
    middle.object().context()->deleteObject(middle.object());
    state.navigateReading(Direction::next);
    EXPECT_EQ(selectedID(), top.id());

    // Another list's withdrawal leaves the surface; this list's own clears it.
    state.deactivateReadingSurface(store::Uuid::random());
    EXPECT_TRUE(state.activeReadingSurfaceID());
    list.disappear();
    EXPECT_FALSE(state.activeReadingSurfaceID());
    EXPECT_EQ(state.readingNavigationAvailability(), ReadingNavigationAvailability{});
    state.navigateReading(Direction::previous);
    EXPECT_EQ(selectedID(), top.id());
}

TEST_F(MessageListSelectionTest, MovingOntoAThreadRowSelectsTheWholeThread) {
    auto single = message("single");
    auto reply = message("Re: topic", "t");
    auto first = message("topic", "t");
    context().save();
    show(true);
    state.selectSingleMessage(single);
    state.navigateReading(Direction::next);
    EXPECT_EQ(selectedID(), reply.id());
    EXPECT_EQ(state.selectedMessageIDs(), ids({reply, first}));
    EXPECT_TRUE(state.isThreadSelectionActive());
    state.navigateReading(Direction::previous);
    EXPECT_EQ(state.selectedMessageIDs(), ids({single}));
}

} // namespace
