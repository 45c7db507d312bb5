// A recording event sink for tests: implements every sink operation of Events by writing it down, and can also
// write down every handler call as the forwarders made it before passing it on to Events' own handler. Each
// record is one JSON value, so tests compare whole calls; remote-app texts are kept in the JSON text form the
// concrete sink sends. Installation is once per process: tests share the instance of installedRecordingEvents.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice_bridge/events.h"

namespace com::velmora::client::ui::clientlib::testing {

// The JSON form of one argument as a handler or sink operation received it.
inline nlohmann::json recordedValue(std::string_view text) { return std::string(text); }
inline nlohmann::json recordedValue(const std::string& text) { return text; }
inline nlohmann::json recordedValue(bool value) { return value; }
inline nlohmann::json recordedValue(const PropertyMap& map) { return nlohmann::json(map); }
inline nlohmann::json recordedValue(const std::optional<PropertyMap>& map) {
  return map ? nlohmann::json(*map) : nlohmann::json("no invoker");
}
inline nlohmann::json recordedValue(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return {{"bytes", hex}};
}
inline nlohmann::json recordedValue(const std::vector<vl_homebase_entry_t>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries) out.push_back({e.clientDatabaseId, e.since});
  return out;
}
inline nlohmann::json recordedValue(const std::vector<vl_effective_permission_t>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries) out.push_back({e.permissionId, e.value});
  return out;
}
template <class T>
nlohmann::json recordedValue(const std::vector<T>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}
// Pointers pass through unread: their addresses tell whether the forwarder passed them on unchanged.
template <class T>
nlohmann::json recordedValue(T* pointer) {
  return {{"pointer", reinterpret_cast<uintptr_t>(pointer)}};
}
template <class T>
  requires std::is_arithmetic_v<T>
nlohmann::json recordedValue(T number) {
  return number;
}

// What a tapped handler answers: Events' own answer, except a shared buffer the test chose.
template <class Result>
struct TappedResult {
  template <class Handle>
  static Result answer(std::atomic<void*>&, Handle&& handle) {
    return handle();
  }
};
template <>
struct TappedResult<void*> {
  template <class Handle>
  static void* answer(std::atomic<void*>& chosen, Handle&& handle) {
    void* buffer = chosen.load();
    return buffer ? buffer : handle();
  }
};

class Recording_Events : public Events {
 public:
  using json = nlohmann::json;

  Recording_Events() = default;
  // Out of line (recording_events.cpp), so the class's table of operations and its hundred recording handlers
  // are compiled once, not in every test source that includes this header.
  ~Recording_Events() override;

  // The gate: while closed, every handler must drop its events.
  std::atomic<bool> windowsGone{false};
  // While set, every handler call is written down ({"handler": name, "args": [...]}) before Events handles it.
  std::atomic<bool> tapHandlers{false};
  // isTextMessageFiltered's answer.
  std::atomic<bool> filterTextMessages{false};
  // When not null, what the tapped shared-buffer request answers in place of Events' own answer.
  std::atomic<void*> sharedBufferAnswer{nullptr};
  // While set, every sink operation throws std::runtime_error("sink failed") after writing itself down.
  std::atomic<bool> sinkThrows{false};

  ConnectionStore connections;
  ReturnCodeManager returnCodes;

