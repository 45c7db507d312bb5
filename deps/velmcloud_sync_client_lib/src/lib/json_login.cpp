/*
 * Sends a login as JSON to an https endpoint and turns the HTTP reply into a code, a text and a
 * filled session message. One atomic flag for the whole process admits a single login at a time:
 * send claims it after its checks, and it is cleared just before the completion is called. The
 * HTTP client's handler only copies the reply; parsing and the completion run in a task posted to
 * the I/O context. Replies with status 200 and all others are read by separate rules, and what is
 * logged of a reply passes through the masking first.
 */
#include "velmcloud_sync_client_lib/src/lib/json_login.h"

#include <boost/asio/post.hpp>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/cloud_endpoints.h"
#include "velmcloud_sync_client_lib/src/lib/process_flag.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

namespace {

// Shared by all Json_Login objects, so a login started through one makes the others answer
// in_process.
std::atomic<bool> g_login_in_flight{false};

// Members whose values are secrets (keys, sessions, tokens, passwords), in either spelling of the mapping.
bool secret_member(std::string name)
{
    // Lower case lets one word list catch "sessionId" and "session_id" alike. The unsigned char
    // parameter matters because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"key", "session", "token", "password", "secret"}) {
        if (name.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// A secret member is replaced whole, without descending: {"session":{"id":"x"},"error":0} becomes
// {"session":"***","error":0}. The recursion follows the nesting of the value, so the caller has
// to bound its depth first.
nlohmann::json masked(const nlohmann::json& value)
{
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [name, member] : value.items())
            out[name] = secret_member(name) ? nlohmann::json("***") : masked(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(masked(element));
        return out;
    }
    return value;
}

std::string masked_text(const nlohmann::json& value)
{
    // The replace handler substitutes bytes that are not UTF-8, so that writing a log line cannot
    // throw.
    return masked(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Far deeper than any login reply: the value is written out again and masked by recursive walks, which a reply
// nested without bound would run off the I/O thread's stack.
constexpr int kMaxReplyDepth = 64;

std::pair<unsigned, std::string> read_ok_reply(const std::string& body, const std::string& status_text,
                                               mpb::LoginSession& session)
{
    if (body.empty())
        return {1, "empty response"};
    bool too_deep = false;
    // The parser itself does not recurse; what lies below the limit is discarded as it is read.
    nlohmann::json json = nlohmann::json::parse(
        body,
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth <= kMaxReplyDepth)
                return true;
            too_deep = true;
            return false;
        },
        false);
    // The outermost value has depth 0 and is never dropped by the callback, so a discarded result
    // means malformed text. That is tested before too_deep, so a broken reply gives the status
    // text even if it was also too deep.
    if (json.is_discarded())
        return {1, status_text};
    // The parts beyond the limit are already gone, so the reply is refused rather than read with
    // pieces missing.
    if (too_deep)
        return {1, "invalid response"};
    // An "error" the service sent is left as it is. A reply that is an array or a plain value gets
    // none and goes on to fail the conversion below.
    if (json.is_object() && !json.contains("error"))
        json["error"] = static_cast<int>(mpb::ERROR_LOGIN_OK);
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    // The parser has already rejected text that is not UTF-8, so this dump does not throw.
    if (!google::protobuf::util::JsonStringToMessage(json.dump(), &session, options).ok()) {
        // A failed conversion may have filled some fields, and the caller must not see half a
        // session.
        session.Clear();
        return {1, "invalid response"};
    }
    std::string printed;
    if (google::protobuf::util::MessageToJsonString(session, &printed).ok()) {
        // The session is printed and parsed again because masking works on JSON member names. If
        // printing fails only the log line is lost.
        const nlohmann::json proto = nlohmann::json::parse(printed, nullptr, false);
        logging::logMessage("data json: " + masked_text(json) + " proto json: " + masked_text(proto),
                            logging::LogLevel_DEVEL, "", 0);
    }
    return {0, std::string()};
}

}  // namespace

std::string read_device_description(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return {};
    std::string line;
    while (std::getline(file, line)) {
        // rfind from position 0 tests for a prefix; the first line that has it decides the result.
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(line.find('=') + 1);
        // The size test keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Six is the length of "Linux ", so a shorter value cannot contain it. "Some Linux 5"
        // becomes "Some 5".
        if (value.size() >= 6) {
            const size_t word = value.find("Linux ");
            if (word != std::string::npos)
                value.erase(word, 6);
        }
        return value;
    }
    return {};
}

std::string login_user_agent(const std::string& version, const std::string& platform, const std::string& description)
{
    std::string spaced = version;
    // "/" separates the parts of the agent, so a version "1/2" is written as "1 2" to keep the
    // number of parts fixed.
    std::replace(spaced.begin(), spaced.end(), '/', ' ');
    std::string agent = "VLClient/" + spaced + "/Desktop/" + platform;
    if (!description.empty())
        agent += " " + description;
    return agent;
}

// Outside status 200 the code is still 0 when the body names a known error: the service answered,
// and its answer is in the session. "error" has to be a string here, whereas a 200 reply may also
// give it as a number.
std::pair<unsigned, std::string> read_json_login_reply(int status, const std::string& body, mpb::LoginSession& session)
{
    const std::string status_text = "http status code: " + std::to_string(status);
    if (status == 200)
        return read_ok_reply(body, status_text, session);
    if (body.empty())
        return {1, status_text};
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded())
        return {1, status_text};
    if (!json.is_object())
        return {1, std::string()};
    std::string text;
    if (json.contains("message")) {
        // A missing "message" is fine and leaves the text empty, but one of another type makes the
        // reply count as unreadable.
        if (!json["message"].is_string())
            return {1, status_text};
        text = json["message"].get<std::string>();
    }
    if (!json.contains("error"))
        return {1, text};
    if (!json["error"].is_string())
        return {1, status_text};
    mpb::ErrorCommon error = mpb::ErrorCommon();
    // The names are matched exactly: a lower-case variant is no error the client knows.
    if (!mpb::ErrorCommon_Parse(json["error"].get<std::string>(), &error))
        return {1, text};
    // Only the error is set; the other fields of the session stay as the caller passed them.
    session.set_error(error);
    return {0, text};
}

