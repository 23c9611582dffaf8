#include "varek/foundation/ErrnoText.h"

#include <cstring>

namespace varek::foundation {

std::string errnoText(int number) {
    char buffer[256];
    // The GNU variant may return a static text instead of filling the buffer.
    return ::strerror_r(number, buffer, sizeof buffer);
}

} // namespace varek::foundation
