// The pipe library's named-pipe channel under Wine, through the cross-built scenario host: a message's bytes on
// the pipe equal those the Linux channel puts on its socket, 1,000 messages each way between two processes (the
// server's sent before its client connected), a peer that dies mid-message or sends a broken frame, and one
// that ends while the server's large write is under way.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "desktop_wine_fixture.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"
#include "test_tools.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Wine_Program;

class PipeChannelWine : public velmora_test::Desktop_Host_Test {
protected:
    PipeChannelWine() : Desktop_Host_Test("ipc_test_host.exe") {}

    static std::string value(Wine_Program& p, const std::string& tag)
    {
        for (const auto& line : p.lines())
            if (line.rfind(tag + "\t", 0) == 0) return line.substr(tag.size() + 1);
        return "<missing>";
    }
    // A server scenario running until its pipe's name is known.
    std::unique_ptr<Wine_Program> serve(const std::vector<std::string>& args, std::string& name)
    {
        auto server = std::make_unique<Wine_Program>(host_path(), args);
        EXPECT_TRUE(server->wait_for_line("name\t", 120s)) << server->output() << server->errors();
        name = value(*server, "name");
        return server;
    }
};

class Ignore final : public com::velmora::ipc::MessagePipe::Delegate {
    void OnMessage(const uint8_t*, size_t) override {}
    void OnChannelError(com::velmora::ipc::Channel::Error) override {}
};

TEST_F(PipeChannelWine, AMessageIsFramedAsOnLinux)
{
    Wine_Program windows(host_path(), {"frame", "hotkeys", "F12 down"});
    ASSERT_EQ(windows.finish(120s), 0) << windows.output() << windows.errors();

    namespace ipc = com::velmora::ipc;
    ipc::StartIOThread();
    auto pair = ipc::CreateSocketPair();
    const int reader = pair.second.get();
    auto controller = ipc::PipeController::Create(std::move(pair.first));
    Ignore ignore;
    auto pipe = ipc::MessagePipe::Create(controller, "hotkeys", &ignore);
    pipe->Send("F12 down", 8);
    std::string bytes;
    while (bytes.size() < 6 + 8 + 8) {
        pollfd p{reader, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        char chunk[64];
        const ssize_t n = read(reader, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        bytes.append(chunk, static_cast<size_t>(n));
    }
    pipe->Close();
    EXPECT_EQ(value(windows, "frame"), velmora_test::to_hex(bytes));
}

TEST_F(PipeChannelWine, AThousandMessagesEachWayBetweenTwoProcesses)
{
    std::string name;
    auto server = serve({"serve", "1000"}, name);
    ASSERT_EQ(value(*server, "server-end"), "1");
    ASSERT_EQ(name.rfind("\\\\.\\pipe\\vlipc.", 0), 0u) << name;
    Wine_Program client(host_path(), {"connect", name, "1000"});
    ASSERT_EQ(client.finish(120s), 0) << client.output() << client.errors();
    ASSERT_EQ(server->finish(120s), 0) << server->output() << server->errors();
    EXPECT_EQ(value(client, "client-end"), "1");
    // The server's thousand went out before the client was there: they waited for it, in order.
    EXPECT_EQ(value(client, "received"), "1000");
    EXPECT_EQ(value(client, "in-order"), "1");
    EXPECT_EQ(value(*server, "received"), "1000");
    EXPECT_EQ(value(*server, "in-order"), "1");
    EXPECT_EQ(value(*server, "error"), "<missing>");
}

TEST_F(PipeChannelWine, APeerThatDiesMidMessageOrBreaksTheFramingEndsTheChannel)
{
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"64000000060000000000", "0"},  // a 100-byte message of which 10 bytes came, then the peer ended
        {"0300000006000000", "2"},      // a whole size below the header's
        {"0800000009000000", "2"},      // a header larger than the whole message
    };
    for (const auto& c : cases) {
        std::string name;
        auto server = serve({"serve-until-error"}, name);
        Wine_Program peer(host_path(), {"raw", name, c.bytes});
        EXPECT_EQ(peer.finish(120s), 0) << peer.output() << peer.errors();
        ASSERT_EQ(server->finish(120s), 0) << server->output() << server->errors();
        EXPECT_EQ(value(*server, "error"), c.error) << c.bytes;
    }
}

// A message far larger than the pipe holds is written in many pieces; the reader takes a few thousand bytes
// and ends. The channel fails once with the pipe error, and a message sent after that is dropped without
// another report or a hang.
TEST_F(PipeChannelWine, APeerThatEndsDuringALargeWriteFailsTheChannelOnce)
{
    std::string name;
    auto server = serve({"serve-large-write", std::to_string(4 << 20)}, name);
    Wine_Program peer(host_path(), {"read-and-end", name, "10000"});
    EXPECT_EQ(peer.finish(120s), 0) << peer.output() << peer.errors();
    EXPECT_EQ(value(peer, "read"), "10000");
    ASSERT_EQ(server->finish(120s), 0) << server->output() << server->errors();
    EXPECT_EQ(value(*server, "error"), "0");
    EXPECT_EQ(value(*server, "errors"), "1");
}

}  // namespace

namespace {

// ShutDown's cancel does not wait for the operations under way: a read that completed just before it still
// has its completion in the port, here behind other work. The channel stays until that completion has come
// through, then goes (the host overwrites freed memory, so a completion handed to a freed channel ends it).
TEST_F(PipeChannelWine, AChannelOutlivesTheCompletionsOfItsOperations)
{
    Wine_Program late(host_path(), {"late-completion"});
    ASSERT_EQ(late.finish(120s), 0) << late.output() << late.errors();
    EXPECT_EQ(value(late, "received"), "1");
    EXPECT_EQ(value(late, "drained"), "1");
    EXPECT_EQ(value(late, "released"), "1") << late.output();
}

}  // namespace
