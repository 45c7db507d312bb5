// The connection registry: ids that are never reused (also after a connection failed to build on a port that
// python3 holds), removal, lists, connection starts that check the identity first, and calls that still hold
// a connection while it is removed; the registry's lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clientlib_fixture.h"
#include "test_tools.h"
#include "velmora_client_lib/src/clientlib_identity.h"
#include "velmora_client_lib/src/read_mostly_mutex.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/identity_security_level.h"

namespace com::velmora::client_test {
namespace {

// python3 holding one UDP port on 0.0.0.0 and, where the machine has IPv6, on :: until it is stopped by pid.
class Port_Holder {
public:
    // The script prints its port only after binding it, and the constructor waits for that line,
    // so the port is already taken when the object exists.
    Port_Holder() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            // The pipe's write end becomes the child's standard output. Both original descriptors
            // can then be closed, as the duplicate stays open across execl.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(VELMORA_PYTHON, VELMORA_PYTHON, "-c", kScript, static_cast<char*>(nullptr));
            // This is reached only when execl fails. _exit skips the exit handlers and buffered
            // output that the child copied from the test process, and the parent then reads an
            // empty line.
            _exit(127);
        }
        // The parent must close its own write end, or the read loop would never see the end of the
        // pipe if the child died without printing.
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (line.empty()) throw std::runtime_error("python3 did not start");
        m_port = static_cast<uint16_t>(std::stoul(line));
    }
    ~Port_Holder() {
        kill(m_pid, SIGTERM);
        // Waiting reaps the child and makes sure the port is free again once the destructor
        // returns.
        waitpid(m_pid, nullptr, 0);
    }
    uint16_t port() const { return m_port; }

private:
    // Binding port 0 lets the system choose a free port, and the same number is then taken on
    // IPv6. V6ONLY keeps the two sockets from clashing, the flush is needed because output to a
    // pipe is buffered, and the sleep bounds the script's life if nobody stops it.
    static constexpr const char* kScript = R"(
import socket, time
v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
v4.bind(("0.0.0.0", 0))
port = v4.getsockname()[1]
try:
    v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    v6.bind(("::", port))
except OSError:
    pass
print(port, flush=True)
time.sleep(120)
)";
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// An identity text whose counter gives exactly `level`.
std::string identityOfLevel(int32_t level) {
    RandomNumberVLPWrapper random;
    EccKeyPair key;
    key.create(random.get());
    // The search goes up from 1 and stops at the first counter whose level equals the wanted one.
    // A counter that gives a higher level is passed over too, so level 7 really stays below 8.
    uint64_t counter = 1;
    while (identity_security_level(key.public_key_text(), counter) != level) ++counter;
    return *clientlib::format_identity(key.private_key_text(), counter);
}

class Registry_Test : public Library_Test {};

// The ids run 1, 2, then 3 and 4 for the two failed creations, then 5. Connection 2 is removed and
// the next one gets 6, not 2.
TEST_F(Registry_Test, IdsAreNeverReusedEvenAfterAFailedCreation) {
    ASSERT_EQ(vl3client_initClientLib(&ui, &uiRare, 0, nullptr, nullptr), 0u);  // the real UDP sockets
    Port_Holder held;
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 2u);
    // The marker value shows that a failed creation leaves the caller's variable untouched.
    id = 77;
    EXPECT_EQ(vl3client_createServerConnectionHandler(held.port(), &id), 257u);  // id 3 is used up
    EXPECT_EQ(vl3client_createServerConnectionHandler(held.port() + 65536, &id), 257u);  // the low 16 bits count
    EXPECT_EQ(id, 77u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(65536, &id), 0u);  // port 0: any
    EXPECT_EQ(id, 5u);

    EXPECT_EQ(vl3client_destroyServerConnectionHandler(2), 0u);
    EXPECT_EQ(vl3client_destroyServerConnectionHandler(2), 1799u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 6u);
    uint64_t* list = nullptr;
    ASSERT_EQ(vl3client_getServerConnectionHandlerList(&list), 0u);
    // The array ends with a 0, so three connections take four elements. The caller frees it.
    EXPECT_EQ(std::vector<uint64_t>(list, list + 4), (std::vector<uint64_t>{1, 5, 6, 0}));
    freeMemory(list);
}

