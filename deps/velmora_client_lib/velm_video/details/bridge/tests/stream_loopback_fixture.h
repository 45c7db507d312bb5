// The library with the real stream commands and video event handler, against the test voice server's stream
// side: the own client 2 and one other client in the Lobby.
#pragma once

#include <gtest/gtest.h>

#include "velmora_client_lib/tests/interface_messages_fixture.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"

namespace com::velmora::client_test {

class Stream_Loopback_Fixture : public Interface_Messages_Test {
protected:
    // `screenshare` (may be empty: none) makes the library's screen-share manager.
    void start_library(
        std::function<std::shared_ptr<video::I_Screenshare_Manager>(video::Signalling_Sender)> screenshare = {})
    {
        trust_test_root();
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.streamCommands = std::make_shared<video::Stream_Commands>();
        neighbours.streamCommandHandler = video::video_event_handler_factory();
        neighbours.screenshareFactory = std::move(screenshare);
        ASSERT_EQ(clientlib::init_client_lib(&ui, &uiRare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
    }

    // The server with `streams` as its stream side's config and client `other` beside the own client 2.
    static velmora_test::Voice_Server_Process::Options streams_server(const nlohmann::json& streams, int other,
                                                                      const std::string& nickname)
    {
        auto options = accepting_server_options({
            {"after_initserver",
             nlohmann::json::array(
                 {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
                  "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                  "client_unique_identifier=me=",
                  "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=" + std::to_string(other) +
                      " client_nickname=" + nickname + " client_unique_identifier=" + nickname + "=",
                  "channellistfinished"})},
        });
        options.config["streams"] = streams;
        return options;
    }

    // Connects a new connection to `server`; its id.
    uint64_t connect(velmora_test::Voice_Server_Process& server)
    {
        uint64_t id = 0;
        EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
        connect_to_test_server(*handler(id), random, server.port());
        return id;
    }

    // Switches the connection's stream information on.
    static uint32_t subscribe(uint64_t id)
    {
        return post(R"({"cmd":"setStreamInfoSubscribe","payload":{"connectionId":)" + std::to_string(id) +
                    R"(,"subscribe":true}})");
    }

    RandomNumberVLPWrapper random;
};

}  // namespace com::velmora::client_test
