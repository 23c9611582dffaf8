// A server's [ALERT]: from the IMAP session, through the application's
// services and the sync event channel, to the runtime's pending alerts.
#include "varek/platform/TLSPinningStore.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/MailServices.h"

#include "MailRuntimeTestSupport.h"
#include "support/ImapScriptServer.h"
#include "support/KitPinningStore.h"
#include "support/WaitForTask.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using Alerts = std::vector<SyncEvent::ServerAlert>;

TEST_F(MailRuntimeTest, AnAlertAtSignInWaitsInTheRuntimeOnceUntilItIsRead) {
    testkit::ImapScriptServer server(
        {{"S:* OK [CAPABILITY IMAP4rev1] scripted", "C:LOGIN", "S:* OK [ALERT] Your mailbox is 95% full",
          "S:{tag} OK [CAPABILITY IMAP4rev1] hi", "C:LOGOUT", "S:* BYE", "S:{tag} OK"}});
    defaults->set(platform::TLSPinningStore::defaultsKey,
                  {{server.host(), testkit::KitPinningStore(server.caCertPath()).pemText()}});
    SyncTestKeychain keychain;
    MailServices::Options options;
    options.mainExecutor = main_.executor();
    options.defaults = defaults;
    options.keychain = std::shared_ptr<KeychainService>(std::shared_ptr<KeychainService>(), &keychain.service);
    options.networkThreads = 1;
    auto services = std::make_unique<MailServices>(std::move(options));
    onMain([&] {
        SyncCoordinator::Dependencies dependencies;
        dependencies.blockingPool = &blocking_;
        dependencies.mainExecutor = main_.executor();
        dependencies.events = services->syncEvents();
        coordinator = SyncCoordinator::create(std::move(dependencies));
        return 0;
    });
    makeRuntime(0);
    start();

    model::EmailAccountSnapshot account;
    account.id = store::Uuid::random();
    account.username = "alice";
    account.imapHost = server.host();
    account.imapPort = server.port();
    account.imapUseImplicitTLS = true;
    keychain.service.saveCredentials({"alice", "secret"}, account.id);
    const auto onNetwork = [&](auto work) {
        auto task = foundation::spawnTask(services->network().executor(), std::move(work), nullptr);
        EXPECT_TRUE(varek::testing::waitForTask(task, std::chrono::seconds(30)));
        return task.result();
    };
    ASSERT_TRUE(onNetwork(services->accountManager()->imapService(account)));

    const Alerts expected{{account.id, "Your mailbox is 95% full"}};
    EXPECT_TRUE(eventually([&] { return runtime->pendingServerAlerts.peek() == expected; }));
    sendEvents({{SyncEvent::ServerAlert{account.id, "Your mailbox is 95% full"}}});
    EXPECT_EQ(onMain([&] { return runtime->pendingServerAlerts.peek(); }), expected)
        << "the alert of the next sign-in is not shown twice";
    EXPECT_EQ(onMain([&] { return runtime->consumeServerAlerts(); }), expected);
    EXPECT_TRUE(onMain([&] { return runtime->pendingServerAlerts.peek().empty(); })) << "a read alert is gone";

    onNetwork(services->accountManager()->disconnectAccount(account.id));
}

} // namespace
