#pragma once

// Handlers of the commands on one mailbox: SELECT, STATUS, RENAME, DELETE,
// SUBSCRIBE, UNSUBSCRIBE and UNSELECT (RFC 3501, RFC 3691).

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/Mailbox.h"

namespace ostrel::imap {

// SELECT: the mailbox state from the untagged data only; codes the server
// puts on the tagged OK are not read.
class SelectHandler : public BaseIMAPCommandHandler<Mailbox::Status> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
    bool collectsAlerts() const override { return true; }

private:
    Mailbox::Status mailboxInfo_;
};

// STATUS: the last STATUS data, whatever mailbox it names.
class StatusHandler : public BaseIMAPCommandHandler<StatusData> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    StatusData mailboxInfo_;
};

// RENAME, DELETE, SUBSCRIBE, UNSUBSCRIBE.
class MailboxManagementHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;
};

// UNSELECT answers as CLOSE does, its refusal keeping the response code.
class UnselectHandler : public CloseHandler {
public:
    using CloseHandler::CloseHandler;

protected:
    std::string errorText(const ResponseText& text) const override { return describeResponseText(text); }
};

} // namespace ostrel::imap
