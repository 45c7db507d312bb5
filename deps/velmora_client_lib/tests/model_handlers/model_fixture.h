// Test tooling for the model handlers: a hand-driven clock, the handlers over a recording host, commands fed as
// the server would send them, a log sink, and a structural snapshot of the tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recording_log_sink.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/tests/mock/recording_model_host.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace velmora_test {

using namespace com::velmora;

class Hand_Clock final : public Model_Clock {
public:
    uint64_t nowNs() const override { return m_nowMs * 1000000u; }
    void setMs(uint64_t ms) { m_nowMs = ms; }

private:
    uint64_t m_nowMs = 1000000;  // 1000 s after the clock's origin
};

// The channel list of the examples: Lobby (1, default) and Talk (2) at the top, Quiet (3) below Talk.
inline const char* const kChannelList =
    "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
    "|cid=2 cpid=0 channel_name=Talk channel_flag_permanent=1 channel_order=1"
    "|cid=3 cpid=2 channel_name=Quiet channel_flag_permanent=1 channel_codec=4 channel_codec_quality=6";

class Model_Handlers_Test : public ::testing::Test {
protected:
    Hand_Clock clock;
    Recording_Model_Host host;
    Server_Model_Handlers handlers{host, host, clock};
    Recording_Sink logSink;

    // Runs the handler of the command word that `text` begins with, as the connection's table would.
    uint32_t run(const std::string& text) {
        ParameterParser parser;
        parser.parse(text);
        const std::string word = text.substr(0, text.find(' '));
        for (const auto& [name, handler] : Server_Model_Handlers::commandTable()) {
            if (word == name) return (handlers.*handler)(parser);
        }
        ADD_FAILURE() << "no handler for " << word;
        return 0xffffffff;
    }

    // Channel list, the own client (1) in Lobby, client 5 ("Bob") in Talk, list finished; calls cleared.
    void establish() {
        ASSERT_EQ(run(kChannelList), 0u);
        ASSERT_EQ(run("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=1 client_nickname=Myself "
                      "client_unique_identifier=me="),
                  0u);
        ASSERT_EQ(run("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_nickname=Bob "
                      "client_unique_identifier=bob= client_talk_power=30 client_input_hardware=1"),
                  0u);
        ASSERT_EQ(run("channellistfinished"), 0u);
        ASSERT_EQ(host.status.load(), STATUS_CONNECTION_ESTABLISHED);
        host.calls.clear();
        logSink.entries.clear();
    }

    ChanClients& tree() {
        ChanClients* t = handlers.chanClients();
        EXPECT_NE(t, nullptr);
        return *t;
    }

    // True when a log line's message contains `text`.
    bool logged(const std::string& text) const {
        for (const auto& e : logSink.entries) {
            if (e.message.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The tree as text: each channel in display order with its parent, name and clients, one per line.
    std::string snapshot() {
        ChanClients* t = handlers.chanClients();
        if (t == nullptr) return "<no tree>";
        std::vector<ChannelID> ids;
        t->getTopChannelIDList(ids);
        std::ostringstream out;
        for (ChannelID cid : ids) {
            Channel* c = t->getChannel(cid).get();
            out << cid << "<" << c->getParentChannelID() << " " << c->getVariableAsString(CHANNEL_NAME) << " [";
            for (uint16_t clid : c->getChannelClientIDs()) {
                out << " " << clid << ":" << t->find_client(clid).get()->getVariableAsString(CLIENT_NICKNAME);
            }
            out << " ]\n";
        }
        return out.str();
    }
};

}  // namespace velmora_test
