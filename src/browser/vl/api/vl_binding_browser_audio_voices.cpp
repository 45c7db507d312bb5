// The audio domain's methods for other people's voices and where the own voice goes: whispering, whisper
// allowance, per-client volume and mute (kept in the client settings document), recording and 3D audio.
#include <charconv>
#include <cmath>

#include "api/vl_binding_browser_audio.h"
#include "api/api_log.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "shell/app_log.h"
#include "shell/main_context.h"
#include "shell/utilities.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "voice_bridge/audio_operations.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

// Exclusive upper bounds: setGroupWhisperTarget accepts types 0 to 3 and modes 0 to 6.
constexpr int32_t kGroupTypes = 4;
constexpr int32_t kGroupTargetModes = 7;
// The highest type below kGroupTypes. endWhisper passes it with mode 0 and id 0 to clear the group
// target.
constexpr int32_t kAllClients = 3;
constexpr size_t kMuteReturnCodeLength = 5;

// Accepts plain decimal digits only. "12" gives 12, while "", "-1", " 12", "12a" and a number
// beyond 64 bits are refused. After a refusal `id` may still have been written: "12a" leaves 12 in
// it, so callers must go by the result.
bool parseId(const std::string& text, uint64_t& id) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// x, y and z of a map as floats; nothing when the map has none of them (a missing one is 0).
std::optional<vl_vector_t> vectorOf(const PropertyMap& map) {
  vl_vector_t v{0, 0, 0};
  bool any = false;
  auto read = [&](const char* key, float& out) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          // bool counts as arithmetic in C++, so it has to be excluded by name or `true` would
          // become the coordinate 1. Text and other values are passed over as if the key were
          // missing: {"x": 2, "y": "3"} gives (2, 0, 0), and {"y": "3"} alone gives nothing.
          if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            out = static_cast<float>(value);
            any = true;
          }
        },
        it->second.base());
  };
  read("x", v.x);
  read("y", v.y);
  read("z", v.z);
  if (!any) return std::nullopt;
  return v;
}

// Removes a member left without settings.
void dropIfEmpty(nlohmann::json& document, const std::string& uid) {
  const auto it = document.find(uid);
  if (it == document.end()) return;
  // Only null and empty containers go. A member that is a plain number or text stays as it is.
  if (it->is_null() || ((it->is_object() || it->is_array()) && it->empty())) document.erase(it);
}

// Sets (value) or removes (null) one setting of a client's member.
void storeSetting(nlohmann::json& document, const std::string& uid, const char* key, const nlohmann::json& value) {
  // The document is null until something is stored, and a text key can't index an array or a
  // number, so anything but an object is replaced first.
  if (!document.is_object()) document = nlohmann::json::object();
  // The client's other settings survive each call. From {"volume": 0.5}, setting "mute" gives both
  // keys, removing "volume" leaves {"mute": true}, and removing "mute" then drops the whole
  // member.
  if (!value.is_null()) {
    auto& member = document[uid];
    if (!member.is_object()) member = nlohmann::json::object();
    member[key] = value;
    return;
  }
  const auto it = document.find(uid);
  if (it != document.end() && it->is_object()) it->erase(key);
  dropIfEmpty(document, uid);
}

// The result is a pair: `first` is the library's code, and `second` is the identifier, used only
// when the code is 0. Client ids belong to one connection, so stored settings are keyed by this
// identifier instead.
clientlib::LibraryResult<std::string> clientUid(uint64_t connection, uint16_t client) {
  return clientlib::queryLibraryText(connection, client, CLIENT_UNIQUE_IDENTIFIER);
}

}  // namespace

void VLBindingBrowserAudio::setVoiceRecording(uint64_t connection, bool on, Callback<uint32_t> done) {
  done(on ? vl3client_startVoiceRecording(connection) : vl3client_stopVoiceRecording(connection));
}

void VLBindingBrowserAudio::setAllowanceWhispersFrom(uint64_t connection, uint16_t client, bool allow,
                                                     Callback<uint32_t> done) {
  done(allow ? vl3client_addToWhisperWhitelist(connection, client) : vl3client_removeFromWhisperWhitelist(connection, client));
}

