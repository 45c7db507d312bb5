// Audio, file transfer and screen-share stand-ins for server connection handler tests: they record the calls
// the handler makes and answer as the test scripts them. The audio ones also write every call, lock and unlock
// into one shared journal, so a test can check the order of work across them.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "recording_screenshare.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace com::velmora::client_test {

// Every audio call in the order it was made, from any thread.
class Audio_Journal {
public:
    // The lock covers just this one append. Entries from several threads therefore never tear, and
    // their order in the list is the order in which the threads got the lock.
    void add(const std::string& entry) {
        std::lock_guard guard(m_lock);
        m_entries.push_back(entry);
    }
    // Returns a copy made under the lock, so the caller can walk the result while other threads
    // keep adding. Handing out a reference would let a later push_back reallocate the list during
    // that walk.
    std::vector<std::string> entries() const {
        std::lock_guard guard(m_lock);
        return m_entries;
    }
    // The entries that begin with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        // Works on the snapshot from entries(), which takes m_lock itself. This method must not
        // hold m_lock around the call, because a std::mutex cannot be locked twice by the same
        // thread. The match is plain text: "playback" also collects "playbackSide option x", while
        // "playback " with the trailing space does not.
        for (const auto& e : entries())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Lets a test drop the entries of its set-up phase, so that later checks see just the calls
    // made after this point.
    void clear() {
        std::lock_guard guard(m_lock);
        m_entries.clear();
    }

private:
    // Mutable because entries() is const and still has to lock.
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// A real lock that notes "lock <name>" and "unlock <name>".
class Recording_Lock : public audio::I_Audio_Lock {
public:
    // Keeps a reference to the journal, so the journal must outlive the lock. The name becomes the
    // second word of both entries, as in "lock capture".
    Recording_Lock(Audio_Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void lock() override {
        // The entry is written after the mutex is taken, and in unlock() before it is released.
        // Both entries thus fall inside the held period, and two threads sharing one lock always
        // journal lock, unlock, lock, unlock. Noting outside that period could show two "lock"
        // entries in a row.
        m_mutex.lock();
        m_journal.add("lock " + m_name);
    }
    void unlock() override {
        m_journal.add("unlock " + m_name);
        m_mutex.unlock();
    }

private:
    Audio_Journal& m_journal;
    std::string m_name;
    // Not recursive: a thread that already holds this lock must not lock it again. The journal's
    // own mutex is taken while this one is held, and the journal takes no further lock, so that
    // nesting cannot deadlock.
    std::mutex m_mutex;
};

// Answers from its public fields whatever ident is asked for, and reports `result` from both
// getters and from the setter. A set value is not stored for a later get: after setting
// "agc=false", getConfigValue still answers configValue.
class Recording_PreProcessor : public audio::I_PreProcessor {
public:
    explicit Recording_PreProcessor(Audio_Journal& journal) : m_journal(journal) {}
    uint32_t getInfoValue(const std::string& ident, float& value) override {
        m_journal.add("preprocessor info " + ident);
        // The output is filled even when `result` is set to an error, so a test can tell whether
        // its caller looks at the return code before using the value.
        value = infoValue;
        return result;
    }
    uint32_t getConfigValue(const std::string& ident, std::string& value) override {
        m_journal.add("preprocessor get " + ident);
        value = configValue;
        return result;
    }
    // "echo_canceling" and "aec" switch echo cancelling on for "true" and off otherwise.
    uint32_t setConfigValue(const std::string& ident, const std::string& value) override {
        m_journal.add("preprocessor set " + ident + "=" + value);
        // The flag follows the call even when `result` is an error. For example "aec" with "true"
        // turns it on, "aec" with "1" turns it off, and any other ident leaves it as it was.
        if (ident == "echo_canceling" || ident == "aec") echoCancelling = value == "true";
        return result;
    }
    // A plain read that leaves no journal entry, so asking for the state does not disturb a check
    // on the order of entries.
    bool isEchoCancelling() override { return echoCancelling; }
    void notifyKeyPressed() override { m_journal.add("preprocessor key"); }

    bool echoCancelling = false;
    float infoValue = -42.5f;
    std::string configValue = "true";
    uint32_t result = 0;

private:
    Audio_Journal& m_journal;
};

class Recording_Encoder : public audio::I_Encoder {
public:
    explicit Recording_Encoder(Audio_Journal& journal) : m_journal(journal) {}
    uint32_t getConfigValue(const std::string& ident, std::string& value) override {
        m_journal.add("encoder get " + ident);
        // The same answer for every ident, always with success; the ident shows up in the journal
        // entry alone.
        value = "opus";
        return 0;
    }

private:
    Audio_Journal& m_journal;
};

// The connection id is ignored throughout, so entries for different connections look the same.
// Most methods go through note(), which writes the call to `calls` and to the journal and answers
// `result`; one assignment to `result` makes all of those methods fail.
class Recording_Playback : public audio::I_Playback {
public:
    // For tests that need no shared journal: the entries go to the private m_own, and `calls` is
    // the way to read them.
    Recording_Playback() : m_journal(m_own) {}
    explicit Recording_Playback(Audio_Journal& journal) : m_journal(journal) {}

