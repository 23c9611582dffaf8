#pragma once
// The sidebar's rows as a Qt item model for a tree view: the view model's rows,
// taken over whole whenever they change. Every text is plain: the item roles
// carry names, never markup.

#include "varek/foundation/Task.h"
#include "varek/viewmodels/SidebarModel.h"

#include <QAbstractItemModel>

#include <unordered_map>

namespace varek::ui {

class SidebarItemModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        BadgeRole = Qt::UserRole + 1, // qint64, or invalid for none
        SubtitleRole,
        StatusSymbolRole,
        KindRole,
        FoldKeyRole,
        AccessorySymbolRole, // a section header's button, or empty
        UpperCasedRole,      // bool
    };

    explicit SidebarItemModel(viewmodels::SidebarModel& sidebar, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const viewmodels::SidebarRow* row(const QModelIndex& index) const;
    // The row carrying that selection, if shown.
    QModelIndex indexOf(const viewmodels::SidebarSelection& selection) const;

private:
    void takeRows();
    QModelIndex indexOfRow(const viewmodels::SidebarRow* row) const;
    const std::vector<viewmodels::SidebarRow>& siblingsOf(const viewmodels::SidebarRow* parent) const;

    viewmodels::SidebarModel& sidebar_;
    struct Place {
        const viewmodels::SidebarRow* parent;
        int row;
    };
    std::unordered_map<const viewmodels::SidebarRow*, Place> places_;
};

} // namespace varek::ui
