// The message list in the main window over an in-memory store: selecting
// INBOX fills the middle column, the keys move the selection and the detail
// column follows, the control strip filters and threads the rows, and the
// other kinds of list show their placeholder. Screenshots of the flat and
// threaded list are kept in the build folder.
#include "varek/ui/MessageListFilterBar.h"
#include "varek/ui/MessageListItemModel.h"
#include "varek/ui/MessageListView.h"
#include "varek/viewmodels/MessageListModel.h"

#include "MainWindowFixture.h"

#include <QComboBox>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>

using namespace varek;
using ui::testing::MainWindowFixture;
using ui::testing::saveShot;

namespace {

class MessageListWindowTest : public MainWindowFixture {
protected:
    model::Message message(const model::Mailbox& box, const std::string& subject, int minutesAgo, bool read = true,
                           std::optional<std::string> thread = std::nullopt) {
        auto row = model::Message::insert(*context_);
        row.setUid(++uid_);
        row.setSubject(subject);
        row.setFromName("Ana");
        row.setFromAddress("ana@example.com");
        row.setSnippet("");
        row.setDate(store::Date(std::chrono::seconds(1'800'000'000 - minutesAgo * 60)));
        row.setReceivedDate(*row.date());
        row.setIsRead(read);
        row.setThreadId(std::move(thread));
        row.setMailbox(box);
        return row;
    }
    // The window with the inbox of one account selected and its rows shown.
    ui::MessageListView& openInbox(int rows) {
        auto& window = open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.showsWelcome(); }, 10000));
        auto* list = window.messageListView();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->itemModel()->rowCount() == rows; }, 10000));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return *list;
    }
    QString selectedSubject() const {
        const auto selected = state_.selectedMessage();
        return selected ? QString::fromStdString(selected->subject()) : QString();
    }
    std::int64_t uid_ = 0;
};

TEST_F(MessageListWindowTest, SelectingInboxFillsTheListAndTheKeysMoveTheReader) {
    auto work = account("Work", "me@work.example");
    auto inbox = mailbox(work, "INBOX", "inbox", 2);
    mailbox(work, "Archive", "archive", 0);
    message(inbox, "<b>Quarterly</b> report", 1, false);
    message(inbox, "Lunch?", 2);
    message(inbox, "Invoice 42", 3, false);
    context_->save();
    auto& list = openInbox(3);
    auto& window = *window_;
    EXPECT_EQ(list.content(), ui::MessageListView::Content::rows);
    EXPECT_EQ(window.readerText(), "No Message Selected");
    EXPECT_EQ(list.filterBar()->countLine()->text(), "3 messages");
    EXPECT_EQ(list.itemModel()->data(list.itemModel()->index(0, 0), Qt::DisplayRole).toString(),
              "<b>Quarterly</b> report")
        << "newest first, the subject as the text it is";

    // The keys: the first Down takes the first row, then row by row; at
    // either end the selection stays.
    auto* tree = list.tree();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(selectedSubject(), "<b>Quarterly</b> report");
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(selectedSubject(), "Lunch?");
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(selectedSubject(), "<b>Quarterly</b> report");
    EXPECT_EQ(window.readerText(), "<b>Quarterly</b> report");
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(selectedSubject(), "<b>Quarterly</b> report");
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(selectedSubject(), "Lunch?");
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(selectedSubject(), "Invoice 42");
    EXPECT_EQ(window.readerText(), "Invoice 42");
    EXPECT_EQ(state_.selectedMessageIDs().size(), 1u);
    saveShot(window, "message-list-flat.png");

    // The reading commands step through the same rows.
    QTest::keyClick(tree, Qt::Key_Home);
    ASSERT_EQ(selectedSubject(), "<b>Quarterly</b> report");
    EXPECT_TRUE(state_.readingNavigationAvailability().canSelectNextUnread);
    state_.setMailCommandRequest(viewmodels::MailCommandRequest::make(viewmodels::MailCommand::nextUnread));
    EXPECT_EQ(selectedSubject(), "Invoice 42");
    EXPECT_TRUE(tree->selectionModel()->isSelected(list.itemModel()->index(2, 0))) << "the view follows";
    state_.setMailCommandRequest(viewmodels::MailCommandRequest::make(viewmodels::MailCommand::previousMessage));
    EXPECT_EQ(selectedSubject(), "Lunch?");
    // Not while the search field has the keys.
    window.searchField()->setFocus();
    state_.setMailCommandRequest(viewmodels::MailCommandRequest::make(viewmodels::MailCommand::nextMessage));
    EXPECT_EQ(selectedSubject(), "Lunch?");

    // A second row by Ctrl-click: the reader has no single message then.
    tree->setFocus();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      tree->visualRect(list.itemModel()->index(2, 0)).center());
    EXPECT_EQ(state_.selectedMessageIDs().size(), 2u);
    EXPECT_EQ(window.readerText(), "No Message Selected");

    // A background change that removes the selected message: nothing stays
    // selected, and the reader says so.
    QTest::keyClick(tree, Qt::Key_Home);
    const auto first = state_.selectedMessage();
    ASSERT_TRUE(first);
    auto gone = *first;
    gone.setIsDeletedFlag(true);
    context_->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.itemModel()->rowCount() == 2; }, 10000));
    EXPECT_FALSE(state_.selectedMessage());
    EXPECT_EQ(window.readerText(), "No Message Selected");
}

