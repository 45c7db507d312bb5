// The sync library's item paths, each beside a reference doing the same work and the floor of that work, in
// the same run:
// (a) sealing and opening an item payload (IV 16 · AES-256-CTR · SHA-512 of the plaintext) of 300 B and 4 KiB,
//     against OpenSSL's EVP AES-256-CTR and SHA512() over the same bytes with a fresh IV (reference); floor:
//     the two SHA-512 digests alone. Target: at most 1.5 times the reference ("of_reference").
// (b) the login key derivation, PBKDF2-HMAC-SHA512 with 10,000 rounds and 48 bytes, against OpenSSL's
//     PKCS5_PBKDF2_HMAC over the same password and salt (reference); floor: the 20,000 SHA512_Transform calls
//     it is made of. Target: at most 1.2 times the reference.
// (c) a first download of 10,000 bookmarks from an in-process TLS server answering the prebuilt reply, end to
//     end to the host's item events, and the host storing the exported blobs; and a first upload of 10,000
//     (about 100 passes of 25,000 bytes) to the final idle, stored likewise. Floor of the download: the same
//     two exchanges with cpp-httplib's own client over one kept-alive TLS connection (the listing request's
//     bytes, the listing received and parsed once, its 10,000 payloads opened, the confirmation's bytes) plus
//     one SQLite transaction writing the 10,000 blobs; it runs after one untimed round of both, which reads the
//     trust anchors once for the process. /0 gives each round's engine an I/O thread of its own, /1 runs every
//     round on one long-lived I/O thread, as the program's engine runs (its heap has grown by then, as the
//     floor's thread's has). Floor of the upload: sealing the same payloads, the same transaction,
//     and the same number of bare TLS POSTs of the same request bytes over one kept-alive connection, as the
//     engine's client sends them. Both floors' connections are treated as the engine's client treats its own
//     (bench/kept_https_client.h). Target: at most 2 times the floor.
// (d) the heap each loaded bookmark holds, after loading 10,000, beside its serialised size (floor). Target: at
//     most 4 times.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "https_service_process.h"
#include "kept_https_client.h"
#include "io_thread.h"
#include "login_key_line.h"
#include "loopback_https_server.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

// ---- Heap accounting: every operator new/delete of the process goes through these counters. -------------

