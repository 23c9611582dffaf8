#include "varek/ui/MailboxNameEditorSheet.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/SymbolIcons.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace varek::ui {

using foundation::Localization;

MailboxNameEditorSheet::MailboxNameEditorSheet(std::unique_ptr<viewmodels::MailboxNameEditorModel> model,
                                               QWidget* parent)
    : QDialog(parent), model_(std::move(model)), field_(new QLineEdit), error_(new QLabel) {
    setObjectName("mailboxNameEditor");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(model_->title()));
    setFixedWidth(420);

    auto* form = new QFormLayout;
    field_->setObjectName("mailboxName");
    field_->setText(QString::fromStdString(model_->name()));
    const auto label = QString::fromStdString(Localization::text("mailbox.editor.name", "Mailbox name"));
    field_->setAccessibleName(label);
    form->addRow(label, field_);

    error_->setObjectName("mailboxNameError");
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    auto palette = error_->palette();
    palette.setColor(QPalette::WindowText,
                     QColor::fromHsl(0, 170, palette.color(QPalette::Window).lightness() < 128 ? 165 : 105));
    error_->setPalette(palette);

    auto* buttons = new QDialogButtonBox;
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    confirm_ = buttons->addButton(QString::fromStdString(model_->actionTitle()), QDialogButtonBox::AcceptRole);
    confirm_->setObjectName("confirmButton");
    confirm_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { model_->submit(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_->submit(); });
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_->setName(text.toStdString());
        refresh();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addStretch();
    layout->addWidget(buttons);

    model_->onChange = [this] { refresh(); };
    model_->dismiss = [this] { accept(); };
    refresh();
    field_->setFocus();
}

MailboxNameEditorSheet::~MailboxNameEditorSheet() {
    model_->onChange = nullptr;
    model_->dismiss = nullptr;
}

void MailboxNameEditorSheet::reject() {
    // No closing while the server works on the name.
    if (!model_->isWorking()) QDialog::reject();
}

void MailboxNameEditorSheet::refresh() {
    const bool working = model_->isWorking();
    field_->setEnabled(!working);
    cancel_->setEnabled(!working);
    confirm_->setEnabled(model_->canSubmit());
    const auto& error = model_->errorMessage();
    error_->setVisible(error.has_value());
    error_->setText(QString::fromStdString(error.value_or("")));
    setFixedHeight(error ? 220 : 170);
    if (error && !working) field_->setFocus();
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_MailboxNameEditorSheet.cpp"
