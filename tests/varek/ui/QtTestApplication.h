#pragma once

#include <QApplication>

#include <memory>

namespace varek::ui::testing {

// The ui suite shares one process with tests that make the application
// object itself; a test that only needs widgets makes a plain QApplication
// for its own duration, and only when none exists.
class QtTestApplication {
public:
    QtTestApplication() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "tests";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QApplication>(argc, argv);
        }
    }

private:
    std::unique_ptr<QApplication> app_;
};

} // namespace varek::ui::testing
