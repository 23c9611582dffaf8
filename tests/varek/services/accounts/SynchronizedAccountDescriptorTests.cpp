#include "varek/services/accounts/SynchronizedAccountDescriptor.h"

#include "varek/model/entities/RecordJson.h"
#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace varek;
using namespace varek::services;
using Kind = SynchronizedAccountAuthenticationKind;
using ErrorCase = AccountDescriptorSynchronizationError::Case;

namespace {

const model::Uuid accountA = *model::Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000A");
const model::Uuid accountB = *model::Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000B");

model::EmailAccountSnapshot snapshot() {
    model::EmailAccountSnapshot s;
    s.id = accountA;
    s.displayName = "  Ada Lovelace ";
    s.emailAddress = " Ada@Example.ORG\n";
    s.username = " ada ";
    s.imapHost = "IMAP.Example.ORG.";
    s.imapPort = 993;
    s.imapUseImplicitTLS = true;
    s.smtpHost = "smtp.example.org";
    s.smtpPort = 587;
    s.smtpUsesIncomingCredentials = true;
    return s;
}

model::Timestamp at(double seconds) { return model::timestampFromReferenceSeconds(seconds); }

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A valid version-2 JSON object to be bent by each case.
nlohmann::json descriptorJson(const model::Uuid& id = accountA, std::int64_t version = 2) {
    return {{"version", version},
            {"accountID", id.toUpperString()},
            {"displayName", "Ada"},
            {"emailAddress", "ada@example.org"},
            {"username", "ada"},
            {"imapHost", "imap.example.org"},
            {"imapPort", 993},
            {"imapUseImplicitTLS", true},
            {"smtpHost", "smtp.example.org"},
            {"smtpPort", 465},
            {"smtpUseImplicitTLS", true},
            {"smtpUsesIncomingCredentials", true},
            {"authenticationKind", "password"},
            {"updatedAt", 700000000.5}};
}

SynchronizedItems itemsOf(std::initializer_list<std::pair<std::string, nlohmann::json>> entries) {
    SynchronizedItems items;
    for (const auto& [key, json] : entries) {
        items[key] = bytes(json.dump());
    }
    return items;
}

void expectInvalid(const std::function<void()>& action, const char* name) {
    try {
        action();
        ADD_FAILURE() << name << ": accepted";
    } catch (const AccountDescriptorSynchronizationError& error) {
        EXPECT_EQ(error.kind(), ErrorCase::invalidDescriptor) << name;
        EXPECT_STREQ(error.what(), "A synchronized account setup is invalid.") << name;
    }
}

TEST(SynchronizedAccountDescriptorTest, BuildsTheNormalisedVersion2Form) {
    auto s = snapshot();
    s.imapResponseLiteralLimitMB = 40;
    const SynchronizedAccountDescriptor d(s, Kind::oauth2, at(12.25));
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.accountID, accountA);
    EXPECT_EQ(d.displayName, "Ada Lovelace");
    EXPECT_EQ(d.emailAddress, "ada@example.org");
    EXPECT_EQ(d.username, "ada");
    EXPECT_EQ(d.imapHost, "imap.example.org");
    EXPECT_EQ(d.smtpUsername, std::nullopt);
    EXPECT_EQ(d.authenticationKind, Kind::oauth2);
    EXPECT_EQ(d.itemKey(), "account.descriptor.v2.0A1B2C3D-0000-4000-8000-00000000000A");

    s.displayName = " \t ";
    s.smtpUsesIncomingCredentials = false;
    s.smtpUsername = " ada-out ";
    const SynchronizedAccountDescriptor separate(s, Kind::password, at(0));
    EXPECT_EQ(separate.displayName, "ada@example.org");
    EXPECT_EQ(separate.smtpUsername, "ada-out");

    // A separate SMTP login that is missing is as empty as a blank one.
    s.smtpUsername.reset();
    expectInvalid([&] { SynchronizedAccountDescriptor(s, Kind::password, at(0)); }, "no SMTP user name");
}

