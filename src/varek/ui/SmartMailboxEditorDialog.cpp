#include "varek/ui/SmartMailboxEditorDialog.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/viewmodels/SmartMailboxEditorModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

using foundation::Localization;
using model::RuleField;
using model::RuleOperation;

QString editorText(const char* english) { return QString::fromStdString(Localization::text(english, english)); }

constexpr RuleField fields[] = {RuleField::from,         RuleField::fromName,  RuleField::to,
                                RuleField::cc,           RuleField::subject,   RuleField::body,
                                RuleField::anyRecipient, RuleField::date,      RuleField::hasAttachment,
                                RuleField::isRead,       RuleField::isFlagged, RuleField::isSnoozed};
constexpr RuleOperation operations[] = {
    RuleOperation::contains,    RuleOperation::notContains, RuleOperation::equals,  RuleOperation::notEquals,
    RuleOperation::startsWith,  RuleOperation::endsWith,    RuleOperation::isEmpty, RuleOperation::isNotEmpty,
    RuleOperation::greaterThan, RuleOperation::lessThan,    RuleOperation::within};

} // namespace

SmartMailboxEditorDialog::SmartMailboxEditorDialog(std::unique_ptr<viewmodels::SmartMailboxEditorModel> model,
                                                   QWidget* parent)
    : QDialog(parent), model_(std::move(model)), name_(new QLineEdit), match_(new QComboBox), conditions_(new QWidget),
      conditionsLayout_(new QVBoxLayout(conditions_)), options_(new QGroupBox(editorText("Search Options"))),
      includeTrash_(new QCheckBox(editorText("Include Trash"))), includeSent_(new QCheckBox(editorText("Include Sent"))),
      validation_(new QLabel) {
    setObjectName("smartMailboxEditor");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(model_->isNew() ? editorText("New Smart Mailbox") : editorText("Edit Smart Mailbox…").chopped(1));
    setMinimumSize(600, 340);
    resize(640, 400);

    auto* form = new QFormLayout;
    name_->setObjectName("smartMailboxName");
    name_->setPlaceholderText(editorText("Smart Mailbox"));
    name_->setMaximumWidth(360);
    name_->setText(QString::fromStdString(model_->name));
    name_->setAccessibleName(editorText("Smart Mailbox Name"));
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& value) {
        model_->name = value.toStdString();
        refreshValidation();
    });
    form->addRow(editorText("Smart Mailbox Name"), name_);

    match_->setAccessibleName(editorText("Match"));
    match_->addItem(editorText("All Conditions"), "and");
    match_->addItem(editorText("Any Condition"), "or");
    // An operator that is neither shows no choice and is kept unless picked.
    match_->setCurrentIndex(match_->findData(QString::fromStdString(model_->ruleOperator)));
    match_->setFixedWidth(150);
    connect(match_, &QComboBox::activated, this,
            [this](int index) { model_->ruleOperator = match_->itemData(index).toString().toStdString(); });
    form->addRow(editorText("Match"), match_);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(conditions_);
    scroll->setMinimumHeight(72);
    scroll->setMaximumHeight(300);

    options_->setCheckable(false);
    auto* optionsLayout = new QVBoxLayout(options_);
    auto* disclose = new QToolButton;
    disclose->setText(editorText("Search Options"));
    disclose->setCheckable(true);
    disclose->setChecked(model_->showsSearchOptions);
    disclose->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclose->setArrowType(model_->showsSearchOptions ? Qt::DownArrow : Qt::RightArrow);
    includeTrash_->setChecked(model_->includeTrash);
    includeSent_->setChecked(model_->includeSent);
    optionsLayout->addWidget(includeTrash_);
    optionsLayout->addWidget(includeSent_);
    options_->setTitle({});
    options_->setVisible(model_->showsSearchOptions);
    connect(disclose, &QToolButton::toggled, this, [this, disclose](bool open) {
        model_->showsSearchOptions = open;
        disclose->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        options_->setVisible(open);
    });
    connect(includeTrash_, &QCheckBox::toggled, this, [this](bool on) { model_->includeTrash = on; });
    connect(includeSent_, &QCheckBox::toggled, this, [this](bool on) { model_->includeSent = on; });

    validation_->setObjectName("smartMailboxValidation");
    validation_->setTextFormat(Qt::PlainText);
    validation_->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, &SmartMailboxEditorDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addLayout(form);
    layout->addWidget(scroll, 1);
    layout->addWidget(disclose);
    layout->addWidget(options_);
    layout->addWidget(validation_);
    layout->addWidget(buttons);

    rebuildConditions();
    if (model_->isNew()) name_->setFocus();
}

