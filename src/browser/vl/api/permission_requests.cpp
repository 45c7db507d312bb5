// Permission lists, their changes, effective permissions, and server and channel groups with their members.
#include <cerrno>
#include <cstdlib>

#include "api/connection_lookup.h"
#include "api/permissions_domain.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::client::ui {
namespace {

// The page sends the kind as a plain int32_t, so these numbers are part of its API and must keep
// their values. An unscoped enum lets that integer be compared and switched on without a cast. The
// group requests below accept 0 and 1 alone.
enum TargetKind : int32_t { kServerGroup = 0, kChannelGroup = 1, kChannel = 2, kClient = 3, kChannelClient = 4 };

// The C library's reading of an unsigned number (white space, a sign, digits up to the first other character; a
// minus negates modulo 2^64); nothing without a digit or beyond 64 bits.
std::optional<uint64_t> readUnsignedLong(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a leftover ERANGE from an
  // earlier call would make a good number look too large.
  errno = 0;
  const unsigned long long value = std::strtoull(begin, &end, 10);
  // An end that never moved means no digit was found, which the returned 0 alone could not tell
  // from a real "0". So "12abc" gives 12, "-1" gives 18446744073709551615, and "abc" and
  // "18446744073709551616" give nothing.
  if (end == begin || errno == ERANGE) return std::nullopt;
  return value;
}

// The low 32 bits of a number of any width, a double truncated toward zero to 32 bits.
std::optional<int32_t> numberValue(const VariantType& value) {
  // The visitor is instantiated for each alternative of the variant, so a type without a numeric
  // reading, such as a string or a nested map, lands in the last branch and gives nothing.
  return std::visit(
      [](const auto& v) -> std::optional<int32_t> {
        using T = std::decay_t<decltype(v)>;
        // bool must be tested before the integral branch: it counts as an integral type, and true
        // would otherwise pass as 1.
        if constexpr (std::is_same_v<T, bool>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, double>) {
          // Going through 64 bits keeps a double above the int32_t range convertible: 3000000000.0
          // becomes 3000000000 and then -1294967296, the same low 32 bits. 2.9 gives 2 and -2.9
          // gives -2.
          return static_cast<int32_t>(static_cast<int64_t>(v));
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<int32_t>(static_cast<uint32_t>(v));
        } else {
          return std::nullopt;
        }
      },
      value.base());
}

// A missing key and a value of another type both give nothing, so a number 0 or 1 does not stand
// in for a bool and the caller can tell "false" from "not given".
std::optional<bool> boolValue(const PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  if (const bool* b = std::get_if<bool>(&it->second.base())) return *b;
  return std::nullopt;
}

// A whole decimal id, or nothing.
std::optional<uint64_t> wholeId(const std::string& text) {
  // The parser returns a number together with a flag. The flag decides here, while the permission
  // list, add and delete requests take the number and ignore the flag.
  const auto parsedValue = video::parse_unsigned(text);
  const uint64_t value = parsedValue.first;
  const bool whole = parsedValue.second;
  return whole ? std::optional<uint64_t>(value) : std::nullopt;
}

// Reads the same memory as signed numbers, which C++ allows for the signed and unsigned forms of
// one type. Nothing is copied: the pointer is good only while the vector lives and is not resized,
// and an id of 3000000000 shows up as -1294967296.
const int32_t* signedIds(const std::vector<uint32_t>& ids) { return reinterpret_cast<const int32_t*>(ids.data()); }

}  // namespace

// The table sits behind a pointer, so this const method can still lock its mutex. The lock is
// needed because answers erase entries from another thread.
size_t VLBindingBrowserPermissions::sharedListAnswers() const {
  std::lock_guard lock(m_listAnswers->lock);
  return m_listAnswers->byCode.size();
}

// ---- permission lists ----

