// What the schema tests share: messages by full name, deterministic bytes, the field dump that the pure-Python
// decoder (tests/tools/proto_check) produces the same way, a batch run of that decoder, the runtime's log
// lines, and the rows files beside the tests.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmcloud_pb_test {

// The eighteen schema files, in the order the build lists them.
const std::vector<std::string>& schema_files();

// Every message type the schema files declare, nested ones included, map entries left out.
std::vector<const google::protobuf::Descriptor*> schema_messages();

// A new message of the generated class with that full name; throws std::invalid_argument for an unknown name.
std::unique_ptr<google::protobuf::Message> make_message(const std::string& full_name);

// The bytes with deterministic serialization (maps in key order), as both runtimes write them.
std::string serialize(const google::protobuf::Message& message);

// {"f": [[number, name, value], ...] in number order, "u": [[number, wire type, value], ...] in wire order};
// strings and bytes as hex, maps as [key, value] pairs in key order, sub-messages as dumps.
nlohmann::json dump(const google::protobuf::Message& message);

std::string hex(const std::string& bytes);      // lower case, no blanks
std::string unhex(const std::string& text);     // blanks ignored; throws std::invalid_argument on bad digits

// Runs the pure-Python decoder once over a batch of commands (one JSON object each) and answers its replies in
// order; a failed run is a test failure with the decoder's error output.
std::vector<nlohmann::json> run_proto_check(const std::vector<nlohmann::json>& commands);

// The cells of every row of a Markdown table file beside the tests (VELMORA_TEST_DIR), header and rule left out.
std::vector<std::vector<std::string>> read_rows(const std::string& file_name);

// Collects what the protobuf runtime logs while it lives (the runtime's own messages: field names, no values).
class Runtime_Log {
public:
    Runtime_Log();
    ~Runtime_Log();
    Runtime_Log(const Runtime_Log&) = delete;
    Runtime_Log& operator=(const Runtime_Log&) = delete;
    // The lines logged at ERROR or above, in order.
    std::vector<std::string> errors() const;

private:
    google::protobuf::LogHandler* m_previous;
};

}  // namespace velmcloud_pb_test
