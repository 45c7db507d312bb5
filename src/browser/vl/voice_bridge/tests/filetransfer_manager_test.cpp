// The file-transfer manager against a recording library: ten at once and the queue, joined requests, the texts
// the library receives, names refused before the library, refusals, cancels, cancelAll, completion, statuses
// that come before the start call returned, handlers that use their own manager, speed limits, active
// transfers, private upload copies, and channel file listings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_tools.h"
#include "voice_bridge/tests/filetransfer_fake_library.h"
#include "scoped_environment.h"

namespace com::velmora::client::ui::testing {
namespace {

namespace fs = std::filesystem;
namespace cef = com::velmora::cef;

// The time a finish handler gets when the manager itself makes up the end: a completion, a cancel
// of a queued transfer, or cancelAll. A library status that is passed on carries time 0 instead,
// so comparing with kNowMs or 0 tells the two ways apart.
constexpr int64_t kNowMs = 1700000000123000;   // Fake_Transfer_Library::kNow in whole milliseconds

// Binary mode keeps the bytes as they are for the comparison. A file that can't be opened reads as
// an empty string, not as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own fake and journal. The managers are locals of the tests, so they are gone
// before the fake and the journal they refer to.
class Transfer_Manager_Test : public ::testing::Test {
 protected:
  // Every manager made here shares the fixture's one fake, so recorded starts and stops run on
  // when a test makes a second manager.
  cef::Ref_Ptr<FiletransferManager> make() { return cef::make_ref<FiletransferManager>(7, fake.library()); }
  // The transfer is known afterwards by local folder plus name, so the defaults with "a.txt" give
  // the key "/downloads/a.txt". The two flags are overwrite, off, and resume, on.
  void download(FiletransferManager& m, const std::string& tag, const std::string& name, uint64_t channel = 3,
                const std::string& remote = "/files", const fs::path& local = "/downloads") {
    m.startFileTransfer(channel, "pw", name, remote, local, false, true, journal.finish(tag), journal.progress(tag));
  }
  // Builds the text the journal records for one finish call: status, time in milliseconds, size.
  // finished(2067, kNowMs) is "finish 2067 1700000000123000 0".
  std::string finished(uint32_t status, int64_t at = 0, uint64_t size = 0) {
    return "finish " + std::to_string(status) + " " + std::to_string(at) + " " + std::to_string(size);
  }
  // Indexes by the order in which starts reached the library, not by the order of requests: a
  // queued transfer has no entry until it is started, and a refused start still takes one. at()
  // throws if that start hasn't happened.
  uint16_t idOf(size_t start) { return fake.startsSoFar().at(start).transferId; }

