// A connection as the audio layer sees it that does nothing: connection id and status as given, no voice sent,
// every call answered with success. Tests and benchmarks override the few calls they watch.
#pragma once

#include <cstdint>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace velmora_test {

class Quiet_Connection_Audio : public com::velmora::audio::I_Connection_Audio {
public:
    explicit Quiet_Connection_Audio(uint64_t id = 1) : m_id(id) {}

    uint64_t getServerConnectionHandlerID() const override { return m_id; }
    com::velmora::audio::Transmit_State getTransmitState(bool) override { return {}; }
    void onCaptureDeviceClosed() override {}
    uint32_t setClientSelfVariableAsInt(size_t, int32_t) override { return 0; }
    uint32_t pausePlayback() override { return 0; }
    uint32_t resumePlayback() override { return 0; }
    uint32_t flushClientSelfUpdates(const char*) override { return 0; }
    uint32_t activateCaptureDevice() override { return 0; }
    uint32_t sendVoice(uint32_t, const uint8_t*, int32_t) override { return 0; }
    void setOwnTalkStatus(uint32_t) override {}
    com::velmora::audio::Vector_3D get3DClientPosition(uint16_t) override { return {}; }
    void clientStoppedTalking(uint16_t, bool) override {}
    int32_t getConnectStatus() const override { return 4; }
    bool completePlaybackShutdown() override { return false; }
    int64_t getPlaybackCloseRequestTime() override { return 0; }

private:
    uint64_t m_id;
};

}  // namespace velmora_test
