// GETQUOTAROOT and GETQUOTA through their command values and QuotaHandler
// against the kit's Dovecot, which counts a per-user quota ("User quota",
// 100 MiB and 10000 messages).
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/commands/NamespaceHandler.h"

#include "ImapCommandConnection.h"
#include "LoopbackServers.h"

#include <gtest/gtest.h>

using namespace ostrel::imap;
using varek::integration::dovecot;
using varek::integration::ImapCommandConnection;
using varek::integration::runTask;

namespace {

// Exactly 4 KiB with CRLF line ends, so the usage in units of 1024 octets
// grows by 4 whatever the mailbox held before.
std::string fourKibibyteMessage() {
    std::string message = "Subject: Quota\r\n\r\n";
    const std::string line = std::string(62, 'q') + "\r\n";
    while (message.size() + 2 * line.size() <= 4096)
        message += line;
    message += std::string(4096 - message.size() - 2, 'q') + "\r\n";
    return message;
}

struct QuotaOutcome {
    Quota before;
    Quota after;
    Quota byRoot;
    std::string unknownRootFailure;
};

asio::awaitable<void> readQuotas(QuotaOutcome& outcome) {
    ImapCommandConnection connection(co_await asio::this_coro::executor, dovecot().caCertPath());
    co_await connection.open("alice");
    const std::string mailbox = "Quota Z\xC3\xA4hler";
    const CreateMailboxCommand create{MailboxName::fromText(mailbox)};
    co_await connection.execute(create);

    const GetQuotaRootCommand inbox{std::nullopt};
    outcome.before = co_await connection.execute(inbox);
    co_await connection.append(mailbox, fourKibibyteMessage());
    const GetQuotaRootCommand named{MailboxName::fromText(mailbox)};
    outcome.after = co_await connection.execute(named);
    const GetQuotaCommand root{outcome.after.quotaRoot};
    outcome.byRoot = co_await connection.execute(root);

    // The server's NO reaches the caller as the command's failure.
    const GetQuotaCommand unknownRoot{"No Such Root"};
    try {
        co_await connection.execute(unknownRoot);
        outcome.unknownRootFailure = "succeeded";
    } catch (const IMAPError& error) {
        outcome.unknownRootFailure = error.kind() == IMAPError::Case::commandFailed ? "commandFailed" : error.what();
    }
}

std::int64_t usage(const Quota& quota, const std::string& resource) {
    for (const auto& entry : quota.resources) {
        if (entry.resourceName == resource) return entry.usage;
    }
    ADD_FAILURE() << "no " << resource << " in " << quota.quotaRoot;
    return -1;
}

TEST(OstrelImapQuota, QuotaRootAndQuotaReportTheCountedUsageAndLimits) {
    QuotaOutcome outcome;
    runTask(readQuotas(outcome));
    EXPECT_EQ(outcome.before.quotaRoot, "User quota");
    ASSERT_EQ(outcome.after.resources.size(), 2u);
    EXPECT_EQ(outcome.after.quotaRoot, "User quota");
    EXPECT_EQ(outcome.after.resources[0].resourceName, "STORAGE");
    EXPECT_EQ(outcome.after.resources[0].limit, 100 * 1024);
    EXPECT_EQ(outcome.after.resources[1].resourceName, "MESSAGE");
    EXPECT_EQ(outcome.after.resources[1].limit, 10000);
    EXPECT_EQ(usage(outcome.after, "STORAGE") - usage(outcome.before, "STORAGE"), 4);
    EXPECT_EQ(usage(outcome.after, "MESSAGE") - usage(outcome.before, "MESSAGE"), 1);
    EXPECT_EQ(outcome.byRoot, outcome.after);
    EXPECT_EQ(outcome.unknownRootFailure, "commandFailed");
}

} // namespace
