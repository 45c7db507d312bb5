// Files up to and down from the test voice server's file-transfer side, end to end: the start commands leave
// through a connected server connection handler (as the library interface will send them), and the server's
// notices come back through that handler to the real file manager. Sizes around the 16 KiB buffer and 64 MiB,
// IPv4 and IPv6, every "ip" form, cuts and resumes, cancels before and after the server's start, refusals, a
// removed connection, shutdown, and a slow reader. The server reports byte counts and SHA-256 of its files.
#include <filesystem>
#include <mutex>
#include <thread>

#include "file_manager_fixture.h"
#include "../mock/recording_ui.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/sha2.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager_commands.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "voice_server_process.h"

namespace com::velmora::clientlib::test {
namespace {

using client_test::UI_Journal;
using nlohmann::json;

// Both sides of the handshake rest on this one key. start() hands the hex to the server as its
// root_private_hex and sets the client's trust anchor to the public key derived from the same 32
// bytes. Changing it on one side alone would leave the client anchored to a root that the server
// does not use.
const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
constexpr uint64_t kConnection = 11;
// Used twice: the start commands name this channel, and server_file() turns it into the folder
// "channel_1" under the server's root. The two must agree, or a file placed by put_server_file()
// would not be where the server looks for it.
constexpr uint64_t kChannel = 1;

std::string sha256_hex(const std::string& data) {
    uint8_t digest[32];
    velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
    return velmora_test::to_hex(digest, sizeof digest);
}

// Each test calls start() itself, so that it can pick the host or skip first, and then moves files
// with upload() and download(). Those return as soon as the manager has accepted the transfer; its
// outcome arrives later in `reports` (the client's view) and as server events (the server's view).
// Tests wait for both, since neither side's end implies that the other side's has been seen yet.
class Transfer_Loopback_Test : public ::testing::Test {
protected:
    void start(const std::string& host = "127.0.0.1") {
        register_crypto_descriptors();
        const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
        com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
        com::velmora3::vl3cert::public_from_private(anchors.root.data,
                                                    reinterpret_cast<const uint8_t*>(scalar.data()));
        // The anchors have to be in place before startConnection(), because the handshake that
        // follows is checked against them.
        com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
        // The journal is one instance for the whole process, so entries from an earlier test would
        // still be in it.
        UI_Journal::instance().clear();

        velmora_test::Voice_Server_Process::Options options;
        options.host = host;
        options.max_seconds = 240;
        options.config = {{"init", {{"level", 50}}},
                          {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"host", host}}},
                          {"filetransfer", {{"root", server_dir.path().string()}}}};
        // The server comes up before any client object, since startConnection() below needs the
        // port that it reports.
        server = std::make_unique<velmora_test::Voice_Server_Process>(options);

        manager = std::make_unique<FileManager>(reports.callback());
        udp.start();
        PacketHandler::Options transport;
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp, transport);
        // The handler gets a raw pointer, so the manager must exist before the handler and outlive
        // it. TearDown() keeps to that by dropping the handler first.
        services.fileManager = manager.get();
        // Starts at a value other than 0, so the check below passes only if the constructor has
        // really written its result.
        uint32_t result = 99;
        handler = std::make_unique<ServerConnectionHandler>(kConnection, &ui, &rare, nullptr, random, 0, forwarded,
                                                            services, result);
        ASSERT_EQ(result, 0u);
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        ASSERT_EQ(handler->startConnection(std::move(identity), 0, host, server->port(), "tester", "", "", "", "hw",
                                           std::nullopt),
                  0u);
        ASSERT_TRUE(server->wait_for("clientinit", std::chrono::seconds(30)));
        // The server's "clientinit" event shows only that the client's request has arrived; the
        // client still has to process the answer. The poll allows 3000 steps of 5 ms, at least 15
        // seconds, and the assertion after it tells a timeout from success.
        for (int i = 0; i < 3000 && handler->getConnectStatus() < STATUS_CONNECTED; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(handler->getConnectStatus(), STATUS_CONNECTED);
    }

    // The order matters: the handler goes first, while the manager it removes its connection from
    // and the UDP client under its transport still exist. The null check on the manager covers a
    // test that was skipped before start().
    void TearDown() override {
        drop_connection();
        if (manager) manager->shutdown();
        udp.stop();
    }

    // Destroys the server connection handler (which removes its connection from the manager).
    void drop_connection() {
        // A manager completion may be inside send() at this moment. The lock lets that command
        // finish before the handler is destroyed, and later calls find a null handler.
        std::lock_guard lock(m_handler_mutex);
        handler.reset();
    }

