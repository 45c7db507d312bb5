// The account manager driving its global presence against the fake account service signing identities with a
// test chain: readied by the login that brings the account's key and identity, told every verified identity,
// refreshed when a session is confirmed, logged in from the stored data when the service is down, ended at
// logout and forgotten at shutdown; through the cloud factory's connection the calls reach a presence service.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "account_manager_fixture.h"
#include "test_tools.h"
#include "velmcloud_sync_client_lib/tests/identity_fixture.h"
#include "velmcloud_sync_lib/src/lib/global_presence_manager.h"
#include "velmcrypto/src/base64.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace account_manager_test {
namespace {

using identity_test::Signing_Service;
using velmora_test::to_hex;

const uint64_t kStart = static_cast<uint64_t>(com::velmora::now_seconds());

// The calls in order, as text; shared by the test and what it records for.
class Call_Trace {
public:
    void add(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The calls once `call` is among them `count` times, waiting at most 60 s.
    std::vector<std::string> wait_for(const std::string& call, size_t count = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (occurrences(call) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return calls();
    }
    size_t occurrences(const std::string& call) const
    {
        const auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

std::string joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const auto& call : calls)
        out += (out.empty() ? "" : " ") + call;
    return out;
}

// The manager's presence connection, noting each call ("my_id:<hex>", "deps" with whether the three are the
// manager's, ...).
class Recording_Connection final : public Presence_Connection {
public:
    Recording_Connection(std::shared_ptr<Call_Trace> trace, const Presence_Dependencies& made_with)
        : m_trace(std::move(trace)), m_made_with(made_with)
    {
        m_trace->add(complete(made_with) ? "made" : "made without dependencies");
    }
    void set_dependencies(const Presence_Dependencies& given) override
    {
        const bool same = given.cloud == m_made_with.cloud && given.data == m_made_with.data &&
                          given.sync_lib == m_made_with.sync_lib;
        m_trace->add(same ? "deps" : "other deps");
    }
    void mark_account_ready() override { m_trace->add("ready"); }
    void set_my_id(const std::string& id) override { m_trace->add("my_id:" + to_hex(id)); }
    void login_if_idle() override { m_trace->add("login_if_idle"); }
    void relogin_if_ready() override { m_trace->add("relogin"); }
    void logout() override { m_trace->add("logout"); }
    void detach() override { m_trace->add("detach"); }

private:
    static bool complete(const Presence_Dependencies& d) { return d.cloud && d.data && d.sync_lib; }
    std::shared_ptr<Call_Trace> m_trace;
    Presence_Dependencies m_made_with;
};

// A presence service noting what reaches it; it makes one token per request.
class Recording_Service final : public com::velmora::myvelmora::global_presence::Global_Presence_Service {
public:
    explicit Recording_Service(std::shared_ptr<Call_Trace> trace) : m_trace(std::move(trace)) {}
    void set_callbacks(std::shared_ptr<com::velmora::myvelmora::global_presence::Global_Presence_Callbacks>) override
    {
        m_trace->add("callbacks");
    }
    void login(std::string user, std::string, std::string token) override { m_trace->add("login:" + user + ":" + token); }
    void logout() override { m_trace->add("logout"); }
    std::string create_token() override
    {
        m_trace->add("create_token");
        return "token-1";
    }
    void set_my_id(std::string id) override { m_trace->add("my_id:" + to_hex(id)); }
    void reset_account() override { m_trace->add("reset_account"); }

private:
    std::shared_ptr<Call_Trace> m_trace;
};

class AccountManagerPresence : public Account_Manager_Fixture {
protected:
    AccountManagerPresence()
    {
        seed_key(current_ed_key());
        sign_identities(signer.signer_private, signer.chain);
        make_manager(service->url("/api/"));
    }
    void add_services(Cloud_Service_Urls&, Account_Manager_Options& options) override
    {
        options.identity_root = &root;
        options.presence_connection = maker;
    }

    // Signs in and waits until the identity that the renewal brought is kept and the sign-in after it is done.
    void sign_in_with_identity()
    {
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for_count(code(Error_Common::login_ok), 2);
        ASSERT_EQ(owner.count(code(Error_Common::login_ok)), 2u) << owner.trace();
        ASSERT_TRUE(wait_ready());
        drain_io();
        String out;
        ASSERT_EQ(manager->get_myvlid_data(out), Account_Error::no_error);
        const auto bytes = com::velmora::velmcrypto::base64_decode_to_bytes(out.text());
        com::velmora::myvelmora::proto::MyVelmoraIdData stored;
        ASSERT_TRUE(stored.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        my_id = "my_id:" + to_hex(stored.my_velmora_id());
    }

    std::string exported_record()
    {
        String record;
        EXPECT_EQ(manager->export_account_data(record), Account_Error::no_error);
        return record.text();
    }

    std::shared_ptr<Call_Trace> trace = std::make_shared<Call_Trace>();
    Presence_Connection_Maker maker = [trace = trace](const Presence_Dependencies& dependencies) {
        return std::unique_ptr<Presence_Connection>(std::make_unique<Recording_Connection>(trace, dependencies));
    };
    Signing_Service signer{30, kStart};
    com::velmora3::vl3cert::Key_Pair_Ptr root = signer.trusted_root();
    std::string my_id;  // the expected set_my_id entry of the account's identity
};

TEST_F(AccountManagerPresence, TheLoginWithKeyAndIdentityReadiesItAndLogoutAndShutdownEndIt)
{
    EXPECT_EQ(joined(trace->calls()), "made") << "made once, with the manager's dependencies, nothing else yet";
    sign_in_with_identity();
    // A first account starts from an empty store (a logout); the first login brings no identity: the renewal's
    // identity is told, the login after it brings the identity again (told once more) with the key, and only
    // that login readies the presence.
    EXPECT_EQ(joined(trace->calls()), "made logout " + my_id + " " + my_id + " deps ready");

    trace->clear();
    manager->logout();
    manager->shutdown();
    EXPECT_EQ(joined(trace->calls()), "logout detach");
}

TEST_F(AccountManagerPresence, AConfirmedStoredSessionRefreshesItAndTellsTheStoredIdentity)
{
    sign_in_with_identity();
    const std::string record = exported_record();
    const size_t json_logins = service->events("json_login").size();
    trace->clear();
    make_manager(service->url("/api/"));
    ASSERT_EQ(manager->init(Const_String(record), std::make_shared<com::velmora::common::Payload>()),
              Account_Error::no_error);
    owner.wait_for_count(code(Error_Common::session_ok), 1);
    drain_io();
    EXPECT_EQ(service->events("json_login").size(), json_logins) << "the session refresh, no JSON login";
    // The first installation's manager forgets its presence as it goes.
    EXPECT_EQ(joined(trace->calls()), "detach made relogin " + my_id)
        << "the item key loaded again refreshes the presence, then the stored identity checks";
}

TEST_F(AccountManagerPresence, AnUnreachableServiceLogsInFromTheStoredData)
{
    sign_in_with_identity();
    const std::string record = exported_record();
    trace->clear();
    make_manager(service->url("/api/"));
    service->fault("/authentication", {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(manager->init(Const_String(record), std::make_shared<com::velmora::common::Payload>()),
              Account_Error::no_error);
    owner.wait_for(code(Account_Status::pseudo_connected));
    drain_io();
    EXPECT_EQ(joined(trace->calls()), "detach made " + my_id + " login_if_idle");
}

TEST_F(AccountManagerPresence, ThroughTheFactorysConnectionTheCallsReachThePresenceService)
{
    auto service_trace = std::make_shared<Call_Trace>();
    Recording_Service presence(service_trace);
    maker = com::velmora::global_presence::presence_connection_maker(&presence);
    make_manager(service->url("/api/"));
    EXPECT_EQ(joined(service_trace->calls()), "callbacks");
    sign_in_with_identity();
    EXPECT_EQ(joined(service_trace->calls()), "callbacks logout " + my_id + " " + my_id);

    // A confirmed session refreshes the ready presence: the config item holds no token yet, so one is made.
    manager->refresh_session();
    owner.wait_for_count(code(Error_Common::session_ok), 1);
    drain_io();
    EXPECT_EQ(service_trace->occurrences("create_token"), 1u) << joined(service_trace->calls());

    service_trace->clear();
    manager->logout();
    manager->shutdown();
    EXPECT_EQ(joined(service_trace->calls()), "logout");
    manager.reset();
}

}  // namespace
}  // namespace account_manager_test
