#pragma once
// Why the sidebar's create, rename or delete of a mailbox was refused. Every
// case is found before anything is sent to the server.
#include <stdexcept>
#include <string>

namespace varek::services {

class MailboxLifecycleError : public std::runtime_error {
public:
    enum class Case { invalidName, duplicateName, protectedMailbox, unavailable };

    explicit MailboxLifecycleError(Case kind);
    Case kind() const { return kind_; }

    static std::string description(Case kind);

    friend bool operator==(const MailboxLifecycleError& a, const MailboxLifecycleError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

} // namespace varek::services
