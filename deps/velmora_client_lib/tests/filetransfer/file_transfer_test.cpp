// One transfer from the server's start to its end, against a TCP peer of the test and on the test's clock:
// the data both ways, resume, the final read, the time limits, cancelling, bad local files, and server input
// that is not to be trusted (sizes, offsets, extra bytes, early ends). A download that overwrites leaves the
// user's file alone until the new one is complete.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file_manager_fixture.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::clientlib::test {
namespace {

class File_Transfer_Test : public File_Manager_Test {
protected:
    // The server accepts a download of `name` with `announced` bytes; the peer plays its side.
    uint16_t begin_download(Peer& peer, const std::string& name, uint64_t announced, bool overwrite = false,
                            bool resume = false) {
        const uint16_t id = start_download(name, overwrite, resume);
        EXPECT_NE(id, 0);
        EXPECT_EQ(manager->on_start_download(kServer, id, announced, 10, kKey, "127.0.0.1", peer.port()).error, 0u);
        return id;
    }
    uint16_t begin_upload(Peer& peer, const std::string& name, uint64_t offset) {
        const uint16_t id = start_upload(name);
        EXPECT_NE(id, 0);
        EXPECT_EQ(manager->on_start_upload(kServer, id, offset, 11, kKey, "127.0.0.1", peer.port()).error, 0u);
        return id;
    }
    std::vector<std::string> folder_entries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(File_Transfer_Test, DownloadStoresWhatFollowsTheKey) {
    const std::string data = pattern(100000);
    Peer peer;
    std::string key_seen;
    peer.serve(kKey.size(), [&](int fd, const std::string& key) {
        key_seen = key;
        velmora_test::write_all(fd, data);
    });
    const uint16_t id = begin_download(peer, "d", data.size());
    const auto report = reports.wait_for(id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(report->remote_size, data.size());
    peer.join();
    EXPECT_EQ(key_seen, kKey);
    EXPECT_EQ(read_file(local("d")), data);
    const File_Transfer_Mutable_Info done = progress(id);
    EXPECT_EQ(done.transferred, data.size());
    EXPECT_EQ(done.local_size, data.size());
    EXPECT_EQ(done.remote_transfer_id, 10);
    uint32_t error = 0;
    EXPECT_EQ(manager->get_transfer_statistics(id, now, error).rates.totals.received, data.size());
    commonlib::Transfer_Rate_Statistics server;
    EXPECT_EQ(manager->get_server_statistics(kServer, now, server), 0u);
    EXPECT_EQ(server.totals.received, data.size());
}

TEST_F(File_Transfer_Test, UploadSendsFromTheSeekOffsetThenHalfCloses) {
    const std::string data = pattern(70000, 3);
    write_file(local("u"), data);
    Peer peer;
    std::string received;
    peer.serve(kKey.size(), [&](int fd, const std::string&) { received = velmora_test::read_to_end(fd); });
    const uint16_t id = begin_upload(peer, "u", 1000);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    peer.join();
    EXPECT_EQ(received, data.substr(1000));  // the end of the stream came from the client's half-close
    const File_Transfer_Mutable_Info done = progress(id);
    EXPECT_EQ(done.start_offset, 1000u);
    EXPECT_EQ(done.remote_size, data.size());
}

TEST_F(File_Transfer_Test, ZeroByteUploadHalfClosesAtOnce) {
    write_file(local("empty"), "");
    Peer peer;
    bool ended = false;
    peer.serve(kKey.size(), [&](int fd, const std::string&) { ended = velmora_test::reads_end_of_stream(fd); });
    const uint16_t id = begin_upload(peer, "empty", 0);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    peer.join();
    EXPECT_TRUE(ended);
}

TEST_F(File_Transfer_Test, CompleteFileNeedsOnlyTheFinalRead) {
    write_file(local("whole"), "12345");
    {
        Peer closing;  // ends the stream at once
        closing.serve(kKey.size(), [](int, const std::string&) {});
        const uint16_t id = begin_download(closing, "whole", 5, false, true);
        EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    }
    std::promise<void> release;  // outlives the peer, whose thread waits on it
    Peer silent;
    silent.serve(kKey.size(), [&](int, const std::string&) { release.get_future().wait_for(std::chrono::seconds(20)); });
    const uint16_t id = begin_download(silent, "whole", 5, false, true);
    wait_attached(silent);  // the final read is pending
    tick_after(500 * kMs);
    EXPECT_EQ(reports.count(id), 0u);
    tick_after(1 * kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    release.set_value();
    EXPECT_EQ(read_file(local("whole")), "12345");
}

TEST_F(File_Transfer_Test, OffsetsAndSizesTheFileCannotHave) {
    write_file(local("small"), "abc");
    Peer peer;
    const uint16_t upload = begin_upload(peer, "small", 4);
    EXPECT_EQ(reports.status_of(upload), uint32_t{ERROR_file_invalid_size});
    // A transfer that does not begin is never connected (a dial would be waiting by now).
    EXPECT_FALSE(peer.listener.has_connection(std::chrono::milliseconds(200)));

    write_file(local("partial"), "abcdef");
    Peer other;
    const uint16_t download = begin_download(other, "partial", 5, false, true);
    EXPECT_EQ(reports.status_of(download), uint32_t{ERROR_file_invalid_size});
    EXPECT_EQ(read_file(local("partial")), "abcdef");
}

TEST_F(File_Transfer_Test, LocalFilesThatCannotBeOpened) {
    write_file(local("exists"), "1234567");
    uint16_t id = 0;
    ASSERT_EQ(manager->start_download(folder(), "exists", "/", kServer, false, false, id, {}), 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_already_exists});
    EXPECT_EQ(progress(id).local_size, 7u);
    EXPECT_TRUE(sink.lines(logging::LogLevel_INFO).empty());  // no "Error opening file" for an existing file

    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload);
        sink.clear();
        if (upload) {
            ASSERT_EQ(manager->start_upload(folder(), "missing", "/", kServer, id, {}), 0u);
        } else {
            ASSERT_EQ(manager->start_download(folder(), "missing", "/", kServer, false, true, id, {}), 0u);
        }
        EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_invalid_path});
        ASSERT_TRUE(wait_until([&] { return !sink.lines(logging::LogLevel_INFO).empty(); }));  // after the report
        EXPECT_EQ(sink.lines(logging::LogLevel_INFO),
                  (std::vector<std::string>{": Error opening file \"" + local("missing") + "\": No such file or directory"}));
    }
    EXPECT_EQ(read_file(local("exists")), "1234567");
}