void VLBindingBrowserPermissions::requestPermissions(int32_t kind, uint64_t connectionId, std::string firstId,
                                                     std::string secondId, Callback<uint32_t, PropertyMap> done) {
  // Both ids go into the request code and into the lookup of the finished list for each kind,
  // although kChannelClient is the one kind that sends the second id to the library.
  const uint64_t first = video::parse_unsigned(firstId).first;
  const uint64_t second = video::parse_unsigned(secondId).first;
  // Keyed by the ids as numbers: "6", "06" and " 6" are one request, and the bridge finds it by them.
  const std::string code = permissionListRequestCode(connectionId, kind, first, second);
  ConnectionTable& table = m_core->GetConnectionStore();
  // An equal request under way takes this one's callback; the first one sends. The lock of the requests under
  // way is never held while the library is called: their answers arrive on the library's receive thread, which
  // holds the connection's lock while it takes this one.
  ApiReturnCodeManager& codes = m_core->getReturnCodeManager();
  // Made before the lock is taken and shared by the table, where equal requests find it, and the
  // continuation below, which answers it even after the table entry is gone.
  auto waiting = std::make_shared<ListAnswer>();
  {
    std::lock_guard lock(m_listAnswers->lock);
    // The index operator creates an empty pointer for a new code, hence the null test before
    // joining. As a reference, it lets the assignment below fill the entry in place, still under
    // the lock.
    auto& shared = m_listAnswers->byCode[code];
    // An entry whose request no longer waits (dropped unanswered) is replaced, never joined.
    if (shared && codes.contains(code)) {
      // A joining request registers nothing with the return code manager: its callback simply
      // rides on the first request's continuation.
      shared->callbacks.push_back(std::move(done));
      return;
    }
    waiting->callbacks.push_back(std::move(done));
    shared = waiting;
  }
  // The continuation outlives this call, so it owns what it needs and holds the table weakly: if
  // the binding object is gone by then, the erase is skipped and the callbacks still run. The
  // sending lambda runs before the call returns and may therefore capture by reference.
  joinOrSendWithReturnCode(
      codes, connectionId, code,
      [&table, answers = std::weak_ptr<ListAnswers>(m_listAnswers), code, kind, connectionId, first, second,
       waiting](uint32_t error, const std::string&, const PropertyMap&) {
        // Out of the table first: a request made from now on is a new one, and nothing joins this list while
        // it is answered.
        if (const auto tableOfAnswers = answers.lock()) {
          // Declared after the shared pointer, the guard is released first, so the mutex is
          // unlocked before its owner can be destroyed.
          std::lock_guard lock(tableOfAnswers->lock);
          const auto it = tableOfAnswers->byCode.find(code);
          // The entry may have been replaced by a newer request under the same code. Comparing the
          // pointers keeps a late answer from removing that newer entry, whose callbacks would
          // then no longer be joined.
          if (it != tableOfAnswers->byCode.end() && it->second == waiting) tableOfAnswers->byCode.erase(it);
        }
        // The list is taken once; every request that waited on it gets the same map.
        PropertyMap map;
        // After an error the store is not touched and the callbacks get an empty map. When the
        // request succeeded but the connection can no longer be used, withConnection returns false
        // and the success turns into 1538.
        if (error == 0 &&
            !withConnection(table, "requestPermissions", connectionId, [&](Connection& record) {
              for (const auto& entry : record.getPermissionStore().takePermissionList(kind, first, second)) {
                PropertyMap value;
                value.emplace("value", entry.value);
                value.emplace("negated", entry.negated);
                value.emplace("skip", entry.skip);
                map.emplace(std::to_string(entry.permissionId), std::move(value));
              }
            })) {
          error = kErrorInvalidParameter;
        }
        // Runs with the table's lock released, because a callback may request a list again and
        // would block on that non-recursive mutex. The vector needs no lock by now, since it can
        // no longer be found through the table.
        for (const auto& callback : waiting->callbacks) callback(error, map);
      },
      [&](const char* returnCode) -> uint32_t {
        switch (kind) {
        case kServerGroup: return vl3client_serverGroupPermList(connectionId, first, returnCode);
        case kChannelGroup: return vl3client_channelGroupPermList(connectionId, first, returnCode);
        case kChannel: return vl3client_channelPermList(connectionId, first, returnCode);
        case kClient: return vl3client_clientPermList(connectionId, first, returnCode);
        case kChannelClient: return vl3client_channelClientPermList(connectionId, first, second, returnCode);
        // An unknown kind is reported as a failed send, so it takes the same way back as a library
        // error: the code is completed at once, the table entry is erased and the callback gets
        // 1538.
        default: return kErrorInvalidParameter;
        }
      });
}

