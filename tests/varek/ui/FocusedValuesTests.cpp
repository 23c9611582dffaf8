// Focused values over real windows whose focus moves: a message-list column
// publishing for the focus, a compose window publishing for its whole window.
#include "varek/ui/FocusedValues.h"

#include "QtTestApplication.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace varek::ui;

namespace {

constexpr FocusedValueKey<int> readingKey{"readingNavigationContext"};
constexpr FocusedValueKey<QString> composeKey{"composeCommandContext"};

// A window with a list column (a field inside a container) and a search field
// beside it.
struct MailWindow {
    QWidget window;
    QWidget* column = new QWidget;
    QLineEdit* listField = new QLineEdit;
    QLineEdit* search = new QLineEdit;

    MailWindow() {
        auto* layout = new QVBoxLayout(&window);
        (new QVBoxLayout(column))->addWidget(listField);
        layout->addWidget(column);
        layout->addWidget(search);
    }
};

void activate(QWidget& window, QWidget& focus) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus.hasFocus(); }, 5000));
}

class FocusedValuesTest : public ::testing::Test {
protected:
    varek::ui::testing::QtTestApplication app_;
};

TEST_F(FocusedValuesTest, CommandsReadTheValueOfTheFocusedViewInTheActiveWindow) {
    FocusedValues values;
    QSignalSpy changes(&values, &FocusedValues::changed);
    MailWindow mail;
    values.publish(mail.column, readingKey, 1);

    // Compose window: its value is seen wherever its focus is.
    QWidget compose;
    auto* body = new QLineEdit;
    auto* subject = new QLineEdit;
    auto* composeLayout = new QVBoxLayout(&compose);
    composeLayout->addWidget(subject);
    composeLayout->addWidget(body);
    values.publish(body, composeKey, QString("draft"), FocusedValues::Scope::window);

    activate(mail.window, *mail.listField);
    EXPECT_EQ(values.value(readingKey), 1) << "the focus is inside the column";
    EXPECT_EQ(values.value(composeKey), std::nullopt) << "another window's value";

    const auto before = changes.count();
    mail.search->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail.search->hasFocus(); }, 5000));
    EXPECT_GT(changes.count(), before) << "a focus move is announced";
    EXPECT_EQ(values.value(readingKey), std::nullopt) << "the focus left the column";

    activate(compose, *subject);
    EXPECT_EQ(values.value(composeKey), QString("draft")) << "window-wide, though the focus is in a sibling";
    EXPECT_EQ(values.value(readingKey), std::nullopt);

    // Back in the mail window's column: its value again, the draft's gone.
    activate(mail.window, *mail.listField);
    EXPECT_EQ(values.value(readingKey), 1);
    EXPECT_EQ(values.value(composeKey), std::nullopt);

    // A newer value replaces the view's own.
    values.publish(mail.column, readingKey, 2);
    EXPECT_EQ(values.value(readingKey), 2);
}

TEST_F(FocusedValuesTest, TheInnermostPublisherWinsAndValuesGoWithTheirViews) {
    FocusedValues values;
    MailWindow mail;
    values.publish(&mail.window, readingKey, 0, FocusedValues::Scope::window);
    values.publish(mail.column, readingKey, 1);
    activate(mail.window, *mail.listField);
    EXPECT_EQ(values.value(readingKey), 1) << "the column sits nearer the focus than the window";
    mail.search->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail.search->hasFocus(); }, 5000));
    EXPECT_EQ(values.value(readingKey), 0) << "outside the column only the window's value is seen";

    // A value is read only as the type its key names.
    EXPECT_EQ(values.value(FocusedValueKey<QString>{readingKey.name}), std::nullopt);

    mail.listField->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail.listField->hasFocus(); }, 5000));
    QSignalSpy changes(&values, &FocusedValues::changed);
    values.withdraw(mail.column, readingKey);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(values.value(readingKey), 0);
    values.publish(mail.column, readingKey, 1);

    // The column goes (the focus with it): nothing of it is left behind.
    delete mail.column;
    EXPECT_EQ(values.value(readingKey), 0);
    values.withdraw(&mail.window, readingKey);
    EXPECT_EQ(values.value(readingKey), std::nullopt);
}

} // namespace
