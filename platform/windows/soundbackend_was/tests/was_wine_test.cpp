// The cross-built WASAPI plug-in under Wine, whose audio service plays into and records from a private sound
// server (null sinks "spk" and "spk2", a pipe source "mic"): endpoints, a played tone on the sink's monitor, a
// captured tone from the pipe, the echo reference, a removed sink, repeated opening, steps that hang in the
// audio service, and the bench against a bare WASAPI loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "audio_fixtures.h"
#include "pulse_daemon.h"
#include "pulse_recording.h"
#include "test_tools.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Pulse_Daemon;
using velmora_test::Wine_Program;
namespace audio = velmora_test::audio;

// What the sink's monitor carries of a tone played throughout a recording is judged by 10 ms windows: a window
// below kQuietDb carries none. A loaded machine may stall the audio service now and then; a person hears a dropout.
constexpr size_t kWindow = 480;                  // 10 ms at 48 kHz
constexpr double kQuietDb = -20.0;
constexpr double kMostQuietShare = 0.25;         // of the played part's windows
constexpr size_t kLongestStallWindows = 30;      // 300 ms
constexpr size_t kWindowsPerQuietStretch = 10;   // at least, on average: more stretches are a stream's own gaps
constexpr size_t kPieceWindows = 5;              // the 50 ms pieces that level and pitch are measured on

// What is wrong with a mono 48 kHz recording of a tone of `frequency` and `level_db` (relative to a full-scale sine)
// played from its onset to the recording's end; empty when nothing is, else each fault with where it lies.
std::string played_tone_faults(const audio::Samples& recording, double frequency, double level_db)
{
    const audio::Activity active = audio::activity(recording, 48000, -30.0);
    if (active.onset < 0) return "nothing reached the sink";
    const audio::Samples tone(recording.begin() + active.onset, recording.end());
    std::vector<std::pair<size_t, size_t>> windows;
    for (size_t at = 0; at + kWindow <= tone.size(); at += kWindow) windows.push_back({at, at + kWindow});
    if (windows.size() < 50) return "only " + std::to_string(windows.size() * 10) + " ms from the onset to the end";
    const std::vector<double> levels = audio::levels_db(tone, windows);
    size_t stretches = 0, quiet = 0, longest = 0;
    std::string where;  // each stretch's first window and length
    for (size_t w = 0; w < levels.size();) {
        if (levels[w] >= kQuietDb) {
            ++w;
            continue;
        }
        size_t end = w;
        while (end < levels.size() && levels[end] < kQuietDb) ++end;
        ++stretches;
        quiet += end - w;
        longest = std::max(longest, end - w);
        where += " " + std::to_string(w) + "+" + std::to_string(end - w);
        w = end;
    }
    std::string faults;
    const auto fault = [&](const std::string& text) { faults += (faults.empty() ? "" : "; ") + text; };
    const std::string stretches_text = " (quiet stretches, first window+length:" + where + ")";
    if (longest > kLongestStallWindows)
        fault("the longest quiet stretch lasts " + std::to_string(longest * 10) + " ms" + stretches_text);
    if (static_cast<double>(quiet) > kMostQuietShare * static_cast<double>(levels.size()))
        fault("quiet for " + std::to_string(quiet * 10) + " of " + std::to_string(levels.size() * 10) + " ms" +
              stretches_text);
    if (stretches * kWindowsPerQuietStretch > levels.size())
        fault(std::to_string(stretches) + " quiet stretches in " + std::to_string(levels.size()) + " windows" +
              stretches_text);
    // Level and pitch from the pieces between stalls: a median over the whole would take the stalls' windows in,
    // and they are judged above. A wrong level, or a stream that short-fills its periods (every piece then measures
    // low, or no piece is whole), still fails.
    audio::Samples whole;
    size_t pieces = 0;
    for (size_t w = 0; w + kPieceWindows <= levels.size();) {
        const auto from = levels.begin() + static_cast<long>(w);
        if (std::all_of(from, from + kPieceWindows, [](double level) { return level >= kQuietDb; })) {
            whole.insert(whole.end(), tone.begin() + static_cast<long>(w * kWindow),
                         tone.begin() + static_cast<long>((w + kPieceWindows) * kWindow));
            ++pieces;
            w += kPieceWindows;
        } else {
            ++w;
        }
    }
    if (pieces < 3) {
        fault("fewer than three pieces of 50 ms without a quiet 10 ms");
        return faults;
    }
    const audio::Tone measured = audio::typical_tone(whole, 48000, 0, kPieceWindows * kWindow);
    if (std::abs(measured.frequency - frequency) > 2.0)
        fault("the tone's frequency is " + std::to_string(measured.frequency) + " Hz");
    if (std::abs(measured.level_db - level_db) > 1.5) fault("the tone's level is " + std::to_string(measured.level_db) + " dB");
    return faults;
}

class WasWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string reason = velmora_test::wine_unavailable_reason(); !reason.empty()) GTEST_SKIP() << reason;
        if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio is not installed";
        velmora_test::wine_prefix();
        m_fifo = m_dir.path() / "mic.fifo";
        m_daemon = std::make_unique<Pulse_Daemon>(std::vector<std::string>{
            "module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=spk2",
            "module-pipe-source source_name=mic file=" + m_fifo.string() +
                " format=s16le rate=48000 channels=1 source_properties=device.description=mic"});
    }
    void TearDown() override
    {
        stop_feeding();
        m_daemon.reset();
    }

    std::unique_ptr<Wine_Program> host(const std::vector<std::string>& args)
    {
        return std::make_unique<Wine_Program>(velmora_test::windows_tree() / "platform/windows/was_test_host.exe", args,
                                              m_daemon->client_env());
    }
    // Feeds the pipe source a tone as the server reads it (it reads at the stream's pace), until stopped.
    void feed(double frequency)
    {
        const audio::Samples tone = audio::make_tone(m_dir.path(), 48000, frequency, 1.0, 0.5);
        m_feeding = true;
        m_feeder = std::thread([this, tone] {
            const int fd = open(m_fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            // The pipe source has no clock of its own: it delivers what arrives, so the feeder keeps the pace
            // of 10 ms blocks.
            const auto begin = std::chrono::steady_clock::now();
            for (size_t block = 0; m_feeding; ++block) {
                const size_t at = (block * 480) % tone.size();
                if (write(fd, tone.data() + at, 480 * 2) != 480 * 2) break;
                std::this_thread::sleep_until(begin + (block + 1) * 10ms);
            }
            close(fd);
        });
    }
    void stop_feeding()
    {
        if (!m_feeder.joinable()) return;
        m_feeding = false;
        // A writer blocked on a full pipe returns once the server reads on; a reader of our own makes sure.
        const int drain = open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char sink[65536];
        for (int i = 0; i < 100 && drain >= 0 && read(drain, sink, sizeof sink) > 0; ++i) {
        }
        m_feeder.join();
        if (drain >= 0) close(drain);
    }
    std::string check(Wine_Program& p, const std::string& name)
    {
        const auto f = p.fields("check", name);
        return f.empty() ? "<missing>" : f[0];
    }
    static void expect_finished(Wine_Program& p)
    {
        const int code = p.finish(60s);
        EXPECT_EQ(code, 0) << p.output() << p.errors();
    }

    velmora_test::Temp_Dir m_dir;
    std::filesystem::path m_fifo;
    std::unique_ptr<Pulse_Daemon> m_daemon;
    std::thread m_feeder;
    std::atomic<bool> m_feeding{false};
};

TEST_F(WasWine, EndpointsAreListedWithNamesAndFormFactors)
{
    auto p = host({"list"});
    expect_finished(*p);
    std::vector<std::vector<std::string>> devices;
    for (const auto& fields : velmora_test::tab_fields(p->output()))
        if (fields[0] == "device") devices.push_back(fields);
    auto named = [&](const std::string& type, const std::string& name) -> std::vector<std::string> {
        for (const auto& d : devices)
            if (d[1] == type && d[3] == name) return d;
        return {};
    };
    // Wine names a null sink by its description and reports its form factor as speakers (1); a monitor and a
    // pipe source as line level (2) and microphone (4).
    const auto spk = named("1", "Null Output");
    ASSERT_FALSE(spk.empty()) << p->output();
    EXPECT_EQ(spk[6], "1");
    EXPECT_EQ(spk[4], "Null Output");  // interface name
    EXPECT_EQ(spk[2].rfind("{0.0.0.00000000}.{", 0), 0u);
    EXPECT_FALSE(named("1", "spk2").empty());
    EXPECT_EQ(named("2", "Monitor of spk2").at(6), "2");
    EXPECT_EQ(named("2", "mic").at(6), "4");
    // The topology probe finds nothing under Wine: "no hardware gain control" for each capture endpoint.
    EXPECT_NE(p->output().find("log\t5\tmic\tHardware agc not available"), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("Hardware agc available"), std::string::npos);

    EXPECT_EQ(check(*p, "info"), "1 Windows Audio Session 100");
    EXPECT_EQ(check(*p, "info_same_pointer"), "1");
    EXPECT_EQ(check(*p, "supported"), "0");
    EXPECT_EQ(check(*p, "enum_type3"), "-5");
    EXPECT_EQ(check(*p, "open_type3"), "-5 7");  // outputs untouched
    EXPECT_EQ(check(*p, "open_unlocked"), "-502");
    EXPECT_EQ(check(*p, "open_null_out"), "-10");
    EXPECT_EQ(check(*p, "error_name"), "GETBUFFER GETBUFFER ALREADY_STARTED OK unknown error");
    EXPECT_EQ(check(*p, "finalize_null"), "0");
    const auto playback_default = p->fields("default", "1");
    ASSERT_GE(playback_default.size(), 3u);
    EXPECT_EQ(playback_default[0], "0");
}

