#pragma once

#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace varek::store::testing {

// A private temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varek-store-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::shared_ptr<PersistentStore>
openDiskStore(const std::filesystem::path& file, std::shared_ptr<const Model> model = CoreDataModel::sharedModel()) {
    StoreOptions options;
    options.path = file;
    return PersistentStore::open(std::move(model), options);
}

inline std::shared_ptr<PersistentStore> openMemoryStore() {
    StoreOptions options;
    options.inMemory = true;
    return PersistentStore::open(CoreDataModel::sharedModel(), options);
}

inline Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// Minimal valid rows of the mail entities.
inline ManagedObject& makeAccount(ObjectContext& context, const std::string& address) {
    auto& account = context.insert("EmailAccount");
    account.set("id", Uuid::random());
    account.set("displayName", std::string("Test"));
    account.set("emailAddress", address);
    account.set("username", address);
    account.set("imapHost", std::string("imap.varek.test"));
    account.set("imapPort", std::int64_t{993});
    account.set("smtpHost", std::string("smtp.varek.test"));
    account.set("smtpPort", std::int64_t{465});
    account.set("useSSL", true);
    return account;
}

inline ManagedObject& makeMailbox(ObjectContext& context, ManagedObject* account, const std::string& path) {
    auto& mailbox = context.insert("Mailbox");
    mailbox.set("id", Uuid::random());
    mailbox.set("name", path);
    mailbox.set("path", path);
    mailbox.set("delimiter", std::string("/"));
    mailbox.set("specialUseRaw", std::string("none"));
    mailbox.setToOne("account", account);
    return mailbox;
}

inline ManagedObject& makeMessage(ObjectContext& context, ManagedObject* mailbox, std::int64_t uid,
                                  const std::string& subject, std::int64_t dateSeconds) {
    auto& message = context.insert("Message");
    message.set("id", Uuid::random());
    message.set("uid", uid);
    message.set("subject", subject);
    message.set("fromAddress", std::string("someone@varek.test"));
    message.set("date", at(dateSeconds));
    message.set("receivedDate", at(dateSeconds));
    message.set("snippet", std::string());
    message.setToOne("mailbox", mailbox);
    return message;
}

inline ManagedObject& makeAttachment(ObjectContext& context, ManagedObject& message, const std::string& name) {
    auto& attachment = context.insert("Attachment");
    attachment.set("id", Uuid::random());
    attachment.set("filename", name);
    attachment.set("mimeType", std::string("application/octet-stream"));
    attachment.set("size", std::int64_t{10});
    attachment.set("partId", std::string("2"));
    attachment.setToOne("message", &message);
    return attachment;
}

} // namespace varek::store::testing
