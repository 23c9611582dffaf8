// The sidebar after a store change, and the unified inbox count.
//
// Input: a store file of the application's model holding 20 accounts of 500
// mailboxes each (INBOX, five special mailboxes, 38 project folders of 12
// subfolders), about a third of them with unread mail; every tree unfolded.
//
// "sidebar-rebuild": one mailbox's unread count changes through a second
// context (as a sync writes it), then the clock runs until the sidebar's tree
// has painted the change.
//   varek:     the main window over the store's view context, its store
//              change feed, sidebar model, item model and tree view, under
//              Xvfb. Timed from the save's return to the end of the tree's
//              next paint after the sidebar's rows changed.
//   reference: a plain QTreeView over a QStandardItemModel of the same rows,
//              in a window of the sidebar's size, with one SQLite connection
//              held open on the same file. Timed from the UPDATE's return:
//              one SELECT of every account's mailboxes, the model rebuilt
//              whole, every row unfolded, to the end of the next paint.
//   Equal work: both trees show the same mailbox rows (counted) and the same
//   badge total. Goal: within 1.5x of the reference, and under 16 ms (one
//   frame at 60 Hz), printed after the table.
//
// "unified-inbox-count": the unread count of the inboxes of enabled accounts.
//   varek:     UnifiedInboxCounter::count through a held-open context.
//   reference: one hand-written SELECT total(...) on a held-open SQLite
//              connection to the same file. Equal work: the same total.
//   Goal: within 1.2x.
//
// The benchmark needs a display: without one it runs itself again under the
// test kit's with-xvfb.
#include "varek/foundation/MainExecutor.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/platform/UserDefaults.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/ui/MainWindow.h"
#include "varek/ui/QtMainExecutor.h"
#include "varek/ui/SidebarItemModel.h"
#include "varek/ui/SidebarView.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/SidebarModel.h"
#include "varek/viewmodels/StoreChangeFeed.h"
#include "varek/viewmodels/UnifiedInboxCounter.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWindow>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace varek;
using Clock = std::chrono::steady_clock;

constexpr int accountCount = 20;
constexpr int projectCount = 38;
constexpr int topicCount = 12;
constexpr const char* specialMailboxes[][2] = {
    {"Sent", "sent"}, {"Drafts", "drafts"}, {"Trash", "trash"}, {"Archive", "archive"}, {"Junk", "junk"}};

void check(int status, sqlite3* db) {
    if (status != SQLITE_OK && status != SQLITE_ROW && status != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Sets the timing's end once `target` has painted after `armed` was set.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* target) { target->installEventFilter(this); }
    bool armed = false;
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Runs the event loop until the watched paint has happened; the paint itself
// runs inside the dispatch, so it is over when processEvents returns.
void waitForPaint(PaintWatch& watch) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (Clock::now() > deadline) throw std::runtime_error("the tree did not paint");
    }
}

// Only a window on screen paints.
void waitUntilExposed(QWidget& window) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (Clock::now() > deadline) throw std::runtime_error("the window did not come on screen");
    }
}

