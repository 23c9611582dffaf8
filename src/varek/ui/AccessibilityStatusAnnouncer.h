#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace varek::ui {

// Makes a screen reader speak a status line whenever it changes to a new,
// non-empty text, once per change. Attach one to the widget that shows the
// status and hand it every text the widget shows. Main thread only.
//
// The announcement is an accessible name change followed by an alert event
// on the status widget (what Orca speaks through AT-SPI). A blank or absent
// message clears the memory of the last one, so the same text returning
// later is spoken again. A change that arrives before a pending announcement
// was posted replaces it: only the newer text is spoken.
class AccessibilityStatusAnnouncer : public QObject {
    Q_OBJECT

public:
    explicit AccessibilityStatusAnnouncer(QWidget* statusWidget);

    void setMessage(const std::optional<QString>& message);

    const std::optional<QString>& lastAnnouncement() const { return lastAnnouncement_; }

signals:
    void announced(const QString& message);

private:
    void run(quint64 generation);
    void post(const QString& message);

    QWidget* statusWidget_;
    std::optional<QString> key_;
    bool started_ = false;
    quint64 generation_ = 0;
    std::optional<QString> lastAnnouncement_;
};

} // namespace varek::ui
