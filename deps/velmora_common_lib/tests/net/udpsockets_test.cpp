// The UDP socket set with python3 peers on loopback: delivery through the received-datagram hook, the
// outgoing hook, concurrent workers, stop and receiver removal, the worker lifecycle and address texts.
#include "velmora_common_lib/src/net/udpsockets.h"

#include <dirent.h>
#include <net/if.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logconsole.h"
#include "recording_log_sink.h"
#include "velmora_common_lib/tests/mock/loopback_udp_socket.h"

namespace com::velmora {
namespace {

using namespace std::chrono_literals;
using udp_test::Loopback_UDP_Socket;
using udp_test::Recording_Receiver;
using velmora_test::from_hex;
using velmora_test::run_python;
using velmora_test::to_hex;

// Sends each hex argument after the first two (address, port) as one datagram; prints its own port.
const char* kSender = R"(
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((host, 0))
for h in sys.argv[3:]:
    s.sendto(bytes.fromhex(h), (host, port))
print(s.getsockname()[1])
)";

// Receives argv[3] datagrams on (address, port) and prints each as hex on its own line.
const char* kReceiver = R"(
import socket, sys
host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((host, port))
s.settimeout(10)
for _ in range(count):
    print(s.recv(4096).hex(), flush=True)
)";

// Sends `payloads` from a python3 peer to address:port; returns the peer's port.
uint16_t sendFromPython(const std::string& address, uint16_t port, const std::vector<std::string>& payloads) {
    std::vector<std::string> args{address, std::to_string(port)};
    for (const std::string& p : payloads) args.push_back(to_hex(p));
    const velmora_test::Process_Result result = run_python(kSender, args, {}, 10s);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return static_cast<uint16_t>(std::atoi(result.out.c_str()));
}

std::vector<std::string> bytesOf(const std::vector<Recording_Receiver::Got>& got) {
    std::vector<std::string> out;
    for (const auto& g : got) out.push_back(g.bytes);
    return out;
}

size_t countEntries(const velmora_test::Recording_Sink& sink, int32_t level, const std::string& channel,
                    const std::string& text) {
    size_t n = 0;
    for (const auto& e : sink.snapshot()) {
        if (e.level == level && e.channel == channel && e.message.find(text) != std::string::npos) ++n;
    }
    return n;
}

// Threads of this process.
size_t threadCount() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// threadCount, polled for a while (up to ten seconds, for a loaded machine) until it is `expected` (a joined thread
// leaves the list a moment later).
size_t threadCount(size_t expected) {
    size_t n = threadCount();
    for (int attempt = 0; attempt < 1000 && n != expected; ++attempt) {
        std::this_thread::sleep_for(10ms);
        n = threadCount();
    }
    return n;
}

// ---- hooks: plain functions like the host's, steered by the first byte of the datagram ----

char g_receivedReplacement[] = "rewritten";

void receivedHook(char** data, uint32_t* size) {
    if (*size == 0) return;
    switch ((*data)[0]) {
        case 'R':  // replaced by the host's own bytes
            *data = g_receivedReplacement;
            *size = sizeof g_receivedReplacement - 1;
            break;
        case 'S':  // shortened in place
            *size = 1;
            break;
        case 'T':  // the tail of our own buffer
            *data += 1;
            *size -= 1;
            break;
        case 'B':  // claims more than the receive buffer holds
            *size = UDPSocket::RECEIVE_BUFFER_SIZE + 1;
            break;
        case 'O':  // a part of our buffer that runs past its end
            *data += 8;
            *size = UDPSocket::RECEIVE_BUFFER_SIZE;
            break;
        case 'N':  // the host drops it
            *data = nullptr;
            break;
    }
}

char g_outgoingReplacement[] = "rewritten-out";

void outgoingHook(char** data, uint32_t* size) {
    switch ((*data)[0]) {
        case 'R':
            *data = g_outgoingReplacement;
            *size = sizeof g_outgoingReplacement - 1;
            break;
        case 'I':  // changed in place
            (*data)[1] = '!';
            break;
        case 'B':  // claims more than the datagram holds: not sent
            *size += 1;
            break;
        case 'N':
            *data = nullptr;
            break;
    }
}

// ---- delivery and hooks over both address families ----

class UDPSocketsPeerTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "::1" && !velmora_test::has_ipv6_loopback()) {
            GTEST_SKIP() << "no IPv6 loopback on this machine";
        }
    }
};

