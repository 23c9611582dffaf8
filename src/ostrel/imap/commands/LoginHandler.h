#pragma once

// Handlers of the connection-level exchanges: the greeting, LOGIN, STARTTLS
// and LOGOUT (CAPABILITY is in CommandHandler.h, AUTHENTICATE XOAUTH2 in
// XOAUTH2AuthenticationHandler.h). Each serves one exchange and is fed on the
// session's strand in arrival order.

#include "ostrel/imap/commands/CommandHandler.h"

#include <string>
#include <vector>

namespace ostrel::imap {

// The server greeting: installed with the empty tag before anything is
// sent. An untagged OK resolves it with the capabilities of its CAPABILITY
// code (empty without one); PREAUTH, NO and other data leave it pending
// until the caller's time-out, BYE fails it.
class IMAPGreetingHandler : public BaseIMAPCommandHandler<std::vector<std::string>> {
public:
    IMAPGreetingHandler() : BaseIMAPCommandHandler(std::string()) {}

protected:
    bool handleUntaggedResponse(const Response& response) override;
    bool collectsAlerts() const override { return true; }
};

// The capabilities an authentication reports: the last untagged CAPABILITY
// list when one came, else the tagged OK's CAPABILITY code, else none.
std::vector<std::string> authenticatedCapabilities(std::vector<std::string> untagged, const TaggedResponse& ok);

// LOGIN: the capabilities of the last untagged CAPABILITY response, else
// those of the tagged OK's CAPABILITY code, else none (RFC 3501 6.2.3).
class LoginHandler : public CapabilityHandler {
public:
    using CapabilityHandler::CapabilityHandler;

protected:
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
    bool collectsAlerts() const override { return true; }
};

// STARTTLS: completion only; switching the stream to TLS is the session's.
class IMAPStartTLSHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
};

// LOGOUT: the untagged BYE that every server sends first is expected.
class LogoutHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    void handleTaggedErrorResponse(const TaggedResponse& response) override;
    bool handleUntaggedResponse(const Response& response) override;
};

} // namespace ostrel::imap