  Fake_Transfer_Library fake;
  Transfer_Journal journal;
};

TEST_F(Transfer_Manager_Test, TenRunTheRestWaitAndOneStartsPerEndDownloadsFirst) {
  velmora_test::Temp_Dir dir;
  const fs::path local = dir.path() / "up.bin";
  // The temporary stream closes at the end of the statement, so the data is in the file before the
  // upload looks at it.
  std::ofstream(local) << "data";
  auto m = make();
  for (int i = 0; i < 10; ++i) download(*m, "d" + std::to_string(i), "f" + std::to_string(i));
  // The ten downloads hold all the slots, so this upload waits, and so does d10 below. The upload
  // is asked for first on purpose: the order of the two starts then shows that downloads go before
  // uploads, not merely first come, first served.
  m->startFileUpload(3, "", "/up.bin", local, false, false, journal.finish("u"), journal.progress("u"));
  download(*m, "d10", "f10");
  EXPECT_EQ(fake.startsSoFar().size(), 10u);
  EXPECT_TRUE(journal.of("u").empty());
  EXPECT_TRUE(journal.of("d10").empty());
  // A queued transfer already counts as transferring, though the library has not heard of it.
  EXPECT_TRUE(m->isTransferring("/downloads", "f10"));

  // One end frees one slot, and the eleventh start is f10 although the upload has waited longer.
  m->onTransferStatus(idOf(0), 2066, "", 0);
  ASSERT_EQ(fake.startsSoFar().size(), 11u);
  EXPECT_FALSE(fake.startsSoFar()[10].upload);
  EXPECT_EQ(fake.startsSoFar()[10].remotePath, "/files/f10");
  m->onTransferStatus(idOf(1), 2066, "", 0);
  ASSERT_EQ(fake.startsSoFar().size(), 12u);
  EXPECT_TRUE(fake.startsSoFar()[11].upload);
  // An unknown id ends nothing and, with no slot free, starts nothing.
  m->onTransferStatus(999, 2065, "", 0);
  // Twelve starts less two ends leave ten running, so the slots are full again.
  EXPECT_EQ(fake.startsSoFar().size(), 12u);
  EXPECT_EQ(journal.finishedCount(), 2u);
}

TEST_F(Transfer_Manager_Test, ASecondRequestForOneLocalFileJoinsTheFirst) {
  auto m = make();
  // The fake's first transfer gets id 100, so its figures, total 50 and done 20, can be set before
  // it starts.
  fake.setProgress(100, 50, 20);
  download(*m, "first", "a.txt");
  // Other channel and flags: dropped, only the handlers join.
  m->startFileTransfer(9, "other", "a.txt", "/elsewhere", "/downloads", true, false, journal.finish("second"),
                       journal.progress("second"));
  ASSERT_EQ(fake.startsSoFar().size(), 1u);
  m->pollProgress();
  // 2065 is the library's success status and reaches the handlers as 0. The figures are reported
  // once more just before the finish, which is why "progress 50 20" is expected twice: once from
  // the poll and once from the completion.
  m->onTransferStatus(100, 2065, "", 50);
  const std::vector<std::string> expected = {"progress 50 20", "progress 50 20", finished(0, kNowMs, 50)};
  EXPECT_EQ(journal.of("first"), expected);
  EXPECT_EQ(journal.of("second"), expected);

  // Joining a queued download works the same way.
  for (int i = 0; i < 10; ++i) download(*m, "r" + std::to_string(i), "r" + std::to_string(i));
  // a.txt has ended and the ten downloads above hold every slot, so this one waits in the queue.
  download(*m, "q1", "queued.txt");
  download(*m, "q2", "queued.txt");
  // The transfer never reached the library, so the cancel ends it at once for both handlers, with
  // 2066 because deletion was asked for.
  m->cancelTransfer("/downloads/queued.txt", true);
  EXPECT_EQ(journal.of("q1"), std::vector<std::string>{finished(2066, kNowMs)});
  EXPECT_EQ(journal.of("q2"), std::vector<std::string>{finished(2066, kNowMs)});
}

// A page loaded again lists the channel transfers (not the avatars of channel 0) and follows one by its key: its
// new handlers hear what the first ones hear from then on. A key no transfer has, or has any more, follows nothing.
TEST_F(Transfer_Manager_Test, TheChannelTransfersAreListedAndFollowedByTheirKey) {
  velmora_test::Temp_Dir dir;
  const fs::path local = dir.path() / "up.bin";
  std::ofstream(local) << "data";
  auto m = make();
  fake.setProgress(100, 50, 20);
  download(*m, "first", "a.txt");
  // Channel 0 and an otherwise ordinary download: the channel alone keeps it out of the list.
  download(*m, "avatar", "avatar_7", 0);
  m->startFileUpload(4, "", "/shared/up.bin", local, false, false, journal.finish("u"), journal.progress("u"));
  m->pollProgress();
  auto listed = m->channelTransfers();
  // The indexed checks below need a fixed order, so the list is sorted by key instead of relying
  // on the order the manager returns.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].key, fs::path("/downloads/a.txt"));
  EXPECT_EQ(listed[0].channelId, 3u);
  EXPECT_EQ(listed[0].name, "a.txt");
  EXPECT_FALSE(listed[0].upload);
  // The sizes are those of the last poll, so without the pollProgress above there would be no
  // figures to compare.
  EXPECT_EQ(listed[0].totalSize, 50u);
  EXPECT_EQ(listed[0].bytesDone, 20u);
  // The local and remote names are both up.bin, so the file itself is sent and its own path is the
  // key.
  EXPECT_EQ(listed[1].key, local);
  EXPECT_EQ(listed[1].channelId, 4u);
  EXPECT_EQ(listed[1].name, "up.bin");
  EXPECT_TRUE(listed[1].upload);

  // The new handlers join after the first poll and don't get its figures replayed. Their two
  // progress lines come from the second poll and from the completion.
  EXPECT_TRUE(m->follow("/downloads/a.txt", journal.finish("again"), journal.progress("again")));
  EXPECT_FALSE(m->follow("/downloads/b.txt", journal.finish("none"), journal.progress("none")));
  m->pollProgress();
  m->onTransferStatus(100, 2065, "", 50);
  EXPECT_EQ(journal.of("again"), (std::vector<std::string>{"progress 50 20", "progress 50 20", finished(0, kNowMs, 50)}));
  EXPECT_TRUE(journal.of("none").empty());
  EXPECT_FALSE(m->follow("/downloads/a.txt", journal.finish("late"), {}));
  // The upload to channel 4 is what is left. The avatar download is still running too, but is not
  // listed.
  EXPECT_EQ(m->channelTransfers().size(), 1u);
}

TEST_F(Transfer_Manager_Test, TheLibraryGetsTheRemoteFileAndTheLocalFolderWithASlash) {
  struct Case {
    std::string remoteDirectory, localDirectory, remote, local;
  };
  // The remote folder gets a slash only if it doesn't end in one, so an empty folder gives
  // "/a.txt" and "x//" stays as it is. The local folder gets one in every case, so "/d/" becomes
  // "/d//".
  for (const Case& c : std::vector<Case>{{"files/", "/d", "files/a.txt", "/d/"},
                                         {"", "/d/", "/a.txt", "/d//"},
                                         {"x//", "rel", "x//a.txt", "rel/"},
                                         {"/", "/d", "/a.txt", "/d/"}}) {
    SCOPED_TRACE(c.remoteDirectory + " " + c.localDirectory);
    // A fresh fake per case keeps index 0 the start of that case. It is declared before the
    // manager and so outlives it.
    Fake_Transfer_Library library;
    auto m = cef::make_ref<FiletransferManager>(7, library.library());
    // Empty handlers are allowed. The flags are in the order overwrite, resume, as the checks on
    // the recorded start show.
    m->startFileTransfer(1, "pw", "a.txt", c.remoteDirectory, c.localDirectory, true, false, {}, {});
    ASSERT_EQ(library.startsSoFar().size(), 1u);
    const auto start = library.startsSoFar()[0];
    EXPECT_EQ(start.remotePath, c.remote);
    EXPECT_EQ(start.directory, c.local);
    EXPECT_EQ(start.password, "pw");
    EXPECT_EQ(start.overwrite, 1);
    EXPECT_EQ(start.resume, 0);
  }
}

TEST_F(Transfer_Manager_Test, NamesThatWouldLeaveTheFolderOrBeCutEndWith2048BeforeTheLibrary) {
  velmora_test::Temp_Dir dir;
  const fs::path photo = dir.path() / "photo.png";
  std::ofstream(photo) << "png";
  auto m = make();
  // The explicit length keeps the zero byte inside the string. Built from the bare literal it
  // would end at "a", which is an acceptable name.
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("a\0b", 3)}) {
    download(*m, "d", name);
  }
  m->startFileTransfer(1, "", "ok", std::string("/a\0b", 4), "/d", false, false, journal.finish("d"), {});
  // An upload takes its name from the last part of the remote path, so "/pics/" has an empty name
  // and "/pics/.." has "..", both refused like the download names above.
  for (const std::string& remote : {std::string("/pics/"), std::string("/pics/."), std::string("/pics/.."),
                                   std::string(""), std::string("/a\0b.png", 8)}) {
    m->startFileUpload(1, "", remote, photo, false, false, journal.finish("u"), {});
  }
  EXPECT_TRUE(fake.startsSoFar().empty());
  // Six names and one remote folder make seven refusals. Each is reported through the finish
  // handler, with time 0, before the start call returns.
  EXPECT_EQ(journal.of("d"), std::vector<std::string>(7, finished(2048)));
  EXPECT_EQ(journal.of("u"), std::vector<std::string>(5, finished(2048)));