    std::string up_folder() const { return client_dir.path().string() + "/"; }
    // A separate folder from up_folder(), so that a file can be uploaded and downloaded under the
    // same name without the download meeting its own source.
    std::string down_folder() const {
        std::filesystem::create_directories(client_dir.path() / "down");
        return (client_dir.path() / "down").string() + "/";
    }
    std::string server_file(const std::string& name) const {
        return (server_dir.path() / ("channel_" + std::to_string(kChannel)) / name).string();
    }
    void put_server_file(const std::string& name, const std::string& data) {
        std::filesystem::create_directories(server_dir.path() / ("channel_" + std::to_string(kChannel)));
        write_file(server_file(name), data);
    }

    // Once the connection has been dropped this returns ERROR_not_connected instead of touching
    // the handler. The completions pass that error to fail_transfer(), so a transfer whose start
    // command could not leave still ends with a report.
    uint32_t send(const CommandBuilder& command, const char* return_code = nullptr) {
        std::lock_guard lock(m_handler_mutex);
        return handler ? handler->sendCommand(command, return_code, nullptr, false, false) : uint32_t{ERROR_not_connected};
    }

    // What the library interface does: the manager opens the local file, then the completion sends the start
    // command (or fails the transfer when it cannot). `cancel_first` stops it before the command leaves.
    uint16_t upload(const std::string& name, bool overwrite = false, bool resume = false, bool cancel_first = false) {
        uint16_t id = 0;
        // The completion can run after upload() has returned, so it captures its arguments by
        // value and takes the transfer id from `info`, not from the local `id`, which the manager
        // fills in separately.
        EXPECT_EQ(manager->start_upload(up_folder(), name, "/", kConnection, id,
                                        [=, this](std::shared_ptr<const File_Transfer_Immutable_Info> info,
                                                  File_Transfer_Mutable_Info progress) {
                                            // Cancelling here, with the file open but the command
                                            // not yet sent, fixes the order: the server receives a
                                            // start request for a transfer that the client has
                                            // already given up.
                                            if (cancel_first) manager->cancel_transfer(info->transfer_id, true, "stop");
                                            CommandBuilder command;
                                            make_ftinitupload_command(command, info->transfer_id, info->remote_path(),
                                                                      progress.local_size, kChannel, "", overwrite,
                                                                      resume, 1);
                                            if (const uint32_t error = send(command)) {
                                                manager->fail_transfer(kConnection, info->transfer_id, false, error);
                                            }
                                        }),
                  0u);
        return id;
    }
    uint16_t download(const std::string& name, const std::string& folder, bool resume = false,
                      bool cancel_first = false) {
        uint16_t id = 0;
        // The literal false means no overwrite. Without `resume`, a file of that name already in
        // `folder` would therefore end the transfer with ERROR_file_already_exists.
        EXPECT_EQ(manager->start_download(folder, name, "/", kConnection, false, resume, id,
                                          [=, this](std::shared_ptr<const File_Transfer_Immutable_Info> info,
                                                    File_Transfer_Mutable_Info progress) {
                                              if (cancel_first) manager->cancel_transfer(info->transfer_id, true, "stop");
                                              CommandBuilder command;
                                              // The local size goes out as the position to start
                                              // from: 0 for a new file, or the bytes already held
                                              // when resuming. A partial file of 419430 bytes
                                              // makes the server begin at offset 419430.
                                              make_ftinitdownload_command(command, info->transfer_id, info->remote_path(),
                                                                          kChannel, "", progress.local_size, 1);
                                              if (const uint32_t error = send(command)) {
                                                  manager->fail_transfer(kConnection, info->transfer_id, !resume, error);
                                              }
                                          }),
                  0u);
        return id;
    }

