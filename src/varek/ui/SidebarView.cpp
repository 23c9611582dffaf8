#include "varek/ui/SidebarView.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/MailboxNameEditorSheet.h"
#include "varek/ui/PlainText.h"
#include "varek/ui/ReduceMotion.h"
#include "varek/ui/SidebarItemModel.h"
#include "varek/ui/SmartMailboxEditorDialog.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/viewmodels/SmartMailboxEditorModel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

using foundation::Localization;
using Kind = viewmodels::SidebarRow::Kind;

QString sidebarText(const char* english) { return QString::fromStdString(Localization::text(english, english)); }

// Draws section headers small (some in capitals), accounts with their address
// and status, and unread badges at the trailing edge. Names are drawn as
// plain text; nothing here interprets markup.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        auto size = QStyledItemDelegate::sizeHint(option, index);
        const auto kind = static_cast<Kind>(index.data(SidebarItemModel::KindRole).toInt());
        if (kind == Kind::account) size.setHeight(option.fontMetrics.height() * 2 + 10);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto kind = static_cast<Kind>(index.data(SidebarItemModel::KindRole).toInt());
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        if (kind == Kind::section) {
            if (index.data(SidebarItemModel::UpperCasedRole).toBool()) item.text = item.text.toUpper();
            item.font.setPointSizeF(item.font.pointSizeF() * 0.85);
            item.font.setWeight(QFont::DemiBold);
            item.palette.setColor(QPalette::Text, item.palette.color(QPalette::PlaceholderText));
        }
        QString badge;
        if (const auto value = index.data(SidebarItemModel::BadgeRole); value.isValid())
            badge = QString::number(value.toLongLong());
        QRect badgeRect;
        if (!badge.isEmpty()) {
            const int width = option.fontMetrics.horizontalAdvance(badge) + 12;
            const int height = option.fontMetrics.height() + 2;
            badgeRect = QRect(option.rect.right() - width - 6, option.rect.center().y() - height / 2, width, height);
            item.rect.setRight(badgeRect.left() - 4);
        }
        const auto accessory = index.data(SidebarItemModel::AccessorySymbolRole).toString();
        if (!accessory.isEmpty()) {
            const auto rect = SidebarView::accessoryRect(option.rect);
            item.rect.setRight(rect.left() - 4);
            symbolIcon(accessory.toStdString(), option.palette.color(QPalette::PlaceholderText)).paint(painter, rect);
        }
        if (kind == Kind::account) {
            paintAccount(painter, item, index);
        } else {
            const auto* style = item.widget ? item.widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        }
        if (!badge.isEmpty()) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            const bool selected = option.state & QStyle::State_Selected;
            painter->setPen(Qt::NoPen);
            painter->setBrush(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Mid));
            painter->drawRoundedRect(badgeRect, badgeRect.height() / 2.0, badgeRect.height() / 2.0);
            painter->setPen(option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
            painter->drawText(badgeRect, Qt::AlignCenter, badge);
            painter->restore();
        }
    }

private:
    void paintAccount(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
        const auto* style = option.widget ? option.widget->style() : QApplication::style();
        QStyleOptionViewItem background = option;
        background.text.clear();
        background.icon = QIcon();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const auto& palette = option.palette;
        const int avatar = 24;
        const QRect circle(option.rect.left() + 2, option.rect.center().y() - avatar / 2, avatar, avatar);
        auto fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(0.15);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawEllipse(circle);
        const auto title = index.data(Qt::DisplayRole).toString();
        auto small = option.font;
        small.setWeight(QFont::DemiBold);
        painter->setFont(small);
        painter->setPen(palette.color(QPalette::Highlight));
        painter->drawText(circle, Qt::AlignCenter, title.left(1).toUpper());

        QRect textRect = option.rect.adjusted(avatar + 10, 4, -24, -4);
        const auto status = index.data(SidebarItemModel::StatusSymbolRole).toString();
        if (!status.isEmpty()) {
            const bool warning = status.startsWith("exclamation");
            const auto colour =
                warning ? QColor::fromHsl(30, 170, palette.color(QPalette::Window).lightness() < 128 ? 165 : 105)
                        : palette.color(QPalette::PlaceholderText);
            symbolIcon(status.toStdString(), colour)
                .paint(painter, QRect(option.rect.right() - 20, option.rect.center().y() - 8, 16, 16));
        }
        auto bold = option.font;
        bold.setWeight(QFont::DemiBold);
        painter->setFont(bold);
        painter->setPen(
            palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::WindowText));
        const QFontMetrics boldMetrics(bold);
        painter->drawText(textRect.adjusted(0, 0, 0, -textRect.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                          boldMetrics.elidedText(title, Qt::ElideRight, textRect.width()));
        auto caption = option.font;
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        painter->setFont(caption);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        painter->drawText(textRect.adjusted(0, textRect.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(caption).elidedText(index.data(SidebarItemModel::SubtitleRole).toString(),
                                                           Qt::ElideRight, textRect.width()));
        painter->restore();
    }
};

