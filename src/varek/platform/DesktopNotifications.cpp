#include "varek/platform/DesktopNotifications.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace varek::platform {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString launcherPath = QStringLiteral("/com/canonical/unity/launcherentry/varek");
const QString launcherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The body markup of the protocol is a small HTML subset; text that comes
// from a message must never turn into a link or an image there. Servers that
// read it read the summary the same way (the sender's name lands there), so
// both go out escaped.
QString escapedMarkup(const std::string& text) { return qt(text).toHtmlEscaped(); }

// Qt keys bus connections by name within the process; each instance takes
// its own, so that closing one never closes another's.
QString nextConnectionName() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("varek-desktop-notifications-%1").arg(counter++);
}

} // namespace

// Receives the server's signals on a thread of its own. A signal already
// queued when the owner goes away finds the handlers gone.
class DesktopNotificationSignals : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotificationSignals(DesktopNotifications::Events events) : events_(std::move(events)) {}

    void detach() {
        std::lock_guard lock(mutex_);
        events_ = {};
    }

public slots:
    void actionInvoked(uint id, const QString& actionKey) {
        std::lock_guard lock(mutex_);
        if (events_.actionInvoked) events_.actionInvoked(id, actionKey.toStdString());
    }
    void notificationClosed(uint id, uint reason) {
        std::lock_guard lock(mutex_);
        if (!events_.closed) return;
        const auto known = reason >= 1 && reason <= 4 ? static_cast<DesktopNotificationCloseReason>(reason)
                                                      : DesktopNotificationCloseReason::undefined;
        events_.closed(id, known);
    }

private:
    std::mutex mutex_;
    DesktopNotifications::Events events_;
};

class DesktopNotifications::Private {
public:
    explicit Private(Events events)
        : name(nextConnectionName()), connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)),
          receiver(std::make_unique<DesktopNotificationSignals>(std::move(events))) {
        if (!connection.isConnected()) return;
        thread.setObjectName(QStringLiteral("desktop-notifications"));
        receiver->moveToThread(&thread);
        thread.start();
        connected =
            connection.connect(notificationsService, notificationsPath, notificationsInterface,
                               QStringLiteral("ActionInvoked"), receiver.get(), SLOT(actionInvoked(uint, QString))) &&
            connection.connect(notificationsService, notificationsPath, notificationsInterface,
                               QStringLiteral("NotificationClosed"), receiver.get(),
                               SLOT(notificationClosed(uint, uint)));
    }

    ~Private() {
        receiver->detach();
        if (connected) {
            connection.disconnect(notificationsService, notificationsPath, notificationsInterface,
                                  QStringLiteral("ActionInvoked"), receiver.get(), SLOT(actionInvoked(uint, QString)));
            connection.disconnect(notificationsService, notificationsPath, notificationsInterface,
                                  QStringLiteral("NotificationClosed"), receiver.get(),
                                  SLOT(notificationClosed(uint, uint)));
        }
        // Destroyed once its thread has stopped, so that no delivery runs
        // into the destruction; never on the bus's own thread, which waits
        // on it.
        thread.quit();
        thread.wait();
        receiver.reset();
        connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    // The reply, or none when the bus or the peer failed or took too long.
    std::optional<QDBusMessage> call(const QDBusMessage& message) {
        if (!connection.isConnected()) return std::nullopt;
        auto reply = connection.call(message, QDBus::Block, static_cast<int>(callTimeout.count()));
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply;
    }

    std::optional<QDBusMessage> callServer(const QString& method, const QList<QVariant>& arguments = {}) {
        auto message =
            QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface, method);
        message.setArguments(arguments);
        return call(message);
    }

    bool busAnswers(const QString& method, const QList<QVariant>& arguments,
                    const std::function<bool(const QVariant&)>& test) {
        auto message = QDBusMessage::createMethodCall(busService, busPath, busService, method);
        message.setArguments(arguments);
        const auto reply = call(message);
        return reply && !reply->arguments().isEmpty() && test(reply->arguments().constFirst());
    }

    QString name;
    QDBusConnection connection;
    QThread thread;
    std::unique_ptr<DesktopNotificationSignals> receiver;
    bool connected = false;
};

DesktopNotifications::DesktopNotifications(Events events) : d_(std::make_unique<Private>(std::move(events))) {}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::isConnected() const { return d_->connection.isConnected(); }

bool DesktopNotifications::isServerAvailable() {
    if (d_->busAnswers(QStringLiteral("NameHasOwner"), {notificationsService},
                       [](const QVariant& value) { return value.toBool(); }))
        return true;
    return d_->busAnswers(QStringLiteral("ListActivatableNames"), {},
                          [](const QVariant& value) { return value.toStringList().contains(notificationsService); });
}

std::vector<std::string> DesktopNotifications::serverCapabilities() {
    std::vector<std::string> capabilities;
    const auto reply = d_->callServer(QStringLiteral("GetCapabilities"));
    if (!reply || reply->arguments().isEmpty()) return capabilities;
    for (const auto& capability : reply->arguments().constFirst().toStringList())
        capabilities.push_back(capability.toStdString());
    return capabilities;
}

std::optional<std::uint32_t> DesktopNotifications::notify(const DesktopNotification& notification) {
    const auto capabilities = serverCapabilities();
    const bool markup = std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
    const auto text = [markup](const std::string& value) { return markup ? escapedMarkup(value) : qt(value); };
    QStringList actions;
    for (const auto& action : notification.actions)
        actions << qt(action.key) << qt(action.label);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry));
    if (!notification.category.empty()) hints.insert(QStringLiteral("category"), qt(notification.category));
    if (!notification.playsSound) hints.insert(QStringLiteral("suppress-sound"), true);
    const auto reply = d_->callServer(
        QStringLiteral("Notify"), {QString::fromLatin1(applicationName), static_cast<uint>(notification.replacesID),
                                   QString(), text(notification.summary), text(notification.body), actions, hints, -1});
    if (!reply || reply->arguments().isEmpty()) return std::nullopt;
    bool ok = false;
    const auto id = reply->arguments().constFirst().toUInt(&ok);
    if (!ok || id == 0) return std::nullopt;
    return id;
}

bool DesktopNotifications::close(std::uint32_t id) {
    return d_->callServer(QStringLiteral("CloseNotification"), {static_cast<uint>(id)}).has_value();
}

bool DesktopNotifications::updateLauncherEntry(std::int64_t count, bool countVisible) {
    if (!d_->connection.isConnected()) return false;
    auto signal = QDBusMessage::createSignal(launcherPath, launcherInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qlonglong>(count));
    properties.insert(QStringLiteral("count-visible"), countVisible);
    signal << QString::fromLatin1(launcherApplicationURI) << properties;
    return d_->connection.send(signal);
}

} // namespace varek::platform

#include "DesktopNotifications.moc"
