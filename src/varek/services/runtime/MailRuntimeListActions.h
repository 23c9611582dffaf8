#pragma once
// Building blocks the message lists share for their read, flag and snooze
// actions. They hold no state and need no runtime; everything runs on the
// executor of the messages' context (the main one).
#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace varek::services {

struct MailListActionSupport {
    MailListActionSupport() = delete;

    // Raised by a list action that needs the sync coordinator and finds no
    // mail runtime to reach it through.
    class Unavailable : public std::runtime_error {
    public:
        enum class Case { synchronization };
        explicit Unavailable(Case kind = Case::synchronization);
        Case kind() const { return kind_; }

    private:
        Case kind_;
    };

    // The live messages whose state differs from the target, in the given
    // order: exactly those that setting the state would change.
    static std::vector<model::Message> messagesWithReadState(const std::vector<model::Message>& messages, bool isRead);
    static std::vector<model::Message> messagesWithFlagState(const std::vector<model::Message>& messages,
                                                             bool isFlagged);
};

// A snooze date set on a selection in one save, which can put back exactly
// what it replaced.
struct MessageSnoozeChange {
    struct Entry {
        model::Message message;
        std::optional<store::Date> previousDate;
    };

    std::vector<Entry> entries;
    // None: the change removed the snooze.
    std::optional<store::Date> appliedDate;

    // Sets (or, without a date, clears) the snooze of each live message of
    // `context`, each message once. Throws the save's error, having undone
    // the change.
    static MessageSnoozeChange apply(const std::vector<model::Message>& messages, std::optional<store::Date> date,
                                     store::ObjectContext& context);

    // Restores the earlier dates of the messages still snoozed as this
    // change left them; one changed again since keeps the later decision.
    // Throws the save's error, having undone the change.
    void undo(store::ObjectContext& context) const;
};

} // namespace varek::services