// ---- whispering ----

bool VLBindingBrowserAudio::isPushToTalkActive() const {
  // Read from the store on each call and not cached, so a talk mode the page has saved since then
  // counts.
  const auto text = m_owner ? m_owner->readJsonBlob("json_blobs", kAudioSettingsKey) : std::nullopt;
  if (!text) return false;
  // Parsing without exceptions: malformed text gives a discarded value that is not an object, so
  // the result is false.
  const auto document = nlohmann::json::parse(*text, nullptr, false, false);
  // The document is const, and indexing a const JSON object with an absent key is undefined, so
  // each level is checked with contains() before it is indexed.
  const auto* side = document.is_object() && document.contains("1") ? &document["1"] : nullptr;
  const auto* ptt = side && side->is_object() && side->contains("ptt") ? &(*side)["ptt"] : nullptr;
  const auto* active = ptt && ptt->is_object() && ptt->contains("active") ? &(*ptt)["active"] : nullptr;
  return active && active->is_boolean() && active->get<bool>();
}

// The page's whisper is a switch, not a held key: voice activation stays as the talk mode set it, so under it
// only what the detector lets through goes to the targets.
void VLBindingBrowserAudio::prepareWhisperInput(uint64_t connection) { m_whispering.insert(connection); }

void VLBindingBrowserAudio::setWhisperList(uint64_t connection, std::vector<std::string> channels,
                                           std::vector<uint16_t> clients, Callback<uint32_t> done) {
  prepareWhisperInput(connection);
  std::vector<uint64_t> channelIds;
  for (const auto& text : channels) {
    uint64_t id = 0;
    // Of "12", "0" and "12a" only 12 is passed on; the rest are dropped without an error.
    if (parseId(text, id) && id != 0) channelIds.push_back(id);
  }
  // Has to be worked out before the next statement, which moves `clients` away.
  const bool anyTarget = !channels.empty() || !clients.empty();
  const uint32_t code = clientlib::setWhisperTargets(connection, std::move(channelIds), std::move(clients), std::string());
  if (anyTarget) vl3client_setClientSelfVariableAsInt(connection, CLIENT_INPUT_DEACTIVATED, 0);
  done(code);
}

void VLBindingBrowserAudio::setGroupWhisperTarget(uint64_t connection, int32_t type, int32_t mode, std::string target,
                                                  Callback<uint32_t> done) {
  uint64_t targetId = 0;
  // A refused text can leave its leading digits behind ("12a" leaves 12), so the id is reset to 0
  // and the check below sees it as missing.
  if (!parseId(target, targetId)) targetId = 0;
  // As unsigned, a negative value becomes huge (-1 is 4294967295), so one comparison covers both
  // ends of the range.
  if (static_cast<uint32_t>(type) >= kGroupTypes || static_cast<uint32_t>(mode) >= kGroupTargetModes) {
    return done(kErrorInvalidParameter);
  }
  // Types 0 and 1 can't do without an id; types 2 and 3 go on with 0.
  if ((type == 0 || type == 1) && targetId == 0) return done(kErrorInvalidParameter);
  // Comes after the checks, so a refused call doesn't mark the connection as whispering.
  prepareWhisperInput(connection);
  const uint32_t code = vl3client_setGroupWhisperTarget(connection, static_cast<uint8_t>(type), static_cast<uint8_t>(mode), targetId);
  vl3client_setClientSelfVariableAsInt(connection, CLIENT_INPUT_DEACTIVATED, 0);
  done(code);
}

void VLBindingBrowserAudio::clearWhisperList(uint64_t connection, Callback<uint32_t> done) {
  // Erasing is both the test and the update: a second clear finds no entry and answers 0 without
  // touching the library or the input.
  if (m_whispering.erase(connection) == 0) return done(0u);
  done(endWhisper(connection));
}