// Whatever is still queued (the unified count's answer, late merges) runs
// before the next timing starts.
void settle() {
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Fixture {
    fs::path folder;
    std::unique_ptr<boost::asio::io_context> executionContext = std::make_unique<boost::asio::io_context>();
    boost::asio::thread_pool pool{2};
    std::shared_ptr<store::PersistentStore> store;
    std::shared_ptr<store::ObjectContext> viewContext;
    std::shared_ptr<store::ObjectContext> writer;
    std::shared_ptr<store::ObjectContext> counting;
    std::vector<model::Mailbox> changing; // writer's rows, one changed per iteration
    std::unique_ptr<viewmodels::StoreChangeFeed> feed;
    viewmodels::AppState state;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<PaintWatch> windowWatch;
    sqlite3* db = nullptr;
    sqlite3_stmt* selectRows = nullptr;
    sqlite3_stmt* updateUnread = nullptr;
    sqlite3_stmt* countUnread = nullptr;
    // The reference's own rows to change, apart from the writer's: the view
    // context never hears of raw updates.
    std::vector<std::int64_t> referenceKeys;
    QStandardItemModel referenceModel;
    QTreeView referenceTree;
    std::unique_ptr<PaintWatch> referenceWatch;
    int step = 0;

    Fixture() {
        folder = fs::temp_directory_path() / ("varek-sidebar-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        foundation::MainExecutor::install(ui::QtMainExecutor(qApp, executionContext.get()));
        store::StoreOptions options;
        options.path = folder / "varek.sqlite";
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        fill();
        viewContext = store->newContext(store::ContextOptions("main", foundation::MainExecutor::get()));
        writer = store->newContext(store::ContextOptions("writer", std::nullopt, store::MergePolicy::propertyObjectTrump));
        counting = store->newContext(
            store::ContextOptions("count", std::nullopt, store::MergePolicy::error, false));
        for (auto* object : writer->fetch(store::FetchRequest("Mailbox", store::Predicate::equal("name", std::string("Topic 7")))))
            changing.emplace_back(*object);
        feed = std::make_unique<viewmodels::StoreChangeFeed>(viewContext, foundation::MainExecutor::get());

        ui::MainWindow::Dependencies dependencies;
        dependencies.state = &state;
        dependencies.viewContext = viewContext;
        dependencies.defaults = std::make_shared<platform::UserDefaults>(folder / "defaults.json");
        dependencies.storeChanges = feed.get();
        dependencies.mainExecutor = foundation::MainExecutor::get();
        dependencies.blockingExecutor = pool.get_executor();
        window = std::make_unique<ui::MainWindow>(std::move(dependencies));
        window->show();
        windowWatch = std::make_unique<PaintWatch>(window->sidebarView()->tree()->viewport());
        QObject::connect(window->sidebar(), &viewmodels::SidebarModel::rowsChanged, window.get(),
                         [watch = windowWatch.get()] { watch->armed = true; });

        check(sqlite3_open_v2(options.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
        check(sqlite3_prepare_v2(db,
                                 "SELECT a.\"displayName\", m.\"path\", m.\"unreadCount\" FROM \"Mailbox\" m "
                                 "JOIN \"EmailAccount\" a ON m.\"account\" = a.\"_pk\" "
                                 "ORDER BY a.\"displayName\", m.\"path\"",
                                 -1, &selectRows, nullptr),
              db);
        check(sqlite3_prepare_v2(db, "UPDATE \"Mailbox\" SET \"unreadCount\" = \"unreadCount\" + 1 WHERE \"_pk\" = ?1",
                                 -1, &updateUnread, nullptr),
              db);
        check(sqlite3_prepare_v2(db,
                                 "SELECT total(m.\"unreadCount\") FROM \"Mailbox\" m "
                                 "JOIN \"EmailAccount\" a ON m.\"account\" = a.\"_pk\" "
                                 "WHERE m.\"specialUseRaw\" = 'inbox' AND a.\"isEnabled\" = 1",
                                 -1, &countUnread, nullptr),
              db);
        sqlite3_stmt* keys = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT \"_pk\" FROM \"Mailbox\" WHERE \"name\" = 'Topic 3'", -1, &keys, nullptr),
              db);
        while (sqlite3_step(keys) == SQLITE_ROW) referenceKeys.push_back(sqlite3_column_int64(keys, 0));
        sqlite3_finalize(keys);
        referenceTree.setModel(&referenceModel);
        referenceTree.setHeaderHidden(true);
        referenceTree.setUniformRowHeights(false);
        referenceTree.resize(window->sidebarView()->tree()->viewport()->size());
        referenceTree.show();
        referenceWatch = std::make_unique<PaintWatch>(referenceTree.viewport());
        waitUntilExposed(*window);
        waitUntilExposed(referenceTree);
        settle();
    }

    ~Fixture() {
        sqlite3_finalize(selectRows);
        sqlite3_finalize(updateUnread);
        sqlite3_finalize(countUnread);
        sqlite3_close(db);
        window.reset();
        feed.reset();
        pool.join();
        settle();
        foundation::MainExecutor::uninstall();
        fs::remove_all(folder);
    }

    void fill() {
        auto context = store->newContext(store::ContextOptions("fill"));
        for (int a = 0; a < accountCount; ++a) {
            auto account = model::EmailAccount::insert(*context);
            const auto name = "Account " + std::string(a < 10 ? "0" : "") + std::to_string(a);
            account.setDisplayName(name);
            account.setEmailAddress("user" + std::to_string(a) + "@example.org");
            account.setUsername("user" + std::to_string(a));
            account.setImapHost("imap.example.org");
            account.setSmtpHost("smtp.example.org");
            account.setImapPort(993);
            account.setSmtpPort(587);
            account.setUseSSL(true);
            account.setIsEnabled(true);
            int serial = 0;
            const auto add = [&](const std::string& path, const std::string& role) {
                auto mailbox = model::Mailbox::insert(*context);
                mailbox.setPath(path);
                mailbox.setName(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
                mailbox.setDelimiter("/");
                mailbox.setSpecialUseRaw(role);
                const int mix = (a * 7919 + ++serial * 104729) % 97;
                mailbox.setUnreadCount(mix % 3 == 0 ? mix % 40 + 1 : 0);
                mailbox.setAccount(account);
            };
            add("INBOX", "inbox");
            for (const auto& [path, role] : specialMailboxes) add(path, role);
            for (int p = 0; p < projectCount; ++p) {
                const auto project = "Project " + std::string(p < 10 ? "0" : "") + std::to_string(p);
                add(project, "");
                for (int t = 0; t < topicCount; ++t) add(project + "/Topic " + std::to_string(t), "");
            }
        }
        context->save();
    }

    // The next mailbox's unread count up by one, through the writer (varek)
    // or the held connection (reference).
    model::Mailbox& nextMailbox() { return changing[static_cast<std::size_t>(step++) % changing.size()]; }

    void rebuildReference() {
        referenceModel.clear();
        std::map<std::string, QStandardItem*> accounts;
        std::map<std::string, QStandardItem*> parents;
        auto* root = referenceModel.invisibleRootItem();
        while (sqlite3_step(selectRows) == SQLITE_ROW) {
            const std::string account = reinterpret_cast<const char*>(sqlite3_column_text(selectRows, 0));
            const std::string path = reinterpret_cast<const char*>(sqlite3_column_text(selectRows, 1));
            const auto unread = sqlite3_column_int64(selectRows, 2);
            auto*& accountItem = accounts[account];
            if (!accountItem) {
                accountItem = new QStandardItem(QString::fromStdString(account));
                root->appendRow(accountItem);
            }
            const auto slash = path.rfind('/');
            QStandardItem* parent = accountItem;
            if (slash != std::string::npos) {
                if (const auto found = parents.find(account + ":" + path.substr(0, slash)); found != parents.end())
                    parent = found->second;
            }
            auto* item = new QStandardItem(QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
            if (unread > 0) item->setData(static_cast<qlonglong>(unread), ui::SidebarItemModel::BadgeRole);
            parent->appendRow(item);
            parents[account + ":" + path] = item;
        }
        sqlite3_reset(selectRows);
        referenceTree.expandAll();
    }

    std::int64_t countReference() {
        check(sqlite3_step(countUnread), db);
        const auto total = static_cast<std::int64_t>(sqlite3_column_double(countUnread, 0));
        sqlite3_reset(countUnread);
        return total;
    }
};

// Made on first use, ended by main while the Qt application still exists.
std::unique_ptr<Fixture> instance;
Fixture& fixture() {
    if (!instance) instance = std::make_unique<Fixture>();
    return *instance;
}

// Mailbox rows (those under an account) and their badge total.
std::pair<int, std::int64_t> shownMailboxes(const QAbstractItemModel& model, const QModelIndex& parent, bool below) {
    std::pair<int, std::int64_t> sum{0, 0};
    for (int i = 0; i < model.rowCount(parent); ++i) {
        const auto index = model.index(i, 0, parent);
        const bool mailbox = below;
        if (mailbox) {
            ++sum.first;
            sum.second += index.data(ui::SidebarItemModel::BadgeRole).toLongLong();
        }
        const auto* items = qobject_cast<const ui::SidebarItemModel*>(&model);
        const bool account = items && items->row(index) && items->row(index)->kind == viewmodels::SidebarRow::Kind::account;
        const auto inner = shownMailboxes(model, index, below || account || !items);
        sum.first += inner.first;
        sum.second += inner.second;
    }
    return sum;
}

std::string describe(std::pair<int, std::int64_t> shown) {
    return std::to_string(shown.first) + " mailboxes, badges " + std::to_string(shown.second);
}

void checkRebuild() {
    varek::bench::requireEqualWork("sidebar-rebuild", [] {
        auto& f = fixture();
        settle();
        f.rebuildReference();
        const auto ours = shownMailboxes(*f.window->sidebarView()->itemModel(), {}, false);
        const auto theirs = shownMailboxes(f.referenceModel, {}, false);
        if (ours.first != accountCount * 500) return "varek shows " + describe(ours);
        return ours == theirs ? std::string() : "varek shows " + describe(ours) + ", the reference " + describe(theirs);
    });
}

std::vector<double> varekMilliseconds;

void rebuildVarek(benchmark::State& state) {
    checkRebuild();
    auto& f = fixture();
    for (auto _ : state) {
        auto& mailbox = f.nextMailbox();
        mailbox.setUnreadCount(mailbox.unreadCount() + 1);
        f.windowWatch->armed = false;
        f.windowWatch->painted = false;
        f.writer->save();
        const auto start = Clock::now();
        waitForPaint(*f.windowWatch);
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        varekMilliseconds.push_back(took.count() * 1000);
        settle();
    }
}

void rebuildReference(benchmark::State& state) {
    checkRebuild();
    auto& f = fixture();
    for (auto _ : state) {
        sqlite3_bind_int64(f.updateUnread, 1,
                           f.referenceKeys[static_cast<std::size_t>(f.step++) % f.referenceKeys.size()]);
        check(sqlite3_step(f.updateUnread), f.db);
        sqlite3_reset(f.updateUnread);
        f.referenceWatch->painted = false;
        f.referenceWatch->armed = true;
        const auto start = Clock::now();
        f.rebuildReference();
        waitForPaint(*f.referenceWatch);
        const std::chrono::duration<double> took = Clock::now() - start;
        f.referenceWatch->armed = false;
        state.SetIterationTime(took.count());
        settle();
    }
}

void checkCount() {
    varek::bench::requireEqualWork("unified-inbox-count", [] {
        auto& f = fixture();
        const auto ours = viewmodels::UnifiedInboxCounter::count(*f.counting);
        const auto theirs = f.countReference();
        if (ours <= 0) return std::string("nothing counted");
        return ours == theirs ? std::string()
                              : "varek counts " + std::to_string(ours) + ", the reference " + std::to_string(theirs);
    });
}

void countVarek(benchmark::State& state) {
    checkCount();
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(viewmodels::UnifiedInboxCounter::count(*f.counting));
}

void countReference(benchmark::State& state) {
    checkCount();
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.countReference());
}

BENCHMARK(rebuildVarek)->Name("sidebar-rebuild/varek")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(rebuildReference)
    ->Name("sidebar-rebuild/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(countVarek)->Name("unified-inbox-count/varek")->Unit(benchmark::kMicrosecond);
BENCHMARK(countReference)->Name("unified-inbox-count/reference")->Unit(benchmark::kMicrosecond);

const bool goals = [] {
    varek::bench::setGoal("sidebar-rebuild", 1.5);
    varek::bench::setGoal("unified-inbox-count", 1.2);
    return true;
}();

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    return platform && std::string_view(platform) == "xcb" && display && *display;
}

} // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) {
        // Its own Xvfb, as the widget tests get.
        std::vector<char*> wrapped{const_cast<char*>(VAREK_SOURCE_DIR "/tests/support/with-xvfb")};
        wrapped.insert(wrapped.end(), argv, argv + argc);
        wrapped.push_back(nullptr);
        ::execv(wrapped.front(), wrapped.data());
        std::perror("with-xvfb");
        return 1;
    }
    QApplication application(argc, argv);
    const int status = varek::bench::benchMain(argc, argv);
    instance.reset();
    if (!varekMilliseconds.empty()) {
        const auto spread = varek::bench::spreadOf(varekMilliseconds);
        std::printf("sidebar-rebuild/varek to the painted frame: min %.2f ms, median %.2f ms, max %.2f ms "
                    "(goal: under 16 ms, %s)\n",
                    spread.min, spread.median, spread.max, spread.median < 16 ? "met" : "missed");
    }
    return status;
}
