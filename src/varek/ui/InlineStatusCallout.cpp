#include "varek/ui/InlineStatusCallout.h"

#include "varek/ui/FormStyle.h"
#include "varek/ui/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

constexpr int inset = 10;
constexpr qreal cornerRadius = 8;

} // namespace

InlineStatusCallout::InlineStatusCallout(Tone tone, const QString& text, QWidget* parent)
    : QWidget(parent), tone_(tone), icon_(new QLabel), text_(plainLabel(text, TextStyle::caption)) {
    setObjectName("inlineStatusCallout");
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    useSecondaryText(*text_);
    hideFromAccessibility(*icon_);
    // The icon sits a point lower so that it lines up with the first line.
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, 1, 0, 0);
    iconColumn->addWidget(icon_);
    iconColumn->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(8);
    layout->addLayout(iconColumn);
    layout->addWidget(text_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    readAsOneElement(*this);
    setAccessibleName(text);
    refreshIcon();
}

void InlineStatusCallout::setTone(Tone tone) {
    if (tone_ == tone) return;
    tone_ = tone;
    refreshIcon();
    update();
}

QString InlineStatusCallout::text() const { return text_->text(); }

void InlineStatusCallout::setText(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
}

void InlineStatusCallout::setSymbol(std::optional<std::string_view> symbol) {
    symbol_ = symbol;
    refreshIcon();
}

std::string_view InlineStatusCallout::symbolName(Tone tone) {
    switch (tone) {
    case Tone::info: return "info.circle";
    case Tone::warning: return "exclamationmark.triangle";
    case Tone::error: return "xmark.octagon";
    }
    return "info.circle";
}

QColor InlineStatusCallout::toneColour() const {
    switch (tone_) {
    case Tone::info: return hueColour(Hue::blue, palette());
    case Tone::warning: return hueColour(Hue::orange, palette());
    case Tone::error: return hueColour(Hue::red, palette());
    }
    return hueColour(Hue::blue, palette());
}

QColor InlineStatusCallout::backgroundColour() const {
    auto colour = toneColour();
    colour.setAlphaF(backgroundOpacity);
    return colour;
}

void InlineStatusCallout::refreshIcon() {
    const int size = QFontMetrics(text_->font()).height();
    icon_->setPixmap(symbolIcon(symbol_.value_or(symbolName(tone_)), toneColour()).pixmap(size, size));
    icon_->setFixedSize(size, size);
}

void InlineStatusCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, backgroundColour());
}

void InlineStatusCallout::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshIcon();
}

} // namespace varek::ui
