// The server's file transfer notices reach the file manager with a usable address; a stop the host asked for
// before the server started the transfer goes out as "ftstop"; file lists and file information reach the host.
#include "relay_fixture.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::client_test {
namespace {

// Feeds start notices one by one and compares the single call each makes on the file manager. An
// upload is recorded as client transfer id, seek position, server transfer id, key, address and
// port; a download has the size in place of the seek position. A failed one shows the client
// transfer id, 0 and the error.
TEST_F(Relay_Test, StartNoticesNameTheAddressToDial) {
    struct Case {
        std::string text;
        std::string call;
    };
    const Case cases[] = {
        // Placeholders mean the voice server itself, in both directions.
        {"notifystartupload clientftfid=1 serverftfid=2 ftkey=K port=30033 seekpos=10 ip=0::0",
         "upload 1 10 2 K 192.0.2.7 30033"},
        {"notifystartdownload clientftfid=1 serverftfid=2 ftkey=K port=30033 size=99 ip=0::0",
         "download 1 99 2 K 192.0.2.7 30033"},
        {"notifystartdownload clientftfid=1 serverftfid=2 ftkey=K port=30033 size=99 ip=::",
         "download 1 99 2 K 192.0.2.7 30033"},
        {"notifystartupload clientftfid=1 serverftfid=2 ftkey=K port=1 seekpos=0", "upload 1 0 2 K 192.0.2.7 1"},
        // A list is cut at its first ","; any other address is used as given, unresolved.
        {"notifystartupload clientftfid=3 serverftfid=4 ftkey=K port=65535 seekpos=0 ip=198.51.100.1,2001:db8::1",
         "upload 3 0 4 K 198.51.100.1 65535"},
        {"notifystartdownload clientftfid=3 serverftfid=4 ftkey=K port=2 size=0 ip=files.example proto=1",
         "download 3 0 4 K files.example 2"},
        {"notifystartdownload clientftfid=3 serverftfid=4 ftkey=K port=2 size=0 ip=0.0.0.0,198.51.100.1 proto=0",
         "download 3 0 4 K 192.0.2.7 2"},
        // A port that is no TCP port ends the transfer with 2059.
        {"notifystartupload clientftfid=5 serverftfid=6 ftkey=K port=0 seekpos=0", "fail 5 0 2059"},
        {"notifystartdownload clientftfid=5 serverftfid=6 ftkey=K port=65536 size=0 ip=198.51.100.1", "fail 5 0 2059"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each notice so that the comparison sees one call; transferServers keeps
        // growing, which lets the last loop cover the whole table.
        files.transfers.clear();
        // A bad port also answers 0: the transfer fails, but the command itself counts as handled.
        EXPECT_EQ(relay(c.text), 0u);
        EXPECT_EQ(files.transfers, std::vector<std::string>{c.call});
    }
    EXPECT_TRUE(logged("which is no TCP port"));
    // Neither a started nor a failed transfer sends a command back to the server.
    EXPECT_TRUE(relayHost.sent.empty());

    // Without the connection object there is no address to put in: the transfer ends with 2059.
    relayHost.serverAddress.clear();
    files.transfers.clear();
    // The placeholder needs the server's address, which is now empty; the download after it names
    // its own address and still starts.
    EXPECT_EQ(relay("notifystartupload clientftfid=1 serverftfid=2 ftkey=K port=9 seekpos=0 ip=0.0.0.0"), 0u);
    EXPECT_EQ(relay("notifystartdownload clientftfid=1 serverftfid=2 ftkey=K port=9 size=0 ip=198.51.100.1"), 0u);
    EXPECT_EQ(files.transfers, (std::vector<std::string>{"fail 1 0 2059", "download 1 0 2 K 198.51.100.1 9"}));
    // Every notice names the connection it came on.
    for (const uint64_t server : files.transferServers) EXPECT_EQ(server, relayHost.id);
}

// An absent parameter answers 1539 and an unreadable one 1540, in both cases before the file
// manager is called. The server's transfer id must fit 16 bits, so 70000 gives 1540, whereas a
// port of 65536 in the test above is read and then fails only its transfer. A bad proto is refused
// too, and a status notice needs its msg.
TEST_F(Relay_Test, BadStartNoticesLeaveTheManagerUntouched) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"notifystartupload serverftfid=2 ftkey=K port=1 seekpos=0", 1539},
        {"notifystartupload clientftfid=1 serverftfid=2 ftkey=K port=1", 1539},
        {"notifystartupload clientftfid=1 serverftfid=2 port=1 seekpos=0", 1539},
        {"notifystartdownload clientftfid=1 serverftfid=70000 ftkey=K port=1 size=0", 1540},
        {"notifystartdownload clientftfid=1 serverftfid=2 ftkey=K port=1 size=0 proto=x", 1540},
        {"notifystatusfiletransfer clientftfid=1 status=2065 size=5", 1539},
    };
    for (const auto& [text, answer] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(relay(text), answer);
    }
    // Nothing is cleared between the cases, so this one check covers them all.
    EXPECT_TRUE(files.transfers.empty());
}

