#pragma once
// The message list's rows as a Qt item model for a tree view: one row per
// message, or per thread with its messages as child rows. Rows come from the
// list's data source; the view pages through canFetchMore/fetchMore. When the
// rows change, an appended page is inserted, and anything else keeps the
// view's selection and current row on the same messages (the persistent
// indexes move with them), so a reload neither clears the selection nor
// scrolls. Texts are plain: the roles carry mail text, never markup; the
// row delegate paints it.

#include "varek/foundation/Task.h"
#include "varek/model/entities/MessageListDensity.h"
#include "varek/model/threading/MessageThread.h"
#include "varek/viewmodels/MessageListDataSource.h"

#include <QAbstractItemModel>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace varek::ui {

class MessageListItemModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        MessageIDRole = Qt::UserRole + 1, // QString: the message's id (a thread: its latest message's)
        IsThreadRole,                     // bool: a thread row with more than one message
        ThreadCountRole,                  // int: messages in the row's thread (1 for a message)
        UnreadRole,                       // bool
        FlaggedRole,                      // bool
    };

    explicit MessageListItemModel(viewmodels::MessageListDataSource& source, QObject* parent = nullptr);

    // Threads as parent rows; grouping happens over the loaded messages.
    void setThreaded(bool threaded);
    bool isThreaded() const { return threaded_; }
    // How tall the painted rows are and how much of the preview they show.
    void setDensity(model::MessageListDensity density);
    model::MessageListDensity density() const { return density_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The message a row shows: its own, or a thread's latest.
    std::optional<model::Message> message(const QModelIndex& index) const;
    // The thread of a thread row; none for a flat row or a child.
    const model::MessageThread* thread(const QModelIndex& index) const;

private:
    struct Row {
        model::Message message;
        std::optional<model::MessageThread> thread; // threaded rows
    };

    void takeRows();
    std::vector<Row> buildRows() const;
    // A key that names the same row across reloads.
    std::string keyOf(const QModelIndex& index) const;
    QModelIndex indexOfKey(const std::string& key, int column) const;
    void indexKeys();
    const std::vector<model::Message>* children(int topRow) const;

    viewmodels::MessageListDataSource& source_;
    bool threaded_ = false;
    model::MessageListDensity density_ = model::defaultMessageListDensity;
    std::vector<Row> rows_;
    std::unordered_map<std::string, int> topRowByKey_;
    foundation::ObservationSubscription rowsSubscription_;
};

} // namespace varek::ui
