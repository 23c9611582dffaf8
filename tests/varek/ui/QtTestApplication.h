#pragma once

#include <QApplication>
#include <QImage>

#include <memory>
#include <set>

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