TEST_F(File_Transfer_Test, EarlyEndAndStall) {
    Peer closing;
    closing.serve(kKey.size(), [](int fd, const std::string&) { velmora_test::write_all(fd, std::string(1000, 'a')); });
    const uint16_t early = begin_download(closing, "early", 5000);
    EXPECT_EQ(reports.status_of(early), uint32_t{ERROR_file_connection_lost});
    EXPECT_EQ(manager->fail_transfer(kServer, early, false, 1), 3u);
    EXPECT_EQ(read_file(local("early")).size(), 1000u);  // kept for a resume

    Peer reset;
    reset.serve(kKey.size(), [](int fd, const std::string&) {
        velmora_test::write_all(fd, std::string(1000, 'a'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        velmora_test::close_with_reset(::dup(fd));
    });
    EXPECT_EQ(reports.status_of(begin_download(reset, "reset", 5000)), uint32_t{ERROR_file_connection_lost});

    std::promise<void> release;  // outlives the peer, whose thread waits on it
    Peer silent;
    silent.serve(kKey.size(), [&](int fd, const std::string&) {
        velmora_test::write_all(fd, std::string(1000, 'a'));
        release.get_future().wait_for(std::chrono::seconds(20));
    });
    const uint16_t stalled = begin_download(silent, "stalled", 5000);
    ASSERT_TRUE(wait_until([&] { return progress(stalled).transferred == 1000; }));
    tick_after(10 * kSecond);
    EXPECT_EQ(reports.count(stalled), 0u);
    tick_after(1 * kMs);
    EXPECT_EQ(reports.status_of(stalled), uint32_t{ERROR_file_connection_lost});
    release.set_value();
}

TEST_F(File_Transfer_Test, UploadOfAShrunkFileStalls) {
    write_file(local("shrinks"), pattern(50000));
    Peer peer;
    peer.serve(kKey.size(), [](int fd, const std::string&) { velmora_test::read_to_end(fd); });
    const uint16_t id = start_upload("shrinks");  // opened with 50000 bytes
    ASSERT_EQ(::truncate(local("shrinks").c_str(), 0), 0);
    ASSERT_EQ(manager->on_start_upload(kServer, id, 0, 3, kKey, "127.0.0.1", peer.port()).error, 0u);
    wait_attached(peer);
    for (int i = 0; i < 10; ++i) tick_after(kSecond);  // reads 0 bytes, asks for nothing, waits again
    EXPECT_EQ(reports.count(id), 0u);
    tick_after(1 * kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_connection_lost});
}

TEST_F(File_Transfer_Test, CancelledDownloadKeepsWritingUntilThePeerStops) {
    std::promise<void> cancelled;  // the promises outlive the peer, whose thread waits on them
    std::promise<void> release;
    Peer peer;
    peer.serve(kKey.size(), [&](int fd, const std::string&) {
        velmora_test::write_all(fd, std::string(3000, 'a'));
        cancelled.get_future().wait_for(std::chrono::seconds(20));
        velmora_test::write_all(fd, std::string(2000, 'b'));
        release.get_future().wait_for(std::chrono::seconds(20));
    });
    const uint16_t id = begin_download(peer, "c", 10000);
    ASSERT_TRUE(wait_until([&] { return progress(id).transferred == 3000; }));
    const Transfer_Stop_Info stop = manager->cancel_transfer(id, false, std::nullopt);
    EXPECT_EQ(stop.remote_transfer_id, 10);
    cancelled.set_value();
    ASSERT_TRUE(wait_until([&] { return progress(id).transferred == 5000; }));
    tick_after(500 * kMs);
    EXPECT_EQ(reports.count(id), 0u);
    tick_after(1 * kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_canceled});
    release.set_value();
    EXPECT_EQ(read_file(local("c")), std::string(3000, 'a') + std::string(2000, 'b'));
}

