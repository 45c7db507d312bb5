#include "event_lines.h"

#include <fcntl.h>

namespace velmora_test {

std::vector<nlohmann::json> take_event_lines(std::string& pending) {
    std::vector<nlohmann::json> lines;
    size_t from = 0;
    for (size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
        auto event = nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(from),
                                           pending.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        if (!event.is_discarded()) lines.push_back(std::move(event));
    }
    pending.erase(0, from);
    return lines;
}

bool is_event(const nlohmann::json& event, const std::string& name) {
    if (!event.is_object()) return false;
    const auto found = event.find("event");
    return found != event.end() && found->is_string() && found->get_ref<const std::string&>() == name;
}

void widen_pipe(int fd) {
    // The system's limit for a user may be lower: the pipe then keeps the room it has.
    (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace velmora_test
