// The message list's rows painted by the delegate over a plain item model:
// both densities, a thread with its messages, the badge of each stored
// crypto state, light and dark; mail text drawn as the characters it holds.
#include "varek/ui/MessageRowDelegate.h"

#include "varek/model/threading/MessageThread.h"
#include "varek/ui/ColourScheme.h"
#include "varek/ui/PlainText.h"

#include "../viewmodels/MessageRowFixture.h"
#include "QtTestApplication.h"

#include <QHelpEvent>
#include <QListView>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include <filesystem>

namespace {

using namespace varek;
using model::Message;
using model::MessageListDensity;
using viewmodels::MessageRowPresentation;

namespace fs = std::filesystem;

void saveRowsShot(QWidget& widget, const std::string& name) {
    const auto shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((shots / name).string()))) << name;
}

std::string fixedDate(store::Date) { return "10:42"; }

// A paint device that keeps the text it is asked to draw, as drawn.
class TextRecorder : public QPaintDevice {
public:
    QStringList texts;

    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return 600;
        case PdmHeight: return 200;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 1;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder& owner) : QPaintEngine(QPaintEngine::AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { owner_.texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder& owner_;
    };
    mutable Engine engine_{*this};
};

class MessageRowDelegateTest : public viewmodels::testing::MessageRowFixture {
protected:
    Message message(const std::string& from, const std::string& subject, const std::string& snippet) {
        Message row = MessageRowFixture::message(from, subject);
        row.setSnippet(snippet);
        return row;
    }
    // A signed PGP message with this stored result, optionally encrypted.
    Message secured(const char* result, bool encrypted, bool decrypted) {
        Message row = message(result ? result : "no result", encrypted ? "Encrypted" : "Signed only",
                              decrypted ? "Decrypted body" : "Body");
        row.setIsSigned(true);
        setRaw(row, store::keys::message::signatureProtocolRaw, std::string("pgp"));
        setRaw(row, store::keys::message::signatureResultRaw,
               result ? std::optional<std::string>(result) : std::nullopt);
        if (encrypted) {
            row.setIsEncrypted(true);
            setRaw(row, store::keys::message::encryptionProtocolRaw, std::string("pgp"));
            if (decrypted) row.memory().decryptedBody = "clear";
        }
        return row;
    }

    static QStandardItem* item(const MessageRowPresentation& row) {
        auto* item = new QStandardItem;
        for (int role : {int(ui::MessageRowPresentationRole), int(Qt::DisplayRole), int(Qt::AccessibleTextRole),
                         int(Qt::AccessibleDescriptionRole)}) {
            item->setData(ui::messageRowData(row, role), role);
        }
        item->setEditable(false);
        return item;
    }
    MessageRowPresentation present(const Message& row, MessageListDensity density) {
        return MessageRowPresentation::forMessage(row, density, fixedDate);
    }

    // A flat list of the sample rows: unread, flagged, attachments, a
    // draft, an encrypted one and an empty subject.
    void fillSampleRows(QStandardItemModel& items, MessageListDensity density) {
        Message unread = message("Ann Example", "Quarterly figures",
                                 "Here are the numbers you asked for last week, "
                                 "with the totals for every region and the notes.");
        unread.setIsRead(false);
        unread.setHasAttachments(true);
        Message flagged = message("Bob", "Lunch on Friday?", "Shall we try the new place by the river?");
        flagged.setIsFlagged(true);
        Message secret = message("Carol", "Keys", "");
        secret.setIsEncrypted(true);
        secret.setIsSigned(true);
        setRaw(secret, store::keys::message::encryptionProtocolRaw, std::string("smime"));
        const auto drafts = makeMailbox(*account_, "Drafts", "drafts");
        Message draft = message("Me", "Plan", "Draft text");
        draft.setMailbox(drafts);
        draft.setIsDraft(true);
        Message blank = message("dave@example.com", "", "No subject at all");
        for (const Message& row : {unread, flagged, secret, draft, blank})
            items.appendRow(item(present(row, density)));
    }

    ui::testing::QtTestApplication app_;
};

