// File transfers through the plain interface: the queries of a running transfer, the two-stage starts (the
// file manager opens the local file, the completion sends "ftinitupload" / "ftinitdownload"), stops, the
// file-area commands and the bandwidth limits. A recording file manager shows what reaches it; the library's
// own file manager with real files in a temporary folder shows the whole path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "clientlib_fixture.h"
#include "mock/recording_audio.h"
#include "test_tools.h"

namespace com::velmora::client_test {
namespace {

using commonlib::File_Transfer_Immutable_Info;
using commonlib::File_Transfer_Mutable_Info;
using commonlib::File_Transfer_State;
using commonlib::Sending_Side;

constexpr uint64_t kNoLimit = ~uint64_t{0};

// The commands sent so far, waiting up to 5 s for at least `count` of them (starts answer from a worker).
std::vector<std::string> wait_for_commands(Transport_Record& record, size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (record.texts().size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return record.texts();
}

class Transfer_Fake_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        fileTransfers = &fake;
        ASSERT_EQ(init(), 0u);
    }
    // Runs the completion of start `index` with the opened file's length.
    void complete(size_t index, uint64_t localSize) {
        const auto& start = fake.starts.at(index);
        auto info = std::make_shared<File_Transfer_Immutable_Info>();
        info->transfer_id = start.transferId;
        info->file_name = start.fileName;
        info->local_folder = start.localFolder;
        info->remote_folder = start.remoteFolder;
        info->sending_side = start.upload ? Sending_Side::LOCAL_IS_SENDING : Sending_Side::REMOTE_IS_SENDING;
        File_Transfer_Mutable_Info progress;
        progress.local_size = localSize;
        start.completion(info, progress);
    }
    Recording_File_Manager fake;
};

TEST_F(Transfer_Fake_Test, QueriesReadTheTransfersFactsProgressAndStatistics) {
    auto info = std::make_shared<File_Transfer_Immutable_Info>();
    info->file_name = "a.txt";
    info->local_folder = "/downloads/";
    info->remote_folder = "/";
    info->sending_side = Sending_Side::REMOTE_IS_SENDING;
    fake.infos[9] = info;
    File_Transfer_Mutable_Info progress;
    progress.total_size = 4000;
    progress.start_offset = 1000;  // resumed
    progress.transferred = 500;
    progress.state = File_Transfer_State::EXPIRED;
    fake.progress[9] = progress;
    commonlib::File_Transfer_Statistics statistics;
    statistics.sending_side = Sending_Side::REMOTE_IS_SENDING;
    statistics.rates.recent_rate = {1.0, 250.0};
    statistics.rates.overall_rate = {2.0, std::numeric_limits<double>::quiet_NaN()};
    statistics.rates.elapsed_seconds = 7;
    fake.transferStatistics[9] = statistics;

    char* text = nullptr;
    ASSERT_EQ(vl3client_getTransferFileName(9, &text), 0u);
    EXPECT_STREQ(text, "a.txt");
    freeMemory(text);
    ASSERT_EQ(vl3client_getTransferLocalDirectory(9, &text), 0u);
    EXPECT_STREQ(text, "/downloads");
    freeMemory(text);
    ASSERT_EQ(vl3client_getTransferRemoteDirectory(9, &text), 0u);
    EXPECT_STREQ(text, "");  // only one "/" goes
    freeMemory(text);
    uint64_t number = 0;
    ASSERT_EQ(vl3client_getTransferFileSize(9, &number), 0u);
    EXPECT_EQ(number, 4000u);
    ASSERT_EQ(vl3client_getTransferBytesDone(9, &number), 0u);
    EXPECT_EQ(number, 1500u);
    ASSERT_EQ(vl3client_getTransferRunTime(9, &number), 0u);
    EXPECT_EQ(number, 7u);
    int32_t flag = -1;
    ASSERT_EQ(vl3client_isTransferUpload(9, &flag), 0u);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(vl3client_getTransferState(9, &flag), 0u);
    EXPECT_EQ(flag, 2);
    float speed = 0;
    ASSERT_EQ(vl3client_getTransferCurrentSpeed(9, &speed), 0u);
    EXPECT_EQ(speed, 250.0f);  // a download's own direction is what it receives
    ASSERT_EQ(vl3client_getTransferAverageSpeed(9, &speed), 0u);
    EXPECT_TRUE(std::isnan(speed));

    // An id nobody holds: 2053 and the locations as they were.
    text = reinterpret_cast<char*>(1);
    number = 77;
    EXPECT_EQ(vl3client_getTransferFileName(8, &text), 2053u);
    EXPECT_EQ(vl3client_getTransferBytesDone(8, &number), 2053u);
    EXPECT_EQ(vl3client_getTransferCurrentSpeed(8, &speed), 2053u);
    EXPECT_EQ(text, reinterpret_cast<char*>(1));
    EXPECT_EQ(number, 77u);
}

// A start as the host asks for it, the folders and name the file manager gets, and the name the server gets.
struct Name_Case {
    bool upload;
    const char* path;
    const char* directory;
    const char* localFolder;
    const char* fileName;
    const char* remoteFolder;
    const char* command;
};

TEST_F(Transfer_Fake_Test, StartsSplitTheNamesAndTheCompletionAsksTheServer) {
    const Name_Case cases[] = {
        {true, "a.txt", "/home/u", "/home/u/", "a.txt", "/",
         "ftinitupload clientftfid=4096 name=\\/a.txt size=12 cid=3 cpw overwrite=1 resume=1 proto=1 return_code="},
        {true, "/docs/a.txt", nullptr, "/", "a.txt", "/docs/",
         "ftinitupload clientftfid=4096 name=\\/docs\\/a.txt size=12 cid=3 cpw overwrite=1 resume=1 proto=1 "
         "return_code="},
        {false, "docs/a.txt", "/home/u/", "/home/u/", "a.txt", "docs/",
         "ftinitdownload clientftfid=4096 name=docs\\/a.txt cid=3 cpw seekpos=12 proto=1 return_code="},
        {false, "a b.txt", "", "/", "a b.txt", "",
         "ftinitdownload clientftfid=4096 name=a\\sb.txt cid=3 cpw seekpos=12 proto=1 return_code="},
    };
    const uint64_t id = connected(true);
    for (const Name_Case& c : cases) {
        SCOPED_TRACE(c.path);
        fake.starts.clear();
        record->clearSent();
        uint16_t transfer = 0;
        // An upload sends both flags as given (a download with both is the manager's 2056).
        const uint32_t started =
            c.upload ? vl3client_ftSendFile(id, 3, "", c.path, 1, 1, c.directory, &transfer, nullptr)
                     : vl3client_ftRequestFile(id, 3, nullptr, c.path, 0, 0, c.directory, &transfer, nullptr);
        ASSERT_EQ(started, 0u);
        EXPECT_EQ(transfer, 4096u);
        ASSERT_EQ(fake.starts.size(), 1u);
        EXPECT_EQ(fake.starts[0].localFolder, c.localFolder);
        EXPECT_EQ(fake.starts[0].fileName, c.fileName);
        EXPECT_EQ(fake.starts[0].remoteFolder, c.remoteFolder);
        EXPECT_EQ(fake.starts[0].serverId, id);
        // Nothing goes out before the local file is open.
        EXPECT_TRUE(record->texts().empty());
        complete(0, 12);
        EXPECT_EQ(record->texts(), std::vector<std::string>{c.command});
    }
}

TEST_F(Transfer_Fake_Test, AStartTheManagerRefusesKeepsTheIdLocation) {
    const uint64_t id = connected(true);
    fake.startResult = 1796;
    uint16_t transfer = 5;
    EXPECT_EQ(vl3client_ftSendFile(id, 3, "", "a.txt", 0, 0, "/tmp", &transfer, "rc"), 1796u);
    EXPECT_EQ(transfer, 5u);
}

TEST_F(Transfer_Fake_Test, ACompletionThatCannotAskTheServerEndsItsTransfer) {
    // Connection gone before the file opened: 1799; a download's new file goes with it.
    uint64_t id = connected(true);
    uint16_t transfer = 0;
    ASSERT_EQ(vl3client_ftRequestFile(id, 3, "", "a.txt", 0, 0, "/tmp", &transfer, "rc"), 0u);
    ASSERT_EQ(vl3client_destroyServerConnectionHandler(id), 0u);
    complete(0, 0);
    // Not connected yet: the send's 1794; an upload keeps its source, a resumed download its file.
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    ASSERT_EQ(vl3client_ftSendFile(id, 3, "", "a.txt", 0, 0, "/tmp", &transfer, "rc"), 0u);
    complete(1, 5);
    ASSERT_EQ(vl3client_ftRequestFile(id, 3, "", "a.txt", 0, 1, "/tmp", &transfer, "rc"), 0u);
    complete(2, 5);
    EXPECT_EQ(fake.transfers, (std::vector<std::string>{"fail 4096 1 1799", "fail 4096 0 1794", "fail 4096 0 1794"}));
    EXPECT_TRUE(record->texts().empty());
}

TEST_F(Transfer_Fake_Test, AStopGoesOutOnlyOnceTheServerKnowsTheTransfer) {
    const uint64_t id = connected(true);
    fake.stopAnswer.remote_transfer_id = 0;
    EXPECT_EQ(vl3client_ftStop(id, 4096, 1, nullptr), 0u);
    EXPECT_TRUE(record->texts().empty());
    fake.stopAnswer.remote_transfer_id = 9;
    EXPECT_EQ(vl3client_ftStop(id, 4095, 0, "rc"), 0u);
    EXPECT_EQ(record->texts(),
              std::vector<std::string>{"ftstop serverftfid=9 clientftfid=4095 delete=0 return_code=rc"});
    fake.stopAnswer.error = 2066;
    EXPECT_EQ(vl3client_ftStop(id, 4095, 0, "rc"), 2066u);
    EXPECT_EQ(fake.transfers,
              (std::vector<std::string>{"cancel 4096 1 (none)", "cancel 4095 0 rc", "cancel 4095 0 rc"}));
}

TEST_F(Transfer_Fake_Test, FileAreaRequestsAreOneCommandEach) {
    const uint64_t id = connected(true);
    const char* none[] = {nullptr};
    const char* two[] = {"/a.txt", "/b c", nullptr};
    struct Row {
        std::function<uint32_t()> call;
        const char* text;
    };
    const Row rows[] = {
        {[&] { return vl3client_ftGetFileList(id, 3, "", "/docs", "rc"); },
         "ftgetfilelist cid=3 cpw path=\\/docs return_code=rc"},
        {[&] { return vl3client_ftGetFileInfo(id, 3, nullptr, "/a.txt", nullptr); },
         "ftgetfileinfo cid=3 cpw name=\\/a.txt"},
        {[&] { return vl3client_ftDeleteFile(id, 3, "", two, nullptr); },
         "ftdeletefile cid=3 cpw name=\\/a.txt|name=\\/b\\sc"},
        {[&] { return vl3client_ftDeleteFile(id, 3, "", none, nullptr); }, "ftdeletefile cid=3 cpw"},
        {[&] { return vl3client_ftCreateDir(id, 3, "", "docs", nullptr); }, "ftcreatedir cid=3 cpw dirname=docs"},
        {[&] { return vl3client_ftRenameFile(id, 3, "", 0, "ignored", "/a", "/b", nullptr); },
         "ftrenamefile cid=3 cpw oldname=\\/a newname=\\/b"},
        {[&] { return vl3client_ftRenameFile(id, 3, "", 4, nullptr, "/a", "/b", nullptr); },
         "ftrenamefile cid=3 cpw tcid=4 tcpw oldname=\\/a newname=\\/b"},
        // Without the host's encoder a password goes out as Base64 of its SHA-1 (here of "secret").
        {[&] { return vl3client_ftCreateDir(id, 3, "secret", "d", nullptr); },
         "ftcreatedir cid=3 cpw=5en6G6MezRroT3XKqkdPOmY\\/BfQ= dirname=d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        record->clearSent();
        EXPECT_EQ(row.call(), 0u);
        EXPECT_EQ(record->texts(), std::vector<std::string>{row.text});
    }
    // Before the server accepted the connection nothing can go out.
    uint64_t idle = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &idle), 0u);
    EXPECT_EQ(vl3client_ftCreateDir(idle, 3, "", "d", nullptr), 1794u);
}

