#include "ostrel/imap/commands/CopyHandler.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/commands/FetchMessageInfoHandler.h"
#include "ostrel/imap/commands/FetchPartHandler.h"
#include "ostrel/imap/commands/IDHandler.h"
#include "ostrel/imap/commands/IdleHandler.h"
#include "ostrel/imap/commands/ListCommandHandler.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/commands/MessageCommands.h"
#include "ostrel/imap/commands/NamespaceHandler.h"
#include "ostrel/imap/commands/SearchHandler.h"
#include "ostrel/imap/commands/SelectHandler.h"
#include "ostrel/imap/commands/SessionCommands.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::imap {
namespace {

static_assert(IMAPCommand<LoginCommand> && IMAPCommand<FetchMessageInfoCommand<UID>> &&
              IMAPCommand<StoreCommand<SequenceNumber>> && IMAPCommand<MailboxManagementCommand>);

// The bytes a session writes, segments joined (a synchronising literal
// splits the command where the server's "+" is awaited).
template <class Command>
std::string wire(const Command& command) {
    std::string out;
    for (const auto& segment : CommandEncoder().encode(command.toTaggedCommand("A1")).segments)
        out += segment + "|";
    return out;
}

struct WireCase {
    const char* name;
    std::function<std::string()> encode;
    std::string expected;
    int timeout;
};

const std::string summaryItems =
    "(UID ENVELOPE INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (REPLY-TO IN-REPLY-TO REFERENCES "
    "LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST AUTOCRYPT X-VAREK-DRAFT-ID X-VAREK-DRAFT-GENERATION X-VAREK-DRAFT-HASH)] "
    "FLAGS)";

template <class Command>
WireCase row(const char* name, Command command, std::string expected, int timeout = 5) {
    return {name, [command] { return wire(command) + std::to_string(command.timeoutSeconds()); },
            std::move(expected) + "\r\n|" + std::to_string(timeout), timeout};
}

TEST(CommandSet, WireFormsAndTimeouts) {
    UIDSet fiveToSeven(UID{5}, UID{7});
    Identification identification;
    identification.name = "Varek";
    identification.version = "1.0";
    SequenceNumberSet sequences(std::vector<SequenceNumber>{{3}, {1}, {2}, {9}});
    const WireCase cases[] = {
        row("login", LoginCommand{"joe", "p a\"ss"}, "A1 LOGIN joe \"p a\\\"ss\""),
        row("login with 8-bit password", LoginCommand{"joe", "p\xC3\xA4ss"}, "A1 LOGIN joe {5}\r\n|p\xC3\xA4ss"),
        row("logout", LogoutCommand{}, "A1 LOGOUT"),
        row("capability", CapabilityCommand{}, "A1 CAPABILITY"),
        row("starttls", IMAPStartTLSCommand{15}, "A1 STARTTLS", 15),
        row("noop", NoopCommand{}, "A1 NOOP"),
        row("namespace", NamespaceCommand{}, "A1 NAMESPACE"),
        row("close", CloseCommand{}, "A1 CLOSE"),
        row("unselect", UnselectCommand{}, "A1 UNSELECT"),
        row("expunge", ExpungeCommand{}, "A1 EXPUNGE"),
        row("create non-ASCII", CreateMailboxCommand{MailboxName::fromText("Entw\xC3\xBCrfe & Co")},
            "A1 CREATE \"Entw&APw-rfe &- Co\""),
        row("list without return", ListCommand{30, "*", {}}, "A1 LIST \"\" \"*\"", 30),
        row("list with return",
            ListCommand{30,
                        "%",
                        {ListReturnOption::Kind::specialUse, ListReturnOption::Kind::subscribed,
                         ListReturnOption::status({StatusAttribute::messages, StatusAttribute::unseen})}},
            "A1 LIST \"\" \"%\" RETURN (SPECIAL-USE SUBSCRIBED STATUS (MESSAGES UNSEEN))", 30),
        row("lsub", LSubCommand{12, "Arch*"}, "A1 LSUB \"\" \"Arch*\"", 12),
        row("rename",
            MailboxManagementCommand{
                MailboxManagementCommand::Rename{MailboxName::fromText("Old"), MailboxName::fromText("Neu\xC3\xA9")}},
            "A1 RENAME Old Neu&AOk-"),
        row("delete", MailboxManagementCommand{MailboxManagementCommand::Delete{MailboxName::fromText("a b")}},
            "A1 DELETE \"a b\""),
        row("subscribe", MailboxManagementCommand{MailboxManagementCommand::Subscribe{MailboxName::fromText("INBOX")}},
            "A1 SUBSCRIBE INBOX"),
        row("unsubscribe",
            MailboxManagementCommand{MailboxManagementCommand::Unsubscribe{MailboxName::fromText("Junk")}},
            "A1 UNSUBSCRIBE Junk"),
        row("select", SelectMailboxCommand{MailboxName::fromText("INBOX"), 30}, "A1 SELECT INBOX", 30),
        row("status",
            StatusCommand{
                MailboxName::fromText("Sent"), {StatusAttribute::uidNext, StatusAttribute::highestModSeq}, 30},
            "A1 STATUS Sent (UIDNEXT HIGHESTMODSEQ)", 30),
        row("getquota", GetQuotaCommand{""}, "A1 GETQUOTA \"\""),
        row("getquotaroot of inbox", GetQuotaRootCommand{}, "A1 GETQUOTAROOT INBOX"),
        row("getquotaroot", GetQuotaRootCommand{MailboxName::fromText("Sent")}, "A1 GETQUOTAROOT Sent"),
        row("summary by UID", FetchMessageInfoCommand<UID>(fiveToSeven), "A1 UID FETCH 5:7 " + summaryItems, 10),
        row("summary by sequence", FetchMessageInfoCommand<SequenceNumber>(sequences), "A1 FETCH 1:3,9 " + summaryItems,
            10),
        row("raw message", FetchRawMessageCommand<UID>{UID{42}}, "A1 UID FETCH 42 BODY.PEEK[]", 10),
        row("part", FetchMessagePartCommand<SequenceNumber>{SequenceNumber{4}, {1, 2}}, "A1 FETCH 4 BODY.PEEK[1.2]",
            10),
        row("structure", FetchStructureCommand<UID>{UID{42}}, "A1 UID FETCH 42 BODYSTRUCTURE", 10),
        row("move", MoveCommand<UID>{fiveToSeven, MailboxName::fromText("Archive")}, "A1 UID MOVE 5:7 Archive"),
        row("copy", CopyCommand<SequenceNumber>{sequences, MailboxName::fromText("Sent")}, "A1 COPY 1:3,9 Sent"),
        row("store add",
            StoreCommand<UID>{fiveToSeven, {{Flag::Kind::seen, Flag::custom("$Forwarded")}, StoreData::StoreType::add}},
            "A1 UID STORE 5:7 +FLAGS (\\Seen $Forwarded)"),
        row("store remove", StoreCommand<UID>{fiveToSeven, {{Flag::Kind::flagged}, StoreData::StoreType::remove}},
            "A1 UID STORE 5:7 -FLAGS (\\Flagged)"),
        row("store replace",
            StoreCommand<SequenceNumber>{sequences, {{Flag::custom("my flag")}, StoreData::StoreType::replace}},
            "A1 STORE 1:3,9 FLAGS (CUSTOM)"),
        row("store nothing", StoreCommand<UID>{fiveToSeven, {{}, StoreData::StoreType::replace}},
            "A1 UID STORE 5:7 FLAGS ()"),
        row("uid expunge", UIDExpungeCommand{UIDSet::startingAt(UID{9})}, "A1 UID EXPUNGE 9:*"),
        row("id", IDCommand{identification},
            "A1 ID (\"name\" \"Varek\" \"version\" \"1.0\" \"os\" NIL \"os-version\" NIL "
            "\"vendor\" NIL \"support-url\" NIL)"),
        row("search by UID, set not sent",
            SearchCommand<UID>{fiveToSeven,
                               {SearchCriteria::flag(SearchCriteria::Kind::unseen),
                                SearchCriteria::text(SearchCriteria::Kind::from, "a b")}},
            "A1 UID SEARCH UNSEEN FROM \"a b\"", 10),
        row("search by sequence",
            SearchCommand<SequenceNumber>{std::nullopt, {SearchCriteria::flag(SearchCriteria::Kind::all)}},
            "A1 SEARCH ALL", 10),
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encode(), c.expected) << c.name;
}

TEST(CommandSet, ValidationRefusesBeforeAnythingIsWritten) {
    auto failure = [](auto command) -> std::string {
        try {
            command.validate();
            return "accepted";
        } catch (const IMAPError& error) {
            return error.what();
        }
    };
    EXPECT_EQ(failure(FetchMessageInfoCommand<UID>(UIDSet{})), "Empty identifier set provided");
    EXPECT_EQ(failure(MoveCommand<UID>{{}, MailboxName::fromText("Trash")}), "Empty identifier set provided");
    EXPECT_EQ(failure(CopyCommand<SequenceNumber>{{}, MailboxName::fromText("Trash")}),
              "Empty identifier set provided");
    EXPECT_EQ(failure(StoreCommand<UID>{{}, {}}), "Empty identifier set provided");
    EXPECT_EQ(failure(UIDExpungeCommand{}), "Empty identifier set provided");
    EXPECT_EQ(failure(SelectMailboxCommand{MailboxName::fromText("")}),
              "Invalid argument: Mailbox name cannot be empty");
    // The name is checked before the attributes.
    EXPECT_EQ(failure(StatusCommand{MailboxName::fromText(""), {}}), "Invalid argument: Mailbox name cannot be empty");
    EXPECT_EQ(failure(StatusCommand{MailboxName::fromText("INBOX"), {}}),
              "Invalid argument: At least one attribute must be requested");
    EXPECT_EQ(failure(StatusCommand{MailboxName::fromText("INBOX"), {StatusAttribute::messages}}), "accepted");
    EXPECT_EQ(failure(UnselectCommand{}), "accepted");
    EXPECT_EQ(failure(CreateMailboxCommand{MailboxName::fromText("")}), "accepted");
    EXPECT_EQ(failure(SearchCommand<UID>{UIDSet(UID{1}), {}}), "Invalid argument: Search criteria cannot be empty");
}

// Every command makes its handler from the tag (and, for fetches, what it
// asked for), and its result is the handler's.
TEST(CommandSet, EveryCommandMakesItsHandler) {
    auto makes = [](const auto& command) {
        using Command = std::decay_t<decltype(command)>;
        auto handler = makeHandler(command, "A7");
        static_assert(std::is_same_v<typename decltype(handler)::element_type::ResultType, CommandResult<Command>>);
        static_assert(IMAPCommand<Command>);
        return handler->commandTag();
    };
    UIDSet one(UID{1});
    std::vector<std::string> tags = {
        makes(LoginCommand{}),
        makes(LogoutCommand{}),
        makes(CapabilityCommand{}),
        makes(IMAPStartTLSCommand{}),
        makes(NoopCommand{}),
        makes(NamespaceCommand{}),
        makes(IDCommand{}),
        makes(CloseCommand{}),
        makes(UnselectCommand{}),
        makes(ExpungeCommand{}),
        makes(CreateMailboxCommand{}),
        makes(ListCommand{}),
        makes(LSubCommand{}),
        makes(MailboxManagementCommand{}),
        makes(SelectMailboxCommand{}),
        makes(StatusCommand{}),
        makes(GetQuotaCommand{}),
        makes(GetQuotaRootCommand{}),
        makes(FetchMessageInfoCommand<UID>(one)),
        makes(FetchRawMessageCommand<UID>{}),
        makes(FetchMessagePartCommand<SequenceNumber>{}),
        makes(FetchStructureCommand<UID>{}),
        makes(MoveCommand<UID>{}),
        makes(CopyCommand<SequenceNumber>{}),
        makes(StoreCommand<UID>{}),
        makes(UIDExpungeCommand{}),
        makes(SearchCommand<SequenceNumber>{}),
    };
    for (const auto& tag : tags)
        EXPECT_EQ(tag, "A7");
}

TEST(CommandSet, UnsafeArgumentsNeverReachTheWire) {
    // A line break goes as a literal (or encoded, in a mailbox name), never
    // into the command line where it could start a second command.
    EXPECT_EQ(wire(LoginCommand{"a\r\nA2 DELETE INBOX", "p"}), "A1 LOGIN {18}\r\n|a\r\nA2 DELETE INBOX p\r\n|");
    EXPECT_EQ(wire(SelectMailboxCommand{MailboxName::fromText("a\r\nA2 DELETE INBOX")}),
              "A1 SELECT \"a&AA0ACg-A2 DELETE INBOX\"\r\n|");
    EXPECT_THROW(wire(LoginCommand{"joe", std::string("a\0b", 3)}), CommandEncodingError);
    auto bogus = ListReturnOption::named("X) DELETE INBOX");
    EXPECT_THROW(wire(ListCommand{5, "*", {bogus}}), CommandEncodingError);
}

TEST(CommandSet, CanonicalHeaderNames) {
    using Request = MessageSummaryRequest;
    EXPECT_EQ(Request::canonicalHeaderName("autocrypt"), "AUTOCRYPT");
    EXPECT_EQ(Request::canonicalHeaderName("AutoCrypt"), "AUTOCRYPT");
    EXPECT_EQ(Request::canonicalHeaderName("x-varek-draft-hash"), "X-VAREK-DRAFT-HASH");
    EXPECT_EQ(FetchMessageInfoCommand<UID>::canonicalHeaderName("Reply-To"), "REPLY-TO");
    EXPECT_FALSE(Request::canonicalHeaderName("Subject"));
    EXPECT_FALSE(Request::canonicalHeaderName(" AUTOCRYPT"));
    EXPECT_FALSE(Request::canonicalHeaderName(std::string(65, 'a')));
    EXPECT_EQ(Request::extraHeaderNames().size(), 9u);
}

} // namespace
} // namespace ostrel::imap
