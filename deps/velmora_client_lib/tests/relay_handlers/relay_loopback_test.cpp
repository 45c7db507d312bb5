// The relayed lists and notices over the wire: the test voice server, on loopback, sends one good command of
// every word the relay handlers serve (escaped by its own code), and the host hears exactly the expected calls
// through the real UDP client, packet handler and dispatcher. A bad command of each family ends the connection
// once with its code; object-store requests are answered under their return codes; the account side's answers
// reach the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "hand_timer_clock.h"
#include "velmora_client_lib/tests/loopback_support.h"
#include "recording_log_sink.h"
#include "voice_server_process.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/fake_account_side.h"
#include "velmora_client_lib/tests/mock/recording_audio.h"
#include "velmora_client_lib/tests/mock/recording_relay_ui.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;
using velmora_test::Voice_Server_Process;

// The journal as "Entry arg|arg" lines, the connection's status reports left out.
std::vector<std::string> journal() {
    // Each call becomes one string, so a whole run can be compared with a single vector equality
    // that also checks the order of the calls.
    std::vector<std::string> out;
    for (const UI_Call& call : UI_Journal::instance().calls()) {
        // These two entries are left out because they come from connecting, not from the word
        // under test; statusReports() reads the status changes separately.
        if (call.entry == "ConnectStatusChange" || call.entry == "ServerProtocolVersion") continue;
        std::string line = call.entry;
        // The first argument follows a space and later ones a bar. Bars inside an argument are not
        // escaped, so a file named "a|b" in channel 5 reads "FileList 5|/docs & more|a|b|1|...".
        // An entry without arguments is just its name, as in "PermissionListFinished".
        for (size_t k = 0; k < call.args.size(); ++k) line += (k ? "|" : " ") + call.args[k];
        out.push_back(line);
    }
    return out;
}

// Each status change as "status/error code", in the order reported. A connection ended by a bad
// command shows as "0/1539", for example. Further arguments of the entry are ignored.
std::vector<std::string> statusReports() {
    std::vector<std::string> out;
    for (const auto& c : UI_Journal::instance().calls("ConnectStatusChange")) out.push_back(c.args[0] + "/" + c.args[1]);
    return out;
}

// A command the server builds from groups of [key, value] pairs, and the calls the host must hear for it.
struct Word_Case {
    // The command word as it goes over the wire, unescaped, since the server does the escaping.
    std::string word;
    // An array of groups, each built by pairs(). A command with two rows, such as the file list,
    // has two groups.
    json groups;
    // Lines in the form journal() gives, in the order they must be heard. Empty means the host
    // hears nothing through its function tables; the transfer notices, for instance, show up in
    // the recording file manager instead.
    std::vector<std::string> calls;
};

// A group is an array of two-element arrays and not a JSON object, because nlohmann::json sorts
// object keys while the order on the wire should be the order written here. json::array keeps a
// string-keyed pair from being taken for an object member. An empty list gives a group without
// keys, which the "rd" failure case relies on.
json pairs(std::initializer_list<std::pair<const char*, json>> list) {
    json group = json::array();
    for (const auto& [key, value] : list) group.push_back(json::array({key, value}));
    return group;
}