// Turns the page's map of permission id to value, negated and skip into parallel arrays for the
// library. The three fields are required for each kind, even where the call below does not pass
// them on.
void VLBindingBrowserPermissions::requestPermissionsAdd(int32_t kind, uint64_t connectionId, std::string firstId,
                                                        std::string secondId, bool continueOnError,
                                                        PropertyMap permissions, Callback<uint32_t> done) {
  // Index i in the four arrays describes one permission, so they must grow together. The entry
  // "12" with value 75, negated false and skip true adds 12, 75, 0 and 1.
  std::vector<int32_t> ids, values, negated, skip;
  for (const auto& [key, entry] : permissions) {
    const PropertyMap* fields = std::get_if<PropertyMap>(&entry.base());
    const auto id = readUnsignedLong(key);
    // When the entry is not a map, this iterator is a mere placeholder; the test of fields in the
    // next line keeps it from being compared or read.
    const auto valueIt = fields ? fields->find("value") : PropertyMap::const_iterator();
    const auto value = fields && valueIt != fields->end() ? numberValue(valueIt->second) : std::nullopt;
    const auto isNegated = fields ? boolValue(*fields, "negated") : std::nullopt;
    const auto isSkip = fields ? boolValue(*fields, "skip") : std::nullopt;
    if (!id || !value || !isNegated || !isSkip) {
      // With continueOnError a malformed entry is left out and the rest is sent, possibly with a
      // count of 0. Without it, the first malformed entry answers 1538 before anything reaches the
      // library, so no part of the change is applied.
      if (continueOnError) continue;
      done(kErrorInvalidParameter);
      return;
    }
    // Keeps the low 32 bits of the key as a signed number, the form the library's arrays take:
    // "3000000000" is passed as -1294967296.
    ids.push_back(static_cast<int32_t>(static_cast<uint32_t>(*id)));
    values.push_back(*value);
    negated.push_back(*isNegated ? 1 : 0);
    skip.push_back(*isSkip ? 1 : 0);
  }
  const uint64_t first = video::parse_unsigned(firstId).first;
  const uint64_t second = video::parse_unsigned(secondId).first;
  const int32_t count = static_cast<int32_t>(ids.size());
  // Reaches the library for server and channel groups alone. For the other kinds continueOnError
  // affects just the filtering above.
  const int32_t goOn = continueOnError ? 1 : 0;
  // The lambda hands out raw pointers into the local arrays, which works because the send happens
  // inside this call, while they still exist.
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) -> uint32_t {
                       // The calls differ in what they carry: negated goes out for server groups,
                       // skip for server groups and clients, and the remaining kinds send ids and
                       // values alone.
                       switch (kind) {
                       case kServerGroup:
                         return vl3client_serverGroupAddPerm(connectionId, first, goOn, ids.data(), values.data(),
                                                             negated.data(), skip.data(), count, code);
                       case kChannelGroup:
                         return vl3client_channelGroupAddPerm(connectionId, first, goOn, ids.data(), values.data(),
                                                              count, code);
                       case kChannel:
                         return vl3client_channelAddPerm(connectionId, first, ids.data(), values.data(), count, code);
                       case kClient:
                         return vl3client_clientAddPerm(connectionId, first, ids.data(), values.data(), skip.data(),
                                                        count, code);
                       case kChannelClient:
                         return vl3client_channelClientAddPerm(connectionId, first, second, ids.data(), values.data(),
                                                               count, code);
                       default: return kErrorInvalidParameter;
                       }
                     });
}

