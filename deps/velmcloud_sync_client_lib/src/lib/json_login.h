// The JSON login to the web API: the request (URL, User-Agent, optional Basic authentication, the compact body)
// and the reading of its reply into a LoginSession. At most one JSON login is outstanding in the process; its
// completion runs once, on the owner's I/O context, also when no reply came (the HTTP client's deadline).
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/login_data_json.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::account {

// Where the JSON login goes: a first string nobody reads here, the web API's https base URL (with its trailing
// "/"), and the user name and password of optional HTTP Basic authentication (both empty: none).
struct Web_Info {
    std::string first;
    std::string web_api_url;
    std::string basic_user;
    std::string basic_password;
};

// The PRETTY_NAME of the os-release file at `path` without its quotes and without its first "Linux " (when it
// is 6 characters or longer); empty without the file or the line.
std::string read_device_description(const std::string& path);

// "VLClient/" + version ("/" made spaces) + "/Desktop/" + platform, then " " + description when there is one.
std::string login_user_agent(const std::string& version, const std::string& platform, const std::string& description);

// The code and text of a JSON login reply (HTTP status and body); code 0 when it was processed, with the
// service's error (ERROR_LOGIN_OK for a 200 object without "error") in `session`; code 1 and a text otherwise:
// "empty response", "invalid response", or "http status code: N". Writes one DEVELOP line for a processed 200
// with every secret masked.
std::pair<unsigned, std::string> read_json_login_reply(int status, const std::string& body,
                                                       myvelmora::proto::LoginSession& session);

class Json_Login {
public:
    // Code 0: `session` holds the reply; 1: a failed call (no reply, refused, unreadable), with a text.
    using Done = std::function<void(unsigned, const std::string&, std::shared_ptr<myvelmora::proto::LoginSession>)>;

    // `client` sends, `io` runs the completions; both outlive this object's requests.
    Json_Login(http_v2::Http_Client& client, boost::asio::io_context& io) : m_client(client), m_io(io) {}

    // Sends `data` to web_api_url + "client/login" with `user_agent`. in_process while a JSON login of the
    // process is outstanding; invalid_data (nothing sent) when the base URL is not https or a field is not
    // UTF-8. On no_error `done` runs exactly once on `io`, after which the next login is accepted.
    Account_Error send(const Web_Info& web, const std::string& user_agent, const LoginDataJson& data, Done done);

    // Whether a JSON login of the process is outstanding.
    static bool in_flight();

private:
    http_v2::Http_Client& m_client;
    boost::asio::io_context& m_io;
};

}  // namespace com::velmora::account
