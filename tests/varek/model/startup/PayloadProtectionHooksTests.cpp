#include "varek/model/startup/PayloadProtectionHooks.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/compose/LocalDraftProtection.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/KeychainService.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/persistence/PersistenceController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace varek::model;
namespace fs = std::filesystem;
namespace store = varek::store;

namespace {

constexpr std::string_view draftSecret = "draft-secret-7f3a91";
constexpr std::string_view outboxSecret = "outbox-secret-9b2c44";

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PayloadProtectionHooksTests : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varek-model-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        varek::platform::KeychainService::shared().setKeychain(std::make_shared<varek::platform::InMemoryKeychain>());
    }
    void TearDown() override {
        varek::platform::KeychainService::shared().setKeychain(nullptr);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A store as an older version left it: a local draft and a queued
    // message in plaintext columns.
    void seedLegacyStore() {
        fs::create_directories(folder());
        store::StoreOptions options;
        options.path = location();
        auto disk = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        auto context = disk->newContext({"seed"});
        auto account = EmailAccount::insert(*context);
        account.setDisplayName("Me");
        account.setEmailAddress("me@example.com");
        account.setUsername("me@example.com");
        account.setImapHost("imap.example.com");
        account.setImapPort(993);
        account.setSmtpHost("smtp.example.com");
        account.setSmtpPort(587);
        account.setUseSSL(true);
        auto drafts = Mailbox::insert(*context);
        drafts.setName("Drafts");
        drafts.setPath("Drafts");
        drafts.setDelimiter("/");
        drafts.setSpecialUseRaw("drafts");
        drafts.setAccount(account);
        auto draft = Message::insert(*context);
        draft.setIsDraft(true);
        draft.setUid(0);
        draft.setSubject(std::string(draftSecret));
        draft.setFromAddress("me@example.com");
        draft.setSnippet("");
        draft.setDate(store::now());
        draft.setReceivedDate(store::now());
        draft.setMailbox(drafts);
        auto item = OutboxItem::insert(*context);
        item.setAccountId(account.id());
        item.setCreatedAt(store::now());
        item.object().set("subject", std::string(outboxSecret));
        item.object().set("body", std::string("queued body"));
        context->save();
    }

    fs::path folder() const { return root / "data"; }
    fs::path location() const { return folder() / "varek.sqlite"; }

    fs::path root;
};

} // namespace

TEST_F(PayloadProtectionHooksTests, ALegacyStoreLoadsSealedWithNoPlaintextLeftInItsFiles) {
    seedLegacyStore();
    store::PersistenceController::Options options;
    options.storeLocation = location();
    options.environment.hasVariable = [](const char*) { return false; };
    installPayloadProtectionHooks(options.hooks);
    {
        store::PersistenceController controller(options);
        ASSERT_EQ(controller.loadError(), nullptr);
        auto& view = *controller.container().viewContext;
        auto drafts = view.fetch(store::FetchRequest("Message"));
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(decodeProtectedLocalDraftPayload(Message(*drafts[0])).subject, draftSecret);
        auto items = view.fetch(store::FetchRequest("OutboxItem"));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(OutboxItem(*items[0]).decodeProtectedPayload().draft.subject, outboxSecret);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder())) {
        if (entry.is_regular_file()) {
            const auto text = fileText(entry.path());
            EXPECT_EQ(text.find(draftSecret), std::string::npos) << entry.path();
            EXPECT_EQ(text.find(outboxSecret), std::string::npos) << entry.path();
        }
    }
}
