#include "varek/model/security/SMIMECertificate.h"

#include "varek/model/entities/MessageSnoozePreset.h"
#include "varek/model/rules/RuleCondition.h"

#include <memory>

namespace varek::model {

CertificateTrustLevel SMIMECertificate::trustLevel() const {
    return certificateTrustLevelFromRawValue(trustLevelRaw()).value_or(CertificateTrustLevel::unknown);
}

std::optional<std::int64_t> SMIMECertificate::validityStatus(Timestamp now, const icu::Calendar& calendar) const {
    const auto until = validUntil();
    if (until < now) {
        return std::nullopt;
    }
    std::unique_ptr<icu::Calendar> cal(calendar.clone());
    if (!cal) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(calendarInstant(now), status);
    const auto days = cal->fieldDifference(calendarInstant(until), UCAL_DATE, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return days;
}

std::optional<std::int64_t> SMIMECertificate::validityStatus() const {
    const auto calendar = currentUserCalendar();
    if (!calendar) {
        return std::nullopt;
    }
    return validityStatus(currentTimestamp(), *calendar);
}

} // namespace varek::model