  // A local file that is missing or no regular file.
  m->startFileUpload(1, "", "/x.png", dir.path() / "missing.png", false, false, journal.finish("missing"), {});
  m->startFileUpload(1, "", "/x.png", dir.path(), false, false, journal.finish("folder"), {});
  EXPECT_EQ(journal.of("missing"), std::vector<std::string>{finished(2051)});
  EXPECT_EQ(journal.of("folder"), std::vector<std::string>{finished(2051)});
  EXPECT_TRUE(fake.startsSoFar().empty());
  // A request turned down early leaves nothing behind, neither running nor queued.
  EXPECT_FALSE(m->hasActiveTransfers(false));
}

TEST_F(Transfer_Manager_Test, ARefusalGivesTheLibrarysCodeKeepsNothingAndFreesTheSlot) {
  auto m = make();
  // The fake answers every start with this code until it is changed.
  fake.startResult = 1796;
  download(*m, "refused", "x.bin");
  EXPECT_EQ(journal.of("refused"), std::vector<std::string>{finished(1796)});
  EXPECT_FALSE(m->isTransferring("/downloads", "x.bin"));
  EXPECT_FALSE(m->hasActiveTransfers(false));

  // Two wait behind ten; when one of the ten ends, the first is started and refused, which frees the slot
  // for the second at once.
  fake.startResult = 0;
  // Start 0 was the refused x.bin, so r0 is start 1; hence idOf(1) below.
  for (int i = 0; i < 10; ++i) download(*m, "r" + std::to_string(i), "r" + std::to_string(i));
  download(*m, "q1", "q1.bin");
  download(*m, "q2", "q2.bin");
  // Set only after the ten are running and two are waiting, so that it hits just the starts made
  // from the queue.
  fake.startResult = 1796;
  m->onTransferStatus(idOf(1), 2066, "", 0);
  EXPECT_EQ(journal.of("q1"), std::vector<std::string>{finished(1796)});
  EXPECT_EQ(journal.of("q2"), std::vector<std::string>{finished(1796)});
  // One refused start, ten that ran and two refused from the queue. If a refusal did not free its
  // slot, q2 would never be tried and the count would be 12.
  EXPECT_EQ(fake.startsSoFar().size(), 13u);
}

