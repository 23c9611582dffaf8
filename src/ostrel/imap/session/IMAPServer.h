#pragma once

// One IMAP session with one server: the connection (implicit TLS, or
// STARTTLS upgraded in place; never plain text), the capabilities advertised
// on it, the remembered authentication, the running IDLE, and every command
// run under a tag and a time-out.
//
// Lifetime: destroy the session only when none of its operations is running
// (a stream's producer runs until its stream has ended or been dropped).
//
// Strand: the session owns a strand of the network io_context given at
// construction; every operation must be awaited from a coroutine running on
// executor() (perform() spawns one there). Operations interleave at their
// waits, so several commands may be outstanding, told apart by their tags.
//
// Time-outs count from the connection's last progress (bytes in or out), so
// a long transfer that keeps moving is not cut off, up to the step limit,
// which the server's bytes alone never restart; any time-out closes the
// connection (the remembered login stays), so no stale handler can take the
// answer of a later command.

#include "asio/AwaitOn.h"
#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/commands/IMAPCommand.h"
#include "ostrel/imap/session/EventStream.h"
#include "ostrel/imap/session/IMAPConnection.h"
#include "ostrel/imap/session/SessionHelpers.h"
#include "ostrel/imap/types/CopyResult.h"
#include "ostrel/imap/types/IMAPServerEvent.h"
#include "ostrel/imap/types/Identification.h"
#include "ostrel/imap/types/Mailbox.h"
#include "ostrel/imap/types/Message.h"
#include "ostrel/imap/types/MessageInfo.h"
#include "ostrel/imap/types/Namespace.h"
#include "ostrel/imap/types/Quota.h"
#include "ostrel/imap/types/SearchCriteria.h"
#include "ostrel/imap/types/StatusAttribute.h"
#include "ostrel/log/MailLogger.h"
#include "ostrel/mime/Email.h"
#include "ostrel/net/TlsStream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::imap {

class IdleHandler;
class XOAUTH2AuthenticationHandler;

class IMAPServer {
public:
    static constexpr std::int64_t defaultGreetingTimeoutSeconds = 10;
    // Long enough for a whole message at the default literal limit on a
    // slow link.
    static constexpr std::int64_t defaultStepTimeLimitSeconds = 600;

    struct Configuration {
        std::string host;
        std::int64_t port = 993;
        bool useImplicitTLS = true;
        // Present and non-empty: the only trust anchors.
        std::optional<std::vector<net::PinnedCertificate>> pinnedCertificates;
        std::optional<std::int64_t> responseLiteralSizeLimit;
        std::optional<std::uint64_t> responseBodySizeLimit;
        std::int64_t minimumCommandTimeoutSeconds = 0;
        // How long connect waits for the server's greeting; not raised to
        // the minimum command time-out. Zero or less means the default.
        std::int64_t greetingTimeoutSeconds = defaultGreetingTimeoutSeconds;
        // The longest one step (the greeting, a command and its answer) may
        // wait for the server, however steadily its bytes come; raised to
        // the minimum command time-out when that is larger. Zero or less
        // means the default.
        std::int64_t stepTimeLimitSeconds = defaultStepTimeLimitSeconds;
        // Receives, on the session's strand, an `alert` event for each
        // [ALERT] of the greeting, an authentication or a SELECT (those of
        // an IDLE come in its stream), whether or not the command succeeded,
        // reconnections included. RFC 3501 7.1 requires that the user sees
        // them. Must not throw.
        std::function<void(IMAPServerEvent)> alertHandler;
    };

    struct AuthenticationState {
        struct Login {
            std::string username;
            std::string password;
        };
        struct XOAuth2 {
            std::string email;
            std::string accessToken;
        };
        std::variant<Login, XOAuth2> value;
    };

    enum class CloseReason { requested, failure };

    static constexpr std::int64_t defaultLiteralSizeLimit = 50ll * 1024 * 1024;
    static constexpr std::int64_t maximumLiteralSizeLimit = 100ll * 1024 * 1024;
    // Room for IDLE events the consumer has not read yet; beyond it the
    // session gives the connection up and ends the stream with an error.
    static constexpr std::size_t idleEventCapacity = 4096;
    static constexpr std::size_t fetchChunkSize = 25;
    // Summary FETCHes of one stream sent ahead of the one being read.
    static constexpr std::size_t fetchChunksInFlight = 4;

