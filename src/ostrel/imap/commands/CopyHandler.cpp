#include "ostrel/imap/commands/CopyHandler.h"

namespace ostrel::imap {

void CopyHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(CopyResult::fromResponseText(response.text));
}

void CopyHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::copyFailed, response.describe());
}

bool MoveHandler::handleUntaggedResponse(const Response& response) {
    auto* status = std::get_if<UntaggedStatus>(&response);
    if (status && status->status == Status::ok && status->text.hasCode("COPYUID")) {
        auto copy = CopyResult::fromResponseText(status->text);
        untaggedCopy_ = std::move(copy);
        return false;
    }
    return CopyHandler::handleUntaggedResponse(response);
}

void MoveHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    if (response.text.hasCode("COPYUID")) {
        CopyHandler::handleTaggedOKResponse(response);
        return;
    }
    IMAPCommandHandler::handleTaggedOKResponse(response);
    auto copy = untaggedCopy_;
    succeedWithResult(copy.value_or(CopyResult::empty()));
}

void MoveHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::commandFailed, "Move failed: " + response.describe());
}

void StoreHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::storeFailed, response.describe());
}

void ExpungeHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::expungeFailed, response.describe());
}

} // namespace ostrel::imap
