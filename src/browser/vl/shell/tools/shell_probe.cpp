// Runs one shell service in a process of its own, for tests that need their own environment, clock,
// network namespace or display:
//   shell_probe dirs [--with-logger] [switches]   prints name=path lines of the per-user directories
//   shell_probe log <logs folder> <seconds>        writes "before", waits that long by the clock, "after"
//   shell_probe hwaddr                             prints the hardware address
//   shell_probe screen                             prints "width height" of the default screen
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/machine_queries.h"

using namespace com::velmora::client::ui;

namespace {

int PrintDirectories(int argc, char** argv) {
  auto command_line = com::velmora::cef::Command_Line::create();
  command_line->init_from_argv(argc, argv);
  if (command_line->has_switch("with-logger")) {
    // A stand-in for the application log that writes its lines to standard error.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr, true);
    auto logger = std::make_shared<spdlog::logger>(kAppLoggerName, sink);
    logger->set_pattern("%l: %v");
    spdlog::register_logger(logger);
  }
  try {
    std::cout << "profile_length=" << GetProfileName(*command_line).size() << "\n";
    std::cout << "cache_root=" << GetCacheRoot().string() << "\n";
    std::cout << "cache=" << GetCacheDirectory(*command_line).string() << "\n";
    std::cout << "logs=" << GetLogsDirectory(*command_line).string() << "\n";
    std::cout << "user_data=" << GetUserDataDirectory(*command_line).string() << "\n";
    std::cout << "config=" << GetConfigDirectory(*command_line).string() << "\n";
    std::cout << "downloads=" << GetDownloadsDirectory().string() << "\n";
    std::cout << "executable=" << GetExecutableDirectory().string() << "\n";
    std::cout << "working=" << GetWorkingDirectory().string() << "\n";
  } catch (const std::exception& error) {
    std::cout << "error=" << error.what() << "\n";
    return 2;
  }
  return 0;
}

int WriteAcrossRotation(const std::string& folder, int seconds) {
  auto logger = SetUpAppLog(kBrowserLogFileName, folder);
  const auto start = std::chrono::system_clock::now();
  logger->warn("before");
  // Waits by the (possibly faked and sped-up) wall clock, which is what the rotation follows.
  while (std::chrono::system_clock::now() < start + std::chrono::seconds(seconds))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  logger->warn("after");
  logger->flush();
  EndAppLogWorker();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "dirs") return PrintDirectories(argc - 1, argv + 1);
  if (command == "log" && argc == 4) return WriteAcrossRotation(argv[2], std::stoi(argv[3]));
  if (command == "hwaddr") {
    std::cout << GetHardwareAddress() << "\n";
    return 0;
  }
  if (command == "screen") {
    const auto [width, height] = GetDefaultScreenSize();
    std::cout << width << " " << height << "\n";
    return 0;
  }
  std::fprintf(stderr, "usage: shell_probe dirs|log|hwaddr|screen ...\n");
  return 64;
}
