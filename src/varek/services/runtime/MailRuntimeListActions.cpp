#include "varek/services/runtime/MailRuntimeListActions.h"

#include "varek/foundation/Localization.h"
#include "varek/store/TransactionalMutation.h"

#include <unordered_set>

namespace varek::services {

namespace {

template <typename State>
std::vector<model::Message> messagesDiffering(const std::vector<model::Message>& messages, bool target, State state) {
    std::vector<model::Message> changing;
    for (const auto& message : messages) {
        if (message.isLive() && state(message) != target) changing.push_back(message);
    }
    return changing;
}

bool belongsTo(const model::Message& message, const store::ObjectContext& context) {
    return message.isLive() && message.object().context() == &context;
}

} // namespace

MailListActionSupport::Unavailable::Unavailable(Case kind)
    : std::runtime_error(foundation::Localization::text(
          "mail.error.sync_not_ready", "Mail synchronization is not ready yet. Try again in a moment.")),
      kind_(kind) {}

std::vector<model::Message> MailListActionSupport::messagesWithReadState(const std::vector<model::Message>& messages,
                                                                         bool isRead) {
    return messagesDiffering(messages, isRead, [](const model::Message& message) { return message.isRead(); });
}

std::vector<model::Message> MailListActionSupport::messagesWithFlagState(const std::vector<model::Message>& messages,
                                                                         bool isFlagged) {
    return messagesDiffering(messages, isFlagged, [](const model::Message& message) { return message.isFlagged(); });
}

MessageSnoozeChange MessageSnoozeChange::apply(const std::vector<model::Message>& messages,
                                               std::optional<store::Date> date, store::ObjectContext& context) {
    MessageSnoozeChange change{{}, date};
    std::unordered_set<store::ObjectId> collected;
    for (const auto& message : messages) {
        if (!belongsTo(message, context) || !collected.insert(message.object().objectId()).second) continue;
        change.entries.push_back({message, message.snoozedUntil()});
    }
    store::saveTransactionally(context, [&] {
        for (auto& entry : change.entries)
            entry.message.setSnoozedUntil(date);
    });
    return change;
}

void MessageSnoozeChange::undo(store::ObjectContext& context) const {
    std::vector<const Entry*> restorable;
    for (const auto& entry : entries) {
        if (belongsTo(entry.message, context) && entry.message.snoozedUntil() == appliedDate)
            restorable.push_back(&entry);
    }
    if (restorable.empty()) return;
    store::saveTransactionally(context, [&] {
        for (const auto* entry : restorable) {
            auto message = entry->message;
            message.setSnoozedUntil(entry->previousDate);
        }
    });
}

} // namespace varek::services
