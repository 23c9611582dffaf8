#include "ostrel/imap/commands/CommandHandler.h"

#include "ostrel/log/MailLogger.h"

namespace ostrel::imap {

bool IMAPCommandHandler::handle(const Response& response) {
    if (collectsAlerts()) {
        const ResponseText* text = nullptr;
        if (auto* status = std::get_if<UntaggedStatus>(&response)) text = &status->text;
        if (isOwnTagged(response)) text = &std::get<TaggedResponse>(response).text;
        if (text && text->hasCode("ALERT")) {
            alerts_.push_back(text->text);
        }
    }
    if (!processResponse(response)) return false;
    if (didCompletePipelineProcessing_) return false;
    didCompletePipelineProcessing_ = true;
    return true;
}

void IMAPCommandHandler::connectionClosed() {
    failWith(IMAPError::Case::connectionFailed, "Connection closed while an IMAP command was active");
}

bool IMAPCommandHandler::isResolved() const { return hasResolvedResult_; }

bool IMAPCommandHandler::claimResolution() {
    if (hasResolvedResult_) return false;
    hasResolvedResult_ = true;
    return true;
}

bool IMAPCommandHandler::hasCompletedPipelineProcessing() const { return didCompletePipelineProcessing_; }

std::vector<UntaggedStatus> IMAPCommandHandler::untaggedResponses() const { return storedUntaggedResponses_; }

std::vector<std::string> IMAPCommandHandler::alerts() const { return alerts_; }

bool IMAPCommandHandler::isOwnTagged(const Response& response) const {
    auto* tagged = std::get_if<TaggedResponse>(&response);
    return tagged && !commandTag_.empty() && tagged->tag == commandTag_;
}

bool IMAPCommandHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) {
        const auto& tagged = std::get<TaggedResponse>(response);
        if (tagged.status == Status::ok) {
            handleTaggedOKResponse(tagged);
        } else {
            handleTaggedErrorResponse(tagged);
        }
        return true;
    }
    return handleUntaggedResponse(response);
}

void IMAPCommandHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    if (response.text.hasCode("CLIENTBUG")) {
        static const auto logger = ostrel::log::labelledLogger("com.ostrel.imap.command");
        if (logger->should_log(spdlog::level::warn)) {
            logger->warn("CLIENTBUG warning: {}", response.text.text);
        }
    }
}

void IMAPCommandHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::commandFailed, response.describe());
}

bool IMAPCommandHandler::handleUntaggedResponse(const Response& response) {
    auto* status = std::get_if<UntaggedStatus>(&response);
    if (status == nullptr || status->status != Status::bye) return false;
    storedUntaggedResponses_.push_back(*status);
    failWith(IMAPError::Case::connectionFailed, "Server terminated connection: " + status->text.text);
    return true;
}

void AppendHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    AppendResult result;
    // The grammar keeps only a 32-bit UIDVALIDITY; anything else is a code
    // whose data cannot be used, as if the server had sent none.
    const auto& code = response.text.code;
    if (response.text.hasCode("APPENDUID") && code->number && *code->number <= UINT32_MAX) {
        result.uidValidity = static_cast<std::uint32_t>(*code->number);
        // One APPEND cannot have added more messages than this; a larger set
        // is a faulty server, whose UIDs are not expanded but reported.
        if (auto uids = code->destinationSet.expanded(maximumAppendedUIDs)) {
            result.uids.reserve(uids->size());
            for (auto uid : *uids)
                result.uids.push_back(UID{uid});
        } else {
            static const auto logger = ostrel::log::labelledLogger("com.ostrel.imap.command");
            logger->warn("APPENDUID names more than {} UIDs; the appended message's UIDs are not reported",
                         maximumAppendedUIDs);
        }
    }
    succeedWithResult(std::move(result));
}

bool CloseHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) {
        const auto& tagged = std::get<TaggedResponse>(response);
        if (tagged.status == Status::ok) {
            handleTaggedOKResponse(tagged);
        } else {
            failWith(IMAPError::Case::commandFailed,
                     std::string(tagged.status == Status::no ? "NO response: " : "BAD response: ") +
                         errorText(tagged.text));
        }
        return true;
    }
    return SimpleHandler::processResponse(response);
}

bool CapabilityHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = std::get_if<UntaggedData>(&response)) {
        if (auto* capability = std::get_if<CapabilityData>(data)) {
            capabilities_ = capability->capabilities;
            return false;
        }
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

std::vector<std::string> CapabilityHandler::collectedCapabilities() const { return capabilities_; }

void CapabilityHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(collectedCapabilities());
}

} // namespace ostrel::imap
