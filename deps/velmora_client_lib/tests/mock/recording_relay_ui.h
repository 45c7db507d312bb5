// Recording entries for the relayed lists and notices: each call goes into the process-wide UI_Journal as the
// callback's name without "on" and "Event" and its arguments after the connection id as text ("<null>" for a
// null text, bytes with a length as those bytes, arrays as "a:b" items joined by ",").
#pragma once

#include <string>

#include "recording_ui.h"

namespace com::velmora::client_test {

namespace relay_ui_detail {

// Narrower unsigned values such as the uint16_t client ids widen without change. A negative
// argument would wrap modulo 2^64, so -1 would read "18446744073709551615"; a field whose sign
// matters goes through i instead.
inline std::string n(uint64_t v) { return std::to_string(v); }
// Keeps the sign: a permission value of -1 is recorded as "-1". Expected arguments in a test are
// therefore plain decimal text, without padding or a base prefix.
inline std::string i(int64_t v) { return std::to_string(v); }
// Null handling is left to ui_text, so that a null text can be told from a real one in the journal
// and the lambdas below need no checks of their own.
inline std::string t(const char* text) { return ui_text(text); }
// The explicit length keeps zero bytes inside the data, which a C string conversion would cut off.
// A null pointer gives "<null>" whatever the length, while a valid pointer with length 0 gives an
// empty string. The length must not be negative, because the cast to size_t would turn it into a
// huge count.
inline std::string bytes(const uint8_t* data, int64_t length) {
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) : std::string("<null>");
}
// Shared exit of the callbacks below. They capture nothing, so the process-wide journal is where
// their records must go, and two connections in one test are told apart by the id. The arguments
// arrive as finished strings, so the journal holds no pointer into memory that the caller may free
// after the callback.
inline void rec(const char* entry, uint64_t id, std::vector<std::string> args) {
    UI_Journal::instance().record({entry, id, std::move(args)});
}

}  // namespace relay_ui_detail