TEST_F(Registry_Test, AnEmptyRegistryListsOnlyTheEnd) {
    ASSERT_EQ(init(), 0u);
    uint64_t* list = nullptr;
    ASSERT_EQ(vl3client_getServerConnectionHandlerList(&list), 0u);
    // Even without connections an array is allocated for the closing 0, so it must be freed as
    // well.
    EXPECT_EQ(list[0], 0u);
    freeMemory(list);
    EXPECT_TRUE(clientlib::library_instance()->get_server_connection_handlers().empty());
}

TEST_F(Registry_Test, ConcurrentCreationsGetDistinctIds) {
    ASSERT_EQ(init(), 0u);
    std::vector<std::thread> threads;
    // Each thread appends only to its own inner list and the outer vector keeps its size, so no
    // lock is needed.
    std::vector<std::vector<uint64_t>> ids(8);
    for (size_t t = 0; t < ids.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                uint64_t id = 0;
                EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
                ids[t].push_back(id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Eight threads with ten creations each give 80 ids. With 80 distinct values, a smallest of 1
    // and a largest of 80, the ids are exactly 1 to 80 without a gap.
    std::set<uint64_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 80u);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), 80u);
}

TEST_F(Registry_Test, StartsCheckTheIdentityBeforeTheConnection) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    // Level 7 is refused with 519 and level 8 passes below. No init command may have been recorded
    // for the refused start.
    EXPECT_EQ(vl3client_startConnection(id, identityOfLevel(7).c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "",
                                        ""),
              519u);
    EXPECT_TRUE(record->initCommands.empty());
    // The identity is good enough here, so the unknown connection is what the call reports.
    EXPECT_EQ(vl3client_startConnection(id + 1, identityOfLevel(8).c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "",
                                        "", ""),
              1799u);
    EXPECT_EQ(vl3client_startConnection(id, identityOfLevel(8).c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "",
                                        ""),
              0u);
}

// Requests that found their connection before it was removed finish on it; the last of them lets it go.
TEST_F(Registry_Test, ACallHoldingARemovedConnectionFinishes) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected();
    // This reference keeps the connection object alive after the registry has dropped it: the
    // look-up by id then gives 1799, while a send through the reference still works.
    auto held = handler(id);
    ASSERT_EQ(vl3client_destroyServerConnectionHandler(id), 0u);
    EXPECT_EQ(vl3client_clientPoke(id, 7, "gone", nullptr), 1799u);
    CommandBuilder command("clientpoke");
    EXPECT_EQ(held->sendCommandLow(command, nullptr), 0u);
    held.reset();

    const uint64_t second = connected();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread poker([&] {
        while (!stop) {
            const uint32_t result = vl3client_clientPoke(second, 7, "hi", nullptr);
            // Both results are right during the race: the call found the connection before the
            // removal, or it did not.
            EXPECT_TRUE(result == 0 || result == 1799) << result;
            if (result == 0) ++sent;
            if (result == 1799) break;
        }
    });
    while (sent.load() < 10) std::this_thread::yield();
    // At least ten pokes have succeeded by now, so the removal meets a thread that is really
    // sending. That thread then ends itself on its first 1799.
    EXPECT_EQ(vl3client_destroyServerConnectionHandler(second), 0u);
    poker.join();
    stop = true;
}

// The registry's lock: look-ups on more threads than it has shards hold it all at once, a writer is kept out
// while any of them does, and a writer's failed attempt leaves no shard taken.
TEST(Read_Mostly_Mutex, ReadersShareAndAWriterExcludesThem) {
    clientlib::Read_Mostly_Mutex mutex;
    constexpr int kReaders = 20;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            std::shared_lock lock(mutex);
            ++holding;
            while (!release) std::this_thread::yield();
        });
    }
    // If readers shut each other out, the count would never reach 20. The deadline turns that hang
    // into a failed check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (holding.load() < kReaders && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(holding.load(), kReaders);
    EXPECT_FALSE(mutex.try_lock());
    release = true;
    for (auto& reader : readers) reader.join();

    // This succeeds only if the failed attempt above gave back every shard it had taken.
    ASSERT_TRUE(mutex.try_lock());
    bool readWhileWritten = true;
    // The attempt runs on another thread because a thread must not try to take a standard-style
    // mutex it already holds.
    std::thread([&] { readWhileWritten = mutex.try_lock_shared(); }).join();
    EXPECT_FALSE(readWhileWritten);
    mutex.unlock();
    std::thread([&] {
        readWhileWritten = mutex.try_lock_shared();
        if (readWhileWritten) mutex.unlock_shared();
    }).join();
    EXPECT_TRUE(readWhileWritten);
}

}  // namespace
}  // namespace com::velmora::client_test
