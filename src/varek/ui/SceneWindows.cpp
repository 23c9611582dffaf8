#include "varek/ui/SceneWindows.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AppErrorAlert.h"
#include "varek/ui/DatabaseErrorView.h"

#include <QLabel>

namespace varek::ui {

namespace {

QString text(const char* english) { return QString::fromStdString(foundation::Localization::text(english, english)); }

} // namespace

SceneWindows::~SceneWindows() {
    for (auto& [key, window] : windows_)
        delete window.data();
}

namespace {

QMainWindow* bringForward(QMainWindow* window) {
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return window;
}

} // namespace

QMainWindow* SceneWindows::window(const std::string& key) const {
    if (key == main) return mainWindow_.data();
    const auto found = windows_.find(key);
    return found == windows_.end() ? nullptr : found->second.data();
}

QMainWindow* SceneWindows::make(const std::string& key, const QString& title, QSize size, const QString& objectName) {
    if (auto* existing = window(key)) return bringForward(existing);
    auto* created = new QMainWindow;
    created->setObjectName(objectName);
    created->setWindowTitle(title);
    created->setAttribute(Qt::WA_DeleteOnClose);
    if (storeError_) {
        created->setCentralWidget(new DatabaseErrorView(viewmodels::DatabaseErrorModel{storeError_}));
    } else {
        // The window's own content arrives with its feature; until then it
        // opens empty, under its title.
        auto* placeholder = new QLabel;
        placeholder->setTextFormat(Qt::PlainText);
        created->setCentralWidget(placeholder);
        applyColourScheme(*created, scheme_);
    }
    // The database error view stands alone; content windows show the
    // application's errors like the main window.
    if (state_ && !storeError_) new AppErrorAlert(*state_, created);
    created->resize(size);
    windows_[key] = created;
    created->show();
    return created;
}

QMainWindow* SceneWindows::open(const std::string& identifier) {
    if (identifier == main) return bringForward(mainWindow_.data());
    if (identifier == keyManager) return make(identifier, text("Key Manager"), {800, 600}, "keyManagerWindow");
    if (identifier == contacts) return make(identifier, text("Contacts"), {900, 600}, "contactsWindow");
    if (identifier == settings) return make(identifier, text("Settings"), {1100, 700}, "settingsWindow");
    return nullptr;
}

QMainWindow* SceneWindows::openCompose(const model::ComposeRequest& request) {
    return make("compose:" + request.encoded(), text("Compose"), {680, 560}, "composeWindow");
}

} // namespace varek::ui
