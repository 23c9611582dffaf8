#pragma once
// The keeper of decrypted message content as the application environment
// hands it out; its operations come with the encryption coordination itself.

namespace varek::crypto {

class DecryptedContentManaging {
public:
    virtual ~DecryptedContentManaging() = default;

protected:
    DecryptedContentManaging() = default;
    DecryptedContentManaging(const DecryptedContentManaging&) = default;
    DecryptedContentManaging& operator=(const DecryptedContentManaging&) = default;
};

// The one instance of the process, made on first use; it lives until the
// process ends.
class DecryptedContentManager final : public DecryptedContentManaging {
public:
    static DecryptedContentManager& shared();
};

} // namespace varek::crypto