    uint32_t getConnectionValue(uint64_t, const std::string& ident, float& value) override {
        note("get " + ident);
        // Filled even when `result` is an error. The value is fixed and does not reflect what
        // setConnectionValue was given.
        value = 0.5f;
        return result;
    }
    uint32_t setConnectionValue(uint64_t, const std::string& ident, const std::string& value) override {
        return note("set " + ident + "=" + value);
    }
    uint32_t setPrioritySpeakerDimmModificator(uint64_t, float value) override {
        // Kept apart from `calls` and the journal, and answered with 0 even when `result` is an
        // error. A test sees the values in their own order, but not their place among the other
        // playback calls.
        dimmCalls.push_back(value);
        return 0;
    }
    void setPrioritySpeaker(uint64_t, uint16_t clientId, bool value) override {
        // std::to_string turns the bool into 1 or 0, so client 5 being switched on reads
        // "prioritySpeaker 5 1".
        note("prioritySpeaker " + std::to_string(clientId) + " " + std::to_string(value));
    }
    uint32_t setClientVolume(uint64_t, uint16_t clientId, float decibels) override {
        return note("volume " + std::to_string(clientId) + " " + number(decibels));
    }
    void removeClient(uint64_t, uint16_t clientId) override { note("remove " + std::to_string(clientId)); }
    uint32_t playWaveFile(uint64_t, const std::string& path) override { return note("wave " + path); }
    uint32_t playWaveFileHandle(uint64_t, const std::string& path, bool loop, uint64_t& handle) override {
        // The handle is written even when `result` is an error, and it does not advance by itself:
        // two calls both get 99 unless the test changes nextWaveHandle in between.
        handle = nextWaveHandle;
        return note("waveHandle " + path + " " + std::to_string(loop));
    }
    uint32_t pauseWaveFileHandle(uint64_t, uint64_t handle, bool pause) override {
        return note("wavePause " + std::to_string(handle) + " " + std::to_string(pause));
    }
    uint32_t closeWaveFileHandle(uint64_t, uint64_t handle) override { return note("waveClose " + std::to_string(handle)); }
    // Each of the three vectors may be null, which vector() writes as "-". A call that gives just
    // the position (0,0,0) is noted as "listener (0,0,0) - -".
    uint32_t set3DListenerAttributes(uint64_t, const audio::Vector_3D* position, const audio::Vector_3D* forward,
                                     const audio::Vector_3D* up) override {
        return note("listener " + vector(position) + " " + vector(forward) + " " + vector(up));
    }
    uint32_t set3DWaveAttributes(uint64_t, uint64_t handle, const audio::Vector_3D& position) override {
        return note("wave3D " + std::to_string(handle) + " " + vector(&position));
    }
    uint32_t set3DSettings(uint64_t, float distance, float rolloff) override {
        return note("settings3D " + number(distance) + " " + number(rolloff));
    }
    uint32_t set3DClientAttributes(uint64_t, uint16_t clientId, const audio::Vector_3D& position) override {
        return note("client3D " + std::to_string(clientId) + " " + vector(&position));
    }
    uint32_t suspendConnection(uint64_t) override { return note("suspend"); }
    uint32_t resumeConnection(uint64_t) override { return note("resume"); }
    uint32_t setOwnClientTalking(uint64_t, bool talking) override { return note("ownTalking " + std::to_string(talking)); }
    bool finishConnectionPlayback(uint64_t) override {
        note("finish");
        // Answers idleAtFinish and not `result`, since the return value here is a bool and not an
        // error code. Setting it to false makes the playback report that it is not idle yet.
        return idleAtFinish;
    }
    uint32_t createPlaybackStream(uint64_t, uint16_t& handle) override {
        // A fixed handle, so every stream created here is 17, and later entries such as
        // "streamFeed 17 480" can be written out in a test beforehand.
        handle = 17;
        return note("streamCreate");
    }
    uint32_t pausePlaybackStream(uint64_t, uint16_t handle, bool pause) override {
        return note("streamPause " + std::to_string(handle) + " " + std::to_string(pause));
    }
    // Only the count is noted. The sample pointer is never read, so it may be null.
    uint32_t feedPlaybackStream(uint64_t, uint16_t handle, const float*, uint64_t count) override {
        return note("streamFeed " + std::to_string(handle) + " " + std::to_string(count));
    }
    uint32_t removePlaybackStream(uint64_t, uint16_t handle) override {
        return note("streamRemove " + std::to_string(handle));
    }

