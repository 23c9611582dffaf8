#pragma once
// Waiting on the Qt event loop for something that announces itself: a store
// change handed on by the windows' change feed, a view model's signal. The
// wait runs the event loop and looks again only when notify() is called (on
// the main thread, from the announcement) or the deadline passes; unlike
// QTest::qWaitFor it never looks on a timer.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace varek::testing {

class QtWaitSignal {
public:
    // Ends the wait in progress, if any, once the event being handled (every
    // listener of a change included) is done.
    void notify() {
        if (loop_) loop_->quit();
    }

    // Whether `condition` held before `timeout` passed.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const QDeadlineTimer deadline(timeout);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            QEventLoop loop;
            QTimer expiry;
            expiry.setSingleShot(true);
            QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
            expiry.start(static_cast<int>(deadline.remainingTime()));
            loop_ = &loop;
            loop.exec();
            loop_ = nullptr;
        }
        return true;
    }

private:
    QEventLoop* loop_ = nullptr;
};

} // namespace varek::testing