TEST_F(Transfer_Manager_Test, CancelQueuedRunningAndUnknown) {
  auto m = make();
  for (int i = 0; i < 10; ++i) download(*m, "r" + std::to_string(i), "r" + std::to_string(i));
  download(*m, "keep", "k.bin");
  download(*m, "delete", "d.bin");
  // A queued transfer ends inside the call with the manager's own time: 2067 when the partial file
  // is to be kept, 2066 when it is to be deleted. The library gets no stop for it, as the single
  // stop recorded further down confirms.
  EXPECT_TRUE(m->cancelTransfer("/downloads/k.bin", false));
  EXPECT_TRUE(m->cancelTransfer("/downloads/d.bin", true));
  EXPECT_EQ(journal.of("keep"), std::vector<std::string>{finished(2067, kNowMs)});
  EXPECT_EQ(journal.of("delete"), std::vector<std::string>{finished(2066, kNowMs)});
  EXPECT_FALSE(m->cancelTransfer("/downloads/k.bin", false));

  // Running, without deleting: stopped, kept until the library's 2066, which reads 2067.
  EXPECT_TRUE(m->cancelTransfer("/downloads/r0", false));
  EXPECT_EQ(fake.stopsSoFar(), std::vector<std::string>{std::to_string(idOf(0)) + " keep"});
  EXPECT_TRUE(journal.of("r0").empty());
  EXPECT_TRUE(m->isTransferring("/downloads", "r0"));
  // The end comes from the library here, so the time is 0, unlike the queued cancels above. Only
  // the code is rewritten, from 2066 to 2067, because the cancel asked to keep the file.
  m->onTransferStatus(idOf(0), 2066, "", 0);
  EXPECT_EQ(journal.of("r0"), std::vector<std::string>{finished(2067)});
  // With deleting, the 2066 stays.
  EXPECT_TRUE(m->cancelTransfer("/downloads/r1", true));
  m->onTransferStatus(idOf(1), 2066, "", 0);
  EXPECT_EQ(journal.of("r1"), std::vector<std::string>{finished(2066)});
  // A stop the library refuses: false, and the transfer as it was.
  fake.stopResult = 2053;
  EXPECT_FALSE(m->cancelTransfer("/downloads/r2", false));
  m->onTransferStatus(idOf(2), 2066, "", 0);
  // The refused cancel leaves no mark: had the request to keep the file been remembered, this 2066
  // would read 2067.
  EXPECT_EQ(journal.of("r2"), std::vector<std::string>{finished(2066)});
  EXPECT_FALSE(m->cancelTransfer("/nowhere", true));
}

