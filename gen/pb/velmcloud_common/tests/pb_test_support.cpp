/*
 * Gives the schema tests their common ground: messages are found by full name in the generated
 * pool, written as deterministic bytes or walked by reflection into a JSON dump. Commands go to a
 * Python process as lines of JSON, and its replies come back in the same form for comparison.
 * Failures of that process become test failures and leave the replies short, so callers check the
 * count before indexing. The log recorder keeps its lines in state shared by the whole program, so
 * only one recorder should live at a time.
 */
#include "pb_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "test_tools.h"
#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcloud_common/Sync_Serializing.pb.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_common/myvelmora_addon.pb.h"
#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_common/myvelmora_integration_common.pb.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmcloud_common/myvelmora_login.pb.h"
#include "velmcloud_common/myvelmora_messenger_connector_client.pb.h"
#include "velmcloud_common/myvelmora_namedserver_common.pb.h"
#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmcloud_common/myvelmora_synchronization.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_common/myvelmora_user_management.pb.h"
#include "velmcloud_common/myvelmora_vlchat.pb.h"
#include "velmcloud_common/synchronization_common.pb.h"

namespace velmcloud_pb_test {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;


namespace {

namespace pb = com::velmora::myvelmora::proto;

// One type of each schema file: naming them links every generated file into the test program, so that all
// eighteen are registered with the generated pool (a static library contributes only what is used).
void link_every_schema_file() {
    pb::AvatarData::descriptor();
    pb::synchronization::Sync_Request_ItemClasses::descriptor();
    pb::vlchat::ChatRequests::descriptor();
    pb::integration::IntegrationResponse::descriptor();
    pb::integration::IntegrationUserService::descriptor();
    pb::integration::StaticIntegrationInformationList::descriptor();
    pb::cloud::BadgeList::descriptor();
    pb::addon::UserAddonService::descriptor();
    pb::LoginSession::descriptor();
    pb::login::LoginService::descriptor();
    pb::namedserver::NamedServer::descriptor();
    pb::synchronization::SynchronizationService::descriptor();
    pb::user::UserAccountService::descriptor();
    pb::management::user::UserManagementService::descriptor();
    pb::messengerconnector::MessengerConnectorClientService::descriptor();
    pb::push::PushNotification::descriptor();
    com::velmora::sync::proto::Item_Data::descriptor();
    com::velmora::account::proto::Account_Data::descriptor();
}

}  // namespace

// The list is built once, on first use, and lives until the program ends, so the returned
// reference stays valid.
const std::vector<std::string>& schema_files() {
    static const std::vector<std::string> files{
        "myvelmora_avatar_common.proto", "synchronization_common.proto", "myvelmora_vlchat.proto",
        "myvelmora_integration_common.proto", "myvelmora_integration_user.proto",
        "myvelmora_integration_static_info.proto", "global_badge_list.proto", "myvelmora_addon.proto",
        "myvelmora_common.proto", "myvelmora_login.proto", "myvelmora_namedserver_common.proto",
        "myvelmora_synchronization.proto", "myvelmora_user.proto", "myvelmora_user_management.proto",
        "myvelmora_messenger_connector_client.proto", "myvelmora_push.proto", "Sync_Serializing.proto",
        "Account_Serializing.proto"};
    // The comma expression turns a call without a result into an initializer, so the call runs
    // once together with the list.
    static const bool linked = (link_every_schema_file(), true);
    (void)linked;
    return files;
}

namespace {

// Parents come before their nested types. Map entries are synthetic types the compiler makes for
// map fields; returning early leaves out the entry.
void collect(const Descriptor* d, std::vector<const Descriptor*>& out) {
    if (d->options().map_entry()) return;
    out.push_back(d);
    for (int i = 0; i < d->nested_type_count(); ++i) collect(d->nested_type(i), out);
}

}  // namespace

std::vector<const Descriptor*> schema_messages() {
    std::vector<const Descriptor*> out;
    for (const auto& name : schema_files()) {
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
        // A name in the list that no linked file registered is a mistake in the program, hence a
        // logic_error and not a silently shorter result.
        if (!file) throw std::logic_error("schema file not in the generated pool: " + name);
        for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), out);
    }
    return out;
}

