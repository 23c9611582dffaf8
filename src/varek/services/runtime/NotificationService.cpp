#include "varek/services/runtime/NotificationService.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/entities/Message.h"
#include "varek/services/search/MailSearchLocalPage.h"

#include <algorithm>
#include <set>

namespace varek::services {

namespace {

using foundation::Localization;
using store::Predicate;

constexpr std::size_t messagePreviewLength = 160;
constexpr std::size_t syncErrorPreviewLength = 240;
constexpr const char* batchPrefix = "batch-";

std::string appName() { return Localization::text("notification.app_name", "Varek"); }
std::string newMessageText() { return Localization::text("notification.message.new", "New message"); }

std::optional<std::string> entry(const std::map<std::string, std::string>& userInfo, const std::string& key) {
    const auto found = userInfo.find(key);
    if (found == userInfo.end()) return std::nullopt;
    return found->second;
}

// The batch's message UUIDs as it names them; none when the list is
// malformed, so a batch is never judged by part of its list.
std::optional<std::vector<store::Uuid>> batchMessageIdentifiers(const std::map<std::string, std::string>& userInfo) {
    const auto text = entry(userInfo, "batchMessageUUIDs");
    if (!text || text->empty()) return std::nullopt;
    std::vector<store::Uuid> identifiers;
    std::set<store::Uuid> seen;
    std::size_t start = 0;
    while (true) {
        const auto comma = text->find(',', start);
        const auto piece = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto identifier = store::Uuid::parse(piece);
        if (!identifier || identifier->toUpperString() != piece || !seen.insert(*identifier).second)
            return std::nullopt;
        identifiers.push_back(*identifier);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return identifiers;
}

// Whether a posted notification still reveals no more, and concerns nothing
// the user has since switched off.
bool allowsPostedNotification(const std::map<std::string, std::string>& userInfo,
                              const NotificationPreferencesSnapshot& settings) {
    const auto event = entry(userInfo, "notificationEvent");
    if (event != "newMessage" && event != "syncError") return false;
    if (!settings.notificationsEnabled) return false;
    if (event == "syncError" && !settings.syncErrorNotificationsEnabled) return false;
    if (event == "newMessage") {
        if (!settings.newMessageNotificationsEnabled) return false;
        const auto account = entry(userInfo, "accountId");
        if (account && entry(userInfo, "vipOverridesAccountMute") != "true" &&
            settings.mutedAccountIdentifiers.contains(*account))
            return false;
    }
    const auto posted = entry(userInfo, "notificationPreviewStyle");
    if (posted == "hidden") return true;
    if (posted == "senderAndSubject") return settings.previewStyle != NotificationPreviewStyle::hidden;
    return settings.previewStyle == NotificationPreviewStyle::full;
}

// An unread inbox message of an enabled account, not on its way out.
Predicate announceableMessages(const store::Uuid& accountID) {
    return Predicate::equal("mailbox.account.id", accountID) && Predicate::equal("mailbox.account.isEnabled", true) &&
           Predicate::equal("mailbox.specialUseRaw", std::string(model::rawValue(model::MailboxType::inbox))) &&
           Predicate::equal("isRead", false) && notPendingDeletion();
}

platform::DesktopNotification desktopNotification(const PreparedNotificationContent& content, bool playsSound) {
    platform::DesktopNotification notification;
    notification.summary = content.title;
    // The desktop has no subtitle line: it leads the body.
    const auto subtitle = content.subtitle.value_or("");
    notification.body =
        subtitle.empty() || content.body.empty() ? subtitle + content.body : subtitle + "\n" + content.body;
    notification.playsSound = playsSound;
    notification.actions.push_back(
        {NotificationService::defaultActionKey, Localization::text("notification.action.open", "Open")});
    if (content.usesMessageCategory) {
        notification.category = "email.arrived";
        notification.actions.push_back({NotificationService::markReadActionKey,
                                        Localization::text("notification.action.mark_read", "Mark as Read")});
        notification.actions.push_back(
            {NotificationService::archiveActionKey, Localization::text("notification.action.archive", "Archive")});
        notification.actions.push_back(
            {NotificationService::replyActionKey, Localization::text("notification.action.reply", "Reply")});
    } else if (entry(content.userInfo, "notificationEvent") == "newMessage") {
        notification.category = "email.arrived";
    }
    return notification;
}

// Keeps the service alive for a detached piece of its work.
asio::awaitable<void> holding(std::shared_ptr<NotificationService> service, asio::awaitable<void> work) {
    (void)service;
    co_await std::move(work);
}

} // namespace

// Router

void NotificationActionRouter::setHandler(Kind kind, NotificationMessageAction handler) {
    {
        std::lock_guard lock(mutex_);
        handlers_[static_cast<std::size_t>(kind)] = std::move(handler);
    }
    drainPendingRoutes();
}

NotificationMessageAction NotificationActionRouter::handlerFor(Kind kind) const {
    return handlers_[static_cast<std::size_t>(kind)];
}

void NotificationActionRouter::route(Route route) {
    NotificationMessageAction handler;
    {
        std::lock_guard lock(mutex_);
        handler = handlerFor(route.kind);
        if (!handler) {
            pending_.push_back(std::move(route));
            while (pending_.size() > maximumPendingRouteCount)
                pending_.pop_front();
            return;
        }
    }
    handler(route.messageIdentifier, route.accountIdentifier);
}

void NotificationActionRouter::drainPendingRoutes() {
    std::vector<std::pair<NotificationMessageAction, Route>> ready;
    {
        std::lock_guard lock(mutex_);
        std::deque<Route> waiting;
        for (auto& route : pending_) {
            if (auto handler = handlerFor(route.kind)) {
                ready.emplace_back(std::move(handler), std::move(route));
            } else {
                waiting.push_back(std::move(route));
            }
        }
        pending_ = std::move(waiting);
    }
    // Handlers run outside the lock: one may well route again.
    for (auto& [handler, route] : ready)
        handler(route.messageIdentifier, route.accountIdentifier);
}

std::size_t NotificationActionRouter::pendingRouteCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// Service

NotificationService::NotificationService(bool systemInteractionEnabled,
                                         std::shared_ptr<platform::UserDefaults> defaults,
                                         foundation::BlockingPool& pool)
    : systemInteractionEnabled_(systemInteractionEnabled), defaults_(std::move(defaults)), pool_(pool),
      logger_(foundation::Log::category("notifications")) {}

NotificationService::~NotificationService() = default;

bool NotificationService::allowsSystemInteraction(const platform::LaunchEnvironment& environment) {
    return platform::isNormalRun(environment);
}

platform::DesktopNotifications& NotificationService::desktop() {
    std::lock_guard lock(mutex_);
    if (!desktop_) {
        // The bus thread reaches the service only while it lives, and on the
        // main thread where there is one.
        std::weak_ptr<NotificationService> weak = weak_from_this();
        platform::DesktopNotifications::Events events;
        events.actionInvoked = [weak](std::uint32_t id, const std::string& key) {
            auto run = [weak, id, key] {
                if (auto self = weak.lock()) self->onDesktopAction(id, key);
            };
            foundation::MainExecutor::isInstalled() ? foundation::MainExecutor::post(run) : run();
        };
        events.closed = [weak](std::uint32_t id, platform::DesktopNotificationCloseReason) {
            if (auto self = weak.lock()) self->onDesktopClosed(id);
        };
        desktop_ = std::make_shared<platform::DesktopNotifications>(std::move(events));
    }
    return *desktop_;
}

bool NotificationService::isServerAvailable() const {
    std::lock_guard lock(mutex_);
    return serverAvailable_;
}

NotificationPreferencesSnapshot NotificationService::settings() const {
    return NotificationPreferencesSnapshot::load(*defaults_);
}

std::set<std::string> NotificationService::mutedAccountIdentifiers() const {
    return settings().mutedAccountIdentifiers;
}

asio::any_io_executor NotificationService::backgroundExecutor() const {
    return foundation::MainExecutor::isInstalled() ? foundation::MainExecutor::get() : pool_.executor();
}

void NotificationService::setOnMarkReadMessage(NotificationMessageAction handler) {
    router_.setHandler(NotificationActionRouter::Kind::markRead, std::move(handler));
}
void NotificationService::setOnArchiveMessage(NotificationMessageAction handler) {
    router_.setHandler(NotificationActionRouter::Kind::archive, std::move(handler));
}
void NotificationService::setOnReplyToMessage(NotificationMessageAction handler) {
    router_.setHandler(NotificationActionRouter::Kind::reply, std::move(handler));
}
void NotificationService::setOnOpenMessage(NotificationMessageAction handler) {
    router_.setHandler(NotificationActionRouter::Kind::open, std::move(handler));
}

// Content

std::string NotificationService::batchNotificationBody(std::int64_t count) {
    if (count <= 1) return Localization::text("notification.message.batch.one", "1 new message");
    return Localization::format("notification.message.batch.many", "%lld new messages", {std::to_string(count)});
}

PreparedNotificationContent NotificationService::makeMessageContent(
    const NotificationPreferencesSnapshot& settings, const std::string& accountDisplayName, const std::string& sender,
    const std::optional<std::string>& subject, const std::optional<std::string>& preview, const std::string& messageID,
    const std::string& accountID) {
    PreparedNotificationContent content;
    const auto shownName = sender.empty() ? accountDisplayName : sender;
    const auto shownSubject =
        subject && !subject->empty() ? *subject : Localization::text("notification.message.no_subject", "No Subject");
    switch (settings.previewStyle) {
    case NotificationPreviewStyle::hidden:
        content.title = appName();
        content.body = newMessageText();
        break;
    case NotificationPreviewStyle::senderAndSubject:
        content.title = shownName;
        content.subtitle = shownSubject;
        break;
    case NotificationPreviewStyle::full:
        content.title = shownName;
        content.subtitle = shownSubject;
        content.body = preview && !preview->empty() ? foundation::graphemePrefix(*preview, messagePreviewLength)
                                                    : newMessageText();
        break;
    }
    content.threadIdentifier = accountID;
    content.targetContentIdentifier = messageID;
    content.userInfo = {{"messageId", messageID}, {"accountId", accountID}, {"notificationEvent", "newMessage"}};
    content.usesMessageCategory = true;
    return content;
}

PreparedNotificationContent NotificationService::makeBatchContent(const NotificationPreferencesSnapshot& settings,
                                                                  const std::string& accountDisplayName,
                                                                  std::int64_t count, const std::string& accountID,
                                                                  const std::vector<store::Uuid>& messageUUIDs) {
    PreparedNotificationContent content;
    content.title = settings.previewStyle == NotificationPreviewStyle::hidden ? appName() : accountDisplayName;
    content.body = batchNotificationBody(count);
    content.threadIdentifier = accountID;
    std::set<std::string> texts;
    for (const auto& id : messageUUIDs)
        texts.insert(id.toUpperString());
    std::string list;
    for (const auto& text : texts)
        list += (list.empty() ? "" : ",") + text;
    content.userInfo = {{"accountId", accountID},
                        {"notificationEvent", "newMessage"},
                        {"batchVisibleCount", count >= 2 ? std::to_string(count) : std::string("1")},
                        {"batchMessageUUIDs", list}};
    return content;
}

PreparedNotificationContent NotificationService::makeSyncErrorContent(const std::string& text,
                                                                      NotificationPreviewStyle previewStyle) {
    PreparedNotificationContent content;
    content.title = Localization::text("notification.sync_error.title", "Sync Failed");
    content.body = previewStyle == NotificationPreviewStyle::full
                       ? foundation::graphemePrefix(text, syncErrorPreviewLength)
                       : Localization::text("notification.sync_error.private_body", "Open Varek for details.");
    content.userInfo = {{"notificationEvent", "syncError"}};
    return content;
}

std::optional<std::string> NotificationService::sanitizedMessageId(const std::string& text) {
    auto trimmed = foundation::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty() || trimmed.size() > maximumMessageIdBytes) return std::nullopt;
    return trimmed;
}

// Delivery

NotificationService::Ticket NotificationService::makeTicket(const std::string& accountID,
                                                            const std::string& messageID) {
    std::lock_guard lock(mutex_);
    Ticket ticket{{accountID, messageID}, 0};
    ticket.generation = messageGenerations_[ticket.message];
    return ticket;
}

bool NotificationService::isCurrent(const Ticket& ticket) const {
    std::lock_guard lock(mutex_);
    const auto found = messageGenerations_.find(ticket.message);
    return found != messageGenerations_.end() && found->second == ticket.generation;
}

asio::awaitable<void> NotificationService::postNewMailNotification(NewMailNotification notification) {
    if (!systemInteractionEnabled_ || notification.messages.empty()) co_return;
    const auto settings = this->settings();
    if (!settings.notificationsEnabled || !settings.newMessageNotificationsEnabled) co_return;
    const auto& account = notification.accountIdentifier;
    if (!notification.vipOverrodeAccountMute && settings.mutedAccountIdentifiers.contains(account)) co_return;

    const bool single = !notification.isSummary && notification.messageIdentifier && notification.messages.size() == 1;
    PreparedNotificationContent content;
    std::string identifier;
    if (single) {
        const auto& message = notification.messages.front();
        content = makeMessageContent(settings, notification.accountDisplayName, message.sender, message.subject,
                                     message.snippet, *notification.messageIdentifier, account);
        identifier = store::Uuid::random().toUpperString();
    } else {
        std::vector<store::Uuid> ids;
        ids.reserve(notification.messages.size());
        for (const auto& message : notification.messages)
            ids.push_back(message.messageID);
        content = makeBatchContent(settings, notification.accountDisplayName,
                                   static_cast<std::int64_t>(notification.messages.size()), account, ids);
        identifier = batchPrefix + account;
    }
    content.userInfo["notificationPreviewStyle"] = std::string(rawValue(settings.previewStyle));
    if (notification.vipOverrodeAccountMute) content.userInfo["vipOverridesAccountMute"] = "true";
    // Only a single message's delivery can be withdrawn before it runs.
    auto ticket = single ? std::optional(makeTicket(account, *notification.messageIdentifier)) : std::nullopt;
    auto delivery =
        deliver(std::move(ticket), std::move(identifier), !single, std::move(content), settings.soundEnabled);
    co_await deliveries_.run(std::move(delivery));
}

asio::awaitable<void> NotificationService::postSyncErrorNotification(std::string text) {
    if (!systemInteractionEnabled_) co_return;
    const auto settings = this->settings();
    if (!settings.notificationsEnabled || !settings.syncErrorNotificationsEnabled) co_return;
    auto content = makeSyncErrorContent(text, settings.previewStyle);
    content.userInfo["notificationPreviewStyle"] = std::string(rawValue(settings.previewStyle));
    auto delivery = deliver(std::nullopt, syncErrorIdentifier, true, std::move(content), settings.soundEnabled);
    co_await deliveries_.run(std::move(delivery));
}

asio::awaitable<void> NotificationService::deliver(std::optional<Ticket> ticket, std::string identifier,
                                                   bool replacesExisting, PreparedNotificationContent content,
                                                   bool playsSound) {
    if (ticket && !isCurrent(*ticket)) co_return;
    auto notification = desktopNotification(content, playsSound);
    std::optional<std::uint32_t> replaced;
    if (replacesExisting) {
        std::lock_guard lock(mutex_);
        for (const auto& [id, delivered] : delivered_) {
            if (delivered.identifier == identifier) replaced = id;
        }
    }
    notification.replacesID = replaced.value_or(0);
    auto self = shared_from_this();
    auto post = pool_.run([self, notification] { return self->desktop().notify(notification); });
    const auto posted = co_await std::move(post);
    if (!posted) {
        logger_->warn("The desktop did not take a notification");
        co_return;
    }
    std::lock_guard lock(mutex_);
    if (replaced) delivered_.erase(*replaced);
    delivered_[*posted] = {std::move(identifier), std::move(content.userInfo),
                           std::move(content.targetContentIdentifier)};
}

asio::awaitable<void> NotificationService::removeWhere(std::function<bool(std::uint32_t, const Delivered&)> matches) {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, delivered] : delivered_) {
            if (matches(id, delivered)) ids.push_back(id);
        }
        for (const auto id : ids)
            delivered_.erase(id);
    }
    if (ids.empty()) co_return;
    auto self = shared_from_this();
    auto close = pool_.run([self, ids] {
        for (const auto id : ids)
            self->desktop().close(id);
    });
    co_await std::move(close);
}

