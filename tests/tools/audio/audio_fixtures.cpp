/*
 * Prepares and measures audio for tests by handing the work to external programs, chiefly a Python
 * tool that answers in JSON on standard output. A measurement writes its samples as raw files into
 * a Scratch folder, passes their paths to run_tool and copies the answer's fields into a result
 * struct; larger results, such as resampled audio or packets, come back through a file that is
 * read before its folder's owner goes out of scope. Raw and wave files are handled here directly.
 * Failures are thrown as std::runtime_error, while tools_available returns false instead, so a
 * test can ask it beforehand.
 */
#include "audio_fixtures.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_tools.h"

namespace velmora_test::audio {

namespace {

// The first argument is the tool's subcommand and also names the failure in the exception.
nlohmann::json run_tool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{VELMORA_PYTHON, VELMORA_AUDIO_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const Process_Result r = run_process(argv, {}, std::chrono::seconds(120));
    // Parsing without exceptions turns output that is not JSON into a discarded value, so it ends
    // in the same error below, with the tool's own text attached.
    nlohmann::json answer = nlohmann::json::parse(r.out, nullptr, false);
    if (r.exit_code != 0 || answer.is_discarded() || answer.contains("error"))
        throw std::runtime_error("audio_tool " + (args.empty() ? std::string() : args[0]) + " failed: " + r.out + r.err);
    return answer;
}

// Writes the samples into a fresh temporary folder and hands its files to the tool.
struct Scratch {
    // Each Scratch has its own folder, so fixed names like "ref.raw" from separate measurements do
    // not collide. It has to stay in scope until the tool has run and its output is read.
    Temp_Dir dir;
    // Names must differ within one Scratch: a second put under the same name overwrites the first
    // signal.
    std::string put(const std::string& name, const Samples& samples)
    {
        const auto path = dir.path() / name;
        write_pcm16(path, samples);
        return path.string();
    }
};

}  // namespace

// Programs are checked before Python modules, and the first one absent ends the search. `missing`
// may be null and is left untouched when everything is found.
bool tools_available(std::string* missing)
{
    for (const char* program : {"espeak-ng", "sox", "opusenc", "opusdec", "speexenc", "speexdec"}) {
        // `command -v` is built into the shell, hence the sh; it only resolves the name and does
        // not start the program.
        const Process_Result r = run_process({"sh", "-c", std::string("command -v ") + program});
        if (r.exit_code != 0) {
            if (missing) *missing = program;
            return false;
        }
    }
    if (!python_has_modules({"numpy", "scipy"})) {
        if (missing) *missing = "python3-numpy / python3-scipy";
        return false;
    }
    return true;
}

Samples read_pcm16(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped: 5 bytes give 2 samples. The bytes are then copied unswapped, so
    // the file's order must be the host's.
    Samples samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void write_pcm16(const std::filesystem::path& path, const Samples& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    // One test covers both steps, since a stream that failed to open is still in a failed state
    // after the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Wave read_wave(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    // A file that cannot be opened leaves `bytes` empty and so is reported here too. The 12 bytes
    // are "RIFF", a size and "WAVE"; the chunks follow.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a wave file: " + path.string());
    Wave wave;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = u32(at + 4);
        // Offsets count from the chunk's start, including its 8 bytes of id and size: channels at
        // 10, rate at 12, bits per sample at 22.
        if (id == "fmt ") {
            wave.channels = u16(at + 10);
            wave.rate = static_cast<int32_t>(u32(at + 12));
            if (u16(at + 22) != 16) throw std::runtime_error("not 16-bit PCM: " + path.string());
        } else if (id == "data") {
            // The size field may claim more than the file holds, so it is capped at the bytes
            // present: a claim of 1000 with 100 left gives 50 samples. Reading ends here, so "fmt
            // " must come earlier or rate and channels stay 0.
            const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            wave.samples.resize(n);
            std::memcpy(wave.samples.data(), bytes.data() + at + 8, n * 2);
            return wave;
        }
        // Chunks are padded to an even length: one of size 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk: " + path.string());
}

std::filesystem::path make_speech(const std::filesystem::path& dir, int32_t rate, int32_t channels,
                                  const std::string& name)
{
    const auto out = dir / name;
    run_tool({"speech", out.string(), "--rate", std::to_string(rate), "--channels", std::to_string(channels)});
    return out;
}

// The file name is fixed, so a second tone in the same folder replaces the first file; samples
// already returned are unaffected.
Samples make_tone(const std::filesystem::path& dir, int32_t rate, double frequency, double seconds, double amplitude)
{
    const auto out = dir / "tone.raw";
    run_tool({"tone", out.string(), "--rate", std::to_string(rate), "--freq", std::to_string(frequency),
              "--seconds", std::to_string(seconds), "--amplitude", std::to_string(amplitude)});
    return read_pcm16(out);
}

Ogg_Stream read_ogg_packets(const std::filesystem::path& path)
{
    Temp_Dir tmp;
    const auto out = tmp.path() / "packets.bin";
    Ogg_Stream stream;
    stream.info = run_tool({"ogg-packets", path.string(), out.string()});
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each record is a four-byte length in host order followed by that many bytes, so a 3-byte
    // packet takes up 7.
    for (size_t at = 0; at + 4 <= bytes.size();) {
        uint32_t n;
        std::memcpy(&n, bytes.data() + at, 4);
        at += 4;
        stream.packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return stream;
}

// For programs run for their effect: unlike run_tool, it ignores standard output on success. argv
// must not be empty.
void run_checked(const std::vector<std::string>& argv)
{
    const Process_Result r = run_process(argv, {}, std::chrono::seconds(120));
    if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

int64_t delay(const Samples& reference, const Samples& signal, int64_t max_lag)
{
    Scratch s;
    std::vector<std::string> args{"delay", s.put("ref.raw", reference), s.put("sig.raw", signal)};
    // A negative max_lag leaves the option out, while 0 is passed on as a real limit.
    if (max_lag >= 0) args.insert(args.end(), {"--max-lag", std::to_string(max_lag)});
    return run_tool(args)["lag"].get<int64_t>();
}

Correlation correlation(const Samples& reference, const Samples& signal, int32_t rate, double cutoff_hz,
                        int64_t max_lag, const int64_t* lag)
{
    Scratch s;
    std::vector<std::string> args{"correlation", s.put("ref.raw", reference), s.put("sig.raw", signal),
                                  "--rate", std::to_string(rate), "--max-lag", std::to_string(max_lag)};
    if (cutoff_hz > 0) args.insert(args.end(), {"--cutoff", std::to_string(cutoff_hz)});
    // The lag is a pointer so that 0 can be given as a known lag, distinct from asking the tool to
    // find one.
    if (lag) args.insert(args.end(), {"--lag", std::to_string(*lag)});
    const auto answer = run_tool(args);
    return {answer["correlation"].get<double>(), answer["lag"].get<int64_t>()};
}

Timeline timeline(const Samples& reference, const Samples& signal, size_t part, int64_t max_lag, int64_t local_lag)
{
    Scratch s;
    const auto answer = run_tool({"timeline", s.put("ref.raw", reference), s.put("sig.raw", signal), "--part",
                                  std::to_string(part), "--max-lag", std::to_string(max_lag), "--local-lag",
                                  std::to_string(local_lag)});
    // Fields are filled by position here and for the parts below, so reordering either struct's
    // members must be matched here.
    Timeline result{answer["lag"].get<int64_t>(), answer["correlation"].get<double>(), {}};
    for (const auto& p : answer["parts"])
        result.parts.push_back({p["at"].get<size_t>(), p["level_db"].get<double>(), p["quiet"].get<bool>(),
                                p["lag"].get<int64_t>(), p["correlation"].get<double>()});
    return result;
}

double snr_db(const Samples& reference, const Samples& signal, int64_t lag)
{
    Scratch s;
    const auto answer = run_tool(
        {"snr", s.put("ref.raw", reference), s.put("sig.raw", signal), "--lag", std::to_string(lag)});
    return answer["snr_db"].get<double>();
}

Tone analyse_tone(const Samples& samples, int32_t rate, size_t skip)
{
    Scratch s;
    const auto answer = run_tool({"tone-analysis", s.put("sig.raw", samples), "--rate", std::to_string(rate),
                                  "--skip", std::to_string(skip)});
    // All three are doubles filled by position, so swapping members of Tone would swap the figures
    // without a compile error.
    return {answer["frequency"].get<double>(), answer["level_db"].get<double>(), answer["thdn_db"].get<double>()};
}

// Differs from analyse_tone only in passing --window, so a change to the shared arguments belongs
// in both.
Tone typical_tone(const Samples& samples, int32_t rate, size_t skip, size_t window)
{
    Scratch s;
    const auto answer = run_tool({"tone-analysis", s.put("sig.raw", samples), "--rate", std::to_string(rate),
                                  "--skip", std::to_string(skip), "--window", std::to_string(window)});
    return {answer["frequency"].get<double>(), answer["level_db"].get<double>(), answer["thdn_db"].get<double>()};
}

Activity activity(const Samples& samples, int32_t rate, double threshold_db)
{
    Scratch s;
    const auto answer = run_tool({"activity", s.put("sig.raw", samples), "--rate", std::to_string(rate),
                                  "--threshold-db", std::to_string(threshold_db)});
    // The tool's values replace the struct's defaults, so the -1 pair for silence comes from its
    // answer.
    return {answer["onset"].get<int64_t>(), answer["end"].get<int64_t>()};
}

Samples resample(const Samples& samples, int32_t source_rate, int32_t target_rate)
{
    Scratch s;
    const auto out = s.dir.path() / "out.raw";
    run_tool({"resample", s.put("in.raw", samples), out.string(), "--from", std::to_string(source_rate), "--to",
              std::to_string(target_rate)});
    return read_pcm16(out);
}

std::vector<double> levels_db(const Samples& samples, const std::vector<std::pair<size_t, size_t>>& ranges)
{
    Scratch s;
    std::string text;
    // Ranges become one comma-separated argument: {0, 480} and {480, 960} give "0:480,480:960",
    // the end of each being exclusive.
    for (const auto& [first, last] : ranges)
        text += (text.empty() ? "" : ",") + std::to_string(first) + ":" + std::to_string(last);
    const auto answer = run_tool({"levels", s.put("sig.raw", samples), "--ranges", text});
    return answer["levels_db"].get<std::vector<double>>();
}

}  // namespace velmora_test::audio
