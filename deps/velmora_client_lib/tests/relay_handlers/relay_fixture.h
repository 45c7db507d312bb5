// Test tooling for the relay handlers: the handlers over a recording host, the channel tree of the model
// handlers' examples behind it, the host's tables recording into the UI journal, and commands fed as the server
// would send them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_client_lib/tests/mock/recording_audio.h"
#include "velmora_client_lib/tests/mock/recording_relay_host.h"
#include "velmora_client_lib/tests/mock/recording_relay_ui.h"
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"

namespace com::velmora::client_test {

class Relay_Test : public velmora_test::Model_Handlers_Test {
protected:
    void SetUp() override {
        UI_Journal::instance().clear();
        record_relay_entries(ui, rare);
        relayHost.tree = [this] { return handlers.chanClients(); };
        relayHost.files = &files;
    }

    // Runs the relay handler of the command word that `text` begins with, as the connection's table would.
    uint32_t relay(const std::string& text) {
        ParameterParser parser;
        parser.parse(text);
        const std::string word = text.substr(0, text.find(' '));
        for (const auto& entry : Server_Relay_Handlers::commandTable()) {
            if (word == entry.first) return (relayHandlers.*entry.second)(parser);
        }
        ADD_FAILURE() << "no relay handler for " << word;
        return 0xffffffff;
    }

    // The journal as "Entry arg|arg|..." lines, then cleared.
    std::vector<std::string> takeJournal() {
        std::vector<std::string> out;
        for (const UI_Call& call : UI_Journal::instance().calls()) {
            std::string line = call.entry;
            for (size_t k = 0; k < call.args.size(); ++k) line += (k ? "|" : " ") + call.args[k];
            out.push_back(line);
        }
        UI_Journal::instance().clear();
        return out;
    }

    // One command and what it must give: the handler's answer and the host's calls in order.
    struct Case {
        std::string text;
        uint32_t answer;
        std::vector<std::string> calls;
    };
    void runCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(relay(c.text), c.answer);
            EXPECT_EQ(takeJournal(), c.calls);
        }
    }

    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    Recording_File_Manager files;
    Recording_Relay_Host relayHost;
    Server_Relay_Handlers relayHandlers{relayHost, &ui, &rare};
};

}  // namespace com::velmora::client_test
