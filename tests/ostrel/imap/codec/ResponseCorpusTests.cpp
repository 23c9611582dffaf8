#include "ResponseDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::imap {
namespace {

namespace fs = std::filesystem;

const fs::path here = fs::path(VAREK_SOURCE_DIR) / "tests/ostrel/imap";

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Whole; the test above feeds every recording at every split.
std::vector<std::string> corpus(const std::string& name) {
    return testing::parseInPieces(readFile(here / "corpus" / (name + ".imap")), {});
}

std::size_t countPrefix(const std::vector<std::string>& items, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [&](const auto& item) { return item.starts_with(prefix); }));
}

bool contains(const std::vector<std::string>& items, std::string_view text) {
    return std::any_of(items.begin(), items.end(),
                       [&](const auto& item) { return item.find(text) != std::string::npos; });
}

// Server bytes recorded from the kit's Dovecot by record-corpus.
TEST(ResponseCorpus, EveryRecordingParsesCleanlyAtEverySplit) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(here / "corpus")) {
        auto items = testing::parseAtEverySplit(readFile(entry.path()));
        ASSERT_FALSE(items.empty()) << entry.path();
        EXPECT_FALSE(items.back().starts_with("ERROR")) << entry.path() << ": " << items.back();
        EXPECT_TRUE(items.back().starts_with("TAGGED") || items.back().starts_with("STATUS-RESPONSE")) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 20u);
}

TEST(ResponseCorpus, RecordedResponsesCarryWhatTheCommandsNeed) {
    auto list = corpus("list");
    EXPECT_TRUE(contains(list, "LIST (\\HasNoChildren) / Entw&APw-rfe text=Entw\xC3\xBCrfe"));
    EXPECT_TRUE(contains(list, "LIST (\\HasNoChildren \\Drafts) / Drafts"));
    EXPECT_EQ(countPrefix(list, "LSUB "), 5u);

    auto summary = corpus("fetch-summary");
    EXPECT_EQ(countPrefix(summary, "FETCH-START "), 4u);
    EXPECT_EQ(countPrefix(summary, "ATTRIBUTE BODYSTRUCTURE ("), 4u);
    EXPECT_EQ(countPrefix(summary, "SECTION-START BODY[HEADER.FIELDS (REPLY-TO IN-REPLY-TO"), 4u);
    EXPECT_TRUE(contains(summary, "cc=[(\"Carol, C.\" NIL \"carol\" \"varek.test\")]"));
    EXPECT_TRUE(
        contains(summary, "to=[group(Team:(NIL NIL \"alice\" \"varek.test\")(NIL NIL \"bob\" \"varek.test\"))]"));
    EXPECT_TRUE(contains(summary, "(message/rfc822 "));
    EXPECT_TRUE(contains(summary, "dsp=attachment(filename==?UTF-8?Q?r=C3=A9port.pdf?=;)"));

    auto body = corpus("fetch-body");
    EXPECT_TRUE(contains(body, "SECTION-START BODY[] size="));
    EXPECT_TRUE(contains(body, "SECTION-START BODY[2] size="));
    EXPECT_TRUE(contains(body, "SECTION-START BINARY[1] size="));
    EXPECT_TRUE(contains(body, "JVBERi0xLjQK"));

    EXPECT_TRUE(contains(corpus("append"), "[APPENDUID n="));
    EXPECT_TRUE(contains(corpus("move"), "[COPYUID n="));
    EXPECT_TRUE(contains(corpus("search"), "ESEARCH tag=A028 min=1 max=4 count=4 all=1:4"));
    EXPECT_TRUE(contains(corpus("select"), "[UIDVALIDITY n="));
    EXPECT_TRUE(contains(corpus("status"), "STATUS INBOX MESSAGES=4"));
    EXPECT_TRUE(contains(corpus("namespace"), "NAMESPACE (( /)) () ()"));
    EXPECT_TRUE(contains(corpus("logout"), "STATUS-RESPONSE BYE"));
}

// Inputs that once broke the parser (found by the fuzz target) must parse or
// fail cleanly.
TEST(ResponseCorpus, FuzzRegressionsFailCleanly) {
    for (const auto& entry : fs::directory_iterator(here / "fuzz-regressions")) {
        if (entry.path().filename() == "README") continue;
        testing::parseInPieces(readFile(entry.path()), {});
    }
}

} // namespace
} // namespace ostrel::imap