    IMAPServer(asio::any_io_executor networkExecutor, Configuration configuration);
    ~IMAPServer();
    IMAPServer(const IMAPServer&) = delete;
    IMAPServer& operator=(const IMAPServer&) = delete;

    // The session's strand.
    asio::any_io_executor executor() const { return strand_; }
    // Runs `operation(*this)` on the strand and awaits it from anywhere.
    template <class Operation>
    auto perform(Operation operation) -> decltype(operation(std::declval<IMAPServer&>())) {
        auto work = operation(*this);
        co_return co_await asio_support::awaitOn(strand_, std::move(work));
    }

    // Connection (connect is a no-op on a live connection).
    asio::awaitable<void> connect();
    asio::awaitable<void> disconnect();
    asio::awaitable<void> closeConnection(CloseReason reason, std::shared_ptr<IMAPConnection> expectedChannel = {});
    bool isConnected() const { return channel_ && channel_->isActive(); }
    asio::awaitable<void> fetchCapabilities();
    asio::awaitable<void> refreshCapabilities(std::vector<std::string> capabilities);

    // Authentication.
    asio::awaitable<void> login(std::string username, std::string password);
    asio::awaitable<void> authenticateXOAUTH2(std::string email, std::string accessToken);
    asio::awaitable<Identification> identify(Identification identification);
    asio::awaitable<void> reauthenticate();

    // Mailboxes and the session.
    asio::awaitable<void> createMailbox(MailboxName name);
    asio::awaitable<void> renameMailbox(MailboxName from, MailboxName to);
    asio::awaitable<void> deleteMailbox(MailboxName name);
    asio::awaitable<void> subscribeMailbox(MailboxName name);
    asio::awaitable<void> unsubscribeMailbox(MailboxName name);
    asio::awaitable<Mailbox::Status> selectMailbox(MailboxName name);
    asio::awaitable<void> closeMailbox();
    asio::awaitable<void> unselectMailbox();
    asio::awaitable<std::vector<IMAPServerEvent>> noop();
    asio::awaitable<void> logout();
    asio::awaitable<std::vector<Mailbox::Info>> listMailboxes(std::string pattern);
    // Every mailbox (kept as mailboxes()), then the entries that carry a
    // special-use attribute: from LIST RETURN (SPECIAL-USE) where the server
    // offers it, else from the plain LIST. INBOX gets \Inbox when no entry
    // has it. Kept as specialMailboxes().
    asio::awaitable<std::vector<Mailbox::Info>> listSpecialUseMailboxes();
    asio::awaitable<std::vector<Mailbox::Info>> listSubscribedMailboxes(std::string pattern);
    asio::awaitable<Namespace::Response> fetchNamespaces();
    asio::awaitable<StatusData> mailboxStatus(MailboxName name);
    asio::awaitable<Quota> getQuota(std::string root);
    asio::awaitable<Quota> getQuotaRoot(std::optional<MailboxName> mailbox);

    // IDLE: the stream ends when the IDLE ends; done() sends DONE.
    asio::awaitable<EventStream<IMAPServerEvent>> idle();
    asio::awaitable<void> done();

    // Messages of the selected mailbox.
    template <class Identifier>
    asio::awaitable<std::vector<MessagePart>> fetchStructure(Identifier identifier);
    // With `keepAtMost`, at most that many bytes of the answer are kept.
    template <class Identifier>
    asio::awaitable<std::string> fetchPart(Section section, Identifier identifier,
                                           std::optional<std::size_t> keepAtMost = std::nullopt);
    template <class Identifier>
    asio::awaitable<std::string> fetchRawMessage(Identifier identifier,
                                                 std::optional<std::size_t> keepAtMost = std::nullopt);
    template <class Identifier>
    asio::awaitable<std::vector<MessagePart>> fetchMessageParts(Identifier identifier);
    asio::awaitable<std::string> fetchDecodedPart(MessageInfo info, MessagePart part);
    asio::awaitable<Message> fetchMessage(MessageInfo info);
    template <class Identifier>
    asio::awaitable<std::optional<MessageInfo>> fetchMessageInfo(Identifier identifier);
    // Summaries in ascending identifier order, 25 identifiers a FETCH. Up
    // to fetchChunksInFlight FETCHes are out at once, so the server streams
    // while the client reads; the next goes out once the consumer has taken
    // the summaries of the oldest.
    template <class Identifier>
    EventStream<MessageInfo> fetchMessageInfoStream(MessageIdentifierSet<Identifier> set);
    template <class Identifier>
    EventStream<Message> fetchMessageStream(MessageIdentifierSet<Identifier> set);

