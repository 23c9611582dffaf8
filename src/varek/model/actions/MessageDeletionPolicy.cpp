#include "varek/model/actions/MessageDeletionPolicy.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"

namespace varek::model {

using foundation::Localization;

MessageDeletionPolicy MessageDeletionPolicy::forMessages(const std::vector<Message>& messages) {
    MessageDeletionPolicy policy;
    policy.messageCount = static_cast<std::int64_t>(messages.size());
    for (const Message& message : messages) {
        auto mailbox = message.mailbox();
        if (mailbox && mailbox->deletesPermanently() == true) ++policy.permanentDeletionCount;
    }
    return policy;
}

std::string MessageDeletionPolicy::confirmationTitle() const {
    const std::int64_t n = messageCount;
    const std::int64_t p = permanentDeletionCount;
    if (p == n) {
        const std::string count = std::to_string(p);
        return p == 1 ? Localization::format("message.deletion.title.permanent.one", "Permanently Delete %d Message?",
                                             {count})
                      : Localization::format("message.deletion.title.permanent.other",
                                             "Permanently Delete %d Messages?", {count});
    }
    const std::string count = std::to_string(n);
    return n == 1 ? Localization::format("message.deletion.title.one", "Delete %d Message?", {count})
                  : Localization::format("message.deletion.title.other", "Delete %d Messages?", {count});
}

std::string MessageDeletionPolicy::confirmationMessage() const {
    const std::int64_t n = messageCount;
    const std::int64_t p = permanentDeletionCount;
    if (p == n) {
        if (p == 1)
            return Localization::text("message.deletion.explanation.permanent.one",
                                      "This message will be permanently deleted. This action cannot be undone.");
        return Localization::format("message.deletion.explanation.permanent.other",
                                    "These %d messages will be permanently deleted. This action cannot be undone.",
                                    {std::to_string(p)});
    }
    const std::int64_t remaining = n - p;
    const std::string remainder =
        remaining == 1
            ? Localization::text("message.deletion.explanation.remaining.one",
                                 "The remaining message will be moved to Trash.")
            : Localization::format("message.deletion.explanation.remaining.other",
                                   "The remaining %d messages will be moved to Trash.", {std::to_string(remaining)});
    return Localization::format("message.deletion.explanation.mixed",
                                "%1$d of %2$d messages will be permanently deleted and cannot be undone. %3$@",
                                {std::to_string(p), std::to_string(n), remainder});
}

} // namespace varek::model