SmartMailboxEditorDialog::~SmartMailboxEditorDialog() = default;

void SmartMailboxEditorDialog::rebuildConditions() {
    while (auto* item = conditionsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto colour = palette().color(QPalette::ButtonText);
    for (const auto& rule : model_->rules) {
        auto* row = new QWidget;
        row->setObjectName("condition");
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 4, 0);
        auto* field = new QComboBox;
        field->setAccessibleName(editorText("Field"));
        field->setFixedWidth(140);
        for (const auto f : fields)
            field->addItem(QString::fromStdString(model::displayName(f)), static_cast<int>(f));
        field->setCurrentIndex(field->findData(static_cast<int>(rule.field)));
        auto* operation = new QComboBox;
        operation->setAccessibleName(editorText("Operation"));
        operation->setFixedWidth(170);
        for (const auto o : operations)
            operation->addItem(QString::fromStdString(model::displayName(o)), static_cast<int>(o));
        operation->setCurrentIndex(operation->findData(static_cast<int>(rule.operation)));
        auto* value = new QLineEdit(QString::fromStdString(rule.value));
        value->setPlaceholderText(editorText("Value"));
        value->setAccessibleName(editorText("Value"));
        const auto id = rule.id;
        const auto update = [this, id, field, operation, value] {
            model::SmartFolderRule changed{id, static_cast<RuleField>(field->currentData().toInt()),
                                           static_cast<RuleOperation>(operation->currentData().toInt()),
                                           value->text().toStdString()};
            model_->updateCondition(changed);
            refreshValidation();
        };
        connect(field, &QComboBox::activated, this, update);
        connect(operation, &QComboBox::activated, this, update);
        connect(value, &QLineEdit::textEdited, this, update);
        rowLayout->addWidget(field);
        rowLayout->addWidget(operation);
        rowLayout->addWidget(value, 1);
        if (model_->canRemoveConditions()) {
            auto* remove = new QToolButton;
            remove->setIcon(symbolIcon("minus.circle", colour));
            remove->setToolTip(editorText("Remove condition"));
            remove->setAccessibleName(editorText("Remove condition"));
            remove->setAutoRaise(true);
            connect(remove, &QToolButton::clicked, this, [this, id] {
                model_->removeCondition(id);
                QMetaObject::invokeMethod(
                    this, [this] { rebuildConditions(); }, Qt::QueuedConnection);
            });
            rowLayout->addWidget(remove);
        }
        auto* add = new QToolButton;
        add->setIcon(symbolIcon("plus.circle", colour));
        add->setToolTip(editorText("Add condition"));
        add->setAccessibleName(editorText("Add condition"));
        add->setAutoRaise(true);
        connect(add, &QToolButton::clicked, this, [this, id] {
            model_->addCondition(id);
            QMetaObject::invokeMethod(
                this, [this] { rebuildConditions(); }, Qt::QueuedConnection);
        });
        rowLayout->addWidget(add);
        conditionsLayout_->addWidget(row);
    }
    conditionsLayout_->addStretch();
    refreshValidation();
}

void SmartMailboxEditorDialog::refreshValidation() {
    const auto message = model_->validationMessage();
    validation_->setVisible(message.has_value());
    validation_->setText(QString::fromStdString(message.value_or("")));
    validation_->setAccessibleName(QString::fromStdString(
        Localization::format("Smart mailbox error: %@", "Smart mailbox error: %@", {message.value_or("")})));
    ok_->setEnabled(!message);
}

void SmartMailboxEditorDialog::accept() {
    if (model_->validationMessage()) return;
    if (model_->save()) {
        QDialog::accept();
        return;
    }
    QMessageBox alert(QMessageBox::Warning, editorText("Unable to Save Smart Mailbox"),
                      QString::fromStdString(model_->saveErrorMessage.value_or(
                          Localization::text("common.try_again", "Please try again."))),
                      QMessageBox::Ok, this);
    alert.setTextFormat(Qt::PlainText);
    alert.exec();
    model_->saveErrorMessage.reset();
}

} // namespace varek::ui
