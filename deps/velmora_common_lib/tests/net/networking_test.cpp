// The TCP listener service with python3 peers on loopback: dual-stack listening, echo through onData and send,
// registration failures, refused peers, peer-side closes, a graceful close during a large write, shutdown
// with live connections.
#include "velmora_common_lib/src/net/networking.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/net/networking_tcp_peer_connection.h"
#include "recording_log_sink.h"

namespace com::velmora {
namespace {

using namespace std::chrono_literals;
using Connection_Ptr = std::shared_ptr<NetWorking_TCP_Peer_Connection>;
using velmora_test::Process_Result;
using velmora_test::run_python;

// A python3 TCP peer. Arguments: host, port, bytes to send (pattern i % 251), then what to read: "echo" reads
// as many bytes as it sent, "eof" reads until the end of stream. Before reading it waits `delay` seconds and
// it closes its side after sending when `half_close` is 1.
// Prints: its local address, the bytes read, their SHA-256 and how reading ended (eof, reset, timeout, done).
const char* kPeer = R"(
import hashlib, socket, sys, time
host, port, count, mode, delay, half_close = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5]), sys.argv[6] == '1'
s = socket.create_connection((host, port), timeout=15)
local = s.getsockname()[0]
if count:
    s.sendall((bytes(range(251)) * (count // 251 + 1))[:count])
if half_close:
    s.shutdown(socket.SHUT_WR)
time.sleep(delay)
got = bytearray()
end = 'done'
try:
    while mode == 'eof' or len(got) < count:
        d = s.recv(1 << 20)
        if not d:
            end = 'eof'
            break
        got += d
except ConnectionResetError:
    end = 'reset'
except socket.timeout:
    end = 'timeout'
print(local, len(got), hashlib.sha256(bytes(got)).hexdigest(), end)
)";

struct Peer_Report {
    std::string local;
    size_t bytes = 0;
    std::string sha256;
    std::string end;
};

Peer_Report parsePeer(const Process_Result& result) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Peer_Report report;
    std::istringstream in(result.out);
    in >> report.local >> report.bytes >> report.sha256 >> report.end;
    return report;
}

std::string patternSha256(size_t count) {
    const Process_Result r = run_python(
        "import hashlib, sys\nn = int(sys.argv[1])\nprint(hashlib.sha256((bytes(range(251)) * (n // 251 + 1))[:n]).hexdigest())",
        {std::to_string(count)}, {}, 30s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, 64);
}

struct Peer_Options {
    size_t send = 0;
    std::string mode = "eof";
    double delay = 0;
    bool halfClose = false;
};

std::future<Process_Result> startPeer(const std::string& host, uint16_t port, const Peer_Options& o) {
    std::vector<std::string> args{host,   std::to_string(port), std::to_string(o.send), o.mode,
                                  std::to_string(o.delay), o.halfClose ? "1" : "0"};
    return std::async(std::launch::async, [args] { return run_python(kPeer, args, {}, 30s); });
}

// The owner under test: what the three callbacks saw, and how they answer.
struct Owner {
    std::mutex lock;
    std::condition_variable changed;
    bool keep = true;
    bool notify = false;
    bool echo = false;
    std::vector<Connection_Ptr> connections;
    std::map<int32_t, std::string> received;  // by connection id
    std::vector<uint32_t> readSizes;
    std::vector<int32_t> closed;
    std::vector<std::string> localAddresses;  // as each peer was accepted
    int offered = 0;

    // The newest connection with that id (a closed peer's descriptor number is handed out again).
    Connection_Ptr find(int32_t id) {
        for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
            if ((*it)->id() == id) return *it;
        }
        return nullptr;
    }

    // Waits (bounded) until `done` holds under the lock.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, done);
    }
};

bool onNewConnection(int32_t id, void* ownerClass, NetWorking_TCP_Peer_Connection* connection) {
    auto* owner = static_cast<Owner*>(ownerClass);
    std::lock_guard<std::mutex> guard(owner->lock);
    ++owner->offered;
    EXPECT_EQ(connection->id(), id);
    EXPECT_EQ(connection->ownerClass(), ownerClass);
    owner->localAddresses.push_back(connection->getLocalEndpoint().address().to_string());
    if (owner->notify) connection->setNotifyOnClose(true);
    if (owner->keep) owner->connections.push_back(connection->shared_from_this());
    owner->changed.notify_all();
    return owner->keep;
}

