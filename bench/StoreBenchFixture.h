#pragma once

// The account and INBOX that the store benchmarks insert their messages
// into, so every store benchmark measures against the same rows.

#include "varek/store/ManagedObject.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/ObjectId.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <map>
#include <string>

namespace varek::bench {

// Inserts the account and its INBOX into `context` (unsaved).
inline store::ManagedObject& insertBenchMailbox(store::ObjectContext& context) {
    using store::Uuid;
    using store::Value;
    auto& account = context.insert("EmailAccount");
    for (const auto& [key, value] : std::map<std::string, Value>{{"id", Uuid::random()},
                                                                 {"displayName", std::string("Bench")},
                                                                 {"emailAddress", std::string("b@varek.test")},
                                                                 {"username", std::string("b")},
                                                                 {"imapHost", std::string("imap.varek.test")},
                                                                 {"imapPort", std::int64_t{993}},
                                                                 {"smtpHost", std::string("smtp.varek.test")},
                                                                 {"smtpPort", std::int64_t{465}},
                                                                 {"useSSL", true}}) {
        account.set(key, value);
    }
    auto& mailbox = context.insert("Mailbox");
    for (const auto& [key, value] : std::map<std::string, Value>{{"id", Uuid::random()},
                                                                 {"name", std::string("INBOX")},
                                                                 {"path", std::string("INBOX")},
                                                                 {"delimiter", std::string("/")},
                                                                 {"specialUseRaw", std::string("inbox")}}) {
        mailbox.set(key, value);
    }
    mailbox.setToOne("account", &account);
    return mailbox;
}

} // namespace varek::bench
