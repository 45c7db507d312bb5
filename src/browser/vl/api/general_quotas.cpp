// The general domain's transfer quotas and the HTTPS file service's stores: the voice server's quota
// properties, the client's quota permissions asked with "permeffective" (answered once, also when the
// connection goes: the request waits in the binding's return-code registry), and the file service's byte
// counters and file lists behind a token of the token cache. Continuations answer from the threads that
// deliver to them.
#include <cmath>
#include <limits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/return_code_request.h"
#include "api/vl_binding_browser_general.h"
#include "binding/vl_binding_browser.h"
#include "decentral/transfer_services.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui {
namespace {

using decentral::TokenKind;
using QuotaCallback = Callback<uint32_t, PropertyMap>;

constexpr uint32_t kErrorClientInvalidId = 512;
constexpr uint32_t kErrorPermissionsInsufficient = 2568;
constexpr uint32_t kDownloadQuotaPermission = 252;
constexpr uint32_t kUploadQuotaPermission = 253;
constexpr size_t kClientUniqueIdentifier = 0;
constexpr size_t kClientDatabaseId = 32;
// A factor, not a size: byte counts are multiplied by it, so 5242880 bytes become 5.0. As a power
// of two it is exact in a double.
constexpr double kMebibyte = 1.0 / 1048576.0;

// The stores of no channel by the kind of their token.
constexpr std::string_view kStores[] = {"", "57f93e35-9456-4701-77d9-2f80bdd4d2a4",
                                        "af6c5578-621b-948c-a47f-6efecdde6322",
                                        "a543a0b8-fb30-8468-dc47-b5ff80eb9497"};

// A whole number of any kind the maps hold (a double truncated); nothing for another kind or for a value
// outside int64 (the file server's JSON may carry any number).
std::optional<int64_t> wholeNumber(const VariantType& value) {
  // The branch is picked at compile time from the type the variant holds, so a new kind of value
  // that is no number falls into the last branch and gives nothing.
  return std::visit(
      [](const auto& v) -> std::optional<int64_t> {
        using T = std::decay_t<decltype(v)>;
        // Must come before the integral branch, because bool is an integral type too and true
        // would otherwise count as 1.
        if constexpr (std::is_same_v<T, bool>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // A value above 9223372036854775807 would turn negative in the cast, so it is refused.
          if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
          return static_cast<int64_t>(v);
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<int64_t>(v);
        } else if constexpr (std::is_floating_point_v<T>) {
          // NaN fails both comparisons, and the negation around them refuses it as well. The upper
          // bound is exclusive because 2^63 itself no longer fits. What passes is cut toward zero:
          // 2.9 gives 2 and -2.9 gives -2.
          if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;  // [-2^63, 2^63)
          return static_cast<int64_t>(v);
        } else {
          return std::nullopt;
        }
      },
      value.base());
}

// A missing key and a value that is no usable number look the same to the caller.
std::optional<int64_t> member(const PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return wholeNumber(it->second);
}

// The file service's three counters of an object as mebibytes ("stored", "uploaded", "downloaded"); nothing
// when one is missing or no number.
std::optional<PropertyMap> counters(const PropertyMap& object) {
  const auto stored = member(object, "bytes-stored");
  const auto written = member(object, "bytes-written");
  const auto read = member(object, "bytes-read");
  // A counter of zero is a present value and passes; the test is for absence.
  if (!stored || !written || !read) return std::nullopt;
  PropertyMap out;
  out["stored"] = static_cast<double>(*stored) * kMebibyte;
  out["uploaded"] = static_cast<double>(*written) * kMebibyte;
  out["downloaded"] = static_cast<double>(*read) * kMebibyte;
  return out;
}

// Digits alone are accepted, which rules out signs, spaces and an empty text before the parser
// sees them: "42" gives 42, while "-1" and "4 2" give nothing.
std::optional<uint64_t> decimal(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto [value, whole] = video::parse_unsigned(text);
  if (!whole) return std::nullopt;
  return value;
}

// One getTransferQuota call past its checks; each continuation holds a copy.
struct QuotaRequest {
  // get_quota_info fills this struct by position, so the order of the fields matters. Swapping the
  // two uid texts would still compile and send each in the other's place.
  QuotaCallback done;
  PropertyMap permissions;
  uint16_t clientId = 0;
  uint64_t channelId = 0;
  uint64_t connectionId = 0;
  std::string clientUid;
  std::string channelUid;
};

// Builds the answer in three steps: the connection's own quotas, then the client's permissions,
// then the file service's counters. The values go in with emplace, so where two steps give the
// same name the earlier one stays.
void answerQuota(const QuotaRequest& request, const PropertyMap& reply) {
  const auto quotas = clientlib::buildQuotas(request.connectionId, request.channelId, request.clientId);
  const auto quota = [&](const char* key) -> std::optional<uint64_t> {
    const auto it = quotas.find(key);
    if (it == quotas.end()) return std::nullopt;
    return it->second;
  };
  // The two server quotas are required. Other quotas may be missing, and their names are then
  // simply left out of the answer.
  if (!quota("server_upload_quota") || !quota("server_download_quota")) {
    return request.done(kErrorInvalidParameter, PropertyMap());
  }
  PropertyMap server, channel, client;
  const auto mebibytes = [&](PropertyMap& into, const char* name, const char* key) {
    if (const auto value = quota(key)) into.emplace(name, static_cast<double>(*value) * kMebibyte);
  };
  mebibytes(server, "uploadQuota", "server_upload_quota");
  mebibytes(server, "downloadQuota", "server_download_quota");
  if (clientlib::serverHasCapability(request.connectionId, clientlib::ServerCapability::HttpFileTransfer)) {
    // The homebase quota is passed on as it comes, without the conversion to mebibytes that its
    // neighbours get.
    if (const auto homebase = quota("homebase_storage_quota")) server.emplace("homebaseQuota", *homebase);
    mebibytes(server, "storageQuota", "server_storage_quota");
    mebibytes(channel, "storageQuota", "channel_storage_quota");
  } else {
    mebibytes(server, "downloaded", "used_server_downloaded");
    mebibytes(server, "uploaded", "used_server_uploaded");
    mebibytes(client, "downloaded", "used_client_downloaded");
    mebibytes(client, "uploaded", "used_client_uploaded");
  }
  if (const auto list = request.permissions.find("permissions"); list != request.permissions.end()) {
    if (const auto* entries = std::get_if<std::vector<PropertyMap>>(&list->second.base())) {
      for (const PropertyMap& entry : *entries) {
        // An entry without a usable id becomes 0, which matches neither permission and is skipped
        // below.
        const int64_t id = member(entry, "permissionId").value_or(0);
        const char* name = id == kDownloadQuotaPermission ? "downloadQuota"
                           : id == kUploadQuotaPermission ? "uploadQuota"
                                                          : nullptr;
        if (!name) continue;
        int32_t value = static_cast<int32_t>(member(entry, "permValue").value_or(0));
        // -1 is replaced by 2147483647. Left alone, it would reach the page as
        // 18446744073709551615 after the unsigned cast below. An entry without a value counts as
        // 0.
        if (value == -1) value = INT32_MAX;
        client.emplace(name, static_cast<uint64_t>(static_cast<int64_t>(value)));
      }
    }
  }
  for (const auto& [name, value] : reply) {
    // The service's "user" object goes into the map the page knows as "client".
    PropertyMap* into = name == "server" ? &server : name == "channel" ? &channel : name == "user" ? &client : nullptr;
    const auto* object = std::get_if<PropertyMap>(&value.base());
    if (!into || !object) continue;
    const auto read = counters(*object);
    // Unknown names and values that are no maps are skipped above, but a known object with a
    // missing counter fails the whole answer, so the page gets no partial figures.
    if (!read) return request.done(kErrorInvalidParameter, PropertyMap());
    for (const auto& [key, number] : *read) into->emplace(key, number);
  }
  PropertyMap answer;
  answer["clientId"] = request.clientId;
  // The channel id goes back as text, the same form in which get_quota_info takes it.
  answer["channelId"] = std::to_string(request.channelId);
  answer["server"] = std::move(server);
  answer["channel"] = std::move(channel);
  answer["client"] = std::move(client);
  request.done(0u, std::move(answer));
}

// The permission answer's continuation: on to the file service when the server has one.
void afterPermissions(QuotaRequest request, uint32_t error, const PropertyMap& result) {
  // A server that doesn't know the request, or refuses it for lack of permission, does not end the
  // call: the quotas are then answered with whatever permission entries the result holds. Other
  // errors go to the page.
  if (error != 0 && error != ERROR_not_implemented && error != kErrorPermissionsInsufficient) {
    return request.done(error, PropertyMap());
  }
  // Must be stored before the continuations below are made, since they copy the request as it is
  // at that moment.
  request.permissions = result;
  auto transfer = decentral::FiletransferStore::transferFor(request.connectionId);
  // Without a file service there are no counters to ask for, and the empty reply makes answerQuota
  // skip that step.
  if (!transfer) return answerQuota(request, PropertyMap());
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return request.done(kErrorNotPossible, PropertyMap());
  tokens->getToken(request.connectionId, request.channelId, std::string(), TokenKind::Channel,
                   [request, transfer](uint32_t code, const std::string& token) {
                     // Each step of the chain either answers with its error and stops or hands on
                     // to the next, so the page is not answered twice.
                     if (code != 0) return request.done(code, PropertyMap());
                     transfer->request_channel_user_meta(token, request.channelUid, request.clientUid,
                                                         [request](uint32_t status, const PropertyMap& reply) {
                                                           if (status != 0) return request.done(status, PropertyMap());
                                                           answerQuota(request, reply);
                                                         });
                   });
}

}  // namespace

