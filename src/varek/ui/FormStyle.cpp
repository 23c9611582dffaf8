#include "varek/ui/FormStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QWidget>

namespace varek::ui {

namespace {

constexpr const char* accessibleKindProperty = "varek.accessibleKind";
constexpr const char* accessibleValueProperty = "varek.accessibleValue";

enum class AccessibleKind { heading = 1, hidden = 2, single = 3 };

// A heading or a decorative label: Qt's own interface with another role,
// and for a decorative label the invisible state screen readers skip.
class RoleInterface : public QAccessibleWidget {
public:
    RoleInterface(QWidget* widget, QAccessible::Role role, bool hidden)
        : QAccessibleWidget(widget, role), hidden_(hidden) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        if (hidden_) state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(kind);
    }

private:
    bool hidden_;
};

// One element that keeps its children to itself.
class SingleElementInterface : public QAccessibleWidget {
public:
    explicit SingleElementInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return widget()->property(accessibleValueProperty).toString();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* formAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    switch (static_cast<AccessibleKind>(widget->property(accessibleKindProperty).toInt())) {
    case AccessibleKind::heading: return new RoleInterface(widget, QAccessible::Heading, false);
    case AccessibleKind::hidden: return new RoleInterface(widget, QAccessible::StaticText, true);
    case AccessibleKind::single: return new SingleElementInterface(widget);
    }
    return nullptr;
}

void setKind(QWidget& widget, AccessibleKind kind) {
    // Moved to the end of the list with every use: the last factory is asked
    // first, so ours answers before Qt's own one for a QLabel, even when a
    // new application object installed Qt's after ours.
    QAccessible::removeFactory(formAccessibleFactory);
    QAccessible::installFactory(formAccessibleFactory);
    widget.setProperty(accessibleKindProperty, static_cast<int>(kind));
}

} // namespace

QFont styledFont(const QWidget& widget, TextStyle style, bool semibold) {
    QFont font = widget.font();
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::title3: font.setPointSizeF(base * 1.4); break;
    case TextStyle::headline:
        font.setPointSizeF(base * 1.05);
        semibold = true;
        break;
    case TextStyle::subheadline: font.setPointSizeF(base * 0.95); break;
    case TextStyle::callout: font.setPointSizeF(base); break;
    case TextStyle::caption: font.setPointSizeF(base * 0.88); break;
    }
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

QLabel* plainLabel(const QString& text, TextStyle style, bool semibold, LabelRole role) {
    auto* label = new QLabel;
    // The role before the text: a text change already makes the interface.
    if (role == LabelRole::heading) markAsHeading(*label);
    if (role == LabelRole::decorative) hideFromAccessibility(*label);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(styledFont(*label, style, semibold));
    return label;
}

QProgressBar* busyIndicator(int width, int height) {
    auto* bar = new QProgressBar;
    hideFromAccessibility(*bar);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, height);
    return bar;
}

void showText(QLineEdit& field, const std::string& value) {
    const auto text = QString::fromStdString(value);
    if (field.text() != text) field.setText(text);
}

void useSecondaryText(QWidget& widget) { widget.setForegroundRole(QPalette::PlaceholderText); }

QColor hueColour(Hue hue, const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    const auto shade = [&](int h, int saturation) { return QColor::fromHsl(h, saturation, dark ? 165 : 105); };
    switch (hue) {
    case Hue::blue: return shade(212, 200);
    case Hue::green: return shade(130, 170);
    case Hue::orange: return shade(30, 200);
    case Hue::red: return shade(0, 170);
    }
    return palette.color(QPalette::WindowText);
}

void markAsHeading(QWidget& widget) { setKind(widget, AccessibleKind::heading); }

void hideFromAccessibility(QWidget& widget) { setKind(widget, AccessibleKind::hidden); }

void readAsOneElement(QWidget& widget, const QString& value) {
    setKind(widget, AccessibleKind::single);
    widget.setProperty(accessibleValueProperty, value);
}

} // namespace varek::ui
