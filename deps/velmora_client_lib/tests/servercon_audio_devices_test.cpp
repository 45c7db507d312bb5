// The connection's sound devices through the audio seam: opening with retries while a device is busy, closing at
// once or after the playback drained, activating the capture with the echo canceller's pairing, pausing, key
// presses, the hardware flags the server hears, and the order in which the handler takes its devices down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model_handlers/model_fixture.h"
#include "servercon_fixture.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

using std::chrono::milliseconds;

// The fakes behind the audio seam write locks, device calls, capture, playback and preprocessor
// calls into one journal, so a test can compare their order across objects. What the server hears
// is read from the transport's record instead, and what the host hears from UI_Journal.
class Audio_Devices_Test : public Server_Connection_Test {
protected:
    // Entries that begin with the prefix, in order; without a prefix, the whole journal.
    std::vector<std::string> journal(const std::string& prefix = {}) { return audio.journal.starting(prefix); }
    // Starts at -1, so a read that fails cannot pass for a flag of 0 or 1.
    int32_t self(size_t property) {
        int32_t value = -1;
        handler->getClientSelfVariableAsInt(property, value);
        return value;
    }
    // The "clientupdate" texts sent, without their return codes.
    std::vector<std::string> clientUpdates() {
        std::vector<std::string> out;
        for (std::string text : record->texts()) {
            if (text.rfind("clientupdate", 0) != 0) continue;
            // Without a return code find() gives npos, and substr() then keeps the whole text.
            out.push_back(text.substr(0, text.find(" return_code=")));
        }
        return out;
    }
    // Empties the records only. The state of the handler and the answers set in the fakes stay, so
    // a test can arrange first, clear, and then compare complete lists.
    void clearRecords() {
        audio.journal.clear();
        record->clearSent();
        retrySleeps.clear();
        UI_Journal::instance().clear();
    }
    // Connected, with the records of getting there cleared.
    void connected() {
        connect();
        clearRecords();
    }
    // Leaves both devices open and both hardware flags at 1, with the updates about that cleared
    // away. A failed ASSERT returns from this helper only, so the calling test would still go on.
    void openBoth() {
        ASSERT_EQ(handler->openCaptureDevice("PulseAudio", "mic"), 0u);
        ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
        clearRecords();
    }
};

TEST_F(Audio_Devices_Test, BusyDevicesAreTriedFourTimesWithEveryLockReleased) {
    connected();
    struct Direction {
        const char* name;
        // A reference to the fake's own queue: filling it sets the answers of the next opens, and
        // once it is empty an open succeeds.
        std::deque<uint32_t>& results;
        std::function<uint32_t()> open;
        size_t property;
        const char* update;
    };
    const Direction directions[] = {
        {"capture", audio.devices.captureResults, [&] { return handler->openCaptureDevice("PulseAudio", "mic"); },
         CLIENT_INPUT_HARDWARE, "clientupdate client_input_hardware=1"},
        {"playback", audio.devices.playbackResults,
         [&] { return handler->openPlaybackDevice("PulseAudio", "speakers"); }, CLIENT_OUTPUT_HARDWARE,
         "clientupdate client_output_hardware=1"},
    };
    struct Case {
        std::deque<uint32_t> answers;
        uint32_t result;
        size_t attempts;
    };
    // Failures first: the flag must still be 0 when the last row opens the device.
    const Case cases[] = {
        {{2326, 2326, 2326, 2326}, 2326, 4},
        {{2321}, 2321, 1},
        {{2326, 2310}, 2310, 2},
        {{2326, 2326}, 0, 3},
    };
    for (const Direction& d : directions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + " answers " + std::to_string(c.answers.size()));
            clearRecords();
            d.results = c.answers;
            EXPECT_EQ(d.open(), c.result);
            EXPECT_EQ(journal(std::string("devices open")).size(), c.attempts);
            // Waits lie between attempts, with none after the last: four attempts give three waits
            // of 100 ms, a single attempt gives none.
            EXPECT_EQ(retrySleeps, std::vector<milliseconds>(c.attempts - 1, milliseconds(100)));
            // No lock is held across a wait: every lock taken is released before the next attempt.
            EXPECT_EQ(journal("lock ").size(), journal("unlock ").size());
            EXPECT_EQ(self(d.property), c.result == 0 ? 1 : 0);
            // A failed open leaves the flag at 0, so there is no change to tell the server.
            EXPECT_EQ(clientUpdates(), c.result == 0 ? std::vector<std::string>{d.update} : std::vector<std::string>{});
        }
    }
}