void VLBindingBrowserGeneral::get_quota_info(uint64_t connectionId, std::string channelId, uint16_t clientId,
                                             Callback<uint32_t, PropertyMap> done) {
  const auto own = clientlib::getOwnClientId(connectionId);
  if (own.first != 0) return done(own.first, PropertyMap());
  // A client id of 0 stands for the own client; the id of another client is refused.
  if (clientId != 0 && clientId != own.second) return done(kErrorClientInvalidId, PropertyMap());
  uint64_t channel = 0;
  // "12" selects channel 12 and "12a" is a conversion error. An empty text takes the channel from
  // the library instead. "0" parses, but is refused below together with a look-up that found no
  // channel.
  if (!channelId.empty()) {
    const auto parsed = decimal(channelId);
    if (!parsed) return done(kErrorConvert, PropertyMap());
    channel = *parsed;
  } else {
    channel = clientlib::getChannelOfClient(connectionId, 0);
  }
  if (channel == 0) return done(kErrorInvalidParameter, PropertyMap());
  // The queries use the looked-up own id and not the parameter, which may be 0.
  const auto uid = clientlib::queryLibraryText(connectionId, own.second, kClientUniqueIdentifier);
  if (uid.first != 0) return done(uid.first, PropertyMap());
  const auto database = clientlib::queryLibraryText(connectionId, own.second, kClientDatabaseId);
  if (database.first != 0) return done(database.first, PropertyMap());
  // The library hands the database id over as text, while the permission request needs it as a
  // number.
  const auto databaseId = decimal(database.second);
  if (!databaseId) return done(kErrorConvert, PropertyMap());
  const auto channelUid = clientlib::getChannelUniqueId(connectionId, channel);
  if (channelUid.first != 0) return done(channelUid.first, PropertyMap());
  if (!m_binding) return done(kErrorNotPossible, PropertyMap());

  QuotaRequest request{done, PropertyMap(), own.second, channel, connectionId, uid.second, channelUid.second};
  ApiReturnCodeManager& codes = m_binding->getReturnCodeManager();
  // The answer's continuation owns a copy of the request, because it may run after this method has
  // returned. The sender borrows local variables by reference and is therefore valid just during
  // this call.
  joinOrSendWithReturnCode(
      codes, connectionId, "quota_" + freeReturnCode(codes),
      [request](uint32_t error, const std::string&, const PropertyMap& result) { afterPermissions(request, error, result); },
      [&](const char* code) {
        const uint32_t permissions[] = {kDownloadQuotaPermission, kUploadQuotaPermission};
        // The 2 is the length of the array above. A further permission has to raise it and also
        // needs its name in answerQuota, which skips ids it doesn't know.
        return vl3client_permEffective(connectionId, *databaseId, channel, permissions, 2, code);
      });
}