    template <class Identifier>
    asio::awaitable<MessageIdentifierSet<Identifier>> search(std::optional<MessageIdentifierSet<Identifier>> set,
                                                             std::vector<SearchCriteria> criteria);
    template <class Identifier>
    asio::awaitable<CopyResult> copyMessages(MessageIdentifierSet<Identifier> set, MailboxName destination);
    template <class Identifier>
    asio::awaitable<void> store(std::vector<Flag> flags, MessageIdentifierSet<Identifier> set, bool remove);
    asio::awaitable<void> expunge();
    asio::awaitable<void> expungeUIDs(UIDSet set);
    template <class Identifier>
    asio::awaitable<CopyResult> move(MessageIdentifierSet<Identifier> set, MailboxName destination);
    template <class Identifier>
    asio::awaitable<CopyResult> performMove(MessageIdentifierSet<Identifier> set, MailboxName destination);
    template <class Identifier>
    asio::awaitable<MessageMoveResult> moveMessages(MessageIdentifierSet<Identifier> set, MailboxName destination);

    template <class Identifier>
    asio::awaitable<void> moveMessage(Identifier identifier, MailboxName destination);
    asio::awaitable<void> moveMessageByHeader(MessageInfo info, MailboxName destination);

    // Which mailbox is the trash, the archive or the drafts is the
    // caller's choice: the session offers the moves and the special-use
    // attributes as the server gives them, and guesses no role.
    asio::awaitable<AppendResult> appendEmail(mime::Email email, MailboxName mailbox, std::vector<Flag> flags,
                                              std::optional<std::chrono::system_clock::time_point> date);
    // Appends with \Draft and `flags`.
    asio::awaitable<AppendResult> saveDraft(mime::Email email, MailboxName mailbox,
                                            std::optional<std::chrono::system_clock::time_point> date,
                                            std::vector<Flag> flags);

    asio::awaitable<AppendResult> append(std::string message, MailboxName mailbox, std::vector<Flag> flags,
                                         std::optional<std::chrono::system_clock::time_point> internalDate);

    // The engine of every tagged command.
    template <IMAPCommand Command>
    asio::awaitable<CommandResult<Command>> executeCommand(const Command& command, bool skipReauth,
                                                           bool classifyMutationErrors, bool allowReconnect);
    template <class Handler>
    asio::awaitable<typename Handler::ResultType> executeHandlerOnly(int timeoutSeconds);

    // State, for callers and tests.
    const std::string& host() const { return host_; }
    const std::set<std::string>& capabilities() const { return capabilities_; }
    bool hasCapability(std::string_view name) const;
    std::uint64_t connectionGeneration() const { return connectionGeneration_; }
    std::int64_t commandTagCounter() const { return commandTagCounter_; }
    const std::optional<AuthenticationState>& authenticationState() const { return authenticationState_; }
    const std::vector<Mailbox::Info>& mailboxes() const { return mailboxes_; }
    const std::vector<Mailbox::Info>& specialMailboxes() const { return specialMailboxes_; }
    const std::optional<Namespace::Response>& namespaces() const { return namespaces_; }
    std::int64_t responseLiteralSizeLimit() const { return responseLiteralSizeLimit_; }
    std::uint64_t responseBodySizeLimit() const { return responseBodySizeLimit_; }
    std::int64_t minimumCommandTimeoutSeconds() const { return minimumCommandTimeoutSeconds_; }
    // For a connected session's later commands; call on the strand.
    void setMinimumCommandTimeout(std::int64_t seconds) { minimumCommandTimeoutSeconds_ = seconds; }
    std::int64_t greetingTimeoutSeconds() const { return greetingTimeoutSeconds_; }
    std::int64_t stepTimeLimitSeconds() const { return stepTimeLimitSeconds_; }
    std::shared_ptr<IMAPConnection> channel() const { return channel_; }

private:
    struct Exchange;
    struct ChannelCloseOperation;