    // Gives a float a short, stable text. std::to_string writes six decimals, so 0.5 becomes
    // "0.500000" and is cut to "0.5", while 100 becomes "100.000000", then "100." and finally
    // "100". The trimming of zeros stops at the point, which keeps the zeros of the whole part.
    // Differences below the sixth decimal are lost.
    static std::string number(float value) {
        std::string text = std::to_string(value);
        while (text.size() > 1 && text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        return text;
    }
    static std::string vector(const audio::Vector_3D* v) {
        return v ? "(" + number(v->x) + "," + number(v->y) + "," + number(v->z) + ")" : "-";
    }

    std::vector<float> dimmCalls;
    std::vector<std::string> calls;  // without the "playback " prefix of the journal
    bool idleAtFinish = true;
    uint64_t nextWaveHandle = 99;
    uint32_t result = 0;

private:
    uint32_t note(const std::string& call) {
        {
            // The inner block releases m_lock before the journal takes its own lock, so the two
            // are never held together.
            std::lock_guard guard(m_lock);
            calls.push_back(call);
        }
        m_journal.add("playback " + call);
        return result;
    }
    std::mutex m_lock;
    // Declared before m_journal, because members are built in declaration order and the default
    // constructor binds m_journal to this object.
    Audio_Journal m_own;
    Audio_Journal& m_journal;
};

class Recording_Decode_Manager : public audio::I_Decode_Manager {
public:
    // What one received voice packet looked like when it reached the decoders.
    struct Voice {
        // Plain copies of what the packet reported, so an entry stays valid after the packet
        // itself is gone.
        uint16_t clientId = 0;
        uint8_t type = 0;
        uint8_t codec = 0;
        uint16_t voicePacketId = 0;
        uint32_t dataSize = 0;
        std::string data;
        audio::VoicePlaybackParams params;
    };

    Recording_Decode_Manager() : m_journal(m_own) {}
    explicit Recording_Decode_Manager(Audio_Journal& journal) : m_journal(journal) {}

    // Takes ownership of the packet, which is destroyed once the call is over. Everything a test
    // may want to look at has to be copied out here, including the voice bytes and the parameters
    // as they stood on arrival.
    bool process_incoming_voice(uint64_t, audio::I_Connection_Audio&, std::unique_ptr<IncomingPacket> packet,
                                audio::VoicePlaybackParams& params) override {
        Voice v;
        v.clientId = packet->getVoiceClientId();
        v.type = packet->getType();
        v.codec = packet->getVoiceCodec();
        v.voicePacketId = packet->getVoicePacketId();
        v.dataSize = packet->getVoiceDataSize();
        // Copies by length and not up to a terminator, so voice data with zero bytes in it arrives
        // whole.
        v.data.assign(reinterpret_cast<const char*>(packet->getVoiceData()), v.dataSize);
        v.params = params;
        // The lock is held over both the push and the journal entry, so the n-th element of
        // `voices` matches the n-th "decoder voice" line even with several receiving threads.
        std::lock_guard guard(m_lock);
        voices.push_back(v);
        m_journal.add("decoder voice " + std::to_string(v.clientId));
        // The sender is not taken out of newSpurts, so each of its packets with data starts a new
        // spurt until the test removes it. With client 5 in the set, a 40-byte packet answers true
        // and an empty one false.
        return newSpurts.count(v.clientId) != 0 && v.dataSize != 0;
    }
    void stop_connection_playback(uint64_t connectionId) override {
        std::lock_guard guard(m_lock);
        // Goes to `stopped` alone, without a journal entry. It is also the one method here that
        // keeps the connection id.
        stopped.push_back(connectionId);
    }
    void reset_client_decoder(uint64_t, uint16_t clientId, int32_t flag) override {
        std::lock_guard guard(m_lock);
        // Client 5 with flag 1 is stored as "5 1"; the connection id is dropped.
        resets.push_back(std::to_string(clientId) + " " + std::to_string(flag));
    }
    // Answers from the set the test fills. Receiving voice from a client does not make that client
    // talking here.
    bool is_client_talking(uint64_t, uint16_t clientId) override { return talking.count(clientId) != 0; }

    // A copy under the lock, for tests that look while another thread may still deliver packets.
    // Reading `voices` directly suits the time after those threads have finished.
    std::vector<Voice> received() {
        std::lock_guard guard(m_lock);
        return voices;
    }