void VLBindingBrowserGeneral::get_special_quota(uint64_t connectionId, int32_t kind,
                                                Callback<uint32_t, PropertyMap> done) {
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return done(ERROR_not_implemented, PropertyMap());
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return done(kErrorNotPossible, PropertyMap());
  // This range check protects both uses of the number below: as an index into the store table,
  // whose entry 0 is empty, and as the token kind.
  if (kind < 1 || kind > 3) return done(kErrorInvalidParameter, PropertyMap());
  const std::string store(kStores[kind]);
  // Channel 0 is passed because these stores belong to no channel.
  tokens->getToken(connectionId, 0, std::string(), static_cast<TokenKind>(kind),
                   [done, transfer, store](uint32_t code, const std::string& token) {
                     if (code != 0) return done(code, PropertyMap());
                     transfer->request_channel_meta(token, store, [done](uint32_t status, const PropertyMap& reply) {
                       if (status != 0) return done(status, PropertyMap());
                       // Here the counters lie at the top of the reply, not inside named objects
                       // as in answerQuota.
                       const auto read = counters(reply);
                       if (!read) return done(kErrorInvalidParameter, PropertyMap());
                       done(0u, *read);
                     });
                   });
}

void VLBindingBrowserGeneral::get_all_user_files(uint64_t connectionId, uint16_t clientId,
                                                 Callback<uint32_t, PropertyMap> done) {
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return done(ERROR_not_implemented, PropertyMap());
  const auto own = clientlib::getOwnClientId(connectionId);
  // Only the own client's files can be listed; 0 does not stand for it here.
  if (clientId != (own.first == 0 ? own.second : 0) || clientId == 0) return done(kErrorClientInvalidId, PropertyMap());
  const auto uid = clientlib::queryLibraryText(connectionId, clientId, kClientUniqueIdentifier);
  if (uid.first != 0) return done(uid.first, PropertyMap());
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return done(kErrorNotPossible, PropertyMap());
  tokens->getToken(connectionId, 0, std::string(), TokenKind::UserFiles,
                   [done, transfer, uid = uid.second](uint32_t code, const std::string& token) {
                     if (code != 0) return done(code, PropertyMap());
                     // The page's callback is handed to the service directly, so the file list is
                     // neither checked nor converted on this side.
                     transfer->get_user_file_list(token, uid, done);
                   });
}

}  // namespace com::velmora::client::ui
