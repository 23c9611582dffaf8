#pragma once

#include "ostrel/imap/codec/MailboxName.h"
#include "ostrel/imap/commands/IMAPCommand.h"
#include "ostrel/imap/types/ListReturnOption.h"
#include "ostrel/imap/types/StatusAttribute.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::imap {

class CloseHandler;
class CreateMailboxHandler;
class ListCommandHandler;
class MailboxManagementHandler;
class SelectHandler;
class StatusHandler;
class UnselectHandler;
class ExpungeHandler;
class QuotaHandler;

// Commands that name or act on whole mailboxes. A mailbox is named by its
// MailboxName: for an existing mailbox the server's own name (from LIST),
// sent back byte for byte; for a new one MailboxName::fromText.

struct CloseCommand {
    using HandlerType = CloseHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

struct UnselectCommand {
    using HandlerType = UnselectHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

struct ExpungeCommand {
    using HandlerType = ExpungeHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

struct CreateMailboxCommand {
    using HandlerType = CreateMailboxHandler;
    MailboxName mailboxName;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

// LIST "" wildcard [RETURN (...)]: no selection options; an empty option
// list sends no RETURN clause.
struct ListCommand {
    using HandlerType = ListCommandHandler;
    int timeout = command::defaultTimeoutSeconds;
    std::string wildcard;
    std::vector<ListReturnOption> returnOptions;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return timeout; }
    void validate() const {}
};

struct LSubCommand {
    using HandlerType = ListCommandHandler;
    int timeout = command::defaultTimeoutSeconds;
    std::string wildcard;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return timeout; }
    void validate() const {}
};

struct MailboxManagementCommand {
    using HandlerType = MailboxManagementHandler;
    struct Rename {
        MailboxName from;
        MailboxName to;
    };
    struct Delete {
        MailboxName mailbox;
    };
    struct Subscribe {
        MailboxName mailbox;
    };
    struct Unsubscribe {
        MailboxName mailbox;
    };
    using Operation = std::variant<Rename, Delete, Subscribe, Unsubscribe>;

    Operation operation;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

// SELECT without parameters.
struct SelectMailboxCommand {
    using HandlerType = SelectHandler;
    MailboxName mailboxName;
    int timeout = command::defaultTimeoutSeconds;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return timeout; }
    void validate() const;
};

struct StatusCommand {
    using HandlerType = StatusHandler;
    MailboxName mailboxName;
    std::vector<StatusAttribute> attributes;
    int timeout = command::defaultTimeoutSeconds;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return timeout; }
    void validate() const;
};

// GETQUOTA root (RFC 9208). A quota root is the server's name for a quota,
// not a mailbox, so it is sent as given.
struct GetQuotaCommand {
    using HandlerType = QuotaHandler;
    std::string quotaRoot;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

// GETQUOTAROOT mailbox; INBOX when no mailbox is named.
struct GetQuotaRootCommand {
    using HandlerType = QuotaHandler;
    std::optional<MailboxName> mailboxName;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

} // namespace ostrel::imap
