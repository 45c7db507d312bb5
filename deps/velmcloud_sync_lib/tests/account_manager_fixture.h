// What the account manager's tests against the fake account service share: the recording owner, the names of
// its trace entries and a fixture serving one account (its login key derived from kPassword) on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "test_tools.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "waiting_hand_clock.h"

namespace account_manager_test {

using namespace com::velmora::account;
using com::velmora::interfaces::Const_String;
using com::velmora::interfaces::String;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;

inline constexpr const char* kPath = "/api/client/login";
inline constexpr const char* kUuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
inline const std::string kEmail = "Joe@Example.test";
inline const std::string kPassword = "correct horse battery";

// The owner: every callback as "s:<status>" or "e:<error>" in arrival order, with the threads they came on.
class Recording_Owner final : public IAccount_Manager_Func_Ptr {
public:
    void on_error_Ptr(Error_Common error, Payload_Ptr) override { add("e:" + std::to_string(static_cast<int>(error))); }
    void on_status_Ptr(Account_Status status) override { add("s:" + std::to_string(static_cast<int>(status))); }
    void on_management_Ptr(Management_Error result, Payload_Ptr) override
    {
        add("management:" + std::to_string(static_cast<int>(result)));
    }
    void on_backup_Ptr(Management_Error result, const com::velmora::interfaces::IConst_String& key,
                       Payload_Ptr) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_backup_key.assign(key.data(), key.size());
        }
        add("backup:" + std::to_string(static_cast<int>(result)));
    }
    void on_client_update_Ptr(Client_Update_Request request) override
    {
        add("update:" + std::to_string(static_cast<int>(request)));
    }
    void on_request_password_Ptr() override { add("password"); }
    // "avatar:<result>" with "+payload" when one came; the responses in order.
    void on_contact_avatar_Ptr(Management_Error result, const std::string& avatars, Payload_Ptr payload) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_avatar_responses.push_back(avatars);
        }
        add("avatar:" + std::to_string(static_cast<int>(result)) + (payload ? "+payload" : ""));
    }
    void on_file_upload_Ptr(bool, const std::string&, Payload_Ptr) override { add("upload"); }
    void on_file_download_Ptr(bool, std::string&&, Payload_Ptr) override { add("download"); }
    void on_auth_token_used_Ptr(const std::string&) override { add("token"); }
    void on_identity_verified_Ptr(bool verified) override { add(verified ? "identity:1" : "identity:0"); }
    // An entry of the test's own (a queued action that ran, ...), in line with the callbacks.
    void note(const std::string& entry) { add(entry); }

    // The trace once it ends with `tail`, waiting at most 60 s (give the whole expected trace where an earlier
    // part could end the same way).
    std::string wait_for(const std::string& tail)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return m_trace.size() >= tail.size() && m_trace.compare(m_trace.size() - tail.size(), tail.size(), tail) == 0;
        });
        return m_trace;
    }
    // The trace once it holds `entry` at least `count` times, waiting at most 60 s.
    std::string wait_for_count(const std::string& entry, size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return occurrences(entry) >= count; });
        return m_trace;
    }
    // How often `entry` is in the trace now.
    size_t count(const std::string& entry) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return occurrences(entry);
    }
    std::string trace() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }
    // The backup key text of the last backup callback.
    std::string backup_key() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_backup_key;
    }
    std::vector<std::string> avatar_responses() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_avatar_responses;
    }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    size_t occurrences(const std::string& entry) const
    {
        const std::string padded = " " + m_trace + " ";
        size_t found = 0;
        for (size_t at = padded.find(" " + entry + " "); at != std::string::npos;
             at = padded.find(" " + entry + " ", at + 1))
            ++found;
        return found;
    }
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace += (m_trace.empty() ? "" : " ") + entry;
        m_threads.insert(std::this_thread::get_id());
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_trace;
    std::string m_backup_key;
    std::vector<std::string> m_avatar_responses;
    std::set<std::thread::id> m_threads;
};

inline std::string code(Error_Common error)
{
    return "e:" + std::to_string(static_cast<int>(error));
}
inline std::string code(Account_Status status)
{
    return "s:" + std::to_string(static_cast<int>(status));
}

class Account_Manager_Fixture : public ::testing::Test {
protected:
    // Out of line (account_manager_fixture.cpp), with the members' construction: the code of the managers and
    // the cloud connections they build is compiled once for the tests that use this fixture.
    Account_Manager_Fixture();
    ~Account_Manager_Fixture() override;

    void make_manager(const std::string& web_api_url);

    // A manager of another installation against the same service, reporting to `to`; `cloud_out`, when given,
    // receives its cloud connection (release it before the manager).
    std::unique_ptr<Account_Manager_Impl> new_manager(IAccount_Manager_Func_Ptr& to, const std::string& web_api_url,
                                                      std::shared_ptr<Cloud_Sync_Impl>* cloud_out = nullptr);

