#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace varek::foundation {

// The name to give an attachment so that no two attachments of one message
// share a name, ignoring case and Unicode normalisation: "Report.PDF" after
// "report.pdf" becomes "Report-2.PDF". `usedKeys` collects the comparison
// keys of the names handed out.
std::string uniqueAttachmentFileName(std::string_view fileName, std::set<std::string>& usedKeys);

// The comparison key of a name: canonically decomposed and case-folded.
std::string attachmentFileNameKey(std::string_view fileName);

// Writes `data` into `folder` under `fileName`, or under "name (1).ext",
// "name (2).ext"… when the name is taken; an existing file is never
// replaced, even by a writer that takes the name at the same moment. The file
// is owner-only and carries the download quarantine. Blocking. Throws
// SecureAtomicFileWriterError (invalidDestination for an empty folder, or a
// name that is empty, ".", "..", or holds "/" or NUL).
std::filesystem::path writeAttachmentCopy(std::string_view data, std::string_view fileName,
                                          const std::filesystem::path& folder);

} // namespace varek::foundation