  // Every record so far, in order: {"sink": operation, "args": [...]} for sink operations, {"handler": ...} for
  // tapped handler calls. dispatchEvent's record is {"sink": "dispatchEvent", "event": name, "payload": ...}.
  std::vector<json> records() const {
    std::lock_guard lock(m_lock);
    return m_records;
  }
  // The remote-app texts of the events dispatched so far: {"payload": ..., "type": name}, compact, keys sorted.
  std::vector<std::string> remoteAppTexts() const {
    std::lock_guard lock(m_lock);
    return m_texts;
  }
  // Forgets every record and text.
  void clear() {
    std::lock_guard lock(m_lock);
    m_records.clear();
    m_texts.clear();
  }
  // Waits until `done(records())` holds, at most `limit`; answers whether it held.
  bool waitFor(const std::function<bool(const std::vector<json>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, limit, [&] { return done(m_records); });
  }
  // The events dispatched so far, as {"event", "payload"}.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& r : records()) {
      if (r.value("sink", "") == "dispatchEvent") out.push_back({{"event", r["event"]}, {"payload", r["payload"]}});
    }
    return out;
  }

  // ---- Sink operations ----
  void dispatchEvent(std::string_view eventName, const PropertyMap& payload) override {
    json text = {{"type", std::string(eventName)}, {"payload", payload}};
    json record = {{"sink", "dispatchEvent"}, {"event", std::string(eventName)}, {"payload", payload}};
    add(std::move(record), text.dump());
  }
  void onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t moveKind, uint64_t oldChannelId,
                          uint64_t newChannelId, int32_t visibility, std::string_view message,
                          const std::optional<PropertyMap>& invoker, uint64_t time) override {
    sink("onClientMoveCommon", connectionId, clientId, static_cast<int32_t>(moveKind), oldChannelId, newChannelId,
         visibility, message, invoker, time);
  }
  void dispatchMessage(const json& message) override { add({{"sink", "dispatchMessage"}, {"args", {message}}}); }
  void onConnectStatusChanged(uint64_t connectionId, int32_t newStatus, uint32_t error) override {
    sink("onConnectStatusChanged", connectionId, newStatus, error);
  }
  bool isTextMessageFiltered(uint64_t connectionId, uint16_t targetMode, uint16_t targetId, uint16_t senderId,
                             std::string_view senderName, std::string_view senderUniqueIdentifier,
                             std::string_view message) override {
    sink("isTextMessageFiltered", connectionId, targetMode, targetId, senderId, senderName, senderUniqueIdentifier,
         message);
    return filterTextMessages.load();
  }
  void notifyOwnTalkStatus(uint64_t connectionId, int32_t status, bool isWhisper, uint16_t clientId) override {
    sink("notifyOwnTalkStatus", connectionId, status, isWhisper, clientId);
  }
  void onChannelsSubscribed(uint64_t connectionId, const std::vector<std::string>& channelIds,
                            const std::vector<uint16_t>& movedClientIds) override {
    sink("onChannelsSubscribed", connectionId, channelIds, movedClientIds);
  }
  void onPlaybackDeviceClosed(uint64_t connectionId) override { sink("onPlaybackDeviceClosed", connectionId); }
  // The audio path is only counted (tests of allocations call it).
  void fillPlaybackSamples(uint64_t, int16_t*, int32_t, int32_t, const uint32_t*, uint32_t*) override {
    ++audioCalls;
  }
  void mixPlaybackSamples(uint64_t, int16_t*, int32_t, int32_t, int32_t*) override { ++audioCalls; }
  void onAuthTokenMessage(uint64_t connectionId, std::string_view token) override {
    sink("onAuthTokenMessage", connectionId, token);
  }
  void forwardChatText(uint64_t connectionId, std::string_view text) override {
    sink("forwardChatText", connectionId, text);
  }
  void forwardClientSelfProperty(uint64_t connectionId, int32_t propertyId, std::string_view oldValue,
                                 std::string_view newValue) override {
    sink("forwardClientSelfProperty", connectionId, propertyId, oldValue, newValue);
  }
  void storeGroupPermissionLists(uint64_t connectionId, const std::string& permissionText,
                                 const std::vector<int32_t>& groupEndIds) override {
    sink("storeGroupPermissionLists", connectionId, permissionText, groupEndIds);
  }
  std::atomic<int> audioCalls{0};

  // ---- Handlers, tapped ----
#define VL_TAPPED_EVENT_OPERATION(result, name, params, args)                                      \
  result name params override {                                                                    \
    if (tapHandlers.load()) handler(#name, VL_TAP_UNWRAP args);                                   \
    return TappedResult<result>::answer(sharedBufferAnswer, [&]() -> result { return Events::name args; }); \
  }
#define VL_TAP_UNWRAP(...) __VA_ARGS__
  VL_CORE_EVENT_OPERATIONS(VL_TAPPED_EVENT_OPERATION)
  VL_EXTENDED_EVENT_OPERATIONS(VL_TAPPED_EVENT_OPERATION)
#undef VL_TAPPED_EVENT_OPERATION
#undef VL_TAP_UNWRAP

 private:
  template <class... Args>
  void sink(const char* operation, const Args&... args) {
    add({{"sink", operation}, {"args", json::array({recordedValue(args)...})}});
  }
  template <class... Args>
  void handler(const char* name, const Args&... args) {
    add({{"handler", name}, {"args", json::array({recordedValue(args)...})}});
  }
  void add(json record, std::string text = {}) {
    const bool isSink = record.contains("sink");
    {
      std::lock_guard lock(m_lock);
      m_records.push_back(std::move(record));
      if (!text.empty()) m_texts.push_back(std::move(text));
    }
    m_changed.notify_all();
    if (isSink && sinkThrows.load()) throw std::runtime_error("sink failed");
  }

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<json> m_records;
  std::vector<std::string> m_texts;
};

// The process's one recording sink, installed (with its own store and return-code manager; no video session
// subscribers) on first use, and the tables that installation filled.
inline Recording_Events& installedRecordingEvents() {
  static Recording_Events* events = [] {
    auto* created = new Recording_Events();  // outlives the library, which may call it until the process ends
    return created;
  }();
  return *events;
}
inline const CallbackRecord& installedCallbackRecord() {
  static const CallbackRecord record = [] {
    Recording_Events& events = installedRecordingEvents();
    return events.install([&events] { return events.windowsGone.load(); },
                          [&events]() -> ConnectionStore& { return events.connections; },
                          [&events]() -> ReturnCodeManager& { return events.returnCodes; }, {});
  }();
  return record;
}

}  // namespace com::velmora::client::ui::clientlib::testing
