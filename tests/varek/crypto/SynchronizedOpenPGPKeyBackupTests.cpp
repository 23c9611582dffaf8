#include "varek/crypto/SynchronizedOpenPGPKeyBackup.h"

#include "varek/model/entities/RecordJson.h"

#include <gtest/gtest.h>

#include <functional>

using namespace varek;
using namespace varek::crypto;

namespace {

const std::string fingerprint40 = "0123456789ABCDEF0123456789ABCDEF01234567";

SynchronizedOpenPGPKeyBackup validBackup() {
    SynchronizedOpenPGPKeyBackup backup;
    backup.recordID = *model::Uuid::parse("11111111-2222-4333-8444-555555555555");
    backup.fingerprint = fingerprint40;
    backup.metadata = {{"fingerprint", "0123 4567 89ab cdef 0123  4567 89ab cdef 0123 4567"},
                       {"userIDs", {"Ada <ada@example.org>"}},
                       {"algorithm", "ed25519"}};
    backup.publicKey = {1, 2, 3};
    backup.protectedPrivateKey = {4, 5, 6};
    backup.passphrase = {'p', 'w'};
    backup.updatedAt = model::timestampFromReferenceSeconds(800000000.25);
    return backup;
}

TEST(SynchronizedOpenPGPKeyBackupTest, NormalisesFingerprints) {
    EXPECT_EQ(normalizeFingerprint("0123 abcd-EF:gh"), "0123ABCDEF");
    EXPECT_EQ(normalizeFingerprint(""), "");
    EXPECT_EQ(normalizeFingerprint("ghij-klmn? xyz"), "");
    // Full-width digits count as digits and keep their width.
    EXPECT_EQ(normalizeFingerprint("\uFF11\uFF41z"), "\uFF11\uFF21");
}

TEST(SynchronizedOpenPGPKeyBackupTest, ValidityRules) {
    EXPECT_TRUE(validBackup().isValid());
    for (std::size_t length : {32u, 40u, 64u}) {
        EXPECT_TRUE(SynchronizedOpenPGPKeyBackup::isValidFingerprint(std::string(length, 'A'))) << length;
    }
    const std::vector<std::pair<const char*, std::function<void(SynchronizedOpenPGPKeyBackup&)>>> cases{
        {"lower case", [](auto& b) { b.fingerprint = "0123456789abcdef0123456789abcdef01234567"; }},
        {"39 characters", [](auto& b) { b.fingerprint.pop_back(); }},
        {"41 characters", [](auto& b) { b.fingerprint += "8"; }},
        {"other metadata fingerprint", [](auto& b) { b.metadata["fingerprint"] = std::string(40, 'F'); }},
        {"metadata without fingerprint", [](auto& b) { b.metadata.erase("fingerprint"); }},
        {"version 2", [](auto& b) { b.version = 2; }},
        {"empty passphrase", [](auto& b) { b.passphrase.clear(); }},
        {"empty public key", [](auto& b) { b.publicKey.clear(); }},
        {"public key of 262,145 bytes", [](auto& b) { b.publicKey.assign(262145, 1); }},
        {"private key of 262,145 bytes", [](auto& b) { b.protectedPrivateKey.assign(262145, 1); }},
    };
    for (const auto& [name, bend] : cases) {
        auto backup = validBackup();
        bend(backup);
        EXPECT_FALSE(backup.isValid()) << name;
    }
    auto largest = validBackup();
    largest.publicKey.assign(262144, 1);
    EXPECT_TRUE(largest.isValid());
}

TEST(SynchronizedOpenPGPKeyBackupTest, RoundTripsThroughJsonKeepingTheMetadataWhole) {
    const auto backup = validBackup();
    EXPECT_EQ(backup.itemKey(), "openpgp.generated.v1." + fingerprint40);
    const auto json = nlohmann::json::parse(backup.encoded());
    EXPECT_EQ(json["passphrase"], "cHc=");
    EXPECT_EQ(json["recordID"], "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(json["metadata"]["algorithm"], "ed25519");
    EXPECT_EQ(SynchronizedOpenPGPKeyBackup::decode(backup.encoded()), backup);

    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> malformed{
        {"bytes not base64", [](auto& j) { j["publicKey"] = "***"; }},
        {"metadata not an object", [](auto& j) { j["metadata"] = "x"; }},
        {"missing passphrase", [](auto& j) { j.erase("passphrase"); }},
        {"date beyond any instant", [](auto& j) { j["updatedAt"] = -1e300; }},
    };
    for (const auto& [name, bend] : malformed) {
        auto bent = json;
        bend(bent);
        EXPECT_THROW(SynchronizedOpenPGPKeyBackup::decode(bent.dump()), model::RecordDecodingError) << name;
    }
}

TEST(SynchronizedOpenPGPKeyBackupTest, TombstonesHoldTheNormalisedFingerprint) {
    const auto when = model::timestampFromReferenceSeconds(1.5);
    const auto tombstone =
        SynchronizedOpenPGPKeyTombstone::make(" 0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567", when);
    EXPECT_EQ(tombstone.fingerprint, fingerprint40);
    EXPECT_TRUE(tombstone.isValid());
    EXPECT_EQ(tombstone.itemKey(), "openpgp.deleted.v1." + fingerprint40);
    EXPECT_EQ(SynchronizedOpenPGPKeyTombstone::decode(tombstone.encoded()), tombstone);
    EXPECT_FALSE(SynchronizedOpenPGPKeyTombstone::make("abc", when).isValid());
}

} // namespace
