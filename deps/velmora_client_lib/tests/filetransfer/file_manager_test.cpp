// The file manager on a clock the test moves: transfer ids, refused starts, stop requests before and after the
// server's start, failing and ending transfers, removed connections, shutdown in each phase, the time limits of
// a transfer that is never started, queries and limits. Each end reaches the host once, on the worker thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../loopback_support.h"
#include "file_manager_fixture.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::clientlib::test {
namespace {

using com::velmora::client_test::eventually;

// A listening port whose accept queue is full: a connect to it waits (its SYNs are dropped) until given up.
class Unanswered_Port {
public:
    // Leaves the port in the zeroed address at 0, so the kernel picks a free one; getsockname then
    // writes the chosen port back into the same address, which both the fillers' connects and
    // port() rely on. The checks are EXPECT_ because ASSERT_ returns from its function, which a
    // constructor does not allow.
    Unanswered_Port() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        // The smallest backlog, so that the three fillers are enough to use up the queue. Nothing
        // here ever calls accept, so a place once taken stays taken.
        EXPECT_EQ(::listen(m_listener, 0), 0);
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        for (int& filler : m_fillers) {
            // Non-blocking, because a filler that finds the queue already full would otherwise
            // hang in connect. The results of the connects are ignored for the same reason: some
            // are expected to stay in progress.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the fillers' handshakes fill the queue
    }
    ~Unanswered_Port() {
        for (int filler : m_fillers) ::close(filler);
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[3] = {-1, -1, -1};
    uint16_t m_port = 0;
};

// Ids count down from 4096. A finished transfer keeps its id, and can still be queried, until more
// than 30 s have passed on the manager's clock.
TEST_F(File_Manager_Test, IdsAreHandedOutFromTheTopAndReusedAfterTheLinger) {
    write_file(local("a"), "a");
    const uint16_t first = start_upload("a");
    const uint16_t second = start_upload("a");
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, 4095);
    ASSERT_EQ(manager->fail_transfer(kServer, second, false, ERROR_file_could_not_open_connection), 0u);
    // The report has to arrive before the clock moves, so that the transfer ended at the starting
    // time and the 30 s below count from there.
    EXPECT_EQ(reports.status_of(second), uint32_t{ERROR_file_could_not_open_connection});
    tick_after(30 * kSecond);
    EXPECT_EQ(progress(second).state, File_Transfer_State::FINISHED);  // not yet: strictly more than 30 s
    tick_after(1 * kMs);
    uint32_t error = 0;
    manager->get_transfer_progress(second, error);
    EXPECT_EQ(error, uint32_t{ERROR_file_invalid_transfer_id});
    // Only 4095 is free at this point. The first transfer was never started either, so it ran past
    // the 15 s open limit at the 30 s tick, and its own linger has just begun; 4096 is therefore
    // still taken.
    EXPECT_EQ(start_upload("a"), 4095);
}

// A start with bad arguments fails in the call itself through its return value, without writing
// the id. This differs from a file that cannot be opened, where the call returns 0 and the error
// comes later as a report.
TEST_F(File_Manager_Test, RefusedStartsTakeNoId) {
    write_file(local("a"), "a");
    uint16_t id = 0;
    // The file exists and its name is valid, so the unknown connection 77 is the one reason left
    // for the refusal.
    EXPECT_EQ(manager->start_upload(folder(), "a", "/", 77, id, {}), uint32_t{ERROR_invalid_server_connection_handler_id});
    for (const char* name : {"", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager->start_upload(folder(), name, "/", kServer, id, {}), uint32_t{ERROR_file_invalid_name});
        EXPECT_EQ(manager->start_download(folder(), name, "/", kServer, false, false, id, {}),
                  uint32_t{ERROR_file_invalid_name});
    }
    EXPECT_EQ(manager->start_download(folder(), "a", "/", kServer, true, true, id, {}),
              uint32_t{ERROR_file_overwrite_excludes_resume});
    EXPECT_EQ(id, 0);
    // 4096 is the first id of a new manager, so getting it here shows that none of the refused
    // calls above took an id and kept it.
    EXPECT_EQ(start_upload("a"), 4096);  // the stack is unchanged
}

TEST_F(File_Manager_Test, AllIdsInUse) {
    // Every transfer of a missing file ends at once, but its id stays taken until the linger limit.
    uint16_t id = 0;
    // The clock stands still throughout the loop, so no linger can run out and no id comes back:
    // 4096 starts use up 4096 down to 1. Id 0 is never handed out, which lets the fixture's
    // helpers use it for failure.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(manager->start_upload(folder(), "missing", "/", kServer, id, {}), 0u);
    EXPECT_EQ(id, 1);
    uint16_t refused = 0;
    EXPECT_EQ(manager->start_upload(folder(), "missing", "/", kServer, refused, {}), uint32_t{ERROR_currently_not_possible});
    // Contradictory flags are reported even with no id left, so the arguments are checked before
    // an id is asked for.
    EXPECT_EQ(manager->start_download(folder(), "x", "/", kServer, true, true, refused, {}),
              uint32_t{ERROR_file_overwrite_excludes_resume});
    EXPECT_EQ(refused, 0);
    // The start returned 0 although the file is missing; the failure to open it is found
    // afterwards and arrives through the status callback.
    EXPECT_EQ(reports.status_of(1), uint32_t{ERROR_file_invalid_path});
}

// A stop that comes before the server's start notice has no remote id to be sent to. The manager
// keeps it and hands it back as the answer to the notice, now with the remote id, so the caller
// can pass it on to the server.
TEST_F(File_Manager_Test, StopBeforeTheServerStartIsAnsweredByTheStartNotice) {
    write_file(local("a"), "abc");
    const uint16_t id = start_upload("a");
    const Transfer_Stop_Info stop = manager->cancel_transfer(id, true, std::string("rc1"));
    EXPECT_EQ(stop.error, 0u);
    EXPECT_EQ(stop.remote_transfer_id, 0);  // nothing is sent yet
    EXPECT_TRUE(stop.stop_requested);
    // The second request differs in both delete flag and return code. It is refused, and the
    // answer to the start notice below still carries true and "rc1", so the first request wins.
    const Transfer_Stop_Info twice = manager->cancel_transfer(id, false, std::nullopt);
    EXPECT_EQ(twice.error, uint32_t{ERROR_file_transfer_canceled});
    EXPECT_EQ(twice.remote_transfer_id, 0);

    Peer peer;
    const Transfer_Stop_Info answer = manager->on_start_upload(kServer, id, 0, 42, kKey, "127.0.0.1", peer.port());
    EXPECT_EQ(answer.error, uint32_t{ERROR_file_transfer_canceled});
    // 42 is the remote id given in the start notice just above; before that notice the same field
    // was 0.
    EXPECT_EQ(answer.remote_transfer_id, 42);
    EXPECT_TRUE(answer.stop_requested);
    EXPECT_TRUE(answer.delete_file);
    EXPECT_EQ(answer.return_code, std::optional<std::string>("rc1"));
    EXPECT_FALSE(peer.listener.has_connection(std::chrono::milliseconds(200)));  // no socket is opened
    // The server's status ends it; the local file of an upload stays.
    EXPECT_EQ(manager->on_transfer_status(kServer, id, 0, ERROR_file_transfer_canceled), 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_canceled});
    EXPECT_EQ(read_file(local("a")), "abc");
    // The transfer has ended but still lingers, so its id is known: the result is 3 instead of the
    // invalid id error, and no second report is made.
    EXPECT_EQ(manager->on_transfer_status(kServer, id, 0, ERROR_file_transfer_canceled), 3u);
    EXPECT_EQ(reports.count(id), 1u);
}

