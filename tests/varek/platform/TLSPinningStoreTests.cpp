#include "varek/platform/TLSPinningStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace varek::platform;
using varek::foundation::TLSCertificatePin;
using varek::foundation::TLSCertificatePinFormat;

namespace {

class DefaultsFolder : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varek-defaults-XXXXXX";
        root_ = ::mkdtemp(pattern);
        defaults_ = std::make_shared<UserDefaults>(root_ / "config" / "defaults.json");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    std::shared_ptr<UserDefaults> defaults_;
};

using UserDefaultsTests = DefaultsFolder;
using TLSPinningStoreTests = DefaultsFolder;

const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

} // namespace

TEST_F(UserDefaultsTests, StoresTypedValuesInAnOwnerOnlyJsonFile) {
    EXPECT_EQ(defaults_->object("missing"), std::nullopt);
    defaults_->set("readerAppearance.textScalePercent.v1", 120);
    defaults_->set("messageListAppearance.density.v1", "compact");
    defaults_->set("flag", true);
    EXPECT_EQ(defaults_->integer("readerAppearance.textScalePercent.v1"), 120);
    EXPECT_EQ(defaults_->number("readerAppearance.textScalePercent.v1"), 120.0);
    EXPECT_EQ(defaults_->string("messageListAppearance.density.v1"), "compact");
    EXPECT_EQ(defaults_->string("readerAppearance.textScalePercent.v1"), std::nullopt);
    EXPECT_EQ(defaults_->boolean("flag"), true);
    defaults_->remove("flag");
    EXPECT_EQ(defaults_->boolean("flag"), std::nullopt);

    struct stat info {};
    ASSERT_EQ(::stat(defaults_->file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(defaults_->file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Another program's edit is seen at the next read.
    std::ofstream(defaults_->file()) << R"({"edited": "outside"})";
    EXPECT_EQ(defaults_->string("edited"), "outside");
}

TEST_F(UserDefaultsTests, ABrokenFileIsAnErrorAndIsKeptAsideOnTheNextWrite) {
    fs::create_directories(defaults_->file().parent_path());
    fs::permissions(defaults_->file().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(defaults_->file()) << "{ not json";
    EXPECT_THROW(defaults_->object("any"), UserDefaultsError);
    defaults_->set("fresh", 1);
    EXPECT_EQ(defaults_->integer("fresh"), 1);
    std::ifstream kept(defaults_->file().string() + ".broken");
    std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "{ not json");
}

TEST_F(TLSPinningStoreTests, ReadsTheHostsPinsInStoredOrder) {
    defaults_->set(TLSPinningStore::defaultsKey, {{"imap.example.org", {"AAEC\nAwQF", pem}},
                                                  {"smtp.example.org", " \t" + pem + "\n\n"},
                                                  {"MIXED.example.org", "AAEC"}});
    const TLSPinningStore store(defaults_);
    const auto pins = store.pinnedCertificates("IMAP.Example.org");
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0], (TLSCertificatePin{{0, 1, 2, 3, 4, 5}, TLSCertificatePinFormat::der}));
    EXPECT_EQ(pins[1], (TLSCertificatePin{bytes(pem + "\n"), TLSCertificatePinFormat::pem}));
    EXPECT_EQ(store.pinnedCertificates("smtp.example.org"),
              std::vector<TLSCertificatePin>{(TLSCertificatePin{bytes(pem + "\n"), TLSCertificatePinFormat::pem})});
    EXPECT_TRUE(store.pinnedCertificates("mixed.example.org").empty());
    EXPECT_TRUE(store.pinnedCertificates("other.example.org").empty());
    EXPECT_TRUE(store.pinnedCertificates(" imap.example.org").empty());
}

TEST_F(TLSPinningStoreTests, EveryMalformedEntryThrowsInsteadOfReadingAsUnpinned) {
    const TLSPinningStore store(defaults_);
    const std::vector<nlohmann::json> broken = {
        nlohmann::json::array(),
        "",
        " \n ",
        "not base64!",
        "AAE",
        "-----BEGIN CERTIFICATE-----\nMIIB\n",
        42,
        nlohmann::json::array({"AAEC", "%%%%"}),
        nlohmann::json::array({"AAEC", 7}),
    };
    for (const auto& entry : broken) {
        defaults_->set(TLSPinningStore::defaultsKey, {{"mail.example.org", entry}});
        try {
            store.pinnedCertificates("mail.example.org");
            ADD_FAILURE() << "no error for " << entry.dump();
        } catch (const TLSPinningStoreError& e) {
            EXPECT_STREQ(e.what(), "The configured TLS certificate pin is invalid.");
        }
    }
    defaults_->set(TLSPinningStore::defaultsKey, nlohmann::json::array({"AAEC"}));
    EXPECT_THROW(store.pinnedCertificates("mail.example.org"), TLSPinningStoreError);
    std::ofstream(defaults_->file()) << "{ broken";
    EXPECT_THROW(store.pinnedCertificates("mail.example.org"), TLSPinningStoreError);
}

TEST(TLSCertificatePinFormatTests, RawValuesAreExact) {
    EXPECT_EQ(varek::foundation::tlsCertificatePinFormat("der"), TLSCertificatePinFormat::der);
    EXPECT_EQ(varek::foundation::tlsCertificatePinFormat("pem"), TLSCertificatePinFormat::pem);
    EXPECT_EQ(varek::foundation::tlsCertificatePinFormat("PEM"), std::nullopt);
    EXPECT_EQ(varek::foundation::rawValue(TLSCertificatePinFormat::pem), "pem");
}
