#include "varek/foundation/AttachmentFileNames.h"

#include "varek/foundation/SecureAtomicFileWriter.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cerrno>

namespace varek::foundation {

namespace {

// Splits "name.ext" into "name" and "ext"; a leading dot (a hidden file) or a
// trailing one is part of the base.
std::pair<std::string, std::string> splitExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {std::string(name), {}};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// base, then the numbered suffix, then the extension when there is one.
std::string candidate(const std::string& base, std::string_view before, unsigned long n, std::string_view after,
                      const std::string& extension) {
    std::string name = base;
    name.append(before).append(std::to_string(n)).append(after);
    if (!extension.empty()) {
        name.push_back('.');
        name.append(extension);
    }
    return name;
}

} // namespace

std::string attachmentFileNameKey(std::string_view fileName) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(fileName.data(), static_cast<int32_t>(fileName.size())));
    if (U_FAILURE(status)) {
        text.foldCase();
    } else {
        text = nfd->normalize(nfd->normalize(text, status).foldCase(), status);
    }
    std::string key;
    return text.toUTF8String(key);
}

std::string uniqueAttachmentFileName(std::string_view fileName, std::set<std::string>& usedKeys) {
    if (usedKeys.insert(attachmentFileNameKey(fileName)).second) {
        return std::string(fileName);
    }
    const auto [base, extension] = splitExtension(fileName);
    for (unsigned long n = 2;; ++n) {
        std::string name = candidate(base, "-", n, "", extension);
        if (usedKeys.insert(attachmentFileNameKey(name)).second) {
            return name;
        }
    }
}

std::filesystem::path writeAttachmentCopy(std::string_view data, std::string_view fileName,
                                          const std::filesystem::path& folder) {
    if (folder.empty() || fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string_view::npos || fileName.find('\0') != std::string_view::npos) {
        throw SecureAtomicFileWriterError(SecureAtomicFileWriterError::Case::invalidDestination, 0);
    }
    const auto [base, extension] = splitExtension(fileName);
    for (unsigned long n = 0;; ++n) {
        const std::filesystem::path destination =
            folder / (n == 0 ? std::string(fileName) : candidate(base, " (", n, ")", extension));
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(destination, error))) {
            continue;
        }
        try {
            SecureAtomicFileWriter::write(data, destination, true, false);
            return destination;
        } catch (const SecureAtomicFileWriterError& failure) {
            // Another writer took the name between the check and the link.
            if (failure.kind() != SecureAtomicFileWriterError::Case::replacementFailed || failure.number() != EEXIST) {
                throw;
            }
        }
    }
}

} // namespace varek::foundation