void NotificationService::withdrawMessageNotifications(const std::string& messageIdentifier,
                                                       const std::optional<std::string>& accountIdentifier) {
    if (!systemInteractionEnabled_) return;
    const auto messageID = foundation::trimmingWhitespaceAndNewlines(messageIdentifier);
    const auto accountUUID = accountIdentifier ? store::Uuid::parse(*accountIdentifier) : std::nullopt;
    if (messageID.empty() || !accountUUID) return;
    const auto accountID = accountUUID->toUpperString();
    {
        std::lock_guard lock(mutex_);
        ++messageGenerations_[{accountID, messageID}];
    }
    auto removal = removeWhere([accountID, messageID](std::uint32_t, const Delivered& delivered) {
        return delivered.targetContentIdentifier == messageID && entry(delivered.userInfo, "accountId") == accountID;
    });
    auto work = deliveries_.run(std::move(removal));
    foundation::spawnTask(backgroundExecutor(), holding(shared_from_this(), std::move(work)));
}

// Reconciliation

bool NotificationService::isStillCurrent(const Delivered& delivered, const NotificationPreferencesSnapshot& settings,
                                         store::ObjectContext* context) const {
    if (!allowsPostedNotification(delivered.userInfo, settings)) return false;
    if (context == nullptr || entry(delivered.userInfo, "notificationEvent") != "newMessage") return true;
    const auto account = store::Uuid::parse(entry(delivered.userInfo, "accountId").value_or(""));
    if (!account) return false;
    auto predicate = announceableMessages(*account);
    if (delivered.targetContentIdentifier) {
        predicate = std::move(predicate) && Predicate::equal("messageId", *delivered.targetContentIdentifier);
    } else {
        const auto batch = batchMessageIdentifiers(delivered.userInfo);
        if (!batch) return false;
        std::vector<store::Value> ids(batch->begin(), batch->end());
        predicate = std::move(predicate) && Predicate::in("id", std::move(ids));
    }
    store::FetchRequest request(std::string(model::Message::entityName), std::move(predicate));
    request.limit = 1;
    try {
        return context->count(request) > 0;
    } catch (const std::exception& error) {
        logger_->warn("Could not check a notification against the store: {}", error.what());
        return false;
    }
}