    // What a fixture adds to each new manager: more services' URLs and the makers of its cloud services. Called
    // from make_manager, so a fixture that overrides it makes its manager again in its own constructor.
    virtual void add_services(Cloud_Service_Urls&, Account_Manager_Options&) {}

    Account_Error setup(const std::string& email, const std::string& password)
    {
        return manager->setup_account(Const_String(email), Const_String(password), Const_String(std::string()),
                                      std::make_shared<com::velmora::common::Payload>());
    }

    // An ed key of the current version for the fixture's account, as another installation made it.
    static std::string current_ed_key()
    {
        com::velmora::sync::encryption::Encryption maker;
        return maker.create_wrapped_password(com::velmora::sync::encryption::derive_login_key(kPassword, kEmail),
                                             com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail),
                                             kUuid);
    }

    // Signs the account in with a current ed key: once connected, the identity request that follows the sign-in
    // (the fake holds no signer for it) has reached the service and the session stays as it is.
    void sign_in_connected()
    {
        seed_key(current_ed_key());
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for_count(code(Account_Status::connected), 1);
        owner.wait_for_count(code(Error_Common::login_ok), 1);
        service->wait_events("identity", 1);
        ASSERT_FALSE(manager->get_session().empty()) << owner.trace();
        drain_io();
    }

    void seed_key(const std::string& ed_key)
    {
        service->control({{"op", "account"}, {"uuid", kUuid}, {"key_hex", velmora_test::to_hex(ed_key)}});
    }

    // The fake signs the account's identity records with `signer_private` (raw key bytes) under `chain`, a test
    // root's serialised chain.
    void sign_identities(const std::string& signer_private, const std::string& chain)
    {
        service->control({{"op", "account"},
                          {"uuid", kUuid},
                          {"identity",
                           {{"signer_private_hex", velmora_test::to_hex(signer_private)},
                            {"chain_hex", velmora_test::to_hex(chain)},
                            {"creation_time", 1600000000}}}});
    }

    // The fake's state of the account `uuid` (empty when it has none).
    nlohmann::json account_state(const std::string& uuid = kUuid)
    {
        const nlohmann::json state = service->control({{"op", "state"}});
        for (const auto& account : state["accounts"])
            if (account["uuid"] == uuid)
                return account;
        return {};
    }

    // Whether `a` opens what `b` sealed: both hold the same item master key.
    static bool same_item_key(com::velmora::sync::encryption::Encryption& a,
                              com::velmora::sync::encryption::Encryption& b)
    {
        const std::string sealed = b.encrypt_with_hash("an item");
        return !sealed.empty() && a.decrypt_with_hash(sealed) == "an item";
    }
    // The same, asked of the manager's key on its I/O thread: its sync runs seal items with that cipher there,
    // and a cipher's context is not shared between threads.
    static bool same_item_key(com::velmora::sync::encryption::Encryption& a, Account_Manager_Impl& m)
    {
        std::promise<bool> same;
        boost::asio::post(m.io_context(), [&] { same.set_value(same_item_key(a, *m.encryption())); });
        return same.get_future().get();
    }

    // Whether `m` loads its item master key, polling for at most 60 s.
    static bool wait_ready(Account_Manager_Impl& m)
    {
        for (int i = 0; i < 6000 && !m.encryption()->ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m.encryption()->ready();
    }
    bool wait_ready() { return wait_ready(*manager); }

    // The service forgets the account's session, as when another installation ended it.
    void end_session_at_service() { service->control({{"op", "account"}, {"uuid", kUuid}, {"session", ""}}); }

    // Returns once every handler queued on the manager's I/O thread before this call has run.
    void drain_io()
    {
        std::promise<void> done;
        boost::asio::post(manager->io_context(), [&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    std::string stored_email()
    {
        String out;
        return manager->get_email(out) == Account_Error::no_error ? out.text() : std::string("(none)");
    }

    // When set, what a new manager reaches the service through, given the real connection.
    std::function<std::shared_ptr<com::velmora::myvelmora::sync::ICloud_Sync>(
        std::shared_ptr<com::velmora::myvelmora::sync::ICloud_Sync>)>
        wrap_cloud;
    Recording_Owner owner;  // outlives the manager
    std::shared_ptr<velmora_test::Waiting_Hand_Clock> clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::unique_ptr<Account_Manager_Impl> manager;
    // What the next managers are made with: the record's sealing (null: none) and the web info's Basic
    // authentication.
    com::velmora::sync::I_Local_Sealing* local_sealing = nullptr;
    IAccount_Manager::WebInfo web_info;
};

}  // namespace account_manager_test
