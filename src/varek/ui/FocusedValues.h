#pragma once
// Values that views hand to the menu bar's commands while they hold the
// keyboard focus: the message list offers its reading navigation, a compose
// window its save and send actions. A view publishes a value under a key;
// the commands read the value that the active window's focused widget sees,
// looking from that widget outwards, so the innermost publisher wins.
//
// A value published for the focus is seen only while the focus lies in its
// view (the view itself or a child); one published for the window is seen
// while its window is the active one, wherever the focus is inside it.
// `changed` fires whenever what the commands could read may differ: the focus
// moved, or a value was published or withdrawn.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <any>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varek::ui {

// The name of a focused value and the type it carries.
template <class T>
struct FocusedValueKey {
    const char* name;
};

class FocusedValues : public QObject {
    Q_OBJECT

public:
    enum class Scope { focus, window };

    // Follows the focus of the running QApplication.
    explicit FocusedValues(QObject* parent = nullptr);

    // Replaces what `view` published under that key; withdrawn when the view
    // goes.
    template <class T>
    void publish(QWidget* view, const FocusedValueKey<T>& key, T value, Scope scope = Scope::focus) {
        store(view, key.name, std::any(std::move(value)), scope);
    }
    template <class T>
    void withdraw(QWidget* view, const FocusedValueKey<T>& key) {
        remove(view, key.name);
    }

    // What the active window's focus sees under the key, if anything.
    template <class T>
    std::optional<T> value(const FocusedValueKey<T>& key) const {
        const std::any* found = lookup(key.name);
        if (!found) return std::nullopt;
        if (const T* typed = std::any_cast<T>(found)) return *typed;
        return std::nullopt;
    }

signals:
    void changed();

private:
    struct Publication {
        QPointer<QWidget> view;
        Scope scope;
        std::any value;
    };

    void store(QWidget* view, const std::string& key, std::any value, Scope scope);
    void remove(QWidget* view, const std::string& key);
    void forget(QObject* view);
    const std::any* lookup(const std::string& key) const;

    std::map<std::string, std::vector<Publication>> publications_;
};

} // namespace varek::ui
