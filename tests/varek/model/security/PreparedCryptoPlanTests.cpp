#include "varek/model/security/PreparedCryptoPlan.h"

#include "varek/model/entities/RecordJson.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace varek::model;

namespace {

PreparedCryptoPlan planWith(std::vector<RecipientCryptoBinding> bindings) {
    PreparedCryptoPlan plan;
    plan.method = EncryptionMethod::pgp;
    plan.senderEmail = "me@example.org";
    plan.recipients = std::move(bindings);
    plan.createdAt = timestampFromReferenceSeconds(789012345.678901);
    return plan;
}

} // namespace

TEST(PreparedCryptoPlanTests, CoverageAndLookupNormaliseOnlyTheGivenSide) {
    const auto plan = planWith({{"a@x.org", "X"}, {"b@x.org", "Y"}, {"a@x.org", "Z"}, {"Mixed@x.org", "M"}});
    EXPECT_TRUE(plan.coversRecipients({}));
    EXPECT_TRUE(planWith({}).coversRecipients({}));
    EXPECT_TRUE(plan.coversRecipients({"A@X.ORG", "Bee <b@x.org>", "a@x.org"}));
    EXPECT_FALSE(plan.coversRecipients({"a@x.org", "c@x.org"}));
    EXPECT_EQ(plan.binding(" A@x.org "), "X");
    EXPECT_EQ(plan.bindingsByEmail().at("a@x.org"), "X");
    EXPECT_FALSE(plan.binding("Mixed@x.org"));
    EXPECT_FALSE(plan.coversRecipients({"mixed@x.org"}));
}

TEST(PreparedCryptoPlanTests, BindingOrderIgnoresLetterCase) {
    std::vector<RecipientCryptoBinding> bindings{{"b@x.org", "1"}, {"a@x.org", "Bcd"}, {"a@x.org", "abc"}};
    std::sort(bindings.begin(), bindings.end(), RecipientCryptoBinding::sortsBefore);
    EXPECT_EQ(bindings[0].identifier, "abc");
    EXPECT_EQ(bindings[1].identifier, "Bcd");
    EXPECT_EQ(bindings[2].email, "b@x.org");
}

TEST(PreparedCryptoPlanTests, JsonRoundTripsAndRefusesBadRecords) {
    auto plan = planWith({{"a@x.org", "X"}});
    const auto text = encodeRecordJson(plan.toJson());
    EXPECT_EQ(text.find("senderSigningIdentifier"), std::string::npos);
    EXPECT_EQ(PreparedCryptoPlan::fromJson(parseRecordJson(text)), plan);
    plan.senderSigningIdentifier = "";
    EXPECT_EQ(PreparedCryptoPlan::fromJson(plan.toJson()), plan);

    auto object = plan.toJson();
    object["method"] = "PGP";
    EXPECT_THROW(PreparedCryptoPlan::fromJson(object), RecordDecodingError);
    object = plan.toJson();
    object.erase("createdAt");
    EXPECT_THROW(PreparedCryptoPlan::fromJson(object), RecordDecodingError);
    object = plan.toJson();
    object["unknown"] = 1;
    EXPECT_EQ(PreparedCryptoPlan::fromJson(object), plan);
}

TEST(PreparedCryptoPlanTests, ErrorTexts) {
    EXPECT_EQ((PreparedCryptoPlanError{PreparedCryptoPlanError::Kind::unsupportedVersion, 7, {}}).errorDescription(),
              (PreparedCryptoPlanError{PreparedCryptoPlanError::Kind::unsupportedVersion, 2, {}}).errorDescription());
    EXPECT_EQ((PreparedCryptoPlanError{PreparedCryptoPlanError::Kind::recipientBindingMissing, 0, "a@x.org"})
                  .errorDescription(),
              "No accepted encryption identity is recorded for a@x.org.");
}