namespace {
std::atomic<int64_t> g_live_bytes{0};

void* counted_alloc(size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    g_live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

void counted_free(void* p)
{
    if (p == nullptr)
        return;
    g_live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

using namespace com::velmora::sync;
using Clock = std::chrono::steady_clock;
namespace sync_pb = com::velmora::myvelmora::proto::synchronization;
namespace fs = std::filesystem;

bool smoke()
{
    return std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
}

int item_count()
{
    return smoke() ? 300 : 10000;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The account key the engine and the prebuilt replies share.
struct Account_Key {
    std::string key = encryption::derive_encryption_key("bench password", "bench@example.org");
    std::string wrapped = encryption::Encryption().create_wrapped_password("login", key, "uuid");
    std::shared_ptr<encryption::Encryption> unlocked() const
    {
        auto made = std::make_shared<encryption::Encryption>();
        made->unlock(wrapped, "login", key, "uuid");
        return made;
    }
};

const Account_Key& account_key()
{
    static const Account_Key key;
    return key;
}

Item bookmark(int n, bool remote)
{
    Item item;
    item.set_type(Item_Type::bookmark);
    item.set_uuid(UUID::random().bytes());
    if (remote)
        item.set_sync_version(UUID::random().bytes());
    item.set_manipulated(kItemNotManipulated);
    item.set_timestamp(1700000000 + static_cast<uint64_t>(n));
    proto::Bookmark_Data body;
    body.set_name("Server number " + std::to_string(n));
    body.set_address("voice" + std::to_string(n) + ".example.org");
    body.set_port(9987);
    body.set_nickname("Bench User");
    body.set_default_channel("Lobby/Team " + std::to_string(n % 17));
    body.set_identity("00000000-0000-4000-8000-000000000001");
    item.set_bookmark(body);
    return item;
}

// ---- (a) item payloads ---------------------------------------------------------------------------------

// The reference: a fresh IV, EVP AES-256-CTR and SHA512() for sealing, then EVP and SHA512() again for opening.
size_t reference_payload_round(const std::string& key, const std::string& plain)
{
    unsigned char iv[16];
    RAND_bytes(iv, sizeof iv);
    std::string sealed(16 + plain.size() + 64, '\0');
    std::memcpy(sealed.data(), iv, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()) + 16, &out,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    SHA512(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
           reinterpret_cast<unsigned char*>(sealed.data()) + 16 + plain.size());
    std::string opened(plain.size(), '\0');
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(sealed.data()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(opened.data()), &out,
                      reinterpret_cast<const unsigned char*>(sealed.data()) + 16, static_cast<int>(plain.size()));
    unsigned char digest[64];
    SHA512(reinterpret_cast<const unsigned char*>(opened.data()), opened.size(), digest);
    EVP_CIPHER_CTX_free(ctx);
    return std::memcmp(digest, sealed.data() + 16 + plain.size(), 64) == 0 ? opened.size() : 0;
}

void BM_ItemPayload(benchmark::State& state)
{
    const std::string plain(static_cast<size_t>(state.range(0)), 'p');
    auto ours = account_key().unlocked();
    const std::string key(32, 'k');
    double ours_s = 0, reference_s = 0, floor_s = 0;
    int64_t rounds = 0;
    bool failed = false;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < 64; ++i)
            failed |= ours->decrypt_with_hash(ours->encrypt_with_hash(plain)).size() != plain.size();
        ours_s += seconds_since(t0);
        t0 = Clock::now();
        for (int i = 0; i < 64; ++i)
            failed |= reference_payload_round(key, plain) != plain.size();
        reference_s += seconds_since(t0);
        t0 = Clock::now();
        unsigned char digest[64];
        for (int i = 0; i < 64; ++i) {
            SHA512(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
            SHA512(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
            benchmark::DoNotOptimize(digest);
        }
        floor_s += seconds_since(t0);
        rounds += 64;
    }
    if (failed)
        state.SkipWithError("a payload did not open");
    state.counters["ours_us"] = 1e6 * ours_s / static_cast<double>(rounds);
    state.counters["reference_us"] = 1e6 * reference_s / static_cast<double>(rounds);
    state.counters["floor_us"] = 1e6 * floor_s / static_cast<double>(rounds);
    state.counters["of_reference"] = ours_s / reference_s;
    state.counters["of_floor"] = ours_s / floor_s;
}
BENCHMARK(BM_ItemPayload)->Arg(300)->Arg(4096)->Unit(benchmark::kMicrosecond);

// ---- (b) the login key -------------------------------------------------------------------------------------

BENCHMARK(BM_LoginKey)->Unit(benchmark::kMillisecond);

// ---- (c) first download and first upload -------------------------------------------------------------------

// The in-process sync service: the listing gets the prebuilt reply, every upload IN_SYNC; the bodies of the
// uploads are kept for the floor's bare POSTs. "/null" swallows a body.
class Sync_Server {
public:
    Sync_Server()
    {
        sync_pb::Sync_Reply_ItemClasses in_sync;
        in_sync.set_status(sync_pb::IN_SYNC);
        in_sync.set_globalversion(UUID::random().to_string());
        m_in_sync = in_sync.SerializeAsString();
        m_server.routes().Post("/synchronization", [this](const httplib::Request& request, httplib::Response& response) {
            const size_t name = request.body.empty() ? 0 : static_cast<uint8_t>(request.body[0]);
            const std::string method = request.body.substr(1, name);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (method == "requestServerItems") {
                m_listing_request = request.body;
                response.set_content(m_listing, "application/octet-stream");
            } else {
                m_uploads.push_back(request.body);
                response.set_content(m_in_sync, "application/octet-stream");
            }
        });
        m_server.routes().Post("/null", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        m_server.start(true);
    }
    void set_listing(std::string listing)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listing = std::move(listing);
        m_uploads.clear();
    }
    void forget_requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uploads.clear();
        m_listing_request.clear();
    }
    std::vector<std::string> uploads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploads;
    }
    // The body of the last listing request.
    std::string listing_request()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listing_request;
    }
    std::string url(const std::string& path) const { return m_server.url(path); }
    int port() const { return m_server.port(); }

private:
    std::mutex m_mutex;
    std::string m_listing;
    std::string m_listing_request;
    std::string m_in_sync;
    std::vector<std::string> m_uploads;
    Loopback_Https_Server m_server;  // last: stops before what its routes use goes
};

Sync_Server& sync_server()
{
    static Sync_Server server;
    return server;
}

class Waiting_Host final : public ISync_Client_Lib_Func_Ptr {
public:
    void on_sync_error_Ptr(Sync_Error_Type) override {}
    void on_sync_status_Ptr(Sync_Status status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (status == Sync_Status::idle)
            ++m_idles;
        m_cv.notify_all();
    }
    void on_item_events_Ptr(const IItem_Event_List& events) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events += events.size();
        m_cv.notify_all();
    }
    void on_collision_event_Ptr(const IConst_Collision&) override {}
    bool wait(size_t idles, size_t events)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(600), [&] { return m_idles >= idles && m_events >= events; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_idles = 0;
    size_t m_events = 0;
};

class Bench_Owner final : public ISync_Engine_Owner {
public:
    Bench_Owner()
    {
        data.set_session("bench-session");
        data.set_uuid(UUID::random());
        Item_Limits limits;
        for (int type = 0; type <= 8; ++type)
            limits.map()[static_cast<Item_Type>(type)] = 100000;
        data.set_limits(limits);
    }
    com::velmora::account::Account_Data* account_data() override { return &data; }
    bool chat_enabled() const override { return false; }
    void relogin_with_stored_credentials() override {}
    void report_invalid_encryption_key() override {}
    void check_key_version_after_sync() override {}
    com::velmora::account::Account_Data data;
};

// The host's store: one SQLite transaction writing the blobs, in a database of /dev/shm when there is one.
class Blob_Store {
public:
    Blob_Store()
    {
        const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        m_path = base + "/velmora-sync-bench-" + std::to_string(getpid()) + ".db";
    }
    ~Blob_Store() { fs::remove(m_path); }
    void write(const std::vector<std::string>& blobs)
    {
        fs::remove(m_path);
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE items (k INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO items (k, v) VALUES (?, ?)", -1, &insert, nullptr);
        int64_t key = 0;
        for (const std::string& blob : blobs) {
            sqlite3_bind_int64(insert, 1, ++key);
            sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

private:
    std::string m_path;
};

// One installation: the engine over a cloud connection to the in-process server, on an I/O thread of its own
// or on the one given (the program's long-lived I/O thread).
struct Bench_Installation {
    explicit Bench_Installation(velmora_test::Io_Thread* shared_io = nullptr)
        : owned_io(shared_io == nullptr ? std::make_unique<velmora_test::Io_Thread>() : nullptr),
          io(shared_io == nullptr ? *owned_io : *shared_io)
    {
        com::velmora::myvelmora::sync::Cloud_Service_Urls urls;
        urls.synchronization = {sync_server().url("/synchronization")};
        cloud = std::make_shared<com::velmora::myvelmora::sync::Cloud_Sync_Impl>(
            &io.io, urls, 60, com::velmora::myvelmora::sync::Cloud_Transport_Options{velmora_test::test_pki().ca_file, nullptr});
        engine = std::make_unique<Sync_Client_Lib_Impl>(&io.io, account_key().unlocked(), &owner, cloud);
        engine->init(&host, com::velmora::interfaces::make_const_string_list({}),
                     com::velmora::interfaces::Const_String_Ref(std::string()));
    }
    ~Bench_Installation()
    {
        cloud->shutdown();
        io.run([this] {
            engine.reset();
            cloud.reset();
        });
    }
    std::vector<std::string> exported()
    {
        std::vector<std::string> blobs;
        engine->item_manager().get_items_for_storage(blobs);
        return blobs;
    }

    std::unique_ptr<velmora_test::Io_Thread> owned_io;
    velmora_test::Io_Thread& io;
    Bench_Owner owner;
    Waiting_Host host;
    std::shared_ptr<com::velmora::myvelmora::sync::Cloud_Sync_Impl> cloud;
    std::unique_ptr<Sync_Client_Lib_Impl> engine;
};

void BM_FirstDownload(benchmark::State& state)
{
    const int count = item_count();
    auto sealer = account_key().unlocked();
    sync_pb::Sync_Reply_ItemClasses listing;
    listing.set_status(sync_pb::NOT_IN_SYNC);
    listing.set_globalversion(UUID::random().to_string());
    auto* entry = listing.add_classes();
    entry->set_itemclass(sync_pb::BOOKMARK);
    entry->set_version(UUID::random().to_string());
    for (int n = 0; n < count; ++n) {
        const Item item = bookmark(n, true);
        auto* detail = entry->add_detail();
        detail->set_item_uuid(item.data().item_uuid());
        detail->set_item_version(UUID::random().to_string());
        detail->set_item_blob(sealer->encrypt_with_hash(item.serialized()));
    }
    sync_server().set_listing(listing.SerializeAsString());
    Blob_Store store;
    double ours_s = 0, floor_s = 0;
    int64_t rounds = 0;
    bool failed = false;
    // Arg 1: every round's engine on the same I/O thread, as the program's runs on one for its whole life.
    std::unique_ptr<velmora_test::Io_Thread> shared_io;
    if (state.range(0) == 1)
        shared_io = std::make_unique<velmora_test::Io_Thread>();
    // One download by the engine, then the floor's; each adds its time.
    const auto round = [&](double& ours, double& floor) {
        Bench_Installation installation(shared_io.get());
        sync_server().forget_requests();
        auto t0 = Clock::now();
        installation.engine->set_account_active(true);
        failed |= !installation.host.wait(1, static_cast<size_t>(count));
        store.write(installation.exported());
        ours += seconds_since(t0);

        // The floor: the same exchanges with the library's own TLS client and nothing of ours, a fresh
        // connection kept for both: the listing request's bytes out, the listing in and parsed once, every
        // payload opened, the confirmation's bytes out and its reply parsed, then the same transaction.
        const std::string listing_request = sync_server().listing_request();
        const std::vector<std::string> confirmations = sync_server().uploads();
        t0 = Clock::now();
        velmora_bench::Kept_Https_Client client("127.0.0.1", sync_server().port(), velmora_test::test_pki().ca_file);
        std::vector<std::string> blobs;
        const auto listed = client.post("/synchronization", listing_request, "application/vl3cloud");
        sync_pb::Sync_Reply_ItemClasses reply;
        failed |= !listed || listed->status != 200 || !reply.ParseFromString(listed->body);
        for (const auto& listed_class : reply.classes()) {
            blobs.reserve(static_cast<size_t>(listed_class.detail_size()));
            for (const auto& detail : listed_class.detail())
                blobs.push_back(sealer->decrypt_with_hash(detail.item_blob()));
        }
        for (const std::string& body : confirmations) {
            const auto confirmed = client.post("/synchronization", body, "application/vl3cloud");
            sync_pb::Sync_Reply_ItemClasses answer;
            failed |= !confirmed || confirmed->status != 200 || !answer.ParseFromString(confirmed->body);
        }
        store.write(blobs);
        floor += seconds_since(t0);
        failed |= blobs.size() != static_cast<size_t>(count) || confirmations.size() != 1;
    };
    // Untimed, once per process for both sides: the trust anchors are read and the threads' heaps have grown.
    double first_ours = 0, first_floor = 0;
    round(first_ours, first_floor);
    for (auto _ : state) {
        round(ours_s, floor_s);
        ++rounds;
    }
    if (failed)
        state.SkipWithError("the download did not complete");
    state.counters["ours_ms"] = 1e3 * ours_s / static_cast<double>(rounds);
    state.counters["floor_ms"] = 1e3 * floor_s / static_cast<double>(rounds);
    state.counters["of_floor"] = ours_s / floor_s;
    state.counters["first_of_floor"] = first_ours / first_floor;
}
BENCHMARK(BM_FirstDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3)->UseRealTime();

void BM_FirstUpload(benchmark::State& state)
{
    const int count = item_count();
    sync_pb::Sync_Reply_ItemClasses listing;
    listing.set_status(sync_pb::NOT_IN_SYNC);
    listing.set_globalversion(UUID::random().to_string());
    sync_server().set_listing(listing.SerializeAsString());
    auto sealer = account_key().unlocked();
    Blob_Store store;
    double ours_s = 0, floor_s = 0;
    int64_t rounds = 0, passes = 0;
    const char* failure = nullptr;
    auto fail = [&failure](bool bad, const char* what) {
        if (bad && failure == nullptr)
            failure = what;
    };
    for (auto _ : state) {
        Bench_Installation installation;
        std::vector<std::string> texts;
        for (int n = 0; n < count; ++n)
            texts.push_back(bookmark(n, true).serialized());  // a remote item carries a version
        sync_server().set_listing(listing.SerializeAsString());
        installation.engine->begin_batch();
        installation.engine->set_account_active(true);  // the limits arrive; a batch is open: nothing starts yet
        for (const std::string& text : texts)
            fail(installation.engine->add_item(Sync_Location::remote,
                                               com::velmora::interfaces::Const_String_Ref(text)) !=
                     Item_Error::no_error,
                 "an item was refused");
        int32_t changes = 0;
        auto t0 = Clock::now();
        fail(installation.engine->end_batch(changes) != Item_Error::no_error, "the batch did not end");
        // Refused while the batch was open, then the run's end.
        fail(failure == nullptr && !installation.host.wait(2, 0), "the run did not end");
        store.write(installation.exported());
        ours_s += seconds_since(t0);
        const std::vector<std::string> bodies = sync_server().uploads();
        passes += static_cast<int64_t>(bodies.size());

        t0 = Clock::now();
        std::vector<std::string> blobs;
        for (const std::string& text : texts)
            blobs.push_back(sealer->encrypt_with_hash(text));
        store.write(blobs);
        // One connection for every POST, kept alive as the engine's client keeps its one, and acknowledged as
        // that client does (a kept connection without the acknowledgement waited out the delayed ACK of each
        // small reply).
        velmora_bench::Kept_Https_Client client("127.0.0.1", sync_server().port(), velmora_test::test_pki().ca_file);
        for (const std::string& body : bodies)
            fail(!client.post("/null", body, "application/vl3cloud"), "a bare POST failed");
        floor_s += seconds_since(t0);
        ++rounds;
    }
    if (failure != nullptr)
        state.SkipWithError(failure);
    state.counters["ours_ms"] = 1e3 * ours_s / static_cast<double>(rounds);
    state.counters["floor_ms"] = 1e3 * floor_s / static_cast<double>(rounds);
    state.counters["of_floor"] = ours_s / floor_s;
    state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(rounds);
}
BENCHMARK(BM_FirstUpload)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3)->UseRealTime();

// ---- (d) heap per item -------------------------------------------------------------------------------------

void BM_HeapPerItem(benchmark::State& state)
{
    const int count = item_count();
    std::vector<std::string> blobs;
    size_t serialised = 0;
    for (int n = 0; n < count; ++n) {
        blobs.push_back(bookmark(n, true).serialized());
        serialised += blobs.back().size();
    }
    double per_item = 0;
    for (auto _ : state) {
        Item_Manager items(std::make_shared<encryption::Encryption>());
        const int64_t before = g_live_bytes.load();
        items.load_items(blobs, "");
        per_item = static_cast<double>(g_live_bytes.load() - before) / count;
        benchmark::DoNotOptimize(items);
    }
    const double floor = static_cast<double>(serialised) / count;
    state.counters["heap_bytes_per_item"] = per_item;
    state.counters["serialised_bytes_per_item"] = floor;
    state.counters["of_floor"] = per_item / floor;
}
BENCHMARK(BM_HeapPerItem)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
