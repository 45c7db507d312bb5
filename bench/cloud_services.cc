// The chat service client's two heavy paths through the cloud connection to an in-process TLS server that
// answers prebuilt replies, each beside its floor in the same run:
// (a) get_contact_list of a 200-contact list, to the JSON text in the callback; floor: the same RPC round trip
//     through the same cloud connection plus protobuf's MessageToJsonString of the reply. Target: at most 1.2
//     times the floor.
// (b) upload_group_session_data of 100 sessions of 4 KiB to the service's reply; floor: encrypt_to_base64 of
//     the 100 payloads into the request plus one RPC round trip of it. Target: at most 1.2 times the floor.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_main.h"
#include "io_thread.h"
#include "https_service_process.h"
#include "loopback_https_server.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

namespace {

using namespace com::velmora::cloud;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
using com::velmora::sync::encryption::Encryption;
namespace chat_pb = com::velmora::myvelmora::proto::vlchat;

// Builds the serialised reply once, when the server is constructed, so that answering a list
// request costs the server no protobuf work. The contacts differ only by their number: contact 7
// gets matrix id "@contact-7:chat.test", one history entry "@old-7:chat.test" and timestamp
// 1700000007.
std::string contact_list_reply()
{
    chat_pb::ContactList list;
    for (int i = 0; i < 200; ++i) {
        auto* contact = list.add_contacts();
        contact->set_vl_chat_identifier("contact-" + std::to_string(i));
        contact->set_note("a note about contact number " + std::to_string(i));
        contact->set_matrix_id("@contact-" + std::to_string(i) + ":chat.test");
        auto* history = contact->add_matrix_id_history();
        history->set_matrix_id("@old-" + std::to_string(i) + ":chat.test");
        history->set_initiation_timestamp(1700000000ull + static_cast<uint64_t>(i));
    }
    list.mutable_error_handling()->set_return_code(chat_pb::CHATREQUESTRETURNCODE_SUCCESS);
    return list.SerializeAsString();
}

// The chat service's front end: the contact list, and success for every other request.
class Chat_Server {
public:
    Chat_Server() : m_contacts(contact_list_reply())
    {
        chat_pb::ErrorHandling ok;
        ok.set_return_code(chat_pb::CHATREQUESTRETURNCODE_SUCCESS);
        m_ok = ok.SerializeAsString();
        m_server.routes().Post("/vlchat", [this](const httplib::Request& request, httplib::Response& response) {
            // The first body byte is the length of the method name that follows it. For
            // "getContactList" it is 14, so the comparison covers characters 1 to 14. The cast to
            // uint8_t keeps lengths above 127 from turning negative.
            const size_t name = request.body.empty() ? 0 : static_cast<uint8_t>(request.body[0]);
            const bool list = request.body.compare(1, name, "getContactList") == 0;
            response.set_content(list ? m_contacts : m_ok, "application/octet-stream");
        });
        m_server.start(true);
    }
    std::string url() const { return m_server.url("/vlchat"); }

private:
    const std::string m_contacts;
    std::string m_ok;
    Loopback_Https_Server m_server;  // last: stops before what its routes use goes
};

// Serves the chat service a fixed session and an unlocked Encryption from memory. renew_session
// drops its callback, so nothing here may depend on a renewed session.
class Bench_Account final : public IChat_Account {
public:
    Bench_Account()
    {
        data.set_session("bench-session");
        const std::string key = com::velmora::sync::encryption::derive_encryption_key("secret", "bench@example.org");
        // The wrapped password is created and unlocked by the same object with the same key and
        // names, so no stored account is needed. A non-zero result ends the process before
        // anything is measured.
        if (encryption.unlock(encryption.create_wrapped_password("login", key, "u"), "login", key, "u") != 0)
            std::abort();
    }
    com::velmora::account::Account_Data& account_data() override { return data; }
    void renew_session(std::function<void()>) override {}
    std::string encrypt_data(const std::string& plain) override { return encryption.encrypt_to_base64(plain); }
    std::string decrypt_data(const std::string& text) override { return encryption.decrypt_from_base64(text); }

