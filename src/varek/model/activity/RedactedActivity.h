#pragma once

#include "varek/model/activity/MailActivity.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ImportEntityKeys.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace varek::model {

// A value copy of one activity log entry; may cross threads. Encoded as a
// keyed record ("id", "occurredAt", "accountID" when present, "category",
// "outcome", "code"); decoding throws RecordDecodingError on a missing key
// or an unknown raw text.
struct RedactedActivitySnapshot {
    store::Uuid id;
    store::Date occurredAt;
    std::optional<store::Uuid> accountID;
    MailActivityCategory category = MailActivityCategory::account;
    MailActivityOutcome outcome = MailActivityOutcome::failed;
    MailActivityCode code = MailActivityCode::unknown;

    bool operator==(const RedactedActivitySnapshot&) const = default;

    nlohmann::json toJson() const;
    static RedactedActivitySnapshot fromJson(const nlohmann::json& object);
};

// One stored entry of the redacted activity log (entity "RedactedActivity").
// It holds an optional account id, a time and three enumerated values: no
// address, host, subject or server text ever enters it.
class RedactedActivity {
public:
    static constexpr std::string_view entityName = "RedactedActivity";

    explicit RedactedActivity(store::ManagedObject& object) : object_(object) {}
    // A new entry with a fresh id and the raw texts of the three values.
    static RedactedActivity insert(store::ObjectContext& context, store::Date occurredAt,
                                   std::optional<store::Uuid> accountID, MailActivityCategory category,
                                   MailActivityOutcome outcome, MailActivityCode code);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::redactedActivity::id); }
    store::Date occurredAt() const { return object_->get(store::keys::redactedActivity::occurredAt); }
    std::optional<store::Uuid> accountID() const { return object_->optional(store::keys::redactedActivity::accountID); }
    std::string categoryRaw() const { return requiredText(*object_, store::keys::redactedActivity::categoryRaw); }
    void setCategoryRaw(std::string value) {
        object_->set(store::keys::redactedActivity::categoryRaw, std::move(value));
    }
    std::string outcomeRaw() const { return requiredText(*object_, store::keys::redactedActivity::outcomeRaw); }
    void setOutcomeRaw(std::string value) { object_->set(store::keys::redactedActivity::outcomeRaw, std::move(value)); }
    std::string codeRaw() const { return requiredText(*object_, store::keys::redactedActivity::codeRaw); }
    void setCodeRaw(std::string value) { object_->set(store::keys::redactedActivity::codeRaw, std::move(value)); }

    // Unknown raw texts read as category `account`, outcome `failed` and
    // code `unknown`.
    RedactedActivitySnapshot snapshot() const;

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