// Queries on an unknown id or connection return zeroed values and set the error, so a caller has
// to look at the error to tell them from real ones.
TEST_F(File_Manager_Test, UnknownIdsAndConnections) {
    uint32_t error = 0;
    EXPECT_EQ(manager->get_transfer_info(9, error), nullptr);
    EXPECT_EQ(error, uint32_t{ERROR_file_invalid_transfer_id});
    const File_Transfer_Mutable_Info empty = manager->get_transfer_progress(9, error);
    EXPECT_EQ(error, uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(empty.state, File_Transfer_State::INITIALISING);
    EXPECT_EQ(empty.total_size + empty.local_size + empty.remote_size + empty.transferred, 0u);
    EXPECT_EQ(manager->get_transfer_statistics(9, now, error).rates.totals.sent, 0u);
    EXPECT_EQ(manager->get_transfer_speed_limit(9, error), 0u);
    EXPECT_EQ(manager->set_transfer_speed_limit(9, 100000), uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(manager->cancel_transfer(9, false, std::nullopt).error, uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(manager->fail_transfer(kServer, 9, false, 1), uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(manager->on_transfer_status(kServer, 9, 0, 2065), uint32_t{ERROR_file_invalid_transfer_id});
    const Transfer_Stop_Info start = manager->on_start_download(kServer, 9, 10, 5, kKey, "127.0.0.1", 1);
    EXPECT_EQ(start.error, uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_FALSE(start.stop_requested);
    commonlib::Transfer_Rate_Statistics statistics;
    // Set to a value other than zero so that the check below can show that a failing call clears
    // the caller's structure instead of leaving old figures in it.
    statistics.elapsed_seconds = 7;
    EXPECT_EQ(manager->get_server_statistics(8, now, statistics), uint32_t{ERROR_invalid_server_connection_handler_id});
    EXPECT_EQ(statistics.elapsed_seconds, 0u);
    EXPECT_EQ(manager->get_server_limits(8, error), (bandwidth::Bandwidth_Pair{0, 0}));
    EXPECT_EQ(manager->set_server_limits(8, {1, 1}), uint32_t{ERROR_invalid_server_connection_handler_id});
}

TEST_F(File_Manager_Test, NoticesOfAnotherConnectionChangeNothing) {
    // Transfer ids are this side's, shared by every connection: another server that names one gets 2053.
    manager->add_server(2);
    write_file(local("a"), "abc");
    const uint16_t id = start_upload("a");
    Peer peer;
    EXPECT_EQ(manager->on_start_upload(2, id, 0, 42, kKey, "127.0.0.1", peer.port()).error,
              uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(manager->on_start_download(2, id, 3, 42, kKey, "127.0.0.1", peer.port()).error,
              uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(manager->on_transfer_status(2, id, 0, ERROR_file_transfer_complete),
              uint32_t{ERROR_file_invalid_transfer_id});
    EXPECT_EQ(manager->fail_transfer(2, id, true, ERROR_file_io_error), uint32_t{ERROR_file_invalid_transfer_id});
    // The peer is not serving yet. Its thread would accept a connection by itself and could so
    // hide a stray one from this check, which is why serve() comes only further down.
    EXPECT_FALSE(peer.listener.has_connection(std::chrono::milliseconds(200)));
    EXPECT_EQ(progress(id).state, File_Transfer_State::INITIALISING);
    EXPECT_EQ(reports.count(id), 0u);
    EXPECT_EQ(read_file(local("a")), "abc");
    // Its own connection still can.
    std::string received;
    peer.serve(kKey.size(), [&](int fd, const std::string&) { received = velmora_test::read_to_end(fd); });
    EXPECT_EQ(manager->on_start_upload(kServer, id, 0, 42, kKey, "127.0.0.1", peer.port()).error, 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    // The peer's thread writes the received string, so it must be joined before the string is read
    // here.
    peer.join();
    EXPECT_EQ(received, "abc");
}

TEST_F(File_Manager_Test, ARepeatedStartNoticeKeepsTheOneConnection) {
    const std::string data = pattern(50000);
    // Declared before the peer, and therefore destroyed after it: the peer's destructor joins the
    // thread that uses this promise and the data by reference.
    std::promise<void> repeated;
    Peer peer;
    peer.serve(kKey.size(), [&](int fd, const std::string&) {
        velmora_test::write_all(fd, data.substr(0, 1000));
        // Holds back the remaining 49000 bytes so that the transfer cannot finish before the
        // repeated notice. The wait is bounded, so an assertion that leaves the test early cannot
        // block the join for good.
        repeated.get_future().wait_for(std::chrono::seconds(20));
        velmora_test::write_all(fd, data.substr(1000));
    });
    Peer second;
    const uint16_t id = start_download("d");
    ASSERT_EQ(manager->on_start_download(kServer, id, data.size(), 10, kKey, "127.0.0.1", peer.port()).error, 0u);
    // Without this the second notice could arrive while the first connection is still being set
    // up; the case meant here is a transfer that already holds its socket.
    wait_attached(peer);
    // The repeat names another port, so a second connection would show up at the second listener.
    // The notice is still answered with 0, as if it had been new.
    EXPECT_EQ(manager->on_start_download(kServer, id, data.size(), 10, kKey, "127.0.0.1", second.port()).error, 0u);
    EXPECT_FALSE(second.listener.has_connection(std::chrono::milliseconds(200)));
    repeated.set_value();
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    // The full content shows that the repeat neither restarted the file nor disturbed the position
    // reached: the 1000 bytes sent before it and the 49000 after it line up.
    EXPECT_EQ(read_file(local("d")), data);
}

TEST_F(File_Manager_Test, PipesAndDevicesAreRefusedWithoutHoldingTheFileLayer) {
    // Opening a pipe for writing would wait for a reader, and reading one for a writer; meanwhile every other
    // open queued behind it, and the shutdown, would wait too.
    ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0600), 0);
    uint16_t resumed = 0;
    // All three starts return 0, since the kind of file is found out only when it is opened; the
    // refusal then comes as a report.
    ASSERT_EQ(manager->start_download(folder(), "pipe", "/", kServer, false, true, resumed, {}), 0u);
    EXPECT_EQ(reports.status_of(resumed), uint32_t{ERROR_file_io_error});
    uint16_t upload = 0;
    ASSERT_EQ(manager->start_upload(folder(), "pipe", "/", kServer, upload, {}), 0u);
    EXPECT_EQ(reports.status_of(upload), uint32_t{ERROR_file_io_error});
    uint16_t device = 0;
    ASSERT_EQ(manager->start_upload("/dev/", "zero", "/", kServer, device, {}), 0u);
    EXPECT_EQ(reports.status_of(device), uint32_t{ERROR_file_io_error});
    // The layer still serves a regular file.
    write_file(local("plain"), "x");
    // The helper returns a non-zero id only if the open completion ran within its 10 s, so this
    // fails if one of the opens above still blocks the layer.
    EXPECT_NE(start_upload("plain"), 0);
}

TEST_F(File_Manager_Test, Limits) {
    write_file(local("a"), "a");
    const uint16_t id = start_upload("a");
    // Starts at 99 so that the check for 0 proves that a successful query writes the error too.
    uint32_t error = 99;
    EXPECT_EQ(manager->get_transfer_speed_limit(id, error), bandwidth::kUnlimited);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(manager->set_transfer_speed_limit(id, 100), 0u);
    // Limits below 5760 are raised to it: 100 reads back as 5760. The same holds for the 0 in the
    // total limits below, while 9000, 70000 and the unlimited value are kept as given.
    EXPECT_EQ(manager->get_transfer_speed_limit(id, error), 5760u);
    EXPECT_EQ(manager->set_server_limits(kServer, {70000, bandwidth::kUnlimited}), 0u);
    EXPECT_EQ(manager->get_server_limits(kServer, error), (bandwidth::Bandwidth_Pair{70000, bandwidth::kUnlimited}));
    EXPECT_EQ(manager->set_total_limits({0, 9000}), 0u);
    EXPECT_EQ(manager->get_total_limits(), (bandwidth::Bandwidth_Pair{5760, 9000}));
}

TEST_F(File_Manager_Test, FailedTransferIsReportedWithItsMessageOnTheWorkerThread) {
    write_file(local("a"), "abc");
    const uint16_t id = start_upload("a");
    EXPECT_EQ(manager->fail_transfer(kServer, id, false, ERROR_file_could_not_open_connection), 0u);
    const auto report = reports.wait_for(id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, uint32_t{ERROR_file_could_not_open_connection});
    EXPECT_EQ(report->message, "could not open file transfer connection");
    EXPECT_EQ(report->server_id, kServer);
    // The callback runs on a thread other than the caller's, so a host must expect it at any
    // moment, even while the call that caused it is still returning.
    EXPECT_NE(report->thread, std::this_thread::get_id());
    EXPECT_EQ(manager->fail_transfer(kServer, id, false, ERROR_file_could_not_open_connection), 3u);
    EXPECT_EQ(reports.count(id), 1u);
}

TEST_F(File_Manager_Test, NeverStartedTransferEndsAfterTheOpenLimit) {
    write_file(local("a"), "abc");
    const uint16_t id = start_upload("a");
    // The open limit is strict: a transfer opened at 1000 s survives the tick at 1015 s and ends
    // at the one at 1015.001 s.
    tick_after(15 * kSecond);
    EXPECT_EQ(reports.wait_for(id, std::chrono::milliseconds(100)), std::nullopt);
    tick_after(1 * kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_could_not_open_connection});
    tick_after(30 * kSecond + kMs);
    // The end was stamped at 1015.001 s, and the last tick came 30.001 s later, just past the
    // linger, so the id is back on top of the stack.
    EXPECT_EQ(start_upload("a"), id);  // free again
}

TEST_F(File_Manager_Test, ClockStepBackRestartsTheWait) {
    write_file(local("a"), "abc");
    const uint16_t id = start_upload("a");
    // The clock goes from 1000 s to 940 s, and the wait counts anew from there: 955 s is exactly
    // 15 s and still allowed, 955.001 s is too late. Had the old stamp been kept, the transfer
    // would have lasted until after 1015 s.
    tick_after(-60 * kSecond);  // an earlier time only restarts the count
    tick_after(15 * kSecond);
    EXPECT_EQ(reports.wait_for(id, std::chrono::milliseconds(100)), std::nullopt);
    tick_after(1 * kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_could_not_open_connection});
}

TEST_F(File_Manager_Test, RemovedConnectionInterruptsOnlyItsTransfers) {
    manager->add_server(2);
    write_file(local("a"), pattern(100000));
    const uint16_t mine = start_upload("a", 2);
    const uint16_t other = start_download("b", false, false, kServer);
    manager->remove_server(2);
    // No tick is run after the removal: taking the connection away ends its transfers by itself,
    // without waiting for a time limit.
    const auto report = reports.wait_for(mine);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, uint32_t{ERROR_file_transfer_interrupted});
    EXPECT_EQ(report->message, "file transfer interrupted");
    EXPECT_EQ(report->server_id, 2u);
    EXPECT_EQ(progress(other).state, File_Transfer_State::INITIALISING);
    // Checked after the report of the removed connection's transfer has arrived, so the removal
    // has been acted on by then.
    EXPECT_EQ(reports.count(other), 0u);
    uint16_t id = 0;
    EXPECT_EQ(manager->start_upload(folder(), "a", "/", 2, id, {}), uint32_t{ERROR_invalid_server_connection_handler_id});
}

TEST(File_Manager_Host, NullStatusFunctionIsNotCalled) {
    // The host's table member as it stands: a null one means no reports, and the transfers still end.
    void (*host)(uint16_t, uint32_t, const char*, uint64_t, uint64_t) = nullptr;
    velmora_test::Temp_Dir dir;
    FileManager manager(host);
    manager.add_server(kServer);
    const std::string folder = dir.path().string() + "/";
    write_file(folder + "a", "abc");
    uint16_t id = 0;
    Opened opened;
    ASSERT_EQ(manager.start_upload(folder, "a", "/", kServer, id, opened.completion()), 0u);
    ASSERT_TRUE(opened.get());
    EXPECT_EQ(manager.fail_transfer(kServer, id, false, ERROR_file_could_not_open_connection), 0u);
    // With no callback there is no report to wait for. The result 3, given for a transfer that has
    // already ended, is what shows that the first call did end it.
    EXPECT_EQ(manager.fail_transfer(kServer, id, false, ERROR_file_could_not_open_connection), 3u);
    manager.shutdown();
}

TEST(File_Manager_Ticks, TheTickRunsOnlyWhileThereAreTransfers) {
    // Each tick reads the clock once, so the clock's reads count the ticks.
    std::atomic<int64_t> now{1};
    // Atomic, and declared before the manager like the clock value, because the clock function is
    // called from the manager's own thread until the manager is gone.
    std::atomic<int> reads{0};
    Report_Log reports;
    velmora_test::Temp_Dir dir;
    // Unlike in the fixture, the second option is left at its default and the test never calls
    // run_tick, so the ticks here come from the manager itself in real time, while the clock value
    // moves only when the test changes it.
    FileManager manager(reports.callback(), FileManager::Options{[&] {
                                                                    ++reads;
                                                                    return now.load();
                                                                }});
    manager.add_server(kServer);
    // A baseline instead of an expected 0, since setting up the manager may already have read the
    // clock.
    const int idle = reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(reads.load(), idle) << "an idle manager woke up";

    // A transfer of a missing file ends at once and is removed once it has lingered 30 s on the manager's clock.
    uint16_t id = 0;
    ASSERT_EQ(manager.start_upload(dir.path().string() + "/", "missing", "/", kServer, id, {}), 0u);
    ASSERT_TRUE(eventually([&] { return reads.load() >= idle + 5; })) << "no tick ran for the transfer";
    // Waiting for the report before moving the clock makes the transfer end at the old time, so
    // the 31 s step is sure to exceed the 30 s linger.
    EXPECT_EQ(reports.wait_for(id)->status, uint32_t{ERROR_file_invalid_path});
    now += 31 * kSecond;
    ASSERT_TRUE(eventually([&] {
        uint32_t error = 0;
        manager.get_transfer_progress(id, error);
        return error == ERROR_file_invalid_transfer_id;
    }));
    // With the last transfer gone the ticks stop (a step it left behind may still take one).
    int settled = -1;
    bool quiet = false;
    // Looks for one 200 ms window without a clock read, in at most 25 rounds or about 5 s. The
    // last count then serves as the baseline for the longer check below and for the restart at the
    // end.
    for (int i = 0; i < 25 && !quiet; ++i) {
        const int before = reads.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        settled = reads.load();
        quiet = settled == before;
    }
    ASSERT_TRUE(quiet) << "the ticks went on without transfers";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(reads.load(), settled) << "the ticks went on without transfers";

    // The next transfer starts them again.
    ASSERT_EQ(manager.start_upload(dir.path().string() + "/", "missing", "/", kServer, id, {}), 0u);
    EXPECT_TRUE(eventually([&] { return reads.load() >= settled + 5; }));
    manager.shutdown();
}

// Brings transfers into four phases before the shutdown: already ended, open but without a start
// notice, connecting, and sending. The last three must each be reported as interrupted, the first
// not again.
TEST_F(File_Manager_Test, ShutdownReportsEveryRunningTransferOnce) {
    const std::string data = pattern(1 << 20);
    write_file(local("up"), data);
    const uint16_t ended = start_upload("up");
    ASSERT_EQ(manager->fail_transfer(kServer, ended, false, 2059), 0u);
    ASSERT_EQ(reports.status_of(ended), 2059u);
    // Despite the variable's name the file is already open, as the helper waits for that; the
    // transfer is waiting for the server's start notice.
    const uint16_t opening = start_upload("up");

    Unanswered_Port unanswered;  // the connect stays pending
    const uint16_t connecting = start_upload("up");
    // The notice is accepted with 0 although the connection never comes about; the outcome of a
    // connect is known only later.
    ASSERT_EQ(manager->on_start_upload(kServer, connecting, 0, 7, kKey, "127.0.0.1", unanswered.port()).error, 0u);

    Peer reader;  // reads the key, then nothing until the end: the data waits in the socket buffers
    std::promise<void> release;
    // A shared future, because serve() copies the script into its thread and a lambda holding a
    // plain future could not be copied.
    auto released = release.get_future().share();
    reader.serve(kKey.size(), [released](int, const std::string&) { released.wait_for(std::chrono::seconds(20)); });
    const uint16_t moving = start_upload("up");
    ASSERT_EQ(manager->on_start_upload(kServer, moving, 0, 8, kKey, "127.0.0.1", reader.port()).error, 0u);
    // Waits up to about 4 s for the first bytes to go out, so that the shutdown meets this
    // transfer in the middle of sending.
    for (int i = 0; i < 2000 && progress(moving).transferred == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    EXPECT_EQ(progress(connecting).transferred, 0u);
    manager->shutdown();
    // Released only after the shutdown: once the script returns, the peer closes its socket, and
    // that could end the transfer with a different status first.
    release.set_value();
    for (uint16_t id : {opening, connecting, moving}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(reports.count(id), 1u);
        // The zero wait is deliberate: every report must have been delivered by the time
        // shutdown() returns.
        EXPECT_EQ(reports.status_of(id, std::chrono::milliseconds(0)), uint32_t{ERROR_file_transfer_interrupted});
    }
    EXPECT_EQ(reports.count(ended), 1u);
    // Destroys the manager after its shutdown while the peer and the unanswered port still exist.
    // The fixture's destructor skips a manager that is already gone.
    manager.reset();
}

}  // namespace
}  // namespace com::velmora::clientlib::test