// A sink whose description is longer than a record's field (250 bytes, a two-byte character across the end)
// is listed with its name cut behind the last whole character, and so is its monitor: the other endpoints
// of both directions are listed beside them.
TEST_F(WasWine, AnEndpointWithALongNameIsListedWithItsNameCut)
{
    std::string description = "long";
    for (int i = 0; i < 123; ++i) description += "\xc3\xa4";
    m_daemon = std::make_unique<Pulse_Daemon>(std::vector<std::string>{
        "module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=spk2",
        "module-null-sink sink_name=longname rate=48000 sink_properties=device.description=" + description});
    auto p = host({"list"});
    expect_finished(*p);
    std::vector<std::vector<std::string>> devices;
    for (const auto& fields : velmora_test::tab_fields(p->output()))
        if (fields[0] == "device") devices.push_back(fields);
    auto named = [&](const std::string& type, const std::string& name) {
        for (const auto& d : devices)
            if (d[1] == type && d[3] == name) return true;
        return false;
    };
    std::string cut = "long";
    for (int i = 0; i < 121; ++i) cut += "\xc3\xa4";   // 246 bytes: the next character would end at 248
    EXPECT_TRUE(named("1", cut)) << p->output();
    EXPECT_TRUE(named("1", "spk2")) << p->output();
    EXPECT_TRUE(named("2", "Monitor of spk2")) << p->output();
    bool monitor = false;
    for (const auto& d : devices) {
        if (d[1] != "2" || d[3].rfind("Monitor of long", 0) != 0) continue;
        monitor = true;
        EXPECT_LE(d[3].size(), 247u);
        EXPECT_EQ(d[3].substr(15).size() % 2, 0u) << "cut inside a character";
    }
    EXPECT_TRUE(monitor) << p->output();
}

// One endpoint described from a stand-in device: a name it does not have is the empty text, names longer than
// the record's fields are cut behind a whole character, and an id that does not fit is refused (the list
// then leaves that endpoint out).
TEST_F(WasWine, EndpointDescriptionsCutLongNamesAndTakeAMissingOneAsEmpty)
{
    auto p = host({"describe"});
    expect_finished(*p);
    std::string e_acute;
    for (int i = 0; i < 123; ++i) e_acute += "\xc3\xa9";   // 246 bytes: the 124th would end at 248
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"describe_plain", "0|{0.0.0.00000000}.{a}|Speakers|Card|Desc|3"},
        {"describe_no_interface_name", "0|{0.0.0.00000000}.{b}|Speakers||Desc|3"},
        {"describe_long_names", "0|{0.0.0.00000000}.{c}|" + e_acute + "|" + std::string(247, 'i') + "|x" + e_acute + "|3"},
        {"describe_long_id", "-6|||||0"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(*p, c.name), c.expected) << c.name;
}

TEST_F(WasWine, RenderedToneReachesTheSink)
{
    auto p = host({"render", "Null Output", "4000", "440"});
    ASSERT_TRUE(p->wait_for_line("started", 60s)) << p->output() << p->errors();
    const auto started = p->fields("started", "2");  // channels, then bits, rate, mask
    const audio::Samples frames = audio::record_monitor(*m_daemon, "spk.monitor", 2, "front-left,front-right", 1.5);
    expect_finished(*p);
    // The host plays for longer than the recording lasts: the tone runs from its onset to the recording's end.
    // The host's figures say whether the plug-in's own callbacks came late (a large spread of their period) or
    // the service downstream of them stalled.
    EXPECT_EQ(played_tone_faults(audio::channel_of(frames, 2, 0), 440.0, -6.0), "") << p->output();
    EXPECT_EQ(check(*p, "close"), "0");
    EXPECT_EQ(check(*p, "pro_audio_refusals"), "0");  // Wine grants the scheduling class
}

