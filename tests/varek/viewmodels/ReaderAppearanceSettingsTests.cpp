#include "varek/viewmodels/ReaderAppearanceSettings.h"

#include "varek/platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

using namespace varek;
using namespace varek::viewmodels;
namespace fs = std::filesystem;

namespace {

class ReaderAppearanceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varek-reader-XXXXXX";
        root_ = ::mkdtemp(pattern);
        defaults_ = std::make_unique<platform::UserDefaults>(root_ / "defaults.json");
    }
    void TearDown() override { fs::remove_all(root_); }

    ReaderAppearanceSettings load() const { return ReaderAppearanceSettings::load(*defaults_); }

    fs::path root_;
    std::unique_ptr<platform::UserDefaults> defaults_;
};

TEST(ReaderTextScale, ExactConstructionAndTheLenientReading) {
    struct Case {
        std::int64_t percent;
        std::optional<ReaderTextScale> exact;
        ReaderTextScale read;
    };
    for (const Case& c :
         {Case{90, ReaderTextScale::smaller, ReaderTextScale::smaller},
          Case{100, ReaderTextScale::standard, ReaderTextScale::standard},
          Case{115, ReaderTextScale::larger, ReaderTextScale::larger},
          Case{130, ReaderTextScale::extraLarge, ReaderTextScale::extraLarge},
          Case{150, ReaderTextScale::maximum, ReaderTextScale::maximum},
          Case{95, std::nullopt, ReaderTextScale::standard}, Case{0, std::nullopt, ReaderTextScale::standard},
          Case{-115, std::nullopt, ReaderTextScale::standard}}) {
        EXPECT_EQ(readerTextScaleFromExactRawValue(c.percent), c.exact) << c.percent;
        EXPECT_EQ(readerTextScaleFromRawValue(c.percent), c.read) << c.percent;
    }
}

TEST(ReaderTypography, LabelsInCaseOrder) {
    std::vector<std::string> scales, families;
    for (auto scale : allReaderTextScales)
        scales.push_back(displayName(scale));
    for (auto family : allReaderFontFamilies)
        families.push_back(displayName(family));
    EXPECT_EQ(scales, (std::vector<std::string>{"Smaller", "Standard", "Larger", "Extra Large", "Largest"}));
    EXPECT_EQ(families, (std::vector<std::string>{"System", "Serif", "Monospaced"}));
    EXPECT_FALSE(readerFontFamilyFromRawValue("Serif"));
}

TEST_F(ReaderAppearanceSettingsTest, MissingKeysReadAsTheDefaults) {
    EXPECT_EQ(load(), (ReaderAppearanceSettings{ReaderTextScale::standard, ReaderFontFamily::system}));
}

TEST_F(ReaderAppearanceSettingsTest, StoredValuesAsTheReaderSeesThem) {
    struct Case {
        nlohmann::json percent;
        nlohmann::json family;
        ReaderAppearanceSettings expected;
    };
    for (const Case& c : {Case{130, "monospaced", {ReaderTextScale::extraLarge, ReaderFontFamily::monospaced}},
                          Case{95, "Serif", {ReaderTextScale::standard, ReaderFontFamily::system}},
                          Case{0, "serif", {ReaderTextScale::standard, ReaderFontFamily::serif}},
                          Case{-90, "", {ReaderTextScale::standard, ReaderFontFamily::system}},
                          Case{"115", 1, {ReaderTextScale::standard, ReaderFontFamily::system}},
                          Case{115.5, nullptr, {ReaderTextScale::standard, ReaderFontFamily::system}}}) {
        defaults_->set(ReaderAppearanceSettings::textScaleKey, c.percent);
        defaults_->set(ReaderAppearanceSettings::fontFamilyKey, c.family);
        EXPECT_EQ(load(), c.expected) << c.percent << " " << c.family;
    }
}

TEST_F(ReaderAppearanceSettingsTest, ChoicesAreStoredAsRawValues) {
    ReaderAppearanceSettings::storeTextScale(*defaults_, ReaderTextScale::maximum);
    ReaderAppearanceSettings::storeFontFamily(*defaults_, ReaderFontFamily::serif);
    EXPECT_EQ(defaults_->integer(ReaderAppearanceSettings::textScaleKey), 150);
    EXPECT_EQ(defaults_->string(ReaderAppearanceSettings::fontFamilyKey), "serif");
    EXPECT_EQ(load(), (ReaderAppearanceSettings{ReaderTextScale::maximum, ReaderFontFamily::serif}));
}

TEST_F(ReaderAppearanceSettingsTest, AnUnreadableDefaultsFileStillOpensTheReader) {
    std::ofstream(root_ / "defaults.json") << "{ not json";
    EXPECT_THROW(defaults_->integer(ReaderAppearanceSettings::textScaleKey), platform::UserDefaultsError);
    EXPECT_EQ(load(), ReaderAppearanceSettings{});
}

} // namespace
