#pragma once
// The keeper of decrypted message content as the application's services
// hand it out; its operations come with the encryption coordination itself.

namespace varek::crypto {

class DecryptedContentManaging {
public:
    virtual ~DecryptedContentManaging() = default;

protected:
    DecryptedContentManaging() = default;
    DecryptedContentManaging(const DecryptedContentManaging&) = default;
    DecryptedContentManaging& operator=(const DecryptedContentManaging&) = default;
};

// The application's composition root makes the one instance it uses.
class DecryptedContentManager final : public DecryptedContentManaging {
public:
};

} // namespace varek::crypto
