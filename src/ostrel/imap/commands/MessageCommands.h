#pragma once

#include "ostrel/imap/codec/MailboxName.h"
#include "ostrel/imap/commands/IMAPCommand.h"
#include "ostrel/imap/types/Flag.h"
#include "ostrel/imap/types/SearchCriteria.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

class MoveHandler;
class CopyHandler;
class StoreHandler;
class ExpungeHandler;
template <class Identifier>
class SearchHandler;

// Commands that change messages of the selected mailbox, in their UID form
// for UID sets and their plain form for sequence numbers. Every one refuses
// an empty set before anything is written.

// MOVE (RFC 6851).
template <class Identifier>
struct MoveCommand {
    using HandlerType = MoveHandler;
    MessageIdentifierSet<Identifier> identifierSet;
    MailboxName destinationMailbox;

    TaggedCommand toTaggedCommand(std::string tag) const {
        return command::named<Identifier>(std::move(tag), "MOVE")
            .raw(command::setText(identifierSet))
            .mailbox(destinationMailbox);
    }
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const { command::requireIdentifiers(identifierSet); }
};

template <class Identifier>
struct CopyCommand {
    using HandlerType = CopyHandler;
    MessageIdentifierSet<Identifier> identifierSet;
    MailboxName destinationMailbox;

    TaggedCommand toTaggedCommand(std::string tag) const {
        return command::named<Identifier>(std::move(tag), "COPY")
            .raw(command::setText(identifierSet))
            .mailbox(destinationMailbox);
    }
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const { command::requireIdentifiers(identifierSet); }
};

// +FLAGS, -FLAGS or FLAGS, never .SILENT: the server's FETCH answers tell
// the caller the flags that resulted.
template <class Identifier>
struct StoreCommand {
    using HandlerType = StoreHandler;
    MessageIdentifierSet<Identifier> identifierSet;
    StoreData data;

    TaggedCommand toTaggedCommand(std::string tag) const {
        constexpr std::string_view items[] = {"+FLAGS", "-FLAGS", "FLAGS"};
        return command::named<Identifier>(std::move(tag), "STORE")
            .raw(command::setText(identifierSet))
            .raw(items[static_cast<int>(data.storeType)])
            .raw(protocolFlagList(data.flags));
    }
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const { command::requireIdentifiers(identifierSet); }
};

// UID EXPUNGE (RFC 4315): only the given messages, whatever else is marked
// deleted.
struct UIDExpungeCommand {
    using HandlerType = ExpungeHandler;
    MessageIdentifierSet<UID> identifierSet;

    TaggedCommand toTaggedCommand(std::string tag) const {
        return command::named<UID>(std::move(tag), "EXPUNGE").raw(command::setText(identifierSet));
    }
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const { command::requireIdentifiers(identifierSet); }
};

// UID SEARCH (or SEARCH) of the conjunction of the criteria, in order;
// no CHARSET (the texts go as literals when they are not plain ASCII) and
// no RETURN options. The identifier set only picks the kind of the answer:
// its members are not sent.
template <class Identifier>
struct SearchCommand {
    using HandlerType = SearchHandler<Identifier>;
    std::optional<MessageIdentifierSet<Identifier>> identifierSet;
    std::vector<SearchCriteria> criteria;

    TaggedCommand toTaggedCommand(std::string tag) const {
        std::vector<SearchKey> keys;
        for (const auto& criterion : criteria)
            keys.push_back(criterion.searchKey());
        auto tagged = command::named<Identifier>(std::move(tag), "SEARCH");
        SearchKey::conjunction(std::move(keys)).appendTo(tagged);
        return tagged;
    }
    int timeoutSeconds() const { return command::searchTimeoutSeconds; }
    // Also refuses what the keys refuse (a UID or date out of range).
    void validate() const {
        if (criteria.empty()) throw IMAPError(IMAPError::Case::invalidArgument, "Search criteria cannot be empty");
        for (const auto& criterion : criteria)
            criterion.searchKey();
    }
};

} // namespace ostrel::imap