std::unique_ptr<Message> make_message(const std::string& full_name) {
    const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
    if (!d) throw std::invalid_argument("no message type " + full_name);
    // The factory keeps the prototype; New makes a separate heap object that the caller owns. With
    // the generated factory the object is of the generated class, so its own serialization code is
    // what gets tested.
    return std::unique_ptr<Message>(google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

std::string serialize(const Message& message) {
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        // Without this, map entries are written in an unspecified order and equal messages could
        // give different bytes. It has to be set before serializing.
        coded.SetSerializationDeterministic(true);
        message.SerializeToCodedStream(&coded);
    }
    return out;
}

std::string hex(const std::string& bytes) { return velmora_test::to_hex(bytes); }

// Blanks are dropped before digits are paired, so "0A 00" and "0A00" both give two bytes. Only the
// space character is skipped; a tab or line break throws.
std::string unhex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        // The cast keeps characters above 127 from reaching isxdigit as negative values, for which
        // its behavior is undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex: " + text);
        digits += c;
    }
    // Half a byte is refused here, so from_hex receives whole pairs only.
    if (digits.size() % 2) throw std::invalid_argument("odd hex: " + text);
    return velmora_test::from_hex(digits);
}

namespace {

// Each field becomes [number, wire type, value]: the bytes 98 06 01 give [99, 0, 1]. Varints are
// shown unsigned, as the declared type is not known. Groups recurse; wire type 4 only closes a
// group and has no row of its own.
nlohmann::json dump_unknown(const UnknownFieldSet& set) {
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < set.field_count(); ++i) {
        const auto& f = set.field(i);
        switch (f.type()) {
            case google::protobuf::UnknownField::TYPE_VARINT: out.push_back({f.number(), 0, f.varint()}); break;
            case google::protobuf::UnknownField::TYPE_FIXED64: out.push_back({f.number(), 1, f.fixed64()}); break;
            case google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED:
                out.push_back({f.number(), 2, hex(f.length_delimited())});
                break;
            case google::protobuf::UnknownField::TYPE_GROUP: out.push_back({f.number(), 3, dump_unknown(f.group())}); break;
            case google::protobuf::UnknownField::TYPE_FIXED32: out.push_back({f.number(), 5, f.fixed32()}); break;
        }
    }
    return out;
}

// Reads one non-repeated field, or its default if unset. Floating-point fields have no case and
// throw, so a schema that gains one needs a decision on how both decoders print it.
nlohmann::json dump_single(const Message& m, const FieldDescriptor* f) {
    const Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(m, f);
        case FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(m, f);
        case FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(m, f);
        case FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(m, f);
        case FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(m, f);
        // The enum's number is used because a field can hold a value without a name, such as 150.
        case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnumValue(m, f);
        // This case covers both strings and bytes. Hex keeps arbitrary bytes representable, since
        // JSON text must be valid UTF-8.
        case FieldDescriptor::CPPTYPE_STRING: return hex(r->GetString(m, f));
        case FieldDescriptor::CPPTYPE_MESSAGE: return dump(r->GetMessage(m, f));
        default: throw std::logic_error("field type without a dump: " + f->full_name());
    }
}

// The counterpart for one element of a list. Reflection has separate getters for repeated fields
// and aborts when the singular ones are used on them, so the two switches must be kept in step.
nlohmann::json dump_element(const Message& m, const FieldDescriptor* f, int i) {
    const Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: return r->GetRepeatedInt32(m, f, i);
        case FieldDescriptor::CPPTYPE_INT64: return r->GetRepeatedInt64(m, f, i);
        case FieldDescriptor::CPPTYPE_UINT32: return r->GetRepeatedUInt32(m, f, i);
        case FieldDescriptor::CPPTYPE_UINT64: return r->GetRepeatedUInt64(m, f, i);
        case FieldDescriptor::CPPTYPE_BOOL: return r->GetRepeatedBool(m, f, i);
        case FieldDescriptor::CPPTYPE_ENUM: return r->GetRepeatedEnumValue(m, f, i);
        case FieldDescriptor::CPPTYPE_STRING: return hex(r->GetRepeatedString(m, f, i));
        case FieldDescriptor::CPPTYPE_MESSAGE: return dump(r->GetRepeatedMessage(m, f, i));
        default: throw std::logic_error("field type without a dump: " + f->full_name());
    }
}

}  // namespace

