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

// MOVE: COPYUID read from the tagged OK only; a server that sends it in an
// untagged OK before its expunges yields the empty result.
class MoveHandler : public CopyHandler {
public:
    using CopyHandler::CopyHandler;

protected:
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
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
