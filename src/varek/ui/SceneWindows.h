#pragma once
// The application's windows, each opened once per identifier ("main",
// "keymanager", "contacts", "settings") or per encoded compose request, with
// its title and size. The main window is made by the application and only
// registered here. While the store failed to load, each window shows the
// database error view instead of its content.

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
    static constexpr const char* main = "main";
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
    // Not owned: the application makes and ends the main window.
    void registerMainWindow(QMainWindow* window) { mainWindow_ = window; }

private:
    QMainWindow* make(const std::string& key, const QString& title, QSize size, const QString& objectName);

    std::optional<std::string> storeError_;
    viewmodels::AppState* state_;
    ColourScheme scheme_;
    QPointer<QMainWindow> mainWindow_;
    std::map<std::string, QPointer<QMainWindow>> windows_; // owned
};

} // namespace varek::ui
