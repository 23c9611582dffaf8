#pragma once

#include "ostrel/imap/commands/IMAPCommand.h"
#include "ostrel/imap/types/Section.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

class FetchMessageInfoHandler;
class FetchPartHandler;
class FetchStructureHandler;

// The FETCH items of a message summary, shared by every identifier kind.
struct MessageSummaryRequest {
    // The extra header fields every summary asks for, in this order.
    static const std::vector<std::string>& extraHeaderNames();
    // The listed spelling of a header field name the server returned (any
    // letter case, no trimming); nothing for unlisted names and for names
    // over 64 bytes, which are refused before any work.
    static std::optional<std::string> canonicalHeaderName(std::string_view name);
    // "(UID ENVELOPE INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (...)] FLAGS)".
    static const std::string& attributeList();
};

// Which message a single-message fetch asks for: by UID or by sequence
// number. Responses about any other message (a flag change the server
// pushes meanwhile) are not the answer and are ignored.
struct FetchTarget {
    std::uint32_t identifier = 0;
    bool byUID = true;
    // FETCH of this message with one item.
    TaggedCommand toTaggedCommand(std::string tag, std::string_view item) const;
};

// The messages a summary fetch asks for; FETCH responses about others are
// the server's unsolicited news and not part of the answer.
struct AskedMessages {
    NumberRangeSet numbers;
    bool byUID = true;
};

// UID FETCH (or FETCH) of the summaries of a set of messages.
template <class Identifier>
struct FetchMessageInfoCommand : MessageSummaryRequest {
    using HandlerType = FetchMessageInfoHandler;
    MessageIdentifierSet<Identifier> identifierSet;
    int timeout = command::fetchTimeoutSeconds;

    explicit FetchMessageInfoCommand(MessageIdentifierSet<Identifier> set, int timeout = command::fetchTimeoutSeconds)
        : identifierSet(std::move(set)), timeout(timeout) {}

    TaggedCommand toTaggedCommand(std::string tag) const {
        return command::named<Identifier>(std::move(tag), "FETCH")
            .raw(command::setText(identifierSet))
            .raw(attributeList());
    }
    int timeoutSeconds() const { return timeout; }
    void validate() const { command::requireIdentifiers(identifierSet); }
    AskedMessages asked() const { return {identifierSet.numbers(), MessageIdentifierSet<Identifier>::isUID}; }
};

template <class Identifier>
struct FetchRawMessageCommand {
    using HandlerType = FetchPartHandler;
    Identifier identifier;
    // Bytes beyond this many are read and dropped (see FetchPartHandler).
    std::optional<std::size_t> keepAtMost = std::nullopt;

    TaggedCommand toTaggedCommand(std::string tag) const {
        return fetch().toTaggedCommand(std::move(tag), "BODY.PEEK[]");
    }
    int timeoutSeconds() const { return command::fetchTimeoutSeconds; }
    void validate() const {}
    FetchTarget fetch() const { return {identifier.value, MessageIdentifierSet<Identifier>::isUID}; }
};

// BODY.PEEK[1.2]: the whole part, no partial range.
template <class Identifier>
struct FetchMessagePartCommand {
    using HandlerType = FetchPartHandler;
    Identifier identifier;
    Section section;
    std::optional<std::size_t> keepAtMost = std::nullopt;

    TaggedCommand toTaggedCommand(std::string tag) const {
        return fetch().toTaggedCommand(std::move(tag), "BODY.PEEK[" + section.description() + "]");
    }
    int timeoutSeconds() const { return command::fetchTimeoutSeconds; }
    void validate() const {}
    FetchTarget fetch() const { return {identifier.value, MessageIdentifierSet<Identifier>::isUID}; }
};

template <class Identifier>
struct FetchStructureCommand {
    using HandlerType = FetchStructureHandler;
    Identifier identifier;

    TaggedCommand toTaggedCommand(std::string tag) const {
        return fetch().toTaggedCommand(std::move(tag), "BODYSTRUCTURE");
    }
    int timeoutSeconds() const { return command::fetchTimeoutSeconds; }
    void validate() const {}
    FetchTarget fetch() const { return {identifier.value, MessageIdentifierSet<Identifier>::isUID}; }
};

// The handlers of these commands learn which messages were asked for, so
// that FETCH responses the server pushes about other messages are not
// taken for the answer.
std::unique_ptr<FetchMessageInfoHandler> makeHandler(const AskedMessages& asked, std::string tag);
std::unique_ptr<FetchPartHandler> makeHandler(const FetchTarget& fetch, std::string tag, std::optional<Section> section,
                                              std::optional<std::size_t> keepAtMost = std::nullopt);
std::unique_ptr<FetchStructureHandler> makeHandler(const FetchTarget& fetch, std::string tag);

template <class Identifier>
std::unique_ptr<FetchMessageInfoHandler> makeHandler(const FetchMessageInfoCommand<Identifier>& command,
                                                     std::string tag) {
    return makeHandler(command.asked(), std::move(tag));
}
template <class Identifier>
std::unique_ptr<FetchPartHandler> makeHandler(const FetchRawMessageCommand<Identifier>& command, std::string tag) {
    return makeHandler(command.fetch(), std::move(tag), std::nullopt, command.keepAtMost);
}
template <class Identifier>
std::unique_ptr<FetchPartHandler> makeHandler(const FetchMessagePartCommand<Identifier>& command, std::string tag) {
    return makeHandler(command.fetch(), std::move(tag), command.section, command.keepAtMost);
}
template <class Identifier>
std::unique_ptr<FetchStructureHandler> makeHandler(const FetchStructureCommand<Identifier>& command, std::string tag) {
    return makeHandler(command.fetch(), std::move(tag));
}

} // namespace ostrel::imap
