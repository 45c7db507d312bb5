// A frame that keeps every process message sent through it (any thread), for tests of the senders.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cef/browser.h"

namespace velmora_binding_test {

namespace cef = com::velmora::cef;

// Records target, thread and message of each send in three parallel vectors under one mutex, so
// index i describes the same send in all of them. Tests read copies through the getters.
class Recording_Frame final : public cef::Frame {
 public:
  // The constructor is private, so a frame made here is owned by a Ref_Ptr from the start.
  static cef::Ref_Ptr<Recording_Frame> create(std::string url = "vlui://client_ui/index.html") {
    return cef::Ref_Ptr<Recording_Frame>(new Recording_Frame(std::move(url)));
  }

  // Constantly true, so HeldLinks::listening counts this frame until its entry is erased or
  // replaced.
  bool is_valid() const override { return true; }
  bool is_main() const override { return true; }
  std::string identifier() const override { return "recording"; }
  std::string url() const override { return m_url; }
  cef::Ref_Ptr<cef::Browser> browser() const override { return nullptr; }
  // Keeps the passed message itself, not a copy.
  void send_process_message(cef::Process_Id target, cef::Ref_Ptr<cef::Process_Message> message) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targets.push_back(target);
    m_threads.push_back(std::this_thread::get_id());
    m_sent.push_back(std::move(message));
  }
  cef::Ref_Ptr<cef::URL_Request> create_url_request(cef::Ref_Ptr<cef::Request>, cef::Ref_Ptr<cef::URL_Request_Client>) override {
    return nullptr;
  }
  void send_descriptor(const std::string&, int) override {}

  // Copies the references, not the messages. A send between this call and targets() or threads()
  // can make their lengths differ, so compare them once the senders are done.
  std::vector<cef::Ref_Ptr<cef::Process_Message>> sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  std::vector<cef::Process_Id> targets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
  }
  // The thread of each send.
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }
  // Empties all three under one lock, which keeps their indexes aligned for later sends.
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
    m_targets.clear();
    m_threads.clear();
  }

 private:
  explicit Recording_Frame(std::string url) : m_url(std::move(url)) {}
  const std::string m_url;
  mutable std::mutex m_mutex;
  std::vector<cef::Process_Id> m_targets;
  std::vector<std::thread::id> m_threads;
  std::vector<cef::Ref_Ptr<cef::Process_Message>> m_sent;
};

}  // namespace velmora_binding_test