TEST(SynchronizedAccountDescriptorTest, RefusesFieldsBeyondTheirRules) {
    const std::vector<std::pair<const char*, std::function<void(model::EmailAccountSnapshot&)>>> cases{
        {"display name of 257 bytes", [](auto& s) { s.displayName = std::string(257, 'a'); }},
        {"user name of 1025 bytes", [](auto& s) { s.username = std::string(1025, 'a'); }},
        {"blank user name", [](auto& s) { s.username = " \n"; }},
        {"control character in the name", [](auto& s) { s.displayName = "Ada\u200BL"; }},
        {"no address", [](auto& s) { s.emailAddress = "not an address"; }},
        {"port 0", [](auto& s) { s.imapPort = 0; }},
        {"port 65536", [](auto& s) { s.smtpPort = 65536; }},
        {"bad SMTP host", [](auto& s) { s.smtpHost = "smtp..example.org"; }},
    };
    for (const auto& [name, bend] : cases) {
        auto s = snapshot();
        bend(s);
        expectInvalid([&] { SynchronizedAccountDescriptor(s, Kind::password, at(0)); }, name);
    }
    auto s = snapshot();
    s.displayName = std::string(256, 'a');
    s.username = std::string(1024, 'u');
    EXPECT_NO_THROW(SynchronizedAccountDescriptor(s, Kind::password, at(0)));
}

TEST(SynchronizedAccountDescriptorTest, NormalisesHosts) {
    const std::vector<std::pair<std::string, std::string>> accepted{
        {" Mail.Example.COM. ", "mail.example.com"},
        {"0.0.0.0", "0.0.0.0"},
        {"192.168.10.255", "192.168.10.255"},
        {"2001:DB8::1", "2001:db8::1"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"localhost", "localhost"},
        {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example"},
    };
    for (const auto& [host, expected] : accepted) {
        EXPECT_EQ(SynchronizedAccountDescriptor::normalizedHost(host), expected) << host;
    }
    const std::vector<std::string> rejected{
        "",
        ".",
        "256.1.1.1",
        "1.2.3",
        "01.2.3.4",
        "1.2.3.4.5",
        "a..b",
        ".example.com",
        "mail.example.com..",
        std::string(64, 'a') + ".example",
        std::string(250, 'a') + ".com",
        "-mail.example.com",
        "mail-.example.com",
        "mail_box.example.com",
        "mail example.com",
        "user@example.com",
        "example.com/path",
        "[2001:db8::1]",
        "2001:db8::zz",
        "fe80::1%eth0",
        "bücher.example",
        "mail.example.com?x",
    };
    for (const auto& host : rejected) {
        expectInvalid([&] { SynchronizedAccountDescriptor::normalizedHost(host); }, host.c_str());
    }
}

TEST(SynchronizedAccountDescriptorTest, RoundTripsThroughJson) {
    auto s = snapshot();
    s.smtpUsesIncomingCredentials = false;
    s.smtpUsername = "ada-out";
    const SynchronizedAccountDescriptor d(s, Kind::oauth2, at(700000000.125));
    const auto json = nlohmann::json::parse(d.encoded());
    EXPECT_EQ(json["accountID"], "0A1B2C3D-0000-4000-8000-00000000000A");
    EXPECT_EQ(json["authenticationKind"], "oauth2");
    EXPECT_DOUBLE_EQ(json["updatedAt"].get<double>(), 700000000.125);
    EXPECT_EQ(SynchronizedAccountDescriptor::decode(d.encoded()), d);

    const SynchronizedAccountDescriptor incoming(snapshot(), Kind::password, at(1));
    EXPECT_FALSE(nlohmann::json::parse(incoming.encoded()).contains("smtpUsername"));
    EXPECT_EQ(SynchronizedAccountDescriptor::decode(incoming.encoded()), incoming);
}

TEST(SynchronizedAccountDescriptorTest, ReadsVersion1AsUsingTheIncomingLogin) {
    auto json = descriptorJson(accountA, 1);
    json["smtpUsername"] = "someone-else";
    json["smtpUsesIncomingCredentials"] = false;
    const auto d = SynchronizedAccountDescriptor::decode(json.dump());
    EXPECT_EQ(d.version, 1);
    EXPECT_TRUE(d.smtpUsesIncomingCredentials);
    EXPECT_EQ(d.smtpUsername, std::nullopt);
    // Encoding it again writes the member that version 1 readers ignore.
    EXPECT_TRUE(nlohmann::json::parse(d.encoded()).contains("smtpUsesIncomingCredentials"));

    json.erase("smtpUsesIncomingCredentials");
    EXPECT_NO_THROW(SynchronizedAccountDescriptor::decode(json.dump()));
}

TEST(SynchronizedAccountDescriptorTest, RefusesMalformedOrNonCanonicalJson) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> bend;
        bool decodingError; // else a rule of the fields
    };
    const std::vector<Case> cases{
        {"version 3", [](auto& j) { j["version"] = 3; }, true},
        {"missing port", [](auto& j) { j.erase("imapPort"); }, true},
        {"port as text", [](auto& j) { j["smtpPort"] = "465"; }, true},
        {"unknown kind", [](auto& j) { j["authenticationKind"] = "kerberos"; }, true},
        {"no incoming flag in v2", [](auto& j) { j.erase("smtpUsesIncomingCredentials"); }, true},
        {"host as written", [](auto& j) { j["imapHost"] = "IMAP.example.org."; }, true},
        {"address with capitals", [](auto& j) { j["emailAddress"] = "Ada@example.org"; }, true},
        {"untrimmed name", [](auto& j) { j["displayName"] = "Ada "; }, true},
        {"SMTP name with incoming login", [](auto& j) { j["smtpUsername"] = "ada"; }, true},
        {"separate login without a name", [](auto& j) { j["smtpUsesIncomingCredentials"] = false; }, false},
        {"port 0", [](auto& j) { j["imapPort"] = 0; }, false},
        {"date beyond any instant", [](auto& j) { j["updatedAt"] = 1e300; }, false},
    };
    for (const auto& c : cases) {
        auto json = descriptorJson();
        c.bend(json);
        if (c.decodingError) {
            EXPECT_THROW(SynchronizedAccountDescriptor::decode(json.dump()), model::RecordDecodingError) << c.name;
        } else {
            expectInvalid([&] { SynchronizedAccountDescriptor::decode(json.dump()); }, c.name);
        }
        // Inside a listing, every failure is the one invalid-descriptor error.
        const auto items = itemsOf({{"account.descriptor.v2." + accountA.toUpperString(), json}});
        expectInvalid([&] { SynchronizedAccountDescriptor::decodeItems(items); }, c.name);
    }
}

