#include "ostrel/imap/commands/LoginHandler.h"

namespace ostrel::imap {

bool IMAPGreetingHandler::handleUntaggedResponse(const Response& response) {
    auto* status = std::get_if<UntaggedStatus>(&response);
    if (status == nullptr || status->status != Status::ok)
        return BaseIMAPCommandHandler::handleUntaggedResponse(response);
    succeedWithResult(status->text.hasCode("CAPABILITY") ? status->text.code->list : std::vector<std::string>{});
    return true;
}

std::vector<std::string> authenticatedCapabilities(std::vector<std::string> untagged, const TaggedResponse& ok) {
    if (untagged.empty() && ok.text.hasCode("CAPABILITY")) return ok.text.code->list;
    return untagged;
}

void LoginHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    IMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(authenticatedCapabilities(collectedCapabilities(), response));
}

void LoginHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::loginFailed, response.describe());
}

void IMAPStartTLSHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::commandFailed, "STARTTLS failed: " + response.describe());
}

void LogoutHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::logoutFailed, response.describe());
}

bool LogoutHandler::handleUntaggedResponse(const Response& response) {
    auto* status = std::get_if<UntaggedStatus>(&response);
    if (status != nullptr && status->status == Status::bye) return false;
    return SimpleHandler::handleUntaggedResponse(response);
}

} // namespace ostrel::imap
