// The message list's item model over a real store: pages come in as inserted
// rows, a reload keeps the selection on the same message, and threads are
// parent rows. Qt's model tester checks every change for consistency.
#include "varek/ui/MessageListItemModel.h"

#include "varek/foundation/BlockingPool.h"

#include "../viewmodels/ViewModelStoreFixture.h"
#include "QtTestApplication.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

using namespace varek;
using ui::MessageListItemModel;
using viewmodels::MessageListDataSource;

namespace {

class MessageListItemModelTest : public viewmodels::fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        owner_ = account("ana");
        inbox_ = mailbox(*owner_, "INBOX", "inbox");
        context().save();
        source_ = std::make_unique<MessageListDataSource>(MessageListDataSource::defaultFetch(), pool_.executor(),
                                                          mainExecutor());
        source_->observe(context_);
        source_->setPredicate(store::Predicate::relationshipIs("mailbox", inbox_->object().objectId()));
        source_->setSortDescriptors(MessageListDataSource::sortDescriptorsWithIDTieBreaker({{"date", false}}));
        items_ = std::make_unique<MessageListItemModel>(*source_);
        tester_ = std::make_unique<QAbstractItemModelTester>(items_.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        tester_.reset();
        items_.reset();
        source_.reset();
        pool_.join();
    }

    model::Message message(const std::string& subject, std::optional<std::string> thread = std::nullopt) {
        auto row = makeMessage(inbox_, ++uid_);
        row.setSubject(subject);
        row.setDate(store::Date(std::chrono::seconds(1'700'000'000 + uid_)));
        row.setThreadId(std::move(thread));
        return row;
    }
    bool settle() {
        drain();
        return runUntil([&] { return !source_->isLoading().peek(); });
    }
    QString subjectAt(const QModelIndex& index) const { return items_->data(index, Qt::DisplayRole).toString(); }

    ui::testing::QtTestApplication app_;
    foundation::BlockingPool pool_{2};
    std::optional<model::EmailAccount> owner_;
    std::optional<model::Mailbox> inbox_;
    std::int64_t uid_ = 0;
    std::unique_ptr<MessageListDataSource> source_;
    std::unique_ptr<MessageListItemModel> items_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(MessageListItemModelTest, APageIsInsertedBelowTheRowsShown) {
    for (int i = 0; i < 150; ++i)
        message("m" + std::to_string(i));
    context().save();
    source_->fetch(100, true);
    ASSERT_TRUE(settle());
    ASSERT_EQ(items_->rowCount(), 100);
    EXPECT_EQ(subjectAt(items_->index(0, 0)), "m149");

    QSignalSpy inserted(items_.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy relaid(items_.get(), &QAbstractItemModel::layoutChanged);
    ASSERT_TRUE(items_->canFetchMore({}));
    items_->fetchMore({});
    EXPECT_FALSE(items_->canFetchMore({})) << "one page at a time";
    ASSERT_TRUE(settle());
    EXPECT_EQ(items_->rowCount(), 150);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(relaid.count(), 0);
    EXPECT_FALSE(items_->canFetchMore({}));
}

TEST_F(MessageListItemModelTest, AReloadKeepsTheSelectionOnTheSameMessage) {
    for (int i = 0; i < 10; ++i)
        message("m" + std::to_string(i));
    context().save();
    source_->fetch(100, true);
    ASSERT_TRUE(settle());
    QItemSelectionModel selection(items_.get());
    selection.setCurrentIndex(items_->index(4, 0), QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(subjectAt(selection.currentIndex()), "m5");

    message("newest");
    context().save();
    source_->fetch(100, true);
    ASSERT_TRUE(settle());
    ASSERT_EQ(items_->rowCount(), 11);
    EXPECT_EQ(subjectAt(items_->index(0, 0)), "newest");
    EXPECT_EQ(selection.currentIndex().row(), 5);
    EXPECT_EQ(subjectAt(selection.currentIndex()), "m5");
    ASSERT_EQ(selection.selectedIndexes().size(), 1);
    EXPECT_EQ(subjectAt(selection.selectedIndexes().front()), "m5");
}

TEST_F(MessageListItemModelTest, ThreadsAreParentRowsOfTheirMessages) {
    message("first", "t1");
    message("alone");
    message("second", "t1");
    message("third", "t1");
    context().save();
    source_->fetch(100, true);
    ASSERT_TRUE(settle());
    items_->setThreaded(true);

    ASSERT_EQ(items_->rowCount(), 2);
    const auto thread = items_->index(0, 0);
    EXPECT_TRUE(items_->data(thread, MessageListItemModel::IsThreadRole).toBool());
    EXPECT_EQ(subjectAt(thread), "first") << "a thread is named by its first message";
    ASSERT_EQ(items_->rowCount(thread), 3);
    EXPECT_EQ(subjectAt(items_->index(2, 0, thread)), "third");
    EXPECT_EQ(items_->parent(items_->index(2, 0, thread)), thread);
    const auto single = items_->index(1, 0);
    EXPECT_FALSE(items_->hasChildren(single));
    EXPECT_EQ(subjectAt(single), "alone");

    // A reply and a newer thread arrive: the selected child stays selected.
    QItemSelectionModel selection(items_.get());
    selection.setCurrentIndex(items_->index(1, 0, thread), QItemSelectionModel::ClearAndSelect);
    message("fourth", "t1");
    message("newer thread", "t2");
    context().save();
    source_->fetch(100, true);
    ASSERT_TRUE(settle());
    ASSERT_EQ(items_->rowCount(), 3);
    const auto current = selection.currentIndex();
    EXPECT_EQ(subjectAt(current), "second");
    EXPECT_EQ(items_->rowCount(current.parent()), 4);
}

} // namespace
