// The administrative requests of the plain interface on an established connection: the exact command text each
// queues, its stream and its result; the checks that come before anything is built (counts, kinds, types); the
// raw command's rebuilding; and the server's protocol version deciding the effective-permission request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clientlib_fixture.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora::client_test {
namespace {

// Runs one table of requests against a single live connection and compares what the library handed
// to the fixture's record with the expected text, stream and result. A row holds its arguments
// inside a callable, so one loop can drive functions with quite different signatures. Tests of
// their own cover what a row cannot express: a very long command, an unknown connection id, a
// server with another protocol version and a connection still being set up. Raw commands have a
// second table and loop. The tests start the library first, then get a connection, and the loops
// clear the record before each call, because the record keeps adding up.
struct Request_Case {
    const char* name;
    // Makes the request with its arguments already fixed. The connection id is the one value
    // passed in later, because the table does not depend on a particular connection. The result is
    // the library's own return value, handed on unchanged.
    std::function<uint32_t(uint64_t id)> call;
    // Compared as a whole, so the order of parameters counts as well as their values. A null
    // return code adds nothing to the command, while "rc" adds return_code=rc at the very end,
    // after the last group if there are several.
    const char* text;  // the queued command; null: nothing is queued
    // Compared only in rows that give a text; a row without one leaves the loop before the stream
    // is looked at.
    uint8_t stream;
    // Checked in every row, with or without a text. 0 means the request was accepted, and the
    // other values in the table belong to requests that must queue nothing.
    uint32_t result;
};

// The second entry holds a space to show that escaping reaches the later groups too: the pair goes
// out as cluid=a=|cluid=b\sc. The equals sign stays as it is.
const char* kUids[] = {"a=", "b c"};
// Signed ids: -1 is written as permid=-1 by the group, channel and client requests, unlike the
// unsigned ids of permissionIds, where the same bits come out as 4294967295. Requests read as many
// entries as their count says, so a count of 2 stops before 70000.
const int32_t kIds[] = {3, -1, 70000};
// Paired with kIds by index. The 0 in second place shows that a zero value is still written, as
// permvalue=0, and not left out.
const int32_t kValues[] = {75, 0, -5};
// Any nonzero flag must go out as 1: the 7 becomes permnegated=1 and the 0 becomes permnegated=0.
// Copying the number through would fail the server group row.
const int32_t kNegated[] = {7, 0, 1};
// The same reduction to 0 or 1 in the opposite order to kNegated: 0 gives permskip=0 and 2 gives
// permskip=1. Because the two arrays differ at both positions, swapping them inside the library
// would show up.
const int32_t kSkip[] = {0, 2, 0};
// Read side by side with kChannels and kDatabaseIds, one group per index: index 0 gives cgid=8
// cid=5 cldbid=12 and index 1 gives cgid=9 cid=6 cldbid=0. No number appears twice, so a mixed-up
// array or index changes the text.
const uint64_t kGroups[] = {8, 9};
const uint64_t kChannels[] = {5, 6};
const uint64_t kDatabaseIds[] = {12, 0};
// Picked for the characters that need escaping: the slash becomes \/, the space \s and the bar \p.
// The bar matters most, since a plain one separates groups and would split c|d into two.
const char* kKeys[] = {"folder/a b.txt", "c|d"};
const char* kVerbs[] = {"PUT", "GET"};
// Belongs to kKeys and kVerbs by index. The GET entry has length 0 and still goes out as length=0;
// the single download request, which takes no length, writes the same.
const uint64_t kLengths[] = {100, 0};

// Builds the ids 1 to n and then replaces the first, so n = 3 gives 4294967295, 2, 3. n must be at
// least 1. Callers pass data() of the temporary straight into a request, which works because the
// vector lives until the end of that full expression; a pointer kept for later would dangle.
std::vector<uint32_t> permissionIds(size_t n) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(i + 1));
    // The largest 32-bit value shows that these ids are written unsigned; a signed conversion
    // would print -1. With n = 0 there would be no element to assign to.
    out[0] = 0xFFFFFFFFu;
    return out;
}

// The groups "permid=4294967295|permid=2|...|permid=n" of permissionIds(n).
std::string permidGroups(size_t n) {
    // Stands for the first id, which permissionIds overwrites, so the text begins here whatever n
    // is. permidGroups(3) gives permid=4294967295|permid=2|permid=3.
    std::string out = "permid=4294967295";
    // Starts at 2 because the group for the first id is already there; starting at 1 would give n
    // + 1 groups.
    for (size_t i = 2; i <= n; ++i) out += "|permid=" + std::to_string(i);
    return out;
}

