#include "varek/ui/MessageRowDelegate.h"

#include "varek/ui/FormStyle.h"
#include "varek/ui/PlainText.h"
#include "varek/ui/SymbolIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <vector>

namespace varek::ui {

namespace {

using viewmodels::MessageRowPresentation;
using viewmodels::RowDraftBadge;
using viewmodels::RowTextRole;
using viewmodels::SecurityBadgeTint;

// The list's own space left and right of every row.
constexpr int rowSideInset = 10;
constexpr int dotSize = 6;
constexpr int dotGap = 10;
constexpr int lineGap = 4;
constexpr int titleItemGap = 8;
constexpr int indicatorGap = 6;
constexpr int securityBadgeGap = 4;
constexpr int capsuleInsetX = 6;
constexpr int capsuleInsetY = 2;

struct RowFonts {
    QFont title, titleBold, line, lineMedium, caption, caption2, caption2Bold;

    explicit RowFonts(const QStyleOptionViewItem& option) {
        const auto styled = [&](TextStyle style) {
            return option.widget ? styledFont(*option.widget, style) : option.font;
        };
        title = styled(TextStyle::subheadline);
        titleBold = title;
        titleBold.setWeight(QFont::DemiBold);
        line = styled(TextStyle::callout);
        lineMedium = line;
        lineMedium.setWeight(QFont::Medium);
        caption = styled(TextStyle::caption);
        caption2 = caption;
        caption2.setPointSizeF(caption.pointSizeF() * 0.92);
        caption2Bold = caption2;
        caption2Bold.setWeight(QFont::DemiBold);
    }
};

// The colours of one row: selected rows take the selection's text colour,
// in the key window the active one, elsewhere the inactive one.
struct RowColours {
    bool selected;
    QColor selectedText, primary, secondary, tertiary, accent;
    QPalette palette;