// A tone at the render test's level synthesised at 48 kHz with quiet stretches cut into it, fed to the checker the
// render test uses: a stall the service may take passes, a dropout a person hears fails, and so do a wrong level or
// pitch and a stream that short-fills its periods.
TEST(PlayedTone, ARecordingWithADropoutFailsAndOnesAPersonHearsWholePass)
{
    if (std::string missing; !audio::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
    constexpr int kRate = 48000;
    // Tone or silence, stretch after stretch: {seconds, playing}.
    const auto recording = [](double frequency, double amplitude, const std::vector<std::pair<double, bool>>& parts) {
        audio::Samples out;
        for (const auto& [seconds, playing] : parts) {
            const size_t n = static_cast<size_t>(seconds * kRate);
            for (size_t i = 0; i < n; ++i) {
                const double at = 2.0 * M_PI * frequency * static_cast<double>(out.size()) / kRate;
                out.push_back(playing ? static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(at))) : 0);
            }
        }
        return out;
    };
    std::vector<std::pair<double, bool>> short_filled{{0.1, false}};   // 10 ms of every 50 ms left quiet
    for (int period = 0; period < 30; ++period) short_filled.insert(short_filled.end(), {{0.04, true}, {0.01, false}});
    std::vector<std::pair<double, bool>> many_stalls{{0.1, false}};    // 120 ms stalls, 30 % of the played part
    for (int stall = 0; stall < 4; ++stall) many_stalls.insert(many_stalls.end(), {{0.25, true}, {0.12, false}});
    many_stalls.push_back({0.1, true});
    const struct {
        const char* name;
        double frequency, amplitude;
        std::vector<std::pair<double, bool>> parts;
        const char* fault;   // a part of the checker's complaint; empty: it passes
    } cases[] = {
        {"the tone throughout", 440.0, 0.5, {{0.1, false}, {1.4, true}}, ""},
        {"one stall of 200 ms", 440.0, 0.5, {{0.1, false}, {0.5, true}, {0.2, false}, {0.7, true}}, ""},
        {"two stalls of 150 ms", 440.0, 0.5, {{0.1, false}, {0.4, true}, {0.15, false}, {0.4, true}, {0.15, false}, {0.3, true}}, ""},
        {"0.2 s, a dropout of 1.1 s, 0.2 s", 440.0, 0.5, {{0.1, false}, {0.2, true}, {1.1, false}, {0.2, true}}, "longest quiet stretch"},
        {"a dropout of 1 s in 4.5 s of tone", 440.0, 0.5, {{0.1, false}, {2.0, true}, {1.0, false}, {2.5, true}}, "longest quiet stretch"},
        {"the tone stops after 0.6 s", 440.0, 0.5, {{0.1, false}, {0.6, true}, {0.8, false}}, "longest quiet stretch"},
        {"stalls of 120 ms, 30 % of it", 440.0, 0.5, many_stalls, "quiet for"},
        {"short-filled periods", 440.0, 0.5, short_filled, "quiet stretches"},
        {"3 dB low", 440.0, 0.354, {{0.1, false}, {1.4, true}}, "level"},
        {"at 450 Hz", 450.0, 0.5, {{0.1, false}, {1.4, true}}, "frequency"},
        {"nothing", 440.0, 0.5, {{1.5, false}}, "nothing reached the sink"},
    };
    for (const auto& c : cases) {
        const std::string faults = played_tone_faults(recording(c.frequency, c.amplitude, c.parts), 440.0, -6.0);
        if (*c.fault == '\0')
            EXPECT_EQ(faults, "") << c.name;
        else
            EXPECT_NE(faults.find(c.fault), std::string::npos) << c.name << ": " << faults;
    }
}

