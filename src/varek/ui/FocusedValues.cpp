#include "varek/ui/FocusedValues.h"

#include <QApplication>

#include <algorithm>

namespace varek::ui {

FocusedValues::FocusedValues(QObject* parent) : QObject(parent) {
    // A window that becomes active moves the focus too, so this one signal
    // also covers switching windows.
    connect(qApp, &QApplication::focusChanged, this, &FocusedValues::changed);
}

void FocusedValues::store(QWidget* view, const std::string& key, std::any value, Scope scope) {
    if (!view) return;
    auto& list = publications_[key];
    const auto existing =
        std::find_if(list.begin(), list.end(), [view](const Publication& entry) { return entry.view == view; });
    if (existing != list.end()) {
        existing->scope = scope;
        existing->value = std::move(value);
    } else {
        list.push_back(Publication{view, scope, std::move(value)});
        // Once per view: the connection is dropped with the view.
        connect(view, &QObject::destroyed, this, &FocusedValues::forget, Qt::UniqueConnection);
    }
    emit changed();
}

void FocusedValues::remove(QWidget* view, const std::string& key) {
    const auto found = publications_.find(key);
    if (found == publications_.end()) return;
    const auto removed = std::erase_if(found->second, [view](const Publication& entry) { return entry.view == view; });
    if (found->second.empty()) publications_.erase(found);
    if (removed > 0) emit changed();
}

void FocusedValues::forget(QObject* view) {
    // The view is half destroyed: only its address is compared. Its
    // QPointer has already gone null, so the null entries go as well.
    bool any = false;
    for (auto it = publications_.begin(); it != publications_.end();) {
        any |= std::erase_if(it->second, [view](const Publication& entry) {
                   return entry.view.isNull() || entry.view.data() == view;
               }) > 0;
        it = it->second.empty() ? publications_.erase(it) : std::next(it);
    }
    if (any) emit changed();
}

const std::any* FocusedValues::lookup(const std::string& key) const {
    const auto found = publications_.find(key);
    if (found == publications_.end()) return nullptr;
    QWidget* window = QApplication::activeWindow();
    if (!window) return nullptr;
    const auto publicationOf = [&](const QWidget* view) -> const Publication* {
        for (const auto& entry : found->second)
            if (entry.view == view) return &entry;
        return nullptr;
    };
    // From the focus outwards: the innermost view that published wins. A
    // window whose focus is nowhere (nothing focusable) is searched from the
    // window itself, which sees the window-wide values only.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInWindow = focus && focus->window() == window;
    for (QWidget* widget = focusInWindow ? focus : window; widget; widget = widget->parentWidget()) {
        if (const auto* entry = publicationOf(widget)) {
            if (entry->scope == Scope::window || focusInWindow) return &entry->value;
        }
        if (widget->isWindow()) break;
    }
    // Window-wide values of views off the focus path.
    for (const auto& entry : found->second)
        if (entry.scope == Scope::window && entry.view && entry.view->window() == window) return &entry.value;
    return nullptr;
}

} // namespace varek::ui
