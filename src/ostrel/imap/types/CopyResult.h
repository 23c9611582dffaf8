#pragma once

// What a copy or move achieved (RFC 4315 COPYUID) and, when it failed, how
// far it got. The stored forms and the raw values of the two enumerations
// are kept by the application and must not change.

#include "ostrel/imap/codec/ResponseCode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// One inclusive UID range as the server wrote it.
struct UIDMappingRange {
    std::uint32_t lowerBound = 0;
    std::uint32_t upperBound = 0;
    bool operator==(const UIDMappingRange&) const = default;
};

// COPYUID ranges copied one for one, never sorted, merged or paired; a
// consumer pairs the n-th source UID with the n-th destination UID.
struct CopyResult {
    std::optional<std::uint32_t> destinationUIDValidity;
    std::vector<UIDMappingRange> sourceUIDs;
    std::vector<UIDMappingRange> destinationUIDs;

    static CopyResult empty() { return {}; }
    // From a tagged OK's COPYUID code; empty without one.
    static CopyResult fromResponseText(const ResponseText& text);
    bool operator==(const CopyResult&) const = default;
};

// Whether a failed mutating command (COPY, MOVE, STORE, EXPUNGE) can have
// changed the mailbox.
class IMAPMutationCommandError : public std::runtime_error {
public:
    enum class Case { definitivelyRejected, outcomeUnknown };
    IMAPMutationCommandError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Case kind() const { return kind_; }
    std::string errorDescription() const { return what(); }
    bool operator==(const IMAPMutationCommandError& other) const {
        return kind_ == other.kind_ && std::string_view(what()) == other.what();
    }

private:
    Case kind_;
};

// Refusals of the server and of validation are definite; anything else
// after the command may have reached the server (`handlerInstalled`) is of
// unknown outcome.
IMAPMutationCommandError classifyMutationError(std::exception_ptr error, bool handlerInstalled);

enum class MessageMoveMethod { nativeMove, copyStoreExpunge, copyStoreDeferredExpunge };
enum class MessageMoveStage { preCommand, copyAccepted, storeAccepted, expungeAccepted, responseUnknown };

std::string_view rawValue(MessageMoveMethod method);
std::string_view rawValue(MessageMoveStage stage);
// Exact, case-sensitive.
std::optional<MessageMoveMethod> messageMoveMethod(std::string_view raw);
std::optional<MessageMoveStage> messageMoveStage(std::string_view raw);

struct MessageMoveResult {
    MessageMoveMethod method = MessageMoveMethod::nativeMove;
    MessageMoveStage stage = MessageMoveStage::preCommand;
    CopyResult copy;
    bool operator==(const MessageMoveResult&) const = default;
};

// A move that failed after `lastAcceptedStage`; described by the text of
// the failed step's error.
class MessageMoveError : public std::runtime_error {
public:
    MessageMoveError(MessageMoveMethod method, MessageMoveStage lastAcceptedStage,
                     IMAPMutationCommandError commandError, CopyResult copy)
        : std::runtime_error(commandError.what()), method(method), lastAcceptedStage(lastAcceptedStage),
          commandError(std::move(commandError)), copy(std::move(copy)) {}
    std::string errorDescription() const { return what(); }
    bool operator==(const MessageMoveError& other) const {
        return method == other.method && lastAcceptedStage == other.lastAcceptedStage &&
               commandError == other.commandError && copy == other.copy;
    }

    MessageMoveMethod method;
    MessageMoveStage lastAcceptedStage;
    IMAPMutationCommandError commandError;
    CopyResult copy;
};

// Stored forms. Decoding throws nlohmann::json::exception for a missing
// key, a UID outside 32 bits or an unknown method or stage.
void to_json(nlohmann::json& json, const UIDMappingRange& range);
void from_json(const nlohmann::json& json, UIDMappingRange& range);
void to_json(nlohmann::json& json, const CopyResult& result);
void from_json(const nlohmann::json& json, CopyResult& result);
void to_json(nlohmann::json& json, const MessageMoveResult& result);
void from_json(const nlohmann::json& json, MessageMoveResult& result);

} // namespace ostrel::imap

template <>
struct std::hash<ostrel::imap::MessageMoveMethod> {
    std::size_t operator()(ostrel::imap::MessageMoveMethod value) const {
        return std::hash<std::string_view>{}(ostrel::imap::rawValue(value));
    }
};

template <>
struct std::hash<ostrel::imap::MessageMoveStage> {
    std::size_t operator()(ostrel::imap::MessageMoveStage value) const {
        return std::hash<std::string_view>{}(ostrel::imap::rawValue(value));
    }
};
