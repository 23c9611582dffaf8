#pragma once
// The application error that reaches the user with a title, a message, a
// reason and a recovery hint. Services keep errors of their own for failures
// the user never sees; this is the shared one.

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace varek::foundation {

class VarekError : public std::exception {
public:
    // The coarse area of a failure. The creator picks it; a code carries no
    // fixed domain.
    enum class Domain { network, authentication, crypto, keyManagement, imap, smtp, configuration, system };

    enum class Code {
        connectionFailed,
        connectionRefused,
        hostUnreachable,
        timeout,
        sslError,
        dnsLookupFailed,
        invalidCredentials,
        tokenExpired,
        tokenRefreshFailed,
        oauthFailed,
        userCancelled,
        missingCredentials,
        noRefreshToken,
        encryptionFailed,
        decryptionFailed,
        signatureFailed,
        verificationFailed,
        passphraseRequired,
        invalidData,
        unsupportedAlgorithm,
        keyNotFound,
        certificateNotFound,
        identityNotFound,
        importFailed,
        invalidKey,
        invalidCertificate,
        keyUnusable,
        keyserverUnavailable,
        wkdLookupFailed,
        ldapLookupFailed,
        rateLimited,
        parseError,
        commandFailed,
        unexpectedResponse,
        mailboxNotFound,
        messageNotFound,
        operationNotSupported,
        notConnected,
        sendFailed,
        fetchFailed,
        invalidRecipient,
        missingConfiguration,
        invalidConfiguration,
        openPGPUnavailable,
        keychainError,
        fileSystemError,
        permissionDenied,
    };
    static constexpr int codeCount = 47;

    // `file` and `line` default to the creator's source position.
    VarekError(Domain domain, Code code, std::optional<std::string> context = std::nullopt,
               std::exception_ptr underlyingError = nullptr,
               std::source_location where = std::source_location::current());

    // Classifies a transport failure by its description (and, where the
    // platform gives one, by its error number) into a network error.
    static VarekError fromNetworkError(const std::exception_ptr& error, std::optional<std::string> context);

    Domain domain() const noexcept { return domain_; }
    Code code() const noexcept { return code_; }
    const std::optional<std::string>& context() const noexcept { return context_; }
    const std::exception_ptr& underlyingError() const noexcept { return underlyingError_; }
    const std::string& file() const noexcept { return file_; }
    std::int64_t line() const noexcept { return line_; }

    // "<domain title>: <code message>[ (<context>)]"
    std::string errorDescription() const;
    // The code's reason; none when the code has none (no domain fall-back).
    std::optional<std::string> failureReason() const;
    // The code's recovery text, else the domain's.
    std::string recoverySuggestion() const;
    // For logs: VarekError[domain.key context="…" underlying=… at File.cpp:12]
    std::string debugDescription() const;

    // The description in the language active when the error was made.
    const char* what() const noexcept override { return what_.c_str(); }

    // Equal when domain and code are; context, cause and position are ignored.
    friend bool operator==(const VarekError& a, const VarekError& b) noexcept {
        return a.domain_ == b.domain_ && a.code_ == b.code_;
    }

    static std::string_view rawValue(Domain domain) noexcept;
    // Exactly the eight raw values; anything else gives none.
    static std::optional<Domain> domainFromRawValue(std::string_view raw) noexcept;
    static std::string_view keyComponent(Code code) noexcept;

    static std::string domainTitle(Domain domain);
    static std::string domainRecovery(Domain domain);
    static std::string codeMessage(Code code);
    static std::optional<std::string> codeReason(Code code);
    static std::optional<std::string> codeRecovery(Code code);

private:
    Domain domain_;
    Code code_;
    std::optional<std::string> context_;
    std::exception_ptr underlyingError_;
    std::string file_;
    std::int64_t line_;
    std::string what_;
};

// The printed description of any error: what() of a standard exception, a
// fixed text for anything else.
std::string describeError(const std::exception_ptr& error);

} // namespace varek::foundation