TEST_F(WasWine, CapturedToneComesFromThePipeSource)
{
    feed(440.0);
    const auto file = m_dir.path() / "captured.raw";
    auto p = host({"capture", "mic", "2500", velmora_test::windows_path(file)});
    expect_finished(*p);
    EXPECT_EQ(check(*p, "open"), "0");
    const audio::Samples captured = audio::read_pcm16(file);
    ASSERT_GT(captured.size(), 48000u) << p->output();
    const audio::Activity active = audio::activity(captured, 48000, -30.0);
    ASSERT_GE(active.onset, 0);
    const audio::Samples tone(captured.begin() + active.onset, captured.end());
    const audio::Tone measured = audio::typical_tone(tone, 48000, 0, 4800);
    EXPECT_NEAR(measured.frequency, 440.0, 440.0 * 0.02);
    EXPECT_NEAR(measured.level_db, -6.0, 2.0);
}

TEST_F(WasWine, EchoReferenceDeliversWhatThePlaybackEndpointPlays)
{
    feed(1000.0);  // the microphone hears something else
    {
        // Wine 8 offers no loopback stream on a playback endpoint: the echo reference's capture service is
        // refused, and the association fails cleanly with its code.
        auto refused = host({"echo", "mic", "Null Output", "200", velmora_test::windows_path(m_dir.path() / "none.raw")});
        refused->finish(60s);
        EXPECT_EQ(check(*refused, "associate"), "-128 0") << refused->output();
    }
    // So the echo reference is pointed at the endpoint that hears the sink, its monitor: the same loopback
    // stream, timer, ring and delivery beside every captured packet.
    const auto file = m_dir.path() / "echo.raw";
    auto p = host({"echo", "mic", "Null Output", "2500", velmora_test::windows_path(file), "Monitor of Null Output"});
    expect_finished(*p);
    EXPECT_EQ(check(*p, "open_render"), "0");
    EXPECT_EQ(check(*p, "associate").substr(0, 2), "0 ");
    EXPECT_EQ(check(*p, "detach"), "0 396");  // detaching left the four outputs alone
    const auto records = p->fields("stat", "echo_records");
    ASSERT_FALSE(records.empty()) << p->output();
    EXPECT_GT(std::stoi(records[0]), 10);
    const audio::Samples echo = audio::read_pcm16(file);
    const audio::Activity active = audio::activity(echo, 48000, -30.0);
    ASSERT_GE(active.onset, 0) << p->output();
    const audio::Samples tone(echo.begin() + active.onset, echo.end());
    ASSERT_GT(tone.size(), 9600u);
    const double typical = audio::typical_tone(tone, 48000, 0, 4800).frequency;
    EXPECT_NEAR(typical, 440.0, 3.0) << [&] {
        // Each 100 ms window's own figure: a gap leaves a window or two off, a wrong rate leaves them all.
        std::string each;
        for (size_t from = 0; from + 4800 <= tone.size(); from += 4800) {
            const audio::Samples window(tone.begin() + static_cast<long>(from), tone.begin() + static_cast<long>(from + 4800));
            each += " " + std::to_string(audio::analyse_tone(window, 48000).frequency);
        }
        return "the echo's " + std::to_string(tone.size()) + " samples from its onset at " + std::to_string(active.onset) +
               ", 100 ms windows:" + each + "\n" + p->output();
    }();
}

TEST_F(WasWine, RemovedSinkIsReportedAndTheStreamClosesCleanly)
{
    auto p = host({"remove", "spk2", "15000"});
    ASSERT_TRUE(p->wait_for_line("started", 60s)) << p->output() << p->errors();
    std::string id;
    for (const auto& line : p->lines())
        if (line.rfind("started\t", 0) == 0) id = line.substr(8);
    std::string module;
    for (const auto& fields : velmora_test::tab_fields(m_daemon->client({"pactl", "list", "short", "modules"}).out))
        if (fields.size() > 2 && fields[2].find("sink_name=spk2") != std::string::npos) module = fields[0];
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(m_daemon->client({"pactl", "unload-module", module}).exit_code, 0);
    expect_finished(*p);
    bool reported = false;
    for (const auto& fields : velmora_test::tab_fields(p->output()))
        if (fields[0] == "event" && fields.size() == 4 && fields[2] == id &&
            (fields[1] == "3" || (fields[1] == "4" && fields[3] != "1")))
            reported = true;
    EXPECT_TRUE(reported) << p->output();
    EXPECT_EQ(check(*p, "calls_after_removal"), "0");  // the stream is over
    EXPECT_EQ(check(*p, "close"), "0");
}

