#include "shell/desktop_integration.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "shell/directories.h"
#include "shell/utilities.h"

extern char** environ;

namespace com::velmora::client::ui {
namespace {

constexpr int kIconSizes[] = {256, 128, 48};
constexpr char kIconName[] = "velmora-client";

// Runs the tool (found through PATH) with its arguments and waits for it; the outcome is not looked at.
void run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const ChildSpawnAttributes attributes;
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The first whitespace-delimited word of the file, or none when it cannot be read.
std::optional<std::string> first_word(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string word;
  in >> word;
  return word;
}

bool registration_current(const std::filesystem::path& version_file) {
  std::error_code ec;
  if (!std::filesystem::exists(version_file, ec)) return false;
  auto word = first_word(version_file);
  if (!word) return false;
  auto version = ParseNonNegativeInt(*word);
  return version && *version >= kDesktopFileVersion;
}

}  // namespace

std::optional<std::string> DesktopExecValue(const std::string& executable_path) {
  static constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  bool quote = false;
  for (unsigned char c : executable_path) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (kReserved.find(static_cast<char>(c)) != std::string_view::npos) quote = true;
  }
  std::string argument;
  if (quote) argument += '"';
  for (char c : executable_path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  if (quote) argument += '"';
  // The key's value is a string of the file format, where a backslash is itself escaped.
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

void RegisterDesktopIntegration(const std::filesystem::path& config_directory, const std::string& program_path) {
  namespace fs = std::filesystem;
  try {
    fs::path executable = fs::canonical(fs::absolute(program_path));
    fs::path executable_directory = executable.parent_path();
    fs::path product_directory = fs::canonical(config_directory.parent_path());
    fs::path version_file = product_directory / kDesktopFileVersionName;
    fs::path entry = executable_directory / kDesktopEntryName;
    auto exec = DesktopExecValue(executable.string());
    if (!exec) throw std::runtime_error("program path cannot be written in a desktop entry");

    // Several processes of the client start at once; they rewrite the entry one after the other.
    VelmoraFolderLock lock(product_directory);
    bool current = registration_current(version_file);
    std::error_code ec;
    bool present = fs::exists(fs::symlink_status(entry, ec));
    if (current && present) return;
    if (present) run_tool({"xdg-desktop-menu", "uninstall", entry.string()});

    // The entry lies beside the executable, so every user and profile folder that starts this installation
    // writes the same file, and the lock above does not cover the others. It is replaced in one step: a start
    // elsewhere never finds it missing or half written while its own menu install copies it.
    fs::path written = entry;
    static std::atomic<unsigned> writes{0};
    written += ".new-" + std::to_string(getpid()) + "-" + std::to_string(writes++);
    {
      std::ofstream out(written, std::ios::binary | std::ios::trunc);
      if (out) {
        out << "[Desktop Entry]\n"
            << "Version=1.0\n"
            << "Type=Application\n"
            << "StartupNotify=false\n"
            << "Exec=" << *exec << " %u\n"
            << "Name=Velmora\n"
            << "Icon=velmora-client\n"
            << "Comment=Velmora Voice Communication Client\n"
            << "Categories=AudioVideo;Audio;Chat;Network;\n"
            << "StartupWMClass=Velmora\n"
            << "MimeType=x-scheme-handler/vl3server;x-scheme-handler/velmora;\n";
        out.close();
      }
      if (!out) {
        // Nothing can be written here: an outdated entry does not stay behind as if it were current.
        fs::remove(written, ec);
        if (present) fs::remove(entry);
        return;
      }
    }
    fs::rename(written, entry, ec);
    if (ec) {
      fs::remove(written);
      throw fs::filesystem_error("desktop entry", entry, ec);
    }
    for (int size : kIconSizes) {
      fs::path icon = executable_directory / ("logo-" + std::to_string(size) + ".png");
      run_tool({"xdg-icon-resource", "install", "--size", std::to_string(size), icon.string(), kIconName});
    }
    run_tool({"xdg-desktop-menu", "install", entry.string()});
    std::ofstream version(version_file, std::ios::trunc);
    if (version) version << kDesktopFileVersion << "\n";
  } catch (...) {
    std::fputs("Failed to register xdg desktop integration\n", stdout);
    std::fflush(stdout);
  }
}

}  // namespace com::velmora::client::ui