    std::vector<Voice> voices;
    std::vector<uint64_t> stopped;
    std::vector<std::string> resets;
    std::set<uint16_t> talking;
    // Senders whose packets with voice data are reported as starting a new talk spurt.
    std::set<uint16_t> newSpurts;

private:
    std::mutex m_lock;
    Audio_Journal m_own;
    Audio_Journal& m_journal;
};

// Answers what the test sets and records every input it was asked about.
class Recording_Voice_Activation_Gate : public audio::I_Voice_Activation_Gate {
public:
    // The answer does not depend on the input, and the countdown is left untouched. A test can
    // therefore tell whether its caller passes the gate's answer on or falls back to its own flag.
    bool isInputDeactivated(bool clientInputDeactivated, audio::Input_Deactivation_Countdown&) override {
        inputs.push_back(clientInputDeactivated);
        return deactivated;
    }
    bool deactivated = false;
    std::vector<bool> inputs;
};

class Recording_Capture_Side : public audio::I_Capture_Side {
public:
    // The lock gets the same journal, so "lock capture" and "unlock capture" appear between the
    // "capture ..." entries and show which of those calls ran under it.
    explicit Recording_Capture_Side(Audio_Journal& journal) : m_journal(journal), m_lock(journal, "capture") {}
    audio::I_Audio_Lock& captureLock() override { return m_lock; }
    uint32_t activateCapture(audio::I_Connection_Audio&) override {
        m_journal.add("capture activate");
        return activateResult;
    }
    uint32_t getConnectionCaptureDevice(audio::I_Connection_Audio&, std::string& mode, std::string& device) override {
        // On an error the two strings keep whatever the caller had in them; they are written on
        // success alone. The query leaves no journal entry.
        if (deviceResult != 0) return deviceResult;
        mode = modeId;
        device = deviceId;
        return 0;
    }
    uint32_t getConnectionCaptureDeviceRecord(audio::I_Connection_Audio& connection, std::string& mode,
                                              std::string& device, bool& flag) override {
        // Set before the query, so the flag is filled in even when deviceResult makes the call
        // fail and leaves mode and device alone.
        flag = followsDefault;
        return getConnectionCaptureDevice(connection, mode, device);
    }
    bool followsDefault = false;
    uint32_t setCodec(audio::I_Connection_Audio&, int32_t codec, uint32_t quality, audio::I_Encoder*& encoder) override {
        m_journal.add("capture codec " + std::to_string(codec) + " " + std::to_string(quality));
        // The caller's encoder pointer stays as it is unless the test set nextEncoder, which plays
        // a codec change that brings a new encoder. The call succeeds either way.
        encoder = nextEncoder ? nextEncoder : encoder;
        return 0;
    }

    uint32_t activateResult = 0;
    uint32_t deviceResult = 0;
    std::string modeId = "PulseAudio";
    std::string deviceId = "mic";
    // Not owned: the test keeps the encoder alive for as long as a caller may use the pointer.
    audio::I_Encoder* nextEncoder = nullptr;

private:
    Audio_Journal& m_journal;
    Recording_Lock m_lock;
};

class Recording_Playback_Side : public audio::I_Playback_Side {
public:
    explicit Recording_Playback_Side(Audio_Journal& journal) : m_journal(journal) {}
    void refreshDeviceOption(const std::string& name, audio::I_Connection_Audio&) override {
        // Recorded twice: `applied` holds the bare names for simple checks, and the journal shows
        // where each fell among the other audio calls.
        applied.push_back(name);
        m_journal.add("playbackSide option " + name);
    }
    uint32_t getConnectionPlaybackDevice(audio::I_Connection_Audio&, std::string& mode, std::string& device) override {
        // The same rule as on the capture side: an error leaves mode and device unchanged, and
        // nothing is journaled.
        if (deviceResult != 0) return deviceResult;
        mode = modeId;
        device = deviceId;
        return 0;
    }
    uint32_t getConnectionPlaybackDeviceRecord(audio::I_Connection_Audio& connection, std::string& mode,
                                               std::string& device, bool& flag) override {
        flag = followsDefault;
        return getConnectionPlaybackDevice(connection, mode, device);
    }
    bool followsDefault = false;

    std::vector<std::string> applied;
    uint32_t deviceResult = 0;
    std::string modeId = "PulseAudio";
    std::string deviceId = "speakers";

private:
    Audio_Journal& m_journal;
};

// Opens with the answers queued in captureResults / playbackResults (0 once they are used up) and hands out
// the fakes of the Recording_Audio it belongs to.
class Recording_Sound_Device_Manager : public audio::I_Sound_Device_Manager {
public:
    // Keeps references and owns none of the four fakes, so they must live at least as long as this
    // manager.
    Recording_Sound_Device_Manager(Audio_Journal& journal, audio::I_PreProcessor& preProcessor,
                                   audio::I_Encoder& encoder, audio::I_Playback& playback,
                                   audio::I_Decode_Manager& decoder)
        : m_journal(journal), m_lock(journal, "devices"), m_preProcessor(preProcessor), m_encoder(encoder),
          m_playback(playback), m_decoder(decoder) {}

