#include "varek/services/actions/IMAPMessageMutationTransport.h"

#include "varek/services/imap/IMAPService.h"

namespace varek::services {

asio::awaitable<std::vector<IMAPMessageMutationObservation>>
IMAPMessageMutationTransport::observeMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests) {
    std::vector<IMAPMessageMutationObservation> observed;
    for (auto& request : requests)
        observed.push_back(co_await observeMessageMutation(std::move(request)));
    co_return observed;
}

asio::awaitable<std::vector<IMAPMessageMutationObservation>>
IMAPServiceMutationTransport::observeMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests) {
    co_return co_await service_->observeMessageMutations(std::move(requests));
}

asio::awaitable<IMAPMessageMutationObservation> IMAPServiceMutationTransport::observeMessageMutation(
    IMAPMessageMutationObservationRequest request) {
    co_return co_await service_->observeMessageMutation(std::move(request));
}

asio::awaitable<IMAPCopyOutcome> IMAPServiceMutationTransport::moveMessages(std::vector<std::uint32_t> uids,
                                                                            IMAPMailboxAddress path,
                                                                            std::uint32_t expectedUIDValidity,
                                                                            IMAPMailboxAddress destination) {
    co_return co_await service_->moveMessages(std::move(uids), std::move(path), expectedUIDValidity,
                                              std::move(destination));
}

asio::awaitable<IMAPCopyOutcome> IMAPServiceMutationTransport::copyMessages(std::vector<std::uint32_t> uids,
                                                                            IMAPMailboxAddress path,
                                                                            std::uint32_t expectedUIDValidity,
                                                                            IMAPMailboxAddress destination) {
    co_return co_await service_->copyMessages(std::move(uids), std::move(path), expectedUIDValidity,
                                              std::move(destination));
}

asio::awaitable<void> IMAPServiceMutationTransport::markMessagesDeleted(std::vector<std::uint32_t> uids,
                                                                        IMAPMailboxAddress path,
                                                                        std::uint32_t expectedUIDValidity) {
    co_await service_->markMessagesDeleted(std::move(uids), std::move(path), expectedUIDValidity);
}

asio::awaitable<void> IMAPServiceMutationTransport::expungeMessages(std::vector<std::uint32_t> uids,
                                                                    IMAPMailboxAddress path,
                                                                    std::uint32_t expectedUIDValidity) {
    co_await service_->expungeMessages(std::move(uids), std::move(path), expectedUIDValidity);
}

std::shared_ptr<IMAPMessageMutationTransport> makeIMAPServiceMutationTransport(std::shared_ptr<IMAPService> service) {
    return std::make_shared<IMAPServiceMutationTransport>(std::move(service));
}

} // namespace varek::services
