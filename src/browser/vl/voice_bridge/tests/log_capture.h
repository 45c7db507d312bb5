// Captures the application log's lines while it lives: the default logger is replaced by one that keeps
// "<level> <message>" lines (the level spelled as spdlog does: "error", "debug", ...), then restored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace com::velmora::client::ui::clientlib::testing {

class Log_Capture {
 public:
  Log_Capture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)), m_previous(spdlog::default_logger()) {
    m_sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~Log_Capture() { spdlog::set_default_logger(m_previous); }
  Log_Capture(const Log_Capture&) = delete;
  Log_Capture& operator=(const Log_Capture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out = m_sink->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
  std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace com::velmora::client::ui::clientlib::testing
