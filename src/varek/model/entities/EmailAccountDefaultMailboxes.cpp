#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"

#include <algorithm>
#include <array>

namespace varek::model {

void EmailAccount::insertDefaultMailboxes(EmailAccount& account, store::ObjectContext& context) {
    const auto existing = account.mailboxes();
    if (std::any_of(existing.begin(), existing.end(), [](const Mailbox& mailbox) { return mailbox.isLive(); })) {
        return;
    }
    struct Default {
        const char* name;
        const char* path;
        MailboxType type;
    };
    static constexpr std::array<Default, 6> defaults{{
        {"Inbox", "INBOX", MailboxType::inbox},
        {"Sent", "Sent", MailboxType::sent},
        {"Drafts", "Drafts", MailboxType::drafts},
        {"Trash", "Trash", MailboxType::trash},
        {"Junk", "Junk", MailboxType::junk},
        {"Archive", "Archive", MailboxType::archive},
    }};
    for (const auto& entry : defaults) {
        auto mailbox = Mailbox::insert(context);
        mailbox.setId(store::Uuid::random());
        mailbox.setName(entry.name);
        mailbox.setPath(entry.path);
        mailbox.setDelimiter("/");
        mailbox.setSpecialUseRaw(std::string(rawValue(entry.type)));
        mailbox.setMessageCount(0);
        mailbox.setUnreadCount(0);
        mailbox.setSortOrder(100);
        mailbox.setAccount(account);
    }
}

} // namespace varek::model
