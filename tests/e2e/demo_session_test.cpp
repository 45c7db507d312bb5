// scripts/demo_session.sh, which scripts/run.sh starts for the demo's programs, run from a person's desktop (a
// session bus of its own with the person's keyring on it, one that logs every call): the demo's programs get a
// bus and a keyring of their own, the person's keyring hears nothing of them, and the end of the demo's session
// takes its bus and keyring along.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "file_bytes.h"
#include "test_tools.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A secret-tool call on the bus `bus`.
velmora_test::Process_Result secret_tool(const std::string& bus, std::vector<std::string> args,
                                         const std::string& input = {}) {
  args.insert(args.begin(), {"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "secret-tool"});
  return velmora_test::run_process(args, input, std::chrono::seconds(30));
}

TEST(Demo_Session, TheDemosProgramsHaveABusAndAKeyringOfTheirOwn) {
  velmora_test::Desktop_Session person(velmora_test::Desktop_Session::Options{false, false, true});
  auto keyring = person.start({VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/prompting_secret_service.py"});
  ASSERT_TRUE(wait_until([&] { return keyring->out().find("ready") != std::string::npos; }, std::chrono::seconds(60)))
      << keyring->err();
  person.spare(keyring->pid());
  ASSERT_EQ(secret_tool(person.bus_address(), {"store", "--label=mine", "name", "mine"}, "the person's\n").exit_code, 0);
  const std::string heard = keyring->out();

  velmora_test::Temp_Dir run;
  const fs::path folder = run.path() / "session";
  auto session = person.start({"bash", std::string(VELMORA_SOURCE_DIR) + "/scripts/demo_session.sh", folder.string()});
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "bus"); }, std::chrono::seconds(60)))
      << session->err();
  std::string bus = velmora_test::read_file(folder / "bus");
  bus = bus.substr(0, bus.find('\n'));
  ASSERT_FALSE(bus.empty());
  EXPECT_NE(bus, person.bus_address());

  // What a demo program keeps goes to the demo's keyring, which is made in the session's folder.
  const auto stored = secret_tool(bus, {"store", "--label=demo", "name", "demo"}, "the demo's");
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(secret_tool(bus, {"lookup", "name", "demo"}).out, "the demo's");
  EXPECT_NE(secret_tool(bus, {"lookup", "name", "mine"}).exit_code, 0) << "the person's item is not there";
  EXPECT_TRUE(fs::exists(folder / "data" / "keyrings")) << session->err();
  EXPECT_FALSE(fs::exists(person.home() / ".local" / "share" / "keyrings"));
  EXPECT_EQ(keyring->out(), heard) << "the person's keyring heard of the demo";

  ASSERT_EQ(kill(session->pid(), SIGTERM), 0);
  EXPECT_EQ(session->wait(std::chrono::seconds(30)), 0) << session->err();
  const auto after = velmora_test::run_process({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "dbus-send", "--session",
                                                "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                                "org.freedesktop.DBus.ListNames"},
                                               "", std::chrono::seconds(10));
  EXPECT_NE(after.exit_code, 0) << "the demo's bus is gone";
  EXPECT_EQ(person.stop_strays(), std::vector<std::string>{}) << "the demo's session left nothing behind";
}

// A gdbus call on the bus `bus`; its output.
velmora_test::Process_Result gdbus(const std::string& bus, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "gdbus"});
  return velmora_test::run_process(args, {}, std::chrono::seconds(30));
}

const std::vector<std::string> kNotify = {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                                          "/org/freedesktop/Notifications", "--method",
                                          "org.freedesktop.Notifications.Notify", "velmora", "0", "",
                                          "Bob pokes you", "wake up", "[]", "{}", "5000"};

// The demo session started for the desktop `person`, once its bus answers; its address in `bus`.
std::unique_ptr<velmora_test::Desktop_Session::Program> demo_session(velmora_test::Desktop_Session& person,
                                                                     const fs::path& folder, std::string& bus,
                                                                     const std::vector<std::string>& environment = {}) {
  auto session = person.start({"bash", std::string(VELMORA_SOURCE_DIR) + "/scripts/demo_session.sh", folder.string()},
                              environment);
  EXPECT_TRUE(wait_until([&] { return fs::exists(folder / "bus"); }, std::chrono::seconds(60))) << session->err();
  bus = velmora_test::read_file(folder / "bus");
  bus = bus.substr(0, bus.find('\n'));
  return session;
}

