#include "ostrel/imap/commands/XOAUTH2AuthenticationHandler.h"

#include "ostrel/imap/codec/CommandEncoder.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/mime/Base64.h"
#include "ostrel/text/Unicode.h"

#include <algorithm>

namespace ostrel::imap {

namespace {

// The challenge decoded when it is base64 through and through and decodes
// to text; otherwise nullopt. A plain-text refusal ("Invalid credentials")
// must not be read as base64 with its spaces skipped, which gives garbage.
std::optional<std::string> strictlyBase64Text(std::string_view payload) {
    if (payload.empty() || payload.size() % 4 != 0) return std::nullopt;
    auto padding = payload.find('=');
    if (padding != std::string_view::npos &&
        (padding < payload.size() - 2 || payload.find_first_not_of('=', padding) != std::string_view::npos)) {
        return std::nullopt;
    }
    auto body = payload.substr(0, padding);
    auto isAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    if (!std::all_of(body.begin(), body.end(), isAlphabet)) return std::nullopt;
    auto decoded = mime::base64DecodedIgnoringUnknown(payload);
    if (!decoded || !text::isValidUTF8(*decoded) || std::any_of(decoded->begin(), decoded->end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7f;
        })) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace

XOAUTH2AuthenticationHandler::XOAUTH2AuthenticationHandler(std::string commandTag, std::string credentials,
                                                           bool shouldSendCredentialsOnChallenge,
                                                           std::shared_ptr<spdlog::logger> serverLogger,
                                                           ContinuationWriter writeContinuation)
    : BaseIMAPCommandHandler(std::move(commandTag)),
      shouldSendCredentialsOnChallenge_(shouldSendCredentialsOnChallenge), credentials_(std::move(credentials)),
      serverLogger_(std::move(serverLogger)), writeContinuation_(std::move(writeContinuation)) {}

std::optional<std::string> XOAUTH2AuthenticationHandler::lastServerError() const { return lastServerError_; }

bool XOAUTH2AuthenticationHandler::processResponse(const Response& response) {
    if (auto* challenge = std::get_if<ContinuationRequest>(&response)) handleAuthenticationChallenge(*challenge);
    return BaseIMAPCommandHandler::processResponse(response);
}

void XOAUTH2AuthenticationHandler::handleAuthenticationChallenge(const ContinuationRequest& challenge) {
    if (shouldSendCredentialsOnChallenge_) {
        shouldSendCredentialsOnChallenge_ = false;
        std::string credentials;
        credentials.swap(credentials_);
        writeContinuation_(CommandEncoder::continuationAnswer(credentials));
        return;
    }
    // The error challenge is base64 JSON (status, schemes, scope); a server
    // that sends it unencoded is read as it stands.
    const auto& payload = challenge.text.text;
    auto decoded = strictlyBase64Text(payload);
    auto text = decoded ? std::move(*decoded) : text::utf8WithReplacement(payload);
    lastServerError_ = text.empty() ? std::nullopt : std::optional<std::string>(text);
    if (!text.empty() && serverLogger_ && serverLogger_->should_log(spdlog::level::err)) {
        serverLogger_->error("XOAUTH2 authentication failed with a server challenge");
    }
    writeContinuation_(CommandEncoder::continuationAnswer(""));
}

bool XOAUTH2AuthenticationHandler::handleUntaggedResponse(const Response& response) {
    if (BaseIMAPCommandHandler::handleUntaggedResponse(response)) return true;
    if (auto* capability = untaggedData<CapabilityData>(response)) {
        collectedCapabilities_ = capability->capabilities;
    }
    return false;
}

void XOAUTH2AuthenticationHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(authenticatedCapabilities(collectedCapabilities_, response));
}

void XOAUTH2AuthenticationHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    auto message = response.describe();
    if (auto serverError = lastServerError()) message += " (" + *serverError + ")";
    failWith(IMAPError::Case::authFailed, message);
}

} // namespace ostrel::imap