TEST_F(Transfer_Manager_Test, CancelAllEndsEachTransferOnceWith2067AndLaterStatusesFindNothing) {
  auto m = make();
  // Ten of these run and two wait, so cancelAll has to end both kinds.
  for (int i = 0; i < 12; ++i) download(*m, "t" + std::to_string(i), "t" + std::to_string(i));
  m->cancelAll();
  EXPECT_TRUE(m->isShuttingDown());
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(journal.of("t" + std::to_string(i)), std::vector<std::string>{finished(2067, kNowMs)}) << i;
  }
  std::vector<std::string> stops = fake.stopsSoFar();
  // Only the running ten are stopped at the library, and all of them keep their partial files.
  ASSERT_EQ(stops.size(), 10u);
  for (const auto& stop : stops) EXPECT_NE(stop.find(" keep"), std::string::npos);
  // cancelAll has already reported every end without waiting for the library, so these late
  // statuses must not call a finish handler a second time.
  for (int i = 0; i < 10; ++i) m->onTransferStatus(idOf(i), 2066, "", 0);
  EXPECT_EQ(journal.finishedCount(), 12u);
  // The two queued transfers must not be started as the slots come free.
  EXPECT_EQ(fake.startsSoFar().size(), 10u);
  EXPECT_FALSE(m->hasActiveTransfers(false));
}

TEST_F(Transfer_Manager_Test, CompletionGivesALastProgressWithTheLibrarysFiguresThenSuccess) {
  auto m = make();
  download(*m, "a", "a.bin");
  fake.setProgress(100, 1000, 400);
  m->pollProgress();
  // Changed after the poll, so the last progress shows whether the completion reads the figures
  // anew or repeats the polled 400.
  fake.setProgress(100, 1000, 1000);
  m->onTransferStatus(100, 2065, "file transfer complete", 1000);
  EXPECT_EQ(journal.of("a"), (std::vector<std::string>{"progress 1000 400", "progress 1000 1000",
                                                       finished(0, kNowMs, 1000)}));
  // Another status is passed on with time 0 and the remote size.
  download(*m, "b", "b.bin");
  m->onTransferStatus(101, 2051, "", 77);
  EXPECT_EQ(journal.of("b"), std::vector<std::string>{finished(2051, 0, 77)});
}

TEST_F(Transfer_Manager_Test, AStatusBeforeTheStartCallReturnedEndsTheTransfer) {
  auto m = make();
  // The hook runs inside the library's start call, so the status names an id that the manager has
  // not yet been given.
  fake.duringStart = [&](uint16_t id) { m->onTransferStatus(id, 2051, "", 0); };
  download(*m, "early", "e.bin");
  EXPECT_EQ(journal.of("early"), std::vector<std::string>{finished(2051)});
  EXPECT_FALSE(m->hasActiveTransfers(false));
  // A cancel while the start call runs is applied once the id is known.
  fake.duringStart = [&](uint16_t) { EXPECT_TRUE(m->cancelTransfer("/downloads/c.bin", false)); };
  download(*m, "cancelled", "c.bin");
  // The cancel returned true although there was no id to stop with. The stop goes out as soon as
  // the start call has returned the id.
  EXPECT_EQ(fake.stopsSoFar(), std::vector<std::string>{std::to_string(idOf(1)) + " keep"});
  // Cleared so that no later start runs the cancel again.
  fake.duringStart = {};
  m->onTransferStatus(idOf(1), 2066, "", 0);
  EXPECT_EQ(journal.of("cancelled"), std::vector<std::string>{finished(2067)});
}

