// Mailbox list, management and selection of IMAPService.
#include "varek/foundation/CancellationError.h"
#include "varek/services/imap/IMAPMutationTypes.h"
#include "varek/services/imap/IMAPServiceFrame.h"

#include <algorithm>
#include <array>

namespace varek::services {

using imapframe::onSession;
using imapframe::Session;
using ostrel::imap::IMAPServer;
using ostrel::imap::Mailbox;
using ostrel::imap::MailboxName;
using namespace std::chrono_literals;

namespace {

model::MailboxType specialUse(const Mailbox::Info& entry) {
    using Attributes = Mailbox::Info::Attributes;
    static constexpr std::array<std::pair<std::uint16_t, model::MailboxType>, 6> order{{
        {Attributes::inbox, model::MailboxType::inbox},
        {Attributes::sent, model::MailboxType::sent},
        {Attributes::drafts, model::MailboxType::drafts},
        {Attributes::trash, model::MailboxType::trash},
        {Attributes::junk, model::MailboxType::junk},
        {Attributes::archive, model::MailboxType::archive},
    }};
    for (const auto& [attribute, type] : order) {
        if (entry.attributes.contains(attribute)) return type;
    }
    return model::inferredMailboxType(entry.name, entry.name);
}

std::string lastPathComponent(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? path : last;
}

asio::awaitable<void> createCommand(Session session, MailboxName name, MailboxName) {
    co_await imapframe::callOnSession(session, &IMAPServer::createMailbox, std::move(name));
}

asio::awaitable<void> renameCommand(Session session, MailboxName name, MailboxName newName) {
    co_await imapframe::callOnSession(session, &IMAPServer::renameMailbox, std::move(name), std::move(newName));
}

asio::awaitable<void> deleteCommand(Session session, MailboxName name, MailboxName) {
    co_await imapframe::callOnSession(session, &IMAPServer::deleteMailbox, std::move(name));
}

} // namespace

// ---- list and management -------------------------------------------------------

asio::awaitable<std::vector<IMAPMailboxInfo>> IMAPService::listMailboxes() {
    co_return co_await withOperationGate(performListMailboxes());
}

asio::awaitable<std::vector<IMAPMailboxInfo>> IMAPService::performListMailboxes() {
    const Session session = requireSession();
    const auto entries = co_await withOperationTimeout(
        "LIST", 30s, onSession(session, [](IMAPServer& server) { return server.listMailboxes("*"); }));
    std::optional<std::set<std::string>> subscribed;
    std::exception_ptr lsubFailure;
    try {
        const auto subscriptions = co_await withOperationTimeout(
            "LSUB", 30s, onSession(session, [](IMAPServer& server) { return server.listSubscribedMailboxes("*"); }));
        subscribed.emplace();
        for (const auto& entry : subscriptions)
            subscribed->insert(entry.serverName.wire());
    } catch (...) {
        lsubFailure = std::current_exception();
    }
    if (lsubFailure) {
        if (imapframe::classifyStepFailure(lsubFailure) == imapframe::StepFailure::cancelled) {
            throw foundation::CancellationError();
        }
        // Only a refusal on a connection that is still ours reads as "state
        // unknown"; a lost connection fails the listing.
        const bool stillLive = isConnected_ && server_ == session && co_await imapframe::isChannelActive(session);
        if (!stillLive) std::rethrow_exception(lsubFailure);
        imapframe::log()->info("Mailbox subscription state is unavailable: {}", foundation::describeError(lsubFailure));
    }
    std::vector<IMAPMailboxInfo> mailboxes;
    for (const auto& entry : entries) {
        if (entry.attributes.contains(Mailbox::Info::Attributes::noSelect)) continue;
        IMAPMailboxInfo info;
        info.name = entry.name;
        info.path = entry.name;
        info.serverName = entry.serverName.wire();
        info.delimiter = entry.hierarchyDelimiter.value_or("");
        info.specialUse = specialUse(entry);
        if (subscribed) info.isSubscribed = subscribed->contains(entry.serverName.wire());
        mailboxes.push_back(std::move(info));
    }
    co_return mailboxes;
}

asio::awaitable<void> IMAPService::createMailbox(IMAPMailboxAddress path) {
    co_await withOperationGate(performManagement("CREATE", createCommand, imapframe::serverMailboxName(path), {}));
}

asio::awaitable<void> IMAPService::renameMailbox(IMAPMailboxAddress path, IMAPMailboxAddress newPath) {
    co_await withOperationGate(performManagement("RENAME", renameCommand, imapframe::serverMailboxName(path),
                                                 imapframe::serverMailboxName(newPath)));
}

asio::awaitable<void> IMAPService::deleteMailbox(IMAPMailboxAddress path) {
    co_await withOperationGate(
        performManagement("DELETE MAILBOX", deleteCommand, imapframe::serverMailboxName(path), {}));
}

asio::awaitable<void> IMAPService::performManagement(std::string operationName,
                                                     asio::awaitable<void> (*command)(Session, MailboxName,
                                                                                      MailboxName),
                                                     MailboxName name, MailboxName newName) {
    const Session session = requireSession();
    co_await unselectMailbox(session);
    co_await withOperationTimeout(std::move(operationName), 30s,
                                  command(session, std::move(name), std::move(newName)));
}

asio::awaitable<void> IMAPService::setMailboxSubscription(bool subscribed, IMAPMailboxAddress path) {
    co_await withOperationGate(performSetMailboxSubscription(subscribed, std::move(path)));
}

asio::awaitable<void> IMAPService::performSetMailboxSubscription(bool subscribed, IMAPMailboxAddress path) {
    const Session session = requireSession();
    if (subscribed) {
        co_await withOperationTimeout(
            "SUBSCRIBE", 30s,
            imapframe::callOnSession(session, &IMAPServer::subscribeMailbox, imapframe::serverMailboxName(path)));
    } else {
        co_await withOperationTimeout(
            "UNSUBSCRIBE", 30s,
            imapframe::callOnSession(session, &IMAPServer::unsubscribeMailbox, imapframe::serverMailboxName(path)));
    }
}

// ---- selection ---------------------------------------------------------------------

asio::awaitable<IMAPMailboxInfo> IMAPService::selectMailbox(IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSelectMailbox(std::move(path)));
}

