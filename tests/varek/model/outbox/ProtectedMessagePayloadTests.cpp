#include "varek/model/outbox/ProtectedMessagePayload.h"

#include "varek/foundation/SecureRandom.h"
#include "varek/model/entities/RecordJson.h"

#include <gtest/gtest.h>

using namespace varek::model;
using varek::store::Bytes;

namespace {

ProtectedMessagePayload payload() {
    ProtectedMessagePayload p;
    p.draft.subject = "Quarterly numbers";
    p.draft.body = "<p>Attached.</p>";
    p.draft.isHTML = true;
    p.draft.composeFormat = ComposeFormat::richText;
    p.draft.toAddresses = {"ann@example.com"};
    p.attachments.push_back(OutboxAttachment{"q3.pdf", "application/pdf", "outbox/1/q3.pdf", 2048, std::nullopt});
    return p;
}

Bytes key() { return varek::foundation::SecureRandom::bytes(32); }

} // namespace

TEST(ProtectedMessagePayloadTests, AbsentOptionalsAreLeftOutAndEqualPayloadsEncodeAlike) {
    const auto encoded = payload().encoded();
    for (const auto* key : {"\"cryptoPlan\"", "\"preparedDelivery\"", "\"senderIdentityID\"", "\"inReplyTo\"",
                            "\"encryptionMode\"", "\"shouldSign\"", "\"contentId\""}) {
        EXPECT_EQ(encoded.find(key), std::string::npos) << key;
    }
    EXPECT_NE(encoded.find("\"references\":[]"), std::string::npos);
    EXPECT_EQ(encoded, payload().encoded());
    EXPECT_EQ(ProtectedMessagePayload::decode(encoded), payload());

    auto full = payload();
    full.draft.encryptionMode = EncryptionMode::pgp;
    full.draft.shouldSign = false;
    full.draft.senderIdentityID = Uuid::random();
    full.preparedDelivery = ProtectedPreparedDelivery{"Subject: x\r\n\r\nbody",
                                                      "me@example.com",
                                                      {"ann@example.com"},
                                                      "body",
                                                      std::nullopt,
                                                      EncryptionMode::none,
                                                      std::nullopt,
                                                      false,
                                                      currentTimestamp()};
    EXPECT_EQ(ProtectedMessagePayload::decode(full.encoded()), full);
}

TEST(ProtectedMessagePayloadTests, SealedBytesOpenOnlyForTheirItemAndAccount) {
    const auto k = key();
    const auto item = Uuid::random(), otherItem = Uuid::random();
    const auto account = Uuid::random(), otherAccount = Uuid::random();

    const auto associated = ProtectedMessagePayload::associatedData(item, account);
    EXPECT_EQ(associated.size(), 104u);
    EXPECT_EQ(associated.substr(31), account.toString() + "|" + item.toString());

    const auto first = ProtectedMessagePayload::sealVerified(payload(), item, account, k);
    const auto second = ProtectedMessagePayload::seal(payload(), item, account, k);
    EXPECT_NE(first, second) << "a fresh nonce each time";
    EXPECT_EQ(ProtectedMessagePayload::unseal(first, item, account, k), payload());
    EXPECT_EQ(ProtectedMessagePayload::unseal(second, item, account, k), payload());

    EXPECT_ANY_THROW(ProtectedMessagePayload::unseal(first, otherItem, account, k));
    EXPECT_ANY_THROW(ProtectedMessagePayload::unseal(first, item, otherAccount, k));
    EXPECT_ANY_THROW(ProtectedMessagePayload::unseal(first, account, item, k)) << "ids swapped";
    EXPECT_ANY_THROW(ProtectedMessagePayload::unseal(first, item, account, key()));
    auto damaged = first;
    damaged.back() ^= 1;
    EXPECT_ANY_THROW(ProtectedMessagePayload::unseal(damaged, item, account, k));
}

TEST(ProtectedMessagePayloadTests, AnotherVersionIsRefusedWithTheVersionFound) {
    const auto k = key();
    const auto item = Uuid::random(), account = Uuid::random();
    auto future = payload();
    future.version = 2;
    const auto sealed = ProtectedMessagePayload::seal(future, item, account, k);
    try {
        ProtectedMessagePayload::unseal(sealed, item, account, k);
        FAIL() << "version 2 opened";
    } catch (const ProtectedMessagePayloadError& error) {
        EXPECT_EQ(error, ProtectedMessagePayloadError(ProtectedMessagePayloadError::Case::unsupportedVersion, 2));
        EXPECT_EQ(error.errorDescription().find('2'), std::string::npos);
    }
    // A writer never stores what does not open back to what it sealed.
    EXPECT_THROW(ProtectedMessagePayload::sealVerified(future, item, account, k), ProtectedMessagePayloadError);
}