TEST_F(Transfer_Manager_Test, HandlersStartAndCancelTransfersOfTheirOwnManager) {
  auto m = make();
  fake.setProgress(100, 10, 1);
  // The first one's end starts another; the progress of the other cancels itself.
  m->startFileTransfer(
      1, "", "a.bin", "/", "/d", false, false,
      [&](uint32_t, TransferTime, uint64_t) {
        // Runs inside the finish handler of a.bin. The manager must therefore not hold a
        // non-recursive lock that its public methods take while it calls a handler, or this call
        // would block forever.
        m->startFileTransfer(1, "", "b.bin", "/", "/d", false, false, journal.finish("b"),
                             [&](uint64_t, uint64_t, TransferTime, TransferTime) {
                               EXPECT_TRUE(m->cancelTransfer("/d/b.bin", true));
                               // The cancel has only asked the library to stop. Until its status
                               // arrives the transfer still exists, even within the handler that
                               // cancelled it.
                               EXPECT_TRUE(m->isTransferring("/d", "b.bin"));
                             });
      },
      {});
  m->onTransferStatus(100, 2065, "", 10);
  ASSERT_EQ(fake.startsSoFar().size(), 2u);
  fake.setProgress(101, 10, 2);
  m->pollProgress();
  EXPECT_EQ(fake.stopsSoFar(), std::vector<std::string>{"101 delete"});
  // A finish handler that calls cancelAll.
  m->startFileTransfer(1, "", "c.bin", "/", "/d", false, false, [&](uint32_t, TransferTime, uint64_t) { m->cancelAll(); },
                       {});
  // The end of c.bin, id 102, leads to cancelAll, which ends b.bin. Its earlier cancel asked for
  // deletion, yet the code is 2067, since cancelAll reports that for whatever is still there.
  m->onTransferStatus(102, 2051, "", 0);
  EXPECT_EQ(journal.of("b"), std::vector<std::string>{finished(2067, kNowMs)});
}

TEST_F(Transfer_Manager_Test, SpeedLimitsPassNoneOrAtLeast5760) {
  auto m = make();
  struct Case {
    uint64_t given, passed;
  };
  // 0 means no limit and is passed as the largest 64-bit value. Anything from 1 to 5759 is raised
  // to 5760, and from there on values go through unchanged.
  for (const Case& c : std::vector<Case>{{0, ~uint64_t{0}}, {1, 5760}, {5760, 5760}, {5761, 5761}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(m->setSpeedLimits(c.given, c.given), 0u);
    EXPECT_EQ(fake.uploadLimit.load(), c.passed);
    EXPECT_EQ(fake.downloadLimit.load(), c.passed);
  }
  // Only the download limit fails here, and its code must still reach the caller.
  fake.downloadResult = 1801;
  EXPECT_EQ(m->setSpeedLimits(1, 2), 1801u);
}

TEST_F(Transfer_Manager_Test, ActiveTransfersLeaveIconDownloadsOutOnlyForChannelFiles) {
  velmora_test::Temp_Dir dir;
  std::ofstream(dir.path() / "a") << "a";
  auto m = make();
  EXPECT_FALSE(m->hasActiveTransfers(false));
  download(*m, "icon", "icon_1", 0, "/icons");
  EXPECT_TRUE(m->hasActiveTransfers(false));
  // With true, downloads of channel 0 are left out. The same transfer counts when the argument is
  // false.
  EXPECT_FALSE(m->hasActiveTransfers(true));
  // An upload of channel 0 counts.
  m->startFileUpload(0, "", "/a", dir.path() / "a", false, false, {}, {});
  EXPECT_TRUE(m->hasActiveTransfers(true));
}

// ---- private copies of uploads ----

class Upload_Copy_Test : public Transfer_Manager_Test {
 protected:
  void SetUp() override {
    // Must be set before an upload starts, so that its private copy lands in a folder holding
    // nothing else and inTemporary() can count the copies.
    environment.set("TMPDIR", temporary.path());
    std::ofstream(source.path() / "photo.png") << std::string(70000, 'p');
  }
  // Lists direct children only, so each private copy counts once, as its folder.
  std::vector<fs::path> inTemporary() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temporary.path())) out.push_back(entry.path());
    return out;
  }

  // Members are destroyed in reverse order, so the environment goes before the folders it points
  // to.
  velmora_test::Temp_Dir temporary, source;
  velmora_test::Scoped_Environment environment;
};

