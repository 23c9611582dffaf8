#pragma once

#include "ostrel/imap/commands/CommandHandler.h"

#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

// AUTHENTICATE XOAUTH2 (RFC 7628 style SASL exchange). The first challenge
// of a server without SASL-IR asks for the credentials; any later challenge
// (or the first one when the credentials went inline) is the server's error
// report, answered with an empty response so that it ends the exchange with
// its tagged NO.
//
// `writeContinuation` writes one continuation line (already base64 and
// CRLF) on the session's stream; it is called on the strand that feeds the
// handler. A write that fails is the session's to report through
// handleError() while the handler is still installed.
class XOAUTH2AuthenticationHandler : public BaseIMAPCommandHandler<std::vector<std::string>> {
public:
    using ContinuationWriter = std::function<void(std::string line)>;

    XOAUTH2AuthenticationHandler(std::string commandTag, std::string credentials, bool shouldSendCredentialsOnChallenge,
                                 std::shared_ptr<spdlog::logger> serverLogger, ContinuationWriter writeContinuation);

    // The decoded text of the latest non-empty error challenge.
    std::optional<std::string> lastServerError() const;

protected:
    bool processResponse(const Response& response) override;
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
    bool collectsAlerts() const override { return true; }

private:
    void handleAuthenticationChallenge(const ContinuationRequest& challenge);

    std::vector<std::string> collectedCapabilities_;
    bool shouldSendCredentialsOnChallenge_;
    std::string credentials_;
    std::shared_ptr<spdlog::logger> serverLogger_;
    ContinuationWriter writeContinuation_;
    std::optional<std::string> lastServerError_;
};

} // namespace ostrel::imap