    // None of the open and close calls below takes this lock itself. A "lock devices" entry
    // therefore comes from the caller, and an open noted between "lock devices" and "unlock
    // devices" was made by a caller holding it or while one did.
    audio::I_Audio_Lock& deviceLock() override { return m_lock; }
    uint32_t openCaptureForConnection(audio::I_PreProcessor*& preProcessor, audio::I_Encoder*& encoder,
                                      audio::I_Connection_Audio&, int32_t codec, uint32_t quality,
                                      const std::string& mode, const std::string& device) override {
        m_journal.add("devices openCapture " + std::to_string(codec) + " " + std::to_string(quality) + " " + mode +
                      " " + device);
        // One answer is used up per open. With captureResults holding 5, the first open returns 5
        // and the second returns 0, which plays a device that fails once and then opens on a
        // retry.
        const uint32_t result = next(captureResults);
        // The out pointers are set on success alone; after a failed open the caller still has the
        // values it came with.
        if (result == 0) {
            preProcessor = &m_preProcessor;
            encoder = &m_encoder;
        }
        return result;
    }
    uint32_t openPlaybackForConnection(audio::I_Playback*& playback, audio::I_Decode_Manager*& decoder,
                                       audio::I_Connection_Audio&, const std::string& mode,
                                       const std::string& device) override {
        m_journal.add("devices openPlayback " + mode + " " + device);
        const uint32_t result = next(playbackResults);
        if (result == 0) {
            playback = &m_playback;
            decoder = &m_decoder;
        }
        return result;
    }
    uint32_t closeCaptureForConnection(audio::I_Connection_Audio&) override {
        m_journal.add("devices closeCapture");
        return 0;
    }
    uint32_t closePlaybackForConnection(audio::I_Connection_Audio&) override {
        m_journal.add("devices closePlayback");
        // The one close with an adjustable answer; closeCaptureForConnection always reports 0.
        return closePlaybackResult;
    }
    // Returns at once after noting the call, since nothing here closes in the background.
    void waitForAllClosedDevices() override { m_journal.add("devices waitClosed"); }
    uint32_t setEchoPlaybackDevice(const std::string& mode, const std::string& capture,
                                   const std::string& playback) override {
        // The brackets keep an empty playback name visible: the entry then ends in "[]" instead of
        // a trailing blank.
        m_journal.add("devices echo " + mode + " " + capture + " [" + playback + "]");
        return 0;
    }

    std::deque<uint32_t> captureResults;
    std::deque<uint32_t> playbackResults;
    uint32_t closePlaybackResult = 0;

private:
    // Takes the oldest answer off the queue. An empty queue means success, so a test lists just
    // the failures and the successes that come before them.
    static uint32_t next(std::deque<uint32_t>& queue) {
        if (queue.empty()) return 0;
        const uint32_t result = queue.front();
        queue.pop_front();
        return result;
    }
    Audio_Journal& m_journal;
    Recording_Lock m_lock;
    audio::I_PreProcessor& m_preProcessor;
    audio::I_Encoder& m_encoder;
    audio::I_Playback& m_playback;
    audio::I_Decode_Manager& m_decoder;
};

// Device lists and modes as the test sets them; the host-fed devices follow the device manager's rules on
// names, rates and ids, and every call is noted in the journal.
class Recording_Sound_Device_Catalog : public audio::I_Sound_Device_Catalog {
public:
    // The direction arguments below index arrays of two, so they must be 0 or 1.
    explicit Recording_Sound_Device_Catalog(Audio_Journal& journal) : m_journal(journal) {}

