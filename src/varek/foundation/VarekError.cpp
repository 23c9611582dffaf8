#include "varek/foundation/VarekError.h"

#include "varek/foundation/Localization.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace varek::foundation {

namespace {

struct DomainTexts {
    std::string_view raw;
    std::string_view title;
    std::string_view recovery;
};

constexpr std::array<DomainTexts, 8> domainTable{{
    {"network", "Network Error", "Check your internet connection and try again."},
    {"authentication", "Authentication Error", "Verify your credentials and try signing in again."},
    {"crypto", "Encryption Error", "Ensure the correct keys are available and try again."},
    {"keyManagement", "Key Management Error", "The key or certificate could not be found. Try importing it manually."},
    {"imap", "IMAP Error", "Check your mail server settings and try again."},
    {"smtp", "SMTP Error", "Check your mail server settings and try again."},
    {"configuration", "Configuration Error", "Review your account settings."},
    {"system", "System Error", "Try restarting the application."},
}};

struct CodeTexts {
    std::string_view key;
    std::string_view message;
    std::string_view reason;   // empty: the code has none
    std::string_view recovery; // empty: the domain's applies
};

constexpr std::string_view newTokenRecovery = "Sign out and sign in again to get a new token.";

constexpr std::array<CodeTexts, VarekError::codeCount> codeTable{{
    {"connection_failed", "Failed to connect to server", "", ""},
    {"connection_refused", "Connection refused by server", "The server actively refused the connection.",
     "Check the server address and port. The server may be blocking your connection."},
    {"host_unreachable", "Server is unreachable", "The server could not be reached. It may be offline.",
     "Check your internet connection and verify the server address."},
    {"timeout", "Connection timed out", "The server did not respond in time.",
     "Try again later or check if the server is experiencing issues."},
    {"ssl_error", "SSL/TLS error", "Could not establish a secure connection.",
     "The server's security certificate may be invalid or expired."},
    {"dns_failed", "DNS lookup failed", "", ""},
    {"invalid_credentials", "Invalid username or password", "The username or password is incorrect.",
     "Double-check your username and password. For Gmail, use an App Password."},
    {"token_expired", "Authentication token has expired", "Your session has expired.", newTokenRecovery},
    {"token_refresh_failed", "Failed to refresh authentication", "", newTokenRecovery},
    {"oauth_failed", "OAuth authentication failed", "", ""},
    {"user_cancelled", "Authentication was cancelled", "", ""},
    {"missing_credentials", "Credentials not configured", "", ""},
    {"no_refresh_token", "No refresh token available", "", ""},
    {"encryption_failed", "Encryption failed", "", ""},
    {"decryption_failed", "Decryption failed", "", ""},
    {"signature_failed", "Digital signature failed", "", ""},
    {"verification_failed", "Signature verification failed", "", ""},
    {"passphrase_required", "Passphrase is required", "", "Enter your passphrase to unlock the private key."},
    {"invalid_data", "Invalid or corrupted data", "", ""},
    {"unsupported_algorithm", "Unsupported encryption algorithm", "", ""},
    {"key_not_found", "PGP key not found", "", "Import the recipient's public key or search on a key server."},
    {"certificate_not_found", "S/MIME certificate not found", "", "Import the recipient's S/MIME certificate."},
    {"identity_not_found", "Signing identity not found", "", ""},
    {"import_failed", "Key/certificate import failed", "", ""},
    {"invalid_key", "Invalid or corrupted key", "", ""},
    {"invalid_certificate", "Invalid or corrupted certificate", "", ""},
    {"key_unusable", "PGP key is unusable", "The PGP key is expired, revoked, disabled, or not trusted for encryption.",
     "Open GPG Keychain to verify trust and key validity, or import a usable encryption key."},
    {"keyserver_unavailable", "Key server is unavailable", "", ""},
    {"wkd_failed", "Web Key Directory lookup failed", "", ""},
    {"ldap_failed", "LDAP certificate lookup failed", "", ""},
    {"rate_limited", "Rate limited by server", "Too many requests. Please wait before trying again.",
     "Wait a few minutes before trying again."},
    {"parse_error", "Failed to parse server response", "", ""},
    {"command_failed", "Server command failed", "", ""},
    {"unexpected_response", "Unexpected server response", "", ""},
    {"mailbox_not_found", "Mailbox does not exist", "", ""},
    {"message_not_found", "Message not found", "", ""},
    {"operation_not_supported", "Operation not supported", "", ""},
    {"not_connected", "Not connected to server", "", ""},
    {"send_failed", "Failed to send message", "", ""},
    {"fetch_failed", "Failed to fetch data", "", ""},
    {"invalid_recipient", "Invalid recipient email address", "", ""},
    {"missing_config", "Required configuration is missing", "", ""},
    {"invalid_config", "Configuration is invalid", "", ""},
    {"openpgp_unavailable", "Varek\u2019s built-in OpenPGP engine is unavailable",
     "The OpenPGP component bundled with Varek could not initialize.",
     "Reinstall Varek. No separate GPG installation is required."},
    {"keychain_error", "Keychain access error", "", ""},
    {"filesystem_error", "File system error", "", ""},
    {"permission_denied", "Permission denied", "", ""},
}};

const DomainTexts& textsOf(VarekError::Domain domain) { return domainTable.at(static_cast<std::size_t>(domain)); }
const CodeTexts& textsOf(VarekError::Code code) { return codeTable.at(static_cast<std::size_t>(code)); }

std::string codeKey(const CodeTexts& texts, std::string_view suffix) {
    return "varek.error.code." + std::string(texts.key) + std::string(suffix);
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

// The C library and Asio report the common transport failures by number;
// their texts ("Connection refused") would miss the word list, which was made
// for other descriptions. None when the number says nothing specific.
std::optional<VarekError::Code> classifyByNumber(const std::exception_ptr& error) {
    std::error_code standard;
    boost::system::error_code boostCode;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        boostCode = e.code();
    } catch (const std::system_error& e) {
        standard = e.code();
    } catch (...) {
        return std::nullopt;
    }
    if (boostCode) {
        if (boostCode.category() == boost::asio::error::get_netdb_category() ||
            boostCode.category() == boost::asio::error::get_addrinfo_category()) {
            return VarekError::Code::dnsLookupFailed;
        }
        if (boostCode.category() == boost::asio::error::get_ssl_category() ||
            boostCode.category() == boost::asio::ssl::error::get_stream_category()) {
            return VarekError::Code::sslError;
        }
        if (boostCode.category() != boost::system::system_category() &&
            boostCode.category() != boost::system::generic_category()) {
            return std::nullopt;
        }
        standard = std::error_code(boostCode.value(), std::generic_category());
    }
    if (standard.category() != std::system_category() && standard.category() != std::generic_category()) {
        return std::nullopt;
    }
    switch (standard.value()) {
    case ECONNREFUSED: return VarekError::Code::connectionRefused;
    case ETIMEDOUT: return VarekError::Code::timeout;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return VarekError::Code::hostUnreachable;
    default: return std::nullopt;
    }
}

} // namespace

