#include "ostrel/imap/commands/SessionCommands.h"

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

TaggedCommand IDCommand::toTaggedCommand(std::string tag) const {
    auto tagged = command::named(std::move(tag), "ID");
    auto parameters = identification.parameters();
    if (parameters.empty()) return tagged.raw("NIL");
    tagged.raw("(");
    for (const auto& [key, value] : parameters) {
        tagged.string(key);
        value ? tagged.string(*value) : tagged.raw("NIL");
    }
    // The first string follows the parenthesis directly.
    tagged.arguments[2].joined = true;
    return tagged.joinedRaw(")");
}

} // namespace ostrel::imap