    com::velmora::account::Account_Data data;
    Encryption encryption;
};

// One waited result at a time.
class Done {
public:
    // The flag stays set until a wait() takes it, so a completion that arrives before the wait is
    // not lost. Two calls without a wait between them count as one.
    void set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        // Notifying under the lock keeps the waiter inside wait() until this call is through with
        // m_changed, which matters because a Done lives on the benchmark's stack.
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        // Cleared under the same lock, so the next wait() blocks until its own request completes.
        m_done = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

// Member order matters: the server is already started when its address is read, and the I/O thread
// and account exist before the cloud connection and chat service that receive pointers to them.
struct Setup {
    Setup()
    {
        Cloud_Service_Urls urls;
        urls.vlchat = {server.url()};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30,
                                                  Cloud_Transport_Options{velmora_test::test_pki().ca_file, {}});
        chat = std::make_unique<VLChat_Service>(&account, cloud);
    }
    ~Setup()
    {
        // The connection is shut down first. The service and then the connection are released
        // through the I/O thread's run(), not by member destruction on the benchmark thread.
        cloud->shutdown();
        io.run([this] {
            chat.reset();
            cloud.reset();
        });
    }
    Chat_Server server;
    velmora_test::Io_Thread io;
    Bench_Account account;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<VLChat_Service> chat;
};

// One iteration covers this many requests, so a reported 500 ms means 0.5 ms per request in a full
// run. Both contact list rows use it, which leaves their ratio unaffected.
int calls() { return std::getenv("VELMORA_BENCH_SMOKE") ? 10 : 1000; }

// Runs `one_call` calls() times per iteration; it starts one request whose completion hands over the JSON text's
// length.
void run_contact_lists(benchmark::State& state, const std::function<void(Setup&, std::function<void(size_t)>)>& one_call)
{
    // Built outside the timed loop, so starting the server and deriving the key are not measured.
    Setup setup;
    Done done;
    size_t length = 0;
    for (auto _ : state) {
        for (int i = 0; i < calls(); ++i) {
            one_call(setup, [&](size_t json_length) {
                // Written before set() and read after wait(), so the mutex in Done orders the two
                // threads' accesses.
                length = json_length;
                done.set();
            });
            done.wait();
        }
    }
    if (length == 0)
        state.SkipWithError("no contact list");
    state.counters["json_bytes"] = static_cast<double>(length);
}

void BM_ContactList(benchmark::State& state)
{
    run_contact_lists(state, [](Setup& setup, std::function<void(size_t)> finished) {
        setup.chat->get_contact_list([finished](const std::string& text) { finished(text.size()); });
    });
}
// Wall-clock time is needed because the benchmark thread sleeps in wait() while other threads do
// the work; its CPU time would miss most of it.
BENCHMARK(BM_ContactList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContactList_Floor(benchmark::State& state)
{
    run_contact_lists(state, [](Setup& setup, std::function<void(size_t)> finished) {
        auto request = std::make_shared<chat_pb::AuthenticatedUser>();
        request->set_session("bench-session");
        auto reply = std::make_shared<chat_pb::ContactList>();
        // The callback holds the reply, because this function returns while the request is still
        // running.
        setup.cloud->chat_get_contact_list(request, reply, [finished, reply](unsigned, const std::string&) {
            std::string text;
            (void)google::protobuf::util::MessageToJsonString(*reply, &text);
            finished(text.size());
        });
    });
}
BENCHMARK(BM_ContactList_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

Group_Sessions sessions()
{
    Group_Sessions out;
    // Session 27, for example, belongs to room 7 and carries 4096 times 'b' (27 % 26 = 1). Each of
    // the ten rooms gets ten sessions.
    for (int i = 0; i < 100; ++i)
        out.push_back({"!room" + std::to_string(i % 10) + ":chat.test", "session-" + std::to_string(i),
                       std::string(4096, static_cast<char>('a' + i % 26))});
    return out;
}

void BM_GroupSessionUpload(benchmark::State& state)
{
    Setup setup;
    const Group_Sessions given = sessions();
    Done done;
    bool ok = false;
    for (auto _ : state) {
        setup.chat->upload_group_session_data(given, [&](bool result) {
            ok = result;
            done.set();
        });
        done.wait();
    }
    if (!ok)
        state.SkipWithError("upload failed");
}
BENCHMARK(BM_GroupSessionUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupSessionUpload_Floor(benchmark::State& state)
{
    Setup setup;
    const Group_Sessions given = sessions();
    Done done;
    // Starts as a failure, so only a completed call with code 0 passes the check at the end.
    unsigned status = 1;
    for (auto _ : state) {
        // The request is built anew in each iteration because the encryption belongs to the
        // measured floor.
        auto request = std::make_shared<chat_pb::GroupSessionRequest>();
        request->mutable_user()->set_session("bench-session");
        for (const auto& entry : given) {
            auto* session = request->add_group_sessions();
            session->set_room_id(entry.room_id);
            session->set_shared_session_id(entry.session_id);
            // Uses the same Encryption object that encrypt_data offers the chat service, so both
            // rows encrypt with the same key.
            session->set_cipher_text(setup.account.encryption.encrypt_to_base64(entry.payload));
        }
        // The callback does not hold this reply; the local pointer keeps it alive until wait()
        // returns.
        auto reply = std::make_shared<chat_pb::ErrorHandling>();
        setup.cloud->chat_upload_group_session_data(request, reply, [&](unsigned code, const std::string&) {
            status = code;
            done.set();
        });
        done.wait();
    }
    if (status != 0)
        state.SkipWithError("upload failed");
}
BENCHMARK(BM_GroupSessionUpload_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
