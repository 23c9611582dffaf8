#pragma once

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/types/MessagePart.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

// Tracks which message the FETCH response being read is about.
class FetchIdentity {
public:
    void observe(const FetchEvent& event);
    bool matches(const FetchTarget& target) const;

private:
    std::optional<std::uint32_t> sequence_;
    std::optional<std::uint32_t> uid_;
};

// BODY.PEEK[] or BODY.PEEK[section] of one message: the bytes of the asked
// section of the asked message, gathered as they stream in. With
// `keepAtMost`, bytes past that count are read off the wire and dropped, so
// a caller with a size cap sees the section run over it without ever
// holding the excess. A malformed response about the asked message that
// did not deliver the section fails the command with what was wrong,
// rather than answering empty bytes.
class FetchPartHandler : public BaseIMAPCommandHandler<std::string> {
public:
    FetchPartHandler(std::string commandTag, FetchTarget target, std::vector<std::uint32_t> section,
                     std::optional<std::size_t> keepAtMost = std::nullopt);

protected:
    bool processResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    FetchTarget target_;
    std::vector<std::uint32_t> section_;
    std::optional<std::size_t> keepAtMost_;
    FetchIdentity identity_;
    bool inAskedSection_ = false;
    std::optional<std::string> pending_;
    // The answer.
    std::string partData_;
    bool didFinishPart_ = false;
    // Why the asked message's response could not be read.
    std::optional<std::string> malformation_;
};

// BODYSTRUCTURE of one message, flattened into its parts.
class FetchStructureHandler : public BaseIMAPCommandHandler<std::vector<MessagePart>> {
public:
    FetchStructureHandler(std::string commandTag, FetchTarget target);

protected:
    bool processResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    FetchTarget target_;
    FetchIdentity identity_;
    std::optional<BodyStructure> pending_;
    std::optional<BodyStructure> bodyStructure_;
    std::optional<std::string> malformation_;
};

} // namespace ostrel::imap