TEST_F(Audio_Devices_Test, CaptureOpensUnderTheCaptureAndDeviceLocksWithTheOwnChannelsCodec) {
    connected();
    ASSERT_EQ(handler->openCaptureDevice("PulseAudio", "mic"), 0u);
    // No tree yet: codec 4, quality 10.
    EXPECT_EQ(journal(), (std::vector<std::string>{"lock capture", "lock devices",
                                                   "devices openCapture 4 10 PulseAudio mic", "unlock devices",
                                                   "unlock capture"}));
    handler->closeCaptureDevice();
    establish();
    // Codec 5 with quality 9 differs from the 4 and 10 used without a tree, so the next open shows
    // that the values come from the own client's channel.
    deliver("notifychanneledited cid=1 channel_codec=5 channel_codec_quality=9 reasonid=9");
    clearRecords();
    ASSERT_EQ(handler->openCaptureDevice("PulseAudio", ""), 0u);
    EXPECT_EQ(journal("devices openCapture"), std::vector<std::string>{"devices openCapture 5 9 PulseAudio "});
    // A later codec change of the own channel reaches the capture side under its lock.
    clearRecords();
    // The capture is open at this point and takes the new codec without being opened again.
    deliver("notifychanneledited cid=1 channel_codec=4 channel_codec_quality=3 reasonid=9");
    EXPECT_EQ(journal(), (std::vector<std::string>{"lock capture", "capture codec 4 3", "unlock capture"}));
}

TEST_F(Audio_Devices_Test, ClosingClearsTheHardwareFlagsAndSendsOnlyAChange) {
    connected();
    openBoth();
    handler->closePlaybackDevice();
    // The wait for the closing comes after the device lock is released, so it does not hold up
    // others who need that lock.
    EXPECT_EQ(journal(), (std::vector<std::string>{"lock devices", "devices closePlayback", "unlock devices",
                                                   "devices waitClosed"}));
    EXPECT_EQ(clientUpdates(), std::vector<std::string>{"clientupdate client_output_hardware=0"});
    EXPECT_EQ(handler->playWaveFile("ding.wav"), ERROR_sound_no_playback_device_available);
    clearRecords();
    // A second close still reaches the devices, but the flag is 0 already and the server hears
    // nothing new.
    handler->closePlaybackDevice();
    EXPECT_EQ(journal("devices closePlayback").size(), 1u);
    EXPECT_TRUE(clientUpdates().empty());

    clearRecords();
    handler->closeCaptureDevice();
    // The prefix leaves out the lock entries; the capture too is closed first and waited for
    // afterwards.
    EXPECT_EQ(journal("devices"), (std::vector<std::string>{"devices closeCapture", "devices waitClosed"}));
    EXPECT_EQ(clientUpdates(), std::vector<std::string>{"clientupdate client_input_hardware=0"});
    EXPECT_EQ(handler->notifyKeyPressed(), ERROR_sound_no_capture_device_available);
    std::string setting;
    EXPECT_EQ(handler->getEncodeConfigValue("name", setting), ERROR_sound_no_capture_device_available);
}

