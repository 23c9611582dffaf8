#include "ostrel/imap/commands/CommandHandler.h"

#include "ostrel/log/MailLogger.h"

namespace ostrel::imap {

bool CommandHandlerBase::handle(const Response& response) {
    if (!processResponse(response)) return false;
    std::lock_guard held(lock_);
    if (didCompletePipelineProcessing_) return false;
    didCompletePipelineProcessing_ = true;
    return true;
}

void CommandHandlerBase::connectionClosed() {
    failWith(IMAPError::Case::connectionFailed, "Connection closed while an IMAP command was active");
}

bool CommandHandlerBase::isResolved() const {
    std::lock_guard held(resultCompletionLock_);
    return hasResolvedResult_;
}

bool CommandHandlerBase::claimResolution() {
    std::lock_guard held(resultCompletionLock_);
    if (hasResolvedResult_) return false;
    hasResolvedResult_ = true;
    return true;
}

bool CommandHandlerBase::hasCompletedPipelineProcessing() const {
    std::lock_guard held(lock_);
    return didCompletePipelineProcessing_;
}

std::vector<UntaggedStatus> CommandHandlerBase::untaggedResponses() const {
    std::lock_guard held(lock_);
    return storedUntaggedResponses_;
}

bool CommandHandlerBase::isOwnTagged(const Response& response) const {
    auto* tagged = std::get_if<TaggedResponse>(&response);
    return tagged && !commandTag_.empty() && tagged->tag == commandTag_;
}

bool CommandHandlerBase::processResponse(const Response& response) {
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

void CommandHandlerBase::handleTaggedOKResponse(const TaggedResponse& response) {
    if (response.text.hasCode("CLIENTBUG")) {
        static const auto logger = ostrel::log::labelledLogger("com.ostrel.imap.command");
        if (logger->should_log(spdlog::level::warn)) {
            logger->warn("CLIENTBUG warning: {}", response.text.text);
        }
    }
}

void CommandHandlerBase::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::commandFailed, response.describe());
}

bool CommandHandlerBase::handleUntaggedResponse(const Response& response) {
    auto* status = std::get_if<UntaggedStatus>(&response);
    if (status == nullptr || status->status != Status::bye) return false;
    {
        std::lock_guard held(lock_);
        storedUntaggedResponses_.push_back(*status);
    }
    failWith(IMAPError::Case::connectionFailed, "Server terminated connection: " + status->text.text);
    return true;
}

void AppendHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    AppendResult result;
    if (response.text.hasCode("APPENDUID") && response.text.code->number) {
        result.uidValidity = static_cast<std::uint32_t>(*response.text.code->number);
        // A server may announce a huge range; it cannot have appended more
        // messages than fit a command, so refuse to expand absurd sets.
        if (auto uids = response.text.code->destinationSet.expanded(1'000'000)) {
            for (auto uid : *uids) result.uids.push_back(UID{uid});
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
                     std::string(tagged.status == Status::no ? "NO response: " : "BAD response: ") + tagged.text.text);
        }
        return true;
    }
    return SimpleHandler::processResponse(response);
}

bool CapabilityHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = std::get_if<UntaggedData>(&response)) {
        if (auto* capability = std::get_if<CapabilityData>(data)) {
            std::lock_guard held(lock_);
            capabilities_ = capability->capabilities;
            return false;
        }
    }
    return CommandHandler::handleUntaggedResponse(response);
}

std::vector<std::string> CapabilityHandler::collectedCapabilities() const {
    std::lock_guard held(lock_);
    return capabilities_;
}

void CapabilityHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(collectedCapabilities());
}

} // namespace ostrel::imap
