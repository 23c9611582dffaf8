#pragma once
// The application's facade over one IMAP connection of one account. It owns
// at most one session at a time and remembers what it learnt about it (the
// selected mailbox and the channel it was selected on, the capabilities, the
// limits in force).
//
// Every public operation but the state snapshot runs in the gated frame:
// the service's FIFO gate admits one operation at a time, and lets an
// operation nested in another one of the same task through at once. Every
// protocol step runs in the timed frame: its own deadline, and a failure
// that leaves the connection in doubt drops the session. A session that was
// dropped is never used again: operations that waited behind the failure
// find the service not connected.
//
// Services are shared: the connection cache and the IDLE-or-poll monitor
// may hold one at the same time. Releasing a service does not disconnect it.
#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/Async.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/model/search/SearchScope.h"
#include "varek/model/search/SmartFolderServerPredicate.h"
#include "varek/model/actions/PendingMessageMutationPolicy.h"
#include "varek/services/imap/IMAPCapabilities.h"
#include "varek/services/imap/IMAPMessageBody.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/services/imap/IMAPServerAlerts.h"
#include "varek/services/imap/IMAPValues.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varek::services {

class IMAPService : public std::enable_shared_from_this<IMAPService> {
public:
    struct Configuration {
        std::string host;
        std::int64_t port = 993;
        // False: plain TCP upgraded with STARTTLS before anything else.
        bool useSSL = true;
        // The account's ceiling on one response literal; absent when the
        // account sets none.
        std::optional<std::int64_t> responseLiteralSizeLimitBytes;
        std::optional<std::uint64_t> responseBodySizeLimitBytes;
        // Takes the text of each [ALERT] the server sends, on the session's
        // strand; none: alerts are not passed on.
        std::function<void(std::string)> alertHandler;
    };

    static constexpr std::int64_t defaultLiteralLimitBytes = 52'428'800;
    static constexpr std::int64_t literalCeilingBytes = 104'857'600;
    static constexpr std::int64_t connectedMinimumCommandTimeoutSeconds = 65;
    static constexpr int connectionAttempts = 3;
    static constexpr std::size_t headerPageLimit = 500;

    // Never touches the network; the first use is connect().
    static std::shared_ptr<IMAPService> create(asio::any_io_executor networkExecutor, Configuration configuration,
                                               std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore);

    const Configuration& configuration() const { return configuration_; }

    // Connection and capabilities.
    asio::awaitable<void> connect();
    // Never fails: any failure reads as false.
    asio::awaitable<bool> isUsable();
    // Whether the server offers IDLE; never fails (false on any failure).
    asio::awaitable<bool> refreshCapabilities();
    // The known capabilities, asked from the server once per connection.
    asio::awaitable<IMAPCapabilities> capabilities();

    // Sign-in and disconnect. The session repeats the sign-in by itself
    // after it reconnects; the service keeps no copy of the secret.
    asio::awaitable<void> login(std::string username, std::string password);
    asio::awaitable<void> authenticateXOAUTH2(std::string email, std::string accessToken);
    // Never fails, and runs even for a cancelled task.
    asio::awaitable<void> disconnect();

    // Mailbox list and management.
    asio::awaitable<std::vector<IMAPMailboxInfo>> listMailboxes();
    // A new name without the server's form is the user's text, encoded
    // afresh; one made under an existing mailbox carries the server's name
    // built on that mailbox's own.
    asio::awaitable<void> createMailbox(IMAPMailboxAddress path);
    asio::awaitable<void> renameMailbox(IMAPMailboxAddress path, IMAPMailboxAddress newPath);
    asio::awaitable<void> deleteMailbox(IMAPMailboxAddress path);
    asio::awaitable<void> setMailboxSubscription(bool subscribed, IMAPMailboxAddress path);

