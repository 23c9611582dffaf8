#include "varek/services/accounts/SynchronizedAccountDescriptor.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RecordJson.h"
#include "varek/model/entities/TextOrdering.h"
#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"
#include "varek/services/accounts/HostNameRules.h"

#include <algorithm>

namespace varek::services {

namespace {

using Error = AccountDescriptorSynchronizationError;

[[noreturn]] void invalid() { throw Error(Error::Case::invalidDescriptor); }

// Not empty, within the byte limit, no control character.
bool passesFieldTest(std::string_view text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && !foundation::containsControlCharacter(text);
}

bool isValidPort(std::int64_t port) { return port >= 1 && port <= 65535; }

// The fields every descriptor is held to, in the order the rules apply.
struct Fields {
    std::string displayName;
    std::string emailAddress;
    std::string username;
    std::string imapHost;
    std::int64_t imapPort = 0;
    std::string smtpHost;
    std::int64_t smtpPort = 0;
    std::optional<std::string> smtpUsername;
    bool smtpUsesIncomingCredentials = true;
};

Fields normalized(const Fields& given) {
    Fields result;
    result.emailAddress = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(given.emailAddress));
    if (!foundation::parseEmailAddress(result.emailAddress)) {
        invalid();
    }
    result.displayName = foundation::trimmingWhitespaceAndNewlines(given.displayName);
    if (result.displayName.empty()) {
        result.displayName = result.emailAddress;
    }
    result.username = foundation::trimmingWhitespaceAndNewlines(given.username);
    if (!passesFieldTest(result.displayName, SynchronizedAccountDescriptor::maximumDisplayNameBytes) ||
        !passesFieldTest(result.username, SynchronizedAccountDescriptor::maximumUsernameBytes)) {
        invalid();
    }
    result.imapHost = SynchronizedAccountDescriptor::normalizedHost(given.imapHost);
    result.smtpHost = SynchronizedAccountDescriptor::normalizedHost(given.smtpHost);
    if (!isValidPort(given.imapPort) || !isValidPort(given.smtpPort)) {
        invalid();
    }
    result.imapPort = given.imapPort;
    result.smtpPort = given.smtpPort;
    result.smtpUsesIncomingCredentials = given.smtpUsesIncomingCredentials;
    if (!given.smtpUsesIncomingCredentials) {
        auto smtpUsername = foundation::trimmingWhitespaceAndNewlines(given.smtpUsername.value_or(""));
        if (!passesFieldTest(smtpUsername, SynchronizedAccountDescriptor::maximumUsernameBytes)) {
            invalid();
        }
        result.smtpUsername = std::move(smtpUsername);
    }
    return result;
}

void apply(const Fields& fields, SynchronizedAccountDescriptor& descriptor) {
    descriptor.displayName = fields.displayName;
    descriptor.emailAddress = fields.emailAddress;
    descriptor.username = fields.username;
    descriptor.imapHost = fields.imapHost;
    descriptor.imapPort = fields.imapPort;
    descriptor.smtpHost = fields.smtpHost;
    descriptor.smtpPort = fields.smtpPort;
    descriptor.smtpUsername = fields.smtpUsername;
    descriptor.smtpUsesIncomingCredentials = fields.smtpUsesIncomingCredentials;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

std::string_view rawValue(SynchronizedAccountAuthenticationKind kind) {
    return kind == SynchronizedAccountAuthenticationKind::oauth2 ? "oauth2" : "password";
}

std::optional<SynchronizedAccountAuthenticationKind> synchronizedAccountAuthenticationKind(std::string_view raw) {
    if (raw == "password") {
        return SynchronizedAccountAuthenticationKind::password;
    }
    if (raw == "oauth2") {
        return SynchronizedAccountAuthenticationKind::oauth2;
    }
    return std::nullopt;
}

std::string displayName(SynchronizedAccountAuthenticationKind kind) {
    if (kind == SynchronizedAccountAuthenticationKind::oauth2) {
        return foundation::Localization::text("settings.keychain_sync.authentication.oauth2", "OAuth 2");
    }
    return foundation::Localization::text("settings.keychain_sync.authentication.password", "Password");
}

SynchronizedAccountDescriptor::SynchronizedAccountDescriptor(const model::EmailAccountSnapshot& snapshot,
                                                             SynchronizedAccountAuthenticationKind kind,
                                                             model::Timestamp updated)
    : version(2), accountID(snapshot.id), imapUseImplicitTLS(snapshot.imapUseImplicitTLS),
      smtpUseImplicitTLS(snapshot.smtpUseImplicitTLS), authenticationKind(kind), updatedAt(updated) {
    Fields given{snapshot.displayName, snapshot.emailAddress, snapshot.username,
                 snapshot.imapHost,    snapshot.imapPort,     snapshot.smtpHost,
                 snapshot.smtpPort,    snapshot.smtpUsername, snapshot.smtpUsesIncomingCredentials};
    apply(normalized(given), *this);
}

std::string SynchronizedAccountDescriptor::normalizedHost(std::string_view host) {
    std::string text = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(host));
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    if (text.empty() || text.size() > 253) {
        invalid();
    }
    if (foundation::containsWhitespaceOrNewline(text) || foundation::containsControlCharacter(text) ||
        text.find_first_of("/@?#[]") != std::string::npos) {
        invalid();
    }
    if (text.find(':') != std::string::npos) {
        if (!isIPv6Literal(text)) {
            invalid();
        }
        return text;
    }
    const bool digitsAndDots =
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (!digitsAndDots) {
        if (!isHostName(text)) {
            invalid();
        }
        return text;
    }
    if (!isDottedIPv4(text)) {
        invalid();
    }
    return text;
}

std::set<std::string> SynchronizedAccountDescriptor::itemKeys(const model::Uuid& accountID) {
    return {itemKey(1, accountID), itemKey(2, accountID)};
}

std::string SynchronizedAccountDescriptor::itemKey(std::int64_t version, const model::Uuid& accountID) {
    const auto prefix = version == 2 ? version2KeyPrefix : version1KeyPrefix;
    return std::string(prefix) + accountID.toUpperString();
}

std::string SynchronizedAccountDescriptor::itemKey() const { return itemKey(version, accountID); }

std::string SynchronizedAccountDescriptor::encoded() const {
    nlohmann::json object = {
        {"version", version},
        {"accountID", accountID.toUpperString()},
        {"displayName", displayName},
        {"emailAddress", emailAddress},
        {"username", username},
        {"imapHost", imapHost},
        {"imapPort", imapPort},
        {"imapUseImplicitTLS", imapUseImplicitTLS},
        {"smtpHost", smtpHost},
        {"smtpPort", smtpPort},
        {"smtpUseImplicitTLS", smtpUseImplicitTLS},
        {"smtpUsesIncomingCredentials", smtpUsesIncomingCredentials},
        {"authenticationKind", std::string(rawValue(authenticationKind))},
        {"updatedAt", model::json::timestampValue(updatedAt)},
    };
    model::json::putOptional(object, "smtpUsername", smtpUsername);
    return model::encodeRecordJson(object);
}

SynchronizedAccountDescriptor SynchronizedAccountDescriptor::decode(std::string_view json) {
    namespace j = model::json;
    const auto object = model::parseRecordJson(json);
    j::requireObject(object);
    SynchronizedAccountDescriptor descriptor;
    descriptor.version = j::requiredInteger(object, "version");
    if (descriptor.version != 1 && descriptor.version != 2) {
        throw model::RecordDecodingError("Unsupported synchronized account descriptor version.");
    }
    Fields read;
    read.displayName = j::requiredString(object, "displayName");
    read.emailAddress = j::requiredString(object, "emailAddress");
    read.username = j::requiredString(object, "username");
    read.imapHost = j::requiredString(object, "imapHost");
    read.smtpHost = j::requiredString(object, "smtpHost");
    const double updatedAt = j::requiredNumber(object, "updatedAt");
    // Version 1 knew no separate SMTP login, whatever members it carries.
    if (descriptor.version == 2) {
        read.smtpUsername = j::optionalString(object, "smtpUsername");
        read.smtpUsesIncomingCredentials = j::requiredBool(object, "smtpUsesIncomingCredentials");
    }
    descriptor.accountID = j::requiredUuid(object, "accountID");
    read.imapPort = j::requiredInteger(object, "imapPort");
    descriptor.imapUseImplicitTLS = j::requiredBool(object, "imapUseImplicitTLS");
    read.smtpPort = j::requiredInteger(object, "smtpPort");
    descriptor.smtpUseImplicitTLS = j::requiredBool(object, "smtpUseImplicitTLS");
    const auto kind = synchronizedAccountAuthenticationKind(j::requiredString(object, "authenticationKind"));
    if (!kind) {
        throw model::RecordDecodingError("The key \"authenticationKind\" holds no known kind.");
    }
    descriptor.authenticationKind = *kind;

    const auto fields = normalized(read);
    const auto instant = model::finiteTimestampFromReferenceSeconds(updatedAt);
    if (!instant) {
        invalid();
    }
    descriptor.updatedAt = *instant;
    if (fields.displayName != read.displayName || fields.emailAddress != read.emailAddress ||
        fields.username != read.username || fields.imapHost != read.imapHost || fields.smtpHost != read.smtpHost ||
        fields.smtpUsername != read.smtpUsername) {
        throw model::RecordDecodingError("Synchronized account descriptor is not canonical.");
    }
    apply(fields, descriptor);
    return descriptor;
}

std::vector<SynchronizedAccountDescriptor> SynchronizedAccountDescriptor::decodeItems(const SynchronizedItems& items) {
    std::vector<SynchronizedAccountDescriptor> kept;
    for (const auto& [key, data] : items) {
        if (!startsWith(key, version2KeyPrefix) && !startsWith(key, version1KeyPrefix)) {
            continue;
        }
        if (data.empty() || data.size() > maximumItemSize) {
            invalid();
        }
        SynchronizedAccountDescriptor descriptor;
        try {
            descriptor = decode(asText(data));
        } catch (const model::RecordDecodingError&) {
            invalid();
        }
        if (key != descriptor.itemKey()) {
            invalid();
        }
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const auto& other) { return other.accountID == descriptor.accountID; });
        if (same == kept.end()) {
            kept.push_back(std::move(descriptor));
        } else if (descriptor.version > same->version ||
                   (descriptor.version == same->version && descriptor.updatedAt > same->updatedAt)) {
            *same = std::move(descriptor);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), precedes);
    return kept;
}

