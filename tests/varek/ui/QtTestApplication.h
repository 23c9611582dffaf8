#pragma once

#include "varek/app/SessionBus.h"

#include <QApplication>
#include <QImage>

#include <memory>
#include <set>

namespace varek::ui::testing {

// Widgets reach for the session bus on the main thread (the menu bar looks
// for a desktop-wide menu), whether the application object or a plain
// QApplication made them. The suite settles the bus as the application does,
// so that no widget test waits on a bus that never answers or forks one of
// its own when the environment names none. Settled before main(), while no
// other thread can read the environment it changes.
inline const bool sessionBusSettled = (app::SessionBus::settleAddress(), true);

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

// The colours of every `step`-th pixel of every `step`-th row: a drawn
// picture has many, a blank or unpainted one a few.
inline int distinctColours(const QImage& image, int step = 1) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += step) {
        for (int x = 0; x < image.width(); x += step) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

} // namespace varek::ui::testing
