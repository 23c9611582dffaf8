#pragma once
// The application's windows other than the main one, each opened once per
// identifier ("keymanager", "contacts", "settings") or per encoded compose
// request, with its title and size. While the store failed to load, each
// shows the database error view instead of its content.

#include "varek/model/compose/ComposeRequest.h"
#include "varek/ui/ColourScheme.h"
#include "varek/viewmodels/AppState.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <optional>
#include <string>

namespace varek::ui {

class SceneWindows {
public:
    static constexpr const char* keyManager = "keymanager";
    static constexpr const char* contacts = "contacts";
    static constexpr const char* settings = "settings";

    // `state`, when given, shows its errors in every window opened here;
    // `scheme` colours every content but the database error view.
    explicit SceneWindows(std::optional<std::string> storeError, viewmodels::AppState* state = nullptr,
                          ColourScheme scheme = ColourScheme::system)
        : storeError_(std::move(storeError)), state_(state), scheme_(scheme) {}
    ~SceneWindows();
    SceneWindows(const SceneWindows&) = delete;
    SceneWindows& operator=(const SceneWindows&) = delete;

    // Shows the window of that identifier, making it the first time.
    QMainWindow* open(const std::string& identifier);
    QMainWindow* openCompose(const model::ComposeRequest& request);
    QMainWindow* window(const std::string& key) const;

private:
    QMainWindow* make(const std::string& key, const QString& title, QSize size, const QString& objectName);

    std::optional<std::string> storeError_;
    viewmodels::AppState* state_;
    ColourScheme scheme_;
    std::map<std::string, QPointer<QMainWindow>> windows_;
};

} // namespace varek::ui