bool SynchronizedAccountDescriptor::precedes(const SynchronizedAccountDescriptor& a,
                                             const SynchronizedAccountDescriptor& b) {
    const int order = model::localizedCaseInsensitiveCompare(a.displayName, b.displayName);
    if (order != 0) {
        return order < 0;
    }
    return a.accountID.toUpperString() < b.accountID.toUpperString();
}

std::string SynchronizedAccountDescriptorTombstone::itemKey(const model::Uuid& accountID) {
    return std::string(keyPrefix) + accountID.toUpperString();
}

std::string SynchronizedAccountDescriptorTombstone::encoded() const {
    const nlohmann::json object = {
        {"version", version},
        {"accountID", accountID.toUpperString()},
        {"deletedAt", model::json::timestampValue(deletedAt)},
    };
    return model::encodeRecordJson(object);
}

SynchronizedAccountDescriptorTombstone SynchronizedAccountDescriptorTombstone::decode(std::string_view json) {
    namespace j = model::json;
    const auto object = model::parseRecordJson(json);
    SynchronizedAccountDescriptorTombstone tombstone;
    tombstone.version = j::requiredInteger(object, "version");
    tombstone.accountID = j::requiredUuid(object, "accountID");
    const auto deletedAt = model::finiteTimestampFromReferenceSeconds(j::requiredNumber(object, "deletedAt"));
    if (!deletedAt) {
        throw model::RecordDecodingError("The key \"deletedAt\" is not a finite date.");
    }
    tombstone.deletedAt = *deletedAt;
    return tombstone;
}

std::vector<SynchronizedAccountDescriptorTombstone>
SynchronizedAccountDescriptorTombstone::decodeItems(const SynchronizedItems& items) {
    std::vector<SynchronizedAccountDescriptorTombstone> tombstones;
    for (const auto& [key, data] : items) {
        if (!startsWith(key, keyPrefix)) {
            continue;
        }
        if (data.empty() || data.size() > maximumItemSize) {
            invalid();
        }
        SynchronizedAccountDescriptorTombstone tombstone;
        try {
            tombstone = decode(asText(data));
        } catch (const model::RecordDecodingError&) {
            invalid();
        }
        if (tombstone.version != 1 || key != itemKey(tombstone.accountID)) {
            invalid();
        }
        tombstones.push_back(tombstone);
    }
    return tombstones;
}

} // namespace varek::services