// ---- The library's own file manager and real files ----------------------------------------------------------

class Transfer_Real_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        ASSERT_EQ(init(), 0u);
    }
    std::string folder() const { return temp.path().string(); }
    void write_file(const std::string& name, size_t bytes) {
        std::ofstream(temp.path() / name, std::ios::binary) << std::string(bytes, 'x');
    }
    velmora_test::Temp_Dir temp;
};

TEST_F(Transfer_Real_Test, AnUploadOpensTheRealFileAndAsksForItsSize) {
    const uint64_t id = connected(true);
    write_file("a.txt", 12);
    uint16_t transfer = 0;
    ASSERT_EQ(vl3client_ftSendFile(id, 3, "", "a.txt", 0, 0, folder().c_str(), &transfer, nullptr), 0u);
    EXPECT_EQ(transfer, 4096u);
    EXPECT_EQ(wait_for_commands(*record, 1), std::vector<std::string>{"ftinitupload clientftfid=4096 name=\\/a.txt "
                                                                      "size=12 cid=3 cpw overwrite=0 resume=0 proto=1 "
                                                                      "return_code="});
    char* text = nullptr;
    ASSERT_EQ(vl3client_getTransferLocalDirectory(transfer, &text), 0u);
    EXPECT_EQ(std::string(text), folder());
    freeMemory(text);
    int32_t value = -1;
    ASSERT_EQ(vl3client_isTransferUpload(transfer, &value), 0u);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vl3client_getTransferState(transfer, &value), 0u);
    EXPECT_EQ(value, 0);
    uint64_t limit = 0;
    ASSERT_EQ(vl3client_setTransferLimit(transfer, 20000), 0u);
    ASSERT_EQ(vl3client_getTransferLimit(transfer, &limit), 0u);
    EXPECT_EQ(limit, 20000u);

    // Stopped before the server answered: nothing to send; a second stop is 2066.
    record->clearSent();
    EXPECT_EQ(vl3client_ftStop(id, transfer, 0, nullptr), 0u);
    EXPECT_EQ(vl3client_ftStop(id, transfer, 0, nullptr), 2066u);
    EXPECT_TRUE(record->texts().empty());
}

