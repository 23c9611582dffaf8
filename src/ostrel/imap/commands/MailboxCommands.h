#pragma once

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

// Commands that name or act on whole mailboxes. Mailbox names are the
// application's UTF-8 text; the codec's MailboxName turns them into modified
// UTF-7 as they are written, the only place that conversion happens.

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
    std::string mailboxName;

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
        std::string from;
        std::string to;
    };
    struct Delete {
        std::string mailbox;
    };
    struct Subscribe {
        std::string mailbox;
    };
    struct Unsubscribe {
        std::string mailbox;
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
    std::string mailboxName;
    int timeout = command::defaultTimeoutSeconds;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return timeout; }
    void validate() const;
};

struct StatusCommand {
    using HandlerType = StatusHandler;
    std::string mailboxName;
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
    std::optional<std::string> mailboxName;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

} // namespace ostrel::imap
