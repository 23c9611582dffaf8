#include "varek/foundation/PerformanceSignposts.h"

#include "varek/foundation/Log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

using namespace varek::foundation;

namespace {

// Captures every logger's output for one test.
class CapturedLog : public testing::Test {
protected:
    void SetUp() override {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%n %l %v");
        Log::setSinks({sink});
    }
    void TearDown() override {
        Log::setSinks({});
        Log::setLevel(spdlog::level::info);
        Log::setUnmaskedPersonalData(false);
    }
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

    std::ostringstream out_;
};

using LogTests = CapturedLog;
using PerformanceSignpostsTests = CapturedLog;

} // namespace

TEST_F(LogTests, OneLoggerPerCategoryUnderTheSubsystem) {
    auto outbox = Log::category("outbox");
    EXPECT_EQ(outbox, Log::category("outbox"));
    EXPECT_NE(outbox, Log::category("smtp"));
    outbox->info("queued {}", 3);
    Log::category("smtp")->debug("hidden at info level");
    EXPECT_EQ(lines(), std::vector<std::string>{"com.tl7-kobalt.varek/outbox info queued 3"});
}

TEST_F(LogTests, PersonalDataIsMaskedByDefault) {
    const auto mask = Log::personal("alice@example.org");
    EXPECT_TRUE(mask.starts_with("<private:")) << mask;
    EXPECT_EQ(mask.size(), std::string("<private:12345678>").size());
    EXPECT_EQ(mask.find("alice"), std::string::npos);
    EXPECT_EQ(mask, Log::personal("alice@example.org"));
    EXPECT_NE(mask, Log::personal("bob@example.org"));

    Log::setUnmaskedPersonalData(true);
#ifdef NDEBUG
    EXPECT_EQ(Log::personal("alice@example.org"), mask);
#else
    EXPECT_EQ(Log::personal("alice@example.org"), "alice@example.org");
#endif
}

TEST_F(PerformanceSignpostsTests, IntervalsAreLoggedAtDebugLevelAndASecondEndIsFlagged) {
    Log::setLevel(spdlog::level::debug);
    auto state = PerformanceSignposts::beginInterval(PerformanceInterval::staleAttachmentCleanup);
    EXPECT_TRUE(state.isOpen);
    PerformanceSignposts::endInterval(PerformanceInterval::staleAttachmentCleanup, state);
    EXPECT_FALSE(state.isOpen);
    PerformanceSignposts::endInterval(PerformanceInterval::staleAttachmentCleanup, state);
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 3u);
    const auto id = std::to_string(state.id);
    EXPECT_EQ(logged[0], "com.tl7-kobalt.varek/Performance debug begin StaleAttachmentCleanup id=" + id);
    EXPECT_TRUE(logged[1].starts_with("com.tl7-kobalt.varek/Performance debug end StaleAttachmentCleanup id=" + id))
        << logged[1];
    EXPECT_TRUE(logged[1].ends_with(" ms")) << logged[1];
    EXPECT_TRUE(logged[2].ends_with(" ms [Error] Interval already ended")) << logged[2];
}

TEST_F(PerformanceSignpostsTests, DisabledTracingEmitsNothingAndLeavesTheStateAlone) {
    auto first = PerformanceSignposts::beginInterval(PerformanceInterval::messageListPage);
    auto second = PerformanceSignposts::beginInterval(PerformanceInterval::messageListPage);
    EXPECT_TRUE(first.isOpen);
    EXPECT_NE(first.id, second.id);
    PerformanceSignposts::endInterval(PerformanceInterval::messageListPage, first);
    EXPECT_TRUE(first.isOpen);
    { SignpostScope scope(PerformanceInterval::syncApply); }
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(PerformanceSignposts::name(PerformanceInterval::conversationIdentityBackfill),
              "ConversationIdentityBackfill");
}
