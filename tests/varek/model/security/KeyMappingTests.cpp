#include "varek/model/security/KeyMapping.h"

#include "varek/model/security/KeyMappingStore.h"

#include "../ModelStoreFixture.h"

#include <stdexcept>

using namespace varek::model;
using namespace varek::model::identity_observation;
using varek::model::testing::ModelStoreFixture;
using varek::store::Date;

namespace {

const std::string keyA = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string keyB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string keyC = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
const std::string hashA(64, 'A');
const std::string hashB(64, 'B');

Date at(int seconds) { return Date(std::chrono::seconds(1'700'000'000 + seconds)); }

std::string lowerPairs(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += (i ? (i % 4 ? ":" : " ") : "") + std::string{char(std::tolower(hex[i])), char(std::tolower(hex[i + 1]))};
    }
    return out;
}

class KeyMappingTests : public ModelStoreFixture {
protected:
    KeyMapping mapping(std::string address = "Ann@Varek.test") { return KeyMapping::insertNew(context(), address); }
};

} // namespace

TEST(KeyMappingIdentifiers, NormalisationKeepsOnlyHexOfTheAllowedLengths) {
    struct Case {
        std::optional<std::string> text;
        std::initializer_list<std::size_t> lengths;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {lowerPairs(keyA), {40, 64}, keyA},
        {" " + keyA + "\n", {40, 64}, keyA},
        {"0123-4567-89AB-CDEF-0123-4567-89AB-CDEF-0123", {40, 64}, std::nullopt},
        {keyA.substr(0, 32), {40, 64}, std::nullopt},
        {keyA, {64}, std::nullopt},
        {hashA, {40, 64}, hashA},
        {std::string(39, 'A') + "G", {40, 64}, std::nullopt},
        {std::nullopt, {40}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeFingerprint(c.text, c.lengths), c.expected) << c.text.value_or("(none)");
    }
    EXPECT_EQ(KeyMapping::groupedIdentifierText("0123abcd45"), "0123 ABCD 45");
    EXPECT_TRUE(KeyMapping::identifiersMatch(std::string("abc"), std::string("ABC")));
    EXPECT_FALSE(KeyMapping::identifiersMatch(std::nullopt, std::nullopt));
    EXPECT_EQ(keyMappingTrustLabelFromRawValue("verified"), std::nullopt);
    EXPECT_EQ(displayName(std::nullopt), "Unknown");
}

TEST_F(KeyMappingTests, APGPIdentityIsTrustedOnFirstUseAndChangesWaitForTheUser) {
    auto m = mapping();
    EXPECT_EQ(m.email(), "ann@varek.test");
    EXPECT_EQ(m.trustLevelRaw(), "Unknown");
    EXPECT_EQ(m.preferredEncryptionRaw(), "Auto");

    EXPECT_EQ(m.observePGPIdentity("not a key", "wkd", at(0)), IdentityObservationResult{InvalidIdentifier{}});
    EXPECT_FALSE(m.pgpFingerprint());
    EXPECT_EQ(m.observePGPIdentity(lowerPairs(keyA), "wkd", at(1)), IdentityObservationResult{FirstSeen{keyA}});
    EXPECT_EQ(m.pgpKeyId(), keyA.substr(24));
    EXPECT_EQ(m.observePGPIdentity(keyA, "keyring", at(2)), IdentityObservationResult{Unchanged{keyA}});
    EXPECT_EQ(m.pgpKeySource(), "keyring");

    EXPECT_EQ(m.observePGPIdentity(keyB, "autocrypt", at(3)),
              IdentityObservationResult(ChangePending{keyA, keyB, false}));
    EXPECT_EQ(m.pgpFingerprint(), keyA);
    EXPECT_EQ(m.pgpPreviousFingerprint(), keyA);
    EXPECT_TRUE(m.hasPendingPGPChange());
    // Another new key replaces the pending one.
    EXPECT_EQ(m.observePGPIdentity(keyC, "harvest", at(4)),
              IdentityObservationResult(ChangePending{keyA, keyC, false}));
    EXPECT_EQ(m.pgpPendingFingerprint(), keyC);

    // Neither pending nor current: refused, nothing changes.
    EXPECT_FALSE(m.acceptPendingPGPIdentity(keyB, std::string("notes"), at(5)));
    EXPECT_EQ(m.trustLevelRaw(), "Unknown");
    EXPECT_FALSE(m.verifiedAt());

    EXPECT_TRUE(m.acceptPendingPGPIdentity(lowerPairs(keyC), std::string("met in person"), at(6)));
    EXPECT_EQ(m.pgpFingerprint(), keyC);
    EXPECT_EQ(m.acceptedPGPFingerprint(), keyC);
    EXPECT_EQ(m.pgpPreviousFingerprint(), keyA);
    EXPECT_EQ(m.pgpKeySource(), "harvest");
    EXPECT_EQ(m.pgpKeyDiscoveredAt(), at(4));
    EXPECT_EQ(m.pgpKeyRotatedAt(), at(4));
    EXPECT_FALSE(m.pgpPendingFingerprint());
    EXPECT_FALSE(m.hasPendingPGPChange());
    EXPECT_EQ(m.trustLevelRaw(), "Verified");
    EXPECT_EQ(m.verificationNotes(), "met in person");

    EXPECT_EQ(m.observePGPIdentity(keyA, "wkd", at(7)), IdentityObservationResult(ChangePending{keyC, keyA, true}));
    // Accepting the current key again clears the notes.
    EXPECT_TRUE(m.acceptPendingPGPIdentity(keyC, std::nullopt, at(8)));
    EXPECT_FALSE(m.verificationNotes());
    EXPECT_TRUE(m.hasPendingPGPChange());
}

TEST_F(KeyMappingTests, AMappingVerifiedBeforeAcceptedIdentitiesAdoptsItsCurrentOne) {
    struct Case {
        std::string trust;
        bool pinned;
    };
    for (const auto& c : {Case{"Verified", true}, Case{"verified", false}, Case{"Verified ", false}}) {
        auto m = mapping(c.trust + "@varek.test");
        m.observePGPIdentity(keyA, "wkd", at(0));
        m.setTrustLevelRaw(c.trust);
        EXPECT_EQ(m.acceptedPGPFingerprint().has_value(), c.pinned) << c.trust;
        EXPECT_FALSE(m.pgpAcceptedFingerprint());
        EXPECT_EQ(m.observePGPIdentity(keyB, "wkd", at(1)),
                  IdentityObservationResult(ChangePending{keyA, keyB, c.pinned}))
            << c.trust;
        EXPECT_EQ(m.pgpAcceptedFingerprint().has_value(), c.pinned) << c.trust;
    }
}

TEST_F(KeyMappingTests, AnSMIMECertificateFollowsTheSameStates) {
    auto m = mapping();
    EXPECT_EQ(m.observeSMIMEIdentity(" \n", hashA, std::nullopt, at(0)),
              IdentityObservationResult{InvalidIdentifier{}});
    EXPECT_EQ(m.observeSMIMEIdentity("01", keyA, std::nullopt, at(0)), IdentityObservationResult{InvalidIdentifier{}});
    EXPECT_EQ(m.observeSMIMEIdentity(" 01 ", hashA, at(100), at(1)), IdentityObservationResult{FirstSeen{hashA}});
    EXPECT_EQ(m.smimeSerialNumber(), "01");
    EXPECT_EQ(m.smimeCertExpires(), at(100));
    EXPECT_EQ(m.observeSMIMEIdentity("02", hashB, std::nullopt, at(2)),
              IdentityObservationResult(ChangePending{hashA, hashB, false}));
    EXPECT_TRUE(m.hasPendingSMIMEChange());
    EXPECT_EQ(m.smimeSHA256(), hashA);

    // A pending certificate without its serial number cannot be accepted.
    m.object().set("smimePendingSerialNumber", std::monostate{});
    EXPECT_FALSE(m.acceptPendingSMIMEIdentity(hashB, std::nullopt, at(3)));
    EXPECT_EQ(m.trustLevelRaw(), "Unknown");

    m.observeSMIMEIdentity("02", hashB, std::nullopt, at(4));
    EXPECT_TRUE(m.acceptPendingSMIMEIdentity(hashB, std::nullopt, at(5)));
    EXPECT_EQ(m.smimeSHA256(), hashB);
    EXPECT_EQ(m.smimeSerialNumber(), "02");
    EXPECT_FALSE(m.smimeCertExpires());
    EXPECT_EQ(m.smimeCertDiscoveredAt(), at(4));
    EXPECT_EQ(m.acceptedSMIMESHA256(), hashB);
    EXPECT_FALSE(m.smimePendingSHA256());
    EXPECT_FALSE(m.hasPendingSMIMEChange());
}

TEST_F(KeyMappingTests, TheStoreFindsCreatesAndSearchesByAddress) {
    KeyMappingStore store;
    EXPECT_FALSE(store.mappingCreatingIfNeeded("ann@varek.test"));
    EXPECT_EQ(store.recordPGPKey("ann@varek.test", keyA, "wkd", std::nullopt),
              IdentityObservationResult{StorageUnavailable{}});
    EXPECT_TRUE(store.allMappings("ann").empty());
    EXPECT_FALSE(store.acceptPGPIdentity("ann@varek.test", "accepting", keyA, std::nullopt));

    store.modelContext = context_;
    // An invalid key still saves the new mapping with its name.
    EXPECT_EQ(store.recordPGPKey("Ann@varek.test", "xyz", "wkd", std::string("Ann Example")),
              IdentityObservationResult{InvalidIdentifier{}});
    EXPECT_FALSE(context().hasChanges());
    auto ann = store.existingMapping("ANN@VAREK.TEST");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->displayName(), "Ann Example");

    EXPECT_EQ(store.recordPGPKey("bob@varek.test", keyA, "wkd", std::nullopt),
              IdentityObservationResult{FirstSeen{keyA}});
    EXPECT_EQ(store.recordPGPKey("bob@varek.test", keyB, "wkd", std::nullopt),
              IdentityObservationResult(ChangePending{keyA, keyB, false}));

    EXPECT_TRUE(store.allMappings("").empty());
    const auto byName = store.allMappings("EXAMPLE");
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].email(), "ann@varek.test");
    const auto all = store.allMappings("@VAREK");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].email(), "bob@varek.test"); // updated last
}

