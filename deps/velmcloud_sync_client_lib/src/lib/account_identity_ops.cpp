// The account manager's identity: checked after every sign-in and confirmed session, renewed when it is invalid
// or about to expire, and used for the chat side's tokens.
#include <atomic>
#include <utility>

#include <openssl/crypto.h>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/process_flag.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

namespace {

// One identity request at a time in the whole process.
std::atomic<bool> g_myvlid_request_pending{false};

void log_info(const char* text) { logging::logMessage(text, logging::LogLevel_INFO, "", 0); }

uint64_t unix_now() { return static_cast<uint64_t>(std::max<int64_t>(0, now_seconds())); }

void wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace

const com::velmora3::vl3cert::Key_Pair_Ptr& Account_Manager_Impl::identity_root() const
{
    return m_options.identity_root ? *m_options.identity_root : com::velmora3::vl3cert::built_in_root();
}

mpb::MyVelmoraIdData Account_Manager_Impl::stored_identity()
{
    // The store is replaced whole at a log-out, under the manager lock.
    Lock lock(m_mutex);
    return m_store->myvlid_data();
}

void Account_Manager_Impl::check_login_identity(Lock& lock, const mpb::LoginSession& reply)
{
    const bool after_still_valid = std::exchange(m_myvlid_login_pending, false);
    const bool after_expiring_renewal = std::exchange(m_myvlid_renewed_expiring, false);
    const bool has_data = reply.has_myvl_id_data() && !reply.myvl_id_data().my_velmora_id().empty();
    if (after_expiring_renewal && !after_still_valid) {
        // The service has just signed data that already expires within the renewal lead: asking again at once
        // would bring the same and another sign-in, without end. What it signed is kept (it is valid); the next
        // renewal waits for the back-off, unless this sign-in brought data that is good for longer.
        const Identity_Verdict verdict =
            has_data ? check_myvlid_data(lock, reply.myvl_id_data(), false) : Identity_Verdict::expiring;
        if (verdict != Identity_Verdict::accepted) {
            log_info("the service signs myvlid data that expires within 10 days - requested again later");
            arm_identity_back_off();
        }
        return;
    }
    if (has_data) {
        // After the service said it still holds valid data, asking again at once for what it sent would get the
        // same answer and another sign-in, without end: it is asked for again after the back-off.
        const Identity_Verdict verdict = check_myvlid_data(lock, reply.myvl_id_data(), !after_still_valid);
        if (after_still_valid && (verdict == Identity_Verdict::invalid || verdict == Identity_Verdict::expiring)) {
            log_info("the service holds myvlid data that is not valid - requested again later");
            arm_identity_back_off();
            report_identity_unverified(lock);
        }
    } else if (after_still_valid) {
        // Asking again would only get the same answer and another sign-in, without end.
        log_info("the service holds myvlid data it does not send - not requested again");
        report_identity_unverified(lock);
    } else if (!do_request_new_myvlid(lock))
        log_info("failed to request myVelmora ID");
}

void Account_Manager_Impl::arm_identity_back_off()
{
    if (m_relogin_interval > 0)
        m_identity_timer->arm(static_cast<uint64_t>(m_identity_timer->advance_multiplier()) * m_relogin_interval);
}

void Account_Manager_Impl::check_stored_identity(Lock& lock)
{
    if (m_store->is_complete())
        check_myvlid_data(lock, swap_creation_time(m_store->myvlid_data()));
}

Identity_Verdict Account_Manager_Impl::check_myvlid_data(Lock& lock, const mpb::MyVelmoraIdData& record,
                                                         bool may_request)
{
    const auto check = check_identity(record, m_encryption.get(), identity_root(), unix_now());
    switch (check.verdict) {
    case Identity_Verdict::accepted: {
        m_identity_timer->cancel();
        m_identity_timer->reset_multiplier();
        auto stored = swap_creation_time(record);
        stored.mutable_user_private_key()->clear_decrypted_user_private_key();
        m_store->set_myvlid_data(stored);
        m_store->unlock_private_key(m_encryption);
        presence_identity(lock, stored.my_velmora_id());
        report_identity_verified(lock);
        break;
    }
    case Identity_Verdict::expiring:
        log_info("current myvlid data expires within 10 days - request new");
        if (may_request)
            do_request_new_myvlid(lock);
        break;
    case Identity_Verdict::invalid:
        log_info("current myvlid data is invalid - request new");
        if (may_request)
            do_request_new_myvlid(lock);
        break;
    case Identity_Verdict::blocked:
        log_info("current myvlid data is invalid - blocked to request new");
        break;
    }
    return check.verdict;
}

bool Account_Manager_Impl::request_new_myvlid()
{
    Lock lock(m_mutex);
    return do_request_new_myvlid(lock);
}

bool Account_Manager_Impl::do_request_new_myvlid(Lock&)
{
    bool idle = false;
    if (!g_myvlid_request_pending.compare_exchange_strong(idle, true))
        return false;
    log_info("requested new myvlid data");
    std::string session;
    if (m_store->session(session) != Account_Error::no_error || session.empty()) {
        g_myvlid_request_pending = false;
        return false;
    }
    if (!m_connector)
        m_connector = std::make_unique<Account_Connector>(std::make_unique<Account_Requestor_Cloud_Sync>(m_cloud),
                                                          identity_root());
    // The flag goes with the completion: given up when the answer is in, or when the completion is dropped unrun
    // (a request that could not be sent, or a shutdown before the answer), so that no later manager is locked
    // out; never again after that, so a request the answer starts keeps it.
    auto pending = std::make_shared<Process_Flag_Hold>(g_myvlid_request_pending);
    return m_connector->request_set_new_myvelmora_id(
        m_encryption, session,
        [this, generation = m_request_generation.bytes(), pending = std::move(pending)](
            Account_Connector_Result result, myvlid::MyVLID_Data&& data) {
            pending->release();  // the answer is in, whatever follows
            on_new_myvlid(result, std::move(data), generation);
        });
}

void Account_Manager_Impl::on_new_myvlid(Account_Connector_Result result, myvlid::MyVLID_Data&& data,
                                         const sync::Uuid_Bytes& generation)
{
    switch (result) {
    case Account_Connector_Result::ok: {
        if (!myvlid::verify_myvlid_data(data, identity_root(), unix_now())) {
            log_info("received myvlid data is invalid - all myvlid data deleted");
            return;
        }
        // An identity asked for before a log-out belongs to the account logged out.
        auto lock = lock_for_reply(0, generation);
        if (!lock)
            return;
        auto stored = data.identity_message;
        stored.mutable_user_private_key()->clear_decrypted_user_private_key();
        m_store->set_myvlid_data(stored);
        m_store->unlock_private_key(m_encryption);
        presence_identity(*lock, stored.my_velmora_id());
        m_myvlid_renewed_expiring = !myvlid::check_certificate_time(data, unix_now() + identity_renewal_lead);
        m_store->clear_session();
        login(*lock, nullptr, std::string(), false);
        return;
    }
    case Account_Connector_Result::internal_error:
        return log_info("set_new_myvelmora_id returned internal error");
    case Account_Connector_Result::connection_error:
        return log_info("set_new_myvelmora_id returned connection error");
    case Account_Connector_Result::still_valid: {
        log_info("do a login to get the myvlid on server side");
        auto lock = lock_for_reply(0, generation);
        if (!lock)
            return;
        m_myvlid_login_pending = true;
        m_store->clear_session();
        login(*lock, nullptr, std::string(), false);
        return;
    }
    }
    log_info("set_new_myvelmora_id returned unkown error");
}

int Account_Manager_Impl::check_myvlid()
{
    Lock lock(m_mutex);
    if (get_status() == Account_Status::connected)
        check_myvlid_data(lock, swap_creation_time(m_store->myvlid_data()));
    return 0;
}

Account_Error Account_Manager_Impl::get_myvlid_data(interfaces::IString& out)
{
    Lock lock(m_mutex);
    const auto stored = m_store->myvlid_data();
    if (stored.my_velmora_id().empty())
        return Account_Error::not_initialized;
    myvlid::MyVLID_Data data;
    const auto flags = myvlid::parse_myvlid_data(swap_creation_time(stored), data, m_encryption.get(), identity_root());
    if (!flags.valid || !myvlid::verify_myvlid_data(data, identity_root(), unix_now()))
        return Account_Error::invalid_data;
    // The open private key stays in the manager: the text leaves the account library.
    auto handed_out = stored;
    handed_out.mutable_user_private_key()->clear_decrypted_user_private_key();
    const std::string text = sync::encryption::to_base64(handed_out.SerializeAsString());
    if (text.empty())
        return Account_Error::unable_to_serialize;
    out.assign(text.data(), text.size());
    return Account_Error::no_error;
}

Account_Error Account_Manager_Impl::signing_identity_text(std::string& out, Signing_Obstacle& obstacle)
{
    out.clear();
    obstacle = Signing_Obstacle::none;
    Lock lock(m_mutex);
    auto record = swap_creation_time(m_store->myvlid_data());
    if (record.my_velmora_id().empty())
        return Account_Error::not_initialized;
    myvlid::MyVLID_Data data;
    const auto flags = myvlid::parse_myvlid_data(record, data, m_encryption.get(), identity_root());
    Account_Error result = Account_Error::invalid_data;
    obstacle = account::signing_obstacle(flags, data, identity_root(), unix_now());
    if (obstacle == Signing_Obstacle::none) {
        record.mutable_user_private_key()->set_decrypted_user_private_key(
            std::string(data.private_key->begin(), data.private_key->end()));
        std::string bytes = record.SerializeAsString();
        out = sync::encryption::to_base64(bytes);
        result = out.empty() ? Account_Error::unable_to_serialize : Account_Error::no_error;
        wipe(bytes);
    }
    wipe(*record.mutable_user_private_key()->mutable_decrypted_user_private_key());
    if (data.private_key)
        OPENSSL_cleanse(data.private_key->data(), data.private_key->size());
    return result;
}

// The reads the interface side makes of the store; a store without the value answers an empty one.
std::string Account_Manager_Impl::account_id_text()
{
    Lock lock(m_mutex);
    std::string id;
    return m_store->uuid(id) == Account_Error::no_error ? id : std::string();
}

std::string Account_Manager_Impl::certificate_text()
{
    Lock lock(m_mutex);
    std::string certificate;
    return m_store->myvlid_user_certificate(certificate) == Account_Error::no_error ? certificate : std::string();
}

std::vector<std::string> Account_Manager_Impl::permissions()
{
    Lock lock(m_mutex);
    std::vector<std::string> out;
    m_store->permissions(out);
    return out;
}

Account_Error Account_Manager_Impl::own_avatar_data(std::string& out)
{
    Lock lock(m_mutex);
    return m_store->avatar_data(out);
}

std::string Account_Manager_Impl::create_vlchat_verification_token(const std::string& first, const std::string& second)
{
    return create_verification_token(stored_identity(), first, second, unix_now());
}

bool Account_Manager_Impl::verify_vlchat_verification_token(const std::string& token, const std::string& first,
                                                            const std::string& second)
{
    return verify_verification_token(token, first, second, identity_root(), unix_now());
}

bool Account_Manager_Impl::parse_vlchat_verification_token(const std::string& token)
{
    return token_made_with(stored_identity(), token);
}

std::string Account_Manager_Impl::create_vlchat_myvlid_token(const std::string& text)
{
    return create_identity_token(stored_identity(), text, unix_now());
}

std::tuple<bool, std::string> Account_Manager_Impl::verify_vlchat_myvlid_token(const std::string& token,
                                                                               const std::string& text)
{
    return verify_identity_token(token, text, identity_root(), unix_now());
}

bool Account_Manager_Impl::parse_vlchat_myvlid_token(const std::string& token)
{
    return token_made_with(stored_identity(), token);
}

}  // namespace com::velmora::account