// Several rows pass numbers wider than 16 bits to show that only the low 16 bits go out: 70000 -
// 65536 = 4464, 65537 becomes 1 and -1 becomes 65535. Object-store channels are treated
// differently: 65537 is refused with 768 instead of being cut down to 1. Message ids keep their
// full 64 bits. Where a length accompanies a text it decides how much is used, so "id 1xx" with
// length 4 goes out as id\s1.
const std::vector<Request_Case>& requestCases() {
    // Built once, on the first call, and shared from then on. The rows also pin down when a value
    // is left out. A ban time of 0 and a null ban reason add no parameter, and a listing with
    // start and duration 0 carries neither. That choice is made on the full number, before it is
    // cut to 16 bits: a duration of 65536 is not zero, so it goes out as duration=0. Elsewhere a
    // zero is written, as in tsgid=0 or length=0.
    static const std::vector<Request_Case> cases = {
        // Offline messages go on the low-priority stream.
        {"message add", [](uint64_t id) { return vl3client_messageAdd(id, "u=", "hi there", "a|b", "rc"); },
         "messageadd cluid=u= subject=hi\\sthere message=a\\pb return_code=rc", COMMAND_LOW, 0},
        {"message add with a library code", [](uint64_t id) { return vl3client_messageAdd(id, "u=", "s", "m", "__1"); },
         nullptr, COMMAND_LOW, 1538},
        {"message del", [](uint64_t id) { return vl3client_messageDel(id, 18446744073709551615ull, nullptr); },
         "messagedel msgid=18446744073709551615", COMMAND_LOW, 0},
        {"message get", [](uint64_t id) { return vl3client_messageGet(id, 4, nullptr); }, "messageget msgid=4",
         COMMAND_LOW, 0},
        {"message list", [](uint64_t id) { return vl3client_messageList(id, "rc"); }, "messagelist return_code=rc",
         COMMAND_LOW, 0},
        {"message flag", [](uint64_t id) { return vl3client_messageUpdateFlag(id, 4, 65537, nullptr); },
         "messageupdateflag msgid=4 flag=1", COMMAND_LOW, 0},
        // Integrations, file tokens, server figures.
        {"integration add", [](uint64_t id) { return vl3client_integrationAdd(id, 2, "id 1xx", 4, "info", 0, "rc"); },
         "integrationadd type=2 integrationid=id\\s1 userinfo return_code=rc", COMMAND, 0},
        {"integration list with a library code", [](uint64_t id) { return vl3client_integrationList(id, "__1"); },
         nullptr, COMMAND, 1538},
        {"integration del", [](uint64_t id) { return vl3client_integrationDel(id, "x/y", 3, nullptr); },
         "integrationdel integrationid=x\\/y", COMMAND, 0},
        {"integration action add",
         [](uint64_t id) { return vl3client_integrationActionAdd(id, "iid", 3, -2, "v w", 99, nullptr); },
         "integrationactionadd responsetype=-2 action=1 actionparam=99 integrationid=iid responsevalue=v\\sw",
         COMMAND, 0},
        {"integration action del", [](uint64_t id) { return vl3client_integrationActionDel(id, 7, nullptr); },
         "integrationactiondel integrationactionid=7", COMMAND, 0},
        {"integration action list", [](uint64_t id) { return vl3client_integrationActionList(id, nullptr); },
         "integrationactionlist", COMMAND, 0},
        {"channel file token", [](uint64_t id) { return vl3client_getChannelFileHttpToken(id, 0, 9, "secret", nullptr); },
         "ftgetchannelfilehttptoken cid=9 cpw=5eg3G8WnlJpmF5ISosaJPmA\\/BfQ=", COMMAND, 0},
        {"channel file token without a password",
         [](uint64_t id) { return vl3client_getChannelFileHttpToken(id, 0, 9, nullptr, nullptr); },
         "ftgetchannelfilehttptoken cid=9", COMMAND, 0},
        {"avatar token", [](uint64_t id) { return vl3client_getChannelFileHttpToken(id, 1, 9, "x", nullptr); },
         "ftgetchannelfilehttptoken scid=avatars", COMMAND, 0},
        {"user files token", [](uint64_t id) { return vl3client_getChannelFileHttpToken(id, 4, 9, "x", nullptr); },
         "ftgetchannelfilehttptoken scid=listuserfiles", COMMAND, 0},
        {"server variables", [](uint64_t id) { return vl3client_serverGetVariables(id, "rc"); },
         "servergetvariables return_code=rc", COMMAND, 0},
        {"server connection info", [](uint64_t id) { return vl3client_serverRequestConnectionInfo(id, nullptr); },
         "serverrequestconnectioninfo", COMMAND, 0},
        {"identity data, all empty", [](uint64_t id) { return vl3client_updateMyIdentityData(id, nullptr, 0, nullptr, 0, nullptr, 0, 3); },
         "updatemyvldata myvl_certificate myvl_signed_badge myvl_avatar", COMMAND, 0},
        {"identity data, badge only when given",
         [](uint64_t id) { return vl3client_updateMyIdentityData(id, "c d", 3, "b", 1, nullptr, 0, 0); },
         "updatemyvldata myvl_certificate=c\\sd myvl_signed_badge=b", COMMAND, 0},
        {"deleting an identity that is not set", [](uint64_t id) { return vl3client_updateMyIdentityId(id, ""); },
         nullptr, COMMAND, 0},
        {"an identity that is no identity", [](uint64_t id) { return vl3client_updateMyIdentityId(id, "no base64!"); },
         nullptr, COMMAND, 4608},
        // Client database, temporary passwords, log.
        {"ids", [](uint64_t id) { return vl3client_clientGetIds(id, "a b=", "rc"); },
         "clientgetids cluid=a\\sb= return_code=rc", COMMAND, 0},
        {"db id", [](uint64_t id) { return vl3client_clientGetDbIdFromUid(id, "u=", nullptr); },
         "clientgetdbidfromuid cluid=u=", COMMAND, 0},
        {"name from uid", [](uint64_t id) { return vl3client_clientGetNameFromUid(id, "u=", nullptr); },
         "clientgetnamefromuid cluid=u=", COMMAND, 0},
        {"name from db id", [](uint64_t id) { return vl3client_clientGetNameFromDbId(id, 12, nullptr); },
         "clientgetnamefromdbid cldbid=12", COMMAND, 0},
        {"uid from client id", [](uint64_t id) { return vl3client_clientGetUidFromClid(id, 7, nullptr); },
         "clientgetuidfromclid clid=7", COMMAND, 0},
        {"db list, first page", [](uint64_t id) { return vl3client_clientDbList(id, 0, 0, nullptr); },
         "clientdblist -count", COMMAND, 0},
        {"db list, duration's low bits", [](uint64_t id) { return vl3client_clientDbList(id, 25, 70000, nullptr); },
         "clientdblist start=25 duration=4464 -count", COMMAND, 0},
        {"db list, low bits 0", [](uint64_t id) { return vl3client_clientDbList(id, 0, 65536, nullptr); },
         "clientdblist duration=0 -count", COMMAND, 0},
        {"db delete", [](uint64_t id) { return vl3client_clientDbDelete(id, 12, nullptr); },
         "clientdbdelete cldbid=12", COMMAND, 0},
        {"db find", [](uint64_t id) { return vl3client_clientDbFind(id, "bo b", 0, nullptr); },
         "clientdbfind pattern=bo\\sb -details", COMMAND, 0},
        {"db find by uid", [](uint64_t id) { return vl3client_clientDbFind(id, "u=", 5, nullptr); },
         "clientdbfind pattern=u= -uid -details", COMMAND, 0},
        {"avatars deleted", [](uint64_t id) { return vl3client_clientAvatarDeleted(id, kUids, 2, nullptr); },
         "clientavatardeleted cluid=a=|cluid=b\\sc", COMMAND, 0},
        {"no avatars deleted", [](uint64_t id) { return vl3client_clientAvatarDeleted(id, nullptr, 0, nullptr); },
         "clientavatardeleted", COMMAND, 0},
        {"temporary password",
         [](uint64_t id) { return vl3client_serverTempPasswordAdd(id, "pw 1", "for bob", 3600, 5, "", "rc"); },
         "servertemppasswordadd pw=pw\\s1 desc=for\\sbob duration=3600 tcid=5 tcpw return_code=rc", COMMAND, 0},
        {"temporary password del", [](uint64_t id) { return vl3client_serverTempPasswordDel(id, "pw", nullptr); },
         "servertemppassworddel pw=pw", COMMAND, 0},
        {"temporary password list", [](uint64_t id) { return vl3client_serverTempPasswordList(id, nullptr); },
         "servertemppasswordlist", COMMAND, 0},
        {"log view", [](uint64_t id) { return vl3client_logView(id, -1, 400, 1, 0, "rc"); },
         "logview lines=-1 begin_pos=400 reverse=1 instance=0 return_code=rc", COMMAND_LOW, 0},
        {"log view with a library code", [](uint64_t id) { return vl3client_logView(id, 1, 0, 0, 0, "__1"); }, nullptr,
         COMMAND_LOW, 1538},
        // Object-store files.
        {"upload url", [](uint64_t id) { return vl3client_s3ftGetUploadUrl(id, 5, "", "a b", 100, nullptr); },
         "s3ft_getpresignedurl chid=5 chpw|key=a\\sb verb=PUT length=100", COMMAND, 0},
        {"download url", [](uint64_t id) { return vl3client_s3ftGetDownloadUrl(id, 5, "secret", "k", nullptr); },
         "s3ft_getpresignedurl chid=5 chpw=5eg3G8WnlJpmF5ISosaJPmA\\/BfQ=|key=k verb=GET length=0", COMMAND, 0},
        {"two urls", [](uint64_t id) { return vl3client_s3ftGetPresignedUrls(id, 5, nullptr, kKeys, kVerbs, kLengths, 2, "rc"); },
         "s3ft_getpresignedurl chid=5 chpw|key=folder\\/a\\sb.txt verb=PUT length=100|key=c\\pd verb=GET length=0 "
         "return_code=rc",
         COMMAND, 0},
        {"no url", [](uint64_t id) { return vl3client_s3ftGetPresignedUrls(id, 5, nullptr, nullptr, nullptr, nullptr, -3, nullptr); },
         "s3ft_getpresignedurl chid=5 chpw", COMMAND, 0},
        {"object delete sends the password as typed",
         [](uint64_t id) { return vl3client_s3ftDeleteFile(id, 5, "secret", "k", nullptr); },
         "s3ft_deletefile chid=5 chpw=secret key=k", COMMAND, 0},
        {"object rename", [](uint64_t id) { return vl3client_s3ftRenameFile(id, 5, nullptr, "a", "b c", nullptr); },
         "s3ft_renamefile chid=5 chpw key_old=a key_new=b\\sc", COMMAND, 0},
        {"object list", [](uint64_t id) { return vl3client_s3ftListFiles(id, 5, "p", nullptr); },
         "s3ft_list_files chid=5 chpw=p", COMMAND, 0},
        {"upload done", [](uint64_t id) { return vl3client_s3ftUploadDone(id, 5, nullptr); },
         "s3ft_upload_done_notification chid=5", COMMAND, 0},
        {"a channel beyond 16 bits", [](uint64_t id) { return vl3client_s3ftListFiles(id, 65537, "", nullptr); },
         nullptr, COMMAND, 768},
        // Passwords, bans, complaints, query logins.
        {"server password", [](uint64_t id) { return vl3client_verifyServerPassword(id, "secret", nullptr); },
         "verifyserverpassword password=5eg3G8WnlJpmF5ISosaJPmA\\/BfQ=", COMMAND, 0},
        {"empty channel password", [](uint64_t id) { return vl3client_verifyChannelPassword(id, 3, "", nullptr); },
         "verifychannelpassword cid=3 password", COMMAND, 0},
        {"ban, nothing optional", [](uint64_t id) { return vl3client_banClient(id, 7, 0, nullptr, nullptr); },
         "banclient clid=7", COMMAND, 0},
        {"ban with an empty reason", [](uint64_t id) { return vl3client_banClient(id, 7, 60, "", nullptr); },
         "banclient clid=7 time=60 banreason", COMMAND, 0},
        {"ban by db id", [](uint64_t id) { return vl3client_banClientByDbId(id, 12, 0, "spam it", nullptr); },
         "banclient cldbid=12 banreason=spam\\sit", COMMAND, 0},
        {"ban by uid", [](uint64_t id) { return vl3client_banClientByUid(id, "u=", 5, nullptr, nullptr); },
         "banclient uid=u= time=5", COMMAND, 0},
        {"ban an ip", [](uint64_t id) { return vl3client_banAdd(id, "1.2.3.*", nullptr, "", "", 0, nullptr, nullptr); },
         "banadd ip=1.2.3.*", COMMAND, 0},
        {"ban an empty pattern", [](uint64_t id) { return vl3client_banAdd(id, "", "n m", "u=", "acc", 9, "", nullptr); },
         "banadd ip name=n\\sm uid=u= myvlid=acc time=9 banreason", COMMAND, 0},
        {"ban del", [](uint64_t id) { return vl3client_banDel(id, 3, nullptr); }, "bandel banid=3", COMMAND, 0},
        {"ban del all", [](uint64_t id) { return vl3client_banDelAll(id, nullptr); }, "bandelall", COMMAND, 0},
        {"ban list", [](uint64_t id) { return vl3client_banList(id, 0, 0, nullptr); }, "banlist -count", COMMAND, 0},
        {"ban list page", [](uint64_t id) { return vl3client_banList(id, 10, -1, nullptr); },
         "banlist start=10 duration=65535 -count", COMMAND, 0},
        {"complaint", [](uint64_t id) { return vl3client_complainAdd(id, 12, "too loud", nullptr); },
         "complainadd tcldbid=12 message=too\\sloud", COMMAND, 0},
        {"complaint del", [](uint64_t id) { return vl3client_complainDel(id, 12, 13, nullptr); },
         "complaindel tcldbid=12 fcldbid=13", COMMAND, 0},
        {"complaint del all", [](uint64_t id) { return vl3client_complainDelAll(id, 12, nullptr); },
         "complaindelall tcldbid=12", COMMAND, 0},
        {"complaint list of everyone", [](uint64_t id) { return vl3client_complainList(id, 0, nullptr); },
         "complainlist tcldbid=0", COMMAND, 0},
        {"query login", [](uint64_t id) { return vl3client_clientSetServerQueryLogin(id, 12, "bot", "p w", nullptr); },
         "clientsetserverquerylogin cldbid=12 client_login_name=bot client_login_password=p\\sw", COMMAND, 0},
        // Server groups.
        {"server groups", [](uint64_t id) { return vl3client_serverGroupList(id, "rc"); },
         "servergrouplist return_code=rc", COMMAND, 0},
        {"server group copy", [](uint64_t id) { return vl3client_serverGroupCopy(id, "Mods 2", 70000, 6, 0, nullptr); },
         "servergroupcopy name=Mods\\s2 ssgid=6 tsgid=0 type=4464", COMMAND, 0},
        {"server group add without a name", [](uint64_t id) { return vl3client_serverGroupAdd(id, "", 1, nullptr); },
         "servergroupadd name type=1", COMMAND, 0},
        {"server group del", [](uint64_t id) { return vl3client_serverGroupDel(id, 9, -1, nullptr); },
         "servergroupdel sgid=9 force=65535", COMMAND, 0},
        {"server group member add", [](uint64_t id) { return vl3client_serverGroupAddClient(id, 9, 12, nullptr); },
         "servergroupaddclient sgid=9 cldbid=12", COMMAND, 0},
        {"server group member del", [](uint64_t id) { return vl3client_serverGroupDelClient(id, 9, 12, nullptr); },
         "servergroupdelclient sgid=9 cldbid=12", COMMAND, 0},
        {"groups of a client", [](uint64_t id) { return vl3client_serverGroupsByClientId(id, 12, nullptr); },
         "servergroupsbyclientid cldbid=12", COMMAND, 0},
        {"server group permissions",
         [](uint64_t id) { return vl3client_serverGroupAddPerm(id, 9, 1, kIds, kValues, kNegated, kSkip, 2, nullptr); },
         "servergroupaddperm sgid=9 continueonerror permid=3 permvalue=75 permnegated=1 permskip=0|permid=-1 "
         "permvalue=0 permnegated=0 permskip=1",
         COMMAND, 0},
        {"no server group permission",
         [](uint64_t id) { return vl3client_serverGroupAddPerm(id, 9, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
         "servergroupaddperm sgid=9", COMMAND, 0},
        {"server group permission del",
         [](uint64_t id) { return vl3client_serverGroupDelPerm(id, 9, 1, kIds, 3, nullptr); },
         "servergroupdelperm sgid=9 continueonerror permid=3|permid=-1|permid=70000", COMMAND, 0},
        {"server group permission list", [](uint64_t id) { return vl3client_serverGroupPermList(id, 9, nullptr); },
         "servergrouppermlist sgid=9", COMMAND, 0},
        {"server group members with names", [](uint64_t id) { return vl3client_serverGroupClientList(id, 9, 2, nullptr); },
         "servergroupclientlist sgid=9 -names", COMMAND, 0},
        {"server group members", [](uint64_t id) { return vl3client_serverGroupClientList(id, 9, 0, nullptr); },
         "servergroupclientlist sgid=9", COMMAND, 0},
        {"server group rename", [](uint64_t id) { return vl3client_serverGroupRename(id, 9, "A|B", nullptr); },
         "servergrouprename sgid=9 name=A\\pB", COMMAND, 0},
        // Channel groups.
        {"channel groups", [](uint64_t id) { return vl3client_channelGroupList(id, nullptr); }, "channelgrouplist",
         COMMAND, 0},
        {"channel group copy", [](uint64_t id) { return vl3client_channelGroupCopy(id, "G", 1, 2, 3, nullptr); },
         "channelgroupcopy name=G scgid=2 tcgid=3 type=1", COMMAND, 0},
        {"channel group add", [](uint64_t id) { return vl3client_channelGroupAdd(id, "G", -1, nullptr); },
         "channelgroupadd name=G type=65535", COMMAND, 0},
        {"channel group del", [](uint64_t id) { return vl3client_channelGroupDel(id, 2, 1, nullptr); },
         "channelgroupdel cgid=2 force=1", COMMAND, 0},
        {"channel group permissions",
         [](uint64_t id) { return vl3client_channelGroupAddPerm(id, 2, 0, kIds, kValues, 2, nullptr); },
         "channelgroupaddperm cgid=2 permid=3 permvalue=75|permid=-1 permvalue=0", COMMAND, 0},
        {"channel group permission del", [](uint64_t id) { return vl3client_channelGroupDelPerm(id, 2, 1, kIds, 1, nullptr); },
         "channelgroupdelperm cgid=2 continueonerror permid=3", COMMAND, 0},
        {"channel group permission list", [](uint64_t id) { return vl3client_channelGroupPermList(id, 2, nullptr); },
         "channelgrouppermlist cgid=2", COMMAND, 0},
        {"channel group assignments",
         [](uint64_t id) { return vl3client_setClientChannelGroup(id, kGroups, kChannels, kDatabaseIds, 2, nullptr); },
         "setclientchannelgroup cgid=8 cid=5 cldbid=12|cgid=9 cid=6 cldbid=0", COMMAND, 0},
        {"no channel group assignment",
         [](uint64_t id) { return vl3client_setClientChannelGroup(id, nullptr, nullptr, nullptr, 0, nullptr); },
         "setclientchannelgroup", COMMAND, 0},
        {"channel group rename", [](uint64_t id) { return vl3client_channelGroupRename(id, 2, "", nullptr); },
         "channelgrouprename cgid=2 name", COMMAND, 0},
        {"channel group members", [](uint64_t id) { return vl3client_channelGroupClientList(id, 5, 0, 8, nullptr); },
         "channelgroupclientlist cid=5 cgid=8 cldbid=0", COMMAND, 0},
        // Permissions.
        {"channel permissions", [](uint64_t id) { return vl3client_channelAddPerm(id, 5, kIds + 1, kValues, 1, nullptr); },
         "channeladdperm cid=5 permid=-1 permvalue=75", COMMAND, 0},
        {"channel permission del", [](uint64_t id) { return vl3client_channelDelPerm(id, 5, kIds, 2, nullptr); },
         "channeldelperm cid=5 permid=3|permid=-1", COMMAND, 0},
        {"channel permission list", [](uint64_t id) { return vl3client_channelPermList(id, 5, nullptr); },
         "channelpermlist cid=5", COMMAND, 0},
        {"client permissions", [](uint64_t id) { return vl3client_clientAddPerm(id, 12, kIds, kValues, kSkip, 2, nullptr); },
         "clientaddperm cldbid=12 permid=3 permvalue=75 permskip=0|permid=-1 permvalue=0 permskip=1", COMMAND, 0},
        {"client permission del", [](uint64_t id) { return vl3client_clientDelPerm(id, 12, kIds, 1, nullptr); },
         "clientdelperm cldbid=12 permid=3", COMMAND, 0},
        {"client permission list", [](uint64_t id) { return vl3client_clientPermList(id, 12, nullptr); },
         "clientpermlist cldbid=12", COMMAND, 0},
        {"channel client permissions",
         [](uint64_t id) { return vl3client_channelClientAddPerm(id, 5, 12, kIds, kValues, 1, nullptr); },
         "channelclientaddperm cid=5 cldbid=12 permid=3 permvalue=75", COMMAND, 0},
        {"channel client permission del",
         [](uint64_t id) { return vl3client_channelClientDelPerm(id, 5, 12, kIds, 1, nullptr); },
         "channelclientdelperm cid=5 cldbid=12 permid=3", COMMAND, 0},
        {"channel client permission list",
         [](uint64_t id) { return vl3client_channelClientPermList(id, 5, 12, nullptr); },
         "channelclientpermlist cid=5 cldbid=12", COMMAND, 0},
        {"all permissions", [](uint64_t id) { return vl3client_permissionList(id, nullptr); }, "permissionlist",
         COMMAND, 0},
        {"permission overview", [](uint64_t id) { return vl3client_permOverview(id, 12, 5, nullptr); },
         "permoverview cldbid=12 cid=5 permid=0", COMMAND, 0},
        {"one effective permission",
         [](uint64_t id) { return vl3client_permEffective(id, 12, 5, permissionIds(1).data(), 1, nullptr); },
         "permeffective cldbid=12 cid=5 permid=4294967295", COMMAND, 0},
        {"100 effective permissions",
         [](uint64_t id) { return vl3client_permEffective(id, 12, 5, permissionIds(100).data(), 100, nullptr); },
         nullptr, COMMAND, 0},
        {"101 effective permissions",
         [](uint64_t id) { return vl3client_permEffective(id, 12, 5, permissionIds(101).data(), 101, nullptr); },
         nullptr, COMMAND, 1537},
        {"no effective permission",
         [](uint64_t id) { return vl3client_permEffective(id, 12, 5, permissionIds(1).data(), 0, nullptr); }, nullptr,
         COMMAND, 1537},
        // Privilege keys.
        {"key use", [](uint64_t id) { return vl3client_tokenUse(id, "k y|z", "rc"); },
         "tokenuse token=k\\sy\\pz return_code=rc", COMMAND, 0},
        {"key add", [](uint64_t id) { return vl3client_tokenAdd(id, 65537, 8, 0, "", nullptr); },
         "tokenadd tokentype=1 tokenid1=8 tokenid2=0 tokendescription", COMMAND, 0},
        {"key delete", [](uint64_t id) { return vl3client_tokenDelete(id, "k", nullptr); }, "tokendelete token=k",
         COMMAND, 0},
        {"keys", [](uint64_t id) { return vl3client_tokenList(id, nullptr); }, "tokenlist", COMMAND, 0},
    };
    // The reference stays valid for the rest of the program, since the vector is a function-local
    // static.
    return cases;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Admin_Request_Test : public Library_Test {};

// All rows share one connection and run in table order, so a row that changed the connection's
// state would affect those after it. The row that deletes an identity, for one, relies on no
// earlier row having set one.
TEST_F(Admin_Request_Test, EachRequestQueuesItsCommandOnItsStream) {
    // Asserted, not just expected: without a started library the failures that follow would say
    // nothing about the requests.
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    for (const Request_Case& c : requestCases()) {
        // Adds the row's name to any failure inside the loop; the line number alone would be the
        // same for every row.
        SCOPED_TRACE(c.name);
        // Drops what the connection setup or the previous row left behind. Without it the second
        // command would be counted together with the first and the size check below would fail.
        record->clearSent();
        // An expectation lets the loop go on after a wrong result, so one run can report several
        // rows.
        EXPECT_EQ(c.call(id), c.result);
        const auto sent = record->commands();
        if (c.text == nullptr) {
            // A row that fails must leave the queue empty. A row with result 0 but no text may
            // have queued one command or none: deleting an identity that is not set leaves the
            // question open, and the 100 effective permissions have their long text checked in the
            // next test.
            EXPECT_LE(sent.size(), c.result == 0 ? 1u : 0u);
            continue;
        }
        // Must stop the test when the count is wrong, because sent[0] does not exist in an empty
        // list. It also catches a request that queues two commands. The remaining rows are then
        // not run.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, c.text);
        // Tells the low-priority stream, used by the offline message and log rows, from the
        // ordinary command stream of the other rows.
        EXPECT_EQ(sent[0].type, c.stream);
    }
}

// Checks the text that the table leaves out for this count. 100 is the largest count accepted; the
// table shows 101 refused with 1537. The client and channel ids stand once, in the first group,
// and the later groups hold nothing but a permid.
TEST_F(Admin_Request_Test, OneHundredEffectivePermissionsAreOneGroupEach) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    ASSERT_EQ(vl3client_permEffective(id, 12, 5, permissionIds(100).data(), 100, nullptr), 0u);
    // One command has to carry all 100 ids, and the entry must exist before its text is read.
    ASSERT_EQ(record->commands().size(), 1u);
    EXPECT_EQ(record->commands()[0].text, "permeffective cldbid=12 cid=5 " + permidGroups(100));
}

// Fixes the order of two checks. No connection is ever created, so 99 names none, and a request
// with acceptable arguments answers 1799. Bad arguments must give their own error instead, which
// shows they are looked at before the connection is searched for. For each function a failing call
// is paired with one that passes the argument check.
TEST_F(Admin_Request_Test, ChecksBeforeTheConnectionWinOverAnUnknownId) {
    ASSERT_EQ(init(), 0u);
    // Holds a single id, although one call below claims 101. The count therefore has to be refused
    // before the array is read; otherwise the library would run past its end.
    const auto ids = permissionIds(1);
    EXPECT_EQ(vl3client_permEffective(99, 1, 1, ids.data(), 0, nullptr), 1537u);
    EXPECT_EQ(vl3client_permEffective(99, 1, 1, ids.data(), 101, nullptr), 1537u);
    // The same arguments with a valid count: now the unknown connection is what gets reported.
    EXPECT_EQ(vl3client_permEffective(99, 1, 1, ids.data(), 1, nullptr), 1799u);
    // Kind 5 lies just past the last accepted one. Kind 4 on the next line passes this check and
    // gets as far as the connection lookup.
    EXPECT_EQ(vl3client_getChannelFileHttpToken(99, 5, 1, nullptr, nullptr), 768u);
    EXPECT_EQ(vl3client_getChannelFileHttpToken(99, 4, 1, nullptr, nullptr), 1799u);
    // A negative type is refused, and on the next line a negative length for the second text, both
    // with 1538. The third call has neither and ends at the unknown connection.
    EXPECT_EQ(vl3client_integrationAdd(99, -1, "i", 1, "u", 1, nullptr), 1538u);
    EXPECT_EQ(vl3client_integrationAdd(99, 1, "i", 1, "u", -1, nullptr), 1538u);
    EXPECT_EQ(vl3client_integrationAdd(99, 1, "i", 1, "u", 1, nullptr), 1799u);
}

// Tests both sides of the limit: at 7 the request is refused with 2 and nothing is queued, at 8
// the same arguments are accepted. The version belongs to the connection, so two connections are
// used.
TEST_F(Admin_Request_Test, EffectivePermissionsNeedProtocolVersionEight) {
    ASSERT_EQ(init(), 0u);
    const auto ids = permissionIds(1);
    // The second argument is the protocol version the server reports, as the query further down
    // confirms.
    const uint64_t old = connected(false, 7);
    EXPECT_EQ(vl3client_permEffective(old, 1, 1, ids.data(), 1, nullptr), 2u);
    // The record is not cleared here, so this also relies on the helper handing over a connection
    // with nothing left in the record.
    EXPECT_TRUE(record->commands().empty());
    int32_t pv = 0;
    // Makes sure the refusal above came from a connection that really knows its server as version
    // 7, and not from one whose version was never set.
    ASSERT_EQ(vl3client_getServerProtocolVersion(old, &pv), 0u);
    EXPECT_EQ(pv, 7);
    const uint64_t current = connected(false, 8);
    EXPECT_EQ(vl3client_permEffective(current, 1, 1, ids.data(), 1, nullptr), 0u);
    // Since the refused request left nothing, the single command here can only come from the
    // second connection.
    EXPECT_EQ(record->commands().size(), 1u);
}

// The connection is started but no server answer is ever delivered, so it stays in between.
// Requests must then answer 1794, which differs from the 1799 for an id that does not exist, and
// must not be kept for sending later.
TEST_F(Admin_Request_Test, RequestsWhileConnectingAreNotConnected) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    // Returns 0 although no server has answered: a successful start does not mean the connection
    // is up.
    ASSERT_EQ(vl3client_startConnection(id, newIdentity().c_str(), "127.0.0.1", 9987, "me", nullptr, 0, "", "", "hw"),
              0u);
    // Whatever starting the connection put on record is dropped here, so that the last check
    // speaks only of the requests below.
    record->clearSent();
    // Starts at 0 so that the -1 read back proves the call wrote to it. The query itself succeeds
    // during connecting, unlike the requests that follow.
    int32_t pv = 0;
    ASSERT_EQ(vl3client_getServerProtocolVersion(id, &pv), 0u);
    EXPECT_EQ(pv, -1);  // no initserver yet
    // The calls from here on sample different families: a low-priority request, ordinary lists, an
    // object-store request, a raw command and the identity data. Their arguments are acceptable,
    // so the state of the connection is the only reason left to refuse them.
    EXPECT_EQ(vl3client_messageList(id, nullptr), 1794u);
    EXPECT_EQ(vl3client_banList(id, 0, 0, nullptr), 1794u);
    EXPECT_EQ(vl3client_serverGroupList(id, nullptr), 1794u);
    EXPECT_EQ(vl3client_s3ftListFiles(id, 1, "", nullptr), 1794u);
    EXPECT_EQ(vl3client_sendRawCommand(id, "tokenlist", nullptr), 1794u);
    EXPECT_EQ(vl3client_updateMyIdentityData(id, "c", 1, nullptr, 0, nullptr, 0, 0), 1794u);
    // An error code alone would not be enough: a request could be refused and still have left its
    // command in the queue.
    EXPECT_TRUE(record->commands().empty());
}

// Raw commands: (text, what goes out or null, result).
struct Raw_Case {
    // Command text as the host would type it, already escaped: "\\s" in the source is a backslash
    // followed by s.
    const char* text;
    // Written without the return code, which the test appends itself.
    const char* sent;
    // Every row that sends expects 4, not the 0 of the dedicated request functions. 256 goes with
    // a command name that is not accepted, 1538 with a parameter that is not.
    uint32_t result;
};

// Accepted text must survive being taken apart and put together again: groups stay separated by
// bars, and words without a value, such as -names and continueonerror, keep their place. Names are
// matched with regard to case, so clientpoke passes while ClientPoke gets 256. A well-formed
// command can be refused by name too, as clientupdate is.
TEST_F(Admin_Request_Test, RawCommandsAreReadAndWrittenAnew) {
    const Raw_Case cases[] = {
        {"clientpoke clid=7 msg=wake\\sup", "clientpoke clid=7 msg=wake\\sup", 4},
        {"clientmove", "clientmove", 4},
        {"clientmove cid=3 clid=7|clid=9", "clientmove cid=3 clid=7|clid=9", 4},
        {"servergroupclientlist sgid=9 -names", "servergroupclientlist sgid=9 -names", 4},
        {"servergroupdelperm sgid=9 continueonerror permid=1", "servergroupdelperm sgid=9 continueonerror permid=1", 4},
        {"clientupdate client_nickname=x", nullptr, 256},
        {"ClientPoke clid=7", nullptr, 256},
        {"", nullptr, 256},
        // What the host may not smuggle in: the library's own return code, keys that are no keys.
        {"clientpoke clid=7 return_code=__5", nullptr, 1538},
        {"clientpoke clid=7 -x=1", nullptr, 1538},
        {"clientpoke cl\\sid=7", nullptr, 1538},
        // A line break cannot start a second command: it goes out escaped, inside the value.
        {"clientpoke clid=7 msg=a\nb", "clientpoke clid=7 msg=a\\nb", 4},
    };
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    for (const Raw_Case& c : cases) {
        SCOPED_TRACE(c.text);
        record->clearSent();
        // The return code is a valid one in each row, so a refusal can only be caused by the text.
        // It travels as an argument of its own and is not part of the typed command.
        EXPECT_EQ(vl3client_sendRawCommand(id, c.text, "rc"), c.result);
        const auto sent = record->commands();
        if (c.sent == nullptr) {
            // Refused text must not go out in part either, for instance with only the offending
            // parameter removed.
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // The return code follows the last group: the row with two clients goes out as clientmove
        // cid=3 clid=7|clid=9 return_code=rc.
        EXPECT_EQ(sent[0].text, std::string(c.sent) + " return_code=rc");
        EXPECT_EQ(sent[0].type, COMMAND);
    }
    // The command itself is fine here, so the refusal comes from the return code argument. The two
    // leading underscores are refused in this place just as they are inside the text.
    EXPECT_EQ(vl3client_sendRawCommand(id, "tokenlist", "__own"), 1538u);
    // A null return code is allowed in other requests, so 1538 here answers the null command,
    // which is reported as an error and not read.
    EXPECT_EQ(vl3client_sendRawCommand(id, nullptr, nullptr), 1538u);
}

}  // namespace
}  // namespace com::velmora::client_test
