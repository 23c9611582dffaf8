#pragma once

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/Mailbox.h"

#include <vector>

namespace ostrel::imap {

// LIST and LSUB: every entry in arrival order, each with the server's exact
// name and its decoded text (the one conversion from modified UTF-7 in
// MailboxName), invalid UTF-8 replaced by U+FFFD.
class ListCommandHandler : public BaseIMAPCommandHandler<std::vector<Mailbox::Info>> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

    static Mailbox::Info mailboxInfo(const ListData& entry);

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    std::vector<ListData> mailboxes_;
};

} // namespace ostrel::imap