TEST_F(MessageListWindowTest, TheControlStripFiltersAndThreadsAndOtherListsShowPlaceholders) {
    auto work = account("Work", "me@work.example");
    auto inbox = mailbox(work, "INBOX", "inbox", 2);
    message(inbox, "Plans", 10, true, "t");
    message(inbox, "Re: Plans", 5, false, "t");
    message(inbox, "Re: Re: Plans", 1, true, "t");
    message(inbox, "Newsletter", 3, false);
    context_->save();
    auto& list = openInbox(4);
    auto& window = *window_;
    auto* bar = list.filterBar();

    // Unread narrows the rows; the count line names the filter.
    QTest::mouseClick(bar->filterButton(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.itemModel()->rowCount() == 2; }, 10000));
    EXPECT_EQ(bar->countLine()->text(), QString::fromUtf8("2 messages \u00B7 Unread"));
    // Flagged hides everything: the empty state says so and its button
    // shows every message again.
    QTest::mouseClick(bar->filterButton(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.content() == ui::MessageListView::Content::empty; }, 10000));
    auto* showAll = list.findChild<QPushButton*>("messageListEmpty.showAll");
    ASSERT_NE(showAll, nullptr);
    EXPECT_FALSE(list.errorRow()->isVisible());
    saveShot(window, "message-list-empty-flagged-window.png");
    QTest::mouseClick(showAll, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.itemModel()->rowCount() == 4; }, 10000));
    EXPECT_EQ(list.content(), ui::MessageListView::Content::rows);

    // Oldest first from the sort menu, which keeps one checked order.
    auto* menu = bar->sortMenu()->menu();
    ASSERT_NE(menu, nullptr);
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.itemModel()->index(0, 0).data().toString() == "Plans"; }, 10000));
    EXPECT_EQ(bar->sortMenu()->accessibleDescription(), "Oldest first");
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    EXPECT_TRUE(menu->actions().at(1)->isChecked());
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.itemModel()->index(0, 0).data().toString() == "Re: Re: Plans"; }, 10000));

    // Threaded: the conversation is one row, the count counts threads, and
    // a selected message brings its whole thread along.
    QTest::mouseClick(list.tree()->viewport(), Qt::LeftButton, {},
                      list.tree()->visualRect(list.itemModel()->index(0, 0)).center());
    ASSERT_EQ(selectedSubject(), "Re: Re: Plans");
    QTest::mouseClick(bar->threadedToggle(), Qt::LeftButton);
    ASSERT_EQ(list.itemModel()->rowCount(), 2);
    EXPECT_EQ(bar->countLine()->text(), "2 threads");
    EXPECT_EQ(bar->threadedToggle()->accessibleDescription(), "On");
    EXPECT_EQ(state_.selectedMessageIDs().size(), 3u);
    EXPECT_TRUE(list.tree()->selectionModel()->isSelected(list.itemModel()->index(0, 0)));
    EXPECT_EQ(defaults_->boolean(viewmodels::MessageListModel::threadedViewKey), true);
    list.tree()->expandAll();
    saveShot(window, "message-list-threaded.png");
    // Down walks into the thread's messages and on to the next thread.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(list.tree(), Qt::Key_Down);
    EXPECT_EQ(selectedSubject(), "Newsletter");
    EXPECT_EQ(state_.selectedMessageIDs().size(), 1u);

    // A narrow column trades the joined filter buttons for a menu.
    auto* columns = qobject_cast<QSplitter*>(window.listPane()->parentWidget());
    ASSERT_NE(columns, nullptr);
    columns->setSizes({240, 500, 440});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isCompact(); }, 5000));
    EXPECT_TRUE(bar->compactFilterMenu()->isHidden());
    columns->setSizes({240, 280, 660});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isCompact(); }, 5000));
    EXPECT_FALSE(bar->compactFilterMenu()->isHidden());
    EXPECT_FALSE(bar->sortMenu()->isHidden());
    EXPECT_FALSE(bar->threadedToggle()->isHidden());

    // The other lists show placeholders; coming back lists the inbox again.
    state_.setShowUnifiedInbox(true);
    EXPECT_EQ(window.listPlaceholderText(), "Unified Inbox");
    EXPECT_FALSE(state_.activeReadingSurfaceID()) << "a hidden list is no reading surface";
    state_.setShowUnifiedInbox(false);
    state_.setSelectedMailbox(std::nullopt);
    EXPECT_EQ(window.listPlaceholderText(), "Select a Mailbox");
    state_.setSelectedMailbox(inbox);
    EXPECT_EQ(window.listPlaceholderText(), "");
    EXPECT_TRUE(state_.activeReadingSurfaceID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.itemModel()->rowCount() == 2; }, 10000));
}

} // namespace