QToolButton* barButton(const char* symbol, const char* help, const char* accessible, const char* identifier) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, QApplication::palette().color(QPalette::ButtonText)));
    button->setToolTip(sidebarText(help));
    button->setAccessibleName(sidebarText(accessible));
    button->setObjectName(identifier);
    return button;
}

} // namespace

SidebarView::SidebarView(viewmodels::SidebarModel& sidebar, std::shared_ptr<store::ObjectContext> viewContext,
                         asio::any_io_executor mainExecutor, QWidget* parent)
    : QWidget(parent), sidebar_(sidebar), viewContext_(std::move(viewContext)), mainExecutor_(std::move(mainExecutor)),
      tree_(new QTreeView), items_(new SidebarItemModel(sidebar, this)) {
    setObjectName("sidebar");
    tree_->setObjectName("sidebar.list");
    tree_->setAccessibleName(sidebarText("Mailboxes"));
    tree_->setModel(items_);
    tree_->setHeaderHidden(true);
    tree_->setItemDelegate(new SidebarDelegate(tree_));
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setUniformRowHeights(false);
    tree_->setAnimated(!prefersReducedMotion());

    auto* bar = new QWidget;
    bar->setObjectName("sidebarBar");
    bar->setBackgroundRole(QPalette::Window);
    bar->setAutoFillBackground(true);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setSpacing(16);
    auto* add = barButton("plus.circle", "Add Account", "Add account", "sidebar.addAccount");
    auto* keys = barButton("key", "Encryption Keys", "Open Key Manager", "sidebar.keyManager");
    auto* contacts = barButton("person.2", "Contacts", "Open Contacts", "sidebar.contacts");
    auto* settings = barButton("gearshape", "Settings", "Open Settings", "sidebar.settings");
    barLayout->addWidget(add);
    barLayout->addWidget(keys);
    barLayout->addWidget(contacts);
    barLayout->addStretch();
    barLayout->addWidget(settings);
    connect(add, &QToolButton::clicked, &sidebar_, &viewmodels::SidebarModel::requestAccountSetup);
    connect(keys, &QToolButton::clicked, this, &SidebarView::keyManagerRequested);
    connect(contacts, &QToolButton::clicked, this, &SidebarView::contactsRequested);
    connect(settings, &QToolButton::clicked, this, &SidebarView::settingsRequested);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tree_, 1);
    layout->addWidget(divider);
    layout->addWidget(bar);

    connect(items_, &QAbstractItemModel::modelReset, this, [this] {
        applyFolding();
        applySelection();
    });
    connect(&sidebar_, &viewmodels::SidebarModel::selectionChanged, this, &SidebarView::applySelection);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (syncing_) return;
        const auto* row = items_->row(current);
        if (row && row->tag) sidebar_.select(row->tag);
    });
    const auto folded = [this](const QModelIndex& index, bool collapsed) {
        if (syncing_) return;
        const auto* row = items_->row(index);
        if (!row || row->foldKey.empty()) return;
        if (row->kind == Kind::account) {
            if (row->isCollapsed != collapsed && row->objectID) sidebar_.toggleAccountCollapsed(*row->objectID);
        } else {
            sidebar_.setContainerCollapsed(row->foldKey, collapsed);
        }
    };
    connect(tree_, &QTreeView::collapsed, this, [folded](const QModelIndex& index) { folded(index, true); });
    connect(tree_, &QTreeView::expanded, this, [folded](const QModelIndex& index) { folded(index, false); });
    // A header's button: clicked, or the header activated from the keyboard.
    tree_->viewport()->installEventFilter(this);
    connect(tree_, &QTreeView::activated, this, [this](const QModelIndex& index) { triggerAccessory(index); });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        showMenuAt(tree_->indexAt(position), tree_->viewport()->mapToGlobal(position));
    });

    connect(&sidebar_, &viewmodels::SidebarModel::mailboxEditorRequested, this, &SidebarView::openMailboxEditor);
    connect(&sidebar_, &viewmodels::SidebarModel::mailboxDeletionRequested, this, &SidebarView::confirmMailboxDeletion);
    connect(&sidebar_, &viewmodels::SidebarModel::smartFolderDeletionRequested, this,
            &SidebarView::confirmSmartFolderDeletion);
    connect(&sidebar_, &viewmodels::SidebarModel::smartMailboxEditorRequested, this,
            &SidebarView::openSmartMailboxEditor);

    applyFolding();
    applySelection();
}

SidebarView::~SidebarView() = default;

QRect SidebarView::accessoryRect(const QRect& rowRect) {
    return QRect(rowRect.right() - 22, rowRect.center().y() - 8, 16, 16);
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto position = mouse->position().toPoint();
        const auto index = tree_->indexAt(position);
        if (mouse->button() == Qt::LeftButton && index.isValid() &&
            accessoryRect(tree_->visualRect(index)).contains(position))
            return triggerAccessory(index);
    }
    return QWidget::eventFilter(watched, event);
}