void onData(const uint8_t* data, uint32_t size, int32_t id, void* ownerClass) {
    auto* owner = static_cast<Owner*>(ownerClass);
    Connection_Ptr echoTo;
    {
        std::lock_guard<std::mutex> guard(owner->lock);
        owner->received[id].append(reinterpret_cast<const char*>(data), size);
        owner->readSizes.push_back(size);
        if (owner->echo) echoTo = owner->find(id);
        owner->changed.notify_all();
    }
    if (echoTo) echoTo->send(data, static_cast<int32_t>(size));
}

void onConnectionClosed(int32_t id, void* ownerClass) {
    auto* owner = static_cast<Owner*>(ownerClass);
    std::lock_guard<std::mutex> guard(owner->lock);
    owner->closed.push_back(id);
    owner->changed.notify_all();
}

constexpr NetWorking_Callbacks kCallbacks{onData, onNewConnection, onConnectionClosed};

size_t countLog(const velmora_test::Recording_Sink& sink, int32_t level, const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : sink.snapshot()) {
        if (e.level == level && e.channel.empty() && e.message.rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

bool waitClosed(const Connection_Ptr& c) {
    for (int i = 0; i < 1500 && c->isOpen(); ++i) std::this_thread::sleep_for(10ms);
    return !c->isOpen();
}

TEST(NetWorking, DefaultAddressesListenDualStackAndEcho) {
    if (!velmora_test::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
    velmora_test::Recording_Sink log;
    Owner owner;  // outlives the service, whose threads call into it until it is gone
    NetWorking service(kCallbacks);
    owner.echo = true;
    const uint16_t port = velmora_test::free_port(false);
    ASSERT_EQ(service.registerOwnerClass(&owner, {}, port), 0);

    const std::string p = std::to_string(port);
    EXPECT_EQ(service.getListeningEndpointStrings(), (std::vector<std::string>{"0.0.0.0:" + p, ":::" + p}));
    EXPECT_EQ(service.getListeningAddresses(), (std::vector<std::string>{"0.0.0.0", "::"}));

    // Both families on the same port at once; the IPv4 peer lands on the IPv4 socket (the IPv6 one is
    // IPv6-only), and reads of up to 4096 bytes come back in order.
    const size_t size = 200000;
    auto v4 = startPeer("127.0.0.1", port, {size, "echo"});
    auto v6 = startPeer("::1", port, {size, "echo"});
    const Peer_Report r4 = parsePeer(v4.get());
    const Peer_Report r6 = parsePeer(v6.get());
    const std::string expected = patternSha256(size);
    EXPECT_EQ(r4.bytes, size);
    EXPECT_EQ(r4.sha256, expected);
    EXPECT_EQ(r6.bytes, size);
    EXPECT_EQ(r6.sha256, expected);

    std::lock_guard<std::mutex> guard(owner.lock);
    ASSERT_EQ(owner.connections.size(), 2u);
    size_t total = 0;
    for (const auto& [id, bytes] : owner.received) total += bytes.size();
    EXPECT_EQ(total, 2 * size);
    std::vector<std::string> locals = owner.localAddresses;
    std::sort(locals.begin(), locals.end());
    EXPECT_EQ(locals, (std::vector<std::string>{"127.0.0.1", "::1"}));
    for (uint32_t s : owner.readSizes) EXPECT_LE(s, NetWorking_TCP_Peer_Connection::READ_BUFFER_SIZE);
    EXPECT_EQ(countLog(log, logging::LogLevel_ERROR, ""), 0u);
}

TEST(NetWorking, ListingIsSortedAcrossOwners) {
    if (!velmora_test::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
    Owner a, b;  // outlive the service
    NetWorking service(kCallbacks);
    uint16_t low = velmora_test::free_port(false), high = velmora_test::free_port(false);
    if (low > high) std::swap(low, high);
    ASSERT_NE(low, high);
    ASSERT_EQ(service.registerOwnerClass(&a, {"127.0.0.1"}, high), 0);
    ASSERT_EQ(service.registerOwnerClass(&b, {"::1", "127.0.0.1"}, low), 0);
    EXPECT_EQ(service.getListeningEndpointStrings(),
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(low), "127.0.0.1:" + std::to_string(high),
                                        "::1:" + std::to_string(low)}));
    EXPECT_EQ(service.getListeningAddresses(), (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(service.getListeningEndpoints().size(), 3u);
}

TEST(NetWorking, FailedRegistrationsOpenNothing) {
    velmora_test::Recording_Sink log;
    Owner owner, other;  // outlive the service
    NetWorking service(kCallbacks);
    const uint16_t port = velmora_test::free_port(false);
    ASSERT_EQ(service.registerOwnerClass(&other, {"127.0.0.1"}, port), 0);
    const uint16_t spare = velmora_test::free_port(false);

    struct Case {
        std::vector<std::string> addresses;
        int32_t port;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"127.0.0.1"}, 0, "Invalid tcp port 0"},
        {{}, 65536, "Invalid tcp port 65536"},
        {{"127.0.0.1"}, -5, "Invalid tcp port -5"},
        // The good address is opened first, then closed again when the second does not parse.
        {{"127.0.0.1", "not-an-address"}, spare, "invalid address 'not-an-address' errorcode "},
        {{"127.0.0.1", "256.1.1.1"}, spare, "invalid address '256.1.1.1' errorcode "},
        {{"127.0.0.1"}, port, "could not bind listening tcp socket on 127.0.0.1 : " + std::to_string(port) + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const size_t before = countLog(log, logging::LogLevel_ERROR, c.message);
        EXPECT_EQ(service.registerOwnerClass(&owner, c.addresses, c.port), -1);
        EXPECT_EQ(countLog(log, logging::LogLevel_ERROR, c.message), before + 1);
    }
    EXPECT_EQ(service.getListeningEndpoints().size(), 1u);
    // Nothing stayed open and the owner was never registered: the spare port takes it now.
    EXPECT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, spare), 0);
    EXPECT_EQ(service.getListeningEndpoints().size(), 2u);
}

TEST(NetWorking, SecondRegistrationOfAnOwnerIsRefusedAndTheFirstKeepsWorking) {
    velmora_test::Recording_Sink log;
    Owner owner, other;  // outlive the service
    NetWorking service(kCallbacks);
    owner.echo = true;
    const uint16_t first = velmora_test::free_port(false);
    const uint16_t second = velmora_test::free_port(false);
    ASSERT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, first), 0);
    EXPECT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, second), -1);
    EXPECT_EQ(countLog(log, logging::LogLevel_ERROR, "this ownerClass was already registered"), 1u);
    // The refused registration left the second port alone.
    EXPECT_EQ(service.registerOwnerClass(&other, {"127.0.0.1"}, second), 0);

    const Peer_Report r = parsePeer(startPeer("127.0.0.1", first, {5000, "echo"}).get());
    EXPECT_EQ(r.bytes, 5000u);
    EXPECT_EQ(r.sha256, patternSha256(5000));
}

