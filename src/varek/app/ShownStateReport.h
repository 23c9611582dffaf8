#pragma once
// What the main window shows, written for a test that runs the executable:
// whether the welcome screen or the database error view is up, the colour
// scheme, and every sidebar row with its unread badge and whether it is
// selected, the sheet in front (onboarding or account setup, its step and
// primary button) and the name of the focused widget, as JSON in the file that VAREK_SHOWN_STATE_FILE names (and a
// picture of the window beside it, with ".png" added). Without that variable
// nothing is made, so a normal run is unchanged.
// The window is read on the main thread as it changes; the files are written
// on a blocking thread, one write after the other.

#include "varek/foundation/Task.h"

#include <QObject>

#include <filesystem>
#include <string>

namespace varek::ui {
class MainWindow;
}

namespace varek::app {

class ShownStateReport : public QObject {
public:
    static constexpr const char* fileVariable = "VAREK_SHOWN_STATE_FILE";

    // Attaches a report to `window` (which owns it) when the variable is set.
    static void attachIfRequested(ui::MainWindow& window, asio::any_io_executor blockingExecutor);

    ShownStateReport(ui::MainWindow& window, std::filesystem::path file, asio::any_io_executor blockingExecutor);

private:
    void schedule();
    void write();

    ui::MainWindow& window_;
    std::filesystem::path file_;
    asio::any_io_executor writer_;
    bool scheduled_ = false;
    std::string last_;
};

} // namespace varek::app
