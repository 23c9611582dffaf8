#pragma once
// One S/MIME certificate the key manager found in the keychain (entity
// "SMIMECertificate"); the keychain synchronisation keeps the rows.

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/model/security/CertificateTrustLevel.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <unicode/calendar.h>

#include <cstdint>
#include <optional>
#include <string>

namespace varek::model {

class SMIMECertificate {
public:
    static constexpr std::string_view entityName = "SMIMECertificate";

    explicit SMIMECertificate(store::ManagedObject& object) : object_(object) {}
    // With a fresh random id.
    static SMIMECertificate insert(store::ObjectContext& context) {
        return SMIMECertificate(insertEntity(context, entityName));
    }

    store::ManagedObject& object() const { return *object_; }

    Uuid id() const { return object_->get(store::keys::smimeCertificate::id); }
    void setId(const Uuid& value) { object_->set(store::keys::smimeCertificate::id, value); }
    std::string serialNumber() const { return requiredText(*object_, store::keys::smimeCertificate::serialNumber); }
    void setSerialNumber(std::string value) {
        object_->set(store::keys::smimeCertificate::serialNumber, std::move(value));
    }
    std::string subject() const { return requiredText(*object_, store::keys::smimeCertificate::subject); }
    void setSubject(std::string value) { object_->set(store::keys::smimeCertificate::subject, std::move(value)); }
    std::string issuer() const { return requiredText(*object_, store::keys::smimeCertificate::issuer); }
    void setIssuer(std::string value) { object_->set(store::keys::smimeCertificate::issuer, std::move(value)); }
    std::string emailAddress() const { return requiredText(*object_, store::keys::smimeCertificate::emailAddress); }
    void setEmailAddress(std::string value) {
        object_->set(store::keys::smimeCertificate::emailAddress, std::move(value));
    }
    store::Date validFrom() const { return object_->get(store::keys::smimeCertificate::validFrom); }
    void setValidFrom(store::Date value) { object_->set(store::keys::smimeCertificate::validFrom, value); }
    store::Date validUntil() const { return object_->get(store::keys::smimeCertificate::validUntil); }
    void setValidUntil(store::Date value) { object_->set(store::keys::smimeCertificate::validUntil, value); }
    bool isPrivateKey() const { return object_->get(store::keys::smimeCertificate::isPrivateKey); }
    void setIsPrivateKey(bool value) { object_->set(store::keys::smimeCertificate::isPrivateKey, value); }
    std::string trustLevelRaw() const { return requiredText(*object_, store::keys::smimeCertificate::trustLevelRaw); }
    void setTrustLevel(CertificateTrustLevel level) {
        object_->set(store::keys::smimeCertificate::trustLevelRaw, std::string(rawValue(level)));
    }
    std::optional<std::string> sha1Fingerprint() const {
        return object_->optional(store::keys::smimeCertificate::sha1Fingerprint);
    }
    void setSha1Fingerprint(std::optional<std::string> value) {
        object_->set(store::keys::smimeCertificate::sha1Fingerprint, std::move(value));
    }
    std::optional<std::string> sha256Fingerprint() const {
        return object_->optional(store::keys::smimeCertificate::sha256Fingerprint);
    }
    void setSha256Fingerprint(std::optional<std::string> value) {
        object_->set(store::keys::smimeCertificate::sha256Fingerprint, std::move(value));
    }
    std::optional<std::string> commonName() const {
        return object_->optional(store::keys::smimeCertificate::commonName);
    }
    void setCommonName(std::optional<std::string> value) {
        object_->set(store::keys::smimeCertificate::commonName, std::move(value));
    }
    std::optional<std::string> organization() const {
        return object_->optional(store::keys::smimeCertificate::organization);
    }
    void setOrganization(std::optional<std::string> value) {
        object_->set(store::keys::smimeCertificate::organization, std::move(value));
    }
    std::optional<std::string> organizationUnit() const {
        return object_->optional(store::keys::smimeCertificate::organizationUnit);
    }
    void setOrganizationUnit(std::optional<std::string> value) {
        object_->set(store::keys::smimeCertificate::organizationUnit, std::move(value));
    }

    // A text that is no raw value reads as `unknown`.
    CertificateTrustLevel trustLevel() const;

    // Whole days left until `validUntil` in the calendar (partial days
    // dropped); none once it has passed.
    std::optional<std::int64_t> validityStatus(Timestamp now, const icu::Calendar& calendar) const;
    std::optional<std::int64_t> validityStatus() const;

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
