#pragma once

#include "ostrel/imap/commands/IMAPCommand.h"
#include "ostrel/imap/types/Identification.h"

#include <string>

namespace ostrel::imap {

class CapabilityHandler;
class LoginHandler;
class LogoutHandler;
class IMAPStartTLSHandler;
class NoopHandler;
class NamespaceHandler;
class IDHandler;

// Commands about the connection and the session rather than a mailbox.
// Each answers the default time-out unless it stores its own.

// LOGIN user password (RFC 3501 6.2.3); the handler yields the capability
// list the server reports after login.
struct LoginCommand {
    using HandlerType = LoginHandler;
    std::string username;
    std::string password;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

struct LogoutCommand {
    using HandlerType = LogoutHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

struct CapabilityCommand {
    using HandlerType = CapabilityHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

struct IMAPStartTLSCommand {
    using HandlerType = IMAPStartTLSHandler;
    int timeout = command::defaultTimeoutSeconds;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return timeout; }
    void validate() const {}
};

struct NoopCommand {
    using HandlerType = NoopHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

// NAMESPACE (RFC 2342).
struct NamespaceCommand {
    using HandlerType = NamespaceHandler;
    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

// ID (RFC 2971) with the identification's parameters in their order.
struct IDCommand {
    using HandlerType = IDHandler;
    Identification identification;

    TaggedCommand toTaggedCommand(std::string tag) const;
    int timeoutSeconds() const { return command::defaultTimeoutSeconds; }
    void validate() const {}
};

} // namespace ostrel::imap