    std::vector<audio::Sound_Device_Entry> deviceList(int32_t direction, const std::string& mode) override {
        m_journal.add("catalog devices " + std::to_string(direction) + " [" + mode + "]");
        // An empty mode stands for the first entry of modes[direction]. With "PulseAudio" first in
        // modes[0], deviceList(0, "") returns the list stored under "PulseAudio", while the
        // journal shows the mode as asked, "[]".
        const std::string name = mode.empty() ? defaultMode(direction) : mode;
        // Uses find and not operator[], so asking for an unknown mode gives an empty list without
        // adding that mode to the test's map.
        const auto it = devices[direction].find(name);
        return it == devices[direction].end() ? std::vector<audio::Sound_Device_Entry>{} : it->second;
    }
    std::vector<std::string> modeList(int32_t direction) override {
        std::vector<std::string> out = modes[direction];
        // Comes last, for both directions, and just while at least one host-fed device is
        // registered. defaultMode() reads `modes` directly, so this added entry never becomes the
        // default.
        if (!custom.empty()) out.push_back("custom");
        return out;
    }
    audio::Sound_Device_Entry defaultDevice(int32_t direction, const std::string& mode) override {
        // Goes through deviceList(), so this query also leaves a "catalog devices" entry. An empty
        // list gives a default-built entry.
        const auto list = deviceList(direction, mode);
        return list.empty() ? audio::Sound_Device_Entry{} : list.front();
    }
    std::string defaultMode(int32_t direction) override {
        return modes[direction].empty() ? std::string() : modes[direction].front();
    }
    uint32_t registerCustomDevice(const std::string& id, const std::string& name, int32_t captureRate,
                                  uint32_t captureMask, int32_t playbackRate, uint32_t playbackMask) override {
        // Noted before the checks, so refused registrations show up in the journal too.
        m_journal.add("catalog register " + id + " " + name + " " + std::to_string(captureRate) + " " +
                      std::to_string(captureMask) + " " + std::to_string(playbackRate) + " " +
                      std::to_string(playbackMask));
        // The checks run in a fixed order and the first that applies decides the code. A device
        // with an empty name and a bad rate gets 1538; a known id with a bad rate gets 2322 and
        // not 2320. A refused call leaves an existing registration as it was.
        if (id.empty() || name.empty()) return 1538;
        if (!rateAllowed(captureRate) || !rateAllowed(playbackRate)) return 2322;
        if (custom.count(id) != 0) return 2320;
        // Only the channel count of the playback side is kept, because fetchCustomPlayback needs
        // it to size the buffer. Mask 3 gives 2 channels, any other mask 1.
        custom[id] = playbackMask == 3 ? 2 : 1;
        return 0;
    }
    uint32_t unregisterCustomDevice(const std::string& id) override {
        m_journal.add("catalog unregister " + id);
        // erase returns how many entries it removed, so 0 means the id was not registered.
        if (custom.erase(id) == 0) return 2321;
        return 0;
    }
    uint32_t feedCustomCapture(const std::string& id, const int16_t*, int32_t frames) override {
        m_journal.add("catalog feed " + id + " " + std::to_string(frames));
        // The samples are not read or kept. An unknown id gives 2321 whatever feedResult says.
        return custom.count(id) ? feedResult : 2321;
    }
    // With 2327 the buffer becomes silence, as the device manager leaves it.
    uint32_t fetchCustomPlayback(const std::string& id, int16_t* samples, int32_t frames) override {
        m_journal.add("catalog fetch " + id + " " + std::to_string(frames));
        const auto it = custom.find(id);
        if (it == custom.end()) return 2321;
        // The size is in bytes: frames times channels times 2 for each 16-bit sample, so 480
        // frames on two channels clear 1920 bytes. The caller's buffer must hold that much and
        // frames must not be negative. With any other result the buffer stays untouched.
        if (fetchResult == 2327) std::memset(samples, 0, static_cast<size_t>(frames) * it->second * 2);
        return fetchResult;
    }

    std::map<std::string, std::vector<audio::Sound_Device_Entry>> devices[2];  // by direction and mode
    std::vector<std::string> modes[2];                                         // by rank
    std::map<std::string, int> custom;                                         // id -> playback channels
    uint32_t feedResult = 0;
    uint32_t fetchResult = 0;

private:
    static bool rateAllowed(int32_t rate) {
        // Exact matches only: 44100 passes and 44000 does not. 0 is accepted as well, so a device
        // can be registered with a rate of 0 on one side.
        for (int32_t allowed : {0, 8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000})
            if (rate == allowed) return true;
        return false;
    }
    Audio_Journal& m_journal;
};

// The whole audio layer: every manager, and the objects that opening the devices hands out.
class Recording_Audio : public audio::I_Audio {
public:
    // The four manager getters return null when withDevices is false; the gate and the
    // deactivation settings do not depend on that switch.
    audio::I_Sound_Device_Manager* soundDeviceManager() override { return withDevices ? &devices : nullptr; }
    audio::I_Playback_Side* playbackSide() override { return withDevices ? &playbackSideFake : nullptr; }
    audio::I_Capture_Side* captureSide() override { return withDevices ? &captureSideFake : nullptr; }
    audio::I_Voice_Activation_Gate* voiceActivationGate() override { return gate; }
    audio::I_Sound_Device_Catalog* soundDeviceCatalog() override { return withDevices ? &catalog : nullptr; }
    audio::Input_Deactivation_Settings* inputDeactivationSettings() override { return &inputDeactivation; }

