#pragma once
// The one pattern of the sealed local payloads: a record's JSON sealed under
// the local file key with associated data that names the payload kind, the
// owning account and the record, so sealed bytes copied to another record or
// account fail authentication before anything is decoded.

#include "varek/store/Value.h"

#include <string>
#include <string_view>

namespace varek::model::sealed_record {

// The label, then the account id and the record id in lower case around "|".
std::string associatedData(std::string_view label, const store::Uuid& accountID, const store::Uuid& recordID);

// Failures of the cipher and the key length propagate unchanged.
store::Bytes seal(std::string_view json, std::string_view associatedData, const store::Bytes& key);
std::string open(const store::Bytes& sealed, std::string_view associatedData, const store::Bytes& key);

} // namespace varek::model::sealed_record
