// The engine's runs: the status, the start of a run, the two requests and the handling of their replies.
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"

#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmcloud_sync_client_lib/src/lib/sync_code_helpers.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::sync {

namespace {

void info(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_INFO, "", 0);
}

void warn(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_WARNING, "", 0);
}

// The waits before a run that the service did not answer is tried again: the connection's block of a 429 (61 s)
// or a 502 (31 s) and a second more; after any other failure the base times the back-off's multiplier
// (1, 4, 10, 22, ... 100).
constexpr uint64_t kRetryAfterTooManyRequests = 62;
constexpr uint64_t kRetryAfterBadGateway = 32;
constexpr uint64_t kRetryBaseSeconds = 5;

}  // namespace

Sync_Client_Lib_Impl::Sync_Client_Lib_Impl(boost::asio::io_context* io,
                                           std::shared_ptr<encryption::Encryption> encryption,
                                           ISync_Engine_Owner* owner,
                                           std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud,
                                           std::shared_ptr<I_Timer_Clock> clock)
    : m_encryption(std::move(encryption)),
      m_decision_helper(std::make_unique<Sync_Decision_Helper>(m_encryption)),
      m_io_context(io),
      m_owner(owner),
      m_item_manager(std::make_shared<Item_Manager>(m_encryption)),
      m_cloud_sync(std::move(cloud)),
      m_clock(clock ? std::move(clock) : Monotonic_Timer_Clock::shared())
{
    m_sync_start = [this](std::shared_ptr<Request> request, std::shared_ptr<Reply> reply) {
        const Uuid_Bytes id = m_connection_id;
        m_cloud_sync->request_server_items(request, reply, [this, request, reply, id](unsigned code,
                                                                                       const std::string& text) {
            on_sync_reply(code, text, request, reply, id);
        });
    };
    m_sync_items = [this](std::shared_ptr<Request> request, std::shared_ptr<Reply> reply) {
        const Uuid_Bytes id = m_connection_id;
        m_cloud_sync->synchronize_items(request, reply, [this, request, reply, id](unsigned code,
                                                                                    const std::string& text) {
            on_sync_reply(code, text, request, reply, id);
        });
    };
    {
        Lock lock(m_mutex);
        m_connection_id = UUID::random().bytes();
    }
    // A change of a type's lists makes the next listing carry a fresh version for that class.
    m_item_manager->set_type_changed_callback([this](Item_Type type) {
        if (account::Account_Data* data = account_data())
            data->clear_class_version(type);
    });
}

Sync_Client_Lib_Impl::~Sync_Client_Lib_Impl()
{
    m_sync_items = nullptr;
    m_sync_start = nullptr;
    m_item_events_callback = nullptr;
    m_collision_callback = nullptr;
    m_status_callback = nullptr;
    m_error_callback = nullptr;
    m_retry_timer.reset();
    m_interval_timer.reset();
    m_delay_timer.reset();
}

account::Account_Data* Sync_Client_Lib_Impl::account_data() const
{
    return m_owner != nullptr ? m_owner->account_data() : nullptr;
}

void Sync_Client_Lib_Impl::set_status(Lock& lock, Sync_Status status)
{
    VL_ASSERT(lock.owns_lock(), "");
    m_status = static_cast<int32_t>(status);
    if (status == Sync_Status::unable_to_decrypt_remote_data)
        m_active = false;
    if (m_status_callback && m_io_context != nullptr)
        boost::asio::post(*m_io_context, [callback = m_status_callback, status] { callback(status); });
}

void Sync_Client_Lib_Impl::post_error(Sync_Error_Type error)
{
    if (m_io_context != nullptr)
        boost::asio::post(*m_io_context, [callback = m_error_callback, error] {
            if (callback)
                callback(error);
        });
}

