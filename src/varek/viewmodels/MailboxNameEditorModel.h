#pragma once
// The sheet that asks for a mailbox name (new mailbox, new subfolder,
// rename). It trims the name, checks it as a mailbox name at its level before
// anything reaches the server, runs its action once at a time, shows the
// action's failure in its own words and closes when the action succeeds.

#include "varek/foundation/Task.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace varek::viewmodels {

struct MailboxEditorRequest {
    struct Create {
        model::EmailAccount account;
        std::optional<model::Mailbox> parent;
    };
    struct Rename {
        model::Mailbox mailbox;
    };

    explicit MailboxEditorRequest(std::variant<Create, Rename> kind) : kind(std::move(kind)) {}

    store::Uuid id = store::Uuid::random();
    std::variant<Create, Rename> kind;

    std::string title() const;
    std::string initialName() const;
    std::string actionTitle() const;
    // The hierarchy delimiter of the level the name goes to: the parent's,
    // the renamed mailbox's, or the account's top level (its first mailbox
    // that has one).
    std::string delimiter() const;
};

class MailboxNameEditorModel {
public:
    using Action = std::function<asio::awaitable<void>(std::string trimmedName)>;

    MailboxNameEditorModel(std::string title, std::string initialName, std::string actionTitle, std::string delimiter,
                           Action action, asio::any_io_executor mainExecutor);
    ~MailboxNameEditorModel();

    const std::string& title() const { return title_; }
    const std::string& actionTitle() const { return actionTitle_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    std::string trimmedName() const;
    bool canSubmit() const { return !trimmedName().empty() && !isWorking_; }
    bool isWorking() const { return isWorking_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    // Called on every change of the state above; `dismiss` once the action
    // succeeded.
    std::function<void()> onChange;
    std::function<void()> dismiss;

    // Return and the confirming button. Does nothing while working or with
    // an empty name; a name the server must not see fails here.
    void submit();

private:
    void finish(std::exception_ptr error);

    std::string title_;
    std::string actionTitle_;
    std::string delimiter_;
    Action action_;
    asio::any_io_executor mainExecutor_;
    std::string name_;
    bool isWorking_ = false;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
