#pragma once

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/types/MessageInfo.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// Bounds on what one summary FETCH may make the client hold.
struct SummaryLimits {
    std::size_t maximumMessages = 32;
    std::size_t maximumHeaderBytes = 262'144;
    std::size_t maximumHeaderLines = 4'096;
    int maximumDepth = MessagePart::defaultMaximumDepth;
    int maximumPartCount = MessagePart::defaultMaximumPartCount;
};

// The listed header fields of one header section.
struct ParsedHeaderFields {
    std::map<std::string, std::string> fields;
    // Over the line limit: nothing was kept.
    bool truncated = false;
};

// Collects one MessageInfo per asked message from the FETCH events of a
// summary command, in arrival order.
//
// Each response is judged when it ends: only a message that was asked for
// (its UID, or its sequence number for a sequence fetch) goes into the
// result and counts toward the limit, once however many responses name it
// (a later one updates its summary). FETCH responses the server pushes
// about other messages meanwhile (flag changes) neither fill a page nor
// fail it. More asked messages than the limit fail the command on its tagged
// OK. A response that is malformed, or whose body structure cannot be read
// or breaks the MIME limits, costs only its own message: its summary keeps
// what could be read and says what went wrong in `responseError`.
class FetchMessageInfoHandler : public BaseIMAPCommandHandler<std::vector<MessageInfo>> {
public:
    FetchMessageInfoHandler(std::string commandTag, AskedMessages asked, SummaryLimits limits = {});

    static ParsedHeaderFields parseHeaderFields(std::string_view bytes, std::size_t maximumLines = 4'096);

protected:
    bool processResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;

private:
    // What the FETCH response being read says, converted as each attribute
    // arrives and moved into the page when the response ends: nothing of a
    // response is copied or kept that the summary does not keep.
    struct PendingResponse {
        std::optional<UID> uid;
        std::optional<std::vector<Flag>> flags;
        bool hasEnvelope = false;
        std::optional<std::string> subject;
        std::optional<std::string> from;
        std::vector<std::string> to;
        std::vector<std::string> cc;
        std::vector<std::string> bcc;
        std::optional<mime::MailTime> envelopeDate;
        std::optional<std::string> messageId;
        bool hasInternalDate = false;
        std::optional<mime::MailTime> internalDate;
        std::optional<std::vector<MessagePart>> parts;
        // What could not be read, joined by "; ".
        std::optional<std::string> problem;
        // Texts for the warnings, kept only when a date could not be read.
        std::optional<std::string> unreadableEnvelopeDate;
        std::optional<std::string> unreadableInternalDate;
    };

    void handleFetchEvent(const FetchEvent& event);
    void noteProblem(std::string problem);
    void readAttribute(const FetchAttribute& attribute);
    void applyPending(MessageInfo& info);
    void finishMessage();
    void resetMessage();
    // The summary a finished response is about: an earlier one of the same
    // message, a new one, or none (not asked for, or over the limit).
    MessageInfo* summaryFor(SequenceNumber sequence);

    AskedMessages asked_;
    SummaryLimits limits_;
    std::vector<MessageInfo> messageInfos_;
    bool responseLimitExceeded_ = false;
    // The FETCH response being read.
    std::optional<SequenceNumber> currentSequence_;
    PendingResponse pending_;
    // The last header section of the response; reused across responses.
    std::string headerBytes_;
    bool hasHeaderSection_ = false;
    bool headerTruncated_ = false;
};

} // namespace ostrel::imap