TEST_F(File_Transfer_Test, UploadCompletesOnlyOnceTheSendQueueHasDrained) {
    const std::string data = pattern(200000, 5);
    write_file(local("queued"), data);
    std::promise<void> read_now;  // the promises outlive the peer, whose thread uses them
    std::promise<void> all_read;
    std::promise<void> release;
    Peer peer;
    std::string received;
    peer.serve(kKey.size(), [&](int fd, const std::string&) {
        read_now.get_future().wait_for(std::chrono::seconds(20));
        received = velmora_test::read_exactly(fd, data.size());
        all_read.set_value();
        release.get_future().wait_for(std::chrono::seconds(20));  // never closes while the test looks
    });
    const uint16_t id = begin_upload(peer, "queued", 0);
    // Every byte has left the transfer, but much of it waits in the socket for a reader that does not read.
    ASSERT_TRUE(wait_until([&] { return progress(id).transferred == data.size(); }));
    for (int i = 0; i < 10; ++i) tick_after(kSecond / 2);
    EXPECT_EQ(reports.count(id), 0u);
    read_now.set_value();
    ASSERT_EQ(all_read.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The reader's last acknowledgements may come a little later (delayed); ticks on an unmoved clock follow
    // the queue until it is empty, and the grace starts there.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tick_after(0);
    }
    tick_after(500 * kMs);
    EXPECT_EQ(reports.count(id), 0u);
    tick_after(kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(received, data);
    release.set_value();
}

TEST_F(File_Transfer_Test, UploadWhoseQueueNeverDrainsIsLost) {
    write_file(local("stuck"), pattern(200000, 6));
    std::promise<void> release;  // outlives the peer, whose thread waits on it
    Peer peer;  // reads the key, then nothing
    peer.serve(kKey.size(), [&](int, const std::string&) { release.get_future().wait_for(std::chrono::seconds(20)); });
    const uint16_t id = begin_upload(peer, "stuck", 0);
    ASSERT_TRUE(wait_until([&] { return progress(id).transferred == 200000; }));
    tick_after(kMs);  // the queue is seen: the count starts here
    tick_after(10 * kSecond);
    EXPECT_EQ(reports.count(id), 0u);
    tick_after(kMs);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_connection_lost});
    release.set_value();
}