    // The server's ft_done event of the transfer with that client id (the next one after those seen).
    std::optional<json> server_done(uint16_t id, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return server->wait_for("ft_done", limit, [id](const json& e) { return e["clientftfid"] == id; });
    }
    // Waits for the server's answer, so the rules are in force before the test starts the transfer
    // they match. A rule with "count" 1 is used up by the first matching transfer, which lets a
    // resume of the same file run undisturbed.
    void set_faults(const json& rules) { ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", rules}})); }

    // Members are destroyed in reverse order, so the folders outlast the server and the manager
    // that work in them, and the handler goes before the callback tables and the `forwarded` set
    // it was given.
    velmora_test::Temp_Dir server_dir;
    velmora_test::Temp_Dir client_dir;
    Report_Log reports;
    std::unique_ptr<velmora_test::Voice_Server_Process> server;
    std::unique_ptr<FileManager> manager;
    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    ClientUIFunctions ui = client_test::recording_ui_functions();
    ClientUIFunctionsRare rare = client_test::recording_ui_functions_rare();
    std::set<std::string> forwarded;
    std::unique_ptr<ServerConnectionHandler> handler;

private:
    std::mutex m_handler_mutex;
};

class Transfer_Sizes_Test : public Transfer_Loopback_Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Transfer_Sizes_Test, FilesGoUpAndComeDownUnchanged) {
    if (std::string(GetParam()) == "::1" && !velmora_test::has_ipv6_loopback()) GTEST_SKIP() << "no ::1 here";
    start(GetParam());
    // No data at all, a single byte, one below, at and above the 16384-byte buffer, and 67108864
    // bytes for many buffers in a row. The size is part of the file name, so the rounds do not
    // collide.
    for (size_t size : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{64} << 20}) {
        SCOPED_TRACE(size);
        const std::string name = "file_" + std::to_string(size);
        const std::string data = pattern(size, static_cast<unsigned>(size));
        write_file(up_folder() + name, data);

        const uint16_t up = upload(name);
        // Progress only rises, up to the size.
        uint64_t last = 0;
        bool monotonic = true;
        // The 20 ms wait for the report doubles as the pause between samples. Each sample must be
        // no lower than the one before and no higher than the size. A small file may finish before
        // any sample is taken, so the exact final count is checked again after the loop.
        while (!reports.wait_for(up, std::chrono::milliseconds(20))) {
            uint32_t error = 0;
            const uint64_t now_at = manager->get_transfer_progress(up, error).transferred;
            monotonic = monotonic && now_at >= last && now_at <= size;
            last = now_at;
        }
        EXPECT_TRUE(monotonic);
        EXPECT_EQ(reports.status_of(up), uint32_t{ERROR_file_transfer_complete});
        // The client's report can come before the server has closed its file, so the size and hash
        // are taken from the server's own event and not from a look at the disk.
        const auto stored = server_done(up);
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)["size"], size);
        EXPECT_EQ((*stored)["sha256"], sha256_hex(data));
        uint32_t error = 0;
        EXPECT_EQ(manager->get_transfer_progress(up, error).transferred, size);
        // Exactly the file's size: the transfer key that goes ahead of the data on the same socket
        // is not counted.
        EXPECT_EQ(manager->get_transfer_statistics(up, commonlib::monotonic_now_ns(), error).rates.totals.sent, size);

        const uint16_t down = download(name, down_folder());
        EXPECT_EQ(reports.status_of(down), uint32_t{ERROR_file_transfer_complete});
        // Compared with the hash the server reported for the upload, which was itself checked
        // against the source, so a match proves the whole round trip.
        EXPECT_EQ(sha256_hex(read_file(down_folder() + name)), (*stored)["sha256"]);
        const auto sent = server_done(down);
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)["bytes"], size);
        const auto statistics = manager->get_transfer_statistics(down, commonlib::monotonic_now_ns(), error);
        EXPECT_EQ(statistics.sending_side, commonlib::Sending_Side::REMOTE_IS_SENDING);
        EXPECT_EQ(statistics.rates.totals.received, size);
    }
    // This local hides the fixture's server process for the rest of the test.
    commonlib::Transfer_Rate_Statistics server;
    EXPECT_EQ(manager->get_server_statistics(kConnection, commonlib::monotonic_now_ns(), server), 0u);
    const auto totals = server.totals;
    // 49153 bytes for the five small sizes plus 67108864, which makes 67158017. Every file went up
    // once and came down once, so the connection's totals, which outlive the single transfers,
    // must show this sum in both directions.
    const uint64_t all = 0 + 1 + 16383 + 16384 + 16385 + (size_t{64} << 20);
    EXPECT_EQ(totals, (bandwidth::Bandwidth_Pair{all, all}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, Transfer_Sizes_Test, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "IPv4" : "IPv6"); });

TEST_F(Transfer_Loopback_Test, EveryIpFormWorks) {
    start();
    for (const char* form : {"host", "absent", "0.0.0.0", "::", "list", "other"}) {
        SCOPED_TRACE(form);
        // Each form has its own file name, which is also what its fault rule matches, so a rule
        // left from an earlier round cannot apply to this one. "::" becomes "any6" to keep colons
        // out of the name.
        const std::string name = std::string("ip_") + (std::string(form) == "::" ? "any6" : form);
        const std::string data = pattern(5000, 7);
        put_server_file(name, data);
        set_faults(json::array({{{"match", name}, {"ip", form}}}));
        const uint16_t id = download(name, down_folder());
        EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
        EXPECT_EQ(read_file(down_folder() + name), data);
    }
}

