#include "updater/process_launch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "updater/logger.h"

namespace com::velmora::updater {
namespace {

// UTF-8 to and from one element per code point, up to U+10FFFF; anything else is a range error.
std::string encode(const std::wstring& text) {
    std::string out;
    for (const wchar_t wide : text) {
        const auto c = static_cast<uint32_t>(wide);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw std::range_error("not a Unicode character");
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring decode(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) throw std::range_error("invalid UTF-8");
        uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) throw std::range_error("invalid UTF-8");
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw std::range_error("invalid UTF-8");
        out.push_back(static_cast<wchar_t>(c));
        i += length;
    }
    return out;
}

}  // namespace

std::string to_utf8(const std::wstring& text) { return encode(text); }
std::wstring from_utf8(const std::string& text) { return decode(text); }

pid_t start_process(const Argument_List& arguments) {
    if (arguments.empty()) return 0;
    std::vector<std::string> texts;
    texts.reserve(arguments.size());
    for (const auto& argument : arguments) texts.push_back(encode(argument));
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Nothing of this process stays open in the child (a lock, sockets, the display).
        ::close_range(3, ~0U, 0);
        ::execv(pointers[0], pointers.data());
        ::_exit(1);
    }
    return child < 0 ? -1 : child;
}

pid_t start_client_process(const std::filesystem::path& installation_directory, Argument_List arguments) {
    arguments.insert(arguments.begin(), decode((installation_directory / kClientProgramName).string()));
    return start_process(arguments);
}

pid_t start_privileged_process(const Argument_List&) {
    logger()->warn("starting a privileged process has not been implemented.");
    return 0;
}

Argument_List own_command_line() {
    Argument_List arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) {
        logger()->warn("Failed to get own command line: {}", std::strerror(errno));
        logger()->info("Found {} command line arguments", 0);
        return arguments;
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\0', start);
        const std::string argument = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (argument.empty()) break;
        try {
            arguments.push_back(decode(argument));
            logger()->info("Added command line parameter {}", argument);
        } catch (const std::exception& e) {
            logger()->warn("Failed to log parameter as std::string: {}", e.what());
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    logger()->info("Found {} command line arguments", arguments.size());
    return arguments;
}

pid_t current_process_id() { return ::getpid(); }

std::optional<int> wait_for_process(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 1;
    }
}

}  // namespace com::velmora::updater
