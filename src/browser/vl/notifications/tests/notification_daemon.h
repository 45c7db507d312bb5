// A private session bus for the test program (dbus-daemon, started once, stopped by pid at the end) and the
// notification daemon of python3-dbusmock on it (one per test, with the "actions" capability unless the test
// names others, its calls in a log file), with the few bus calls the tests make: signals of the daemon, and waiting for its name.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "scoped_environment.h"

extern char** environ;

namespace notification_test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts argv with standard output and error in `out`; the pid, -1 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto args = velmora_test::exec_args(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// The bus of the whole program: libnotify keeps its connection for the life of the process.
class Session_Bus : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<velmora_test::Temp_Dir>();
    const auto out = m_dir->path() / "address";
    m_pid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:dir=" + m_dir->path().string(),
                   "--print-address=1"},
                  out);
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(wait_for([&] { return read_text(out).find('\n') != std::string::npos; })) << read_text(out);
    address = read_text(out);
    address.resize(address.find('\n'));
    velmora_test::set_environment_variable("DBUS_SESSION_BUS_ADDRESS", address);
  }
  void TearDown() override {
    // The process's shared connection would end the process when its bus goes.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
    stop(m_pid);
    m_dir.reset();
  }
  static inline std::string address;

 private:
  pid_t m_pid = -1;
  std::unique_ptr<velmora_test::Temp_Dir> m_dir;
};

// A connection of the test's own, for its questions and the daemon's signals.
inline GDBusConnection* test_connection() {
  static GDBusConnection* connection = [] {
    GError* error = nullptr;
    auto* c = g_dbus_connection_new_for_address_sync(
        Session_Bus::address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
  }();
  return connection;
}

inline bool name_has_owner(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(test_connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// libnotify's proxy learns of a new or vanished daemon from the bus's NameOwnerChanged, handed out on the
// default main context. The bus sent it before it answers a later call on the same connection, so after a
// round trip on the process's shared connection running what is pending hands it to the proxy.
inline void sync_shared_connection() {
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(shared, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(shared);
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

class Notification_Daemon {
 public:
  static constexpr char kName[] = "org.freedesktop.Notifications";

  // `capabilities`: what the daemon announces (space-separated).
  explicit Notification_Daemon(const std::string& capabilities = "body actions") {
    m_pid = spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", "-p",
                   R"({"capabilities": ")" + capabilities + R"("})", "-l", (m_dir.path() / "calls").string()},
                  m_dir.path() / "out");
    EXPECT_GT(m_pid, 0);
    EXPECT_TRUE(wait_for([] { return name_has_owner(kName); })) << read_text(m_dir.path() / "out");
    sync_shared_connection();
  }
  ~Notification_Daemon() { stop_now(); }
  void stop_now() {
    if (m_pid <= 0) return;
    stop(m_pid);
    wait_for([] { return !name_has_owner(kName); });
    sync_shared_connection();
  }

  // The calls the daemon saw, one line each without the time ("Notify "Velmora" 0 ...").
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(m_dir.path() / "calls"));
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.find(' ');
      lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
  }
  std::vector<std::string> calls_of(const std::string& method) const {
    std::vector<std::string> out;
    for (auto& line : calls()) {
      if (line.rfind(method + " ", 0) == 0 || line == method) out.push_back(line);
    }
    return out;
  }
  // As if the user clicked notification `daemon_id` (the daemon numbers them from 1).
  void click(uint32_t daemon_id) { emit("ActionInvoked", "us", g_variant_new("(us)", daemon_id, "default")); }
  // As if it expired (reason 1) or was dismissed (2).
  void close(uint32_t daemon_id, uint32_t reason = 2) {
    emit("NotificationClosed", "uu", g_variant_new("(uu)", daemon_id, reason));
  }

 private:
  void emit(const char* signal, const char* signature, GVariant* args) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
    GVariantIter iter;
    g_variant_iter_init(&iter, args);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      g_variant_builder_add(&list, "v", child);
      g_variant_unref(child);
    }
    g_variant_ref_sink(args);
    g_variant_unref(args);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        test_connection(), kName, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", signal, signature, &list), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }

  velmora_test::Temp_Dir m_dir;
  pid_t m_pid = -1;
};

}  // namespace notification_test
