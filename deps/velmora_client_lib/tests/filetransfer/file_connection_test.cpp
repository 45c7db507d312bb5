// The transfer connection from the server's start notice on: the address forms it accepts and refuses, the
// key as the very first bytes (over IPv4 and IPv6), refused connections, and a key that never reaches the log.
#include <sys/socket.h>
#include <unistd.h>

#include "file_manager_fixture.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::clientlib::test {
namespace {

TEST_F(File_Manager_Test, KeyComesFirstThenTheData) {
    struct Case {
        const char* address;
        uint32_t port_high_bits;  // only the low 16 bits of the port count
    };
    for (const Case& c : {Case{"127.0.0.1", 0}, Case{"::1", 0x10000}}) {
        SCOPED_TRACE(c.address);
        if (std::string(c.address) == "::1" && !velmora_test::has_ipv6_loopback()) GTEST_SKIP() << "no ::1 here";
        const std::string data = pattern(40000);
        write_file(local("up"), data);
        Peer peer(c.address);
        std::string received;
        peer.serve(0, [&](int fd, const std::string&) { received = velmora_test::read_to_end(fd); });
        const uint16_t id = start_upload("up");
        ASSERT_EQ(manager->on_start_upload(kServer, id, 0, 9, kKey, c.address, peer.port() | c.port_high_bits).error, 0u);
        EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
        peer.join();
        EXPECT_EQ(received, kKey + data);
    }
}

TEST_F(File_Manager_Test, AddressesThatCannotBeDialled) {
    const uint16_t refused_port = velmora_test::free_port(false);  // nothing listens there
    struct Case {
        const char* address;
        uint16_t port;
    };
    // No name lookup; an unspecified address would dial this machine.
    for (const Case& c : {Case{"localhost", 1}, Case{"0.0.0.0", 1}, Case{"::", 1}, Case{"", 1},
                          Case{"127.0.0.1", refused_port}}) {
        SCOPED_TRACE(c.address);
        write_file(local("f"), "data");
        const uint16_t id = start_upload("f");
        ASSERT_EQ(manager->on_start_upload(kServer, id, 0, 9, kKey, c.address, c.port).error, 0u);
        const auto report = reports.wait_for(id);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->status, uint32_t{ERROR_file_could_not_open_connection});
        EXPECT_EQ(report->message, "could not open file transfer connection");
    }
}

TEST_F(File_Manager_Test, TheKeyIsNeverLogged) {
    const std::string secret = "SECRETKEYSECRETKEYSECRETKEY12345";
    write_file(local("f"), "data");
    Peer peer;
    peer.serve(secret.size(), [](int fd, const std::string&) { velmora_test::read_to_end(fd); });
    const uint16_t id = start_upload("f");
    ASSERT_EQ(manager->on_start_upload(kServer, id, 0, 9, secret, "127.0.0.1", peer.port()).error, 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    const uint16_t failing = start_upload("f");
    ASSERT_EQ(manager->on_start_upload(kServer, failing, 0, 9, secret, "no.such.host", 1).error, 0u);
    EXPECT_EQ(reports.status_of(failing), uint32_t{ERROR_file_could_not_open_connection});
    for (const auto& entry : sink.snapshot()) EXPECT_EQ(entry.fullLine.find(secret), std::string::npos) << entry.fullLine;
}

}  // namespace
}  // namespace com::velmora::clientlib::test