TEST_F(Transfer_Loopback_Test, CutDownloadResumesFromThePartialSize) {
    start();
    const std::string data = pattern(1 << 20, 11);
    put_server_file("cut.bin", data);
    // Integer arithmetic: 1048576 * 4 / 10 is 419430, which is not a multiple of the 16384-byte
    // buffer, so the resume starts in the middle of one.
    const size_t cut = data.size() * 4 / 10;
    set_faults(json::array({{{"match", "cut.bin"}, {"close_after", cut}, {"count", 1}}}));
    const uint16_t first = download("cut.bin", down_folder());
    EXPECT_EQ(reports.status_of(first), uint32_t{ERROR_file_connection_lost});
    EXPECT_EQ(read_file(down_folder() + "cut.bin"), data.substr(0, cut));

    const uint16_t again = download("cut.bin", down_folder(), true);
    // The first download has its own ft_start event, so the id picks out the one that belongs to
    // the resume.
    const auto started = server->wait_for("ft_start", std::chrono::seconds(10),
                                          [again](const json& e) { return e["clientftfid"] == again; });
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["seekpos"], cut);  // "seekpos" is the partial size
    EXPECT_EQ(reports.status_of(again), uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(sha256_hex(read_file(down_folder() + "cut.bin")), sha256_hex(data));
}

TEST_F(Transfer_Loopback_Test, InterruptedUploadResumesAtTheServersOffset) {
    start();
    const std::string data = pattern(8 << 20, 13);
    write_file(up_folder() + "iu.bin", data);
    set_faults(json::array({{{"match", "iu.bin"}, {"reset_after", 3 << 20}, {"count", 1}}}));
    const uint16_t first = upload("iu.bin");
    EXPECT_EQ(reports.status_of(first), uint32_t{ERROR_file_connection_lost});
    const auto partial = server_done(first);
    ASSERT_TRUE(partial);
    // The client may have handed its socket more than the server kept before the reset. The
    // server's stored size, 3145728 of 8388608 bytes, is therefore the offset that the resumed
    // upload has to adopt.
    const uint64_t stored = (*partial)["size"];
    EXPECT_EQ(stored, uint64_t{3} << 20);

    const uint16_t again = upload("iu.bin", false, true);
    EXPECT_EQ(reports.status_of(again), uint32_t{ERROR_file_transfer_complete});
    uint32_t error = 0;
    EXPECT_EQ(manager->get_transfer_progress(again, error).start_offset, stored);
    const auto done = server_done(again);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["sha256"], sha256_hex(data));
}

TEST_F(Transfer_Loopback_Test, CancelWhileMoving) {
    start();
    write_file(up_folder() + "slow.bin", pattern(4 << 20));
    // Slowed down so that the 4 MiB file is still moving when the cancel arrives.
    set_faults(json::array({{{"match", "slow.bin"}, {"throttle", 100000}}}));
    const uint16_t id = upload("slow.bin");
    ASSERT_TRUE(server->wait_for("ft_connected"));
    // cancel_transfer() does not tell the server by itself. It returns what the stop command
    // needs, and the caller sends it, as the next lines do. The nonzero remote id shows that the
    // server had already started this transfer; the return code is the "mine" passed in here.
    const Transfer_Stop_Info stop = manager->cancel_transfer(id, true, std::string("mine"));
    ASSERT_EQ(stop.error, 0u);
    ASSERT_NE(stop.remote_transfer_id, 0);
    CommandBuilder command;
    make_ftstop_command(command, stop.remote_transfer_id, id, stop.delete_file);
    ASSERT_EQ(send(command, stop.return_code->c_str()), 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_canceled});
    const auto stopped = server->wait_for("ft_stop");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE((*stopped)["deleted"]);
    EXPECT_FALSE(std::filesystem::exists(server_file("slow.bin")));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the cancel grace: still one report
    EXPECT_EQ(reports.count(id), 1u);
}

