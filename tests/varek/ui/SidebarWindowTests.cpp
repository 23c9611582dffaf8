// The main window over an in-memory store: welcome, three columns with the
// sidebar, folding, the sheets and the database error view, each kept as a
// screenshot in the build folder.
#include "varek/ui/MainWindow.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/platform/UserDefaults.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/ui/ColourScheme.h"
#include "varek/ui/DatabaseErrorView.h"
#include "varek/ui/QtMainExecutor.h"
#include "varek/ui/SceneWindows.h"
#include "varek/ui/SidebarItemModel.h"
#include "varek/ui/SidebarView.h"
#include "varek/viewmodels/SidebarModel.h"
#include "varek/viewmodels/StoreChangeFeed.h"

#include "QtTestApplication.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace varek;

namespace {

void saveShot(QWidget& widget, const char* name) {
    const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    // Pending layout requests first, so the shot shows the settled window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((shots / name).string()))) << name;
}

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("varek-window-" + store::Uuid::random().toUpperString());
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        defaults_ = std::make_shared<platform::UserDefaults>(folder_ / "defaults.json");
        foundation::MainExecutor::install(ui::QtMainExecutor(qApp, &executionContext_));
        store::StoreOptions options;
        options.inMemory = true;
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context_ = store_->newContext(store::ContextOptions("main", foundation::MainExecutor::get()));
        feed_ = std::make_unique<viewmodels::StoreChangeFeed>(context_, foundation::MainExecutor::get());
    }
    void TearDown() override {
        window_.reset();
        feed_.reset();
        pool_.join();
        // What the pool handed back, and the widgets' deferred deletes, run
        // before the executor they were queued on goes.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        foundation::MainExecutor::uninstall();
        fs::remove_all(folder_);
    }

    ui::MainWindow& open(std::optional<std::string> storeError = std::nullopt) {
        ui::MainWindow::Dependencies dependencies;
        dependencies.state = &state_;
        dependencies.storeError = storeError;
        if (!storeError) dependencies.viewContext = context_;
        dependencies.defaults = defaults_;
        dependencies.storeChanges = feed_.get();
        dependencies.mainExecutor = foundation::MainExecutor::get();
        dependencies.blockingExecutor = pool_.get_executor();
        dependencies.openWindow = [this](const std::string& id) { scenes_.open(id); };
        dependencies.colourScheme = scheme_;
        window_ = std::make_unique<ui::MainWindow>(std::move(dependencies));
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }

    model::EmailAccount account(const std::string& name, const std::string& address) {
        auto row = model::EmailAccount::insert(*context_);
        row.setDisplayName(name);
        row.setEmailAddress(address);
        row.setUsername(address);
        row.setImapHost("imap.example.com");
        row.setSmtpHost("smtp.example.com");
        row.setImapPort(993);
        row.setSmtpPort(587);
        row.setUseSSL(true);
        row.setIsEnabled(true);
        return row;
    }
    model::Mailbox mailbox(const model::EmailAccount& owner, const std::string& path, const std::string& role,
                           std::int64_t unread) {
        auto row = model::Mailbox::insert(*context_);
        row.setPath(path);
        row.setName(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
        row.setDelimiter("/");
        row.setSpecialUseRaw(role);
        row.setUnreadCount(unread);
        row.setAccount(owner);
        return row;
    }
    QModelIndex rowTitled(ui::SidebarItemModel& items, const QString& title, const QModelIndex& parent = {}) {
        for (int i = 0; i < items.rowCount(parent); ++i) {
            const auto index = items.index(i, 0, parent);
            if (index.data().toString() == title) return index;
            if (const auto found = rowTitled(items, title, index); found.isValid()) return found;
        }
        return {};
    }

    ui::testing::QtTestApplication app_;
    boost::asio::io_context executionContext_;
    boost::asio::thread_pool pool_{1};
    fs::path folder_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<store::PersistentStore> store_;
    std::shared_ptr<store::ObjectContext> context_;
    std::unique_ptr<viewmodels::StoreChangeFeed> feed_;
    viewmodels::AppState state_;
    ui::SceneWindows scenes_{std::nullopt, &state_};
    ui::ColourScheme scheme_ = ui::ColourScheme::system;
    std::unique_ptr<ui::MainWindow> window_;
};

