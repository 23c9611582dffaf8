#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::smtp {

// The SMTP client's error. Only the cases with a message text are modelled
// here; the submission checks raise sendFailed, authenticationFailed and
// invalidEmailAddress.
class SMTPError : public std::runtime_error {
public:
    enum class Case {
        connectionFailed, invalidResponse, sendFailed, authenticationFailed, commandFailed, invalidEmailAddress,
        tlsFailed,
    };

    SMTPError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Case kind() const { return kind_; }

private:
    Case kind_;
};

} // namespace ostrel::smtp
