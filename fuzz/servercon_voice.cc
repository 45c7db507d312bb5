// Server-chosen voice and whisper packets handed to an established server connection handler with an open
// (recording) playback: any flags, codec byte, sender, length and trailing byte, while the user's mutes, the
// whisper allow list, the own output mute and the playback's shutdown change between packets. Nothing may crash,
// and whatever reaches the decoders must be a packet they can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/recording_audio.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_client_lib/tests/mock/recording_ui.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;
using namespace com::velmora::client_test;

namespace {

// Own client 5 in Lobby with 8 and 9; 7 in Talk.
const char* const kSetup[] = {
    "initserver aclid=5 pv=8 acn=me client_talk_power=50 virtualserver_version=3\\s[Build:\\s1573118010]",
    "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1 "
    "channel_needed_talk_power=10|cid=2 cpid=0 channel_name=Talk channel_flag_permanent=1 channel_order=1",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=me client_unique_identifier=me=",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=a client_unique_identifier=a= "
    "client_talk_power=20 client_input_hardware=1|clid=9 client_nickname=b client_unique_identifier=b=",
    "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=7 client_nickname=c client_unique_identifier=c= "
    "client_input_hardware=1",
    "channellistfinished",
};

void check(bool condition)
{
    if (!condition) std::abort();
}

struct Harness {
    Harness() {
        register_crypto_descriptors();
        record = std::make_shared<Transport_Record>();
        Server_Connection_Services services;
        services.transport = recording_transport_factory(record);
        services.audio = &audio;
        services.deviceRetrySleep = [](std::chrono::milliseconds) {};
        uint32_t result = 0;
        handler = std::make_unique<ServerConnectionHandler>(1, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                            result);
        server = VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        handler->startConnection(std::move(identity), 0, "127.0.0.1", 9987, "me", "", "", "", "hw", std::nullopt);
        static_cast<I_Handshake_Host&>(*handler).sendClientInit();
        for (const char* text : kSetup) {
            handler->receiveCommand(IncomingPacket::makeLocalCommand(text, 1, server), nullptr, 0, 0);
        }
        check(handler->getConnectStatus() == STATUS_CONNECTION_ESTABLISHED);
        audio.playback.idleAtFinish = false;
        audio.decoder.newSpurts = {7, 8, 9, 0, 77};
    }

    void openPlayback() {
        if (handler->openPlaybackDevice("PulseAudio", "speakers") != 0) std::abort();
    }

    RandomNumberVLPWrapper random;
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded;
    Recording_Audio audio;
    std::shared_ptr<Transport_Record> record;
    std::unique_ptr<ServerConnectionHandler> handler;
    VL_Endpoint_Both server;
};

}  // namespace

// Records: a control byte (bit 0 whisper, bits 1-3 the flags 0x10, 0x20, 0x40 of the type byte, bits 4-7 a change
// of the user's settings before the packet), a length byte, then that many payload bytes (voice id, sender,
// codec byte, the rest).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    harness.openPlayback();
    size_t at = 0;
    int packets = 0;
    while (at + 2 <= size && packets++ < 32) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* payload = data + at + 2;
        at += 2 + length;

        ServerConnectionHandler& handler = *harness.handler;
        const uint16_t someone = static_cast<uint16_t>(7 + (control >> 6));
        switch ((control >> 4) & 0x0F) {
        case 1: handler.addToWhisperAllowList(someone); break;
        case 2: handler.addToWhisperAllowList(0); break;
        case 3: handler.removeFromWhisperAllowList(0); break;
        case 4: handler.sendClientMute(true, 1, &someone, nullptr); break;
        case 5: handler.sendClientMute(false, 1, &someone, nullptr); break;
        case 6: handler.setClientSelfVariableAsInt(CLIENT_OUTPUT_MUTED, control & 1); break;
        case 7: handler.shutdownPlaybackGracefully(); break;
        case 8: harness.openPlayback(); break;
        case 9: handler.clientStoppedTalking(someone, control & 1); break;
        default: break;
        }

        std::string bytes(8, '\0');
        bytes += std::string("\x00\x01", 2);
        const uint8_t type = (control & 1) ? VOICE_WHISPER : VOICE;
        bytes += static_cast<char>(type | ((control & 0x0E) << 3));
        bytes.append(reinterpret_cast<const char*>(payload), length);
        auto packet = std::make_unique<IncomingPacket>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                       static_cast<uint32_t>(bytes.size()), 1, harness.server);
        packet->setState(PacketState::READABLE);
        if (type == VOICE_WHISPER) {
            handler.receiveWhisperVoice(std::move(packet), nullptr, 0, 0);
        } else {
            handler.receiveVoice(std::move(packet), nullptr, 0, 0);
        }
    }
    // Whatever reached the decoders is a voice packet with a readable header and no more data than it carried.
    for (const auto& voice : harness.audio.decoder.received()) {
        check(voice.type == VOICE || voice.type == VOICE_WHISPER);
        check(voice.codec <= 5);
        check(voice.params.accept == 0 || voice.params.accept == 1);
        check(voice.params.accept == 1 || voice.dataSize == 0);
    }
    harness.audio.decoder.voices.clear();
    harness.audio.journal.clear();
    harness.audio.playback.calls.clear();
    harness.record->clearSent();
    UI_Journal::instance().clear();
    return 0;
}
