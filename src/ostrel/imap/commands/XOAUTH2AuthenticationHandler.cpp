#include "ostrel/imap/commands/XOAUTH2AuthenticationHandler.h"

#include "ostrel/imap/codec/CommandEncoder.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/mime/Base64.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

XOAUTH2AuthenticationHandler::XOAUTH2AuthenticationHandler(std::string commandTag, std::string credentials,
                                                           bool shouldSendCredentialsOnChallenge,
                                                           std::shared_ptr<spdlog::logger> serverLogger,
                                                           ContinuationWriter writeContinuation)
    : CommandHandler(std::move(commandTag)),
      shouldSendCredentialsOnChallenge_(shouldSendCredentialsOnChallenge),
      credentials_(std::move(credentials)),
      serverLogger_(std::move(serverLogger)),
      writeContinuation_(std::move(writeContinuation)) {}

std::optional<std::string> XOAUTH2AuthenticationHandler::lastServerError() const {
    return lockedCopy(lastServerError_);
}

bool XOAUTH2AuthenticationHandler::processResponse(const Response& response) {
    if (auto* challenge = std::get_if<ContinuationRequest>(&response)) handleAuthenticationChallenge(*challenge);
    return CommandHandler::processResponse(response);
}

void XOAUTH2AuthenticationHandler::handleAuthenticationChallenge(const ContinuationRequest& challenge) {
    std::string credentials;
    bool sendCredentials = false;
    {
        std::lock_guard held(lock_);
        if (shouldSendCredentialsOnChallenge_) {
            shouldSendCredentialsOnChallenge_ = false;
            sendCredentials = true;
            credentials.swap(credentials_);
        }
    }
    if (sendCredentials) {
        writeContinuation_(CommandEncoder::continuationAnswer(credentials));
        return;
    }
    // The error challenge is base64 JSON (status, schemes, scope); a server
    // that sends it unencoded is read as it stands.
    const auto& payload = challenge.text.text;
    auto decoded = mime::base64DecodedIgnoringUnknown(payload);
    auto text = text::utf8WithReplacement(decoded ? *decoded : payload);
    {
        std::lock_guard held(lock_);
        lastServerError_ = text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    if (!text.empty() && serverLogger_ && serverLogger_->should_log(spdlog::level::err)) {
        serverLogger_->error("XOAUTH2 authentication failed with a server challenge");
    }
    writeContinuation_(CommandEncoder::continuationAnswer(""));
}

bool XOAUTH2AuthenticationHandler::handleUntaggedResponse(const Response& response) {
    if (CommandHandler::handleUntaggedResponse(response)) return true;
    if (auto* capability = untaggedData<CapabilityData>(response)) {
        std::lock_guard held(lock_);
        collectedCapabilities_ = capability->capabilities;
    }
    return false;
}

void XOAUTH2AuthenticationHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(authenticatedCapabilities(lockedCopy(collectedCapabilities_), response));
}

void XOAUTH2AuthenticationHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    auto message = response.describe();
    if (auto serverError = lastServerError()) message += " (" + *serverError + ")";
    failWith(IMAPError::Case::authFailed, message);
}

} // namespace ostrel::imap
