#pragma once
// How queued moves and deletes reach the server: read the state of a message
// and its destination, and the four single-purpose commands. The account's
// IMAPService is the real transport; the coordinator's transport factory
// wraps it, and a test may put a recording or failing wrapper around it.
// Every call suspends while the service works; failures of the four commands
// are IMAPMessageMutationError values (definitively rejected, response
// unknown, mailbox epoch changed) or the service's connection errors.
// Mailboxes are named by the server's exact name where it is known.

#include "varek/foundation/Async.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/services/imap/IMAPValues.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varek::services {

class IMAPService;

class IMAPMessageMutationTransport {
public:
    virtual ~IMAPMessageMutationTransport() = default;

    // The service the transport carries; the run reads its capabilities.
    virtual std::shared_ptr<IMAPService> service() const = 0;

    virtual asio::awaitable<IMAPMessageMutationObservation> observeMessageMutation(
        IMAPMessageMutationObservationRequest request) = 0;
    // One observation per request, in order; by default each on its own.
    virtual asio::awaitable<std::vector<IMAPMessageMutationObservation>>
    observeMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests);
    virtual asio::awaitable<IMAPCopyOutcome> moveMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                          std::uint32_t expectedUIDValidity,
                                                          IMAPMailboxAddress destination) = 0;
    virtual asio::awaitable<IMAPCopyOutcome> copyMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                          std::uint32_t expectedUIDValidity,
                                                          IMAPMailboxAddress destination) = 0;
    virtual asio::awaitable<void> markMessagesDeleted(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                      std::uint32_t expectedUIDValidity) = 0;
    virtual asio::awaitable<void> expungeMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                  std::uint32_t expectedUIDValidity) = 0;
};

// The account's IMAPService as the transport, passing every call through.
class IMAPServiceMutationTransport : public IMAPMessageMutationTransport {
public:
    explicit IMAPServiceMutationTransport(std::shared_ptr<IMAPService> service) : service_(std::move(service)) {}

    std::shared_ptr<IMAPService> service() const override { return service_; }

    asio::awaitable<IMAPMessageMutationObservation> observeMessageMutation(
        IMAPMessageMutationObservationRequest request) override;
    asio::awaitable<std::vector<IMAPMessageMutationObservation>>
    observeMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests) override;
    asio::awaitable<IMAPCopyOutcome> moveMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                  std::uint32_t expectedUIDValidity,
                                                  IMAPMailboxAddress destination) override;
    asio::awaitable<IMAPCopyOutcome> copyMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                  std::uint32_t expectedUIDValidity,
                                                  IMAPMailboxAddress destination) override;
    asio::awaitable<void> markMessagesDeleted(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                              std::uint32_t expectedUIDValidity) override;
    asio::awaitable<void> expungeMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                          std::uint32_t expectedUIDValidity) override;

private:
    std::shared_ptr<IMAPService> service_;
};

// The coordinator's default factory.
std::shared_ptr<IMAPMessageMutationTransport> makeIMAPServiceMutationTransport(std::shared_ptr<IMAPService> service);

} // namespace varek::services