    // First on purpose: the fakes below keep references to it, so it must be built before them and
    // destroyed after them.
    Audio_Journal journal;
    Recording_PreProcessor preProcessor{journal};
    Recording_Encoder encoder{journal};
    // Passing the journal picks the constructor that writes to the shared one; without it the
    // playback would note its calls in a private journal and they would be missing here.
    Recording_Playback playback{journal};
    Recording_Decode_Manager decoder{journal};
    Recording_Capture_Side captureSideFake{journal};
    Recording_Playback_Side playbackSideFake{journal};
    // Declared after the four fakes it refers to. It hands out their addresses on a successful
    // open, so this whole object must outlive the connections that use it.
    Recording_Sound_Device_Manager devices{journal, preProcessor, encoder, playback, decoder};
    Recording_Sound_Device_Catalog catalog{journal};
    audio::Input_Deactivation_Settings inputDeactivation;
    // The names the playback side applied ("comfort_noise_enabled").
    std::vector<std::string>& applied = playbackSideFake.applied;
    // Null until the test points it at a gate, which stays owned by the test.
    audio::I_Voice_Activation_Gate* gate = nullptr;
    // False: an audio layer without managers.
    bool withDevices = true;
};

// Records server registrations and transfer calls, and answers from fields and maps that the test
// fills. It moves no data and never runs a completion by itself.
class Recording_File_Manager : public clientlib::I_File_Manager {
public:
    // Just a note of the id. It does not create an entry in serverLimits, so get_server_limits
    // answers 1799 for this server until the test adds one.
    void add_server(uint64_t id) override { registered.push_back(id); }
    void remove_server(uint64_t id) override {
        unregistered.push_back(id);
        if (journal) journal->add("files unregister");
    }
    uint32_t get_server_statistics(uint64_t id, int64_t, commonlib::Transfer_Rate_Statistics& out) override {
        statisticsQueries.push_back(id);
        // On an error the caller gets a fresh default object instead of `statistics`, so numbers
        // the test set cannot slip through together with a failure.
        out = statisticsError == 0 ? statistics : commonlib::Transfer_Rate_Statistics{};
        return statisticsError;
    }
    clientlib::Transfer_Stop_Info on_start_upload(uint64_t serverId, uint16_t transferId, uint64_t seekOffset,
                                                  uint16_t remoteTransferId, const std::string& key,
                                                  const std::string& address, uint32_t port) override {
        // The connection id goes to its own list because the text line does not contain it. The
        // start, status and fail notifications each push to both lists.
        transferServers.push_back(serverId);
        transfers.push_back("upload " + std::to_string(transferId) + " " + std::to_string(seekOffset) + " " +
                            std::to_string(remoteTransferId) + " " + key + " " + address + " " + std::to_string(port));
        return startAnswer;
    }
    clientlib::Transfer_Stop_Info on_start_download(uint64_t serverId, uint16_t transferId, uint64_t size,
                                                    uint16_t remoteTransferId, const std::string& key,
                                                    const std::string& address, uint32_t port) override {
        transferServers.push_back(serverId);
        transfers.push_back("download " + std::to_string(transferId) + " " + std::to_string(size) + " " +
                            std::to_string(remoteTransferId) + " " + key + " " + address + " " + std::to_string(port));
        return startAnswer;
    }
    uint32_t on_transfer_status(uint64_t serverId, uint16_t transferId, uint64_t size, uint32_t status) override {
        transferServers.push_back(serverId);
        transfers.push_back("status " + std::to_string(transferId) + " " + std::to_string(size) + " " +
                            std::to_string(status));
        return statusAnswer;
    }
    uint32_t fail_transfer(uint64_t serverId, uint16_t transferId, bool deleteFile, uint32_t code) override {
        transferServers.push_back(serverId);
        transfers.push_back("fail " + std::to_string(transferId) + " " + std::to_string(deleteFile) + " " +
                            std::to_string(code));
        return 0;
    }
    std::vector<uint64_t> registered;
    std::vector<uint64_t> unregistered;
    std::vector<uint64_t> statisticsQueries;
    commonlib::Transfer_Rate_Statistics statistics;  // what get_server_statistics answers
    uint32_t statisticsError = 0;
    Audio_Journal* journal = nullptr;  // also notes the unregistration here when set
    // Every transfer call as "upload|download id offset/size serverId key address port", "status id size
    // status" or "fail id delete code".
    std::vector<std::string> transfers;
    std::vector<uint64_t> transferServers;  // the connection id each of those calls named
    clientlib::Transfer_Stop_Info startAnswer;  // what the start notifications answer
    uint32_t statusAnswer = 0;

