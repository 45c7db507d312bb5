// The relayed lists: server and channel groups, permissions, chats, messages, the server log, lookups, the
// client database, bans, complaints, privilege keys and temporary passwords. Each case gives the handler's
// answer and the host's calls in order: rows reported before a failure stay reported and the finishing call
// comes only after a complete list.
#include "relay_fixture.h"

namespace com::velmora::client_test {
namespace {

// A group row is reported as id, name, type, icon, savedb, sortid, namemode and then the modify,
// add and remove powers. The optional values come in sets opened by their first member: sortid
// makes namemode required, and n_modifyp makes both member powers required. So a row with sortid=3
// and no namemode answers 1539, after the row before it was reported, and n_modifyp=1 with only
// the add power fails likewise.
TEST_F(Relay_Test, GroupLists) {
    // Empty lists differ by command: notifyservergrouplist without rows answers 1539, while
    // notifychannelgrouplist and notifychannelgroupclientlist just finish. A permission list
    // holding only its sgid is an empty list as well. The flags take 0, 1, true and FALSE in
    // either case, but "yes" gives 1540. The groups of one client have no finishing call.
    runCases({
        {"notifyservergrouplist sgid=6 name=Server\\sAdmin type=1 iconid=300 savedb=1 sortid=5 namemode=2 n_modifyp=75 "
         "n_member_addp=50 n_member_removep=40|sgid=7 name=Guest type=1 iconid=0 savedb=0 namemode=1",
         0,
         {"ServerGroupList 6|Server Admin|1|300|1|5|2|75|50|40",
          // Without sortid the pair reads as 0 even when namemode is there; without n_modifyp all three powers.
          "ServerGroupList 7|Guest|1|0|0|0|0|0|0|0", "ServerGroupListFinished"}},
        {"notifyservergrouplist sgid=1 name=A type=1 iconid=0 savedb=0|sgid=2 name=B type=1 iconid=0 savedb=0 sortid=3",
         1539,
         {"ServerGroupList 1|A|1|0|0|0|0|0|0|0"}},
        {"notifyservergrouplist sgid=1 name=A type=1 iconid=0 savedb=0 n_modifyp=1 n_member_addp=2", 1539, {}},
        {"notifyservergrouplist sgid=x name=A type=1 iconid=0 savedb=0", 1540, {}},
        {"notifyservergrouplist", 1539, {}},
        {"notifychannelgrouplist", 0, {"ChannelGroupListFinished"}},
        {"notifychannelgrouplist cgid=8 name=Op type=1 iconid=1 savedb=1 sortid=2 namemode=0", 0,
         {"ChannelGroupList 8|Op|1|1|1|2|0|0|0|0", "ChannelGroupListFinished"}},
        {"notifyservergroupsbyclientid name=Admin sgid=6 cldbid=2|name=Guest sgid=8 cldbid=2", 0,
         {"ServerGroupsByClientId Admin|6|2", "ServerGroupsByClientId Guest|8|2"}},
        {"notifyservergroupsbyclientid", 1539, {}},
        {"notifyservergrouppermlist sgid=6", 0, {"ServerGroupPermListFinished 6"}},
        {"notifyservergrouppermlist sgid=6 permid=3 permvalue=75 permnegated=0 permskip=1|permid=4 permvalue=-1 "
         "permnegated=true permskip=FALSE",
         0,
         {"ServerGroupPermList 6|3|75|0|1", "ServerGroupPermList 6|4|-1|1|0", "ServerGroupPermListFinished 6"}},
        {"notifyservergrouppermlist sgid=6 permid=3 permvalue=75 permnegated=yes permskip=1", 1540, {}},
        {"notifychannelgroupclientlist", 0, {"ChannelGroupClientListFinished"}},
        {"notifychannelgroupclientlist cid=1 cldbid=2 cgid=3|cid=4 cldbid=5", 1539, {"ChannelGroupClientList 1|2|3"}},
    });
}

// The ids that a list belongs to stand in its first group, and each row repeats them. If that
// group has nothing else, the list is empty and only the finishing call is made. The client list
// accepts permsid in place of permid and reports id 0; the channel list answers 1539 to the same
// row.
TEST_F(Relay_Test, PermissionLists) {
    // Effective permissions are gathered and handed over in one call, as in "10:-5,11:7". A pair
    // without its v therefore loses the whole call, even though p=10 v=1 before it was complete.
    // The overview instead reports row by row. For effective permissions a return code that is
    // absent and one without a value both reach the host as null.
    runCases({
        {"notifychannelgrouppermlist cgid=5", 0, {"ChannelGroupPermListFinished 5"}},
        {"notifychannelgrouppermlist cgid=5 permid=3 permvalue=75 permnegated=0 permskip=1", 0,
         {"ChannelGroupPermList 5|3|75|0|1", "ChannelGroupPermListFinished 5"}},
        // Named permissions: the row is kept with id 0 and the list goes on.
        {"notifyclientpermlist cldbid=9 permsid=b_x permvalue=1 permnegated=0 permskip=0|permid=7 permvalue=2 "
         "permnegated=1 permskip=0",
         0,
         {"ClientPermList 9|0|1|0|0", "ClientPermList 9|7|2|1|0", "ClientPermListFinished 9"}},
        {"notifychannelpermlist cid=4 permsid=b_x permvalue=1 permnegated=0 permskip=0", 1539, {}},
        {"notifychannelpermlist cid=4 permid=1 permvalue=1 permnegated=0 permskip=yes", 1540, {}},
        {"notifychannelclientpermlist cid=4 cldbid=9", 0, {"ChannelClientPermListFinished 4|9"}},
        {"notifychannelclientpermlist cid=4 cldbid=9 permid=2 permvalue=3 permnegated=0 permskip=0|permid=3", 1539,
         {"ChannelClientPermList 4|9|2|3|0|0"}},
        {"notifyeffectivepermissions cldbid=2 cid=3 p=10 v=-5|p=11 v=7", 0,
         {"EffectivePermissions 2|3|10:-5,11:7|<null>"}},
        {"notifyeffectivepermissions cldbid=2 cid=3 return_code p=10 v=1", 0, {"EffectivePermissions 2|3|10:1|<null>"}},
        {"notifyeffectivepermissions cldbid=2 cid=3 return_code=rc p=10 v=1|p=11", 1539, {}},
        {"notifypermoverview cldbid=2 cid=3", 0, {"PermissionOverviewFinished"}},
        {"notifypermoverview cldbid=2 cid=3 return_code=rc t=0 id1=1 id2=0 p=5 v=10 n=0 s=1|t=1 id1=4 id2=2 p=6 v=-1 "
         "n=1 s=0",
         0,
         {"PermissionOverview 2|3|0|1|0|5|10|0|1|rc", "PermissionOverview 2|3|1|4|2|6|-1|1|0|rc",
          "PermissionOverviewFinished"}},
        // A return code after cid makes the first group a row, which then lacks t.
        {"notifypermoverview cldbid=2 cid=3 return_code=rc", 1539, {}},
        {"notifyclientneededpermissions permid=1 permvalue=75|permid=2 permvalue=0", 0,
         {"ClientNeededPermissions 1|75", "ClientNeededPermissions 2|0", "ClientNeededPermissionsFinished"}},
        {"notifyclientneededpermissions", 1539, {}},
    });
}

// The boundaries come first and are reported one by one; the permissions after them get their ids
// from their position, starting at 1. Each is followed by a modify power whose id is 32768 higher
// and whose name replaces the first two characters: permission 1, b_a_x, adds 32769,
// i_needed_modify_power_a_x. The two-letter name "ab" leaves nothing after the cut, so its own row
// is reported and the list then ends with 1541.
TEST_F(Relay_Test, PermissionCatalogueNumbersByPositionAndAddsTheModifyPowers) {
    std::string boundaries;
    std::vector<std::string> boundaryCalls;
    // Builds 26 boundaries, 10 to 260, together with the calls they must cause, so command and
    // expectation cannot drift apart.
    for (int g = 1; g <= 26; ++g) {
        // The first boundary follows the command word after a space; the later ones open new
        // groups with "|".
        boundaries += (g == 1 ? " " : "|") + std::string("group_id_end=") + std::to_string(g * 10);
        boundaryCalls.push_back("PermissionListGroupEndID " + std::to_string(g * 10));
    }
    // Puts the boundary calls before the given rows. It works on a copy, because boundaryCalls is
    // also used alone for the list that has no permissions.
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = boundaryCalls;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // Boundaries with no permission after them answer 1539, though all 26 have been reported by
    // then.
    runCases({
        {"notifypermissionlist" + boundaries + "|permname=b_a_x permdesc=First|permname=i_cd permdesc", 0,
         with({"PermissionList 1|b_a_x|First", "PermissionList 32769|i_needed_modify_power_a_x|",
               "PermissionList 2|i_cd|", "PermissionList 32770|i_needed_modify_power_cd|", "PermissionListFinished"})},
        {"notifypermissionlist" + boundaries + "|permname=ab permdesc=short|permname=b_c permdesc=x", 1541,
         with({"PermissionList 1|ab|short"})},
        {"notifypermissionlist" + boundaries, 1539, boundaryCalls},
        {"notifypermissionlist group_id_end=1|group_id_end=x", 1540, {"PermissionListGroupEndID 1"}},
        {"notifypermissionlist", 1539, {}},
    });
    // Without the row entry nothing is counted or checked.
    rare.onPermissionListEvent = nullptr;
    // The name "ab" no longer fails, and the boundaries and the finishing call still arrive. The
    // handlers hold a pointer to this table, so clearing the entry takes effect at once.
    runCases({{"notifypermissionlist" + boundaries + "|permname=ab permdesc=short", 0,
               with({"PermissionListFinished"})}});
}

// A required value found only in the second group counts as absent: cldbid and timestamp give
// 1539. An optional one falls back to its default, which is null for the composing client's cluid
// and empty text for nickname and return code. In the integration list, a return code in the
// second row reaches neither that row nor the finishing call. In "cluid=u=|" the value is "u=",
// since only the first "=" splits name from value and "|" ends the group.
TEST_F(Relay_Test, OneShotValuesComeFromTheFirstGroupOnly) {
    // A later group neither supplies a value nor replaces one: return codes, identities and names included.
    runCases({
        {"notifyclientuidfromclid clid=4 cluid=u=|nickname=Evil", 0, {"ClientUidFromClientId 4|u=|"}},
        {"notifyclientdbidfromuid cluid=u=|cldbid=12", 1539, {}},
        {"notifyclientchatcomposing clid=3|cluid=evil=", 0, {"ClientChatComposing 3|<null>"}},
        {"notifymessage msgid=5 cluid=u= subject=Hi message=m|timestamp=1", 1539, {}},
        {"notifyintegrationadd integrationid=i type=2 vsedpubkey=K signature=S timestamp=7 virtualserver_id=vs"
         "|return_code=evil",
         0,
         {"IntegrationAdd 2|i|K|S|7|vs|"}},
        {"notifyintegrationlist type=1 integrationid=a userinfo=u|type=2 integrationid=b userinfo=v return_code=evil", 0,
         {"IntegrationList 1|a|u|", "IntegrationList 2|b|v|", "IntegrationListFinished "}},
    });
}

// The closed-chat notice reports one call per group, with null for an absent cluid. The server log
// has its position and file size beside the first line, and without file_size no line is reported
// at all. A plugin command may lack its invoker, which then reads as 0 and empty texts; once
// invokerid is there, name and uid are required, so leaving out invokeruid gives 1539.
TEST_F(Relay_Test, ChatsMessagesLogAndLookups) {
    // The client database is lenient about its optional values: client_created=oops and count=x
    // both read as 0, and an absent client_lastip is empty text, with the answer still 0. The
    // created time is reported before the last connection, unlike the order in the command. A
    // search row is stricter about the main columns: a second row with only cldbid ends it with
    // 1539, and the first row stays reported.
    runCases({
        {"notifyclientchatclosed clid=3 cluid=abc=|clid=4", 0, {"ClientChatClosed 3|abc=", "ClientChatClosed 4|<null>"}},
        {"notifyclientchatcomposing clid=3 cluid", 0, {"ClientChatComposing 3|<null>"}},
        {"notifyclientchatcomposing cluid=x", 1539, {}},
        {"notifyserverlog last_pos=100 file_size=4096 l=first\\sline|l=second|l=third", 0,
         {"ServerLog first line", "ServerLog second", "ServerLog third", "ServerLogFinished 100|4096"}},
        {"notifyserverlog last_pos=100 l=first", 1539, {}},
        {"notifymessage msgid=5 cluid=u= subject=Hi message=Hello\\sthere timestamp=1700000000", 0,
         {"MessageGet 5|u=|Hi|Hello there|1700000000"}},
        {"notifymessagelist msgid=5 cluid=u= subject=Hi timestamp=1 flag_read=1|msgid=6 cluid=v= subject=Yo timestamp=2",
         1539,
         {"MessageList 5|u=|Hi|1|1"}},
        {"notifyclientdbidfromuid cluid=u= cldbid=12", 0, {"ClientDBIDfromUID u=|12"}},
        {"notifyclientnamefromuid cluid=u= cldbid=12 name=Ann", 0, {"ClientNamefromUID u=|12|Ann"}},
        {"notifyclientnamefromdbid cluid=u= cldbid=12 name=Ann", 0, {"ClientNamefromDBID u=|12|Ann"}},
        {"notifyclientuidfromclid clid=4 cluid=u=", 0, {"ClientUidFromClientId 4|u=|"}},
        {"notifyplugincmd name=p data=d", 0, {"PluginCommand p|d|0||"}},
        {"notifyplugincmd name=p data=d invokerid=3 invokername=Bob invokeruid=b=", 0, {"PluginCommand p|d|3|Bob|b="}},
        {"notifyplugincmd name=p data=d invokerid=3 invokername=Bob", 1539, {}},
        {"notifyclientdblist cldbid=1 client_unique_identifier=a= client_nickname=A client_lastconnected=10 "
         "client_totalconnections=2 client_description=d client_created=5 client_lastip=192.0.2.1|cldbid=2 "
         "client_unique_identifier=b= client_nickname=B client_lastconnected=11 client_totalconnections=3 "
         "client_description client_created=oops",
         0,
         {"ClientDatabaseList 1|a=|A|5|10|2|d|192.0.2.1", "ClientDatabaseList 2|b=|B|0|11|3||",
          "ClientDatabaseListFinished 0"}},
        {"notifyclientdblist count=x cldbid=1 client_unique_identifier=a= client_nickname=A client_lastconnected=1 "
         "client_totalconnections=1 client_description=d",
         0,
         {"ClientDatabaseList 1|a=|A|0|1|1|d|", "ClientDatabaseListFinished 0"}},
        {"notifyclientdbfind cldbid=1 client_unique_identifier=a= client_nickname=A client_lastconnected=10 "
         "client_totalconnections=2|cldbid=2",
         1539,
         {"ClientFindDB 1|a=|A|10|2|"}},
        {"rd msg=hello", 0, {"RdMessage 2|hello"}},
        {"rd", 1539, {}},
    });
}

// A ban row is reported as ban id, the patterns ip, name, uid and myvlid, then created, duration,
// the invoker's name, database id and uid, reason, enforcements and last nickname. The ban list
// reads its return code from returnCode; spelled return_code it is passed over and the finishing
// call gets null. An absent count reads as 0.
TEST_F(Relay_Test, BanComplaintKeyAndPasswordLists) {
    // duration=x reads as 0 and the row stays, but a ban without the reason parameter answers
    // 1539, while "reason" with no value is accepted as empty text. A privilege key's
    // token_created may also be without a value and gives 0; its token_type must fit 16 bits, so
    // 70000 gives 1540. Complaints and temporary passwords have no finishing call.
    runCases({
        {"notifybanlist count=2 returnCode=r1 banid=1 created=100 invokername=Adm invokercldbid=2 invokeruid=a= "
         "reason=spam enforcements=3 lastnickname=Old ip|banid=2 name=Bad uid=u= myvlid=acc created=200 duration=60 "
         "invokername=Adm invokercldbid=2 invokeruid=a= reason enforcements=0",
         0,
         // An empty pattern is a pointer to the empty text; an absent one is null; no row inherits another's.
         {"BanList 1||<null>|<null>|<null>|100|0|Adm|2|a=|spam|3|Old",
          "BanList 2|<null>|Bad|u=|acc|200|60|Adm|2|a=||0|", "BanListFinished 2|r1"}},
        {"notifybanlist return_code=r1 banid=1 created=1 duration=x invokername=A invokercldbid=1 invokeruid=a= "
         "reason=r enforcements=0",
         0,
         {"BanList 1|<null>|<null>|<null>|<null>|1|0|A|1|a=|r|0|", "BanListFinished 0|<null>"}},
        {"notifybanlist banid=1 created=1 invokername=A invokercldbid=1 invokeruid=a= enforcements=0", 1539, {}},
        {"notifycomplainlist tcldbid=1 tname=T fcldbid=2 fname=F message=m timestamp=9", 0,
         {"ComplainList 1|T|2|F|m|9"}},
        {"notifycomplainlist", 1539, {}},
        {"notifyclientserverqueryloginpassword client_login_password=s3cr3t", 0, {"ClientServerQueryLoginPassword s3cr3t"}},
        {"notifytokenadd token=tok", 0, {"PrivilegeKeyAdd tok"}},
        {"notifytokenlist token=t1 token_type=0 token_id1=6 token_id2=0 token_created token_description=d|token=t2 "
         "token_type=1 token_id1=8 token_id2=3 token_created=1700000000 token_description",
         0,
         {"PrivilegeKeyList t1|0|6|0|0|d", "PrivilegeKeyList t2|1|8|3|1700000000|", "PrivilegeKeyListFinished"}},
        {"notifytokenlist token=t1 token_type=70000 token_id1=6 token_id2=0 token_created token_description", 1540, {}},
        {"notifyservertemppasswordlist nickname=N uid=u= desc=D pw_clear=pw start=1 end=2 tcid=3 tcpw=cpw", 0,
         {"ServerTemporaryPasswordList N|u=|D|pw|1|2|3|cpw"}},
        {"notifyservertemppasswordlist", 1539, {}},
    });
}

// Passwords, keys and tokens go to the host only: none of them reaches the log, also when the command fails.
TEST_F(Relay_Test, RelayedSecretsAreNeverLogged) {
    // The values share the prefix SECRET so that one search finds any of them, and the number
    // tells which one it was. Some commands are broken on purpose, such as start=x, and ports 0
    // and 70000 take the path that logs a bad port.
    const char* const texts[] = {
        "notifyclientserverqueryloginpassword client_login_password=SECRET1",
        "notifytokenadd token=SECRET2",
        "notifytokenlist token=SECRET3 token_type=0 token_id1=6 token_id2=0 token_created=x token_description",
        "notifyservertemppasswordlist nickname=N uid=u= desc=D pw_clear=SECRET4 start=1 end=2 tcid=3 tcpw=SECRET5",
        "notifyservertemppasswordlist nickname=N uid=u= desc=D pw_clear=SECRET6 start=x end=2 tcid=3 tcpw=SECRET7",
        "notifychannelfilehttptoken jwt=SECRET8 expires_in=x",
        "notifystartupload clientftfid=1 serverftfid=2 ftkey=SECRET9 port=0 seekpos=0",
        "notifystartdownload clientftfid=1 serverftfid=2 ftkey=SECRET10 port=70000 size=0 ip=::",
    };
    // The answers are not compared here, as only the log matters.
    for (const char* text : texts) relay(text);
    // The whole formatted line is searched, and printed on failure to show where the value got in.
    for (const auto& entry : logSink.snapshot()) EXPECT_EQ(entry.fullLine.find("SECRET"), std::string::npos) << entry.fullLine;
}

}  // namespace
}  // namespace com::velmora::client_test
