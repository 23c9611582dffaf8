// Flag changes, moves, copies, deletion and the move with its reported
// stage, of IMAPService.
#include "varek/services/imap/IMAPServiceFrame.h"

#include <type_traits>

namespace varek::services {

using imapframe::onSession;
using imapframe::Session;
using ostrel::imap::CopyResult;
using ostrel::imap::Flag;
using ostrel::imap::IMAPServer;
using ostrel::imap::MailboxName;
using ostrel::imap::MessageMoveMethod;
using ostrel::imap::MessageMoveStage;
using ostrel::imap::UID;
using ostrel::imap::UIDSet;
using Command = IMAPMessageMutationCommand;
using namespace std::chrono_literals;

namespace {

UIDSet uidSet(const std::vector<std::uint32_t>& uids) {
    std::vector<UID> identifiers;
    identifiers.reserve(uids.size());
    for (const auto uid : uids)
        identifiers.push_back(UID{uid});
    return UIDSet(identifiers);
}

asio::awaitable<void> storeOnSession(Session session, std::vector<Flag> flags, UIDSet set, bool remove) {
    co_await onSession(session, [&](IMAPServer& server) { return server.store<UID>(flags, set, remove); });
}

asio::awaitable<CopyResult> copyOnSession(Session session, bool move, UIDSet set, MailboxName destination) {
    co_return co_await onSession(session, [&](IMAPServer& server) {
        return move ? server.move<UID>(set, destination) : server.copyMessages<UID>(set, destination);
    });
}

asio::awaitable<void> expungeOnSession(Session session, UIDSet set) {
    co_await onSession(session, [&](IMAPServer& server) { return server.expungeUIDs(set); });
}

// The step's failure as the mutation outcome of `command`.
template <typename T>
asio::awaitable<T> classified(Command command, asio::awaitable<T> step) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
            co_return;
        } else {
            co_return co_await std::move(step);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    throw classifyMutationFailure(failure, command);
}

bool isValidEpoch(std::int64_t uidValidity) { return uidValidity >= 1 && uidValidity <= 4'294'967'295LL; }

} // namespace

// ---- flags ------------------------------------------------------------------

asio::awaitable<void> IMAPService::storeFlags(model::PendingMutationReplayGroup group,
                                              std::optional<std::string> mailboxServerName) {
    co_await withOperationGate(performStoreFlags(std::move(group), std::move(mailboxServerName)));
}

asio::awaitable<void> IMAPService::performStoreFlags(model::PendingMutationReplayGroup group,
                                                     std::optional<std::string> mailboxServerName) {
    requireSession();
    using Kind = model::MessageMutationFlag::Kind;
    const auto& flag = group.flag;
    if (flag.kind() == Kind::keyword && !model::MessageMutationFlag::isValidKeyword(flag.keywordText())) {
        throw PendingMessageMutationError(PendingMessageMutationError::Case::invalidKeyword);
    }
    const Flag sent = flag.kind() == Kind::seen      ? Flag(Flag::Kind::seen)
                      : flag.kind() == Kind::flagged ? Flag(Flag::Kind::flagged)
                                                     : Flag::custom(flag.keywordText());
    const auto uids = cleanedUIDs(group.uids);
    if (uids.empty()) co_return;
    const auto selected = co_await performSelectMailbox(IMAPMailboxAddress(group.mailboxPath, std::move(mailboxServerName)));
    if (!isValidEpoch(group.uidValidity) || !selected.uidValidity ||
        *selected.uidValidity != static_cast<std::uint32_t>(group.uidValidity)) {
        throw IMAPMessageMutationError::mailboxEpochChanged();
    }
    co_await withOperationTimeout(
        "STORE", 30s, storeOnSession(requireSession(), std::vector<Flag>(1, sent), uidSet(uids), !group.desiredState));
}

// ---- move, copy, delete, expunge ------------------------------------------------

asio::awaitable<IMAPService::PreparedMutation> IMAPService::performUIDMutation(std::vector<std::uint32_t> uids,
                                                                               IMAPMailboxAddress path,
                                                                               std::uint32_t expectedUIDValidity,
                                                                               Command command) {
    if (!isConnected_ || !server_) {
        throw IMAPMessageMutationError::definitivelyRejected(command, imapframe::notConnected().errorDescription());
    }
    const Session session = server_;
    auto cleaned = cleanedUIDs(std::move(uids));
    if (cleaned.empty()) throw IMAPMessageMutationError::definitivelyRejected(command, "The message UID set is empty.");
    const auto selected = co_await performSelectMailbox(std::move(path));
    if (expectedUIDValidity == 0 || selected.uidValidity != expectedUIDValidity) {
        throw IMAPMessageMutationError::mailboxEpochChanged();
    }
    co_return PreparedMutation{session, std::move(cleaned)};
}

asio::awaitable<IMAPCopyOutcome> IMAPService::moveMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                           std::uint32_t expectedUIDValidity, IMAPMailboxAddress destination) {
    co_return co_await withOperationGate(
        performCopyOrMove(true, std::move(uids), std::move(path), expectedUIDValidity, std::move(destination)));
}

asio::awaitable<IMAPCopyOutcome> IMAPService::copyMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                           std::uint32_t expectedUIDValidity, IMAPMailboxAddress destination) {
    co_return co_await withOperationGate(
        performCopyOrMove(false, std::move(uids), std::move(path), expectedUIDValidity, std::move(destination)));
}