TEST_F(MessageRowDelegateTest, RowsOfBothDensitiesInLightAndDark) {
    int heights[2] = {};
    for (const auto density : model::allMessageListDensities) {
        for (const bool dark : {false, true}) {
            QStandardItemModel items;
            fillSampleRows(items, density);
            QListView list;
            if (dark) ui::applyColourScheme(list, ui::ColourScheme::dark);
            list.setItemDelegate(new ui::MessageRowDelegate(&list));
            list.setModel(&items);
            list.setUniformItemSizes(true);
            list.resize(420, 480);
            list.selectionModel()->select(items.index(1, 0), QItemSelectionModel::Select);
            list.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
            const int height = list.visualRect(items.index(0, 0)).height();
            QStyleOptionViewItem option;
            option.initFrom(&list);
            option.widget = &list;
            EXPECT_EQ(height, ui::MessageRowDelegate::rowHeight(option, density));
            heights[static_cast<int>(density)] = height;
            EXPECT_EQ(list.visualRect(items.index(0, 0)).width(), list.viewport()->width()) << "rows span the view";
            EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
            const auto picture = list.viewport()->grab().toImage();
            EXPECT_GT(ui::testing::distinctColours(picture, 2), 20) << "rows are painted";
            saveRowsShot(list, std::string("message-rows-") + std::string(model::rawValue(density)) +
                                   (dark ? "-dark.png" : ".png"));
            if (!dark) {
                // A screen at twice the scale: text and symbols drawn at its resolution.
                QImage sharp(list.size() * 2, QImage::Format_ARGB32);
                sharp.setDevicePixelRatio(2);
                sharp.fill(Qt::transparent);
                list.render(&sharp);
                const auto name = "message-rows-" + std::string(model::rawValue(density)) + "@2x.png";
                EXPECT_TRUE(
                    sharp.save(QString::fromStdString((fs::path(VAREK_BINARY_DIR) / "screenshots" / name).string())));
            }
        }
    }
    EXPECT_EQ(heights[0] - heights[1], 8) << "compact takes 4 px off above and below";
}

TEST_F(MessageRowDelegateTest, ThreadRowOverItsMessagesInATree) {
    Message first = message("Ann", "Trip to the coast", "Who is coming along?");
    first.setDate(store::now() - std::chrono::hours(3));
    Message second = message("Bob", "Re: Trip to the coast", "Count me in, I'll bring the tent.");
    second.setIsRead(false);
    Message third = message("Ann", "Re: Trip to the coast", "Great, see you there.");
    third.setDate(store::now() - std::chrono::hours(1));
    model::MessageThread thread{"t", {first, third, second}, 1, second, "Trip to the coast", {}, 2, true, true};
    for (const bool dark : {false, true}) {
        QStandardItemModel items;
        auto* parent = item(MessageRowPresentation::forThread(thread, MessageListDensity::comfortable, fixedDate));
        for (const Message& row : thread.messages)
            parent->appendRow(item(present(row, MessageListDensity::compact)));
        items.appendRow(parent);
        items.appendRow(
            item(present(message("Eve", "Single", "A message outside the thread"), MessageListDensity::comfortable)));
        QTreeView tree;
        if (dark) ui::applyColourScheme(tree, ui::ColourScheme::dark);
        tree.setHeaderHidden(true);
        tree.setItemDelegate(new ui::MessageRowDelegate(&tree));
        tree.setModel(&items);
        tree.expandAll();
        tree.resize(440, 420);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        EXPECT_EQ(items.index(0, 0).data(Qt::AccessibleTextRole).toString(),
                  "Unread, Trip to the coast, Bob, 10:42, Has attachments, Flagged");
        EXPECT_EQ(items.index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), "Open thread");
        saveRowsShot(tree, dark ? "message-thread-dark.png" : "message-thread.png");
    }
}

TEST_F(MessageRowDelegateTest, BadgeOfEachStoredCryptoStateWithItsTooltip) {
    struct Case {
        const char* result;
        bool encrypted;
        bool decrypted;
    };
    const Case cases[]{{"notSigned", false, false},
                       {"notChecked", false, false},
                       {"valid", false, false},
                       {"validUnknownKey", false, false},
                       {"validUntrusted", false, false},
                       {"validExpiredKey", false, false},
                       {"validRevokedKey", false, false},
                       {"validIdentityMismatch", false, false},
                       {"invalid", false, false},
                       {"error", false, false},
                       {nullptr, false, false},
                       {"valid", true, false},
                       {"valid", true, true}};
    for (const bool dark : {false, true}) {
        QStandardItemModel items;
        std::vector<MessageRowPresentation> rows;
        for (const auto& c : cases) {
            rows.push_back(present(secured(c.result, c.encrypted, c.decrypted), MessageListDensity::compact));
            items.appendRow(item(rows.back()));
        }
        QListView list;
        if (dark) ui::applyColourScheme(list, ui::ColourScheme::dark);
        auto* delegate = new ui::MessageRowDelegate(&list);
        list.setItemDelegate(delegate);
        list.setModel(&items);
        list.resize(420, 1100);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        saveRowsShot(list, dark ? "message-security-badges-dark.png" : "message-security-badges.png");
        if (dark) continue;

        // Hovering along the title line finds each badge's own tooltip.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto index = items.index(static_cast<int>(i), 0);
            const QRect rect = list.visualRect(index);
            QStyleOptionViewItem option;
            option.initFrom(&list);
            option.widget = &list;
            option.rect = rect;
            QStringList found;
            const int y = rect.top() + 4 + QFontMetrics(list.font()).height() / 2;
            for (int x = rect.right(); x > rect.left() + rect.width() / 2; --x) {
                QHelpEvent event(QEvent::ToolTip, QPoint(x, y), list.viewport()->mapToGlobal(QPoint(x, y)));
                QToolTip::hideText();
                if (delegate->helpEvent(&event, &list, option, index) && QToolTip::isVisible() &&
                    !found.contains(QToolTip::text())) {
                    found.prepend(QToolTip::text());
                }
            }
            QStringList expected;
            for (const auto& badge : rows[i].security->badges)
                expected << ui::plainToolTip(QString::fromStdString(badge.toolTip));
            EXPECT_EQ(found, expected) << (cases[i].result ? cases[i].result : "(none)");
        }
        QToolTip::hideText();
    }
}

