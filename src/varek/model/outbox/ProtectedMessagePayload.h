#pragma once

#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/outbox/OutboxStatus.h"
#include "varek/model/security/EncryptionMethod.h"
#include "varek/model/security/EncryptionMode.h"
#include "varek/model/security/PreparedCryptoPlan.h"
#include "varek/store/Value.h"
#include "varek/store/persistence/ProtectedPayloadError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// The message of an outbox item as the user composed it.
struct ProtectedDraftPayload {
    std::optional<Uuid> senderIdentityID;
    std::string subject;
    std::string body;
    bool isHTML = false;
    ComposeFormat composeFormat = ComposeFormat::plainText;
    std::vector<std::string> toAddresses;
    std::vector<std::string> ccAddresses;
    std::vector<std::string> bccAddresses;
    std::optional<std::string> inReplyTo;
    std::vector<std::string> references;
    std::optional<EncryptionMode> encryptionMode;
    std::optional<bool> shouldSign;
    bool includeSignature = true;

    friend bool operator==(const ProtectedDraftPayload&, const ProtectedDraftPayload&) = default;

    nlohmann::json toJson() const;
    static ProtectedDraftPayload fromJson(const nlohmann::json& object);
};

// The exact message and envelope fixed for submission.
struct ProtectedPreparedDelivery {
    std::string messageContent;
    std::string envelopeSender;
    std::vector<std::string> envelopeRecipients;
    std::string plainBody;
    std::optional<std::string> htmlBody;
    EncryptionMode encryptionMode = EncryptionMode::none;
    std::optional<EncryptionMethod> encryptionMethod;
    bool isSigned = false;
    Timestamp preparedAt{};

    friend bool operator==(const ProtectedPreparedDelivery&, const ProtectedPreparedDelivery&) = default;

    // What the delivery accepts: content, a sender and a recipient.
    bool isComplete() const {
        return !messageContent.empty() && !envelopeSender.empty() && !envelopeRecipients.empty();
    }

    nlohmann::json toJson() const;
    static ProtectedPreparedDelivery fromJson(const nlohmann::json& object);
};

// The sealed content of an outbox item. Sealed for one item of one account:
// the associated data binds both, so bytes moved to another item or account
// do not open.
struct ProtectedMessagePayload {
    static constexpr std::int64_t currentVersion = 1;
    // Any fixed 31 bytes; writer and reader must agree.
    static constexpr std::string_view contextLabel = "varek.protected-outbox-payload:";

    std::int64_t version = currentVersion;
    ProtectedDraftPayload draft;
    std::vector<OutboxAttachment> attachments;
    std::optional<PreparedCryptoPlan> cryptoPlan;
    std::optional<ProtectedPreparedDelivery> preparedDelivery;

    friend bool operator==(const ProtectedMessagePayload&, const ProtectedMessagePayload&) = default;

    nlohmann::json toJson() const;
    // Throws RecordDecodingError; does not judge the version.
    static ProtectedMessagePayload fromJson(const nlohmann::json& object);

    // Compact JSON with sorted keys: equal payloads give equal bytes.
    std::string encoded() const;
    static ProtectedMessagePayload decode(std::string_view json);

    // Label, then the account id and the item id in lower case around "|":
    // always 104 bytes.
    static std::string associatedData(const Uuid& outboxItemID, const Uuid& accountID);

    // Sealed for one item of one account under the local file key. The
    // overloads without a key load it (creating it on first use); failures
    // of encoding, key and sealing propagate unchanged.
    static store::Bytes seal(const ProtectedMessagePayload& payload, const Uuid& outboxItemID, const Uuid& accountID);
    static store::Bytes seal(const ProtectedMessagePayload& payload, const Uuid& outboxItemID, const Uuid& accountID,
                             const store::Bytes& key);
    // Opening with another item's or account's ids fails authentication
    // before anything is decoded; another version throws unsupportedVersion.
    static ProtectedMessagePayload unseal(const store::Bytes& sealed, const Uuid& outboxItemID, const Uuid& accountID);
    static ProtectedMessagePayload unseal(const store::Bytes& sealed, const Uuid& outboxItemID, const Uuid& accountID,
                                          const store::Bytes& key);
    // What writers store: sealed, opened again and compared; a mismatch
    // throws verificationFailed and nothing is to be stored.
    static store::Bytes sealVerified(const ProtectedMessagePayload& payload, const Uuid& outboxItemID,
                                     const Uuid& accountID, const store::Bytes& key);
};

static_assert(ProtectedMessagePayload::contextLabel.size() == 31);

// The errors of the sealed outbox payload: the store's type, which its
// post-load passes raise as well.
using store::ProtectedMessagePayloadError;

} // namespace varek::model
