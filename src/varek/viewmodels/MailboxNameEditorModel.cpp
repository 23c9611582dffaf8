#include "varek/viewmodels/MailboxNameEditorModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/services/mailboxes/MailboxNameValidation.h"
#include "varek/viewmodels/ErrorDescription.h"

namespace varek::viewmodels {

using foundation::Localization;

std::string MailboxEditorRequest::title() const {
    if (const auto* create = std::get_if<Create>(&kind)) {
        return create->parent ? Localization::text("mailbox.editor.new_subfolder.title", "New Subfolder")
                              : Localization::text("mailbox.editor.new.title", "New Mailbox");
    }
    return Localization::text("mailbox.editor.rename.title", "Rename Mailbox");
}

std::string MailboxEditorRequest::initialName() const {
    if (const auto* rename = std::get_if<Rename>(&kind)) {
        const auto& mailbox = rename->mailbox;
        return model::MailboxHierarchy::leafDisplayName(mailbox.path(), mailbox.delimiter(), mailbox.name());
    }
    return {};
}

std::string MailboxEditorRequest::actionTitle() const {
    return std::holds_alternative<Create>(kind) ? Localization::text("mailbox.editor.create", "Create")
                                                : Localization::text("mailbox.editor.rename", "Rename");
}

std::string MailboxEditorRequest::delimiter() const {
    if (const auto* rename = std::get_if<Rename>(&kind)) return rename->mailbox.delimiter();
    const auto& create = std::get<Create>(kind);
    if (create.parent) return create.parent->delimiter();
    for (const auto& mailbox : create.account.mailboxes())
        if (mailbox.isLive() && !mailbox.delimiter().empty()) return mailbox.delimiter();
    return {};
}

MailboxNameEditorModel::MailboxNameEditorModel(std::string title, std::string initialName, std::string actionTitle,
                                               std::string delimiter, Action action, asio::any_io_executor mainExecutor)
    : title_(std::move(title)), actionTitle_(std::move(actionTitle)), delimiter_(std::move(delimiter)),
      action_(std::move(action)), mainExecutor_(std::move(mainExecutor)), name_(std::move(initialName)) {}

MailboxNameEditorModel::~MailboxNameEditorModel() { *alive_ = false; }

std::string MailboxNameEditorModel::trimmedName() const { return foundation::trimmingWhitespaceAndNewlines(name_); }

void MailboxNameEditorModel::submit() {
    const auto trimmed = trimmedName();
    if (trimmed.empty() || isWorking_) return;
    try {
        services::validatedMailboxName(trimmed, delimiter_);
    } catch (...) {
        errorMessage_ = errorDescription(std::current_exception());
        if (onChange) onChange();
        return;
    }
    isWorking_ = true;
    errorMessage_.reset();
    if (onChange) onChange();
    foundation::spawnTask(mainExecutor_,
                          [](Action action, std::string name, std::shared_ptr<bool> alive,
                             MailboxNameEditorModel* self) -> asio::awaitable<void> {
                              std::exception_ptr error;
                              try {
                                  co_await action(std::move(name));
                              } catch (...) {
                                  error = std::current_exception();
                              }
                              if (*alive) self->finish(error);
                          }(action_, trimmed, alive_, this));
}

void MailboxNameEditorModel::finish(std::exception_ptr error) {
    if (!error) {
        // Stays working: the sheet is going away.
        if (dismiss) dismiss();
        return;
    }
    errorMessage_ = errorDescription(error);
    isWorking_ = false;
    if (onChange) onChange();
}

} // namespace varek::viewmodels