    // ---- Starts, stops, queries and limits ------------------------------------------------------------------
    // One start as the manager got it; the test runs its completion when it likes.
    struct Start {
        // The member order matters: start_upload and start_download fill this struct by position,
        // so a new member in the middle would shift the values after it.
        bool upload = true;
        std::string localFolder, fileName, remoteFolder;
        uint64_t serverId = 0;
        bool overwrite = false, resume = false;
        uint16_t transferId = 0;
        Start_Completion completion;
    };
    uint32_t start_upload(const std::string& localFolder, const std::string& fileName, const std::string& remoteFolder,
                          uint64_t serverId, uint16_t& transferId, Start_Completion completion) override {
        // An upload has no overwrite or resume choice here, so both are stored as false. The 0 is
        // a placeholder that start() replaces with the id it hands out.
        return start({true, localFolder, fileName, remoteFolder, serverId, false, false, 0, std::move(completion)},
                     transferId);
    }
    uint32_t start_download(const std::string& localFolder, const std::string& fileName,
                            const std::string& remoteFolder, uint64_t serverId, bool overwrite, bool resume,
                            uint16_t& transferId, Start_Completion completion) override {
        return start({false, localFolder, fileName, remoteFolder, serverId, overwrite, resume, 0,
                      std::move(completion)},
                     transferId);
    }
    clientlib::Transfer_Stop_Info cancel_transfer(uint16_t transferId, bool deleteFile,
                                                  const std::optional<std::string>& returnCode) override {
        // A cancel names no connection, so it adds a line here and nothing to transferServers;
        // indexes in the two lists no longer match after one. "(none)" tells a missing return code
        // from an empty one.
        transfers.push_back("cancel " + std::to_string(transferId) + " " + std::to_string(deleteFile) + " " +
                            returnCode.value_or("(none)"));
        return stopAnswer;
    }
    std::shared_ptr<const commonlib::File_Transfer_Immutable_Info> get_transfer_info(uint16_t transferId,
                                                                                     uint32_t& error) override {
        const auto it = infos.find(transferId);
        // 2053 marks an id the test did not put in the map, and the result is then null. The
        // progress and statistics queries below follow the same rule with a default object as the
        // result.
        error = it == infos.end() ? 2053 : 0;
        return it == infos.end() ? nullptr : it->second;
    }
    commonlib::File_Transfer_Mutable_Info get_transfer_progress(uint16_t transferId, uint32_t& error) override {
        const auto it = progress.find(transferId);
        error = it == progress.end() ? 2053 : 0;
        return it == progress.end() ? commonlib::File_Transfer_Mutable_Info{} : it->second;
    }
    commonlib::File_Transfer_Statistics get_transfer_statistics(uint16_t transferId, uint32_t& error) override {
        const auto it = transferStatistics.find(transferId);
        error = it == transferStatistics.end() ? 2053 : 0;
        return it == transferStatistics.end() ? commonlib::File_Transfer_Statistics{} : it->second;
    }
    uint64_t get_transfer_speed_limit(uint16_t transferId, uint32_t& error) override {
        // Just the one id in limitedTransfer has a limit; every other id gives 2053 and a limit of
        // 0, so callers have to look at the error first.
        error = transferId == limitedTransfer ? 0 : 2053;
        return error == 0 ? transferLimit : 0;
    }
    uint32_t set_transfer_speed_limit(uint16_t transferId, uint64_t limit) override {
        if (transferId != limitedTransfer) return 2053;
        transferLimit = limit;
        return 0;
    }
    commonlib::Bandwidth_Pair get_server_limits(uint64_t serverId, uint32_t& error) override {
        // The server and total limits share one lock, so they can be read and set from several
        // threads. Direct access to the public fields bypasses it.
        std::lock_guard guard(m_limitLock);
        const auto it = serverLimits.find(serverId);
        error = it == serverLimits.end() ? 1799 : 0;
        return it == serverLimits.end() ? commonlib::Bandwidth_Pair{} : it->second;
    }
    uint32_t set_server_limits(uint64_t serverId, commonlib::Bandwidth_Pair limits) override {
        std::lock_guard guard(m_limitLock);
        const auto it = serverLimits.find(serverId);
        // Setting limits never adds a server: an id missing from the map gives 1799 and changes
        // nothing.
        if (it == serverLimits.end()) return 1799;
        it->second = limits;
        return 0;
    }
    commonlib::Bandwidth_Pair get_total_limits() override {
        std::lock_guard guard(m_limitLock);
        return totalLimits;
    }
    uint32_t set_total_limits(commonlib::Bandwidth_Pair limits) override {
        std::lock_guard guard(m_limitLock);
        totalLimits = limits;
        return 0;
    }

    std::vector<Start> starts;
    uint32_t startResult = 0;        // what the starts answer
    uint16_t nextTransferId = 4096;  // the id a successful start hands out
    clientlib::Transfer_Stop_Info stopAnswer;
    std::map<uint16_t, std::shared_ptr<const commonlib::File_Transfer_Immutable_Info>> infos;
    std::map<uint16_t, commonlib::File_Transfer_Mutable_Info> progress;
    std::map<uint16_t, commonlib::File_Transfer_Statistics> transferStatistics;
    uint16_t limitedTransfer = 0;  // the one transfer with a limit
    // All bits set, the largest 64-bit value, is the starting limit here and in totalLimits.
    uint64_t transferLimit = ~uint64_t{0};
    std::map<uint64_t, commonlib::Bandwidth_Pair> serverLimits;
    commonlib::Bandwidth_Pair totalLimits{~uint64_t{0}, ~uint64_t{0}};

private:
    uint32_t start(Start request, uint16_t& transferId) {
        // A refused start leaves no trace: nothing is added to `starts`, the caller's id is not
        // written, and the completion is dropped without being run.
        if (startResult != 0) return startResult;
        // Writes the same id to the caller and to the record. nextTransferId does not advance, so
        // two starts both get 4096 unless the test changes it between them.
        request.transferId = transferId = nextTransferId;
        starts.push_back(std::move(request));
        return 0;
    }
    std::mutex m_limitLock;
};


}  // namespace com::velmora::client_test
