#include "varek/model/rules/RuleMessageFields.h"

#include "varek/model/entities/Message.h"

namespace varek::model {

RuleMessageFields ruleMessageFields(const Message& message) {
    RuleMessageFields fields;
    fields.fromAddress = message.fromAddress();
    fields.fromName = message.fromName();
    fields.toAddresses = message.toAddresses();
    fields.ccAddresses = message.ccAddresses();
    fields.subject = message.subject();
    fields.bodyFetched = message.bodyFetched();
    if (fields.bodyFetched) {
        fields.textBody = message.textBody();
        fields.htmlBody = message.htmlBody();
    }
    fields.date = message.dateOrDistantPast();
    fields.hasAttachments = message.hasAttachments();
    fields.isRead = message.isRead();
    fields.isFlagged = message.isFlagged();
    fields.snoozedUntil = message.snoozedUntil();
    return fields;
}

} // namespace varek::model