TEST_P(UDPSocketsPeerTest, DatagramsFromAPeerReachTheReceiverThroughTheReceivedHook) {
    velmora_test::Recording_Sink sink;
    Recording_Receiver receiver;
    // One worker keeps the deliveries in sending order.
    Loopback_UDP_Socket set(1, &receivedHook, nullptr);
    set.start();
    const auto opened = set.open(&receiver, GetParam());

    const std::string big(1500, 'x');
    const uint16_t peerPort = sendFromPython(
        GetParam(), opened.port,
        {"plain", "", "Rreplace me", "Sshort", "Ttrimmed", "Btoo long", "Opast the end", "Nnothing", big, "end"});
    ASSERT_TRUE(receiver.wait_count(6));
    set.stop();

    const auto got = receiver.got();
    EXPECT_EQ(bytesOf(got), (std::vector<std::string>{"plain", "rewritten", "S", "trimmed", big, "end"}));
    for (const auto& g : got) {
        EXPECT_EQ(g.socketId, opened.id);
        EXPECT_EQ(g.socketData, opened.data);
        EXPECT_EQ(g.sender.port(), peerPort);
        EXPECT_EQ(g.sender.address(), boost::asio::ip::make_address(GetParam()));
    }
    // The empty datagram is an error of the receive; the two oversized hook results are refused.
    EXPECT_EQ(countEntries(sink, logging::LogLevel_ERROR, "UDPClient", "Success"), 1u);
    EXPECT_EQ(countEntries(sink, logging::LogLevel_ERROR, "UDPClient", "beyond the receive buffer"), 2u);
}

TEST_P(UDPSocketsPeerTest, OutgoingHookRewritesWhatIsSent) {
    velmora_test::Recording_Sink sink;
    Recording_Receiver receiver;
    Loopback_UDP_Socket set(1, nullptr, &outgoingHook);
    const auto opened = set.open(&receiver, GetParam());  // sending needs no running pool
    const uint16_t peerPort = velmora_test::free_port(true);
    const boost::asio::ip::udp::endpoint peer(boost::asio::ip::make_address(GetParam()), peerPort);

    auto peerOutput = std::async(std::launch::async, [&] {
        return run_python(kReceiver, {GetParam(), std::to_string(peerPort), "4"}, {}, 15s);
    });
    // The peer may not listen yet: keep sending rounds until it has its four datagrams.
    for (int round = 0; round < 500 && peerOutput.wait_for(10ms) != std::future_status::ready; ++round) {
        for (std::string payload : {"Ndropped", "Bbeyond", "Rreplace", "In place"}) {
            set.send_datagram(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), *opened.data, peer);
        }
    }
    const velmora_test::Process_Result result = peerOutput.get();
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::set<std::string> seen;
    size_t lines = 0;
    for (size_t at = 0; at < result.out.size();) {
        const size_t end = result.out.find('\n', at);
        seen.insert(from_hex(result.out.substr(at, end - at)));
        ++lines;
        at = end == std::string::npos ? result.out.size() : end + 1;
    }
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(seen, (std::set<std::string>{"rewritten-out", "I! place"}));
    EXPECT_GE(countEntries(sink, logging::LogLevel_ERROR, "UDPClient", "beyond the datagram"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, UDPSocketsPeerTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param) == "::1" ? "IPv6" : "IPv4"; });

// ---- concurrency, stop and removal ----

TEST(UDPSocketsTest, TwoWorkersDeliverConcurrently) {
    Recording_Receiver receiver;
    receiver.close_gate();
    receiver.open_at_active = 2;  // the first delivery waits until a second one runs beside it
    Loopback_UDP_Socket set(2);
    set.start();
    const auto opened = set.open(&receiver, "127.0.0.1");
    sendFromPython("127.0.0.1", opened.port, {"one", "two"});
    ASSERT_TRUE(receiver.wait_count(2));
    set.stop();
    EXPECT_EQ(receiver.max_active, 2);
}