// Works like the add request without per-entry checks: the ids arrive already typed, so an empty
// list is sent with a count of 0.
void VLBindingBrowserPermissions::requestPermissionsDel(int32_t kind, uint64_t connectionId, std::string firstId,
                                                        std::string secondId, bool continueOnError,
                                                        std::vector<uint32_t> permissionIds, Callback<uint32_t> done) {
  const uint64_t first = video::parse_unsigned(firstId).first;
  const uint64_t second = video::parse_unsigned(secondId).first;
  const int32_t count = static_cast<int32_t>(permissionIds.size());
  const int32_t goOn = continueOnError ? 1 : 0;
  // Borrows from permissionIds, so that vector must stay unchanged until the send below has
  // returned.
  const int32_t* ids = signedIds(permissionIds);
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) -> uint32_t {
                       switch (kind) {
                       case kServerGroup: return vl3client_serverGroupDelPerm(connectionId, first, goOn, ids, count, code);
                       case kChannelGroup: return vl3client_channelGroupDelPerm(connectionId, first, goOn, ids, count, code);
                       case kChannel: return vl3client_channelDelPerm(connectionId, first, ids, count, code);
                       case kClient: return vl3client_clientDelPerm(connectionId, first, ids, count, code);
                       case kChannelClient:
                         return vl3client_channelClientDelPerm(connectionId, first, second, ids, count, code);
                       default: return kErrorInvalidParameter;
                       }
                     });
}

// Unlike the list request, equal calls are not merged: each sends under its own code. The result
// map of the answer is passed on to the page, which is why answerError, which drops it, is not
// used.
void VLBindingBrowserPermissions::requestEffectivePermissions(uint64_t connectionId, std::string channelId,
                                                              std::string databaseId,
                                                              std::vector<uint32_t> permissionIds,
                                                              Callback<uint32_t, PropertyMap> done) {
  const auto channel = wholeId(channelId);
  const auto client = wholeId(databaseId);
  if (!channel || !client) {
    // Ids that do not convert answer 1540 here, where the group requests answer 1538. The page is
    // answered directly, with no return code registered.
    done(kErrorConvert, PropertyMap());
    return;
  }
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [done](uint32_t error, const std::string&, const PropertyMap& result) { done(error, result); },
      [&](const char* code) {
        // The library takes the client before the channel, the reverse of this method's
        // parameters. Both are 64-bit numbers, so the compiler would not notice a swap.
        return vl3client_permEffective(connectionId, *client, *channel, permissionIds.data(), permissionIds.size(),
                                       code);
      });
}

// ---- groups ----

void VLBindingBrowserPermissions::requestGroupCopy(uint64_t connectionId, int32_t kind, std::string name, int32_t type,
                                                   std::string sourceId, std::string targetId, Callback<uint32_t> done) {
  const auto source = wholeId(sourceId);
  const auto target = wholeId(targetId);
  // The kind is checked here because the choice below has two branches: without the test, a kind
  // such as 2 would be treated as a channel group.
  if (!source || !target || (kind != kServerGroup && kind != kChannelGroup)) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return kind == kServerGroup
               ? vl3client_serverGroupCopy(connectionId, name.c_str(), type, *source, *target, code)
               : vl3client_channelGroupCopy(connectionId, name.c_str(), type, *source, *target, code);
  });
}

// No id is involved, so the kind is the one thing checked; name and type go to the library as
// given, and its error is what the page sees.
void VLBindingBrowserPermissions::requestGroupAdd(uint64_t connectionId, int32_t kind, std::string name, int32_t type,
                                                  Callback<uint32_t> done) {
  if (kind != kServerGroup && kind != kChannelGroup) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return kind == kServerGroup ? vl3client_serverGroupAdd(connectionId, name.c_str(), type, code)
                                : vl3client_channelGroupAdd(connectionId, name.c_str(), type, code);
  });
}

void VLBindingBrowserPermissions::requestGroupDel(uint64_t connectionId, int32_t kind, std::string groupId, bool force,
                                                  Callback<uint32_t> done) {
  const auto group = wholeId(groupId);
  // Both checks come before a code is registered, so a refused deletion answers once, directly,
  // and leaves nothing waiting.
  if (!group || (kind != kServerGroup && kind != kChannelGroup)) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return kind == kServerGroup ? vl3client_serverGroupDel(connectionId, *group, force ? 1 : 0, code)
                                : vl3client_channelGroupDel(connectionId, *group, force ? 1 : 0, code);
  });
}