// One good command of every word, with what the host hears. The own client is 2 (in channel 1), client 9 sits
// in channel 2.
std::vector<Word_Case> every_word() {
    // The permission catalogue is built first because its groups and its expected calls grow
    // together in one loop; the other words are written out in the table below. The order of the
    // table is the order of sending and so of the expected journal.
    json catalogue = json::array();
    std::vector<std::string> boundaries;
    // 26 groups that each carry just a group end: g = 1 gives 100, g = 26 gives 2600. The host
    // must hear one PermissionListGroupEndID for each, ahead of the permissions.
    for (int g = 1; g <= 26; ++g) {
        catalogue.push_back(pairs({{"group_id_end", g * 100}}));
        boundaries.push_back("PermissionListGroupEndID " + std::to_string(g * 100));
    }
    // The one permission row comes after the group ends. Its description holds a bar between
    // spaces, so it arrives whole only if escaping and unescaping agree.
    catalogue.push_back(pairs({{"permname", "b_client_x"}, {"permdesc", "Lets | x"}}));
    std::vector<std::string> catalogueCalls = boundaries;
    // One permission row leads to two PermissionList calls: b_client_x under id 1, although the
    // row carries no id, and a derived entry 32769 whose name has i_needed_modify_power_ in place
    // of b_ and whose description is empty. The finish call comes last.
    catalogueCalls.insert(catalogueCalls.end(), {"PermissionList 1|b_client_x|Lets | x",
                                                 "PermissionList 32769|i_needed_modify_power_client_x|",
                                                 "PermissionListFinished"});
    // Several rows leave out optional keys on purpose. The channel group without sortid, namemode
    // and the n_ keys reads as zeros after savedb, and the ban without name fields reads as
    // "<null>". A return code in the first group applies to the later rows too: both FileList
    // calls end in "fl". Some lists end with a finish call of their own, while the file list gets
    // its finish from a separate word. The homebase list joins its two groups into one call,
    // "2:100,3:200".
    return {
        {"notifystartupload", {pairs({{"clientftfid", 1}, {"serverftfid", 2}, {"ftkey", "SECRET key 1"}, {"port", 30033},
                                      {"ip", "0.0.0.0"}, {"seekpos", 5}, {"proto", 1}})}, {}},
        {"notifystartdownload", {pairs({{"clientftfid", 3}, {"serverftfid", 4}, {"ftkey", "k/2"}, {"port", 30034},
                                        {"ip", "::,192.0.2.1"}, {"size", 99}})}, {}},
        {"notifystatusfiletransfer", {pairs({{"clientftfid", 1}, {"status", 2065}, {"msg", "done"}, {"size", 7}})}, {}},
        {"notifyfilelist",
         {pairs({{"cid", 5}, {"path", "/docs & more"}, {"return_code", "fl"}, {"name", "a|b"}, {"size", 1},
                 {"datetime", 10}, {"type", 1}}),
          pairs({{"name", "c d"}, {"size", 2}, {"datetime", 11}, {"type", 0}, {"incompletesize", 1}})},
         {"FileList 5|/docs & more|a|b|1|10|1|0|fl", "FileList 5|/docs & more|c d|2|11|0|1|fl"}},
        {"notifyfilelistfinished", {pairs({{"cid", 5}, {"path", "/docs & more"}})}, {"FileListFinished 5|/docs & more"}},
        {"notifyfileinfo", {pairs({{"cid", 5}, {"name", "\u00e4.txt"}, {"size", 3}, {"datetime", 12}})},
         {"FileInfo 5|\u00e4.txt|3|12"}},
        {"notifyservergrouplist",
         {pairs({{"sgid", 6}, {"name", "Server Admin"}, {"type", 1}, {"iconid", 300}, {"savedb", 1}, {"sortid", 5},
                 {"namemode", 2}, {"n_modifyp", 75}, {"n_member_addp", 50}, {"n_member_removep", 40}})},
         {"ServerGroupList 6|Server Admin|1|300|1|5|2|75|50|40", "ServerGroupListFinished"}},
        {"notifychannelgrouplist", {pairs({{"cgid", 8}, {"name", "Op"}, {"type", 1}, {"iconid", 0}, {"savedb", 1}})},
         {"ChannelGroupList 8|Op|1|0|1|0|0|0|0|0", "ChannelGroupListFinished"}},
        {"notifyservergroupsbyclientid", {pairs({{"name", "Admin"}, {"sgid", 6}, {"cldbid", 2}})},
         {"ServerGroupsByClientId Admin|6|2"}},
        {"notifyservergrouppermlist",
         {pairs({{"sgid", 6}, {"permid", 3}, {"permvalue", 75}, {"permnegated", 0}, {"permskip", 1}})},
         {"ServerGroupPermList 6|3|75|0|1", "ServerGroupPermListFinished 6"}},
        {"notifychannelgroupclientlist", {pairs({{"cid", 1}, {"cldbid", 2}, {"cgid", 8}})},
         {"ChannelGroupClientList 1|2|8", "ChannelGroupClientListFinished"}},
        {"notifychannelgrouppermlist",
         {pairs({{"cgid", 8}, {"permid", 4}, {"permvalue", -1}, {"permnegated", 1}, {"permskip", 0}})},
         {"ChannelGroupPermList 8|4|-1|1|0", "ChannelGroupPermListFinished 8"}},
        {"notifychannelpermlist",
         {pairs({{"cid", 1}, {"permid", 5}, {"permvalue", 2}, {"permnegated", 0}, {"permskip", 0}})},
         {"ChannelPermList 1|5|2|0|0", "ChannelPermListFinished 1"}},
        {"notifyclientpermlist",
         {pairs({{"cldbid", 2}, {"permid", 6}, {"permvalue", 3}, {"permnegated", 0}, {"permskip", 1}})},
         {"ClientPermList 2|6|3|0|1", "ClientPermListFinished 2"}},
        {"notifychannelclientpermlist",
         {pairs({{"cid", 1}, {"cldbid", 2}, {"permid", 7}, {"permvalue", 4}, {"permnegated", 1}, {"permskip", 1}})},
         {"ChannelClientPermList 1|2|7|4|1|1", "ChannelClientPermListFinished 1|2"}},
        {"notifypermissionlist", catalogue, catalogueCalls},
        {"notifyeffectivepermissions",
         {pairs({{"cldbid", 2}, {"cid", 1}, {"return_code", "ep"}, {"p", 10}, {"v", 5}}), pairs({{"p", 11}, {"v", -1}})},
         {"EffectivePermissions 2|1|10:5,11:-1|ep"}},
        {"notifypermoverview",
         {pairs({{"cldbid", 2}, {"cid", 1}, {"t", 0}, {"id1", 6}, {"id2", 0}, {"p", 3}, {"v", 75}, {"n", 0}, {"s", 0}})},
         {"PermissionOverview 2|1|0|6|0|3|75|0|0|", "PermissionOverviewFinished"}},
        {"notifyclientneededpermissions", {pairs({{"permid", 3}, {"permvalue", 75}})},
         {"ClientNeededPermissions 3|75", "ClientNeededPermissionsFinished"}},
        {"notifyservergroupclientlist",
         {pairs({{"sgid", 6}, {"cldbid", 2}, {"client_nickname", "tester"}, {"client_unique_identifier", "u="}})},
         {"ServerGroupClientList 6|2|tester|u="}},
        {"notifyclientchannelgroupchanged",
         {pairs({{"invokerid", 0}, {"invokername", "Server"}, {"cgid", 8}, {"cid", 2}, {"clid", 9}})},
         {"ClientChannelGroupChanged 8|2|9|0|Server|"}},
        {"notifyservergroupclientadded",
         {pairs({{"invokerid", 2}, {"invokername", "tester"}, {"invokeruid", "me="}, {"sgid", 6}, {"clid", 9},
                 {"name", "Nine"}, {"cluid", "nine="}})},
         {"ServerGroupClientAdded 9|Nine|nine=|6|2|tester|me="}},
        {"notifyservergroupclientdeleted",
         {pairs({{"invokerid", 2}, {"invokername", "tester"}, {"invokeruid", "me="}, {"sgid", 7}, {"clid", 9},
                 {"name", "Nine"}, {"cluid", "nine="}})},
         {"ServerGroupClientDeleted 9|Nine|nine=|7|2|tester|me="}},
        {"notifyclientpermhints", {pairs({{"clid", 9}, {"flags", 5}})}, {"ClientPermissionHints 9|5|5"}},
        {"notifychannelpermhints", {pairs({{"cid", 2}, {"flags", 3}})}, {"ChannelPermissionHints 2|3|3"}},
        {"notifyclientchatclosed", {pairs({{"clid", 9}, {"cluid", "nine="}})}, {"ClientChatClosed 9|nine="}},
        {"notifyclientchatcomposing", {pairs({{"clid", 9}})}, {"ClientChatComposing 9|<null>"}},
        {"notifyserverlog",
         {pairs({{"last_pos", 100}, {"file_size", 4096}, {"l", "2024-01-01 |INFO | line\tone"}}), pairs({{"l", "two"}})},
         {"ServerLog 2024-01-01 |INFO | line\tone", "ServerLog two", "ServerLogFinished 100|4096"}},
        {"notifymessage",
         {pairs({{"msgid", 5}, {"cluid", "u="}, {"subject", "Hi"}, {"message", "Hello\nthere"}, {"timestamp", 1700000000}})},
         {"MessageGet 5|u=|Hi|Hello\nthere|1700000000"}},
        {"notifymessagelist",
         {pairs({{"msgid", 5}, {"cluid", "u="}, {"subject", "Hi"}, {"timestamp", 1}, {"flag_read", 0}})},
         {"MessageList 5|u=|Hi|1|0"}},
        {"notifyclientdbidfromuid", {pairs({{"cluid", "u="}, {"cldbid", 12}})}, {"ClientDBIDfromUID u=|12"}},
        {"notifyclientnamefromuid", {pairs({{"cluid", "u="}, {"cldbid", 12}, {"name", "Ann"}})},
         {"ClientNamefromUID u=|12|Ann"}},
        {"notifyclientnamefromdbid", {pairs({{"cluid", "u="}, {"cldbid", 12}, {"name", "Ann"}})},
         {"ClientNamefromDBID u=|12|Ann"}},
        {"notifyclientuidfromclid", {pairs({{"clid", 9}, {"cluid", "nine="}, {"nickname", "Nine"}})},
         {"ClientUidFromClientId 9|nine=|Nine"}},
        {"notifyplugincmd",
         {pairs({{"name", "p"}, {"data", "a b"}, {"invokerid", 9}, {"invokername", "Nine"}, {"invokeruid", "nine="}})},
         {"PluginCommand p|a b|9|Nine|nine="}},
        {"notifyclientdblist",
         {pairs({{"count", 1}, {"cldbid", 2}, {"client_unique_identifier", "u="}, {"client_nickname", "tester"},
                 {"client_lastconnected", 10}, {"client_totalconnections", 3}, {"client_description", "d"},
                 {"client_created", 5}, {"client_lastip", "127.0.0.1"}})},
         {"ClientDatabaseList 2|u=|tester|5|10|3|d|127.0.0.1", "ClientDatabaseListFinished 1"}},
        {"notifyclientdbfind",
         {pairs({{"cldbid", 2}, {"client_unique_identifier", "u="}, {"client_nickname", "tester"},
                 {"client_lastconnected", 10}, {"client_totalconnections", 3}})},
         {"ClientFindDB 2|u=|tester|10|3|", "ClientFindDBFinished"}},
        {"rd", {pairs({{"msg", "hi there"}})}, {"RdMessage 2|hi there"}},
        {"notifybanlist",
         {pairs({{"count", 1}, {"returnCode", "bl"}, {"banid", 1}, {"ip", "10.0.0.*"}, {"created", 100},
                 {"duration", 60}, {"invokername", "Adm"}, {"invokercldbid", 2}, {"invokeruid", "a="},
                 {"reason", "spam"}, {"enforcements", 3}})},
         {"BanList 1|10.0.0.*|<null>|<null>|<null>|100|60|Adm|2|a=|spam|3|", "BanListFinished 1|bl"}},
        {"notifycomplainlist",
         {pairs({{"tcldbid", 1}, {"tname", "T"}, {"fcldbid", 2}, {"fname", "F"}, {"message", "m"}, {"timestamp", 9}})},
         {"ComplainList 1|T|2|F|m|9"}},
        {"notifyclientserverqueryloginpassword", {pairs({{"client_login_password", "SECRET pw/1"}})},
         {"ClientServerQueryLoginPassword SECRET pw/1"}},
        {"notifytokenadd", {pairs({{"token", "SECRETtok+1"}})}, {"PrivilegeKeyAdd SECRETtok+1"}},
        {"notifytokenlist",
         {pairs({{"token", "SECRETt1"}, {"token_type", 0}, {"token_id1", 6}, {"token_id2", 0}, {"token_created", "1700000000"},
                 {"token_description", "for you"}})},
         {"PrivilegeKeyList SECRETt1|0|6|0|1700000000|for you", "PrivilegeKeyListFinished"}},
        {"notifyservertemppasswordlist",
         {pairs({{"nickname", "N"}, {"uid", "u="}, {"desc", "D"}, {"pw_clear", "SECRET p w"}, {"start", 1}, {"end", 2},
                 {"tcid", 1}, {"tcpw", "SECRETc"}})},
         {"ServerTemporaryPasswordList N|u=|D|SECRET p w|1|2|1|SECRETc"}},
        {"notifyintegrationadd",
         {pairs({{"integrationid", "int 1"}, {"type", 2}, {"vsedpubkey", "KEY="}, {"signature", "SIG="}, {"timestamp", 7},
                 {"virtualserver_id", "vs"}, {"return_code", "ia"}})},
         {"IntegrationAdd 2|int 1|KEY=|SIG=|7|vs|ia"}},
        {"notifyintegrationdel",
         {pairs({{"integrationid", "int 1"}, {"signature", "SIG="}, {"timestamp", 8}, {"virtualserver_id", "vs"}})},
         {"IntegrationDel int 1|SIG=|8|vs|"}},
        {"notifyintegrationlist",
         {pairs({{"return_code", "il"}}), pairs({{"type", 1}, {"integrationid", "a"}, {"userinfo", "{\"x\":1}"}})},
         {"IntegrationList 1|a|{\"x\":1}|il", "IntegrationListFinished il"}},
        {"notifyintegrationactionlist",
         {pairs({{"return_code", "al"}, {"action", 1}, {"integrationid", "a"}, {"integrationactionid", 4},
                 {"responsetype", 1}, {"responsevalue", "ok"}, {"actionparam", "12"}})},
         {"IntegrationActionList a|1|ok|12|4|al", "IntegrationActionListFinished al"}},
        {"notifyintegrationactionadd",
         {pairs({{"action", 1}, {"integrationid", "a"}, {"integrationactionid", 5}, {"responsetype", 2},
                 {"responsevalue", "yes"}, {"actionparam", "7"}})},
         {"IntegrationActionAdd a|2|yes|7|5|"}},
        {"notifynewintegrationrequestdata", {pairs({{"integrationrequestdata", "req 2"}})}, {}},
        {"notifychannelfilehttptoken", {pairs({{"return_code", "tk"}, {"jwt", "SECRETey.J"}, {"expires_in", 60}})},
         {"ChannelFileHttpToken SECRETey.J|60|tk"}},
        {"notifyhomebaselist", {pairs({{"cldbid", 2}, {"since", 100}}), pairs({{"cldbid", 3}, {"since", 200}})},
         {"HomebaseList 2:100,3:200|<null>"}},
        {"notify_presigned_urls", {pairs({{"url", "https://s3/a b"}, {"key", "k1"}})},
         {"S3FileTransfer {\"cmd\":\"s3GetPresignedUrls\",\"payload\":[{\"key\":\"k1\",\"url\":\"https://s3/a b\"}],"
          "\"returnCode\":\"\"}|"}},
        {"notify_s3ft_delete", {pairs({{"success", 1}})},
         {"S3FileTransfer {\"cmd\":\"s3DeleteFile\",\"payload\":{\"success\":true},\"returnCode\":\"\"}|"}},
        {"notify_s3ft_rename", {pairs({{"success", 0}, {"return_code", "r n"}})},
         {"S3FileTransfer {\"cmd\":\"s3RenameFile\",\"payload\":{\"success\":false},\"returnCode\":\"r n\"}|r n"}},
        {"notify_s3ft_file_list", {pairs({{"b64_json", ""}})},
         {"S3FileTransfer {\"cmd\":\"s3ListFiles\",\"payload\":{},\"returnCode\":\"\"}|"}},
        {"notify_s3ft_upload_done", {pairs({})}, {"S3FileTransfer {}|"}},
    };
}