TEST_F(Audio_Devices_Test, ActivatingTheCaptureAnswers3WhileActiveAndOtherwiseTakesTheVoice) {
    connected();
    openBoth();
    // Opening the capture has activated it already, so this call changes nothing and sends
    // nothing.
    EXPECT_EQ(handler->activateCaptureDevice(), ERROR_ok_no_update);
    EXPECT_TRUE(journal("capture activate").empty());
    EXPECT_TRUE(clientUpdates().empty());

    // The capture device went away: the server hears it, whether or not the flag changed.
    handler->onCaptureDeviceClosed();
    handler->onCaptureDeviceClosed();
    // The first call takes the flag from 1 to 0, the second finds it at 0, so both together send
    // one update.
    EXPECT_EQ(clientUpdates(), std::vector<std::string>{"clientupdate client_input_hardware=0"});

    clearRecords();
    // A refused activation hands its error through and leaves the flag at 0.
    audio.captureSideFake.activateResult = 1799;
    EXPECT_EQ(handler->activateCaptureDevice(), 1799u);
    EXPECT_EQ(self(CLIENT_INPUT_HARDWARE), 0);
    EXPECT_TRUE(clientUpdates().empty());
    audio.captureSideFake.activateResult = 0;
    clearRecords();
    EXPECT_EQ(handler->activateCaptureDevice(), 0u);
    // The capture lock is held over both the activation and the echo pairing. The empty brackets
    // mean that no playback device was paired.
    EXPECT_EQ(journal(), (std::vector<std::string>{"lock capture", "capture activate",
                                                   "devices echo PulseAudio mic []", "unlock capture"}));
    EXPECT_EQ(clientUpdates(), std::vector<std::string>{"clientupdate client_input_hardware=1"});
}

TEST_F(Audio_Devices_Test, EchoCancellerPairsThePlaybackDeviceOfTheSameMode) {
    connected();
    openBoth();
    struct Case {
        bool echo;
        std::string playbackMode;
        uint32_t playbackAnswer;
        uint32_t captureAnswer;
        std::vector<std::string> expected;
    };
    // The brackets hold the playback device given to the echo canceller. It is named only when
    // cancelling is on, the playback has the capture's mode and its device can be read; if one of
    // these fails, the pairing is made with none. If the capture's own device cannot be read, as
    // in the last row with 2308, no pairing call is made at all.
    const Case cases[] = {
        {true, "PulseAudio", 0, 0, {"devices echo PulseAudio mic [speakers]"}},
        {true, "custom", 0, 0, {"devices echo PulseAudio mic []"}},
        {false, "PulseAudio", 0, 0, {"devices echo PulseAudio mic []"}},
        {true, "PulseAudio", 2309, 0, {"devices echo PulseAudio mic []"}},
        {true, "PulseAudio", 0, 2308, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.echo) + " " + c.playbackMode + " " + std::to_string(c.playbackAnswer) + " " +
                     std::to_string(c.captureAnswer));
        // Makes the capture inactive again; otherwise the activation below would answer
        // ERROR_ok_no_update and never reach the pairing.
        handler->onCaptureDeviceClosed();
        audio.preProcessor.echoCancelling = c.echo;
        audio.playbackSideFake.modeId = c.playbackMode;
        audio.playbackSideFake.deviceResult = c.playbackAnswer;
        audio.captureSideFake.deviceResult = c.captureAnswer;
        clearRecords();
        // The answer is 0 in every row: trouble with the pairing does not fail the activation.
        EXPECT_EQ(handler->activateCaptureDevice(), 0u);
        EXPECT_EQ(journal("devices echo"), c.expected);
    }
}