// Whether most of the widget's picture is dark: what was painted, not only
// what the palette says.
bool paintedDark(QWidget& widget) {
    const auto picture = widget.grab().toImage();
    int dark = 0;
    int all = 0;
    for (int y = 0; y < picture.height(); y += 5) {
        for (int x = 0; x < picture.width(); x += 5, ++all)
            dark += QColor(picture.pixel(x, y)).lightness() < 128 ? 1 : 0;
    }
    return dark * 2 > all;
}

TEST_F(MainWindowFixture, WelcomeUntilAnAccountArrivesThenThreeColumnsWithTheInboxSelected) {
    auto& window = open();
    EXPECT_TRUE(window.showsWelcome());
    EXPECT_GE(window.minimumWidth(), 860);
    EXPECT_GE(window.minimumHeight(), 560);
    saveShot(window, "welcome.png");
    auto* add = window.findChild<QPushButton*>("welcome.addAccount");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_TRUE(window.accountSetupRequested());

    // Two accounts arrive through a save: the columns replace the welcome.
    auto work = account("<b>Work</b>", "me@work.example");
    auto inbox = mailbox(work, "INBOX", "inbox", 3);
    mailbox(work, "Sent", "sent", 0);
    mailbox(work, "Projects/2024/Q1/Reports", "", 2);
    mailbox(work, "Projects/2024/Q2", "", 0);
    auto home = account("Home", "me@home.example");
    mailbox(home, "INBOX", "inbox", 4);
    mailbox(home, "Trash", "trash", 0);
    context_->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.showsWelcome(); }, 10000));
    auto* sidebar = window.sidebar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->unifiedInboxUnreadCount() == 7; }, 10000));
    // The first account in name order is "<b>Work</b>": "<" sorts before "H".
    EXPECT_EQ(sidebar->selection(), viewmodels::SidebarSelection::mailbox(inbox.id()));
    EXPECT_EQ(window.searchField()->placeholderText(), "Search INBOX");

    auto& items = *window.sidebarView()->itemModel();
    const auto workRow = rowTitled(items, "<b>Work</b>");
    ASSERT_TRUE(workRow.isValid()) << "names are shown as the plain text they are";
    EXPECT_EQ(items.data(rowTitled(items, "Unified Inbox"), ui::SidebarItemModel::BadgeRole).toLongLong(), 7);
    auto* tree = window.sidebarView()->tree();
    EXPECT_TRUE(tree->selectionModel()->isSelected(rowTitled(items, "INBOX", workRow)));
    tree->expandAll();
    saveShot(window, "three-columns.png");

    // Reading shortcuts stand down while the search field has the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tree->setFocus();
    EXPECT_TRUE(window.acceptsReadingShortcuts());
    window.searchField()->setFocus();
    EXPECT_FALSE(window.acceptsReadingShortcuts());

    // Folding a deep group is kept in the defaults; unfolding forgets it.
    const auto year = rowTitled(items, "2024");
    ASSERT_TRUE(year.isValid());
    tree->collapse(year);
    const auto key = work.id().toUpperString() + ":/:Projects/2024";
    EXPECT_TRUE(sidebar->collapsedContainerKeys().contains(key));
    EXPECT_EQ(defaults_->object(viewmodels::SidebarModel::collapsedContainersKey), nlohmann::json::array({key}));
    EXPECT_FALSE(tree->isExpanded(rowTitled(items, "2024"))) << "still folded after the rows were rebuilt";
    saveShot(*window.sidebarView(), "tree-folded.png");
    tree->expand(rowTitled(items, "2024"));
    EXPECT_TRUE(sidebar->collapsedContainerKeys().empty());
    saveShot(*window.sidebarView(), "tree-unfolded.png");

    // Clicking the other inbox selects it in the shared state.
    const auto homeInbox = rowTitled(items, "INBOX", rowTitled(items, "Home"));
    tree->setCurrentIndex(homeInbox);
    ASSERT_TRUE(state_.selectedAccount());
    EXPECT_EQ(state_.selectedAccount()->displayName(), "Home");

    // The last account goes: the welcome comes back.
    context_->deleteObject(work.object());
    context_->deleteObject(home.object());
    context_->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.showsWelcome(); }, 10000));
}