// Holds one connection handler wired to a real UDP client, with recorders in place of the host,
// the file manager and the account side. A test starts its own server with options(), calls
// connect(), and then finds an empty journal, so whatever it reads afterwards was caused by what
// it sent.
class Relay_Loopback_Test : public ::testing::Test {
protected:
    // Runs before each test. The handler is made last because it receives the function tables, the
    // transport, the file manager, the io context and the clock.
    void SetUp() override {
        // The crypto descriptors are registered before connect() creates an identity key and
        // before the handshake runs.
        register_crypto_descriptors();
        // Goes with kRootPrivateHex, which options() hands to the server: the client has to accept
        // the root that the server signs with.
        trust_test_root();
        // The journal is one instance shared by the whole process, so calls left by an earlier
        // test would otherwise show up here.
        UI_Journal::instance().clear();
        // Adds the relay entries to both tables before the handler is given their addresses.
        record_relay_entries(ui, rare);
        udp.start();
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp);
        services.fileManager = &files;
        services.ioContext = &context;
        // The hand-driven clock lets a test pass a retry delay by advancing it, without waiting in
        // real time.
        services.retryClock = clock;
        handler = std::make_unique<ServerConnectionHandler>(11, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                            result);
        ASSERT_EQ(result, 0u);
    }
    // The order matters. The handler goes first, while the UDP client and the io context it was
    // given still exist. Dropping the work guard then lets run() return, and without that the join
    // would wait forever. The thread must be joined here, since destroying a joinable std::thread
    // terminates the process. Resetting a handler that a test has already reset does nothing.
    void TearDown() override {
        handler.reset();
        udp.stop();
        work.reset();
        io.join();
    }

    // The server of these tests: the channel list (own client 2 in channel 1, client 9 in channel 2) follows
    // initserver; `handshake` adds settings.
    static Voice_Server_Process::Options options(json handshake = json::object()) {
        Voice_Server_Process::Options o;
        o.max_seconds = 90;
        // The argument is taken by value and extended, so a caller's own keys, such as "replies"
        // or "initserver", are kept. The three keys set here replace any of the same name.
        handshake["mode"] = 3;
        handshake["root_private_hex"] = kRootPrivateHex;
        // These commands are already in wire form, where a bar separates groups: the first one
        // lists both channels. The ids matter to the tests: the "rd" case expects own client 2,
        // and the channel group cases depend on client 9 being in channel 2.
        handshake["after_initserver"] = json::array({
            "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1|cid=2 cpid=0 "
            "channel_name=Other channel_flag_permanent=1 channel_order=1",
            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
            "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=Nine client_unique_identifier=nine=",
            "channellistfinished",
        });
        o.config = {{"init", {{"level", 50}}}, {"handshake", handshake}};
        return o;
    }

    // Brings the handler to an established connection and leaves the journal empty. It can be
    // called again after a connection has ended, as the bad command test does for each of its
    // cases. It returns void because the ASSERT macros require that.
    void connect(Voice_Server_Process& server) {
        UI_Journal::instance().clear();
        // Each connection gets a freshly created identity, whose ownership passes to the handler.
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        ASSERT_EQ(handler->startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "tester", "", "", "",
                                           "hw", std::nullopt),
                  0u);
        ASSERT_TRUE(eventually([&] { return handler->getConnectStatus() == STATUS_CONNECTION_ESTABLISHED; }))
            << "status " << handler->getConnectStatus();
        // Waits for the four status reports of a normal connect as well as for the status itself.
        // If the journal were cleared while one was still on its way, that report would land in
        // the test's own results and break the checks on statusReports().
        ASSERT_TRUE(eventually([&] { return statusReports().size() == 4; }));
        UI_Journal::instance().clear();
    }

    // Asks the server to build and send one command and waits for its "done" event. That event
    // tells of the server's side, not of the client having handled the command, so callers go on
    // to poll with eventually(). On failure the message shows the word and the server's answer.
    static void send(Voice_Server_Process& server, const std::string& word, const json& groups) {
        const auto done = server.request({{"cmd", "send"}, {"word", word}, {"groups", groups}});
        ASSERT_TRUE(done && (*done)["event"] == "done") << word << " " << (done ? done->dump() : "no answer");
    }

    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    // The handler is given pointers to these two tables, so they are members that live as long as
    // it does.
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded;
    Recording_File_Manager files;
    // The context, the guard and the thread must stay in this order: members are initialised as
    // declared, and the thread uses the context at once. The guard keeps run() from returning
    // while there is nothing to do yet.
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(context);
    std::thread io{[this] { context.run(); }};
    std::shared_ptr<velmora_test::Hand_Timer_Clock> clock = std::make_shared<velmora_test::Hand_Timer_Clock>();
    Fake_Account_Side account;
    velmora_test::Recording_Sink logSink;
    // Starts at a value other than 0, so that the check in SetUp() proves the constructor wrote
    // its success code.
    uint32_t result = 99;
    // Declared last, so it is destroyed before the members it refers to even when TearDown() has
    // not reset it.
    std::unique_ptr<ServerConnectionHandler> handler;
};

