/*
 * Splits a comma-separated setting into entries and checks each by its form alone, with no lookup
 * of names. An entry is first told apart by its opening bracket, then its host part and any port
 * are checked separately. The first fault found becomes the text of a warning, and the remaining
 * entries are still read.
 */
#include "velmora_client_lib/velm_video/details/stream/stun_hosts.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_common_lib/src/custom_string_helpers.h"

namespace com::velmora::video {

namespace {

bool is_host_name(std::string_view name)
{
    // Dot-separated labels of letters, digits and inner hyphens; an IPv4 address is one too.
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    // `<=` lets a trailing dot yield an empty last label: for "a." the second round starts at 2,
    // the size, and fails. Without that dot, `start` ends one past the size and the loop stops.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('.', start), name.size());
        const auto label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(),
                         [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; }))
            return false;
        start = end + 1;
    }
    return true;
}

bool is_ipv6_literal(std::string_view address)
{
    return address.find(':') != std::string_view::npos &&
           std::all_of(address.begin(), address.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
}

bool is_port(std::string_view port)
{
    // Five digits at most keep `std::stoi` within `int`: 99999 still converts and is then refused
    // by the range.
    if (port.empty() || port.size() > 5) return false;
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return false;
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

// Why the entry cannot be used, or nothing when it can.
std::optional<std::string> entry_fault(std::string_view entry)
{
    std::string_view port;
    bool has_port = false;
    // The entry must not be empty, as `front()` needs a character; read_stun_hosts passes over
    // empty ones first.
    if (entry.front() == '[') {
        const auto close = entry.find(']');
        if (close == std::string_view::npos || !is_ipv6_literal(entry.substr(1, close - 1)))
            return "not an IPv6 address in brackets";
        // For "[2001:db8::1]:3479" `close` is 12, the address is the 11 characters between the
        // brackets, and ":3479" is left.
        const auto rest = entry.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return "not an IPv6 address in brackets";
        has_port = !rest.empty();
        if (has_port) port = rest.substr(1);
    } else {
        const auto colon = entry.find(':');
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // from the last group.
        if (colon != std::string_view::npos && entry.find(':', colon + 1) != std::string_view::npos)
            return "an IPv6 address is written in brackets";
        if (!is_host_name(entry.substr(0, colon))) return "not a host name";
        has_port = colon != std::string_view::npos;
        if (has_port) port = entry.substr(colon + 1);
    }
    // `has_port` is kept apart from `port` so that "host:" is refused for its empty port, while
    // "host" passes.
    if (has_port && !is_port(port)) return "the port is not a number from 1 to 65535";
    return std::nullopt;
}

}  // namespace

std::vector<std::string> read_stun_hosts(const std::string& text)
{
    std::vector<std::string> hosts;
    for (auto& entry : split_trimmed(text, ',', " \t")) {
        if (entry.empty()) continue;
        if (const auto fault = entry_fault(entry)) {
            stream_log(logging::LogLevel_WARNING, "STUN host \"" + entry + "\" skipped: " + *fault);
            continue;
        }
        // Moved only here, after the check and the warning have read the entry.
        hosts.push_back(std::move(entry));
    }
    return hosts;
}

}  // namespace com::velmora::video
