#pragma once
// An account's setup as it travels to the user's other machines through the
// synchronised keychain: connection settings and the way the account signs
// in, never a secret. Every descriptor, built here or read from the
// keychain, is in one normalised form, so two machines agree on its bytes'
// meaning. Immutable values: build, code and pass them on any thread.

#include "varek/foundation/BlockingPool.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/model/entities/ReferenceDate.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

class KeychainServicing;

// The synchronised store's items: key text to the item's bytes.
using SynchronizedItems = std::map<std::string, std::vector<std::uint8_t>>;

enum class SynchronizedAccountAuthenticationKind { password, oauth2 };

std::string_view rawValue(SynchronizedAccountAuthenticationKind kind);
std::optional<SynchronizedAccountAuthenticationKind> synchronizedAccountAuthenticationKind(std::string_view raw);
// The label in the current language.
std::string displayName(SynchronizedAccountAuthenticationKind kind);

struct SynchronizedAccountDescriptor {
    static constexpr std::string_view version2KeyPrefix = "account.descriptor.v2.";
    static constexpr std::string_view version1KeyPrefix = "account.descriptor.v1.";
    static constexpr std::size_t maximumItemSize = 16384;
    static constexpr std::size_t maximumDisplayNameBytes = 256;
    static constexpr std::size_t maximumUsernameBytes = 1024;

    std::int64_t version = 2;
    model::Uuid accountID;
    std::string displayName;
    std::string emailAddress;
    std::string username;
    std::string imapHost;
    std::int64_t imapPort = 0;
    bool imapUseImplicitTLS = false;
    std::string smtpHost;
    std::int64_t smtpPort = 0;
    bool smtpUseImplicitTLS = false;
    std::optional<std::string> smtpUsername;
    bool smtpUsesIncomingCredentials = true;
    SynchronizedAccountAuthenticationKind authenticationKind = SynchronizedAccountAuthenticationKind::password;
    model::Timestamp updatedAt{};

    SynchronizedAccountDescriptor() = default;
    // A normalised version-2 descriptor of the account. Throws
    // AccountDescriptorSynchronizationError invalidDescriptor when a field
    // breaks a rule. The literal limit is not carried.
    SynchronizedAccountDescriptor(const model::EmailAccountSnapshot& snapshot,
                                  SynchronizedAccountAuthenticationKind authenticationKind, model::Timestamp updatedAt);

    // The host lower-cased, trimmed and without one final dot, when it is a
    // host name, a dotted IPv4 address or a bare IPv6 literal; else throws
    // invalidDescriptor.
    static std::string normalizedHost(std::string_view host);

    // Both version keys of an account, so that every version can be removed.
    static std::set<std::string> itemKeys(const model::Uuid& accountID);
    static std::string itemKey(std::int64_t version, const model::Uuid& accountID);
    // The key of this descriptor's version.
    std::string itemKey() const;

    // Compact JSON; "smtpUsername" only when present.
    std::string encoded() const;
    // Reads one descriptor and holds it to the normalised form. Throws
    // model::RecordDecodingError for malformed or non-canonical JSON and
    // invalidDescriptor for a field that breaks a rule.
    static SynchronizedAccountDescriptor decode(std::string_view json);

    // Every descriptor item of the table, one per account (the highest
    // version, then the latest), in `precedes` order. One bad item fails the
    // whole call with invalidDescriptor: no partial list.
    static std::vector<SynchronizedAccountDescriptor> decodeItems(const SynchronizedItems& items);

    // Display name in the current locale without regard to case, then the
    // upper-case account id.
    static bool precedes(const SynchronizedAccountDescriptor& a, const SynchronizedAccountDescriptor& b);

    // The descriptors of this machine's accounts (local archives left out),
    // in row order, to publish when synchronisation is switched on. Rows are
    // read on the caller's thread, the context's; the keychain is read on
    // the pool. An account with OAuth2 credentials while OAuth2 is off is
    // published as a password account when its password works, else left
    // out. The first keychain or build error ends it.
    static asio::awaitable<std::vector<SynchronizedAccountDescriptor>>
    make(const std::vector<model::EmailAccount>& accounts, KeychainServicing& keychain, bool oauthEnabled,
         foundation::BlockingPool& pool);

    // Whether this machine's keychain holds credentials that can sign in as
    // the descriptor says. Never throws: a failed read is a "no". Blocking.
    static bool hasUsableCredentials(const SynchronizedAccountDescriptor& descriptor, KeychainServicing& keychain,
                                     bool allowOAuth2);
    static bool hasUsableSMTPCredentials(const SynchronizedAccountDescriptor& descriptor, KeychainServicing& keychain);

    // Creates the account on this machine: the descriptor read back through
    // the listing's checks (invalidDescriptor), its credentials tested on
    // the pool (credentialsUnavailable), no account of the same id or
    // address (accountAlreadyExists), then one saved transaction. Writes
    // nothing to the keychain. Await it on the context's thread; a store
    // error leaves nothing of the account in the context.
    static asio::awaitable<model::EmailAccount> restoreAccount(const SynchronizedAccountDescriptor& descriptor,
                                                               store::ObjectContext& context,
                                                               KeychainServicing& keychain, bool allowOAuth2,
                                                               foundation::BlockingPool& pool);

    // A new, disabled account from the descriptor, with its default identity
    // and default mailboxes, in the context; nothing is saved.
    static model::EmailAccount insertAccount(const SynchronizedAccountDescriptor& descriptor,
                                             store::ObjectContext& context);

    bool operator==(const SynchronizedAccountDescriptor&) const = default;
};

// Records that an account was removed on some machine; it always wins over
// the account's descriptors.
struct SynchronizedAccountDescriptorTombstone {
    static constexpr std::string_view keyPrefix = "account.deleted.v1.";
    static constexpr std::size_t maximumItemSize = 1024;

    std::int64_t version = 1;
    model::Uuid accountID;
    model::Timestamp deletedAt{};

    static std::string itemKey(const model::Uuid& accountID);

    std::string encoded() const;
    // Throws model::RecordDecodingError for malformed JSON.
    static SynchronizedAccountDescriptorTombstone decode(std::string_view json);
    // Every tombstone item of the table, in the table's order; one bad item
    // fails the whole call with invalidDescriptor.
    static std::vector<SynchronizedAccountDescriptorTombstone> decodeItems(const SynchronizedItems& items);

    bool operator==(const SynchronizedAccountDescriptorTombstone&) const = default;
};

} // namespace varek::services
