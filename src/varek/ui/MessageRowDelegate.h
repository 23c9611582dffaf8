#pragma once
// Paints the rows of a message list from their presentation values: no
// widget per row. Every text comes from mail or the user and is drawn as
// plain text, elided to its room; colours come from the view's palette
// (dark windows included) and symbols are vectors, so rows stay sharp at
// any screen scale.

#include "varek/viewmodels/MessageRowPresentation.h"

#include <QMetaType>
#include <QStyledItemDelegate>

Q_DECLARE_METATYPE(varek::viewmodels::MessageRowPresentation)

class QAbstractItemView;
class QHelpEvent;

namespace varek::ui {

// The item-data role that holds a row's `MessageRowPresentation`.
inline constexpr int MessageRowPresentationRole = Qt::UserRole + 0x4D52;

// What an item model answers for a row it holds the presentation of: the
// presentation for its role, the title for the display role (keyboard
// search), the accessibility summary and hint for screen readers; an
// invalid value for any other role.
QVariant messageRowData(const viewmodels::MessageRowPresentation& row, int role);

class MessageRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Over a security badge, its tooltip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The height of every row of one density in a view of that font, so a
    // list can promise uniform row heights.
    static int rowHeight(const QStyleOptionViewItem& option, model::MessageListDensity density);
};

} // namespace varek::ui