TEST_F(Audio_Devices_Test, EchoSettingOfThePreprocessorRepairsWhenItsStateChanges) {
    connected();
    openBoth();
    struct Case {
        const char* ident;
        const char* value;
        std::vector<std::string> expected;
    };
    // The rows build on each other, so their order matters: the first turns cancelling on, the
    // second repeats it, and the third turns it off through the other identifier, aec. The fourth
    // starts from off, so it would pair if the identifier were matched without regard to case.
    const Case cases[] = {
        {"echo_canceling", "true",
         {"preprocessor set echo_canceling=true", "lock devices", "devices echo PulseAudio mic [speakers]",
          "unlock devices"}},
        {"echo_canceling", "true", {"preprocessor set echo_canceling=true"}},  // no change, no pairing
        {"aec", "false",
         {"preprocessor set aec=false", "lock devices", "devices echo PulseAudio mic []", "unlock devices"}},
        {"Echo_Canceling", "true", {"preprocessor set Echo_Canceling=true"}},  // not the identifier
        {"vad", "true", {"preprocessor set vad=true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ident) + "=" + c.value);
        clearRecords();
        EXPECT_EQ(handler->setPreProcessorConfigValue(c.ident, c.value), 0u);
        EXPECT_EQ(journal(), c.expected);
    }
}

TEST_F(Audio_Devices_Test, PauseAndResumeHoldThePlaybackAndFollowWithOutputHardware) {
    connected();
    // Pausing without an open playback succeeds and touches nothing.
    EXPECT_EQ(handler->pausePlayback(), 0u);
    EXPECT_TRUE(journal().empty());
    openBoth();
    EXPECT_EQ(handler->pausePlayback(), 0u);
    // A paused playback counts as missing output hardware, so the server hears 0 on the pause and
    // 1 on the resume.
    EXPECT_EQ(self(CLIENT_OUTPUT_HARDWARE), 0);
    EXPECT_EQ(handler->resumePlayback(), 0u);
    EXPECT_EQ(self(CLIENT_OUTPUT_HARDWARE), 1);
    EXPECT_EQ(journal("playback"), (std::vector<std::string>{"playback suspend", "playback resume"}));
    EXPECT_EQ(clientUpdates(), (std::vector<std::string>{"clientupdate client_output_hardware=0",
                                                         "clientupdate client_output_hardware=1"}));
}

TEST_F(Audio_Devices_Test, KeyPressReachesThePreprocessor) {
    // Without an open capture the key press is refused and never gets to the preprocessor.
    EXPECT_EQ(handler->notifyKeyPressed(), ERROR_sound_no_capture_device_available);
    connected();
    openBoth();
    EXPECT_EQ(handler->notifyKeyPressed(), 0u);
    EXPECT_EQ(journal("preprocessor"), std::vector<std::string>{"preprocessor key"});
}

// Runs the shutdown on a clock that moves only by hand, so the request time can be compared
// exactly. The clock must be in place before makeHandler(), and the new handler has to be
// connected again.
class Playback_Shutdown_Test : public Audio_Devices_Test {
protected:
    void SetUp() override {
        Audio_Devices_Test::SetUp();
        modelClock = &clock;
        makeHandler();
        connected();
    }
    // How often the host was told since the records were last cleared.
    size_t reports() { return calls("PlaybackShutdownComplete").size(); }
    velmora_test::Hand_Clock clock;
};

TEST_F(Playback_Shutdown_Test, IdlePlaybackIsReleasedAndReportedAtOnce) {
    handler->shutdownPlaybackGracefully();  // no playback: nothing happens
    // 0 stands for no shutdown requested.
    EXPECT_EQ(handler->getPlaybackCloseRequestTime(), 0);
    EXPECT_TRUE(journal().empty());

    openBoth();
    // An error from the device close does not stop the shutdown: the report and the flag update
    // below still come.
    audio.devices.closePlaybackResult = 7;
    handler->shutdownPlaybackGracefully();
    // The untouched clock stands at 1000000 ms.
    EXPECT_EQ(handler->getPlaybackCloseRequestTime(), 1000000);
    EXPECT_EQ(journal("playback finish").size(), 1u);
    EXPECT_EQ(journal("devices closePlayback").size(), 1u);
    ASSERT_EQ(reports(), 1u);
    EXPECT_TRUE(calls("PlaybackShutdownComplete")[0].args.empty());   // the host gets the connection id only
    EXPECT_EQ(clientUpdates(), std::vector<std::string>{"clientupdate client_output_hardware=0"});
    // Released once: neither a late completion nor a second request does anything more.
    EXPECT_TRUE(handler->completePlaybackShutdown());
    handler->shutdownPlaybackGracefully();
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(journal("devices closePlayback").size(), 1u);
}

TEST_F(Playback_Shutdown_Test, DrainingPlaybackIsReleasedWhenThePlaybackCompletes) {
    openBoth();
    // The fake now still has sound to play when asked to finish, so the release waits for
    // completePlaybackShutdown().
    audio.playback.idleAtFinish = false;
    clock.setMs(1234567);
    handler->shutdownPlaybackGracefully();
    handler->shutdownPlaybackGracefully();  // pending: nothing more
    EXPECT_EQ(handler->getPlaybackCloseRequestTime(), 1234567);
    EXPECT_EQ(journal("playback finish").size(), 1u);
    EXPECT_TRUE(journal("devices closePlayback").empty());
    EXPECT_EQ(reports(), 0u);
    // Host streams stop at once; the playback itself is still usable for what drains.
    uint16_t stream = 0;
    EXPECT_EQ(handler->createPlaybackHandle(&stream), ERROR_sound_no_playback_device_available);

    // The answer tells whether there was nothing left to release: false for the call that does the
    // release, true for one that comes later.
    EXPECT_FALSE(handler->completePlaybackShutdown());
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(handler->completePlaybackShutdown());
    EXPECT_EQ(reports(), 1u);

    // Opening again makes the playback usable and releasable again.
    ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
    // Opening clears the old request, so a later shutdown starts afresh.
    EXPECT_EQ(handler->getPlaybackCloseRequestTime(), 0);
    EXPECT_EQ(handler->createPlaybackHandle(&stream), 0u);
    EXPECT_EQ(stream, 17);
}

TEST_F(Playback_Shutdown_Test, CompletionFromTwoThreadsReleasesAndReportsOnce) {
    audio.playback.idleAtFinish = false;
    // A race may not show in one round, so the same contest is run 50 times.
    for (int round = 0; round < 50; ++round) {
        // Each round needs a newly opened playback, because a shutdown is released only once.
        ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
        clearRecords();
        handler->shutdownPlaybackGracefully();
        std::atomic<int> released{0};
        auto complete = [&] {
            // Counts the threads that did the release, since that call answers false.
            if (!handler->completePlaybackShutdown()) ++released;
        };
        std::thread a(complete);
        std::thread b(complete);
        // Both threads are joined before the first ASSERT: leaving the test with a running
        // std::thread would terminate the program, and the journals are complete only now.
        a.join();
        b.join();
        ASSERT_EQ(released.load(), 1);
        ASSERT_EQ(reports(), 1u);
        ASSERT_EQ(journal("devices closePlayback").size(), 1u);
    }
}

TEST_F(Audio_Devices_Test, ImmediateCloseEndsAPendingShutdownWithoutReport) {
    connected();
    openBoth();
    audio.playback.idleAtFinish = false;
    handler->shutdownPlaybackGracefully();
    handler->closePlaybackDevice();
    // True means nothing was left to release: the immediate close took over the pending shutdown,
    // so the device is closed once and the host gets no report.
    EXPECT_TRUE(handler->completePlaybackShutdown());
    EXPECT_EQ(calls("PlaybackShutdownComplete").size(), 0u);
    EXPECT_EQ(journal("devices closePlayback").size(), 1u);
}

TEST_F(Audio_Devices_Test, DestructionClosesCaptureThenTransportThenPlaybackThenTheRest) {
    connected();
    openBoth();
    // Files, screenshare and transport write into the audio journal too, which makes one common
    // order out of the whole teardown.
    files.journal = &audio.journal;
    screenshare->onForget = [&] { audio.journal.add("screenshare forget"); };
    // While reset() destroys the handler, the smart pointer no longer gives it out, so the
    // callback needs this plain pointer. It is usable there because the transport goes while the
    // handler's destructor is still running.
    ServerConnectionHandler* dying = handler.get();
    record->onDestroy = [&] {
        audio.journal.add("transport destroyed, status " + std::to_string(dying->getConnectStatus()));
    };
    handler.reset();
    std::vector<std::string> order;
    for (const std::string& entry : audio.journal.entries()) {
        // Locks and waits are left out, as only the order of the teardown steps counts here.
        if (entry.rfind("lock", 0) == 0 || entry.rfind("unlock", 0) == 0 || entry == "devices waitClosed") continue;
        order.push_back(entry);
    }
    // The capture is closed before the transport goes, so no open capture device is left that
    // could still feed it, and the status is already 0 by then. The playback device outlives the
    // transport, and the files and the screenshare are let go last.
    EXPECT_EQ(order, (std::vector<std::string>{"devices closeCapture", "transport destroyed, status 0",
                                               "devices closePlayback", "files unregister", "screenshare forget"}));
}

}  // namespace
}  // namespace com::velmora::client_test