void Sync_Client_Lib_Impl::start_sync(Lock& lock)
{
    if (!m_active.load())
        return;
    if (!m_encryption || !m_encryption->ready()) {
        info("sync canceled - encryption not ready");
        return;
    }
    if (!m_sync_enabled.load()) {
        set_status(lock, Sync_Status::sync_deactivated);
        return;
    }
    if (m_batch_active.load()) {
        set_status(lock, Sync_Status::refusing_to_sync);
        set_status(lock, Sync_Status::idle);
        return;
    }
    if (status() == Sync_Status::idle && m_delay_timer) {
        if (!m_delay_timer->arm_if_active()) {
            m_delay_timer->start();
            send_sync_request(lock, m_sync_start, nullptr);
            return;
        }
        // Inside the window: one run follows at its end.
        set_status(lock, Sync_Status::refusing_to_sync);
        set_status(lock, Sync_Status::idle);
        return;
    }
    // A run is under way (or the engine was never initialised): the host sees the status once more, and a run
    // under way is followed by another, which takes what changed meanwhile (a collision solved in its callback).
    if (status() == Sync_Status::syncing || status() == Sync_Status::prepare_data)
        m_start_after_run = true;
    set_status(lock, status());
}

void Sync_Client_Lib_Impl::send_sync_request(Lock& lock, const Sender& sender, std::shared_ptr<Request> request)
{
    set_status(lock, Sync_Status::syncing);
    auto reply = std::make_shared<Reply>();
    if (!request) {
        request = std::make_shared<Request>();
        fill_request_classes(request);
        if (!request) {
            set_status(lock, Sync_Status::idle);
            return;
        }
    }
    request->set_sync_version(sync_pb::V1_1);
    if (!fill_session(request)) {
        set_status(lock, Sync_Status::idle);
        return;
    }
    sender(request, reply);
}

bool Sync_Client_Lib_Impl::fill_session(std::shared_ptr<Request>& request)
{
    account::Account_Data* data = account_data();
    if (data == nullptr) {
        request.reset();
        return false;
    }
    std::string session;
    if (data->session(session) != account::Account_Error::no_error) {
        request.reset();
        return false;
    }
    request->set_session(session);
    UUID global;
    if (data->global_items_version(global) == account::Account_Error::no_error)
        request->set_globalversion(global.to_string());
    return true;
}

void Sync_Client_Lib_Impl::fill_request_classes(std::shared_ptr<Request>& request)
{
    account::Account_Data* data = account_data();
    if (data == nullptr) {
        request.reset();
        return;
    }
    forget_unapplied_versions(*data);
    Item_List items;
    m_item_manager->snapshot_remote_items(items);
    UUID global;
    if (data->global_items_version(global) != account::Account_Error::no_error)
        global = UUID();
    request->set_globalversion(global.to_string());
    sync_pb::Sync_ItemClasses_Data* classes[9] = {};
    for (const Item_Ptr& item : items) {
        Item_Type type = Item_Type::unknown;
        if (item->get_type(type) != Item_Error::no_error || type == Item_Type::unknown)
            continue;
        const int index = static_cast<int>(type);
        if (classes[index] == nullptr) {
            classes[index] = request->add_classes();
            classes[index]->set_itemclass(static_cast<sync_pb::Item_Class>(index));
            if (type == Item_Type::group_chats || type == Item_Type::contacts)
                continue;
            UUID version;
            if (data->class_version(type, version) != account::Account_Error::no_error || version.is_zero())
                version = UUID::random();
            classes[index]->set_version(version.to_string());
        }
        sync_pb::Sync_ItemClasses_Data_Detail* detail = classes[index]->add_detail();
        Uuid_Bytes id{};
        if (item->get_uuid(id) != Item_Error::no_error)
            return;
        detail->set_item_uuid(uuid_text(id));
        Uuid_Bytes version{};
        if (item->get_sync_version(version) != Item_Error::no_error)
            return;
        detail->set_item_version(uuid_text(version));
    }
}

void Sync_Client_Lib_Impl::apply_reply_versions(const Reply& reply)
{
    account::Account_Data* data = account_data();
    if (data == nullptr)
        return;
    UUID global;
    if (global.parse(reply.globalversion()))
        data->set_global_items_version(global);
    for (const auto& entry : reply.classes()) {
        UUID version;
        if (entry.version().empty() || !version.parse(entry.version()))
            version = UUID::random();
        const Item_Type type = clamp_item_type(static_cast<uint32_t>(entry.itemclass()));
        if (type != Item_Type::unknown)
            data->set_class_version(type, version);
    }
}

