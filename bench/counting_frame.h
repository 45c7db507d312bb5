// A frame that counts the process messages sent through it and keeps none: the cheapest receiver of a
// page's answers and events, for benchmarks of their senders.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "cef/browser.h"
#include "cef/process_message.h"

class Counting_Frame final : public com::velmora::cef::Frame {
 public:
  bool is_valid() const override { return true; }
  bool is_main() const override { return true; }
  std::string identifier() const override { return "counting"; }
  std::string url() const override { return "vlui://client_ui/index.html"; }
  com::velmora::cef::Ref_Ptr<com::velmora::cef::Browser> browser() const override { return nullptr; }
  void send_process_message(com::velmora::cef::Process_Id,
                            com::velmora::cef::Ref_Ptr<com::velmora::cef::Process_Message> m) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    if (onSent) onSent(*m);
    benchmark::DoNotOptimize(m.get());
  }
  com::velmora::cef::Ref_Ptr<com::velmora::cef::URL_Request> create_url_request(
      com::velmora::cef::Ref_Ptr<com::velmora::cef::Request>,
      com::velmora::cef::Ref_Ptr<com::velmora::cef::URL_Request_Client>) override {
    return nullptr;
  }
  void send_descriptor(const std::string&, int) override {}
  std::atomic<int64_t> sent{0};
  // Called with each message, on the sender's thread, when set (before the first message).
  std::function<void(const com::velmora::cef::Process_Message&)> onSent;
};