VarekError::VarekError(Domain domain, Code code, std::optional<std::string> context, std::exception_ptr underlyingError,
                       std::source_location where)
    : domain_(domain), code_(code), context_(std::move(context)), underlyingError_(std::move(underlyingError)),
      file_(where.file_name()), line_(where.line()), what_(errorDescription()) {}

VarekError VarekError::fromNetworkError(const std::exception_ptr& error, std::optional<std::string> context) {
    if (auto code = classifyByNumber(error)) {
        return VarekError(Domain::network, *code, std::move(context), error);
    }
    const std::string text = lowercased(describeError(error));
    if (containsAny(text, {"connectionrefused", "error 1"})) {
        return VarekError(Domain::network, Code::connectionRefused, std::move(context), error);
    }
    if (containsAny(text, {"timeout", "timed out"})) {
        return VarekError(Domain::network, Code::timeout, std::move(context), error);
    }
    if (containsAny(text, {"host", "resolve", "dns"})) {
        return VarekError(Domain::network, Code::dnsLookupFailed, std::move(context), error);
    }
    if (containsAny(text, {"ssl", "tls", "certificate"})) {
        return VarekError(Domain::network, Code::sslError, std::move(context), error);
    }
    if (containsAny(text, {"network", "unreachable"})) {
        return VarekError(Domain::network, Code::hostUnreachable, std::move(context), error);
    }
    return VarekError(Domain::network, Code::connectionFailed, std::move(context), error);
}

std::string VarekError::errorDescription() const {
    std::string text = domainTitle(domain_) + ": " + codeMessage(code_);
    if (context_) {
        text += " (" + *context_ + ")";
    }
    return text;
}

std::optional<std::string> VarekError::failureReason() const { return codeReason(code_); }

std::string VarekError::recoverySuggestion() const {
    if (auto own = codeRecovery(code_)) {
        return *own;
    }
    return domainRecovery(domain_);
}

std::string VarekError::debugDescription() const {
    std::string text = "VarekError[" + std::string(rawValue(domain_)) + "." + std::string(keyComponent(code_)) + "]";
    if (context_) {
        text += " context=\"" + *context_ + "\"";
    }
    if (underlyingError_) {
        text += " underlying=" + describeError(underlyingError_);
    }
    text += " at " + std::filesystem::path(file_).filename().string() + ":" + std::to_string(line_);
    return text;
}

std::string_view VarekError::rawValue(Domain domain) noexcept { return textsOf(domain).raw; }

std::optional<VarekError::Domain> VarekError::domainFromRawValue(std::string_view raw) noexcept {
    for (std::size_t i = 0; i < domainTable.size(); ++i) {
        if (domainTable[i].raw == raw) {
            return static_cast<Domain>(i);
        }
    }
    return std::nullopt;
}

std::string_view VarekError::keyComponent(Code code) noexcept { return textsOf(code).key; }

std::string VarekError::domainTitle(Domain domain) {
    const auto& texts = textsOf(domain);
    return Localization::text("varek.error.domain." + std::string(texts.raw), texts.title);
}

std::string VarekError::domainRecovery(Domain domain) {
    const auto& texts = textsOf(domain);
    return Localization::text("varek.error.domain." + std::string(texts.raw) + ".recovery", texts.recovery);
}

std::string VarekError::codeMessage(Code code) {
    const auto& texts = textsOf(code);
    return Localization::text(codeKey(texts, ".message"), texts.message);
}

std::optional<std::string> VarekError::codeReason(Code code) {
    const auto& texts = textsOf(code);
    if (texts.reason.empty()) {
        return std::nullopt;
    }
    return Localization::text(codeKey(texts, ".reason"), texts.reason);
}

std::optional<std::string> VarekError::codeRecovery(Code code) {
    const auto& texts = textsOf(code);
    if (texts.recovery.empty()) {
        return std::nullopt;
    }
    return Localization::text(codeKey(texts, ".recovery"), texts.recovery);
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) {
        return "";
    }
    try {
        std::rethrow_exception(error);
    } catch (const VarekError& e) {
        return e.debugDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace varek::foundation