TEST_F(Transfer_Loopback_Test, CancelBeforeTheServerStartSendsTheStopInstead) {
    start();
    put_server_file("early.bin", pattern(1000));
    const uint16_t id = download("early.bin", down_folder(), false, true);
    // The test sends no stop command of its own, so this event shows that the client answered the
    // server's start notice with one.
    const auto stopped = server->wait_for("ft_stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_canceled});
    EXPECT_TRUE(server->events("ft_connected").empty());  // no socket was opened
    EXPECT_FALSE(std::filesystem::exists(down_folder() + "early.bin"));
    EXPECT_EQ(reports.count(id), 1u);
}

TEST_F(Transfer_Loopback_Test, RefusalsEndWithTheServersStatus) {
    start();
    put_server_file("taken.bin", "x");
    write_file(up_folder() + "taken.bin", "mine");
    const uint16_t upload_id = upload("taken.bin");
    EXPECT_EQ(reports.status_of(upload_id), uint32_t{ERROR_file_already_exists});
    EXPECT_EQ(read_file(up_folder() + "taken.bin"), "mine");
    // Unlike the refused upload, whose local file is the user's source and must stay, a refused
    // download has already created its target file.
    const uint16_t download_id = download("absent.bin", down_folder());
    EXPECT_EQ(reports.status_of(download_id), uint32_t{ERROR_file_not_found});
    EXPECT_FALSE(std::filesystem::exists(down_folder() + "absent.bin"));  // the empty new file goes
}

TEST_F(Transfer_Loopback_Test, RemovedConnectionInterruptsItsTransfer) {
    start();
    put_server_file("long.bin", pattern(4 << 20));
    set_faults(json::array({{{"match", "long.bin"}, {"throttle", 100000}}}));
    const uint16_t id = download("long.bin", down_folder());
    ASSERT_TRUE(server->wait_for("ft_connected"));
    // The throttled download is still running, so the report has to come from the removal itself.
    // It carries ERROR_file_transfer_interrupted, not the ERROR_file_connection_lost of a broken
    // data socket.
    drop_connection();
    const auto report = reports.wait_for(id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, uint32_t{ERROR_file_transfer_interrupted});
    EXPECT_EQ(report->message, "file transfer interrupted");
    EXPECT_EQ(report->server_id, kConnection);
}

TEST_F(Transfer_Loopback_Test, ShutdownReportsEachTransferOnce) {
    start();
    put_server_file("long.bin", pattern(4 << 20));
    set_faults(json::array({{{"match", "long.bin"}, {"throttle", 100000}}}));
    const uint16_t moving = download("long.bin", down_folder());
    ASSERT_TRUE(server->wait_for("ft_connected"));
    write_file(up_folder() + "done.bin", "1");
    // The throttle rule matches long.bin alone, so this upload finishes while the download is
    // still moving. Shutdown then meets one finished and one running transfer.
    const uint16_t done = upload("done.bin");
    ASSERT_EQ(reports.status_of(done), uint32_t{ERROR_file_transfer_complete});
    manager->shutdown();
    // Checked without waiting, as is the status below with its limit of 0 ms: the report must be
    // out before shutdown() returns. TearDown() calls shutdown() a second time, which must be
    // harmless.
    EXPECT_EQ(reports.count(moving), 1u);
    EXPECT_EQ(reports.status_of(moving, std::chrono::milliseconds(0)), uint32_t{ERROR_file_transfer_interrupted});
    EXPECT_EQ(reports.count(done), 1u);
}

TEST_F(Transfer_Loopback_Test, SlowReaderGetsEveryByteBeforeTheEnd) {
    start();
    const std::string data = pattern(512 << 10, 17);
    write_file(up_folder() + "reader.bin", data);
    set_faults(json::array({{{"match", "reader.bin"}, {"throttle", 65536}}}));
    const uint16_t id = upload("reader.bin");
    const auto report = reports.wait_for(id, std::chrono::seconds(60));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, uint32_t{ERROR_file_transfer_complete});  // no stall on the way
    // When the client reports the end, every byte has left it: the server lacks at most its receive buffer.
    const auto status = server->request({{"cmd", "ft_status"}});
    ASSERT_TRUE(status);
    // This test starts a single transfer on a fresh server, so the first entry is that one.
    const json transfer = (*status)["transfers"][0];
    const uint64_t received = transfer["bytes"];
    const uint64_t buffer = transfer["receive_buffer"];
    // Bytes missing from the server's count may sit only in its own receive buffer. With a buffer
    // of 65536, for instance, at least 458752 of the 524288 bytes must have been read by now;
    // fewer would mean that the client reported the end while data was still queued on its side.
    EXPECT_GE(received + buffer, data.size());
    const auto done = server_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["sha256"], sha256_hex(data));
}

}  // namespace
}  // namespace com::velmora::clientlib::test