TEST_F(Relay_Loopback_Test, EveryWordReachesTheHostAsExpected) {
    // One connection carries the whole table. A word that is wrongly refused would end it, and the
    // words after it would then be missing too.
    Voice_Server_Process server(options());
    connect(server);
    const std::vector<Word_Case> cases = every_word();
    std::vector<std::string> expected;
    for (const Word_Case& c : cases) {
        send(server, c.word, c.groups);
        // The expected calls are joined in sending order, so the comparison also catches a call
        // that is heard under the wrong word or out of turn.
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    }
    // Waits for at least the expected number, not for the exact one, so that surplus calls end the
    // wait and show up in the comparison that follows.
    ASSERT_TRUE(eventually([&] { return journal().size() >= expected.size(); })) << journal().size();
    EXPECT_EQ(journal(), expected);
    EXPECT_EQ(files.transfers, (std::vector<std::string>{"upload 1 5 2 SECRET key 1 127.0.0.1 30033",
                                                         "download 3 99 4 k/2 127.0.0.1 30034", "status 1 7 2065"}));
    // The request data is handed to the account side and not to the host, which is why that word
    // has no expected calls in the table.
    EXPECT_EQ(account.subscriptionRequests(), std::vector<std::string>{"req 2"});
    // connect() cleared the journal, so an empty list means that no status change was reported
    // while the table was played.
    EXPECT_EQ(statusReports(), std::vector<std::string>{});
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
    // Passwords, keys and tokens reach the host only, never the log.
    for (const auto& entry : logSink.snapshot()) EXPECT_EQ(entry.fullLine.find("SECRET"), std::string::npos) << entry.fullLine;
}

