#pragma once

// Handlers of the commands that change messages: COPY, MOVE (RFC 6851),
// STORE and EXPUNGE, in their UID forms too. The FETCH, EXPUNGE and
// VANISHED responses they cause are left to the session.

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/CopyResult.h"

namespace ostrel::imap {

// COPY: the tagged OK's COPYUID (RFC 4315), empty without one.
class CopyHandler : public BaseIMAPCommandHandler<CopyResult> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
};

// MOVE: COPYUID from the tagged OK or, as RFC 6851 lets a server send it,
// from an untagged OK before the expunges; the tagged OK's wins when both
// carry one.
class MoveHandler : public CopyHandler {
public:
    using CopyHandler::CopyHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    std::optional<CopyResult> untaggedCopy_;
};

class StoreHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
};

class ExpungeHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
};

} // namespace ostrel::imap
