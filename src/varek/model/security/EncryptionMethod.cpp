#include "varek/model/security/EncryptionMethod.h"

#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<EncryptionMethod, 3> methods{{
    {EncryptionMethod::none, "none"},
    {EncryptionMethod::pgp, "pgp"},
    {EncryptionMethod::smime, "smime"},
}};

} // namespace

std::string_view rawValue(EncryptionMethod method) { return methods.rawValue(method); }
std::optional<EncryptionMethod> encryptionMethodFromRawValue(std::string_view text) {
    return methods.fromRawValue(text);
}

} // namespace varek::model
