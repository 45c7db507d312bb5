// AV1 streams on disk for the tests: IVF files read and written, and FFmpeg's header trace of a file as an
// independent view of each frame header's syntax elements.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace com::velmora::video::codec::test {

// The standard output of a shell command.
inline std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::vector<std::vector<uint8_t>> ivf_frames(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    if (bytes.size() < 32) return frames;
    size_t at = bytes[6] | bytes[7] << 8;
    while (at + 12 <= bytes.size()) {
        const size_t size = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | size_t{bytes[at + 3]} << 24;
        at += 12;
        if (size > bytes.size() - at) break;
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
        at += size;
    }
    return frames;
}

inline void write_ivf(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                      const char* fourcc = "AV01")
{
    std::ofstream file(path, std::ios::binary);
    auto le = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.put(static_cast<char>(value >> (8 * i)));
    };
    file.write("DKIF", 4);
    le(0, 2);
    le(32, 2);
    file.write(fourcc, 4);
    le(width, 2);
    le(height, 2);
    le(30, 4);
    le(1, 4);
    le(frames.size(), 4);
    le(0, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        le(frames[i].size(), 4);
        le(i, 8);
        file.write(reinterpret_cast<const char*>(frames[i].data()), static_cast<std::streamsize>(frames[i].size()));
    }
}

// FFmpeg's header trace of a stream: the syntax elements of each frame header and frame OBU, by name.
inline std::vector<std::map<std::string, long>> traced_frame_headers(const std::string& path)
{
    std::istringstream trace(run("ffmpeg -nostdin -loglevel info -i " + path +
                                 " -c copy -bsf:v trace_headers -f null - 2>&1"));
    std::vector<std::map<std::string, long>> headers;
    bool in_frame = false;
    for (std::string line; std::getline(trace, line);) {
        if (line.find("[trace_headers") == std::string::npos) continue;
        std::istringstream fields(line.substr(line.find(']') + 1));
        std::string position, name, bits, equals;
        long value = 0;
        if (!(fields >> position >> name >> bits >> equals >> value) || equals != "=") continue;
        if (name == "obu_type") {
            in_frame = value == 3 || value == 6;
            if (in_frame) headers.emplace_back();
            continue;
        }
        if (in_frame) headers.back()[name] = value;
    }
    return headers;
}

}  // namespace com::velmora::video::codec::test
