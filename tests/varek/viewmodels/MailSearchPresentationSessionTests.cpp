#include "varek/viewmodels/MailSearchPresentationSession.h"

#include <gtest/gtest.h>

using namespace varek::viewmodels;
using varek::store::Uuid;

namespace {

struct Request {
    std::string query;
    int scope = 0;
    friend bool operator==(const Request&, const Request&) = default;
};

struct Cursor {
    Uuid searchID;
    int completedPageCount = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

using Session = MailSearchPresentationSession<Request, Cursor>;
using Event = MailSearchPresentationEvent<Cursor>;
using Activity = MailSearchPresentationActivity;

const Request requestA{"invoice", 0};
const Request requestB{"invoice", 1};

MessageIDSet ids(std::initializer_list<Uuid> list) { return MessageIDSet(list); }
Event progress(MessageIDSet found) { return Event{Event::Progress{std::move(found)}}; }
Event completed(MessageIDSet found, std::optional<Cursor> next) {
    return Event{Event::Completed{std::move(found), next}};
}

} // namespace

TEST(MailSearchPresentationSessionTests, EqualityComparesEveryFieldAndIdsAsSets) {
    MailSearchPagingSession<Request, Cursor> paging;
    auto regenerated = paging;
    regenerated.generation = Uuid::random();
    EXPECT_NE(paging, regenerated);

    EXPECT_NE(Activity::failed("a"), Activity::failed("b"));
    EXPECT_EQ(Activity::failed("a"), Activity::failed("a"));
    EXPECT_NE(Activity::idle(), Activity::searching());
    EXPECT_EQ(Activity::searching(), Activity::searching());

    const auto id = Uuid::random();
    EXPECT_NE(completed(ids({id}), Cursor{id, 1}), completed(ids({id}), std::nullopt));

    const auto a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    Session first, second;
    second.paging.generation = first.paging.generation;
    first.resultMessageIDs = ids({a, b, c});
    for (const auto& each : {c, a, b}) {
        second.resultMessageIDs.insert(each);
    }
    EXPECT_EQ(first, second);
}

TEST(MailSearchPresentationSessionTests, EventsOfAReplacedRequestOrAnOlderRunAreStale) {
    Session session;
    const auto generationA = *session.beginSearch(requestA);
    EXPECT_FALSE(session.beginSearch(requestA)) << "the same request is already running";

    const auto found = Uuid::random();
    EXPECT_TRUE(session.apply(progress(ids({found})), requestA, generationA, requestA));

    // The view moves on: the old run's late answers change nothing.
    EXPECT_EQ(session.invalidateIfRequestChanged(requestB), MailSearchPagingTaskAction::cancelTask);
    EXPECT_EQ(session.activity, Activity::idle());
    EXPECT_EQ(session.resultMessageIDs, ids({found})) << "kept, but no longer shown";
    EXPECT_FALSE(session.resultMessageIDsMatching(requestB));
    const auto afterInvalidation = session;
    EXPECT_FALSE(session.apply(progress(ids({Uuid::random()})), requestA, generationA, requestB));
    EXPECT_EQ(session, afterInvalidation);

    // The same request searched again is a new run; the first run's answers
    // stay stale although token and current request agree.
    const auto generationA2 = *session.beginSearch(requestA);
    EXPECT_NE(generationA2, generationA);
    const auto restarted = session;
    EXPECT_FALSE(session.apply(completed(ids({Uuid::random()}), std::nullopt), requestA, generationA, requestA));
    EXPECT_EQ(session.failPageLoad(requestA, generationA, "late"), MailSearchPagingTaskAction::ignored);
    EXPECT_EQ(session, restarted);
    EXPECT_TRUE(session.resultMessageIDs.empty()) << "a new run starts from an empty set";

    // Right generation but the view shows another request.
    EXPECT_FALSE(session.apply(progress(ids({found})), requestA, generationA2, requestB));
    EXPECT_FALSE(session.isCurrent(requestA, generationA2, requestB));
    EXPECT_TRUE(session.isCurrent(requestA, generationA2, requestA));
}

TEST(MailSearchPresentationSessionTests, PagesMoveBetweenLoadingMorePagesAndExhausted) {
    Session session;
    const auto generation = *session.beginSearch(requestA);
    EXPECT_FALSE(session.paging.canLoadNextPage(requestA)) << "the first page is loading";

    const auto first = Uuid::random(), second = Uuid::random();
    const Cursor cursor{Uuid::random(), 1};
    ASSERT_TRUE(session.apply(completed(ids({first}), cursor), requestA, generation, requestA));
    EXPECT_FALSE(session.completedToken);
    EXPECT_EQ(session.activity, Activity::idle());
    EXPECT_TRUE(session.paging.canLoadNextPage(requestA));
    EXPECT_FALSE(session.paging.canLoadNextPage(requestB));
    EXPECT_EQ(session.failPageLoad(requestA, generation, "x"), MailSearchPagingTaskAction::unchanged);

    session.paging.isLoadingPage = true;
    ASSERT_TRUE(session.apply(progress(ids({second})), requestA, generation, requestA));
    ASSERT_TRUE(session.apply(completed({}, std::nullopt), requestA, generation, requestA));
    EXPECT_EQ(session.completedToken, requestA);
    EXPECT_TRUE(session.paging.isExhausted);
    EXPECT_FALSE(session.paging.canLoadNextPage(requestA));
    EXPECT_EQ(session.resultMessageIDsMatching(requestA), ids({first, second}));

    EXPECT_EQ(session.failPageLoad(requestA, generation, "x"), MailSearchPagingTaskAction::releaseTask);
    EXPECT_FALSE(session.paging.token);
    EXPECT_EQ(session.completedToken, requestA);
    EXPECT_EQ(session.activity, Activity::idle());
}

TEST(MailSearchPresentationSessionTests, FailuresKeepResultsAndTheFirstPageFailureText) {
    Session session;
    const auto generation = *session.beginSearch(requestA);
    const auto found = Uuid::random();
    ASSERT_TRUE(session.apply(progress(ids({found})), requestA, generation, requestA));

    const auto beforeFailure = session.paging;
    ASSERT_TRUE(session.apply(Event{Event::ResolutionFailure{"Could not resolve"}}, requestA, generation, requestA));
    EXPECT_EQ(session.activity, Activity::failed("Could not resolve"));
    EXPECT_EQ(session.paging, beforeFailure);
    EXPECT_EQ(session.resultMessageIDs, ids({found}));

    EXPECT_EQ(session.failPageLoad(requestA, generation, "Page failed"), MailSearchPagingTaskAction::cancelTask);
    EXPECT_EQ(session.activity, Activity::failed("Could not resolve")) << "the first failure text stays";
    EXPECT_FALSE(session.paging.token);
    EXPECT_EQ(session.failPageLoad(requestA, generation, "again"), MailSearchPagingTaskAction::ignored);

    // A partial failure ends the page like a completion, with the error shown.
    const auto next = *session.beginSearch(requestA);
    ASSERT_TRUE(session.apply(Event{Event::PartialFailure{ids({found}), std::nullopt, "One mailbox failed"}}, requestA,
                              next, requestA));
    EXPECT_EQ(session.activity, Activity::failed("One mailbox failed"));
    EXPECT_EQ(session.completedToken, requestA);
    EXPECT_EQ(session.resultMessageIDs, ids({found}));

    const auto generationBefore = session.paging.generation;
    session.reset();
    Session expected;
    expected.paging.generation = generationBefore;
    EXPECT_EQ(session, expected);
}
