// The program's start-up and the single-instance hand-over in processes of their own, for tests that need
// a second process, their own environment or a stand-in beside the executable:
//   program_probe handover-listen <segment>      listens; prints "listening", then "got <hex>" per text;
//                                                ends when standard input closes
//   program_probe handover-send <segment> <hex>  prints "sent 1" or "sent 0"
//                                                (a <segment> of "profile:<folder>": the user's own for the
//                                                profile of that configuration folder, SegmentName(<folder>))
//   program_probe profile-hold <folder> <file>   holds the profile of the folder (ProfileLock); prints "held 1"
//                                                or "held 0", then lets go once <file> exists (60 s at most)
//   program_probe <program arguments...>         program_main on the fake engine; PROBE_RECORD names a
//                                                file for one JSON line of what the running client saw,
//                                                then the client closes its windows. PROBE_ENGINE=none
//                                                installs no engine, =handover makes the engine report a
//                                                running instance. PROBE_LOCKS=refused makes every flock
//                                                fail with ENOLCK, as a file system without locks does.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "renderer/client_app_renderer.h"
#include "shell/main_context.h"
#include "shell/program_main.h"
#include "shell/root_window_manager.h"
#include "shell/single_instance.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace cef = com::velmora::cef;

namespace {

constexpr char kProfilePrefix[] = "profile:";

std::string SegmentOf(const std::string& argument) {
  if (argument.rfind(kProfilePrefix, 0) != 0) return argument;
  return connect_ipc::SegmentName(argument.substr(std::strlen(kProfilePrefix)));
}

int Listen(const std::string& segment) {
  connect_ipc::IPC_Server_Shmem server(SegmentOf(segment), [](std::string text) {
    std::cout << "got " << velmora_test::to_hex(text) << std::endl;
  });
  for (int i = 0; i < 1000 && !server.Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::cout << (server.Listening() ? "listening" : "not listening") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int Send(const std::string& segment, const std::string& hex) {
  connect_ipc::IPC_Client_Shmem client(SegmentOf(segment));
  std::cout << "sent " << client.send(velmora_test::from_hex(hex)) << std::endl;
  return 0;
}

int HoldProfile(const std::string& folder, const std::string& release) {
  ProfileLock lock(folder);
  std::cout << "held " << lock.Held() << std::endl;
  for (int i = 0; i < 3000 && !std::filesystem::exists(release); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The kernel answers every flock of this process with ENOLCK, as a home on a network file system without its
// lock service does; the program's own calls meet the refusal as they would there.
bool RefuseLocks() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::shared_ptr<cef::fake::Fake_Engine> g_engine;

void Record() {
  const char* path = std::getenv("PROBE_RECORD");
  if (!path) return;
  nlohmann::json record;
  auto command_line = cef::Command_Line::global();
  record["argv"] = command_line ? command_line->argv() : std::vector<std::string>();
  for (const char* name : {"LC_ALL", "LANGUAGE"}) {
    const char* value = std::getenv(name);
    record[name] = value ? nlohmann::json(value) : nlohmann::json();
  }
  record["windows"] = g_engine ? g_engine->windows().size() : 0;
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  record["sigpipe_ignored"] = pipe_action.sa_handler == SIG_IGN;
  std::ofstream(path, std::ios::app) << record.dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // As from a shell: the test tools that start this probe ignore SIGPIPE, and their children inherit that.
  signal(SIGPIPE, SIG_DFL);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "handover-listen" && argc == 3) return Listen(argv[2]);
  if (mode == "handover-send" && argc == 4) return Send(argv[2], argv[3]);
  if (mode == "profile-hold" && argc == 4) return HoldProfile(argv[2], argv[3]);
  const char* locks = std::getenv("PROBE_LOCKS");
  if (locks && std::string(locks) == "refused" && !RefuseLocks()) {
    std::cerr << "the probe could not refuse its locks\n";
    return 125;
  }

  ProgramParts parts;
  std::string engine = std::getenv("PROBE_ENGINE") ? std::getenv("PROBE_ENGINE") : "";
  parts.install_engine = [engine] {
    if (engine == "none") return;
    cef::fake::Fake_Config config;
    config.hand_over_to_running_instance = engine == "handover";
    g_engine = cef::fake::Fake_Engine::install(config);
  };
  parts.renderer_app = [] { return cef::Ref_Ptr<cef::App>(cef::make_ref<ClientAppRenderer>()); };
  parts.on_running = [] {
    // The first window exists now; the client is looked at and then ends as after a click on close.
    Record();
    MainContext::Get()->GetRootWindowManager()->CloseAllWindows(false);
  };
  int code = program_main(argc, argv, parts);
  cef::set_engine(nullptr);
  g_engine.reset();
  return code;
}