TEST_F(MainWindowFixture, NameSheetShowsARefusedNameAndSmartEditorOpens) {
    auto work = account("Work", "me@work.example");
    mailbox(work, "INBOX", "inbox", 0);
    auto projects = mailbox(work, "Projects", "", 0);
    mailbox(work, "R&D <i>x", "", 0);
    context_->save();
    auto& window = open();
    ASSERT_FALSE(window.showsWelcome());

    auto& items = *window.sidebarView()->itemModel();
    const auto* row = items.row(rowTitled(items, "Projects"));
    ASSERT_NE(row, nullptr);
    window.sidebar()->perform(viewmodels::SidebarAction::rename, *row);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window.findChild<QDialog*>("mailboxNameEditor")); }, 5000));
    auto* field = sheet->findChild<QLineEdit*>("mailboxName");
    EXPECT_EQ(field->text(), "Projects");
    field->clear();
    QTest::keyClicks(field, "Old/New");
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    auto* error = sheet->findChild<QLabel*>("mailboxNameError");
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Enter a mailbox name without hierarchy separators or control characters.");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(projects.name(), "Projects") << "nothing was sent or changed";
    saveShot(*sheet, "name-sheet-error.png");
    sheet->reject();

    // A server's name is shown as written: as a tooltip, and as the title of
    // the button that deletes it ("&" marks no shortcut key).
    const auto odd = rowTitled(items, "R&D <i>x");
    ASSERT_TRUE(odd.isValid());
    QTextDocument tip;
    tip.setHtml(odd.data(Qt::ToolTipRole).toString());
    EXPECT_EQ(tip.toPlainText(), "R&D <i>x");
    window.sidebar()->perform(viewmodels::SidebarAction::deleteMailbox, *items.row(odd));
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (confirmation = window.findChild<QMessageBox*>("mailboxDeletion")); }, 5000));
    const auto buttons = confirmation->buttons();
    const auto remove = std::find_if(buttons.begin(), buttons.end(), [&](QAbstractButton* button) {
        return confirmation->buttonRole(button) == QMessageBox::DestructiveRole;
    });
    ASSERT_NE(remove, buttons.end());
    EXPECT_EQ((*remove)->text(), QString::fromUtf8("Delete \u201cR&&D <i>x\u201d"));
    EXPECT_TRUE(QKeySequence::mnemonic((*remove)->text()).isEmpty());
    confirmation->reject();

    // An error shows in every window that applies the alert; a newer one
    // replaces it, and closing clears it.
    // The main window is in the same registry, by its identifier, but is
    // not the registry's to end.
    scenes_.registerMainWindow(&window);
    EXPECT_EQ(scenes_.open(ui::SceneWindows::main), &window);
    auto* keys = scenes_.open(ui::SceneWindows::keyManager);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->windowTitle(), "Key Manager");
    state_.presentError("First", "one");
    state_.presentError("Mailbox Not Deleted", "<b>refused</b>");
    const auto shown = [](QWidget* owner) {
        QList<QMessageBox*> visible;
        for (auto* box : owner->findChildren<QMessageBox*>("appErrorAlert"))
            if (box->isVisible()) visible.push_back(box);
        return visible;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(keys).size() == 1; }, 5000));
    auto* alert = shown(keys).front();
    EXPECT_EQ(alert->text(), "<b>refused</b>");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown(&window).size(), 1) << "the first one was replaced";
    saveShot(*alert, "error-alert.png");
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(state_.presentedError());
    keys->close();

    // The Smart Mailboxes header's button opens an empty editor.
    auto* tree = window.sidebarView()->tree();
    const auto header = rowTitled(items, "Smart Mailboxes");
    ASSERT_TRUE(header.isValid());
    EXPECT_EQ(header.data(Qt::ToolTipRole).toString(), "New Smart Mailbox");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      ui::SidebarView::accessoryRect(tree->visualRect(header)).center());
    QDialog* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = window.findChild<QDialog*>("smartMailboxEditor")); }, 5000));
    EXPECT_EQ(editor->findChild<QLabel*>("smartMailboxValidation")->text(), "Enter a smart mailbox name.");
    saveShot(*editor, "smart-editor.png");
    editor->reject();
}

