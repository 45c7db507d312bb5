// The event lines the Python test tools print on their standard output: read off the pipe in batches, so
// that the reading thread holds the owner's lock once per read and never once per line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora_test {

// The whole lines in `pending` parsed as JSON, in order; what follows the last line end stays in `pending`.
// A line that is no JSON is skipped.
std::vector<nlohmann::json> take_event_lines(std::string& pending);

// Whether `event` is named `name` (its "event" member), without copying the member: a test looks through
// tens of thousands of events under the lock the reading thread needs.
bool is_event(const nlohmann::json& event, const std::string& name);

// Gives a tool's output pipe room for 1 MiB. A tool blocks while its pipe is full, and a test server
// blocked there stops answering datagrams, which its client then takes for a lost connection.
void widen_pipe(int fd);

}  // namespace velmora_test
