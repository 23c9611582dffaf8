#include "varek/model/security/SMIMECertificate.h"
#include "varek/model/security/VarekPGPKey.h"

#include "../ModelStoreFixture.h"

#include <unicode/gregocal.h>

using namespace varek::model;
using varek::model::testing::ModelStoreFixture;

namespace {

class StoredCertificateTests : public ModelStoreFixture {
protected:
    SMIMECertificate certificate() {
        auto row = SMIMECertificate::insert(context());
        row.setSerialNumber("01");
        row.setSubject("CN=Ann");
        row.setIssuer("CN=CA");
        row.setEmailAddress("ann@varek.test");
        row.setValidFrom(varek::store::now());
        row.setValidUntil(varek::store::now());
        row.setIsPrivateKey(false);
        row.setTrustLevel(CertificateTrustLevel::unknown);
        return row;
    }
};

} // namespace

TEST_F(StoredCertificateTests, DaysLeftDropPartialDaysAndEndWithTheValidity) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone("Europe/Berlin"), icu::Locale("de_DE"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const auto now = varek::store::Date(std::chrono::seconds(1'711'800'000)); // the day before a clock change
    auto row = certificate();
    struct Case {
        std::chrono::seconds ahead;
        std::optional<std::int64_t> days;
    };
    const Case cases[] = {{std::chrono::hours(12), 0},
                          {std::chrono::hours(49), 2},
                          {std::chrono::seconds(0), 0},
                          {std::chrono::seconds(-1), std::nullopt},
                          {std::chrono::hours(24 * 30), 30}};
    for (const auto& c : cases) {
        row.setValidUntil(now + c.ahead);
        EXPECT_EQ(row.validityStatus(now, calendar), c.days) << c.ahead.count();
    }
}

TEST_F(StoredCertificateTests, RowsGetIdsAndReadUnknownTrustAsUnknown) {
    auto row = certificate();
    const auto id = row.id();
    row.object().set("trustLevelRaw", std::string("Trusted"));
    EXPECT_EQ(row.trustLevel(), CertificateTrustLevel::unknown);
    row.setTrustLevel(CertificateTrustLevel::untrusted);
    EXPECT_EQ(row.trustLevelRaw(), "untrusted");
    EXPECT_EQ(displayName(row.trustLevel()), "Not Trusted");

    auto key = VarekPGPKey::insert(context());
    EXPECT_NE(key.id(), id);
    EXPECT_TRUE(key.userIds().empty());
    EXPECT_FALSE(key.isRevoked());
    key.object().set("fingerprint", std::string("0123"));
    key.object().set("keyId", std::string("0123"));
    key.object().set("algorithm", std::string("ed25519"));
    key.object().set("keySize", std::int64_t{256});
    key.object().set("createdDate", varek::store::now());
    key.object().set("isPrivateKey", false);
    key.object().set("armoredPublicKey", std::string("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    context().save();
    context().reset();
    EXPECT_EQ(SMIMECertificate(*context().fetch(varek::store::FetchRequest("SMIMECertificate")).front()).id(), id);
}
