// ostrel's IMAP command values and handlers against the kit's Dovecot: the
// wire forms are accepted, the summary, part and structure fetches read
// real answers, and a flag change pushed by the server during a summary
// fetch is not taken for part of the page.
#include "ostrel/imap/commands/FetchMessageInfoHandler.h"
#include "ostrel/imap/commands/FetchPartHandler.h"
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/commands/MessageCommands.h"
#include "ostrel/imap/commands/SessionCommands.h"
#include "ostrel/imap/types/Message.h"

#include "ImapCommandConnection.h"
#include "LoopbackServers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel::imap;
using varek::integration::dovecot;
using varek::integration::ImapCommandConnection;
using varek::integration::runTask;
using varek::integration::TaggedOkHandler;

namespace {

// ASSERT_* cannot return from a coroutine.
#define REQUIRE(condition)                                                                                             \
    if (!(condition)) {                                                                                                \
        ADD_FAILURE() << static_cast<const char*>("required: " #condition);                                            \
        co_return;                                                                                                     \
    }

std::string message(const std::string& subject, const std::string& extraHeaders, const std::string& body) {
    return "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\r\nTo: ann@example.com, bo@example.com\r\n"
           "Subject: " +
           subject + "\r\nDate: Mon, 7 Feb 1994 21:52:25 -0800\r\nMessage-ID: <" + subject + "@example.org>\r\n" +
           extraHeaders + "MIME-Version: 1.0\r\n" + body;
}

// g++ 12 cannot compile an initializer list inside a coroutine, so the
// values that need one are made by these plain functions.
UIDSet uidSet(UID first, UID second) { return UIDSet(std::vector<UID>{first, second}); }

template <class... Kinds>
StoreData storeData(StoreData::StoreType type, Kinds... flags) {
    return StoreData{{Flag(flags)...}, type};
}

template <class Identifier>
FetchMessagePartCommand<Identifier> partFetch(Identifier identifier, std::uint32_t part) {
    return {identifier, {part}};
}

Message messageOf(MessageInfo header, MessagePart first, MessagePart second) {
    return {std::move(header), {first, second}};
}

void expectFirstSummary(const MessageInfo& info, UID uid) {
    EXPECT_EQ(info.uid, uid);
    EXPECT_EQ(info.subject, "first");
    EXPECT_EQ(info.from, "\"J\xC3\xB6rg\" <joerg@example.org>");
    EXPECT_EQ(info.to, (std::vector<std::string>{"ann@example.com", "bo@example.com"}));
    EXPECT_EQ(info.messageId, "<first@example.org>");
    EXPECT_TRUE(info.date && info.internalDate);
    EXPECT_EQ(info.additionalFields,
              (std::map<std::string, std::string>{
                  {"REFERENCES", "<a@x> <b@x>"}, {"REPLY-TO", "r@example.org"}, {"X-VAREK-DRAFT-ID", "d1"}}));
    ASSERT_EQ(info.parts.size(), 2u);
    EXPECT_EQ(info.parts[0].contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(info.parts[1].filename, "a.pdf");
}

const std::string multipartBody =
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Gr=C3=BC=C3=9Fe\r\n"
    "--b1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
    "--b1--\r\n";

// g++ 12 destroys the temporaries of a co_await expression wrongly (an
// aggregate or a call chain): every command below is a named local.
TEST(OstrelImapCommands, SummaryPartAndStructureFetchesReadDovecotsAnswers) {
    runTask([]() -> asio::awaitable<void> {
        ImapCommandConnection connection(co_await asio::this_coro::executor, dovecot().caCertPath());
        co_await connection.open("bob");
        const std::string mailbox = "Ostrel Summ\xC3\xA4ry";
        const CreateMailboxCommand create{MailboxName::fromText(mailbox)};
        co_await connection.execute(create);
        const std::string firstMessage =
            message("first", "Reply-To: r@example.org\r\nReferences: <a@x>\r\n <b@x>\r\nX-Varek-Draft-ID: d1\r\n",
                    multipartBody);
        const std::string secondMessage = message("second", "", "Content-Type: text/plain\r\n\r\nJust text.\r\n");
        auto first = co_await connection.append(mailbox, firstMessage);
        auto second = co_await connection.append(mailbox, secondMessage);
        const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
        co_await connection.accept(select);

        const FetchMessageInfoCommand<UID> summaries(uidSet(first, second));
        auto infos = co_await connection.execute(summaries);
        REQUIRE(infos.size() == 2u);
        std::sort(infos.begin(), infos.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
        expectFirstSummary(infos[0], first);
        EXPECT_EQ(infos[1].parts.size(), 1u);
        EXPECT_FALSE(infos[1].additionalFields);

        const FetchStructureCommand<UID> structureFetch{first};
        auto structure = co_await connection.execute(structureFetch);
        REQUIRE(structure.size() == 2u);
        auto text = structure[0];
        const auto textFetch = partFetch(first, 1);
        text.data = co_await connection.execute(textFetch);
        auto pdf = structure[1];
        const auto pdfFetch = partFetch(first, 2);
        pdf.data = co_await connection.execute(pdfFetch);
        const FetchRawMessageCommand<UID> rawFetch{second};
        auto raw = co_await connection.execute(rawFetch);
        const LogoutCommand logout;
        co_await connection.accept(logout);

        EXPECT_EQ(text.textContent(), std::string("Gr\xC3\xBC\xC3\x9F"
                                                  "e"));
        EXPECT_EQ(pdf.decodedContent(), std::string("%PDF-1.4\n"));
        auto whole = messageOf(infos[0], text, pdf);
        EXPECT_EQ(whole.preview(100), std::string("Gr\xC3\xBC\xC3\x9F"
                                                  "e"));
        EXPECT_EQ(whole.attachments().size(), 1u);
        EXPECT_EQ(raw, secondMessage);
    }());
}

// File names in their RFC 2231 forms, as Dovecot reports them in a body
// structure: a single extended value, continuations, and a type's name*.
TEST(OstrelImapCommands, ExtendedFileNamesFromDovecotsStructures) {
    runTask([]() -> asio::awaitable<void> {
        ImapCommandConnection connection(co_await asio::this_coro::executor, dovecot().caCertPath());
        co_await connection.open("bob");
        const std::string mailbox = "Ostrel Names";
        const CreateMailboxCommand create{MailboxName::fromText(mailbox)};
        co_await connection.execute(create);
        const std::string body = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                                 "--b1\r\nContent-Type: application/pdf\r\n"
                                 "Content-Disposition: attachment; filename=\"r_sum_.pdf\"; "
                                 "filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n\r\nx\r\n"
                                 "--b1\r\nContent-Type: text/plain\r\nContent-Disposition: attachment;\r\n"
                                 " filename*0*=iso-8859-1'de'%DCbersicht%20;\r\n filename*1=\"2024.txt\"\r\n\r\nx\r\n"
                                 "--b1\r\nContent-Type: image/png; name*=UTF-8''%E6%97%A5.png\r\n\r\nx\r\n"
                                 "--b1--\r\n";
        const std::string text = message("names", "", body);
        auto uid = co_await connection.append(mailbox, text);
        const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
        co_await connection.accept(select);
        const FetchMessageInfoCommand<UID> summaries{UIDSet(uid)};
        auto infos = co_await connection.execute(summaries);
        const LogoutCommand logout;
        co_await connection.accept(logout);
        REQUIRE(infos.size() == 1u);
        REQUIRE(infos[0].parts.size() == 3u);
        EXPECT_EQ(infos[0].parts[0].filename, "r\xC3\xA9sum\xC3\xA9.pdf");
        EXPECT_EQ(infos[0].parts[1].filename, "\xC3\x9C"
                                              "bersicht 2024.txt");
        EXPECT_EQ(infos[0].parts[2].filename, "\xE6\x97\xA5.png");
    }());
}

TEST(OstrelImapCommands, FlagChangesPushedDuringASummaryFetchDoNotFillThePage) {
    runTask([]() -> asio::awaitable<void> {
        const std::string mailbox = "Ostrel Pushed";
        auto executor = co_await asio::this_coro::executor;
        ImapCommandConnection reader(executor, dovecot().caCertPath());
        ImapCommandConnection writer(executor, dovecot().caCertPath());
        co_await reader.open("bob");
        co_await writer.open("bob");
        const CreateMailboxCommand create{MailboxName::fromText(mailbox)};
        co_await reader.execute(create);
        std::vector<UID> uids;
        for (int i = 0; i < 3; ++i) {
            const std::string text = message("m" + std::to_string(i), "", "\r\nx\r\n");
            uids.push_back(co_await reader.append(mailbox, text));
        }
        const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
        co_await reader.accept(select);
        co_await writer.accept(select);

        // The other session flags all three; the reader learns of it during
        // its next command, a page of the third message alone, whose limit of
        // one message the pushed responses (one about that very message)
        // must not exceed.
        const StoreCommand<UID> flag{UIDSet(uids[0], uids[2]),
                                     storeData(StoreData::StoreType::add, Flag::Kind::flagged)};
        co_await writer.accept(flag);
        SummaryLimits limits;
        limits.maximumMessages = 1;
        const UIDSet third(uids[2]);
        const FetchMessageInfoCommand<UID> page(third);
        FetchMessageInfoHandler handler(reader.nextTag(), page.asked(), limits);
        auto tagged = page.toTaggedCommand(handler.commandTag());
        auto infos = co_await reader.run(tagged, handler);
        auto pushed =
            std::count_if(reader.lastTranscript().begin(), reader.lastTranscript().end(), [](const std::string& line) {
                return line.find("FETCH (FLAGS (\\Flagged") != std::string::npos;
            });
        EXPECT_EQ(pushed, 3);
        REQUIRE(infos.size() == 1u);
        EXPECT_EQ(infos[0].uid, uids[2]);
        EXPECT_EQ(infos[0].subject, "m2");
    }());
}

using Step = std::function<TaggedCommand(std::string tag, const std::vector<UID>& uids)>;

// A command made from the appended messages' UIDs, validated and tagged.
template <class Make>
Step step(Make make) {
    return [make](std::string tag, const std::vector<UID>& uids) {
        auto command = make(uids);
        command.validate();
        return command.toTaggedCommand(std::move(tag));
    };
}

template <class Command>
Step step(Command command) requires IMAPCommand<Command> {
    return step([command](const std::vector<UID>&) { return command; });
}

asio::awaitable<void> runSteps(std::vector<Step> setup, std::vector<Step> steps, std::string mailbox) {
    ImapCommandConnection connection(co_await asio::this_coro::executor, dovecot().caCertPath());
    co_await connection.open("bob");
    std::vector<UID> uids;
    for (const auto& make : setup) {
        TaggedOkHandler handler(connection.nextTag());
        auto command = make(handler.commandTag(), uids);
        co_await connection.run(command, handler);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string text = message("w" + std::to_string(i), "", "\r\nx\r\n");
        uids.push_back(co_await connection.append(mailbox, text));
    }
    for (const auto& make : steps) {
        TaggedOkHandler handler(connection.nextTag());
        auto command = make(handler.commandTag(), uids);
        try {
            co_await connection.run(command, handler);
        } catch (const std::exception& error) {
            ADD_FAILURE() << command.text() << error.what();
        }
    }
}

TEST(OstrelImapCommands, DovecotAcceptsEveryCommandsWireForm) {
    const std::string source = "Ostrel W\xC3\xBCre";
    const std::string target = "Ostrel Target";
    using Type = StoreData::StoreType;
    std::vector<Step> setup = {
        step(CreateMailboxCommand{MailboxName::fromText(source)}),
        step(CreateMailboxCommand{MailboxName::fromText(target)}),
    };
    std::vector<Step> steps = {
        step(CapabilityCommand{}),
        step(NamespaceCommand{}),
        step(NoopCommand{}),
        step([](auto&) {
            Identification client;
            client.name = "Varek";
            client.additional["x-note"] = std::nullopt;
            return IDCommand{client};
        }),
        step(ListCommand{30,
                         "Ostrel*",
                         {ListReturnOption::Kind::subscribed, ListReturnOption::Kind::children,
                          ListReturnOption::Kind::specialUse,
                          ListReturnOption::status({StatusAttribute::messages, StatusAttribute::uidNext})}}),
        step(MailboxManagementCommand{MailboxManagementCommand::Subscribe{MailboxName::fromText(source)}}),
        step(LSubCommand{30, "Ostrel*"}),
        step(StatusCommand{MailboxName::fromText(source),
                           {StatusAttribute::messages, StatusAttribute::unseen, StatusAttribute::uidValidity,
                            StatusAttribute::highestModSeq, StatusAttribute::recent},
                           30}),
        step(SelectMailboxCommand{MailboxName::fromText(source), 30}),
        step([](auto& uids) {
            return SearchCommand<UID>{UIDSet(uids[0]),
                                      {SearchCriteria::flag(SearchCriteria::Kind::unseen),
                                       SearchCriteria::text(SearchCriteria::Kind::subject, "w\xC3\xA9 x"),
                                       SearchCriteria::negation(SearchCriteria::flag(SearchCriteria::Kind::deleted))}};
        }),
        step(SearchCommand<SequenceNumber>{std::nullopt, {SearchCriteria::flag(SearchCriteria::Kind::all)}}),
        step([](auto& uids) {
            return StoreCommand<UID>{UIDSet(uids[0]), storeData(Type::add, Flag::Kind::seen)};
        }),
        step([](auto&) {
            return StoreCommand<SequenceNumber>{SequenceNumberSet(SequenceNumber{1}),
                                                {{Flag::custom("$Forwarded"), Flag::custom("my flag")}, Type::replace}};
        }),
        step([](auto& uids) {
            return StoreCommand<UID>{UIDSet(uids[1]), storeData(Type::add, Flag::Kind::deleted)};
        }),
        step([](auto& uids) {
            return StoreCommand<UID>{UIDSet(uids[0]), storeData(Type::remove, Flag::Kind::seen)};
        }),
        step([target](auto& uids) {
            return CopyCommand<UID>{UIDSet(uids[2]), MailboxName::fromText(target)};
        }),
        step([target](auto& uids) {
            return MoveCommand<UID>{UIDSet(uids[2]), MailboxName::fromText(target)};
        }),
        step([target](auto&) {
            return CopyCommand<SequenceNumber>{SequenceNumberSet(SequenceNumber{1}), MailboxName::fromText(target)};
        }),
        step([](auto& uids) { return UIDExpungeCommand{UIDSet(uids[1])}; }),
        step([](auto& uids) {
            return StoreCommand<UID>{UIDSet(uids[3]), storeData(Type::add, Flag::Kind::deleted)};
        }),
        step(ExpungeCommand{}),
        step(UnselectCommand{}),
        step(SelectMailboxCommand{MailboxName::fromText(target), 30}),
        step(CloseCommand{}),
        step(MailboxManagementCommand{MailboxManagementCommand::Unsubscribe{MailboxName::fromText(source)}}),
        step(MailboxManagementCommand{
            MailboxManagementCommand::Rename{MailboxName::fromText(source), MailboxName::fromText(source + " 2")}}),
        step(MailboxManagementCommand{MailboxManagementCommand::Delete{MailboxName::fromText(source + " 2")}}),
        step(LogoutCommand{}),
    };
    runTask(runSteps(std::move(setup), std::move(steps), source));
}

} // namespace
