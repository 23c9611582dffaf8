// The smart-folder run's order of work, its counting, and how failures and
// cancellation end a mailbox or the run. The provider is scripted: the
// coordinator only orders and counts what the sync coordinator reports.

#include "varek/services/search/SmartFolderQueryCoordinator.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace varek;
using namespace varek::services;

namespace {

MailSearchTarget folderTarget(int n) {
    Uuid mailbox;
    mailbox.bytes[0] = static_cast<std::uint8_t>(n);
    return {Uuid(), mailbox, "box" + std::to_string(n), 9, true};
}

std::vector<std::uint32_t> descending(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 0; i < count; ++i) uids.push_back(from - i);
    return uids;
}

// A message id per UID, so a UID seen twice matches the same message.
Uuid messageFor(std::uint32_t uid) {
    Uuid id;
    id.bytes[12] = static_cast<std::uint8_t>(uid >> 24);
    id.bytes[13] = static_cast<std::uint8_t>(uid >> 16);
    id.bytes[14] = static_cast<std::uint8_t>(uid >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(uid);
    return id;
}

struct Page {
    std::string path;
    std::vector<std::uint32_t> uids;
};

class ScriptedProvider : public SmartFolderServerProviding {
public:
    std::map<std::string, std::vector<std::uint32_t>> candidates;
    std::map<std::string, std::string> failingIndex; // path to error text
    std::map<std::string, std::string> failingPage;
    std::optional<std::size_t> cancelAtPage; // the page call that reports cancellation
    std::vector<Page> pages;
    std::vector<std::string> indexCalls;

    asio::awaitable<MailSearchServerIndex> fetchSmartFolderServerIndex(SmartFolderServerPredicate,
                                                                       MailSearchTarget t) override {
        indexCalls.push_back(t.mailboxPath);
        if (failingIndex.count(t.mailboxPath)) throw std::runtime_error(failingIndex[t.mailboxPath]);
        co_return MailSearchServerIndex{t.uidValidity, candidates[t.mailboxPath]};
    }

    asio::awaitable<SmartFolderPageOutcome> fetchSmartFolderPage(std::vector<std::uint32_t> uids,
                                                                 std::optional<std::uint32_t> uidValidity,
                                                                 SmartFolderQueryDefinition,
                                                                 MailSearchTarget t) override {
        EXPECT_EQ(uidValidity, t.uidValidity);
        pages.push_back({t.mailboxPath, uids});
        if (cancelAtPage && pages.size() == *cancelAtPage) throw foundation::CancellationError();
        if (failingPage.count(t.mailboxPath)) throw std::runtime_error(failingPage[t.mailboxPath]);
        SmartFolderPageOutcome outcome;
        outcome.evaluatedCandidateCount = static_cast<std::int64_t>(uids.size());
        for (auto uid : uids) {
            if (uid % 2 == 0) outcome.matchedMessageIDs.insert(messageFor(uid));
            if (uid % 100 == 1) ++outcome.bodyFailureCount;
        }
        co_return outcome;
    }
};

class SmartFolderQueryCoordinatorTests : public ::testing::Test {
protected:
    foundation::HeadlessMainExecutor main;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::vector<SmartFolderQueryProgress> reports;
    std::optional<foundation::Task<SmartFolderQuerySummary>> task;
    // Cancels the run from inside the progress report with this number.
    std::optional<std::size_t> cancelAtReport;

    SmartFolderQuerySummary run(std::vector<MailSearchTarget> targets, std::int64_t pageSize = 500) {
        SmartFolderQueryPlan plan;
        plan.pageSize = pageSize;
        SmartFolderQueryCoordinator coordinator(provider);
        task = foundation::spawnTask(main.executor(), coordinator.run(plan, std::move(targets), [&](const auto& p) {
            reports.push_back(p);
            if (cancelAtReport && reports.size() == *cancelAtReport) task->cancel();
        }));
        EXPECT_TRUE(main.runUntil([&] { return task->isDone(); }));
        return task->result();
    }

    std::vector<std::pair<std::string, std::size_t>> pageShapes() const {
        std::vector<std::pair<std::string, std::size_t>> shapes;
        for (const auto& page : provider->pages) shapes.emplace_back(page.path, page.uids.size());
        return shapes;
    }
};

using Shapes = std::vector<std::pair<std::string, std::size_t>>;

TEST_F(SmartFolderQueryCoordinatorTests, PagesEveryTargetsNewestFirstInPasses) {
    provider->candidates = {{"box1", descending(1200, 1200)}, {"box2", descending(100, 100)},
                            {"box3", descending(5600, 600)}, {"box4", {}}};
    const auto summary = run({folderTarget(1), folderTarget(2), folderTarget(3), folderTarget(4)});
    EXPECT_EQ(pageShapes(), (Shapes{{"box1", 500}, {"box2", 100}, {"box3", 500}, {"box1", 500}, {"box3", 100},
                                    {"box1", 200}}));
    // Reports: once after the index phase (the empty box4 already done), then after each page.
    const std::vector<std::int64_t> completed = {1, 1, 2, 2, 2, 3, 4};
    ASSERT_EQ(reports.size(), completed.size());
    for (std::size_t i = 0; i < completed.size(); ++i) {
        EXPECT_EQ(reports[i].completedTargetCount, completed[i]) << i;
        EXPECT_EQ(reports[i].totalTargetCount, 4);
    }
    EXPECT_EQ(reports[0].evaluatedCandidateCount, 0);
    EXPECT_EQ(reports[1].evaluatedCandidateCount, 500);
    // box2's even UIDs are box1's messages again here, counted once.
    EXPECT_EQ(summary.progress, (SmartFolderQueryProgress{4, 4, 1900, 900}));
    EXPECT_EQ(summary.progress, reports.back());
    EXPECT_EQ(summary.bodyFailureCount, 12 + 1 + 6);
    EXPECT_TRUE(summary.failures.empty());
}

TEST_F(SmartFolderQueryCoordinatorTests, RepeatedAndAscendingUidsArePagedOnceHighestFirst) {
    provider->candidates = {{"box1", {3, 1, 2, 3, 2, 9}}, {"box2", {2, 4}}};
    const auto summary = run({folderTarget(1), folderTarget(2)}, 2);
    ASSERT_EQ(provider->pages.size(), 3u);
    EXPECT_EQ(provider->pages[0].uids, (std::vector<std::uint32_t>{9, 3}));
    EXPECT_EQ(provider->pages[1].uids, (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(provider->pages[2].uids, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(provider->pages[2].path, "box1");
    // UID 2 matches in both mailboxes here (same message id): counted once.
    EXPECT_EQ(summary.progress, (SmartFolderQueryProgress{2, 2, 6, 2}));
}

TEST_F(SmartFolderQueryCoordinatorTests, AFailedMailboxIsListedOnceAndTheOthersGoOn) {
    provider->candidates = {{"box1", descending(10, 10)}, {"box2", descending(1500, 1500)},
                            {"box3", descending(20, 20)}};
    provider->failingIndex = {{"box1", "The mailbox changed on the server."}};
    provider->failingPage = {{"box2", "Connection lost."}};
    const auto summary = run({folderTarget(1), folderTarget(2), folderTarget(3)});
    EXPECT_EQ(pageShapes(), (Shapes{{"box2", 500}, {"box3", 20}}));
    ASSERT_EQ(summary.failures.size(), 2u);
    EXPECT_EQ(summary.failures[0], (SmartFolderQueryFailure{folderTarget(1), "The mailbox changed on the server."}));
    EXPECT_EQ(summary.failures[1], (SmartFolderQueryFailure{folderTarget(2), "Connection lost."}));
    EXPECT_EQ(summary.progress, (SmartFolderQueryProgress{3, 3, 20, 10}));
    EXPECT_EQ(reports.front(), (SmartFolderQueryProgress{1, 3, 0, 0}));
}

TEST_F(SmartFolderQueryCoordinatorTests, NoTargetsReportsOnce) {
    EXPECT_EQ(run({}), SmartFolderQuerySummary{});
    EXPECT_EQ(reports, (std::vector<SmartFolderQueryProgress>{{0, 0, 0, 0}}));
}

TEST_F(SmartFolderQueryCoordinatorTests, CancellationReturnsWhatWasCountedWithoutAnotherReport) {
    struct Case {
        const char* name;
        std::optional<std::size_t> cancelAtPage;
        std::optional<std::size_t> cancelAtReport;
        SmartFolderQueryProgress expected;
        std::size_t reports;
    };
    const Case cases[] = {
        // The second page's request is interrupted: its outcome is not counted.
        {"during a page", 2, std::nullopt, {1, 3, 500, 250}, 2},
        // Cancelled after the first page's report: no further request.
        {"between pages", std::nullopt, 2, {1, 3, 500, 250}, 2},
        // Cancelled at the index phase's report: no page at all.
        {"after the index phase", std::nullopt, 1, {1, 3, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        provider = std::make_shared<ScriptedProvider>();
        provider->candidates = {{"box1", descending(1000, 1000)}, {"box2", descending(30, 30)}};
        provider->failingIndex = {{"box3", "Offline."}};
        provider->cancelAtPage = c.cancelAtPage;
        cancelAtReport = c.cancelAtReport;
        reports.clear();
        const auto summary = run({folderTarget(3), folderTarget(1), folderTarget(2)});
        EXPECT_EQ(summary.progress, c.expected) << c.name;
        EXPECT_EQ(summary.failures.size(), 1u) << c.name;
        EXPECT_EQ(reports.size(), c.reports) << c.name;
        EXPECT_LE(provider->pages.size(), 2u) << c.name;
    }

    // Cancelled in the index phase: the mailboxes before it only.
    provider = std::make_shared<ScriptedProvider>();
    provider->failingIndex = {{"box1", "Offline."}};
    cancelAtReport.reset();
    reports.clear();
    struct CancellingProvider : ScriptedProvider {
        asio::awaitable<MailSearchServerIndex> fetchSmartFolderServerIndex(SmartFolderServerPredicate p,
                                                                           MailSearchTarget t) override {
            if (t.mailboxPath == "box2") {
                indexCalls.push_back(t.mailboxPath);
                throw foundation::CancellationError();
            }
            co_return co_await ScriptedProvider::fetchSmartFolderServerIndex(std::move(p), std::move(t));
        }
    };
    auto cancelling = std::make_shared<CancellingProvider>();
    cancelling->failingIndex = {{"box1", "Offline."}};
    provider = cancelling;
    const auto summary = run({folderTarget(1), folderTarget(2), folderTarget(3)});
    EXPECT_EQ(summary.progress, (SmartFolderQueryProgress{1, 3, 0, 0}));
    EXPECT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(cancelling->indexCalls, (std::vector<std::string>{"box1", "box2"}));
    EXPECT_TRUE(reports.empty());
}

} // namespace
