// One installation of the sync engine for the tests against the fake account service: its own cloud connection,
// encryption (unlocked with the account's shared wrapped password), account data store, owner and recording
// host. Several installations of one account really synchronise through the fake.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/forwarding_cloud.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "waiting_hand_clock.h"

namespace sync_engine_test {

using namespace com::velmora::sync;
using com::velmora::account::Account_Data;
using com::velmora::interfaces::Const_String_Ref;
using com::velmora::interfaces::String_List;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;

// What the host saw, in order: a status, an error, a list of item events (their kinds), or a collision.
struct Seen {
    enum Kind { status, error, events, collision } kind;
    int value = 0;                            // status or error
    std::vector<Item_Event_Kind> event_kinds;  // events
    std::shared_ptr<Collision> offered;        // collision
    std::thread::id thread;
};

class Recording_Host final : public ISync_Client_Lib_Func_Ptr {
public:
    void on_sync_error_Ptr(Sync_Error_Type error) override { add({Seen::error, static_cast<int>(error)}); }
    void on_sync_status_Ptr(Sync_Status status) override { add({Seen::status, static_cast<int>(status)}); }
    void on_item_events_Ptr(const IItem_Event_List& events) override
    {
        Seen seen{Seen::events};
        for (const IItem_Event* event : events) {
            Item_Event_Kind kind;
            event->get_kind(kind);
            seen.event_kinds.push_back(kind);
        }
        add(std::move(seen));
    }
    void on_collision_event_Ptr(const IConst_Collision& collision) override
    {
        Seen seen{Seen::collision};
        seen.offered.reset(collision.clone());
        add(std::move(seen));
        if (on_collision)
            on_collision(collision);
    }

    // When set, runs inside the collision callback after it was recorded (a host that solves at once).
    std::function<void(const IConst_Collision&)> on_collision;

    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    size_t count() const { return seen().size(); }
    // Waits (bounded) until an entry from `from` on matches; `at` gets the first match's position.
    bool wait_for(size_t from, Seen::Kind kind, int value = -1, size_t* at = nullptr) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] {
            for (size_t i = from; i < m_seen.size(); ++i) {
                if (m_seen[i].kind == kind && (value < 0 || m_seen[i].value == value)) {
                    if (at != nullptr)
                        *at = i;
                    return true;
                }
            }
            return false;
        });
    }
    // Waits (bounded) for a run from `from` on: a syncing status and, after it, idle.
    bool wait_run(size_t from) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] {
            size_t i = from;
            while (i < m_seen.size() && !is_status(m_seen[i], Sync_Status::syncing))
                ++i;
            for (++i; i < m_seen.size(); ++i) {
                if (is_status(m_seen[i], Sync_Status::idle))
                    return true;
            }
            return false;
        });
    }
    // The statuses and errors from `from` on as text: "s:0 e:4 v:0,2 s:1" (v: item events, c: collision).
    std::string trace(size_t from = 0) const
    {
        std::string out;
        const auto all = seen();
        for (size_t i = from; i < all.size(); ++i) {
            if (!out.empty())
                out += ' ';
            switch (all[i].kind) {
            case Seen::status: out += "s:" + std::to_string(all[i].value); break;
            case Seen::error: out += "e:" + std::to_string(all[i].value); break;
            case Seen::collision: out += "c"; break;
            case Seen::events: {
                out += "v:";
                for (size_t k = 0; k < all[i].event_kinds.size(); ++k)
                    out += (k ? "," : "") + std::to_string(static_cast<int>(all[i].event_kinds[k]));
                break;
            }
            }
        }
        return out;
    }
    std::vector<std::shared_ptr<Collision>> collisions() const
    {
        std::vector<std::shared_ptr<Collision>> out;
        for (const Seen& seen : seen()) {
            if (seen.kind == Seen::collision)
                out.push_back(seen.offered);
        }
        return out;
    }

private:
    static bool is_status(const Seen& seen, Sync_Status status)
    {
        return seen.kind == Seen::status && seen.value == static_cast<int>(status);
    }
    void add(Seen seen)
    {
        seen.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(std::move(seen));
        m_cv.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Seen> m_seen;
};

// The cloud connection that keeps, when asked, the completion of the next listings or uploads of the engine: the
// request goes out and is answered as usual, and the engine hears of the answer when the test delivers it.
class Holding_Cloud final : public velmora_test::Forwarding_Cloud {
public:
    using Request = sync_pb::Sync_Request_ItemClasses;
    using Reply = sync_pb::Sync_Reply_ItemClasses;
    using Forwarding_Cloud::Forwarding_Cloud;

    void request_server_items(std::shared_ptr<Request> req, std::shared_ptr<Reply> resp,
                              const Cloud_Callback& done) override
    {
        m_inner->request_server_items(std::move(req), std::move(resp), keep_if(hold_listings, done));
    }
    void synchronize_items(std::shared_ptr<Request> req, std::shared_ptr<Reply> resp,
                           const Cloud_Callback& done) override
    {
        Cloud_Callback answer = done;
        if (lose_uploads.load() > 0) {
            --lose_uploads;
            // The service took the upload; its answer never arrives (a connection cut on the way back).
            answer = [done](unsigned, const std::string&) { done(1, "the answer was lost"); };
        }
        m_inner->synchronize_items(std::move(req), std::move(resp), keep_if(hold_uploads, answer));
    }

    // How many of the next listings and uploads are kept.
    std::atomic<int> hold_listings{0};
    std::atomic<int> hold_uploads{0};
    // How many of the next uploads lose their answer after the service handled them.
    std::atomic<int> lose_uploads{0};

