// The Windows bodies behind the shell's monitor factories. The cross-built tree has no application log, so
// the monitors' lines go to the voice library's log.
#include "browser/vl/shell/system_monitors.h"

#include "velmlog/src/lib/log.h"
#include "windows/desktop/network_monitor.h"
#include "windows/desktop/power_monitor.h"

namespace com::velmora::network_monitor {

namespace {

void log_line(Monitor_Level level, const std::string& line) {
  logging::logMessage(line, level == Monitor_Level::error ? logging::LogLevel_ERROR : logging::LogLevel_INFO,
                      "Monitor", 0);
}

}  // namespace

std::unique_ptr<Network_Monitor> create_network_monitor(boost::asio::io_context& io) {
  return std::make_unique<Network_Monitor_Windows>(io, log_line);
}

std::unique_ptr<Power_Monitor> create_power_monitor(boost::asio::io_context&, const std::wstring& window_title,
                                                    const std::wstring& window_class) {
  return std::make_unique<Power_Monitor_Windows>(window_title, window_class, log_line);
}

}  // namespace com::velmora::network_monitor