TEST(UDPSocketsTest, StopWaitsForDeliveriesAndNothingIsDeliveredAfterwards) {
    Recording_Receiver receiver;
    receiver.close_gate();
    Loopback_UDP_Socket set(2);
    set.start();
    const auto opened = set.open(&receiver, "127.0.0.1");
    sendFromPython("127.0.0.1", opened.port, {"1", "2", "3", "4", "5"});
    ASSERT_TRUE(receiver.wait_active(2));

    auto stopped = std::async(std::launch::async, [&] { set.stop(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "stop returned during a delivery";
    receiver.open_gate();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    receiver.after_stop = true;
    const size_t delivered = receiver.got().size();
    EXPECT_FALSE(opened.data->socket()->is_open());
    EXPECT_EQ(opened.data->receiver(), nullptr);

    // Completions left in the event loop run when it starts again; they must deliver nothing.
    set.start();
    std::this_thread::sleep_for(100ms);
    set.stop();
    EXPECT_EQ(receiver.late_deliveries, 0);
    EXPECT_EQ(receiver.got().size(), delivered);
}

TEST(UDPSocketsTest, RemoveReceiverWaitsForItsDeliveriesAndDetachesOnlyItsSockets) {
    Recording_Receiver removed;
    Recording_Receiver kept;
    removed.close_gate();
    Loopback_UDP_Socket set(2);
    set.start();
    const auto a = set.open(&removed, "127.0.0.1");
    const auto b = set.open(&kept, "127.0.0.1");
    sendFromPython("127.0.0.1", a.port, {"a1", "a2", "a3"});
    ASSERT_TRUE(removed.wait_active(2));

    auto done = std::async(std::launch::async, [&] { set.remove_receiver(&removed); });
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout) << "remove_receiver returned during a delivery";
    removed.open_gate();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    removed.after_stop = true;
    const size_t delivered = removed.got().size();
    EXPECT_EQ(set.socket_ids(), std::vector<int32_t>{b.id});
    EXPECT_FALSE(a.data->socket()->is_open());

    // The kept receiver's socket goes on; the removed one's delivers nothing more.
    sendFromPython("127.0.0.1", b.port, {"b1"});
    ASSERT_TRUE(kept.wait_count(1));
    std::this_thread::sleep_for(50ms);
    set.stop();
    EXPECT_EQ(bytesOf(kept.got()), std::vector<std::string>{"b1"});
    EXPECT_EQ(removed.late_deliveries, 0);
    EXPECT_EQ(removed.got().size(), delivered);
}

TEST(UDPSocketsTest, AThrowingReceiverLosesItsDatagramNotTheWorker) {
    velmora_test::Recording_Sink sink;
    Recording_Receiver receiver;
    receiver.throw_on_delivery = true;
    Loopback_UDP_Socket set(1);
    set.start();
    const auto opened = set.open(&receiver, "127.0.0.1");
    sendFromPython("127.0.0.1", opened.port, {"first", "second"});
    ASSERT_TRUE(receiver.wait_count(2));
    set.stop();
    EXPECT_EQ(countEntries(sink, logging::LogLevel_ERROR, "UDPSockets", "receiver failed"), 2u);
}

// ---- pool lifecycle and the registry ----

TEST(UDPSocketsTest, WorkerPoolLifecycleAndRegistry) {
    Recording_Receiver receiver;
    Recording_Receiver unrelated;
    const size_t base = threadCount();
    Loopback_UDP_Socket set(3);

    set.stop();  // before any start: nothing
    EXPECT_FALSE(set.is_running());
    const auto early = set.open(&receiver, "127.0.0.1");  // registered while stopped, armed by start
    EXPECT_EQ(early.id, 1);

    set.start();
    EXPECT_TRUE(set.is_running());
    EXPECT_EQ(threadCount(base + 3), base + 3);
    set.start();  // changes nothing
    EXPECT_EQ(threadCount(base + 3), base + 3);

    sendFromPython("127.0.0.1", early.port, {"early"});
    ASSERT_TRUE(receiver.wait_count(1));
    const auto second = set.open(&receiver, "127.0.0.1");
    EXPECT_EQ(second.id, 2);
    set.remove_receiver(&unrelated);  // owns no socket
    EXPECT_EQ(set.socket_ids(), (std::vector<int32_t>{1, 2}));

    set.stop();
    EXPECT_FALSE(set.is_running());
    EXPECT_EQ(threadCount(base), base);
    EXPECT_TRUE(set.socket_ids().empty());
    set.stop();

    // A start after a stop runs fresh workers with an empty registry; ids go on from the last one given.
    set.start();
    EXPECT_EQ(threadCount(base + 3), base + 3);
    EXPECT_TRUE(set.socket_ids().empty());
    const auto later = set.open(&receiver, "127.0.0.1");
    EXPECT_EQ(later.id, 3);
    sendFromPython("127.0.0.1", later.port, {"later"});
    ASSERT_TRUE(receiver.wait_count(2));
    EXPECT_EQ(bytesOf(receiver.got()), (std::vector<std::string>{"early", "later"}));
    EXPECT_EQ(set.get_packet_overhead(), 28u);
}

TEST(UDPSocketsTest, DestroyingARunningSetStopsIt) {
    Recording_Receiver receiver;
    const size_t base = threadCount();
    std::shared_ptr<GenericSocketData> data;
    {
        Loopback_UDP_Socket set(2);
        set.start();
        data = set.open(&receiver, "127.0.0.1").data;
        EXPECT_EQ(threadCount(base + 2), base + 2);
    }
    EXPECT_EQ(threadCount(base), base);
    EXPECT_EQ(data->receiver(), nullptr);
    data.reset();
}

TEST(UDPSocketsTest, NextSocketIdSkipsIdsInUseAndWrapsToOne) {
    struct Case {
        int32_t last;
        std::set<int32_t> inUse;
        int32_t expected;
    };
    const Case cases[] = {
        {0, {}, 1},
        {0, {1, 2}, 3},
        {5, {6, 7, 9}, 8},
        {-7, {}, 1},
        {INT32_MAX, {}, 1},
        {INT32_MAX, {1, 2}, 3},
        {INT32_MAX - 1, {INT32_MAX, 1}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Loopback_UDP_Socket::next_socket_id(c.last, [&](int32_t id) { return c.inUse.count(id) != 0; }),
                  c.expected)
            << "last " << c.last;
    }
}

TEST(UDPSocketsDeathTest, PoolSizeOutsideOneToThirtyIsABrokenInvariant) {
    for (int32_t size : {0, 31, -1}) {
        EXPECT_EXIT(
            {
                logging::LogConsole console;
                Loopback_UDP_Socket set(size);
            },
            ::testing::ExitedWithCode(1),
            "\\|CRITICAL\\|UDPSockets +\\|   \\|Assertion \"thread_pool_size > 0 && thread_pool_size < 31\" "
            "failed at deps/velmora_common_lib/src/net/udpsockets:[0-9]+; ");
    }
}

TEST(UDPSocketsDeathTest, BaseSocketDataHasNoProtocol) {
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            boost::asio::io_context loop;
            GenericSocketData data(std::make_shared<boost::asio::ip::udp::socket>(loop), nullptr);
            data.get_protocol();
        },
        ::testing::ExitedWithCode(1), "GenericSocketData::get_protocol\\(\\) called");
}