    // Selection.
    asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path);

    // Header pages and searches; at most headerPageLimit headers a call.
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                       std::int64_t limit);
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchHeadersInUIDRange(IMAPMailboxAddress path, std::uint32_t lowerUID,
                                                                           std::uint32_t upperUID);
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchHeadersForUIDs(IMAPMailboxAddress path,
                                                                        std::vector<std::uint32_t> uids);
    asio::awaitable<std::set<std::uint32_t>> searchAllUIDs(IMAPMailboxAddress path);
    struct SearchResult {
        std::optional<std::uint32_t> uidValidity;
        // Highest first, no duplicates.
        std::vector<std::uint32_t> uids;
    };
    asio::awaitable<SearchResult> searchMessages(std::string query, model::SearchScope scope, IMAPMailboxAddress path);

    // ---- message content, mutations, drafts (IMAPServiceBodies.cpp,
    // IMAPServiceMutations.cpp, IMAPServiceLookups.cpp) ----
    // Content operations take the mailbox's expected UIDVALIDITY, when the
    // caller knows it, so that nothing is read from a renumbered mailbox.
    asio::awaitable<IMAPMessageBody> fetchMessageBody(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                      std::optional<std::uint32_t> expectedUIDValidity);
    asio::awaitable<std::string> fetchRawMessage(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                 std::optional<std::uint32_t> expectedUIDValidity);
    asio::awaitable<std::string> fetchAttachmentData(std::uint32_t uid, std::string partId, IMAPMailboxAddress mailbox,
                                                     std::optional<std::uint32_t> expectedUIDValidity);

    // Failures pass through unclassed: the flag queue sorts them itself.
    // `mailboxServerName`: the server's exact name of the group's mailbox,
    // when known; none: its path is encoded afresh.
    asio::awaitable<void> storeFlags(model::PendingMutationReplayGroup group,
                                     std::optional<std::string> mailboxServerName = std::nullopt);
    // Failures are IMAPMessageMutationError (or the SELECT's own failure).
    asio::awaitable<IMAPCopyOutcome> moveMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                  std::uint32_t expectedUIDValidity, IMAPMailboxAddress destination);
    asio::awaitable<IMAPCopyOutcome> copyMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                  std::uint32_t expectedUIDValidity, IMAPMailboxAddress destination);
    asio::awaitable<void> markMessagesDeleted(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                              std::uint32_t expectedUIDValidity);
    asio::awaitable<void> expungeMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                          std::uint32_t expectedUIDValidity);
    asio::awaitable<IMAPDeleteOutcome> deleteMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path);
    asio::awaitable<IMAPMoveOutcome> moveMessagesWithObservation(std::vector<std::uint32_t> uids,
                                                                 IMAPMailboxAddress sourcePath,
                                                                 IMAPMailboxAddress destinationPath);
    asio::awaitable<IMAPMessageMutationObservation> observeMessageMutation(
        IMAPMessageMutationObservationRequest request);
    // One observation per request, in order, each what observeMessageMutation
    // would find. Requests of one source and destination whose destination
    // copy is not known yet are observed together: each mailbox selected
    // once, the source headers and the destination's Message-ID matches read
    // in a few commands for the whole set.
    asio::awaitable<std::vector<IMAPMessageMutationObservation>>
    observeMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests);
    // Message-IDs one observation search asks for at once.
    static constexpr std::size_t observationSearchIdentifierLimit = 100;

    // Ascending. A Message-ID search answers only messages whose Message-ID
    // equals the value, not those that merely contain it.
    asio::awaitable<std::vector<std::uint32_t>> searchUIDsByHeader(std::string name, std::string value,
                                                                   IMAPMailboxAddress path);
    asio::awaitable<SearchResult> searchConversation(std::vector<std::string> messageIDs, IMAPMailboxAddress path);
    // Undeleted messages only.
    asio::awaitable<SearchResult> searchSmartFolder(model::SmartFolderServerPredicate predicate, IMAPMailboxAddress path);
    static constexpr std::size_t conversationIdentifierLimit = 20;

    struct AppendedDraft {
        std::optional<std::uint32_t> uidValidity;
        std::optional<std::uint32_t> uid;
    };
    // Throws RemoteDraftTransportError.
    asio::awaitable<AppendedDraft> appendDraftRevision(std::string rawMessage, IMAPMailboxAddress path);
    asio::awaitable<std::vector<RemoteDraftObservation>> searchDraftRevisions(store::Uuid stableID,
                                                                              IMAPMailboxAddress path);
    asio::awaitable<void> deleteMessageWithUIDValidity(RemoteDraftServerBinding binding, IMAPMailboxAddress path);
    // The Sent copy at a recorded position; none whenever the position no
    // longer names the same message slot.
    asio::awaitable<std::optional<IMAPMessageHeader>> fetchHeaderForUID(std::optional<std::uint32_t> expectedUIDValidity,
                                                                        std::optional<std::uint32_t> uid,
                                                                        IMAPMailboxAddress path);

    // What the service knows of its connection, read without the gate.
    struct ConnectionState {
        std::shared_ptr<ostrel::imap::IMAPServer> server;
        bool isConnected = false;
        std::optional<std::string> currentMailbox;
        std::optional<std::uint64_t> selectedConnectionGeneration;
        std::optional<IMAPCapabilities> capabilities;
        std::optional<std::int64_t> serverAdvertisedAppendLimitBytes;
        std::optional<std::int64_t> configuredResponseLiteralLimitBytes;
    };
    asio::awaitable<ConnectionState> connectionState();

    IMAPService(asio::any_io_executor networkExecutor, Configuration configuration,
                std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore);
    IMAPService(const IMAPService&) = delete;
    IMAPService& operator=(const IMAPService&) = delete;