TEST_F(File_Transfer_Test, LimitsHandOutTheirQuotaTickByTick) {
    // 16000 bytes per second is 1000 bytes per tick: a server's limit paces its downloads, a transfer's limit
    // its upload; a step that gets nothing waits for the next tick.
    auto moved_after_each_tick = [&](uint16_t id) {
        std::vector<uint64_t> moved;
        for (int tick = 0; tick < 5; ++tick) {
            const uint64_t expected = 1000u * (tick + 1);
            EXPECT_TRUE(wait_until([&] { return progress(id).transferred >= expected; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // nothing more moves until the tick
            moved.push_back(progress(id).transferred);
            tick_after(62 * kMs);
        }
        return moved;
    };
    const std::vector<uint64_t> paced{1000, 2000, 3000, 4000, 5000};

    ASSERT_EQ(manager->set_server_limits(kServer, {bandwidth::kUnlimited, 16000}), 0u);
    std::promise<void> release;  // outlives the peer, whose thread waits on it
    Peer sender;
    sender.serve(kKey.size(), [&](int fd, const std::string&) {
        velmora_test::write_all(fd, pattern(5000));
        release.get_future().wait_for(std::chrono::seconds(20));
    });
    const uint16_t down = begin_download(sender, "paced", 5000);
    EXPECT_EQ(moved_after_each_tick(down), paced);
    release.set_value();
    EXPECT_EQ(reports.status_of(down), uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(read_file(local("paced")), pattern(5000));

    write_file(local("limited"), pattern(5000, 4));
    Peer reader;
    std::string received;
    reader.serve(kKey.size(), [&](int fd, const std::string&) { received = velmora_test::read_to_end(fd); });
    const uint16_t up = start_upload("limited");
    ASSERT_EQ(manager->set_transfer_speed_limit(up, 16000), 0u);
    ASSERT_EQ(manager->on_start_upload(kServer, up, 0, 11, kKey, "127.0.0.1", reader.port()).error, 0u);
    EXPECT_EQ(moved_after_each_tick(up), paced);
    reader.join();
    EXPECT_EQ(received, pattern(5000, 4));
}

TEST_F(File_Transfer_Test, StopsFromOtherThreadsWhileWritesMoveInPieces) {
    // A reader that takes small sips makes every 16 KiB write go out in pieces on the worker thread; the
    // server's status, the host's failure or a removed connection end the transfer on another thread meanwhile.
    write_file(local("sips"), pattern(4 << 20, 8));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Peer peer;
        peer.serve(kKey.size(), [](int fd, const std::string&) {
            char sip[700];
            while (::read(fd, sip, sizeof sip) > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        const uint16_t id = begin_upload(peer, "sips", 0);
        ASSERT_TRUE(wait_until([&] { return progress(id).transferred > 100000; }));
        std::this_thread::sleep_for(std::chrono::microseconds(137 * (round % 8)));
        if (round % 3 == 0) {
            EXPECT_EQ(manager->on_transfer_status(kServer, id, 5, ERROR_file_transfer_canceled), 0u);
        } else if (round % 3 == 1) {
            EXPECT_EQ(manager->fail_transfer(kServer, id, false, ERROR_file_io_error), 0u);
        } else {
            manager->remove_server(kServer);
            manager->add_server(kServer);
        }
        EXPECT_NE(reports.status_of(id), 0u);
        peer.join();  // the reader sees the end of the stream
        EXPECT_EQ(reports.count(id), 1u);
    }
}

TEST_F(File_Transfer_Test, ServerInputIsNotTrusted) {
    struct Case {
        const char* name;
        uint64_t announced;
        size_t sent;
        uint32_t status;
    };
    const Case cases[] = {
        {"more", 4000, 4001, ERROR_file_io_error},                    // a byte where the end was due
        {"huge", ~uint64_t{0}, 100000, ERROR_file_connection_lost},   // 2^64 - 1 announced, then the end
        {"exact", 4000, 4000, ERROR_file_transfer_complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        peer.serve(kKey.size(), [&](int fd, const std::string&) { velmora_test::write_all(fd, pattern(c.sent)); });
        const uint16_t id = begin_download(peer, c.name, c.announced);
        EXPECT_EQ(reports.status_of(id), c.status);
        EXPECT_EQ(read_file(local(c.name)), pattern(std::min<size_t>(c.sent, c.announced)));
    }
}

TEST_F(File_Transfer_Test, StatusBeforeAnyByteRemovesTheNewFile) {
    Peer peer;
    const uint16_t id = start_download("fresh");
    ASSERT_TRUE(std::filesystem::exists(local("fresh")));
    EXPECT_EQ(manager->on_transfer_status(kServer, id, 0, ERROR_file_not_found), 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_not_found});
    EXPECT_FALSE(std::filesystem::exists(local("fresh")));
}

TEST_F(File_Transfer_Test, OverwriteReplacesTheFileOnlyWhenComplete) {
    write_file(local("doc"), "old contents");
    {
        Peer early;
        early.serve(kKey.size(), [](int fd, const std::string&) { velmora_test::write_all(fd, "new"); });
        const uint16_t id = begin_download(early, "doc", 100, true);
        EXPECT_EQ(progress(id).start_offset, 0u);
        EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_connection_lost});
        EXPECT_EQ(read_file(local("doc")), "old contents");
        EXPECT_EQ(folder_entries(), (std::vector<std::string>{"doc"}));  // the temporary file went
    }
    {
        const uint16_t id = start_download("doc", true);
        ASSERT_EQ(manager->cancel_transfer(id, true, std::nullopt).error, 0u);
        EXPECT_EQ(manager->on_transfer_status(kServer, id, 0, ERROR_file_transfer_canceled), 0u);
        EXPECT_EQ(read_file(local("doc")), "old contents");  // a delete hits the temporary file only
        EXPECT_EQ(folder_entries(), (std::vector<std::string>{"doc"}));
    }
    const std::string data = pattern(30000);
    Peer peer;
    peer.serve(kKey.size(), [&](int fd, const std::string&) { velmora_test::write_all(fd, data); });
    const uint16_t id = begin_download(peer, "doc", data.size(), true);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(read_file(local("doc")), data);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"doc"}));
}

TEST_F(File_Transfer_Test, CompleteFromTheServerIsBelievedOnlyAtTheSize) {
    // The server says it has sent everything after 3 of 100 bytes: the user's file stays, the download reads
    // on, and the early end of the stream is a lost connection.
    write_file(local("doc"), "old contents");
    {
        std::promise<void> status_given;
        Peer early;
        early.serve(kKey.size(), [&](int fd, const std::string&) {
            velmora_test::write_all(fd, "new");
            status_given.get_future().wait_for(std::chrono::seconds(20));
        });
        const uint16_t id = begin_download(early, "doc", 100, true);
        ASSERT_TRUE(wait_until([&] { return progress(id).transferred == 3; }));
        EXPECT_EQ(manager->on_transfer_status(kServer, id, 100, ERROR_file_transfer_complete), 0u);
        EXPECT_EQ(reports.count(id), 0u);
        status_given.set_value();
        EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_connection_lost});
        EXPECT_EQ(read_file(local("doc")), "old contents");
        EXPECT_EQ(folder_entries(), (std::vector<std::string>{"doc"}));  // the temporary file went
    }
    // The same notice while the rest is still on its way: the whole file arrives and completes.
    const std::string data = pattern(20000);
    std::promise<void> status_given;
    Peer slow;
    slow.serve(kKey.size(), [&](int fd, const std::string&) {
        velmora_test::write_all(fd, data.substr(0, 5));
        status_given.get_future().wait_for(std::chrono::seconds(20));
        velmora_test::write_all(fd, data.substr(5));
    });
    const uint16_t id = begin_download(slow, "doc", data.size(), true);
    ASSERT_TRUE(wait_until([&] { return progress(id).transferred == 5; }));
    EXPECT_EQ(manager->on_transfer_status(kServer, id, data.size(), ERROR_file_transfer_complete), 0u);
    status_given.set_value();
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(read_file(local("doc")), data);
    // Before the server even started it, "complete" cannot be so.
    const uint16_t unstarted = start_download("never", true);
    EXPECT_EQ(manager->on_transfer_status(kServer, unstarted, 10, ERROR_file_transfer_complete), 0u);
    EXPECT_EQ(reports.status_of(unstarted), uint32_t{ERROR_file_connection_lost});
    EXPECT_FALSE(std::filesystem::exists(local("never")));
}