TEST_F(KeyMappingTests, AcceptanceIsAllOrNothing) {
    KeyMappingStore store;
    store.modelContext = context_;
    EXPECT_FALSE(store.acceptPGPIdentity("nobody@varek.test", "accepting", keyA, std::nullopt));
    EXPECT_FALSE(store.existingMapping("nobody@varek.test"));

    store.recordPGPKey("bob@varek.test", keyA, "wkd", std::nullopt);
    store.recordPGPKey("bob@varek.test", keyB, "wkd", std::nullopt);

    // A refused candidate changes nothing.
    EXPECT_FALSE(store.acceptPGPIdentity("bob@varek.test", "accepting", keyC, std::nullopt));
    EXPECT_FALSE(context().hasChanges());

    // A failed save rolls the acceptance back, and a later save keeps the
    // pending change.
    store.saveContext = [](varek::store::ObjectContext&) { throw std::runtime_error("disk full"); };
    EXPECT_FALSE(store.acceptPGPIdentity("bob@varek.test", "accepting", keyB, std::nullopt));
    auto bob = *store.existingMapping("bob@varek.test");
    EXPECT_EQ(bob.pgpFingerprint(), keyA);
    EXPECT_EQ(bob.pgpPendingFingerprint(), keyB);
    EXPECT_EQ(bob.trustLevelRaw(), "Unknown");

    // A failed plain save keeps the changes in the context.
    bob.setDisplayName(std::string("Bob"));
    store.saveIfChanged("renaming");
    EXPECT_TRUE(context().hasChanges());

    store.saveContext = varek::store::defaultContextSaver;
    EXPECT_TRUE(store.acceptPGPIdentity("bob@varek.test", "accepting", keyB, std::string("checked")));
    EXPECT_FALSE(context().hasChanges());
    context().reset();
    bob = *store.existingMapping("bob@varek.test");
    EXPECT_EQ(bob.pgpFingerprint(), keyB);
    EXPECT_EQ(bob.acceptedPGPFingerprint(), keyB);
    EXPECT_EQ(bob.trustLevelRaw(), "Verified");
    EXPECT_EQ(bob.displayName(), "Bob");
}
