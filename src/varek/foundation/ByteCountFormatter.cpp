#include "varek/foundation/ByteCountFormatter.h"

#include "ostrel/mime/TextUtilities.h"

namespace varek::foundation {

// The protocol library's file-size style is the application's too.
std::string formatByteCount(std::int64_t bytes) { return ostrel::mime::formattedFileSize(bytes); }

} // namespace varek::foundation
