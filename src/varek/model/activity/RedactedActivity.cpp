#include "varek/model/activity/RedactedActivity.h"

#include "varek/model/entities/RecordJson.h"

namespace varek::model {

nlohmann::json RedactedActivitySnapshot::toJson() const {
    nlohmann::json object = {
        {"id", id.toUpperString()},       {"occurredAt", json::timestampValue(occurredAt)},
        {"category", rawValue(category)}, {"outcome", rawValue(outcome)},
        {"code", rawValue(code)},
    };
    if (accountID) object["accountID"] = accountID->toUpperString();
    return object;
}

namespace {

template <class Enum>
Enum requiredRaw(const nlohmann::json& object, const char* key, std::optional<Enum> (*parse)(std::string_view)) {
    auto value = parse(json::requiredString(object, key));
    if (!value) throw RecordDecodingError(std::string("The value of \"") + key + "\" is not a known raw value.");
    return *value;
}

} // namespace

RedactedActivitySnapshot RedactedActivitySnapshot::fromJson(const nlohmann::json& object) {
    json::requireObject(object);
    RedactedActivitySnapshot snapshot;
    snapshot.id = json::requiredUuid(object, "id");
    snapshot.occurredAt = json::requiredTimestamp(object, "occurredAt");
    snapshot.accountID = json::optionalUuid(object, "accountID");
    snapshot.category = requiredRaw(object, "category", &mailActivityCategoryFromRawValue);
    snapshot.outcome = requiredRaw(object, "outcome", &mailActivityOutcomeFromRawValue);
    snapshot.code = requiredRaw(object, "code", &mailActivityCodeFromRawValue);
    return snapshot;
}

RedactedActivity RedactedActivity::insert(store::ObjectContext& context, store::Date occurredAt,
                                          std::optional<store::Uuid> accountID, MailActivityCategory category,
                                          MailActivityOutcome outcome, MailActivityCode code) {
    RedactedActivity entry(insertEntity(context, entityName));
    entry.object_->set(store::keys::redactedActivity::occurredAt, occurredAt);
    entry.object_->set(store::keys::redactedActivity::accountID, accountID);
    entry.setCategoryRaw(std::string(rawValue(category)));
    entry.setOutcomeRaw(std::string(rawValue(outcome)));
    entry.setCodeRaw(std::string(rawValue(code)));
    return entry;
}

RedactedActivitySnapshot RedactedActivity::snapshot() const {
    return RedactedActivitySnapshot{
        id(),
        occurredAt(),
        accountID(),
        mailActivityCategoryFromRawValue(categoryRaw()).value_or(MailActivityCategory::account),
        mailActivityOutcomeFromRawValue(outcomeRaw()).value_or(MailActivityOutcome::failed),
        mailActivityCodeFromRawValue(codeRaw()).value_or(MailActivityCode::unknown),
    };
}

} // namespace varek::model
