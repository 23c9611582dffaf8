#pragma once
// The main window over an in-memory store, with its own defaults file, for
// the widget tests; each keeps its screenshots in the build folder.
#include "varek/foundation/MainExecutor.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/platform/UserDefaults.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/ui/ColourScheme.h"
#include "varek/ui/DatabaseErrorView.h"
#include "varek/ui/MainWindow.h"
#include "varek/ui/QtMainExecutor.h"
#include "varek/ui/SceneWindows.h"
#include "varek/ui/SidebarItemModel.h"
#include "varek/ui/SidebarView.h"
#include "varek/viewmodels/AccountSetupModel.h"
#include "varek/viewmodels/SidebarModel.h"
#include "varek/viewmodels/StoreChangeFeed.h"

#include "QtTestApplication.h"
#include "support/QtWaitSignal.h"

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

namespace varek::ui::testing {

namespace fs = std::filesystem;

inline void saveShot(QWidget& widget, const char* name) {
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
        // A user who has been through the onboarding; its own tests start
        // from an empty record.
        defaults_->set("onboarding.completedVersion", 1);
        foundation::MainExecutor::install(ui::QtMainExecutor(qApp, &executionContext_));
        store::StoreOptions options;
        options.inMemory = true;
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context_ = store_->newContext(store::ContextOptions("main", foundation::MainExecutor::get()));
        feed_ = std::make_unique<viewmodels::StoreChangeFeed>(context_, foundation::MainExecutor::get());
        feed_->listen([this](const std::set<std::string>&) { changes_.notify(); });
    }
    void TearDown() override {
        window_.reset();
        feed_.reset();
        pool_.join();
        // What the pool handed back, and the widgets' deferred deletes, run
        // before the executor they were queued on goes. A cancelled task
        // winds down over a few hops (the timer's context, then its strand
        // on the main executor), each queued by the one before.
        for (int hop = 0; hop < 8; ++hop) {
            executionContext_.restart();
            executionContext_.poll();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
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
        dependencies.makeAccountSetupModel = makeAccountSetupModel_;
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
    // Whether `condition` held within ten seconds, looked at again after each
    // store change the feed hands on (and whatever else calls
    // changes_.notify()).
    bool waitForChange(const std::function<bool()>& condition) { return changes_.waitUntil(condition); }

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
    varek::testing::QtWaitSignal changes_;
    viewmodels::AppState state_;
    ui::SceneWindows scenes_{std::nullopt, &state_};
    ui::ColourScheme scheme_ = ui::ColourScheme::system;
    std::function<std::unique_ptr<viewmodels::AccountSetupModel>(std::function<void(const store::Uuid&)>)>
        makeAccountSetupModel_;
    std::unique_ptr<ui::MainWindow> window_;
};

} // namespace varek::ui::testing
