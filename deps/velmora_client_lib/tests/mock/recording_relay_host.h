// A server connection stand-in for the relay handlers: status, lock and tree come from the test, commands sent
// are recorded, request data for the account side is recorded and taken (or refused).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "velmora_client_lib/src/connect_status.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora::client_test {

class Recording_Relay_Host : public I_Relay_Host {
public:
    uint64_t id = 7;
    std::atomic<int32_t> status{STATUS_CONNECTION_ESTABLISHED};
    std::recursive_mutex mutex;
    std::function<ChanClients*()> tree = [] { return nullptr; };
    clientlib::I_File_Manager* files = nullptr;
    std::string serverAddress = "192.0.2.7";
    bool takesRequests = true;

    std::vector<std::string> sent;         // command texts, " return_code=<code>" appended when one was given
    std::vector<std::string> requestData;  // what went to the account side
    clientlib::Json_Return_Code_Manager waiting;

    uint64_t handlerID() const override { return id; }
    int32_t connectStatus() const override { return status.load(); }
    std::recursive_mutex& handlerMutex() override { return mutex; }
    ChanClients* chanClients() override { return tree(); }
    clientlib::I_File_Manager* fileManager() override { return files; }
    std::string serverAddressText() override { return serverAddress; }
    uint32_t sendCommand(const CommandBuilder& command, const char* returnCode) override {
        sent.push_back(command.toString() + (returnCode ? std::string(" return_code=") + returnCode : std::string()));
        return 0;
    }
    clientlib::Json_Return_Code_Manager& returnCodeManager() override { return waiting; }
    bool requestUserSubscriptionInfo(const std::string& data) override {
        requestData.push_back(data);
        return takesRequests;
    }
};

}  // namespace com::velmora::client_test