void NotificationService::scheduleReconciliation(std::shared_ptr<store::ObjectContext> context) {
    if (!systemInteractionEnabled_) return;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (context) mailNotificationContext_ = context;
        generation = ++reconciliationGeneration_;
    }
    auto pass = deliveries_.run(reconcile(std::move(context), generation));
    foundation::spawnTask(backgroundExecutor(), holding(shared_from_this(), std::move(pass)));
}

asio::awaitable<void> NotificationService::reconcile(std::shared_ptr<store::ObjectContext> context,
                                                     std::uint64_t generation) {
    std::map<std::uint32_t, Delivered> delivered;
    {
        std::lock_guard lock(mutex_);
        // A later request covers this one.
        if (generation != reconciliationGeneration_) co_return;
        if (!context) context = mailNotificationContext_.lock();
        delivered = delivered_;
    }
    const auto settings = this->settings();
    std::set<std::uint32_t> stale;
    for (const auto& [id, notification] : delivered) {
        if (!isStillCurrent(notification, settings, context.get())) stale.insert(id);
    }
    co_await removeWhere([&stale](std::uint32_t id, const Delivered&) { return stale.contains(id); });
}

// Badge and status

asio::awaitable<void> NotificationService::writeBadgeCount(std::int64_t count) {
    if (!systemInteractionEnabled_) co_return;
    const bool visible = settings().badgeEnabled && count > 0;
    auto self = shared_from_this();
    auto write = [](std::shared_ptr<NotificationService> self, std::int64_t shown,
                    bool visible) -> asio::awaitable<void> {
        auto update =
            self->pool_.run([self, shown, visible] { return self->desktop().updateLauncherEntry(shown, visible); });
        const bool sent = co_await std::move(update);
        if (!sent) self->logger_->error("Failed to write the unread badge: the session bus is not reachable");
    };
    try {
        co_await badgeWrites_.run(write(self, visible ? count : 0, visible));
    } catch (const foundation::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("Failed to write the unread badge: {}", error.what());
    }
}

