#pragma once

#include "varek/model/entities/ReferenceDate.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

class Message;

// What a condition reads of a stored message: a plain copy, so conditions
// can be evaluated and tested without a store.
struct RuleMessageFields {
    std::string fromAddress;
    std::optional<std::string> fromName;
    std::vector<std::string> toAddresses;
    std::vector<std::string> ccAddresses;
    std::string subject;
    bool bodyFetched = false;
    std::optional<std::string> textBody;
    std::optional<std::string> htmlBody;
    Timestamp date{};
    bool hasAttachments = false;
    bool isRead = false;
    bool isFlagged = false;
    std::optional<Timestamp> snoozedUntil;
};

// The stored columns of a message as conditions read them; the bodies only
// when `bodyFetched` says they are there. Runs on the message's context.
RuleMessageFields ruleMessageFields(const Message& message);

} // namespace varek::model