TEST(SynchronizedAccountDescriptorTest, ListsOneDescriptorPerAccountInDisplayOrder) {
    const auto keyA2 = "account.descriptor.v2." + accountA.toUpperString();
    const auto keyA1 = "account.descriptor.v1." + accountA.toUpperString();
    const auto keyB2 = "account.descriptor.v2." + accountB.toUpperString();
    auto olderV2 = descriptorJson(accountA, 2);
    olderV2["displayName"] = "ada";
    auto newerV1 = descriptorJson(accountA, 1);
    newerV1["updatedAt"] = 900000000.0;
    auto other = descriptorJson(accountB, 2);
    other["displayName"] = "ADA";
    auto items = itemsOf({{keyA2, olderV2}, {keyA1, newerV1}, {keyB2, other}});
    items["account.deleted.v1." + accountA.toUpperString()] = bytes("not looked at");
    items["account." + accountA.toUpperString()] = bytes("{}");

    const auto list = SynchronizedAccountDescriptor::decodeItems(items);
    ASSERT_EQ(list.size(), 2u);
    // The names differ only in case, so the account ids decide.
    EXPECT_EQ(list[0].accountID, accountA);
    EXPECT_EQ(list[0].version, 2);
    EXPECT_EQ(list[1].accountID, accountB);

    EXPECT_TRUE(SynchronizedAccountDescriptor::decodeItems({}).empty());
}

