// The empty message list's view: each state's texts and buttons, the
// button presses it reports, light and dark.
#include "varek/ui/MessageListEmptyView.h"

#include "varek/ui/ColourScheme.h"

#include "QtTestApplication.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

namespace {

using namespace varek;
using State = viewmodels::MessageListEmptyState;
using Action = State::Action;
using viewmodels::MailSearchPresentationActivity;

namespace fs = std::filesystem;

class MessageListEmptyViewTest : public ::testing::Test {
protected:
    ui::testing::QtTestApplication app_;
};

TEST_F(MessageListEmptyViewTest, EveryStateShowsItsTextsAndReportsItsButtons) {
    struct Case {
        const char* name;
        State::Inputs inputs;
        std::vector<const char*> buttons; // object names, in order
    };
    State::Inputs running;
    running.searchText = "invoice";
    running.serverSearch = MailSearchPresentationActivity::searching();
    State::Inputs failed;
    failed.searchText = "<b>invoice</b>";
    failed.serverSearch = MailSearchPresentationActivity::failed("The server did not answer.");
    failed.serverSearchAvailable = true;
    State::Inputs more;
    more.searchText = "invoice";
    more.canLoadNextPage = true;
    const Case cases[]{
        {"load-failed",
         {"Database is locked", "invoice", viewmodels::MessageFilter::unread, MailSearchPresentationActivity::idle(),
          false, true},
         {"messageListEmpty.retry", "messageListEmpty.showAll", "messageListEmpty.clearSearch",
          "messageListEmpty.serverSearch"}},
        {"search-failed", failed, {"messageListEmpty.clearSearch", "messageListEmpty.serverSearch"}},
        {"search-running", running, {"messageListEmpty.clearSearch"}},
        {"search-more", more, {"messageListEmpty.clearSearch", "messageListEmpty.loadMore"}},
        {"unread", {std::nullopt, "", viewmodels::MessageFilter::unread}, {"messageListEmpty.showAll"}},
        {"flagged", {std::nullopt, "", viewmodels::MessageFilter::flagged}, {"messageListEmpty.showAll"}},
        {"attachments", {std::nullopt, "", viewmodels::MessageFilter::attachments}, {"messageListEmpty.showAll"}},
        {"all", {}, {}},
    };
    const auto shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    for (const bool dark : {false, true}) {
        for (const auto& c : cases) {
            const State state = State::make(c.inputs);
            ui::MessageListEmptyView view;
            if (dark) ui::applyColourScheme(view, ui::ColourScheme::dark);
            view.setState(state);
            view.resize(380, 420);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            auto* title = view.findChild<QLabel*>("messageListEmpty.title");
            auto* description = view.findChild<QLabel*>("messageListEmpty.description");
            ASSERT_TRUE(title && description);
            EXPECT_EQ(title->text().toStdString(), state.title) << c.name;
            EXPECT_EQ(description->text().toStdString(), state.description) << c.name;
            EXPECT_EQ(description->textFormat(), Qt::PlainText) << "mail text is never markup";
            EXPECT_EQ(view.accessibleName().toStdString(), state.title);

            QSignalSpy spy(&view, &ui::MessageListEmptyView::actionRequested);
            std::vector<std::string> names;
            for (auto* button : view.findChildren<QPushButton*>())
                names.push_back(button->objectName().toStdString());
            ASSERT_EQ(names.size(), c.buttons.size()) << c.name;
            for (std::size_t i = 0; i < c.buttons.size(); ++i) {
                EXPECT_EQ(names[i], c.buttons[i]) << c.name;
                QTest::mouseClick(view.findChild<QPushButton*>(c.buttons[i]), Qt::LeftButton);
                ASSERT_EQ(spy.count(), static_cast<int>(i) + 1);
                EXPECT_EQ(spy.last().at(0).value<Action>(), state.buttons[i].action) << c.name;
            }
            EXPECT_EQ(view.findChild<QWidget*>("messageListEmpty.progress") != nullptr, !state.progressLabel.empty());
            auto* failure = view.findChild<QLabel*>("messageListEmpty.failure");
            EXPECT_EQ(failure != nullptr, !state.failureMessage.empty()) << c.name;
            if (failure) {
                EXPECT_EQ(failure->text().toStdString(), state.failureMessage);
                EXPECT_EQ(failure->palette().color(QPalette::WindowText).lightness() > 128, dark)
                    << "the red suits the window";
            }
            const std::string file = std::string("message-list-empty-") + c.name + (dark ? "-dark.png" : ".png");
            EXPECT_TRUE(view.grab().save(QString::fromStdString((shots / file).string()))) << file;
        }
    }
}

TEST_F(MessageListEmptyViewTest, PressThatChangesTheStateReplacesTheButtons) {
    ui::MessageListEmptyView view;
    State::Inputs unread;
    unread.filter = viewmodels::MessageFilter::unread;
    view.setState(State::make(unread));
    // The list answers "Show All Messages" with the state of its new filter
    // while the pressed button is still on the stack.
    QObject::connect(&view, &ui::MessageListEmptyView::actionRequested, &view,
                     [&view](Action) { view.setState(State::make({})); });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.findChild<QPushButton*>("messageListEmpty.showAll"), Qt::LeftButton);
    EXPECT_EQ(view.state().title, "No Messages");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.findChildren<QPushButton*>().isEmpty());
}

} // namespace
