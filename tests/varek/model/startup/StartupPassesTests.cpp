#include "varek/model/startup/StartupPasses.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/model/compose/LocalDraftProtection.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/startup/StoreStartup.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/SystemKeychain.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/persistence/PersistenceController.h"
#include "varek/store/persistence/ProtectedPayloadError.h"

#include "../../store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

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

class StartupPassesTests : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varek-model-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        varek::platform::SystemKeychain::shared().setKeychain(std::make_shared<varek::platform::InMemoryKeychain>());
    }
    void TearDown() override {
        varek::platform::SystemKeychain::shared().setKeychain(nullptr);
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

TEST_F(StartupPassesTests, ALegacyStoreLoadsSealedWithNoPlaintextLeftInItsFiles) {
    seedLegacyStore();
    store::PersistenceController::Options options;
    options.storeLocation = location();
    options.environment.hasVariable = [](const char*) { return false; };
    {
        varek::foundation::BlockingPool pool(1);
        PostLoadMaintenance maintenance(pool);
        auto controller = StoreStartup::open(options, maintenance);
        ASSERT_EQ(controller->loadError(), nullptr);
        auto& view = *controller->container().viewContext;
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

namespace {

using store::testing::makeAccount;
using store::testing::makeMailbox;
using store::testing::makeMessage;

store::ManagedObject& makeIdentity(store::ObjectContext& context, store::ManagedObject& account, std::int64_t sortOrder,
                                   bool isDefault) {
    auto& identity = context.insert("EmailIdentity");
    identity.set("id", store::Uuid::random());
    identity.set("displayName", std::string("Me"));
    identity.set("emailAddress", account.string("emailAddress"));
    identity.set("sortOrder", sortOrder);
    identity.set("isDefault", isDefault);
    account.addToMany("identities", identity);
    return identity;
}

} // namespace

TEST_F(StartupPassesTests, IdentitySeedingCreatesMissingDefaultsAndNormalisesBrokenOrders) {
    auto memory = store::testing::openMemoryStore();
    auto context = memory->newContext({"main"});
    auto& bare = makeAccount(*context, "bare@varek.test");
    bare.set("signature", std::string("-- bare"));
    bare.set("pgpKeyId", std::string("KEY"));
    auto& twoDefaults = makeAccount(*context, "two@varek.test");
    makeIdentity(*context, twoDefaults, 0, true);
    makeIdentity(*context, twoDefaults, 1, true);
    auto& gap = makeAccount(*context, "gap@varek.test");
    makeIdentity(*context, gap, 0, true);
    makeIdentity(*context, gap, 2, false);
    auto& fine = makeAccount(*context, "fine@varek.test");
    makeIdentity(*context, fine, 0, true);
    makeIdentity(*context, fine, 1, false);
    context->save();

    const auto outcome = StartupPasses::seedDefaultSenderIdentities(*context);
    EXPECT_EQ(outcome.seeded, 1);
    EXPECT_EQ(outcome.normalized, 2);
    EXPECT_FALSE(outcome.failed);
    EXPECT_FALSE(context->hasChanges());
    for (auto* account : {&twoDefaults, &gap, &fine}) {
        SCOPED_TRACE(account->string("emailAddress"));
        auto identities = EmailAccount(*account).sortedIdentities();
        ASSERT_EQ(identities.size(), 2u);
        EXPECT_EQ(identities[0].sortOrder(), 0);
        EXPECT_EQ(identities[1].sortOrder(), 1);
        EXPECT_EQ(int(identities[0].isDefault()) + int(identities[1].isDefault()), 1);
    }
    auto identities = bare.toMany("identities");
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_TRUE(identities[0]->boolean("isDefault"));
    EXPECT_EQ(identities[0]->integer("sortOrder"), 0);
    EXPECT_EQ(identities[0]->string("emailAddress"), "bare@varek.test");
    EXPECT_EQ(identities[0]->optionalString("signature"), "-- bare");
    EXPECT_EQ(identities[0]->optionalString("pgpKeyId"), "KEY");
}

TEST_F(StartupPassesTests, ProofChecksDraftsOfTheDraftsMailboxAndOpensEveryPayload) {
    auto memory = store::testing::openMemoryStore();
    auto context = memory->newContext({"main"});
    auto& account = makeAccount(*context, "a@varek.test");
    auto& inbox = makeMailbox(*context, &account, "INBOX");
    inbox.set("specialUseRaw", std::string("inbox"));
    auto& drafts = makeMailbox(*context, &account, "Drafts");
    drafts.set("specialUseRaw", std::string("drafts"));
    auto& legacy = makeMessage(*context, &drafts, 0, "to be sealed", 1);
    legacy.set("isDraft", true);
    context->save();
    ASSERT_EQ(protectLegacyDrafts(*context), 1);
    // Drafts outside a drafts mailbox are not the proof's business.
    for (auto* mailbox : {&inbox, static_cast<store::ManagedObject*>(nullptr)}) {
        auto& plain = makeMessage(*context, mailbox, 0, "plaintext draft", 1);
        plain.set("isDraft", true);
    }
    context->save();
    EXPECT_NO_THROW(StartupPasses::verifyProtectedPayloads(*context));

    auto sealed =
        context->fetch(store::FetchRequest("Message", store::Predicate::notNil("protectedLocalDraftPayloadData")));
    ASSERT_EQ(sealed.size(), 1u);
    sealed[0]->set("textBody", std::string("left behind"));
    context->save();
    try {
        StartupPasses::verifyProtectedPayloads(*context);
        FAIL() << "a draft with a plaintext body passed";
    } catch (const store::ProtectedLocalDraftPayloadError& error) {
        EXPECT_EQ(error.kind(), store::ProtectedLocalDraftPayloadError::Case::verificationFailed);
    }
    sealed[0]->set("textBody", std::monostate{});
    sealed[0]->set("protectedLocalDraftPayloadData", store::Bytes{9});
    context->save();
    EXPECT_ANY_THROW(StartupPasses::verifyProtectedPayloads(*context));
}
