// The browser side of the API shell's echo mode: members bound under real method names of the page's API
// through MessageBinding, as the client binds its domains. Each echoes what the binding converted, or
// answers in a way a test can follow: one holds its Callback until told, one calls its PersistentCallback
// five times, two answer or send a thousand times from the UI thread and from a worker, and one takes the
// page's reports. Everything is entered on the UI thread (answers may leave from a worker).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "binding/callback.h"
#include "binding/message_binding.h"
#include "shell/variant_type.h"

namespace velmora_api_shell {

namespace cef = com::velmora::cef;
namespace ui = com::velmora::client::ui;

class Echo_Members {
 public:
  // What the page reported: the check's name, whether it held, and a detail.
  using Report = std::function<void(const std::string& check, bool ok, const std::string& detail)>;

  explicit Echo_Members(Report report) : m_report(std::move(report)) {}

  // Binds the members into the map under their method names.
  void bind(ui::MethodMap& map);
  // Runs the binding of a "VLClient.<method>" message from the frame; false when no member has the name.
  bool invoke(ui::MethodMap& map, const cef::Ref_Ptr<cef::Frame>& frame, const cef::Ref_Ptr<cef::Process_Message>& message);

  // The callback held by requestSendChannelTextMsg, answered now (0, "late"); false when none is held.
  bool answer_held();
  bool holding() const { return m_held.has_value(); }
  // Every callback id the members were given, in arrival order.
  const std::vector<int32_t>& callback_ids() const { return m_ids; }

  // ---- the members ----
  // The page's report channel: {check, ok, detail}.
  void argumentTests(ui::PropertyMap report);
  // Echo of the converted values as the event ["echo", method, raw entry kinds, values...]; the answer
  // (0, text).
  void requestSendPrivateTextMsg(uint64_t connection, std::string text, uint16_t client, bool poke,
                                 ui::Callback<uint32_t, std::string> done);
  void setClientVolumeModifier(uint64_t connection, uint16_t client, double value, bool persist);
  void setAvailableSourcesWithScreenshotsOptions(uint32_t a, int32_t b, int32_t c, bool d, double e,
                                                 ui::Callback<uint32_t> done);
  void setPreference(std::string name, ui::VariantType value);
  // Answers with {from, to} as the binding converted them.
  void getChatMessages(std::string a, std::string b, std::string c, int64_t from, int64_t to,
                       ui::Callback<ui::PropertyMap> done);
  // Answers with the map as converted.
  void postMessage(ui::PropertyMap message, ui::Callback<ui::PropertyMap> done);
  // Echoes the list's size; answers true.
  void prerequestContactAvatars(std::vector<std::string> ids, ui::Callback<bool> done);
  // Holds its callback until answer_held().
  void requestSendChannelTextMsg(uint64_t connection, std::string channel, std::string text,
                                 ui::Callback<uint32_t, std::string> done);
  // Calls the persistent callback five times with (i, {n: i}), then lets it go.
  void subscribeAvailableSourcesWithScreenshots(ui::PersistentCallback<uint32_t, ui::PropertyMap> sources);
  // A thousand calls (n from 0 to 999): once all are in, the even ones are answered from the UI thread,
  // the odd ones from a worker, each thread in call order, with "<thread>:<sequence>"; calls with n % 4
  // below 2 are delivered at once, the others held for the page's pump.
  void getErrorMessage(uint32_t n, ui::Callback<std::string> done);
  // Sends a thousand events ["tick", 0, i] from the UI thread and a thousand ["tick", 1, i] from a
  // worker, then answers 0.
  void startPowerDbMeter(ui::Callback<uint32_t> done);
  // Answers (0, 3000000000, "velmora") at once.
  void getClientLibVersion(ui::Callback<uint32_t, uint64_t, std::string> done);

 private:
  void echo(const std::string& method, cef::Ref_Ptr<cef::List_Value> values);
  void note(int32_t id) { m_ids.push_back(id); }

  Report m_report;
  // The frame and raw arguments of the message being invoked.
  cef::Ref_Ptr<cef::Frame> m_frame;
  cef::Ref_Ptr<cef::List_Value> m_raw;
  std::optional<ui::Callback<uint32_t, std::string>> m_held;
  std::vector<ui::Callback<std::string>> m_burst;
  std::vector<int32_t> m_ids;
};

}  // namespace velmora_api_shell