void Sync_Client_Lib_Impl::classes_applied(Lock& lock)
{
    VL_ASSERT(lock.owns_lock(), "");
    for (const Item_Type type : m_pass_classes)
        m_unapplied_classes.erase(type);
    m_pass_classes.clear();
    if (!m_unapplied_classes.empty())
        m_start_after_run = true;
}

void Sync_Client_Lib_Impl::forget_unapplied_versions(account::Account_Data& data)
{
    if (m_unapplied_classes.empty())
        return;
    // Classes this client lists not at all (it holds none of their items) are sent whole only when the global
    // version differs.
    data.set_global_items_version(UUID());
    for (const Item_Type type : m_unapplied_classes)
        data.clear_class_version(type);
    m_unapplied_classes.clear();
    m_pass_classes.clear();
}

void Sync_Client_Lib_Impl::retry_later(unsigned code)
{
    if (!m_retry_timer)
        return;
    const uint64_t now = m_clock->now_ms();
    if (code == 10 || code == 11) {
        const uint64_t wait = code == 10 ? kRetryAfterTooManyRequests : kRetryAfterBadGateway;
        m_block_ends_ms = now + wait * 1000;
        m_retry_timer->arm(wait);
        return;
    }
    if (code == 4 && now < m_block_ends_ms) {
        // Refused by the connection's block (a start asked for meanwhile): the run is tried when the block ends,
        // as armed when it began; a back-off of its own would put it off past that end.
        m_retry_timer->arm((m_block_ends_ms - now + 999) / 1000);
        return;
    }
    m_retry_timer->arm(kRetryBaseSeconds * m_retry_timer->advance_multiplier());
}

void Sync_Client_Lib_Impl::on_sync_reply(unsigned code, const std::string& text, std::shared_ptr<Request> request,
                                         std::shared_ptr<Reply> reply, const Uuid_Bytes& connection_id)
{
    Lock lock(m_mutex);
    handle_sync_reply(lock, code, text, std::move(request), std::move(reply), connection_id);
    if (!lock.owns_lock())
        lock.lock();
    if (m_start_after_run && status() == Sync_Status::idle) {
        m_start_after_run = false;
        start_sync(lock);
    }
}

void Sync_Client_Lib_Impl::handle_sync_reply(Lock& lock, unsigned code, const std::string&, std::shared_ptr<Request>,
                                             std::shared_ptr<Reply> reply, const Uuid_Bytes& connection_id)
{
    if (connection_id != m_connection_id) {
        // The signed-out account's: its run ended at the logout, and a run of the account signed in since may be
        // under way, whose status and staged changes this reply must not touch.
        return;
    }
    if (code == 3) {
        // Not sent (the connection is shut down): the run ends quietly.
        m_decision_helper->discard_flag_changes();
        m_status = static_cast<int32_t>(Sync_Status::idle);
        return;
    }
    if (code != 0) {
        m_decision_helper->discard_flag_changes();
        Sync_Error_Type reported = Sync_Error_Type::critical;
        if (code == 4 || code == 10) {
            warn("Sync temporary disabled due to many requests");
            reported = Sync_Error_Type::request_blocked;
        } else if (code == 11) {
            warn("Sync temporary disabled, server not reachable");
            reported = Sync_Error_Type::connection_refused_now_blocked;
        }
        post_error(reported);
        set_status(lock, Sync_Status::idle);
        retry_later(code);
        return;
    }
    const Sync_Error_Type mapped = sync_error_type_from_status(static_cast<int32_t>(reply->status()));
    post_error(mapped);
    if (mapped == Sync_Error_Type::in_sync) {
        if (m_decision_helper->commit_flag_changes() > 0)
            ++m_confirmed_changes;
    } else
        m_decision_helper->discard_flag_changes();
    // A not-in-sync listing's versions are stored once its items are read.
    if (mapped != Sync_Error_Type::not_in_sync)
        apply_reply_versions(*reply);
    const bool answered = mapped == Sync_Error_Type::in_sync || mapped == Sync_Error_Type::not_in_sync ||
                          mapped == Sync_Error_Type::collision || mapped == Sync_Error_Type::overlimit ||
                          mapped == Sync_Error_Type::session_expired;
    if (m_retry_timer) {
        if (answered) {
            m_retry_timer->cancel();
            m_retry_timer->reset_multiplier();
        } else {
            // An answer that is no outcome (an empty or unreadable body, a request error): later, as a failure.
            retry_later(0);
        }
    }
    switch (mapped) {
    case Sync_Error_Type::session_expired:
        set_status(lock, Sync_Status::idle);
        if (m_io_context != nullptr && m_owner != nullptr)
            boost::asio::post(*m_io_context, [owner = m_owner] { owner->relogin_with_stored_credentials(); });
        return;
    case Sync_Error_Type::in_sync:
        m_item_manager->flush_item_events(m_item_events_callback, m_io_context);
        classes_applied(lock);
        if (m_decision_helper->pending()) {
            set_status(lock, Sync_Status::prepare_data);
            compare_sync_remote(lock, reply, false);
        } else {
            set_status(lock, Sync_Status::idle);
        }
        if (lock.owns_lock())
            lock.unlock();
        if (m_owner != nullptr)
            m_owner->check_key_version_after_sync();
        lock.lock();
        return;
    case Sync_Error_Type::not_in_sync:
        set_status(lock, Sync_Status::prepare_data);
        compare_sync_remote(lock, reply, true);
        return;
    case Sync_Error_Type::collision:
        // The run ends before the next one starts (inside the 3-second window it follows at the window's end).
        set_status(lock, Sync_Status::idle);
        start_sync(lock);
        return;
    case Sync_Error_Type::overlimit:
        set_status(lock, Sync_Status::idle);
        if (m_decision_helper->reassign_new_item_ids(*m_item_manager))
            start_sync(lock);
        return;
    default: set_status(lock, Sync_Status::idle); return;
    }
}