bool Json_Login::in_flight()
{
    return g_login_in_flight.load();
}

Account_Error Json_Login::send(const Web_Info& web, const std::string& user_agent, const LoginDataJson& data, Done done)
{
    // The login key and the Basic credentials go to an https endpoint only.
    if (!is_https_url(web.web_api_url)) {
        logging::logMessage("json login refused - the web api url is not https", logging::LogLevel_WARNING, "", 0);
        return Account_Error::invalid_data;
    }
    std::string body;
    // The body is built before the flag is claimed, so that a refusal for bad text has no flag to
    // give back.
    try {
        body = login_body_text(data);
    } catch (const nlohmann::json::exception&) {
        return Account_Error::invalid_data;
    }
    bool expected = false;
    // Test and set are one atomic step, so of two threads arriving together only one goes on.
    if (!g_login_in_flight.compare_exchange_strong(expected, true))
        return Account_Error::in_process;

    struct State {
        Process_Flag_Hold guard{g_login_in_flight};
        Done done;
        std::shared_ptr<mpb::LoginSession> session = std::make_shared<mpb::LoginSession>();
    };
    // Shared because the reply handler, the tasks it posts and the fallback below each keep a
    // copy, and any of them may be the last.
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    // The handler captures this reference instead of the object, so it does not touch the
    // Json_Login itself.
    boost::asio::io_context& io = m_io;
    // Runs on the I/O context: the flag is cleared first, so the completion may start the next login.
    auto finish = [](std::shared_ptr<State> state, unsigned code, const std::string& text) {
        // The completion leaves the state here, so finish must run only once for each login.
        Done call = std::move(state->done);
        auto session = state->session;
        state->guard.release();
        call(code, text, std::move(session));
    };

    http_v2::Http_Client::Headers headers = {{"User-Agent", user_agent}};
    // Either part is enough: a user without a password is sent as the name followed by ":".
    if (!web.basic_user.empty() || !web.basic_password.empty())
        headers.emplace_back("Authorization",
                             "Basic " + sync::encryption::to_base64(web.basic_user + ":" + web.basic_password));
    const bool sent = m_client.post(
        web.web_api_url + "client/login", headers, body, "application/json",
        [&io, state, finish](const http_v2::Http_Reply& reply) {
            // The reply is valid during this call only: copy what the handler reads.
            const bool arrived = reply.succeeded();
            const int status = reply.status_code();
            std::string reply_body = arrived ? reply.body() : reply.error_text();
            // Posting brings parsing and completion onto the I/O context whatever thread the
            // client calls its handler on.
            boost::asio::post(io, [state, finish, arrived, status, reply_body = std::move(reply_body)] {
                if (!arrived) {
                    finish(state, 1, reply_body);
                    return;
                }
                const auto [code, text] = read_json_login_reply(status, reply_body, *state->session);
                finish(state, code, text);
            });
        },
        true);
    // A request that could not be sent is still reported through the completion, and posted so
    // that it does not run inside send. The caller sees no_error either way and handles one
    // failure path.
    if (!sent)
        boost::asio::post(io, [state, finish] { finish(state, 1, "request not sent"); });
    return Account_Error::no_error;
}

}  // namespace com::velmora::account
