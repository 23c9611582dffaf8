#include "ostrel/imap/commands/ListCommandHandler.h"

#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

Mailbox::Info ListCommandHandler::mailboxInfo(const ListData& entry) {
    Mailbox::Info info;
    info.name = text::utf8WithReplacement(entry.mailbox.text());
    info.serverName = entry.mailbox;
    info.attributes = Mailbox::Info::Attributes::fromServer(entry.attributes);
    if (entry.delimiter)
        info.hierarchyDelimiter = Mailbox::Info::delimiterCharacter(static_cast<unsigned char>(*entry.delimiter));
    return info;
}

bool ListCommandHandler::handleUntaggedResponse(const Response& response) {
    if (auto* entry = untaggedData<ListData>(response)) {
        mailboxes_.push_back(*entry);
        return false;
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void ListCommandHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    std::vector<Mailbox::Info> result;
    result.reserve(mailboxes_.size());
    for (const auto& entry : mailboxes_)
        result.push_back(mailboxInfo(entry));
    succeedWithResult(std::move(result));
}

void ListCommandHandler::handleTaggedErrorResponse(const TaggedResponse&) {
    failWith(IMAPError::Case::commandFailed, "List command failed");
}

} // namespace ostrel::imap