TEST_F(File_Transfer_Test, OverwriteOfASymbolicLinkReplacesTheLink) {
    velmora_test::Temp_Dir elsewhere;
    const std::string target = (elsewhere.path() / "target").string();
    write_file(target, "precious");
    ASSERT_EQ(::symlink(target.c_str(), local("link").c_str()), 0);
    Peer peer;
    peer.serve(kKey.size(), [](int fd, const std::string&) { velmora_test::write_all(fd, "downloaded"); });
    const uint16_t id = begin_download(peer, "link", 10, true);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_transfer_complete});
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(local("link")));
    EXPECT_EQ(read_file(local("link")), "downloaded");
}

// A 1 MiB tmpfs mounted for the test (root only); unmounted at the end.
class Small_Disk {
public:
    explicit Small_Disk(const std::string& path) : m_path(path) {
        m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~Small_Disk() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};

TEST_F(File_Transfer_Test, FullDiskEndsTheTransferWithNoSpaceLeft) {
    const std::string mount_point = local("disk");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    Small_Disk disk(mount_point);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    Peer peer;
    peer.serve(kKey.size(), [](int fd, const std::string&) { velmora_test::write_all(fd, pattern(2 << 20)); });
    uint16_t id = 0;
    Opened opened;
    ASSERT_EQ(manager->start_download(mount_point + "/", "new", "/", kServer, false, false, id, opened.completion()),
              0u);
    ASSERT_TRUE(opened.get());
    ASSERT_EQ(manager->on_start_download(kServer, id, 2 << 20, 10, kKey, "127.0.0.1", peer.port()).error, 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_no_space_left_on_device});
    manager->shutdown();
}

TEST_F(File_Transfer_Test, OverwriteIntoAFullDiskKeepsTheOriginal) {
    const std::string mount_point = local("disk");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    Small_Disk disk(mount_point);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    // 5000 bytes take two pages, so the disk fills in the middle of a 16 KiB write: a short write first.
    const std::string original = pattern(5000, 9);
    write_file(mount_point + "/big", original);
    Peer peer;
    peer.serve(kKey.size(), [](int fd, const std::string&) { velmora_test::write_all(fd, pattern(2 << 20)); });
    uint16_t id = 0;
    Opened opened;
    ASSERT_EQ(manager->start_download(mount_point + "/", "big", "/", kServer, true, false, id, opened.completion()), 0u);
    ASSERT_TRUE(opened.get());
    ASSERT_EQ(manager->on_start_download(kServer, id, 2 << 20, 10, kKey, "127.0.0.1", peer.port()).error, 0u);
    EXPECT_EQ(reports.status_of(id), uint32_t{ERROR_file_no_space_left_on_device});
    EXPECT_EQ(read_file(mount_point + "/big"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mount_point), {}), 1);
    manager->shutdown();
}

}  // namespace
}  // namespace com::velmora::clientlib::test
