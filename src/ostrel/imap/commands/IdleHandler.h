#pragma once

// IDLE (RFC 2177) and NOOP: the handlers that turn what a server reports on
// its own into IMAPServerEvent values.

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/IMAPServerEvent.h"

#include <functional>
#include <vector>

namespace ostrel::imap {

// The producing end of an event stream: `yield` delivers one event (its
// outcome is not the handler's concern), `finish` ends the stream. Both are
// called on the strand that feeds the handler, except that `finish` may
// come from whoever fails the handler (a time-out, the session's shutdown).
struct ServerEventSink {
    std::function<void(IMAPServerEvent)> yield;
    std::function<void()> finish;
};

// Yields each event as it arrives; ends exactly once (the tagged answer to
// DONE, BYE, or any failure), resolving the command and then finishing the
// stream, after which nothing more is yielded.
class IdleHandler : public BaseIMAPCommandHandler<std::monostate> {
public:
    IdleHandler(std::string commandTag, ServerEventSink sink)
        : BaseIMAPCommandHandler(std::move(commandTag)), sink_(std::move(sink)) {}

    void failWithError(std::exception_ptr error) override;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    // False when the exchange had already ended.
    bool claimEnd();
    void end(std::exception_ptr error);

    ServerEventSink sink_;
    bool hasFinished_ = false;
    ServerFetchAssembler fetch_;
};

// NOOP: the events that arrived before its tagged OK, in order. A failed
// NOOP delivers none of them.
class NoopHandler : public BaseIMAPCommandHandler<std::vector<IMAPServerEvent>> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool processResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    std::vector<IMAPServerEvent> events_;
    ServerFetchAssembler fetch_;
};

} // namespace ostrel::imap