nlohmann::json dump(const Message& message) {
    const Reflection* r = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // ListFields returns only fields that are set, ordered by number. A plain scalar at its
    // default is therefore absent from the dump, while an empty sub-message that is present
    // appears.
    r->ListFields(message, &fields);
    nlohmann::json out_fields = nlohmann::json::array();
    for (const auto* f : fields) {
        // Maps must be tested first: a map field is also a repeated field of entry messages and
        // would otherwise be dumped as a plain list in map order.
        if (f->is_map()) {
            const auto* key = f->message_type()->map_key();
            const auto* value = f->message_type()->map_value();
            std::vector<std::pair<std::string, nlohmann::json>> pairs;
            for (int i = 0; i < r->FieldSize(message, f); ++i) {
                const Message& entry = r->GetRepeatedMessage(message, f, i);
                // Keys are read as strings, so this branch requires maps with string keys. A value
                // equal to its default is still dumped, because dump_single reads it whether set
                // or not.
                pairs.emplace_back(entry.GetReflection()->GetString(entry, key), dump_single(entry, value));
            }
            // Later entries with the same key have already replaced earlier ones in the map.
            std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            nlohmann::json list = nlohmann::json::array();
            for (const auto& [k, v] : pairs) list.push_back({hex(k), v});
            out_fields.push_back({f->number(), f->name(), list});
        } else if (f->is_repeated()) {
            nlohmann::json list = nlohmann::json::array();
            for (int i = 0; i < r->FieldSize(message, f); ++i) list.push_back(dump_element(message, f, i));
            out_fields.push_back({f->number(), f->name(), list});
        } else {
            out_fields.push_back({f->number(), f->name(), dump_single(message, f)});
        }
    }
    // Both members are present even when empty; a message with nothing set gives {"f": [], "u":
    // []}.
    return {{"f", out_fields}, {"u", dump_unknown(r->GetUnknownFields(message))}};
}

std::vector<nlohmann::json> run_proto_check(const std::vector<nlohmann::json>& commands) {
    std::string input;
    // Without an indent, dump writes no line breaks and escapes those inside strings, so one line
    // is exactly one command.
    for (const auto& c : commands) input += c.dump() + "\n";
    // The whole batch shares one interpreter start and one limit of 240 seconds, so a larger batch
    // has to fit into the same time.
    const auto result = velmora_test::run_process(
        {VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/proto_check/proto_check.py", "--modules",
         VELMCLOUD_PB_PYTHON_DIR},
        input, std::chrono::seconds(240));
    std::vector<nlohmann::json> replies;
    if (result.exit_code != 0) {
        // ADD_FAILURE records the failure but does not stop the caller, which gets an empty list
        // and must assert on its size.
        ADD_FAILURE() << "proto_check failed (exit " << result.exit_code << "): " << result.err;
        return replies;
    }
    std::istringstream lines(result.out);
    // Blank lines are skipped; any other line that is not JSON makes parse throw.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) replies.push_back(nlohmann::json::parse(line));
    if (replies.size() != commands.size())
        ADD_FAILURE() << "proto_check answered " << replies.size() << " of " << commands.size() << ": " << result.err;
    return replies;
}

std::vector<std::vector<std::string>> read_rows(const std::string& file_name) {
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/" + file_name);
    if (!in) throw std::runtime_error("cannot read " + file_name);
    std::vector<std::vector<std::string>> rows;
    bool header_seen = false;
    for (std::string line; std::getline(in, line);) {
        // Only lines that start with a bar belong to a table, so prose around it is ignored.
        if (line.size() < 2 || line.front() != '|') continue;
        // The rule under the header is recognized by three dashes anywhere in the line, so a data
        // row must not contain "---" in a cell.
        if (line.find("---") != std::string::npos) continue;
        // The first table row of the file is the header. The flag is never reset, so the header of
        // a second table in the same file would come back as data.
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        std::vector<std::string> cells;
        size_t start = 1;
        // Each bar closes a cell: for "| a | b |" the search starts at 1, finds the bar at 4 and
        // trims " a " to "a", then does the same for "b". Text after the last bar is dropped, and
        // a bar cannot be escaped inside a cell.
        for (size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
            std::string cell = line.substr(start, bar - start);
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            // A cell of blanks only has no first character to cut from, so it becomes an empty
            // string and keeps its column.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            start = bar + 1;
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

namespace {

// The log handler is a plain function pointer with no room for an object, so the lines must live
// outside Runtime_Log. The mutex guards them because the runtime may log from any thread.
std::mutex g_log_mutex;
std::vector<std::pair<google::protobuf::LogLevel, std::string>> g_log;

void record(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.emplace_back(level, message);
}

}  // namespace

Runtime_Log::Runtime_Log() {
    {
        // Lines of an earlier recorder are removed before the handler is installed; clearing
        // afterwards could lose new ones. A recorder created inside another's lifetime would empty
        // the outer one's lines too.
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log.clear();
    }
    // The handler that was active is kept for the destructor. Until then it receives nothing, as
    // record does not pass messages on.
    m_previous = google::protobuf::SetLogHandler(&record);
}

// Recorders must end in the reverse order of their creation, or an older handler is put back too
// early. The collected lines stay until the next recorder clears them.
Runtime_Log::~Runtime_Log() { google::protobuf::SetLogHandler(m_previous); }

std::vector<std::string> Runtime_Log::errors() const {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::vector<std::string> out;
    for (const auto& [level, text] : g_log)
        if (level >= google::protobuf::LOGLEVEL_ERROR) out.push_back(text);
    return out;
}

}  // namespace velmcloud_pb_test
