// What another session does reaches a session in IDLE and one that sends
// NOOP as the handlers' server events, read from Dovecot's own reports; a
// server's BYE ends IDLE as a failure.
#include "ostrel/imap/commands/IdleHandler.h"
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/commands/MessageCommands.h"
#include "ostrel/imap/commands/SessionCommands.h"

#include "ImapCommandConnection.h"
#include "LoopbackServers.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel::imap;
using varek::integration::dovecot;
using varek::integration::ImapCommandConnection;
using varek::integration::runTask;

namespace {

// "EXISTS 2", "EXPUNGE 2", "FETCH 1 FLAGS \Flagged \Seen": an event as the
// assertions compare it (a FETCH by the attributes a test cares about).
std::string describe(const IMAPServerEvent& event) {
    switch (event.kind) {
    case IMAPServerEvent::Kind::exists: return "EXISTS " + std::to_string(event.count);
    case IMAPServerEvent::Kind::recent: return "RECENT " + std::to_string(event.count);
    case IMAPServerEvent::Kind::expunge: return "EXPUNGE " + std::to_string(event.sequenceNumber.value);
    case IMAPServerEvent::Kind::fetch: {
        std::string text = "FETCH " + std::to_string(event.sequenceNumber.value);
        for (const auto& attribute : event.attributes) {
            if (auto* flags = std::get_if<FlagsAttribute>(&attribute)) {
                text += " FLAGS";
                for (const auto& flag : flags->flags)
                    text += " " + flag;
            }
        }
        return text;
    }
    case IMAPServerEvent::Kind::alert: return "ALERT " + event.text.value_or("");
    case IMAPServerEvent::Kind::capability: return "CAPABILITY";
    case IMAPServerEvent::Kind::bye: return "BYE " + event.text.value_or("");
    }
    return "?";
}

std::string note(const std::string& subject) { return "Subject: " + subject + "\r\n\r\nx\r\n"; }

// A plain function: g++ 12 cannot compile an initializer list in a coroutine.
StoreCommand<UID> adding(UID uid, Flag::Kind flag) {
    return {UIDSet(uid), StoreData{{Flag(flag)}, StoreData::StoreType::add}};
}

// The receiving end of an IDLE handler's event stream.
struct EventLog {
    std::vector<std::string> events;
    int finishes = 0;
    int eventsAfterFinish = 0;

    ServerEventSink sink() {
        ServerEventSink sink;
        sink.yield = [this](IMAPServerEvent event) {
            if (finishes > 0) ++eventsAfterFinish;
            events.push_back(describe(event));
        };
        sink.finish = [this] { ++finishes; };
        return sink;
    }
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

// The events a NOOP reports, described.
asio::awaitable<std::vector<std::string>> noopEvents(ImapCommandConnection& connection) {
    const NoopCommand noop;
    const auto events = co_await connection.execute(noop);
    std::vector<std::string> described;
    for (const auto& event : events)
        described.push_back(describe(event));
    co_return described;
}

// Until the log holds `event`.
std::function<bool(const Response&)> untilLogged(const EventLog& log, std::string event) {
    return [&log, event](const Response&) { return log.has(event); };
}

// Sends IDLE and waits for the server to confirm it; true when the
// exchange ended instead.
asio::awaitable<bool> startIdle(ImapCommandConnection& connection, IdleHandler& handler) {
    const auto idle = CommandEncoder::idle(handler.commandTag());
    co_await connection.send(idle);
    std::function<bool(const Response&)> untilIdling = [](const Response& response) {
        return std::holds_alternative<ContinuationRequest>(response);
    };
    co_return co_await connection.feedUntil(handler, std::move(untilIdling));
}

struct IdleOutcome {
    EventLog log;
    bool endedBeforeDone = false;
    bool endedAfterDone = false;
    bool resolvedCleanly = false;
    std::vector<std::string> afterIdle;
};

// Two sessions of one user: `watcher` observes what `writer` changes.
struct TwoSessions {
    explicit TwoSessions(const asio::any_io_executor& executor)
        : watcher(executor, dovecot().caCertPath()), writer(executor, dovecot().caCertPath()) {}

    // Logs both in; the watcher creates `mailbox`, appends `count` messages
    // and selects it (so that their \Recent flags are its own).
    asio::awaitable<std::vector<UID>> prepare(const std::string& mailbox, int count) {
        co_await watcher.open("bob");
        co_await writer.open("bob");
        const CreateMailboxCommand create{MailboxName::fromText(mailbox)};
        co_await watcher.execute(create);
        std::vector<UID> uids;
        for (int i = 0; i < count; ++i)
            uids.push_back(co_await watcher.append(mailbox, note("n" + std::to_string(i))));
        const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
        co_await watcher.accept(select);
        co_return uids;
    }

