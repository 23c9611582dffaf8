#include "varek/ui/ColourScheme.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace varek::ui {

namespace {

constexpr const char* schemeProperty = "varekColourScheme";

// Sheets, alerts and menus are windows of their own and take the desktop's
// palette, not their parent's; each one is given its owner's scheme as it is
// polished, just before it first shows.
class OwnedWindowColours : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Polish || !object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        if (!widget->isWindow()) return false;
        for (auto* owner = widget->parentWidget(); owner; owner = owner->parentWidget()) {
            if (owner->property(schemeProperty).toInt() == static_cast<int>(ColourScheme::dark)) {
                widget->setPalette(darkPalette());
                break;
            }
        }
        return false;
    }
};

void followOwnedWindows() {
    static QPointer<OwnedWindowColours> installed;
    if (installed || !qApp) return;
    installed = new OwnedWindowColours(qApp);
    qApp->installEventFilter(installed);
}

} // namespace

QPalette darkPalette() {
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    const QColor text(230, 230, 232);
    const QColor dimmed(128, 128, 132);
    const QColor accent(64, 128, 230);
    QPalette palette(window);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, dimmed);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, accent.lighter(130));
        palette.setColor(group, QPalette::LinkVisited, accent.lighter(110));
        palette.setColor(group, QPalette::Light, window.lighter(150));
        palette.setColor(group, QPalette::Midlight, window.lighter(125));
        // Mid fills the unread badges, whose digits take the base colour.
        palette.setColor(group, QPalette::Mid, QColor(140, 140, 146));
        palette.setColor(group, QPalette::Dark, window.darker(150));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(80, 80, 86));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText,
                            QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, dimmed.darker(120));
    for (const auto role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase})
        palette.setColor(QPalette::Disabled, role, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 74));
    return palette;
}

void applyColourScheme(QWidget& content, ColourScheme scheme) {
    if (scheme == ColourScheme::system) return;
    content.setProperty(schemeProperty, static_cast<int>(scheme));
    content.setPalette(darkPalette());
    followOwnedWindows();
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

} // namespace varek::ui