TEST_F(Upload_Copy_Test, AnotherRemoteNameSendsAPrivateCopyThatGoesWithTheEnd) {
  auto m = make();
  // The library gets a folder and a remote path but no separate local name, so a photo.png sent as
  // logo.png needs a copy that bears the remote name.
  m->startFileUpload(2, "", "/pics/logo.png", source.path() / "photo.png", false, false, journal.finish("u"), {});
  ASSERT_EQ(fake.startsSoFar().size(), 1u);
  const auto start = fake.startsSoFar()[0];
  EXPECT_EQ(start.remotePath, "/pics/logo.png");
  const fs::path folder = start.directory;
  EXPECT_EQ(folder.parent_path(), temporary.path());
  // The mask leaves only the permission bits, so a special bit on the folder doesn't matter. The
  // folder must be 0700 and the file 0600, closed to other users.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "logo.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFile(folder / "logo.png"), std::string(70000, 'p'));
  // While it runs, the transfer is known by the path of the copy, not by that of the source file.
  EXPECT_TRUE(m->isTransferring(folder, "logo.png"));
  m->onTransferStatus(start.transferId, 2065, "", 70000);
  // The folder is gone by the time the status call returns.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(journal.of("u"), std::vector<std::string>{finished(0, kNowMs, 70000)});

  // Equal names send the file itself.
  m->startFileUpload(2, "", "/pics/photo.png", source.path() / "photo.png", false, false, {}, {});
  // An upload's folder is passed without the added slash that a download's folder gets.
  EXPECT_EQ(fake.startsSoFar().back().directory, source.path().string());
  EXPECT_TRUE(inTemporary().empty());
}

TEST_F(Upload_Copy_Test, CopiesGoAfterARefusalACancelAllAndTheManagersEnd) {
  {
    auto m = make();
    fake.startResult = 2568;
    m->startFileUpload(2, "", "/a.png", source.path() / "photo.png", false, false, journal.finish("refused"), {});
    EXPECT_EQ(journal.of("refused"), std::vector<std::string>{finished(2568)});
    // A copy is made before the library is asked, so a refused start has to remove it as well.
    EXPECT_TRUE(inTemporary().empty());
    fake.startResult = 0;
    m->startFileUpload(2, "", "/b.png", source.path() / "photo.png", false, false, {}, {});
    ASSERT_EQ(inTemporary().size(), 1u);
    // The copy goes here without waiting for the library's status, just as the finish is reported
    // without it.
    m->cancelAll();
    EXPECT_TRUE(inTemporary().empty());
  }
  auto m = make();
  m->startFileUpload(2, "", "/c.png", source.path() / "photo.png", false, false, {}, {});
  ASSERT_EQ(inTemporary().size(), 1u);
  // Drops the test's reference with the upload still running and no cancelAll before it, so the
  // copy must go with the manager itself.
  m.reset();
  EXPECT_TRUE(inTemporary().empty());
  // The clean-up removes the copies and never the user's own file.
  EXPECT_TRUE(fs::exists(source.path() / "photo.png"));
}

// ---- channel file listings ----

TEST_F(Transfer_Manager_Test, ListingTimesBecomeSeconds) {
  // One instant in seconds, milliseconds, microseconds and nanoseconds, and the bounds between the units.
  const uint64_t s = 1700000000;
  struct Case {
    uint64_t given;
    bool fileTime;
    uint64_t seconds;
  };
  // The size of the value picks its unit: up to 2147483647 is seconds, up to 2^46 milliseconds, up
  // to 2^56 microseconds, and above that nanoseconds. Each bound belongs to the smaller range, so
  // 2147483648 is already milliseconds and gives 2147483. Fractions are cut off, not rounded. With
  // fileTime set the value is divided by 1000 whatever its size, so 1700000000 gives 1700000.
  for (const Case& c : std::vector<Case>{
           {s, false, s},
           {s * 1000 + 999, false, s},
           {s * 1000000 + 999999, false, s},
           {s * 1000000000 + 999999999, false, s},
           {2147483647, false, 2147483647},
           {2147483648, false, 2147483},
           {uint64_t{1} << 46, false, (uint64_t{1} << 46) / 1000},
           {(uint64_t{1} << 46) + 1, false, ((uint64_t{1} << 46) + 1) / 1000000},
           {uint64_t{1} << 56, false, (uint64_t{1} << 56) / 1000000},
           {(uint64_t{1} << 56) + 1, false, ((uint64_t{1} << 56) + 1) / 1000000000},
           {s * 1000 + 5, true, s},
           {s, true, s / 1000},
       }) {
    SCOPED_TRACE(std::to_string(c.given) + (c.fileTime ? " FILETIME" : ""));
    EXPECT_EQ(FiletransferManager::normaliseFileTime(c.given, c.fileTime), c.seconds);
  }
}

