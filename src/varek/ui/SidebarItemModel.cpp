#include "varek/ui/SidebarItemModel.h"

#include "varek/ui/PlainText.h"
#include "varek/ui/SymbolIcons.h"

#include <QApplication>
#include <QPalette>

namespace varek::ui {

using viewmodels::SidebarRow;
using viewmodels::SidebarTint;

namespace {

// The named tints follow the palette: hues of their own, as light as suits a
// dark or a light window.
QColor tintColour(SidebarTint tint) {
    const auto palette = QApplication::palette();
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    const auto hue = [&](int h) { return QColor::fromHsl(h, 170, dark ? 165 : 105); };
    switch (tint) {
    case SidebarTint::primary: return palette.color(QPalette::WindowText);
    case SidebarTint::secondary: return palette.color(QPalette::PlaceholderText);
    case SidebarTint::accent:
    case SidebarTint::blue: return palette.color(QPalette::Highlight);
    case SidebarTint::orange: return hue(30);
    case SidebarTint::green: return hue(130);
    case SidebarTint::red: return hue(0);
    case SidebarTint::brown: return QColor::fromHsl(25, 90, dark ? 150 : 85);
    case SidebarTint::purple: return hue(280);
    }
    return palette.color(QPalette::WindowText);
}

} // namespace

SidebarItemModel::SidebarItemModel(viewmodels::SidebarModel& sidebar, QObject* parent)
    : QAbstractItemModel(parent), sidebar_(sidebar) {
    takeRows();
    connect(&sidebar_, &viewmodels::SidebarModel::rowsChanged, this, [this] {
        beginResetModel();
        takeRows();
        endResetModel();
    });
}

void SidebarItemModel::takeRows() {
    places_.clear();
    const auto add = [this](const auto& self, const std::vector<SidebarRow>& rows, const SidebarRow* parent) -> void {
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            places_[&rows[i]] = Place{parent, i};
            self(self, rows[i].children, &rows[i]);
        }
    };
    add(add, sidebar_.rows(), nullptr);
}

const std::vector<SidebarRow>& SidebarItemModel::siblingsOf(const SidebarRow* parent) const {
    return parent ? parent->children : sidebar_.rows();
}

const SidebarRow* SidebarItemModel::row(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const SidebarRow*>(index.internalPointer()) : nullptr;
}

QModelIndex SidebarItemModel::index(int row, int column, const QModelIndex& parent) const {
    const auto& rows = siblingsOf(this->row(parent));
    if (column != 0 || row < 0 || row >= static_cast<int>(rows.size())) return {};
    return createIndex(row, 0, const_cast<SidebarRow*>(&rows[row]));
}

QModelIndex SidebarItemModel::indexOfRow(const SidebarRow* row) const {
    if (!row) return {};
    const auto place = places_.find(row);
    if (place == places_.end()) return {};
    return createIndex(place->second.row, 0, const_cast<SidebarRow*>(row));
}

QModelIndex SidebarItemModel::parent(const QModelIndex& child) const {
    const auto* row = this->row(child);
    if (!row) return {};
    const auto place = places_.find(row);
    return place == places_.end() ? QModelIndex() : indexOfRow(place->second.parent);
}

int SidebarItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(siblingsOf(row(parent)).size());
}

int SidebarItemModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarItemModel::data(const QModelIndex& index, int role) const {
    const auto* row = this->row(index);
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(row->title);
    case Qt::DecorationRole:
        if (row->symbol.empty()) return {};
        return symbolIcon(row->symbol, tintColour(row->isEnabled ? row->tint : SidebarTint::secondary));
    case Qt::ToolTipRole:
        if (row->accessory) return QString::fromStdString(row->accessory->help);
        // Paths and sync errors come from servers.
        return plainToolTip(
            QString::fromStdString(row->kind == SidebarRow::Kind::account ? row->statusHelp : row->toolTip));
    case Qt::AccessibleTextRole:
        return QString::fromStdString(row->accessibleName.empty() ? row->title : row->accessibleName);
    case Qt::AccessibleDescriptionRole:
        return QString::fromStdString(row->accessory ? row->accessory->help : row->accessibleValue);
    case UpperCasedRole: return row->isUpperCased;
    case AccessorySymbolRole: return QString::fromStdString(row->accessory ? row->accessory->symbol : std::string());
    case BadgeRole: return row->badge ? QVariant::fromValue<qint64>(*row->badge) : QVariant();
    case SubtitleRole: return QString::fromStdString(row->subtitle);
    case StatusSymbolRole: return QString::fromStdString(row->statusSymbol);
    case KindRole: return static_cast<int>(row->kind);
    case FoldKeyRole: return QString::fromStdString(row->foldKey);
    default: return {};
    }
}

Qt::ItemFlags SidebarItemModel::flags(const QModelIndex& index) const {
    const auto* row = this->row(index);
    if (!row) return Qt::NoItemFlags;
    if (!row->tag) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex SidebarItemModel::indexOf(const viewmodels::SidebarSelection& selection) const {
    for (const auto& [row, place] : places_)
        if (row->tag == selection) return indexOfRow(row);
    return {};
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_SidebarItemModel.cpp"
