#include "ostrel/imap/SessionCommands.h"

namespace ostrel::imap {

TaggedCommand LoginCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "LOGIN").astring(username).astring(password);
}

TaggedCommand LogoutCommand::toTaggedCommand(std::string tag) const { return command::named(std::move(tag), "LOGOUT"); }

TaggedCommand CapabilityCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "CAPABILITY");
}

TaggedCommand IMAPStartTLSCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "STARTTLS");
}

TaggedCommand NoopCommand::toTaggedCommand(std::string tag) const { return command::named(std::move(tag), "NOOP"); }

TaggedCommand NamespaceCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "NAMESPACE");
}

} // namespace ostrel::imap
