#include "ostrel/imap/commands/MailboxCommands.h"

#include "ostrel/imap/codec/MailboxName.h"

namespace ostrel::imap {

namespace {

TaggedCommand withMailbox(std::string tag, std::string_view verb, const MailboxName& mailbox) {
    return command::named(std::move(tag), verb).mailbox(mailbox);
}

// The reference name is always empty; the pattern goes through the same
// conversion as names so that it can match non-ASCII names.
TaggedCommand listing(std::string tag, std::string_view verb, const std::string& wildcard) {
    return command::named(std::move(tag), verb).string("").astring(MailboxName::fromText(wildcard).wire());
}

void requireMailboxName(const MailboxName& name) {
    if (name.wire().empty()) throw IMAPError(IMAPError::Case::invalidArgument, "Mailbox name cannot be empty");
}

} // namespace

TaggedCommand CloseCommand::toTaggedCommand(std::string tag) const { return command::named(std::move(tag), "CLOSE"); }

TaggedCommand UnselectCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "UNSELECT");
}

TaggedCommand ExpungeCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "EXPUNGE");
}

TaggedCommand CreateMailboxCommand::toTaggedCommand(std::string tag) const {
    return withMailbox(std::move(tag), "CREATE", mailboxName);
}

TaggedCommand ListCommand::toTaggedCommand(std::string tag) const {
    auto tagged = listing(std::move(tag), "LIST", wildcard);
    if (!returnOptions.empty()) {
        std::string options = "(";
        for (const auto& option : returnOptions) {
            if (options.size() > 1) options += ' ';
            options += option.text();
        }
        tagged.raw("RETURN").raw(options + ")");
    }
    return tagged;
}

TaggedCommand LSubCommand::toTaggedCommand(std::string tag) const { return listing(std::move(tag), "LSUB", wildcard); }

TaggedCommand MailboxManagementCommand::toTaggedCommand(std::string tag) const {
    struct Visitor {
        std::string& tag;
        TaggedCommand operator()(const Rename& rename) const {
            return withMailbox(std::move(tag), "RENAME", rename.from).mailbox(rename.to);
        }
        TaggedCommand operator()(const Delete& remove) const {
            return withMailbox(std::move(tag), "DELETE", remove.mailbox);
        }
        TaggedCommand operator()(const Subscribe& subscribe) const {
            return withMailbox(std::move(tag), "SUBSCRIBE", subscribe.mailbox);
        }
        TaggedCommand operator()(const Unsubscribe& unsubscribe) const {
            return withMailbox(std::move(tag), "UNSUBSCRIBE", unsubscribe.mailbox);
        }
    };
    return std::visit(Visitor{tag}, operation);
}

TaggedCommand SelectMailboxCommand::toTaggedCommand(std::string tag) const {
    return withMailbox(std::move(tag), "SELECT", mailboxName);
}

void SelectMailboxCommand::validate() const { requireMailboxName(mailboxName); }

TaggedCommand StatusCommand::toTaggedCommand(std::string tag) const {
    return withMailbox(std::move(tag), "STATUS", mailboxName).raw(statusAttributeList(attributes));
}

void StatusCommand::validate() const {
    requireMailboxName(mailboxName);
    if (attributes.empty()) {
        throw IMAPError(IMAPError::Case::invalidArgument, "At least one attribute must be requested");
    }
}

TaggedCommand GetQuotaCommand::toTaggedCommand(std::string tag) const {
    return command::named(std::move(tag), "GETQUOTA").astring(quotaRoot);
}

TaggedCommand GetQuotaRootCommand::toTaggedCommand(std::string tag) const {
    auto tagged = command::named(std::move(tag), "GETQUOTAROOT");
    return tagged.mailbox(mailboxName ? *mailboxName : MailboxName::inbox());
}

} // namespace ostrel::imap
