#include "varek/ui/QtMainExecutor.h"

#include <QMetaObject>

namespace varek::ui {

void QtMainExecutor::postToEventLoop(std::function<void()> function) const {
    QMetaObject::invokeMethod(receiver_, std::move(function), Qt::QueuedConnection);
}

} // namespace varek::ui
