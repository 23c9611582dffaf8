#pragma once
// What the IMAP service tests share: one Dovecot for the whole suite,
// started on first use; the network runtime the services run on; running a
// coroutine as a task with a deadline; seeding mail in bulk.
#include "support/DovecotServer.h"
#include "support/FailureOf.h"
#include "support/ImapScriptServer.h"
#include "support/WaitForTask.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPService.h"
#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace varek::services::testing {

testkit::DovecotServer& sharedDovecot();
foundation::NetworkRuntime& network();

// A fresh mailbox name, so that tests never see each other's mail.
std::string freshMailbox(const std::string& stem);

// The CA of a kit server as the only pin of every host.
std::shared_ptr<const foundation::TLSPinningStoring> pinsFor(const std::string& caCertPath);

std::shared_ptr<IMAPService> dovecotService(bool implicitTLS = true);
std::shared_ptr<IMAPService> scriptedService(const testkit::ImapScriptServer& server);

// Connects and signs in as `login` of the shared Dovecot.
asio::awaitable<void> signIn(std::shared_ptr<IMAPService> service, std::string login = "bob");

// `count` short messages with the subjects "<stem> 1" ... in `mailbox`,
// appended over one session; the first `seen` of them carry \Seen.
void seedMessages(const std::string& login, const std::string& mailbox, int count, const std::string& stem,
                  int seen = 0);

// How many IMAP connections `login` has open on the shared Dovecot.
int openConnections(const std::string& login);

template <typename T>
foundation::Task<T> start(asio::awaitable<T> work) {
    return foundation::spawnTask(network().executor(), std::move(work), nullptr);
}

template <typename T>
T finish(foundation::Task<T> task, std::chrono::seconds deadline = std::chrono::seconds(90)) {
    if (!varek::testing::waitForTask(task, deadline)) {
        task.cancel();
        throw std::runtime_error("the task did not end in time");
    }
    return task.result();
}

template <typename T>
T run(asio::awaitable<T> work) {
    return finish(start(std::move(work)));
}

// The failure of `work` as E; fails the test on success or another error.
template <typename E, typename T>
std::optional<E> failureOf(asio::awaitable<T> work) {
    return varek::testing::failureAs<E>([&] { run(std::move(work)); });
}

// A task, cancelled at once, that then asks `service` to disconnect.
foundation::Task<void> startCancelledDisconnect(std::shared_ptr<IMAPService> service);

// Expects a VarekError of `domain` and `code` (and `context` when given).
void expectVarekError(const std::optional<foundation::VarekError>& error, foundation::VarekError::Domain domain,
                      foundation::VarekError::Code code, std::optional<std::string> context = std::nullopt);

// The UIDs of `headers`, in their order.
inline std::vector<std::uint32_t> uidsOf(const std::vector<IMAPMessageHeader>& headers) {
    std::vector<std::uint32_t> uids;
    for (const auto& header : headers)
        uids.push_back(header.uid);
    return uids;
}

} // namespace varek::services::testing