TEST(SynchronizedAccountDescriptorTest, OneBadItemFailsTheWholeListing) {
    const auto good = itemsOf({{"account.descriptor.v2." + accountB.toUpperString(), descriptorJson(accountB)}});
    const std::vector<std::pair<const char*, std::pair<std::string, std::vector<std::uint8_t>>>> bad{
        {"version 2 under the version 1 key",
         {"account.descriptor.v1." + accountA.toUpperString(), bytes(descriptorJson().dump())}},
        {"another account's key", {"account.descriptor.v2." + accountB.toUpperString() + "X", bytes("{}")}},
        {"lower-case id in the key", {"account.descriptor.v2." + accountA.toString(), bytes(descriptorJson().dump())}},
        {"empty item", {"account.descriptor.v2." + accountA.toUpperString(), {}}},
        {"16,385 bytes", {"account.descriptor.v2." + accountA.toUpperString(), std::vector<std::uint8_t>(16385, ' ')}},
        {"not JSON", {"account.descriptor.v2." + accountA.toUpperString(), bytes("{")}},
    };
    for (const auto& [name, item] : bad) {
        auto items = good;
        items.insert(item);
        expectInvalid([&] { SynchronizedAccountDescriptor::decodeItems(items); }, name);
    }
    // Padding to exactly the limit is still one readable item.
    auto items = good;
    auto text = descriptorJson(accountA).dump();
    text.append(SynchronizedAccountDescriptor::maximumItemSize - text.size(), ' ');
    items["account.descriptor.v2." + accountA.toUpperString()] = bytes(text);
    EXPECT_EQ(SynchronizedAccountDescriptor::decodeItems(items).size(), 2u);
}

TEST(SynchronizedAccountDescriptorTest, ReadsTombstonesAndRefusesBadOnes) {
    const SynchronizedAccountDescriptorTombstone tombstone{1, accountA, at(5.5)};
    const auto key = SynchronizedAccountDescriptorTombstone::itemKey(accountA);
    EXPECT_EQ(key, "account.deleted.v1.0A1B2C3D-0000-4000-8000-00000000000A");
    SynchronizedItems items{{key, bytes(tombstone.encoded())},
                            {"account.descriptor.v2." + accountB.toUpperString(), bytes("ignored")}};
    EXPECT_EQ(SynchronizedAccountDescriptorTombstone::decodeItems(items),
              std::vector<SynchronizedAccountDescriptorTombstone>{tombstone});

    auto version2 = nlohmann::json::parse(tombstone.encoded());
    version2["version"] = 2;
    const std::vector<std::pair<const char*, SynchronizedItems>> bad{
        {"version 2", {{key, bytes(version2.dump())}}},
        {"key of another account",
         {{SynchronizedAccountDescriptorTombstone::itemKey(accountB), bytes(tombstone.encoded())}}},
        {"1,025 bytes", {{key, std::vector<std::uint8_t>(1025, ' ')}}},
        {"missing date", {{key, bytes(R"({"version":1,"accountID":"0A1B2C3D-0000-4000-8000-00000000000A"})")}}},
    };
    for (const auto& [name, table] : bad) {
        expectInvalid([&] { SynchronizedAccountDescriptorTombstone::decodeItems(table); }, name);
    }
}

TEST(SynchronizedAccountDescriptorTest, ErrorTextsAndKindLabels) {
    EXPECT_EQ(displayName(Kind::password), "Password");
    EXPECT_EQ(displayName(Kind::oauth2), "OAuth 2");
    EXPECT_EQ(synchronizedAccountAuthenticationKind("oauth2"), Kind::oauth2);
    EXPECT_EQ(synchronizedAccountAuthenticationKind("OAuth2"), std::nullopt);
    const auto error = AccountDescriptorSynchronizationError::rollbackFailed(
        std::make_exception_ptr(std::runtime_error("Save failed.")),
        std::make_exception_ptr(std::runtime_error("Keyring locked.")));
    EXPECT_STREQ(error.what(), "Save failed. The synchronized account setup could not be restored: Keyring locked.");
    EXPECT_STREQ(AccountDescriptorSynchronizationError(ErrorCase::accountAlreadyExists).what(),
                 "This account is already configured on this Mac.");
}

} // namespace