TEST_F(MessageRowDelegateTest, MarkupInMailIsDrawnAsTheCharactersItHolds) {
    Message row = message("<i>Mallory</i> &amp;", "<b>bold</b>", "<a href=\"x\">link</a> & more");
    QListView list;
    ui::MessageRowDelegate delegate;
    QStandardItemModel items;
    items.appendRow(item(present(row, MessageListDensity::comfortable)));
    list.setModel(&items);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.widget = &list;
    option.rect = QRect(0, 0, 600, ui::MessageRowDelegate::rowHeight(option, MessageListDensity::comfortable));
    TextRecorder recorder;
    {
        QPainter painter(&recorder);
        delegate.paint(&painter, option, items.index(0, 0));
    }
    EXPECT_TRUE(recorder.texts.contains("<b>bold</b>")) << recorder.texts.join(" | ").toStdString();
    EXPECT_TRUE(recorder.texts.contains("<i>Mallory</i> &amp;")) << recorder.texts.join(" | ").toStdString();
    EXPECT_TRUE(recorder.texts.contains("<a href=\"x\">link</a> & more")) << recorder.texts.join(" | ").toStdString();

    // A subject longer than its room is cut short with an ellipsis.
    row.setSubject(std::string(400, 'w'));
    items.setItem(0, item(present(row, MessageListDensity::comfortable)));
    recorder.texts.clear();
    {
        QPainter painter(&recorder);
        delegate.paint(&painter, option, items.index(0, 0));
    }
    bool elided = false;
    for (const auto& text : recorder.texts)
        elided = elided || (text.startsWith("www") && text.endsWith(QChar(0x2026)));
    EXPECT_TRUE(elided) << recorder.texts.join(" | ").toStdString();
}

TEST_F(MessageRowDelegateTest, UnreadDotTakesTheSelectionColourOfTheWindowState) {
    Message row = message("Ann", "Hi", "Body");
    row.setIsRead(false);
    QStandardItemModel items;
    items.appendRow(item(present(row, MessageListDensity::comfortable)));
    QListView list;
    QPalette palette = list.palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(10, 90, 200));
    palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(250, 250, 250));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(200, 200, 200));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, QColor(20, 20, 20));
    ui::MessageRowDelegate delegate;
    struct Case {
        QStyle::State state;
        QColor dot;
    };
    const Case cases[]{{QStyle::State_Enabled | QStyle::State_Active, QColor(10, 90, 200)},
                       {QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected, QColor(250, 250, 250)},
                       {QStyle::State_Enabled | QStyle::State_Selected, QColor(20, 20, 20)}};
    for (const auto& c : cases) {
        QStyleOptionViewItem option;
        option.initFrom(&list);
        option.widget = &list;
        option.palette = palette;
        option.state = c.state;
        option.rect = QRect(0, 0, 400, ui::MessageRowDelegate::rowHeight(option, MessageListDensity::comfortable));
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            delegate.paint(&painter, option, items.index(0, 0));
        }
        // The dot's centre: 10 px in, 8 px inset plus 6 px down, 6 px wide.
        EXPECT_EQ(QColor(image.pixel(13, 17)).rgb(), c.dot.rgb()) << int(c.state);
    }
}

TEST_F(MessageRowDelegateTest, DimmedSymbolsKeepTheirDimming) {
    Message row = message("Ann", "Hi", "Body");
    row.setHasAttachments(true);
    QStandardItemModel items;
    const auto noDate = [](store::Date) { return std::string(); };
    items.appendRow(item(MessageRowPresentation::forMessage(row, MessageListDensity::comfortable, noDate)));
    QListView list;
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    ui::MessageRowDelegate delegate;
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.widget = &list;
    option.palette = palette;
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    option.rect = QRect(0, 0, 400, ui::MessageRowDelegate::rowHeight(option, MessageListDensity::comfortable));
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, items.index(0, 0));
    }
    // The paperclip at the trailing end of the title line, in the
    // half-transparent secondary colour: grey on white, never black.
    int darkest = 255;
    for (int y = 0; y < 30; ++y) {
        for (int x = 300; x < 400; ++x)
            darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
    }
    EXPECT_LT(darkest, 230) << "the paperclip is drawn";
    EXPECT_GT(darkest, 90) << "and dimmed";
}

} // namespace