uint32_t VLBindingBrowserAudio::endWhisper(uint64_t connection) {
  // The whisper opened the input; push to talk shuts it again (the page opens it while its talk key is held).
  if (isPushToTalkActive()) vl3client_setClientSelfVariableAsInt(connection, CLIENT_INPUT_DEACTIVATED, 1);
  // m_whispering records that a connection whispers, not whether by group or by list, so both
  // targets are cleared each time.
  const uint32_t group = vl3client_setGroupWhisperTarget(connection, kAllClients, 0, 0);
  const uint32_t list = clientlib::setWhisperTargets(connection, {}, {}, std::string());
  // 0 only when both calls succeeded; with 0 and 1538 the answer is 1538. The code of shutting the
  // input is not part of it.
  return std::max(group, list);
}

void VLBindingBrowserAudio::whisperConnectionEnded(uint64_t connection) { m_whispering.erase(connection); }

void VLBindingBrowserAudio::endAllWhispers() {
  // The set is emptied before the first whisper ends, and the loop runs over the old contents.
  for (const uint64_t connection : std::exchange(m_whispering, {})) endWhisper(connection);
}

void VLBindingBrowserAudio::setWhisperReceiveMode(uint64_t connection, int32_t mode, Callback<uint32_t> done) {
  if (!m_binding) return;
  // The mode is set inside the store's call, on the record itself; the lookup result then tells a
  // missing connection from one whose record is empty.
  const auto found = m_binding->GetConnectionStore().withRecord(
      connection, [&](Connection& record) { record.getWhisperReceiveManager().setReceiveMode(mode); });
  using Lookup = Safe_Connection_Store<Connection>::Lookup;
  if (found == Lookup::Found) return done(0u);
  if (auto log = apiLogger()) {
    if (found == Lookup::Empty) log->error("{}: Target object for connection id {} is invalid", "setWhisperReceiveMode", connection);
    else log->error("{}: Didn't find connection for id {}", "setWhisperReceiveMode", connection);
  }
  done(1u);
}

// ---- volume and mute ----

void VLBindingBrowserAudio::setClientVolumeModifier(uint64_t connection, uint16_t client, double value, bool persist) {
  // Applied for the running session in any case; `persist` only decides whether the value is also
  // stored.
  vl3client_setClientVolumeModifier(connection, client, static_cast<float>(value));
  if (!persist) return;
  const auto uid = clientUid(connection, client);
  if (uid.first != 0) return;
  changeVolumeModifiers([&](nlohmann::json& document) {
    // json(double) stays a floating number even for whole values (3 is kept as 3.0).
    // getStoredClientAudio relies on this, as it ignores integers.
    storeSetting(document, uid.second, "volume", value != 0 ? nlohmann::json(value) : nlohmann::json());
  });
}

void VLBindingBrowserAudio::getClientVolumeModifier(uint64_t connection, uint16_t client, Callback<uint32_t, float> done) {
  const StoredClientAudio stored = getStoredClientAudio(connection, client);
  done(stored.error, stored.volume);
}

VLBindingBrowserAudio::StoredClientAudio VLBindingBrowserAudio::getStoredClientAudio(uint64_t connection,
                                                                                     uint16_t client) const {
  // The library is asked before the lock is taken, so m_modifiersLock is held only for the
  // document lookup.
  const auto uid = clientUid(connection, client);
  if (uid.first != 0) return {uid.first, 0, false};
  StoredClientAudio stored;
  std::lock_guard<std::mutex> lock(m_modifiersLock);
  if (!m_volumeModifiers.is_object()) return stored;
  const auto it = m_volumeModifiers.find(uid.second);
  if (it == m_volumeModifiers.end() || !it->is_object()) return stored;
  if (auto volume = it->find("volume"); volume != it->end() && volume->is_number_float()) stored.volume = volume->get<float>();
  if (auto mute = it->find("mute"); mute != it->end() && mute->is_boolean()) stored.mute = mute->get<bool>();
  return stored;
}