TEST_F(WasWine, OpeningAndClosingFiftyTimesLeaksNoThreadOrHandle)
{
    auto p = host({"cycle", "Null Output", "50"});
    expect_finished(*p);
    // A run whose very first open already failed never reached the endpoint (the private sound server or Wine's
    // audio service refused it on a loaded machine): it says nothing of cycling, so it is written out and run once
    // more. A failure in a later cycle fails the test.
    const auto first = p->fields("failure", "0");
    if (check(*p, "failures") != "0" && !first.empty()) {
        std::cout << "the first cycle failed, run again:\n" << p->output() << p->errors();
        p = host({"cycle", "Null Output", "50"});
        expect_finished(*p);
    }
    EXPECT_EQ(check(*p, "failures"), "0") << p->output() << p->errors();
    const auto threads = p->fields("stat", "threads");
    const auto handles = p->fields("stat", "handles");
    ASSERT_EQ(threads.size(), 2u) << p->output();
    ASSERT_EQ(handles.size(), 2u);
    // Counted after the first cycle (the audio service's own threads are up by then) and after the last.
    EXPECT_LE(std::stoi(threads[1]), std::stoi(threads[0]) + 2);
    EXPECT_LE(std::stoi(handles[1]), std::stoi(handles[0]) + 10);
    EXPECT_GT(std::stoi(handles[0]), 0) << "the handle count is not reported";
}

TEST_F(WasWine, HungStepsFailTheDeviceWithoutBlockingLaterDeletions)
{
    auto p = host({"hang"});
    expect_finished(*p);
    EXPECT_EQ(check(*p, "open_a_b").substr(0, 4), "0 0 ");
    EXPECT_EQ(check(*p, "start_a_b"), "0 0");
    EXPECT_EQ(check(*p, "start_again"), "-502");
    EXPECT_EQ(check(*p, "close_wrong_id"), "-144");
    EXPECT_EQ(check(*p, "close_a_b"), "0 0");
    // The device whose stop never returns is given up; the one closed after it is destroyed all the same.
    EXPECT_EQ(check(*p, "destroyed_after_wait"), "1");
    EXPECT_EQ(check(*p, "hang_logged"), "3");  // A, and C on both attempts
    EXPECT_EQ(check(*p, "open_hung"), "-110");
    EXPECT_EQ(check(*p, "reopen_after_hang"), "-110");
    EXPECT_GE(std::stoi(check(*p, "events")), 2);
    EXPECT_NE(p->output().find("event\t4\thang-stop-A\t4"), std::string::npos) << p->output();
    EXPECT_NE(p->output().find("event\t4\thang-setup-C\t4"), std::string::npos);
    // Once the audio service answers, the given-up contexts are freed too.
    EXPECT_EQ(check(*p, "destroyed_at_end"), "4");
}

// A host unloads the plug-in after finalize while a device thread the plug-in gave up on still waits in the
// audio service: the library stays loaded, so that the thread, once the call returns, runs code that is
// still there.
TEST_F(WasWine, AHungDeviceThreadKeepsThePluginLoaded)
{
    auto p = host({"unload"});
    expect_finished(*p);
    EXPECT_EQ(check(*p, "unload_started"), "0");
    EXPECT_NE(p->errors().find("hung device thread(s) left running"), std::string::npos) << p->errors();
    EXPECT_EQ(check(*p, "still_loaded"), "1");
    EXPECT_EQ(check(*p, "released"), "1") << p->errors();
}

TEST_F(WasWine, TextsAndConversions)
{
    auto p = host({"texts"});
    expect_finished(*p);
    EXPECT_EQ(check(*p, "convert_300_into_248"), "-6");
    EXPECT_NE(p->errors().find("buffer too small"), std::string::npos);
    EXPECT_EQ(check(*p, "convert_empty"), "1");
    EXPECT_EQ(check(*p, "convert_null"), "-1");
    EXPECT_EQ(check(*p, "text_unsupported_format"), "AUDCLNT_E_UNSUPPORTED_FORMAT");
    EXPECT_NE(check(*p, "text_access_denied").find(" (-2147024891)"), std::string::npos);
}

// Printed, not asserted: the render callback's period and jitter and the CPU of one render and one capture
// stream, against a bare shared-mode loop over the same endpoints.
TEST_F(WasWine, BenchRenderAndCaptureAgainstABareLoop)
{
    feed(440.0);
    auto p = host({"bench", "Null Output", "mic", "3000"});
    expect_finished(*p);
    for (const auto& line : p->lines())
        if (line.rfind("bench", 0) == 0) std::printf("%s\n", line.c_str());
}

}  // namespace
