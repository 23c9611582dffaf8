// The form building blocks of the add-account dialog: the field row that
// switches layout by width, the callout's tones, and what screen readers
// are told about each block.
#include "varek/ui/ColourScheme.h"
#include "varek/ui/FormField.h"
#include "varek/ui/FormSection.h"
#include "varek/ui/InlineStatusCallout.h"
#include "varek/ui/SummaryRow.h"

#include "QtTestApplication.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace varek;
using ui::InlineStatusCallout;

namespace {

class FormBlocksTest : public ::testing::Test {
protected:
    ui::testing::QtTestApplication app_;
};

QAccessibleInterface* accessible(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

// A container of the given width holding one row, laid out and shown.
struct Container {
    QWidget widget;
    QVBoxLayout* layout = new QVBoxLayout(&widget);

    explicit Container(QWidget* row) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        layout->addStretch();
        widget.show();
    }
    void setWidth(int width) {
        widget.resize(width, 200);
        layout->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
};

TEST_F(FormBlocksTest, FieldRowStacksWhenTheSideBySideLayoutDoesNotFitAndReturnsWhenWidened) {
    auto* field = new QLineEdit;
    auto* row = new ui::FormField("Display Name", QString("How your name appears to recipients"), field);
    Container container(row);
    const int sideBySide = ui::FormField::labelWidth + ui::FormField::spacing + field->sizeHint().width();
    EXPECT_EQ(row->sideBySideWidth(), sideBySide);

    struct Case {
        int width;
        bool sideBySide;
    };
    for (const auto& c : {Case{sideBySide + 200, true}, Case{sideBySide, true}, Case{sideBySide - 1, false},
                          Case{160, false}, Case{sideBySide + 40, true}}) {
        container.setWidth(c.width);
        EXPECT_EQ(row->isSideBySide(), c.sideBySide) << c.width;
        const auto label = row->label()->geometry();
        const auto content = field->geometry();
        if (c.sideBySide) {
            EXPECT_EQ(label.width(), ui::FormField::labelWidth) << c.width;
            EXPECT_EQ(content.left(), ui::FormField::labelWidth + ui::FormField::spacing) << c.width;
            EXPECT_EQ(content.right(), row->width() - 1) << "the control takes the remaining width";
            EXPECT_TRUE(row->label()->alignment() & Qt::AlignRight);
        } else {
            EXPECT_EQ(content.left(), 0) << c.width;
            EXPECT_GT(content.top(), label.bottom()) << "the label stands above the control";
            EXPECT_LE(content.width(), row->width());
        }
        EXPECT_GE(row->height(), row->heightForWidth(row->width())) << "the row gets the height it asks for";
    }
}

TEST_F(FormBlocksTest, HintsAndAccessibilityOfTheBlocks) {
    // A hint is the row's tooltip and the control's description; without
    // one there is neither, and an empty hint still counts as given.
    auto* hinted = new ui::FormField("Username", QString("Usually your <b>email</b> address"), new QLineEdit);
    auto* bare = new ui::FormField("Port", std::nullopt, new QLineEdit);
    auto* empty = new ui::FormField("Server", QString(), new QLineEdit);
    EXPECT_TRUE(hinted->toolTip().contains("&lt;b&gt;email&lt;/b&gt;")) << "the hint is shown as written";
    EXPECT_EQ(hinted->content()->accessibleDescription(), "Usually your <b>email</b> address");
    EXPECT_TRUE(bare->toolTip().isEmpty());
    EXPECT_TRUE(bare->content()->accessibleDescription().isEmpty());
    EXPECT_FALSE(bare->hint().has_value());
    EXPECT_TRUE(empty->hint().has_value());
    hinted->setHint(std::nullopt);
    EXPECT_TRUE(hinted->toolTip().isEmpty());
    EXPECT_TRUE(hinted->content()->accessibleDescription().isEmpty());

    // The label is not read on its own; the section title is a heading; a
    // summary row is one element holding both texts.
    EXPECT_TRUE(accessible(bare->label())->state().invisible);
    ui::FormSection section("Your Information");
    EXPECT_EQ(accessible(section.titleLabel())->role(), QAccessible::Heading);
    EXPECT_EQ(accessible(section.titleLabel())->text(QAccessible::Name), "Your Information");
    ui::SummaryRow row("IMAP", "imap.example.org:993");
    EXPECT_EQ(accessible(&row)->childCount(), 0);
    EXPECT_EQ(accessible(&row)->text(QAccessible::Name), "IMAP: imap.example.org:993");
    delete hinted;
    delete bare;
    delete empty;
}

TEST_F(FormBlocksTest, CalloutTonesHaveTheirOwnSymbolAndColourAndWrapWithTheIconOnTop) {
    const auto shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    struct Case {
        InlineStatusCallout::Tone tone;
        const char* symbol;
        int hue;
    };
    const Case cases[]{{InlineStatusCallout::Tone::info, "info.circle", 212},
                       {InlineStatusCallout::Tone::warning, "exclamationmark.triangle", 30},
                       {InlineStatusCallout::Tone::error, "xmark.octagon", 0}};
    for (const bool dark : {false, true}) {
        QWidget column;
        if (dark) ui::applyColourScheme(column, ui::ColourScheme::dark);
        auto* layout = new QVBoxLayout(&column);
        std::vector<InlineStatusCallout*> callouts;
        for (const auto& c : cases) {
            auto* callout = new InlineStatusCallout(
                c.tone, "Google OAuth2 is not configured in this build yet. Choose another provider or use a "
                        "password for now. <b>Not bold</b>");
            layout->addWidget(callout);
            callouts.push_back(callout);
        }
        column.resize(320, 400);
        column.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            auto* callout = callouts[i];
            EXPECT_EQ(InlineStatusCallout::symbolName(cases[i].tone), cases[i].symbol);
            const auto colour = callout->toneColour();
            EXPECT_NEAR(colour.hslHue(), cases[i].hue, 2) << cases[i].symbol;
            EXPECT_EQ(colour.lightness() > 128, dark) << "lighter on a dark window";
            EXPECT_EQ(callout->backgroundColour().rgb(), colour.rgb()) << "the tint is the tone's own colour";
            EXPECT_NEAR(callout->backgroundColour().alphaF(), 0.12, 0.005);
            // Painted: a pixel inside the box is the window mixed with the tint.
            const auto picture = callout->grab().toImage();
            const QColor inside(picture.pixel(picture.width() - 4, picture.height() / 2));
            const auto window = callout->palette().color(QPalette::Window);
            EXPECT_NE(inside.rgb(), window.rgb()) << cases[i].symbol;
            // Several lines, the text as written, the icon at the top.
            auto* text = callout->findChildren<QLabel*>().value(1);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->textFormat(), Qt::PlainText);
            EXPECT_GT(text->height(), 2 * QFontMetrics(text->font()).height());
            auto* icon = callout->findChildren<QLabel*>().value(0);
            EXPECT_LE(icon->y(), text->y() + 2);
        }
        EXPECT_TRUE(column.grab().save(
            QString::fromStdString((shots / (dark ? "callouts-dark.png" : "callouts.png")).string())));
    }
}

} // namespace