TEST_F(Relay_Test, StopRequestedBeforeTheStartGoesOutAsFtstop) {
    // The members are the manager's error, the server's transfer id, whether to send a stop,
    // whether to delete the file, and the return code for the stop. The cancel error does not
    // become the handler's answer, which stays 0.
    files.startAnswer = {ERROR_file_transfer_canceled, 9, true, true, std::string("stop rc")};
    EXPECT_EQ(relay("notifystartupload clientftfid=1 serverftfid=9 ftkey=K port=1 seekpos=0"), 0u);
    // Without a return code the parameter is left out of ftstop altogether, while a false delete
    // flag is still written as delete=0.
    files.startAnswer.return_code.reset();
    files.startAnswer.delete_file = false;
    EXPECT_EQ(relay("notifystartdownload clientftfid=2 serverftfid=9 ftkey=K port=1 size=0"), 0u);
    EXPECT_EQ(relayHost.sent, (std::vector<std::string>{"ftstop serverftfid=9 clientftfid=1 delete=1 return_code=stop rc",
                                                        "ftstop serverftfid=9 clientftfid=2 delete=0"}));
    // Nothing goes out when no stop is asked for, or the server's id is not known.
    relayHost.sent.clear();
    // The same cancel error with the stop flag off: the flag decides, not the error.
    files.startAnswer = {ERROR_file_transfer_canceled, 9, false, false, std::nullopt};
    relay("notifystartupload clientftfid=1 serverftfid=9 ftkey=K port=1 seekpos=0");
    // A stop is asked for, but 0 is no id the server could match.
    files.startAnswer = {ERROR_file_transfer_canceled, 0, true, false, std::nullopt};
    relay("notifystartupload clientftfid=1 serverftfid=0 ftkey=K port=1 seekpos=0");
    files.startAnswer = {ERROR_file_invalid_transfer_id, 9, false, false, std::nullopt};
    EXPECT_EQ(relay("notifystartupload clientftfid=1 serverftfid=9 ftkey=K port=1 seekpos=0"), 0u);
    EXPECT_TRUE(relayHost.sent.empty());
}

// The manager is handed the client transfer id, the size and the status, in that order in the
// record. Its own error for an unknown transfer must not turn into the handler's answer.
TEST_F(Relay_Test, StatusNoticeEndsTheTransfer) {
    files.statusAnswer = ERROR_file_invalid_transfer_id;  // not the connection's fault
    EXPECT_EQ(relay("notifystatusfiletransfer clientftfid=4 status=2065 msg=done size=123"), 0u);
    EXPECT_EQ(files.transfers, std::vector<std::string>{"status 4 123 2065"});
    EXPECT_EQ(files.transferServers, std::vector<uint64_t>{relayHost.id});
}

// The notices are well formed, so the answer 1 comes from the null file manager alone.
TEST_F(Relay_Test, WithoutFileTransfersTheNoticesEndTheConnection) {
    relayHost.files = nullptr;
    EXPECT_EQ(relay("notifystartupload clientftfid=1 serverftfid=2 ftkey=K port=1 seekpos=0"), 1u);
    EXPECT_EQ(relay("notifystartdownload clientftfid=1 serverftfid=2 ftkey=K port=1 size=0"), 1u);
    EXPECT_EQ(relay("notifystatusfiletransfer clientftfid=4 status=2065 msg=done size=123"), 1u);
}

// In a file list the first group carries cid, path and return code along with the first file, and
// these are repeated in each reported row. An absent incompletesize reads as 0 and an absent
// return code as empty text. With size=x in the second row, the first is already reported when
// 1540 is answered. The end of a list is a command of its own, and file information names its
// channel in each group.
TEST_F(Relay_Test, FileListsAndInfo) {
    runCases({
        {"notifyfilelist cid=5 path=\\/docs return_code=rc name=a size=1 datetime=10 type=1 incompletesize=4|name=b "
         "size=2 datetime=11 type=0|name=c\\sd size=3 datetime=12 type=1",
         0,
         {"FileList 5|/docs|a|1|10|1|4|rc", "FileList 5|/docs|b|2|11|0|0|rc", "FileList 5|/docs|c d|3|12|1|0|rc"}},
        {"notifyfilelist cid=5 path=\\/ name=a size=1 datetime=10 type=1|name=b size=x datetime=11 type=0", 1540,
         {"FileList 5|/|a|1|10|1|0|"}},
        {"notifyfilelist", 1539, {}},
        {"notifyfilelistfinished cid=5 path=\\/docs", 0, {"FileListFinished 5|/docs"}},
        {"notifyfilelistfinished cid=5", 1539, {}},
        {"notifyfileinfo cid=5 name=a size=1 datetime=10|cid=6 name=b size=2 datetime=11", 0,
         {"FileInfo 5|a|1|10", "FileInfo 6|b|2|11"}},
        {"notifyfileinfo cid=5 name=a size=1", 1539, {}},
        {"notifyfileinfo", 1539, {}},
    });
}

}  // namespace
}  // namespace com::velmora::client_test