// One method serves both directions: add chooses between putting the client into the server group
// and taking it out, with the same ids in the same order.
void VLBindingBrowserPermissions::requestServerGroupClientAction(uint64_t connectionId, bool add, std::string groupId,
                                                                 std::string databaseId, Callback<uint32_t> done) {
  const auto group = wholeId(groupId);
  const auto client = wholeId(databaseId);
  if (!group || !client) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return add ? vl3client_serverGroupAddClient(connectionId, *group, *client, code)
               : vl3client_serverGroupDelClient(connectionId, *group, *client, code);
  });
}

// The callback learns just whether the request succeeded; the groups themselves are not part of
// its answer.
void VLBindingBrowserPermissions::requestServerGroupsByClientID(uint64_t connectionId, std::string databaseId,
                                                                Callback<uint32_t> done) {
  const auto client = wholeId(databaseId);
  if (!client) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_serverGroupsByClientId(connectionId, *client, code); });
}

// As with the groups of a client, the callback gets the error code and not the members. withNames
// becomes the library's 1 or 0 flag.
void VLBindingBrowserPermissions::requestServerGroupClientList(uint64_t connectionId, std::string groupId,
                                                               bool withNames, Callback<uint32_t> done) {
  const auto group = wholeId(groupId);
  if (!group) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return vl3client_serverGroupClientList(connectionId, *group, withNames ? 1 : 0, code);
  });
}

// Sets several channel groups in one request from three parallel lists. With groups "5", "6",
// channels "10", "10" and clients "7", "8", client 7 gets group 5 in channel 10 and client 8 gets
// group 6 there.
void VLBindingBrowserPermissions::requestChannelGroupClientSet(uint64_t connectionId, std::vector<std::string> groupIds,
                                                               std::vector<std::string> channelIds,
                                                               std::vector<std::string> databaseIds,
                                                               Callback<uint32_t> done) {
  const size_t count = databaseIds.size();
  // Lists of unequal length cannot be paired up and would be read past their end in the loop.
  // Three empty lists pass and send a count of 0.
  if (groupIds.size() != count || channelIds.size() != count) {
    done(kErrorInvalidParameter);
    return;
  }
  std::vector<uint64_t> groups(count), channels(count), clients(count);
  for (size_t i = 0; i < count; ++i) {
    // These ids are read by the C library's rules and not by wholeId, so text after the digits is
    // ignored: "7abc" is 7.
    const auto group = readUnsignedLong(groupIds[i]);
    const auto channel = readUnsignedLong(channelIds[i]);
    const auto client = readUnsignedLong(databaseIds[i]);
    if (!group || !channel || !client) {
      // One unreadable id refuses the whole batch; nothing has been sent yet, so no earlier
      // assignment needs undoing.
      done(kErrorInvalidParameter);
      return;
    }
    groups[i] = *group;
    channels[i] = *channel;
    clients[i] = *client;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return vl3client_setClientChannelGroup(connectionId, groups.data(), channels.data(), clients.data(),
                                           static_cast<int32_t>(count), code);
  });
}

// The name is passed as a pointer into this method's own copy, valid for the duration of the send.
void VLBindingBrowserPermissions::requestGroupRename(uint64_t connectionId, int32_t kind, std::string groupId,
                                                     std::string name, Callback<uint32_t> done) {
  const auto group = wholeId(groupId);
  if (!group || (kind != kServerGroup && kind != kChannelGroup)) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return kind == kServerGroup ? vl3client_serverGroupRename(connectionId, *group, name.c_str(), code)
                                : vl3client_channelGroupRename(connectionId, *group, name.c_str(), code);
  });
}

// All three ids must convert: one that does not refuses the request with 1538 and does not widen
// the query.
void VLBindingBrowserPermissions::requestChannelGroupClientList(uint64_t connectionId, std::string channelId,
                                                                std::string databaseId, std::string groupId,
                                                                Callback<uint32_t> done) {
  const auto channel = wholeId(channelId);
  const auto client = wholeId(databaseId);
  const auto group = wholeId(groupId);
  if (!channel || !client || !group) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    // Channel, client, group is the library's order here, whereas setting channel groups passes
    // group, channel, client.
    return vl3client_channelGroupClientList(connectionId, *channel, *client, *group, code);
  });
}

}  // namespace com::velmora::client::ui