bool SidebarView::triggerAccessory(const QModelIndex& index) {
    const auto* row = items_->row(index);
    if (!row || !row->accessory) return false;
    // The rows are rebuilt by what the action starts: act on a copy.
    const auto target = *row;
    sidebar_.perform(target.accessory->action, target);
    return true;
}

void SidebarView::applyFolding() {
    syncing_ = true;
    const auto walk = [this](const auto& self, const QModelIndex& parent) -> void {
        for (int i = 0; i < items_->rowCount(parent); ++i) {
            const auto index = items_->index(i, 0, parent);
            const auto* row = items_->row(index);
            if (row->children.empty()) continue;
            tree_->setExpanded(index, !row->isCollapsed);
            self(self, index);
        }
    };
    walk(walk, {});
    syncing_ = false;
}

void SidebarView::applySelection() {
    syncing_ = true;
    const auto& selection = sidebar_.selection();
    const auto index = selection ? items_->indexOf(*selection) : QModelIndex();
    if (index.isValid()) {
        tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        tree_->selectionModel()->clear();
    }
    syncing_ = false;
}

void SidebarView::showMenuAt(const QModelIndex& index, const QPoint& globalPosition) {
    const auto* row = items_->row(index);
    if (!row) return;
    const auto items = sidebar_.menu(*row);
    if (items.empty()) return;
    // The row may be rebuilt while the menu is open: act on a copy.
    const auto target = *row;
    auto* menu = new QMenu(this);
    menu->setObjectName("sidebarMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto colour = palette().color(QPalette::WindowText);
    for (const auto& item : items) {
        if (item.separatorBefore) menu->addSeparator();
        auto* action = menu->addAction(literalTitle(QString::fromStdString(item.title)));
        if (!item.symbol.empty()) action->setIcon(symbolIcon(item.symbol, colour));
        action->setEnabled(item.enabled);
        action->setData(static_cast<int>(item.action));
        connect(action, &QAction::triggered, this,
                [this, target, which = item.action] { sidebar_.perform(which, target); });
    }
    menu->popup(globalPosition);
}

void SidebarView::openMailboxEditor() {
    if (!sidebar_.mailboxEditorRequest) return;
    const auto request = *std::exchange(sidebar_.mailboxEditorRequest, std::nullopt);
    auto model = std::make_unique<viewmodels::MailboxNameEditorModel>(request.title(), request.initialName(),
                                                                      request.actionTitle(), request.delimiter(),
                                                                      sidebar_.editorAction(request), mainExecutor_);
    auto* sheet = new MailboxNameEditorSheet(std::move(model), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void SidebarView::confirmMailboxDeletion() {
    if (!sidebar_.mailboxPendingDeletion) return;
    const auto mailbox = *std::exchange(sidebar_.mailboxPendingDeletion, std::nullopt);
    const auto name = model::MailboxHierarchy::leafDisplayName(mailbox.path(), mailbox.delimiter(), mailbox.name());
    auto* box = new QMessageBox(QMessageBox::Warning, sidebarText("Delete Mailbox?"),
                                QString::fromStdString(viewmodels::SidebarModel::mailboxDeletionMessage(mailbox)),
                                QMessageBox::NoButton, window());
    box->setObjectName("mailboxDeletion");
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* remove =
        box->addButton(literalTitle(QString::fromStdString(viewmodels::SidebarModel::deleteButtonTitle(name))),
                       QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    connect(remove, &QPushButton::clicked, this, [this, mailbox] { sidebar_.deleteConfirmedMailbox(mailbox); });
    box->open();
}

void SidebarView::confirmSmartFolderDeletion() {
    if (!sidebar_.smartFolderPendingDeletion) return;
    const auto folder = *std::exchange(sidebar_.smartFolderPendingDeletion, std::nullopt);
    auto* box = new QMessageBox(QMessageBox::Warning, sidebarText("Delete Smart Mailbox?"),
                                sidebarText("This deletes the saved search. It does not delete any messages."),
                                QMessageBox::NoButton, window());
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* remove = box->addButton(
        literalTitle(QString::fromStdString(viewmodels::SidebarModel::deleteButtonTitle(folder.displayName()))),
        QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    connect(remove, &QPushButton::clicked, this, [this, folder] { sidebar_.deleteConfirmedSmartFolder(folder); });
    box->open();
}

void SidebarView::openSmartMailboxEditor() {
    auto model = std::make_unique<viewmodels::SmartMailboxEditorModel>(
        viewContext_, std::exchange(sidebar_.editingSmartFolder, std::nullopt));
    auto* dialog = new SmartMailboxEditorDialog(std::move(model), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, &sidebar_, &viewmodels::SidebarModel::reload);
    dialog->open();
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_SidebarView.cpp"