TEST_F(Transfer_Real_Test, ADownloadAsksFromTheLengthItContinues) {
    const uint64_t id = connected(true);
    write_file("part.bin", 1000);
    uint16_t resumed = 0, fresh = 0;
    ASSERT_EQ(vl3client_ftRequestFile(id, 3, "", "/part.bin", 0, 1, folder().c_str(), &resumed, "r"), 0u);
    ASSERT_EQ(vl3client_ftRequestFile(id, 3, "", "/new.bin", 0, 0, folder().c_str(), &fresh, "n"), 0u);
    auto texts = wait_for_commands(*record, 2);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "ftinitdownload clientftfid=" + std::to_string(fresh) +
                             " name=\\/new.bin cid=3 cpw seekpos=0 proto=1 return_code=n",
                         "ftinitdownload clientftfid=" + std::to_string(resumed) +
                             " name=\\/part.bin cid=3 cpw seekpos=1000 proto=1 return_code=r"}));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "new.bin"));

    // Overwrite with resume: 2056, no id taken, the location untouched.
    uint16_t refused = 7;
    EXPECT_EQ(vl3client_ftRequestFile(id, 3, "", "/x", 1, 1, folder().c_str(), &refused, nullptr), 2056u);
    EXPECT_EQ(refused, 7u);
    uint16_t next = 0;
    ASSERT_EQ(vl3client_ftSendFile(id, 3, "", "part.bin", 0, 0, folder().c_str(), &next, nullptr), 0u);
    EXPECT_EQ(next, 4094u);
    uint64_t limit = 0;
    ASSERT_EQ(vl3client_setConnectionDownloadLimit(id, 9000), 0u);
    ASSERT_EQ(vl3client_getTransferLimit(resumed, &limit), 0u);
    EXPECT_EQ(limit, kNoLimit);  // a transfer's own limit, not its connection's
}