    ImapCommandConnection watcher;
    ImapCommandConnection writer;
};

asio::awaitable<void> watchIdle(IdleOutcome& outcome) {
    const std::string mailbox = "Idle Watched";
    TwoSessions sessions(co_await asio::this_coro::executor);
    const auto before = co_await sessions.prepare(mailbox, 1);
    auto& idler = sessions.watcher;
    auto& writer = sessions.writer;

    IdleHandler handler(idler.nextTag(), outcome.log.sink());
    outcome.endedBeforeDone = co_await startIdle(idler, handler);
    if (outcome.endedBeforeDone) co_return;

    // Another session appends a message and then flags the first one while
    // this one idles: the server reports both without being asked (the
    // read's deadline bounds each wait).
    co_await writer.append(mailbox, note("during"));
    auto untilExists = untilLogged(outcome.log, "EXISTS 2");
    outcome.endedBeforeDone = co_await idler.feedUntil(handler, std::move(untilExists));
    if (outcome.endedBeforeDone) co_return;
    const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
    co_await writer.accept(select);
    const auto flag = adding(before.at(0), Flag::Kind::flagged);
    co_await writer.accept(flag);
    auto untilFlagged = untilLogged(outcome.log, "FETCH 1 FLAGS \\Flagged \\Recent");
    outcome.endedBeforeDone = co_await idler.feedUntil(handler, std::move(untilFlagged));
    if (outcome.endedBeforeDone) co_return;

    auto done = CommandEncoder::done();
    done.resize(done.size() - 2);
    co_await idler.writeLine(done);
    std::function<bool(const Response&)> untilFinished;
    outcome.endedAfterDone = co_await idler.feedUntil(handler, std::move(untilFinished));
    try {
        handler.takeResult();
        outcome.resolvedCleanly = true;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "IDLE failed: " << error.what();
    }
    // The exchange left the connection in step: the next command is answered.
    outcome.afterIdle = co_await noopEvents(idler);
}

TEST(OstrelImapServerEvents, IdleReportsAnotherSessionsAppendAndFlagsAndEndsOnDone) {
    IdleOutcome outcome;
    runTask(watchIdle(outcome));
    EXPECT_FALSE(outcome.endedBeforeDone);
    EXPECT_TRUE(outcome.endedAfterDone);
    EXPECT_TRUE(outcome.resolvedCleanly);
    EXPECT_EQ(outcome.log.events,
              (std::vector<std::string>{"EXISTS 2", "RECENT 2", "FETCH 1 FLAGS \\Flagged \\Recent"}));
    EXPECT_EQ(outcome.log.finishes, 1);
    EXPECT_EQ(outcome.log.eventsAfterFinish, 0);
    EXPECT_EQ(outcome.afterIdle, std::vector<std::string>{});
}

struct KickOutcome {
    EventLog log;
    bool ended = false;
    std::string failure;
};

// Disconnects every session of `login` the way an administrator does.
void kick(const std::string& login) {
    const auto result = varek::testkit::runCommand({"doveadm", "-c", dovecot().configPath(), "kick", login});
    if (result.exitStatus != 0) throw std::runtime_error("doveadm kick failed: " + result.output);
}

asio::awaitable<void> idleUntilKicked(KickOutcome& outcome) {
    ImapCommandConnection idler(co_await asio::this_coro::executor, dovecot().caCertPath());
    co_await idler.open("alice");
    const SelectMailboxCommand select{MailboxName::fromText("INBOX"), 30};
    co_await idler.accept(select);
    IdleHandler handler(idler.nextTag(), outcome.log.sink());
    if (co_await startIdle(idler, handler)) co_return;
    kick("alice");
    std::function<bool(const Response&)> untilFinished;
    outcome.ended = co_await idler.feedUntil(handler, std::move(untilFinished));
    try {
        handler.takeResult();
    } catch (const IMAPError& error) {
        outcome.failure = error.kind() == IMAPError::Case::connectionFailed ? error.what() : "other";
    }
}

TEST(OstrelImapServerEvents, IdleEndsAsAFailureWhenTheServerSaysBye) {
    KickOutcome outcome;
    runTask(idleUntilKicked(outcome));
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.log.events, std::vector<std::string>{"BYE Server shutting down."});
    EXPECT_EQ(outcome.log.finishes, 1);
    EXPECT_EQ(outcome.failure, "Connection failed: Server terminated IDLE: Server shutting down.");
}

struct NoopOutcome {
    std::vector<std::string> first;
    std::vector<std::string> second;
};

asio::awaitable<void> watchNoop(NoopOutcome& outcome) {
    const std::string mailbox = "Noop Watched";
    TwoSessions sessions(co_await asio::this_coro::executor);
    const auto uids = co_await sessions.prepare(mailbox, 3);

    // The other session flags the first message and expunges the second.
    const SelectMailboxCommand select{MailboxName::fromText(mailbox), 30};
    co_await sessions.writer.accept(select);
    const auto flag = adding(uids[0], Flag::Kind::flagged);
    co_await sessions.writer.accept(flag);
    const auto remove = adding(uids[1], Flag::Kind::deleted);
    co_await sessions.writer.accept(remove);
    const UIDExpungeCommand expunge{UIDSet(uids[1])};
    co_await sessions.writer.accept(expunge);

    outcome.first = co_await noopEvents(sessions.watcher);
    outcome.second = co_await noopEvents(sessions.watcher);
}

TEST(OstrelImapServerEvents, NoopReportsAnotherSessionsFlagChangeAndExpungeOnce) {
    NoopOutcome outcome;
    runTask(watchNoop(outcome));
    // Dovecot reports the flags first and then the expunge, and gives the
    // recent count again once the expunge lowered it.
    EXPECT_EQ(outcome.first, (std::vector<std::string>{"FETCH 1 FLAGS \\Flagged \\Recent", "EXPUNGE 2", "RECENT 2"}));
    EXPECT_EQ(outcome.second, std::vector<std::string>{});
}

} // namespace
