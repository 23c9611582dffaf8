#include "varek/model/entities/MailboxType.h"

namespace varek::model {

std::string_view rawValue(MailboxType type) {
    switch (type) {
    case MailboxType::inbox: return "inbox";
    case MailboxType::drafts: return "drafts";
    case MailboxType::sent: return "sent";
    case MailboxType::trash: return "trash";
    case MailboxType::junk: return "junk";
    case MailboxType::archive: return "archive";
    case MailboxType::other: return "other";
    }
    return "other";
}

std::optional<MailboxType> mailboxTypeFromRawValue(std::string_view raw) {
    for (MailboxType type : allMailboxTypes) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

int sortRank(MailboxType type) {
    switch (type) {
    case MailboxType::inbox: return 0;
    case MailboxType::drafts: return 1;
    case MailboxType::sent: return 2;
    case MailboxType::junk: return 3;
    case MailboxType::trash: return 4;
    case MailboxType::archive: return 5;
    case MailboxType::other: return 100;
    }
    return 100;
}

int sortRank(std::optional<MailboxType> type) { return type ? sortRank(*type) : 100; }

bool isPromotedRole(std::optional<MailboxType> type) { return type && *type != MailboxType::other; }

} // namespace varek::model