// ---- address texts ----

TEST(UDPSocketsTest, AddressTexts) {
    namespace ip = boost::asio::ip;
    auto v6 = [](const char* text, unsigned long scope) {
        ip::address_v6 a = ip::make_address_v6(text);
        a.scope_id(scope);
        return ip::address(a);
    };
    const unsigned loopbackIndex = if_nametoindex("lo");
    ASSERT_NE(loopbackIndex, 0u);
    struct Case {
        ip::address address;
        std::string text;
        std::string bracketed;
    };
    const Case cases[] = {
        {ip::make_address("127.0.0.1"), "127.0.0.1", "127.0.0.1"},
        {ip::make_address("0.0.0.0"), "0.0.0.0", "0.0.0.0"},
        {ip::make_address("::1"), "::1", "[::1]"},
        {v6("2001:db8::1", 0), "2001:db8::1", "[2001:db8::1]"},
        {v6("2001:db8::1", 5), "2001:db8::1%5", "[2001:db8::1%5]"},  // not link-local: the number
        {v6("fe80::1", 3), "fe80::1", "[fe80::1]"},                  // link-local unicast: never a zone
        {v6("febf::1", loopbackIndex), "febf::1", "[febf::1]"},
        {v6("ff02::1", loopbackIndex), "ff02::1%lo", "[ff02::1%lo]"},
        {v6("ff02::1", 999999), "ff02::1%999999", "[ff02::1%999999]"},  // no such interface
        {v6("ff05::1", loopbackIndex), "ff05::1%" + std::to_string(loopbackIndex),
         "[ff05::1%" + std::to_string(loopbackIndex) + "]"},  // not link-local multicast
        {ip::make_address("::ffff:10.1.2.3"), "::ffff:10.1.2.3", "[::ffff:10.1.2.3]"},
    };
    for (const Case& c : cases) {
        boost::system::error_code error = boost::asio::error::invalid_argument;
        EXPECT_EQ(address_to_text(c.address, error), c.text);
        EXPECT_FALSE(error) << c.text;
        error = boost::asio::error::invalid_argument;
        EXPECT_EQ(address_to_bracketed_text(c.address, error), c.bracketed);
        EXPECT_FALSE(error) << c.text;
    }
}

}  // namespace
}  // namespace com::velmora