// The demo's programs, on their own bus, show their notifications on the person's desktop: each call reaches the
// notification service of the person's bus and its answer comes back, and so do its signals about them.
TEST(Demo_Session, TheDemosNotificationsReachThePersonsNotificationService) {
  velmora_test::Desktop_Session person(velmora_test::Desktop_Session::Options{false, false, true});
  velmora_test::Temp_Dir run;
  const fs::path log = run.path() / "notifications.log";
  auto daemon = person.start({VELMORA_PYTHON, "-m", "dbusmock", "--session", "--template", "notification_daemon", "-l",
                              log.string()});
  ASSERT_TRUE(wait_until([&] {
    return gdbus(person.bus_address(), {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                        "org.freedesktop.Notifications"}).out.find("true") != std::string::npos;
  }, std::chrono::seconds(60))) << daemon->err();
  person.spare(daemon->pid());
  std::string bus;
  auto session = demo_session(person, run.path() / "session", bus);
  ASSERT_FALSE(bus.empty());
  ASSERT_NE(bus, person.bus_address());

  auto signals = person.start({"gdbus", "monitor", "--session", "--dest", "org.freedesktop.Notifications"},
                              {"DBUS_SESSION_BUS_ADDRESS=" + bus});
  const auto notified = gdbus(bus, kNotify);
  EXPECT_EQ(notified.exit_code, 0) << notified.err;
  EXPECT_EQ(notified.out, "(uint32 1,)\n");
  EXPECT_TRUE(wait_until([&] {
    return velmora_test::read_file(log).find("Notify \"velmora\" 0 \"\" \"Bob pokes you\" \"wake up\"") != std::string::npos;
  }, std::chrono::seconds(30))) << velmora_test::read_file(log);
  // The person's service closes it: the demo's program hears so on its own bus.
  const auto closed = gdbus(bus, {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                                  "/org/freedesktop/Notifications", "--method",
                                  "org.freedesktop.Notifications.CloseNotification", "1"});
  EXPECT_EQ(closed.exit_code, 0) << closed.err;
  EXPECT_TRUE(wait_until([&] { return signals->out().find("NotificationClosed (uint32 1,") != std::string::npos; },
                         std::chrono::seconds(30))) << signals->out() << signals->err();

  ASSERT_EQ(kill(session->pid(), SIGTERM), 0);
  EXPECT_EQ(session->wait(std::chrono::seconds(30)), 0) << session->err();
  kill(signals->pid(), SIGTERM);
  signals->wait(std::chrono::seconds(10));
  EXPECT_EQ(person.stop_strays(), std::vector<std::string>{}) << "the demo's session left nothing behind";
}

// A person without a session bus (the private X server of a run without a display): a notification daemon shows
// the demo's notifications on the display.
TEST(Demo_Session, WithoutThePersonsBusANotificationDaemonShowsThemOnTheDisplay) {
  velmora_test::Desktop_Session person(velmora_test::Desktop_Session::Options{true, true, false});
  velmora_test::Temp_Dir run;
  std::string bus;
  auto session = demo_session(person, run.path() / "session", bus, {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="});
  ASSERT_FALSE(bus.empty()) << session->err();
  const auto notified = gdbus(bus, kNotify);
  EXPECT_EQ(notified.exit_code, 0) << notified.err;
  EXPECT_NE(notified.out.find("(uint32 "), std::string::npos) << notified.out;
  ASSERT_EQ(kill(session->pid(), SIGTERM), 0);
  EXPECT_EQ(session->wait(std::chrono::seconds(30)), 0) << session->err();
  EXPECT_EQ(person.stop_strays(), std::vector<std::string>{}) << "the demo's session left nothing behind";
}

}  // namespace
