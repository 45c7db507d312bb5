// Audio, file transfer and screen-share stand-ins for server connection handler tests: they record the calls
// the handler makes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::client_test {

class Recording_Playback : public audio::I_Playback {
public:
    uint32_t setPrioritySpeakerDimmModificator(uint64_t connectionId, float value) override {
        dimmCalls.push_back(value);
        return 0;
    }
    void removeClient(uint64_t, uint16_t clientId) override { calls.push_back("remove " + std::to_string(clientId)); }
    void setPrioritySpeaker(uint64_t, uint16_t clientId, bool value) override {
        calls.push_back("prioritySpeaker " + std::to_string(clientId) + " " + std::to_string(value));
    }
    std::vector<float> dimmCalls;
    std::vector<std::string> calls;
};

class Recording_Decode_Manager : public audio::I_Decode_Manager {
public:
    void stop_connection_playback(uint64_t connectionId) override { stopped.push_back(connectionId); }
    void reset_client_decoder(uint64_t, uint16_t clientId, int32_t flag) override {
        resets.push_back(std::to_string(clientId) + " " + std::to_string(flag));
    }
    bool is_client_talking(uint64_t, uint16_t clientId) override { return talking.count(clientId) != 0; }
    std::vector<uint64_t> stopped;
    std::vector<std::string> resets;
    std::set<uint16_t> talking;
};

// Answers what the test sets and records every input it was asked about.
class Recording_Voice_Activation_Gate : public audio::I_Voice_Activation_Gate {
public:
    bool isInputDeactivated(bool clientInputDeactivated) override {
        inputs.push_back(clientInputDeactivated);
        return deactivated;
    }
    bool deactivated = false;
    std::vector<bool> inputs;
};

class Recording_Audio : public audio::I_Audio {
public:
    void applyPlaybackSetting(const std::string& name, audio::I_Connection_Audio&) override { applied.push_back(name); }
    audio::I_Voice_Activation_Gate* voiceActivationGate() override { return gate; }
    std::vector<std::string> applied;
    audio::I_Voice_Activation_Gate* gate = nullptr;
};

class Recording_File_Manager : public clientlib::I_File_Manager {
public:
    void registerServerConnection(uint64_t id) override { registered.push_back(id); }
    void unregisterServerConnection(uint64_t id) override { unregistered.push_back(id); }
    uint32_t get_server_statistics(uint64_t id, int64_t nowNs, commonlib::Transfer_Rate_Statistics& out) override {
        statisticsQueries.push_back(id);
        out = statisticsError == 0 ? statistics : commonlib::Transfer_Rate_Statistics{};
        return statisticsError;
    }
    clientlib::Transfer_Stop_Info on_start_upload(uint16_t transferId, uint64_t seekOffset, uint16_t remoteTransferId,
                                                  const std::string& key, const std::string& address,
                                                  uint32_t port) override {
        transfers.push_back("upload " + std::to_string(transferId) + " " + std::to_string(seekOffset) + " " +
                            std::to_string(remoteTransferId) + " " + key + " " + address + " " + std::to_string(port));
        return startAnswer;
    }
    clientlib::Transfer_Stop_Info on_start_download(uint16_t transferId, uint64_t size, uint16_t remoteTransferId,
                                                    const std::string& key, const std::string& address,
                                                    uint32_t port) override {
        transfers.push_back("download " + std::to_string(transferId) + " " + std::to_string(size) + " " +
                            std::to_string(remoteTransferId) + " " + key + " " + address + " " + std::to_string(port));
        return startAnswer;
    }
    uint32_t on_transfer_status(uint16_t transferId, uint64_t size, uint32_t status) override {
        transfers.push_back("status " + std::to_string(transferId) + " " + std::to_string(size) + " " +
                            std::to_string(status));
        return statusAnswer;
    }
    uint32_t fail_transfer(uint16_t transferId, bool deleteFile, uint32_t code) override {
        transfers.push_back("fail " + std::to_string(transferId) + " " + std::to_string(deleteFile) + " " +
                            std::to_string(code));
        return 0;
    }
    std::vector<uint64_t> registered;
    std::vector<uint64_t> unregistered;
    std::vector<uint64_t> statisticsQueries;
    commonlib::Transfer_Rate_Statistics statistics;  // what get_server_statistics answers
    uint32_t statisticsError = 0;
    // Every transfer call as "upload|download id offset/size serverId key address port", "status id size
    // status" or "fail id delete code".
    std::vector<std::string> transfers;
    clientlib::Transfer_Stop_Info startAnswer;  // what the start notifications answer
    uint32_t statusAnswer = 0;
};

class Recording_Screenshare : public video::I_Screenshare_Manager {
public:
    void forgetServerConnection(uint64_t id) override { forgotten.push_back(id); }
    std::vector<uint64_t> forgotten;
};

}  // namespace com::velmora::client_test