void Sync_Client_Lib_Impl::compare_sync_remote(Lock& lock, const std::shared_ptr<Reply>& reply, bool take_versions)
{
    const Uuid_Bytes connection = m_connection_id;
    Item_List local;
    m_item_manager->snapshot_remote_items(local);
    lock.unlock();
    account::Account_Data* data = account_data();
    Item_List remote;
    std::vector<Item_Type> not_in_db;
    const auto undecryptable = [this, connection](Sync_Status value) {
        {
            Lock inner(m_mutex);
            // A logout meanwhile: the reply is the last account's, and says nothing of this one's key.
            if (connection != m_connection_id)
                return;
            set_status(inner, value);
        }
        if (m_io_context != nullptr && m_owner != nullptr)
            boost::asio::post(*m_io_context, [owner = m_owner] { owner->report_invalid_encryption_key(); });
    };
    const bool read = data != nullptr && m_decision_helper->read_reply(reply, remote, undecryptable, data, not_in_db);
    lock.lock();
    if (connection != m_connection_id) {
        // A logout meanwhile: the pass was the signed-out account's, and ends without a trace (as its reply would;
        // the next pass reads afresh).
        return;
    }
    if (!read) {
        // The pass ends here, and the run with it: an item that does not open must not leave the engine
        // preparing for good.
        m_decision_helper->reset();
        m_decision_helper->discard_flag_changes();
        if (status() == Sync_Status::unable_to_decrypt_remote_data)
            return;
        post_error(Sync_Error_Type::critical);
        set_status(lock, Sync_Status::idle);
        return;
    }
    if (take_versions) {
        apply_reply_versions(*reply);
        for (const auto& entry : reply->classes()) {
            const Item_Type type = clamp_item_type(static_cast<uint32_t>(entry.itemclass()));
            if (type != Item_Type::unknown) {
                m_pass_classes.insert(type);
                m_unapplied_classes.insert(type);
            }
        }
    }
    std::vector<Sync_Decision_Helper::Item_Pair> pairs;
    m_decision_helper->pair_items(pairs, local, remote, not_in_db);
    std::vector<Item_Event> oversized;
    std::vector<std::unique_ptr<Collision>> collisions;
    std::shared_ptr<Request> request;
    // A collision the person has not answered yet is raised again by every pass: the count is this pass's, so that
    // the answers to what stands open now start the run that sends them.
    m_open_collisions = 0;
    m_decision_helper->build_request(
        pairs, request, *m_item_manager,
        [this, &collisions](const IConst_Collision& collision) {
            if (m_open_collisions.load() != std::numeric_limits<uint64_t>::max())
                ++m_open_collisions;
            collisions.emplace_back(collision.clone());
        },
        [&oversized](const Uuid_Bytes& id, Item_Type type) {
            oversized.emplace_back(Item_Event_Kind::max_size_reached, std::string(), id, type);
        },
        data, not_in_db);
    if (!oversized.empty() && m_io_context != nullptr) {
        boost::asio::post(*m_io_context, [callback = m_item_events_callback, events = std::move(oversized)] {
            if (!callback)
                return;
            const Item_Event_List list(events.begin(), events.end());
            callback(list);
        });
    }
    m_decision_helper->reset();
    if (request) {
        send_sync_request(lock, m_sync_items, request);
    } else {
        m_item_manager->flush_item_events(m_item_events_callback, m_io_context);
        classes_applied(lock);
        post_error(Sync_Error_Type::critical);
        set_status(lock, Sync_Status::idle);
    }
    report_collisions(lock, collisions);
}