TEST(NetWorking, RefusedPeerIsClosedAtOnceAndDeliversNothing) {
    Owner owner;  // outlives the service, whose threads call into it until it is gone
    NetWorking service(kCallbacks);
    owner.keep = false;
    owner.notify = true;
    const uint16_t port = velmora_test::free_port(false);
    ASSERT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, port), 0);

    const Peer_Report r = parsePeer(startPeer("127.0.0.1", port, {100, "eof"}).get());
    EXPECT_TRUE(r.end == "eof" || r.end == "reset") << r.end;
    EXPECT_EQ(r.bytes, 0u);
    std::lock_guard<std::mutex> guard(owner.lock);
    EXPECT_EQ(owner.offered, 1);
    EXPECT_TRUE(owner.received.empty());
    EXPECT_TRUE(owner.closed.empty());
}

TEST(NetWorking, PeerClosingItsSideClosesQuietly) {
    for (const bool notify : {false, true}) {
        SCOPED_TRACE(notify ? "notify on close" : "no notification");
        velmora_test::Recording_Sink log;
        Owner owner;  // outlives the service
        NetWorking service(kCallbacks);
        owner.notify = notify;
        const uint16_t port = velmora_test::free_port(false);
        ASSERT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, port), 0);

        // The peer sends, shuts its sending side and reads until we close ours.
        const Peer_Report r = parsePeer(startPeer("127.0.0.1", port, {10000, "eof", 0, true}).get());
        EXPECT_EQ(r.end, "eof");

        Connection_Ptr c;
        {
            std::lock_guard<std::mutex> guard(owner.lock);
            ASSERT_EQ(owner.connections.size(), 1u);
            c = owner.connections[0];
        }
        ASSERT_TRUE(waitClosed(c));
        std::lock_guard<std::mutex> guard(owner.lock);
        EXPECT_EQ(owner.received[c->id()].size(), 10000u);
        EXPECT_EQ(owner.closed, notify ? std::vector<int32_t>{c->id()} : std::vector<int32_t>{});
        EXPECT_TRUE(log.snapshot().empty());
        // Sending on a closed connection is dropped without a report.
        c->send("late", 4);
        c->close(false);
        EXPECT_TRUE(log.snapshot().empty());
    }
}

