#pragma once
// Qt's bus delivers incoming signals only in a process with a
// QCoreApplication; a suite that listens on the bus makes one, once, on the
// main thread, and keeps it to the end of the process as the application
// does.

#include <QtCore/QCoreApplication>

namespace varek::testkit {

inline void ensureQtCoreApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "varek-tests";
    static char* argv[] = {name, nullptr};
    static auto* application = new QCoreApplication(argc, argv);
    (void)application;
}

} // namespace varek::testkit
