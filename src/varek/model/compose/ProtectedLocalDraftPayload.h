#pragma once

#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/security/LazyLocalFileKey.h"
#include "varek/store/Value.h"
#include "varek/store/persistence/ProtectedPayloadError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// The errors of the sealed local draft: the store's type, which its
// post-load passes raise as well.
using store::ProtectedLocalDraftPayloadError;

struct ProtectedLocalDraftRecipient {
    std::optional<std::string> name;
    std::string address;

    friend bool operator==(const ProtectedLocalDraftRecipient&, const ProtectedLocalDraftRecipient&) = default;
};

// The compose choices of a draft, as raw values so that a choice this
// version does not know is refused by validation rather than lost.
struct ProtectedLocalDraftSecurityState {
    std::string composeFormatRaw;
    bool isHTML = false;
    std::optional<std::string> encryptionModeRaw;
    std::optional<bool> shouldSign;
    std::optional<bool> encryptAttachments;
    std::optional<bool> signAttachments;
    bool includeSignature = true;
    std::optional<Uuid> senderIdentityID;

    friend bool operator==(const ProtectedLocalDraftSecurityState&, const ProtectedLocalDraftSecurityState&) = default;
};

// Address text typed but not yet turned into recipients.
struct ProtectedLocalDraftRecipientInput {
    std::string to;
    std::string cc;
    std::string bcc;

    friend bool operator==(const ProtectedLocalDraftRecipientInput&,
                           const ProtectedLocalDraftRecipientInput&) = default;
};

// The content of a local-only draft, kept only sealed on its Message row and
// bound to that draft and its account by the associated data: bytes copied
// to another draft or account do not open.
struct ProtectedLocalDraftPayload {
    static constexpr std::int64_t currentVersion = 2;
    // Any fixed 36 bytes; writer and reader must agree.
    static constexpr std::string_view contextLabel = "varek.protected-local-draft-payload:";

    std::int64_t version = currentVersion;
    std::string subject;
    std::string body;
    bool isHTML = false;
    ComposeFormat composeFormat = ComposeFormat::plainText;
    std::vector<ProtectedLocalDraftRecipient> to;
    std::vector<ProtectedLocalDraftRecipient> cc;
    std::vector<ProtectedLocalDraftRecipient> bcc;
    std::optional<std::string> inReplyTo;
    std::vector<std::string> references;
    std::optional<std::string> threadID;
    std::optional<std::int64_t> localContentRevision;
    std::optional<std::int64_t> lastRemoteSyncedLocalContentRevision;
    std::optional<ProtectedLocalDraftSecurityState> securityState;
    std::optional<ProtectedLocalDraftRecipientInput> pendingRecipientInput;

    friend bool operator==(const ProtectedLocalDraftPayload&, const ProtectedLocalDraftPayload&) = default;

    // Compact JSON, keys sorted, absent optionals left out; equal payloads
    // give equal bytes. Decoding throws RecordDecodingError and does not
    // validate.
    std::string encoded() const;
    static ProtectedLocalDraftPayload decode(std::string_view json);

    // Version 2, revisions in range, and a security state that agrees with
    // the payload. Throws unsupportedVersion (with the version found) or
    // verificationFailed.
    void validate() const;

    // Label, then the account id and the draft id in lower case around "|":
    // always 109 bytes.
    static std::string associatedData(const Uuid& draftID, const Uuid& accountID);

    // Sealed for one draft of one account; encoding, key and sealing
    // failures propagate unchanged. Nothing is stored.
    store::Bytes seal(const Uuid& draftID, const Uuid& accountID, LazyLocalFileKey& key) const;
    // What writers store: sealed, opened again and compared; a mismatch or a
    // failure to reopen throws verificationFailed.
    store::Bytes sealVerified(const Uuid& draftID, const Uuid& accountID, LazyLocalFileKey& key) const;
    // The validated record, or ProtectedLocalDraftPayloadError only:
    // unsupportedVersion keeps its case, every other failure (key, another
    // draft's or account's bytes, damage, bad JSON) is verificationFailed.
    static ProtectedLocalDraftPayload open(const store::Bytes& sealed, const Uuid& draftID, const Uuid& accountID,
                                           LazyLocalFileKey& key);
};

static_assert(ProtectedLocalDraftPayload::contextLabel.size() == 36);

} // namespace varek::model
