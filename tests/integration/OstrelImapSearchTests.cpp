// SearchCriteria texts through SearchCommand and SearchHandler against the
// kit's Dovecot: UTF-8 and quoting characters find what they name, and a
// CR LF in user text travels inside a literal, so the line after it is
// searched for rather than run as a command.
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/commands/MessageCommands.h"
#include "ostrel/imap/commands/SearchHandler.h"
#include "ostrel/imap/commands/SessionCommands.h"

#include "ImapCommandConnection.h"
#include "LoopbackServers.h"

#include <gtest/gtest.h>

using namespace ostrel::imap;
using varek::integration::dovecot;
using varek::integration::ImapCommandConnection;
using varek::integration::runTask;

namespace {

using Kind = SearchCriteria::Kind;

const std::vector<std::string> messages = {
    "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\r\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "=C3=9En=C3=AFcode body\r\n",
    "From: ann@example.com\r\nSubject: say \"hi\" \\o/\r\n\r\nplain\r\n",
    "From: bo@example.com\r\nSubject: smuggled\r\n\r\nx\r\n",
};

struct Case {
    std::string name;
    SearchCriteria criterion;
    // Indexes into `messages`.
    std::vector<std::size_t> expected;
};

std::vector<Case> cases() {
    return {
        {"UTF-8 subject",
         SearchCriteria::text(Kind::subject, "Gr\xC3\xBC\xC3\x9F"
                                             "e"),
         {0}},
        {"UTF-8 body",
         SearchCriteria::text(Kind::body, "\xC3\x9En\xC3\xAF"
                                          "code"),
         {0}},
        {"UTF-8 sender", SearchCriteria::text(Kind::from, "J\xC3\xB6rg"), {0}},
        {"UTF-8 absent", SearchCriteria::text(Kind::subject, "K\xC3\xB6lnisch"), {}},
        {"quote and backslash", SearchCriteria::text(Kind::subject, "\"hi\" \\o/"), {1}},
        // Cut at the CR LF, the search would find the third message.
        {"CR LF in a header search", SearchCriteria::header("Subject", "smuggled\r\nA900 LOGOUT"), {}},
        {"CR LF in a header name", SearchCriteria::header("Subject\r\nA903 LOGOUT", "smuggled"), {}},
        {"CR LF in the text", SearchCriteria::text(Kind::text, "x\r\nA901 LOGOUT\r\nA902 NOOP"), {}},
    };
}

// A plain function: g++ 12 cannot compile an initializer list in a coroutine.
SearchCommand<UID> searchFor(const SearchCriteria& criterion) { return {std::nullopt, {criterion}}; }

struct Answer {
    std::vector<std::uint32_t> uids;
    std::vector<std::string> transcript;
};

struct SearchOutcome {
    std::vector<UID> appended;
    std::vector<Answer> answers;
    bool stillInStep = false;
};

asio::awaitable<void> searchAll(const std::vector<Case>& table, ImapCommandConnection::LiteralMode literals,
                                SearchOutcome& outcome) {
    ImapCommandConnection connection(co_await asio::this_coro::executor, dovecot().caCertPath(), literals);
    co_await connection.open("alice");
    const std::string mailbox = "Search Texts " + std::to_string(static_cast<int>(literals));
    const CreateMailboxCommand create{MailboxName::fromText(mailbox)};
    co_await connection.execute(create);
    for (const auto& message : messages)
        outcome.appended.push_back(co_await connection.append(mailbox, message));
    const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
    co_await connection.accept(select);
    for (const auto& entry : table) {
        const auto search = searchFor(entry.criterion);
        const auto found = co_await connection.execute(search);
        Answer answer;
        for (auto uid : found.toArray())
            answer.uids.push_back(uid.value);
        answer.transcript = connection.lastTranscript();
        outcome.answers.push_back(std::move(answer));
    }
    const NoopCommand noop;
    co_await connection.accept(noop);
    outcome.stillInStep = true;
}

// With LITERAL+ and with synchronising literals, whose text follows the
// server's "+" in a write of its own.
TEST(OstrelImapSearch, UserTextsFindWhatTheyNameAndNeverEndTheCommand) {
    const auto table = cases();
    for (auto literals :
         {ImapCommandConnection::LiteralMode::nonSynchronizing, ImapCommandConnection::LiteralMode::synchronizing}) {
        SCOPED_TRACE(literals == ImapCommandConnection::LiteralMode::synchronizing ? "synchronising" : "LITERAL+");
        SearchOutcome outcome;
        runTask(searchAll(table, literals, outcome));
        ASSERT_EQ(outcome.answers.size(), table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            std::vector<std::uint32_t> expected;
            for (auto index : table[i].expected)
                expected.push_back(outcome.appended.at(index).value);
            EXPECT_EQ(outcome.answers[i].uids, expected) << table[i].name;
            // The literals' go-ahead, one search answer and the tagged OK:
            // nothing a smuggled command would have drawn (a BYE, a tag of
            // its own).
            for (const auto& line : outcome.answers[i].transcript) {
                EXPECT_TRUE(line.starts_with("+ ") || line.starts_with("* SEARCH") || line.starts_with("A0"))
                    << table[i].name << ": " << line;
            }
        }
        EXPECT_TRUE(outcome.stillInStep);
    }
}

} // namespace