TEST_F(MainWindowFixture, DatabaseErrorInTheMainAndSettingsWindowsCopiesTheDescription) {
    ui::SceneWindows scenes("file is not a database");
    auto& window = open("file is not a database");
    auto* view = window.findChild<ui::DatabaseErrorView*>("databaseError");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<QLabel*>("technicalDetails")->text(), "file is not a database");
    saveShot(window, "database-error-main.png");

    auto* settings = scenes.open(ui::SceneWindows::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->size(), QSize(1100, 700));
    auto* settingsView = settings->findChild<ui::DatabaseErrorView*>("databaseError");
    ASSERT_NE(settingsView, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    saveShot(*settings, "database-error-settings.png");
    EXPECT_EQ(scenes.open(ui::SceneWindows::settings), settings) << "one window per identifier";

    QApplication::clipboard()->setText("earlier");
    QTest::mouseClick(settingsView->findChild<QPushButton*>("copyDetails"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "file is not a database");
}

TEST_F(MainWindowFixture, DarkSchemeColoursEveryContentButTheDatabaseErrorView) {
    auto work = account("Work", "me@work.example");
    mailbox(work, "INBOX", "inbox", 2);
    context_->save();
    scheme_ = ui::ColourScheme::dark;
    auto& window = open();
    ASSERT_FALSE(window.showsWelcome());
    EXPECT_TRUE(ui::isDark(window.palette()));
    EXPECT_TRUE(paintedDark(*window.readerPane()));
    EXPECT_LT(window.sidebarView()->tree()->palette().color(QPalette::Base).lightness(), 128);
    saveShot(window, "dark-three-columns.png");

    // An alert is a window of its own, and dark too.
    state_.presentError("Mailbox Not Deleted", "refused");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = window.findChild<QMessageBox*>("appErrorAlert")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }, 5000));
    EXPECT_TRUE(ui::isDark(alert->palette()));
    saveShot(*alert, "dark-error-alert.png");
    alert->button(QMessageBox::Ok)->click();

    ui::SceneWindows scenes(std::nullopt, &state_, ui::ColourScheme::dark);
    auto* settings = scenes.open(ui::SceneWindows::settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_TRUE(paintedDark(*settings));

    // The database error view keeps the desktop's palette, in every window.
    const auto desktop = QApplication::palette().color(QPalette::Window);
    ASSERT_FALSE(ui::isDark(QApplication::palette())) << "the test needs a light desktop palette";
    ui::SceneWindows failed("file is not a database", nullptr, ui::ColourScheme::dark);
    auto* keys = failed.open(ui::SceneWindows::keyManager);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(keys));
    EXPECT_EQ(keys->findChild<ui::DatabaseErrorView*>("databaseError")->palette().color(QPalette::Window), desktop);
    EXPECT_FALSE(paintedDark(*keys));
    window_.reset();
    auto& failedMain = open("file is not a database");
    EXPECT_EQ(failedMain.findChild<ui::DatabaseErrorView*>("databaseError")->palette().color(QPalette::Window),
              desktop);
    saveShot(failedMain, "dark-run-database-error.png");
}

} // namespace