    // Waits (bounded) until `count` answers are kept.
    bool wait_kept(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_kept.size() >= count; });
    }
    // Hands the `index`th kept answer (in arrival order) to the engine, on the I/O thread `io`, and returns once
    // the engine has handled it.
    void deliver(size_t index, velmora_test::Io_Thread& io)
    {
        std::function<void()> answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answer = std::move(m_kept.at(index));
        }
        io.run(answer);
    }

private:
    Cloud_Callback keep_if(std::atomic<int>& holds, const Cloud_Callback& done)
    {
        if (holds.load() <= 0)
            return done;
        --holds;
        return [this, done](unsigned code, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_kept.push_back([done, code, text] { done(code, text); });
            m_cv.notify_all();
        };
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::function<void()>> m_kept;
};

class Recording_Owner final : public ISync_Engine_Owner {
public:
    Account_Data* account_data() override
    {
        if (auto hook = std::exchange(on_next_data, nullptr))
            hook();
        return &data;
    }
    // When set, runs once inside the engine's next account_data() call (on the caller's thread).
    std::function<void()> on_next_data;
    bool chat_enabled() const override { return chat; }
    void relogin_with_stored_credentials() override { ++relogins; }
    void report_invalid_encryption_key() override { ++invalid_key_reports; }
    void check_key_version_after_sync() override { ++key_checks; }

    Account_Data data;
    bool chat = true;
    std::atomic<int> relogins{0};
    std::atomic<int> invalid_key_reports{0};
    std::atomic<int> key_checks{0};
};

// The account the installations share: its uuid, session and the wrapped encryption password.
struct Shared_Account {
    std::string uuid = UUID::random().to_string();
    std::string session = "session-" + UUID::random().to_string();
    std::string encryption_key = encryption::derive_encryption_key("account password", "user@example.org");
    std::string wrapped = encryption::Encryption().create_wrapped_password("login key", encryption_key, "uuid");
};

inline Cloud_Service_Urls urls_of(const velmora_test::Account_Service_Process& service)
{
    Cloud_Service_Urls urls;
    urls.authentication = {service.url("/authentication")};
    urls.session = {service.url("/session")};
    urls.synchronization = {service.url("/synchronization")};
    urls.user = {service.url("/user")};
    urls.management = {service.url("/management")};
    urls.addon = {service.url("/addon")};
    urls.integration = {service.url("/integration")};
    urls.messenger = {service.url("/messenger")};
    urls.vlchat = {service.url("/vlchat")};
    return urls;
}

class Installation {
public:
    Installation(const velmora_test::Account_Service_Process& service, const Shared_Account& account,
                 std::shared_ptr<velmora_test::Waiting_Hand_Clock> clock)
        : clock(std::move(clock)), io(std::make_unique<velmora_test::Io_Thread>())
    {
        auto encryption = std::make_shared<encryption::Encryption>();
        EXPECT_EQ(encryption->unlock(account.wrapped, "login key", account.encryption_key, "uuid"), 0);
        owner.data.set_session(account.session);
        UUID id;
        id.parse(account.uuid);
        owner.data.set_uuid(id);
        owner.data.set_email("user@example.org");
        owner.data.set_password("login key");
        owner.data.set_key(account.wrapped);
        owner.data.set_push_token("push");
        Item_Limits limits;
        for (int type = 0; type <= 8; ++type)
            limits.map()[static_cast<Item_Type>(type)] = 100;
        owner.data.set_limits(limits);
        cloud = std::make_shared<Cloud_Sync_Impl>(&io->io, urls_of(service), 30,
                                                  Cloud_Transport_Options{service.ca_file(), this->clock});
        holding = std::make_shared<Holding_Cloud>(cloud);
        engine = std::make_unique<Sync_Client_Lib_Impl>(&io->io, encryption, &owner, holding, this->clock);
        EXPECT_EQ(engine->init(&host, com::velmora::interfaces::make_const_string_list({}),
                               Const_String_Ref(std::string())),
                  Item_Error::no_error);
    }
    // The account manager's order: the connection stops first, then the engine goes on the I/O thread.
    ~Installation()
    {
        cloud->shutdown();
        io->run([this] {
            engine.reset();
            holding.reset();
            cloud.reset();
        });
        io.reset();
    }

    // Starts the account, waits for the first run's end.
    void activate()
    {
        const size_t from = host.count();
        engine->set_account_active(true);
        ASSERT_TRUE(host.wait_run(from)) << host.trace(from);
    }
    // Ends the 3-second window so that an armed start runs, and waits for that run's end.
    bool window_run(size_t from)
    {
        clock->advance_ms(3000);
        return host.wait_run(from);
    }
    // Adds a serialised item to the remote list; the run it asks for waits for the window.
    Item_Error add(const std::string& item) { return engine->add_item(Sync_Location::remote, Const_String_Ref(item)); }

    std::vector<std::string> remote(Item_Type type)
    {
        String_List local, remote;
        engine->item_manager().get_items(type, local, remote);
        return remote.texts();
    }

    std::shared_ptr<velmora_test::Waiting_Hand_Clock> clock;
    std::unique_ptr<velmora_test::Io_Thread> io;
    Recording_Owner owner;
    Recording_Host host;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::shared_ptr<Holding_Cloud> holding;  // what the engine sends through
    std::unique_ptr<Sync_Client_Lib_Impl> engine;
};

}  // namespace sync_engine_test