    std::string nextTag();
    std::int64_t effectiveTimeout(std::int64_t seconds) const;
    void clearInvalidChannel();
    void logDecoderErrorIfNeeded(std::exception_ptr error) const;
    asio::awaitable<void> handleTerminatingResponses(const std::vector<UntaggedStatus>& responses);
    asio::awaitable<std::shared_ptr<IMAPConnection>> openChannel();
    asio::awaitable<void> connectOnChannel(std::shared_ptr<IMAPConnection> channel);

    // The shared steps of every exchange: install, write (when there is a
    // command), wait under the progress-based deadline. Never throws: a
    // failure fails the handler. `finishExchange` cleans up.
    asio::awaitable<void> runExchange(Exchange& exchange, const TaggedCommand* command);
    asio::awaitable<void> finishExchange(Exchange& exchange, std::exception_ptr error, bool removeHandler);
    static asio::awaitable<void> watchDeadline(IMAPServer* session, std::shared_ptr<Exchange> exchange);

    template <class Handler>
    asio::awaitable<typename Handler::ResultType>
    exchangeWith(std::shared_ptr<Handler> handler, std::string tag, std::int64_t seconds, std::string timeoutWarning,
                 const TaggedCommand* command, bool classify, bool closeOnFailure);

    std::vector<StatusAttribute> statusAttributes() const;
    asio::awaitable<void> awaitIdleCompletion(std::shared_ptr<IdleHandler> handler,
                                              std::shared_ptr<IMAPConnection> channel,
                                              std::shared_ptr<asio::steady_timer> resolved);
    void endIdle(const std::shared_ptr<IdleHandler>& handler, const std::string& reason);
    template <class Identifier>
    static asio::awaitable<void> produceMessageInfos(IMAPServer* session, MessageIdentifierSet<Identifier> set,
                                                     std::shared_ptr<StreamState<MessageInfo>> stream);
    template <class Identifier>
    static asio::awaitable<void> produceMessages(IMAPServer* session, MessageIdentifierSet<Identifier> set,
                                                 std::shared_ptr<StreamState<Message>> stream);

    std::string host_;
    std::int64_t port_;
    bool useImplicitTLS_;
    std::optional<std::vector<net::PinnedCertificate>> pinnedCertificates_;
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<IMAPConnection> channel_;
    std::shared_ptr<ChannelCloseOperation> channelCloseOperation_;
    // Identities of close operations, unique within the session.
    std::uint64_t lastCloseOperationId_ = 0;
    bool isConnecting_ = false;
    std::int64_t commandTagCounter_ = 0;
    std::set<std::string> capabilities_;
    std::vector<Mailbox::Info> mailboxes_;
    std::vector<Mailbox::Info> specialMailboxes_;
    std::optional<Namespace::Response> namespaces_;
    std::shared_ptr<IdleHandler> idleHandler_;
    std::shared_ptr<StreamState<IMAPServerEvent>> idleStream_;
    // Wakes every waiter of the running IDLE's end (two done() calls wait
    // for the same end).
    std::shared_ptr<asio::steady_timer> idleResolved_;
    bool idleTerminationInProgress_ = false;
    std::optional<AuthenticationState> authenticationState_;
    bool isReauthenticating_ = false;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<log::IMAPLogger> duplexLogger_;
    std::int64_t responseLiteralSizeLimit_;
    std::uint64_t responseBodySizeLimit_;
    std::int64_t minimumCommandTimeoutSeconds_;
    std::int64_t greetingTimeoutSeconds_;
    std::int64_t stepTimeLimitSeconds_;
    std::uint64_t connectionGeneration_ = 0;
    std::function<void(IMAPServerEvent)> alertHandler_;
    // Tells the producers of streams that the session is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ostrel::imap

#include "ostrel/imap/session/IMAPServerEngine.h"
#include "ostrel/imap/session/IMAPServerFolders.h"
#include "ostrel/imap/session/IMAPServerMessages.h"
