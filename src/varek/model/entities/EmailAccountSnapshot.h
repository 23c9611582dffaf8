#pragma once

#include "varek/store/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace varek::model {

// An immutable copy of an account's identity and connection settings. Holds
// no secret and no object reference, so it may cross threads and isolated
// service objects; every IMAP and SMTP connection is opened from one.
struct EmailAccountSnapshot {
    store::Uuid id;
    std::string displayName;
    std::string emailAddress;
    std::string username;
    std::string imapHost;
    std::int64_t imapPort = 0;
    std::optional<std::int64_t> imapResponseLiteralLimitMB;
    std::string smtpHost;
    std::int64_t smtpPort = 0;
    bool imapUseImplicitTLS = false;
    bool smtpUseImplicitTLS = false;
    std::optional<std::string> smtpUsername;
    bool smtpUsesIncomingCredentials = true;

    bool operator==(const EmailAccountSnapshot&) const = default;
};

} // namespace varek::model
