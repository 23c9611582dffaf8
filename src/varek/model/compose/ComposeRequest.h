#pragma once

#include "varek/foundation/MailtoData.h"
#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/EmailIdentity.h"
#include "varek/model/entities/Message.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace varek::model {

class OutboxItem;

// The identifiers a request may carry beside its id and mode. URIs are
// the text form of permanent store identities.
struct ComposeRequestSources {
    std::optional<std::string> replyMessageObjectIDURI = std::nullopt;
    std::optional<Uuid> replyMessageID = std::nullopt;
    std::optional<std::string> draftMessageObjectIDURI = std::nullopt;
    std::optional<Uuid> draftMessageID = std::nullopt;
    std::optional<Uuid> outboxItemID = std::nullopt;
    std::optional<foundation::MailtoData> mailto = std::nullopt;
    std::optional<Uuid> senderAccountID = std::nullopt;
    std::optional<Uuid> senderIdentityID = std::nullopt;

    friend bool operator==(const ComposeRequestSources&, const ComposeRequestSources&) = default;
};

// What a compose window does: the same four cases and raw values ("new",
// "reply", "replyAll", "forward") as a composition's mode.
using ComposeMode = CompositionMode;

// The value that opens, and keys, a compose window: what it composes and
// the identifiers of the stored rows it starts from, never the rows
// themselves, so it may cross threads. Normalised at construction (and so
// after decoding): fields the mode and the other fields exclude are dropped.
// Equal requests name the same window.
class ComposeRequest {
public:
    using Sources = ComposeRequestSources;

    // The pinned account or identity of a prefilled message is gone,
    // disabled or a local archive.
    class SenderUnavailable : public std::runtime_error {
    public:
        SenderUnavailable();
        std::string errorDescription() const { return what(); }
    };

    ComposeRequest(Uuid id, ComposeMode mode, Sources sources = {});

    // A reply, reply to all or forward of a stored message (with mode new:
    // an empty new message). A fresh id unless one is given.
    static ComposeRequest forMessage(const Message& message, ComposeMode mode, Uuid id = Uuid::random());
    static ComposeRequest forDraft(const Message& draft, Uuid id = Uuid::random());
    // Keyed by the item's id, so an item already being edited names its
    // window again.
    static ComposeRequest forOutboxItem(const OutboxItem& item);
    static ComposeRequest forOutboxItemID(const Uuid& outboxItemID);

    const Uuid& id() const { return id_; }
    ComposeMode mode() const { return mode_; }
    const std::optional<std::string>& replyMessageObjectIDURI() const { return sources_.replyMessageObjectIDURI; }
    const std::optional<Uuid>& replyMessageID() const { return sources_.replyMessageID; }
    const std::optional<std::string>& draftMessageObjectIDURI() const { return sources_.draftMessageObjectIDURI; }
    const std::optional<Uuid>& draftMessageID() const { return sources_.draftMessageID; }
    const std::optional<Uuid>& outboxItemID() const { return sources_.outboxItemID; }
    const std::optional<foundation::MailtoData>& mailto() const { return sources_.mailto; }
    const std::optional<Uuid>& senderAccountID() const { return sources_.senderAccountID; }
    const std::optional<Uuid>& senderIdentityID() const { return sources_.senderIdentityID; }

    bool isReopeningDraft() const;
    bool isEditingOutboxItem() const;

    // The pinned sender among the offered accounts: (none, none) when none
    // is pinned; else the live, enabled, non-archive account with that id
    // and, when an identity is pinned, its live identity with that id.
    // Throws SenderUnavailable when either is missing.
    std::pair<std::optional<EmailAccount>, std::optional<EmailIdentity>>
    resolveSenderIdentity(const std::vector<EmailAccount>& accounts) const;

    // The stored message of a pair: by its store URI when that names a live
    // message with the given id, else by the id (one row at most). Never
    // throws; none when neither finds one.
    static std::optional<Message> resolveSourceMessage(const std::optional<std::string>& objectIDURI,
                                                       const std::optional<Uuid>& messageID,
                                                       store::ObjectContext& context);

    // The keyed record: "id" and "mode" always, the others when present.
    // Decoding fails as a whole (RecordDecodingError) on a missing id or
    // mode, an unknown mode or a value of the wrong type; keys it does not
    // know are ignored.
    nlohmann::json toJson() const;
    static ComposeRequest fromJson(const nlohmann::json& object);
    // The record as compact JSON with sorted keys: equal requests, equal text.
    std::string encoded() const;
    // Over all ten fields; never throws (text that is not UTF-8 is hashed
    // with replacement characters).
    std::size_t hashValue() const;

    friend bool operator==(const ComposeRequest&, const ComposeRequest&) = default;

private:
    Uuid id_;
    ComposeMode mode_;
    Sources sources_;
};

} // namespace varek::model

template <>
struct std::hash<varek::model::ComposeRequest> {
    std::size_t operator()(const varek::model::ComposeRequest& request) const { return request.hashValue(); }
};
