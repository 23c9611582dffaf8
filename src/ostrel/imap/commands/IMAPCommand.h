#pragma once

#include "ostrel/imap/codec/CommandEncoder.h"
#include "ostrel/imap/types/IMAPError.h"
#include "ostrel/imap/types/MessageIdentifier.h"

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>

namespace ostrel::imap {

// A command value: immutable arguments, and what a session needs to run it.
// It never touches a connection; the session validates it, takes a tag,
// makes its handler (makeHandler below), writes toTaggedCommand(tag) through
// the encoder and waits for the handler's single resolution.
//   HandlerType          the response handler of the command
//   toTaggedCommand(tag) the codec's command
//   timeoutSeconds()     seconds allowed, before the session's minimum
//   validate()           throws IMAPError for unacceptable arguments
// The result type is the handler's, so the two can never disagree.
template <class Command>
concept IMAPCommand = requires(const Command& command, std::string tag) {
    typename Command::HandlerType;
    { command.toTaggedCommand(tag) } -> std::same_as<TaggedCommand>;
    { command.timeoutSeconds() } -> std::convertible_to<int>;
    command.validate();
};

template <class Command>
using CommandResult = typename Command::HandlerType::ResultType;

// The handler for one run of `command` under `tag`. Handlers that need
// more than the tag (which message a single-message fetch is about) get
// overloads beside their commands.
template <class Command>
std::unique_ptr<typename Command::HandlerType> makeHandler(const Command&, std::string tag) {
    return std::make_unique<typename Command::HandlerType>(std::move(tag));
}

namespace command {

constexpr int defaultTimeoutSeconds = 5;
constexpr int fetchTimeoutSeconds = 10;
constexpr int searchTimeoutSeconds = 10;

inline TaggedCommand named(std::string tag, std::string_view verb) {
    TaggedCommand command{std::move(tag), {}};
    command.raw(verb);
    return command;
}

// "UID FETCH" for UID sets, "FETCH" for sequence numbers; likewise for
// STORE, COPY, MOVE and SEARCH.
template <class Identifier>
TaggedCommand named(std::string tag, std::string_view verb) {
    if constexpr (std::is_same_v<Identifier, UID>)
        return named(std::move(tag), "UID").raw(verb);
    else
        return named(std::move(tag), verb);
}

template <class Identifier>
void requireIdentifiers(const MessageIdentifierSet<Identifier>& set) {
    if (set.isEmpty()) throw IMAPError(IMAPError::Case::emptyIdentifierSet);
}

// The wire form of a set that validate() has accepted.
template <class Identifier>
std::string setText(const MessageIdentifierSet<Identifier>& set) {
    auto wire = set.wireSet();
    if (!wire) throw IMAPError(IMAPError::Case::emptyIdentifierSet);
    return wire->text();
}

} // namespace command

} // namespace ostrel::imap