asio::awaitable<IMAPMailboxInfo> IMAPService::performSelectMailbox(IMAPMailboxAddress path) {
    const Session session = requireSession();
    // The unread count comes from STATUS, asked before the selection so it
    // names a mailbox that is not selected yet: the server answers from its
    // counters, where a search for unseen messages would list every one of
    // them on each selection. Without an answer the count is estimated
    // from the selection.
    std::optional<std::int64_t> unseen;
    try {
        const auto counted = co_await withOperationTimeout(
            "STATUS", 30s,
            imapframe::callOnSession(session, &IMAPServer::mailboxStatus, imapframe::serverMailboxName(path)));
        if (const auto value = counted.value("UNSEEN")) unseen = static_cast<std::int64_t>(*value);
    } catch (const foundation::CancellationError&) {
        throw foundation::CancellationError();
    } catch (const foundation::VarekError& error) {
        if (error.code() == foundation::VarekError::Code::notConnected ||
            error.code() == foundation::VarekError::Code::timeout) {
            throw;
        }
    } catch (...) {}
    const Session selecting = requireSession();
    const auto status = co_await withOperationTimeout(
        "SELECT", 30s,
        imapframe::callOnSession(selecting, &IMAPServer::selectMailbox, imapframe::serverMailboxName(path)));
    currentMailbox_ = path;
    selectedConnectionGeneration_ = co_await imapframe::connectionGeneration(selecting);
    const std::int64_t estimate = status.firstUnseen > 0 ? status.messageCount - status.firstUnseen + 1 : 0;

    IMAPMailboxInfo info;
    info.name = lastPathComponent(path.path);
    info.path = path.path;
    info.serverName = path.serverName;
    info.delimiter = "/";
    info.specialUse = model::MailboxType::other;
    info.messageCount = status.messageCount;
    info.uidValidity = status.uidValidity;
    info.uidNext = status.uidNext.value;
    // Never more unread messages than the selection holds.
    info.unreadCount = unseen ? std::clamp<std::int64_t>(*unseen, 0, status.messageCount) : estimate;
    co_return info;
}

asio::awaitable<void> IMAPService::ensureMailboxSelected(IMAPMailboxAddress path,
                                                         std::optional<std::uint32_t> expectedUIDValidity) {
    if (!expectedUIDValidity) {
        if (!server_) throw imapframe::notConnected();
        const auto generation = co_await imapframe::connectionGeneration(server_);
        if (isCurrentMailbox(path) && selectedConnectionGeneration_ == generation) co_return;
        co_await performSelectMailbox(std::move(path));
        co_return;
    }
    const auto info = co_await performSelectMailbox(std::move(path));
    if (*expectedUIDValidity == 0 || info.uidValidity != expectedUIDValidity) {
        throw IMAPMessageMutationError::mailboxEpochChanged();
    }
}

bool IMAPService::isCurrentMailbox(const IMAPMailboxAddress& mailbox) const {
    return currentMailbox_ && imapframe::serverMailboxName(*currentMailbox_) == imapframe::serverMailboxName(mailbox);
}

asio::awaitable<void> IMAPService::unselectMailbox(Session session) {
    if (!currentMailbox_) co_return;
    const auto generation = co_await imapframe::connectionGeneration(session);
    // The selection of an earlier channel is gone on the server already.
    if (selectedConnectionGeneration_ != generation) {
        currentMailbox_.reset();
        selectedConnectionGeneration_.reset();
        co_return;
    }
    co_await withOperationTimeout("UNSELECT", 30s,
                                  onSession(session, [](IMAPServer& server) { return server.unselectMailbox(); }));
    currentMailbox_.reset();
    selectedConnectionGeneration_.reset();
}

} // namespace varek::services