TEST_F(Transfer_Real_Test, LimitsStartUnlimitedAndHaveAFloor) {
    uint64_t value = 0;
    ASSERT_EQ(vl3client_getInstanceUploadLimit(&value), 0u);
    EXPECT_EQ(value, kNoLimit);
    ASSERT_EQ(vl3client_setInstanceUploadLimit(1000), 0u);
    ASSERT_EQ(vl3client_getInstanceUploadLimit(&value), 0u);
    EXPECT_EQ(value, 5760u);
    ASSERT_EQ(vl3client_getInstanceDownloadLimit(&value), 0u);
    EXPECT_EQ(value, kNoLimit);
    ASSERT_EQ(vl3client_setInstanceUploadLimit(kNoLimit), 0u);
    ASSERT_EQ(vl3client_getInstanceUploadLimit(&value), 0u);
    EXPECT_EQ(value, kNoLimit);

    const uint64_t id = connected(true);
    ASSERT_EQ(vl3client_setConnectionUploadLimit(id, 6000), 0u);
    ASSERT_EQ(vl3client_getConnectionUploadLimit(id, &value), 0u);
    EXPECT_EQ(value, 6000u);
    ASSERT_EQ(vl3client_getConnectionDownloadLimit(id, &value), 0u);
    EXPECT_EQ(value, kNoLimit);
    // A connection the file manager does not know: 1799 and 0; a transfer it does not hold: 2053 and 0.
    EXPECT_EQ(vl3client_getConnectionUploadLimit(id + 1, &value), 1799u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(vl3client_setConnectionUploadLimit(id + 1, 6000), 1799u);
    value = 5;
    EXPECT_EQ(vl3client_getTransferLimit(12, &value), 2053u);
    EXPECT_EQ(value, 0u);
}

TEST_F(Transfer_Real_Test, ConcurrentSettersOfTheTwoLimitsKeepBothChanges) {
    constexpr uint64_t kRounds = 3000;
    std::thread uploads([] {
        for (uint64_t i = 1; i <= kRounds; ++i) vl3client_setInstanceUploadLimit(10000 + i);
    });
    std::thread downloads([] {
        for (uint64_t i = 1; i <= kRounds; ++i) vl3client_setInstanceDownloadLimit(50000 + i);
    });
    uploads.join();
    downloads.join();
    uint64_t upload = 0, download = 0;
    ASSERT_EQ(vl3client_getInstanceUploadLimit(&upload), 0u);
    ASSERT_EQ(vl3client_getInstanceDownloadLimit(&download), 0u);
    EXPECT_EQ(upload, 10000 + kRounds);
    EXPECT_EQ(download, 50000 + kRounds);
}

}  // namespace
}  // namespace com::velmora::client_test
