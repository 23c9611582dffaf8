#include "varek/model/entities/EmailIdentity.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/EmailAccount.h"

namespace varek::model {

EmailIdentity EmailIdentity::insert(store::ObjectContext& context) {
    return EmailIdentity(insertEntity(context, entityName));
}

void EmailIdentity::setReplyToAddress(std::optional<std::string> value) {
    object_->set(store::keys::emailIdentity::replyToAddress, std::move(value));
}
void EmailIdentity::setSignature(std::optional<std::string> value) {
    object_->set(store::keys::emailIdentity::signature, std::move(value));
}
void EmailIdentity::setPgpKeyId(std::optional<std::string> value) {
    object_->set(store::keys::emailIdentity::pgpKeyId, std::move(value));
}
void EmailIdentity::setSmimeCertId(std::optional<std::string> value) {
    object_->set(store::keys::emailIdentity::smimeCertId, std::move(value));
}

std::optional<EmailAccount> EmailIdentity::account() const {
    store::ManagedObject* account = object_->toOne("account");
    if (!account) return std::nullopt;
    return EmailAccount(*account);
}

void EmailIdentity::setAccount(const std::optional<EmailAccount>& account) {
    object_->setToOne("account", account ? &account->object() : nullptr);
}

std::optional<std::string> EmailIdentity::effectiveReplyToAddress() const {
    auto stored = replyToAddress();
    if (!stored) return std::nullopt;
    std::string trimmed = foundation::trimmingWhitespaceAndNewlines(*stored);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace varek::model
