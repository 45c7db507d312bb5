// The room, message, member and search requests (one road: 4 at once without the library, one info line,
// the call queued on the worker and answered from the library's thread), the list queries and the
// specifiers of the connections.
#include <fmt/format.h>

#include "api/vlchat/vlchat_domain.h"

namespace com::velmora::client::ui {
namespace {

// The two overloads turn a stored value into what a C function takes, so queryLibrary can expand a
// mixed argument pack in one expression. The string overload only lends a pointer into its
// argument: it holds as long as that string lives and stays unchanged. Any further parameter type
// for a list query needs its own overload here.
const char* pass(const std::string& text) { return text.c_str(); }
uint32_t pass(uint32_t number) { return number; }

}  // namespace

// Exactly one of two paths uses up the continuation: the early return answers it at once on the
// caller's thread, otherwise it moves into the queued call. The type of done is deduced and
// selects the matching Result, so text, number and text-with-number requests share this body.
template <class Continuation, class... A>
void VLBindingBrowserVLChat::callChatLibrary(Continuation done, const char* name, const char* format, A&&... values) {
  // Tested before the logging, so a request refused here leaves no info line, and before m_calls
  // is dereferenced further down.
  if (!chatLibraryReady()) {
    vlchat_detail::Result<Continuation>::notReady(done);
    return;
  }
  // Only the values the format names are printed: message texts, edits and searches stay out of the log.
  try {
    // The format arrives as a plain pointer, so fmt can check it only at run time, hence
    // fmt::runtime. Surplus arguments are ignored: with two placeholders and the three values id,
    // room and text, the third is not printed. The values are passed as lvalues and not forwarded,
    // so they are still whole for the call below.
    log().info(fmt::runtime(format), values...);
  } catch (const fmt::format_error&) {
    // A format that asks for more than the values give, or does not suit their types, costs only
    // the detail of the log line: the name is written instead and the request still goes out.
    log().info("{}", name);
  }
  // The values go on in the order the caller listed them, so that order has to match the
  // parameters of the library function called by this name, whatever the log format shows.
  post_vlchat_call(*m_calls, nullptr, std::move(done), name, std::forward<A>(values)...);
}

// Function is named by the caller and must take the values in order, strings as C pointers, then a
// char** for the result, and return its length. The continuation gets 0 with the text, 4 when the
// library or the function is not available, or 5 when there is nothing to read.
template <class Function, class... A>
void VLBindingBrowserVLChat::queryLibrary(bool onWorker, const char* name, VLChatText done, A... values) {
  // This check runs on the calling thread, while the function itself is looked up later, where the
  // query runs. Both can fail separately, and both answer 4 with an empty text.
  if (!chatLibraryReady()) {
    done(4, std::string());
    return;
  }
  // The strings are copied into the closure because a posted query runs after this method has
  // returned; the pointers from pass refer to those copies. name is kept as a bare pointer and so
  // must be a literal or otherwise outlive the task. this is captured bare too, so the domain has
  // to be alive when the task runs.
  auto run = [this, name, done = std::move(done), values...] {
    // The cast is unchecked: a template argument that does not fit the export named here still
    // compiles and then calls it with the wrong signature.
    const auto fn = reinterpret_cast<Function>(function(name));
    if (!fn) {
      log().error("Function pointer is invalid, aborting");
      done(4, std::string());
      return;
    }
    // Starts as null so that a function which returns a length but leaves the pointer unset is
    // caught by the test below.
    char* out = nullptr;
    // The pack expands in order with the result pointer last: for id 7, room "r" and number 20
    // this is fn(7, "r", 20, &out). The lent string pointers stay valid for the whole call, since
    // the closure owns the strings.
    const int32_t length = fn(pass(values)..., &out);
    // This has to come before the cast to size_t, where a length of -1 would turn into an enormous
    // count. A length of 0 counts as 5 too, so code 0 always carries at least one character.
    if (length <= 0 || !out) {   // nothing to read (a negative count included)
      done(5, std::string());
      return;
    }
    // Copied by length, so the buffer needs no terminating zero and embedded zeros survive. The
    // copy must be made before the buffer is released on the next line.
    std::string text(out, static_cast<size_t>(length));
    // The buffer goes back through the library's own release function, not through free or delete
    // here, because its allocator need not be the one this program uses.
    if (const auto release = reinterpret_cast<vlchat_free_fn>(function("vlchat_free"))) release(out);
    done(0, std::move(text));
  };
  // Posted, the answer comes later from the worker. Run directly, the library call blocks the
  // caller and done has been called before this method returns.
  if (onWorker) {
    m_calls->post(std::move(run));
  } else {
    run();
  }
}

// ---- requests ----

void VLBindingBrowserVLChat::vlchat_sendMessage(uint32_t id, std::string room, std::string text, VLChatTextNumber done) {
  // Placeholders take the values from the left, so a value can be kept out of the log only if it
  // stands after every printed one. text is last and has no placeholder; adding one to the format
  // would print it.
  callChatLibrary(std::move(done), "vlchat_sendMessage", "send_message: vl_chat_id={} room_id={}", id, room, text);
}
void VLBindingBrowserVLChat::vlchat_sendEdit(uint32_t id, std::string room, std::string a, std::string b, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_sendEdit", "send_edit: vl_chat_id={} room_id={}", id, room, a, b);
}
void VLBindingBrowserVLChat::vlchat_sendReply(uint32_t id, std::string room, std::string a, std::string b, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_sendReply", "send_reply: vl_chat_id={} room_id={}", id, room, a, b);
}
void VLBindingBrowserVLChat::vlchat_sendReact(uint32_t id, std::string room, std::string a, std::string b, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_sendReact", "send_react: vl_chat_id={} room_id={}", id, room, a, b);
}
void VLBindingBrowserVLChat::vlchat_sendFile(uint32_t id, std::string room, std::string url, std::string file,
                                             std::string description, int32_t size, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_sendFile",
                  "send_file: vl_chat_id={} room_id={} url={} file_name={} description={} file_size={}", id, room, url,
                  file, description, size);
}
void VLBindingBrowserVLChat::vlchat_getReactions(uint32_t id, std::string room, std::string event, std::string key,
                                                 VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_getReactions", "get_reactions: vl_chat_id={} room_id={} event_id={} react_key={}",
                  id, room, event, key);
}
void VLBindingBrowserVLChat::vlchat_createRoom(uint32_t id, std::string params, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_createRoom", "create_room: vl_chat_id={} params={}", id, params);
}
void VLBindingBrowserVLChat::vlchat_createDirectRoom(uint32_t id, std::string user, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_createDirectRoom", "create_direct_room: vl_chat_id={} user_id={}", id, user);
}
// Here the continuation takes only a number, so the same road answers without a text. Changing the
// type of done in such a method changes the Result used for the refusal and the continuation
// handed to the queue together.
void VLBindingBrowserVLChat::vlchat_leaveRoom(uint32_t id, std::string room, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_leaveRoom", "leave_room vl_chat_id={} room_id={}", id, room);
}
void VLBindingBrowserVLChat::vlchat_prioritizeRoomMemberLoading(uint32_t id, std::string room, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_prioritizeRoomMemberLoading",
                  "vlchat_prioritizeRoomMemberLoading vl_chat_id={} room_id={}", id, room);
}
void VLBindingBrowserVLChat::vlchat_inviteToRoom(uint32_t id, std::string room, std::string user, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_inviteToRoom", "invite_to_room vl_chat_id={} room_id={} user_id={}", id, room, user);
}
void VLBindingBrowserVLChat::vlchat_joinRoom(uint32_t id, std::string room, std::string server, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_joinRoom", "join_room vl_chat_id={} room_id={} server_name={}", id, room, server);
}
void VLBindingBrowserVLChat::vlchat_kickFromRoom(uint32_t id, std::string room, std::string user, std::string reason,
                                                 VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_kickFromRoom", "kick_from_room vl_chat_id={} room_id={} user_id={} reason={}", id,
                  room, user, reason);
}
void VLBindingBrowserVLChat::vlchat_ban(uint32_t id, std::string room, std::string user, std::string reason, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_ban", "ban vl_chat_id={} room_id={} user_id={} reason={}", id, room, user, reason);
}
void VLBindingBrowserVLChat::vlchat_unban(uint32_t id, std::string room, std::string user, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_unban", "unban vl_chat_id={} room_id={} user_id={}", id, room, user);
}
void VLBindingBrowserVLChat::vlchat_setPowerLevel(uint32_t id, std::string room, std::string user, int32_t level,
                                                  VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setPowerLevel", "set_power_level vl_chat_id={} room_id={} user_id={} power_level={}",
                  id, room, user, level);
}
void VLBindingBrowserVLChat::vlchat_updatePowerLevels(uint32_t id, std::string room, std::string change, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_updatePowerLevels", "update_power_level vl_chat_id={} room_id={} change_request={}",
                  id, room, change);
}
void VLBindingBrowserVLChat::vlchat_setFavourite(uint32_t id, std::string room, bool favourite, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setFavourite", "set_favorite vl_chat_id={} room_id={} favourite={}", id, room,
                  favourite);
}
void VLBindingBrowserVLChat::vlchat_searchLocal(uint32_t id, std::string room, std::string text, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_searchLocal", "search_local vl_chat_id={} room_id={}", id, room, text);
}
void VLBindingBrowserVLChat::vlchat_searchAllLocal(std::string text, VLChatText done) {
  // The one value has no placeholder, so the log line is the bare word and the search text does
  // not show. No chat id is passed either.
  callChatLibrary(std::move(done), "vlchat_searchAllLocal", "search_local", text);
}
// Unlike in the other room requests, room is a number here and reaches the library as one. The
// last two values are passed on but not printed.
void VLBindingBrowserVLChat::vlchat_searchLocalPaginateLast(uint32_t id, uint32_t room, uint32_t a, uint32_t b,
                                                            VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_searchLocalPaginateLast", "search_local_paginate vl_chat_id={} room_id={}", id,
                  room, a, b);
}
void VLBindingBrowserVLChat::vlchat_scrollback(uint32_t id, std::string room, std::string oldest, int32_t size,
                                               std::string code, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_scrollback",
                  "scrollback vl_chat_id={} room_id={} oldest_message_id={} size={} return_code={}", id, room, oldest, size,
                  code);
}
void VLBindingBrowserVLChat::vlchat_scrollforward(uint32_t id, std::string room, std::string newest, int32_t size,
                                                  std::string code, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_scrollforward",
                  "scrollforward vl_chat_id={} room_id={} newest_event_id={} size={} return_code={}", id, room, newest,
                  size, code);
}
void VLBindingBrowserVLChat::vlchat_getContext(uint32_t id, std::string room, std::string oldest, int32_t size,
                                               VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_getContext", "getContext vl_chat_id={} room_id={} oldest_message_id={} size={} ",
                  id, room, oldest, size);
}
void VLBindingBrowserVLChat::vlchat_getSingleEvent(uint32_t id, std::string room, std::string event, VLChatTextNumber done) {
  callChatLibrary(std::move(done), "vlchat_getSingleEvent", "get_single_event vl_chat_id={} room_id={} event_id={}", id, room,
                  event);
}
void VLBindingBrowserVLChat::vlchat_setReadMarker(uint32_t id, std::string room, std::string message, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setReadMarker", "set_read_marker: vl_chat_id={} room_id={} message_id={}", id,
                  room, message);
}
void VLBindingBrowserVLChat::vlchat_setPresence(uint32_t id, std::string presence, std::string status, VLChatNumber done) {
  {
    // The lock covers only the record update. It must be released before callChatLibrary, which
    // may answer done on this very thread, and a std::mutex must not be locked again by the thread
    // that holds it.
    std::lock_guard<std::mutex> lock(m_tableLock);
    // find adds nothing for an unknown id, whereas operator[] would leave an empty entry that
    // vlchat_getSpecifiers later dereferences. For an unknown id nothing is stored, but the
    // request still goes out.
    auto it = m_connections.find(id);
    if (it != m_connections.end()) {
      // The record takes the new values before the library has answered and even when it is not
      // ready, so it holds what was last asked for, not what was confirmed. They are copied, as
      // both are needed again below.
      it->second->presence = presence;
      it->second->status = status;
    }
  }
  callChatLibrary(std::move(done), "vlchat_setPresence", "set_presence vl_chat_id={} presence={} status_message={}", id,
                  presence, status);
}
void VLBindingBrowserVLChat::vlchat_setDisplayname(uint32_t id, std::string name, VLChatNumber done) {
  // name goes in as an lvalue and is not moved, because the second task below needs it too.
  // Without the library, done has already been answered with 4 here and the second task is not
  // posted.
  callChatLibrary(std::move(done), "vlchat_setDisplayname", "set_displayname vl_chat_id={} displayname={}", id, name);
  // After the library call on the worker (not after its answer): the home connection's name in the list.
  if (chatLibraryReady()) m_calls->post([this, id, name] { syncHomebaseUsername(id, name); });
}
void VLBindingBrowserVLChat::vlchat_addIgnoredUser(uint32_t id, std::string user, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_addIgnoredUser", "add_ignored_user vl_chat_id={} user_id={}", id, user);
}
void VLBindingBrowserVLChat::vlchat_removeIgnoredUser(uint32_t id, std::string user, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_removeIgnoredUser", "remove_ignored_user vl_chat_id={} user_id={}", id, user);
}
void VLBindingBrowserVLChat::vlchat_resolveRoomAlias(uint32_t id, std::string alias, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_resolveRoomAlias", "resolve_room_alias: vl_chat_id={} alias={}", id, alias);
}
void VLBindingBrowserVLChat::vlchat_getPinnedMessages(uint32_t id, std::string room, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_getPinnedMessages", "get_pinned_messages: vl_chat_id={} room_id={}", id, room);
}
void VLBindingBrowserVLChat::vlchat_pinMessage(uint32_t id, std::string room, std::string message, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_pinMessage", "pin_message: vl_chat_id={} room_id={} message_id={}", id, room,
                  message);
}
void VLBindingBrowserVLChat::vlchat_unpinMessage(uint32_t id, std::string room, std::string message, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_unpinMessage", "unpin_message: vl_chat_id={} room_id={} message_id={}", id, room,
                  message);
}
void VLBindingBrowserVLChat::vlchat_redactMessage(uint32_t id, std::string room, std::string message, std::string reason,
                                                  VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_redactMessage", "redact_message: vl_chat_id={} room_id={} message_id={} reason={}",
                  id, room, message, reason);
}
void VLBindingBrowserVLChat::vlchat_setRoomName(uint32_t id, std::string room, std::string name, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setRoomName", "set_room_name: vl_chat_id={} room_id={} name={}", id, room, name);
}
void VLBindingBrowserVLChat::vlchat_setRoomTopic(uint32_t id, std::string room, std::string topic, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setRoomTopic", "set_room_topic: vl_chat_id={} room_id={} topic={}", id, room, topic);
}
void VLBindingBrowserVLChat::vlchat_setRoomAvatar(uint32_t id, std::string room, std::string avatar, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setRoomAvatar", "set_room_avatar: vl_chat_id={} room_id={} avatar={}", id, room,
                  avatar);
}
void VLBindingBrowserVLChat::vlchat_setRoomAlias(uint32_t id, std::string room, std::string alias, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setRoomAlias", "set_room_alias: vl_chat_id={} room_id={} alias={}", id, room, alias);
}
void VLBindingBrowserVLChat::vlchat_setTyping(uint32_t id, std::string room, bool typing, int32_t timeout, VLChatNumber done) {
  callChatLibrary(std::move(done), "vlchat_setTyping", "set_typing: vl_chat_id={} room_id={} typing={} timeout={}", id, room,
                  typing, timeout);
}
void VLBindingBrowserVLChat::vlchat_syncHomebaseAndMyVL(VLChatNumber done) {
  // With no values the pack is empty and the format is printed as it stands.
  callChatLibrary(std::move(done), "vlchat_syncHomebaseAndMyVL", "vlchat_syncHomebaseAndMyVL");
}
void VLBindingBrowserVLChat::vlchat_getMember(std::string room, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_getMember", "get_member room_id={}", room);
}
void VLBindingBrowserVLChat::vlchat_filterUsersInRoom(uint32_t id, std::string room, std::string users, VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_filterUsersInRoom", "filter_users_in_room vl_chat_id={} room_id={} user_ids={}", id,
                  room, users);
}
void VLBindingBrowserVLChat::vlchat_searchRoomMembers(uint32_t id, std::string room, std::string a, std::string b,
                                                      VLChatText done) {
  callChatLibrary(std::move(done), "vlchat_searchRoomMembers", "search_room_members vl_chat_id={} room_id={}", id, room, a, b);
}
void VLBindingBrowserVLChat::vlchat_paginateUsersInRoom(uint32_t id, std::string room, std::string query, std::string nicks,
                                                        int32_t level, int32_t offset, int32_t max, VLChatText done) {
  // level, offset and max are all int32_t and are matched by position alone, both in the log and
  // in the library call. Swapping two of them still compiles, so keep this order: 50, 100, 25
  // prints power_level=50 offset=100 max=25.
  callChatLibrary(std::move(done), "vlchat_paginateUsersInRoom",
                  "paginate_users_in_room vl_chat_id={} room_id={} query={} nicks={} power_level={} offset={} max={}", id,
                  room, query, nicks, level, offset, max);
}

