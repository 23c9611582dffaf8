#pragma once
// The IDLE manager's tests against the kit's Dovecot: running coroutines on
// the headless main thread with a deadline, reading the event stream, a
// second client that changes the watched mailbox, and counting the server's
// IMAP connections.

#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/services/imap/IMAPIdleEventStream.h"

#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/KitPinningStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>

namespace varek::services::testing {

// Runs `work` as a task on the main thread until it ends; its value, or its
// failure rethrown.
template <class T>
T runIdleOnMain(foundation::HeadlessMainExecutor& main, asio::awaitable<T> work,
                std::chrono::seconds deadline = std::chrono::seconds(60)) {
    auto task = foundation::spawnTask(main.executor(), std::move(work));
    if (!main.runUntil([&] { return task.isDone(); }, deadline)) {
        task.cancel();
        main.runUntil([&] { return task.isDone(); }, std::chrono::seconds(10));
        throw std::runtime_error("the operation did not end in time");
    }
    return task.result();
}

inline asio::awaitable<std::optional<IMAPIdleEvent>> readNext(std::shared_ptr<IMAPIdleEventStream> stream) {
    co_return co_await stream->next();
}

// The next event; fails the test when none comes in time.
inline IMAPIdleEvent nextEvent(foundation::HeadlessMainExecutor& main,
                               const std::shared_ptr<IMAPIdleEventStream>& stream,
                               std::chrono::seconds deadline = std::chrono::seconds(30)) {
    auto event = runIdleOnMain(main, readNext(stream), deadline);
    if (!event) throw std::runtime_error("the event stream ended");
    return *event;
}

// A second session of the same user, changing what the watched session sees.
class SecondClient {
public:
    SecondClient(asio::any_io_executor network, const testkit::DovecotServer& dovecot, const testkit::MailUser& user)
        : user_(user) {
        ostrel::imap::IMAPServer::Configuration configuration;
        configuration.host = dovecot.host();
        configuration.port = dovecot.imapsPort();
        configuration.useImplicitTLS = true;
        const auto ca = testkit::KitPinningStore(dovecot.caCertPath()).pemText();
        configuration.pinnedCertificates = std::vector<ostrel::net::PinnedCertificate>{{ca, true}};
        server_ = std::make_shared<ostrel::imap::IMAPServer>(std::move(network), configuration);
    }

    // Signs in and selects `mailbox`; the new status.
    ostrel::imap::Mailbox::Status open(foundation::HeadlessMainExecutor& main, const std::string& mailbox) {
        return runIdleOnMain(main, openOn(server_, user_.login, user_.password, mailbox));
    }
    void setFlag(foundation::HeadlessMainExecutor& main, ostrel::imap::UID uid, ostrel::imap::Flag flag) {
        runIdleOnMain(main, storeOn(server_, uid, flag));
    }
    void expunge(foundation::HeadlessMainExecutor& main) { runIdleOnMain(main, expungeOn(server_)); }
    // Call before the network runtime goes: a session must not be destroyed
    // while its connection still runs.
    void close(foundation::HeadlessMainExecutor& main) { runIdleOnMain(main, closeOn(server_)); }

private:
    static asio::awaitable<ostrel::imap::Mailbox::Status> openOn(std::shared_ptr<ostrel::imap::IMAPServer> server,
                                                                 std::string login, std::string password,
                                                                 std::string mailbox) {
        co_await server->perform([](ostrel::imap::IMAPServer& s) { return s.connect(); });
        co_await server->perform([&](ostrel::imap::IMAPServer& s) { return s.login(login, password); });
        co_return co_await server->perform(
            [&](ostrel::imap::IMAPServer& s) { return s.selectMailbox(ostrel::imap::MailboxName::fromText(mailbox)); });
    }
    static asio::awaitable<void> storeOn(std::shared_ptr<ostrel::imap::IMAPServer> server, ostrel::imap::UID uid,
                                         ostrel::imap::Flag flag) {
        std::vector<ostrel::imap::Flag> flags{flag};
        ostrel::imap::UIDSet set(uid);
        co_await server->perform([&](ostrel::imap::IMAPServer& s) { return s.store(flags, set, false); });
    }
    static asio::awaitable<void> expungeOn(std::shared_ptr<ostrel::imap::IMAPServer> server) {
        co_await server->perform([](ostrel::imap::IMAPServer& s) { return s.expunge(); });
    }
    static asio::awaitable<void> closeOn(std::shared_ptr<ostrel::imap::IMAPServer> server) {
        co_await server->perform([](ostrel::imap::IMAPServer& s) { return s.logout(); });
    }

    testkit::MailUser user_;
    std::shared_ptr<ostrel::imap::IMAPServer> server_;
};

// The IMAP connections Dovecot holds for `login` (doveadm who).
inline int imapConnections(const testkit::DovecotServer& dovecot, const std::string& login) {
    const auto result = testkit::runCommand({"doveadm", "-c", dovecot.configPath(), "who", "-1", login});
    int count = 0;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string user, service;
        fields >> user >> service;
        if (user == login && service == "imap") ++count;
    }
    return count;
}

inline std::string message(const std::string& subject) {
    return "From: Sender <sender@varek.test>\r\nTo: alice@varek.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           subject + "@varek.test>\r\nDate: Thu, 17 Dec 2026 03:00:00 +0000\r\n\r\nBody of " + subject + "\r\n";
}

} // namespace varek::services::testing
