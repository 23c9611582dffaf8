#include "ostrel/imap/commands/CopyHandler.h"

namespace ostrel::imap {

void CopyHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(CopyResult::fromResponseText(response.text));
}

void CopyHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::copyFailed, response.describe());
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
