#include "varek/ui/DatabaseErrorView.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/SymbolIcons.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

QString errorText(const std::string& english) {
    return QString::fromStdString(foundation::Localization::text(english, english));
}

QLabel* plainLabel(const QString& content) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

DatabaseErrorView::DatabaseErrorView(viewmodels::DatabaseErrorModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("databaseError");
    setMinimumSize(360, 300);

    auto* column = new QWidget;
    column->setMaximumWidth(640);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(28, 28, 28, 28);
    columnLayout->setSpacing(20);

    const int iconSize = QFontMetrics(font()).height() * 60 / 16;
    auto* icon = new QLabel;
    const auto red = QColor::fromHsl(0, 170, palette().color(QPalette::Window).lightness() < 128 ? 165 : 105);
    icon->setPixmap(symbolIcon("exclamationmark.triangle.fill", red).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignHCenter);
    columnLayout->addWidget(icon);

    auto* title = plainLabel(QString::fromStdString(viewmodels::DatabaseErrorModel::title()));
    auto titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    columnLayout->addWidget(title);

    auto* message = plainLabel(QString::fromStdString(viewmodels::DatabaseErrorModel::message()));
    message->setAlignment(Qt::AlignHCenter);
    message->setForegroundRole(QPalette::PlaceholderText);
    columnLayout->addWidget(message);

    if (model_.errorDescription) {
        auto* details = new QGroupBox(errorText("Technical Details"));
        auto* detailsLayout = new QVBoxLayout(details);
        auto* description = plainLabel(QString::fromStdString(*model_.errorDescription));
        description->setObjectName("technicalDetails");
        description->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        description->setAccessibleName(QString::fromStdString(model_.technicalDetailsAccessibleName()));
        detailsLayout->addWidget(description);
        columnLayout->addWidget(details);
    }
    columnLayout->addStretch();

    auto* centred = new QWidget;
    auto* centredLayout = new QHBoxLayout(centred);
    centredLayout->addStretch();
    centredLayout->addWidget(column, 1);
    centredLayout->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(centred);

    auto* copy = new QPushButton(errorText("Copy Details"));
    copy->setObjectName("copyDetails");
    copy->setAccessibleDescription(errorText("Copies the technical database error to the clipboard"));
    auto* quit = new QPushButton(errorText("Quit Varek"));
    quit->setObjectName("quitVarek");
    quit->setDefault(true);
    quit->setAccessibleDescription(errorText("Quits Varek without changing the database"));
    connect(copy, &QPushButton::clicked, this, &DatabaseErrorView::copyDetails);
    connect(quit, &QPushButton::clicked, qApp, &QApplication::quit, Qt::QueuedConnection);

    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 16, 16, 16);
    barLayout->setSpacing(16);
    barLayout->addStretch();
    barLayout->addWidget(copy);
    barLayout->addWidget(quit);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider);
    layout->addWidget(bar);
}

void DatabaseErrorView::copyDetails() {
    auto* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(model_.copiedText()));
}

} // namespace varek::ui