TEST(NetWorking, ResetByPeerIsLoggedAndClosesByForce) {
    velmora_test::Recording_Sink log;
    Owner owner;  // outlives the service, whose threads call into it until it is gone
    NetWorking service(kCallbacks);
    owner.notify = true;
    const uint16_t port = velmora_test::free_port(false);
    ASSERT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, port), 0);

    // Waits for our greeting, then closes with a zero linger time, which resets the connection.
    const char* resetter = R"(
import socket, struct, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=15)
s.recv(5)
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
s.close()
)";
    auto peer = std::async(std::launch::async,
                           [&] { return run_python(resetter, {std::to_string(port)}, {}, 30s); });
    ASSERT_TRUE(owner.waitFor([&] { return owner.connections.size() == 1; }));
    owner.connections[0]->send("hello", 5);
    EXPECT_EQ(peer.get().exit_code, 0);

    ASSERT_TRUE(owner.waitFor([&] { return owner.closed.size() == 1; }));
    EXPECT_TRUE(waitClosed(owner.connections[0]));
    EXPECT_EQ(countLog(log, logging::LogLevel_ERROR, "error reading tcp socket "), 1u);
}

TEST(NetWorking, GracefulCloseDuringALargeWriteDeliversQueuedBytesThenCloses) {
    velmora_test::Recording_Sink log;
    Owner owner;  // outlives the service, whose threads call into it until it is gone
    NetWorking service(kCallbacks);
    owner.notify = true;
    const uint16_t port = velmora_test::free_port(false);
    ASSERT_EQ(service.registerOwnerClass(&owner, {"127.0.0.1"}, port), 0);

    // The peer waits a second before it reads, so our writes back up behind its receive window.
    auto peer = startPeer("127.0.0.1", port, {0, "eof", 1.0});
    ASSERT_TRUE(owner.waitFor([&] { return owner.connections.size() == 1; }));
    Connection_Ptr c = owner.connections[0];

    const size_t total = 32u << 20;
    const size_t chunk = 64u << 10;
    std::vector<uint8_t> block(total);
    for (size_t i = 0; i < total; ++i) block[i] = static_cast<uint8_t>(i % 251);
    for (size_t off = 0; off < total; off += chunk) c->send(block.data() + off, static_cast<int32_t>(chunk));
    c->close(false);
    // The close waits for the write in flight; what is sent from now on is dropped.
    EXPECT_TRUE(c->isOpen());
    c->send("dropped", 7);

    const Peer_Report r = parsePeer(peer.get());
    EXPECT_EQ(r.end, "eof");
    EXPECT_EQ(r.bytes, total);
    EXPECT_EQ(r.sha256, patternSha256(total));
    ASSERT_TRUE(waitClosed(c));
    ASSERT_TRUE(owner.waitFor([&] { return owner.closed.size() == 1; }));
    EXPECT_EQ(owner.closed[0], c->id());
    EXPECT_TRUE(log.snapshot().empty());
}

TEST(NetWorking, ShutdownClosesEveryLiveConnection) {
    Owner owner;  // outlives the service
    auto service = std::make_unique<NetWorking>(kCallbacks);
    owner.notify = true;
    const uint16_t port = velmora_test::free_port(false);
    ASSERT_EQ(service->registerOwnerClass(&owner, {"127.0.0.1"}, port), 0);

    auto kept = startPeer("127.0.0.1", port, {});
    auto removed = startPeer("127.0.0.1", port, {});
    ASSERT_TRUE(owner.waitFor([&] { return owner.connections.size() == 2; }));
    std::vector<Connection_Ptr> connections;
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        connections = owner.connections;
    }
    // Taken out of the service's map, the second connection still belongs to the service's I/O.
    service->removeConnection(connections[1]->id());

    service->shutdown();
    EXPECT_EQ(parsePeer(kept.get()).end, "eof");
    EXPECT_EQ(parsePeer(removed.get()).end, "eof");
    EXPECT_TRUE(service->getListeningEndpoints().empty());
    EXPECT_EQ(service->registerOwnerClass(&owner, {"127.0.0.1"}, port), -1);
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        EXPECT_EQ(owner.closed.size(), 2u);
    }
    service.reset();

    // Connections held past the service are inert.
    for (const auto& c : connections) {
        EXPECT_FALSE(c->isOpen());
        c->send("x", 1);
        c->close(true);
        EXPECT_EQ(c->getRemoteEndpoint(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
    }
    std::lock_guard<std::mutex> guard(owner.lock);
    EXPECT_EQ(owner.closed.size(), 2u);
}

}  // namespace
}  // namespace com::velmora
