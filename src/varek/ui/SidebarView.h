#pragma once
// The sidebar column: a tree of favourites, smart mailboxes and account
// mailbox trees over the sidebar's view model, its bottom bar, its context
// menus and the sheets and confirmations the menus ask for. It only binds:
// every decision is the view model's.

#include "varek/foundation/Task.h"
#include "varek/viewmodels/SidebarModel.h"

#include <QWidget>

#include <functional>

class QTreeView;

namespace varek::ui {

class SidebarItemModel;

class SidebarView : public QWidget {
    Q_OBJECT

public:
    SidebarView(viewmodels::SidebarModel& sidebar, std::shared_ptr<store::ObjectContext> viewContext,
                asio::any_io_executor mainExecutor, QWidget* parent = nullptr);
    ~SidebarView() override;

    QTreeView* tree() const { return tree_; }
    SidebarItemModel* itemModel() const { return items_; }
    // Opens the context menu of the row carrying `title` (a test's hook and
    // the keyboard's menu key alike): returns the menu shown.
    void showMenuAt(const QModelIndex& index, const QPoint& globalPosition);
    // Where a section header's button sits in its row.
    static QRect accessoryRect(const QRect& rowRect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void keyManagerRequested();
    void contactsRequested();
    void settingsRequested();

private:
    void applyFolding();
    void applySelection();
    void openMailboxEditor();
    void confirmMailboxDeletion();
    void confirmSmartFolderDeletion();
    void openSmartMailboxEditor();
    bool triggerAccessory(const QModelIndex& index);

    viewmodels::SidebarModel& sidebar_;
    std::shared_ptr<store::ObjectContext> viewContext_;
    asio::any_io_executor mainExecutor_;
    QTreeView* tree_;
    SidebarItemModel* items_;
    bool syncing_ = false;
};

} // namespace varek::ui
