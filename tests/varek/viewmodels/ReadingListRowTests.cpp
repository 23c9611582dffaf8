#include "varek/model/threading/MessageThread.h"
#include "varek/viewmodels/ReadingNavigation.h"

#include "../model/ModelStoreFixture.h"

#include <set>

using namespace varek;
using namespace varek::model;
using namespace varek::viewmodels;
using Direction = varek::viewmodels::ReadingNavigationDirection;

namespace {

class ReadingListRowTest : public model::testing::ModelStoreFixture {
protected:
    Message messageAt(int seconds, bool read = true) {
        auto message = makeMessage(std::nullopt);
        message.setDate(store::Date(std::chrono::seconds(1'700'000'000 + seconds)));
        message.setIsRead(read);
        return message;
    }
};

// Rows 0..n-1, each holding one message id; ids[i] is row i's message.
struct RowList {
    std::vector<ReadingListRow> rows;
    std::vector<store::Uuid> ids;

    RowList(std::size_t count, std::set<std::size_t> unread = {}) {
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(store::Uuid::random());
            rows.push_back({ReadingRowID::message(ids[i]), ids[i], {ids[i]}, unread.contains(i)});
        }
    }
};

TEST_F(ReadingListRowTest, FlatRowsKeepEveryMessage) {
    auto unread = messageAt(1, false);
    auto read = messageAt(2);
    auto gone = messageAt(3);
    context().deleteObject(gone.object());
    MessageThread ignored{"t", {read}, 1, read};
    auto rows = ReadingListRow::makeRows({unread, read, gone}, {ignored}, false);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (ReadingListRow{ReadingRowID::message(unread.id()), unread.id(), {unread.id()}, true}));
    EXPECT_FALSE(rows[1].isUnread);
    EXPECT_EQ(rows[2].representativeMessageID, gone.id());
    EXPECT_TRUE(ReadingListRow::makeRows({}, {ignored}, false).empty());
    EXPECT_TRUE(ReadingListRow::makeRows({unread}, {}, true).empty());
}

TEST_F(ReadingListRowTest, ThreadRepresentatives) {
    auto early = messageAt(10);
    auto sameTimeFirst = messageAt(20);
    auto sameTimeSecond = messageAt(20);
    auto newestDeleted = messageAt(30);
    auto onlyDeleted = messageAt(40);
    auto unreadInStore = messageAt(5, false);
    context().deleteObject(newestDeleted.object());
    context().deleteObject(onlyDeleted.object());

    std::vector<MessageThread> threads{
        // Latest snapshot deleted: the newest live message, earlier in order on equal dates.
        {"a", {early, sameTimeFirst, newestDeleted, sameTimeSecond}, 2, newestDeleted},
        {"b", {onlyDeleted}, 1, onlyDeleted},
        // A live snapshot wins even when it is not the newest.
        {"c", {early, sameTimeFirst}, 0, early},
        {"d", {unreadInStore}, 0, std::nullopt},
    };
    auto rows = ReadingListRow::makeRows({early}, threads, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, ReadingRowID::thread("a"));
    EXPECT_EQ(rows[0].representativeMessageID, sameTimeFirst.id());
    EXPECT_EQ(rows[0].messageIDs.size(), 4u);
    EXPECT_TRUE(rows[0].messageIDs.contains(newestDeleted.id()));
    EXPECT_TRUE(rows[0].isUnread);
    EXPECT_EQ(rows[1].representativeMessageID, early.id());
    EXPECT_EQ(rows[2].id, ReadingRowID::thread("d"));
    EXPECT_FALSE(rows[2].isUnread) << "the thread's count decides, not the store";
}

TEST(ReadingRowIDTest, EqualityAndHashing) {
    auto id = store::Uuid::random();
    EXPECT_EQ(ReadingRowID::message(id), ReadingRowID::message(id));
    EXPECT_NE(ReadingRowID::message(id), ReadingRowID::thread(id.toString()));
    EXPECT_EQ(std::hash<ReadingRowID>()(ReadingRowID::thread("k")),
              std::hash<ReadingRowID>()(ReadingRowID::thread("k")));
    std::unordered_set<ReadingRowID> set{ReadingRowID::message(id), ReadingRowID::thread("k"),
                                         ReadingRowID::thread("k")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ReadingNavigationTest, Targets) {
    RowList list(5, {1, 3});
    const auto& ids = list.ids;
    struct Case {
        const char* name;
        Direction direction;
        std::optional<store::Uuid> current;
        std::optional<store::Uuid> target;
    };
    const std::vector<Case> cases{
        {"next from the middle", Direction::next, ids[2], ids[3]},
        {"next from the last row", Direction::next, ids[4], std::nullopt},
        {"previous from the first row", Direction::previous, ids[0], std::nullopt},
        {"previous", Direction::previous, ids[2], ids[1]},
        {"next without selection", Direction::next, std::nullopt, std::nullopt},
        {"previous without selection", Direction::previous, std::nullopt, std::nullopt},
        {"unread without selection", Direction::nextUnread, std::nullopt, ids[1]},
        {"unread from an unread row", Direction::nextUnread, ids[1], ids[3]},
        {"unread past the last one does not wrap", Direction::nextUnread, ids[3], std::nullopt},
        {"current not in the list", Direction::next, store::Uuid::random(), std::nullopt},
        {"unread with an unknown current", Direction::nextUnread, store::Uuid::random(), ids[1]},
    };
    for (const Case& c : cases)
        EXPECT_EQ(targetMessageID(c.direction, list.rows, c.current), c.target) << c.name;

    EXPECT_EQ(ReadingNavigationAvailability::evaluate(list.rows, ids[4]),
              (ReadingNavigationAvailability{false, true, false}));
    EXPECT_EQ(ReadingNavigationAvailability::evaluate(list.rows, std::nullopt),
              (ReadingNavigationAvailability{false, false, true}));
    EXPECT_EQ(ReadingNavigationAvailability::evaluate({}, ids[0]), ReadingNavigationAvailability{});
}

TEST(ReadingNavigationTest, ThreadRowsAreFoundByAnyOfTheirMessages) {
    RowList list(3);
    auto member = store::Uuid::random();
    list.rows[1].messageIDs.insert(member);
    EXPECT_EQ(targetMessageID(Direction::next, list.rows, member), list.ids[2]);
}

TEST(ReadingRemovalDecisionTest, SelectionAfterRemoval) {
    RowList list(10);
    const auto& ids = list.ids;
    auto set = [](std::initializer_list<store::Uuid> values) { return std::unordered_set<store::Uuid>(values); };
    struct Case {
        const char* name;
        std::unordered_set<store::Uuid> selected;
        std::unordered_set<store::Uuid> removed;
        ReadingRemovalDecision expected;
    };
    const std::vector<Case> cases{
        {"nothing removed", set({ids[2]}), {}, ReadingRemovalDecision::unchanged()},
        {"nothing selected", {}, set({ids[2]}), ReadingRemovalDecision::unchanged()},
        {"removed row not selected", set({ids[0]}), set({ids[4]}), ReadingRemovalDecision::unchanged()},
        {"unknown ids", set({ids[0]}), set({store::Uuid::random()}), ReadingRemovalDecision::unchanged()},
        {"rows 3 and 5 with row 3 selected", set({ids[2]}), set({ids[2], ids[4]}), {true, ids[5]}},
        {"last two rows, last selected", set({ids[9]}), set({ids[8], ids[9]}), {true, ids[7]}},
        {"first and last row", set({ids[0]}), set({ids[0], ids[9]}), {true, std::nullopt}},
        // Rows between removed ones are never chosen; the row above the block is.
        {"second and last row", set({ids[9]}), set({ids[1], ids[9]}), {true, ids[0]}},
        {"first row", set({ids[0]}), set({ids[0]}), {true, ids[1]}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadingRemovalDecision::decide(list.rows, c.selected, c.removed), c.expected) << c.name;

    std::unordered_set<store::Uuid> everything(ids.begin(), ids.end());
    EXPECT_EQ(ReadingRemovalDecision::decide(list.rows, set({ids[4]}), everything),
              (ReadingRemovalDecision{true, std::nullopt}));
    EXPECT_EQ(ReadingRemovalDecision::decide({}, set({ids[4]}), set({ids[4]})), ReadingRemovalDecision::unchanged());
}

} // namespace