TEST_F(Transfer_Manager_Test, ListingsStayApartAndTheFirstEntryOfANameWins) {
  auto m = make();
  fake.fileTime = true;
  m->addFileListEntry(7, "/", "a.txt", 10, 1700000000000, 1, 0);
  m->addFileListEntry(7, "/docs", "b.txt", 20, 1700000001000, 1, 5);
  m->addFileListEntry(8, "/", "a.txt", 30, 1700000002000, 1, 0);
  // Same id, folder and name as the first entry but another size, time and type. It must be
  // dropped whole, so the checks below still find size 10.
  m->addFileListEntry(7, "/", "a.txt", 40, 1700000003000, 0, 0);
  m->addFileListEntry(7, "/", "sub", 0, 1700000004000, 0, 0);

  // The key joins the id and the path with a colon, which keeps "/" of 7 apart from "/" of 8.
  const FileListResult root = m->takeFileList(7, "/");
  EXPECT_EQ(root.key, "7:/");
  ASSERT_EQ(root.files.size(), 2u);
  PropertyMap first = std::get<PropertyMap>(root.files.at("a.txt"));
  // std::get throws if the value holds another type, so these lines pin the stored types as well
  // as the values.
  EXPECT_EQ(std::get<uint64_t>(first.at("size")), 10u);
  // With fileTime set, 1700000000000 is divided by 1000.
  EXPECT_EQ(std::get<uint64_t>(first.at("datetime")), 1700000000u);
  EXPECT_EQ(std::get<int32_t>(first.at("type")), 1);
  EXPECT_EQ(std::get<uint64_t>(first.at("incomplete_size")), 0u);
  EXPECT_EQ(std::get<std::string>(first.at("name")), "a.txt");
  // Taken out: a second take is empty; the other listings are still there.
  EXPECT_TRUE(m->takeFileList(7, "/").files.empty());
  const FileListResult docs = m->takeFileList(7, "/docs");
  EXPECT_EQ(docs.key, "7:/docs");
  EXPECT_EQ(std::get<uint64_t>(std::get<PropertyMap>(docs.files.at("b.txt")).at("incomplete_size")), 5u);
  EXPECT_EQ(m->takeFileList(8, "/").files.size(), 1u);
  // A folder with no entries still gives a result with its key, so the answer can be matched to
  // the request.
  const FileListResult none = m->takeFileList(9, "/empty");
  EXPECT_EQ(none.key, "9:/empty");
  EXPECT_TRUE(none.files.empty());
}

TEST_F(Transfer_Manager_Test, AListingKeepsWhatItsCapAdmitsAndSaysItWasCut) {
  auto m = make();
  // The loop includes kMaxEntries, so it adds one distinct name more than the cap admits.
  for (size_t i = 0; i <= ListCap::kMaxEntries; ++i) m->addFileListEntry(7, "/", std::to_string(i), 1, 1, 1, 0);
  const FileListResult all = m->takeFileList(7, "/");
  EXPECT_EQ(all.files.size(), ListCap::kMaxEntries);
  EXPECT_TRUE(all.cut);
  // Taking the listing clears its count and its cut mark with it. If either stayed, this entry
  // would be dropped or the new listing would be reported as cut.
  m->addFileListEntry(7, "/", "again", 1, 1, 1, 0);
  const FileListResult next = m->takeFileList(7, "/");
  EXPECT_EQ(next.files.size(), 1u);
  EXPECT_FALSE(next.cut);
}

}  // namespace
}  // namespace com::velmora::client::ui::testing