    explicit RowColours(const QStyleOptionViewItem& option)
        : selected(option.state & QStyle::State_Selected), palette(option.palette) {
        const auto group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        selectedText = palette.color(group, QPalette::HighlightedText);
        accent = palette.color(QPalette::Active, QPalette::Highlight);
        if (selected) {
            primary = selectedText;
            secondary = withAlpha(selectedText, 0.85);
            tertiary = withAlpha(selectedText, 0.7);
        } else {
            primary = palette.color(QPalette::Text);
            secondary = palette.color(QPalette::PlaceholderText);
            tertiary = withAlpha(palette.color(QPalette::Text), 0.3);
        }
    }
    static QColor withAlpha(QColor colour, qreal alpha) {
        colour.setAlphaF(colour.alphaF() * alpha);
        return colour;
    }
    QColor role(RowTextRole role) const {
        switch (role) {
        case RowTextRole::primary: return primary;
        case RowTextRole::secondary: return secondary;
        case RowTextRole::tertiary: return tertiary;
        }
        return primary;
    }
    QColor tint(SecurityBadgeTint tint) const {
        if (selected) return selectedText;
        switch (tint) {
        case SecurityBadgeTint::secondary: return secondary;
        case SecurityBadgeTint::orange: return hueColour(Hue::orange, palette);
        case SecurityBadgeTint::green: return hueColour(Hue::green, palette);
        case SecurityBadgeTint::blue: return hueColour(Hue::blue, palette);
        case SecurityBadgeTint::red: return hueColour(Hue::red, palette);
        }
        return secondary;
    }
    QColor orange() const { return hueColour(Hue::orange, palette); }
};

// Where each part of a row goes; shared by painting and tooltips.
struct RowGeometry {
    QRect dot;
    QRect title;
    QRect capsule; // the count capsule or the draft badge
    std::vector<QRect> securityBadges;
    QRect paperclip;
    QRect date;
    QRect flag;
    QRect secondLine;
    QRect preview;
};

int lineHeight(const QFont& font) { return QFontMetrics(font).height(); }

int contentHeight(const RowFonts& fonts) {
    return lineHeight(fonts.title) + lineGap + lineHeight(fonts.line) + lineGap +
           2 * QFontMetrics(fonts.caption).lineSpacing();
}

QString oneLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    for (QChar& c : line) {
        if (c == '\n' || c == '\r' || c == '\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = ' ';
    }
    return line;
}

RowGeometry layoutRow(const QStyleOptionViewItem& option, const MessageRowPresentation& row, const RowFonts& fonts) {
    RowGeometry g;
    const QRect area = option.rect.adjusted(rowSideInset, row.verticalInset(), -rowSideInset, -row.verticalInset());
    g.dot = QRect(area.left(), area.top() + 6, dotSize, dotSize);
    const int left = g.dot.right() + 1 + dotGap;
    int right = area.right() + 1;

    // Title line, from the trailing end.
    const int titleHeight = lineHeight(fonts.title);
    const QRect titleLine(left, area.top(), right - left, titleHeight);
    const int iconSize = lineHeight(fonts.caption);
    const int iconTop = titleLine.center().y() - iconSize / 2 + 1;
    if (!row.dateText.empty()) {
        const int width = QFontMetrics(fonts.caption).horizontalAdvance(QString::fromStdString(row.dateText));
        g.date = QRect(right - width, titleLine.top(), width, titleHeight);
        right = g.date.left() - indicatorGap;
    }
    if (row.hasAttachments) {
        g.paperclip = QRect(right - iconSize, iconTop, iconSize, iconSize);
        right = g.paperclip.left() - indicatorGap;
    }
    if (row.security) {
        const auto& badges = row.security->badges;
        std::vector<QRect> rects(badges.size());
        for (std::size_t i = badges.size(); i-- > 0;) {
            rects[i] = QRect(right - iconSize, iconTop, iconSize, iconSize);
            right = rects[i].left() - (i == 0 ? indicatorGap : securityBadgeGap);
        }
        g.securityBadges = std::move(rects);
    }
    right -= titleItemGap - indicatorGap; // the spacer's least width
    const QString capsuleText =
        QString::fromStdString(row.kind == MessageRowPresentation::Kind::thread ? row.countText : row.draftBadgeText);
    const QFontMetrics titleMetrics(row.titleIsSemibold ? fonts.titleBold : fonts.title);
    const int titleWidth = titleMetrics.horizontalAdvance(QString::fromStdString(row.title));
    int titleRight = right;
    if (!capsuleText.isEmpty()) {
        const bool padded =
            row.kind == MessageRowPresentation::Kind::thread || row.draftBadge == RowDraftBadge::serverDraft;
        const QFontMetrics metrics(fonts.caption2Bold);
        const int width = metrics.horizontalAdvance(capsuleText) + (padded ? 2 * capsuleInsetX : 0);
        const int height = metrics.height() + (padded ? 2 * capsuleInsetY : 0);
        const int x = std::min(left + titleWidth + titleItemGap, right - width);
        g.capsule = QRect(x, titleLine.center().y() - height / 2 + 1, width, height);
        titleRight = g.capsule.left() - titleItemGap;
    }
    // Elided only when the items after it leave too little room.
    g.title = QRect(left, titleLine.top(), std::max(0, titleRight - left), titleHeight);

    // Second line.
    const int secondTop = titleLine.bottom() + 1 + lineGap;
    const int secondHeight = lineHeight(fonts.line);
    int secondLeft = left;
    if (row.isFlagged) {
        g.flag = QRect(left, secondTop + secondHeight / 2 - iconSize / 2, iconSize, iconSize);
        secondLeft = g.flag.right() + 1 + indicatorGap;
    }
    g.secondLine = QRect(secondLeft, secondTop, area.right() + 1 - secondLeft, secondHeight);

    // Preview.
    const int previewTop = g.secondLine.bottom() + 1 + lineGap;
    g.preview = QRect(left, previewTop, area.right() + 1 - left, 2 * QFontMetrics(fonts.caption).lineSpacing());
    return g;
}

void drawLine(QPainter& painter, const QRect& rect, const QFont& font, const QColor& colour, const QString& text) {
    painter.setFont(font);
    painter.setPen(colour);
    // Elided only when it does not fit: eliding a text to its own advance
    // can already cut it.
    const QFontMetrics metrics(font);
    const QString shown =
        metrics.horizontalAdvance(text) <= rect.width() ? text : metrics.elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Two lines at most: the first breaks where the text layout breaks it, the
// second takes the rest and is elided.
void drawPreview(QPainter& painter, const QRect& rect, const QFont& font, const QColor& colour, const QString& text) {
    if (text.isEmpty() || rect.width() <= 0) return;
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(rect.width());
    const int breakAt = first.textStart() + first.textLength();
    layout.endLayout();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(colour);
    const int spacing = metrics.lineSpacing();
    const QRect top(rect.left(), rect.top(), rect.width(), spacing);
    painter.drawText(top, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.left(breakAt));
    const QString rest = text.mid(breakAt).trimmed();
    if (rest.isEmpty()) return;
    painter.drawText(top.translated(0, spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(rest, Qt::ElideRight, rect.width()));
}

void drawCapsule(QPainter& painter, const QRect& rect, const QColor& fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
}

// Symbols are drawn in an opaque colour; a dimmed role's alpha becomes
// the painter's opacity instead.
void paintSymbol(QPainter& painter, std::string_view name, QColor colour, const QRect& rect) {
    painter.save();
    painter.setOpacity(painter.opacity() * colour.alphaF());
    colour.setAlphaF(1.0);
    symbolIcon(name, colour).paint(&painter, rect);
    painter.restore();
}

std::optional<MessageRowPresentation> presentationAt(const QModelIndex& index) {
    const QVariant value = index.data(MessageRowPresentationRole);
    if (!value.canConvert<MessageRowPresentation>()) return std::nullopt;
    return value.value<MessageRowPresentation>();
}

} // namespace

QVariant messageRowData(const MessageRowPresentation& row, int role) {
    switch (role) {
    case MessageRowPresentationRole: return QVariant::fromValue(row);
    case Qt::DisplayRole: return QString::fromStdString(row.title);
    case Qt::AccessibleTextRole: return QString::fromStdString(row.accessibilityLabel);
    case Qt::AccessibleDescriptionRole: return QString::fromStdString(row.accessibilityHint);
    default: return {};
    }
}

int MessageRowDelegate::rowHeight(const QStyleOptionViewItem& option, model::MessageListDensity density) {
    MessageRowPresentation probe;
    probe.density = density;
    return contentHeight(RowFonts(option)) + 2 * probe.verticalInset();
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto row = presentationAt(index);
    if (!row) return QStyledItemDelegate::sizeHint(option, index);
    // No width of its own: a row spans the view, however narrow.
    return {0, rowHeight(option, row->density)};
}

void MessageRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto row = presentationAt(index);
    if (!row) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The background and selection as the style draws them, without text.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const auto* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const RowFonts fonts(option);
    const RowColours colours(option);
    const RowGeometry g = layoutRow(option, *row, fonts);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (row->isUnread) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colours.selected ? colours.selectedText : colours.accent);
        painter->drawEllipse(QRectF(g.dot));
    }
    drawLine(*painter, g.title, row->titleIsSemibold ? fonts.titleBold : fonts.title, colours.primary,
             oneLine(row->title));
    if (!g.capsule.isNull()) {
        const QString text = QString::fromStdString(
            row->kind == MessageRowPresentation::Kind::thread ? row->countText : row->draftBadgeText);
        QColor textColour;
        if (row->kind == MessageRowPresentation::Kind::thread) {
            drawCapsule(*painter, g.capsule,
                        RowColours::withAlpha(colours.palette.color(QPalette::PlaceholderText), 0.15));
            textColour = colours.secondary;
        } else if (row->draftBadge == RowDraftBadge::serverDraft) {
            drawCapsule(*painter, g.capsule, RowColours::withAlpha(colours.orange(), colours.selected ? 0.3 : 0.12));
            textColour = colours.selected ? QColor(Qt::white) : colours.orange();
        } else {
            textColour = colours.selected ? QColor(Qt::white) : colours.palette.color(QPalette::PlaceholderText);
        }
        painter->setFont(fonts.caption2Bold);
        painter->setPen(textColour);
        painter->drawText(g.capsule, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    if (row->security) {
        for (std::size_t i = 0; i < g.securityBadges.size(); ++i) {
            const auto& badge = row->security->badges[i];
            paintSymbol(*painter, badge.symbol, colours.tint(badge.tint), g.securityBadges[i]);
        }
    }
    if (!g.paperclip.isNull()) paintSymbol(*painter, "paperclip", colours.secondary, g.paperclip);
    if (!g.date.isNull()) {
        painter->setFont(fonts.caption);
        painter->setPen(colours.secondary);
        painter->drawText(g.date, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                          QString::fromStdString(row->dateText));
    }
    if (!g.flag.isNull()) {
        paintSymbol(*painter, "flag.fill", colours.selected ? colours.selectedText : colours.orange(), g.flag);
    }
    drawLine(*painter, g.secondLine, row->secondLineIsMedium ? fonts.lineMedium : fonts.line,
             colours.role(row->secondLineRole), oneLine(row->secondLine));
    drawPreview(*painter, g.preview, fonts.caption, colours.role(row->previewRole), oneLine(row->preview));
    painter->restore();
}

bool MessageRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const auto row = presentationAt(index);
    if (event && event->type() == QEvent::ToolTip && row && row->security) {
        const RowGeometry g = layoutRow(option, *row, RowFonts(option));
        for (std::size_t i = 0; i < g.securityBadges.size(); ++i) {
            if (g.securityBadges[i].contains(event->pos())) {
                QToolTip::showText(event->globalPos(),
                                   plainToolTip(QString::fromStdString(row->security->badges[i].toolTip)), view,
                                   g.securityBadges[i]);
                return true;
            }
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace varek::ui
