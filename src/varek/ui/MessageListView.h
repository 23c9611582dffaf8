#pragma once
// The middle column while a mailbox is selected: the control strip, a
// load-failure row, and the rows in a tree view (threads as parent rows)
// over the list's item model, or the empty state when there is no row. The
// selection lives in the shared state; this view mirrors it and
// hands the user's clicks and keys to the list's selection model.

#include "varek/foundation/Observable.h"
#include "varek/viewmodels/MessageListEmptyState.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace varek::model {
class ComposeRequest;
}

namespace varek::viewmodels {
class AppState;
class MessageListModel;
class MessageListSelection;
class ReadingRowID;
} // namespace varek::viewmodels

namespace varek::ui {

class MessageListEmptyView;
class MessageListFilterBar;
class MessageListItemModel;

class MessageListView : public QWidget {
    Q_OBJECT

public:
    // `openCompose` opens a local draft picked in the list; none reads it.
    MessageListView(viewmodels::MessageListModel& list, viewmodels::AppState& state,
                    std::function<void(const model::ComposeRequest&)> openCompose, QWidget* parent = nullptr);
    ~MessageListView() override;

    viewmodels::MessageListSelection& selection() { return *selection_; }
    MessageListItemModel* itemModel() const { return items_; }
    QTreeView* tree() const { return tree_; }
    MessageListFilterBar* filterBar() const { return filterBar_; }
    QWidget* errorRow() const { return errorRow_; }
    // Whether the rows or the empty state is shown.
    enum class Content { rows, empty };
    Content content() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void threadingChanged();
    void emptyStateAction(viewmodels::MessageListEmptyState::Action action);
    void syncSelectionFromState();
    void selectionChangedInView();
    void reportVisibleRows();
    void scrollToRow(const viewmodels::ReadingRowID& row);
    std::optional<viewmodels::ReadingRowID> rowID(const QModelIndex& index) const;
    QModelIndex topIndexOf(const viewmodels::ReadingRowID& row) const;

    viewmodels::MessageListModel& list_;
    viewmodels::AppState& state_;
    std::unique_ptr<viewmodels::MessageListSelection> selection_;
    MessageListItemModel* items_ = nullptr;
    MessageListFilterBar* filterBar_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QTreeView* tree_ = nullptr;
    MessageListEmptyView* empty_ = nullptr;
    // Set while the view's selection is being made to match the state, or
    // the model's rows change under it: those are not the user's picks.
    bool mirroring_ = false;
    std::vector<foundation::ObservationSubscription> subscriptions_;
};

} // namespace varek::ui