// A bad command of each family ends the connection with the handler's code, reported once; rows reported before
// it stay reported.
TEST_F(Relay_Loopback_Test, ABadCommandEndsTheConnectionOnceWithItsCode) {
    struct Case {
        std::string word;
        json groups;
        // The error code expected in the final status report.
        uint32_t code;
        // The host calls that must still be heard, in order; empty when the bad command must yield
        // none.
        std::vector<std::string> calls;
    };
    // Missing keys give 1539: the second file info has no name, and the delete answer has no
    // success. Values that do not parse give 1540, such as permskip "yes". Client 9 is named in
    // channel 1 while it sits in channel 2, which gives 768. In the action list, "abc" spoils only
    // the first row: row b and the finish call are still heard before the connection ends with
    // 1540.
    const Case cases[] = {
        {"notifyfileinfo", {pairs({{"cid", 5}, {"name", "a"}, {"size", 1}, {"datetime", 2}}), pairs({{"cid", 5}})},
         1539, {"FileInfo 5|a|1|2"}},
        {"notifyservergrouplist", {pairs({{"sgid", 6}, {"name", "A"}, {"type", 1}, {"iconid", 0}, {"savedb", 0},
                                         {"sortid", 1}})}, 1539, {}},
        {"notifychannelpermlist", {pairs({{"cid", 1}, {"permid", 5}, {"permvalue", 2}, {"permnegated", 0},
                                         {"permskip", "yes"}})}, 1540, {}},
        {"notifyclientchannelgroupchanged", {pairs({{"invokerid", 0}, {"invokername", "S"}, {"cgid", 8}, {"cid", 1},
                                                   {"clid", 9}})}, 768, {}},
        {"rd", {pairs({})}, 1539, {}},
        {"notifybanlist", {pairs({{"banid", 1}, {"created", 1}, {"invokername", "A"}, {"invokercldbid", 1},
                                 {"invokeruid", "a="}, {"enforcements", 0}})}, 1539, {}},
        {"notifyintegrationactionlist",
         {pairs({{"action", 1}, {"integrationid", "a"}, {"integrationactionid", 4}, {"responsetype", 1},
                 {"responsevalue", "ok"}, {"actionparam", "abc"}}),
          pairs({{"action", 1}, {"integrationid", "b"}, {"integrationactionid", 5}, {"responsetype", 1},
                 {"responsevalue", "ok"}, {"actionparam", "3"}})},
         1540, {"IntegrationActionList b|1|ok|3|5|", "IntegrationActionListFinished "}},
        {"notify_s3ft_delete", {pairs({{"return_code", "x"}})}, 1539, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Each case ends its connection, so each gets a new server, while the same handler
        // connects again.
        Voice_Server_Process server(options());
        connect(server);
        send(server, c.word, c.groups);
        ASSERT_TRUE(eventually([&] { return !statusReports().empty(); }));
        // Anything still under way has arrived once the server has seen the connection end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Comparing the whole list checks both the code and that the end was reported once; a
        // second report would make it longer.
        EXPECT_EQ(statusReports(), std::vector<std::string>{"0/" + std::to_string(c.code)});
        EXPECT_EQ(journal(), c.calls);
        EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    }
}

// A transfer the host stopped before the server started it: the start notice brings the stop to the server.
TEST_F(Relay_Loopback_Test, AStopRequestedBeforeTheStartGoesToTheServer) {
    Voice_Server_Process server(options());
    connect(server);
    // Set before the notice is sent, because the recording file manager gives this answer as soon
    // as the start arrives. The return code holds a space so that its escaping is checked below.
    files.startAnswer = {ERROR_file_transfer_canceled, 7, true, true, std::string("stop 1")};
    send(server, "notifystartdownload", json::array({pairs({{"clientftfid", 3}, {"serverftfid", 7}, {"ftkey", "k"},
                                                            {"port", 30034}, {"size", 99}})}));
    // The client may send other commands first, so the wait picks the first whose text begins with
    // "ftstop"; rfind with position 0 is a test for a prefix.
    const auto stop = server.wait_for("command", std::chrono::seconds(10), [](const json& e) {
        return e["text"].get<std::string>().rfind("ftstop", 0) == 0;
    });
    ASSERT_TRUE(stop);
    // The server reports the raw command text, so the space of "stop 1" appears as backslash and
    // s. The client transfer id 3 is the one from the start notice.
    EXPECT_EQ((*stop)["text"], "ftstop serverftfid=7 clientftfid=3 delete=1 return_code=stop\\s1");
    // The file manager was asked about the start before the stop went out. The notice carries no
    // ip, and the address is again that of the server.
    EXPECT_EQ(files.transfers, std::vector<std::string>{"download 3 99 7 k 127.0.0.1 30034"});
    // A cancelled transfer is not a bad command, so the connection stays up.
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
}

// Each object-store request is answered under its return code: the request completes once with the payload
// and the host hears the document, as Python writes it.
TEST_F(Relay_Loopback_Test, ObjectStoreRequestsCompleteOnceAndReachTheHost) {
    // Python prints two lines: the base64 form that the server will send, and the same JSON as
    // plain text for the expectation. The value has an accented letter, a bar, a fractional number
    // and a null, which are easy to lose or change on the way.
    const auto made = velmora_test::run_python(
        "import base64, json\n"
        "v = {'files': [{'name': 'caf\\u00e9 | menu.pdf', 'size': 1024, 'mtime': 1700000000.25}], 'next': None}\n"
        "print(base64.b64encode(json.dumps(v).encode()).decode())\n"
        "print(json.dumps(v))\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The base64 output contains no line break of its own, so the first newline divides the two
    // lines.
    const size_t split = made.out.find('\n');
    const std::string base64 = made.out.substr(0, split);
    const json fileList = json::parse(made.out.substr(split + 1));

    // Replies by the command word that triggers them. The server puts the code of the request in
    // place of {return_code}. The text is in wire form: key=a\sb means "a b", \/ means a slash,
    // and further equals signs inside the url belong to its value.
    json replies = {
        {"s3ft_getpresignedurl",
         {"notify_presigned_urls return_code={return_code} url=https:\\/\\/s3\\/a?sig=1&x=2 key=a\\sb|url=u2 key=k2"}},
        {"s3ft_deletefile", {"notify_s3ft_delete success=1 return_code={return_code}"}},
        {"s3ft_renamefile", {"notify_s3ft_rename success=0 return_code={return_code}"}},
        {"s3ft_list_files", {"notify_s3ft_file_list b64_json=" + base64 + " return_code={return_code}"}},
        {"s3ft_upload_done_notification", {"notify_s3ft_upload_done return_code={return_code}"}},
    };
    Voice_Server_Process server(options({{"replies", replies}}));
    connect(server);

    // Guards completions, which the callbacks fill while the test thread is running.
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> completions;
    // Registers a callback that notes each completion under its code, so a request completed twice
    // would leave two entries. The code is copied into the callback because the parameter need not
    // outlive this call.
    auto wait = [&](const std::string& code) {
        handler->getReturnCodeManager().add(
            [&, code](unsigned error, const std::string&, const json& payload) {
                std::lock_guard guard(lock);
                completions[code].push_back(std::to_string(error) + " " + payload.dump());
            },
            code);
    };
    struct Request {
        std::string code;
        std::function<uint32_t(const char*)> send;
        // The name the host's document must carry, or null for the upload notice, whose document
        // is the bare payload.
        const char* cmd;
        json payload;
    };
    // The answer to the first request has two groups although one url was asked for, and both must
    // appear in the payload. The rename is answered with success=0, which is a result to pass on
    // and not a failed command.
    const std::vector<Request> requests = {
        {"urls 1", [&](const char* rc) { return handler->sendS3ftGetPresignedUrl(4, "", {{"a b", "GET", 0}}, rc); },
         "s3GetPresignedUrls",
         json::array({{{"key", "a b"}, {"url", "https://s3/a?sig=1&x=2"}}, {{"key", "k2"}, {"url", "u2"}}})},
        {"del", [&](const char* rc) { return handler->sendS3ftDeleteFile(4, "", "k", rc); }, "s3DeleteFile",
         {{"success", true}}},
        {"ren", [&](const char* rc) { return handler->sendS3ftRenameFile(4, "", "a", "b", rc); }, "s3RenameFile",
         {{"success", false}}},
        {"list", [&](const char* rc) { return handler->sendS3ftListFiles(4, "", rc); }, "s3ListFiles", fileList},
        {"done", [&](const char* rc) { return handler->sendS3ftUploadDoneNotification(4, rc); }, nullptr,
         json::object()},
    };
    std::vector<std::string> expected;
    for (const Request& r : requests) {
        // The callback is registered before the request is sent, so that a quick answer cannot
        // arrive ahead of it.
        wait(r.code);
        ASSERT_EQ(r.send(r.code.c_str()), 0u) << r.code;
        const json document = r.cmd ? json{{"cmd", r.cmd}, {"payload", r.payload}, {"returnCode", r.code}} : r.payload;
        // The return code is expected twice, inside the document and after the bar. The upload
        // notice has it only after the bar: "S3FileTransfer {}|done".
        expected.push_back("S3FileTransfer " + python_dumps(document) + "|" + r.code);
    }
    // Commands are answered in order: once "after" is answered, every earlier answer was handled.
    std::atomic<bool> after{false};
    handler->getReturnCodeManager().add([&](unsigned, const std::string&, const json&) { after = true; }, "after");
    ASSERT_EQ(handler->sendCommand(CommandBuilder("channelsubscribeall"), "after", nullptr, false, false), 0u);
    ASSERT_TRUE(eventually([&] { return after.load(); }));

    // Other calls may be in the journal, so just the object-store ones are compared, in the order
    // of the requests.
    std::vector<std::string> heard;
    for (const std::string& line : journal())
        if (line.rfind("S3FileTransfer", 0) == 0) heard.push_back(line);
    EXPECT_EQ(heard, expected);
    std::lock_guard guard(lock);
    for (const Request& r : requests) {
        SCOPED_TRACE(r.code);
        // Looking up a code that never completed creates an empty list, so the size is checked
        // before the first entry is read.
        ASSERT_EQ(completions[r.code].size(), 1u);
        // The callback gets the payload alone, without the command name and return code that the
        // host's document has. The error is 0 for the rename too: "0 {"success":false}".
        EXPECT_EQ(completions[r.code][0], "0 " + (r.cmd ? r.payload : json::object()).dump());
    }
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
}

// The account side's answers reach the server: initserver's request data and the own account id's announcement
// start the requests; subscription info goes out in a "clientupdate", the integration types as
// "newintegrationrequestdata"; info that is not ready is asked for again after the delay.
TEST_F(Relay_Loopback_Test, AccountSideAnswersReachTheServer) {
    // The request data is part of initserver here, so the first subscription request belongs to
    // connecting and is checked without polling.
    Voice_Server_Process server(options({{"initserver", {{"integrationrequestdata", "req 1"}}}}));
    connect(server);
    ASSERT_EQ(account.subscriptionRequests(), std::vector<std::string>{"req 1"});

    // The first argument picks the request by its position, counted from 0, and the last is the
    // delay in seconds. A delay of 30 matches the 30'000 ms by which the clock is then advanced,
    // and the answer has to come first because it sets the delay.
    account.answerSubscription(0, "", 30);
    clock->advance_ms(30'000);
    ASSERT_TRUE(eventually([&] { return account.subscriptionRequests().size() == 2; }));
    // Answers the repeated request, number 1, this time with info and no delay.
    account.answerSubscription(1, "plan: gold", 0);
    const auto update = server.wait_for("command", std::chrono::seconds(10), [](const json& e) {
        return e["text"].get<std::string>().rfind("clientupdate", 0) == 0;
    });
    ASSERT_TRUE(update);
    // Only the beginning is compared, because the client makes up the rest of the return code
    // itself. The space in "plan: gold" is escaped on the wire.
    EXPECT_EQ((*update)["text"].get<std::string>().rfind("clientupdate client_active_integrations_info=plan:\\sgold "
                                                         "return_code=__",
                                                         0),
              0u)
        << (*update)["text"];

    // Client 2 is the own client, so its account id in this update is what makes the handler ask
    // for the integration types.
    send(server, "notifyclientupdated", json::array({pairs({{"clid", 2}, {"client_myvelmora_id", "account-1"}})}));
    ASSERT_TRUE(eventually([&] { return account.typesRequests() == 1; }))
        << ::testing::PrintToString(journal()) << ::testing::PrintToString(statusReports());
    account.answerTypes(0, "{\"types\":[1,2]}");
    const auto types = server.wait_for("command", std::chrono::seconds(10), [](const json& e) {
        return e["text"].get<std::string>().rfind("newintegrationrequestdata", 0) == 0;
    });
    ASSERT_TRUE(types);
    // The JSON is passed on as the account side gave it; it has no space, bar or slash that would
    // need escaping.
    EXPECT_EQ((*types)["text"], "newintegrationrequestdata client_integration={\"types\":[1,2]}");

    // After the handler is gone an answer does nothing.
    send(server, "notifynewintegrationrequestdata", json::array({pairs({{"integrationrequestdata", "req 3"}})}));
    // The third request must have been made before the handler is destroyed, so that there is
    // still an open one, number 2, to answer late.
    ASSERT_TRUE(eventually([&] { return account.subscriptionRequests().size() == 3; }));
    handler.reset();
    account.answerSubscription(2, "late", 0);
    // Waits a short while for a command containing "late" and expects the wait to run out.
    EXPECT_FALSE(server.wait_for("command", std::chrono::milliseconds(300), [](const json& e) {
        return e["text"].get<std::string>().find("late") != std::string::npos;
    }));
}

}  // namespace
}  // namespace com::velmora::client_test
