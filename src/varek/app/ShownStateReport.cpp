#include "varek/app/ShownStateReport.h"

#include "varek/ui/AccountSetupDialog.h"
#include "varek/ui/ColourScheme.h"
#include "varek/ui/DatabaseErrorView.h"
#include "varek/ui/MainWindow.h"
#include "varek/ui/OnboardingSheet.h"
#include "varek/ui/SidebarItemModel.h"
#include "varek/ui/SidebarView.h"

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace varek::app {

namespace {

void writeFile(const std::filesystem::path& path, const QByteArray& bytes) {
    QSaveFile file(QString::fromStdString(path.string()));
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) file.commit();
}

nlohmann::json rowsOf(const ui::SidebarItemModel& items, const QItemSelectionModel& selection,
                      const QModelIndex& parent, int depth) {
    auto rows = nlohmann::json::array();
    for (int i = 0; i < items.rowCount(parent); ++i) {
        const auto index = items.index(i, 0, parent);
        nlohmann::json row{{"title", index.data().toString().toStdString()},
                           {"depth", depth},
                           {"selected", selection.isSelected(index)}};
        const auto badge = index.data(ui::SidebarItemModel::BadgeRole);
        row["badge"] = badge.isValid() ? nlohmann::json(badge.toLongLong()) : nlohmann::json();
        rows.push_back(std::move(row));
        for (auto& child : rowsOf(items, selection, index, depth + 1))
            rows.push_back(std::move(child));
    }
    return rows;
}

// The sheet in front, as a keyboard user meets it: which one, its step, and
// its primary button; null when none is up.
nlohmann::json frontSheet(ui::MainWindow& window) {
    const auto button = [](QPushButton* primary) {
        return nlohmann::json{{"text", primary->text().toStdString()}, {"enabled", primary->isEnabled()}};
    };
    // The account setup opens over the onboarding sheet, so it is asked first.
    for (auto* setup : window.findChildren<ui::AccountSetupDialog*>()) {
        if (!setup->isVisible()) continue;
        return {{"kind", "accountSetup"},
                {"step", static_cast<int>(setup->model().currentStep())},
                {"primary", button(setup->primaryButton())}};
    }
    if (auto* onboarding = window.onboardingSheet(); onboarding && onboarding->isVisible())
        return {{"kind", "onboarding"},
                {"step", static_cast<int>(onboarding->model().step())},
                {"primary", button(onboarding->primaryButton())}};
    return nullptr;
}

} // namespace

void ShownStateReport::attachIfRequested(ui::MainWindow& window, asio::any_io_executor blockingExecutor) {
    const char* file = std::getenv(fileVariable);
    if (file && *file) new ShownStateReport(window, file, std::move(blockingExecutor));
}

ShownStateReport::ShownStateReport(ui::MainWindow& window, std::filesystem::path file,
                                   asio::any_io_executor blockingExecutor)
    : QObject(&window), window_(window), file_(std::move(file)), writer_(asio::make_strand(blockingExecutor)) {
    if (auto* view = window.sidebarView()) {
        auto* items = view->itemModel();
        connect(items, &QAbstractItemModel::modelReset, this, &ShownStateReport::schedule);
        connect(items, &QAbstractItemModel::layoutChanged, this, &ShownStateReport::schedule);
        connect(items, &QAbstractItemModel::dataChanged, this, &ShownStateReport::schedule);
        connect(view->tree()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ShownStateReport::schedule);
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(window.centralWidget()))
        connect(stack, &QStackedWidget::currentChanged, this, &ShownStateReport::schedule);
    connect(qApp, &QApplication::focusChanged, this, &ShownStateReport::schedule);
    // Sheets come and go and change their buttons without one signal to
    // follow; a look every quarter second writes only what changed.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &ShownStateReport::schedule);
    poll->start(250);
    schedule();
}

void ShownStateReport::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // After the change has been laid out and painted, so the picture shows it.
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        write();
    });
}

void ShownStateReport::write() {
    nlohmann::json shown{{"welcome", window_.showsWelcome()},
                         {"databaseError", window_.findChild<ui::DatabaseErrorView*>() != nullptr},
                         {"dark", ui::isDark(window_.palette())},
                         {"rows", nlohmann::json::array()},
                         {"sheet", frontSheet(window_)}};
    const auto* focus = QApplication::focusWidget();
    shown["focus"] = focus ? focus->objectName().toStdString() : std::string();
    if (auto* view = window_.sidebarView())
        shown["rows"] = rowsOf(*view->itemModel(), *view->tree()->selectionModel(), {}, 0);
    auto text = shown.dump(2);
    if (text == last_) return;
    last_ = text;
    // The picture first: the JSON's arrival tells a reader both are there.
    auto picture = window_.grab().toImage();
    asio::post(writer_, [file = file_, text = std::move(text), picture = std::move(picture)] {
        // Each file replaced whole, so a reader never meets half of one.
        auto pictureFile = file;
        pictureFile += ".png";
        QSaveFile png(QString::fromStdString(pictureFile.string()));
        if (png.open(QIODevice::WriteOnly) && picture.save(&png, "PNG")) png.commit();
        writeFile(file, QByteArray::fromStdString(text));
    });
}

} // namespace varek::app
