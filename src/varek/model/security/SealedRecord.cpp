#include "varek/model/security/SealedRecord.h"

#include "varek/store/SecureLocalFileStore.h"

namespace varek::model::sealed_record {

namespace {

store::Bytes bytesOf(std::string_view text) { return store::Bytes(text.begin(), text.end()); }

} // namespace

std::string associatedData(std::string_view label, const store::Uuid& accountID, const store::Uuid& recordID) {
    std::string data(label);
    data += accountID.toString();
    data += '|';
    data += recordID.toString();
    return data;
}

store::Bytes seal(std::string_view json, std::string_view associatedData, const store::Bytes& key) {
    return store::SecureLocalFileStore::sealAuthenticated(bytesOf(json), bytesOf(associatedData), key);
}

std::string open(const store::Bytes& sealed, std::string_view associatedData, const store::Bytes& key) {
    const auto plaintext = store::SecureLocalFileStore::openAuthenticated(sealed, bytesOf(associatedData), key);
    return std::string(plaintext.begin(), plaintext.end());
}

} // namespace varek::model::sealed_record
