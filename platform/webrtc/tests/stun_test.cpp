// STUN through coturn's turnserver on 127.0.0.1 (STUN only, a free port, stopped by pid): the layer asks the
// first "stun:" server of its configuration, and the server's log shows the binding requests.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "webrtc/mock/peer_pair.h"
#include "test_tools.h"
#include "tool_server_process.h"

namespace {

using namespace std::chrono_literals;

class StunServer {
public:
    StunServer() : port_(velmora_test::free_port(true)) {
        log_ = dir_.path() / "turn.log";
        const std::vector<std::string> argv{"turnserver", "-n", "--stun-only", "-L", "127.0.0.1", "-p", std::to_string(port_),
                                            "--log-file", log_.string(), "--simple-log", "-V", "--no-cli", "--no-tls", "--no-dtls",
                                            "--pidfile", (dir_.path() / "pid").string(), "--no-software-attribute"};
        auto args = velmora_test::exec_args(argv);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~StunServer() {
        if (pid_ > 0) velmora_test::stop_child(pid_);
    }
    std::string Log() const {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool WaitForLog(const std::string& text, std::chrono::seconds bound = 30s) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    uint16_t port() const { return port_; }

private:
    velmora_test::Temp_Dir dir_;
    std::filesystem::path log_;
    uint16_t port_;
    pid_t pid_ = -1;
};

TEST(Stun, TheConfiguredServerGetsTheBindingRequests) {
    StunServer server;
    ASSERT_TRUE(server.WaitForLog("UDP listener opened on")) << server.Log();
    webrtc::test::PeerPair pair("stun:127.0.0.1:" + std::to_string(server.port()));
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pair.a.pc->AddTransceiver(webrtc::MediaType::VIDEO, init).ok());
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.a.observer.WaitForState(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
    EXPECT_TRUE(server.WaitForLog("handle_turn_binding")) << server.Log();
}

}  // namespace
