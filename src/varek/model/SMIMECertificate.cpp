#include "varek/model/SMIMECertificate.h"

#include "varek/model/MessageSnoozePreset.h"

#include <memory>

namespace varek::model {

namespace {

UDate toUDate(Timestamp instant) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

} // namespace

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
    cal->setTime(toUDate(now), status);
    const auto days = cal->fieldDifference(toUDate(until), UCAL_DATE, status);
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