asio::awaitable<void> NotificationService::refreshSystemStatus() {
    if (!systemInteractionEnabled_) co_return;
    auto self = shared_from_this();
    auto check = pool_.run([self] { return self->desktop().isServerAvailable(); });
    const bool available = co_await std::move(check);
    std::lock_guard lock(mutex_);
    serverAvailable_ = available;
}

// Desktop events

void NotificationService::onDesktopAction(std::uint32_t id, const std::string& actionKey) {
    std::map<std::string, std::string> userInfo;
    {
        std::lock_guard lock(mutex_);
        const auto found = delivered_.find(id);
        // Another program's notification, or one already withdrawn.
        if (found == delivered_.end()) return;
        userInfo = found->second.userInfo;
    }
    const auto rawMessage = entry(userInfo, "messageId");
    const auto rawAccount = entry(userInfo, "accountId");
    const auto message = rawMessage ? sanitizedMessageId(*rawMessage) : std::nullopt;
    const auto accountUUID = rawAccount ? store::Uuid::parse(*rawAccount) : std::nullopt;
    if ((rawMessage && !message) || (rawAccount && !accountUUID)) {
        logger_->error("Ignored a notification response with an invalid payload");
        return;
    }
    const auto account = accountUUID ? std::optional(accountUUID->toUpperString()) : std::nullopt;
    using Kind = NotificationActionRouter::Kind;
    const auto scoped = [&](Kind kind, const char* missing) {
        if (message && account) {
            router_.route({kind, *message, account});
        } else {
            logger_->info("{}", missing);
        }
    };
    if (actionKey == markReadActionKey) {
        scoped(Kind::markRead, "Mark as read action missing its message scope");
    } else if (actionKey == archiveActionKey) {
        scoped(Kind::archive, "Archive action missing its message scope");
    } else if (actionKey == replyActionKey) {
        scoped(Kind::reply, "Reply action missing its message scope");
    } else if (actionKey == defaultActionKey) {
        router_.route({Kind::open, message.value_or(""), account});
    }
}

void NotificationService::onDesktopClosed(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    delivered_.erase(id);
}

} // namespace varek::services
