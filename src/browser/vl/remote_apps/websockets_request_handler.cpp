/*
 * Answers a remote app's "myvlAvatar" request with the avatar images of one client of a voice
 * server. HandleMessage parses the message, reads the client's avatar property through the
 * environment and asks the account side to turn that text into entries. The completion then lets
 * ReadAvatar load the cached file of each entry and sends the list itself, possibly after
 * HandleMessage has returned. A message of another type gets false, which lets the server try its
 * next handler.
 */
#include "remote_apps/websockets_request_handler.h"

#include "remote_apps/envelope.h"

#include "binding/vl_binding_browser.h"

#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/utilities.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

using nlohmann::json;

constexpr uint32_t kMissingParameter = 1542;
constexpr uint32_t kUndefinedError = 1;
constexpr uint32_t kTooManyRequests = 1796;
constexpr size_t kAvatarProperty = 64;
constexpr size_t kMaxAvatarBytes = 2'000'000;
constexpr char kAvatarUrlPrefix[] = "vlic://avatar/";

void LogWarning(const std::string& line) {
  if (auto logger = AppLogger()) logger->warn(line);
}

// The cached image of an avatar entry's URL, or nothing when its path leaves the avatar folder or it cannot
// be read.
std::optional<std::string> ReadAvatar(const std::filesystem::path& cache, const PropertyMap& entry) {
  std::string rest;
  if (!entry.getString("url", rest)) return std::nullopt;
  if (const auto at = rest.find(kAvatarUrlPrefix); at != std::string::npos) rest.erase(at, sizeof(kAvatarUrlPrefix) - 1);
  const std::filesystem::path folder = cache / "avatar";
  std::filesystem::path path = folder;
  for (size_t start = 0;;) {
    const auto slash = rest.find('/', start);
    path /= rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::error_code error;
  // Both paths are resolved first, links and ".." included, so the comparison is between real
  // places. "../x" resolves to a neighbour of the avatar folder, its relative path starts with
  // ".." and it is refused; "." would be the folder itself.
  const auto real_folder = std::filesystem::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  const auto real_path = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  const auto relative = real_path.lexically_relative(real_folder);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return std::nullopt;
  try {
    return ReadFileContents(real_path.string(), kMaxAvatarBytes);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

Websockets_Request_Handler::Environment Websockets_Request_Handler::ProgramEnvironment() {
  Environment env;
  env.read_avatar_property = [](uint64_t connection, uint16_t client) {
    return clientlib::queryLibraryText(connection, client, kAvatarProperty);
  };
  env.account_side = []() -> std::shared_ptr<IAccountSide> {
    auto binding = VLBindingBrowser::instance();
    return binding ? binding->accountSide() : nullptr;
  };
  env.cache_directory = []() -> std::filesystem::path {
    auto* context = MainContext::Get();
    return context ? GetCacheDirectory(*context->GetCommandLine()) : std::filesystem::path();
  };
  return env;
}

Websockets_Request_Handler::Websockets_Request_Handler(Websockets_Server& server, Environment environment)
    : m_server(server), m_env(std::move(environment)) {}

bool Websockets_Request_Handler::HandleMessage(cef::Server* server, int id, const void* data, size_t size) {
  json reply;
  std::optional<uint64_t> connection = 0;
  std::optional<uint16_t> client = 0;
  try {
    const json message = json::parse(std::string_view(static_cast<const char*>(data), size));
    const auto type = remote_apps::MemberOr<std::string>(message, "type", "");
    if (type.empty()) return false;
    const json payload = remote_apps::MemberOr<json>(message, "payload", json::object());
    reply = json{{"type", type}, {"returnCode", remote_apps::MemberOr<std::string>(message, "returnCode", "")}};
    remote_apps::EchoExtra(message, reply);
    connection = remote_apps::IntegerMemberOr<uint64_t>(payload, "connectionId", 0);
    if (type != "myvlAvatar") return false;
    // An empty optional marks a number that does not fit, such as clientId 70000 in a uint16_t,
    // and 0 a missing one; both end in kMissingParameter.
    if (connection && *connection != 0) client = remote_apps::IntegerMemberOr<uint16_t>(payload, "clientId", 0);
  } catch (const json::parse_error& error) {
    LogWarning(std::string("Failed to parse JSON: ") + error.what());
    return false;
  } catch (const json::exception& error) {
    LogWarning(std::string("Invalid JSON: ") + error.what());
    return false;
  }
  // A number outside its member's range is no parameter at all.
  if (!connection || !client || *connection == 0 || *client == 0) {
    m_server.SendReply(server, id, std::move(reply), kMissingParameter);
    return true;
  }
  const auto [error, property] = m_env.read_avatar_property ? m_env.read_avatar_property(*connection, *client)
                                                            : std::pair<uint32_t, std::string>{kUndefinedError, ""};
  if (error != 0) {
    m_server.SendReply(server, id, std::move(reply), error);
    return true;
  }
  // A client without an avatar is a success with an empty list, and the account side is not asked.
  if (property.empty()) {
    reply["payload"] = json::array();
    m_server.SendReply(server, id, std::move(reply), 0);
    return true;
  }
  const auto account = m_env.account_side ? m_env.account_side() : nullptr;
  if (!account) {
    m_server.SendReply(server, id, std::move(reply), kUndefinedError);
    return true;
  }
  // Each request holds a reply and reads files when it completes; an app cannot pile them up.
  if (m_in_flight->fetch_add(1) >= m_server.Limits().max_avatar_requests) {
    m_in_flight->fetch_sub(1);
    m_server.SendReply(server, id, std::move(reply), kTooManyRequests);
    return true;
  }
  // The request's slot is free again once the completion is gone: called, or dropped by the account side.
  std::shared_ptr<void> slot(nullptr, [in_flight = m_in_flight](void*) { in_flight->fetch_sub(1); });
  // A copy, because the original is still needed for the error reply when the account side
  // declines. The status goes in now, as the completion sends its text without SendReply.
  json answer = reply;
  answer["status"] = m_server.StatusObject(0);
  const std::filesystem::path cache = m_env.cache_directory ? m_env.cache_directory() : std::filesystem::path();
  // The reference keeps the server object alive until the completion has run or been dropped.
  cef::Ref_Ptr<cef::Server> held(server);
  const bool asked = account->requestAvatar(property, [held, id, reply = std::move(answer), cache, slot = std::move(slot)](std::vector<PropertyMap> entries) mutable {
    json list = json::array();
    for (const auto& entry : entries) {
      const auto image = ReadAvatar(cache, entry);
      // One unreadable image gives up the whole list; no partial answer is sent.
      if (!image) {
        LogWarning("Remote apps: an avatar file cannot be read, request " + reply.value("returnCode", "") + " unanswered");
        return;
      }
      json item = json(entry);
      item["data"] = "data:image;base64," + Base64Encode(*image);
      list.push_back(std::move(item));
    }
    reply["payload"] = std::move(list);
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
    const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    held->send_web_socket_message(id, text.data(), text.size());
  });
  if (!asked) m_server.SendReply(server, id, std::move(reply), kUndefinedError);
  return true;
}

}  // namespace com::velmora::client::ui
