#include "varek/foundation/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using varek::foundation::NeverEqual;
using varek::foundation::Observable;
using varek::foundation::trackObservation;

TEST(ObservableTests, EqualWritesAreSilentAndChangesNotify) {
    Observable<std::string> subject{"Lunch"};
    int changes = 0;
    auto subscription = subject.subscribe([&] { ++changes; });
    subject.set("Lunch");
    EXPECT_EQ(changes, 0);
    subject.set("Dinner");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(subject.get(), "Dinner");

    subscription.reset();
    subject.set("Breakfast");
    EXPECT_EQ(changes, 1);
}

TEST(ObservableTests, ValuesWithoutEqualityNotifyOnEveryWrite) {
    Observable<std::vector<int>, NeverEqual> attachments;
    int changes = 0;
    auto subscription = attachments.subscribe([&] { ++changes; });
    attachments.set({});
    attachments.set({});
    EXPECT_EQ(changes, 2);
}

TEST(ObservableTests, TrackingFiresOnceForThePropertiesRead) {
    Observable<int> read{1};
    Observable<int> unread{2};
    int fired = 0;
    auto [value, tracking] = trackObservation([&] { return read.get() * 10; }, [&] { ++fired; });
    EXPECT_EQ(value, 10);

    unread.set(3);
    EXPECT_EQ(fired, 0);
    read.set(1);
    EXPECT_EQ(fired, 0);
    read.set(5);
    EXPECT_EQ(fired, 1);
    read.set(6); // one-shot: the view tracks again when it re-renders
    EXPECT_EQ(fired, 1);
}

TEST(ObservableTests, DroppedTrackingAndDestroyedPropertiesAreSafe) {
    int fired = 0;
    auto property = std::make_unique<Observable<int>>(1);
    auto tracking = trackObservation([&] { return property->get(); }, [&] { ++fired; }).second;
    tracking.reset();
    property->set(2);
    EXPECT_EQ(fired, 0);

    auto subscription = property->subscribe([&] { ++fired; });
    property.reset();
    subscription.reset(); // the property is gone; nothing to cancel
    EXPECT_EQ(fired, 0);
}

TEST(ObservableTests, AnObserverMayUnsubscribeAnotherDuringNotification) {
    Observable<int> value{0};
    varek::foundation::ObservationSubscription second;
    int secondCalls = 0;
    auto first = value.subscribe([&] { second.reset(); });
    second = value.subscribe([&] { ++secondCalls; });
    value.set(1);
    EXPECT_EQ(secondCalls, 0);
}