private:
    using Session = std::shared_ptr<ostrel::imap::IMAPServer>;

    template <typename T>
    asio::awaitable<T> withOperationGate(asio::awaitable<T> body);
    template <typename T>
    asio::awaitable<T> withOperationTimeout(std::string name, std::chrono::seconds timeout, asio::awaitable<T> body);
    void resetConnectionState(const Session& session);
    // The session a server step may use, or the not-connected error.
    Session requireSession() const;

    asio::awaitable<ConnectionState> readConnectionState();
    asio::awaitable<void> performConnect();
    asio::awaitable<bool> performIsUsable();
    asio::awaitable<IMAPCapabilities> performCapabilityRefresh();
    asio::awaitable<void> performSignIn(bool xoauth2, std::string identity, std::string secret);
    asio::awaitable<void> performDisconnect();
    asio::awaitable<std::vector<IMAPMailboxInfo>> performListMailboxes();
    asio::awaitable<void> performManagement(std::string operationName,
                                            asio::awaitable<void> (*command)(Session, ostrel::imap::MailboxName,
                                                                             ostrel::imap::MailboxName),
                                            ostrel::imap::MailboxName name, ostrel::imap::MailboxName newName);
    asio::awaitable<void> performSetMailboxSubscription(bool subscribed, IMAPMailboxAddress path);
    asio::awaitable<IMAPMailboxInfo> performSelectMailbox(IMAPMailboxAddress path);
    asio::awaitable<void> ensureMailboxSelected(IMAPMailboxAddress path, std::optional<std::uint32_t> expectedUIDValidity);
    asio::awaitable<void> unselectMailbox(Session session);
    // Whether `mailbox` is the one selected last (on whatever channel).
    bool isCurrentMailbox(const IMAPMailboxAddress& mailbox) const;
    asio::awaitable<std::vector<IMAPMessageHeader>> performFetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                              std::int64_t limit);
    asio::awaitable<std::vector<IMAPMessageHeader>> performFetchHeadersInUIDRange(IMAPMailboxAddress path,
                                                                                  std::uint32_t lowerUID,
                                                                                  std::uint32_t upperUID);
    asio::awaitable<std::vector<IMAPMessageHeader>> performFetchHeadersForUIDs(IMAPMailboxAddress path,
                                                                               std::vector<std::uint32_t> uids);
    asio::awaitable<std::set<std::uint32_t>> performSearchAllUIDs(IMAPMailboxAddress path);
    asio::awaitable<SearchResult> performSearchMessages(std::string query, model::SearchScope scope,
                                                        IMAPMailboxAddress path);

    struct PreparedMutation {
        Session session;
        std::vector<std::uint32_t> uids;
    };
    asio::awaitable<IMAPMessageBody> performFetchMessageBody(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                             std::optional<std::uint32_t> expectedUIDValidity);
    asio::awaitable<std::string> performFetchRawMessage(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                        std::optional<std::uint32_t> expectedUIDValidity);
    asio::awaitable<std::string> performFetchAttachmentData(std::uint32_t uid, std::string partId,
                                                            IMAPMailboxAddress mailbox,
                                                            std::optional<std::uint32_t> expectedUIDValidity);
    asio::awaitable<void> performStoreFlags(model::PendingMutationReplayGroup group,
                                            std::optional<std::string> mailboxServerName);
    asio::awaitable<PreparedMutation> performUIDMutation(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                         std::uint32_t expectedUIDValidity,
                                                         IMAPMessageMutationCommand command);
    asio::awaitable<IMAPCopyOutcome> performCopyOrMove(bool move, std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                       std::uint32_t expectedUIDValidity, IMAPMailboxAddress destination);
    asio::awaitable<void> performMarkMessagesDeleted(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                     std::uint32_t expectedUIDValidity);
    asio::awaitable<void> performExpungeMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path,
                                                 std::uint32_t expectedUIDValidity);
    asio::awaitable<IMAPDeleteOutcome> performDeleteMessages(std::vector<std::uint32_t> uids, IMAPMailboxAddress path);
    asio::awaitable<IMAPMoveOutcome> performMoveMessagesWithObservation(std::vector<std::uint32_t> uids,
                                                                        IMAPMailboxAddress sourcePath,
                                                                        IMAPMailboxAddress destinationPath);
    asio::awaitable<IMAPMessageMutationObservation> performObserveMessageMutation(
        IMAPMessageMutationObservationRequest request);
    asio::awaitable<std::vector<IMAPMessageMutationObservation>>
    performObserveMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests);
    // Normalized Message-ID -> the UIDs of the selected `path` whose own
    // Message-ID it is; none when the searches found more than `hitLimit`.
    asio::awaitable<std::optional<std::map<std::string, std::vector<std::uint32_t>>>>
    exactMessageIDMatchesOf(IMAPMailboxAddress path, std::vector<std::string> normalizedIDs, std::size_t hitLimit);
    asio::awaitable<std::vector<std::uint32_t>> performSearchUIDsByHeader(std::string name, std::string value,
                                                                          IMAPMailboxAddress path);
    asio::awaitable<SearchResult> performSearchConversation(std::vector<std::string> messageIDs, IMAPMailboxAddress path);
    asio::awaitable<SearchResult> performSearchSmartFolder(model::SmartFolderServerPredicate predicate,
                                                           IMAPMailboxAddress path);
    asio::awaitable<AppendedDraft> performAppendDraftRevision(std::string rawMessage, IMAPMailboxAddress path);
    asio::awaitable<std::vector<RemoteDraftObservation>> performSearchDraftRevisions(store::Uuid stableID,
                                                                                     IMAPMailboxAddress path);
    asio::awaitable<void> performDeleteMessageWithUIDValidity(RemoteDraftServerBinding binding, IMAPMailboxAddress path);
    asio::awaitable<std::optional<IMAPMessageHeader>> performFetchHeaderForUID(
        std::optional<std::uint32_t> expectedUIDValidity, std::optional<std::uint32_t> uid, IMAPMailboxAddress path);
    // The UIDs among `uids` of the selected mailbox whose normalised
    // Message-ID equals `normalizedID`, ascending.
    asio::awaitable<std::vector<std::uint32_t>> exactMessageIDMatches(IMAPMailboxAddress path,
                                                                      std::vector<std::uint32_t> uids,
                                                                      std::string normalizedID);

    const asio::any_io_executor networkExecutor_;
    const asio::strand<asio::any_io_executor> strand_;
    const Configuration configuration_;
    const std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore_;
    foundation::ReentrantAsyncFIFOOperationGate mailboxOperationGate_;

    Session server_;
    bool isConnected_ = false;
    std::optional<IMAPMailboxAddress> currentMailbox_;
    std::optional<std::uint64_t> selectedConnectionGeneration_;
    std::optional<IMAPCapabilities> capabilities_;
    std::optional<std::int64_t> serverAdvertisedAppendLimitBytes_;
    std::optional<std::int64_t> configuredResponseLiteralLimitBytes_;
};

// A failed IMAP sign-in as the application reports it: cancellation and
// VarekError as they are, a broken connection as a network error, anything
// else as refused credentials.
[[noreturn]] void rethrowSignInFailure(const std::exception_ptr& failure);

// The pins of the TLS layer for `pins`, in order; throws
// platform::TLSPinningStoreError when any of them cannot be read.
std::vector<ostrel::net::PinnedCertificate> tlsCertificatesFromPins(
    const std::vector<foundation::TLSCertificatePin>& pins);

} // namespace varek::services