// Fills the entries that the relay handlers call (and the object-store answer's, which has no connection id:
// it is recorded with id 0).
inline void record_relay_entries(ClientUIFunctions& ui, ClientUIFunctionsRare& rare) {
    using namespace relay_ui_detail;
    // Assigns just the entries listed in this function; other members of the two tables keep what
    // the caller put there. The helper names n, i and t are in scope here, so a callback parameter
    // must not reuse them, or it would hide the helper inside its lambda.
    ui.onFileListEvent = [](uint64_t id, uint64_t cid, const char* path, const char* name, uint64_t size,
                            uint64_t datetime, int32_t type, uint64_t incomplete, const char* rc) {
        rec("FileList", id, {n(cid), t(path), t(name), n(size), n(datetime), i(type), n(incomplete), t(rc)});
    };
    // The end marker repeats the channel id and path but has no return code, unlike the rows
    // before it. A test matches rows to their end by these two arguments.
    ui.onFileListFinishedEvent = [](uint64_t id, uint64_t cid, const char* path) {
        rec("FileListFinished", id, {n(cid), t(path)});
    };
    // No path and no return code here: the record has four arguments, against eight for a FileList
    // row.
    ui.onFileInfoEvent = [](uint64_t id, uint64_t cid, const char* name, uint64_t size, uint64_t datetime) {
        rec("FileInfo", id, {n(cid), t(name), n(size), n(datetime)});
    };
    // The record is named after the operation and not after the callback, so a test has to look
    // for "S3FileTransfer"; a search for "MessageResponse" finds nothing.
    ui.onMessageResponseEvent = [](const char* json, const char* rc) { rec("S3FileTransfer", 0, {t(json), t(rc)}); };

    // The name is followed by seven signed numbers in callback order, so a negative icon keeps its
    // sign. ChannelGroupList below uses the same layout with the channel group id in first place.
    rare.onServerGroupListEvent = [](uint64_t id, uint64_t sgid, const char* name, int32_t type, int32_t icon,
                                     int32_t save, int32_t sort, int32_t mode, int32_t m, int32_t a, int32_t r) {
        rec("ServerGroupList", id, {n(sgid), t(name), i(type), i(icon), i(save), i(sort), i(mode), i(m), i(a), i(r)});
    };
    rare.onServerGroupListFinishedEvent = [](uint64_t id) { rec("ServerGroupListFinished", id, {}); };
    // Recorded as "ServerGroupsByClientId", with a plural and another ending than the callback
    // name. The name comes before the two ids, as in the callback.
    rare.onServerGroupByClientIDEvent = [](uint64_t id, const char* name, uint64_t sgid, uint64_t cldbid) {
        rec("ServerGroupsByClientId", id, {t(name), n(sgid), n(cldbid)});
    };
    // A row of a permission list: owner id, permission id, value, then the two settings ng and sk
    // as numbers, not as "true" or "false". The channel group, channel and client lists below
    // share this layout, so one expected row such as {"6", "12", "75", "0", "1"} reads the same
    // way in all four.
    rare.onServerGroupPermListEvent = [](uint64_t id, uint64_t sgid, uint32_t p, int32_t v, int32_t ng, int32_t sk) {
        rec("ServerGroupPermList", id, {n(sgid), n(p), i(v), i(ng), i(sk)});
    };
    // Carries the group id, so the end is recorded with its owner even when the list had no rows.
    rare.onServerGroupPermListFinishedEvent = [](uint64_t id, uint64_t sgid) {
        rec("ServerGroupPermListFinished", id, {n(sgid)});
    };
    // The database id is recorded before the name and unique id. This function fills no matching
    // finished entry, so a test counts the rows themselves.
    rare.onServerGroupClientListEvent = [](uint64_t id, uint64_t sgid, uint64_t cldbid, const char* name,
                                           const char* uid) {
        rec("ServerGroupClientList", id, {n(sgid), n(cldbid), t(name), t(uid)});
    };
    rare.onChannelGroupListEvent = [](uint64_t id, uint64_t cgid, const char* name, int32_t type, int32_t icon,
                                      int32_t save, int32_t sort, int32_t mode, int32_t m, int32_t a, int32_t r) {
        rec("ChannelGroupList", id, {n(cgid), t(name), i(type), i(icon), i(save), i(sort), i(mode), i(m), i(a), i(r)});
    };
    rare.onChannelGroupListFinishedEvent = [](uint64_t id) { rec("ChannelGroupListFinished", id, {}); };
    // Order is channel, client database id, channel group. All three are bare numbers, so a
    // swapped pair shows up in a test only if the test uses different values for them.
    rare.onChannelGroupClientListEvent = [](uint64_t id, uint64_t cid, uint64_t cldbid, uint64_t cgid) {
        rec("ChannelGroupClientList", id, {n(cid), n(cldbid), n(cgid)});
    };
    rare.onChannelGroupClientListFinishedEvent = [](uint64_t id) { rec("ChannelGroupClientListFinished", id, {}); };
    rare.onChannelGroupPermListEvent = [](uint64_t id, uint64_t cgid, uint32_t p, int32_t v, int32_t ng, int32_t sk) {
        rec("ChannelGroupPermList", id, {n(cgid), n(p), i(v), i(ng), i(sk)});
    };
    rare.onChannelGroupPermListFinishedEvent = [](uint64_t id, uint64_t cgid) {
        rec("ChannelGroupPermListFinished", id, {n(cgid)});
    };
    // Here the first argument is a channel id; the record name alone tells this row from a server
    // group or client row with the same numbers.
    rare.onChannelPermListEvent = [](uint64_t id, uint64_t cid, uint32_t p, int32_t v, int32_t ng, int32_t sk) {
        rec("ChannelPermList", id, {n(cid), n(p), i(v), i(ng), i(sk)});
    };
    rare.onChannelPermListFinishedEvent = [](uint64_t id, uint64_t cid) { rec("ChannelPermListFinished", id, {n(cid)}); };
    rare.onClientPermListEvent = [](uint64_t id, uint64_t cldbid, uint32_t p, int32_t v, int32_t ng, int32_t sk) {
        rec("ClientPermList", id, {n(cldbid), n(p), i(v), i(ng), i(sk)});
    };
    rare.onClientPermListFinishedEvent = [](uint64_t id, uint64_t cldbid) {
        rec("ClientPermListFinished", id, {n(cldbid)});
    };
    // The owner is a pair, channel first and client database id second, so the permission id moves
    // to third place. The finished record repeats the same pair in the same order.
    rare.onChannelClientPermListEvent = [](uint64_t id, uint64_t cid, uint64_t cldbid, uint32_t p, int32_t v,
                                           int32_t ng, int32_t sk) {
        rec("ChannelClientPermList", id, {n(cid), n(cldbid), n(p), i(v), i(ng), i(sk)});
    };
    rare.onChannelClientPermListFinishedEvent = [](uint64_t id, uint64_t cid, uint64_t cldbid) {
        rec("ChannelClientPermListFinished", id, {n(cid), n(cldbid)});
    };
    // The group id comes before the channel id, the reverse of ChannelGroupClientList, where the
    // channel leads and the group is last.
    rare.onClientChannelGroupChangedEvent = [](uint64_t id, uint64_t cgid, uint64_t cid, uint16_t clid, uint16_t inv,
                                               const char* name, const char* uid) {
        rec("ClientChannelGroupChanged", id, {n(cgid), n(cid), n(clid), n(inv), t(name), t(uid)});
    };
    // One record for each group end that is reported, separate from the PermissionList rows, so
    // the journal also shows how the ends and the rows were ordered.
    rare.onPermissionListGroupEndIDEvent = [](uint64_t id, uint32_t end) { rec("PermissionListGroupEndID", id, {n(end)}); };
    rare.onPermissionListEvent = [](uint64_t id, uint32_t p, const char* name, const char* desc) {
        rec("PermissionList", id, {n(p), t(name), t(desc)});
    };
    rare.onPermissionListFinishedEvent = [](uint64_t id) { rec("PermissionListFinished", id, {}); };
    // Rows carry the return code as their last argument, while the finished record has no
    // arguments at all. A test that checks the return code must therefore do so on a row.
    rare.onPermissionOverviewEvent = [](uint64_t id, uint64_t cldbid, uint64_t cid, int32_t type, uint64_t id1,
                                        uint64_t id2, uint32_t p, int32_t v, int32_t ng, int32_t sk, const char* rc) {
        rec("PermissionOverview", id, {n(cldbid), n(cid), i(type), n(id1), n(id2), n(p), i(v), i(ng), i(sk), t(rc)});
    };
    rare.onPermissionOverviewFinishedEvent = [](uint64_t id) { rec("PermissionOverviewFinished", id, {}); };
    // The affected client comes first, then the group, then the invoker as id, name and unique id.
    // The deleted variant below has the same layout, so the two differ in the record name alone.
    rare.onServerGroupClientAddedEvent = [](uint64_t id, uint16_t clid, const char* name, const char* uid,
                                            uint64_t sgid, uint16_t inv, const char* iname, const char* iuid) {
        rec("ServerGroupClientAdded", id, {n(clid), t(name), t(uid), n(sgid), n(inv), t(iname), t(iuid)});
    };
    rare.onServerGroupClientDeletedEvent = [](uint64_t id, uint16_t clid, const char* name, const char* uid,
                                              uint64_t sgid, uint16_t inv, const char* iname, const char* iuid) {
        rec("ServerGroupClientDeleted", id, {n(clid), t(name), t(uid), n(sgid), n(inv), t(iname), t(iuid)});
    };
    // Two arguments and no owner id: the permission id is unsigned, and the value keeps its sign,
    // so {12, -1} is recorded as "12" and "-1".
    rare.onClientNeededPermissionsEvent = [](uint64_t id, uint32_t p, int32_t v) {
        rec("ClientNeededPermissions", id, {n(p), i(v)});
    };
    rare.onClientNeededPermissionsFinishedEvent = [](uint64_t id) { rec("ClientNeededPermissionsFinished", id, {}); };
    rare.onClientChatClosedEvent = [](uint64_t id, uint16_t clid, const char* uid) {
        rec("ClientChatClosed", id, {n(clid), t(uid)});
    };
    rare.onClientChatComposingEvent = [](uint64_t id, uint16_t clid, const char* uid) {
        rec("ClientChatComposing", id, {n(clid), t(uid)});
    };
    // One record per log line. Position and size arrive once, in the finished record, and not with
    // the lines.
    rare.onServerLogEvent = [](uint64_t id, const char* line) { rec("ServerLog", id, {t(line)}); };
    rare.onServerLogFinishedEvent = [](uint64_t id, uint64_t pos, uint64_t size) {
        rec("ServerLogFinished", id, {n(pos), n(size)});
    };
    // The read state is recorded as a number after the timestamp. MessageGet below has the message
    // text in front of the timestamp and no read state.
    rare.onMessageListEvent = [](uint64_t id, uint64_t msg, const char* uid, const char* subject, uint64_t ts,
                                 int32_t read) { rec("MessageList", id, {n(msg), t(uid), t(subject), n(ts), i(read)}); };
    rare.onMessageGetEvent = [](uint64_t id, uint64_t msg, const char* uid, const char* subject, const char* text,
                                uint64_t ts) { rec("MessageGet", id, {n(msg), t(uid), t(subject), t(text), n(ts)}); };
    rare.onClientDBIDfromUIDEvent = [](uint64_t id, const char* uid, uint64_t cldbid) {
        rec("ClientDBIDfromUID", id, {t(uid), n(cldbid)});
    };
    rare.onClientNamefromUIDEvent = [](uint64_t id, const char* uid, uint64_t cldbid, const char* name) {
        rec("ClientNamefromUID", id, {t(uid), n(cldbid), t(name)});
    };
    // Although the lookup starts from a database id, the unique id is still the first argument,
    // exactly as in ClientNamefromUID above.
    rare.onClientNamefromDBIDEvent = [](uint64_t id, const char* uid, uint64_t cldbid, const char* name) {
        rec("ClientNamefromDBID", id, {t(uid), n(cldbid), t(name)});
    };
    rare.onClientUidFromClientIdEvent = [](uint64_t id, uint16_t clid, const char* uid, const char* nick) {
        rec("ClientUidFromClientId", id, {n(clid), t(uid), t(nick)});
    };
    rare.onComplainListEvent = [](uint64_t id, uint64_t tc, const char* tn, uint64_t fc, const char* fn,
                                  const char* msg, uint64_t ts) {
        rec("ComplainList", id, {n(tc), t(tn), n(fc), t(fn), t(msg), n(ts)});
    };
    // Thirteen arguments in callback order. The invoker is split around its database id: name,
    // database id, unique id. The end of the list is recorded by the onBanListCountEvent entry
    // further down.
    rare.onBanListEvent = [](uint64_t id, uint64_t ban, const char* ip, const char* name, const char* uid,
                             const char* account, uint64_t created, uint64_t duration, const char* iname,
                             uint64_t icldbid, const char* iuid, const char* reason, int32_t enforcements,
                             const char* last) {
        rec("BanList", id, {n(ban), t(ip), t(name), t(uid), t(account), n(created), n(duration), t(iname), n(icldbid),
                            t(iuid), t(reason), i(enforcements), t(last)});
    };
    rare.onClientServerQueryLoginPasswordEvent = [](uint64_t id, const char* pw) {
        rec("ClientServerQueryLoginPassword", id, {t(pw)});
    };
    rare.onPluginCommandEvent = [](uint64_t id, const char* name, const char* data, uint16_t inv, const char* iname,
                                   const char* iuid) {
        rec("PluginCommand", id, {t(name), t(data), n(inv), t(iname), t(iuid)});
    };
    // The record name is "PrivilegeKeyAdd", without the "ed" of the callback.
    rare.onPrivilegeKeyAddedEvent = [](uint64_t id, const char* token) { rec("PrivilegeKeyAdd", id, {t(token)}); };
    rare.onPrivilegeKeyListEvent = [](uint64_t id, const char* token, int32_t type, uint64_t id1, uint64_t id2,
                                      uint64_t created, const char* desc) {
        rec("PrivilegeKeyList", id, {t(token), n(type), n(id1), n(id2), n(created), t(desc)});
    };
    rare.onPrivilegeKeyListFinishedEvent = [](uint64_t id) { rec("PrivilegeKeyListFinished", id, {}); };
    // The arguments are not in callback order: the creation time is moved in front of the last
    // connection and the total. A call with last 20, total 3 and created 10 is recorded as "10",
    // "20", "3" after the nickname, and expected records must follow that order.
    rare.onClientDatabaseListEvent = [](uint64_t id, uint64_t cldbid, const char* uid, const char* nick,
                                        uint64_t last, uint64_t total, uint64_t created, const char* desc,
                                        const char* ip) {
        rec("ClientDatabaseList", id, {n(cldbid), t(uid), t(nick), n(created), n(last), n(total), t(desc), t(ip)});
    };
    rare.onClientDatabaseListFinishedEvent = [](uint64_t id, uint64_t count) {
        rec("ClientDatabaseListFinished", id, {n(count)});
    };
    // Has no creation time and no description, so last and total follow the nickname directly, in
    // callback order.
    rare.onClientFindDBEvent = [](uint64_t id, uint64_t cldbid, const char* uid, const char* nick, uint64_t last,
                                  uint64_t total, const char* ip) {
        rec("ClientFindDB", id, {n(cldbid), t(uid), t(nick), n(last), n(total), t(ip)});
    };
    rare.onClientFindDBFinishedEvent = [](uint64_t id) { rec("ClientFindDBFinished", id, {}); };
    rare.onRdMessageEvent = [](uint64_t id, uint32_t kind, const char* msg) { rec("RdMessage", id, {n(kind), t(msg)}); };
    // The channel id and channel password close the record, after the start and end times. A
    // missing channel password shows as "<null>".
    rare.onServerTemporaryPasswordListEvent = [](uint64_t id, const char* nick, const char* uid, const char* desc,
                                                 const char* pw, uint64_t start, uint64_t end, uint64_t tcid,
                                                 const char* tcpw) {
        rec("ServerTemporaryPasswordList", id, {t(nick), t(uid), t(desc), t(pw), n(start), n(end), n(tcid), t(tcpw)});
    };
    // Each pointer and length pair becomes one argument, so the ten callback arguments after the
    // connection id shrink to seven. The cast brings the unsigned type to a signed number: 3 gives
    // "3", and 4294967295 would give "-1". The record name is "IntegrationAdd".
    rare.onIntegrationAddedEvent = [](uint64_t id, uint32_t type, const uint8_t* iid, int32_t iidLen,
                                      const uint8_t* key, int32_t keyLen, const uint8_t* sig, int32_t sigLen,
                                      uint64_t ts, const char* vs, const char* rc) {
        rec("IntegrationAdd", id, {i(static_cast<int32_t>(type)), bytes(iid, iidLen), bytes(key, keyLen), bytes(sig, sigLen), n(ts), t(vs), t(rc)});
    };
    // Named "IntegrationDel". It has no type and no key, so the record starts with the id bytes,
    // followed by the signature bytes.
    rare.onIntegrationDeletedEvent = [](uint64_t id, const uint8_t* iid, int32_t iidLen, const uint8_t* sig,
                                        int32_t sigLen, uint64_t ts, const char* vs, const char* rc) {
        rec("IntegrationDel", id, {bytes(iid, iidLen), bytes(sig, sigLen), n(ts), t(vs), t(rc)});
    };
    // The type leads and the id bytes follow; in the two action records below it is the other way
    // round.
    rare.onIntegrationListEvent = [](uint64_t id, uint32_t type, const uint8_t* iid, int32_t iidLen,
                                     const uint8_t* info, int32_t infoLen, const char* rc) {
        rec("IntegrationList", id, {i(static_cast<int32_t>(type)), bytes(iid, iidLen), bytes(info, infoLen), t(rc)});
    };
    rare.onIntegrationListFinishedEvent = [](uint64_t id, const char* rc) { rec("IntegrationListFinished", id, {t(rc)}); };
    // Recorded as "IntegrationActionAdd", with the same six arguments in the same order as a row
    // of IntegrationActionList. The list length is used for the bytes and is not recorded.
    rare.onIntegrationActionAddedEvent = [](uint64_t id, const uint8_t* iid, int32_t len, uint32_t type,
                                            const char* value, uint64_t sgid, uint64_t action, const char* rc) {
        rec("IntegrationActionAdd", id, {bytes(iid, len), i(static_cast<int32_t>(type)), t(value), n(sgid), n(action), t(rc)});
    };
    rare.onIntegrationActionListEvent = [](uint64_t id, const uint8_t* iid, int32_t len, uint32_t type,
                                           const char* value, uint64_t sgid, uint64_t action, const char* rc) {
        rec("IntegrationActionList", id, {bytes(iid, len), i(static_cast<int32_t>(type)), t(value), n(sgid), n(action), t(rc)});
    };
    rare.onIntegrationActionListFinishedEvent = [](uint64_t id, const char* rc) {
        rec("IntegrationActionListFinished", id, {t(rc)});
    };
    // Both flag words are recorded in decimal, so a test has to convert its masks: 0x10 appears as
    // "16".
    rare.onClientPermissionHintsEvent = [](uint64_t id, uint16_t clid, uint32_t flags, uint32_t changed) {
        rec("ClientPermissionHints", id, {n(clid), n(flags), n(changed)});
    };
    rare.onChannelPermissionHintsEvent = [](uint64_t id, uint64_t cid, uint32_t flags, uint32_t changed) {
        rec("ChannelPermissionHints", id, {n(cid), n(flags), n(changed)});
    };
    rare.onChannelFileHttpTokenEvent = [](uint64_t id, const char* jwt, uint64_t expires, const char* rc) {
        rec("ChannelFileHttpToken", id, {t(jwt), n(expires), t(rc)});
    };
    // The count callback serves as the end of the ban list and is recorded as "BanListFinished",
    // which keeps it in line with the other lists.
    rare.onBanListCountEvent = [](uint64_t id, uint64_t count, const char* rc) {
        rec("BanListFinished", id, {n(count), t(rc)});
    };
    // The whole array becomes one argument: entries {5, 100} and {9, 200} give "5:100,9:200". With
    // a count of 0 the array is not touched and the argument is an empty string. The entries are
    // read during the call, so the caller may release them afterwards.
    rare.onHomebaseListEvent = [](uint64_t id, const vl_homebase_entry_t* entries, uint32_t count, const char* rc) {
        std::string list;
        for (uint32_t k = 0; k < count; ++k) list += (k ? "," : "") + n(entries[k].clientDatabaseId) + ":" + n(entries[k].since);
        rec("HomebaseList", id, {list, t(rc)});
    };
    rare.onEffectivePermissionsEvent = [](uint64_t id, uint64_t cldbid, uint64_t cid,
                                          const vl_effective_permission_t* entries, uint32_t count, const char* rc) {
        std::string list;
        // The index is named k because i is the text helper called in the body. Values keep their
        // sign, so entries {12, 75} and {13, -1} give "12:75,13:-1".
        for (uint32_t k = 0; k < count; ++k) {
            list += (k ? "," : "") + n(entries[k].permissionId) + ":" + i(entries[k].value);
        }
        rec("EffectivePermissions", id, {n(cldbid), n(cid), list, t(rc)});
    };
}

}  // namespace com::velmora::client_test