void Sync_Client_Lib_Impl::report_collisions(Lock& lock, std::vector<std::unique_ptr<Collision>>& collisions)
{
    if (collisions.empty() || !m_collision_callback)
        return;
    // Outside the lock: a host that solves the collision in its callback calls back into the engine.
    const auto callback = m_collision_callback;
    lock.unlock();
    for (const auto& collision : collisions)
        callback(*collision);
}

void Sync_Client_Lib_Impl::set_account_active(bool active)
{
    Lock lock(m_mutex);
    if (account::Account_Data* data = account_data()) {
        Item_Limits limits;
        data->limits(limits);
        m_item_manager->set_item_limits(limits);
    }
    m_active = active;
    if (m_initialised.load() && m_active.load() && status() != Sync_Status::unable_to_decrypt_remote_data) {
        if (status() == Sync_Status::sync_deactivated)
            m_status = static_cast<int32_t>(Sync_Status::idle);
        start_sync(lock);
        return;
    }
    set_status(lock, Sync_Status::sync_deactivated);
}

void Sync_Client_Lib_Impl::clear_after_logout()
{
    Lock lock(m_mutex);
    // A reply of the account logged out, still on its way, is another connection's: it opens nothing and stages
    // nothing for the account that signs in next (a pass reading one now ends itself, on the I/O thread).
    m_connection_id = UUID::random().bytes();
    m_decision_helper->discard_flag_changes();
    m_item_manager->clear_pending();
    m_item_manager->drop_remote_items();
    if (m_retry_timer) {
        m_retry_timer->cancel();
        m_retry_timer->reset_multiplier();
    }
    m_open_collisions = 0;
    m_start_after_run = false;
    m_unapplied_classes.clear();
    m_pass_classes.clear();
    m_active = false;
    m_status = static_cast<int32_t>(Sync_Status::idle);
}

void Sync_Client_Lib_Impl::report_undecryptable()
{
    Lock lock(m_mutex);
    set_status(lock, Sync_Status::unable_to_decrypt_remote_data);
}

void Sync_Client_Lib_Impl::reset_connection_id()
{
    Lock lock(m_mutex);
    m_connection_id = UUID::random().bytes();
    // The run under way ends here: its reply no longer counts, so what it staged is never confirmed.
    m_decision_helper->discard_flag_changes();
    m_start_after_run = false;
    m_status = static_cast<int32_t>(Sync_Status::idle);
}

std::pair<Item_Ptr, Sync_Location> Sync_Client_Lib_Impl::get_config_item()
{
    return m_item_manager->get_config();
}

std::optional<Item_Error> Sync_Client_Lib_Impl::update_config_item(
    const std::function<void(proto::Config_data&)>& edit, Sync_Location& where)
{
    auto [item, location] = get_config_item();
    where = location;
    proto::Config_data config;
    if (item->get_config_data(config) != Item_Error::no_error)
        config.Clear();
    start_config_item(*item);
    edit(config);
    std::string serialized;
    if (item->set_config_data(config) != Item_Error::no_error || item->serialize(serialized) != Item_Error::no_error)
        return std::nullopt;
    return store_item(location, serialized);
}

void Sync_Client_Lib_Impl::reset_status()
{
    m_status = static_cast<int32_t>(Sync_Status::idle);
}

}  // namespace com::velmora::sync