void VLBindingBrowserAudio::requestSetClientsMute(uint64_t connection, std::vector<uint16_t> clients, bool mute,
                                                  Callback<uint32_t> done) {
  if (clients.empty()) return done(kErrorInvalidParameter);
  const std::string returnCode = GenerateRandomString(kMuteReturnCodeLength);
  // Registered first: the library may complete the request before it returns.
  if (m_binding) {
    m_binding->getReturnCodeManager().add(answerError(done), returnCode, connection);
  }
  const uint32_t code = clientlib::setClientsMuted(connection, clients, mute, returnCode);
  if (code != 0) {
    // A request refused at once is answered through the entry registered above; `done` is called
    // directly only when there is no binding.
    if (m_binding) m_binding->getReturnCodeManager().complete(returnCode, code, std::string(), PropertyMap());
    else done(code);
    return;
  }
  // Without a binding no entry waits for the completion, so acceptance is the answer.
  if (!m_binding) done(0u);
  // A client whose identifier cannot be read keeps what it had; the others still get theirs.
  std::vector<std::string> uids;
  for (const uint16_t client : clients) {
    if (client == 0) continue;
    const auto uid = clientUid(connection, client);
    if (uid.first == 0) uids.push_back(uid.second);
  }
  // One change covers all clients and is made on acceptance, without waiting for the completion.
  // Unmuting removes the key, since an absent "mute" reads as false.
  changeVolumeModifiers([&](nlohmann::json& document) {
    for (const auto& uid : uids) storeSetting(document, uid, "mute", mute ? nlohmann::json(true) : nlohmann::json());
  });
}

void VLBindingBrowserAudio::applyStoredClientAudio(uint64_t connection, const std::vector<uint16_t>& clients) {
  // Keyed by client, so an id listed twice is muted or unmuted once.
  std::map<uint16_t, bool> storedMute;
  for (const uint16_t client : clients) {
    const StoredClientAudio stored = getStoredClientAudio(connection, client);
    if (stored.error != 0) continue;
    vl3client_setClientVolumeModifier(connection, client, stored.volume);
    storedMute.emplace(client, stored.mute);
  }
  std::vector<uint16_t> toMute, toUnmute;
  for (const auto& [client, mute] : storedMute) {
    int32_t muted = 0;
    // Only differences are requested: stored true with 0 in the library mutes, stored false with 1
    // unmutes, and equal states send nothing. A client whose state can't be read is left alone.
    if (vl3client_getClientVariableAsInt(connection, client, CLIENT_IS_MUTED, &muted) != 0) continue;
    if (mute && muted == 0) toMute.push_back(client);
    if (!mute && muted != 0) toUnmute.push_back(client);
  }
  // Sent with an empty return code, as no caller waits for these requests.
  if (!toMute.empty()) clientlib::setClientsMuted(connection, toMute, true, std::string());
  if (!toUnmute.empty()) clientlib::setClientsMuted(connection, toUnmute, false, std::string());
}

// ---- 3D ----

void VLBindingBrowserAudio::set3DListenerAttributes(uint64_t connection, PropertyMap position, PropertyMap forward,
                                                    PropertyMap up) {
  const auto p = vectorOf(position), f = vectorOf(forward), u = vectorOf(up);
  // All three vectors or no call: an empty `up` map leaves the listener as it was, whereas {"z":
  // 1} is enough for (0, 0, 1).
  if (p && f && u) vl3client_set3DListenerAttributes(connection, &*p, &*f, &*u);
}

void VLBindingBrowserAudio::set3DWaveAttributes(uint64_t connection, uint64_t handle, PropertyMap position) {
  if (const auto p = vectorOf(position)) vl3client_set3DWaveAttributes(connection, handle, &*p);
}

void VLBindingBrowserAudio::set3DSettings(uint64_t connection, double distanceFactor, double rolloffScale,
                                          Callback<uint32_t> done) {
  done(vl3client_set3DSettings(connection, static_cast<float>(distanceFactor), static_cast<float>(rolloffScale)));
}

void VLBindingBrowserAudio::set3DClientAttributes(uint64_t connection, uint16_t client, PropertyMap position) {
  // A map without a numeric x, y or z makes no call, so the client is not moved to the origin by
  // accident.
  if (const auto p = vectorOf(position)) vl3client_set3DClientAttributes(connection, client, &*p);
}

}  // namespace com::velmora::client::ui