asio::awaitable<IMAPCopyOutcome> IMAPService::performCopyOrMove(bool move, std::vector<std::uint32_t> uids,
                                                                IMAPMailboxAddress path, std::uint32_t expectedUIDValidity,
                                                                IMAPMailboxAddress destination) {
    const auto command = move ? Command::nativeMove : Command::copy;
    auto prepared = co_await performUIDMutation(std::move(uids), std::move(path), expectedUIDValidity, command);
    const auto result = co_await classified(
        command,
        withOperationTimeout(move ? "UID MOVE" : "UID COPY", 30s,
                             copyOnSession(prepared.session, move, uidSet(prepared.uids), imapframe::serverMailboxName(destination))));
    co_return IMAPCopyOutcome{result.destinationUIDValidity, uidMappings(prepared.uids, result)};
}

asio::awaitable<void> IMAPService::markMessagesDeleted(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                       std::uint32_t expectedUIDValidity) {
    co_await withOperationGate(performMarkMessagesDeleted(std::move(uids), std::move(path), expectedUIDValidity));
}

asio::awaitable<void> IMAPService::performMarkMessagesDeleted(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                              std::uint32_t expectedUIDValidity) {
    auto prepared =
        co_await performUIDMutation(std::move(uids), std::move(path), expectedUIDValidity, Command::storeDeleted);
    co_await classified(
        Command::storeDeleted,
        withOperationTimeout("UID STORE \\Deleted", 30s,
                             storeOnSession(prepared.session, std::vector<Flag>(1, Flag(Flag::Kind::deleted)),
                                            uidSet(prepared.uids), false)));
}

asio::awaitable<void> IMAPService::expungeMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                   std::uint32_t expectedUIDValidity) {
    co_await withOperationGate(performExpungeMessages(std::move(uids), std::move(path), expectedUIDValidity));
}

asio::awaitable<void> IMAPService::performExpungeMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                          std::uint32_t expectedUIDValidity) {
    auto prepared =
        co_await performUIDMutation(std::move(uids), std::move(path), expectedUIDValidity, Command::uidExpunge);
    const auto known = co_await performCapabilityRefresh();
    // A plain EXPUNGE would also remove what others marked deleted.
    if (!known.supportsUIDPlus) {
        throw IMAPMessageMutationError::definitivelyRejected(Command::uidExpunge, "UID EXPUNGE requires UIDPLUS.");
    }
    co_await classified(
        Command::uidExpunge,
        withOperationTimeout("UID EXPUNGE", 30s, expungeOnSession(prepared.session, uidSet(prepared.uids))));
}

asio::awaitable<IMAPDeleteOutcome> IMAPService::deleteMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path) {
    auto cleaned = cleanedUIDs(std::move(uids));
    if (cleaned.empty()) co_return IMAPDeleteOutcome::flaggedOnly;
    co_return co_await withOperationGate(performDeleteMessages(std::move(cleaned), std::move(path)));
}

asio::awaitable<IMAPDeleteOutcome> IMAPService::performDeleteMessages(std::vector<std::uint32_t> uids,
                                                                      IMAPMailboxAddress path) {
    const auto selected = co_await selectMailbox(path);
    if (!selected.uidValidity) throw IMAPMessageMutationError::mailboxEpochChanged();
    co_await markMessagesDeleted(uids, path, *selected.uidValidity);
    const auto known = co_await capabilities();
    if (!known.supportsUIDPlus) co_return IMAPDeleteOutcome::flaggedOnly;
    co_await expungeMessages(std::move(uids), std::move(path), *selected.uidValidity);
    co_return IMAPDeleteOutcome::expunged;
}

// ---- move with its stage --------------------------------------------------------

asio::awaitable<IMAPMoveOutcome> IMAPService::moveMessagesWithObservation(std::vector<std::uint32_t> uids,
                                                                          IMAPMailboxAddress sourcePath,
                                                                          IMAPMailboxAddress destinationPath) {
    co_return co_await withOperationGate(
        performMoveMessagesWithObservation(std::move(uids), std::move(sourcePath), std::move(destinationPath)));
}

asio::awaitable<IMAPMoveOutcome> IMAPService::performMoveMessagesWithObservation(std::vector<std::uint32_t> uids,
                                                                                 IMAPMailboxAddress sourcePath,
                                                                                 IMAPMailboxAddress destinationPath) {
    const auto selected = co_await selectMailbox(sourcePath);
    if (!selected.uidValidity) throw IMAPMessageMutationError::mailboxEpochChanged();
    const std::uint32_t epoch = *selected.uidValidity;
    const auto known = co_await capabilities();
    if (known.supportsMove) {
        const auto moved = co_await performCopyOrMove(true, std::move(uids), sourcePath, epoch, destinationPath);
        co_return IMAPMoveOutcome{MessageMoveMethod::nativeMove, MessageMoveStage::expungeAccepted,
                                  moved.destinationUIDValidity, moved.mappings};
    }
    const auto cleaned = cleanedUIDs(uids);
    const auto copied = co_await performCopyOrMove(false, cleaned, sourcePath, epoch, destinationPath);
    co_await markMessagesDeleted(cleaned, sourcePath, epoch);
    if (!known.supportsUIDPlus) {
        // Without UID EXPUNGE the only expunge there is would take every
        // message marked deleted in the mailbox: the originals stay marked.
        co_return IMAPMoveOutcome{MessageMoveMethod::copyStoreDeferredExpunge, MessageMoveStage::storeAccepted,
                                  copied.destinationUIDValidity, copied.mappings};
    }
    co_await expungeMessages(cleaned, sourcePath, epoch);
    co_return IMAPMoveOutcome{MessageMoveMethod::copyStoreExpunge, MessageMoveStage::expungeAccepted,
                              copied.destinationUIDValidity, copied.mappings};
}

} // namespace varek::services
