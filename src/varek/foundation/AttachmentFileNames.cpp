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

std::string candidate(const std::string& base, const std::string& separatorAndNumber, const std::string& extension) {
    return base + separatorAndNumber + (extension.empty() ? "" : "." + extension);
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
        std::string name = candidate(base, "-" + std::to_string(n), extension);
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
            folder / (n == 0 ? std::string(fileName) : candidate(base, " (" + std::to_string(n) + ")", extension));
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