// ---- list queries ----

void VLBindingBrowserVLChat::vlchat_getRooms(uint32_t id, VLChatText done) {
  queryLibrary<vlchat_query_fn>(true, "vlchat_getRooms", std::move(done), id);
}
void VLBindingBrowserVLChat::vlchat_getSearchLibStatus(uint32_t id, VLChatText done) {
  // The only list query that passes false: it runs on the calling thread, and done is answered
  // before this method returns.
  queryLibrary<vlchat_query_fn>(false, "vlchat_getSearchLibStatus", std::move(done), id);
}
void VLBindingBrowserVLChat::vlchat_getInvites(uint32_t id, VLChatText done) {
  queryLibrary<vlchat_query_fn>(true, "vlchat_getInvites", std::move(done), id);
}
void VLBindingBrowserVLChat::vlchat_getLastRoomEvents(uint32_t id, std::string room, VLChatText done) {
  queryLibrary<vlchat_getLastRoomEvents_fn>(true, "vlchat_getLastRoomEvents", std::move(done), id, std::move(room));
}
void VLBindingBrowserVLChat::vlchat_getLastReadMessages(uint32_t id, std::string room, uint32_t number, VLChatText done) {
  // Function has to be written out, while the value types are deduced as uint32_t, std::string and
  // uint32_t. The room is moved into the by-value parameter, so the query owns its text.
  queryLibrary<vlchat_getLastReadMessages_fn>(true, "vlchat_getLastReadMessages", std::move(done), id, std::move(room), number);
}
void VLBindingBrowserVLChat::vlchat_getIgnoredUsers(uint32_t id, VLChatText done) {
  queryLibrary<vlchat_query_fn>(true, "vlchat_getIgnoredUsers", std::move(done), id);
}

// Answered from the connection table alone, on the calling thread, without the library or the
// worker. With no connections the page gets an empty map, not an error.
void VLBindingBrowserVLChat::vlchat_getSpecifiers(Callback<PropertyMap> done) {
  PropertyMap map;
  {
    // Held only while the map is filled, so that done runs without the lock and may reach methods
    // that take it.
    std::lock_guard<std::mutex> lock(m_tableLock);
    // The keys are the ids in decimal, so id 12 becomes "12". The specifiers are copied, and a
    // record that changes or goes away later does not affect the answer.
    for (const auto& [id, record] : m_connections) map.emplace(std::to_string(id), record->specifier);
  }
  done(std::move(map));
}

}  // namespace com::velmora::client::ui
