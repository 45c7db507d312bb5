// The client domain of the page's API, one part of the binding object: client properties and connection
// statistics (cached or asked of the server), the own client's variables set in one map (the user tag stamped
// with the account's identifier token, the description sent as an edit, an optional flush), kicks, bans, talk
// power, chat typing reports, avatars (a local cache of the clients' ones, the own one checked and uploaded,
// removals), the screen-share source list and messages posted to the library's dispatcher. Every request that
// waits for the server is registered under a return code tagged with its connection before it is sent, so each
// callback is answered exactly once, also when the connection goes. The domain also keeps the video layer's
// permission to use the downloaded H.264 codec in step with the preference "video.openh264_support", and its
// streams' STUN hosts with "video.stun_hosts".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "binding/vl_api_binding_base.h"
#include "shell/pref_registry.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowserClient : public VLBindingBaseClient<VLBindingBrowserClient> {
 public:
  static constexpr char kOpenH264Pref[] = "video.openh264_support";
  // Comma-separated STUN hosts, "host" or "host:port" (3478 without a port), asked in this order; empty: none.
  static constexpr char kStunHostsPref[] = "video.stun_hosts";
  static constexpr char kDefaultStunHosts[] = "stun1.velmora.com,stun2.velmora.com";

  // Tells the video layer each preference's value when it changes (for the H.264 permission a value of another
  // kind counts as true; STUN hosts that are no text are logged and the default hosts used); a load of the
  // preference file, and every other name, changes nothing.
  class PrefObserver : public PrefRegistry::Observer {
   public:
    explicit PrefObserver(PrefRegistry& registry) : m_registry(registry) {}
    void OnPrefChanged(const std::string& name) override;
    void OnPrefsLoaded(bool loaded) override;
    // Reads the preference and hands it to the video layer; nothing when it is not registered. The library's
    // answer (1 without a screen-share manager) is not looked at.
    void applyOpenH264Support();
    // The same for the STUN hosts; the library logs and leaves out entries it cannot use.
    void applyStunHosts();

   private:
    PrefRegistry& m_registry;
  };

  // `core` is the binding object this domain is part of.
  explicit VLBindingBrowserClient(VLBindingBrowser* core);
  // The registry's observer list was cleared by the binding object before its members went.
  ~VLBindingBrowserClient() override;

  // Makes the preference observer, applies the preferences once and adds the observer to the binding's
  // registry. Once, after the registry exists and the voice library was started.
  void initialize();

  // ---- queries and connection information (client_queries.cpp) ----
  // (0, the client's property map) at once; an unknown client or a connection without an own client gives an
  // empty map.
  void getClientInfo(uint64_t connectionId, uint16_t clientId, Callback<uint32_t, PropertyMap> done) override;
  // The server's answer to "clientgetvariables" (512 at once for a client the library does not hold); the
  // values arrive as client events.
  void requestClientProperties(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) override;
  // The server's answer to "clientgetnamefromuid"; the name arrives as the event "clientNamefromUID".
  void requestClientNamefromUID(uint64_t connectionId, std::string uniqueIdentifier, Callback<uint32_t> done) override;
  // The server's answer to "getconnectioninfo" with the figures the library holds then (an empty map on an
  // error).
  void requestConnectionInfo(uint64_t connectionId, uint16_t clientId, Callback<uint32_t, PropertyMap> done) override;
  // (0, the figures the library holds now) at once.
  void getConnectionInfo(uint64_t connectionId, uint16_t clientId, Callback<uint32_t, PropertyMap> done) override;
  // Forgets the cached figures: 0, or 512 when none were cached.
  void cleanupConnectionInfo(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) override;

  // ---- own client (client_self.cpp) ----
  // Answers one map of a code per key (and "description", "flush" for the edit and the flush when tried).
  void setClientSelfVariables(uint64_t connectionId, PropertyMap variables, bool flush,
                              Callback<PropertyMap> done) override;
  // The server's answer to the "clientupdate" of the recorded changes; 3 at once when none are recorded.
  void flushClientSelfUpdates(uint64_t connectionId, Callback<uint32_t> done) override;

  // ---- avatars (client_avatars.cpp) ----
  // (0, the copy's path below the cache folder) when the cached copy's MD5 is the client's avatar flag, else
  // (the download's code, that path); a failure before a transfer starts answers its code with "". On servers
  // whose avatars lie on the HTTPS file service or the object store: 1796.
  void requestAvatar(uint64_t connectionId, uint16_t clientId, Callback<uint32_t, std::string> done) override;
  // Removes the avatar of the client with that unique identifier from the server's files ("/avatar_" for the
  // own one, "/avatar_" and the identifier for another); the server's code.
  void deleteServerAvatar(uint64_t connectionId, std::string uniqueIdentifier, Callback<uint32_t> done) override;
  // Checks the picture against the server's byte limit and 320 x 320 pixels (a still one too large is shrunk and
  // sent as PNG), uploads it as "/avatar_", keeps a copy in the cache and publishes its MD5 as the own avatar
  // flag: (0, the copy's absolute path, "" when it could not be written), or (the code, "").
  void setServerAvatar(uint64_t connectionId, std::string filePath, Callback<uint32_t, std::string> done) override;

  // ---- moderation (client_moderation.cpp) ----
  // The ids up to the first 0 are kicked with one command; the server's answer.
  void kickFromServer(uint64_t connectionId, std::vector<uint16_t> clientIds, std::string reason,
                      Callback<uint32_t> done) override;
  void kickFromChannel(uint64_t connectionId, std::vector<uint16_t> clientIds, std::string reason,
                       Callback<uint32_t> done) override;
  // Bans every visible client with the identifier (one command each, one return code), or the identifier
  // itself when none is visible; (the first answer's code, whether visible clients were banned). A duration
  // that is no whole unsigned number answers (1540, false) unsent; a client list that cannot be read answers
  // the read's code with false.
  void banClient(uint64_t connectionId, std::string uniqueIdentifier, std::string reason, std::string duration,
                 Callback<uint32_t, bool> done) override;
  void requestClientSetIsTalker(uint64_t connectionId, uint16_t clientId, bool isTalker,
                                Callback<uint32_t> done) override;
  void requestIsTalker(uint64_t connectionId, bool request, std::string message, Callback<uint32_t> done) override;
  void chatComposing(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) override;
  void chatClosed(uint64_t connectionId, std::string uniqueIdentifier, uint16_t clientId,
                  Callback<uint32_t> done) override;

  // ---- screen sharing (client_screenshare.cpp; none of these takes a connection) ----
  // (0, the library's message with the four flags under "payload"), or (the library's refusal, {}).
  void getScreenshareSupport(Callback<uint32_t, PropertyMap> done) override;
  // Holds the page's callback as the binding's one source subscription, which gets (0, update) per capture
  // pass; a refusal, or 1796 while another is held, is answered once and the callback dropped.
  void subscribeAvailableSourcesWithScreenshots(PersistentCallback<uint32_t, PropertyMap> callback) override;
  // Drops the held subscription (the page's function goes) and answers the library's code (1 when none).
  void unsubscribeAvailableSourcesWithScreenshots(Callback<uint32_t> done) override;
  // An interval beyond 2^31 - 1 ms is passed as 2^31 - 1.
  void setAvailableSourcesWithScreenshotsOptions(uint32_t intervalMs, int32_t maxWidth, int32_t maxHeight,
                                                 bool lossless, double quality, Callback<uint32_t> done) override;
  void setSubscribedScreenshotWhitelist(bool screensEnabled, std::vector<int64_t> screenIds, bool windowsEnabled,
                                        std::vector<int64_t> windowIds, Callback<uint32_t> done) override;

  // ---- posted messages (client_post_message.cpp) ----
  // The command's reply map; an empty map when the library refuses the message (the code does not reach the
  // page) or the message's connection goes first.
  void postMessage(PropertyMap message, Callback<PropertyMap> done) override;

 private:
  // A request answered with the code of the server's reply (or of the refused send).
  void sendForCode(uint64_t connectionId, Callback<uint32_t> done, const std::function<uint32_t(const char*)>& send);
  // The stages of setClientSelfVariables after the token: set, description edit, flush.
  void setSelfVariables(uint64_t connectionId, PropertyMap variables, bool flush, Callback<PropertyMap> done);
  void editDescription(uint64_t connectionId, std::string description, PropertyMap results, bool flush,
                       Callback<PropertyMap> done);
  void flushSelf(uint64_t connectionId, PropertyMap results, bool flush, Callback<PropertyMap> done);

  VLBindingBrowser* const m_core;
  std::unique_ptr<PrefObserver> m_prefObserver;
};

}  // namespace com::velmora::client::ui
